// The alarm manager on a temporary alarm log: raises, clears and peer lists
// with their log lines, beeper and onAlarm; rotation and history; many
// threads across a rotation; the buzzer's GPIO file in model time; the
// message log's repeat filter; conditions of signals from other threads;
// troubleshooting pages; alarm mail to a local SMTP server, through an
// outage, past a refused recipient or message, with the password as
// written, and from a flapping sensor.
#include "testmain.h"

#include "VNAbstractSignal.h"
#include "VNAlarmManager.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"
#include "VNSmtp.h"
#include "logcapture.h"
#include "simulatedtime.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace VNModel;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The lines of a log file without their time stamps.
QStringList untimed(const QString& path)
{
    QStringList lines;
    const QList<QByteArray> all = readBytes(path).split('\n');
    for (const QByteArray& line : all) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line.mid(line.indexOf('\t') + 1));
    }
    return lines;
}

// A manager named "Unit" whose alarm log and buzzer lie in a temporary
// directory (through its own HAL configuration).
struct AlarmFixture {
    QTemporaryDir dir;
    std::unique_ptr<VNHalManager> previousHal;
    std::unique_ptr<VNAlarmManager> alarms;

    AlarmFixture()
    {
        QDir(dir.path()).mkpath(QStringLiteral("gpio162"));
        writeBytes(buzzerFile(), "0");
        writeBytes(dir.filePath(QStringLiteral("hal_cfg")),
                   "!hal_manager!\nalarm_log=" + QFile::encodeName(logPath()) +
                       "\nbuzzer=" + QFile::encodeName(dir.filePath(QStringLiteral("gpio162"))) + "\n");
        previousHal.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
        alarms.reset(new VNAlarmManager(QStringLiteral("Unit")));
    }
    ~AlarmFixture()
    {
        alarms.reset();
        delete VNHalManager::replaceInstance(previousHal.release());
    }
    QString logPath() const { return dir.filePath(QStringLiteral("alarm")); }
    QString backupPath() const { return logPath() + QStringLiteral(".b"); }
    QString buzzerFile() const { return dir.filePath(QStringLiteral("gpio162/value")); }
    QByteArray buzzer() const { return readBytes(buzzerFile()); }
};

// A local SMTP server (smtp_sink.py) on a port of its own, and the working
// directory's "smtp" file that points the manager at it; the working
// directory goes back afterwards.
struct MailSetup {
    QTemporaryDir work;
    quint16 port = vntest::freeTcpPort();
    QProcess sink;
    QString previousDir = QDir::currentPath();

    // The server's password and its replies to the messages (smtp_sink.py).
    QString password = QStringLiteral("s3cret");
    QString messageReplies;

    // more: further lines of the "smtp" file, as a user writes them.
    explicit MailSetup(const QString& to, const QByteArray& more = QByteArray())
    {
        QDir::setCurrent(work.path());
        writeBytes(QStringLiteral("smtp"), QStringLiteral("interface,SMTP\naddress,127.0.0.1\nport,%1\ntimeout,2000\n"
                                                          "from,<unit@lab>\nto,%2\nsubject,Alarm\n")
                                                   .arg(port)
                                                   .arg(to)
                                                   .toUtf8() +
                                               more);
    }
    ~MailSetup()
    {
        stop();
        QDir::setCurrent(previousDir);
    }
    bool start(const QString& refused = QString())
    {
        const QStringList args{vntest::sourcePath("tests/model/comm/smtp_sink.py"),
                               QString::number(port),
                               out(),
                               QStringLiteral("alarm"),
                               password,
                               refused,
                               messageReplies};
        sink.start("/usr/bin/python3", args);
        if (!sink.waitForStarted(5000))
            return false;
        QByteArray started;
        QDeadlineTimer deadline(10000);
        while (!(started += sink.readAllStandardOutput()).contains("ready") && !deadline.hasExpired())
            sink.waitForReadyRead(100);
        return started.contains("ready");
    }
    void stop()
    {
        if (sink.state() == QProcess::NotRunning)
            return;
        sink.closeWriteChannel();
        if (!sink.waitForFinished(5000))
            sink.kill();
        sink.waitForFinished(1000);
    }
    QString out() const { return work.filePath(QStringLiteral("mail")); }
    QByteArray mail() const { return readBytes(out()); }
    int mails() const { return int(mail().count("\n----\n")); }
};

// An SMTP server played line by line on the port of a MailSetup: its
// replies to "MAIL FROM", "RCPT TO", "DATA" and to the message's end as given, the
// last after a delay (a server that scans the message first). It counts the
// connections and the messages it was sent.
struct ScriptedSmtp : QObject {
    QTcpServer server;
    QByteArray mailFromReply = "250 OK";
    QByteArray recipientReply = "250 OK";
    QByteArray dataReply = "354 go on";
    QByteArray messageReply = "250 OK";
    int messageDelayMs = 0;
    int connections = 0;
    int messages = 0;

    explicit ScriptedSmtp(quint16 port)
    {
        server.listen(QHostAddress::LocalHost, port);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                ++connections;
                peer->setParent(this);
                auto inMessage = std::make_shared<bool>(false);
                connect(peer, &QTcpSocket::readyRead, this, [this, peer, inMessage] {
                    while (peer->canReadLine()) {
                        const QByteArray line = peer->readLine();
                        if (*inMessage) {
                            if (line != ".\r\n")
                                continue;
                            *inMessage = false;
                            ++messages;
                            QTimer::singleShot(messageDelayMs, peer, [this, peer] { peer->write(messageReply + "\r\n"); });
                        } else if (line.startsWith("MAIL FROM")) {
                            peer->write(mailFromReply + "\r\n");
                        } else if (line.startsWith("RCPT TO")) {
                            peer->write(recipientReply + "\r\n");
                        } else if (line.startsWith("DATA")) {
                            *inMessage = dataReply.startsWith("354");
                            peer->write(dataReply + "\r\n");
                        } else if (line.startsWith("QUIT")) {
                            peer->write("221 bye\r\n");
                            peer->disconnectFromHost();
                        } else {
                            peer->write("250 OK\r\n");
                        }
                    }
                });
                peer->write("220 ready\r\n");
            }
        });
    }
};

// The fixture's manager mailing with short pauses between tries (a retry
// after 100 ms, at most 400 ms), its client's thread running.
bool mailQuickly(AlarmFixture& f)
{
    if (!f.alarms->mailer())
        return false;
    f.alarms->setMailTiming(100, 400, 60000);
    return QTest::qWaitFor([&] { return f.alarms->mailer()->isRunning(); }, 5000);
}

} // namespace

class tst_AlarmManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void raiseClearAndSync_data();
    void raiseClearAndSync();
    void entryTextAndLogLines();
    void rotationAndHistory();
    void threadsAcrossARotation();
    void unopenableLogWarnsOnce();
    void buzzerInModelTime();
    void buzzerOffAfterClearsDuringTicks();
    void messageRepeatFilter_data();
    void messageRepeatFilter();
    void conditionsFromOtherThreads();
    void troubleshootingPages();
    void mailPerNewAlarm();
    void mailAfterAnOutage();
    void refusedRecipientOthersServed();
    void refusedMessage_data();
    void refusedMessage();
    void refusedEnvelope_data();
    void refusedEnvelope();
    void everyRecipientRefused_data();
    void everyRecipientRefused();
    void slowReplyToTheMessage();
    void mailLogIn_data();
    void mailLogIn();
    void flappingSensorFoldedMail();
};

void tst_AlarmManager::initTestCase()
{
    VNSignalFactory::getInstance();
}

// Operations: "+UID|TYPE|LEVEL" raises, "-UID|TYPE" clears, "=A;B" hands
// the list (entries "UID\tTYPE") to syncAlarms, "=" an empty list.
void tst_AlarmManager::raiseClearAndSync_data()
{
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("active");   // tails, in entry order
    QTest::addColumn<QStringList>("log");      // lines without their time
    QTest::addColumn<int>("beeper");
    QTest::addColumn<QString>("onAlarm");      // "T" true, "F" false, in order

    QTest::newRow("repeat raise logs twice, one entry")
        << QStringList{"+MB1.T1|Hot|3", "+MB1.T1|Hot|5"} << QStringList{"MB1.T1\tHot"}
        << QStringList{"MB1.T1\tHot", "MB1.T1\tHot"} << 3 << "TT";
    QTest::newRow("idle clear still logs and reports the end")
        << QStringList{"-MB1.T1|Hot"} << QStringList{} << QStringList{"MB1.T1\tRestored: Hot"} << 0 << "F";
    QTest::newRow("a clear finds the whole UID, not an ending")
        << QStringList{"+SubStage.T|Hot|1", "-Stage.T|Hot"} << QStringList{"SubStage.T\tHot"}
        << QStringList{"SubStage.T\tHot", "Stage.T\tRestored: Hot"} << 1 << "T";
    QTest::newRow("a raise is new beside a longer UID")
        << QStringList{"+SubStage.T|Hot|1", "+Stage.T|Hot|1"} << QStringList{"Stage.T\tHot", "SubStage.T\tHot"}
        << QStringList{"SubStage.T\tHot", "Stage.T\tHot"} << 1 << "TT";
    QTest::newRow("types are whole too")
        << QStringList{"+A|Over Hot|2", "-A|Hot"} << QStringList{"A\tOver Hot"}
        << QStringList{"A\tOver Hot", "A\tRestored: Hot"} << 2 << "T";
    QTest::newRow("priorities 3 and 7, 7 cleared, 2 on top")
        << QStringList{"+A|x|3", "+B|y|7", "-B|y", "+C|z|2"} << QStringList{"A\tx", "C\tz"}
        << QStringList{"A\tx", "B\ty", "B\tRestored: y", "C\tz"} << 3 << "TTT";
    QTest::newRow("all cleared: priority 0")
        << QStringList{"+A|x|3", "+B|y|7", "-A|x", "-B|y"} << QStringList{}
        << QStringList{"A\tx", "B\ty", "A\tRestored: x", "B\tRestored: y"} << 0 << "TTF";
    QTest::newRow("negative priority") << QStringList{"+A|x|-4"} << QStringList{"A\tx"} << QStringList{"A\tx"}
                                       << 0 << "T";
    QTest::newRow("sync with an empty list clears all")
        << QStringList{"+A|x|1", "+B|y|2", "="} << QStringList{}
        << QStringList{"A\tx", "B\ty", "A\tRestored: x", "B\tRestored: y"} << 0 << "TTF";
    QTest::newRow("sync with the same list writes nothing")
        << QStringList{"+A|x|1", "+B|y|2", "=B\ty;A\tx"} << QStringList{"A\tx", "B\ty"}
        << QStringList{"A\tx", "B\ty"} << 2 << "TT";
    QTest::newRow("sync raises what is new once, at priority 0")
        << QStringList{"+A|x|4", "=A\tx;C\tw;C\tw;no tab"} << QStringList{"A\tx", "C\tw"}
        << QStringList{"A\tx", "C\tw"} << 4 << "TT";
    QTest::newRow("line breaks become blanks, a TAB stays")
        << QStringList{"+A\r\nB|Hot\nforged|1", "+A|Hot\tWire|1", "-A  B|Hot forged"}
        << QStringList{"A\tHot\tWire"}
        << QStringList{"A  B\tHot forged", "A\tHot\tWire", "A  B\tRestored: Hot forged"} << 1 << "TT";
}

void tst_AlarmManager::raiseClearAndSync()
{
    QFETCH(QStringList, operations);
    QFETCH(QStringList, active);
    QFETCH(QStringList, log);
    QFETCH(int, beeper);
    QFETCH(QString, onAlarm);

    AlarmFixture f;
    QSignalSpy spy(f.alarms.get(), &VNAlarmManager::onAlarm);
    for (const QString& op : std::as_const(operations)) {
        const QStringList parts = op.mid(1).split(QLatin1Char('|'));
        if (op.startsWith(QLatin1Char('+')))
            f.alarms->saveLog(parts.at(0), parts.at(1), parts.at(2).toInt());
        else if (op.startsWith(QLatin1Char('-')))
            f.alarms->restoreLog(parts.at(0), parts.at(1));
        else
            f.alarms->syncAlarms(op.mid(1).split(QLatin1Char(';'), Qt::SkipEmptyParts));
    }
    QCOMPARE(f.alarms->getActiveTails(), active);
    QCOMPARE(untimed(f.logPath()), log);
    QCOMPARE(f.alarms->beeperPeriod()->getValue(), double(beeper));
    QCOMPARE(f.alarms->getPriority(), beeper);
    QString emitted;
    for (const QList<QVariant>& args : std::as_const(spy))
        emitted += args.at(0).toBool() ? QLatin1Char('T') : QLatin1Char('F');
    QCOMPARE(emitted, onAlarm);
}

void tst_AlarmManager::entryTextAndLogLines()
{
    AlarmFixture f;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    f.alarms->saveLog("DB2.H1", "Open Circuit", 2);
    f.alarms->restoreLog("DB2.H1", "Open Circuit");
    f.alarms->saveLog("DB2.H1", "Open Circuit", 2);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QMap<QString, int> active = f.alarms->getActiveAlarms();
    QCOMPARE(active.size(), 1);
    const QStringList fields = active.firstKey().split(QLatin1Char('\t'));
    QCOMPARE(fields.size(), 3);
    const QDateTime raised = QDateTime::fromString(fields.at(0), "dd.MM.yyyy-hh:mm:ss");
    QVERIFY2(raised.isValid() && raised >= before && raised <= after, qPrintable(fields.at(0)));
    QCOMPARE(active.first(), 2);

    // The raise line is the entry text; every line ends with one "\n".
    const QByteArray log = readBytes(f.logPath());
    QVERIFY(log.endsWith(active.firstKey().toUtf8() + "\n"));
    QCOMPARE(log.count('\n'), 3);
    QVERIFY(log.contains("\tDB2.H1\tRestored: Open Circuit\n"));
}

void tst_AlarmManager::rotationAndHistory()
{
    AlarmFixture f;
    QCOMPARE(f.alarms->getHistoricAlarms(), QStringList());

    // A log one line short of 2 MiB: that line brings it to exactly 2 MiB.
    const QString entryTail = QStringLiteral("\tMB1.T1\tHot\n");
    const qint64 lineSize = 19 + entryTail.size();
    QByteArray filler;
    const qint64 fill = VNAlarmManager::ALARM_LOG_LIMIT - lineSize;
    while (filler.size() < fill) {
        const QByteArray row = QByteArray(qMin<qint64>(99, fill - filler.size() - 1), 'x') + '\n';
        filler += row;
    }
    QCOMPARE(qint64(filler.size()), fill);
    QVERIFY(writeBytes(f.logPath(), filler));

    f.alarms->saveLog("MB1.T1", "Hot", 1);
    QCOMPARE(QFileInfo(f.logPath()).size(), VNAlarmManager::ALARM_LOG_LIMIT);
    QVERIFY(!QFile::exists(f.backupPath()));
    const QStringList before = f.alarms->getHistoricAlarms();
    QCOMPARE(before.last().section('\t', 1), QString("MB1.T1\tHot"));

    // The next line goes over: the backup holds the whole old log with it.
    f.alarms->restoreLog("MB1.T1", "Hot");
    QVERIFY(!QFile::exists(f.logPath()));
    const QByteArray backup = readBytes(f.backupPath());
    QVERIFY(backup.startsWith(filler));
    QCOMPARE(backup.count('\n'), filler.count('\n') + 2);
    QVERIFY(backup.endsWith("\tMB1.T1\tRestored: Hot\n"));

    // The following line starts a new log; history reads backup, then log.
    f.alarms->saveLog("MB2.T1", "Cold", 1);
    QCOMPARE(untimed(f.logPath()), QStringList{"MB2.T1\tCold"});
    const QStringList history = f.alarms->getHistoricAlarms();
    QCOMPARE(history.size(), filler.count('\n') + 3);
    QVERIFY(history.first().startsWith("xxx"));
    QCOMPARE(history.last().section('\t', 1), QString("MB2.T1\tCold"));

    // Without a backup: only the log.
    QVERIFY(QFile::remove(f.backupPath()));
    QCOMPARE(f.alarms->getHistoricAlarms().size(), 1);
}

// Eight threads raise and clear while the log rotates under them and a
// reader copies the set and the history: every call leaves exactly one
// whole line.
void tst_AlarmManager::threadsAcrossARotation()
{
    AlarmFixture f;
    QVERIFY(writeBytes(f.logPath(), QByteArray(VNAlarmManager::ALARM_LOG_LIMIT - 20000, 'x') + '\n'));
    constexpr int Threads = 8;
    constexpr int Pairs = 150;
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QMap<QString, int> copy = f.alarms->getActiveAlarms();
            for (auto it = copy.cbegin(); it != copy.cend(); ++it)
                if (it.key().count('\t') != 2)
                    return;
            f.alarms->getHistoricAlarms();
            ++copies;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < Pairs; ++i) {
                f.alarms->saveLog(QStringLiteral("DB%1.T1").arg(t), QStringLiteral("Alarm %1").arg(i), t);
                f.alarms->restoreLog(QStringLiteral("DB%1.T1").arg(t), QStringLiteral("Alarm %1").arg(i));
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    done = true;
    reader.join();
    QVERIFY(copies.load() > 0);
    QVERIFY(QFile::exists(f.backupPath()));
    QVERIFY(f.alarms->getActiveAlarms().isEmpty());
    QCOMPARE(f.alarms->beeperPeriod()->getValue(), 0.0);

    QMap<QString, int> raises, clears;
    for (const QString& path : {f.backupPath(), f.logPath()}) {
        for (const QByteArray& line : readBytes(path).split('\n')) {
            if (line.isEmpty() || line.startsWith("xxx"))
                continue;
            const QList<QByteArray> fields = line.split('\t');
            QCOMPARE(fields.size(), 3);
            QCOMPARE(fields.at(0).size(), 19);
            const QString key = QString::fromUtf8(fields.at(1)) + ' ' +
                                QString::fromUtf8(fields.at(2)).remove(QStringLiteral("Restored: "));
            (fields.at(2).startsWith("Restored: ") ? clears : raises)[key]++;
        }
    }
    QCOMPARE(raises.size(), Threads * Pairs);
    QCOMPARE(clears.size(), Threads * Pairs);
    for (int n : std::as_const(raises))
        QCOMPARE(n, 1);
    for (int n : std::as_const(clears))
        QCOMPARE(n, 1);
}

void tst_AlarmManager::unopenableLogWarnsOnce()
{
    AlarmFixture f;
    QVERIFY(QDir(f.dir.path()).mkpath("alarm"));  // a directory where the log should be
    QSignalSpy spy(f.alarms.get(), &VNAlarmManager::onAlarm);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Alarm log .*alarm cannot be opened"));
    f.alarms->saveLog("A", "x", 1);
    f.alarms->saveLog("B", "y", 1);  // no second warning
    QCOMPARE(f.alarms->getActiveTails(), (QStringList{"A\tx", "B\ty"}));
    QCOMPARE(spy.count(), 2);
    // Once a write succeeds, the next failure warns again.
    QVERIFY(QDir(f.logPath()).removeRecursively());
    f.alarms->restoreLog("A", "x");
    QCOMPARE(untimed(f.logPath()), QStringList{"A\tRestored: x"});
    QVERIFY(QFile::remove(f.logPath()));
    QVERIFY(QDir(f.dir.path()).mkpath("alarm"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Alarm log .*alarm cannot be opened"));
    f.alarms->restoreLog("B", "y");
}

void tst_AlarmManager::buzzerInModelTime()
{
    vntest::SimulatedTime time;
    AlarmFixture f;
    // Whether the GPIO file shows the value within the time (model time
    // runs 100 times faster).
    auto shows = [&f](const QByteArray& value, int ms) {
        QElapsedTimer timer;
        timer.start();
        do {
            if (f.buzzer() == value)
                return true;
            QTest::qWait(2);
        } while (timer.elapsed() < ms);
        return false;
    };
    QCOMPARE(f.buzzer(), QByteArray("0"));

    // Priority 0: the equation keeps it off.
    f.alarms->saveLog("A", "quiet", 0);
    QVERIFY(!shows("1", 500));

    // Priority 7 sounds it for part of each cycle: on, then off again.
    f.alarms->saveLog("B", "loud", 7);
    QVERIFY(shows("1", 10000));
    QVERIFY(shows("0", 10000));
    QVERIFY(shows("1", 10000));

    // The last clear silences it.
    f.alarms->restoreLog("A", "quiet");
    f.alarms->restoreLog("B", "loud");
    QCOMPARE(f.buzzer(), QByteArray("0"));
    QVERIFY(!shows("1", 500));

    // Silence keeps it off while the alarm stays; a new alarm sounds again.
    f.alarms->saveLog("C", "loud", 7);
    QVERIFY(shows("1", 10000));
    f.alarms->silence();
    QCOMPARE(f.buzzer(), QByteArray("0"));
    QVERIFY(!shows("1", 500));
    f.alarms->saveLog("D", "louder", 7);
    QVERIFY(shows("1", 10000));
}

void tst_AlarmManager::buzzerOffAfterClearsDuringTicks()
{
    vntest::SimulatedTime time;
    AlarmFixture f;
    VNAbstractSignal* buzzer = f.alarms->buzzer();
    QVERIFY(buzzer);
    // Two unit threads raise and clear loud alarms while this thread runs
    // the clock, which updates the buzzer from its equation; once the last
    // alarm has cleared the buzzer is off and stays off.
    for (int round = 0; round < 40; ++round) {
        std::atomic<int> running{2};
        auto work = [&](const QString& uid) {
            for (int i = 0; i < 25; ++i) {
                f.alarms->saveLog(uid, QStringLiteral("loud"), 7);
                f.alarms->restoreLog(uid, QStringLiteral("loud"));
            }
            --running;
        };
        std::thread a(work, QStringLiteral("DB1.T1"));
        std::thread b(work, QStringLiteral("DB2.T1"));
        while (running.load() > 0)
            VNAbstractSignal::timeScan();
        a.join();
        b.join();
        QCoreApplication::processEvents();
        QVERIFY2(f.alarms->getActiveAlarms().isEmpty(), qPrintable(QString::number(round)));
        for (int tick = 0; tick < 5; ++tick)
            VNAbstractSignal::timeScan();
        QVERIFY2(buzzer->getValue() == 0.0, qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(f.buzzer(), QByteArray("0"));
    }
}

void tst_AlarmManager::messageRepeatFilter_data()
{
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<int>("written");
    QTest::newRow("every 4 s: once") << 4000 << 1;
    QTest::newRow("every 6 s: every time") << 6000 << 5;
}

void tst_AlarmManager::messageRepeatFilter()
{
    QFETCH(int, everyMs);
    QFETCH(int, written);
    AlarmFixture f;
    const QString path = f.dir.filePath("errors.log");
    f.alarms->setMessageLogPath(path);
    qint64 clock = 0;
    f.alarms->setClock([&clock] { return clock; });
    for (int i = 0; i < 5; ++i) {
        f.alarms->saveMessage(i % 2 ? QtWarningMsg : QtDebugMsg, "card 3 not responding");
        clock += everyMs;
    }
    f.alarms->saveMessage(QtCriticalMsg, "another");
    const QList<QByteArray> lines = readBytes(path).split('\n');
    QCOMPARE(lines.size(), written + 2);  // the other message, the empty end
    QVERIFY(lines.at(0).endsWith("<INFO> card 3 not responding"));
    QCOMPARE(lines.at(0).indexOf("<INFO>"), 20);  // "yyyy/MM/dd hh:mm:ss "
    QVERIFY(lines.at(written).endsWith("<CRITICAL> another"));
}

// Condition events from a unit thread come queued: the sender names the
// alarm (a signal by its full name, a status object by its UID).
void tst_AlarmManager::conditionsFromOtherThreads()
{
    AlarmFixture f;
    VNAbstractSignal signal(nullptr, QStringLiteral("Stage.Temp"), QString(), QStringLiteral("1"));
    connect(&signal, &VNAbstractSignal::generateCondition, f.alarms.get(), &VNAlarmManager::saveSignalLog);
    connect(&signal, &VNAbstractSignal::restoreCondition, f.alarms.get(), &VNAlarmManager::restoreSignalLog);
    std::thread unitThread([&] { emit signal.generateCondition(QStringLiteral("Hot Limit"), 4); });
    unitThread.join();
    QTRY_COMPARE(f.alarms->getActiveTails(), QStringList{"Stage.Temp\tHot Limit"});
    QCOMPARE(f.alarms->getPriority(), 4);
    std::thread later([&] { emit signal.restoreCondition(QStringLiteral("Hot Limit")); });
    later.join();
    QTRY_VERIFY(f.alarms->getActiveTails().isEmpty());

    // A status object as sender gives its UID; a call without a sender, or
    // from a sender of another kind, does nothing.
    VNStatus status(QStringLiteral("DB4.T1"), QStringLiteral("None"), 0, QString());
    VNAlarmManager* alarms = f.alarms.get();
    connect(&status, &QObject::objectNameChanged, alarms, [alarms](const QString& n) { alarms->saveSignalLog(n, 1); });
    QObject plain;
    connect(&plain, &QObject::objectNameChanged, alarms, [alarms](const QString& n) { alarms->saveSignalLog(n, 1); });
    status.setObjectName(QStringLiteral("Insulation"));
    plain.setObjectName(QStringLiteral("Plain"));
    alarms->saveSignalLog(QStringLiteral("Direct"), 1);
    QCOMPARE(f.alarms->getActiveTails(), QStringList{"DB4.T1\tInsulation"});
    QCOMPARE(untimed(f.logPath()), (QStringList{"Stage.Temp\tHot Limit", "Stage.Temp\tRestored: Hot Limit",
                                                "DB4.T1\tInsulation"}));
}

void tst_AlarmManager::troubleshootingPages()
{
    AlarmFixture f;
    QVERIFY(writeBytes(f.dir.filePath("step1.txt"), QByteArray("Check the heater wires.\0ignored", 31)));
    VNAlarmManager* global = VNAlarmManager::getInstance();
    global->populate(QStringLiteral("+troubleshoot@DB2.H1.Open Circuit=%1,%2,missing.txt\n"
                                    "+troubleshoot@Open Circuit=generic.txt\n")
                         .arg(f.dir.filePath("step1.txt"), f.dir.filePath("wiring.png")));
    struct Page {
        QString caption, text;
        bool picture;
    };
    QList<Page> shown;
    bool answer = true;
    VNAlarmManager::setPageShower([&](QWidget*, const QString& caption, const QString& text, const QPixmap& pic) {
        shown.append({caption, text, !pic.isNull()});
        return answer;
    });
    auto restore = qScopeGuard([] { VNAlarmManager::setPageShower(nullptr); });

    // The pages of the UID's own list: text read up to a NUL, a picture
    // page without text, a missing text file shown by its name.
    f.alarms->troubleshoot(nullptr, "DB2.H1", "Open Circuit", false);
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.at(0).caption, QString("Open Circuit"));
    QCOMPARE(shown.at(0).text, QString("Check the heater wires."));
    QCOMPARE(shown.at(1).text, QString());
    QCOMPARE(shown.at(2).text, QString("missing.txt"));

    // Another UID takes the type's list; "Done" stops.
    shown.clear();
    answer = false;
    f.alarms->troubleshoot(nullptr, "DB3.H1", "Open Circuit", false);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).text, QString("generic.txt"));

    // While active: the pages stop once the alarm is gone; every active
    // alarm in turn.
    shown.clear();
    answer = true;
    f.alarms->troubleshoot(nullptr, "DB2.H1", "Open Circuit", true);
    QCOMPARE(shown.size(), 1);
    f.alarms->saveLog("DB2.H1", "Open Circuit", 1);
    f.alarms->saveLog("DB3.H1", "Open Circuit", 1);
    shown.clear();
    f.alarms->troubleshoot(nullptr);
    QCOMPARE(shown.size(), 4);
    shown.clear();
    f.alarms->troubleshoot(nullptr, "none", "Nothing", true);
    QVERIFY(shown.isEmpty());
}

// One mail per new alarm through a local SMTP server with AUTH LOGIN; a
// repeat sends none, three at once all three; no log line holds the user
// or the password.
void tst_AlarmManager::mailPerNewAlarm()
{
    if (!QFile::exists("/usr/bin/python3"))
        QSKIP("no /usr/bin/python3");
    QTemporaryDir work;
    const QString out = work.filePath("mail");
    const quint16 port = vntest::freeTcpPort();
    const QString user = QStringLiteral("mailuser7");
    const QString password = QStringLiteral("pw-S3cret!");
    QProcess sink;
    sink.start("/usr/bin/python3",
               {vntest::sourcePath("tests/model/comm/smtp_sink.py"), QString::number(port), out, user, password});
    QVERIFY(sink.waitForStarted(5000));
    QByteArray started;
    QTRY_VERIFY2_WITH_TIMEOUT((started += sink.readAllStandardOutput()).contains("ready"),
                              sink.readAllStandardError().constData(), 10000);

    static QStringList captured;
    static QMutex capturedLock;
    captured.clear();
    setAllDebugBlocks(true);
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        QMutexLocker lock(&capturedLock);
        captured << text;
    });
    auto restoreLogging = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        setAllDebugBlocks(false);
    });

    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    auto back = qScopeGuard([previousDir] { QDir::setCurrent(previousDir); });
    QVERIFY(writeBytes("smtp", QStringLiteral("interface,SMTP\naddress,127.0.0.1\nport,%1\ntimeout,2000\nuser,%2\n"
                                              "password,%3\nfrom,<unit@lab>\nto,<desk@lab>\nsubject,Alarm\n")
                                   .arg(port)
                                   .arg(user, password)
                                   .toUtf8()));
    AlarmFixture f;
    QVERIFY(f.alarms->mailer());
    QTRY_VERIFY(f.alarms->mailer()->isRunning());
    auto mails = [&] { return readBytes(out).count("\n----\n"); };

    f.alarms->saveLog("MB1.T1", "Over Temperature", 2);
    QTRY_COMPARE_WITH_TIMEOUT(mails(), 1, 10000);
    f.alarms->saveLog("MB1.T1", "Over Temperature", 2);  // a repeat
    f.alarms->saveLog("DB1.T1", "Sensor Open", 1);
    f.alarms->saveLog("DB2.T1", "Sensor Open", 1);
    f.alarms->saveLog("DB3.T1", "Sensor Open", 1);
    QTRY_COMPARE_WITH_TIMEOUT(mails(), 4, 15000);
    QTest::qWait(1500);
    QCOMPARE(mails(), 4);
    QCOMPARE(f.alarms->waitingMail(), 0);

    const QByteArray mail = readBytes(out);
    QVERIFY(mail.contains("\tMB1.T1\tOver Temperature"));
    // In the order raised.
    const qsizetype one = mail.indexOf("\tDB1.T1\t"), two = mail.indexOf("\tDB2.T1\t"), three = mail.indexOf("\tDB3.T1\t");
    QVERIFY(one > 0 && one < two && two < three);

    sink.closeWriteChannel();
    sink.waitForFinished(5000);
    f.alarms.reset();
    QMutexLocker lock(&capturedLock);
    const QString all = captured.join('\n');
    for (const QString& secret : {user, password, QString::fromLatin1(user.toLatin1().toBase64()),
                                  QString::fromLatin1(password.toLatin1().toBase64())})
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

// Alarms raised while the server is down wait, are logged as not sent and
// all arrive once it is up; none is consumed by a failed attempt.
void tst_AlarmManager::mailAfterAnOutage()
{
    MailSetup mail(QStringLiteral("<desk@lab>"));
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(f.alarms->mailer());
    f.alarms->setMailTiming(100, 400, 60000);
    QTRY_VERIFY(f.alarms->mailer()->isRunning());
    for (int i = 1; i <= 5; ++i)
        f.alarms->saveLog(QStringLiteral("DB%1.T1").arg(i), QStringLiteral("No Reading"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(warnings.matching("Alarm mail not sent").size() >= 3, 10000);
    QCOMPARE(f.alarms->waitingMail(), 5);

    QVERIFY(mail.start());
    QTRY_COMPARE_WITH_TIMEOUT(mail.mails(), 5, 20000);
    QTRY_COMPARE(f.alarms->waitingMail(), 0);
    const QByteArray all = mail.mail();
    for (int i = 1; i <= 5; ++i)
        QVERIFY2(all.contains(QStringLiteral("\tDB%1.T1\tNo Reading").arg(i).toUtf8()), all.constData());
    QVERIFY(warnings.matching("cannot reach the mail server 127.0.0.1").size() >= 1);
}

// A recipient the server refuses is logged and skipped; the other gets the
// mail, which then leaves the queue.
void tst_AlarmManager::refusedRecipientOthersServed()
{
    MailSetup mail(QStringLiteral("<gone@lab>;<desk@lab>"));
    QVERIFY(mail.start(QStringLiteral("gone@lab")));
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(f.alarms->mailer());
    QTRY_VERIFY(f.alarms->mailer()->isRunning());
    f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Out of Range"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(mail.mails(), 1, 10000);
    QVERIFY2(mail.mail().startsWith("RCPT:<desk@lab>\n") || mail.mail().startsWith("RCPT:desk@lab\n"),
             mail.mail().constData());
    QTRY_COMPARE(f.alarms->waitingMail(), 0);
    QCOMPARE(warnings.matching("refused the recipient <gone@lab>").size(), 1);
    QTest::qWait(300);
    QCOMPARE(mail.mails(), 1);
}

// A message the server refuses for good (5xx) is dropped with a log line
// that names the reply, and the next alarm's mail goes out; one refused for
// now (4xx) is sent again.
void tst_AlarmManager::refusedMessage_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("554: for good") << "554 5.7.1" << true;
    QTest::newRow("451: for now") << "451 4.3.0" << false;
}

void tst_AlarmManager::refusedMessage()
{
    QFETCH(QString, reply);
    QFETCH(bool, dropped);
    MailSetup mail(QStringLiteral("<desk@lab>"));
    mail.messageReplies = reply;
    QVERIFY(mail.start());
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(mailQuickly(f));
    f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Out of Range"), 1);
    f.alarms->saveLog(QStringLiteral("DB2.T1"), QStringLiteral("Out of Range"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.alarms->waitingMail(), 0, 15000);
    const QByteArray all = mail.mail();
    QVERIFY2(all.contains("\tDB2.T1\tOut of Range"), all.constData());
    QCOMPARE(all.contains("\tDB1.T1\tOut of Range"), !dropped);
    QCOMPARE(mail.mails(), dropped ? 1 : 2);
    const QString code = reply.left(3);
    QCOMPARE(warnings.matching("\\] Alarm mail dropped \\(the mail server refused the message \\(" + code +
                               " .*\\): .*\tDB1\\.T1\tOut of Range")
                 .size(),
             dropped ? 1 : 0);
    QCOMPARE(warnings.matching("\\] Alarm mail not sent \\(.*\\(" + code + " ").size(), dropped ? 0 : 1);
}

// A sender or a "DATA" the server refuses for good (5xx) drops the mail with
// a log line that names the reply (and, for a sender, the setting to look
// at): tried again, it would be refused again and hold every later mail.
void tst_AlarmManager::refusedEnvelope_data()
{
    QTest::addColumn<QByteArray>("mailFrom");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("logged");
    QTest::newRow("553 to MAIL FROM")
        << QByteArray("553 5.1.8 sender refused") << QByteArray("354 go on")
        << "the mail server refused the sender <unit@lab> \\(553 5.1.8 sender refused\\); check the "
           "\"from\" setting of the \"smtp\" file";
    QTest::newRow("554 to DATA") << QByteArray("250 OK") << QByteArray("554 no data here")
                                 << "the mail server refused the message \\(554 no data here\\)";
}

void tst_AlarmManager::refusedEnvelope()
{
    QFETCH(QByteArray, mailFrom);
    QFETCH(QByteArray, data);
    QFETCH(QString, logged);
    MailSetup mail(QStringLiteral("<desk@lab>"));
    ScriptedSmtp server(mail.port);
    QVERIFY(server.server.isListening());
    server.mailFromReply = mailFrom;
    server.dataReply = data;
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(mailQuickly(f));
    f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Out of Range"), 1);
    f.alarms->saveLog(QStringLiteral("DB2.T1"), QStringLiteral("Out of Range"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.alarms->waitingMail(), 0, 15000);
    QCOMPARE(server.connections, 2);
    QCOMPARE(server.messages, 0);
    for (const char* uid : {"DB1\\.T1", "DB2\\.T1"})
        QCOMPARE(warnings.matching("\\] Alarm mail dropped \\(" + logged + "\\): .*\t" + QLatin1String(uid) +
                                   "\tOut of Range")
                     .size(),
                 1);
    QCOMPARE(warnings.matching("Alarm mail not sent").size(), 0);
}

// A mail every recipient refuses for good (5xx) is dropped with a log line
// naming the reply, and the next mail goes out: tried again, it would be
// refused again and hold every later mail. Refused for now (4xx), it waits
// and is tried again. Neither claims that other recipients still get it.
void tst_AlarmManager::everyRecipientRefused_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("550: for good") << QByteArray("550 5.1.1 no such user") << true;
    QTest::newRow("450: for now") << QByteArray("450 4.2.1 mailbox busy") << false;
}

void tst_AlarmManager::everyRecipientRefused()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, dropped);
    MailSetup mail(QStringLiteral("<gone@lab>;<left@lab>"));
    ScriptedSmtp server(mail.port);
    QVERIFY(server.server.isListening());
    server.recipientReply = reply;
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(mailQuickly(f));
    f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Out of Range"), 1);
    f.alarms->saveLog(QStringLiteral("DB2.T1"), QStringLiteral("Out of Range"), 1);
    if (dropped) {
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms->waitingMail(), 0, 15000);
        QCOMPARE(server.connections, 2);
        for (const char* uid : {"DB1\\.T1", "DB2\\.T1"})
            QCOMPARE(warnings.matching("\\] Alarm mail dropped \\(the mail server refused every recipient \\(" +
                                       QString::fromLatin1(reply) + "\\)\\): .*\t" + QLatin1String(uid) +
                                       "\tOut of Range")
                         .size(),
                     1);
        QCOMPARE(warnings.matching("Alarm mail not sent").size(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(server.connections >= 3, 15000);
        QCOMPARE(f.alarms->waitingMail(), 2);
        QVERIFY(warnings.matching("Alarm mail not sent \\(the mail server refused every recipient").size() >= 2);
        QCOMPARE(warnings.matching("Alarm mail dropped").size(), 0);
    }
    QCOMPARE(server.messages, 0);
    QVERIFY(warnings.matching("refused the recipient <gone@lab> \\(" + QString::fromLatin1(reply) + "\\)").size() >= 1);
    QCOMPARE(warnings.matching("still get").size(), 0);
}

// A server may take minutes to answer the message's end (it scans it
// first): the client waits for that reply as long as RFC 5321 asks, so the
// message goes once; given up at the 30 s of the other replies, it would be
// sent again at every try.
void tst_AlarmManager::slowReplyToTheMessage()
{
    MailSetup mail(QStringLiteral("<desk@lab>"));
    ScriptedSmtp server(mail.port);
    QVERIFY(server.server.isListening());
    server.messageDelayMs = VNSmtp::SilenceTimeoutMs + 3000;
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(mailQuickly(f));
    f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Out of Range"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.alarms->waitingMail(), 0, VNSmtp::SilenceTimeoutMs + 20000);
    QCOMPARE(server.messages, 1);
    QCOMPARE(server.connections, 1);
    QCOMPARE(warnings.matching("Alarm mail not sent").size(), 0);
}

// The password as written in "smtp" logs in, however it begins and whatever
// it holds; a wrong one is refused, the log says so without the user or the
// password, and the mail waits.
void tst_AlarmManager::mailLogIn_data()
{
    QTest::addColumn<QString>("written");  // in the "smtp" file
    QTest::addColumn<QString>("server");   // the password the server takes
    QTest::newRow("plus, backslash n, comma") << "+p\\nw,=x" << "+p\\nw,=x";
    QTest::newRow("wrong") << "pw-Wrong7" << "s3cret";
}

void tst_AlarmManager::mailLogIn()
{
    QFETCH(QString, written);
    QFETCH(QString, server);
    MailSetup mail(QStringLiteral("<desk@lab>"), "user,alarm\npassword," + written.toUtf8() + "\n");
    mail.password = server;
    QVERIFY(mail.start());
    vntest::WarningCapture warnings;
    AlarmFixture f;
    QVERIFY(mailQuickly(f));
    f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("Out of Range"), 1);
    if (written == server) {
        QTRY_COMPARE_WITH_TIMEOUT(mail.mails(), 1, 10000);
        QTRY_COMPARE(f.alarms->waitingMail(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            warnings.matching("\\] Alarm mail not sent \\(the mail server refused the log-in \\(535 ").size() >= 2, 10000);
        QCOMPARE(f.alarms->waitingMail(), 1);
        QCOMPARE(mail.mails(), 0);
    }
    const QString log = warnings.lines().join('\n');
    for (const QString& secret : {written, QString::fromLatin1(written.toUtf8().toBase64())})
        QVERIFY2(!log.contains(secret), qPrintable(log));
}

// A sensor that fails and recovers a hundred times sends one mail that
// counts the raises; further flaps within the window after that mail wait
// for its end and go out as one more.
void tst_AlarmManager::flappingSensorFoldedMail()
{
    MailSetup mail(QStringLiteral("<desk@lab>"));
    QVERIFY(mail.start());
    AlarmFixture f;
    QVERIFY(f.alarms->mailer());
    f.alarms->setMailTiming(100, 400, 1500);
    QTRY_VERIFY(f.alarms->mailer()->isRunning());
    auto flap = [&](int times) {
        for (int i = 0; i < times; ++i) {
            f.alarms->saveLog(QStringLiteral("DB1.T1"), QStringLiteral("No Reading"), 1);
            f.alarms->restoreLog(QStringLiteral("DB1.T1"), QStringLiteral("No Reading"));
        }
    };
    flap(100);
    QTRY_COMPARE_WITH_TIMEOUT(mail.mails(), 1, 10000);
    QVERIFY2(mail.mail().contains("Raised 100 times"), mail.mail().constData());
    flap(10);
    QTRY_COMPARE_WITH_TIMEOUT(mail.mails(), 2, 10000);
    QVERIFY2(mail.mail().contains("Raised 10 times"), mail.mail().constData());
    QTRY_COMPARE(f.alarms->waitingMail(), 0);
    QTest::qWait(300);
    QCOMPARE(mail.mails(), 2);
}

VN_TEST(tst_AlarmManager)
#include "tst_AlarmManager.moc"
