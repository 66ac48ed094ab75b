// Legacy handlers of the temperature-controller family (temperature
// controller, gas jet, helium-3 unit), of the level meter and of the
// auxiliary card's valve controller.
#include "VNLegacyMessage.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNDrovane.h"
#include "VNHeaterController.h"
#include "VNTemperatureSensor.h"

#include <cmath>

namespace VNModel {

namespace {

// Shared by the heater reads, the voltage limit and setHeaterSensors, so that all of them address
// the same heater.
const QString HEATER_UID = QStringLiteral("MB0.H1");
const QString VALVE_UID = QStringLiteral("DB4.G1");
const QString TEMPERATURE = QStringLiteral("Temperature");
const QString GAS_FLOW = QStringLiteral("Gas flow");

// An output value: a number no higher than 100 percent. Text that does not
// read as a number is refused rather than taken as 0, so that a garbled
// command never drives an output.
bool outputPercent(const QString& text, float* value)
{
    // toFloat also reads "nan" and "inf" as numbers, and a comparison with NaN is false, so the
    // upper limit alone would let NaN through; isfinite stops both. On refusal *value keeps what
    // the caller put there.
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(v) || v > 100.0f)
        return false;
    *value = v;
    return true;
}

} // namespace

// ---- Reads -----------------------------------------------------------------------------

QString VNLegacyMessage::getLoopSetPoint(const QString&)
{
    return getLoopAttribute(CL_SET_POINT);
}

QString VNLegacyMessage::getLoopPParam(const QString&)
{
    return getLoopAttribute(CL_P);
}

QString VNLegacyMessage::getLoopIParam(const QString&)
{
    return getLoopAttribute(CL_I);
}

QString VNLegacyMessage::getLoopDParam(const QString&)
{
    return getLoopAttribute(CL_D);
}

// Reads 1, 2 and 3 of the command tree all land here, so arg decides which sensor's temperature is
// returned. The heater and flow reads below use fixed devices instead.
QString VNLegacyMessage::getTempSensors(const QString& arg)
{
    selectSensor(arg);
    return getSignal(TEMPERATURE);
}

// The device is selected first because getSignal is given only a signal name. The selection
// outlasts the call, so a handler that relies on m_device has to select its own device before
// using it.
QString VNLegacyMessage::getHeaterPercent(const QString&)
{
    selectDevice(HEATER_UID);
    return getSignal(QStringLiteral("Percentage"));
}

QString VNLegacyMessage::getVoltageSignal(const QString&)
{
    selectDevice(HEATER_UID);
    return getSignal(QStringLiteral("Voltage"));
}

QString VNLegacyMessage::getShieldFlow(const QString&)
{
    selectDevice(QStringLiteral("DB3.F1"));
    return getSignal(GAS_FLOW);
}

QString VNLegacyMessage::getSampleFlow(const QString&)
{
    selectDevice(QStringLiteral("DB1.F1"));
    return getSignal(GAS_FLOW);
}

// ---- Loop parameters ---------------------------------------------------------------------

QString VNLegacyMessage::setLoopPParam(const QString& arg)
{
    return setLoopAttribute(CL_P, arg);
}

QString VNLegacyMessage::setLoopIParam(const QString& arg)
{
    return setLoopAttribute(CL_I, arg);
}

QString VNLegacyMessage::setLoopDParam(const QString& arg)
{
    return setLoopAttribute(CL_D, arg);
}

QString VNLegacyMessage::setLoopSetPoint(const QString& arg)
{
    return setLoopAttribute(CL_SET_POINT, arg);
}

QString VNLegacyMessage::setAutoSetting(const QString& arg)
{
    selectDevice(QStringLiteral("MB1.T1"));
    VNControlLoopCfg* loop = getControlLoop();
    if (!loop)
        return REFUSED;
    // The value 1 stands for the heater and 2 for the gas flow, the same weights getAutoSetting
    // reports: 3 puts both in AUTO, 1 only the heater, 2 only the flow, 0 neither.
    const int n = integerArgument(arg);
    loop->setFlowMode((n & 2) ? AUTO : MANUAL);
    loop->setHeaterMode((n & 1) ? AUTO : MANUAL);
    return VALID;
}

QString VNLegacyMessage::setLoopPIDMode(const QString& arg)
{
    // With no loop in use, the command falls back to the loop of sensor MB1.T1. getControlLoop is
    // asked again afterwards because that device may have no loop to take.
    if (!getControlLoop()) {
        selectDevice(QStringLiteral("MB1.T1"));
        if (!m_device)
            return REFUSED;
        m_sensorUid = m_device->getUID(true);
        takeLoopOfCurrentDevice();
        if (!getControlLoop())
            return REFUSED;
    }
    // Kept in the loop's file, as the loop's other settings are.
    VNControlLoopCfg* loop = getControlLoop();
    // The stored text is taken before setPIDMode so that the file is written only when the mode
    // really changed; repeating a command costs no write.
    const QString before = loop->getAttributes()->value(CL_PID_MODE);
    // Only the exact text "1" selects AUTO; "0" or an empty argument gives MANUAL.
    loop->setPIDMode(arg == QLatin1String("1") ? AUTO : MANUAL);
    if (loop->getAttributes()->value(CL_PID_MODE) != before)
        loop->saveToFile();
    return arg;
}

QString VNLegacyMessage::setHeaterSensors(const QString& arg)
{
    selectSensor(arg);
    if (!m_device)
        return REFUSED;
    // The loop in use gives up its heater before the new sensor's loop asks for it. In the reverse
    // order the heater would still be held, and setHeaterUID would leave it where it is. The old
    // loop must also be fetched before m_sensorUid changes below.
    if (VNControlLoopCfg* old = getControlLoop()) {
        old->setHeaterUID(QStringLiteral("None"));
        old->saveToFile();
    }
    m_sensorUid = m_device->getUID(true);
    takeLoopOfCurrentDevice();
    VNControlLoopCfg* loop = getControlLoop();
    if (!loop)
        return REFUSED;
    loop->setHeaterUID(HEATER_UID);  // a heater that another loop holds stays there
    loop->saveToFile();
    VNDataManager::getInstance()->refreshChannels();
    return VALID;
}

// ---- Outputs ----------------------------------------------------------------------------

QString VNLegacyMessage::setFlow(const QString& signalName, const QString& value)
{
    // v serves only the check; the signal is given the original text. A bad number is refused
    // before the signal is even looked up.
    float v = 0;
    if (!outputPercent(value, &v))
        return REFUSED;
    VNAbstractSignal* signal = VNAbstractSignal::getSignal(signalName);
    if (!signal)
        return REFUSED;
    // A value the signal refuses is answered as refused.
    if (std::isnan(signal->setScaledValue(value)))
        return REFUSED;
    return value;
}

// Writes the flow signal of DB7.T1, while getShieldFlow reads the gas flow of DB3.F1, so a read
// after this need not return the number just set.
QString VNLegacyMessage::setShieldFlow(const QString& arg)
{
    return setFlow(QStringLiteral("DB7.T1.Flow"), arg);
}

QString VNLegacyMessage::setSampleFlow(const QString& arg)
{
    return setFlow(QStringLiteral("MB1.T1.Flow"), arg);
}

QString VNLegacyMessage::setHtrVoltageLimit(const QString& arg)
{
    selectDevice(HEATER_UID);
    VNAbstractDevice* heater = getHeaterController();
    if (!heater)
        return REFUSED;
    // A negative result means the limit was not taken; returning here leaves the heater's file as
    // it was.
    if (heater->setAttribute(HEATER_MAX_VOLTAGE_LIMIT, arg, false) < 0)
        return REFUSED;
    heater->saveToFile();
    return arg;
}

QString VNLegacyMessage::setVoltageSignal(const QString& arg)
{
    float v = 0;
    if (!outputPercent(arg, &v))
        return REFUSED;
    // A loop in use receives the output through its CL_HEAT attribute, and the heater is driven
    // directly only when there is none. The number is written out afresh, so "45.50" reaches the
    // loop as "45.5", while the reply repeats arg as it came.
    if (VNControlLoopCfg* loop = getControlLoop()) {
        if (loop->setAttribute(CL_HEAT, QString::number(double(v)), false) < 0)
            return REFUSED;
        return arg;
    }
    // The cast gives null both for a missing controller and for a device of another class, and
    // either ends in REFUSED.
    if (auto* heater = qobject_cast<VNHeaterController*>(getHeaterController())) {
        heater->setTargetVoltage(v);
        heater->saveToFile();
        return arg;
    }
    return REFUSED;
}

QString VNLegacyMessage::setDrovaneMode(const QString& arg)
{
    const int n = integerArgument(arg);
    // n & 2 chooses start over stop, and n & 1 is passed on to start: 3 calls start(1), 2 calls
    // start(0), 0 and 1 stop the jet. The signal that belongs to the chosen action must exist, or
    // the command is refused before the jet is touched.
    const QString name = (n & 2) ? QStringLiteral("FastCool") : QStringLiteral("cutOff");
    if (!VNAbstractSignal::getSignal(name))
        return REFUSED;
    VNDrovane* jet = VNDrovane::getInstance(VNDataManager::getInstance());
    if (n & 2)
        jet->start(n & 1);
    else
        jet->stop();
    return VALID;
}

// ---- Status ------------------------------------------------------------------------------

QString VNLegacyMessage::getAutoSetting()
{
    VNControlLoopCfg* loop = getControlLoop();
    if (!loop) {
        VN_DEBUG(DBG_GENERIC, "No legacy loop: %s", qPrintable(m_sensorUid));
        return REFUSED;
    }
    VNAttributes* attributes = loop->getAttributes();
    // An attribute that is missing or is no signal casts to null and counts as inactive. Heater
    // alone active gives "A1", flow alone "A2", both "A3".
    auto* heat = qobject_cast<VNAbstractSignal*>(attributes->getAttribute(CL_HEAT));
    auto* flow = qobject_cast<VNAbstractSignal*>(attributes->getAttribute(CL_FLOW));
    const bool heatActive = heat && heat->isActive();
    const bool flowActive = flow && flow->isActive();
    return QStringLiteral("A") + QString::number((heatActive ? 1 : 0) + (flowActive ? 2 : 0));
}

// Derives the heater segment from the sensor in use, not from the loop's heater setting. A sensor
// other than these three gives REFUSED.
QString VNLegacyMessage::getHeaterSensors() const
{
    if (m_sensorUid == QLatin1String("MB1.T1"))
        return QStringLiteral("H1");
    if (m_sensorUid == QLatin1String("DB6.T1"))
        return QStringLiteral("H2");
    if (m_sensorUid == QLatin1String("DB7.T1"))
        return QStringLiteral("H3");
    return REFUSED;
}

QString VNLegacyMessage::getAutoPidStatus()
{
    VNControlLoopCfg* loop = getControlLoop();
    if (!loop)
        return REFUSED;
    // Not a number when missing, which is not above the threshold.
    return loop->getAttributeValue(CL_PID_MODE) > 1e-11 ? QStringLiteral("L1") : QStringLiteral("L0");
}

QString VNLegacyMessage::getDrovaneModeSegment()
{
    VNAbstractSignal* cutOff = VNAbstractSignal::getSignal(QStringLiteral("cutOff"));
    if (!cutOff)
        return QString();
    VNAbstractSignal* fastCool = VNAbstractSignal::getSignal(QStringLiteral("FastCool"));
    // A cutOff that is not above 0 adds 2 and a FastCool above 0 adds 1, so cutOff 0 with FastCool
    // 1 gives "E3". A missing FastCool counts as off, whereas a missing cutOff has already dropped
    // the whole segment from the status.
    const int mode = (cutOff->getValue(0) > 0 ? 0 : 2) + (fastCool && fastCool->getValue(0) > 0 ? 1 : 0);
    return QStringLiteral("E") + QString::number(mode);
}

QString VNLegacyMessage::getSysExamination(const QString&)
{
    // Earlier commands may have left another device selected, so the sensor in use is selected
    // again, with MB1.T1 as the fallback.
    selectDevice(m_sensorUid);
    if (!m_device)
        selectDevice(QStringLiteral("MB1.T1"));
    const bool loop = getControlLoop();
    // The segments have a fixed order. With both outputs active, sensor MB1.T1, PID mode on and
    // the jet cut off, the reply is "0A3", the command status, then "S00H1L1E0".
    return QStringLiteral("0") + getAutoSetting() + getCommandStatus() + (loop ? QStringLiteral("S00") : REFUSED) +
           getHeaterSensors() + getAutoPidStatus() + getDrovaneModeSegment();
}

// ---- Level meter and valve controller -----------------------------------------------------

namespace {

// Uses the first level meter that still exists; a QPointer turns null once its device is deleted.
// The meter is stored through device, which is the parser's m_device, before getSignal runs, so
// that the signal is read from it.
QString levelOf(VNLegacyMessage* parser, QPointer<VNAbstractDevice>* device, const QString& signal)
{
    const QList<QPointer<VNAbstractDevice>> meters = VNAbstractDevice::getDeviceList(nullptr, &LEVEL_METER_SENSOR_FLAG);
    for (const QPointer<VNAbstractDevice>& m : meters) {
        if (m) {
            *device = m;
            return parser->getSignal(signal);
        }
    }
    return VNLegacyMessage::REFUSED;
}

} // namespace

QString VNLegacyMessage::getN2Level(const QString&)
{
    return levelOf(this, &m_device, QStringLiteral("N2 Level"));
}

QString VNLegacyMessage::getHeLevel(const QString&)
{
    return levelOf(this, &m_device, QStringLiteral("He Level"));
}

QString VNLegacyMessage::getSignalPercentOpen(const QString&)
{
    selectDevice(VALVE_UID);
    return getSignal(QStringLiteral("Percentage"));
}

QString VNLegacyMessage::setSignalPercentOpen(const QString& arg)
{
    // A missing valve device is refused before the argument is looked at. The device gets the
    // parsed number, and the reply repeats the text received.
    selectDevice(VALVE_UID);
    if (!m_device)
        return REFUSED;
    float v = 0;
    if (!outputPercent(arg, &v))
        return REFUSED;
    m_device->setPercentage(double(v));
    return arg;
}

QString VNLegacyMessage::getVolveScale(const QString&)
{
    return getAuxStepperSpeed();
}

} // namespace VNModel
