// The About window of the desktop front end: emblem, banner, the program's
// version, the support site and a Close button. Every request opens a window
// of its own; closing one deletes only that one.
#pragma once

#include <QMainWindow>

class Ui_VNAbout;

namespace VNGui {

// Where users find help; shown as plain text.
extern const char* const SUPPORT_SITE;

class VNAbout : public QMainWindow
{
    Q_OBJECT

public:
    static VNAbout* createInstance(QWidget* parent);
    explicit VNAbout(QWidget* parent);
    ~VNAbout() override;

    void displayVersion(const QString& text);
    Ui_VNAbout* form() const { return ui; }

private slots:
    void on_btnClose_clicked();

private:
    Ui_VNAbout* ui;
};

} // namespace VNGui
