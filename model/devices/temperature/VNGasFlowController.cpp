/*
 * Drives a stepper-operated gas valve, either through card files or, for a remote unit, through
 * the instrument's AUX nodes. On a local valve, a demand goes from setPercentage through
 * m_fullSteps into the stepper_target signal; executeAcquisition reads Step back, and Percentage
 * is computed from it. A new valve_gearing changes the scale of both directions in
 * calculateMaxSteps, which then closes a local valve. Construction has a fixed order: m_configured
 * is set, attributes are loaded, signals are created, and the motor is homed last. The step count
 * and loop factors are atomics, so they can be read without holding the device's mutex.
 */
#include "VNGasFlowController.h"

#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {

constexpr SignalHalFormat_t IntegerWrite = SignalHalFormat_t(0x100);

// Turns a sensitivity setting into a power-of-two factor that halves with each step of n: 0 gives
// 1048576, 5 gives 32768 and 20 gives 1. The clamp keeps the shift count within 0 to 20, because a
// negative shift is undefined in C++. Powers of two in this range fit a float exactly, so the
// callers lose nothing in their casts.
int sensitivity(int n)
{
    return 1 << (20 - std::clamp(n, 0, 20));
}

} // namespace

// The order of the names carries meaning. Counted from zero, Rotator is 3 and Monitored VTI is 4,
// and calculateMaxSteps, configureType and updateOptions compare the type with those numbers.
// Inserting or moving a name would change which valve gets the special handling.
const QStringList& VNGasFlowController::gasFlowTypes()
{
    static const QStringList types = {QStringLiteral("None"), QStringLiteral("VTI"), QStringLiteral("Siphon"),
                                      QStringLiteral("Rotator"), QStringLiteral("Monitored VTI")};
    return types;
}

VNGasFlowController::VNGasFlowController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                         const QString& file)
    : VNIOController(unit, card, hal, index, file, GASFLOW_CONTROLLER_TOKEN, GASFLOW_CONTROLLER_FLAG, 4, 4)
{
    // Must come before the two calls below: while this flag is false, initializeDefaultProperties,
    // configureSignals and loadFinalizer do only the I/O device's work and leave out everything
    // that belongs to the valve.
    m_configured = true;
    configure(file);
    configureSignals();
    // Homed once the loaded attributes have reached the card.
    initializeStepper();
}

// Factory with the argument list shared by the device classes; the two unnamed strings, type and
// directory, are not needed for this valve and are ignored.
VNAbstractDevice* VNGasFlowController::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                            const QString&, const QString& file, const QString&)
{
    return new VNGasFlowController(unit, card, hal, index, file);
}

void VNGasFlowController::initializeDefaultProperties()
{
    if (!m_configured) {
        // Built as the I/O device first: its pins and attributes.
        VNIOController::initializeDefaultProperties();
        return;
    }
    {
        // The lookup and the creation have to happen under one lock, or two valves set up in
        // different threads could both find the format missing and both create it. The lock is
        // static because the format is shared by all valves. The format must exist before the
        // definitions below are added, since the type attribute names it.
        static QMutex lock;
        QMutexLocker guard(&lock);
        if (!VNFormat::getFormat(QStringLiteral("GasValveType"), nullptr))
            VNFormat::createList(QStringLiteral("GasValveType"), new QStringList(gasFlowTypes()));
    }
    if (isRemote()) {
        initializeRemoteValveProperties();
    } else {
        // Each text reads as name, format with optional range, optional card file in angle
        // brackets, and default. So valve_gearing is an integer from 0 to 7, tied to the card file
        // of the same name, starting at 0. Entries without angle brackets, such as scaling or
        // min_angle, name no card file. The default of max_steps, 131072, equals the initial value
        // of m_fullSteps, so the two agree until a gearing is applied.
        const QStringList definitions = {
            QStringLiteral("min_value(Float{0,50})=0"),
            QStringLiteral("scaling(Float{0,99})=50"),
            QStringLiteral("error_sensitivity(Integer{0,20})=0"),
            QStringLiteral("voltage_error_sensitivity(Integer{0,20})=0"),
            QStringLiteral("valve_gearing(Integer|3{0,7})<valve_gearing>=0"),
            QStringLiteral("steps_per_unit(Integer|3{0,100000})=1"),
            QStringLiteral("min_angle(Degrees|3{-180,180})=0"),
            QStringLiteral("max_angle(Degrees|3{0,720})=360"),
            QStringLiteral("type(GasValveType|3)=None"),
            QStringLiteral("stepper_speed(Integer|IC{1,2000}*32)<stepper_ctrl_speed>=2"),
            QStringLiteral("sync_mode(Integer)<stepper_sync_mode>=0"),
            QStringLiteral("low_limit_switch(Enable|3)=1"),
            QStringLiteral("high_limit_switch(Enable|3)=0"),
            QStringLiteral("%max_steps(Integer|A{0,200000000})<stepper_max_position>=131072"),
            QStringLiteral("%stepper_mode(Integer)<stepper_mode>=0"),
            QStringLiteral("%stepper_steps(Integer)<num_stepper_steps>=0"),
            QStringLiteral("%mode(Integer)<mode,>=0"),
        };
        for (const QString& definition : definitions)
            m_attributes.add(definition, nullptr, true);
    }
    // Fetches the attribute pointers before any slot is connected, because calculateMaxSteps reads
    // m_type and m_maxSteps. The same method runs again after each rebuild of the attribute set,
    // when the old pointers may no longer lead to the current values. The unique connection keeps
    // a repeated set-up from calling it twice per rebuild.
    attributesChanged();
    connect(&m_attributes, &VNAttributes::onRebuild, this, &VNGasFlowController::attributesChanged,
            Qt::UniqueConnection);
    // The loop factors are plain atomics: they follow their attributes at
    // once, in whichever thread sets them.
    m_attributes.connectAttributeValue(QStringLiteral("error_sensitivity"), this, SLOT(calculateTES(int)), true);
    m_attributes.connectAttributeValue(QStringLiteral("voltage_error_sensitivity"), this, SLOT(calculateTVES(int)),
                                       true);
    // The gearing and type connections omit the final true given to the loop factors. Their slots
    // do more than store one number: they write other attributes, emit a signal, move the valve or
    // write to the card.
    m_attributes.connectAttributeValue(QStringLiteral("valve_gearing"), this, SLOT(calculateMaxSteps(int)));
    m_attributes.connectAttributeValue(QStringLiteral("scaling"), this, SLOT(configureScalingFactor(double)), true);
    m_attributes.connectAttributeValue(QStringLiteral("type"), this, SLOT(configureType(double)));
    // The limit-switch connections serve only updateOptions, which writes nothing to the card for
    // a remote valve.
    if (isRemote())
        return;
    m_attributes.connectAttribute(QStringLiteral("low_limit_switch"), this, SLOT(updateOptions(QString)));
    m_attributes.connectAttribute(QStringLiteral("high_limit_switch"), this, SLOT(updateOptions(QString)));
}

// Defines the attributes of a remote valve. The names match the local set where both have them, so
// the slots connected by initializeDefaultProperties work for either kind, but the values are tied
// to instrument nodes instead of card files.
void VNGasFlowController::initializeRemoteValveProperties()
{
    setRemoteStatusPath(remoteNode(QStringLiteral(":AUX:STAT")));
    // The opening angle bracket is part of this prefix, and each definition closes it after its
    // node name. For min_value the result ends in ":AUX:GMIN>=0", which is the node followed by
    // the default. The node names must agree with those in defaultSubTreeTexts.
    const QString aux = QLatin1Char('<') + remoteNode(QStringLiteral(":AUX:"));
    addDefinition(QStringLiteral("min_value(Float{0,50})") + aux + QStringLiteral("GMIN>=0"),
                  QStringLiteral("Minimum value the gasflow can take.  If the demand goes below this value, the "
                                 "actual output will go to min_value"));
    addDefinition(QStringLiteral("scaling(Float{0,99})") + aux + QStringLiteral("GFSF>=50"),
                  QStringLiteral("Scales the demand output to the valve. Reducing it to this factor."));
    addDefinition(QStringLiteral("error_sensitivity(Integer{0,20})") + aux + QStringLiteral("TES>=0"),
                  QStringLiteral("Determines the responsiveness of the gas flow control loop to changes in "
                                 "temperature.  A higher value indicates that the flow will have a smaller impact "
                                 "on the control."));
    addDefinition(QStringLiteral("voltage_error_sensitivity(Integer{0,20})") + aux + QStringLiteral("TVES>=0"),
                  QStringLiteral("Determines the responsiveness of the gas flow control loop to changes in heater "
                                 "voltage.  A higher value indicates that the flow will have a greater impact on "
                                 "the control."));
    addDefinition(QStringLiteral("valve_gearing(Integer{0,7})") + aux + QStringLiteral("GEAR>=0"),
                  QStringLiteral("Software gearing for the stepper motor controling the valve.  a software step "
                                 "will be a real step times 2^valve_gearing"));
    addDefinition(QStringLiteral("steps_per_unit(Integer{0,1024})") + aux + QStringLiteral("SPU>=0"),
                  QStringLiteral("Number of steps equivalent to 1 degree"));
    addDefinition(QStringLiteral("min_angle(Degrees{-180,180})") + aux + QStringLiteral("PMIN>=0"),
                  QStringLiteral("Angle corresponding  to 0%."));
    addDefinition(QStringLiteral("max_angle(Degrees{0,720})") + aux + QStringLiteral("PMAX>=360"),
                  QStringLiteral("Angle corresponding  to 100%."));
    addDefinition(QStringLiteral("stepper_speed(Integer{1,2000})") + aux + QStringLiteral("SPD>=2"));
    // Plain text here, not the GasValveType list, and bound to no node. For a remote valve
    // configureType returns at once, so a change of type selects no card features and leaves
    // sync_mode alone.
    addDefinition(QStringLiteral("type(String)=None"),
                  QStringLiteral("Indicates the type of insert for the gasflow, which determines the behaviour of "
                                 "the control."));
    // The instrument offers no nodes for the limit switches: kept here.
    addDefinition(QStringLiteral("low_limit_switch(Enable)=1"));
    addDefinition(QStringLiteral("high_limit_switch(Enable)=0"));
    addRemoteCardIdentity(QStringLiteral("AUX"), QStringLiteral("hardware elements"));
}

// Caches the attributes that the motor code uses. A name that the current set lacks gives a null
// pointer, as with max_steps or stepper_mode in the remote definitions, so users of these members
// test them before use.
void VNGasFlowController::attributesChanged()
{
    VNIOController::attributesChanged();
    m_type = m_attributes.getAttribute(QStringLiteral("type"));
    m_maxSteps = m_attributes.getAttribute(QStringLiteral("max_steps"));
    m_motorMode = m_attributes.getAttribute(QStringLiteral("stepper_mode"));
    m_motorSteps = m_attributes.getAttribute(QStringLiteral("stepper_steps"));
    m_mode = m_attributes.getAttribute(QStringLiteral("mode"));
}

// Builds the valve's signals on top of the I/O pins. Each one is created only if its pointer is
// still null, so a second call keeps the existing signals and their connections.
void VNGasFlowController::configureSignals()
{
    VNIOController::configureSignals();
    if (!m_configured)
        return;
    const QString uid = getUID(true);
    // This is the full scale at the time of the call. It is 131072 until calculateMaxSteps has
    // run; later changes reach the percent signals through maxStepsChanged.
    const double n = double(m_fullSteps.load());
    if (isRemote()) {
        // The valve as the instrument reports it; an opening set here goes
        // to the instrument's OPEN node.
        const auto mirror = [this](const QString& name, const QString& format, const char* node,
                                   const QString& text) {
            VNAbstractSignal* signal =
                createSignal(name, format, QStringLiteral("x"), true, remoteNode(QLatin1String(node)));
            if (signal && !text.isEmpty())
                signal->setItemDescription(text);
            return signal;
        };
        if (!m_step)
            m_step = mirror(QStringLiteral("Step"), QStringLiteral("Count"), ":AUX:SIG:STEP",
                            QStringLiteral("Number of steps the motor has moved from the 'closed' position."));
        if (!m_percentage)
            m_percentage = mirror(QStringLiteral("Percentage"), QStringLiteral("Percent"), ":AUX:SIG:PERC",
                                  QStringLiteral("Percentage open of the valve, based on the configured parameters."));
        if (!m_targetPercent)
            m_targetPercent = mirror(QStringLiteral("Target Percent"), QStringLiteral("Percent"), ":AUX:SIG:OPEN",
                                     QString());
        return;
    }
    if (!m_step)
        m_step = createSignal(QStringLiteral("Step"), QStringLiteral("Count|I"), QStringLiteral("x"), true,
                              QStringLiteral("stepper_current_position,stepper_external_sync"));
    if (!m_target)
        m_target = createSignal(QStringLiteral("stepper_target"), QStringLiteral("Integer|WIA"), QStringLiteral("x"),
                                true, QStringLiteral("stepper_target_position"));
    // Percentage is an expression over Step, not a reading of its own. With a full scale of
    // 131072, step 32768 shows as 25 percent. The connection to maxStepsChanged renews that scale
    // with each gearing; without it the same step count would be shown against the old range.
    if (!m_percentage) {
        m_percentage = createSignal(QStringLiteral("Percentage"), QStringLiteral("Percent"),
                                    uid + QStringLiteral(".Step"), true, QString());
        if (m_percentage) {
            m_percentage->setPercentage(0, n);
            m_percentage->makeInverse(QString());
            connect(this, &VNGasFlowController::maxStepsChanged, m_percentage.data(),
                    &VNAbstractSignal::setPercentage);
        }
    }
    // The counterpart for the demand: it is built on stepper_target, as Percentage is on Step, and
    // has to follow the same scale for the two openings to be comparable.
    if (!m_targetPercent) {
        m_targetPercent = createSignal(QStringLiteral("Target Percent"), QStringLiteral("Percent|A"),
                                       uid + QStringLiteral(".stepper_target"), true, QString());
        if (m_targetPercent) {
            m_targetPercent->setPercentage(0, n);
            m_targetPercent->makeInverse(QString());
            connect(this, &VNGasFlowController::maxStepsChanged, m_targetPercent.data(),
                    &VNAbstractSignal::setPercentage);
        }
    }
    if (isHardwareSim && !isRemote()) {
        // The simulated valve stands at its target at once.
        if (m_step)
            m_step->setCompanion(m_step);
        if (m_target)
            m_target->setCompanion(m_step);
    }
}

bool VNGasFlowController::loadFinalizer()
{
    if (!m_configured)
        return VNIOController::loadFinalizer();
    // A reload outside the constructor homes at once; while the attribute
    // set holds its writes, the constructor homes after configuring.
    if (m_attributes.getUpdateDepth() == 0)
        initializeStepper();
    // Acquisition passes return early while m_stopped is set, so it is cleared only after the
    // homing commands above have been given.
    m_stopped = false;
    return true;
}

// Homes the motor by a relative move of minus the full step count. That is the whole travel, so a
// valve standing anywhere in its range reaches the closed stop; with gearing 0 the move is -131071
// steps. With sync_mode at 2, the value configureType sets for a Rotator, there is no homing.
// Missing motor attributes are skipped.
void VNGasFlowController::initializeStepper()
{
    if (m_attributes.getAttribute(QStringLiteral("sync_mode")) &&
        m_attributes.floatValue(QStringLiteral("sync_mode"), false, 0) == 2.0)
        return;
    if (VNValue* mode = m_motorMode.data()) {
        mode->setValue(0, 0);
        mode->setValue(1, 0);
    }
    if (VNValue* steps = m_motorSteps.data())
        steps->setValue(-double(m_fullSteps.load()), 0);
}

void VNGasFlowController::setPercentage(double percent)
{
    // This test has to precede the clamp: NaN would pass through std::clamp unchanged, and
    // positive infinity would become 100 and open the valve fully.
    if (!std::isfinite(percent)) {
        VN_WARNING("%s: opening %f refused, the valve stays where it is", VN_CSTR(getUID(true)), percent);
        return;
    }
    const double p = std::clamp(percent, 0.0, 100.0);
    if (isRemote()) {
        if (VNAbstractSignal* target = m_targetPercent.data())
            target->setValue(p, 0);
        return;
    }
    // Rounds to whole steps, halves away from zero. At gearing 0 the full count is 131071, so 50
    // percent is 65535.5 and becomes step 65536; at gearing 7 it is 1023, and 50 percent becomes
    // step 512.
    const double steps = std::round(p * double(m_fullSteps.load()) / 100.0);
    if (VNAbstractSignal* target = m_target.data())
        target->setValue(steps, 0);
}

// Asks for the mode with pullValue instead of using a stored copy. A valve without that attribute
// counts as not busy.
bool VNGasFlowController::isBusy()
{
    VNValue* mode = m_mode.data();
    return mode && mode->pullValue() == 1.0;
}

// Derives the full-scale step count from the gearing. Each gearing step halves the range: 0 gives
// 131071, 3 gives 16383 and 7 gives 1023. A type of 3, the Rotator, ignores the gearing and takes
// 134217727, which is still below the 200000000 limit of max_steps.
void VNGasFlowController::calculateMaxSteps(int gearing)
{
    int n;
    if (m_type && m_type->getValue() == 3.0)
        n = 0x7FFFFFF;
    else
        n = (1 << (17 - std::clamp(gearing, 0, 7))) - 1;
    // Stored before the attribute is written and the signal emitted, so that a receiver calling
    // getFullSteps or setPercentage already works with the new scale.
    m_fullSteps = n;
    if (VNValue* maxSteps = m_maxSteps.data())
        maxSteps->setValue(double(n), 0);
    emit maxStepsChanged(0.0, double(n));
    // Old positions mean something else with the new gearing. A remote
    // instrument closes its own valve: a gearing read from it must not.
    if (!isRemote())
        setPercentage(0);
    VN_DEBUG(DBG_AUTOMATION, "[AUX] New Gearing = %d. Valve is closing now because new gearing value is used.",
             gearing);
}

void VNGasFlowController::calculateTES(int n)
{
    m_tes = float(sensitivity(n));
}

void VNGasFlowController::calculateTVES(int n)
{
    m_tves = float(sensitivity(n));
}

void VNGasFlowController::configureScalingFactor(double factor)
{
    m_gfsf = float(factor);
}

// Applies a new insert type to a local card: first the feature bits, then sync_mode, which becomes
// 2 for type 3 and 0 for the others. initializeStepper later reads that value to decide whether to
// home the motor.
void VNGasFlowController::configureType(double type)
{
    if (isRemote())
        return;
    updateOptions();
    if (m_attributes.getAttribute(QStringLiteral("sync_mode")))
        m_attributes.insertValue(QStringLiteral("sync_mode"), type == 3.0 ? 2 : 0);
}

// Rebuilds the whole feature mask from the current attributes whichever one changed, so the text
// argument is unused and exists to fit the attribute signal.
void VNGasFlowController::updateOptions(QString)
{
    // NaN is the fallback value, and every comparison with NaN is false, so an attribute without a
    // usable number leaves its bit clear.
    auto above = [this](const char* key) {
        return m_attributes.floatValue(QString::fromLatin1(key), false, VNNaN) > 0.5;
    };
    // The bits add up: 1 for a type other than None, 2 for the low switch, 4 for the high switch
    // and 24 more for type 4. A Monitored VTI with only the low switch enabled gives 1 + 2 + 24 =
    // 27; a VTI with the same switches gives 3.
    int feature = 0;
    if (above("type"))
        feature += 1;
    if (above("low_limit_switch"))
        feature += 2;
    if (above("high_limit_switch"))
        feature += 4;
    if (m_attributes.floatValue(QStringLiteral("type"), false, VNNaN) == 4.0)
        feature += 24;
    if (m_hal && !isRemote())
        m_hal->setValue(QStringLiteral("feature_select"), feature, IntegerWrite);
}

// One polling pass. A remote valve uses the general device's acquisition and bypasses the pin
// transfer, which belongs to a local card.
void VNGasFlowController::executeAcquisition()
{
    if (isRemote()) {
        VNAbstractDevice::executeAcquisition();
        return;
    }
    emit acquiring(false);
    // A busy valve (its set-up runs) skips the pass, as every device does.
    MutexTryLocker lock(&m_mutex, this);
    // The stop flag is tested once the lock has been tried, and both early exits leave acquiring
    // at false.
    if (!lock.isLocked() || m_stopped)
        return;
    emit acquiring(true);
    // Pins are transferred first, then the motor position. Only Step is read from the hardware,
    // because Percentage is computed from it.
    transferPins();
    if (m_step)
        m_step->readHardware();
}

// Describes the AUX branch of the command tree, tying nodes to attributes by name: SPU leads to
// steps_per_unit, for instance. The nodes I0 to I3 and O0 to O3 match the four inputs and four
// outputs passed to the base constructor. A renamed attribute or node must be changed here and in
// initializeRemoteValveProperties together.
QStringList VNGasFlowController::defaultSubTreeTexts()
{
    return {
        QStringLiteral("DEV(Device){UID{AUX(_@G){STAT(DeviceStatus|R)}}}"),
        QStringLiteral("DEV{UID{AUX{MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|R@firmware_"
                       "revision):SERL(DeviceAttribute|R@serial_num)}:NICK'Enter Name'(Nickname@nickname)}}}"),
        QStringLiteral("DEV{UID{AUX{GMIN(DeviceAttribute@min_value):GFSF(DeviceAttribute@scaling):GEAR("
                       "DeviceAttribute@valve_gearing):SPD(DeviceAttribute@stepper_speed):SIG(Signal){UID("
                       "SignalValue)}}}}"),
        QStringLiteral("DEV{UID{AUX{SPU(DeviceAttribute@steps_per_unit):PMIN(DeviceAttribute@min_angle):PMAX("
                       "DeviceAttribute@max_angle)}}}"),
        QStringLiteral("DEV{UID{AUX{TES(DeviceAttribute@error_sensitivity):TVES(DeviceAttribute@voltage_error_"
                       "sensitivity)}}}"),
        QStringLiteral("DEV{UID{AUX{SIG(Signal){STEP(SignalValue|R):PERC(SignalValue|R):OPEN(SignalPercentOpen):I0("
                       "SignalValue|R):I1(SignalValue|R):I2(SignalValue|R):I3(SignalValue|R):O0(SignalValue):O1("
                       "SignalValue):O2(SignalValue):O3(SignalValue)}}}}"),
    };
}

bool VNGasFlowController::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "AUX", defaultSubTreeTexts());
}

} // namespace VNModel
