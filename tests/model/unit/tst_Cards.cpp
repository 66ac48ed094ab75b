// Daughter cards over a fake card tree: a new card asks and writes its
// configuration, an empty slot configured "None" asks nothing, a swapped
// card clears the channels that named it, a serial-number change keeps the
// device counts, a refused change drops the card, no parent accepts
// everything, the device letter overrides, the mother board, the registry
// look-ups, and a unit's load and shutdown of its cards.
#include "testmain.h"
#include "logcapture.h"

#include "../devices/UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNChannel.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDaughterCard.h"
#include "VNFakeCardTree.h"
#include "VNHalManager.h"
#include "VNMotherBoard.h"
#include "VNSignalFactory.h"
#include "VNValue.h"

#include <QTest>
#include <QWidget>

#include <memory>

using namespace VNModel;

namespace {

// The questions asked, and the answer to give.
QStringList s_questions;
// CardBench sets this back to true, so a test that wants a refusal must set it after making its
// bench.
bool s_answer = true;

// Stands in for the confirmation dialog, so no window waits for a click. Title and text are joined
// with "|" to let one string comparison cover both.
bool recordQuestion(QWidget*, const QString& title, const QString& text)
{
    s_questions << title + QLatin1Char('|') + text;
    return s_answer;
}

// Temperature sensors of the cards until the sensor class exists: plain
// devices on the card's HAL.
VNAbstractDevice* makeSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                             const QString& type, const QString& file, const QString&)
{
    // The last argument is not used. The device is configured before it is handed back, so the
    // card receives it ready for use.
    auto* device = new VNAbstractDevice(unit, card, hal, index, TEMPERATURE_SENSOR_TOKEN, type);
    device->configure(file);
    return device;
}

// A working directory with a fake tree, its HAL configuration and a unit.
struct CardBench {
    // Members are destroyed in reverse order, so the directory outlives the tree and the unit that
    // work with its files.
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    // Holds the HAL manager that was in place before the bench, until the destructor puts it back.
    std::unique_ptr<VNHalManager> previous;
    std::unique_ptr<VNAbstractUnit> unit;
    // Is not shown; it only gives load() a parent that is not null, which is what makes a card ask
    // its questions.
    QWidget parent;

    CardBench()
    {
        // The configuration file has to exist before the HAL manager that is given its path, and
        // the unit is made only once that manager is the current one.
        tree.writeHalConfig(dir.filePath(QStringLiteral("hal_cfg")));
        previous.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        // The questions and the answer are shared by all tests in the file, so each bench starts
        // by clearing what the last one left.
        s_questions.clear();
        s_answer = true;
        VNDaughterCard::ms_confirm = recordQuestion;
    }
    ~CardBench()
    {
        // The unit goes first, while the HAL manager its cards were loaded with is still current.
        // Then the earlier manager is put back, and the bench's own one, returned by the exchange,
        // is deleted.
        unit.reset();
        delete VNHalManager::replaceInstance(previous.release());
    }
    // Makes the directory if needed, so a slot without any configuration can be loaded too. Slot 3
    // gives "model_cfg/dev_cfg/card_3" below the working directory.
    QDir slotDir(int n) const
    {
        QDir d(dir.filePath(QStringLiteral("model_cfg/dev_cfg/card_") + QString::number(n)));
        QDir().mkpath(d.absolutePath());
        return d;
    }
    // Relative to the working directory, as its read, write and exists helpers are given paths;
    // slotDir() gives the full path instead.
    QString config(int n) const { return QStringLiteral("model_cfg/dev_cfg/card_") + QString::number(n) + "/config"; }
    // Loads slot n as start-up does, with a parent for the questions.
    VNDaughterCard* load(int n, bool withParent = true)
    {
        auto* card = new VNDaughterCard(unit.get(), n, DAUGHTER_BOARD_FLAG);
        QDir d = slotDir(n);
        // A card that fails to load has not been given to the unit, so it is deleted here, and
        // callers see null. Only a loaded card is added to the unit.
        if (!card->loadCard(&d, withParent ? &parent : nullptr)) {
            delete card;
            return nullptr;
        }
        unit->addCard(card);
        return card;
    }
};

} // namespace

class tst_Cards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newCardAsksAndWritesConfiguration();
    void emptySlotConfiguredNone();
    void swappedCardClearsChannels();
    void serialChangeKeepsCounts();
    void refusedChangeDropsTheCard();
    void noParentAcceptsEverything();
    void damagedCountBounded();
    void deviceLetters_data();
    void deviceLetters();
    void motherBoard();
    void registry();
    void unitLoadsAndShutsDown();
    void unreadableTemplate();
};

void tst_Cards::initTestCase()
{
    VNSignalFactory::getInstance();
    // The registration by letter serves the whole run, so it is made once, before any test loads a
    // card with a sensor.
    VNAbstractDevice::registerDeviceMaker(QLatin1Char('T'), makeSensor);
}

void tst_Cards::newCardAsksAndWritesConfiguration()
{
    CardBench b;
    b.tree.addDaughterCard(3, VNFakeCardTree::Temperature);
    VNDaughterCard* card = b.load(3);
    QVERIFY(card);
    // The slot had no configuration, so finding a card there counts as a change and asks exactly
    // one question.
    QCOMPARE(s_questions, QStringList{"Configuration Changed|DB3 has changed to board_type=temperature. Do you "
                                      "wish to accept the change?"});
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_SENSOR_NUM), QStringLiteral("1"));
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_CONTROLLER_NUM), QStringLiteral("0"));
    // The accepted configuration is on disk as soon as loading ends; the second load further down
    // depends on it.
    QVERIFY(b.dir.read(b.config(3)).contains(QStringLiteral("num_sensor=1")));
    QCOMPARE(card->getSensors().size(), 1);
    VNAbstractDevice* sensor = card->getSensors().first();
    // The identifier is made of the card's name, the device letter and an index counted from 1.
    QCOMPARE(sensor->getUID(true), QStringLiteral("DB3.T1"));
    // The sensor talks through its card's HAL and has none of its own.
    QCOMPARE(sensor->getHal(), card->getHal());
    QCOMPARE(sensor->getAttribute(DAUGHTER_BOARD_SERIAL_NUM, nullptr, QString()), QStringLiteral("1004"));
    QVERIFY(b.unit->getDevices().contains(sensor));

    // The next start finds the same card and asks nothing.
    delete card;
    b.unit->getCards();
    // Drops the question of the first load, so the check below sees the second load alone.
    s_questions.clear();
    QVERIFY(b.load(3));
    QVERIFY(s_questions.isEmpty());
}

void tst_Cards::emptySlotConfiguredNone()
{
    CardBench b;
    b.dir.write(b.config(5), QByteArray("board_type=None\n"));
    VNDaughterCard* card = b.load(5);
    QVERIFY(card);
    QVERIFY(s_questions.isEmpty());
    // An empty slot needs no file, so the one that says "None" is removed, while the card object
    // stays and can still be found by name.
    QVERIFY(!b.dir.exists(b.config(5)));
    QVERIFY(card->getSensors().isEmpty() && card->getControllers().isEmpty());
    QCOMPARE(VNDaughterCard::getCard(QStringLiteral("DB5")), card);
}

void tst_Cards::swappedCardClearsChannels()
{
    CardBench b;
    b.tree.addDaughterCard(2, VNFakeCardTree::Heater);
    QVERIFY(b.load(2));
    QCOMPARE(b.unit->getCards().first()->getAttribute(DAUGHTER_BOARD_CONTROLLER_NUM), QStringLiteral("1"));
    b.unit->setAttribute(QStringLiteral("channel.4"), QStringLiteral("DB2.H1"));
    // "DB21.H1" begins with "DB2", so clearing the channels of card DB2 reaches this one as well.
    b.unit->setAttribute(QStringLiteral("channel.5"), QStringLiteral("DB21.H1"));
    // Drops the card objects but leaves the channel texts and the configuration file, which is the
    // state a start finds after a card was swapped while the program was off.
    b.unit->deleteCards();

    // A temperature card in its place.
    b.tree.removeDaughterCard(2);
    b.tree.addDaughterCard(2, VNFakeCardTree::Temperature);
    s_questions.clear();
    VNDaughterCard* card = b.load(2);
    QVERIFY(card);
    QCOMPARE(s_questions.size(), 1);
    QVERIFY(s_questions.first().contains(QStringLiteral("DB2 has changed to board_type=temperature")));
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.4")), QStringLiteral("None"));
    // A prefix test, as channels name devices.
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.5")), QStringLiteral("None"));
    // The counts follow the new type: the heater's one controller becomes 0 and one sensor takes
    // its place.
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_SENSOR_NUM), QStringLiteral("1"));
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_CONTROLLER_NUM), QStringLiteral("0"));
}

void tst_Cards::serialChangeKeepsCounts()
{
    CardBench b;
    b.tree.addDaughterCard(1, VNFakeCardTree::Temperature);
    QVERIFY(b.load(1));
    b.unit->setAttribute(QStringLiteral("channel.2"), QStringLiteral("DB1.T1"));
    b.unit->deleteCards();
    // Only the serial number changes. The type stays the same, so the device count and the channel
    // that names DB1.T1 must survive the change, although the user is still asked.
    b.tree.setSlotFile(1, QStringLiteral("board_serial_num"), QStringLiteral("4711"));
    s_questions.clear();
    VNDaughterCard* card = b.load(1);
    QVERIFY(card);
    QCOMPARE(s_questions.size(), 1);
    QVERIFY(s_questions.first().contains(QStringLiteral("DB1 has changed to serial_num=4711")));
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_SENSOR_NUM), QStringLiteral("1"));
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.2")), QStringLiteral("DB1.T1"));
    // The new number is stored, so the file agrees with the card again.
    QVERIFY(b.dir.read(b.config(1)).contains(QStringLiteral("serial_num=4711")));
}

void tst_Cards::refusedChangeDropsTheCard()
{
    CardBench b;
    b.tree.addDaughterCard(4, VNFakeCardTree::Heater);
    s_answer = false;
    QVERIFY(!b.load(4));
    // Deleting the refused card also takes it out of the look-up by name.
    QVERIFY(!VNDaughterCard::getCard(QStringLiteral("DB4")));
    // A refusal writes nothing, so the slot is as unconfigured as before.
    QVERIFY(!b.dir.exists(b.config(4)));

    // A configured card that vanished: asked, refused, files kept.
    b.dir.write(b.config(6), QByteArray("board_type=heater\nnum_controller=1\n"));
    // The fake tree has no card in slot 6, so the file written above describes a card that is
    // gone; only the question about it should be counted.
    s_questions.clear();
    QVERIFY(!b.load(6));
    QCOMPARE(s_questions, QStringList{"Card not found|DB6 not found. Do you wish to accept the change?"});
    QVERIFY(b.dir.exists(b.config(6)));
}

void tst_Cards::noParentAcceptsEverything()
{
    CardBench b;
    b.dir.write(b.config(6), QByteArray("board_type=heater\nnum_controller=1\n"));
    // Without a parent the change is accepted and the recorder is not called at all, so the empty
    // list below is not just the effect of a "yes".
    VNDaughterCard* card = b.load(6, false);
    QVERIFY(card);
    QVERIFY(s_questions.isEmpty());
    // The vanished heater becomes "None", and its controller count falls from 1 to 0.
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_TYPE), QStringLiteral("None"));
    QCOMPARE(card->getAttribute(DAUGHTER_BOARD_CONTROLLER_NUM), QStringLiteral("0"));
}

// A device count beyond the one-digit device index comes from a damaged
// file: nine devices are made and the count is reported.
void tst_Cards::damagedCountBounded()
{
    CardBench b;
    b.tree.addDaughterCard(2, VNFakeCardTree::Heater);
    // The type agrees with the card in the tree, so the count is the only thing wrong in the file.
    b.dir.write(b.config(2), QByteArray("board_type=heater\nnum_controller=11003\n"));
    // Must exist before the load, since that is when the warning is logged.
    vntest::WarningCapture log;
    VNDaughterCard* card = b.load(2, false);
    QVERIFY(card);
    QCOMPARE(card->getControllers().size(), 9);
    // Devices are numbered from 1, so the ninth and last is H9; a tenth would need a second digit.
    QCOMPARE(card->getControllers().last()->objectName(), QStringLiteral("DB2.H9"));
    QCOMPARE(log.matching(QStringLiteral("DB2: num_controller=11003 is more than a card holds, 9 devices made")).size(),
             1);
}

void tst_Cards::deviceLetters_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("controllerConfig");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("letter");
    QTest::newRow("heater") << "temperature" << "" << 2 << "H";
    // In this mode a heater card in slot 1 or 3 gets the letter F, while slot 2 keeps H.
    QTest::newRow("gas jet slot 1") << "temperature Drovane" << "" << 1 << "F";
    QTest::newRow("gas jet slot 3") << "temperature Drovane" << "" << 3 << "F";
    QTest::newRow("gas jet slot 2") << "temperature Drovane" << "" << 2 << "H";
    // Each line of the file pairs a card with a letter. DB2 finds its own line and takes F; in the
    // next row only DB3 has a line, so DB2 falls back to H.
    QTest::newRow("configured letter") << "temperature" << "DB2 F\nDB3 G\n" << 2 << "F";
    QTest::newRow("other card's line") << "temperature" << "DB3 G\n" << 2 << "H";
}

void tst_Cards::deviceLetters()
{
    QFETCH(QString, mode);
    QFETCH(QString, controllerConfig);
    QFETCH(int, slot);
    QFETCH(QString, letter);
    CardBench b;
    VNDataManager* local = VNDataManager::getInstance();
    // The mode lives in a data manager shared by the whole program, so it is saved here and put
    // back after the load.
    const QString before = local->getAttribute(GUI_CFG_MODE);
    local->setAttribute(GUI_CFG_MODE, mode);
    if (!controllerConfig.isEmpty())
        b.dir.write(QStringLiteral("heaterControllerConfig.txt"), controllerConfig);
    b.tree.addDaughterCard(slot, VNFakeCardTree::Heater);
    VNDaughterCard* card = b.load(slot);
    // The letter is only fetched here and compared at the very end: a failing comparison returns
    // at once and would leave the changed mode behind for later tests. A card that failed to load
    // gives an empty letter.
    const QString got = card ? card->getDeviceType() : QString();
    local->setAttribute(GUI_CFG_MODE, before);
    QCOMPARE(got, letter);
}

void tst_Cards::motherBoard()
{
    CardBench b;
    b.tree.addMotherBoard(1, VNFakeCardTree::Temperature);
    // Has to be announced before the load; Qt Test fails the test if the message doesn't come. The
    // load still returns true despite this warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load Motherboard"));
    QVERIFY(VNMotherBoard::loadMotherBoard(b.unit.get(), b.unit->getDeviceConfigDir(), nullptr));
    // The two sides of the mother board keep separate files in one directory.
    QVERIFY(b.dir.exists(QStringLiteral("model_cfg/dev_cfg/motherboard/config")));
    QVERIFY(b.dir.exists(QStringLiteral("model_cfg/dev_cfg/motherboard/config_1")));
    VNDaughterCard* mb1 = VNDaughterCard::getCard(QStringLiteral("MB1"));
    QVERIFY(mb1);
    QVERIFY(mb1->isLoaded());
    QCOMPARE(mb1->getSensors().first()->getUID(true), QStringLiteral("MB1.T1"));
    // The heater side is absent here: configured "None", no question.
    QVERIFY(VNDaughterCard::getCard(QStringLiteral("MB0")));
    QCOMPARE(b.unit->getCards().size(), 3);
}

void tst_Cards::registry()
{
    CardBench b;
    b.tree.addDaughterCard(1, VNFakeCardTree::Temperature);
    b.tree.addDaughterCard(2, VNFakeCardTree::Heater);
    VNDaughterCard* t = b.load(1);
    VNDaughterCard* h = b.load(2);
    QVERIFY(t && h);
    t->getAttributes()->insert(DAUGHTER_BOARD_NICK, QStringLiteral("Sample"));
    QCOMPARE(VNDaughterCard::getCard(QStringLiteral("DB2")), h);
    QCOMPARE(VNDaughterCard::getCard(QStringLiteral("Sample")), t);
    // The heater card has no nickname, yet an empty name must not find it.
    QVERIFY(!VNDaughterCard::getCard(QString()));
    // The filter is a list of board types separated by spaces, so this one admits both cards.
    QString filter = QStringLiteral("temperature heater");
    QCOMPARE(VNDaughterCard::getCardList(&filter, true).size(), 2);
    QString heaters = QStringLiteral("heater");
    // The first argument puts "None" at the head of the list; in the call below it is false and
    // the entry is absent.
    QCOMPARE(VNDaughterCard::getUIDs(true, &heaters), (QStringList{"None", "DB2"}));
    // A card without a nickname is listed under its identifier, so the heater appears as DB2.
    QCOMPARE(VNDaughterCard::getNicknames(false, &filter), (QStringList{"Sample", "DB2"}));
}

void tst_Cards::unitLoadsAndShutsDown()
{
    CardBench b;
    b.tree.addDaughterCard(3, VNFakeCardTree::Temperature);
    b.unit->setAttribute(GUI_CFG_MODE, QStringLiteral("temperature"));
    // Start-up: the splash screen is no question's parent; answers are all yes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not exist, creating"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load Motherboard"));
    QVERIFY(b.unit->load(nullptr));
    // The guarded pointer turns null when the device is deleted, which lets the test check after
    // the shutdown that the sensor is really gone.
    QPointer<VNAbstractDevice> sensor = VNAbstractDevice::getDevice(nullptr, QStringLiteral("DB3.T1"));
    QVERIFY(sensor);
    QVERIFY(b.unit->getDevices().contains(sensor));
    b.unit->shutdown();
    QVERIFY(!sensor);
    QVERIFY(!VNDaughterCard::getCard(QStringLiteral("DB3")));
    QVERIFY(b.unit->getCards().isEmpty());
}

// Template devices named by the mode: a template of binary garbage is
// logged with its file name and its bytes escaped, and only readable text
// becomes "custom.txt".
void tst_Cards::unreadableTemplate()
{
    CardBench b;
    const QByteArray notes("<signals>\n__.Gain(Float):=1\n</signals>\n");
    b.dir.write(QStringLiteral("templates/notes"), notes);
    // The explicit length keeps what follows the zero byte; without it the array would end after
    // four bytes.
    b.dir.write(QStringLiteral("templates/junk"), QByteArray("\x01\x02\xff\xfe\x00garbage\x7f\n", 15));
    // Each word with a plus sign names a file in the templates directory.
    b.unit->setAttribute(GUI_CFG_MODE, QStringLiteral("temperature +notes +junk"));
    vntest::WarningCapture log;
    // One bad template doesn't fail the load: the readable one is still used.
    QVERIFY(b.unit->load(nullptr));
    // The result is exactly the text of the readable template, with nothing from the other one
    // mixed in.
    QCOMPARE(b.dir.read(QStringLiteral("custom.txt")), QString::fromLatin1(notes));
    QCOMPARE(log.matching(QStringLiteral("Template templates/junk is not readable text")).size(), 1);
    const QStringList failed = log.matching(QStringLiteral("Failed to create Script: .*templates/junk"));
    QVERIFY2(!failed.isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The garbage statement shows its bytes escaped; nothing unprintable is logged.
    const QString joined = failed.join(QLatin1Char('\n'));
    // The doubled backslashes look for the written-out text \x00, not for a zero byte.
    QVERIFY2(joined.contains(QLatin1String("\\x00garbage\\x7f")), qPrintable(joined));
    // Checked one character at a time, so a single raw control byte in a logged line fails the
    // test and shows that line.
    for (const QString& line : failed) {
        for (const QChar c : line)
            QVERIFY2(c.isPrint(), qPrintable(line));
    }
    b.unit->shutdown();
}

VN_TEST(tst_Cards)
#include "tst_Cards.moc"
