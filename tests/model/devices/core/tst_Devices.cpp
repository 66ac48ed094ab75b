// Devices defined by template files alone, over a fake card tree: template
// look-up, the HAL from the "hal" section, signals from the "signals"
// section acquired on every step, the integrity line, the attribute file
// (defaults, ".upd" merge, writing on destruction), status bits that stop
// and resume acquisition; the registry (duplicate UIDs, nicknames, look-ups,
// the factory by letter and by UID); and the device signals (ghosts,
// look-up by name, hidden signals, logging).
#include "testmain.h"

#include "../UnitFixture.h"
#include "remotepeer.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNInterface.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileManager.h"
#include "VNFileHal.h"
#include "VNProfile.h"
#include "VNScript.h"
#include "VNSignalFactory.h"
#include "VNValue.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

// A template device file: its HAL is the temperature card in slot 2
// (chip select 3), it reads "temp_param" and has a computed signal.
const QByteArray kStageTemplate = "<version=1.0>\n"
                                  "<hal>\n"
                                  "$spi1.3\n"
                                  "</hal>\n"
                                  "<signals>\n"
                                  "__.Reading(Float)<spi1.3{temp_param}>:=x\n"
                                  "__.Double(Float):=__.Reading*2\n"
                                  "</signals>\n";

// A working directory with a unit, a fake tree with a temperature card in
// slot 2 and its file HAL.
struct Bench {
    // The order of the members matters: they are destroyed from last to first, so the unit goes
    // before the HAL, and both go before the card tree and the directory they work on.
    vntest::WorkDir dir;
    VNFakeCardTree tree;
    std::unique_ptr<VNFileHal> hal;
    std::unique_ptr<VNAbstractUnit> unit;

    Bench()
    {
        // The card offers the two files the tests change: temp_param, read by the template's
        // Reading signal, and status, read as the alarm word.
        tree.addDaughterCard(2, VNFakeCardTree::Temperature, {{QStringLiteral("temp_param"), QStringLiteral("12.5")},
                                                              {QStringLiteral("status"), QStringLiteral("0")}});
        hal = std::make_unique<VNFileHal>(QDir(tree.slotPath(2)), QStringLiteral("board_type"),
                                          QStringLiteral("board_text"));
        // The letter in the file name is the type letter that make() gives its devices. Bit 0x1 is
        // the stop bit used by stopBitsStopAcquisition(), 0x2 raises an alarm without stopping. It
        // is written before a device can look for it.
        dir.write(QStringLiteral("statusX.txt"), QByteArray("Stopped(0x1|F1)\nHot(0x2|C2)\n"));
        unit = std::make_unique<VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
    }
    ~Bench()
    {
        // The unit is released first, while the HAL and the card files are still there.
        unit.reset();
        hal.reset();
    }

    // Index -1 makes the name itself the UID, without a letter and number behind it. The HAL is
    // passed as null so that the device has to find it through its template. The caller deletes
    // the result, and must do so before the Bench goes; it is null when the integrity check
    // refuses the template.
    VNAbstractDevice* make(const QString& name, bool validate = false)
    {
        return VNAbstractDevice::getInstance(unit.get(), name, nullptr, -1, QStringLiteral("X"),
                                             name + QStringLiteral("_cfg"), validate);
    }
    double reading(VNAbstractDevice* device, const QString& name)
    {
        VNAbstractSignal* s = device->getSignalByName(name);
        // A missing signal gives NaN, which equals no expected number, so the comparison fails
        // instead of a null pointer being followed.
        return s ? s->getValue() : VNNaN;
    }
};

} // namespace

// Qt Test runs initTestCase() once, then each slot; a slot with a partner ending in _data runs
// once per row of that partner. Each run builds its own Bench or WorkDir, so files and devices do
// not carry over from one row to the next. Only the signal factory and the static registries are
// shared, which is why the tests delete their devices.
class tst_Devices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void templateDeviceAcquires();
    void templateLookUp();
    void integrityLine_data();
    void integrityLine();
    void attributeFileLifecycle();
    void unreadableUpdateFileIsDeleted();
    void stopBitsStopAcquisition();
    void duplicateUidsAndRegistry();
    void nicknameVeto_data();
    void nicknameVeto();
    void lookUps();
    void factory();
    void ghostSignalsAreReused();
    void signalByName_data();
    void signalByName();
    void attributeOrSignalAccess();
    void logSignalsWritesOneFilePerSignal_data();
    void logSignalsWritesOneFilePerSignal();
    void unitTickAcquiresEveryDevice();
    void savedConfigurationHoldsDeviceFiles();
    void remoteDeviceOverTheRemoteUnitProtocol();
};

void tst_Devices::initTestCase()
{
    VNSignalFactory::getInstance();
}

void tst_Devices::templateDeviceAcquires()
{
    Bench b;
    b.dir.write(QStringLiteral("templates/Stage"), kStageTemplate);
    VNAbstractDevice* device = b.make(QStringLiteral("Stage"));
    QVERIFY(device);
    QCOMPARE(device->getUID(true), QStringLiteral("Stage"));
    // No HAL was handed to make(); the device matched the "$spi1.3" line of its template with the
    // card in slot 2.
    QCOMPARE(device->getHal(), b.hal.get());
    QCOMPARE(device->getNickname(false), QStringLiteral("Stage"));
    QCOMPARE(VNAbstractDevice::getDevice(nullptr, QStringLiteral("Stage")), device);

    QSignalSpy acquiring(device, &VNAbstractDevice::acquiring);
    device->executeAcquisition();
    // A step that runs announces itself twice, at its start and at its end. A stopped or disabled
    // device emits only one signal, with false.
    QCOMPARE(acquiring.count(), 2);
    QCOMPARE(b.reading(device, QStringLiteral("Reading")), 12.5);
    // The computed signal is worked out in the same step, after the value it depends on: 12.5 * 2
    // = 25.
    QCOMPARE(b.reading(device, QStringLiteral("Double")), 25.0);
    // The second step must read the card file again; a value kept from the first step would still
    // be 12.5.
    b.tree.setSlotFile(2, QStringLiteral("temp_param"), QStringLiteral("3.25"));
    device->executeAcquisition();
    QCOMPARE(b.reading(device, QStringLiteral("Reading")), 3.25);
    // The name comes from make(), which adds "_cfg" to the device name.
    QVERIFY(b.dir.exists(QStringLiteral("Stage_cfg")));
    delete device;
    // Destruction takes the device out of the registry, so a later look-up cannot return a
    // dangling pointer.
    QVERIFY(!VNAbstractDevice::getDevice(nullptr, QStringLiteral("Stage")));
}

void tst_Devices::templateLookUp()
{
    Bench b;
    // Separate files per reader when the direct file is missing.
    b.dir.write(QStringLiteral("templates/Attributes/Probe"), QByteArray("gain(Float)=2.5\n"));
    b.dir.write(QStringLiteral("templates/signals/Probe"), kStageTemplate);
    VNAbstractDevice* probe = b.make(QStringLiteral("Probe"));
    QVERIFY(probe);
    QCOMPARE(probe->getAttribute(QStringLiteral("gain"), nullptr, QString()), QStringLiteral("2.5"));
    QVERIFY(probe->getSignalByName(QStringLiteral("Reading")));
    // The argument names the sub-directory to fall back on when templates/Probe does not exist.
    QCOMPARE(probe->templateFile(QStringLiteral("/signals/")), QStringLiteral("templates/signals/Probe"));

    // The direct file wins.
    b.dir.write(QStringLiteral("templates/Probe"), QByteArray("<signals>\n__.Other(Float):=1\n</signals>\n"));
    // The same call on the same device now gives another path, so the answer follows the files on
    // disk and is not fixed when the device is made.
    QCOMPARE(probe->templateFile(QStringLiteral("/signals/")), QStringLiteral("templates/Probe"));
    delete probe;
}

void tst_Devices::integrityLine_data()
{
    // "hashed" writes a hash line into the template, "edited" appends a signal line afterwards,
    // and "made" tells whether the factory should return a device.
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<bool>("made");
    // Validation is asked for in this row too: a template without a hash line is accepted, so only
    // a hash that does not match leads to refusal.
    QTest::newRow("no hash line passes") << false << false << true;
    QTest::newRow("valid hash") << true << false << true;
    QTest::newRow("edited after hashing") << true << true << false;
}

void tst_Devices::integrityLine()
{
    QFETCH(bool, hashed);
    QFETCH(bool, edited);
    QFETCH(bool, made);
    Bench b;
    // The unit's serial number is part of the check. It has to be the same text that is given to
    // script.validate() below, or the valid row would be refused as well.
    b.unit->getAttributes()->add(QStringLiteral("%Serial Number=SN4711"), nullptr, true);
    b.dir.write(QStringLiteral("templates/Stage"), kStageTemplate);
    if (hashed) {
        // This call puts the hash line into the file on disk, where the factory reads it again. It
        // must come before the edit, since the edit is meant to spoil a finished hash.
        VNScript script(nullptr, QStringLiteral("templates/Stage"));
        QVERIFY(script.validate(QByteArrayLiteral("SN4711"), 0, true));
    }
    if (edited)
        b.dir.write(QStringLiteral("templates/Stage"), b.dir.read(QStringLiteral("templates/Stage")) + "X(Float):=1\n");
    // Qt Test fails a test whose expected message never arrives, so the warning is announced for
    // the refused row only.
    if (!made)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("integrity"));
    std::unique_ptr<VNAbstractDevice> device(b.make(QStringLiteral("Stage"), true));
    // Refusal shows as a null result from the factory.
    QCOMPARE(device != nullptr, made);
}

void tst_Devices::attributeFileLifecycle()
{
    Bench b;
    // One file for every reader: the attributes in their own section.
    b.dir.write(QStringLiteral("templates/Stage"),
                kStageTemplate + "<attributes>\ngain(Float{0,10})=2.5\n</attributes>\n");
    // Stage_cfg does not exist yet, so this first device starts from the template's defaults and
    // writes them out.
    VNAbstractDevice* device = b.make(QStringLiteral("Stage"));
    QVERIFY(device);
    delete device;
    // Defaults written when the file was missing; destruction wrote it again
    // and kept the previous one.
    QVERIFY(b.dir.read(QStringLiteral("Stage_cfg")).contains(QStringLiteral("gain=2.5")));
    // The ".old" file proves that there were two writes: the first created Stage_cfg, and the one
    // on destruction moved it aside.
    QVERIFY(b.dir.exists(QStringLiteral("Stage_cfg.old")));

    // A pending update is merged through the checks, saved and deleted.
    b.dir.write(QStringLiteral("Stage_cfg.upd"), QByteArray("gain=70\nnickname=Cold\n"));
    // 70 lies outside the declared range {0,10}, so this line alone is refused with a warning. The
    // nickname in the same update is still taken over.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused gain=70"));
    device = b.make(QStringLiteral("Stage"));
    QVERIFY(!b.dir.exists(QStringLiteral("Stage_cfg.upd")));
    // The refused value leaves the default 2.5 standing and is not clipped to the limit 10.
    QCOMPARE(device->getAttribute(QStringLiteral("gain"), nullptr, QString()), QStringLiteral("2.5"));
    QCOMPARE(device->getNickname(false), QStringLiteral("Cold"));
    // The merged result is on disk while the device is still alive, so it does not depend on the
    // write at destruction.
    QVERIFY(b.dir.read(QStringLiteral("Stage_cfg")).contains(QStringLiteral("nickname=Cold")));
    delete device;
}

void tst_Devices::unreadableUpdateFileIsDeleted()
{
    Bench b;
    b.dir.write(QStringLiteral("templates/Stage"),
                kStageTemplate + "<attributes>\ngain(Float{0,10})=2.5\n</attributes>\n");
    // Making and deleting a device once leaves a complete Stage_cfg, which serves as the reference
    // for the comparison at the end.
    delete b.make(QStringLiteral("Stage"));
    // One that cannot be read is deleted all the same; the file stays.
    const QString before = b.dir.read(QStringLiteral("Stage_cfg"));
    // 9 is inside the range {0,10}, so it would be accepted if the file were read. Finding 2.5
    // afterwards therefore shows that it was not.
    b.dir.write(QStringLiteral("Stage_cfg.upd"), QByteArray("gain=9\n"));
    QFile::setPermissions(b.dir.filePath(QStringLiteral("Stage_cfg.upd")), QFileDevice::Permissions());
    // An account with full rights, such as root, opens the file in spite of the cleared
    // permissions. The case cannot be set up then, and the test is skipped.
    if (QFile(b.dir.filePath(QStringLiteral("Stage_cfg.upd"))).open(QIODevice::ReadOnly))
        QSKIP("running with rights that read any file");
    VNAbstractDevice* device = b.make(QStringLiteral("Stage"));
    QVERIFY(!b.dir.exists(QStringLiteral("Stage_cfg.upd")));
    QCOMPARE(device->getAttribute(QStringLiteral("gain"), nullptr, QString()), QStringLiteral("2.5"));
    delete device;
    // The write at destruction must give the same text again, so the failed update has left no
    // trace.
    QCOMPARE(b.dir.read(QStringLiteral("Stage_cfg")), before);
}

void tst_Devices::stopBitsStopAcquisition()
{
    Bench b;
    b.dir.write(QStringLiteral("templates/Stage"), kStageTemplate);
    std::unique_ptr<VNAbstractDevice> device(b.make(QStringLiteral("Stage")));
    QVERIFY(device);
    device->executeAcquisition();
    QCOMPARE(b.reading(device.get(), QStringLiteral("Reading")), 12.5);

    // The stop bit read from the card stops the device ...
    b.tree.setSlotFile(2, QStringLiteral("status"), QStringLiteral("1"));
    // With all bits set the argument stands for "read the word from the card". The status file
    // holds 1 here, which is the stop bit.
    device->processAlarms(0xFFFFFFFFu);
    QVERIFY(device->isStopped());
    // The card value changes while the device is stopped, so the old reading of 12.5 below proves
    // that nothing was acquired.
    b.tree.setSlotFile(2, QStringLiteral("temp_param"), QStringLiteral("4"));
    QSignalSpy acquiring(device.get(), &VNAbstractDevice::acquiring);
    device->executeAcquisition();
    // One signal with false and no second one: the step was announced as not acquiring and ended
    // there.
    QCOMPARE(acquiring.count(), 1);
    QCOMPARE(acquiring.at(0).at(0).toBool(), false);
    QCOMPARE(b.reading(device.get(), QStringLiteral("Reading")), 12.5);

    // ... until a later pass finds it clear.
    b.tree.setSlotFile(2, QStringLiteral("status"), QStringLiteral("0"));
    // Alarm processing goes on reading the card while the device is stopped; otherwise a cleared
    // bit would never be noticed and acquisition could not resume.
    device->processAlarms(0xFFFFFFFFu);
    QVERIFY(!device->isStopped());
    device->executeAcquisition();
    QCOMPARE(b.reading(device.get(), QStringLiteral("Reading")), 4.0);

    // An unreadable status leaves the word as it was.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Stage Hot"));
    // Any other argument is taken as the status word itself: the card file still holds 0, yet bit
    // 0x2 raises the Hot message.
    device->processAlarms(0x2);
    b.tree.removeFile(b.tree.slotPath(2), QStringLiteral("status"));
    // getStatus() tries the card, finds no file and returns the last word, 0x2, instead of
    // reporting 0, which would look like a cleared alarm.
    QCOMPARE(device->getStatus(), 0x2u);
}

void tst_Devices::duplicateUidsAndRegistry()
{
    Bench b;
    // Card text, index and letter are the same for both devices, so both get the UID MB1.T1.
    auto* first = new VNAbstractDevice(b.unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("T1"),
                                       QStringLiteral("T"));
    first->configure(QString());
    QCOMPARE(first->getUID(true), QStringLiteral("MB1.T1"));
    auto* second = new VNAbstractDevice(b.unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("T1"),
                                        QStringLiteral("T"));
    second->configure(QString());
    // The nickname has to stay unique even when the UID is not, so a number in brackets is added.
    QCOMPARE(second->getNickname(false), QStringLiteral("MB1.T1(0)"));
    // The registry holds one entry per UID and the later device takes it over. A destructor must
    // therefore remove the entry only if it still points to its own device.
    QCOMPARE(VNAbstractDevice::ms_devices.find(QStringLiteral("MB1.T1")), second);
    // The first going does not take the second's entry with it.
    delete first;
    QCOMPARE(VNAbstractDevice::ms_devices.find(QStringLiteral("MB1.T1")), second);
    QCOMPARE(VNAbstractDevice::getDevice(nullptr, QStringLiteral("MB1.T1(0)")), second);

    // Index 0: the bare UID is the card text.
    VNAbstractDevice board(b.unit.get(), QStringLiteral("MB0"), nullptr, 0, QStringLiteral("x"), QStringLiteral("T"));
    // An index above 0 adds the letter and number, as in MB1.T1; index 0 adds nothing.
    QCOMPARE(board.getDeviceUID(), QStringLiteral("MB0"));
    delete second;
    QVERIFY(!VNAbstractDevice::ms_devices.contains(QStringLiteral("MB1.T1")));
}

void tst_Devices::nicknameVeto_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "Sample" << true;
    // Until a nickname is set it equals the UID, and a device must not see itself as the clash.
    QTest::newRow("own nickname again") << "DB3.T1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading digit") << "1st" << false;
    // UIDs and nicknames share one name space in look-ups, so a name taken by another device in
    // either form is refused.
    QTest::newRow("other device's UID") << "DB4.T1" << false;
    QTest::newRow("other device's nickname") << "Neighbour" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("line break") << "a\nb" << false;
}

void tst_Devices::nicknameVeto()
{
    QFETCH(QString, nickname);
    QFETCH(bool, accepted);
    Bench b;
    VNAbstractDevice mine(b.unit.get(), QStringLiteral("DB3"), nullptr, 1, QStringLiteral("T"), QStringLiteral("T"));
    mine.configure(QString());
    VNAbstractDevice other(b.unit.get(), QStringLiteral("DB4"), nullptr, 1, QStringLiteral("T"), QStringLiteral("T"));
    other.configure(QString());
    // Look-ups with a unit other than the data manager walk its device list.
    b.unit->addDevices({&mine, &other});
    // Sets up the row that asks for a nickname already in use.
    QVERIFY(other.setNickname(QStringLiteral("Neighbour")));
    const QString before = mine.getNickname(false);
    QCOMPARE(mine.setNickname(nickname), accepted);
    // A refused name leaves the former nickname in force.
    QCOMPARE(mine.getNickname(false), accepted ? nickname : before);
}

void tst_Devices::lookUps()
{
    Bench b;
    VNAbstractDevice sensor(b.unit.get(), QStringLiteral("DB3"), nullptr, 1, QStringLiteral("T"), QStringLiteral("T"));
    sensor.configure(QString());
    VNAbstractDevice heater(b.unit.get(), QStringLiteral("DB4"), nullptr, 1, QStringLiteral("H"), QStringLiteral("H"));
    heater.configure(QString());
    QVERIFY(sensor.setNickname(QStringLiteral("Sample")));

    // An empty name finds nothing, not the first device.
    QVERIFY(!VNAbstractDevice::getDevice(nullptr, QString()));
    QCOMPARE(VNAbstractDevice::getDevice(nullptr, QStringLiteral("DB3.T1")), &sensor);
    QCOMPARE(VNAbstractDevice::getDevice(nullptr, QStringLiteral("Sample")), &sensor);
    // A null unit searches all registered devices; these two were never added to the Bench unit's
    // list.
    QCOMPARE(VNAbstractDevice::getUID(nullptr, QStringLiteral("Sample")), QStringLiteral("DB3.T1"));
    QCOMPARE(VNAbstractDevice::getNickname(nullptr, QStringLiteral("DB3.T1")), QStringLiteral("Sample"));
    // A name that belongs to no device comes back unchanged, so callers cannot tell from the
    // result alone that the look-up failed.
    QCOMPARE(VNAbstractDevice::getUID(nullptr, QStringLiteral("Nobody")), QStringLiteral("Nobody"));

    // setNickname with the full UID stores the bare UID.
    QVERIFY(sensor.setNickname(QStringLiteral("DB3.T1")));
    QCOMPARE(sensor.getNickname(true), QStringLiteral("DB3.T1"));

    const QString temperature = QStringLiteral("T");
    const QString none = QStringLiteral("Q");
    // The type letter filters the list, which leaves out DB4.H1. The "None" entry is put in front
    // and stays even if no device matches, as the next check with letter Q shows.
    QCOMPARE(VNAbstractDevice::getUIDs(nullptr, true, &temperature, false), (QStringList{"None", "DB3.T1"}));
    QCOMPARE(VNAbstractDevice::getUIDs(nullptr, true, &none, false), QStringList{"None"});
    QCOMPARE(VNAbstractDevice::getNicknames(nullptr, false, &temperature), QStringList{"DB3.T1"});

    // An attribute can be addressed as attribute@device or device.attribute. The UID contains a
    // point itself, so the second form has to be split at the last point: DB3.T1 and nickname.
    VNValue* byAt = VNAbstractDevice::getAttributePointer(nullptr, QStringLiteral("nickname@DB3.T1"));
    QVERIFY(byAt);
    QCOMPARE(VNAbstractDevice::getAttributePointer(nullptr, QStringLiteral("DB3.T1.nickname")), byAt);
    // Without a device part there is nothing to search in, and the result is null.
    QVERIFY(!VNAbstractDevice::getAttributePointer(nullptr, QStringLiteral("nickname")));
    QVERIFY(!VNAbstractDevice::getAttributePointer(nullptr, QStringLiteral("nickname@DB9.T1")));
}

void tst_Devices::factory()
{
    Bench b;
    // Letters without a device class yet give null with a warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid device name when creating device: DB1.Q2"));
    QVERIFY(!VNAbstractDevice::getInstance(b.unit.get(), QStringLiteral("DB1"), nullptr, 2, QStringLiteral("Q"),
                                           QString(), false));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid device name when creating device: nodot"));
    // The UID form needs a point followed by a letter and a number. "nodot" lacks the point, and
    // "DB1.T" in the next check lacks the number.
    QVERIFY(!VNAbstractDevice::getInstance(nullptr, QStringLiteral("nodot"), nullptr));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid device name when creating device: DB1.T"));
    QVERIFY(!VNAbstractDevice::getInstance(nullptr, QStringLiteral("DB1.T"), nullptr));

    // By UID: a template device of the data manager, file under "devices".
    std::unique_ptr<VNAbstractDevice> device(VNAbstractDevice::getInstance(nullptr, QStringLiteral("UIDX.X1"), nullptr));
    QVERIFY(device);
    // UIDX.X1 is taken apart into card text UIDX, letter X and index 1. The card text then serves
    // as template name and as folder and file name below "devices".
    QCOMPARE(device->getUID(true), QStringLiteral("UIDX.X1"));
    QCOMPARE(device->getTypeFlag(), QStringLiteral("X"));
    QCOMPARE(device->getTemplateName(), QStringLiteral("UIDX"));
    QCOMPARE(device->getDeviceFile(), QStringLiteral("devices/UIDX/UIDX"));
    // The null unit was replaced by the data manager.
    QCOMPARE(device->getUnit(), VNDataManager::getInstance());
    // There is no QObject parent that would delete the device, so the unique_ptr is its only
    // owner.
    QVERIFY(!device->parent());
}

void tst_Devices::ghostSignalsAreReused()
{
    Bench b;
    VNAbstractDevice device(b.unit.get(), QStringLiteral("DB3"), nullptr, 1, QStringLiteral("T"), QStringLiteral("T"));
    device.configure(QString());
    VNAbstractSignal* s = device.createSignal(QStringLiteral("Temp"), QStringLiteral("Float"), QStringLiteral("1"),
                                              true, QString());
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("DB3.T1.Temp")), s);
    // Clearing does not destroy the signals. They leave the list and the registry and lose their
    // values, but the objects live on, so pointers held elsewhere, like s here, stay valid.
    device.clearSignalList();
    QVERIFY(device.getSignalList(false).isEmpty());
    QVERIFY(!VNAbstractSignal::getSignal(QStringLiteral("DB3.T1.Temp")));
    QVERIFY(std::isnan(s->getValue()));

    VNAbstractSignal* again = device.createSignal(QStringLiteral("Temp"), QStringLiteral("Float"), QStringLiteral("5"),
                                                  true, QString());
    // Creating a signal of the same name revives the old object, so holders of the pointer see the
    // new signal without looking it up again.
    QCOMPARE(again, s);
    QCOMPARE(VNAbstractSignal::getSignal(QStringLiteral("DB3.T1.Temp")), s);
    QCOMPARE(device.getSignalList(false).size(), 1);
    // The expression is the constant 5, so a value is there without an acquisition step; the
    // former 1 is gone.
    QCOMPARE(s->getValue(), 5.0);

    // The names follow the nickname; the path keeps the UID.
    QVERIFY(device.setNickname(QStringLiteral("Sample")));
    // Files and expressions can rely on the path while the user renames the device; only the
    // displayed name changes.
    QCOMPARE(s->getName(NF_FULL_NAME), QStringLiteral("Sample.Temp"));
    QCOMPARE(s->getUID(NF_FULL_NAME), QStringLiteral("DB3.T1.Temp"));
}

void tst_Devices::signalByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("found");  // own name of the signal found, empty for none
    QTest::newRow("short name") << "Temperature" << "Temperature";
    // The text after the last point is compared with the device's own signals.
    QTest::newRow("after the last point") << "MB1.T1.Temperature" << "Temperature";
    QTest::newRow("hidden by short name") << "Raw" << "Raw";
    QTest::newRow("registry by path") << "MB1.T1.Raw" << "Raw";
    QTest::newRow("unknown") << "Nothing" << "";
}

void tst_Devices::signalByName()
{
    QFETCH(QString, name);
    QFETCH(QString, found);
    Bench b;
    VNAbstractDevice device(b.unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("T"), QStringLiteral("T"));
    device.configure(QString());
    device.createSignal(QStringLiteral("Temperature"), QStringLiteral("Float"), QStringLiteral("1"), true, QString());
    VNAbstractSignal* raw =
        device.createSignal(QStringLiteral("Raw"), QStringLiteral("Float"), QStringLiteral("2"), false, QString());
    // This second step with the visible flag false is what makes Raw a hidden signal for the rows
    // above.
    device.modifySignal(raw, QStringLiteral("Raw"), QStringLiteral("Float"), QStringLiteral("2"), false, QString());
    VNAbstractSignal* s = device.getSignalByName(name);
    // The "unknown" row finds no signal; the null pointer is turned into an empty text to match
    // its column.
    QCOMPARE(s ? s->getName(NF_SIGNAL_NAME) : QString(), found);
    // Hidden signals are not acquired.
    QCOMPARE(device.getSignalList(false).size(), 1);
    // The flag asks for hidden signals as well: Temperature alone without it, Temperature and Raw
    // with it.
    QCOMPARE(device.getSignalList(true).size(), 2);
}

void tst_Devices::attributeOrSignalAccess()
{
    Bench b;
    VNAbstractDevice device(b.unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("T"), QStringLiteral("T"));
    device.configure(QString());
    device.getAttributes()->add(QStringLiteral("limit(Float{0,10})=5"), nullptr, true);
    device.createSignal(QStringLiteral("Out"), QStringLiteral("Float"), QStringLiteral("0"), true, QString());

    // 1 means that the value was set, and a negative result that it was not.
    QCOMPARE(device.setAttribute(QStringLiteral("limit"), QStringLiteral("7"), false), 1);
    QVERIFY(device.setAttribute(QStringLiteral("limit"), QStringLiteral("70"), false) < 0);
    // The refused 70 has not replaced the 7.
    QCOMPARE(device.getAttributeValue(QStringLiteral("limit")), 7.0);
    // Out is no attribute, so the call falls through to the signal of that name. The getters below
    // follow the same path.
    QCOMPARE(device.setAttribute(QStringLiteral("Out"), QStringLiteral("3"), false), 1);
    QCOMPARE(device.getAttributeValue(QStringLiteral("Out")), 3.0);
    QCOMPARE(device.setAttributeValue(QStringLiteral("Out"), 4), 1);
    // Compared as a number, so that the way the signal formats its text does not matter.
    QCOMPARE(device.getAttribute(QStringLiteral("Out"), nullptr, QString()).toDouble(), 4.0);
    QCOMPARE(device.setAttribute(QStringLiteral("nothing"), QStringLiteral("1"), false), -1);
    QCOMPARE(device.setAttributeValue(QStringLiteral("nothing"), 1), -1);
    QVERIFY(std::isnan(device.getAttributeValue(QStringLiteral("nothing"))));
    QCOMPARE(device.getAttribute(QStringLiteral("nothing"), nullptr, QStringLiteral("dflt")), QStringLiteral("dflt"));
    // Neither the failed setting nor the reads with a default have created the attribute.
    QVERIFY(!device.getAttributes()->getAttribute(QStringLiteral("nothing")));
    QVERIFY(device.getAttributeOptionsList(QString(), true, nullptr).isEmpty());
}

void tst_Devices::logSignalsWritesOneFilePerSignal_data()
{
    // "directory" is the argument for logSignals(), "folder" the place where the files are
    // expected, and "prefix" the text expected before the signal name.
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("working folder") << QString() << QString(".") << QString();
    QTest::newRow("folder") << QString("logs/") << QString("logs") << QString();
    // What follows the last slash is a name prefix and not a folder. Its colon turns into an
    // underscore, which gives run 1_MB1.T1.A.raw.
    QTest::newRow("folder and name prefix") << QString("logs/run 1:") << QString("logs") << QString("run 1_");
    // The unit passes its "dir.log" folder.
    QTest::newRow("unit log") << QString("unit") << QString("logs") << QString();
}

void tst_Devices::logSignalsWritesOneFilePerSignal()
{
    QFETCH(QString, directory);
    QFETCH(QString, folder);
    QFETCH(QString, prefix);
    Bench b;
    // The folder has to exist before logging is switched on.
    QVERIFY(QDir(b.dir.path()).mkpath(QStringLiteral("logs")));
    auto* device = new VNAbstractDevice(b.unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("T"),
                                        QStringLiteral("T"));
    device->configure(QString());
    b.unit->addDevice(device);
    b.unit->setAttribute(GUI_CFG_LOG_CFG_FILE, QStringLiteral("logs"));
    device->createSignal(QStringLiteral("A"), QStringLiteral("Float"), QString(), true, QString());
    VNAbstractSignal* hidden =
        device->createSignal(QStringLiteral("B"), QStringLiteral("Float"), QString(), false, QString());
    // Hides signal B; it must be logged like the visible one.
    device->modifySignal(hidden, QStringLiteral("B"), QStringLiteral("Float"), QString(), false, QString());
    auto log = [&](bool on) {
        // The word "unit" in the row is a marker, not a path: logging then goes through the unit,
        // which reaches the device through its list and takes the folder from its own attribute.
        if (directory == QLatin1String("unit"))
            b.unit->log(on, QString());
        else
            device->logSignals(on, directory);
    };
    log(true);
    for (int i = 0; i < 2; ++i) {
        // The time is taken once per pass, before the values, so A and B share it. The two passes
        // write 10 and then 11.
        VNAbstractSignal::timeScan();
        for (const QPointer<VNAbstractSignal>& s : device->getSignalList(true))
            s->refreshValue(10 + i);
    }
    // Logging ends before the folder is examined.
    log(false);
    const QDir logs(QDir(b.dir.path()).filePath(folder));
    // QDir sorts by name, so the order A, B is fixed. An exact list also shows that no further
    // .raw file was written.
    QCOMPARE(logs.entryList({QStringLiteral("*.raw")}, QDir::Files),
             QStringList({prefix + "MB1.T1.A.raw", prefix + "MB1.T1.B.raw"}));
    // The visible names are unchanged.
    QCOMPARE(hidden->getName(NF_FULL_NAME), QStringLiteral("MB1.T1.B"));
    // The history comes back from the same files.
    if (directory == QLatin1String("unit")) {
        // The values in memory are dropped first, so the entries counted afterwards can only come
        // from the files.
        hidden->clear();
        b.unit->loadHistory(QString());
        QVERIFY(hidden->getHistory(false) && hidden->getHistory(false)->getCount() > 0);
    }
}

void tst_Devices::unitTickAcquiresEveryDevice()
{
    Bench b;
    b.dir.write(QStringLiteral("templates/Stage"), kStageTemplate);
    b.dir.write(QStringLiteral("templates/Probe"), kStageTemplate);
    VNAbstractDevice* stage = b.make(QStringLiteral("Stage"));
    VNAbstractDevice* probe = b.make(QStringLiteral("Probe"));
    QVERIFY(stage && probe);
    // Stage is given twice but listed once; a double entry would be acquired twice per tick.
    b.unit->addDevices({stage, probe, stage});
    QCOMPARE(b.unit->getDevices().size(), 2);
    // The counters are raised in the unit's thread and read in the test's thread, so they must be
    // atomic.
    std::atomic<int> stageTicks{0};
    std::atomic<int> probeTicks{0};
    // The direct connection runs the lambda at once in the emitting thread. Adding the flag counts
    // only the true at the start of a step, since the false at its end adds 0.
    connect(stage, &VNAbstractDevice::acquiring, stage, [&](bool on) { stageTicks += on; }, Qt::DirectConnection);
    connect(probe, &VNAbstractDevice::acquiring, probe, [&](bool on) { probeTicks += on; }, Qt::DirectConnection);
    b.unit->setAttribute(SPI_HEARTBEAT_MS, QStringLiteral("20"));
    b.unit->start();
    // The macro keeps checking until the condition holds or its time runs out, as the ticks arrive
    // from another thread.
    QTRY_VERIFY(stageTicks.load() >= 3);
    b.tree.setSlotFile(2, QStringLiteral("temp_param"), QStringLiteral("8.5"));
    // Both devices read the same card, so the change made while the unit runs has to reach Probe
    // on one of the next ticks.
    QTRY_COMPARE(b.reading(probe, QStringLiteral("Reading")), 8.5);
    // The thread must have ended before the counters are compared and the devices deleted, or a
    // tick could still use them. The counts may differ by one if the end falls between the two
    // devices.
    b.unit->stop();
    b.unit->quit();  // the thread ends for good
    QVERIFY(b.unit->wait(2000));
    // One acquisition of each device per tick.
    QVERIFY(qAbs(stageTicks.load() - probeTicks.load()) <= 1);
    delete stage;
    // A deleted device drops out of the unit's list on its own, leaving no dangling entry.
    QCOMPARE(b.unit->getDevices().size(), 1);
    delete probe;
}

// A device on a remote-unit HAL, against a scripted peer: its common
// attributes name the remote device, its signals are read one request
// each, a poll text replaces them by one request per step, and a device
// switched off does not acquire.
void tst_Devices::remoteDeviceOverTheRemoteUnitProtocol()
{
    // The scripted peer is a Python program, so without the interpreter the test is skipped and
    // not failed.
    if (!vntest::RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    vntest::WorkDir dir;
    vntest::RemotePeer peer;
    QVERIFY(peer.isReady());
    // The settings are separated by real line breaks, while the eol value is the two characters
    // backslash and n, left for the interface to interpret. The port is the one the peer is
    // listening on.
    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(
        QStringLiteral("RDEV"), QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,100")
                                    .arg(peer.port())));
    QScopedPointer<VNCommsHal> hal(new VNCommsHal(wrapper.data()));
    // The interface is opened only after its thread runs. The test then waits until both the peer
    // and the HAL report the connection, so the first request cannot be lost.
    QTRY_VERIFY(wrapper->interface()->isRunning());
    wrapper->requestOpenInterface();
    QVERIFY(peer.waitFor("CONNECTED"));
    QTRY_VERIFY(hal->isActive());

    std::unique_ptr<VNAbstractDevice> device(new VNAbstractDevice(nullptr, QStringLiteral("DB2"), hal.data(), 1,
                                                                  QStringLiteral("temperature"), QStringLiteral("T")));
    device->configure(QString());
    QVERIFY(device->isRemote());
    VNValue* nickname = device->getAttributes()->getAttribute(DEVICE_NICKNAME);
    VNValue* enabled = device->getAttributes()->getAttribute(DEVICE_ENABLE);
    QVERIFY(nickname && enabled);
    // The command is built from the device's UID, a word for its kind and the attribute's own
    // ending.
    QCOMPARE(nickname->encodeHalCommands(false, false), QStringLiteral("DEV:DB2.T1:TEMP:NICK"));
    QCOMPARE(enabled->encodeHalCommands(false, false), QStringLiteral("DEV:DB2.T1:TEMP:ENA"));

    device->createSignal(QStringLiteral("Reading"), QStringLiteral("Float"), QString(), true,
                         QStringLiteral("DEV:DB2.T1:TEMP:READ"));
    device->executeAcquisition();
    // The signal's command goes out with the verb READ in front.
    QCOMPARE(peer.nextRequest(), QByteArray("READ:DEV:DB2.T1:TEMP:READ"));

    device->setRemotePollText(QStringLiteral("DEV:DB2.T1:TEMP:SIG"));
    // The first request was not answered. Forgetting it here leaves only the poll in the list of
    // open requests checked below.
    hal->clearPending();
    device->executeAcquisition();
    QCOMPARE(peer.nextRequest(), QByteArray("READ:DEV:DB2.T1:TEMP:SIG"));
    // Silence after the poll proves that the Reading signal no longer sends a request of its own.
    QVERIFY(peer.quiet(150));
    // The open request is kept under the prefix of the expected reply, STAT, and not under the
    // READ that was sent.
    QCOMPARE(hal->requests(), QByteArrayList{"STAT:DEV:DB2.T1:TEMP:SIG"});

    // Switched off: the step announces no acquisition and sends nothing.
    device->setAttribute(DEVICE_ENABLE, G_OFF, true);
    QSignalSpy acquiring(device.get(), &VNAbstractDevice::acquiring);
    device->executeAcquisition();
    QCOMPARE(acquiring.count(), 1);
    QCOMPARE(acquiring.at(0).at(0).toBool(), false);
    QVERIFY(peer.quiet(150));
    // The device goes before the HAL and the interface it uses, which are destroyed at the end of
    // the function.
    device.reset();
}

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc has to be included
// here, after the declaration.
VN_TEST(tst_Devices)
#include "tst_Devices.moc"

void tst_Devices::savedConfigurationHoldsDeviceFiles()
{
    Bench b;
    b.dir.write(QStringLiteral("templates/Stage"), kStageTemplate);
    b.dir.write(QStringLiteral("calvane.cfg"), QByteArray("mode=temperature\n"));
    std::unique_ptr<VNAbstractDevice> device(b.make(QStringLiteral("Stage")));
    QVERIFY(device);
    // Brings Stage_cfg on disk up to date, since it is the file on disk that is compared with the
    // saved copy.
    QVERIFY(device->saveToFile());
    // An older copy already lies in the target folder, and saving must replace it.
    b.dir.write(QStringLiteral("saved/Stage_cfg"), QByteArray("stale"));

    VNFileManager::saveConfiguration(QString(), QDir(b.dir.filePath(QStringLiteral("saved"))));
    QCOMPARE(b.dir.read(QStringLiteral("saved/Stage_cfg")), b.dir.read(QStringLiteral("Stage_cfg")));
    // The manager's own settings file is saved beside the device files.
    QCOMPARE(b.dir.read(QStringLiteral("saved/calvane.cfg")), QStringLiteral("mode=temperature\n"));
}
