// The alarm screen on the sample unit: the stage loop's hot-limit alarm in
// the current view, the log newest first in the history view, Home back to
// the current view; Save copies the log folder to the stick without running
// a command, refuses a link named "ALARM_LOG", and reports a missing stick.
#include "testmain.h"
#include "../SampleFixture.h"

#include "VNAlarmLogsScreen.h"
#include "VNAlarmManager.h"
#include "VNErrorDialog.h"
#include "VNUsbDevice.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

using namespace VNGui;
using namespace paneltest;

namespace {

VNAlarmLogsScreen* alarmScreen(VNScreenManager* m)
{
    m->displayAlarmLogsScreen();
    return qobject_cast<VNAlarmLogsScreen*>(m->currentScreen());
}

QString cell(VNAlarmLogsScreen* s, int row, int column)
{
    return s->form().tableWidget->item(row, column)->text();
}

// Stand-ins of the commands a copy could run, first on PATH: each records
// its call.
struct RecordingCommands {
    QString log;
    QByteArray previousPath = qgetenv("PATH");
    explicit RecordingCommands(const vntest::WorkDir& dir)
    {
        log = dir.filePath(QStringLiteral("commands.log"));
        for (const char* name : {"cp", "mkdir", "sh", "rm"}) {
            const QString stub = QStringLiteral("bin/") + QLatin1String(name);
            dir.write(stub, QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(QLatin1String(name), log).toUtf8());
            QFile::setPermissions(dir.filePath(stub), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
        }
        qputenv("PATH", (dir.filePath(QStringLiteral("bin")) + QLatin1Char(':')).toUtf8() + previousPath);
    }
    ~RecordingCommands() { qputenv("PATH", previousPath); }
    bool ranAny() const { return QFileInfo::exists(log); }
};

} // namespace

class tst_AlarmLogsScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase()
    {
        m_style.reset();
        VNModel::VNUsbDevice::getInstance()->setUsbFlag(false);
    }

    void currentAndHistory()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        VNScreenManager* m = b.panel();
        VNModel::VNControlLoopCfg* loop = b.loopOf(QStringLiteral("MB1.T1"));
        b.tick(3);
        // The stage loop's hot-limit alarm as the loop raises it.
        VNModel::VNAlarmManager* alarms = VNModel::VNAlarmManager::ofUnit(b.unit.get());
        alarms->saveLog(loop->getUID(true), QStringLiteral("Over Temperature"), 0);
        QVERIFY(alarms->isAlarming());
        VNAlarmLogsScreen* s = alarmScreen(m);
        QVERIFY(s);
        QCOMPARE(s->form().labelScreenTitle->text(), QStringLiteral("Current Alarms"));
        QCOMPARE(cell(s, 0, 1), loop->getUID(true));
        QVERIFY(!cell(s, 0, 2).isEmpty());
        QCOMPARE(cell(s, 1, 0), QString());
        QVERIFY(screenShot(m, ALARM_SCREEN_NAME, QStringLiteral("current")));

        // Cleared: the log holds the raise and then the clear.
        alarms->restoreLog(loop->getUID(true), QStringLiteral("Over Temperature"));
        QVERIFY(!alarms->isAlarming());
        tap(s->form().btnHistory);
        QVERIFY(s->form().btnHistory->isChecked());
        QCOMPARE(s->form().btnHistory->text(), QStringLiteral("Back"));
        QCOMPARE(s->form().labelScreenTitle->text(), QStringLiteral("Historic Alarm Logs"));
        QVERIFY(!s->form().btnSilence->isVisibleTo(s));
        QVERIFY2(cell(s, 0, 2).startsWith(QLatin1String("Restored: ")), qPrintable(cell(s, 0, 2)));
        QCOMPARE(cell(s, 1, 1), loop->getUID(true));
        QVERIFY(!cell(s, 1, 2).startsWith(QLatin1String("Restored: ")));
        // Rows past the log's lines are blank.
        const int lines = int(alarms->getHistoricAlarms().size());
        QVERIFY(lines < ALARM_ROWS);
        QCOMPARE(cell(s, lines, 0), QString());
        QVERIFY(screenShot(m, ALARM_SCREEN_NAME, QStringLiteral("history")));

        // Home leaves the history view; the next showing is current again.
        tap(s->form().btnHome);
        s = alarmScreen(m);
        QVERIFY(!s->form().btnHistory->isChecked());
        QCOMPARE(s->form().btnHistory->text(), QStringLiteral("History"));
        QCOMPARE(cell(s, 0, 0), QString());
    }

    void saveToStick()
    {
        PopupsOn on;
        SampleBench b;
        VNScreenManager* m = b.panel();
        VNModel::VNAlarmManager::ofUnit(b.unit.get())->saveLog(QStringLiteral("MB1.T1"), QStringLiteral("Hot Limit"), 0);
        RecordingCommands commands(b.dir);
        VNAlarmLogsScreen* s = alarmScreen(m);
        const QString stick = VNModel::VNUsbDevice::usbDirectory();
        QDir().mkpath(stick);

        // No stick: the message, nothing copied.
        VNModel::VNUsbDevice::getInstance()->setUsbFlag(false);
        WatchdogHold hold;
        QString seen;
        whenShown([] { return VNErrorDialog::instance(); }, [&seen] {
            seen = VNErrorDialog::instance()->ui.labelTitle->text();
            tap(VNErrorDialog::instance()->ui.btnOk);
        });
        tap(s->form().btnSaveAlarms);
        QTRY_COMPARE(seen, QStringLiteral("USB not detected"));
        QVERIFY(!QFileInfo::exists(QDir(stick).filePath(ALARM_LOG_FOLDER)));

        VNModel::VNUsbDevice::getInstance()->setUsbFlag(true);
        tap(s->form().btnSaveAlarms);
        const QString copied = QDir(stick).filePath(ALARM_LOG_FOLDER + QStringLiteral("/alarm"));
        QVERIFY(QFileInfo::exists(copied));
        QFile log(copied);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("MB1.T1\tHot Limit"));
        QVERIFY(!commands.ranAny());
        VNModel::VNUsbDevice::getInstance()->setUsbFlag(false);
    }

    // "ALARM_LOG" as a link (to a folder outside the stick) is refused and
    // nothing is written through it; a backup log that is a link is skipped;
    // of the log's folder only the log and its backup are copied.
    void linksRefused()
    {
        vntest::WorkDir dir;
        dir.write(QStringLiteral("logs/alarm"), QByteArray("line\n"));
        dir.write(QStringLiteral("logs/smtp"), QByteArray("password,s3cret\n"));
        dir.write(QStringLiteral("logs/calvane.cfg"), QByteArray("x=1\n"));
        dir.write(QStringLiteral("outside/keep"), QByteArray("x"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside/keep")), dir.filePath(QStringLiteral("logs/alarm.b"))));
        QDir().mkpath(dir.filePath(QStringLiteral("stick")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), dir.filePath(QStringLiteral("stick/ALARM_LOG"))));
        const QString error =
            VNAlarmLogsScreen::copyLogs(dir.filePath(QStringLiteral("logs/alarm")), dir.filePath(QStringLiteral("stick")));
        QVERIFY2(error.contains(QLatin1String("link")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outside/alarm"))));

        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("stick/ALARM_LOG"))));
        QCOMPARE(VNAlarmLogsScreen::copyLogs(dir.filePath(QStringLiteral("logs/alarm")), dir.filePath(QStringLiteral("stick"))),
                 QString());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("stick/ALARM_LOG/alarm"))).isFile());
        QCOMPARE(QDir(dir.filePath(QStringLiteral("stick/ALARM_LOG"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("alarm")});
        // The backup goes along when it is a file.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("logs/alarm.b"))));
        dir.write(QStringLiteral("logs/alarm.b"), QByteArray("old\n"));
        QCOMPARE(VNAlarmLogsScreen::copyLogs(dir.filePath(QStringLiteral("logs/alarm")), dir.filePath(QStringLiteral("stick"))),
                 QString());
        QCOMPARE(QDir(dir.filePath(QStringLiteral("stick/ALARM_LOG"))).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{QStringLiteral("alarm"), QStringLiteral("alarm.b")}));
    }
};

VN_TEST(tst_AlarmLogsScreen)
#include "tst_AlarmLogsScreen.moc"
