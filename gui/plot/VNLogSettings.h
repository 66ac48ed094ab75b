// The window in which a user of the desktop build sets up the logging of a
// plot before it starts: the log file, its size limit in MB (optionally kept
// as the unit's default) and the sample interval. Ok hands the settings to
// the graph's log manager and asks the graph to start logging.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTime>
#include <QWidget>

#include <memory>

class Ui_VNLogSettings;

namespace VNModel {
class VNGraph;
}

class VNLogSettings : public QWidget
{
    Q_OBJECT

public:
    explicit VNLogSettings(VNModel::VNGraph* graph);
    ~VNLogSettings() override;

    Ui_VNLogSettings* form() const { return m_ui.get(); }
    QString chosenFileName() const { return m_fileName; }

signals:
    void logProfile();

private slots:
    void on_btnOk_pressed();
    void on_btnCancel_pressed();
    void on_btnBrowse_pressed();
    void on_sizeCheckBox_toggled(bool checked);
    void on_signalRateSpinBox_timeChanged(const QTime& time);

private:
    // The size box's text without its unit: the number and a blank.
    QString sizeText() const;
    int interval() const;
    // A Qt warning box, or a logged warning when nobody can answer it.
    void warn(const QString& message);

    std::unique_ptr<Ui_VNLogSettings> m_ui;
    QPointer<VNModel::VNGraph> m_graph;
    QString m_fileName;
    bool m_saveSize = false;
};
