// The signal factory: the built-in vocabulary that later code looks up by
// name, the families it links, and the model clock.
#include "testmain.h"

#include "VNFormat.h"
#include "VNList.h"
#include "VNSignalFactory.h"
#include "VNSignalHal.h"
#include "VNSpecialFormat.h"
#include "VNUnits.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <cmath>

using namespace VNModel;

namespace {

// Accepts a full name or an abbreviation. Tests that depend on the name therefore compare
// objectName as well.
VNFormat* fmt(const QString& name)
{
    return VNFormat::getFormat(name, nullptr);
}

// Given as code points, so the comparisons do not depend on the encoding of this source. These are
// the Greek letters, not the micro sign U+00B5 or the ohm sign U+2126, which would not compare
// equal.
const QString MU = QString(QChar(0x03BC));
const QString OMEGA = QString(QChar(0x03A9));
const QString DEG = QString(QChar(0x00B0));

// Counts the timer events that reach the factory.
class TickCounter : public QObject
{
public:
    // Counts every timer event sent to the watched object, whichever of its timers it comes from.
    int ticks = 0;

protected:
    // Returning false passes the event on, so the factory still does its work while its clock is
    // being watched.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++ticks;
        return false;
    }
};

} // namespace

// The slots share one factory and one process-wide table of formats, and run in the order declared
// here. What a slot adds to the table stays for the ones after it.
class tst_SignalFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void singleInstance();
    void registeredUnits_data();
    void registeredUnits();
    void dateAndTimeFormats_data();
    void dateAndTimeFormats();
    void namedUnitsResolve();
    void timeFamilyChain();
    void siFamiliesChain();
    void builtInLists();
    void versionFormat();
    void secondFamilyOverExistingNames();
    void clockTicks();
    void simulateRestartsClock();
};

void tst_SignalFactory::initTestCase()
{
    // The first call creates the factory, here on the main thread, before a later test asks for it
    // from another one.
    QVERIFY(VNSignalFactory::getInstance());
}

void tst_SignalFactory::singleInstance()
{
    VNSignalFactory* factory = VNSignalFactory::getInstance();
    QCOMPARE(VNSignalFactory::getInstance(), factory);

    VNSignalFactory* fromThread = nullptr;
    // The worker writes a local variable, which is read after wait() has returned, so the two
    // threads do not touch it at the same time.
    QThread* thread = QThread::create([&fromThread] { fromThread = VNSignalFactory::getInstance(); });
    thread->start();
    QVERIFY(thread->wait(5000));
    delete thread;
    QCOMPARE(fromThread, factory);
    // The factory belongs to the application's thread, whose event loop delivers its timer events,
    // no matter which thread asks for it.
    QCOMPARE(factory->thread(), QCoreApplication::instance()->thread());

    // A HAL interface as a signal HAL: only when it is one.
    QVERIFY(!VNSignalFactory::getSignalHal(nullptr));
    VNHalInterface plain;
    QVERIFY(!VNSignalFactory::getSignalHal(&plain));
    VNSignalHal hal(nullptr, SIGNAL_HAL_NONE);
    QCOMPARE(VNSignalFactory::getSignalHal(&hal), &hal);
}

void tst_SignalFactory::registeredUnits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("abbr");
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");

    // A shown value is the stored value times the scale plus the offset, with the stored value in
    // the base unit of the type. For pressure that is Bar: 1 Bar is shown as 1000 mB.
    QTest::newRow("milliBar") << "milliBar" << "mB" << "Pressure" << 1000.0 << 0.0;
    QTest::newRow("Bar") << "Bar" << "B" << "Pressure" << 1.0 << 0.0;
    QTest::newRow("PSI") << "PSI" << "PSI" << "Pressure" << 1 / 0.0689475728 << 0.0;
    QTest::newRow("Kelvin") << "Kelvin" << "K" << "Temperature" << 1.0 << 0.0;
    QTest::newRow("milliKelvin") << "milliKelvin" << "mK" << "Temperature" << 1000.0 << 0.0;
    // Temperatures are stored in Kelvin: 300 K gives 300 - 273.15 = 26.85 here, and 300 * 1.8 -
    // 459.67 = 80.33 in the row below.
    QTest::newRow("Celsius") << "Celsius" << DEG + "C" << "Temperature" << 1.0 << -273.15;
    QTest::newRow("Farenheit") << "Farenheit" << DEG + "F" << "Temperature" << 1.8 << -459.67;
    QTest::newRow("Rankine") << "Rankine" << DEG + "R" << "Temperature" << 1.8 << 0.0;
    QTest::newRow("Volts") << "Volts" << "V" << "Voltage" << 1.0 << 0.0;
    QTest::newRow("milliVolts") << "milliVolts" << "mV" << "Voltage" << 1000.0 << 0.0;
    QTest::newRow("microAmperes") << "microAmperes" << MU + "A" << "Current" << 1e6 << 0.0;
    QTest::newRow("milliAmperes") << "milliAmperes" << "mA" << "Current" << 1e3 << 0.0;
    QTest::newRow("Ohms") << "Ohms" << OMEGA << "Resistance" << 1.0 << 0.0;
    QTest::newRow("KiloOhms") << "KiloOhms" << "K" + OMEGA << "Resistance" << 1e-3 << 0.0;
    QTest::newRow("microWatts") << "microWatts" << MU + "W" << "Power" << 1e6 << 0.0;
    QTest::newRow("MegaJoules") << "MegaJoules" << "MJ" << "Energy" << 1e-6 << 0.0;
    QTest::newRow("Tesla") << "Tesla" << "T" << "Field" << 1.0 << 0.0;
    QTest::newRow("milliLitres") << "milliLitres" << "mL" << "Volume" << 1e3 << 0.0;
    QTest::newRow("Hertz") << "Hertz" << "Hz" << "" << 1.0 << 0.0;
    QTest::newRow("Percent") << "Percent" << "%" << "Percentage" << 1.0 << 0.0;
    QTest::newRow("Litres per second") << "Litres per second" << "l/s" << "Flow" << 1.0 << 0.0;
    // Flow is stored per second, so 1 l/s is shown as 60 l/m.
    QTest::newRow("Litres per minute") << "Litres per minute" << "l/m" << "Flow" << 60.0 << 0.0;
    QTest::newRow("Ohms per Kelvin") << "Ohms per Kelvin" << OMEGA + "/K" << "Sensitivity" << 1.0 << 0.0;
    // The current and field rates have scale 1 per minute, so they are stored per minute. The
    // temperature rates below are stored per second and need 60 for the minute.
    QTest::newRow("Amperes per minute") << "Amperes per minute" << "A/m" << "Current Rate" << 1.0 << 0.0;
    QTest::newRow("Tesla per minute") << "Tesla per minute" << "T/m" << "Flux Rate" << 1.0 << 0.0;
    QTest::newRow("Kelvin per minute") << "Kelvin per minute" << "K/m" << "Temperature Rate" << 60.0 << 0.0;
    QTest::newRow("milliKelvin per second") << "milliKelvin per second" << "mK/s" << "Temperature Rate" << 1e3
                                            << 0.0;
    QTest::newRow("Radians") << "Radians" << "rad" << "Angle" << 1.0 << 0.0;
    QTest::newRow("Degrees") << "Degrees" << DEG << "Angle" << 180 / M_PI << 0.0;
    // The stored value is in radians per second: 180 / pi for the degrees, times 60 for the
    // minute, is 10800 / pi.
    QTest::newRow("Degrees per minute") << "Degrees per minute" << DEG + "/m" << "" << 10800 / M_PI << 0.0;
    // Times are stored in milliseconds, so the scale of Seconds is 0.001 and that of Days one over
    // 86,400,000.
    QTest::newRow("Seconds") << "Seconds" << "s" << "Time" << 0.001 << 0.0;
    QTest::newRow("milliSeconds") << "milliSeconds" << "ms" << "Time" << 1.0 << 0.0;
    QTest::newRow("Minutes") << "Minutes" << "m" << "Time" << 1.0 / 60000 << 0.0;
    QTest::newRow("Days") << "Days" << "d" << "Time" << 1.0 / 86400000 << 0.0;
    QTest::newRow("Count") << "Count" << "n" << "Number" << 1.0 << 0.0;
}

void tst_SignalFactory::registeredUnits()
{
    QFETCH(QString, name);
    QFETCH(QString, abbr);
    QFETCH(QString, type);
    QFETCH(double, scale);
    QFETCH(double, offset);

    VNFormat* f = fmt(name);
    QVERIFY2(f, qPrintable(name));
    QVERIFY(qobject_cast<VNUnits*>(f));
    QCOMPARE(f->getAbbr(), abbr);
    QCOMPARE(f->getType(), type);
    // QCOMPARE compares doubles with a small relative tolerance, so a scale worked out in another
    // order still matches. An expected offset of 0 has to be met exactly.
    QCOMPARE(f->getScale(), scale);
    QCOMPARE(f->getOffset(), offset);
    QCOMPARE(f->getSpec(), QStringLiteral("#d5u"));
    QCOMPARE(fmt(abbr), f); // the abbreviation finds it too
}

void tst_SignalFactory::dateAndTimeFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("abbr");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("pattern");

    // The scale turns milliseconds into the unit in the name: 90000 ms is 90 for Time_s and 1.5
    // for Time_m. The pattern decides which parts of the time are shown.
    QTest::newRow("Time_ms") << "Time_ms" << "t_ms" << 1.0 << "hh:mm:ss.zzz";
    QTest::newRow("Time_s") << "Time_s" << "t_s" << 0.001 << "hh:mm:ss";
    QTest::newRow("Time_m") << "Time_m" << "t_m" << 1.0 / 60000 << "hh:mm";
    QTest::newRow("Date_ms") << "Date_ms" << "d_ms" << 1.0 << "yyyy-MM-dd hh:mm:ss.zzz";
    QTest::newRow("Date_s") << "Date_s" << "d_s" << 0.001 << "yyyy-MM-dd hh:mm:ss";
    QTest::newRow("Date_m") << "Date_m" << "d(m)" << 1.0 / 60000 << "yyyy-MM-dd hh:mm";
    QTest::newRow("Date") << "Date" << "d_d" << 1.0 / 86400000 << "yyyy-MM-dd";
}

void tst_SignalFactory::dateAndTimeFormats()
{
    QFETCH(QString, name);
    QFETCH(QString, abbr);
    QFETCH(double, scale);
    QFETCH(QString, pattern);

    VNFormat* f = fmt(name);
    QVERIFY(f);
    QCOMPARE(f->getType(), QStringLiteral("Time"));
    QCOMPARE(fmt(abbr), f);
    QCOMPARE(f->getScale(), scale);
    QCOMPARE(int(f->getFormatType()), int(VNFormat::FT_DATE_TIME));
    QCOMPARE(f->getSpec(), pattern);
    // For these formats the precision is the length of the pattern: 12 for "hh:mm:ss.zzz", 23 for
    // the full date with milliseconds.
    QCOMPARE(f->getPrecision(), int(pattern.size()));

    // These shared pointers must refer to the registered formats themselves, since pointers are
    // compared here. The checks from here on do not depend on the row.
    QCOMPARE(VNUnits::plotTimeUnits, fmt("Time_s"));
    QCOMPARE(VNUnits::fullTimeUnits, fmt("Date_ms"));
    QCOMPARE(DATE_STRING_MS, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    QCOMPARE(DATE_STRING_S, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QCOMPARE(DATE_STRING_D, QStringLiteral("yyyy-MM-dd"));
}

void tst_SignalFactory::namedUnitsResolve()
{
    // Device code looks these units up by the named constants.
    const QStringList units{SIGNAL_UNIT_SENSITIVITY, SIGNAL_UNIT_PERCENTAGE, SIGNAL_UNIT_MAG_FLUX_DENSITY,
                            SIGNAL_UNIT_RESISTANCE, SIGNAL_UNIT_VOLTAGE, SIGNAL_UNIT_MILLI_VOLTAGE,
                            SIGNAL_UNIT_CURRENT, SIGNAL_UNIT_MILLI_CURRENT, SIGNAL_UNIT_MICRO_CURRENT,
                            SIGNAL_UNIT_CURRENT_RATE, SIGNAL_UNIT_FLUX_RATE, SIGNAL_UNIT_POWER,
                            SIGNAL_UNIT_MICRO_POWER, SIGNAL_UNIT_FLOW, SIGNAL_UNIT_TEMPERATURE,
                            SIGNAL_UNIT_PRESSURE, SIGNAL_UNIT_SWITCH, SIGNAL_UNIT_COUNT};
    for (const QString& unit : units) {
        VNFormat* f = fmt(unit);
        QVERIFY2(f, qPrintable(unit));
        // A lookup also succeeds by abbreviation, so this makes sure that the constant is the full
        // name of the unit.
        QCOMPARE(f->objectName(), unit);
    }
    QCOMPARE(SIGNAL_UNIT_PRESSURE, QStringLiteral("milliBar"));
    QCOMPARE(SIGNAL_NAME_FLUX_RATE, QStringLiteral("Field Rate"));
    QCOMPARE(SIGNAL_NAME_PERSISTANT, QStringLiteral("Magnet Current"));
    QCOMPARE(SIGNAL_NAME_FLUX_RATE_SET_POINT, QStringLiteral("Target Flux Rate"));
    QCOMPARE(SIGNAL_NAME_GAS_FLOW, QStringLiteral("Gas flow"));

    // Conversions through these units.
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("60 K/m"), nullptr), 1.0);
    // The second argument shortens the number: with true the result is "26.85" or "180", with
    // false trailing zeros stay, as in "250.000".
    QCOMPARE(fmt("Celsius")->toString(300, true), "26.85" + DEG + "C");
    QCOMPARE(fmt("Degrees")->toString(M_PI, true), "180" + DEG);
    QCOMPARE(fmt("PSI")->toString(1, false), QStringLiteral("14.5038PSI"));
    // Pressures are stored in Bar although the named unit is milliBar, so 250 mB becomes 0.25, and
    // 0.25 is shown as 250.000mB again.
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("250 mB"), fmt(SIGNAL_UNIT_PRESSURE)), 0.25);
    QCOMPARE(fmt(SIGNAL_UNIT_PRESSURE)->toString(0.25, false), QStringLiteral("250.000mB"));
    // A number without a unit is read in the unit passed along: 3 microamperes are 3e-6 A.
    QCOMPARE(VNFormat::getUnscaledValue(QStringLiteral("3"), fmt(SIGNAL_UNIT_MICRO_CURRENT)), 3e-6);
}

void tst_SignalFactory::timeFamilyChain()
{
    // nanoSeconds ... Seconds, then Minutes, Hours and Days; KiloSeconds and
    // MegaSeconds are cut off the chain.
    const QStringList chain{QStringLiteral("nanoSeconds"), QStringLiteral("microSeconds"),
                            QStringLiteral("milliSeconds"), QStringLiteral("Seconds"), QStringLiteral("Minutes"),
                            QStringLiteral("Hours"), QStringLiteral("Days")};
    VNFormat* previous = nullptr;
    // Walks from the smallest unit to the largest. The first has no predecessor, and each later
    // one must point back to the one before it.
    for (const QString& name : chain) {
        VNFormat* f = fmt(name);
        QVERIFY2(f, qPrintable(name));
        QCOMPARE(f->getPrevious(), previous);
        previous = f;
    }
    QVERIFY(!fmt("Days")->getNext());
    // The two cut-off units still form a short chain of their own, with KiloSeconds at its start.
    VNFormat* kilo = fmt("KiloSeconds");
    QVERIFY(kilo);
    QVERIFY(!kilo->getPrevious());
    QCOMPARE(kilo->getNext(), fmt("MegaSeconds"));

    // The chain picks a readable unit for a span of time (values in ms).
    VNFormat* ms = fmt("milliSeconds");
    // The chosen unit keeps the number readable: 500 ms stays, 90000 ms is 1.5 minutes but just
    // 0.025 hours, and 0.002 ms is 2 microseconds.
    QCOMPARE(ms->getScaledFormat(500, 500), ms);
    QCOMPARE(ms->getScaledFormat(90000, 90000), fmt("Minutes"));
    // Two days given with 0 as the second value: the zero does not pull the choice down to a
    // smaller unit.
    QCOMPARE(ms->getScaledFormat(2 * 86400000.0, 0), fmt("Days"));
    QCOMPARE(ms->getScaledFormat(0.002, 0.002), fmt("microSeconds"));
}

void tst_SignalFactory::siFamiliesChain()
{
    const QStringList families{QStringLiteral("Volts"), QStringLiteral("Amperes"), QStringLiteral("Ohms"),
                               QStringLiteral("Watts"), QStringLiteral("Joules"), QStringLiteral("Kelvin"),
                               QStringLiteral("Bar"), QStringLiteral("Tesla"), QStringLiteral("Litres"),
                               QStringLiteral("Kelvin per second"), QStringLiteral("Kelvin per minute")};
    // Smallest to largest; the empty entry stands for the unit without a prefix, between milli and
    // Kilo.
    const QStringList prefixes{QStringLiteral("nano"), QStringLiteral("micro"), QStringLiteral("milli"), QString(),
                               QStringLiteral("Kilo"), QStringLiteral("Mega")};
    for (const QString& family : families) {
        VNFormat* previous = nullptr;
        double lastScale = 0;
        for (const QString& prefix : prefixes) {
            VNFormat* f = fmt(prefix + family);
            QVERIFY2(f, qPrintable(prefix + family));
            QCOMPARE(f->getPrevious(), previous);
            // One step up the chain divides the scale by 1000, as from milliVolts with 1000 to
            // Volts with 1. The smallest unit has nothing to be compared with.
            if (previous)
                QCOMPARE(f->getScale() * 1000, lastScale);
            previous = f;
            lastScale = f->getScale();
        }
        // After the loop previous holds the Mega unit, which must be the end of the chain.
        QVERIFY(!previous->getNext());
    }
    // Kelvin per minute is a family of its own, not joined to Kelvin per second.
    QVERIFY(!fmt("Kelvin per second")->isLinked(fmt("Kelvin per minute")));
    // 0.0042 K is 4.2 mK, so Kelvin moves to its smaller neighbour. Celsius gives itself back for
    // the same value.
    QCOMPARE(fmt("Kelvin")->getScaledFormat(0.0042, 0.0042), fmt("milliKelvin"));
    QCOMPARE(fmt("Celsius")->getScaledFormat(0.0042, 0.0042), fmt("Celsius"));
}

void tst_SignalFactory::builtInLists()
{
    struct Expected {
        const char* name;
        const char* abbr;
        QStringList items;
        bool colours;
    };
    const QList<Expected> lists{
        {"Switch", "", {QStringLiteral("OFF"), QStringLiteral("ON")}, true},
        {"Auto", "", {QStringLiteral("Manual"), QStringLiteral("Auto")}, true},
        {"Normally Closed", "nc", {QStringLiteral("closed"), QStringLiteral("open")}, true},
        {"Normally Open", "no", {QStringLiteral("open"), QStringLiteral("closed")}, true},
        {"Boolean", "bool", {QStringLiteral("false"), QStringLiteral("true")}, false},
        {"Enable", "", {QStringLiteral("Disabled"), QStringLiteral("Enabled")}, true},
    };
    // Transparent is none of the list colours, so getting it back proves that a list has no colour
    // of its own and used the fallback.
    const QColor none(Qt::transparent);
    QColor fallback = none;
    for (const Expected& e : lists) {
        VNFormat* f = fmt(QLatin1String(e.name));
        QVERIFY2(qobject_cast<VNList*>(f), e.name);
        QCOMPARE(f->getType(), QStringLiteral("State"));
        QCOMPARE(f->getAbbr(), QString::fromLatin1(e.abbr));
        // The position in the list is the value: item 0 stands for 0 and item 1 for 1, which the
        // next two checks confirm in both directions.
        QCOMPARE(*f->getList(), e.items);
        QCOMPARE(f->toString(1, false), e.items.at(1));
        QCOMPARE(f->toNumber(e.items.at(0)), 0.0);
        if (e.colours) {
            QCOMPARE(f->getColor(0, &fallback), QColor(QStringLiteral("#1c1c74")));
            QCOMPARE(f->getColor(1, &fallback), QColor(QStringLiteral("#f79448")));
        } else {
            QCOMPARE(f->getColor(1, &fallback), none);
        }
    }
    QCOMPARE(fmt("Auto")->getNext(), fmt("Switch"));
    QCOMPARE(fmt("Switch")->getPrevious(), fmt("Auto"));
    // Linked lists understand each other's words: Switch finds "Auto" in its neighbour, at
    // position 1, and Auto finds "ON" in the same way.
    QCOMPARE(fmt("Switch")->toNumber(QStringLiteral("Auto")), 1.0);
    QCOMPARE(fmt("Auto")->toNumber(QStringLiteral("ON")), 1.0);
    // These two must stay apart because their words have opposite values: "open" is 1 in Normally
    // Closed and 0 in Normally Open.
    QVERIFY(!fmt("Normally Open")->isLinked(fmt("Normally Closed")));
}

void tst_SignalFactory::versionFormat()
{
    VNFormat* version = fmt("MagnetVersion");
    QVERIFY(qobject_cast<VNSpecialFormat*>(version));
    QCOMPARE(version->getType(), QStringLiteral("Version"));
    QCOMPARE(version->getAbbr(), QString());
    QCOMPARE(int(version->getFormatType()), int(VNFormat::FT_LIST));
    QCOMPARE(version->getSpec(), QString());
    // The version is packed in one number, the major part in units of 65536 and the minor part
    // below: 196620 is 3 * 65536 + 12, shown as 3.12.
    QCOMPARE(version->toString(3 * 65536.0 + 12, false), QStringLiteral("3.12"));

    // Type names map to the type constants; the abbreviation is looked up from the constant, and
    // Version has an empty one.
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Angle")), VT_ANGLE);
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Version")), VT_VERSION);
    QCOMPARE(VNFormat::getVariableTypeAbbr(VT_TEMPERATURE_RATE), QStringLiteral("TR"));
    QCOMPARE(VNFormat::getVariableTypeAbbr(VT_VERSION), QString());
    QCOMPARE(VNFormat::getVariableType(QStringLiteral("Flux Rate")), VT_FLUX_RATE);
}

void tst_SignalFactory::secondFamilyOverExistingNames()
{
    // Takes one name of the family before the family is created, with a scale of 5 that the family
    // would not give it, so a replaced definition would be noticed.
    VNUnits* taken = VNUnits::addUnits(VT_INDUCTANCE, QStringLiteral("milliHenries"), QStringLiteral("xmH"), 5, 0);
    QVERIFY(taken);
    VNSignalFactory::CreateLinkedUnits(VT_INDUCTANCE, QStringLiteral("Henries"), QStringLiteral("H"), 1, 0);

    // The first definition stays, unlinked; the new members chain without it.
    QCOMPARE(fmt("milliHenries"), taken);
    QCOMPARE(taken->getScale(), 5.0);
    QVERIFY(!taken->getPrevious());
    QVERIFY(!taken->getNext());
    // With milliHenries left out, Henries follows microHenries directly, so walking the chain does
    // not run into the foreign unit.
    QCOMPARE(fmt("Henries")->getPrevious(), fmt("microHenries"));
    QCOMPARE(fmt("microHenries")->getPrevious(), fmt("nanoHenries"));
    QCOMPARE(fmt("KiloHenries")->getPrevious(), fmt("Henries"));

    // Repeating the whole family changes nothing.
    const int size = int(VNFormat::getFormatsByType(QString()).size());
    VNSignalFactory::CreateLinkedUnits(VT_INDUCTANCE, QStringLiteral("Henries"), QStringLiteral("H"), 1, 0);
    QCOMPARE(int(VNFormat::getFormatsByType(QString()).size()), size);
    QCOMPARE(fmt("KiloHenries")->getPrevious(), fmt("Henries"));

    // The offset is not scaled.
    VNSignalFactory::CreateLinkedUnits(VT_INDUCTANCE, QStringLiteral("ShiftedHenries"), QStringLiteral("sH"), 2, 7);
    // The milli unit has a thousand times the scale of the base unit, 2 * 1000, while the offset
    // of 7 is taken over as it is.
    QCOMPARE(fmt("milliShiftedHenries")->getScale(), 2000.0);
    QCOMPARE(fmt("milliShiftedHenries")->getOffset(), 7.0);
}

void tst_SignalFactory::clockTicks()
{
    VNSignalFactory* factory = VNSignalFactory::getInstance();
    QVERIFY(factory->isClockRunning());

    TickCounter counter;
    // The factory and the counter live on the same thread, which Qt requires of an event filter.
    factory->installEventFilter(&counter);
    QElapsedTimer elapsed;
    elapsed.start();
    // qWait runs the event loop. A plain sleep would block this thread, and no timer event would
    // be delivered.
    QTest::qWait(250);
    factory->removeEventFilter(&counter);
    // A 10 ms clock: well over a handful of ticks in a quarter second, and
    // never more than the elapsed time allows.
    QVERIFY2(counter.ticks >= 5, qPrintable(QString::number(counter.ticks)));
    // Uses the measured time, because qWait may take longer than asked. After 250 ms the limit is
    // 27; the 2 allows for ticks at either end.
    QVERIFY(counter.ticks <= elapsed.elapsed() / 10 + 2);

    // A tick by hand does nothing harmful.
    factory->timeScan();
}

void tst_SignalFactory::simulateRestartsClock()
{
    VNSignalFactory* factory = VNSignalFactory::getInstance();
    // Neither a step of 1000 nor one of 0 may leave the clock stopped, so the state is checked
    // after both calls.
    factory->simulate(1000);
    QVERIFY(factory->isClockRunning());
    factory->simulate(0);
    QVERIFY(factory->isClockRunning());

    TickCounter counter;
    factory->installEventFilter(&counter);
    QTest::qWait(100);
    factory->removeEventFilter(&counter);
    // isClockRunning alone would not show that events arrive, so ticks are counted as well. At 10
    // ms about ten fit into this wait, and two are enough.
    QVERIFY(counter.ticks >= 2);
}

VN_TEST(tst_SignalFactory)
#include "tst_SignalFactory.moc"
