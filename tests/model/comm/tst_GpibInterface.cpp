// The GPIB interface against a scripted board: the configuration sequence,
// settings, the bus loop (reads, the identification rewrite, replies cut at
// the end-of-string byte, partial transfers, device clear), detection, the
// status line, and the dispatcher answering over the bus.
#include "VNCommParser.h"
#include "VNDebug.h"
#include "VNGPIBInterface.h"
#include "VNGpibFakeBoard.h"
#include "VNInterface.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QtTest>

using namespace VNModel;

namespace {

// A secondary address of -1 stands for none and goes with CR as the terminator. With any other
// value the terminator is LF.
QHash<QString, QString> gpibSettings(int secondary, const QString& address = "1")
{
    return {{"interface", "GPIB"},
            {"address", address},
            {"secondaryAddress", QString::number(secondary)},
            {"eol", secondary == -1 ? "\r" : "\n"},
            {"timeout", "1000"}};
}

// Passes on the wrapper's reports in the test's thread: those of the bus loop
// arrive queued, so the spies are filled and read in one thread.
class Relay : public QObject
{
    Q_OBJECT
signals:
    void read(const QByteArray& message);
    void connected(bool status);
};

// A wrapped GPIB interface on a scripted board. The signals are connected in the constructor and
// the interface is opened separately by open(), so a test can change the board in between and
// misses no report.
struct Bus {
    explicit Bus(int secondary = 1)
    {
        QHash<QString, QString> settings = gpibSettings(secondary);
        wrapper.reset(VNInterface::getInstance("Server", &settings));
        // The cast gives null if the factory made another kind of interface. open() checks for
        // that and then returns false.
        gpib = qobject_cast<VNGPIBInterface*>(wrapper->interface());
        QObject::connect(wrapper.data(), &VNInterface::onRead, &relay, &Relay::read);
        QObject::connect(wrapper.data(), &VNInterface::onConnect, &relay, &Relay::connected);
        reads.reset(new QSignalSpy(&relay, &Relay::read));
        connects.reset(new QSignalSpy(&relay, &Relay::connected));
    }
    bool open()
    {
        // The board is put in the remote state before the open, so the bus loop finds it there
        // from its first poll.
        board.setRemote(true);
        return gpib && wrapper->requestOpenInterface();
    }
    QList<QByteArray> messages() const
    {
        QList<QByteArray> list;
        for (const QList<QVariant>& args : *reads)
            list << args.at(0).toByteArray();
        return list;
    }
    VNGpibFakeBoard board;  // first made, last gone: the loop may call it until the end
    Relay relay;
    // Members are destroyed in reverse order: the spies first, then the wrapper with its bus loop,
    // then the relay and the board that the loop uses.
    QScopedPointer<VNInterface> wrapper;
    VNGPIBInterface* gpib = nullptr;
    QScopedPointer<QSignalSpy> reads;
    QScopedPointer<QSignalSpy> connects;
};

// A Qt message handler is a plain function and cannot carry an object, so the captured texts are
// kept in a static list.
QStringList s_captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    s_captured << text;
}

} // namespace

class tst_GpibInterface : public QObject
{
    Q_OBJECT
private slots:
    void configurationSequence_data();
    void configurationSequence();
    void settings_data();
    void settings();
    void boardWarnings();
    void noBoard();
    void messagesFromController_data();
    void messagesFromController();
    void repliesCutAtEndOfString_data();
    void repliesCutAtEndOfString();
    void deviceClearDropsQueuedReply();
    void listenAbortsUnsentReply();
    void dispatcherAnswersOverTheBus();
    void detectInterface_data();
    void detectInterface();
    void statusLine();
    void escape();
};

void tst_GpibInterface::configurationSequence_data()
{
    QTest::addColumn<int>("secondary");
    QTest::addColumn<QString>("sad");
    QTest::addColumn<QString>("eos");
    QTest::addColumn<char>("eosChar");
    // The secondary address is sent with 96 added, so 1 becomes 97, while no secondary is sent as
    // 0. The low byte of the ibeos value is the terminator, 0x0A for LF and 0x0D for CR.
    QTest::newRow("SCPI, secondary 1") << 1 << "ibsad 97" << "ibeos 0x0C0A" << '\n';
    QTest::newRow("legacy, no secondary") << -1 << "ibsad 0" << "ibeos 0x0C0D" << '\r';
}

void tst_GpibInterface::configurationSequence()
{
    QFETCH(int, secondary);
    QFETCH(QString, sad);
    QFETCH(QString, eos);
    Bus bus(secondary);
    QVERIFY(bus.open());
    QCOMPARE(bus.connects->size(), 1);
    QCOMPARE(bus.connects->at(0).at(0).toBool(), true);
    // The address, timing and end-of-string settings are each followed by the ibask calls that
    // read them back. The closing ibonl 0 gives the descriptor up before the bus loop opens its
    // own.
    const QStringList expected{"ibfind gpib0",    "ibconfig Timing 2",      "ibask Timing",  "ibpad 1",
                               "ibask PrimaryAddress", sad,                 "ibask SecondaryAddress",
                               "ibask Timeout",   "ibask Eot",              eos,             "ibask EosRead",
                               "ibask EosWrite",  "ibask EosChar",          "ibonl 0"};
    // Only the start of the list is compared, because the loop may already have added calls of its
    // own.
    QCOMPARE(bus.board.calls().mid(0, expected.size()), expected);
    QTEST(bus.gpib->eosChar(), "eosChar");
    // The loop takes a descriptor of its own and polls.
    QTRY_VERIFY(bus.board.polls() > 10);
    QCOMPARE(bus.board.calls().value(expected.size()), QString("ibfind gpib0"));
    QCOMPARE(bus.board.openDescriptors(), 1);
    // A second open only reports the state.
    QVERIFY(bus.gpib->openInterface());
    QCOMPARE(bus.connects->size(), 2);
    QVERIFY(!bus.wrapper->closeInterface());
    // The loop ends in its own thread some time after closeInterface() returns, so the checks wait
    // for the descriptor and the thread.
    QTRY_COMPARE(bus.board.openDescriptors(), 0);
    QTRY_VERIFY(!bus.gpib->isRunning());
    // Opened again after a close, the loop runs again.
    const int polls = bus.board.polls();
    QVERIFY(bus.gpib->openInterface());
    QTRY_VERIFY(bus.board.polls() > polls + 10);
    // Closed and opened again at once: the old loop ends before the board is
    // configured again, and one loop serves the bus.
    QVERIFY(!bus.wrapper->closeInterface());
    QVERIFY(bus.gpib->openInterface());
    const int reopened = bus.board.polls();
    QTRY_VERIFY(bus.board.polls() > reopened + 10);
    // A single descriptor shows that the old loop has given its own back and does not run beside
    // the new one.
    QCOMPARE(bus.board.openDescriptors(), 1);
}

// Primary addresses run from 0 to 30, secondary ones from 0 to 30 with -1 for none. A refused
// value does not leave the earlier setting in place: the address goes from 7 to 1 and the
// secondary from 5 to 1.
void tst_GpibInterface::settings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("primary");
    QTest::addColumn<int>("secondary");
    QTest::newRow("address 30") << "address" << "30" << true << 30 << 5;
    QTest::newRow("address 0") << "address" << "0" << true << 0 << 5;
    QTest::newRow("address 31 refused") << "address" << "31" << false << 1 << 5;
    QTest::newRow("address word refused") << "address" << "x" << false << 1 << 5;
    QTest::newRow("secondary -1") << "secondaryAddress" << "-1" << true << 7 << -1;
    QTest::newRow("secondary -2 refused") << "secondaryAddress" << "-2" << false << 7 << 1;
    QTest::newRow("secondary 31 refused") << "secondaryAddress" << "31" << false << 7 << 1;
}

void tst_GpibInterface::settings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    VNGPIBInterface gpib("g");
    // Starting values that differ from 1, so that falling back to 1 can be told from keeping the
    // old setting.
    QHash<QString, QString> start{{"address", "7"}, {"secondaryAddress", "5"}};
    bool ok = false;
    gpib.configureInterface(&start, &ok);
    QVERIFY(ok);
    QHash<QString, QString> change{{key, value}};
    gpib.configureInterface(&change, &ok);
    QTEST(ok, "accepted");
    QTEST(gpib.primaryAddress(), "primary");
    QTEST(gpib.secondaryAddress(), "secondary");
}

void tst_GpibInterface::boardWarnings()
{
    // The board keeps another address and another time-out: both are
    // reported and the open goes on.
    Bus bus;
    // The answers are changed before the open, because the configuration reads them back while
    // opening. QtTest fails the test if an announced message does not come.
    bus.board.setAskValue(Gpib::PrimaryAddress, 5);
    bus.board.setAskValue(Gpib::Timeout, 3);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("GPIB Failed to set PAD \\(should be 1 but is 5"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GPIB configuration file is old"));
    QVERIFY(bus.open());
}

void tst_GpibInterface::noBoard()
{
    Bus bus;
    bus.board.setPresent(false);
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("GPIB Failed to acquire a descriptor for interface gpib0"));
    QVERIFY(!bus.open());
    QVERIFY(!bus.gpib->isOpen());
    QVERIFY(!bus.gpib->isRunning());
    QCOMPARE(bus.connects->size(), 0);
    // Without a descriptor the configuration stops after its first call: no further board calls,
    // no loop thread and no connection report.
    QCOMPARE(bus.board.calls(), QStringList{"ibfind gpib0"});
}

// A message ended by END alone gets the configured terminator added, so "*IDN?" arrives as
// "*IDN?\n". One that already ends with it gets no second one. Without a secondary address the
// identification query is passed on as "V\r".
void tst_GpibInterface::messagesFromController_data()
{
    QTest::addColumn<int>("secondary");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("*IDN? with END, secondary 1")
        << 1 << QList<QByteArray>{"*IDN?"} << QList<QByteArray>{"*IDN?\n"};
    QTest::newRow("*IDN? with END, no secondary")
        << -1 << QList<QByteArray>{"*IDN?"} << QList<QByteArray>{"V\r"};
    QTest::newRow("terminated command") << 1 << QList<QByteArray>{"FOO:BAR\n"} << QList<QByteArray>{"FOO:BAR\n"};
    // A read ended without END: the rest is read on, each byte taken once.
    QTest::newRow("message in three reads")
        << 1 << QList<QByteArray>{"READ:", "SYS:", "TIME\n"} << QList<QByteArray>{"READ:SYS:TIME\n"};
    QTest::newRow("longer than a read")
        << 1 << QList<QByteArray>{QByteArray(3000, 'a') + "\n"} << QList<QByteArray>{QByteArray(3000, 'a') + "\n"};
}

void tst_GpibInterface::messagesFromController()
{
    QFETCH(int, secondary);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, expected);
    Bus bus(secondary);
    QVERIFY(bus.open());
    bus.board.listen(pieces);
    // The message is read in the loop's thread and comes back through a queued signal, so the
    // check has to keep the event loop running until it arrives.
    QTRY_COMPARE(bus.messages(), expected);
    // A new read starts as soon as the instrument listens again.
    const QByteArray next = secondary == -1 ? "X\r" : "X\n";
    bus.board.listen({next});
    // value() returns an empty array while the message has not come yet, where at() would run past
    // the end of the list.
    QTRY_COMPARE(bus.messages().value(expected.size()), next);
}

// A perWrite of 0 sets no limit on what the board takes. With 3, "HELLO\n" goes out as "HEL" and
// "LO\n", and "OK\n" starts a write of its own because a write stops at the terminator. The 1501
// bytes of the long reply split into 1023 and 478.
void tst_GpibInterface::repliesCutAtEndOfString_data()
{
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<int>("perWrite");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::newRow("two replies, two writes") << QByteArray("A\nB\n") << 0 << QList<QByteArray>{"A\n", "B\n"};
    QTest::newRow("board takes 3 at a time")
        << QByteArray("HELLO\nOK\n") << 3 << QList<QByteArray>{"HEL", "LO\n", "OK\n"};
    QTest::newRow("long reply in chunks of 1023")
        << QByteArray(1500, 'z') + "\n" << 0 << QList<QByteArray>{QByteArray(1023, 'z'), QByteArray(477, 'z') + "\n"};
}

void tst_GpibInterface::repliesCutAtEndOfString()
{
    QFETCH(QByteArray, queued);
    QFETCH(int, perWrite);
    QFETCH(QList<QByteArray>, writes);
    Bus bus;
    QVERIFY(bus.open());
    // Writing only queues the bytes. They go out once the board is addressed to talk.
    QVERIFY(bus.gpib->writeBuffer(queued.constData(), int(queued.size())));
    QTest::qWait(20);
    QVERIFY(bus.board.writes().isEmpty());  // nothing goes out before the controller asks
    bus.board.talk(perWrite);
    QTRY_COMPARE(bus.board.writes(), writes);
}

void tst_GpibInterface::deviceClearDropsQueuedReply()
{
    Bus bus;
    QVERIFY(bus.open());
    bus.gpib->writeBuffer("OLD\n", 4);
    bus.board.deviceClear();
    // The loop has to take the clear before the talk begins, or "OLD\n" could still be sent.
    QTRY_VERIFY(!bus.board.clearPending());
    QVERIFY(bus.board.calls().contains("ibwait 0x1"));
    bus.board.talk();
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives the
    // loop time to send the old reply if it were still queued.
    QTest::qWait(30);
    QVERIFY(bus.board.writes().isEmpty());
    // The board is still addressed to talk, so the new reply goes out without another talk().
    bus.gpib->writeBuffer("NEW\n", 4);
    QTRY_COMPARE(bus.board.writes(), QList<QByteArray>{"NEW\n"});
}

void tst_GpibInterface::listenAbortsUnsentReply()
{
    // Addressed to listen in the middle of a reply: the rest stays queued
    // and goes out on the next talk, each byte once; the pending read is
    // also aborted by a clear.
    Bus bus;
    QVERIFY(bus.open());
    bus.gpib->writeBuffer("ABCDEF\n", 7);
    // The board takes two bytes at a time, and waiting for the first write makes sure the reply
    // has begun before the controller switches to listen.
    bus.board.talk(2);
    QTRY_VERIFY(!bus.board.writes().isEmpty());
    bus.board.listen({"Q\n"});
    QTRY_COMPARE(bus.messages(), QList<QByteArray>{"Q\n"});
    bus.board.talk();
    // How the reply is split between the two talks depends on timing, so the writes are joined. A
    // byte lost or sent twice would still show.
    QTRY_COMPARE(bus.board.writes().join(), QByteArray("ABCDEF\n"));
    // A clear while a read waits for data aborts it; reading goes on after.
    bus.board.listen({});
    // The clear must meet a read that is already waiting. Sent earlier, it would not test the
    // abort.
    QTRY_VERIFY(bus.board.readPending());
    bus.board.deviceClear();
    QTRY_VERIFY(!bus.board.clearPending());
    bus.board.listen({"R\n"});
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
    // separator of macro arguments.
    QTRY_COMPARE(bus.messages(), (QList<QByteArray>{"Q\n", "R\n"}));
}

void tst_GpibInterface::dispatcherAnswersOverTheBus()
{
    // Declared before the dispatcher so that it is destroyed after it, since the dispatcher's bus
    // loop calls the board.
    VNGpibFakeBoard board;
    board.setRemote(true);
    VNCommParser dispatcher;
    QHash<QString, QString> settings = gpibSettings(1);
    QVERIFY(dispatcher.initializeCommInterface(SCPI_PROTOCOL, &settings));
    QCOMPARE(dispatcher.getRemoteInitial(), QString("G"));
    board.listen({"FOO:BAR\n"});
    // No pieces left means the loop has read the command. The dispatcher's answer comes later, so
    // the talk waits for the event loop first.
    QTRY_COMPARE(board.piecesLeft(), 0);
    QTest::qWait(20);  // the reply is queued by this thread's event loop
    board.talk();
    // An unknown command is answered with its first part followed by INVALID, so "FOO:BAR" gives
    // "FOO:INVALID".
    QTRY_COMPARE(board.writes(), QList<QByteArray>{"FOO:INVALID\n"});
    dispatcher.goLocal();
    QTRY_COMPARE(board.openDescriptors(), 0);
}

void tst_GpibInterface::detectInterface_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("controller");
    QTest::addColumn<bool>("found");
    QTest::newRow("device board") << true << false << true;
    // A board that is the controller of the bus does not count as found, although it is present.
    QTest::newRow("controller board") << true << true << false;
    QTest::newRow("no board") << false << false << false;
}

void tst_GpibInterface::detectInterface()
{
    QFETCH(bool, present);
    QFETCH(bool, controller);
    VNGpibFakeBoard board;
    board.setPresent(present);
    board.setController(controller);
    QTEST(VNGPIBInterface::detectInterface(), "found");
    // Detection must give back any descriptor it took, whatever the result.
    QCOMPARE(board.openDescriptors(), 0);
}

void tst_GpibInterface::statusLine()
{
    VNGpibFakeBoard board;
    VNGPIBInterface gpib("g");
    // The debug switch and the message handler are shared by the whole program. The checks stand
    // after both are restored, because a failing QVERIFY returns at once and would leave them
    // changed.
    const bool was = isDebug[DBG_GPIB];
    isDebug[DBG_GPIB] = true;
    s_captured.clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    gpib.updateState(Gpib::REM | Gpib::LACS | Gpib::CMPL);
    gpib.printStatus("quiet", false);  // no error: only when forced
    gpib.printStatus("ctx", true);
    gpib.updateState(Gpib::ERR | Gpib::CMPL);
    gpib.printStatus("failed", false);
    // With the switch off, even a forced line is not printed.
    isDebug[DBG_GPIB] = false;
    gpib.printStatus("off", true);
    qInstallMessageHandler(previous);
    isDebug[DBG_GPIB] = was;
    // One line comes from the forced "ctx" call and two from the error, the status and its
    // description. The calls "quiet" and "off" print nothing.
    QCOMPARE(s_captured.size(), 3);
    // Bits that are set appear in upper case, the others in lower case, here LACS, REM and CMPL.
    QVERIFY2(s_captured.at(0).endsWith("GPIB Status -- dcas dtas LACS tacs atn cic REM lok CMPL event spoll rqs sqri "
                                       "end timo err [ctx] (0)"),
             qPrintable(s_captured.at(0)));
    QVERIFY2(s_captured.at(1).endsWith("GPIB Status -- dcas dtas lacs tacs atn cic rem lok CMPL event spoll rqs sqri "
                                       "end timo ERR [failed] (0)"),
             qPrintable(s_captured.at(1)));
    QVERIFY(s_captured.at(2).endsWith("GPIB Error     system error"));
}

void tst_GpibInterface::escape()
{
    VNGPIBInterface gpib("g");
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end. There are 14 special bytes and 4 for "tail".
    const QByteArray data("a\0\t\b\n\v\f\r\"'\x01\x1f\x7f\xe9tail", 18);
    // The limit counts input bytes, not the longer output, so 14 stops just before "tail". Control
    // bytes without a short form become two upper-case hex digits, while 0x7f and 0xe9 pass
    // unchanged.
    QCOMPARE(QByteArray(gpib.escape(data, 14)), QByteArray("a\\0\\t\\b\\n\\v\\f\\r\\\"\\'\\x01\\x1F\x7f\xe9"));
    QCOMPARE(QByteArray(gpib.escape(data, 0)), QByteArray());
    // A limit beyond the end of the data is cut to its length, so the result still ends with
    // "tail".
    QCOMPARE(QByteArray(gpib.escape(data, 100)).right(4), QByteArray("tail"));
}

VN_TEST(tst_GpibInterface)
#include "tst_GpibInterface.moc"
