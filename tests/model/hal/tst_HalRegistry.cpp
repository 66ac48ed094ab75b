// The HAL registry (exact name first, then the first name in ascending order
// that contains the text), replacement and removal of registered HALs, the
// do-nothing defaults of the HAL interface and the simulated value store.
#include "testmain.h"

#include "VNHalInterface.h"
#include "VNSignalHal.h"

#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;

namespace {

std::unique_ptr<VNSignalHal> makeHal(const QString& name, QObject* parent = nullptr)
{
    auto hal = std::make_unique<VNSignalHal>(parent, SIGNAL_HAL_NONE);
    hal->setObjectName(name);
    hal->registerHal();
    return hal;
}

} // namespace

class tst_HalRegistry : public QObject
{
    Q_OBJECT

private slots:
    void lookupByName_data();
    void lookupByName();
    void replacedNameAndDestruction();
    void parentedHalIsNeverRegistered();
    void interfaceDefaults();
    void simulatedStore_data();
    void simulatedStore();
    void simulatedStrings();
};

void tst_HalRegistry::lookupByName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("found"); // name of the HAL found, empty for none

    QTest::newRow("exact short name") << "regtest-spi1.2" << "regtest-spi1.2";
    QTest::newRow("exact long name") << "regtest-spi1.20" << "regtest-spi1.20";
    QTest::newRow("contained: first ascending") << "regtest-spi1" << "regtest-spi1.2";
    QTest::newRow("contained: only the long one") << "1.20" << "regtest-spi1.20";
    QTest::newRow("contained: case-sensitive") << "REGTEST-spi1" << "";
    QTest::newRow("no match") << "regtest-modbus" << "";
}

void tst_HalRegistry::lookupByName()
{
    QFETCH(QString, text);
    QFETCH(QString, found);

    // Registered in the "wrong" order, so the ascending walk is what decides.
    auto longName = makeHal("regtest-spi1.20");
    auto shortName = makeHal("regtest-spi1.2");

    VNSignalHal* hal = VNSignalHal::getHal(text);
    if (found.isEmpty())
        QCOMPARE(hal, nullptr);
    else
        QCOMPARE(hal ? hal->objectName() : QString("<null>"), found);
}

void tst_HalRegistry::replacedNameAndDestruction()
{
    auto first = makeHal("regtest-twin");
    auto second = makeHal("regtest-twin");
    QCOMPARE(VNSignalHal::getHal("regtest-twin"), second.get());

    // Destroying the second leaves the name unregistered: the first was
    // replaced and stays unreachable by name.
    second.reset();
    QCOMPARE(VNSignalHal::getHal("regtest-twin"), nullptr);

    // Destroying the replaced first one must not touch a newer entry.
    auto third = makeHal("regtest-twin");
    first.reset();
    QCOMPARE(VNSignalHal::getHal("regtest-twin"), third.get());
    third.reset();
    QCOMPARE(VNSignalHal::getHal("regtest-twin"), nullptr);
}

void tst_HalRegistry::parentedHalIsNeverRegistered()
{
    QObject owner;
    auto hal = makeHal("regtest-owned", &owner);
    QCOMPARE(VNSignalHal::getHal("regtest-owned"), nullptr);
    hal.release(); // the owner deletes it
}

void tst_HalRegistry::interfaceDefaults()
{
    VNHalInterface hal;
    QVERIFY(std::isnan(hal.getValue(QString("k"), 0x200)));
    QVERIFY(std::isnan(hal.getValue(3, 0x200)));
    QVERIFY(hal.setValue(QString("k"), 1.0, 0x200));
    QVERIFY(hal.setValue(3, 1.0, 0x200));
    QVERIFY(hal.getValueString("k", 0).isNull());
    QVERIFY(hal.setValueString("k", "text"));
    int count = 17;
    QCOMPARE(hal.getValues(QString("k"), count, 0), nullptr);
    QCOMPARE(hal.getValues(3, count, 0), nullptr);
    QCOMPARE(count, 17);
    QVERIFY(!hal.canRead("k"));
    QVERIFY(!hal.canWrite("k"));
    QVERIFY(!hal.isActive());
    QVERIFY(!hal.reactivate());
    QCOMPARE(hal.getBoardType(), 0);

    // A signal HAL answers from the simulated store instead.
    VNSignalHal signalHal(nullptr, SIGNAL_HAL_NONE);
    QCOMPARE(signalHal.getValue(QString("regtest-never-stored"), 0x100), 0.0);
    QVERIFY(signalHal.getValueString("regtest-never-stored", 0).isNull());
    QVERIFY(!signalHal.compare(&signalHal));
    QCOMPARE(signalHal.getInterface(), nullptr);
    QCOMPARE(signalHal.errorCount(), 0);
}

void tst_HalRegistry::simulatedStore_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<double>("readBack");

    QTest::newRow("integer rounds") << 2.7 << 0x100 << "3" << 3.0;
    QTest::newRow("integer negative small") << -0.2 << 0x100 << "0" << 0.0;
    QTest::newRow("float") << 2.7 << 0x200 << "2.7" << 2.7;
    QTest::newRow("float 6 digits") << 1234567.0 << 0x200 << "1.23457e+06" << 1234570.0;
    QTest::newRow("text type") << 0.125 << 0 << "0.125" << 0.125;
}

void tst_HalRegistry::simulatedStore()
{
    QFETCH(double, value);
    QFETCH(int, format);
    QFETCH(QString, stored);
    QFETCH(double, readBack);

    VNSignalHal hal(nullptr, SIGNAL_HAL_NONE);
    const QString key = QString("regtest-store-") + QTest::currentDataTag();
    QVERIFY(hal.setValue(key, value, format));
    QCOMPARE(hal.getValueString(key, format), stored);
    QCOMPARE(hal.getValue(key, format), readBack);

    // Text that is no number reads as 0 from the simulated store.
    QVERIFY(hal.setValueString(key, "not a number", 0));
    QCOMPARE(hal.getValue(key, format), 0.0);
}

void tst_HalRegistry::simulatedStrings()
{
    VNSignalHal hal(nullptr, SIGNAL_HAL_NONE);
    QCOMPARE(hal.getValueStrings("regtest-lines-never"), QStringList{QString()});

    QStringList lines{"one", "", "three", ""};
    QVERIFY(hal.setValueStrings("regtest-lines", lines));
    QCOMPARE(hal.getValueString("regtest-lines", 0), QString("one\n\nthree\n"));
    QCOMPARE(hal.getValueStrings("regtest-lines"), lines);

    // The store is shared by all HALs that keep no values of their own.
    VNSignalHal other(nullptr, SIGNAL_HAL_NONE);
    QCOMPARE(other.getValueStrings("regtest-lines"), lines);
}

VN_TEST(tst_HalRegistry)
#include "tst_HalRegistry.moc"
