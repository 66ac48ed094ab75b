/*
 * Turns raw readings of a resistance probe and a pulse-counting probe into helium and nitrogen
 * levels, on a local card or through the nodes of a remote instrument. The constructor loads the
 * attributes, sends them to the card and only then creates the signals. On a local card each pass
 * reads resistance and pulse count, feeds them to the level signals, which hold the calibration
 * line, and sets the range status. Attribute slots keep those lines and the refill conditions in
 * step with the settings. The refill output can be checked only after connectRefill() has run,
 * when the other devices of the unit exist.
 */
#include "VNLevelMeterSensor.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNScpiParser.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <cmath>

#include <cmath>

namespace VNModel {

const QString PULSE_COUNT_SIGNAL = QStringLiteral("Pulse");
const QString HELIUM_LEVEL_SIGNAL = QStringLiteral("He Level");
const QString NITROGEN_LEVEL_SIGNAL = QStringLiteral("N2 Level");

namespace {

// The refill output must be a pin of one of these device kinds.
const QString IoDeviceFlags = QStringLiteral("DG");
// Output pins of an I/O device are "O0".."O<n-1>"; an auxiliary card has four.
constexpr int MaxOutputPins = 16;

} // namespace

// The last accepted frequency starts as NaN, so the closeness test of the spike filter cannot pass
// until the mean test has let a first reading through.
VNLevelMeterSensor::VNLevelMeterSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                       const QString& file)
    : VNSensor(unit, card, hal, index, LEVEL_METER_SENSOR_TOKEN, LEVEL_METER_SENSOR_FLAG), m_accepted(VNNaN)
{
    setCriticalBits(0, 0x40000000);
    configure(file);
    // Runs before buildSignals(). A calibration slot that fires this early finds no level signal
    // and returns, which is why buildSignals() applies both calibrations itself.
    loadFinalizer();
    buildSignals();
}

// The type and directory arguments belong to the common factory signature and have no bearing on
// this device.
VNAbstractDevice* VNLevelMeterSensor::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal,
                                           int index, const QString&, const QString& file, const QString&)
{
    return new VNLevelMeterSensor(unit, card, hal, index, file);
}

// Local and remote units define the same keys but bind them differently: here the angle brackets
// hold a card value name, in the remote case a node of the instrument. Definitions without
// brackets, such as the calibration points and the marks, have no card value and serve the scaling
// and the conditions. Worked factors: a pre-pulse of 6553 is stored as 65530, while 6554 would
// need 65540 and exceed the card's limit; a measuring pulse of 0.4 is stored as 4.
void VNLevelMeterSensor::initializeDefaultProperties()
{
    if (isRemote()) {
        initializeRemoteProperties();
        connectAttributes();
        return;
    }
    // Card values: "*10" stores ten times the attribute; the pre-pulse
    // length stops at 6553 because the card takes at most 65535.
    const QStringList definitions = {
        LEVEL_METER_PRE_DURATION + QStringLiteral("(Integer{0,6553}*10)<pre_pulse_duration>=0"),
        LEVEL_METER_PRE_AMPLITUDE + QStringLiteral("(Integer{0,280})<pre_pulse_current>=0"),
        LEVEL_METER_MEASURE_AMPLITUDE + QStringLiteral("(Integer{0,280})<exc_pulse_current>=0"),
        LEVEL_METER_MEASURE_DURATION + QStringLiteral("(Float{.4,60}*10)<exc_pulse_duration>=1"),
        LEVEL_METER_MEASURE_DELAY + QStringLiteral("(Integer{0,60}*10)<exc_pulse_delay>=0"),
        LEVEL_METER_RESISTANCE_ZERO + QStringLiteral("(Float)=0"),
        LEVEL_METER_RESISTANCE_FULL + QStringLiteral("(Float)=0"),
        LEVEL_METER_FREQUENCY_ZERO + QStringLiteral("(Float)=0"),
        LEVEL_METER_FREQUENCY_FULL + QStringLiteral("(Float)=0"),
        // A period of 0 would give no frequency at all.
        LEVEL_METER_PULSE_COUNT_PERIOD + QStringLiteral("(Integer{1,60000})<pulse_count_period>=1000"),
        QStringLiteral("&") + LEVEL_METER_REPEAT_PERIOD_SLOW + QStringLiteral("(Switch*18000+100)<meas_period>=ON"),
        LEVEL_METER_LOW_NITROGEN + QStringLiteral("(Float{0,100})=0"),
        LEVEL_METER_HIGH_NITROGEN + QStringLiteral("(Float{0,100})=100"),
        LEVEL_METER_LOW_HELIUM + QStringLiteral("(Float{0,100})=0"),
        LEVEL_METER_HIGH_HELIUM + QStringLiteral("(Float{0,100})=100"),
        LEVEL_METER_NITROGEN_REFILL + QStringLiteral("(String)=None"),
        LEVEL_METER_HELIUM_REFILL + QStringLiteral("(String)=None"),
    };
    for (const QString& definition : definitions)
        m_attributes.add(definition, nullptr, true);
    // Connected after the definitions, in both branches, so that the keys exist when the slots are
    // bound to them.
    connectAttributes();
}

// The node names must match the tree in defaultSubTreeTexts(); renaming one there means renaming
// it here too.
void VNLevelMeterSensor::initializeRemoteProperties()
{
    setRemoteStatusPath(remoteNode(QStringLiteral(":LVL:STAT")));
    // The remote instrument scales its card values itself: no card factors.
    const struct {
        const QString& key;
        const char* format;
        const char* node;
        const char* deflt;
        const char* help;
    } definitions[] = {
        {LEVEL_METER_PRE_DURATION, "Integer{0,6553}", "HEL:PREP:TIM", "0",
         "Length of the pre-excitation pulse of the Helium probe before a reading."},
        {LEVEL_METER_PRE_AMPLITUDE, "Integer{0,280}", "HEL:PREP:MAG", "0",
         "Pre-excitation current of the Helium probe before a reading. Must be a multiple of 20."},
        {LEVEL_METER_MEASURE_AMPLITUDE, "Integer{0,280}", "HEL:PULS:MAG", "0",
         "Excitation current of the Helium probe during a reading. Must be a multiple of 20."},
        {LEVEL_METER_MEASURE_DURATION, "Float{.4,60}", "HEL:PULS:TIM", "1",
         "Length of the excitation pulse of the Helium probe."},
        {LEVEL_METER_MEASURE_DELAY, "Integer{0,60}", "HEL:PULS:DEL", "0", ""},
        {LEVEL_METER_RESISTANCE_ZERO, "Float", "HEL:RES:ZERO", "0",
         "Resistance of the Helium probe in an empty (0%) Dewar."},
        {LEVEL_METER_RESISTANCE_FULL, "Float", "HEL:RES:FULL", "0",
         "Resistance of the Helium probe in a full (100%) Dewar."},
        {LEVEL_METER_FREQUENCY_ZERO, "Float", "NIT:FREQ:ZERO", "0",
         "Frequency of the Nitrogen probe in an empty (0%) Dewar."},
        {LEVEL_METER_FREQUENCY_FULL, "Float", "NIT:FREQ:FULL", "0",
         "Frequency of the Nitrogen probe in a full (100%) Dewar."},
        {LEVEL_METER_PULSE_COUNT_PERIOD, "String", "NIT:PPS", "1000",
         "Count window of the Nitrogen probe in milliseconds."},
        {LEVEL_METER_LOW_NITROGEN, "Float{0,100}", "NIT:LOW", "0",
         "Nitrogen level in percent below which the refill valve opens."},
        {LEVEL_METER_HIGH_NITROGEN, "Float{0,100}", "NIT:HIGH", "100",
         "Nitrogen level in percent above which the refill valve closes."},
        {LEVEL_METER_LOW_HELIUM, "Float{0,100}", "HEL:LOW", "0", "Low Helium level in percent."},
        {LEVEL_METER_HIGH_HELIUM, "Float{0,100}", "HEL:HIGH", "100", "High Helium level in percent."},
        {LEVEL_METER_NITROGEN_REFILL, "String", "NIT:RFL", "None",
         "Digital output that opens the Nitrogen refill valve."},
        {LEVEL_METER_HELIUM_REFILL, "String", "HEL:RFL", "None", "Digital output for the Helium refill."},
    };
    // Each row becomes one definition text of key, format, node and default. The row for the low
    // nitrogen mark gives its key followed by "(Float{0,100})<", the full path of ":LVL:NIT:LOW",
    // and ">=0".
    for (const auto& d : definitions)
        addDefinition(d.key + QLatin1Char('(') + QLatin1String(d.format) + QStringLiteral(")<") +
                          remoteNode(QStringLiteral(":LVL:") + QLatin1String(d.node)) + QStringLiteral(">=") +
                          QLatin1String(d.deflt),
                      QLatin1String(d.help));
    // Kept out of the table because it has neither a node nor a help text.
    addDefinition(QStringLiteral("&") + LEVEL_METER_REPEAT_PERIOD_SLOW + QStringLiteral("(Switch)=ON"));
    addRemoteCardIdentity(QStringLiteral("LVL"), QStringLiteral("sensor"));
}

// SLOT() makes a text that Qt resolves at run time, so renaming a slot or changing its parameters
// still compiles but breaks the connection.
void VNLevelMeterSensor::connectAttributes()
{
    for (const QString& key : {LEVEL_METER_RESISTANCE_ZERO, LEVEL_METER_RESISTANCE_FULL})
        m_attributes.connectAttribute(key, this, SLOT(heliumChange(QString)));
    for (const QString& key : {LEVEL_METER_FREQUENCY_ZERO, LEVEL_METER_FREQUENCY_FULL})
        m_attributes.connectAttribute(key, this, SLOT(frequencyChange(QString)));
    // Either mark or the output name reinstalls all three conditions, since one slot builds them
    // together from the current attributes.
    for (const QString& key : {LEVEL_METER_LOW_NITROGEN, LEVEL_METER_HIGH_NITROGEN, LEVEL_METER_NITROGEN_REFILL})
        m_attributes.connectAttribute(key, this, SLOT(nitrogenAutofillChange(QString)));
    // The verify slot can cancel a new refill name before it is taken, whereas the change slot
    // above acts on the stored value.
    m_attributes.connectAttributeVerify(LEVEL_METER_NITROGEN_REFILL, this,
                                        SLOT(verifyRefill(QString, QString, QString, bool*)));
}

// A remote instrument delivers finished percentages, so its four signals each get a node path and
// no scaling. On a local card only resistance and pulse count have a source; the two levels get an
// empty path because executeAcquisition() computes them.
void VNLevelMeterSensor::buildSignals()
{
    const bool remote = isRemote();
    const QString uid = getDeviceUID();
    // For a meter with the UID DB5.L1 and the node HEL:RES this gives DEV:DB5.L1:LVL:SIG:HEL:RES.
    auto remotePath = [&](const QString& node) { return QStringLiteral("DEV:") + uid + QStringLiteral(":LVL:SIG:") + node; };

    if (remote) {
        m_resistance = createSignal(SIGNAL_NAME_RESISTANCE, QStringLiteral("Ohms"), QStringLiteral("x"), true,
                                    remotePath(QStringLiteral("HEL:RES")));
        m_pulseCount = createSignal(PULSE_COUNT_SIGNAL, QStringLiteral("Count"), QStringLiteral("x"), true,
                                    remotePath(QStringLiteral("NIT:COUN")));
        m_heliumLevel = createSignal(HELIUM_LEVEL_SIGNAL, QStringLiteral("Percent"), QStringLiteral("x"), true,
                                     remotePath(QStringLiteral("HEL:LEV")));
        m_nitrogenLevel = createSignal(NITROGEN_LEVEL_SIGNAL, QStringLiteral("Percent"), QStringLiteral("x"), true,
                                       remotePath(QStringLiteral("NIT:LEV")));
        if (m_resistance)
            m_resistance->setItemDescription(QStringLiteral("Measured resistance of the Helium level probe."));
        if (m_pulseCount)
            m_pulseCount->setItemDescription(
                QStringLiteral("Measured count of the Nitrogen level probe over the specified measure period."));
        if (m_heliumLevel)
            m_heliumLevel->setItemDescription(QStringLiteral("Helium Dewar level as a percentage of a full Dewar."));
        if (m_nitrogenLevel)
            m_nitrogenLevel->setItemDescription(
                QStringLiteral("Nitrogen Dewar level as a percentage of a full Dewar."));
    } else {
        m_resistance = createSignal(SIGNAL_NAME_RESISTANCE, QStringLiteral("Ohms|IF"), QStringLiteral("x"), true,
                                    QStringLiteral("helium_resistance"));
        m_heliumLevel = createSignal(HELIUM_LEVEL_SIGNAL, QStringLiteral("Percent"), QStringLiteral("0"), true,
                                     QString());
        // Must follow the creation of the level signal, because the slot returns without effect
        // while there is none. The argument is ignored; the calibration comes from the attributes.
        heliumChange(QString());
        if (m_heliumLevel)
            m_heliumLevel->makeInverse(QString());
        m_pulseCount = createSignal(PULSE_COUNT_SIGNAL, QStringLiteral("Count|I{0,65536}"), QStringLiteral("x"),
                                    true, QStringLiteral("nitrogen_pulse_count"));
        m_nitrogenLevel = createSignal(NITROGEN_LEVEL_SIGNAL, QStringLiteral("Percent"), QStringLiteral("0"), true,
                                       QString());
        // The same order holds for nitrogen: signal first, then its calibration line, and last the
        // NaN start value.
        frequencyChange(QString());
        if (m_nitrogenLevel) {
            m_nitrogenLevel->makeInverse(QString());
            // No level until the spike filter has taken a frequency: 0 Hz
            // would read as a level (-11.1 % with 100 Hz empty), out of
            // range and low enough to open the refill valve.
            m_nitrogenLevel->changeValue(VNNaN);
        }
    }
    m_primarySignal = m_heliumLevel;
}

// A missing attribute and a text that is not a number both count as 0. Two unreadable calibration
// points are therefore equal, which levelInRange() takes as an uncalibrated probe.
float VNLevelMeterSensor::attributeNumber(const QString& key)
{
    bool ok = false;
    const float value = m_attributes.value(key, QStringLiteral("0")).toFloat(&ok);
    return ok ? value : 0.0f;
}

// The line needs both end points, so either change rereads both attributes and the passed text is
// not used. Remote levels arrive already scaled and are left alone.
void VNLevelMeterSensor::heliumChange(QString)
{
    if (isRemote() || !m_heliumLevel)
        return;
    m_heliumLevel->setPercentage(attributeNumber(LEVEL_METER_RESISTANCE_ZERO),
                                 attributeNumber(LEVEL_METER_RESISTANCE_FULL));
}

// The end points are frequencies, not counts, so a new count window needs no new calibration:
// halving the window halves the count but leaves the frequency the same.
void VNLevelMeterSensor::frequencyChange(QString)
{
    if (isRemote() || !m_nitrogenLevel)
        return;
    m_nitrogenLevel->setPercentage(attributeNumber(LEVEL_METER_FREQUENCY_ZERO),
                                   attributeNumber(LEVEL_METER_FREQUENCY_FULL));
}

// The name must belong to a signal whose parent is a device of this same unit and of an I/O kind.
// That alone would also admit the input pins of such a device, so the name must in addition be one
// of its stored output names.
bool VNLevelMeterSensor::isRefillOutput(const QString& name)
{
    VNAbstractSignal* output = VNAbstractSignal::getSignal(name);
    auto* device = output ? qobject_cast<VNAbstractDevice*>(output->parent()) : nullptr;
    if (!device || device->getUnit() != getUnit() || !IoDeviceFlags.contains(device->getTypeFlag()))
        return false;
    // An output pin's name is its nickname, kept under "O<n>".
    const QString pin = output->getName(NF_SIGNAL_NAME);
    for (int n = 0; n < MaxOutputPins; ++n) {
        const QString key = QStringLiteral("O") + QString::number(n);
        // The key is also the default, so a pin without a stored nickname is matched by its plain
        // name, such as "O2".
        if (device->getAttributes()->value(key, key) == pin)
            return true;
    }
    return false;
}

// Returning true accepts the new name. A refusal both returns false and sets the cancel flag, if
// the caller passed one.
bool VNLevelMeterSensor::verifyRefill(QString, QString, QString newValue, bool* cancel)
{
    // A remote instrument names its own output and drives its own valve.
    // While the unit loads, the output's card may not exist yet:
    // connectRefill() checks the name once every device is there.
    if (newValue == G_NONE || isRemote() || !m_refillConnected)
        return true;
    if (isRefillOutput(newValue))
        return true;
    VN_WARNING("%s: refill output %s refused: not an output pin of an I/O device of this unit",
               VN_CSTR(getUID(true)), VN_CSTR(newValue));
    if (cancel)
        *cancel = true;
    return false;
}

// Sets the flag first, so from here on verifyRefill() checks each new name. The stored name could
// not be checked while loading and is tested here once.
void VNLevelMeterSensor::connectRefill()
{
    m_refillConnected = true;
    const QString name = m_attributes.value(LEVEL_METER_NITROGEN_REFILL, G_NONE);
    // "None" and remote names skip the check: the first names no pin, the second belongs to the
    // instrument and need not be known here.
    if (name != G_NONE && !isRemote() && !isRefillOutput(name)) {
        VN_WARNING("%s: refill output %s is not an output pin of an I/O device of this unit: no refill",
                   VN_CSTR(getUID(true)), VN_CSTR(name));
        return;
    }
    nitrogenAutofillChange(name);
}

// Builds the conditions from the stored attributes, not from the argument, because the slot also
// runs when a mark changes and the text is then a number. Without a resolvable output or a
// nitrogen level nothing is installed.
void VNLevelMeterSensor::nitrogenAutofillChange(QString)
{
    VNAbstractSignal* output = VNAbstractSignal::getSignal(m_attributes.value(LEVEL_METER_NITROGEN_REFILL));
    VNAbstractSignal* level = m_nitrogenLevel.data();
    if (!output || !level)
        return;
    const QString n2 = level->getUID(NF_FULL_NAME);
    const QString refill = output->getUID(NF_FULL_NAME);
    const QString dev = m_attributes.objectName() + QLatin1Char('.');
    const bool remote = isRemote();
    // Only a local meter passes a value to set, "1" to open and "0" to close. A remote one passes
    // an empty text, as the instrument drives its own valve.
    auto out = [remote](const char* text) { return remote ? QString() : QLatin1String(text); };
    // The marks enter the expressions by attribute name and not as numbers. Opening below the low
    // mark and closing above the high one leaves a band between them in which neither condition
    // acts, so the valve does not chatter around a single threshold.
    output->addCondition(QStringLiteral("Low Nitrogen"), QString(),
                         QStringLiteral("when(") + n2 + QLatin1Char('<') + dev + LEVEL_METER_LOW_NITROGEN +
                             QLatin1Char(')'),
                         out("1"));
    output->addCondition(QStringLiteral("High Nitrogen"), QString(),
                         n2 + QLatin1Char('>') + dev + LEVEL_METER_HIGH_NITROGEN, out("0"));
    // Closes the valve when the supply seems to have run out: the output stayed above 0 over the
    // whole {-7200} window, yet the level's slope over the {-180} window is practically flat or
    // falling.
    output->addCondition(QStringLiteral("No Reserve"), QStringLiteral("No Reserve"),
                         QStringLiteral("(min(") + refill + QStringLiteral("){-7200}>0) & (slope(") + n2 +
                             QStringLiteral("){-180}<.000002)"),
                         out("0"));
}

// Also clears the stop flag, without which executeAcquisition() would return before reading a
// local card.
bool VNLevelMeterSensor::loadFinalizer()
{
    configureHardware();
    m_stopped = false;
    return true;
}

// Sends the attributes to the local card; a remote meter has no card here to receive them.
void VNLevelMeterSensor::configureHardware()
{
    if (!isRemote())
        m_attributes.download();
}

// Passes a reading that is near the last accepted one or near the mean of the three readings
// before it. A NaN reading fails both comparisons and is rejected. It changes no state; the caller
// updates the accepted value and the history.
bool VNLevelMeterSensor::acceptFrequency(double f) const
{
    // The first test: close to the last frequency the filter took.
    if (std::fabs(m_accepted - f) < SpikeJump)
        return true;
    // Lets a lasting jump through on its fourth reading. After a steady 1000 Hz, readings of 1300
    // Hz meet means of 1000, 1100 and 1200, which are 300, 200 and 100 away and fail; then the
    // mean is 1300 and the reading passes. A single spike never gets that far.
    const double mean = (m_history[0] + m_history[1] + m_history[2]) / 3.0;
    return std::fabs(float(mean) - float(f)) < float(SpikeMean);
}

void VNLevelMeterSensor::executeAcquisition()
{
    // With a poll text the base class handles the whole pass; a remote meter without one goes on
    // to read its signals one by one below.
    if (isRemote() && !getRemotePollText().isEmpty()) {
        VNAbstractDevice::executeAcquisition();
        return;
    }
    if (m_stopped)
        return;
    if (m_resistance) {
        m_resistance->readHardware();
        // The level signal is given raw ohms, not percent; the line set by heliumChange() does the
        // conversion.
        if (m_heliumLevel)
            m_heliumLevel->updateValue(m_resistance->getValue());
    }
    if (m_pulseCount) {
        m_pulseCount->readHardware();

        const float period = attributeNumber(LEVEL_METER_PULSE_COUNT_PERIOD);
        // Converts the count to hertz using the window in milliseconds: 60 pulses in 500 ms give
        // 1000 / 500 * 60 = 120 Hz.
        const double f = double(float((1000.0 / double(period)) * m_pulseCount->getValue()));
        if (m_nitrogenLevel && acceptFrequency(f)) {
            // Moving the reference with each accepted reading lets the filter follow a slow drift,
            // as long as one pass changes by less than the first test allows. After a rejection
            // the level keeps its former value.
            m_accepted = f;
            m_nitrogenLevel->updateValue(f);
        }
        // Rejected readings count in the mean too, so a lasting change gets
        // through after a few passes.
        m_history[0] = m_history[1];
        m_history[1] = m_history[2];
        m_history[2] = f;
    }

    // A level beyond its probe's empty-to-full calibration is no level.
    QString what;
    // Helium is tested first and a failure skips the nitrogen test, so when both are out of range
    // the status text names helium only.
    if (!levelInRange(m_heliumLevel.data(), LEVEL_METER_RESISTANCE_ZERO, LEVEL_METER_RESISTANCE_FULL, &what) ||
        !levelInRange(m_nitrogenLevel.data(), LEVEL_METER_FREQUENCY_ZERO, LEVEL_METER_FREQUENCY_FULL, &what))
        setReadingStatus(OutOfRangeBit, what);
    else
        setReadingStatus(0);
}

// The text is written only when the result is false. A missing signal also counts as in range.
bool VNLevelMeterSensor::levelInRange(VNAbstractSignal* level, const QString& zeroKey, const QString& fullKey,
                                      QString* what)
{
    const float zero = attributeNumber(zeroKey);
    const float full = attributeNumber(fullKey);
    // An uncalibrated probe has no span to leave.
    if (!level || zero == full)
        return true;
    const double percent = level->getValue();
    // NaN passes as in range, so a nitrogen level still waiting for its first accepted frequency
    // raises no status.
    if (!std::isfinite(percent) || (percent >= 0.0 && percent <= 100.0))
        return true;
    *what = QStringLiteral("%1 %2 % (%3 empty, %4 full)")
                .arg(level->getName(NF_SIGNAL_NAME))
                .arg(percent, 0, 'f', 1)
                .arg(double(zero))
                .arg(double(full));
    return false;
}

// Selects the raw and calibrated pair that setCalibrationPoint() and getScaleAndOffset() work on.
// The null test comes first because a null argument would otherwise equal a level pointer that is
// itself null. Any other signal clears the selection.
void VNLevelMeterSensor::setCalibrationSignal(VNAbstractSignal* signal)
{
    if (signal && signal == m_heliumLevel) {
        m_measuredSignal = m_resistance;
        m_calibratedSignal = m_primarySignal = m_heliumLevel;
    } else if (signal && signal == m_nitrogenLevel) {
        m_measuredSignal = m_pulseCount;
        m_calibratedSignal = m_primarySignal = m_nitrogenLevel;
    } else {
        m_measuredSignal = m_calibratedSignal = m_primarySignal = nullptr;
    }
}

// Uses the frequency of the latest pass, whether or not the spike filter accepted it; before the
// first pass that is 0. Other selections go to the base class.
bool VNLevelMeterSensor::setCalibrationPoint(double value)
{
    // Nitrogen points read the frequency, which the scaling works in.
    if (m_measuredSignal && m_measuredSignal == m_pulseCount)
        return storePoint(m_history[2], value);
    return VNSensor::setCalibrationPoint(value);
}

// Gives the line percent = reading * scale + offset, with the reading in ohms or hertz. With no
// pair selected it is the identity, scale 1 and offset 0.
void VNLevelMeterSensor::getScaleAndOffset(double& scale, double& offset)
{
    QString zero;
    QString full;
    if (m_measuredSignal && m_measuredSignal == m_resistance) {
        zero = LEVEL_METER_RESISTANCE_ZERO;
        full = LEVEL_METER_RESISTANCE_FULL;
    } else if (m_measuredSignal && m_measuredSignal == m_pulseCount) {
        zero = LEVEL_METER_FREQUENCY_ZERO;
        full = LEVEL_METER_FREQUENCY_FULL;
    } else {
        scale = 1.0;
        offset = 0.0;
        return;
    }
    // Unlike attributeNumber(), an unreadable value becomes NaN here, so a missing end point makes
    // both scale and offset NaN instead of passing for a real 0.
    auto number = [this](const QString& key) {
        bool ok = false;
        const double value = m_attributes.value(key, QString()).toDouble(&ok);
        return ok ? value : VNNaN;
    };
    // The offset first holds the negated empty reading, then is scaled to percent. With 100 Hz
    // empty and 1000 Hz full, the scale is 100 / 900 = 0.111 and the offset -11.1, so 550 Hz gives
    // 50 %. The scale must be computed before the offset is overwritten.
    offset = -number(zero);
    scale = 100.0 / (number(full) + offset);
    offset = offset * scale;
}

// ---- Remote branch ----------------------------------------------------------------------------

QStringList VNLevelMeterSensor::defaultSubTreeTexts()
{
    // Joins a node to the attribute behind it: the node ZERO and a key K give
    // "ZERO(DeviceAttribute@K)".
    auto attribute = [](const QString& node, const QString& key) {
        return node + QStringLiteral("(DeviceAttribute@") + key + QLatin1Char(')');
    };
    // Opens three braces that each text using it must close, along with its own. The text for
    // HEL{PULS{ opens two more and so ends in five.
    const QString head = QStringLiteral("DEV{UID{LVL{");
    return {
        QStringLiteral("DEV(Device){UID{LVL(_@L){STAT(DeviceStatus|R)}}}"),
        head + QStringLiteral("MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|R@firmware_revision):"
                              "SERL(DeviceAttribute|R@serial_num)}:NICK'Enter Name'(Nickname@nickname)}}}"),
        head + QStringLiteral("HEL{RES{") + attribute(QStringLiteral("ZERO"), LEVEL_METER_RESISTANCE_ZERO) +
            QLatin1Char(':') + attribute(QStringLiteral("FULL"), LEVEL_METER_RESISTANCE_FULL) +
            QStringLiteral("}:PREP{") + attribute(QStringLiteral("MAG"), LEVEL_METER_PRE_AMPLITUDE) +
            QLatin1Char(':') + attribute(QStringLiteral("TIM"), LEVEL_METER_PRE_DURATION) +
            QStringLiteral("}}}}}"),
        // SLOW reads and sets the measurement speed like its siblings.
        head + QStringLiteral("HEL{PULS{") + attribute(QStringLiteral("MAG"), LEVEL_METER_MEASURE_AMPLITUDE) +
            QLatin1Char(':') + attribute(QStringLiteral("TIM"), LEVEL_METER_MEASURE_DURATION) + QLatin1Char(':') +
            attribute(QStringLiteral("DEL"), LEVEL_METER_MEASURE_DELAY) + QLatin1Char(':') +
            attribute(QStringLiteral("SLOW"), LEVEL_METER_REPEAT_PERIOD_SLOW) + QStringLiteral("}}}}}"),
        head + QStringLiteral("HEL{") + attribute(QStringLiteral("LOW"), LEVEL_METER_LOW_HELIUM) + QLatin1Char(':') +
            attribute(QStringLiteral("HIGH"), LEVEL_METER_HIGH_HELIUM) + QLatin1Char(':') +
            attribute(QStringLiteral("RFL"), LEVEL_METER_HELIUM_REFILL) + QStringLiteral("}}}}"),
        head + QStringLiteral("NIT{FREQ{") + attribute(QStringLiteral("ZERO"), LEVEL_METER_FREQUENCY_ZERO) +
            QLatin1Char(':') + attribute(QStringLiteral("FULL"), LEVEL_METER_FREQUENCY_FULL) + QStringLiteral("}:") +
            attribute(QStringLiteral("PPS"), LEVEL_METER_PULSE_COUNT_PERIOD) + QStringLiteral("}}}}"),
        head + QStringLiteral("NIT{") + attribute(QStringLiteral("LOW"), LEVEL_METER_LOW_NITROGEN) + QLatin1Char(':') +
            attribute(QStringLiteral("HIGH"), LEVEL_METER_HIGH_NITROGEN) + QLatin1Char(':') +
            attribute(QStringLiteral("RFL"), LEVEL_METER_NITROGEN_REFILL) + QStringLiteral("}}}}"),
        QStringLiteral("DEV{UID{LVL{SIG{HEL(Signal){RES(SignalValue|R):LEV(SignalHelLevel|R)}:NIT(Signal){COUN("
                       "SignalValue):FREQ(SignalNitFrequency):LEV(SignalNitLevel|R)}}}}}"),
    };
}

// The word LVL must agree with the one in the texts and with the paths that a remote meter uses.
bool VNLevelMeterSensor::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "LVL", defaultSubTreeTexts());
}

} // namespace VNModel
