// The signal selection dialog: the devices of the local unit in a touch
// combo box, the signals of the chosen device ("available") and the picked
// signals with their colours ("selected"), with buttons to move signals
// between the lists and to reorder the selection. Ok applies the selection
// to the graph: the legends of a panel, the traces of a plot (with the plot
// engine), or a log script that starts logging at once.
//
// A graph keeps its dialog: Ok and Cancel hide it (a cancel that leaves the
// graph empty presses the creator's relay slot, which on the plot screen
// goes home). A dialog whose graph is gone deletes itself at the end of Ok
// or Cancel. GUI thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class Ui_VNSignalConfig;

namespace VNGui {
class VNComboBox;
}
namespace VNModel {
class VNGraph;
class VNLegend;
} // namespace VNModel

// What the dialog selects for.
enum script_Modes_t {
    SCRIPT_MODE_LOG = 0,   // a new log: Ok writes a log script
    SCRIPT_MODE_PLOT = 1,  // a new plot: traces with colours
    SCRIPT_MODE_PANEL = 2, // a new panel: legends
    SCRIPT_MODE_GRAPH = 3  // a graph's own editor: as a plot
};

class VNSignalConfig : public QWidget
{
    Q_OBJECT

public:
    // parent is required; reference (may be null) is cleared when the
    // dialog goes; relaySlot (a SLOT() text, may be null) is connected to
    // the grandparent (else the parent) and pressed when a cancel leaves the
    // graph empty.
    VNSignalConfig(QWidget* parent, script_Modes_t mode, VNSignalConfig** reference = nullptr,
                   const char* relaySlot = nullptr);
    ~VNSignalConfig() override;

    // Replaces the save dialog of a new log (tests); an empty function
    // restores it.
    static void setLogFileChooser(std::function<QString(QWidget*)> chooser);

    // The palette new plot signals take their colours from, in order.
    static const QStringList ms_colours;

    // Reload the selection from the graph, then show in normal state.
    void show();
    void showNormal();
    void loadTraces();
    void loadLegends(const QList<VNModel::VNLegend*>& legends);
    void loadConnectedDevices();
    QColor findAvailableColor() const;

    VNModel::VNGraph* graph() const { return m_graph.data(); }
    script_Modes_t mode() const { return m_mode; }
    VNGui::VNComboBox* deviceBox() const { return m_deviceBox; }
    QPushButton* relayButton() const { return m_relay; }
    QListWidget* availableList() const;
    QListWidget* selectedList() const;
    Ui_VNSignalConfig* form() const { return m_ui.get(); }

signals:
    void newWidget(QWidget* widget);

public slots:
    void changeDevice(const QString& device);
    void onSignalSelect(QListWidgetItem*) {}
    void onAddSignal();
    void onRemoveSignal();
    void onMoveElementUp();
    void onMoveElementDown();
    void changeColor(QListWidgetItem* item);
    void deleteSignal();
    void saveSignals();
    void cancelSignal();
    void repaintFrames();

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Mode 0: the log script for the chosen file, written before its
    // structure starts logging.
    void writeLogScript();
    void applyLegends();
    void applyTraces();
    void moveSelected(int step);

    std::unique_ptr<Ui_VNSignalConfig> m_ui;
    QPointer<VNModel::VNGraph> m_graph;
    script_Modes_t m_mode;
    VNSignalConfig** m_reference;
    VNGui::VNComboBox* m_deviceBox = nullptr;
    QPushButton* m_relay = nullptr;
    QLabel* m_background = nullptr;
};
