/*
 * Registers the variable types, units and lists that formats are looked up by, then drives the
 * signal model with a periodic clock and loads configuration scripts. One factory, made on the
 * first getInstance(), does the registration in its constructor, so a script load, which begins
 * with getInstance(), finds the names in place. Scripts load in the caller's thread or in a pool
 * thread. The clock runs in the application's thread and calls the static scan of
 * VNAbstractSignal. It can be held, resumed, or replaced for a while by simulated steps.
 */
#include "VNSignalFactory.h"

#include "VNSignalHal.h"

#include "ScaleParameters.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNList.h"
#include "MutexTryLocker.h"
#include "VNScript.h"
#include "VNSpecialFormat.h"
#include "VNUnits.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#if defined(__GNUC__)
// Lower priorities are constructed first, and objects without the attribute come last. The names
// therefore exist before ordinary global objects of other source files are built and may use them.
// Without the attribute the order between source files is unspecified.
#define VN_FACTORY_INIT [[gnu::init_priority(102)]]
#else
#define VN_FACTORY_INIT
#endif

// The text must be a string literal, because QStringLiteral lays out its data at compile time.
#define VN_NAME(name, text) VN_FACTORY_INIT const QString name = QStringLiteral(text)

namespace VNModel {

VN_NAME(SIGNAL_NAME_SENSITIVITY, "Sensitivity");
// Unit texts such as this one, "Percent", "Litres per minute" and "Count" are spelled exactly as
// the constructor registers them. A change in one place needs the same change in the other.
VN_NAME(SIGNAL_UNIT_SENSITIVITY, "Ohms per Kelvin");
VN_NAME(SIGNAL_NAME_PERCENTAGE, "Percentage");
VN_NAME(SIGNAL_NAME_ANG_POS, "Angular Position");
VN_NAME(SIGNAL_NAME_STEP, "Step");
VN_NAME(SIGNAL_UNIT_PERCENTAGE, "Percent");
VN_NAME(SIGNAL_NAME_MAG_FLUX_DENSITY, "Field");
VN_NAME(SIGNAL_UNIT_MAG_FLUX_DENSITY, "Tesla");
VN_NAME(SIGNAL_NAME_RESISTANCE, "Resistance");
VN_NAME(SIGNAL_UNIT_RESISTANCE, "Ohms");
VN_NAME(SIGNAL_NAME_VOLTAGE, "Voltage");
VN_NAME(SIGNAL_UNIT_VOLTAGE, "Volts");
VN_NAME(SIGNAL_UNIT_MILLI_VOLTAGE, "milliVolts");
VN_NAME(SIGNAL_NAME_CURRENT, "Current");
VN_NAME(SIGNAL_UNIT_CURRENT, "Amperes");
VN_NAME(SIGNAL_UNIT_MILLI_CURRENT, "milliAmperes");
VN_NAME(SIGNAL_UNIT_MICRO_CURRENT, "microAmperes");
VN_NAME(SIGNAL_NAME_CURRENT_RATE, "Current Rate");
VN_NAME(SIGNAL_UNIT_CURRENT_RATE, "Amperes per minute");
VN_NAME(SIGNAL_NAME_FLUX_RATE, "Field Rate");
VN_NAME(SIGNAL_UNIT_FLUX_RATE, "Tesla per minute");
VN_NAME(SIGNAL_NAME_POWER, "Power");
VN_NAME(SIGNAL_UNIT_POWER, "Watts");
VN_NAME(SIGNAL_UNIT_MICRO_POWER, "microWatts");
VN_NAME(SIGNAL_UNIT_FLOW, "Litres per minute");
VN_NAME(SIGNAL_NAME_GAS_FLOW, "Gas flow");
VN_NAME(SIGNAL_NAME_TEMPERATURE, "Temperature");
VN_NAME(SIGNAL_UNIT_TEMPERATURE, "Kelvin");
VN_NAME(SIGNAL_NAME_PRESSURE, "Pressure");
VN_NAME(SIGNAL_UNIT_PRESSURE, "milliBar");
VN_NAME(SIGNAL_UNIT_SWITCH, "Switch");
VN_NAME(SIGNAL_UNIT_COUNT, "Count");
VN_NAME(SIGNAL_NAME_PERSISTANT, "Magnet Current");
VN_NAME(SIGNAL_NAME_PERSISTANT_FIELD, "Magnet Field");
VN_NAME(SIGNAL_NAME_SET_POINT, "SetPoint");
VN_NAME(SIGNAL_NAME_RATE_SET_POINT, "Target rate");
VN_NAME(SIGNAL_NAME_FLUX_SET_POINT, "FluxSetPoint");
VN_NAME(SIGNAL_NAME_FLUX_RATE_SET_POINT, "Target Flux Rate");
VN_NAME(SIGNAL_NAME_REFERENCE, "Reference");
// In Qt patterns MM is the month and mm the minutes; hh without an AM/PM mark counts 24 hours. The
// constructor builds the formats Date_ms, Date_s and Date from these three strings.
VN_NAME(DATE_STRING_MS, "yyyy-MM-dd hh:mm:ss.zzz");
VN_NAME(DATE_STRING_S, "yyyy-MM-dd hh:mm:ss");
VN_NAME(DATE_STRING_D, "yyyy-MM-dd");

// A null atomic is set before any code runs, so getInstance() may be called even while global
// objects are being constructed.
std::atomic<VNSignalFactory*> VNSignalFactory::m_instance{nullptr};

namespace {

const QChar DEGREE(0x00B0);
// This is the Greek capital omega, not the separate ohm sign U+2126. The two look alike but
// compare as different, so text matched against these abbreviations needs this character.
const QChar OHM(0x03A9);

// A time or date format: a unit of type Time with a date/time pattern.
void addTimeFormat(const QString& name, const QString& abbr, double scale, const QString& pattern)
{
    // The scale is counted from milliseconds: with 0.001, 1500 ms becomes 1.5. When addUnits()
    // gives no unit, the pattern is skipped.
    if (VNUnits* units = VNUnits::addUnits(VT_TIME, name, abbr, scale, 0))
        units->setFormat(pattern, VNFormat::FT_DATE_TIME);
}

// A unit of type Time linked after the registered unit named previous.
void addLinkedTime(const QString& name, const QString& abbr, double scale, const QString& previous)
{
    // The previous unit is looked up by name at this moment, so it has to be registered before
    // this call.
    if (VNUnits* units = VNUnits::addUnits(VT_TIME, name, abbr, scale, 0))
        units->Link(VNFormat::getFormat(previous, nullptr));
}

// A list of type State, with the two colours of off and on when asked.
VNList* addStateList(const QString& name, const QString& abbr, const QStringList* items, bool colours)
{
    VNList* list = VNList::addList(VT_STATE, name, abbr, items);
    if (list && colours) {
        // The colour index is the state value: 0 takes the dark blue and 1 the orange, whatever
        // the two items say.
        list->addColor(0, QColor(QStringLiteral("#1c1c74")));
        list->addColor(1, QColor(QStringLiteral("#f79448")));
    }
    // May be null when the list was not made, so a caller that links lists has to test it.
    return list;
}

} // namespace

VNSignalHal* VNSignalFactory::getSignalHal(VNHalInterface* hal)
{
    // The cast checks the type at run time: a null hal, or one that is not a VNSignalHal, gives
    // null. Callers must test the result.
    return dynamic_cast<VNSignalHal*>(hal);
}

// Double-checked creation: once the factory is published, callers take only the atomic load and
// never touch the mutex.
VNSignalFactory* VNSignalFactory::getInstance()
{
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // everything the constructor wrote.
    if (VNSignalFactory* factory = m_instance.load(std::memory_order_acquire))
        return factory;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    // Another thread may have made the factory while this one waited for the mutex; without this
    // second look there could be two.
    if (VNSignalFactory* factory = m_instance.load(std::memory_order_acquire))
        return factory;
    // The constructor runs with the mutex held, and QMutex is not recursive. Anything it calls
    // must not come back to getInstance(), or the thread would lock itself out.
    auto* factory = new VNSignalFactory();
    m_instance.store(factory, std::memory_order_release);
    return factory;
}

VNSignalFactory::VNSignalFactory(QObject* parent)
    : QObject(parent)
{
    // getInstance publishes the factory once this constructor has finished:
    // no other thread may see it half made.

    // Variable types.
    VNFormat::addVariableType(VT_NEUTRAL, QString(), QString(), nullptr);
    // Some abbreviations differ only by case: s and S, V and v, P and p, T and t. They must be
    // compared with case, and a new type needs one that is still free.
    VNFormat::addVariableType(VT_STATE, QStringLiteral("State"), QStringLiteral("s"), nullptr);
    VNFormat::addVariableType(VT_NUMBER, QStringLiteral("Number"), QStringLiteral("#"), nullptr);
    VNFormat::addVariableType(VT_PERCENTAGE, QStringLiteral("Percentage"), QStringLiteral("%"), nullptr);
    VNFormat::addVariableType(VT_VOLTAGE, QStringLiteral("Voltage"), QStringLiteral("V"), nullptr);
    VNFormat::addVariableType(VT_CURRENT, QStringLiteral("Current"), QStringLiteral("I"), nullptr);
    VNFormat::addVariableType(VT_IMPEDANCE, QStringLiteral("Impedance"), QStringLiteral("Z"), nullptr);
    VNFormat::addVariableType(VT_RESISTANCE, QStringLiteral("Resistance"), QStringLiteral("R"), nullptr);
    VNFormat::addVariableType(VT_INDUCTANCE, QStringLiteral("Inductance"), QStringLiteral("L"), nullptr);
    VNFormat::addVariableType(VT_CAPACITANCE, QStringLiteral("Capacitance"), QStringLiteral("C"), nullptr);
    VNFormat::addVariableType(VT_POWER, QStringLiteral("Power"), QStringLiteral("P"), nullptr);
    VNFormat::addVariableType(VT_ENERGY, QStringLiteral("Energy"), QStringLiteral("E"), nullptr);
    VNFormat::addVariableType(VT_TEMPERATURE, QStringLiteral("Temperature"), QStringLiteral("T"), nullptr);
    VNFormat::addVariableType(VT_PRESSURE, QStringLiteral("Pressure"), QStringLiteral("p"), nullptr);
    VNFormat::addVariableType(VT_FLOW, QStringLiteral("Flow"), QStringLiteral("F"), nullptr);
    VNFormat::addVariableType(VT_FIELD, QStringLiteral("Field"), QStringLiteral("B"), nullptr);
    VNFormat::addVariableType(VT_VOLUME, QStringLiteral("Volume"), QStringLiteral("v"), nullptr);
    VNFormat::addVariableType(VT_TIME, QStringLiteral("Time"), QStringLiteral("t"), nullptr);
    VNFormat::addVariableType(VT_SENSITIVITY, QStringLiteral("Sensitivity"), QStringLiteral("S"), nullptr);
    VNFormat::addVariableType(VT_CURRENT_RATE, QStringLiteral("Current Rate"), QStringLiteral("IR"), nullptr);
    VNFormat::addVariableType(VT_FLUX_RATE, QStringLiteral("Flux Rate"), QStringLiteral("BR"), nullptr);
    VNFormat::addVariableType(VT_TEMPERATURE_RATE, QStringLiteral("Temperature Rate"), QStringLiteral("TR"),
                              nullptr);
    VNFormat::addVariableType(VT_ANGLE, QStringLiteral("Angle"), QStringLiteral("th"), nullptr);
    VNFormat::addVariableType(VT_VERSION, QStringLiteral("Version"), QString(), nullptr);

    // The version format.
    if (!VNFormat::getFormat(QStringLiteral("MagnetVersion"), nullptr))
        new VNSpecialFormat(nullptr, VT_VERSION, QStringLiteral("MagnetVersion"), QString(), VNFormat::FT_LIST,
                            QString(), 1, 0);

    // Has to come before the first CreateLinkedUnits(), which walks the Scales table.
    ScaleParameters::initialize();

    // Units. The base unit of Time is the millisecond.
    CreateLinkedUnits(VT_TIME, QStringLiteral("Seconds"), QStringLiteral("s"), 0.001, 0);
    // The chain is built in order, Seconds, Minutes, Hours, Days, since each call looks up the one
    // before. As an example of the scale, 90000 ms times 1/60000 is 1.5 minutes.
    addLinkedTime(QStringLiteral("Minutes"), QStringLiteral("m"), 1.0 / 60000, QStringLiteral("Seconds"));
    addLinkedTime(QStringLiteral("Hours"), QStringLiteral("h"), 1.0 / 3600000, QStringLiteral("Minutes"));
    addLinkedTime(QStringLiteral("Days"), QStringLiteral("d"), 1.0 / 86400000, QStringLiteral("Hours"));
    // These share the scales of the plain time units but show a pattern instead of a number, and
    // they are not linked into the chain above.
    addTimeFormat(QStringLiteral("Time_ms"), QStringLiteral("t_ms"), 1, QStringLiteral("hh:mm:ss.zzz"));
    addTimeFormat(QStringLiteral("Time_s"), QStringLiteral("t_s"), 0.001, QStringLiteral("hh:mm:ss"));
    addTimeFormat(QStringLiteral("Time_m"), QStringLiteral("t_m"), 1.0 / 60000, QStringLiteral("hh:mm"));
    addTimeFormat(QStringLiteral("Date_ms"), QStringLiteral("d_ms"), 1, DATE_STRING_MS);
    addTimeFormat(QStringLiteral("Date_s"), QStringLiteral("d_s"), 0.001, DATE_STRING_S);
    addTimeFormat(QStringLiteral("Date_m"), QStringLiteral("d(m)"), 1.0 / 60000, QStringLiteral("yyyy-MM-dd hh:mm"));
    addTimeFormat(QStringLiteral("Date"), QStringLiteral("d_d"), 1.0 / 86400000, DATE_STRING_D);

    VNUnits::addUnits(VT_FREQUENCY, QStringLiteral("Hertz"), QStringLiteral("Hz"), 1, 0);
    VNUnits::addUnits(VT_PERCENTAGE, QStringLiteral("Percent"), QStringLiteral("%"), 1, 0);
    CreateLinkedUnits(VT_VOLTAGE, QStringLiteral("Volts"), QStringLiteral("V"), 1, 0);
    CreateLinkedUnits(VT_CURRENT, QStringLiteral("Amperes"), QStringLiteral("A"), 1, 0);
    CreateLinkedUnits(VT_RESISTANCE, QStringLiteral("Ohms"), QString(OHM), 1, 0);
    CreateLinkedUnits(VT_POWER, QStringLiteral("Watts"), QStringLiteral("W"), 1, 0);
    CreateLinkedUnits(VT_ENERGY, QStringLiteral("Joules"), QStringLiteral("J"), 1, 0);
    CreateLinkedUnits(VT_TEMPERATURE, QStringLiteral("Kelvin"), QStringLiteral("K"), 1, 0);
    // A shown value is the base value times the scale, plus the offset. 300 K gives 26.85 here,
    // and in the next unit 300 * 1.8 - 459.67 = 80.33.
    VNUnits::addUnits(VT_TEMPERATURE, QStringLiteral("Celsius"), QString(DEGREE) + QLatin1Char('C'), 1, -273.15);
    VNUnits::addUnits(VT_TEMPERATURE, QStringLiteral("Farenheit"), QString(DEGREE) + QLatin1Char('F'), 1.8,
                      -459.67);
    VNUnits::addUnits(VT_TEMPERATURE, QStringLiteral("Rankine"), QString(DEGREE) + QLatin1Char('R'), 1.8, 0);
    CreateLinkedUnits(VT_PRESSURE, QStringLiteral("Bar"), QStringLiteral("B"), 1, 0);
    // The base is the bar and one PSI is 0.0689475728 bar, so the scale is the inverse: 1 bar
    // shows as about 14.504.
    VNUnits::addUnits(VT_PRESSURE, QStringLiteral("PSI"), QStringLiteral("PSI"), 1 / 0.0689475728, 0);
    VNUnits::addUnits(VT_FLOW, QStringLiteral("Litres per second"), QStringLiteral("l/s"), 1, 0);
    // The base is litres per second: 0.5 l/s shows as 30 l/m.
    VNUnits::addUnits(VT_FLOW, QStringLiteral("Litres per minute"), QStringLiteral("l/m"), 60, 0);
    VNUnits::addUnits(VT_SENSITIVITY, QStringLiteral("Ohms per Kelvin"), QString(OHM) + QStringLiteral("/K"), 1,
                      0);
    // A thermocouple's or a diode's sensitivity: a voltage per kelvin.
    VNUnits::addUnits(VT_SENSITIVITY, QStringLiteral("milliVolts per Kelvin"), QStringLiteral("mV/K"), 1000, 0);
    CreateLinkedUnits(VT_FIELD, QStringLiteral("Tesla"), QStringLiteral("T"), 1, 0);
    CreateLinkedUnits(VT_VOLUME, QStringLiteral("Litres"), QStringLiteral("L"), 1, 0);
    // Current and flux rates have the minute in their base unit, whereas the temperature rate
    // below is based on the second. Code that computes a rate must deliver it in the base of its
    // type.
    VNUnits::addUnits(VT_CURRENT_RATE, QStringLiteral("Amperes per minute"), QStringLiteral("A/m"), 1, 0);
    VNUnits::addUnits(VT_FLUX_RATE, QStringLiteral("Tesla per minute"), QStringLiteral("T/m"), 1, 0);
    CreateLinkedUnits(VT_TEMPERATURE_RATE, QStringLiteral("Kelvin per second"), QStringLiteral("K/s"), 1, 0);
    // Each call starts a chain of its own, so the per-minute family is not linked to the
    // per-second one.
    CreateLinkedUnits(VT_TEMPERATURE_RATE, QStringLiteral("Kelvin per minute"), QStringLiteral("K/m"), 60, 0);
    VNUnits::addUnits(VT_ANGLE, QStringLiteral("Radians"), QStringLiteral("rad"), 1, 0);
    VNUnits::addUnits(VT_ANGLE, QStringLiteral("Degrees"), QString(DEGREE), 180 / M_PI, 0);
    // The base is radians per second: 180/pi degrees times 60 seconds is 10800/pi, so 1 rad/s
    // shows as about 3437.7.
    VNUnits::addUnits(VT_ANGULAR_RATE, QStringLiteral("Degrees per minute"), QString(DEGREE) + QStringLiteral("/m"),
                      10800 / M_PI, 0);

    // Enumerated lists; the item lists live as long as the program.
    static const QStringList normallyClosed{QStringLiteral("closed"), QStringLiteral("open")};
    // The position in the list is the state value, so state 0 reads "open" here and "closed" in
    // the list before. Reordering the items would reverse what users read.
    static const QStringList normallyOpen{QStringLiteral("open"), QStringLiteral("closed")};
    static const QStringList boolean{QStringLiteral("false"), QStringLiteral("true")};
    static const QStringList enable{QStringLiteral("Disabled"), QStringLiteral("Enabled")};
    VNList* switchList = addStateList(QStringLiteral("Switch"), QString(), &ON_OFF_TOKENS, true);
    VNList* autoList = addStateList(QStringLiteral("Auto"), QString(), &MANUAL_AUTO_TOKENS, true);
    if (autoList && switchList)
        autoList->Link(switchList);
    addStateList(QStringLiteral("Normally Closed"), QStringLiteral("nc"), &normallyClosed, true);
    addStateList(QStringLiteral("Normally Open"), QStringLiteral("no"), &normallyOpen, true);
    addStateList(QStringLiteral("Boolean"), QStringLiteral("bool"), &boolean, false);
    addStateList(QStringLiteral("Enable"), QString(), &enable, true);

    VNUnits::addUnits(VT_NUMBER, QStringLiteral("Count"), QStringLiteral("n"), 1, 0);
    // Both names are registered by the addTimeFormat() calls above, so these look-ups must stay
    // after them.
    VNUnits::plotTimeUnits = VNFormat::getFormat(QStringLiteral("Time_s"), VNFormat::s_noFormat);
    VNUnits::fullTimeUnits = VNFormat::getFormat(QStringLiteral("Date_ms"), VNFormat::s_noFormat);

    // Comes last so that the formats are complete before the first tick. It may also move this
    // object to the application's thread, so code that needs the constructing thread must not
    // follow it.
    startClock(s_scanInterval);
}

// Makes one unit for every row of Scales. A row with the name "milli", the abbreviation "m" and
// the factor 1000 would turn Volts into milliVolts, mV, scale 1000. The offset is passed on
// without the row's factor; the calls in this file all give 0.
void VNSignalFactory::CreateLinkedUnits(VariableTypes_t type, const QString& name, const QString& abbr,
                                        double scale, double offset)
{
    // One family is one registry change.
    VNFormat::RegistryWriteLocker lock;
    VNFormat* last = nullptr;
    for (const ScaleParameters* prefix : std::as_const(ScaleParameters::Scales)) {
        VNUnits* units = VNUnits::addUnits(type, prefix->m_name + name, prefix->m_abbr + abbr,
                                           scale * prefix->m_factor, offset);
        // The chain moves on only after a successful link. A unit that was not made or not linked
        // is passed over, and the next one is linked to the last good one.
        if (units && units->Link(last))
            last = units;
    }
}

QList<QPointer<QObject>> VNSignalFactory::loadFile(const QString& file, const QString& prefix, VNGraph* window,
                                                   QStringList* options, VNScript* script)
{
    // Fetched first because this also registers the units and lists that statements may name.
    VNSignalFactory* f = getInstance();
    // The temporary loader is a child of the factory only in the factory's
    // thread; elsewhere it has no parent and is deleted here all the same.
    auto* l = new VNScript(QThread::currentThread() == f->thread() ? f : nullptr);
    l->setFilters(options);
    // The load does not wait for missing signals and has no parent widget for windows. The result
    // holds guarded pointers, so an object that is destroyed later, or together with the loader,
    // reads as null.
    QList<QPointer<QObject>> created = l->loadFile(nullptr, file, true, prefix, window);
    // The caller's script does not take part in the load; it only receives the version that the
    // file recorded.
    if (script)
        script->setVersion(l->getVersion());
    delete l;
    return created;
}

// Returns without waiting for the load. The window goes to the pool task as a plain pointer, so it
// must still exist when that task starts.
QPointer<VNScript> VNSignalFactory::asyncLoadFile(const QString& file, const QString& prefix, VNGraph* window,
                                                  QStringList* options)
{
    VNSignalFactory* f = getInstance();
    VNScript* l = nullptr;
    // The script lives in the factory's thread, whichever thread asks.
    QMetaObject::invokeMethod(
        f,
        [&] {
            // Capturing by reference is sound because both kinds of call finish before
            // invokeMethod() returns. A blocking call within the same thread would deadlock, hence
            // the direct one; from another thread, the factory's thread must be processing events.
            l = new VNScript(f);
            l->setFilters(options);
        },
        QThread::currentThread() == f->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    QPointer<VNScript> g(l);
    // On the desktop a plot's script waits for the signals it names (a
    // remote instrument's come with its connection, whose own work runs on
    // the global pool too). The global pool is waited for when the program
    // ends, which also ends the wait; while it waits, the script leaves its
    // thread out of the pool's count (a one-core computer has one thread).
    const bool waits = isPcVersion;
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [g, file, prefix, window, waits] {
        // The script may have been deleted while the task stood in the queue; then there is
        // nothing to load.
        if (!g)
            return;
        if (!waits) {
            g->loadFile(nullptr, file, true, prefix, window);
            return;
        }
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->releaseThread();
        // Every releaseThread() needs its reserveThread(), since the pool takes this thread off
        // its count itself when the task ends. The guard restores the count on every way out of
        // the load.
        const auto counted = qScopeGuard([pool] { pool->reserveThread(); });
        // With noWait false this call can last until the named signals appear or stopWaiting() is
        // called on the script.
        g->loadFile(s_pMainWidget, file, false, prefix, window);
    });
    // The task may not have begun yet, so a false isBusy() right after this call does not mean
    // that the load is over. The pointer turns null when the script is deleted.
    return g;
}

void VNSignalFactory::startClock(int interval)
{
    // The clock belongs to the application's thread, whichever thread made
    // the factory.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        VN_WARNING("model clock not started: no application object yet");
        // The factory stays usable but without ticks, until a later startClock() or resumeClock()
        // finds an application object.
        return;
    }
    // Qt lets an object be moved only from the thread it lives in. That holds in the constructor,
    // where the object still belongs to the thread that makes it.
    if (thread() != app->thread())
        moveToThread(app->thread());
    if (QThread::currentThread() != thread()) {
        // A timer has to be started in the thread of the object that gets its events. The start is
        // only queued, so it takes effect once the application's event loop reaches it.
        QMetaObject::invokeMethod(
            this, [this, interval] { m_clock.start(interval, this); }, Qt::QueuedConnection);
        return;
    }
    // Starting a running timer stops the old one first, so repeated calls do not double the ticks.
    m_clock.start(interval, this);
}

void VNSignalFactory::holdClock()
{
    // From another thread this waits until the stop has run in the clock's thread. Ticks run there
    // too, so none is under way when the call returns. The caller must not hold a lock that a tick
    // needs, or both threads would wait for ever.
    QMetaObject::invokeMethod(
        this, [this] { m_clock.stop(); },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
}

void VNSignalFactory::resumeClock()
{
    // Unlike holdClock(), this does not wait: called from another thread, the clock may still be
    // stopped on return.
    startClock(s_scanInterval);
}

void VNSignalFactory::timerEvent(QTimerEvent*)
{
    // Must stay a named variable declared before the scan, so that it lives until the tick ends.
    // The timer's id is not looked at, so any further timer started on this object would also
    // cause a scan.
    VNThreadWork work("the signal clock");
    timeScan();
}

void VNSignalFactory::timeScan()
{
    VNAbstractSignal::timeScan();
}

void VNSignalFactory::simulate(qint64 span)
{
    // Keeps real ticks from mixing with the simulated ones. The timer is stopped directly, so
    // simulate() belongs in the factory's thread.
    m_clock.stop();
    // The clock's work for span ms of model time from now, step by step.
    const qint64 start = VNAbstractSignal::getCurrentMSecs();
    const qint64 end = start + span;
    // The start is included and the end is not: with an interval of 100, a span of 250 gives steps
    // at 0, 100 and 200 ms. A span of zero or less gives none. The interval must be positive or
    // the loop would not end.
    for (qint64 t = start; t < end; t += s_scanInterval)
        VNAbstractSignal::processClock(t);
    // The clock runs afterwards even if it was held before the call.
    startClock(s_scanInterval);
}

} // namespace VNModel
