// calvane -sim -warp -test TestLegacyParser / TestScpiParser on copies of
// the sample unit: the legacy command set on a temperature controller (the
// fixture beside this file), the sample magnet system, the gas jet and the
// shim system, and the SCPI parser's live-tree sweeps on the temperature
// controller. The reports are kept under test_output/selftest-reports.
#include "../../main/SampleUnitCopy.h"
#include "../SelfTestReports.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using vntest::ChildProcess;
using vntest::keepReports;
using vntest::readAll;
using vntest::waitForReports;

namespace {

const QString Fixture = QStringLiteral("tests/selftest/parsers/legacy-tc");
const QString MagnetValve = QStringLiteral("tests/selftest/parsers/legacy-magnet");

// Copies the sample with overlays and edits (then lets change alter the
// copy) and runs calvane -sim with warpAndTests; the text report is kept as
// name. False, with the program's last words in text, when the run did not
// end.
bool runSelfTests(QTemporaryDir& dir, ChildProcess& calvane, const QStringList& overlays,
                  const QList<QPair<QByteArray, QByteArray>>& edits, const QStringList& warpAndTests,
                  const QString& name, quint16* port, QByteArray* text,
                  const std::function<bool(const QDir&)>& change = {})
{
    if (!vntest::copySampleUnit(dir.path(), port, overlays, edits) || (change && !change(QDir(dir.path()))))
        return false;
    if (!calvane.start(vntest::binPath("calvane"), QStringList{QStringLiteral("-sim")} + warpAndTests, dir.path(),
                       {"QT_QPA_PLATFORM=offscreen"}))
        return false;
    if (!waitForReports(dir.path(), calvane, 300000)) {
        // A lock waited on past its time-out shows where each thread waits
        // first: that part, else the end of the log.
        const QByteArray log = calvane.standardError();
        const qsizetype stuck = log.indexOf("Unable to lock mutex");
        *text = stuck >= 0 ? log.mid(stuck, 8000) : log.right(3000);
        return false;
    }
    keepReports(dir.path(), name);
    *text = readAll(dir.filePath(QStringLiteral("unitTest.txt")));
    return true;
}

QByteArray errorsOf(const QByteArray& text)
{
    const int at = text.lastIndexOf("\nErrors: ");
    return at < 0 ? text.right(3000) : text.mid(at);
}

// The lines of the report that begin with prefix.
QList<QByteArray> linesWith(const QByteArray& text, const QByteArray& prefix)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(prefix))
            lines << line;
    return lines;
}

} // namespace

class tst_ParserSelfTests : public QObject
{
    Q_OBJECT

private slots:
    // Each unit type runs the whole legacy set without a failure and shows
    // the replies of its family.
    void legacyUnits_data();
    void legacyUnits();
    // The fixture without its second sensor: H2 and R2, which the unit
    // rightly refuses, are left out with a warning, not counted as errors.
    void legacyBrokenFixture();
    // The SCPI parser on the sample temperature controller: the fixed cases
    // pass, the sweeps send every command of the "-html" reference at its
    // levels (nothing set under SYS:RST or SYS:USER), every failure is one
    // listed below with its reason, and no password shows anywhere.
    void scpiParser();
};

void tst_ParserSelfTests::legacyUnits_data()
{
    QTest::addColumn<QStringList>("overlays");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("supplies");  // ends at 0 A, switch heaters off
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QStringList>("known");  // failures listed with their reason

    const QString legacy = QStringLiteral("TestLegacyParser::");
    auto lines = [&legacy](std::initializer_list<const char*> texts) {
        QStringList out;
        for (const char* t : texts) {
            QString line = QString::fromLatin1(t);
            line.insert(line.indexOf(QLatin1String(": ")) + 2, legacy);
            out << line;
        }
        return out;
    };

    QTest::newRow("legacy-tc") << QStringList{QStringLiteral("sample/systems/Drovane"), Fixture}
                               << QByteArray("temperature")
                               << lines({"PASSED: dollar_before_command_means_no_return()::$C0 ->\n",
                                         "PASSED: C_command_returns_C()::C2 ->C\n",
                                         "PASSED: Q_command_should_have_no_response()::Q6 ->\n",
                                         "PASSED: Rn_command_returns_value_depending_on_n_and_KestrixType()::R25 ->?R25\n",
                                         "PASSED: Uaddress_unlocks_exclamation()::!1 after lock (U0) ->?!1\n",
                                         "PASSED: Uaddress_unlocks_exclamation()::!1 after unlock (U1) ->!1\n",
                                         "PASSED: Uaddress_unlocks_exclamation()::!1 after re-lock (U0) ->?!1\n",
                                         "PASSED: U8063_unlocks_exclamation_and_L()::L0 after lock (U0) ->L0\n",
                                         "PASSED: U8063_unlocks_exclamation_and_L()::U8063 ->U8063\n",
                                         "PASSED: V_command_returns_instrument_type()::V ->ZRV503 Version  ",
                                         "PASSED: X_command_returns()::X ->X0A0C1S00H1L0\n",
                                         "PASSED: D_command_returns()::After sending D273.1, R10 ->R273.1\n",
                                         "PASSED: G_command_returns()::In A2 mode, should fail G10.1 ->G10.1\n",
                                         "PASSED: H_command_returns()::H4 ->?H4\n",
                                         "PASSED: I_command_returns()::After sending I140.1, R9 ->R140.1\n",
                                         "PASSED: M_command_returns()::M0 ->?M0\n",
                                         "PASSED: P_command_returns()::After sending P300.005, R8 ->R300.005\n",
                                         "PASSED: S_command_returns()::S1 ->?S1\n",
                                         "PASSED: T_command_returns()::After sending T0.7555, R0 ->R0.7555K\n",
                                         "PASSED: o_command_returns()::o ->o"})
                               << QStringList() << QStringList() << QStringList() << QStringList();
    // The sample gas jet has no shield flow (slot 3): the fixture's heater
    // card there becomes DB3.F1, which R18 reads.
    QTest::newRow("legacy-gas-jet") << QStringList{QStringLiteral("sample/systems/Drovane"), Fixture}
                                    << QByteArray("Drovane")
                                    << lines({"PASSED: V_command_returns_instrument_type()::V ->JET    Version  ",
                                              "PASSED: X_command_returns()::X ->X0A0C1S00H1L0E",
                                              "PASSED: E_command_returns()::X after E0 ->X0A0C1S00H1L0E2\n"})
                                    << QStringList() << QStringList() << QStringList()
                                    // E3 resumes the fast-cool signal, whose value is that of its
                                    // equation at its next sample: a second after E3 the status
                                    // shows E3 in some runs and still E2 in others (on an idle
                                    // machine too). Nothing else may fail.
                                    << QStringList{"E_command_returns\\(\\)::X after E3 ->X0A3C1S00H1L0E2$"};
    QTest::newRow("legacy-magnet") << QStringList{QStringLiteral("sample/magnet"), MagnetValve} << QByteArray("temperature")
                                   << lines({"PASSED: V_command_returns_instrument_type()::V ->KWD    Version  ",
                                             "PASSED: U8063_unlocks_exclamation_and_L()::L0 after lock (U0) ->?L0\n",
                                             "PASSED: U8063_unlocks_exclamation_and_L()::U8063 ->?U8063\n",
                                             "PASSED: X_command_returns()::X ->X00A4C1H2M00\n",
                                             "PASSED: A_command_behaviour()::A1 when clamped ->?A1\n",
                                             "PASSED: A_command_behaviour()::X after A1 ->X00A1C1H2M01\n",
                                             "PASSED: Rn_command_returns_value_depending_on_n_and_KestrixType()::R3 ->?R3\n",
                                             "PASSED: Rn_command_returns_value_depending_on_n_and_KestrixType()::R17 ->R",
                                             "PASSED: Rn_command_returns_value_depending_on_n_and_KestrixType()::R23 ->R",
                                             "PASSED: I_command_returns()::After sending I10.0005, R5 ->R10.0005\n"})
                                   << QStringList{"PSU.M1", "PSU.M2", "PSU.M3"} << QStringList{"GRPZ"}
                                   << QStringList()
                                   // A second (warped) after H0, H1 or H2 the status may still show
                                   // the heater as it was: the simulated supply's switch-heater
                                   // current follows later (in real time the first switch-on, too,
                                   // takes more than the second the case waits).
                                   << QStringList{"H_command_returns\\(\\)::After sending H[012] \\(heater o[nf]"};
    QStringList shims;
    for (int card = 1; card <= 3; ++card)
        for (int n = 1; n <= 4; ++n)
            shims << QStringLiteral("DB%1.S%2").arg(card).arg(n);
    QTest::newRow("legacy-shim") << QStringList{QStringLiteral("sample/shim")} << QByteArray("shim_psu")
                                 << lines({"PASSED: V_command_returns_instrument_type()::V ->GDL10   Version ",
                                           "PASSED: C_command_returns_C()::C3 ->C\n",
                                           "PASSED: Uaddress_unlocks_exclamation()::!1 after unlock (U1) ->!1\n",
                                           "PASSED: Rn_command_returns_value_depending_on_n_and_KestrixType()::R15 ->R",
                                           "PASSED: Rn_command_returns_value_depending_on_n_and_KestrixType()::R16 ->?R16\n",
                                           "WARNING: U8063_unlocks_exclamation_and_L()::U8063_unlocks_exclamation_and_L(): "
                                           "not run on a shim supply\n",
                                           "WARNING: X_command_returns()::X_command_returns(): not run on a shim supply\n",
                                           "WARNING: T_command_returns()::T_command_returns(): not run on a shim supply\n",
                                           "WARNING: o_command_returns()::o_command_returns(): not run on a shim supply\n"})
                                 << QStringList{"PSU.M1", "PSU.M2"} << QStringList{"GRPS"} << shims << QStringList();
}

void tst_ParserSelfTests::legacyUnits()
{
    QFETCH(QStringList, overlays);
    QFETCH(QByteArray, mode);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, supplies);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, switches);
    QFETCH(QStringList, known);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    QTemporaryDir dir;
    ChildProcess calvane;
    quint16 port = 0;
    QByteArray text;
    QVERIFY2(runSelfTests(dir, calvane, overlays, {{"mode=temperature", "mode=" + mode}},
                          {QStringLiteral("-warp"), QStringLiteral("-test"), QStringLiteral("TestLegacyParser")},
                          name, &port, &text),
             text.constData());
    if (known.isEmpty()) {
        QVERIFY2(text.endsWith("\nErrors: 0\n"), errorsOf(text).constData());
    } else {
        for (const QByteArray& line : linesWith(text, "FAILED: ")) {
            bool listed = false;
            for (const QString& k : known)
                listed = listed || QRegularExpression(k).match(QString::fromUtf8(line)).hasMatch();
            QVERIFY2(listed, line.constData());
        }
    }
    for (const QString& line : expected)
        QVERIFY2(text.contains("\n" + line.toUtf8()), qPrintable(line));

    if (supplies.isEmpty())
        return;
    QByteArray end;
    QVERIFY2(vntest::endSafely(port, groups, supplies, switches, &end), end.constData());
    QFile endFile(QDir(vntest::reportDir()).filePath(name + QStringLiteral(".end")));
    QVERIFY(endFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    endFile.write(end);
}

void tst_ParserSelfTests::legacyBrokenFixture()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    quint16 port = 0;
    QByteArray text;
    // Without DB6.T1: its card slot reads empty.
    auto withoutDb6 = [](const QDir& unit) {
        return vntest::replaceInFile(unit.filePath("hardware/atmel_spi.1/spi1.7/board_type"), "1", "0");
    };
    QVERIFY2(runSelfTests(dir, calvane, {QStringLiteral("sample/systems/Drovane"), Fixture}, {},
                          {QStringLiteral("-warp"), QStringLiteral("-test"), QStringLiteral("TestLegacyParser")},
                          QStringLiteral("legacy-broken-fixture"), &port, &text, withoutDb6),
             text.constData());
    for (const QByteArray& line :
         {QByteArray("\nWARNING: TestLegacyParser::H_command_returns()::H2: not run, the unit has no sensor 2 "
                     "(DB6.T1)\n"),
          QByteArray("\nWARNING: TestLegacyParser::Rn_command_returns_value_depending_on_n_and_KestrixType()::R2: "
                     "not run, the unit has no sensor 2 (DB6.T1)\n")})
        QVERIFY2(text.contains(line), text.constData());
    QVERIFY2(!text.contains("::H2 ->") && !text.contains("::R2 ->"), text.constData());
    QVERIFY2(text.endsWith("\nErrors: 0\n"), errorsOf(text).constData());
}

namespace {

// A reference row's path ("DEV,UID,HTR,SIG,CURR, ,R") as a pattern of its
// concrete commands (an identifier in each placeholder's place).
QString commandPattern(const QList<QByteArray>& fields)
{
    QStringList names;
    for (const QByteArray& f : fields)
        names << (f == "UID" ? QStringLiteral("[^:\\s]+") : QRegularExpression::escape(QString::fromLatin1(f)));
    return names.join(QLatin1Char(':'));
}

} // namespace

void tst_ParserSelfTests::scpiParser()
{
    QTemporaryDir dir;
    ChildProcess calvane;
    quint16 port = 0;
    QByteArray text;
    // "-warp 1000": each read-back's second of model time is a millisecond.
    QVERIFY2(runSelfTests(dir, calvane, {}, {},
                          {QStringLiteral("-warp"), QStringLiteral("1000"), QStringLiteral("-test"),
                           QStringLiteral("TestScpiParser")},
                          QStringLiteral("scpi-parser"), &port, &text),
             text.constData());
    const QString report = QString::fromUtf8(text);

    // The fixed cases.
    const QString scpi = QStringLiteral("PASSED: TestScpiParser::");
    for (const char* line :
         {"new_branch_creates_an_empty_child()::Create branch: EMPTYBRANCH",
          "new_branch_creates_an_empty_child()::Empty branch EMPTYBRANCH has no get\n",
          "new_branch_creates_an_empty_child()::Empty branch EMPTYBRANCH has no set\n",
          "new_branch_creates_an_empty_child()::Empty branch EMPTYBRANCH has no getid",
          "multiple_branches_under_an_existing_node_create_multiple_childs()::Create branch: TEST:CHILD2",
          "branch_with_a_read_flag_only_reads()::Read only branch has get: TEST:READ",
          "branch_with_a_write_flag_only_writes()::Write only branch has set: TEST:WRITE",
          "branch_with_higher_access_level_rejects_commands_from_lower_level_user()::Level Restrict on higher "
          "access (ENG) branch [NORM] -> STAT:SET:TEST:ADMIN:test:DENIED[NORM]",
          "an_empty_command_should_issue_an_empty_response()::Empty String ->:INVALID",
          "setting_a_lower_user_level_without_password_always_works()::SET:SYS:USER:GUEST (NORM->GUEST) -> "
          "STAT:SET:SYS:USER:GUEST:****",
          "setting_a_user_level_when_in_none_works()::SET:SYS:USER:ENG:**** (NONE->ENG) -> "
          "STAT:SET:SYS:USER:ENG:****:VALID",
          "setting_a_higher_user_level_without_a_required_password_fails()::SET:SYS:USER:ENG (GUEST->ENG) -> "})
        QVERIFY2(report.contains(QLatin1Char('\n') + scpi + QLatin1String(line)), line);
    QVERIFY(report.contains(scpi + QStringLiteral("idn_command_returns_version_number()::*IDN? ->IDN:")));

    // No password in the reports or the debug file.
    for (const char* file : {"unitTest.txt", "unitTest.txt.html", "mydebug.dat"})
        QVERIFY2(!readAll(dir.filePath(QLatin1String(file))).contains("kqx947"), file);

    // Every command of the sample's "-html" reference (kept by
    // tst_ScpiReference), at its levels.
    const QList<QByteArray> reference =
        readAll(vntest::sourcePath(QStringLiteral("tests/main/scpi_commands_sample.golden"))).split('\n');
    QVERIFY(reference.size() > 50);
    int readable = 0;
    int settable = 0;
    for (const QByteArray& row : reference) {
        QList<QByteArray> fields = row.split(',');
        if (fields.size() < 7)
            continue;
        const QByteArray flags = fields.takeLast();
        while (!fields.isEmpty() && fields.last() == " ")
            fields.removeLast();
        // (The file identifier lists no file on the sample: no FILE command.)
        if (fields.value(0) == "FILE")
            continue;
        const QString path = commandPattern(fields);
        if (flags.contains('R')) {
            ++readable;
            for (const char* level : {"NONE):DENIED", "GUEST):VALID", "NORM):UNDENIED", "ENG):VALID"}) {
                const QRegularExpression sent(QStringLiteral("\n(PASSED|FAILED): TestScpiParser::[^\n]*::READ:") +
                                              path + QStringLiteral(" \\(") +
                                              QRegularExpression::escape(QLatin1String(level)));
                QVERIFY2(sent.match(report).hasMatch(), qPrintable(path + QLatin1Char(' ') + QLatin1String(level)));
            }
        }
        if (flags.contains('W')) {
            const bool kept = path.startsWith(QLatin1String("SYS:RST")) || path.startsWith(QLatin1String("SYS:USER"));
            const QRegularExpression set(
                QStringLiteral("\n(PASSED|FAILED): TestScpiParser::when_(in)?valid_value[^\n]*::SET:") + path +
                QStringLiteral("[: ]|\nWARNING: TestScpiParser::when_(in)?valid_value[^\n]*::") + path +
                QStringLiteral(" -> No Options|\nWARNING: TestScpiParser::when_valid_value[^\n]*::SET:") + path +
                QStringLiteral(":[^\n]* refused: "));
            QVERIFY2(set.match(report).hasMatch() != kept, qPrintable(path));
            settable += kept ? 0 : 1;
        }
    }
    QVERIFY(readable > 20 && settable > 20);

    // The failures: each one listed here with its reason.
    const QList<QPair<QString, const char*>> known = {
        {"::SET:[^ ]*:(JustLetters|Alphanumeric3141592653) \\(", "a sample text that a name-valued setting "
                                                                 "(address, nickname, file name) refuses"},
        {"::SET:DEV:[^ ]*:LOOP:SWMD:SWP \\(", "the sweep mode SWP, refused by a loop without a sweep table"},
        {"::READ:DEV:DB5.L1:LVL:SIG:NIT:COUN:", "a reading: the next acquisition pass reads the card again"},
        {"when_invalid_value_[^ ]*::(SET|READ):DEV:[^ ]*:CAL:(SCAL|OFFS):-?1797693134862315708",
         "a calibration scale or offset has no range: the FAIL values TEST offers there (the largest doubles "
         "and beyond) are numbers it takes, kept as the largest double"},
        {"::SET:DEV:DB4\\.G1:AUX:SIG:OPEN:-inf% \\(", "the valve's opening: TEST offers the values of the reading "
                                                     "it names (\"Percentage\", no range), and the opening takes "
                                                     "only a finite number"},
        {"::READ:DEV:DB3\\.P1:PRES:LOOP:[A-Z]+:ON -> STAT:[^ ]*:OFF$",
         "a switch of the loop of a sensor without heater or gas flow (DB3.P1): taken as VALID, off "
         "again when the loop's next pass reads it back (the pass may fall between SET and READ)"},
    };
    QStringList unexplained;
    for (const QByteArray& line : linesWith(text.left(text.indexOf("\nWarnings: ")), "FAILED: ")) {
        const QString l = QString::fromUtf8(line);
        bool explained = false;
        for (const auto& k : known)
            explained = explained || QRegularExpression(k.first).match(l).hasMatch();
        if (!explained)
            unexplained << l;
    }
    QVERIFY2(unexplained.isEmpty(), qPrintable(unexplained.mid(0, 40).join(QLatin1Char('\n'))));
}

VN_TEST(tst_ParserSelfTests)
#include "tst_ParserSelfTests.moc"
