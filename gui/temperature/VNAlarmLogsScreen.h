// The screen "Alarm": the unit's alarms in one 20-row table, either the
// active alarms of its alarm manager or the newest lines of the alarm log
// (History). Silence quiets the buzzer; Save copies the alarm log's folder
// to "ALARM_LOG" on the USB stick. The table refreshes every 5 s.
//
// Save runs no command: the folder is made in the program after checking
// that it lies inside the stick's folder and is no link; each regular file
// is copied through a temporary file and renamed into place, links are
// skipped, and a failed copy is reported.
#pragma once

#include "VNPanelScreen.h"

class QPushButton;
class QTableWidget;
class QTimer;

namespace VNGui {

extern const QString ALARM_SCREEN_NAME;   // "Alarm"
extern const QString ALARM_LOG_FOLDER;    // "ALARM_LOG"
constexpr int ALARM_ROWS = 20;
constexpr int ALARM_REFRESH_MS = 5000;

struct Ui_VNAlarmLogsScreen {
    QPushButton* btnHome = nullptr;
    QLabel* labelScreenTitle = nullptr;
    QTableWidget* tableWidget = nullptr;
    QPushButton* btnSaveAlarms = nullptr;
    QPushButton* btnHistory = nullptr;
    QPushButton* btnSilence = nullptr;
    void setupUi(QWidget* screen);
};

class VNAlarmLogsScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    explicit VNAlarmLogsScreen(ScreenSelector* selector);
    void enableScreen(bool enable, bool remoteChecked) override { showRemoteCover(enable); }
    ~VNAlarmLogsScreen() override;

    void updateTable();
    const Ui_VNAlarmLogsScreen& form() const { return ui; }
    QTimer* refreshTimer() const { return m_timer; }

    // Copies the alarm log at logPath and its backup (".b"), where they are
    // regular files, into the folder "ALARM_LOG" of the stick folder (made
    // when missing). An empty text on success, else what went wrong.
    static QString copyLogs(const QString& logPath, const QString& stick);

private slots:
    void onBtnHomeScreenClicked() override;
    void onBtnSaveAlarmsClicked();
    void onBtnSilenceClicked();
    void onTimeout();
    void onTableCellPressed(int row, int column);

private:
    void showRow(int row, const QString& line);

    Ui_VNAlarmLogsScreen ui;
    QTimer* m_timer;
};

} // namespace VNGui
