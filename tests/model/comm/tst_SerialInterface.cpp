// The serial interface on pseudo-terminal pairs: line settings, messages,
// Daxbus descriptor sharing and the settings search.
#include "VNInterface.h"
#include "VNSerialInterface.h"
#include "logcapture.h"
#include "ptypair.h"
#include "testmain.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

using namespace VNModel;

namespace {

using Pty = vntest::PtyPair;

// Gives the table each test starts from. It comes back by value, so a test can replace one entry
// with insert() without touching the others' settings.
QHash<QString, QString> lineSettings(const QString& kind, const QString& path)
{
    return {{"interface", kind}, {"comm", path}, {"eol", "\n"}, {"timeout", "200"}};
}

} // namespace

// The interface opens pty.path while the test plays the device at the far end through writePeer(),
// readPeer() or the master descriptor. Some tests hold a VNSerialInterface directly, others go
// through the VNInterface wrapper, whose signals they spy on. serialSettings and stallTimeoutMs
// are static, so what one test leaves there is seen by the next.
class tst_SerialInterface : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void timing_data();
    void timing();
    void rawModeKeepsXonXoff();
    void splitCommandDeliveredOnce();
    void daxbusSharesOneDescriptor();
    void autoConfigureFindsThe78thCombination();
    void missingDeviceFailsToOpen();
    void hungUpLineOpensAgain();
    void unknownSettingsLogged();
    void stalledRepliesDroppedWhole();
};

// Runs once before the first test. The default action of SIGIO ends the process, so it has to be
// ignored before any line is opened.
void tst_SerialInterface::initTestCase()
{
    // As the program does: signal-driven I/O is switched on, never handled.
    std::signal(SIGIO, SIG_IGN);
}

// Each row changes one setting of lineSettings(). perByte is in milliseconds: bits per byte times
// 1000, divided by the baud rate. The key "x" with an empty value stands in rows that test the
// defaults.
void tst_SerialInterface::timing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("perByte");
    QTest::addColumn<int>("speed");
    // 8 data bits and 1 stop bit make 9 bits, and 9000 / 115200 is 0.078125 ms.
    QTest::newRow("RS232 defaults") << "RS232" << "x" << "" << 9000.0 / 115200 << int(B115200);
    // The second stop bit makes 10 bits, about 0.0868 ms at the same rate.
    QTest::newRow("USB keeps 2 stop bits") << "USB" << "x" << "" << 10000.0 / 115200 << int(B115200);
    // The two expectations part here: the byte time follows the rate asked for, 0.625 ms, while
    // the terminal speed is B115200.
    QTest::newRow("14400 timed, 115200 set") << "RS232" << "baudrate" << "14400" << 9000.0 / 14400 << int(B115200);
    QTest::newRow("9600") << "RS232" << "baudrate" << "9600" << 9000.0 / 9600 << int(B9600);
    QTest::newRow("no number timed as 115200") << "RS232" << "baudrate" << "fast" << 9000.0 / 115200 << int(B115200);
    // Parity adds a bit, 8 + 1 + 1 = 10, and the upper-case spelling counts as well.
    QTest::newRow("EVEN parity") << "RS232" << "parity" << "EVEN" << 10000.0 / 115200 << int(B115200);
    // Only the value is spelled differently from the next row, yet it falls back to 1 stop bit and
    // so to 9 bits.
    QTest::newRow("2.0 stop bits is 1") << "RS232" << "stopbits" << "2.0" << 9000.0 / 115200 << int(B115200);
    QTest::newRow("two stop bits") << "RS232" << "stopbits" << "2" << 10000.0 / 115200 << int(B115200);
    QTest::newRow("7 data bits") << "RS232" << "databits" << "7" << 8000.0 / 115200 << int(B115200);
}

void tst_SerialInterface::timing()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(double, perByte);
    QFETCH(int, speed);
    Pty pty;
    VNSerialInterface serial("s", kind == "USB" ? 5 : 3);
    // The value before any configuration differs from every expected one, even from 0.078125 by
    // far more than the 1e-9 allowed below, so a configureInterface() that changed nothing would
    // fail.
    QCOMPARE(serial.mSecsPerByte(), 0.08);
    QHash<QString, QString> p = lineSettings(kind, pty.path);
    p.insert(key, value);
    bool ok = false;
    serial.configureInterface(&p, &ok);
    QVERIFY(ok);
    QVERIFY(qAbs(serial.mSecsPerByte() - perByte) < 1e-9);
    // The speed is read from the static settings, which configureInterface() has filled in; the
    // line is never opened in this test.
    QCOMPARE(int(cfgetospeed(&VNSerialInterface::serialSettings)), speed);
}

void tst_SerialInterface::rawModeKeepsXonXoff()
{
    Pty pty;
    // This wrapper, made without settings, lives until the reset() below. The new one is built
    // before the old one is deleted, so two of the same name exist for a moment.
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance("Server", nullptr));
    QHash<QString, QString> p = lineSettings("RS232", pty.path);
    p.insert("flowcontrol", "xon/xoff");
    p.insert("parity", "odd");
    wrapper.reset(VNInterface::getInstance("Server", &p));
    QVERIFY(qobject_cast<VNSerialInterface*>(wrapper->interface()));
    QVERIFY(wrapper->openInterface());
    struct termios t;
    // Terminal settings belong to the terminal and not to a descriptor, so the test's own slave
    // descriptor shows what the interface has set.
    QCOMPARE(::tcgetattr(pty.slave, &t), 0);
    QVERIFY(t.c_iflag & IXON);
    QVERIFY(t.c_iflag & IXOFF);
    QVERIFY(t.c_cflag & CREAD);
    QVERIFY(t.c_cflag & CLOCAL);
    QVERIFY(t.c_cflag & PARODD);
    // With ICANON the terminal would hold bytes back until its own line end; with ECHO the peer
    // would get its commands back mixed with the replies.
    QVERIFY(!(t.c_lflag & ICANON));
    QVERIFY(!(t.c_lflag & ECHO));
}

// Checks that bytes are gathered up to the configured eol, whatever pieces they arrive in, and
// that each complete line is signalled once with its eol still on it.
void tst_SerialInterface::splitCommandDeliveredOnce()
{
    Pty pty;
    QHash<QString, QString> p = lineSettings("USB", pty.path);
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance("Server", &p));
    QSignalSpy reads(wrapper.data(), &VNInterface::onRead);
    QVERIFY(wrapper->openInterface());
    QVERIFY(pty.writePeer("READ:S"));
    // Time for the event loop to take in the fragment; a signal sent too early would show in the
    // count that follows.
    QTest::qWait(50);
    QCOMPARE(reads.size(), 0);
    QVERIFY(pty.writePeer("YS\nREAD:X\n"));
    // The second write completes "READ:S" to "READ:SYS\n" and brings a whole "READ:X\n" with it,
    // hence two signals from one write.
    QTRY_COMPARE(reads.size(), 2);
    QCOMPARE(reads.at(0).at(0).toByteArray(), QByteArray("READ:SYS\n"));
    QVERIFY(wrapper->interface()->writeBuffer("STAT:SYS\n", 9));
    QCOMPARE(pty.readPeer(), QByteArray("STAT:SYS\n"));
}

// Two interfaces on one path form a group: the first made is the master, the second refers to it
// and uses its descriptor. The test follows that descriptor from opening, through the handover, to
// the last close.
void tst_SerialInterface::daxbusSharesOneDescriptor()
{
    Pty pty;
    QHash<QString, QString> p = lineSettings("Daxbus", pty.path);
    QScopedPointer<VNInterface> a(VNInterface::getInstance("A", &p));
    QScopedPointer<VNInterface> b(VNInterface::getInstance("B", &p));
    auto* sa = qobject_cast<VNSerialInterface*>(a->interface());
    auto* sb = qobject_cast<VNSerialInterface*>(b->interface());
    QVERIFY(sa && sb);
    // The link is made when B is configured, before either of them is open.
    QCOMPARE(sb->master(), sa);
    QVERIFY(!sa->master());
    QVERIFY(a->openInterface());
    QVERIFY(b->openInterface());
    QCOMPARE(sb->descriptor(), sa->descriptor());
    // The number is kept because both objects will have given it up by the time it is checked at
    // the end.
    const int fd = sa->descriptor();
    // B writes through A's descriptor.
    QVERIFY(sb->writeBuffer("@1STAT\n", 7));
    QCOMPARE(pty.readPeer(), QByteArray("@1STAT\n"));
    // Closing A hands the descriptor to B; closing B closes the device.
    QVERIFY(!a->closeInterface());
    // The descriptor is handed over as it is, not opened anew, and B becomes its own master.
    QCOMPARE(sb->descriptor(), fd);
    QVERIFY(!sb->master());
    QVERIFY(sb->isOpen());
    QVERIFY(!b->closeInterface());
    QCOMPARE(sb->descriptor(), -1);
    // fcntl() fails on a closed descriptor. This has to follow the close directly, since the
    // system may give the number to the next file opened.
    QCOMPARE(::fcntl(fd, F_GETFD), -1);
}

// autoConfigure() keeps the test's thread busy until it returns, so the peer answers from a thread
// of its own. The two atomics are what the threads share.
void tst_SerialInterface::autoConfigureFindsThe78thCombination()
{
    Pty pty;
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::thread peer([&] {
        QByteArray pending;
        while (!stop) {
            // The 5 ms limit brings the loop back to look at stop even when nothing arrives;
            // without it join() could wait forever.
            struct pollfd pfd = {pty.master, POLLIN, 0};
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buf[64];
            const ssize_t n = ::read(pty.master, buf, sizeof buf);
            if (n <= 0)
                continue;
            // A query may come in several reads. It is counted once, when its line feed is there.
            pending.append(buf, int(n));
            if (!pending.contains('\n'))
                continue;
            pending.clear();
            // Line settings beyond speed and stop bits do not show on a
            // pseudo-terminal: this peer answers the 78th query.
            const bool match = ++queries == 78;
            // The refusal does not match the filter, so the search goes on to the next
            // combination.
            const QByteArray answer = match ? "KESTRIX ZRV\n" : "NO\n";
            (void)::write(pty.master, answer.constData(), size_t(answer.size()));
        }
    });
    QHash<QString, QString> p = lineSettings("RS232", pty.path);
    VNSerialInterface serial("probe", 3);
    serial.configureInterface(&p, nullptr);
    const QRegularExpression filter("KESTRIX");
    bool found = false;
    serial.autoConfigure("*IDN?\n", &filter, nullptr, &found);
    // Stop and join come before the first check: a failing check returns at once, and destroying a
    // thread that is still joinable would end the program.
    stop = true;
    peer.join();
    QVERIFY(found);
    // Exactly 78 also shows that the search sends no further query once the filter has matched.
    QCOMPARE(queries.load(), 78);
    // Flow control "none", 7 data bits, even parity, 1 stop bit, 9600 baud.
    QCOMPARE(serial.parameters().value("flowcontrol"), QString("none"));
    QCOMPARE(serial.parameters().value("databits"), QString("7"));
    QCOMPARE(serial.parameters().value("parity"), QString("even"));
    QCOMPARE(serial.parameters().value("stopbits"), QString("1"));
    QCOMPARE(serial.parameters().value("baudrate"), QString("9600"));
    struct termios t;
    QCOMPARE(::tcgetattr(pty.slave, &t), 0);
    // The terminal itself has to run at the rate found, not just the parameter table, and the line
    // is left open for use.
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    QVERIFY(serial.isOpen());
    serial.closeInterface();
}

void tst_SerialInterface::missingDeviceFailsToOpen()
{
    QHash<QString, QString> p = lineSettings("RS232", "/dev/no-such-tty");
    VNSerialInterface serial("none", 3);
    bool ok = false;
    serial.configureInterface(&p, &ok);
    QVERIFY(ok);  // reported when opened
    // Must be announced before the call that logs it. The test also fails if the message never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[RS232\\] failure to initialize"));
    QVERIFY(!serial.openInterface());
}

// The far end of a Daxbus line goes away (the pseudo-terminal closes, as a
// USB adapter unplugged) and comes back at the same path: the line is
// logged as hung up, closed, and taken up again by both interfaces on it.
void tst_SerialInterface::hungUpLineOpensAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ttyLine"));
    // Held by pointer so that the terminal can be closed and replaced in the middle of the test.
    auto pty = std::make_unique<Pty>();
    // The interfaces know the line by this link. A new terminal may get another number, but the
    // link can be set to it under the same path.
    QVERIFY(QFile::link(pty->path, path));
    QHash<QString, QString> p = lineSettings("Daxbus", path);
    QScopedPointer<VNInterface> a(VNInterface::getInstance("A", &p));
    QScopedPointer<VNInterface> b(VNInterface::getInstance("B", &p));
    auto* sa = qobject_cast<VNSerialInterface*>(a->interface());
    auto* sb = qobject_cast<VNSerialInterface*>(b->interface());
    QVERIFY(sa && sb);
    QVERIFY(a->openInterface());
    QVERIFY(b->openInterface());
    // The spies start after both opens, so the first onConnect counted is the one for the loss.
    QSignalSpy connects(a.data(), &VNInterface::onConnect);
    QSignalSpy readsA(a.data(), &VNInterface::onRead);
    QSignalSpy readsB(b.data(), &VNInterface::onRead);

    vntest::WarningCapture log;
    // Gone, path and all (its number may go to another terminal meanwhile).
    pty.reset();
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY_WITH_TIMEOUT(!sa->isOpen(), 5000);
    QVERIFY(sa->waitingForLine());
    // One warning for the line, although two interfaces share it.
    QCOMPARE(log.matching(QStringLiteral("\\[RS232\\] %1 hung up").arg(QRegularExpression::escape(path))).size(), 1);
    QCOMPARE(connects.size(), 1);
    QCOMPARE(connects.at(0).at(0).toBool(), false);
    QCOMPARE(sb->descriptor(), -1);
    // Nothing to open at the path for a while: the tries go on quietly.
    QTest::qWait(VNSerialInterface::ReopenIntervalMs + 500);
    QVERIFY(!sa->isOpen());

    pty = std::make_unique<Pty>();
    QVERIFY(QFile::link(pty->path, path));
    QTRY_VERIFY_WITH_TIMEOUT(sa->isOpen(), 3 * VNSerialInterface::ReopenIntervalMs);
    QVERIFY(!sa->waitingForLine());
    QCOMPARE(connects.size(), 2);
    QCOMPARE(connects.at(1).at(0).toBool(), true);
    // The master alone takes the line up again by its timer; B has to end up on the same new
    // descriptor.
    QCOMPARE(sb->descriptor(), sa->descriptor());
    QVERIFY(pty->writePeer("READ:X\n"));
    // Which of the two reports the line is left open, but the sum of 1 rules out that both do.
    QTRY_COMPARE(readsA.size() + readsB.size(), 1);
    QVERIFY(sb->writeBuffer("@1STAT\n", 7));
    QCOMPARE(pty->readPeer(), QByteArray("@1STAT\n"));
    // Still a single message, so the failed tries in between were not logged as further losses.
    QCOMPARE(log.matching(QStringLiteral("hung up")).size(), 1);
}

// A setting the line cannot take is replaced, and said so.
void tst_SerialInterface::unknownSettingsLogged()
{
    Pty pty;
    QHash<QString, QString> p = lineSettings("RS232", pty.path);
    p.insert("baudrate", "12345");
    p.insert("databits", "9");
    p.insert("stopbits", "2.0");
    p.insert("parity", "sideways");
    p.insert("flowcontrol", "both");
    VNSerialInterface serial("odd settings", 3);
    vntest::WarningCapture log;
    serial.configureInterface(&p, nullptr);
    // Each line pairs the refused value with what is used instead, and each has to appear exactly
    // once.
    for (const QString& line : {QStringLiteral("12345 baud is no rate of the port: the line runs at 115200"),
                                QStringLiteral("data bits \"9\" unknown: the line runs with 8"),
                                QStringLiteral("stop bits \"2.0\" unknown: the line runs with 1"),
                                QStringLiteral("parity \"sideways\" unknown: the line runs without parity"),
                                QStringLiteral("flow control \"both\" unknown: the line runs without")})
        QCOMPARE(log.matching(QRegularExpression::escape(line)).size(), 1);
    // The spellings the line knows, in any case, pass without a word.
    log.clear();
    // The table is started afresh; data bits "9" and stop bits "2.0" would otherwise warn again.
    p = lineSettings("RS232", pty.path);
    // Runs at 115200 too, as the timing rows show, but is a known rate and so brings no warning.
    p.insert("baudrate", "14400");
    p.insert("parity", "Odd");
    p.insert("flowcontrol", "XON/XOFF");
    serial.configureInterface(&p, nullptr);
    QCOMPARE(log.lines(), QStringList());
    QVERIFY(VNSerialInterface::serialSettings.c_cflag & PARODD);
    QVERIFY(VNSerialInterface::serialSettings.c_iflag & IXON);
}


// A peer stops reading in the middle of a reply and takes nothing until the
// stall time-out: the replies it left go, whole ones only. The rest of the
// one it had begun stays for it, so the next line it reads is that reply
// whole and the line after it the next reply, never two glued together.
void tst_SerialInterface::stalledRepliesDroppedWhole()
{
    const int kept = VNSerialInterface::stallTimeoutMs;
    VNSerialInterface::stallTimeoutMs = 300;
    // The limit is static and would shorten the stall time of later tests. The guard puts it back
    // on every way out, a failed check included.
    auto restore = qScopeGuard([kept] { VNSerialInterface::stallTimeoutMs = kept; });
    Pty pty;
    QHash<QString, QString> p = lineSettings("USB", pty.path);
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance("Server", &p));
    auto* serial = qobject_cast<VNSerialInterface*>(wrapper->interface());
    QVERIFY(serial && wrapper->openInterface());
    // 200008 bytes, far more than a terminal buffers, so most of it waits in the interface's own
    // queue.
    const QByteArray first = "STAT:A:" + QByteArray(200000, 'a') + "\n";
    const QByteArray second = "STAT:B:" + QByteArray(100000, 'b') + "\n";
    vntest::WarningCapture log;
    // writeBuffer() reports success although nobody is reading yet: the bytes are accepted and
    // sent as the peer takes them.
    QVERIFY(serial->writeBuffer(first.constData(), int(first.size())));
    QVERIFY(serial->writeBuffer(second.constData(), int(second.size())));
    // The head of the first reply, then nothing.
    QByteArray got;
    // Reads of at most 1000 bytes stop between 5000 and 5999, well inside the first reply. That
    // makes it a begun reply and the second an untouched one.
    QVERIFY(QTest::qWaitFor(
        [&] {
            char buffer[1000];
            const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, int(n));
            return got.size() >= 5000;
        },
        5000));
    QTRY_VERIFY_WITH_TIMEOUT(!log.matching("bytes of replies not taken for").isEmpty(), 10000);
    // Queued only after the drop is logged, so it has to follow the rest of the first reply.
    QVERIFY(serial->writeBuffer("IDN:X\n", 6));
    QVERIFY(QTest::qWaitFor(
        [&] {
            char buffer[65536];
            const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, int(n));
            return got.endsWith("IDN:X\n");
        },
        10000));
    const QList<QByteArray> lines = got.split('\n');
    // The first reply, "IDN:X" and the empty piece after the last line feed. A surviving second
    // reply would make it four.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0) == first.trimmed(), lines.at(0).right(60).constData());
    QCOMPARE(lines.at(1), QByteArray("IDN:X"));
    QCOMPARE(serial->unsentBytes(), 0);
}

VN_TEST(tst_SerialInterface)
#include "tst_SerialInterface.moc"
