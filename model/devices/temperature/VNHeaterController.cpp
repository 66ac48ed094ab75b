/*
 * Turns an output percentage into a voltage demand for a heater card and turns the card's readings
 * back into power and measured percentage. Demands go through setPercentage, which stores the
 * percentage, and updateTargetVoltage, which applies the limit and the trip state and writes the
 * demand attribute. Readings arrive in executeAcquisition, which also ends each pass by switching
 * a tripped heater to 0 %. Changes of resistance or voltage limit come in as attribute slots,
 * recompute the maximum power and, outside automatic control, write the demand again. On a remote
 * unit the same class binds its attributes and signals to the instrument's nodes.
 */
#include "VNHeaterController.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {

// Write format for the integer file "calibrate"; the simulated voltage read-back uses the one
// below.
constexpr SignalHalFormat_t IntegerWrite = SignalHalFormat_t(0x100);
constexpr SignalHalFormat_t FloatIntWrite = SignalHalFormat_t(0x300);

const QString VoltageName = QStringLiteral("Voltage");
const QString CurrentName = QStringLiteral("Current");
const QString PowerName = QStringLiteral("Power");
const QString PercentageName = QStringLiteral("Percentage");

} // namespace

// One value shared by all heaters; calculateResistance treats a negative setting as no wait.
int VNHeaterController::ms_settleMs = 2000;

// The attributes have to exist before the signals, because createHeaterSignals takes the voltage
// range from the limit attribute. The percentage is set to zero before the first demand is
// written, so a new heater starts at 0 V, and the maximum power comes last because it needs the
// range of the voltage signal.
VNHeaterController::VNHeaterController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                       const QString& file, const QString& flag)
    : VNAbstractDevice(unit, card, hal, index,
                       flag.isEmpty() ? HEATER_CONTROLLER_TOKEN : HEATER_GASFLOW_CONTROLLER_TOKEN,
                       flag.isEmpty() ? HEATER_CONTROLLER_FLAG : flag)
{
    setCriticalBits(int(0x4000002D), 0x40000000);
    configure(file);
    // Acquisition waits for the loader's finalizer.
    m_stopped = true;
    createHeaterSignals();
    m_percentage = 0.0;
    updateTargetVoltage();
    calculateMaxPower();
    m_stopped = false;
}

VNAbstractDevice* VNHeaterController::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                           const QString&, const QString& file, const QString&)
{
    return new VNHeaterController(unit, card, hal, index, file);
}

// Builds the name under which the equations refer to a signal of this device: with the UID MB0.H1,
// "Voltage" becomes MB0.H1.Voltage.
QString VNHeaterController::fullName(const QString& name)
{
    return getUID(true) + QLatin1Char('.') + name;
}

QString VNHeaterController::remoteWord() const
{
    // A heater-driven gas flow sits under FLW on the instrument.
    return m_typeFlag == HEATER_CONTROLLER_FLAG ? QStringLiteral("HTR") : QStringLiteral("FLW");
}

// Defines the attributes of a remote heater. Resistance and voltage limit are tied to instrument
// nodes, while calibration mode, voltage and DAC value have no node and live here only. No reset
// attribute is defined in this list, which is why users of resetAttribute() must cope with null.
void VNHeaterController::initializeRemoteProperties()
{
    const QString word = remoteWord();
    // The instrument offers no status node for a heater-driven gas flow.
    if (word == QLatin1String("HTR"))
        setRemoteStatusPath(remoteNode(QStringLiteral(":HTR:STAT")));
    // Holds the opening bracket and the common part of the node path; each definition below adds
    // its own node and the closing bracket, as in ":RES>=10".
    const QString path = QLatin1Char('<') + remoteNode(QLatin1Char(':') + word);
    // The instrument offers no node for the heater type: it stays here.
    addDefinition(HEATER_TYPE + QStringLiteral("(String|0)=unknown"));
    addDefinition(HEATER_RESISTANCE + QStringLiteral("(Float{0,2000})") + path + QStringLiteral(":RES>=10"),
                  QStringLiteral("Heater resistance."));
    addDefinition(HEATER_MAX_VOLTAGE_LIMIT + QStringLiteral("(Float{0.001,40})") + path + QStringLiteral(":VLIM>=1"),
                  QStringLiteral("Maximum voltage the heater is allowed to take.  This determines the maximum heating "
                                 "power."));
    addDefinition(QStringLiteral("&") + HEATER_CAL_MODE + QStringLiteral("(Integer|0)=0"));
    addDefinition(QStringLiteral("%") + HEATER_VOLTAGE + QStringLiteral("(FloatInt|0)=0"));
    addDefinition(QStringLiteral("%heater_dac(Integer|0)=0"));
    addRemoteCardIdentity(word, QStringLiteral("heater"));
}

void VNHeaterController::initializeDefaultProperties()
{
    // A remote heater takes none of the card file bindings below, so this branch has to return
    // before them.
    if (isRemote()) {
        initializeRemoteProperties();
        attributesChanged();
        connect(&m_attributes, &VNAttributes::onRebuild, this, &VNHeaterController::attributesChanged,
                Qt::UniqueConnection);
        m_attributes.connectAttributeValue(HEATER_RESISTANCE, this, SLOT(calculateMaxPower(double)));
        m_attributes.connectAttributeValue(HEATER_MAX_VOLTAGE_LIMIT, this, SLOT(configureVoltLimit(double)));
        return;
    }
    const QStringList definitions = {
        HEATER_TYPE + QStringLiteral("(String|0)=unknown"),
        HEATER_RESISTANCE + QStringLiteral("(Float{0,2000})=10"),
        HEATER_MAX_VOLTAGE_LIMIT + QStringLiteral("(FloatInt{0.001,40})<voltage_limit_conf>=1"),
        QStringLiteral("&") + HEATER_CAL_MODE + QStringLiteral("(Integer|0)<mode,calibrate>=0"),
        QStringLiteral("%") + HEATER_VOLTAGE + QStringLiteral("(FloatInt|0{0,40})<htr_voltage_conf>=0"),
        QStringLiteral("%") + HEATER_RESET + QStringLiteral("(Integer|0{0,1})<reset_trips>=0"),
    };
    for (const QString& definition : definitions)
        m_attributes.add(definition, nullptr, true);
    // The rebuild signal is connected only afterwards, so the cached reset and demand pointers
    // need this direct call to be filled the first time.
    attributesChanged();

    // The unique connection keeps a repeated set-up from running the slot twice for one rebuild.
    connect(&m_attributes, &VNAttributes::onRebuild, this, &VNHeaterController::attributesChanged,
            Qt::UniqueConnection);
    m_attributes.connectAttributeValue(HEATER_RESISTANCE, this, SLOT(calculateMaxPower(double)));
    m_attributes.connectAttributeValue(HEATER_MAX_VOLTAGE_LIMIT, this, SLOT(configureVoltLimit(double)));
    // Without a real card nothing would answer a demand, so in simulation each new demand is
    // copied to the read-back file.
    if (isHardwareSim && !isRemote())
        m_attributes.connectAttributeValue(HEATER_VOLTAGE, this, SLOT(simulateVoltage(double)));
}

// The voltage signal comes first because the equations for simulated current, power and percentage
// refer to it by name. Remote signals read voltage, current and power from the instrument; locally
// the power is calculated. The percentage is calculated here in both cases.
void VNHeaterController::createHeaterSignals()
{
    const QString uid = getUID(true);
    const bool remote = isRemote();
    const QString sig = QLatin1Char(':') + remoteWord() + QStringLiteral(":SIG:");
    m_voltageSignal = remote ? createSignal(VoltageName, QStringLiteral("Volts"), QStringLiteral("x"), true,
                                            remoteNode(sig + QStringLiteral("VOLT")))
                             : createSignal(VoltageName, QStringLiteral("Volts|IFA"), QStringLiteral("x"), true,
                                            QStringLiteral("htr_voltage,htr_voltage_conf"));
    if (m_voltageSignal) {
        m_voltageSignal->setMaximum(m_attributes.value(HEATER_MAX_VOLTAGE_LIMIT));
        // A limit that is not a finite number closes the range to 0..0. getVoltageLimit then
        // returns 0 and every demand becomes 0 V.
        if (!std::isfinite(m_voltageSignal->getMaximum()))
            m_voltageSignal->setRange(0, 0);
        m_voltageSignal->setMinimum(QStringLiteral("0"));
        m_voltageSignal->setItemDescription(QStringLiteral("Measured voltage across the heater resistance."));
    }

    if (remote) {
        m_currentSignal = createSignal(CurrentName, QStringLiteral("Amperes"), QStringLiteral("x"), true,
                                       remoteNode(sig + QStringLiteral("CURR")));
    } else if (isHardwareSim) {
        // The simulated card reads back what it was told: the voltage mirrors
        // itself, the current follows the resistance (20 ohm while it is 0).
        if (m_voltageSignal)
            m_voltageSignal->setCompanion(m_voltageSignal);
        const QString r = uid + QLatin1Char('.') + HEATER_RESISTANCE;
        // With 5 V and a resistance of 10 ohm this gives 0.5 A; with the resistance at 0 it gives
        // 5 / 20 = 0.25 A, which avoids a division by zero.
        m_currentSignal = createSignal(CurrentName, QStringLiteral("Amperes"),
                                       fullName(VoltageName) + QStringLiteral("/(") + r + QStringLiteral("?") + r +
                                           QStringLiteral(":20)"),
                                       true, QString());
    } else {
        m_currentSignal =
            createSignal(CurrentName, QStringLiteral("Amperes|IF"), QStringLiteral("x"), true, QStringLiteral("htr_current"));
    }
    if (m_currentSignal)
        m_currentSignal->setItemDescription(QStringLiteral("Measured current across the heater resistance."));

    const QString r = uid + QLatin1Char('.') + HEATER_RESISTANCE;
    m_powerSignal = remote ? createSignal(PowerName, QStringLiteral("Watts"), QStringLiteral("x"), true,
                                          remoteNode(sig + QStringLiteral("POWR")))
                           : createSignal(PowerName, QStringLiteral("Watts"),
                                          r + QStringLiteral("?(") + fullName(CurrentName) + QStringLiteral("^2*") +
                                              r + QStringLiteral("):(") + fullName(VoltageName) + QLatin1Char('*') +
                                              fullName(CurrentName) + QLatin1Char(')'),
                                          true, QString());
    if (m_powerSignal) {
        m_powerSignal->setMinimum(QStringLiteral("0"));
        // The inverse leads from a power back to its voltage: 2.5 W at 10 ohm gives the square
        // root of 25, which is 5 V. A remote power is a plain reading and gets no inverse.
        if (!remote)
            m_powerSignal->makeInverse(QStringLiteral("(x*") + r + QStringLiteral(")^.5"));
        m_powerSignal->setItemDescription(
            QStringLiteral("Measured (Calculated from V*I) power output on the heater resistance."));
        m_powerSignal->Continue();
    }

    // The measured counterpart of the demanded percentage, quadratic in the voltage: 5 V with a
    // limit of 10 V gives 25 / 100 * 100 = 25 %.
    m_percentageSignal = createSignal(PercentageName, QStringLiteral("Percent"),
                                      fullName(VoltageName) + QStringLiteral("^2/") + uid + QLatin1Char('.') +
                                          HEATER_MAX_VOLTAGE_LIMIT + QStringLiteral("^2*100"),
                                      true, QString());
    if (m_percentageSignal) {
        m_percentageSignal->makeInverse(QString());
        m_percentageSignal->setRange(0, 100);
        m_percentageSignal->setItemDescription(
            QStringLiteral("Output power percentage based on the configured maximum voltage."));
        m_percentageSignal->Continue();
    }
}

// Looks both attributes up before taking the lock, so m_attributeLinks is held just for the two
// assignments and never while m_attributes is being searched.
void VNHeaterController::attributesChanged()
{
    VNValue* reset = m_attributes.getAttribute(HEATER_RESET);
    VNValue* demand = m_attributes.getAttribute(HEATER_VOLTAGE);
    QMutexLocker links(&m_attributeLinks);
    m_resetAttribute = reset;
    m_demandAttribute = demand;
}

// The lock guards the read of the pointer against a replacement in attributesChanged. The result
// is null when there is no such attribute or it has been destroyed, so callers test it.
VNValue* VNHeaterController::resetAttribute() const
{
    QMutexLocker links(&m_attributeLinks);
    return m_resetAttribute.data();
}

VNValue* VNHeaterController::demandAttribute() const
{
    QMutexLocker links(&m_attributeLinks);
    return m_demandAttribute.data();
}

// ---- Output -----------------------------------------------------------------------------------

double VNHeaterController::getVoltageLimit()
{
    // Without a voltage signal the limit is 0, which holds the heater at 0 V. Otherwise the
    // smaller of signal range and attribute wins: a range up to 10 V with an attribute of 8 gives
    // 8 V.
    double limit = m_voltageSignal ? m_voltageSignal->getMaximum() : 0.0;
    // The attribute bounds the demand too, whatever the signal's range says.
    const double attribute = m_attributes.floatValue(HEATER_MAX_VOLTAGE_LIMIT, false, VNNaN);
    if (std::isfinite(attribute))
        limit = std::min(limit, attribute);
    return std::isfinite(limit) && limit > 0 ? limit : 0.0;
}

// Stores the clamped percentage and writes its demand at once: 150 becomes 100, -5 becomes 0, and
// NaN or infinity becomes 0 with a warning. The stored value matters later too, since a change of
// limit or resistance computes the demand from it again.
void VNHeaterController::setPercentage(double percent)
{
    // A lost or meaningless demand switches the heater off.
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    if (!std::isfinite(percent))
        VN_WARNING("%s: output %f refused, heater set to 0 %%", VN_CSTR(getUID(true)), percent);
    m_percentage = p;
    updateTargetVoltage();
}

void VNHeaterController::updateTargetVoltage()
{
    // Power grows with the square of the voltage, hence the root: 25 % gives 0.5, which with a
    // limit of 10 V demands 5 V.
    const float fraction = std::sqrt(float(m_percentage.load() / 100.0));
    float demand = float(fraction * getVoltageLimit());
    // A trip zeroes the demand but leaves the stored percentage alone; executeAcquisition clears
    // that as well, so the old output does not return once the trip is gone.
    if (isTripped() || !std::isfinite(demand))
        demand = 0.0f;
    // The demand is recorded even when there is no attribute to write it to.
    m_demand = double(demand);
    if (VNValue* attribute = demandAttribute())
        attribute->setValue(double(demand), 0);
}

// Goes through the power to reach a percentage. At 10 ohm and a maximum power of 10 W, 5 V means
// 2.5 W and therefore 25 %. With a resistance of 0 the division yields infinity or NaN, which
// setPercentage turns into 0 %.
void VNHeaterController::setTargetVoltage(float volts)
{
    const float r = float(m_attributes.floatValue(HEATER_RESISTANCE, false, VNNaN));
    const float power = float(double(volts * volts) / double(r));
    setPercentage(double(power / m_maxPower.load() * 100.0f));
}

float VNHeaterController::getPowerPercent()
{
    return m_percentageSignal ? float(m_percentageSignal->getValue()) : 0.0f;
}

// Keeps the maximum power and the range of the power signal in step with limit and resistance: 10
// V at 10 ohm gives 10 W. The argument is ignored; it lets the method serve as a slot for a
// changed attribute value.
void VNHeaterController::calculateMaxPower(double)
{
    if (!m_voltageSignal)
        return;
    const float limit = float(m_voltageSignal->getMaximum());
    const float r = float(m_attributes.floatValue(HEATER_RESISTANCE, false, VNNaN));
    if (limit == 0.0f || r == 0.0f) {
        m_maxPower = 1.0f;
        if (m_powerSignal)
            m_powerSignal->setMaximum(QStringLiteral("0"));
    } else {
        m_maxPower = limit * limit / r;
        if (m_powerSignal)
            m_powerSignal->setMaximum(QString::number(double(m_maxPower.load()), 'g', 6));
    }
    // The stored percentage means another voltage under a new limit: 25 % is 5 V at a limit of 10
    // V but 2 V at 4 V. Under automatic control the rewrite is left to the loop's next
    // setPercentage.
    if (!m_automatic)
        updateTargetVoltage();
}

void VNHeaterController::configureVoltLimit(double limit)
{
    if (!m_voltageSignal)
        return;
    // The range has to change first, because calculateMaxPower reads the limit from the signal and
    // not from the attribute.
    m_voltageSignal->setRange(0, limit);
    calculateMaxPower();
}

// Uses the hardware access of the demand attribute to write the read-back file, so the next
// acquisition finds the demanded voltage as the measured one.
void VNHeaterController::simulateVoltage(double volts)
{
    VNValue* demand = demandAttribute();
    VNSignalHal* hal = demand ? demand->getHal() : nullptr;
    if (hal)
        hal->setValue(QStringLiteral("htr_voltage"), volts, FloatIntWrite);
}

// ---- Resistance measurement ----------------------------------------------------------------------

bool VNHeaterController::calculateResistance()
{
    VNValue* demand = demandAttribute();
    if (demand) {
        // Writes the attribute directly, past setPercentage, since the test voltage is no output
        // percentage. With a limit of 10 V the heater gets 1 V, and a reading of 0.1 A then means
        // 10 ohm.
        demand->setValue(0.1 * m_attributes.floatValue(HEATER_MAX_VOLTAGE_LIMIT, false, VNNaN), 0);
        // Outputs asked for meanwhile do not reach the card.
        demand->setWriteEnable(false);
    }
    QThread::msleep(ulong(std::max(ms_settleMs, 0)));
    // Refreshes voltage and current after the settling time; the ratio below would otherwise use
    // readings from before the test voltage.
    executeAcquisition();
    // Stays 0 when a signal is absent, which is below MinResistance and so is refused like any
    // other bad result.
    double r = 0.0;
    if (m_voltageSignal && m_currentSignal)
        r = m_voltageSignal->getValue() / m_currentSignal->getValue();
    if (demand) {
        // Writing must be enabled again before the 0 V is set, or the test voltage would stay on
        // the heater.
        demand->setWriteEnable(true);
        demand->setValue(0.0, 0);
    }
    // The heater stays at 0 V until someone asks for an output again, also
    // when the new resistance changes the maximum power.
    m_percentage = 0.0;
    m_demand = 0.0;
    // An open heater (no current) or a meaningless ratio is not a resistance.
    if (!std::isfinite(r) || r < MinResistance || r > MaxResistance) {
        VN_WARNING("%s: resistance measurement refused (%g ohm)", VN_CSTR(getUID(true)), r);
        return false;
    }
    // Storing the value can trigger calculateMaxPower and with it a new demand, so the percentage
    // has to be zero by this point.
    return m_attributes.insertValue(HEATER_RESISTANCE, r) >= 0;
}

// ---- Calibration, fail-safe, hardware ------------------------------------------------------------

bool VNHeaterController::startCalibration()
{
    // Only a local card is told to calibrate. The result is true in every case, so progress has to
    // be read from calibrationActive.
    if (m_hal && !isRemote())
        m_hal->setValue(QStringLiteral("calibrate"), 1, IntegerWrite);
    return true;
}

bool VNHeaterController::calibrationActive()
{
    if (!m_attributes.getAttribute(HEATER_CAL_MODE))
        return false;
    // The NaN fallback never equals 1, so a mode without a usable value counts as not calibrating.
    return m_attributes.floatValue(HEATER_CAL_MODE, true, VNNaN) == 1.0;
}

// Clears the stored percentage along with the voltage, so a later change of limit or resistance
// computes 0 V again.
void VNHeaterController::runFailsafe()
{
    setPercentage(0);
}

bool VNHeaterController::loadFinalizer()
{
    configureHardware();
    m_stopped = false;
    return true;
}

void VNHeaterController::configureHardware()
{
    // Sends the attribute settings to a local card; a remote instrument gets nothing pushed from
    // here.
    if (!isRemote())
        m_attributes.download();
}

// Reads the signals only while the device is not stopped and its mutex is free; a busy device
// skips the readings of this pass instead of waiting. The trip check at the end runs in either
// case.
void VNHeaterController::executeAcquisition()
{
    emit acquiring(false);
    if (!m_stopped) {
        MutexTryLocker lock(&m_mutex, this);
        if (lock.isLocked()) {
            emit acquiring(true);
            if (m_voltageSignal)
                m_voltageSignal->readHardware();
            if (m_currentSignal)
                m_currentSignal->readHardware();
            // A remote instrument's heater: its power is read as it reports
            // it (here it is worked out of the voltage and the current).
            if (m_powerSignal && isRemote())
                m_powerSignal->readHardware();
        }
    }
    // A tripped heater loses its stored percentage and gets no reset in that pass. Otherwise a 1
    // is written to the reset attribute, if there is one.
    if (isTripped())
        setPercentage(0);
    else if (VNValue* reset = resetAttribute())
        reset->setValue(1, 0);
}

// ---- Remote branch --------------------------------------------------------------------------------

QStringList VNHeaterController::defaultSubTreeTexts()
{
    return {
        QStringLiteral("DEV(Device){UID{HTR(_@H){STAT(DeviceStatus|R)}}}"),
        QStringLiteral("DEV{UID{HTR{MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|R@firmware_"
                       "revision):SERL(DeviceAttribute|R@serial_num)}}}}"),
        QStringLiteral("DEV{UID{HTR{NICK'Enter Name'(Nickname@nickname):CAL(3Calibration@0):VLIM'Float value 0.0 "
                       "to 40.0'(DeviceAttribute@voltage_limit):RES'Enter value 20.0 to 100.0'(DeviceAttribute@"
                       "resistance):PMAX(HtrMaxPower)}}}}"),
        QStringLiteral("DEV{UID{HTR{SIG(Signal){VOLT'Enter Voltage'(SignalValue):CURR(SignalValue|R):POWR'Enter "
                       "Power'(SignalValue|R):PERC(SignalValue)}}}}"),
    };
}

bool VNHeaterController::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "HTR", defaultSubTreeTexts());
}

} // namespace VNModel
