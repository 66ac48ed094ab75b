// calvane -sim serving SCPI on a serial line, the USB gadget port or the
// RS-232 port with Daxbus addressing, played by a pseudo-terminal behind a
// link at the path the unit's hal_cfg names. The far end goes away (a USB
// host unplugged, an adapter pulled: the terminal closes and its path goes)
// and comes back at the same path: the unit answers there again, and only
// then: "/dev/null" or another program's terminal put at the path is left
// alone, at the start as after a hang-up, and so is a terminal another
// program has open. A hang-up ends the legacy session's unlock and panel
// lock as it ends an SCPI log-in. A peer that never reads its replies holds
// no memory, and is served again once it reads; a command that arrived in
// part while the line was held for a large reply is answered whole, and a
// hang-up while the line is held is noticed at once.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "ptypair.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

using vntest::ChildProcess;
using vntest::PtyPair;

class tst_SerialRemote : public QObject
{
    Q_OBJECT

private slots:
    void lineTakenUpAgain_data();
    void lineTakenUpAgain();
    void onlyTheLineIsTakenUp();
    void legacySessionEndsWithTheLine();
    void nonReadingPeerHoldsNoMemory();
    void commandBehindALargeReplyTaken_data();
    void commandBehindALargeReplyTaken();
    void hangUpNoticedWhileHeld();
    void firstOpenChecksTheLine();

private:
    // calvane -sim serving mode ("USB", "Daxbus") with protocol on a link
    // at line (the path the unit's hal_cfg names under halKey) to pty, which
    // only the unit then has open.
    static bool start(QTemporaryDir& dir, ChildProcess& calvane, const QString& line, PtyPair& pty,
                      const QByteArray& mode, const QByteArray& halKey, const QByteArray& protocol = "SCPI")
    {
        pty.releaseSlave();
        return start(dir, calvane, line, pty.path, mode, halKey, protocol);
    }
    // The same with the link to target, whatever it is.
    static bool start(QTemporaryDir& dir, ChildProcess& calvane, const QString& line, const QString& target,
                      const QByteArray& mode, const QByteArray& halKey, const QByteArray& protocol = "SCPI")
    {
        quint16 port = 0;
        if (!QFile::link(target, line) ||
            !vntest::copySampleUnit(dir.path(), &port, {},
                                    {{"comms.mode=Ethernet", "comms.mode=" + mode},
                                     {"comms.protocol=SCPI", "comms.protocol=" + protocol}}))
            return false;
        QFile hal(dir.filePath(QStringLiteral("hal_cfg")));
        if (!hal.open(QIODevice::Append) || hal.write("\n" + halKey + "=" + QFile::encodeName(line) + "\n") <= 0)
            return false;
        hal.close();
        return calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()) &&
               calvane.waitForError("Remote interface " + mode + " (" + protocol + ") open", 40000);
    }
    // The line's far end gone, path and all; true once the unit saw it.
    static bool hangUp(ChildProcess& calvane, std::unique_ptr<PtyPair>& pty, const QString& line)
    {
        pty.reset();
        return QFile::remove(line) && calvane.waitForError(QFile::encodeName(line) + " hung up", 10000);
    }

    // The reply to one line from the unit, up to its line feed.
    static QByteArray ask(PtyPair& pty, const QByteArray& line)
    {
        if (!pty.writePeer(line + "\n"))
            return QByteArray("(not written)");
        return pty.readPeer(5000).trimmed();
    }
};

void tst_SerialRemote::lineTakenUpAgain_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("halKey");
    QTest::addColumn<QByteArray>("prefix");  // before each command
    QTest::newRow("USB") << QByteArray("USB") << QByteArray("usb_serial_device") << QByteArray();
    QTest::newRow("Daxbus") << QByteArray("Daxbus") << QByteArray("serial_device") << QByteArray("@1");
}

void tst_SerialRemote::lineTakenUpAgain()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, halKey);
    QFETCH(QByteArray, prefix);
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    pty->releaseSlave();
    QVERIFY(QFile::link(pty->path, line));
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {}, {{"comms.mode=Ethernet", "comms.mode=" + mode}}));
    QFile hal(dir.filePath(QStringLiteral("hal_cfg")));
    QVERIFY(hal.open(QIODevice::Append));
    QVERIFY(hal.write("\n" + halKey + "=" + QFile::encodeName(line) + "\n") > 0);
    hal.close();

    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface " + mode + " (SCPI) open", 40000),
             calvane.standardError().constData());
    const QByteArray identity = "IDN:VELNOR INSTRUMENTS:";
    QVERIFY(ask(*pty, prefix + "*IDN?").startsWith(identity));

    // Gone, path and all (its terminal's number may go to another meanwhile).
    pty.reset();
    QVERIFY(QFile::remove(line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " hung up", 10000), calvane.standardError().constData());
    pty = std::make_unique<PtyPair>();
    pty->releaseSlave();
    QVERIFY(QFile::link(pty->path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is back: open again", 10000),
             calvane.standardError().constData());
    QVERIFY(ask(*pty, prefix + "*IDN?").startsWith(identity));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// After a hang-up only a terminal that no program has as its own is taken
// up at the path: not "/dev/null" (it reads nothing, for ever), not the
// terminal of another program's session; the line itself once it is back.
void tst_SerialRemote::onlyTheLineIsTakenUp()
{
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, line, *pty, "USB", "usb_serial_device"), calvane.standardError().constData());
    QVERIFY2(hangUp(calvane, pty, line), calvane.standardError().constData());

    QVERIFY(QFile::link(QStringLiteral("/dev/null"), line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is no terminal: left alone", 10000),
             calvane.standardError().constData());
    QVERIFY(QFile::remove(line));

    // A terminal that is a shell's own (a session's controlling terminal).
    PtyPair stranger;
    QProcess session;
    session.setStandardInputFile(stranger.path);
    session.start(QStringLiteral("setsid"), {"--ctty", "--wait", "sleep", "60"});
    QVERIFY(session.waitForStarted(5000));
    auto endSession = qScopeGuard([&session] {
        session.kill();
        session.waitForFinished(5000);
    });
    QVERIFY(QFile::link(stranger.path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is the terminal of another program's session: left alone",
                                  10000),
             calvane.standardError().constData());
    QVERIFY(!calvane.standardError().contains(" is back"));
    QVERIFY(QFile::remove(line));

    pty = std::make_unique<PtyPair>();
    pty->releaseSlave();
    QVERIFY(QFile::link(pty->path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is back: open again", 10000),
             calvane.standardError().constData());
    QVERIFY(ask(*pty, "*IDN?").startsWith("IDN:"));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// The legacy session's unlock ("U1", which lets "!" set the address) and
// its panel lock ("C2") end with the line's hang-up, as an SCPI log-in does.
void tst_SerialRemote::legacySessionEndsWithTheLine()
{
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, line, *pty, "USB", "usb_serial_device", "Legacy"),
             calvane.standardError().constData());
    auto legacy = [&pty](const QByteArray& command) {
        return pty->writePeer(command + "\r") ? pty->readPeer(5000, '\r') : QByteArray("(not written)");
    };
    QCOMPARE(legacy("U1"), QByteArray("U1\r"));
    QCOMPARE(legacy("!5"), QByteArray("!5\r"));
    QCOMPARE(legacy("C2"), QByteArray("C\r"));
    QVERIFY(legacy("X").contains("C2"));

    QVERIFY2(hangUp(calvane, pty, line), calvane.standardError().constData());
    pty = std::make_unique<PtyPair>();
    pty->releaseSlave();
    QVERIFY(QFile::link(pty->path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is back: open again", 10000),
             calvane.standardError().constData());
    QCOMPARE(legacy("!6"), QByteArray("?!6\r"));
    const QByteArray x = legacy("X");
    QVERIFY2(x.contains("C1"), x.constData());
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A peer on the USB line asks for a file 80 times and never reads the
// replies: calvane stops reading it instead of keeping them all; once it
// reads, every command is answered and the line serves it again.
void tst_SerialRemote::nonReadingPeerHoldsNoMemory()
{
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, line, *pty, "USB", "usb_serial_device"), calvane.standardError().constData());
    QFile big(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.write(QByteArray(64 * 1024, 'b')) == 64 * 1024);
    big.close();
    const QByteArray reply = ask(*pty, "READ:FILE:big.bin:DATA");
    QVERIFY2(reply.size() > 64 * 1024, reply.left(80).constData());
    QTest::qWait(500);
    const qint64 before = vntest::residentKiB(calvane.pid());
    QVERIFY(before > 0);
    const int commands = 80;
    QVERIFY(pty->writePeer(QByteArray("READ:FILE:big.bin:DATA\n").repeated(commands)));
    qint64 largest = before;
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        largest = std::max(largest, vntest::residentKiB(calvane.pid()));
    }
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Under a sanitizer the resident figure is mostly the sanitizer's own.
    Q_UNUSED(largest);
#else
    // The replies of 80 commands would take some 10 MiB.
    QVERIFY2(largest - before < 4 * 1024, qPrintable(QString("%1 KiB more").arg(largest - before)));
#endif
    // It reads: every command is answered, then the line serves it.
    int answered = 0;
    QElapsedTimer reading;
    reading.start();
    while (answered < commands && reading.elapsed() < 120000) {
        char buffer[65536];
        const ssize_t n = ::read(pty->master, buffer, sizeof buffer);
        if (n > 0)
            answered += int(QByteArray::fromRawData(buffer, int(n)).count('\n'));
        else
            QTest::qWait(2);
    }
    QCOMPARE(answered, commands);
    QVERIFY(ask(*pty, "*IDN?").startsWith("IDN:"));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// A burst as a data logger sends it: 135 reads, one file read whose reply
// (848 kB) takes the line past its backlog, a set point, 20 more reads; the
// terminal's first read ends inside the set point. The peer reads at some
// 300 kB/s. The set point's head waits while the line is held and its rest
// follows: it is taken, and every line the peer reads is one whole reply.
void tst_SerialRemote::commandBehindALargeReplyTaken_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("halKey");
    QTest::newRow("USB") << QByteArray("USB") << QByteArray("usb_serial_device");
    QTest::newRow("Daxbus") << QByteArray("Daxbus") << QByteArray("serial_device");
}

void tst_SerialRemote::commandBehindALargeReplyTaken()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, halKey);
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, line, *pty, mode, halKey), calvane.standardError().constData());
    const int fileBytes = 424 * 1000;
    QFile big(dir.filePath(QStringLiteral("big.txt")));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.write(QByteArray(fileBytes, 'x')) == fileBytes);
    big.close();
    const QByteArray read = "READ:DEV:MB1.T1:TEMP:SIG:TEMP\n";
    QVERIFY(ask(*pty, read.trimmed()).startsWith("STAT:DEV:MB1.T1:TEMP:SIG:TEMP:"));
    const QByteArray before = ask(*pty, "READ:DEV:MB1.T1:TEMP:LOOP:TSET");
    QVERIFY2(before.startsWith("STAT:DEV:MB1.T1:TEMP:LOOP:TSET:"), before.constData());
    const QByteArray setPoint = before.contains("12.3456") ? "12.5" : "12.3456";

    const QByteArray set = "SET:DEV:MB1.T1:TEMP:LOOP:TSET:" + setPoint + "\n";
    const QByteArray burst = read.repeated(135) + "READ:FILE:big.txt:DATA\n" + set + read.repeated(20);
    // The terminal hands the unit 4096 bytes at a time: the first ends in
    // the set point.
    const int setAt = int(burst.indexOf("SET:"));
    QVERIFY(setAt < 4096 && setAt + set.size() > 4096);
    QVERIFY(pty->writePeer(burst));

    const int replies = 135 + 1 + 1 + 20;
    QByteArray got;
    QElapsedTimer reading;
    reading.start();
    while (got.count('\n') < replies && reading.elapsed() < 60000) {
        char buffer[3000];
        const ssize_t n = ::read(pty->master, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, int(n));
        QTest::qWait(10);
    }
    const QList<QByteArray> lines = got.split('\n');
    QCOMPARE(lines.size(), replies + 1);
    QVERIFY(lines.last().isEmpty());
    int i = 0;
    for (; i < 135; ++i)
        QVERIFY2(lines.at(i).startsWith("STAT:DEV:MB1.T1:TEMP:SIG:TEMP:"), lines.at(i).left(120).constData());
    QVERIFY(lines.at(i).startsWith("STAT:FILE:big.txt:DATA:"));
    QCOMPARE(lines.at(i).size(), qsizetype(23 + 2 * (fileBytes + 2)));
    ++i;
    QCOMPARE(lines.at(i), "STAT:SET:DEV:MB1.T1:TEMP:LOOP:TSET:" + setPoint + ":VALID");
    for (++i; i < replies; ++i)
        QVERIFY2(lines.at(i).startsWith("STAT:DEV:MB1.T1:TEMP:SIG:TEMP:"), lines.at(i).left(120).constData());
    const QByteArray after = ask(*pty, "READ:DEV:MB1.T1:TEMP:LOOP:TSET");
    QVERIFY2(after.contains(":" + setPoint), after.constData());
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// The USB host goes while the line is held for a reply it has not read (a
// file of 848 kB): the hang-up is seen at once, not after the minute in
// which unread replies are dropped.
void tst_SerialRemote::hangUpNoticedWhileHeld()
{
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, line, *pty, "USB", "usb_serial_device"), calvane.standardError().constData());
    QFile big(dir.filePath(QStringLiteral("big.txt")));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.write(QByteArray(424 * 1000, 'x')) == 424 * 1000);
    big.close();
    QVERIFY(ask(*pty, "*IDN?").startsWith("IDN:"));
    QVERIFY(pty->writePeer("READ:FILE:big.txt:DATA\n*IDN?\n*IDN?\n"));
    // The reply is made and waits, the line held; then the host goes.
    QTest::qWait(1500);
    QElapsedTimer gone;
    gone.start();
    QVERIFY2(hangUp(calvane, pty, line), calvane.standardError().constData());
    QVERIFY2(gone.elapsed() < 2000, qPrintable(QString("seen after %1 ms").arg(gone.elapsed())));
    // And it comes back, served.
    pty = std::make_unique<PtyPair>();
    pty->releaseSlave();
    QVERIFY(QFile::link(pty->path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is back: open again", 10000),
             calvane.standardError().constData());
    QVERIFY(ask(*pty, "*IDN?").startsWith("IDN:"));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

// The start makes the check the return after a hang-up makes: "/dev/null"
// at the line's path is not taken (it would be kept for ever, reading
// nothing); a terminal another program has open (a data logger on the
// adapter) is left alone too; the line, once only the unit would have it,
// is taken up and served.
void tst_SerialRemote::firstOpenChecksTheLine()
{
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    ChildProcess calvane;
    QVERIFY2(start(dir, calvane, line, QStringLiteral("/dev/null"), "USB", "usb_serial_device"),
             calvane.standardError().constData());
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is no terminal: left alone", 10000),
             calvane.standardError().constData());
    QVERIFY(QFile::remove(line));

    // This test holds the terminal open, as a logger would.
    PtyPair held;
    QVERIFY(QFile::link(held.path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is a terminal another program has open: left alone",
                                  10000),
             calvane.standardError().constData());
    QTest::qWait(2500);  // a further try of the line (every 2 s)
    QVERIFY(!calvane.standardError().contains(" is back"));
    held.releaseSlave();
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is back: open again", 10000),
             calvane.standardError().constData());
    QVERIFY(ask(held, "*IDN?").startsWith("IDN:"));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

VN_TEST(tst_SerialRemote)
#include "tst_SerialRemote.moc"
