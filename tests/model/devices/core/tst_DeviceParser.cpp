// A device's command subtree through the real SCPI parser: the two fixed
// nodes, the "parser" section of the parse file joined into one branch with
// ".__." replaced, comment-only files, other sections skipped, the direct
// template file preferred, and the branches of every registered device.
#include "testmain.h"

#include "../UnitFixture.h"
#include "VNAPIManager.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNScpiItem.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"

#include <QTest>

#include <memory>

using namespace VNModel;

namespace {

// Stands in for the command interface that VNScpiParser takes by reference. Both base pointers are
// null, so a test may only build and search the node tree.
class TestApi : public VNAPIManager
{
public:
    TestApi() : VNAPIManager(nullptr, nullptr) {}
};

} // namespace

class tst_DeviceParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parseFiles_data();
    void parseFiles();
    void missingFileUsesClassSubtree();
    void branchesOfDevicesPresent();
};

void tst_DeviceParser::initTestCase()
{
    // The returned factory is dropped; the call is made once, before any test function runs.
    VNSignalFactory::getInstance();
}

void tst_DeviceParser::parseFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // The braces open and close on different lines, so the section parses only once its lines are
    // joined. With the UID "Probe" the inner ".__." becomes a node of its own, giving
    // STG:Probe:TEMP.
    QTest::newRow("section joined, UID in place")
        << QByteArray("<version=2>\n'comment\n<parser>\nSTG{\n  .__.{TEMP(Time)}\n}\n</parser>\n")
        << QStringList{"STG", "STG:Probe:TEMP"} << QStringList{"STG:.__.", "STG:Probe.__."};
    QTest::newRow("lines before any section count")
        << QByteArray("TOP(Time)\n<signals>\nSKIP(Time)\n</signals>\n") << QStringList{"TOP"} << QStringList{"SKIP"};
    // Only "__" with a point on both sides is a placeholder, so this name must come through whole.
    QTest::newRow("plain __ kept") << QByteArray("<parser>\nA__B(Time)\n</parser>\n") << QStringList{"A__B"}
                                   << QStringList{};
    // The explicit length 34 counts all bytes: 9 for the opening tag line, 9 for CUT(Time), 1 for
    // the NUL, 5 for JUNK and its line break, 10 for the closing line. Without it QByteArray would
    // end at the NUL and the row would test nothing.
    QTest::newRow("line cut at NUL") << QByteArray("<parser>\nCUT(Time)\0JUNK\n</parser>\n", 34)
                                     << QStringList{"CUT"} << QStringList{"CUTJUNK"};
    // Both lists are empty, so this row rests on the fixed checks in parseFiles(): createBranch()
    // still returns true and the two device nodes exist.
    QTest::newRow("comments only") << QByteArray("'nothing\n<parser>\n'here\n</parser>\n") << QStringList{}
                                   << QStringList{};
}

void tst_DeviceParser::parseFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    vntest::WorkDir dir;
    VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    dir.write(QStringLiteral("templates/parsers/Probe"), file);
    VNAbstractDevice device(&unit, QStringLiteral("Probe"), nullptr, -1, QStringLiteral("Probe"), QStringLiteral("X"));
    device.configure(QString());
    TestApi api;
    VNScpiParser parser(api, QStringLiteral("BASE(Time)"));
    QVERIFY(device.createBranch(&parser));
    QVERIFY(parser.getNode(QStringLiteral("Probe")));
    QVERIFY(parser.getNode(QStringLiteral("Probe*")));
    for (const QString& path : present)
        QVERIFY2(parser.getNode(path), qPrintable(path));
    for (const QString& path : absent)
        QVERIFY2(!parser.getNode(path), qPrintable(path));
}

void tst_DeviceParser::missingFileUsesClassSubtree()
{
    vntest::WorkDir dir;
    VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    VNAbstractDevice device(&unit, QStringLiteral("Bare"), nullptr, -1, QStringLiteral("Bare"), QStringLiteral("X"));
    device.configure(QString());
    TestApi api;
    VNScpiParser parser(api, QStringLiteral("BASE(Time)"));
    // False reports that no parse file was found, yet the device's own node is added all the same.
    QVERIFY(!device.createBranch(&parser));
    QVERIFY(parser.getNode(QStringLiteral("Bare")));

    // The direct template file wins over the parsers sub-directory.
    dir.write(QStringLiteral("templates/parsers/Bare"), QByteArray("SUB(Time)\n"));
    dir.write(QStringLiteral("templates/Bare"), QByteArray("<parser>\nDIRECT(Time)\n</parser>\n"));
    // The same device now finds files written after configure(), so the look-up happens on each
    // createBranch() call.
    QVERIFY(device.createBranch(&parser));
    QVERIFY(parser.getNode(QStringLiteral("DIRECT")));
    QVERIFY(!parser.getNode(QStringLiteral("SUB")));
}

void tst_DeviceParser::branchesOfDevicesPresent()
{
    vntest::WorkDir dir;
    VNAbstractUnit unit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    VNAbstractDevice device(&unit, QStringLiteral("DB5"), nullptr, 1, QStringLiteral("x"), QStringLiteral("T"));
    device.configure(QString());
    TestApi api;
    VNScpiParser parser(api, QStringLiteral("BASE(Time)"));
    // The device is passed to neither the parser nor the unit's list, so the parser has to find it
    // by itself. Its node is named by the UID: card text DB5, letter T, index 1.
    parser.createBranchesForDevicesPresent();
    QVERIFY(parser.getNode(QStringLiteral("DB5.T1")));
}

VN_TEST(tst_DeviceParser)
#include "tst_DeviceParser.moc"
