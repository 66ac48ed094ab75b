/*
 * Turns the reading of a pressure input into millibar, measured on a local card or mirrored from a
 * remote instrument; isRemote() picks the branch throughout. The lists and attributes come first,
 * then the signals, because the pressure equation names the scale and offset attributes. In a
 * local pass the measured signal is read from the card, the pressure follows from its equation,
 * and the control loop is run on the result. Attribute changes arrive through connected slots,
 * which rebuild signals, download settings or attach a curve. Signal rebuilds and local passes
 * share m_mutex, so a pass does not meet a half-built signal list.
 */
#include "VNPressureSensor.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNCalibrationCurve.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"

#include <QMutexLocker>

#include <cmath>

namespace VNModel {

namespace {

// Waits of the pressure sensor for its device lock.
constexpr int LockWait = 100;

} // namespace

// Runs parallel to getSensorTypes(): "VOLT" at index 2 is the short form of "Voltage" at index 2
// there, so an entry added, removed or moved in one list must be changed in the other too.
const QStringList VNPressureSensor::ms_shortSensorTypes = {QStringLiteral("DUM"), QStringLiteral("CUR"),
                                                           QStringLiteral("VOLT"), QStringLiteral("RAT")};

// The order carries meaning. makeSignals compares the numeric value of the type attribute with
// 1.0, the position of "Current" counted from 0, so an entry inserted before it would make another
// type select the milliampere signal.
const QStringList& VNPressureSensor::getSensorTypes()
{
    static const QStringList types = {DUMMY_STR, QStringLiteral("Current"), QStringLiteral("Voltage"),
                                      RATIOMETRIC_STR};
    return types;
}

const QStringList& VNPressureSensor::getExcitationTypes()
{
    static const QStringList types = {QStringLiteral("None"), QStringLiteral("10V"), QStringLiteral("15V")};
    return types;
}

// While this constructor runs, virtual calls such as configureSignals reach this class's versions,
// not those of a class derived from it.
VNPressureSensor::VNPressureSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                   const QString& file)
    : VNPIDSensor(unit, card, hal, index, PRESSURE_SENSOR_TOKEN, PRESSURE_SENSOR_FLAG)
{
    setCriticalBits(int(0x4000003B), 0x40000000);
    // Keeps an early local pass from using signals that do not exist yet; makeSignals also clears
    // the flag once it has built them.
    m_stopped = true;
    // The signals are made twice: first here, then by loadFinalizer after configure(file), so the
    // final ones follow the sensor type in force by then. The block captures file by reference and
    // therefore has to run before the constructor returns.
    MutexTryLocker::setUpAtOnce(&m_mutex, this, "a sensor's set-up", [this, &file] {
        configureSignals();
        configure(file);
        loadFinalizer();
    });
    // The loop keeps its file beside the sensor's and is fed the pressure.
    loadControlLoop(file);
    m_stopped = false;
}

// The unnamed arguments, type and directory in the declaration, have no influence on the sensor
// that is made.
VNAbstractDevice* VNPressureSensor::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                         const QString&, const QString& file, const QString&)
{
    return new VNPressureSensor(unit, card, hal, index, file);
}

// Order matters: the lists must be registered before the definitions that name them in brackets,
// such as (PresSensorType), and the attributes must exist before they are limited, connected and
// used by the signals.
void VNPressureSensor::initializeDefaultProperties()
{
    makeSensorList(QStringLiteral("PresSensorType"), getSensorTypes(), QStringLiteral("ShortPresSensorType"),
                   ms_shortSensorTypes);
    makeSensorList(QStringLiteral("Interpolation"), interpolationTypes(), QStringLiteral("ShortInterpolation"),
                   ms_shortInterpolationTypes);
    makeSensorList(QStringLiteral("PresExcitation"), getExcitationTypes());
    makeSensorList(QStringLiteral("TempMeasureType"), ms_measureTypes);

    if (isRemote()) {
        initializeRemoteProperties();
    } else {
        // A transducer on the instrument's own card measures a voltage unless
        // told otherwise.
        const QStringList definitions = {
            PRESSURE_SENSOR_TYPE + QStringLiteral("(PresSensorType)<meas_type>=Voltage"),
            PRESSURE_SENSOR_EXCITATION + QStringLiteral("(PresExcitation)<exc_type>=None"),
            PRESSURE_SENSOR_EXCITATION_MAG + QStringLiteral("(Float*1000)<exc_magnitude>=") + DEFAULT_TS_EXCITATION_MAG,
            PID_SENSOR_CALIBRATION + QStringLiteral("(String)=") + DEFAULT_TS_CALIBRATION(),
            PID_SENSOR_INTERPOLATION + QStringLiteral("(Interpolation)=Linear"),
            PID_SENSOR_SCALE + QStringLiteral("(Float)=") + DEFAULT_TS_SCALE,
            PID_SENSOR_OFFSET + QStringLiteral("(Float)=") + DEFAULT_TS_OFFSET,
            QStringLiteral("&") + PID_SENSOR_CAL_MODE + QStringLiteral("(Integer)<mode,>=0"),
        };
        for (const QString& definition : definitions)
            m_attributes.add(definition, nullptr, true);
    }

    // Has to follow both branches, since the scale and offset attributes it limits are defined
    // there.
    keepCorrectionFinite();
    // SLOT() turns the slot into text that is matched at run time. A renamed slot or a changed
    // parameter list still compiles but is no longer found.
    m_attributes.connectAttribute(PRESSURE_SENSOR_TYPE, this, SLOT(configureSensorType(QString)));
    m_attributes.connectAttribute(PID_SENSOR_CALIBRATION, this, SLOT(configureCalibration(QString)));
    m_attributes.connectAttribute(PID_SENSOR_INTERPOLATION, this, SLOT(configureInterpolation(QString)));
    m_attributes.connectAttribute(PRESSURE_SENSOR_EXCITATION, this, SLOT(configureExciteType(QString)));
    m_attributes.connectAttributeVerify(PID_SENSOR_CALIBRATION, this,
                                        SLOT(verifyCalibration(QString, QString, QString, bool*)));
    configureSignals();
}

// Each definition is assembled as name, format, node and default. The type, for example, becomes
// its name, "(PresSensorType|0)", the node path of ":PRES:TYPE" between "<" and ">=", and then
// "Voltage".
void VNPressureSensor::initializeRemoteProperties()
{
    setRemoteStatusPath(remoteNode(QStringLiteral(":PRES:STAT")));
    const auto node = [this](const char* path) {
        return QLatin1Char('<') + remoteNode(QLatin1String(path)) + QStringLiteral(">=");
    };
    addDefinition(PRESSURE_SENSOR_TYPE + QStringLiteral("(PresSensorType|0)") + node(":PRES:TYPE") +
                  QStringLiteral("Voltage"));
    addDefinition(PRESSURE_SENSOR_EXCITATION + QStringLiteral("(PresExcitation)") + node(":PRES:EXCT:TYPE") +
                      QStringLiteral("None"),
                  QStringLiteral("Indicates what level output to use to excite the sensor."));
    addRemoteCalibrationAttributes(QStringLiteral("PRES"), QStringLiteral("Integer"));
    addRemoteCardIdentity(QStringLiteral("PRES"), QStringLiteral("sensor"));
    // The short format must already be registered, which is why initializeDefaultProperties makes
    // its lists before it calls this method. It lets the node use "VOLT" where the attribute shows
    // "Voltage".
    m_attributes.installConverter(PRESSURE_SENSOR_TYPE,
                                  VNFormat::getFormat(QStringLiteral("ShortPresSensorType"), nullptr));
}

void VNPressureSensor::configureSignals()
{
    // Never skipped: the change that asked for it has been answered as made.
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this] { makeSignals(); },
                          [this] { emit signalsChanged(); });
}

// Must run under m_mutex, because executeAcquisition uses the same signal pointers under it. The
// measured signal is created before the pressure, whose equation contains the full name of the
// measured one.
void VNPressureSensor::makeSignals()
{
    m_stopped = true;
    clearSignalList();

    // 1.0 is the position of "Current" in getSensorTypes(). The NaN fallback equals nothing, so an
    // unreadable type gives the millivolt signal, just as "Dummy", "Voltage" and "Ratiometric" do.
    const bool current = m_attributes.getAttribute(PRESSURE_SENSOR_TYPE) &&
                         m_attributes.floatValue(PRESSURE_SENSOR_TYPE, false, VNNaN) == 1.0;
    if (isRemote()) {
        // The remote instrument computes the pressure; this device mirrors it.
        m_measuredSignal = current ? createSignal(QStringLiteral("Current"), QStringLiteral("milliAmperes"),
                                                  QStringLiteral("x"), true, remoteNode(QStringLiteral(":PRES:SIG:CURR")))
                                   : createSignal(QStringLiteral("Voltage"), QStringLiteral("milliVolts"),
                                                  QStringLiteral("x"), true, remoteNode(QStringLiteral(":PRES:SIG:VOLT")));
        m_primarySignal = createSignal(QStringLiteral("Pressure"), QStringLiteral("milliBar"), QStringLiteral("x"),
                                       true, remoteNode(QStringLiteral(":PRES:SIG:PRES")));
        if (m_primarySignal)
            m_primarySignal->setItemDescription(QStringLiteral(
                "Indicates the calculated pressure from the measured value and the given calibration table"));
        m_stopped = false;
        return;
    }
    const QString f = measuredEquation();
    if (current) {
        m_measuredSignal = createSignal(QStringLiteral("Current"), QStringLiteral("milliAmperes|IF"), f, true,
                                        QStringLiteral("temp_param"));
        if (m_measuredSignal)
            m_measuredSignal->setItemDescription(QStringLiteral(
                "Current output from the ratiometric sensor, indicating the pressure measured by the sensor"));
    } else {
        m_measuredSignal = createSignal(QStringLiteral("Voltage"), QStringLiteral("milliVolts|IF"), f, true,
                                        QStringLiteral("temp_param"));
        if (m_measuredSignal)
            m_measuredSignal->setItemDescription(QStringLiteral(
                "Voltage output from the ratiometric sensor, indicating the pressure measured by the sensor"));
    }
    // Builds the text of an equation, scale*measured+offset: with scale 1.2, offset 0.5 and a
    // reading of 100 mV the result is 120.5. If the measured signal could not be created, "0"
    // stands in for its name, so the text stays complete. A curve is not part of this text;
    // configureCalibration attaches it to the signal.
    const QString uid = getUID(true) + QLatin1Char('.');
    m_primarySignal = createSignal(QStringLiteral("Pressure"), QStringLiteral("milliBar"),
                                   uid + PID_SENSOR_SCALE + QLatin1Char('*') +
                                       (m_measuredSignal ? m_measuredSignal->getUID(NF_FULL_NAME) : QStringLiteral("0")) +
                                       QLatin1Char('+') + uid + PID_SENSOR_OFFSET,
                                   true, QString());
    if (m_primarySignal)
        m_primarySignal->setItemDescription(
            QStringLiteral("Indicates the calculated pressure from the measured value and the given calibration table"));
    m_stopped = false;
}

// The argument is ignored: makeSignals reads the type from the attribute, which must therefore
// hold the new value already. The download comes last, after the signals have been rebuilt for the
// new type.
void VNPressureSensor::configureSensorType(QString)
{
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this] {
        emit sensorTypeChanged();
        configureSignals();
        if (!isRemote())
            m_attributes.download();
    });
}

// Excitation does not enter the choice of signals or their equations, so a download is enough and
// nothing is rebuilt. On a remote sensor the attribute is bound to the instrument's own node.
void VNPressureSensor::configureExciteType(QString)
{
    if (!isRemote())
        MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this] { m_attributes.download(); });
}

// A plain name missing among the pressure curves is looked up once more among the thermocouple
// curves. Both lookups share error, so after two misses the text can be that of the second.
QString VNPressureSensor::curvePath(const QString& name, QString* error)
{
    const QDir tables = calibrationTablesDir(getUnit());
    const QString path = VNCalibrationCurve::resolve(tables, PRESSURE_STR, name, error);
    // Stops here for a name that is not plain, so the second lookup sees plain names only and the
    // reason given by the first is kept.
    if (!path.isEmpty() || !VNCalibrationCurve::isPlainName(name))
        return path;
    return VNCalibrationCurve::resolve(tables, THERMOCOUPLE_STR, name, error);
}

// Returning true lets the change pass. "None" needs no lookup because it only removes the curve.
// For a remote sensor just the form of the name is tested, as the instrument applies its own
// curve; a local curve must be found and must pass the check against the unit's PRESS_STRUCT.
bool VNPressureSensor::verifyCalibration(QString, QString, QString newValue, bool* cancel)
{
    if (newValue == DEFAULT_TS_CALIBRATION())
        return true;
    if (isRemote())
        return vetoName(newValue, cancel);
    QString error;
    const QString path = curvePath(newValue, &error);
    VNAbstractUnit* unit = getUnit();
    return vetoCurve(newValue, path, error, unit ? unit->getStructure(PRESS_STRUCT) : nullptr, cancel);
}

bool VNPressureSensor::configureCalibration(QString file)
{
    // A remote instrument applies its own curve to the pressure it sends.
    if (isRemote())
        return true;
    VNAbstractSignal* pressure = m_primarySignal.data();
    // Removing the curve succeeds even when there is no pressure signal, whereas applying one
    // without that signal returns false.
    if (file == DEFAULT_TS_CALIBRATION()) {
        if (pressure)
            pressure->updateCalibration(QString(), nullptr, QString(), QString());
        return true;
    }
    QString error;
    const QString path = curvePath(file, &error);
    // Nothing has been changed at this point, so a curve attached earlier stays in force when the
    // new one is not found.
    if (path.isEmpty()) {
        VN_WARNING("%s: %s", VN_CSTR(getUID(true)), VN_CSTR(error));
        return false;
    }
    VNAbstractUnit* unit = getUnit();
    return pressure && VNCalibrationCurve::apply(pressure, path, unit ? unit->getStructure(PRESS_STRUCT) : nullptr);
}

// loadFinalizer calls this right after rebuilding the signals, so this is where a fresh pressure
// signal gets its curve back.
void VNPressureSensor::configureHardware()
{
    if (!isRemote())
        m_attributes.download();
    // The curve in force is applied again when it can still be found.
    const QString calibration = m_attributes.value(PID_SENSOR_CALIBRATION, DEFAULT_TS_CALIBRATION());
    // The lookup is made with a null error first, so a curve file that has gone is passed over
    // quietly instead of drawing the warning in configureCalibration.
    if (calibration != DEFAULT_TS_CALIBRATION() && !curvePath(calibration, nullptr).isEmpty())
        configureCalibration(calibration);
}

// Runs one pass. The early exits of the local branch clear m_processValue, so a reading from an
// earlier pass does not go on counting as current.
void VNPressureSensor::executeAcquisition()
{
    if (isRemote()) {
        // The instrument measures and controls; its values are asked for.
        // The mirror has a reading once the instrument's answer gave one.
        VNAbstractDevice::executeAcquisition();
        VNAbstractSignal* pressure = getSignalByName(QStringLiteral("Pressure"));
        takeProcessValue(pressure && !std::isnan(pressure->getScaledValue()));
        if (m_loop)
            m_loop->executeControlLoop(pressure);
        return;
    }
    // Announced before the lock is tried; true follows only when the lock is held and the sensor
    // is not stopped. A false without a true after it marks a skipped pass.
    emit acquiring(false);
    // The wait is bounded, so a long set-up costs this pass instead of holding up the acquisition
    // until it ends.
    MutexTryLocker lock(&m_mutex, this, LockWait);
    if (!lock.isLocked()) {
        VN_DEBUG(DBG_ERROR, "Could not lock the mutex");
        m_processValue = false;
        return;
    }
    // Tested only with the lock held, because makeSignals changes the flag under the same lock.
    if (m_stopped) {
        m_processValue = false;
        return;
    }
    emit acquiring(true);
    // Only the measured signal is read from the card, since the pressure is computed from it.
    // Without a measured signal the pass counts as one without a reading.
    const bool read = m_measuredSignal && m_measuredSignal->readHardware();
    // Readings marked missing (the unit stood for a board update) are back.
    if (read && (getReadingStatus() & NoReadingBit))
        setReadingStatus(0);
    takeProcessValue(read);
    // A pass without a reading hands the loop no process value.
    VNAbstractSignal* pressure = getSignalByName(QStringLiteral("Pressure"));
    // The loop runs even when it is given null, for instance after a card read error; it is left
    // out only if the loop or the pressure signal is missing. m_mutex stays held during the call.
    if (m_loop && pressure)
        m_loop->executeControlLoop(hasProcessValue() ? pressure : nullptr);
}

// ---- Remote branch ----------------------------------------------------------------------------

QStringList VNPressureSensor::defaultSubTreeTexts()
{
    // The loop nodes are those of the temperature sensor: the comments speak
    // of temperature for both.
    return {
        QStringLiteral("DEV(Device){UID{PRES(_@P){STAT(DeviceStatus|R)}}}"),
        QStringLiteral("DEV{UID{PRES{MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|R@firmware_"
                       "revision):SERL(DeviceAttribute|R@serial_num)}:NICK'Enter Name'(Nickname@nickname):TYPE("
                       "DeviceAttribute@sensor_type(ShortPresSensorType))}}}"),
        QStringLiteral("DEV{UID{PRES{EXCT{TYPE(DeviceAttribute@excitation(PresExcitation))}}}}"),
        QStringLiteral("DEV{UID{PRES{SIG(Signal){VOLT'Enter Voltage'(SignalValue|R):CURR'Enter Current'(SignalValue|"
                       "R):POWR'Enter Power'(SignalValue|R):PRES(SignalValue|R):UID{FILT(SignalFilter)}}}}}"),
        QStringLiteral("DEV{UID{PRES{CAL{CAL(3Calibration@0):FILE'Enter file name'(DeviceAttribute@calibration):INT("
                       "DeviceAttribute@interpolation(ShortInterpolation))}}}}"),
        QStringLiteral("DEV{UID{PRES{CAL{SCAL'Float value 0.5 to 1.5'(DeviceAttribute@scale):OFFS'Float value - 1.0 "
                       "to 1.0'(DeviceAttribute@offset)}}}}"),
        QStringLiteral("DEV{UID{PRES{CAL{LOWL(PidSensorCalLowLimit):HIGL(3PidSensorCalHighLimit){ACTN("
                       "LoopAttribute@max_temp_action(HotLimitActions))}}}}}"),
        QStringLiteral("DEV{UID{PRES{LOOP{HTR'Enter ID'(LoopHtrUid@LOOP@heater_uid):AUX'Enter ID'(LoopAuxUid@LOOP@"
                       "flow_uid)}}}}"),
        QStringLiteral("DEV{UID{PRES{LOOP{ENAB'Enter value OFF/ON'(LoopAttribute@heater_mode(Switch)):FAUT'Enter "
                       "value OFF/ON'(LoopAttribute@flow_mode(Switch)):HSET'Enter percentage 0.0 to 100.0'("
                       "LoopAttribute@heat_percent):FSET'Enter percentage 0.0 to 100.0'(LoopAttribute@flow_percent):"
                       "TSET'Enter temperature setpoints'(LoopAttribute@SetPoint):RSET'Enter temperature set rate'("
                       "LoopAttribute@SetRate)}}}}"),
        QStringLiteral("DEV{UID{PRES{LOOP{PIDT'Enter 0 manual, 1 auto'(LoopAttribute@pid_mode(Switch)):PIDF("
                       "LoopAttribute@pid_table):P'Enter value 0.0 to 199.0'(LoopAttribute@p):I'Enter value 0.0 to "
                       "199.0'(LoopAttribute@i):D'Enter value 0.0 to 299.0'(LoopAttribute@d)}}}}"),
        QStringLiteral("DEV{UID{PRES{LOOP{SWFL(LoopAttribute@sweep_table):SWMD(LoopSweepMode@List[SWP,FIX]):THTF("
                       "LoopAttribute@tht_file)}}}}"),
    };
}

// "PRES" must agree with the node in the texts and with the ":PRES:" paths used for the remote
// attributes and signals.
bool VNPressureSensor::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "PRES", defaultSubTreeTexts());
}

} // namespace VNModel
