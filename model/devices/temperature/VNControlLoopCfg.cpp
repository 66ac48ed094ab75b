#include "VNControlLoopCfg.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNCalibrationCurve.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNFormat.h"
#include "VNGasFlowController.h"
#include "VNHeaterController.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNSensor.h"
#include "VNSignalFactory.h"
#include "VNStatus.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {

constexpr double Lsb = 1e-11;
constexpr auto WaitOn = MutexTryLocker::OnTimeout::WaitOn;
// Table files go to a remote instrument in pieces of at most this size.
constexpr int UploadChunkBytes = 1 << 18;

const QString HotAlarm = QStringLiteral("Over Temperature");
const QString HotLimitName = QStringLiteral("Hot Limit");
const QString ColdLimitName = QStringLiteral("Cold Limit");
const QString ColdAlarm = QStringLiteral("Over Cooling");
const QString UnreadableHotAlarm = QStringLiteral("Hot Limit unreadable");
const QString UnreadableColdAlarm = QStringLiteral("Cold Limit unreadable");
const QString DefaultFlowScaleText = QStringLiteral(".0044333333");
constexpr float DefaultFlowCoefficient = 0.0044333334f;

float clampUnit(float x)
{
    return std::clamp(x, -1.0f, 1.0f);
}

// The list formats of the loop, made once per program (the formats keep
// pointers to their items).
void makeList(const QString& name, const QStringList& items)
{
    static QMutex lock;
    QMutexLocker guard(&lock);
    if (!VNFormat::getFormat(name, nullptr))
        VNFormat::createList(name, new QStringList(items));
}

VNSensor* asSensor(VNAbstractDevice* device)
{
    return qobject_cast<VNSensor*>(device);
}

} // namespace

const QStringList VNControlLoopCfg::ms_shortSweep = {QStringLiteral("FIX"), QStringLiteral("SWP")};
const QStringList VNControlLoopCfg::ms_hotLimitActions = {QStringLiteral("HOFF"), QStringLiteral("AOFF")};

// ---- Construction ---------------------------------------------------------------------------

VNControlLoopCfg::VNControlLoopCfg(int index, const QDir& dir, VNAbstractDevice* sensor)
    : VNAbstractDevice(sensor ? sensor->getUnit() : nullptr, sensor ? sensor->getParentUID() : QString(), nullptr,
                       index, (sensor ? sensor->getTemplateName() : QString()) + QLatin1Char('_') + CL_TOKEN, CL_FLAG),
      m_sensor(sensor)
{
    m_stopped = true;
    mapStatus(HotLimitName, HotLimitBit);
    mapStatus(ColdLimitName, ColdLimitBit);
    if (VNAbstractUnit* unit = getUnit()) {
        const int ms = unit->getHeartbeat();
        m_heartbeatMs = ms > 0 ? double(ms) : 1000.0;
    }
    if (sensor)
        setHal(sensor->getHal());
    if (!dir.exists())
        QDir().mkpath(dir.absolutePath());

    const QString name = sensor ? sensor->getUID(true) + QStringLiteral(".loop") : QStringLiteral("loop");
    VNCollection::setObjectName(name);
    m_attributes.setObjectName(name);
    if (sensor)
        connect(sensor, &VNAbstractDevice::nicknameChanged, this, &VNControlLoopCfg::sensorNicknameChanged);

    // A remote unit's loop keeps the instrument's loop file beside the
    // sensor's, and reads all its values with one request.
    if (isRemote() && sensor) {
        const QString word = sensor->getTypeFlag() == QLatin1String("P") ? QStringLiteral(":PRES") : QStringLiteral(":TEMP");
        m_remotePollText = QStringLiteral("DEV:") + sensor->getDeviceUID() + word + QStringLiteral(":LOOP");
        const QString file = sensor->getDeviceFile();
        configure(file.isEmpty() ? QString() : file + QStringLiteral(".LOOP"));
    } else {
        configure(dir.filePath(QStringLiteral("control_") + QString::number(index)));
    }
    unregisterDevice();
    loadPidTable();
    m_minTemperature = float(m_attributes.floatValue(CL_MIN_TEMPERATURE, false, VNNaN));
    m_maxTemperature = float(m_attributes.floatValue(CL_MAX_TEMPERATURE, false, VNNaN));
    m_stopped = false;
}

VNControlLoopCfg::~VNControlLoopCfg()
{
    for (VNAbstractDevice* device : {m_heater.data(), m_gasFlow.data()})
        if (device)
            device->setPaired(false);
}

unsigned int VNControlLoopCfg::getStatus()
{
    // A local loop's word is its own (its HAL is its sensor's card).
    return isRemote() ? VNAbstractDevice::getStatus() : getStatusWord();
}

VNControlLoopCfg* VNControlLoopCfg::loadControlLoop(const QDir& dir, VNAbstractDevice* sensor)
{
    return new VNControlLoopCfg(sensor ? sensor->getIndex() : 0, dir, sensor);
}

QString VNControlLoopCfg::getUID(bool withUnit)
{
    if (VNAbstractDevice* sensor = m_sensor.data())
        return sensor->getUID(withUnit) + QStringLiteral(".loop");
    return VNAbstractDevice::getUID(withUnit);
}

QString VNControlLoopCfg::getDeviceUID()
{
    if (VNAbstractDevice* sensor = m_sensor.data())
        return sensor->getDeviceUID() + QStringLiteral(".loop");
    return VNAbstractDevice::getDeviceUID();
}

QString VNControlLoopCfg::attributeName(const QString& key)
{
    return m_attributes.objectName() + QLatin1Char('.') + key;
}

QString VNControlLoopCfg::primaryName()
{
    VNSensor* sensor = asSensor(m_sensor.data());
    VNAbstractSignal* primary = sensor ? sensor->getPrimarySignal() : nullptr;
    return primary ? primary->getUID(NF_FULL_NAME) : QString();
}

void VNControlLoopCfg::initializeDefaultProperties()
{
    VNAbstractDevice* sensor = m_sensor.data();
    makeList(QStringLiteral("ShortSweep"), ms_shortSweep);
    makeList(QStringLiteral("HotLimitActions"), ms_hotLimitActions);

    const QString S = sensor ? sensor->getUID(true) : getUID(true);
    const QString A = m_attributes.objectName();
    // The set point and the limits are in the units of the sensor's reading
    // (millibar for a pressure sensor), the rate in those units a minute:
    // the units its definition names, not the display units of its type
    // (under "system.units=Celsius" the limits and their defaults stay in
    // kelvin, 0 K a cold limit like any other).
    QString U = QStringLiteral("Kelvin");
    QString u = QStringLiteral("K");
    if (VNSensor* s = asSensor(sensor)) {
        if (VNAbstractSignal* primary = s->getPrimarySignal()) {
            if (VNFormat* format = primary->getDefinedFormat()) {
                U = format->objectName();
                u = format->getAbbr();
            }
        }
    }
    const bool remote = isRemote();
    if (remote) {
        initializeRemoteProperties(S, A, U, u);
    } else {
        const QStringList definitions = {
            CL_SENSOR_UID + QStringLiteral("(String)=") + S,
            CL_HEATER_UID + QStringLiteral("(Heaters)=None"),
            CL_FLOW_UID + QStringLiteral("(Flows)=None"),
            CL_HEATER_MODE + QStringLiteral("(Auto)=Manual"),
            CL_PID_MODE + QStringLiteral("(Auto)=Manual"),
            CL_SWEEP_MODE + QStringLiteral("(Switch)=OFF"),
            QStringLiteral("~") + S + QLatin1Char('.') + CL_SET_POINT + QLatin1Char('(') + U +
                QStringLiteral("{0,2000})<time|1000>:=") + A + QLatin1Char('.') + CL_SWEEP_MODE +
                QStringLiteral("? x"),
            CL_RAMP + QStringLiteral("(Switch)=OFF"),
            CL_SET_RATE + QLatin1Char('(') + u + QStringLiteral("/m{0,})=inf"),
            QStringLiteral("~") + A + QLatin1Char('.') + CL_HEAT + QStringLiteral("(Float{0,100}):=x"),
            CL_P + QStringLiteral("(Float{0,999})=1.0"),
            CL_I + QStringLiteral("(Float{0,999})=1.0"),
            CL_D + QStringLiteral("(Float{0,999})=1.0"),
            CL_PID_TABLE + QStringLiteral("(String)=None"),
            CL_SWEEP_TABLE + QStringLiteral("(String)=None"),
            CL_FLOW_MODE + QStringLiteral("(Auto)=Manual"),
            QStringLiteral("~") + A + QLatin1Char('.') + CL_FLOW + QStringLiteral("(Float{0,100}):=x"),
            CL_THT_FILE + QStringLiteral("(String)=None"),
            CL_MIN_TEMPERATURE + QLatin1Char('(') + U + QStringLiteral("{-100,1000})=0"),
            CL_MAX_TEMP_ACTION + QStringLiteral("(HotLimitActions)=HOFF"),
            CL_MAX_TEMPERATURE + QLatin1Char('(') + U + QStringLiteral("{0,2000})=1000"),
            CL_CUT_OFF_UID + QStringLiteral("(String)=None"),
        };
        for (const QString& definition : definitions)
            m_attributes.add(definition, nullptr, true);
    }
    // The set point starts at 0 without being one: none shows until the
    // loop file, a user, a command or a sweep gives it (on a remote unit's
    // loop, until the instrument answers one).
    if (auto* sp = qobject_cast<VNAbstractSignal*>(m_attributes.getAttribute(CL_SET_POINT)))
        sp->setAwaitingValue(true);

    m_setPoint = qobject_cast<VNAbstractSignal*>(m_attributes.getAttribute(CL_SET_POINT));
    if (!m_setPoint)
        m_setPoint = VNAbstractSignal::getSignal(S + QLatin1Char('.') + CL_SET_POINT);
    m_heatPercent = qobject_cast<VNAbstractSignal*>(m_attributes.getAttribute(CL_HEAT));
    m_flowPercent = qobject_cast<VNAbstractSignal*>(m_attributes.getAttribute(CL_FLOW));

    // A remote instrument runs its own tables and sweeps.
    if (!remote)
        m_attributes.connectAttribute(CL_SWEEP_TABLE, this, SLOT(configureSweepTable(QString)));
    if (!remote)
        m_attributes.connectAttribute(CL_PID_TABLE, this, SLOT(configurePIDTable(QString)));
    if (m_setPoint && !remote) {
        connect(m_setPoint.data(), &VNAbstractSignal::updateStatus, this, &VNControlLoopCfg::setSweepEnd,
                Qt::UniqueConnection);
        m_setPoint->setSlewRate(A + QLatin1Char('.') + CL_RAMP + QLatin1Char('?') + A + QLatin1Char('.') +
                                    CL_SET_RATE + QStringLiteral(": inf"),
                                0);
    }

    if (!m_heatOutput) {
        m_heatOutput = createSignal(QStringLiteral("Heat"), QStringLiteral("Percent{0,100}"),
                                    m_heatPercent ? m_heatPercent->getUID(NF_FULL_NAME) : QStringLiteral("0"), true,
                                    QString());
    }
    if (!m_flowOutput) {
        m_flowOutput = createSignal(QStringLiteral("Flow"), QStringLiteral("Percent|A{0,100}"),
                                    m_flowPercent ? m_flowPercent->getUID(NF_FULL_NAME) : QStringLiteral("0"), true,
                                    QString());
    }
    if (m_heatPercent)
        m_heatPercent->setActiveControl(m_attributes.getAttribute(CL_HEATER_MODE));
    if (m_flowPercent)
        m_flowPercent->setActiveControl(m_attributes.getAttribute(CL_FLOW_MODE));
    // The heat output follows the heat percentage one way only: its "Hot
    // Limit" condition holds the output at 0 without wiping the manual
    // percentage the user set.
    if (m_heatOutput)
        m_heatOutput->setActiveControl(m_attributes.getAttribute(CL_HEATER_MODE));

    m_attributes.connectAttributeValue(CL_HEATER_MODE, this, SLOT(configureHeaterMode(double)));
    m_attributes.connectAttributeValue(CL_FLOW_MODE, this, SLOT(configureFlowMode(double)));
    m_attributes.connectAttributeValue(CL_HEAT, this, SLOT(configureHeat(double)));
    m_attributes.connectAttributeValue(CL_FLOW, this, SLOT(configureFlow(double)));
    m_attributes.connectAttribute(CL_MIN_TEMPERATURE, this, SLOT(setMinTemperature(QString)));
    m_attributes.connectAttribute(CL_MAX_TEMPERATURE, this, SLOT(setMaxTemperature(QString)));
    m_attributes.connectAttribute(CL_MAX_TEMP_ACTION, this, SLOT(setMaxTempAction(QString)));
    m_attributes.connectAttribute(CL_CUT_OFF_UID, this, SLOT(configureCutoff(QString)));
    m_attributes.connectAttribute(CL_THT_FILE, this, SLOT(configureTHTable(QString)));
    for (const QString& key : {CL_PID_TABLE, CL_SWEEP_TABLE, CL_THT_FILE})
        m_attributes.connectAttributeVerify(key, this, SLOT(verifyTableName(QString, QString, QString, bool*)));
    // Naming the sweep table again reloads it.
    if (VNValue* sweepTable = m_attributes.getAttribute(CL_SWEEP_TABLE))
        sweepTable->setCache(true);
    m_attributes.connectAttribute(CL_HEATER_UID, this, SLOT(configureHeaterUID(QString)));
    m_attributes.connectAttribute(CL_FLOW_UID, this, SLOT(configureFlowUID(QString)));

    // Named as the sensor's own signals are: by its nickname, or by its
    // whole UID (a remote instrument's name before it) while it has none.
    if (m_setPoint && sensor)
        m_setPoint->changeName(sensor->getNickname(true), NF_DEVICE_NAME);

    configureSignals();
    m_attributes.refresh();
}

void VNControlLoopCfg::initializeRemoteProperties(const QString& S, const QString& A, const QString& U,
                                                  const QString& u)
{
    VNAbstractDevice* sensor = m_sensor.data();
    const bool pressure = sensor && sensor->getTypeFlag() == QLatin1String("P");
    const QString dev = QStringLiteral("<DEV:") + (sensor ? sensor->getDeviceUID() : getDeviceUID()) +
                        (pressure ? QStringLiteral(":PRES") : QStringLiteral(":TEMP"));
    const auto loop = [&dev](const char* node) { return dev + QStringLiteral(":LOOP:") + QLatin1String(node) + QLatin1Char('>'); };
    // A pressure sensor's limits are LOWL and HIGL on the instrument.
    const QString cold = dev + (pressure ? QStringLiteral(":CAL:LOWL>") : QStringLiteral(":CAL:COLDL>"));
    const QString hot = dev + (pressure ? QStringLiteral(":CAL:HIGL") : QStringLiteral(":CAL:HOTL"));
    addDefinition(CL_SENSOR_UID + QStringLiteral("(String)=") + S);
    addDefinition(CL_HEATER_UID + QStringLiteral("(Heaters)") + loop("HTR") + QStringLiteral("=None"),
                  QStringLiteral("Indicates which heater is to be used for raising the target's temperature"));
    addDefinition(CL_FLOW_UID + QStringLiteral("(Flows)") + loop("AUX") + QStringLiteral("=None"),
                  QStringLiteral("Indicates which gas flow device is to be used for lowering the target's "
                                 "temperature"));
    addDefinition(CL_HEATER_MODE + QStringLiteral("(Auto)") + loop("ENAB") + QStringLiteral("=Manual"),
                  QStringLiteral("State of the control loop.  If Manual, the control loop will act on the outputs "
                                 "(This is true even for the flow).  Manual override values will be used instead."));
    addDefinition(CL_PID_MODE + QStringLiteral("(Auto)") + loop("PIDT") + QStringLiteral("=Manual"),
                  QStringLiteral("If auto, PID values will be read from a table, depending on the set point."));
    addDefinition(CL_SWEEP_MODE + QStringLiteral("(Switch)") + loop("SWMD") + QStringLiteral("=OFF"),
                  QStringLiteral("Determines when a sweep should be running."));
    addDefinition(QStringLiteral("~") + S + QLatin1Char('.') + CL_SET_POINT + QLatin1Char('(') + U +
                      QStringLiteral("{0,2000})") + loop("TSET") + QStringLiteral(":=x"),
                  QStringLiteral("Target value for the control variable."));
    // The instrument offers no node for the slew-rate switch: kept here.
    addDefinition(CL_RAMP + QStringLiteral("(Switch)=OFF"),
                  QStringLiteral("Indicates if slew rate limiting for the set point is activated. Used for ramping "
                                 "set points."));
    // RSET carries the rate in the same units per minute as here.
    addDefinition(CL_SET_RATE + QLatin1Char('(') + u + QStringLiteral("/m{0,})") + loop("RSET") +
                      QStringLiteral("=inf"),
                  QStringLiteral("Rate at which the set point is expected to change.  Used for ramping set points."));
    addDefinition(QStringLiteral("~") + A + QLatin1Char('.') + CL_HEAT + QStringLiteral("(Float{0,100})") +
                      loop("HSET") + QStringLiteral(":=x"),
                  QStringLiteral("When the heater control is in manual, this determines the output percentage of "
                                 "the heater."));
    addDefinition(CL_P + QStringLiteral("(Float{0,999})") + loop("P") + QStringLiteral("=1.0"),
                  QStringLiteral("Proportional band.  Determines how fast the control loop reacts to changes in the "
                                 "setpoint."));
    addDefinition(CL_I + QStringLiteral("(Float{0,999})") + loop("I") + QStringLiteral("=1.0"),
                  QStringLiteral("Integral band.  This is the time constant of the integrator in minutes."));
    addDefinition(CL_D + QStringLiteral("(Float{0,999})") + loop("D") + QStringLiteral("=1.0"),
                  QStringLiteral("Differential band.  This is the time constant of the differenciator in minutes."));
    addDefinition(CL_PID_TABLE + QStringLiteral("(String)") + loop("PIDF") + QStringLiteral("=None"),
                  QStringLiteral("File name of the PID table for auto-tuned PID control."));
    addDefinition(CL_SWEEP_TABLE + QStringLiteral("(String)") + loop("SWFL") + QStringLiteral("=None"),
                  QStringLiteral("Filename of the sweep table to be used for setpoint sweeps."));
    addDefinition(CL_FLOW_MODE + QStringLiteral("(Auto)") + loop("FAUT") + QStringLiteral("=Manual"),
                  QStringLiteral("Determines if the flow control is automated or manual."));
    addDefinition(QStringLiteral("~") + A + QLatin1Char('.') + CL_FLOW + QStringLiteral("(Float{0,100})") +
                      loop("FSET") + QStringLiteral(":=x"),
                  QStringLiteral("When the flow control is in manual, this determines the output percentage of the "
                                 "flow."));
    addDefinition(CL_THT_FILE + QStringLiteral("(String)") + loop("THTF") + QStringLiteral("=None"),
                  QStringLiteral("The Target heater table file contains the data that determines flow control based "
                                 "on target heater voltages."));
    addDefinition(CL_MIN_TEMPERATURE + QLatin1Char('(') + U + QStringLiteral("{-100,1000})") + cold + QStringLiteral("=0"),
                  QStringLiteral("Lowest allowed temperature.  If the temperature goes below this value, the system "
                                 "will turn off the flow."));
    addDefinition(CL_MAX_TEMPERATURE + QLatin1Char('(') + U + QStringLiteral("{0,2000})") + hot + QStringLiteral(">=1000"),
                  QStringLiteral("Highest allowed temperature.  If the temperature goes above this value, the system "
                                 "will turn off the heat."));
    addDefinition(CL_MAX_TEMP_ACTION + QStringLiteral("(HotLimitActions)") + hot + QStringLiteral(":ACTN>=HOFF"),
                  QStringLiteral("Action to take when high limit has been exceeded: disable this heater (HOFF) or "
                                 "disable all heaters (AOFF)"));
    addDefinition(CL_CUT_OFF_UID + QStringLiteral("(String)=None"));
    // Modes travel as ON/OFF, the sweep mode as SWP/FIX.
    VNFormat* onOff = VNFormat::getFormat(QStringLiteral("Switch"), nullptr);
    for (const QString& key : {CL_HEATER_MODE, CL_PID_MODE, CL_FLOW_MODE})
        m_attributes.installConverter(key, onOff);
    m_attributes.installConverter(CL_SWEEP_MODE, VNFormat::getFormat(QStringLiteral("ShortSweep"), nullptr));
}

void VNControlLoopCfg::configureSignals()
{
    if (!m_controlPoint && m_setPoint)
        m_controlPoint = createSignal(QStringLiteral("controlPoint"), QStringLiteral("Volts"),
                                      m_setPoint->getUID(NF_FULL_NAME), true, QString());
    if (!m_proportional)
        m_proportional = createSignal(QStringLiteral("Proportional"), QStringLiteral("Float"), QStringLiteral("0"),
                                      true, QString());
    if (!m_integral) {
        m_integral = createSignal(QStringLiteral("Integral"), QStringLiteral("Float{-1,1}"), QStringLiteral("0"), true,
                                  QString());
        if (m_integral)
            m_integral->setItemDescription(QStringLiteral("Output of the loop integrator (i+2e/PI."));
    }
    if (!m_derivative) {
        m_derivative = createSignal(QStringLiteral("Derivative"), QStringLiteral("Float{-1,1}"), QStringLiteral("0"),
                                    true, QString());
        if (m_derivative)
            m_derivative->setItemDescription(QStringLiteral("Output of the loop derivator ((1-2/D)d+(de/dt)/P"));
    }
    if (!m_pidTable) {
        VNAbstractUnit* unit = getUnit();
        if (VNProfileStructure* source = unit ? unit->getStructure(PID_STRUCT) : nullptr) {
            m_pidTable = new VNProfileStructure(this, source);
            m_pidTable->createSignals();
            m_pidTable->setInterpolation(Interpolation_t(0));
        }
    }
}

VNAbstractSignal* VNControlLoopCfg::createSignal(const QString& name, const QString& format, const QString& equation,
                                                 bool visible, const QString& halCommand)
{
    VNAbstractDevice* owner = m_sensor ? m_sensor.data() : this;
    // Made and implemented without the loop's lock, which guards only its
    // lists: equations take the class lock of values, which comes before a
    // device's lock.
    VNSignalHal* hal = halCommand.isEmpty() ? nullptr : VNSignalFactory::getSignalHal(m_hal.data());
    auto* signal = new VNAbstractSignal(this, owner->getNickname(true) + QLatin1Char('.') + name,
                                        owner->getUID(true) + QLatin1Char('.') + name, format, equation, hal, 0x200);
    if (!halCommand.isEmpty())
        signal->decodeHalCommands(QLatin1Char('<') + halCommand + QLatin1Char('>'), 0);
    VNThreadWork work("a loop's set-up");
    MutexTryLocker lock(&m_mutex, this, MutexTryLocker::DefaultTimeout, WaitOn);
    if (visible)
        m_signals.insert(name, signal);
    else
        m_hiddenSignals << signal;
    return signal;
}

void VNControlLoopCfg::sensorNicknameChanged(QString nickname)
{
    VNAbstractDevice* sensor = m_sensor.data();
    if (!sensor)
        return;
    const QString uid = sensor->getUID(true);
    const QString part = nickname.isEmpty() || nickname == uid || nickname == sensor->getDeviceUID() ? uid : nickname;
    QList<VNAbstractSignal*> named;
    for (const QPointer<VNAbstractSignal>& s : std::as_const(m_signals))
        if (s)
            named << s.data();
    if (m_setPoint)
        named << m_setPoint.data();
    for (VNAbstractSignal* s : named)
        s->changeName(part, NF_DEVICE_NAME);
}

// ---- Pairing ----------------------------------------------------------------------------------------

void VNControlLoopCfg::pairDevice(QPointer<VNAbstractDevice>& link, VNAbstractDevice* device, bool flow)
{
    if (VNAbstractDevice* old = link.data()) {
        old->setPaired(false);
        if (flow)
            if (VNAbstractSignal* percent = old->getSignalByName(QStringLiteral("Percentage")))
                percent->setLink(nullptr);
    }
    {
        QMutexLocker guard(&m_linkLock);
        link = device;
    }
    if (!device)
        return;
    device->setPaired(true);
    if (flow)
        if (VNAbstractSignal* percent = device->getSignalByName(QStringLiteral("Percentage")))
            percent->setLink(m_flowOutput.data());
}

VNAbstractDevice* VNControlLoopCfg::pairedHeater() const
{
    QMutexLocker guard(&m_linkLock);
    return m_heater.data();
}

VNAbstractDevice* VNControlLoopCfg::pairedFlow() const
{
    QMutexLocker guard(&m_linkLock);
    return m_gasFlow.data();
}

bool VNControlLoopCfg::pairable(VNAbstractDevice* device, bool flow)
{
    // Only a device the loop's heater or gas-flow list holds: the list is
    // what the loop's file takes, and a loop that let go of its heater for
    // anything else would go on naming it while it heats unchecked.
    const VNAbstractUnit* unit = getUnit();
    if (!device || !unit)
        return false;
    const QString uid = device->getDeviceUID();
    if (uid != G_NONE && (flow ? unit->getFlowUIDs() : unit->getHeaterUIDs()).contains(uid))
        return true;
    VN_WARNING("[CL] %s is no %s: not paired", VN_CSTR(uid), flow ? "gas flow" : "heater");
    return false;
}

bool VNControlLoopCfg::setHeater(VNAbstractDevice* heater)
{
    // Called by the screens and the remote handlers, which hold no value
    // lock.
    VNThreadWork work("a loop's heater pairing");
    MutexTryLocker lock(&m_mutex, this, MutexTryLocker::DefaultTimeout, WaitOn);
    if (heater == m_heater.data() && heater)
        return true;
    if (heater && (heater->isPaired() || !pairable(heater, false)))
        return false;
    if (heater) {
        pairDevice(m_heater, heater, false);
        m_attributes.insert(CL_HEATER_UID, heater->getDeviceUID());
        return true;
    }
    if (m_heater) {
        pairDevice(m_heater, nullptr, false);
        m_attributes.insert(CL_HEATER_UID, G_NONE);
    }
    return true;
}

bool VNControlLoopCfg::setHeaterUID(const QString& name)
{
    VNAbstractDevice* device = VNAbstractDevice::getDevice(getUnit(), name);
    if (!device && name != G_NONE)
        return false;
    return setHeater(device);
}

bool VNControlLoopCfg::setGasFlow(VNAbstractDevice* flow)
{
    VNThreadWork work("a loop's gas-flow pairing");
    MutexTryLocker lock(&m_mutex, this, MutexTryLocker::DefaultTimeout, WaitOn);
    if (!flow) {
        if (m_gasFlow) {
            releaseFlow();
            m_attributes.insert(CL_FLOW_UID, G_NONE);
        }
        return true;
    }
    if (flow == m_gasFlow.data())
        return true;
    if (!pairable(flow, true))
        return false;
    if (flow->isPaired()) {
        VN_WARNING("[CL] This gas flow controller is already paired with other Temp sensor");
        return false;
    }
    pairDevice(m_gasFlow, flow, true);
    m_attributes.insert(CL_FLOW_UID, flow->getDeviceUID());
    // The set point's range and the flow signals are set up without the
    // loop's lock (an equation takes the class lock of values, which comes
    // before a device's lock).
    lock.unlock();
    if (VNAbstractDevice* sensor = m_sensor.data())
        if (VNAbstractSignal* t = sensor->getSignalByName(QStringLiteral("Temperature")))
            if (m_setPoint) {
                const VNRange r = t->getFullRange();
                m_setPoint->setRange(r.min, r.max);
            }
    getGasFlowCL();
    return true;
}

void VNControlLoopCfg::releaseFlow()
{
    pairDevice(m_gasFlow, nullptr, true);
}

bool VNControlLoopCfg::setFlowUID(const QString& name)
{
    VNAbstractDevice* device = VNAbstractDevice::getDevice(getUnit(), name);
    if (!device && name != G_NONE)
        return false;
    return setGasFlow(device);
}

void VNControlLoopCfg::setSensorUID(const QString& name)
{
    m_attributes.insert(CL_SENSOR_UID, VNAbstractDevice::getUID(getUnit(), name));
}

void VNControlLoopCfg::configureHeaterUID(QString name)
{
    pairByName(false, name);
}

void VNControlLoopCfg::configureFlowUID(QString name)
{
    pairByName(true, name);
}

void VNControlLoopCfg::pairByName(bool flow, const QString& name)
{
    auto changed = std::make_shared<bool>(false);
    underLoopLock(
        flow ? "a loop's gas-flow pairing" : "a loop's heater pairing",
        [this, flow, name, changed] {
            QPointer<VNAbstractDevice>& link = flow ? m_gasFlow : m_heater;
            VNAbstractDevice* device = name == G_NONE ? nullptr : VNAbstractDevice::getDevice(getUnit(), name);
            if (!device && name != G_NONE)
                return;
            if (device && (device == link.data() || device->isPaired() || !pairable(device, flow)))
                return;
            pairDevice(link, device, flow);
            *changed = true;
        },
        [this, changed] {
            if (VNAbstractUnit* unit = *changed ? getUnit() : nullptr)
                unit->refreshChannels();
        });
}

VNAbstractDevice* VNControlLoopCfg::getHeater()
{
    if (!pairedHeater())
        configureHeaterUID(m_attributes.value(CL_HEATER_UID, G_NONE));
    return pairedHeater();
}

VNAbstractDevice* VNControlLoopCfg::getGasFlow()
{
    if (!pairedFlow()) {
        const QString uid = m_attributes.value(CL_FLOW_UID, G_NONE);
        if (uid != G_NONE)
            configureFlowUID(VNAbstractDevice::getNickname(getUnit(), uid));
    }
    return pairedFlow();
}

VNAbstractDevice* VNControlLoopCfg::getGasFlowCL()
{
    VNAbstractDevice* flow = getGasFlow();
    if (!flow)
        return nullptr;
    // The outputs are set up without the loop's lock (implementing an
    // equation may take the class lock of values, which comes before a
    // device's lock); the pass reads the coefficient whole.
    const QString sp = m_setPoint ? m_setPoint->getUID(NF_FULL_NAME) : QString();
    const bool heaterDriven = flow->getTypeFlag() == HEATER_GASFLOW_CONTROLLER_FLAG;
    if (m_controlPoint) {
        m_controlPoint->changeUnits(QStringLiteral("Percent"), false);
        m_controlPoint->Implement(heaterDriven ? sp : QStringLiteral(".125") + sp, 0, nullptr);
    }
    double upper = 100.0;
    if (heaterDriven) {
        if (m_flowOutput)
            m_flowOutput->changeUnits(QStringLiteral("Litres per minute"), true);
        VNAttributes* attributes = flow->getAttributes();
        if (!attributes->getAttribute(HEATER_GAS_FLOW_SCALE))
            VN_WARNING("No scale attribute");
        float coefficient = float(attributes->floatValue(HEATER_GAS_FLOW_SCALE, false, VNNaN));
        if (std::isnan(coefficient)) {
            VN_WARNING("Flow coefficient not configured");
            coefficient = DefaultFlowCoefficient;
        }
        VNAbstractSignal* power = flow->getSignalByName(QStringLiteral("Power"));
        const double maxPower = power ? power->getMaximum() : 0.0;
        upper = double(coefficient) * maxPower;
        // "flow_percent" is the heater's output in percent of its maximum
        // power, so 100 % is the top of the range: flow_scale times that
        // power, as the device's own "Gas flow" reads it. A heater without a
        // usable maximum counts as 1 W, as the heater itself does.
        const bool sized = std::isfinite(maxPower) && maxPower > 0;
        m_flowCoefficient = float(double(coefficient) * (sized ? maxPower : 1.0) / 100.0);
    } else {
        if (m_flowOutput)
            m_flowOutput->changeUnits(QStringLiteral("Percent"), true);
        m_flowCoefficient = 1.0f;
    }
    if (m_flowOutput) {
        m_flowOutput->setRange(0, upper);
        m_flowOutput->changeCoefficient(double(m_flowCoefficient), 1, nullptr);
        m_flowOutput->makeInverse(QString());
    }
    return flow;
}

QString VNControlLoopCfg::getHeaterUID()
{
    return VNAbstractDevice::getNickname(getUnit(), m_attributes.value(CL_HEATER_UID, G_NONE));
}

QString VNControlLoopCfg::getFlowUID()
{
    return VNAbstractDevice::getNickname(getUnit(), m_attributes.value(CL_FLOW_UID, G_NONE));
}

QString VNControlLoopCfg::getSensorUID()
{
    return VNAbstractDevice::getNickname(getUnit(), m_attributes.value(CL_SENSOR_UID));
}

double VNControlLoopCfg::getGasFlowValueCL()
{
    VNAbstractDevice* flow = pairedFlow();
    VNAbstractSignal* percent = flow ? flow->getSignalByName(QStringLiteral("Percentage")) : nullptr;
    return percent ? percent->getValue() : 0.0;
}

// ---- Modes and outputs ---------------------------------------------------------------------------

bool VNControlLoopCfg::isHeaterAuto()
{
    return m_attributes.floatValue(CL_HEATER_MODE, false, 0) > Lsb;
}

bool VNControlLoopCfg::isFlowAuto()
{
    return m_attributes.floatValue(CL_FLOW_MODE, false, 0) > Lsb;
}

void VNControlLoopCfg::setHeaterMode(ManualAuto_t mode)
{
    m_attributes.insert(CL_HEATER_MODE, mode == AUTO ? QStringLiteral("Auto") : QStringLiteral("Manual"));
}

void VNControlLoopCfg::setPIDMode(ManualAuto_t mode)
{
    m_attributes.insert(CL_PID_MODE, mode == AUTO ? QStringLiteral("Auto") : QStringLiteral("Manual"));
}

void VNControlLoopCfg::setFlowMode(ManualAuto_t mode)
{
    // As a token, so the mode's listeners hear the change.
    m_attributes.insert(CL_FLOW_MODE, mode == AUTO ? QStringLiteral("Auto") : QStringLiteral("Manual"));
}

void VNControlLoopCfg::setHeaterMode(bool active)
{
    if (isHeaterAuto() != active)
        setHeaterMode(active ? AUTO : MANUAL);
}

void VNControlLoopCfg::setHeat(double percent)
{
    m_attributes.insertValue(CL_HEAT, percent);
}

void VNControlLoopCfg::setFlowPercent(float percent)
{
    m_attributes.insertValue(CL_FLOW, double(percent));
}

double VNControlLoopCfg::signalValue(VNAbstractSignal* signal, double deflt)
{
    if (!signal)
        return deflt;
    const double v = signal->getValue();
    return std::isnan(v) ? deflt : v;
}

bool VNControlLoopCfg::setPointPending() const
{
    const VNAbstractSignal* setPoint = m_setPoint.data();
    return !setPoint || setPoint->isAwaitingValue() || (m_sweepAwaitsReading.load() && m_sweepRunning);
}

double VNControlLoopCfg::setPointValue()
{
    // The placeholder 0 of a set point not given yet is none.
    return setPointPending() ? VNNaN : signalValue(m_setPoint.data(), VNNaN);
}

double VNControlLoopCfg::heatPercentValue()
{
    return signalValue(m_heatPercent.data());
}

double VNControlLoopCfg::flowPercentValue()
{
    return signalValue(m_flowPercent.data());
}

void VNControlLoopCfg::setHeaterOutput(double percent)
{
    if (VNAbstractDevice* heater = m_heater.data())
        heater->setPercentage(percent);
}

void VNControlLoopCfg::setFlowOutput(double percent)
{
    if (VNAbstractDevice* flow = m_gasFlow.data())
        flow->setPercentage(percent);
}

void VNControlLoopCfg::configureDevices()
{
    const bool local = !isRemote();
    if (VNAbstractDevice* heater = getHeater()) {
        heater->setPaired(true);
        if (local) {
            setHeat(0);
            setHeaterMode(MANUAL);
            if (m_attributes.value(CL_FLOW_UID, G_NONE) != G_NONE)
                setFlowPercent(0);
        }
        VN_DEBUG(DBG_PID, "[CL] Heater[%s]", VN_CSTR(heater->getUID(true)));
    }
    if (VNAbstractDevice* flow = getGasFlowCL()) {
        flow->setPaired(true);
        if (local) {
            setFlowPercent(0);
            setFlowMode(MANUAL);
        }
        VN_DEBUG(DBG_PID, "[CL] Gasflow[%s]", VN_CSTR(flow->getUID(true)));
    }
    // The cut-off input may be a pin of a card loaded after this loop's
    // sensor: now that every device is there it is looked up again (left
    // unresolved, the loop would never cut off).
    configureCutoff(m_attributes.value(CL_CUT_OFF_UID, G_NONE));
    // A limit its file could not give runs at the value in force, not the
    // one the user wrote: an alarm names it until a limit is set.
    if (local) {
        const QStringList refused = m_attributes.property("loadRefusedNames").toStringList();
        if (refused.contains(CL_MAX_TEMPERATURE))
            unreadableLimitAlarm(true, true);
        if (refused.contains(CL_MIN_TEMPERATURE))
            unreadableLimitAlarm(false, true);
    }
    // A file with refused values (the attribute set counts them at load)
    // keeps the user's text until a change is saved.
    if (m_attributes.property("loadRefusals").toInt() == 0)
        saveToFile();
}

void VNControlLoopCfg::unreadableLimitAlarm(bool hot, bool raise)
{
    std::atomic<bool>& raised = hot ? m_hotLimitUnreadable : m_coldLimitUnreadable;
    if (raised.exchange(raise) == raise)
        return;
    const QString text = hot ? UnreadableHotAlarm : UnreadableColdAlarm;
    const QString name = hot ? CL_MAX_TEMPERATURE : CL_MIN_TEMPERATURE;
    if (raise)
        VN_WARNING("[CL] %s: %s in %s unreadable, %s in use", VN_CSTR(getUID(true)), VN_CSTR(name),
                   VN_CSTR(getDeviceFile()), VN_CSTR(m_attributes.value(name)));
    VNAlarmReceiver* alarms = getUnit() ? getAlarmReceiver() : nullptr;
    if (!alarms)
        return;
    if (raise)
        alarms->saveLog(getUID(true), text, getBitPriority(hot ? HotLimitBit : ColdLimitBit));
    else
        alarms->restoreLog(getUID(true), text);
}

void VNControlLoopCfg::underLoopLock(const char* what, std::function<void()> work, std::function<void()> afterwards)
{
    // The pass holds the loop's lock and waits for the locks of the loop's
    // values: the lock is waited for here only with none of them held.
    QPointer<VNControlLoopCfg> self(this);
    MutexTryLocker::afterValueLocks(
        [self, what, work = std::move(work), afterwards = std::move(afterwards)] {
            if (!self)
                return;
            {
                VNThreadWork label(what);
                MutexTryLocker lock(self->getMutex(), self.data(), MutexTryLocker::DefaultTimeout, WaitOn);
                work();
            }
            if (afterwards && self)
                afterwards();
        });
}

void VNControlLoopCfg::configureHeaterMode(double)
{
    emit pidLoopEnd();
    // The mode is read under the lock, where the pass reads it: a change
    // and a pass meet in either order.
    underLoopLock("a loop's heater mode change", [this] {
        VNAbstractDevice* device = getHeater();
        if (!device)
            return;
        const bool automatic = isHeaterAuto();
        auto* heater = qobject_cast<VNHeaterController*>(device);
        const bool wasAuto = m_heaterAutoFlag;
        m_heaterAutoFlag = automatic;
        if (heater)
            heater->setAutomaticControl(automatic);
        if (automatic && !wasAuto) {
            const double percent = heatPercentValue();
            qInfo("[CL] Preloading integrator for %.1f%% heater output", percent);
            preloadIntegrator(percent);
        } else if (!automatic) {
            if (m_setPoint)
                m_setPoint->Stop(false);
            device->setPercentage(m_hotLimitTripped ? 0.0 : heatPercentValue());
        }
    });
}

void VNControlLoopCfg::configureFlowMode(double)
{
    emit pidLoopEnd();
    underLoopLock("a loop's flow mode change", [this] {
        const bool automatic = isFlowAuto();
        VNAbstractDevice* flow = m_gasFlow.data();
        if (flow && flow->getTypeFlag() == GASFLOW_CONTROLLER_FLAG) {
            const bool wasAuto = m_flowAutoFlag;
            m_flowAutoFlag = !m_heater && automatic;
            if (m_flowAutoFlag && !wasAuto) {
                const double percent = flowPercentValue();
                qInfo("[CL] Preloading integrator for %.1f%% flow output", percent);
                preloadIntegrator(percent);
            }
        }
        if (automatic)
            m_iStateGas = float(flowPercentValue());
    });
}

void VNControlLoopCfg::configureHeat(double)
{
    // Called as the heat percentage publishes, under its lock (and, when a
    // manual value switches the loop to Manual, after the mode's change):
    // the heater follows the percentage in Manual.
    underLoopLock("a manual heater value", [this] {
        VNAbstractDevice* heater = m_heater.data();
        // A tripped hot limit keeps the heater at 0: the new demand waits
        // for the release, which resumes the demand then set.
        if (!heater || !m_heatPercent || isHeaterAuto() || m_hotLimitTripped)
            return;
        resetControlLoopHeaterState();
        heater->setPercentage(heatPercentValue());
    });
}

void VNControlLoopCfg::configureFlow(double)
{
    if (isRemote())
        return;
    underLoopLock("a manual flow value", [this] {
        VNAbstractDevice* flow = m_gasFlow.data();
        if (!flow || !m_flowPercent || isFlowAuto())
            return;
        resetControlLoopGasFlowState();
        // The flow output is the percentage times the coefficient: the
        // device gets the percentage.
        flow->setPercentage(flowPercentValue());
    });
}

void VNControlLoopCfg::resetControlLoopHeaterState()
{
    VNSensor* sensor = asSensor(m_sensor.data());
    VNAbstractSignal* primary = sensor ? sensor->getPrimarySignal() : nullptr;
    if (!primary)
        return;
    m_errorTerm = 0;
    m_integralTerm = m_heatOutput ? clampUnit(float(signalValue(m_heatOutput.data()) / 50.0 - 1.0)) : -1.0f;
    m_derivativeTerm = 0;
    m_previousValue = float(primary->getValue());
    m_heaterStateReady = true;
}

void VNControlLoopCfg::resetControlLoopGasFlowState()
{
    VNSensor* sensor = asSensor(m_sensor.data());
    VNAbstractSignal* primary = sensor ? sensor->getPrimarySignal() : nullptr;
    if (primary && !m_heater) {
        m_errorTerm = 0;
        m_integralTerm = m_flowPercent ? clampUnit(float(flowPercentValue() / 50.0 - 1.0)) : -1.0f;
        m_derivativeTerm = 0;
        m_previousValue = float(primary->getValue());
    }
    m_iStateGas = 0;
    m_lastFlow = 0;
    m_flowStateReady = true;
}

void VNControlLoopCfg::preloadIntegrator(double percent)
{
    const double x = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    const double s = (std::sqrt(4.0 - 4.0 * (1.0 - x / 25.0)) - 2.0) * 0.5;
    const float p = float(m_attributes.floatValue(CL_P, false, 0));
    const float sp = float(setPointValue());
    // Before the sensor's first reading there is no error to take: the
    // output stays as it was until the first reading gives one (against a
    // process value of 0 K the integrator would start at -1, the heater
    // at 0 %).
    const float e = p == 0.0f || !m_hasProcessValue.load() || !std::isfinite(sp)
                        ? 0.0f
                        : clampUnit((sp - m_processValue) / p);
    m_integralTerm = clampUnit(float(s) - 2.0f * e);
    qInfo("[CL] Calculated integrator gain is %.5f ", double(m_integralTerm));
}

// ---- The pass -------------------------------------------------------------------------------------

double VNControlLoopCfg::getTimeStepMs()
{
    // The loop follows the unit's tick when it changes.
    if (VNAbstractUnit* unit = getUnit()) {
        const int ms = unit->getHeartbeat();
        if (ms > 0)
            m_heartbeatMs = double(ms);
    }
    return m_heartbeatMs;
}

float VNControlLoopCfg::pidStep(PidState& state, float sp, float pv, float p, float i, float d, double timeStepMs)
{
    const float e = p == 0.0f ? 0.0f : clampUnit((sp - pv) / p);
    const double t = timeStepMs / 30000.0;
    float integral = 0.0f;
    if (i != 0.0f) {
        if (e >= 1.0f || e <= -1.0f)
            integral = -e;
        else
            integral = float(double(state.integral) + double(e) * t / double(i));
        integral = clampUnit(integral);
    }
    float u = clampUnit(2.0f * e + integral);
    state.error = e;
    state.integral = integral;
    // Without a proportional band there is no derivative update either.
    if (p != 0.0f) {
        // A state reset while its sensor had no reading has no previous
        // value: the first pass after it sees no change (a NaN taken in
        // here would stay in the derivative, and the output, for good).
        const float delta = std::isfinite(state.previous) ? pv - state.previous : 0.0f;
        float derivative = 0.0f;
        if (d >= 0.1f)
            derivative = clampUnit(float((1.0 - t / double(d)) * double(state.derivative) + double(delta / p)));
        state.derivative = derivative;
        state.previous = pv;
    }
    u = clampUnit(u - 4.0f * state.derivative);
    return p == 0.0f ? 0.0f : u;
}

float VNControlLoopCfg::updatePidTerm(float pv)
{
    const float sp = float(setPointValue());
    const float p = float(m_attributes.floatValue(CL_P, false, VNNaN));
    const float i = float(m_attributes.floatValue(CL_I, false, VNNaN));
    const float d = float(m_attributes.floatValue(CL_D, false, VNNaN));
    VN_DEBUG(DBG_PID, "[CL] P = %7.3f : I = %7.3f : D = %7.3f", double(p), double(i), double(d));
    VN_DEBUG(DBG_PID, "[CL] PrevTemp      = %11.7f, currentTemp  = %11.7f, set point = %11.7f",
             double(m_previousValue), double(pv), double(sp));
    PidState state{m_errorTerm, m_integralTerm, m_derivativeTerm, m_previousValue};
    const double t = getTimeStepMs();
    const float u = pidStep(state, sp, pv, p, i, d, t);
    m_errorTerm = state.error;
    m_integralTerm = state.integral;
    m_derivativeTerm = state.derivative;
    m_previousValue = state.previous;
    if (m_proportional)
        m_proportional->updateValue(double(m_errorTerm));
    if (m_integral)
        m_integral->updateValue(double(m_integralTerm));
    if (m_derivative)
        m_derivative->updateValue(double(m_derivativeTerm));
    VN_DEBUG(DBG_PID, "[CL] delta = %f, time = %f, p = %f i = %f, d = %f,  PID = %f", double(pv - m_previousValue),
             t / 30000.0, double(m_errorTerm), double(m_integralTerm), double(m_derivativeTerm), double(u));
    return u;
}

bool VNControlLoopCfg::passInputsUsable(VNAbstractSignal* pv)
{
    if (!pv || !std::isfinite(pv->getValue()))
        return false;
    for (const QString& key : {CL_P, CL_I, CL_D})
        if (!std::isfinite(m_attributes.floatValue(key, false, VNNaN)))
            return false;
    return true;
}

bool VNControlLoopCfg::automaticPercent(float sp, double& percent)
{
    updatePIDValues(sp);
    if (m_hotLimitTripped)
        return false;
    if (!m_heaterStateReady)
        resetControlLoopHeaterState();
    if (!m_flowStateReady)
        resetControlLoopGasFlowState();
    const float u = updatePidTerm(m_processValue);
    percent = 25.0 * (1.0 + double(u)) * (1.0 + double(u));
    return true;
}

void VNControlLoopCfg::holdAutomaticOutputs(bool heaterAuto, bool flowAuto)
{
    if (heaterAuto && m_heater) {
        m_heatPercent->updateValue(0);
        m_heater->setPercentage(0);
    }
    if (flowAuto && m_gasFlow) {
        m_flowPercent->updateValue(0);
        m_gasFlow->setPercentage(0);
    }
    m_heaterStateReady = false;
    m_flowStateReady = false;
}

bool VNControlLoopCfg::flowHeldOff() const
{
    return (m_hotLimitTripped && !m_heater) || (m_coldLimitTripped && m_heater && m_gasFlow);
}

void VNControlLoopCfg::executeControlLoop(VNAbstractSignal* pv)
{
    // A pass that does not get the loop's lock in time is skipped, as its
    // sensor's is (the time-out is logged with the holder's work): the next
    // one acts on the outputs as they then stand.
    VNThreadWork work("a control pass");
    MutexTryLocker lock(&m_mutex, this);
    if (!lock.isLocked())
        return;
    // A remote instrument computes its outputs: its loop values are asked
    // for with one request.
    if (isRemote() && !m_remotePollText.isEmpty()) {
        if (auto* remote = qobject_cast<VNCommsHal*>(m_hal.data()))
            remote->readData(m_remotePollText);
        emit pidLoopEnd();
        return;
    }
    auto end = [this] {
        m_skipNextPass = false;
        emit pidLoopEnd();
    };

    // Cut-off.
    if (m_cutoff && m_cutoff->getValue() > Lsb) {
        setHeaterOutput(0);
        setFlowOutput(0);
        end();
        return;
    }

    // Nothing to control on: automatic outputs off, manual ones stay.
    const bool heaterAuto = m_heatPercent && isHeaterAuto();
    const bool flowAuto = m_flowPercent && isFlowAuto();
    if (!passInputsUsable(pv)) {
        if (!m_starved)
            VN_WARNING("Cannot execute PID loop %s: no usable process value or PID values",
                       VN_CSTR(getUID(true)));
        m_starved = true;
        holdAutomaticOutputs(heaterAuto, flowAuto);
        end();
        return;
    }
    if (m_starved) {
        VN_WARNING("PID loop %s has a process value again", VN_CSTR(getUID(true)));
        m_starved = false;
    }

    // Limits: a tripped limit writes 0 and nothing else in this pass.
    m_processValue = float(pv->getValue());
    m_hasProcessValue = true;
    // A sweep asked for before any reading and any set point starts here.
    if (m_sweepAwaitsReading.exchange(false) && m_sweepRunning && m_setPoint)
        m_setPoint->Reset(double(m_processValue));
    checkHotLimit(pv);
    checkColdLimit(pv);

    // Another loop tripped with "AOFF".
    if (m_allHeatersOff) {
        setHeaterOutput(0);
        end();
        return;
    }

    // Manual outputs held by an interlock follow their manual values.
    if (m_flowOutput && m_flowPercent && m_flowOutput->isInterlocked() && m_gasFlow && !flowAuto &&
        !flowHeldOff())
        m_gasFlow->setPercentage(flowPercentValue());
    if (m_heatOutput && m_heatPercent && m_heatOutput->isInterlocked() && m_heater && !heaterAuto &&
        !m_hotLimitTripped)
        m_heater->setPercentage(heatPercentValue());

    // A reading outside its sensor's calibration is no ground for control:
    // the limits above still act on it, the automatic outputs hold 0.
    VNSensor* sensor = asSensor(m_sensor.data());
    const bool readingValid = !sensor || sensor->isReadingValid();
    if (readingValid != !m_readingHeld) {
        m_readingHeld = !readingValid;
        if (m_readingHeld)
            VN_WARNING("%s holds its automatic outputs at 0: the sensor's reading is out of range",
                       VN_CSTR(getUID(true)));
        else
            VN_WARNING("%s controls again: the sensor's reading is back in range", VN_CSTR(getUID(true)));
    }
    if (m_readingHeld) {
        holdAutomaticOutputs(heaterAuto, flowAuto);
        end();
        return;
    }

    // Automatic outputs follow a set point: without one (none given yet, a
    // sweep waiting for the first reading) they hold 0 as with nothing to
    // control on; the limits above act all the same.
    if ((heaterAuto || (flowAuto && !m_heater)) && !std::isfinite(setPointValue())) {
        if (!m_noSetPoint)
            VN_WARNING("%s holds its automatic outputs at 0: it has no set point", VN_CSTR(getUID(true)));
        m_noSetPoint = true;
        holdAutomaticOutputs(heaterAuto, flowAuto);
        end();
        return;
    }
    m_noSetPoint = false;

    const float sp = float(signalValue(m_setPoint.data()));
    if (heaterAuto) {
        VNAbstractDevice* heater = m_heater.data();
        if (!heater) {
            VN_WARNING("Cannot execute %s: the heater output is NULL", VN_CSTR(getUID(true)));
            m_attributes.insert(CL_HEATER_MODE, QStringLiteral("Manual"));
            return;
        }
        if (m_skipNextPass) {
            m_skipNextPass = false;
            return;
        }
        double heat = 0;
        if (!automaticPercent(sp, heat)) {
            end();
            return;
        }
        m_heatPercent->updateValue(heat);
        heater->setPercentage(m_heatOutput ? signalValue(m_heatOutput.data(), heat) : heat);
        if (flowAuto) {
            if (!m_gasFlow) {
                VN_WARNING("Cannot execute %s: heater is fine but the flow output is NULL", VN_CSTR(getUID(true)));
                m_attributes.insert(CL_FLOW_MODE, QStringLiteral("Manual"));
                return;
            }
            m_lastFlow = calculateGasFlow(pv);
            m_gasFlow->setPercentage(double(m_lastFlow));
        } else {
            m_iStateGas = m_lastFlow;
        }
        end();
        return;
    }

    // 9. Flow alone, without a heater.
    if (flowAuto && !m_heater) {
        VNAbstractDevice* flow = m_gasFlow.data();
        if (!flow) {
            VN_WARNING("Cannot execute %s: the flow output is NULL", VN_CSTR(getUID(true)));
            m_attributes.insert(CL_FLOW_MODE, QStringLiteral("Manual"));
            return;
        }
        double flowPercent = 0;
        if (!automaticPercent(sp, flowPercent)) {
            end();
            return;
        }
        m_flowPercent->updateValue(flowPercent);
        flow->setPercentage(flowPercentValue());
    }
    end();
}

bool VNControlLoopCfg::keptInFile(const QString& key)
{
    return key != CL_HEAT && key != CL_FLOW;
}

bool VNControlLoopCfg::saveToFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    VNThreadWork work("a loop's file save");
    return m_attributes.saveToFile(path, false);
}

// ---- Automatic gas flow -----------------------------------------------------------------------------

float VNControlLoopCfg::calculateGasFlow(VNAbstractSignal* pv)
{
    if (!qobject_cast<VNHeaterController*>(m_heater.data()))
        return m_lastFlow;
    if (m_coldLimitTripped)
        return 0.0f;
    VNAbstractDevice* flow = m_gasFlow.data();
    if (flow && flow->getTypeFlag() == HEATER_GASFLOW_CONTROLLER_FLAG) {
        if (m_controlPoint && m_setPoint)
            m_controlPoint->updateValue(m_setPoint->getValue());
        if (m_flowPercent)
            m_flowPercent->updateValue(double(float(signalValue(m_controlPoint.data()))));
        return float(signalValue(m_flowOutput.data()) / double(m_flowCoefficient));
    }
    auto* valve = qobject_cast<VNGasFlowController*>(flow);
    if (!valve) {
        VN_DEBUG(DBG_PID, "[CL] ELSE CLAUSE TAKEN");
        return m_iStateGas;
    }
    VN_DEBUG(DBG_PID, "Calculating gas flow");
    VNAttributes* valveAttributes = valve->getAttributes();
    const double spD = signalValue(m_setPoint.data());
    const double tD = pv ? pv->getValue() : VNNaN;

    // A siphon far above its set point opens fully.
    if (valveAttributes->floatValue(GASFLOW_CONTROLLER_TYPE, false, 0) == 2.0) {
        if (tD > 1.2 * spD && tD > spD + 20) {
            m_iStateGas = 99;
            if (m_flowPercent)
                m_flowPercent->updateValue(99);
            valve->setPercentage(99);
            VN_DEBUG(DBG_AUTOMATION, "Syphon over 1.2 Temp");
            return 99.0f;
        }
        if (tD < 0.95 * spD)
            VN_DEBUG(DBG_PID, "Syphon under .95 Temp");
    }

    const float maxSteps = float(valve->getMaxSteps());
    const float tves = valve->getTVES();
    const float tes = valve->getTES();
    const float gfsf = valve->getGFSF();
    const float gmin = float(valveAttributes->floatValue(GASFLOW_CONTROLLER_MIN_VALUE, false, 0));
    auto* heater = qobject_cast<VNHeaterController*>(m_heater.data());
    VNAbstractSignal* voltage = heater->getVoltageSignal();
    const float heaterMax =
        voltage ? float(QString::number(voltage->getMaximum(), 'g', 6).toDouble()) : 0.0f;
    const float heaterVoltage = voltage ? float(signalValue(voltage)) : 0.0f;

    // Without a target-heater table the valve holds its minimum. A client
    // may load another table meanwhile: the control point replaces its
    // table under its own lock.
    bool hasTable = false;
    if (VNAbstractSignal* controlPoint = m_controlPoint.data()) {
        MutexTryLocker tableLock(controlPoint->getMutex(), controlPoint);
        VNProfile* table = controlPoint->getCalibrationTable();
        hasTable = table && table->getCount() > 0;
    }
    if (!hasTable) {
        VN_WARNING("[CL] Heater Target Table is NULL. Using min gas flow = %s now",
                   VN_CSTR(QString::number(double(gmin), 'f', 2)));
        if (m_flowPercent)
            m_flowPercent->updateValue(double(gmin));
        return gmin;
    }
    m_controlPoint->updateValue(spD);
    const double controlPoint = signalValue(m_controlPoint.data());
    const float target = gfsf * float(double(heaterMax) * controlPoint / 100.0) / 100.0f;
    const float voltageError = tves * (target - heaterVoltage) / maxSteps;
    const float temperatureError = tes * (m_processValue - float(spD)) / maxSteps;
    VN_DEBUG(DBG_PID, "[CL] TVES                = %7.3f", double(tves));
    VN_DEBUG(DBG_PID, "[CL] heaterVoltage       = %7.3f", double(heaterVoltage));
    VN_DEBUG(DBG_PID, "[CL] targetHeaterVoltage = %7.3f", double(target));
    VN_DEBUG(DBG_PID, "[CL] heaterVoltageError  = %7.3f", double(voltageError));
    VN_DEBUG(DBG_PID, "[CL] VSENS               = %7.3d", valve->getMaxSteps());
    VN_DEBUG(DBG_PID, "[CL] TES                 = %7.3f", double(tes));
    VN_DEBUG(DBG_PID, "[CL] temperatureError    = %7.3f", double(temperatureError));
    VN_DEBUG(DBG_PID, "[CL] m_iStateGas before  = %7.3f", double(m_iStateGas));
    if (!std::isfinite(m_iStateGas))
        m_iStateGas = 0;
    float state = (voltageError + temperatureError) / 10.0f + m_iStateGas;
    if (!std::isfinite(state))
        state = m_iStateGas;
    VN_DEBUG(DBG_PID, "[CL] m_iStateGas after   = %7.3f", double(state));
    if (state < gmin)
        state = gmin;
    if (state > 99.9f)
        state = 99.9f;
    // With the heater on the valve opens at most half way.
    if (signalValue(m_heatOutput.data()) > 0 && state > 50.0f)
        state = 50.0f;
    m_iStateGas = state;
    VN_DEBUG(DBG_PID, "[CL] Calculated valve open = %f%%", double(state));
    VN_DEBUG(DBG_PID, "[CL] GMIN                = %7.3f", double(gmin));
    if (m_flowPercent)
        m_flowPercent->updateValue(double(state));
    // The valve's flow output is the percentage itself (coefficient 1).
    valve->setPercentage(double(state));
    return state;
}

// ---- Limits ---------------------------------------------------------------------------------------------

void VNControlLoopCfg::effectiveLimits(VNAbstractSignal* pv, float& hot, bool& hotClipped, float& cold,
                                       bool& coldClipped)
{
    VNRange range = pv ? pv->getFullRange() : VNRange(-INFINITY, INFINITY);
    // The process value averages the calibrated reading, whose curve bounds it.
    if (VNSensor* sensor = asSensor(m_sensor.data()))
        if (VNAbstractSignal* calibrated = sensor->getCalibratedSignal())
            if (calibrated != pv) {
                const VNRange c = calibrated->getFullRange();
                range.min = std::max(range.min, c.min);
                range.max = std::min(range.max, c.max);
            }
    const float maxT = m_maxTemperature;
    const float minT = m_minTemperature;
    hotClipped = !(double(maxT) < range.max);
    hot = hotClipped ? float(range.max) : maxT;
    coldClipped = !(double(minT) > range.min);
    cold = coldClipped ? float(range.min) : minT;
}

void VNControlLoopCfg::limitAlarm(const QString& text, bool raise)
{
    // Without a unit the outputs still go off, but no alarm is logged.
    VNAlarmReceiver* alarms = getUnit() ? getAlarmReceiver() : nullptr;
    if (!alarms)
        return;
    // The alarm sounds with the priority the unit's status list gives the
    // limit's bit ("Hot Limit", "Cold Limit"); 0 without one.
    if (raise)
        alarms->saveLog(getUID(true), text, getBitPriority(text == HotAlarm ? HotLimitBit : ColdLimitBit));
    else
        alarms->restoreLog(getUID(true), text);
}

void VNControlLoopCfg::checkHotLimit(VNAbstractSignal* pv)
{
    float hot, cold;
    bool hotClipped, coldClipped;
    effectiveLimits(pv, hot, hotClipped, cold, coldClipped);
    const float t = m_processValue;
    // A reading held at the end of its curve never exceeds it: at a clipped
    // limit, reaching the end counts.
    if (hotClipped ? t >= hot : t > hot)
        ++m_hotLimitCount;
    auto outputsOff = [this] {
        if (m_heater)
            m_heater->setPercentage(0);
        else if (m_gasFlow)
            m_gasFlow->setPercentage(0);
    };
    if (m_hotLimitCount > 2) {
        if (!m_hotLimitTripped) {
            limitAlarm(HotAlarm, true);
            VN_WARNING("[CL] %s: hot limit %g tripped at %g, heater off", VN_CSTR(getUID(true)), double(hot),
                       double(t));
            setStatusBit(HotLimitName);
            // An automatic demand reads 0 while tripped. A manual one stays
            // as the user set it (shown and stored alike) and is resumed on
            // release; the heater alone is held at 0 meanwhile.
            if (m_heatPercent && m_heater && isHeaterAuto())
                m_heatPercent->updateValue(0);
        }
        m_hotLimitTripped = true;
        m_hotLimitCount = 2;
        outputsOff();
    } else if (m_hotLimitTripped) {
        outputsOff();
    }
    if (t < hot - 5.0f || t < 0.95f * hot) {
        if (!m_hotLimitTripped) {
            m_hotLimitCount = 0;
            return;
        }
        limitAlarm(HotAlarm, false);
        VN_WARNING("[CL] %s: hot limit %g released at %g", VN_CSTR(getUID(true)), double(hot), double(t));
        clearStatusBit(HotLimitName);
        m_hotLimitTripped = false;
        m_hotLimitCount = 0;
        if (!m_allHeatersOff) {
            if (!isHeaterAuto()) {
                if (m_heater)
                    m_heater->setPercentage(heatPercentValue());
            } else if (!isFlowAuto() && !m_heater && m_gasFlow) {
                m_gasFlow->setPercentage(flowPercentValue());
            }
        }
    }
}

void VNControlLoopCfg::checkColdLimit(VNAbstractSignal* pv)
{
    float hot, cold;
    bool hotClipped, coldClipped;
    effectiveLimits(pv, hot, hotClipped, cold, coldClipped);
    const float t = m_processValue;
    if (coldClipped ? t <= cold : t < cold)
        ++m_coldLimitCount;
    auto flowOff = [this] {
        if (m_heater && m_gasFlow)
            m_gasFlow->setPercentage(0);
    };
    if (m_coldLimitCount > 2) {
        if (!m_coldLimitTripped) {
            limitAlarm(ColdAlarm, true);
            VN_WARNING("[CL] %s: cold limit %g tripped at %g", VN_CSTR(getUID(true)), double(cold), double(t));
            setStatusBit(ColdLimitName);
        }
        m_coldLimitTripped = true;
        m_coldLimitCount = 2;
        flowOff();
    } else if (m_coldLimitTripped) {
        flowOff();
    }
    if (t > 1.05f * cold) {
        if (!m_coldLimitTripped) {
            m_coldLimitCount = 0;
            return;
        }
        limitAlarm(ColdAlarm, false);
        VN_WARNING("[CL] %s: cold limit %g released at %g", VN_CSTR(getUID(true)), double(cold), double(t));
        clearStatusBit(ColdLimitName);
        if (!isFlowAuto() && m_heater && m_gasFlow)
            m_gasFlow->setPercentage(flowPercentValue());
        m_coldLimitTripped = false;
        m_coldLimitCount = 0;
    }
}

float VNControlLoopCfg::getMaxTemperature()
{
    return float(m_attributes.floatValue(CL_MAX_TEMPERATURE, false, VNNaN));
}

float VNControlLoopCfg::getMinTemperature()
{
    return float(m_attributes.floatValue(CL_MIN_TEMPERATURE, false, VNNaN));
}

void VNControlLoopCfg::setMaxTemperature(QString text)
{
    unreadableLimitAlarm(true, false);
    // Stored whole: the pass reads it without a lock.
    m_maxTemperature = float(m_attributes.floatValue(CL_MAX_TEMPERATURE, false, VNNaN));
    // The set point's range and the limit's condition without the loop's
    // lock: a condition takes the class lock of values.
    if (m_setPoint)
        m_setPoint->setMaximum(text);
    const QString primary = primaryName();
    if (!primary.isEmpty() && m_heatOutput && !isRemote())
        m_heatOutput->addCondition(QStringLiteral("Hot Limit"), QStringLiteral("Hot Limit"),
                                   primary + QLatin1Char('>') + attributeName(CL_MAX_TEMPERATURE), QStringLiteral("0"));
}

void VNControlLoopCfg::setMinTemperature(QString text)
{
    unreadableLimitAlarm(false, false);
    m_minTemperature = float(m_attributes.floatValue(CL_MIN_TEMPERATURE, false, VNNaN));
    if (m_setPoint)
        m_setPoint->setMinimum(text);
    const QString primary = primaryName();
    if (!primary.isEmpty() && m_flowOutput)
        m_flowOutput->addCondition(QStringLiteral("Cold Limit"), QStringLiteral("Cold Limit"),
                                   primary + QLatin1Char('<') + attributeName(CL_MIN_TEMPERATURE), QStringLiteral("0"));
}

void VNControlLoopCfg::setMaxTempAction(QString text)
{
    if (text == ms_hotLimitActions.at(0))
        m_hotLimitAllOff = false;
    else if (text == ms_hotLimitActions.at(1))
        m_hotLimitAllOff = true;
}

void VNControlLoopCfg::configureCutoff(QString name)
{
    QPointer<VNAbstractSignal> signal =
        name.isEmpty() || name == G_NONE ? nullptr : VNAbstractSignal::getSignal(name);
    underLoopLock("a loop's cut-off change", [this, signal] { m_cutoff = signal; });
}

// ---- Tables ------------------------------------------------------------------------------------------------

bool VNControlLoopCfg::isTableName(const QString& name)
{
    if (name == QLatin1String(".") || !VNCalibrationCurve::isPlainName(name))
        return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString VNControlLoopCfg::tableDirectory(const QString& key)
{
    if (key == CL_PID_TABLE)
        return VNFileManager::PID_STORAGE_DIR;
    if (key == CL_SWEEP_TABLE)
        return VNFileManager::SWEEP_STORAGE_DIR;
    if (key == CL_THT_FILE)
        return VNFileManager::HTT_STORAGE_DIR;
    return QString();
}

QString VNControlLoopCfg::tablePath(const QString& directory, const QString& name) const
{
    // Table names are plain file names inside the unit's table directory.
    if (name == G_NONE || !isTableName(name))
        return QString();
    VNAbstractUnit* unit = m_unit.data();
    const QDir dir = unit ? unit->getDBDir(directory) : QDir(directory);
    // Absolute: a table read through its structure would otherwise be
    // looked up once more inside the structure's own directory.
    return dir.absoluteFilePath(name);
}

void VNControlLoopCfg::verifyTableName(QString key, QString, QString name, bool* cancel)
{
    // A remote name also travels as one field of a request line.
    if (name == G_NONE || (isTableName(name) && !(isRemote() && name.contains(QLatin1Char(':')))))
        return;
    VN_WARNING("%s: table %s refused for %s: not a plain file name", VN_CSTR(getUID(true)), VN_CSTR(name.left(200)),
               VN_CSTR(key));
    if (cancel)
        *cancel = true;
}

bool VNControlLoopCfg::uploadTable(const QString& directory, const QString& name)
{
    auto* hal = qobject_cast<VNCommsHal*>(getHal());
    if (!hal)
        return false;
    const QString local = tablePath(directory, name);
    const QFileInfo info(local);
    if (local.isEmpty() || !info.isFile() || info.size() == 0) {
        // Not here: the instrument may hold it; it says whether it loads.
        VN_DEBUG(DBG_PID, "[CL] %s: no local copy of %s to send", VN_CSTR(getUID(true)), VN_CSTR(name));
        return true;
    }
    // The instrument keeps its tables in the same directories of its
    // working directory as this unit's database mirrors them.
    const QString remote = directory + QLatin1Char('/') + name;
    if (hal->setLargeFile(remote, local, UploadChunkBytes))
        return true;
    VN_WARNING("%s: table %s could not be sent to the instrument", VN_CSTR(getUID(true)), VN_CSTR(name));
    return false;
}

int VNControlLoopCfg::setTableName(const QString& key, const QString& name)
{
    const QString directory = tableDirectory(key);
    if (directory.isEmpty())
        return -1;
    bool refused = false;
    verifyTableName(key, QString(), name, &refused);
    if (refused)
        return -1;
    if (isRemote() && name != G_NONE) {
        if (!uploadTable(directory, name))
            return -1;
        if (m_attributes.value(key, G_NONE) == name)
            m_attributes.insert(key, G_NONE);
    }
    return m_attributes.insert(key, name);
}

bool VNControlLoopCfg::loadTable(VNAbstractSignal* signal, const QString& path, VNProfileStructure* structure)
{
    // A file of another layout reads without error but gives no point.
    if (signal->updateCalibration(path, structure, QString(), QString()) > 0) {
        VNProfile* table = signal->getCalibrationTable();
        if (table && table->getCount() > 0)
            return true;
    }
    signal->updateCalibration(QString(), nullptr, QString(), QString());
    return false;
}

void VNControlLoopCfg::configureSweepTable(QString file)
{
    if (!m_setPoint)
        return;
    VNAbstractUnit* unit = getUnit();
    VNProfileStructure* structure = unit ? unit->getStructure(LOCAL_SWEEP_STRUCT) : nullptr;
    if (file.isEmpty() || file == G_NONE) {
        m_setPoint->updateCalibration(QString(), nullptr, QString(), QString());
        return;
    }
    const QString path = tablePath(VNFileManager::SWEEP_STORAGE_DIR, file);
    if (path.isEmpty() || !loadTable(m_setPoint.data(), path, structure)) {
        VN_WARNING("[CL] Failed to load SweepTable from %s %s", VN_CSTR(structure ? structure->objectName() : QString()),
                   VN_CSTR(file));
    }
}

bool VNControlLoopCfg::updateSweepTable(const QString& file)
{
    return setTableName(CL_SWEEP_TABLE, file) >= 0;
}

void VNControlLoopCfg::runSweep()
{
    if (!m_setPoint)
        return;
    if (m_attributes.floatValue(CL_SWEEP_MODE, false, 0) > Lsb) {
        VN_WARNING("[CL] Sweep already running!");
        return;
    }
    // A remote instrument runs its sweep on its own table; its reply and
    // the next poll show whether it started.
    if (isRemote()) {
        m_attributes.insertValue(CL_SWEEP_MODE, 1);
        return;
    }
    if (!m_setPoint->getCalibrationTable())
        return;
    m_attributes.insertValue(CL_SWEEP_MODE, 1);
    m_sweepRunning = true;
    // A sweep starts where the stage is; before the sensor's first reading
    // from the set point, and without one either, at the first reading.
    double start = double(m_processValue);
    if (!m_hasProcessValue.load()) {
        start = setPointValue();
        if (!std::isfinite(start)) {
            m_sweepAwaitsReading = true;
            return;
        }
    }
    m_sweepAwaitsReading = false;
    m_setPoint->Reset(start);
}

void VNControlLoopCfg::stopSweep()
{
    m_sweepRunning = false;
    m_sweepAwaitsReading = false;
    if (m_setPoint)
        m_setPoint->Stop(false);
    m_attributes.insertValue(CL_SWEEP_MODE, 0);
}

void VNControlLoopCfg::setSweepEnd(bool active, int elapsed)
{
    // The set point also stops when someone sets it; only the end of a
    // running sweep turns the outputs off.
    if (active || !m_sweepRunning)
        return;
    m_sweepRunning = false;
    m_attributes.insertValue(CL_SWEEP_MODE, 0);
    if (elapsed != 0) {
        if (m_setPoint)
            m_setPoint->Stop(true);
        return;
    }
    // Called as the set point stops, under its lock.
    underLoopLock("the end of a sweep", [this] {
        emit pidLoopEnd();
        setHeat(0);
        if (m_flowOutput)
            m_flowOutput->setValue(0, 1);
        emit pidLoopEnd();
        m_skipNextPass = true;
    });
}

bool VNControlLoopCfg::readPidTable(const QString& path)
{
    if (!m_pidSpare) {
        VNAbstractUnit* unit = getUnit();
        VNProfileStructure* source = unit ? unit->getStructure(PID_STRUCT) : nullptr;
        if (!source)
            return false;
        m_pidSpare = new VNProfileStructure(this, source);
        m_pidSpare->createSignals();
        m_pidSpare->setInterpolation(Interpolation_t(0));
    }
    VNThreadWork work("a PID table load");
    return m_pidSpare->fromFile(path);
}

void VNControlLoopCfg::configurePIDTable(QString file)
{
    if (!m_pidTable || file.isEmpty() || file == G_NONE)
        return;
    const QString path = tablePath(VNFileManager::PID_STORAGE_DIR, file);
    // The file is read into the spare structure without the loop's lock
    // (a long table takes seconds); the pass goes on with the table in use
    // until the new one takes its place, under the lock.
    const bool loaded = !path.isEmpty() && readPidTable(path);
    if (!loaded) {
        VN_WARNING("[CL] Failed to load PIDTable from %s", VN_CSTR(file));
        setPIDMode(MANUAL);
        return;
    }
    underLoopLock("a PID table change", [this, fresh = m_pidSpare] {
        if (!fresh || fresh == m_pidTable)
            return;
        m_pidSpare = m_pidTable;
        m_pidTable = fresh;
    });
}

void VNControlLoopCfg::loadPidTable()
{
    const QString file = m_attributes.value(CL_PID_TABLE, QString());
    if (file != G_NONE)
        configurePIDTable(file);
}

void VNControlLoopCfg::updatePidTable(const QString&)
{
    if (!m_pidTable)
        return;
    setTableName(CL_PID_TABLE, QFileInfo(m_pidTable->getFileName(true)).fileName());
}

void VNControlLoopCfg::updatePIDValues(float setPoint)
{
    if (!m_pidTable || !(m_attributes.floatValue(CL_PID_MODE, false, 0) > Lsb))
        return;
    // A row holds from its temperature to its "To"; a set point in no row
    // keeps the values in force (the table itself would answer its end rows).
    const VNColumnFormat* to = m_pidTable->getColumn(1);
    VNProfile* rows = to ? to->m_profile : nullptr;
    if (!rows || rows->getCount() == 0)
        return;
    const double sp = double(setPoint);
    if (!(sp >= rows->getMinReference() && sp <= m_pidTable->getScaledValue(1, sp)))
        return;
    const QString keys[] = {CL_P, CL_I, CL_D};
    for (int n = 0; n < 3; ++n) {
        const double value = m_pidTable->getScaledValue(2 + n, sp);
        // Outside the rows, and for values no attribute can hold, the
        // values in force stay.
        if (std::isfinite(value) && value >= 0.0 && value <= 999.0)
            m_attributes.insertValue(keys[n], value);
    }
}

void VNControlLoopCfg::configureTHTable(QString file)
{
    if (!m_controlPoint)
        return;
    VNAbstractUnit* unit = getUnit();
    const QString path = tablePath(VNFileManager::HTT_STORAGE_DIR, file);
    if (path.isEmpty()) {
        m_controlPoint->updateCalibration(QString(), nullptr, QString(), QString());
        return;
    }
    // The table's own layout first, then the plain two-column form of the
    // calibration curves.
    if (loadTable(m_controlPoint.data(), path, unit ? unit->getStructure(THT_STRUCT) : nullptr))
        return;
    if (!loadTable(m_controlPoint.data(), path, nullptr))
        VN_WARNING("[CL] Failed to load target heater table from %s", VN_CSTR(file));
}

void VNControlLoopCfg::updateHeaterTargetTable(const QString& file)
{
    if (!m_gasFlow || !m_controlPoint)
        return;
    if (!m_controlPoint->getCalibrationTable()) {
        m_attributes.insert(CL_THT_FILE, G_NONE);
        m_controlPoint->Stop(false);
        return;
    }
    if (setTableName(CL_THT_FILE, file) < 0)
        return;
    m_controlPoint->Continue();
}

} // namespace VNModel
