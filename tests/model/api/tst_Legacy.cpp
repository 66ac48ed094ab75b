// The legacy single-letter protocol: its command tree, the parser's reply
// rules and parser-state commands, and the protocol end to end through the
// dispatcher on a serial line.
#include "../devices/UnitFixture.h"
#include "LegacyFixture.h"
#include "VNAbstractUnit.h"
#include "VNAPI.h"
#include "VNCommParser.h"
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNInterface.h"
#include "VNLegacyMessage.h"
#include "VNLegacyTree.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"
#include "ptypair.h"
#include "testmain.h"

#include <QtTest>

#include <csignal>
#include <memory>


using namespace VNModel;

namespace {

using vntest::UnitType;

// Which families have a handler at a leaf: "t" temperature, "m" magnet, "s" shim.
QString families(const VNLegacyNode* node)
{
    // A missing node and a node that only has children both give "-", while a leaf without any
    // handler would give an empty text.
    if (!node || !node->isLeaf())
        return QStringLiteral("-");
    // The cast is unchecked and relies on the isLeaf() test above.
    const auto* leaf = static_cast<const VNLegacyLeaf*>(node);
    QString f;
    if (leaf->m_tcHandler)
        f += 't';
    if (leaf->m_psuHandler)
        f += 'm';
    if (leaf->m_spsuHandler)
        f += 's';
    return f;
}

// Sends a command on the peer side of a pty and collects the answer up to a
// CR, or what came within waitMs.
QByteArray ask(vntest::PtyPair& pty, const QByteArray& bytes, int waitMs = 1500)
{
    if (!pty.writePeer(bytes))
        return "write failed";
    // The answer includes its CR, so silence, an empty array, differs from an empty reply, which
    // is a lone CR.
    return pty.readPeer(waitMs, '\r');
}

} // namespace

// The command tree and the local unit are shared by the whole process, while lock state, decimals
// and control status belong to a parser. The tests therefore create a parser of their own and put
// back an address they change.
class tst_Legacy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The unit's switch attributes need the built-in formats.
        VNSignalFactory::getInstance();
        m_dir = std::make_unique<vntest::WorkDir>();
        // As the program does: signal-driven serial I/O, the signal ignored.
        std::signal(SIGIO, SIG_IGN);
    }
    void cleanupTestCase() { m_dir.reset(); }
    void treeRoot();
    void treeFamilies_data();
    void treeFamilies();
    void nodeChildren();
    void replies_data();
    void replies();
    void daxbusAddressNeedsUnlock();
    void commsLock();
    void decimals();
    void firmwareVersion_data();
    void firmwareVersion();
    void serialEndToEnd_data();
    void serialEndToEnd();

private:
    std::unique_ptr<vntest::WorkDir> m_dir;
};

void tst_Legacy::treeRoot()
{
    const VNLegacyNode* root = VNLegacyTree::getInstance()->root();
    QCOMPARE(root->m_name, QStringLiteral("ROOT"));
    QVERIFY(!root->m_parent);
    QStringList names = root->m_children.keys();
    // Sorting makes the comparison independent of the order in which the container returns its
    // keys. In character order "!" comes before the capitals and "o" after them.
    names.sort();
    QCOMPARE(names, QString("! A C D E F G H I J K L M O P Q R S T U V W X o").split(' '));
    QVERIFY(!root->child("R")->isLeaf());
    QStringList reads = root->child("R")->m_children.keys();
    // The count together with the loop proves that the children are exactly 0 to 24, with no
    // further entry.
    QCOMPARE(reads.size(), 25);
    for (int i = 0; i <= 24; ++i)
        QVERIFY(root->child("R")->child(QString::number(i)));
    QCOMPARE(root->child("R")->child("3")->m_parent, root->child("R"));
    QStringList codes = root->child("U")->m_children.keys();
    codes.sort();
    // The codes are sorted as text, so this order holds only while the lock code sorts before the
    // unlock code, both before "5817", and the service code after "6039".
    QCOMPARE(codes, QStringList({LEGACY_LOCK_CODE, LEGACY_UNLOCK_CODE, "5817", "6039", LEGACY_SERVICE_CODE}));
    // With equal codes the second leaf would take the place of the first, and one of the two
    // functions would be lost.
    QVERIFY(LEGACY_LOCK_CODE != LEGACY_UNLOCK_CODE);
    QCOMPARE(VNLegacyTree::getInstance(), VNLegacyTree::getInstance());
}

void tst_Legacy::treeFamilies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // A slash separates the steps down the tree, so "R/3" is child "3" of "R". Keys are compared
    // as text and not as numbers: "R/01" and "R/ 1" find nothing although "R/1" exists.
    const QList<QPair<const char*, const char*>> rows = {
        {"A", "tm"}, {"C", "tms"}, {"D", "t"}, {"E", "t"}, {"F", "s"}, {"G", "t"}, {"H", "tms"}, {"I", "tms"},
        {"J", "tms"}, {"K", "t"}, {"L", "ts"}, {"M", "tms"}, {"O", "t"}, {"P", "tms"}, {"Q", "tms"}, {"S", "ms"},
        {"T", "tms"}, {"V", "tms"}, {"W", "s"}, {"X", "tms"}, {"!", "tms"}, {"o", "t"}, {"B", "-"}, {"N", "-"},
        {"Y", "-"}, {"Z", "-"}, {"a", "-"}, {"R/0", "tms"}, {"R/3", "ts"}, {"R/4", "ms"}, {"R/14", "ms"},
        {"R/15", "ms"}, {"R/16", "m"}, {"R/17", "m"}, {"R/18", "tm"}, {"R/19", "tm"}, {"R/20", "m"}, {"R/24", "m"},
        {"R/25", "-"}, {"R/-1", "-"}, {"R/01", "-"}, {"R/ 1", "-"}, {"U/0", "tms"}, {"U/1", "tms"},
        {"U/5817", "s"}, {"U/6039", "s"}, {"U/8063", "ts"}};
    for (const auto& r : rows)
        QTest::newRow(r.first) << QString(r.first) << QString(r.second);
}

void tst_Legacy::treeFamilies()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const VNLegacyNode* node = VNLegacyTree::getInstance()->root();
    // Once a step finds nothing the node stays null for the remaining steps, and families() turns
    // that into "-".
    for (const QString& part : path.split('/'))
        node = node ? node->child(part) : nullptr;
    QCOMPARE(families(node), expected);
}

void tst_Legacy::nodeChildren()
{
    // Nodes on the stack work here only as long as a parent does not delete its children.
    VNLegacyNode parent("P", nullptr);
    VNLegacyLeaf first("x", &parent);
    VNLegacyLeaf second("x", &parent);
    parent.appendChild(&first);
    // A second child of the same name replaces the first, and a null child is ignored, so one
    // entry remains after three calls.
    parent.appendChild(&second);
    parent.appendChild(nullptr);
    QCOMPARE(parent.m_children.size(), 1);
    QCOMPARE(parent.child("x"), static_cast<VNLegacyNode*>(&second));
}

void tst_Legacy::replies_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    const int T = VNAbstractUnit::UNIT_TEMPERATURE, M = VNAbstractUnit::UNIT_MAGNET,
              S = VNAbstractUnit::UNIT_SHIM_SUPPLY;
    // A leading "$" suppresses the reply, even the refusal of an unknown letter. Without it a
    // refused command comes back whole behind a "?".
    QTest::newRow("empty") << T << 3 << "" << "";
    QTest::newRow("$ alone") << T << 3 << "$" << "";
    QTest::newRow("$C0") << T << 3 << "$C0" << "";
    QTest::newRow("$ unknown letter") << T << 3 << "$B" << "";
    // An accepted C command is answered by its letter alone, without the digit.
    QTest::newRow("C0") << T << 3 << "C0" << "C";
    QTest::newRow("C3") << T << 3 << "C3" << "C";
    QTest::newRow("Q0") << T << 3 << "Q0" << "";
    QTest::newRow("Q2") << M << 3 << "Q2" << "";
    QTest::newRow("Q6") << S << 3 << "Q6" << "";
    // Accepted Q commands are silent, so a reply to Q means a refusal.
    QTest::newRow("Q1") << T << 3 << "Q1" << "?Q1";
    QTest::newRow("Q alone") << T << 3 << "Q" << "?Q";
    QTest::newRow("Qx") << T << 3 << "Qx" << "?Qx";
    QTest::newRow("R alone") << T << 3 << "R" << "?R";
    QTest::newRow("R25") << T << 3 << "R25" << "?R25";
    QTest::newRow("R-1") << T << 3 << "R-1" << "?R-1";
    QTest::newRow("R01") << T << 3 << "R01" << "?R01";
    // The reply depends on the unit family as well: R4 has handlers for magnet and shim units
    // only, so a temperature unit refuses it like an unknown number.
    QTest::newRow("R4 temperature") << T << 3 << "R4" << "?R4";
    QTest::newRow("R16 shim") << S << 3 << "R16" << "?R16";
    QTest::newRow("R3 shim") << S << 3 << "R3" << "R00000";
    QTest::newRow("R8 shim") << S << 3 << "R8" << "R00.000";
    QTest::newRow("T shim") << S << 3 << "T" << "T00,00";
    QTest::newRow("W shim") << S << 3 << "W7" << "W7";
    QTest::newRow("lower case") << T << 3 << "a" << "?a";
    QTest::newRow("o magnet") << M << 3 << "o" << "?o";
    QTest::newRow("B") << T << 3 << "B1" << "?B1";
    QTest::newRow("U lock") << T << 3 << "U" + LEGACY_LOCK_CODE << "U" + LEGACY_LOCK_CODE;
    QTest::newRow("U service temperature") << T << 3 << "U8063" << "U8063";
    QTest::newRow("U service magnet") << M << 3 << "U8063" << "?U8063";
    QTest::newRow("U 5817 shim") << S << 3 << "U5817" << "U5817";
    QTest::newRow("U 5817 temperature") << T << 3 << "U5817" << "?U5817";
    QTest::newRow("U unknown") << T << 3 << "U42" << "?U42";
    // The tree does have a magnet handler for M, so this refusal comes from the handler and not
    // from a missing leaf.
    QTest::newRow("M magnet refused") << M << 3 << "M1" << "?M1";
    // At access levels 0 and 1 even valid commands get no reply, and no "?" either. The other rows
    // use level 3.
    QTest::newRow("access 1") << T << 1 << "V" << "";
    QTest::newRow("access 0") << T << 0 << "C2" << "";
}

void tst_Legacy::replies()
{
    QFETCH(int, type);
    QFETCH(int, access);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    UnitType unitType(type);
    // A new parser for each row keeps the state left by one command, such as the lock state or the
    // number of decimals, out of the next.
    VNLegacyMessage parser;
    QCOMPARE(parser.parse(command, access), expected);
}

void tst_Legacy::daxbusAddressNeedsUnlock()
{
    VNDataManager* unit = VNDataManager::getInstance();
    // The address belongs to the shared unit, so it is kept here and written back at the end.
    const QString previous = unit->getAttribute(COMMS_DAXBUS_ADDR);
    VNLegacyMessage parser;
    QCOMPARE(parser.parse("!5", 3), QString("?!5"));
    QCOMPARE(parser.parse("U" + LEGACY_SERVICE_CODE, 3), "U" + LEGACY_SERVICE_CODE);
    // The service code is accepted and echoed, but it does not open the address command. Only the
    // unlock code does.
    QCOMPARE(parser.parse("!5", 3), QString("?!5"));
    QCOMPARE(parser.parse("U" + LEGACY_UNLOCK_CODE, 3), "U" + LEGACY_UNLOCK_CODE);
    QCOMPARE(parser.lockState(), 1);
    QCOMPARE(parser.parse("!5", 3), QString("!5"));
    QCOMPARE(unit->getAttribute(COMMS_DAXBUS_ADDR), QString("5"));
    QCOMPARE(parser.parse("U" + LEGACY_LOCK_CODE, 3), "U" + LEGACY_LOCK_CODE);
    QCOMPARE(parser.parse("!6", 3), QString("?!6"));
    // The refused "!6" must leave the stored address at 5, so the refusal is more than a matter of
    // the reply.
    QCOMPARE(unit->getAttribute(COMMS_DAXBUS_ADDR), QString("5"));
    unit->setAttribute(COMMS_DAXBUS_ADDR, previous);
}

void tst_Legacy::commsLock()
{
    VNDataManager* unit = VNDataManager::getInstance();
    QSignalSpy locks(unit, &VNAbstractUnit::screenLock);
    VNLegacyMessage parser;
    QCOMPARE(parser.parse("C2", 3), QString("C"));
    QCOMPARE(unit->getAttribute(COMMS_LOCK), QString("ON"));
    QCOMPARE(parser.getCommandStatus(), QString("C2"));
    // The "$" silences the reply only; the command still takes effect and releases the lock.
    QCOMPARE(parser.parse("$C3", 3), QString());
    QCOMPARE(unit->getAttribute(COMMS_LOCK), QString("OFF"));
    // The status is not an echo of the last command: after C2 it reads C2, but after C3 it reads
    // C1.
    QCOMPARE(parser.getCommandStatus(), QString("C1"));
    // Each of the two commands announces the lock once, first with true and then with false.
    QCOMPARE(locks.size(), 2);
    QCOMPARE(locks.at(0).at(0).toBool(), true);
    QCOMPARE(locks.at(1).at(0).toBool(), false);
}

void tst_Legacy::decimals()
{
    VNLegacyMessage parser;
    QCOMPARE(parser.decimals(), 3);
    parser.parse("Q4", 3);
    QCOMPARE(parser.decimals(), 4);
    parser.parse("Q2", 3);
    // Q2 and Q5 leave the number of decimals alone. Q4 raises it from 3 to 4, and only Q0 brings
    // it back.
    QCOMPARE(parser.decimals(), 4);
    parser.parse("Q5", 3);
    QCOMPARE(parser.decimals(), 4);
    parser.parse("Q0", 3);
    QCOMPARE(parser.decimals(), 3);
}

void tst_Legacy::firmwareVersion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");
    // The text before the version number is padded to 16 characters for each named family, so the
    // number starts in the same column. Shim units reach this with three blanks before "Version"
    // and one after it.
    QTest::newRow("temperature") << 0 << "ZRV503 Version  " + versionNumber;
    QTest::newRow("magnet") << 1 << "KWD    Version  " + versionNumber;
    QTest::newRow("gas jet") << 2 << "JET    Version  " + versionNumber;
    // This unit type reports no version and gets the same reply, with its leading blank, as a type
    // number that does not exist.
    QTest::newRow("helium-3") << 3 << QString(" N/A");
    QTest::newRow("shim") << 4 << "GDL10   Version " + versionNumber;
    QTest::newRow("unknown") << 9 << QString(" N/A");
}

void tst_Legacy::firmwareVersion()
{
    QFETCH(int, type);
    QFETCH(QString, expected);
    UnitType unitType(type);
    VNLegacyMessage parser;
    QCOMPARE(parser.parse("V", 3), expected);
    QCOMPARE(parser.parse("$V", 3), QString());
}

void tst_Legacy::serialEndToEnd_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("temperature") << 0 << QByteArray("X0?C1?H1?\r");
    // A fresh Z axis: no master supply, clamped, no switch heater.
    QTest::newRow("magnet") << 1 << QByteArray("X?A4C1H8M00\r");
    QTest::newRow("shim") << 4 << QByteArray("X0A4C1?M00N0M00\r");
}

void tst_Legacy::serialEndToEnd()
{
    QFETCH(int, type);
    QFETCH(QByteArray, status);
    UnitType unitType(type);
    vntest::PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    // Declared after the pty, the dispatcher is destroyed before it, also when a failed check
    // leaves the function early.
    VNCommParser dispatcher;
    // The terminator has to be the CR that ask() sends and waits for, and address 1 is the one
    // used in the "@1" command further down.
    QHash<QString, QString> settings{
        {"interface", "RS232"}, {"comm", pty.path}, {"eol", "\r"}, {"timeout", "200"}, {"address", "1"}};
    QVERIFY(dispatcher.initializeCommInterface(LEGACY_PROTOCOL, &settings));
    QVERIFY(qobject_cast<VNLegacyMessage*>(dispatcher.currentParser()));
    dispatcher.start();
    VNLegacyMessage probe;
    // A second parser supplies the expected text, because the version reply depends on the unit
    // type of the row.
    QCOMPARE(ask(pty, "V\r"), VNUTFCodec::toBytes(probe.getFirmwareVersion()) + '\r');
    QCOMPARE(ask(pty, "C2\r"), QByteArray("C\r"));
    // A silent command uses up the whole waiting time, so it gets 300 ms instead of the usual
    // 1500.
    QCOMPARE(ask(pty, "Q4\r", 300), QByteArray());
    // An empty line is answered with a bare CR, whereas Q4 sends nothing at all, although the
    // parser returns an empty text for both.
    QCOMPARE(ask(pty, "\r"), QByteArray("\r"));
    // This also undoes the C2 sent before. The status strings expected from X contain C1 in all
    // three rows.
    QCOMPARE(ask(pty, "$C0\r", 300), QByteArray());
    QCOMPARE(ask(pty, "R25\r"), QByteArray("?R25\r"));
    // The address prefix is taken off before the command is parsed, so the refusal quotes "R25"
    // without "@1".
    QCOMPARE(ask(pty, "@1R25\r"), QByteArray("?R25\r"));
    QCOMPARE(ask(pty, "X\r"), status);
    dispatcher.stop(true);
    vntest::removeMagnetGroups();
}

VN_TEST(tst_Legacy)
#include "tst_Legacy.moc"
