// psupeek and psupoke as a service engineer runs them: child processes on the
// simulated Modbus line of the power-supply boards.
#include "VNPsuSimulator.h"
#include "childprocess.h"
#include "testmain.h"

#include <QtTest>

using vntest::ChildProcess;

namespace {

// Simulator board indexes, in the order they are added.
enum { kNewBoard = 0, kBoard3 = 1, kSilentBoard = 2 };

// PROG marks where usage() puts the tool's full path, since the expected text depends on where the
// binary lies. The lines that begin with "<input>" would be dropped by withoutTrace(), so this
// text is compared only with standard error, which is not filtered.
const QByteArray kPeekUsage = "Usage: PROG <input>\n"
                              "       PROG <input> <boardId>\n"
                              "       PROG <input> <regAddr> <boardId>\n"
                              "<input> = 0 for holding registers\n"
                              "        = 1 for input registers\n";
const QByteArray kPokeUsage = "Usage: PROG <regAddr> <value> <boardId>\n";

// psupeek's output without libmodbus's trace (and without empty lines, which
// the trace writes too).
QByteArray withoutTrace(const QByteArray& out)
{
    // Works line by line on the start of each line: libmodbus prints request bytes as "[..]" and
    // reply bytes as "<..>". A line of psupeek's own that began with one of these marks would
    // vanish too. Lines that begin with a tab, such as the temperature readings, are kept.
    QByteArrayList kept;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('[') || line.startsWith('<') || line.startsWith("Opening ")
            || line.startsWith("Waiting for a confirmation"))
            continue;
        kept << line;
    }
    // Joining puts no newline after the last line, so expected texts must end without one: "0005 =
    // 2710", not "0005 = 2710\n".
    return kept.join('\n');
}

// Gives an expected page the same form as withoutTrace() gives the real one: blank lines and the
// final newline go, so the page can be written below with its line ends.
QByteArray withoutEmptyLines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    lines.removeAll(QByteArray());
    return lines.join('\n');
}

} // namespace

// Each data row runs psupoke or psupeek once as a child process against one simulator shared by
// the whole class. Register values stay in the simulator from test to test, so a test sets the
// registers it depends on before it starts the tool. The tools count registers from 0 and the
// simulator from 1: address 5 on the command line is register 6 in setHolding() and holding().
class tst_PsuTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void poke_data();
    void poke();
    void peekHoldingPage();
    void peekInputPage();
    void peekCurrentScale_data();
    void peekCurrentScale();
    void peekRawAndFailures_data();
    void peekRawAndFailures();

private:
    // Runs a tool on the simulated line (or on device when given).
    bool run(ChildProcess& child, const char* tool, const QStringList& args, const QString& device = {});
    QByteArray usage(const QByteArray& text, const char* tool) const;
    // psupeek's page of board 3 (input "0" or "1") without the trace; empty
    // when the run fails.
    QByteArray peekPage(const QString& input);

    // Declared before m_sim and so destroyed after it: the directory that holds the simulator's
    // device path is still there when the simulator goes.
    QTemporaryDir m_dir;
    VNPsuSimulator m_sim;
};

void tst_PsuTools::initTestCase()
{
    // The index that addBoard() returns is what setHolding(), setInput() and holding() take, not
    // the Modbus address. Comparing it with the enum stops the run if the order of these calls and
    // the enum drift apart. Address 127 is the one psupoke uses when no board is given.
    QCOMPARE(m_sim.addBoard(127), int(kNewBoard));
    QCOMPARE(m_sim.addBoard(3), int(kBoard3));
    // This board is there but does not answer, which lets the tests reach the tools' error paths
    // with a line that opens normally.
    QCOMPARE(m_sim.addBoard(9, VNPsuSimulator::FaultSilent), int(kSilentBoard));
    QVERIFY2(m_sim.start(m_dir.filePath(QStringLiteral("ttyS2")).toStdString()), m_sim.errorText().c_str());
}

void tst_PsuTools::cleanupTestCase()
{
    m_sim.stop();
}

bool tst_PsuTools::run(ChildProcess& child, const char* tool, const QStringList& args, const QString& device)
{
    const QString line = device.isEmpty() ? QString::fromStdString(m_sim.linkPath()) : device;
    // True means that the tool started and ended within 10 seconds, whatever its exit code;
    // callers check the code themselves. The device reaches the tool through the environment, so
    // the arguments stay exactly those of the test row.
    return child.start(vntest::binPath(QLatin1String(tool)), args, m_dir.path(), {"PSU_MODBUS_DEVICE=" + line})
        && child.wait(10000) && child.exited();
}

QByteArray tst_PsuTools::usage(const QByteArray& text, const char* tool) const
{
    // replace() changes the array it is called on, so it works on a copy. It replaces each PROG,
    // three of them in psupeek's text.
    QByteArray out = text;
    return out.replace("PROG", QFile::encodeName(vntest::binPath(QLatin1String(tool))));
}

QByteArray tst_PsuTools::peekPage(const QString& input)
{
    ChildProcess child;
    // A failed run gives an empty page, which cannot equal an expected page, so the caller's
    // comparison fails without a check of its own.
    if (!run(child, "psupeek", {input, "3"}) || child.exitCode() != 0)
        return {};
    return withoutTrace(child.standardOutput());
}

void tst_PsuTools::poke_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");     // "USAGE" stands for the usage text
    QTest::addColumn<int>("board");          // simulator index of the board written
    // A flat list of pairs, so its length must be even. It is empty when no write is expected, and
    // the board index is then -1.
    QTest::addColumn<QList<int>>("written"); // register number (from 1), value, ...

    // Currents go out in millionths of an ampere as 32 bits, high word first: 1.5 A is 1500000 =
    // 0x0016E360, so address 1 gets 0016 and address 2 gets E360. With no board argument the
    // output shows address 007F, which is 127.
    QTest::newRow("current 1.5 A") << QStringList{"1", "1.5"} << 0 << QByteArray("007F[0001]=0016\n007F[0002]=E360\n")
                                   << QByteArray() << int(kNewBoard) << QList<int>{2, 0x0016, 3, 0xE360};
    // A negative current is sent in two's complement: -500000 is 0xFFF85EE0.
    QTest::newRow("current -0.5 A") << QStringList{"1", "-0.5"} << 0
                                    << QByteArray("007F[0001]=FFF8\n007F[0002]=5EE0\n") << QByteArray()
                                    << int(kNewBoard) << QList<int>{2, 0xFFF8, 3, 0x5EE0};
    // A single-word value, in thousandths: 3 s becomes 3000 = 0x0BB8. The voltage limit below is
    // scaled the same way, 9.5 V to 9500 = 0x251C.
    QTest::newRow("transient 3 s") << QStringList{"18", "3"} << 0 << QByteArray("007F[0012]=0BB8\n") << QByteArray()
                                   << int(kNewBoard) << QList<int>{19, 3000};
    QTest::newRow("voltage limit on board 3") << QStringList{"5", "9.5", "3"} << 0
                                              << QByteArray("0003[0005]=251C\n") << QByteArray() << int(kBoard3)
                                              << QList<int>{6, 9500};
    QTest::newRow("ramp rate 2 A/min") << QStringList{"15", "2", "3"} << 0
                                       << QByteArray("0003[000F]=001E\n0003[0010]=8480\n") << QByteArray()
                                       << int(kBoard3) << QList<int>{16, 0x001E, 17, 0x8480};
    // 65535 is the largest value one word holds. Address 12 is the low half of the serial number
    // that psupeek shows as one, yet it is accepted on its own, unlike the low word of the current
    // in the next group.
    QTest::newRow("cal serial low word") << QStringList{"12", "65535", "3"} << 0 << QByteArray("0003[000C]=FFFF\n")
                                         << QByteArray() << int(kBoard3) << QList<int>{13, 0xFFFF};

    const QList<int> none;
    // Address 2 is the second half of the current that starts at address 1. Only the first address
    // of that pair may be named, so half a current cannot be written alone.
    QTest::newRow("low word of a pair") << QStringList{"2", "5"} << 1 << QByteArray()
                                        << QByteArray("Invalid register address [0002]") << -1 << none;
    QTest::newRow("above the table") << QStringList{"19", "5"} << 1 << QByteArray()
                                     << QByteArray("Invalid register address [0013]") << -1 << none;
    // 70 V would be 70000 thousandths, above the 65535 that fit in a word. The 66 s row fails for
    // the same reason with 66000.
    QTest::newRow("70 V does not fit") << QStringList{"5", "70"} << 1 << QByteArray()
                                       << QByteArray("Invalid value [70] for register [0005]\n") << -1 << none;
    // The number must take up the whole argument: a valid start such as "1.5" is not enough.
    QTest::newRow("not a number") << QStringList{"1", "1.5A"} << 1 << QByteArray()
                                  << QByteArray("Invalid value [1.5A] for register [0001]\n") << -1 << none;
    QTest::newRow("negative ramp rate") << QStringList{"15", "-1"} << 1 << QByteArray()
                                        << QByteArray("Invalid value [-1] for register [000F]\n") << -1 << none;
    QTest::newRow("integer above 16 bits") << QStringList{"0", "65536"} << 1 << QByteArray()
                                           << QByteArray("Invalid value [65536] for register [0000]\n") << -1
                                           << none;
    QTest::newRow("66 s transient") << QStringList{"18", "66"} << 1 << QByteArray()
                                    << QByteArray("Invalid value [66] for register [0012]\n") << -1 << none;

    // Wrong usage ends with 255, while a refused register or value ends with 1, so the rows also
    // keep the two kinds of failure apart.
    QTest::newRow("one argument") << QStringList{"1"} << 255 << QByteArray() << QByteArray("USAGE") << -1 << none;
    QTest::newRow("four arguments") << QStringList{"1", "2", "3", "4"} << 255 << QByteArray() << QByteArray("USAGE")
                                    << -1 << none;
    QTest::newRow("broadcast board") << QStringList{"1", "2", "0"} << 255 << QByteArray() << QByteArray("USAGE")
                                     << -1 << none;
    // Modbus gives single devices the addresses 1 to 247, so 248 is the first one above the range,
    // as 0 is just below it.
    QTest::newRow("board 248") << QStringList{"1", "2", "248"} << 255 << QByteArray() << QByteArray("USAGE") << -1
                               << none;
    QTest::newRow("register not a number") << QStringList{"x", "2"} << 255 << QByteArray() << QByteArray("USAGE")
                                           << -1 << none;

    // A failed first word does not stop the second: both are tried and reported. The errors are
    // expected on standard output, with standard error empty.
    QTest::newRow("silent board") << QStringList{"1", "1.5", "9"} << 1
                                  << QByteArray("0009[0001]=0016\nError setting holding register 0009[0001]\n"
                                                "0009[0002]=E360\nError setting holding register 0009[0002]\n")
                                  << QByteArray() << -1 << none;
}

void tst_PsuTools::poke()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, board);
    QFETCH(QList<int>, written);
    // Fills the target registers with a value that no row expects, so that a value left by an
    // earlier row cannot pass for a fresh write.
    for (int i = 0; i < written.size(); i += 2)
        m_sim.setHolding(board, written[i], 0x5A5A);
    const long requests = m_sim.requestCount();

    ChildProcess child;
    QVERIFY(run(child, "psupoke", args));
    QCOMPARE(child.exitCode(), code);
    QCOMPARE(child.standardOutput(), out);
    // Standard error is compared in every row, so an empty expectation means that the tool must
    // print nothing there.
    QCOMPARE(child.standardError(), err == "USAGE" ? usage(kPokeUsage, "psupoke") : err);
    for (int i = 0; i < written.size(); i += 2)
        QCOMPARE(int(m_sim.holding(board, written[i])), written[i + 1]);
    // The silent board has index -1 as well, but there requests do go out and merely stay
    // unanswered, so it is left out of the check that the line was quiet. value(2) gives an empty
    // string when no board was named.
    const bool toSilentBoard = args.value(2) == "9";
    if (board < 0 && !toSilentBoard)
        QCOMPARE(m_sim.requestCount(), requests); // nothing went on the line
}

void tst_PsuTools::peekHoldingPage()
{
    // Register numbers from 1, one higher than the tool's addresses. Neighbours form 32-bit
    // values: 4 and 5 give 0x00B71B00 = 12000000, shown as 12 V. The scales differ: 9950 is 99.50
    // %, heater current 1000 is 0.01 A, and transient period 2500 is shown as the whole number 2.
    const QList<QPair<int, int>> values{{2, 0x0016}, {3, 0xE360}, {4, 0x00B7}, {5, 0x1B00}, {6, 9500},
                                        {7, 9950},   {8, 1000},   {9, 1},      {10, 0x5F00}, {11, 0x1234},
                                        {12, 0x0001}, {13, 0x0002}, {14, 0x0055}, {15, 1},    {16, 0xFFF0},
                                        {17, 0xBDC0}, {18, 0},    {19, 2500}};
    for (const auto& v : values)
        m_sim.setHolding(kBoard3, v.first, quint16(v.second));
    QCOMPARE(peekPage("0"),
             withoutEmptyLines("Modbus Address           = [03]\t\t3\n"
                               "Target Current           = [0016E360]\t1.500000 A\n"
                               "Target Voltage           = [00B71B00]\t12.000000 V\n"
                               "Voltage Limit            = [251C]\t9.500 V\n"
                               "Voltage Damp             = [26DE]\t99.50 %\n"
                               "Switch Heater Current    = [03E8]\t0.010000 A\n"
                               "Switch Heater State      = [0001]\ton\n"
                               "Cal Time                 = [5F001234]\n"
                               "Serial Num               = [00010002]\n"
                               "Cal Start                = [0055]\n"
                               "Crowbar Relay State      = [0001]\topen\n"
                               "Rate Amp/min             = [FFF0BDC0]\t-1.000000\n"
                               "Mode                     = [0000]\tholding\n"
                               "Voltage transient period = [09C4]\t2\n"));
}

void tst_PsuTools::peekInputPage()
{
    // 10, 11 and 19 are missing here because they are set below together with the settings they
    // follow. The temperature inputs 14 to 18 are shown as count * 3.3 / 1024: 300 gives 0.966797
    // V, 512 gives 1.65 V and 1024 gives 3.3 V.
    const QList<QPair<int, int>> values{{1, 3},       {2, 7},       {3, 2},      {4, 0x0131}, {5, 0x2D03},
                                        {6, 0x0000},  {7, 0x0042},  {8, 0x00FF}, {9, 0xFFFF}, {12, 1500},
                                        {13, 250},    {14, 300},    {15, 512},   {16, 1023},  {17, 0},
                                        {18, 1024},   {20, 0x0000}, {21, 0x0300}};
    for (const auto& v : values)
        m_sim.setInput(kBoard3, v.first, quint16(v.second));
    // The board refreshes some readings from its settings on its own: give
    // both the same values, so the page is the same before and after.
    m_sim.setHolding(kBoard3, 8, 1234); // switch heater current, heater on
    m_sim.setHolding(kBoard3, 9, 1);
    m_sim.setInput(kBoard3, 11, 1234);
    m_sim.setHolding(kBoard3, 18, 0); // holding: no output voltage
    m_sim.setInput(kBoard3, 19, 0);
    m_sim.setInput(kBoard3, 10, 0);
    QCOMPARE(peekPage("1"),
             withoutEmptyLines("Version                 = 3.7\n"
                               "Board Revision          = 2\n"
                               "Board Serial            = 01312D03\n"
                               "Unit Serial             = 00000042\n\n"
                               "Current                 = [00FFFFFF]\t75.000000 A\n"
                               "Voltage                 = [0000]\t0.000 V\n"
                               "Switch Heater Current   = [04D2]\t0.012340 A\n"
                               "Switch Heater Voltage   = [05DC]\t1.500000 V\n"
                               "PWM Voltage             = [00FA]\t0.250000 V\n"
                               "Mode                    = [0000]\n"
                               "Status                  = [00000300]\n"
                               "Temperature\tRundown Resistor  = [012C]\t0.966797 V\n"
                               "\tSense Resistor    = [0200]\t1.650000 V\n"
                               "\tSense Amp         = [03FF]\t3.296777 V\n"
                               "\tPower Amp #1      = [0000]\t0.000000 V\n"
                               "\tPower Amp #2      = [0400]\t3.300000 V\n"));
}

void tst_PsuTools::peekCurrentScale_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("line");
    // The 24-bit count spans -75 A to +75 A: amperes = count * 150 / 16777215 - 75. Zero lies
    // between two counts, so 8388608, the first above the middle, shows half a step, 0.000004 A,
    // and not 0.
    QTest::newRow("0") << 0 << QByteArray("Current                 = [00000000]\t-75.000000 A");
    QTest::newRow("16777215") << 16777215 << QByteArray("Current                 = [00FFFFFF]\t75.000000 A");
    QTest::newRow("8388608") << 8388608 << QByteArray("Current                 = [00800000]\t0.000004 A");
}

void tst_PsuTools::peekCurrentScale()
{
    QFETCH(int, count);
    QFETCH(QByteArray, line);
    // The count is split over two registers, high word first: 16777215 becomes 0x00FF and 0xFFFF.
    m_sim.setInput(kBoard3, 8, quint16(count >> 16));
    m_sim.setInput(kBoard3, 9, quint16(count & 0xFFFF));
    const QByteArray page = peekPage("1");
    // The added newline ties the match to the end of the line, so further digits or text after the
    // unit would fail. It is there to find because the current is not the page's last line.
    QVERIFY2(page.contains(line + '\n'), page.constData());
}

void tst_PsuTools::peekRawAndFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device"); // empty: the simulated line
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out"); // without libmodbus's trace
    QTest::addColumn<QByteArray>("err"); // "USAGE" stands for the usage text; empty: not checked

    // With three arguments one register is shown as plain hex, without name or unit. Address 5
    // reads the 0x2710 that the test puts in register 6.
    QTest::newRow("raw holding") << QStringList{"0", "5", "3"} << QString() << 0 << QByteArray("0005 = 2710")
                                 << QByteArray();
    QTest::newRow("raw input") << QStringList{"1", "2", "3"} << QString() << 0 << QByteArray("0002 = 0002")
                               << QByteArray();
    // Two arguments ask for the whole page, so the error names the page's first range; the next
    // row asks for one register and gets a shorter range.
    QTest::newRow("silent board") << QStringList{"0", "9"} << QString() << 1
                                  << QByteArray("Error reading holding register 0009[0000...0013]") << QByteArray();
    QTest::newRow("silent board, input") << QStringList{"1", "0", "9"} << QString() << 1
                                         << QByteArray("Error reading input register 0009[0000...0001]")
                                         << QByteArray();
    QTest::newRow("no device") << QStringList{"0"} << "/nonexistent/ttyS2" << 1
                               << QByteArray("Modbus Error, connection failed") << QByteArray();
    QTest::newRow("no arguments") << QStringList{} << QString() << 255 << QByteArray() << QByteArray("USAGE");
    QTest::newRow("four arguments") << QStringList{"0", "1", "2", "3"} << QString() << 255 << QByteArray()
                                    << QByteArray("USAGE");
    QTest::newRow("board not a number") << QStringList{"0", "three"} << QString() << 255 << QByteArray()
                                        << QByteArray("USAGE");
    QTest::newRow("register not a number") << QStringList{"0", "x", "3"} << QString() << 255 << QByteArray()
                                           << QByteArray("USAGE");
}

void tst_PsuTools::peekRawAndFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // Set anew for each row, since the page tests leave other values in these registers, for
    // instance 9500 in holding register 6.
    m_sim.setHolding(kBoard3, 6, 0x2710);
    m_sim.setInput(kBoard3, 3, 2);

    ChildProcess child;
    QVERIFY(run(child, "psupeek", args, device));
    QCOMPARE(child.exitCode(), code);
    QCOMPARE(withoutTrace(child.standardOutput()), out);
    // Other rows leave standard error unchecked, even the failing ones, whose message is expected
    // on standard output.
    if (err == "USAGE")
        QCOMPARE(child.standardError(), usage(kPeekUsage, "psupeek"));
}

VN_TEST(tst_PsuTools)
#include "tst_PsuTools.moc"
