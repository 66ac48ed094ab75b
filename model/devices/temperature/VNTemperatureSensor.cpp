/*
 * Turns what a temperature card measures into temperatures, through a chain of signals: the
 * measured voltage or resistance is scaled, offset and passed through the calibration curve into a
 * raw temperature, which is then averaged once for display and once for control. Attribute changes
 * arrive in slots that rebuild the signals, equations and curve under the sensor's mutex, and an
 * acquisition pass that finds a rebuild under way gives up. A full pass reads the card, judges the
 * reading and runs the control loop. A remote sensor mirrors its instrument's values instead.
 */
#include "VNTemperatureSensor.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNCalibrationCurve.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNHeaterController.h"
#include "VNProfile.h"
#include "VNScpiParser.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <cmath>

namespace VNModel {

namespace {

// These names serve both as signal names and as parts of equations built with fullName, and
// makeSignals looks up an existing display signal by TemperatureName. A changed name has to reach
// all of these uses together.
const QString RawName = QStringLiteral("Raw Temperature");
const QString ControlName = QStringLiteral("Control Temperature");
const QString TemperatureName = QStringLiteral("Temperature");
const QString ReferenceName = QStringLiteral("Reference");

// Sensor type index to the measurement type the card gets.
const int MeasureTypes[] = {0, 3, 1, 3, 2};

} // namespace

// Runs parallel to getSensorTypes: the entry at an index is the remote token of the type at that
// index, so TCE at 1 stands for the thermocouple. An entry added to one list needs its partner at
// the same place in the other.
const QStringList VNTemperatureSensor::ms_shortSensorTypes = {QStringLiteral("DUM"), QStringLiteral("TCE"),
                                                              QStringLiteral("PTC"), QStringLiteral("DDE"),
                                                              QStringLiteral("NTC")};
const QStringList VNTemperatureSensor::ms_shortExcitationTypes = {QStringLiteral("UNIP"), QStringLiteral("BIP"),
                                                                  QStringLiteral("SOFT")};

// The position in this list is the sensor type index used throughout: 0 dummy, 1 thermocouple, 2
// PTC, 3 diode, 4 NTC. MeasureTypes, the switches that make the signals and the excitation range
// in configureSensorType all depend on this order. The list is built on the first call, not at
// program start together with the static objects of other files.
const QStringList& VNTemperatureSensor::getSensorTypes()
{
    static const QStringList types = {DUMMY_STR, THERMOCOUPLE_STR, PTC_STR, DIODE_STR, NTC_STR};
    return types;
}

// Same order as ms_shortExcitationTypes, which supplies the token for each entry in remote
// exchange.
const QStringList& VNTemperatureSensor::getExcitationTypes()
{
    static const QStringList types = {QStringLiteral("Unipolar"), QStringLiteral("Bipolar"),
                                      QStringLiteral("SoftEdge")};
    return types;
}

// The text Internal is compared literally when the raw temperature's equation is built and when a
// pass judges a failed reference reading, so it can't be reworded here alone.
const QStringList& VNTemperatureSensor::getReferenceTypes()
{
    static const QStringList types = {QStringLiteral("Internal"), QStringLiteral("External")};
    return types;
}

// ---- Construction -----------------------------------------------------------------------------

VNTemperatureSensor::VNTemperatureSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                         const QString& file)
    : VNPIDSensor(unit, card, hal, index, TEMPERATURE_SENSOR_TOKEN, TEMPERATURE_SENSOR_FLAG)
{
    setCriticalBits(int(0x4000003B), 0x40000000);
    MutexTryLocker::setUpAtOnce(&m_mutex, this, "a sensor's set-up", [this, &file] {
        configureSignals();
        configure(file);
        loadFinalizer();
    });
    // Runs after the set-up block, once the attributes have been configured from the sensor's
    // file; the loop itself comes from the directory of that file.
    loadControlLoop(file);
    // Until its first pass has read the card the sensor has no reading:
    // every value it offers reads NaN, not the number its equations gave
    // while it was built (0 K, or the reference's 271 K for a
    // thermocouple). A type that measures nothing has no reading to judge.
    if (!isRemote() && m_measuredSignal) {
        // The two calls belong together: the status is put to No Reading first, then the values
        // become NaN. The second also requests a restart of the filters, so the first pass
        // averages nothing that was computed during construction.
        startWithoutReading();
        markReadingsMissing();
    }

    if (isHardwareSim && !isRemote()) {
        // A value set on this signal becomes the sensor's next reading.
        const int n = card.right(1).toInt() + (card.startsWith(QStringLiteral("MB")) ? 0 : 1);
        // The number in the path comes from the last character of the card's name: a name ending
        // in 2 gives spi1.3, but MB2 gives spi1.2 because MB cards add nothing. A last character
        // that is no digit counts as 0.
        m_simulate = createSignal(QStringLiteral("Simulate"), QStringLiteral("Number|WIF"), QStringLiteral("x"), false,
                     QStringLiteral("spi1.%1{,temp_param}").arg(n));
    }
    m_stopped = false;
}

// The two unnamed strings play no part, since the constructor hands its own token and flag
// constants to the base class.
VNAbstractDevice* VNTemperatureSensor::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal,
                                            int index, const QString&, const QString& file, const QString&)
{
    return new VNTemperatureSensor(unit, card, hal, index, file);
}

// The order matters: the list formats are registered first because the attribute definitions refer
// to them by name, and the slots are connected last, so that adding the default values does not
// start a rebuild of signals from half the attributes.
void VNTemperatureSensor::initializeDefaultProperties()
{
    makeSensorList(QStringLiteral("TempSensorType"), getSensorTypes(), QStringLiteral("ShortTempSensorType"),
                   ms_shortSensorTypes);
    makeSensorList(QStringLiteral("Interpolation"), interpolationTypes(), QStringLiteral("ShortInterpolation"),
                   ms_shortInterpolationTypes);
    makeSensorList(QStringLiteral("TempExcitation"), getExcitationTypes(), QStringLiteral("ShortTempExcitation"),
                   ms_shortExcitationTypes);
    makeSensorList(QStringLiteral("TempMeasureType"), ms_measureTypes);
    makeSensorList(QStringLiteral("TempReferenceType"), getReferenceTypes());

    if (isRemote()) {
        initializeRemoteProperties();
    } else {
        // A definition reads name, format in parentheses, an optional command in angle brackets,
        // and the default after the equals sign. Scale, offset and the two sample counts are
        // quoted by attribute name inside the equations of configureTemperatureSignals, so these
        // must stay defined for those equations to have their values.
        const QStringList definitions = {
            TEMPERATURE_SENSOR_TYPE + QStringLiteral("(TempSensorType)=") + DEFAULT_TS_TYPE,
            QStringLiteral("&") + TEMPERATURE_SENSOR_MEAS_TYPE + QStringLiteral("(TempMeasureType|0)<meas_type>=") +
                DEFAULT_TS_MEAS_TYPE(),
            TEMPERATURE_SENSOR_REF_TYPE + QStringLiteral("(TempReferenceType)=Internal"),
            PID_SENSOR_CALIBRATION + QStringLiteral("(String)=") + DEFAULT_TS_CALIBRATION(),
            PID_SENSOR_INTERPOLATION + QStringLiteral("(Interpolation)=Linear"),
            TEMPERATURE_SENSOR_EXCITATION + QStringLiteral("(TempExcitation)<exc_type>=") + DEFAULT_TS_EXCITATION(),
            TEMPERATURE_SENSOR_EXCITATION_MAG + QStringLiteral("(Float*1000)<exc_magnitude>=") + DEFAULT_TS_EXCITATION_MAG,
            PID_SENSOR_SCALE + QStringLiteral("(Float)=") + DEFAULT_TS_SCALE,
            PID_SENSOR_OFFSET + QStringLiteral("(Float)=") + DEFAULT_TS_OFFSET,
            PID_SENSOR_READ_SAMPLES + QStringLiteral("(Integer|3{1,20})=8"),
            PID_SENSOR_CTRL_SAMPLES + QStringLiteral("(Integer|3{1,20})=1"),
            QStringLiteral("&") + PID_SENSOR_CAL_MODE + QStringLiteral("(Integer|0)<mode,>=0"),
        };
        for (const QString& definition : definitions)
            m_attributes.add(definition, nullptr, true);
    }
    // This is only the starting range. configureSensorType sets it again on each change of type,
    // to 20 for an NTC and 1000 for the others.
    m_attributes.setRange(TEMPERATURE_SENSOR_EXCITATION_MAG, 0, 1000);
    keepCorrectionFinite();

    // The slots find most of what they need in the stored attributes rather than in their
    // argument, which lets them also be called directly by one another with whatever text is at
    // hand.
    m_attributes.connectAttribute(TEMPERATURE_SENSOR_TYPE, this, SLOT(configureSensorType(QString)));
    m_attributes.connectAttribute(TEMPERATURE_SENSOR_REF_TYPE, this, SLOT(configureReferenceType(QString)));
    m_attributes.connectAttribute(PID_SENSOR_CALIBRATION, this, SLOT(configureCalibration(QString)));
    m_attributes.connectAttribute(PID_SENSOR_INTERPOLATION, this, SLOT(configureInterpolation(QString)));
    m_attributes.connectAttribute(TEMPERATURE_SENSOR_EXCITATION_MAG, this, SLOT(configureExciteMag(QString)));
    m_attributes.connectAttribute(TEMPERATURE_SENSOR_EXCITATION, this, SLOT(configureExciteType(QString)));
    // The check is tied to the attribute separately from the slot that loads the curve:
    // verifyCalibration can refuse a new name through its cancel flag, while configureCalibration
    // acts on the name.
    m_attributes.connectAttributeVerify(PID_SENSOR_CALIBRATION, this,
                                        SLOT(verifyCalibration(QString, QString, QString, bool*)));
}

// Defines the same attributes as the local branch, but binds them to nodes of the remote
// instrument instead of card commands. The measurement type is the exception and gets no node,
// because the instrument derives its measurement from the sensor type it is told.
void VNTemperatureSensor::initializeRemoteProperties()
{
    setRemoteStatusPath(remoteNode(QStringLiteral(":TEMP:STAT")));
    // Builds the middle of a definition, the node in angle brackets and the equals sign, so the
    // caller puts the name and format before it and the default straight after it.
    const auto node = [this](const char* path) { return QLatin1Char('<') + remoteNode(QLatin1String(path)) + QStringLiteral(">="); };
    addDefinition(TEMPERATURE_SENSOR_TYPE + QStringLiteral("(TempSensorType)") + node(":TEMP:TYPE") + DUMMY_STR,
                  QStringLiteral("The type of sensor.  Indicates whether the sensor is a resistor, a semiconductior "
                                 "or a thermocouple."));
    addDefinition(QStringLiteral("&") + TEMPERATURE_SENSOR_MEAS_TYPE + QStringLiteral("(TempMeasureType|0)=None"));
    addDefinition(TEMPERATURE_SENSOR_REF_TYPE + QStringLiteral("(TempReferenceType)") + node(":TEMP:CAL:REF") +
                      QStringLiteral("Internal"),
                  QStringLiteral("Indicates where the reference temperature for a thermocouple should be taken from."));
    addDefinition(TEMPERATURE_SENSOR_EXCITATION + QStringLiteral("(TempExcitation)") + node(":TEMP:EXCT:TYPE") +
                      QStringLiteral("Unipolar"),
                  QStringLiteral("Indicates if the waveform of the excitation signal."));
    addDefinition(TEMPERATURE_SENSOR_EXCITATION_MAG + QStringLiteral("(Float)") + node(":TEMP:EXCT:MAG") +
                      QStringLiteral("0"),
                  QStringLiteral("Voltage or current applied to the sensor to power it."));
    addRemoteCalibrationAttributes(QStringLiteral("TEMP"), QStringLiteral("Integer|0"));
    // The instrument offers the sample counts directly under TEMP.
    addDefinition(PID_SENSOR_READ_SAMPLES + QStringLiteral("(Integer|3{1,20})") + node(":TEMP:RSMP") +
                      QStringLiteral("8"),
                  QStringLiteral("Number of averaging samples for the read temperature."));
    addDefinition(PID_SENSOR_CTRL_SAMPLES + QStringLiteral("(Integer|3{1,20})") + node(":TEMP:CSMP") +
                      QStringLiteral("1"),
                  QStringLiteral("Number of averaging samples for the control temperature."));
    addRemoteCardIdentity(QStringLiteral("TEMP"), QStringLiteral("sensor"));
    // Lists travel in their short tokens.
    m_attributes.installConverter(TEMPERATURE_SENSOR_TYPE, VNFormat::getFormat(QStringLiteral("ShortTempSensorType"), nullptr));
    m_attributes.installConverter(TEMPERATURE_SENSOR_EXCITATION,
                                  VNFormat::getFormat(QStringLiteral("ShortTempExcitation"), nullptr));
}

// ---- Signals ----------------------------------------------------------------------------------

QString VNTemperatureSensor::fullName(const QString& name)
{
    // Gives the name by which equations address a signal of this sensor. The PTC voltage, for
    // example, is the full name of Current, an asterisk and the full name of Resistance.
    return getUID(true) + QLatin1Char('.') + name;
}

// Rebuilding the signal list goes through here and not through makeSignals directly, so that the
// work runs under the sensor's mutex and is accompanied by signalsChanged for those who show the
// list.
void VNTemperatureSensor::configureSignals()
{
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this] { makeSignals(); },
                          [this] { emit signalsChanged(); });
}

// Rebuilds the signals for the stored sensor type and must run under the sensor's mutex. The stop
// flag stays set until the end, which makes executeAcquisition give up instead of reading a
// half-built set. The measured, reference, excitation and computed signals are made anew, while
// the raw, display and control temperatures are kept and only get new equations, so pointers to
// them outlive a change of type.
void VNTemperatureSensor::makeSignals()
{
    m_stopped = true;
    if (!m_temperature)
        m_temperature = m_signals.value(TemperatureName).data();
    // Taken out of the map before clearSignalList empties it, so the display temperature survives
    // the rebuild. configureTemperatureSignals adds it back for a local sensor, and
    // configureRemoteSignals passes it to modifySignal for a remote one.
    m_signals.remove(TemperatureName);
    // A type that is not in the list gives -1, which falls to the default case below: no measured
    // signal, and so no reading to judge, just as for the dummy.
    m_sensorTypeIndex = int(getSensorTypes().indexOf(m_attributes.value(TEMPERATURE_SENSOR_TYPE, QString())));
    m_measuredSignal = nullptr;
    m_reference = nullptr;
    m_excitation = nullptr;
    m_computedReadings.clear();
    clearSignalList();

    const QString f = measuredEquation();
    const QString excitationMag = m_attributes.value(TEMPERATURE_SENSOR_EXCITATION_MAG, DEFAULT_TS_EXCITATION_MAG);
    // This branch leaves early, so it has to clear the stop flag itself; the assignment at the end
    // of the method is not reached.
    if (isRemote()) {
        configureRemoteSignals(excitationMag);
        m_stopped = false;
        return;
    }
    switch (m_sensorTypeIndex) {
    case 1: // Thermocouple
    case 3: // Diode
        m_measuredSignal =
            createSignal(QStringLiteral("Voltage"), QStringLiteral("milliVolts|RIFCA{-10000,10000}"), f, true,
                         QStringLiteral("temp_param"));
        // The card's board temperature is turned into kelvin by this line: a raw 3000 gives 23.4 +
        // 271 = 294.4 K. This is the cold junction that the thermocouple's voltage is measured
        // against.
        if (m_sensorTypeIndex == 1)
            m_reference = createSignal(ReferenceName, QStringLiteral("Kelvin|I"), QStringLiteral("0.0078x+271"), true,
                                       QStringLiteral("board_temperature"));
        else
            m_excitation = createSignal(QStringLiteral("Current"), QStringLiteral("microAmperes"), excitationMag, true,
                                        QString());
        break;
    case 2: // PTC
        m_measuredSignal = createSignal(QStringLiteral("Resistance"), QStringLiteral("Ohms|RIF"), f, true,
                                        QStringLiteral("temp_param"));
        // A PTC is driven by a known current, so voltage and power follow from the measured
        // resistance as I*R and I^2*R. The two results go into m_computedReadings because no
        // hardware read refreshes them, and a pass without a reading has to mark them missing
        // separately.
        m_excitation =
            createSignal(QStringLiteral("Current"), QStringLiteral("microAmperes"), excitationMag, true, QString());
        m_computedReadings
            << createSignal(QStringLiteral("Voltage"), QStringLiteral("milliVolts"),
                            fullName(QStringLiteral("Current")) + QLatin1Char('*') + fullName(QStringLiteral("Resistance")),
                            true, QString())
            << createSignal(QStringLiteral("Power"), QStringLiteral("microWatts"),
                            fullName(QStringLiteral("Current")) + QStringLiteral("^2*") +
                                fullName(QStringLiteral("Resistance")),
                            true, QString());
        break;
    case 4: // NTC
        m_measuredSignal = createSignal(QStringLiteral("Resistance"), QStringLiteral("Ohms|RIF"), f, true,
                                        QStringLiteral("temp_param"));
        // An NTC is driven by a known voltage instead, which turns the formulas round: current is
        // V/R and power V^2/R. The voltage is an equation on the magnitude attribute, multiplied
        // by .001, and not a copied number as the PTC's current is.
        m_excitation = createSignal(QStringLiteral("Voltage"), QStringLiteral("milliVolts"),
                                    QStringLiteral(".001") + getUID(true) + QLatin1Char('.') +
                                        TEMPERATURE_SENSOR_EXCITATION_MAG,
                                    true, QString());
        m_computedReadings
            << createSignal(QStringLiteral("Current"), QStringLiteral("microAmperes"),
                            fullName(QStringLiteral("Voltage")) + QLatin1Char('/') + fullName(QStringLiteral("Resistance")),
                            true, QString())
            << createSignal(QStringLiteral("Power"), QStringLiteral("microWatts"),
                            fullName(QStringLiteral("Voltage")) + QStringLiteral("^2/") +
                                fullName(QStringLiteral("Resistance")),
                            true, QString());
        break;
    default:
        break;
    }

    // Has to follow the switch, because the raw temperature's equation quotes the names of the
    // measured and reference signals made there, and to precede the sensitivity, whose equation
    // quotes the control temperature.
    configureTemperatureSignals();
    // For a thermocouple this also puts the calibration curve back, both as the table of the raw
    // temperature and as the function applied to the reference.
    if (isThermocouple())
        configureReferenceType(m_attributes.value(TEMPERATURE_SENSOR_REF_TYPE));
    if (m_measuredSignal)
        m_computedReadings << createSignal(QStringLiteral("Sensitivity"), sensitivityUnits(),
                                           m_measuredSignal->getUID(NF_FULL_NAME) + QLatin1Char('/') +
                                               fullName(ControlName),
                                           true, QString());
    if (m_excitation)
        m_excitation->setScaledValue(excitationMag);
    // Until the card has given a reading there is no number to calibrate.
    if (m_measuredSignal && !hasProcessValue())
        m_measuredSignal->changeValue(VNNaN);

    // The primary signal is the averaged value that is displayed, while the calibrated one is the
    // raw temperature, the signal that carries the curve and on which the base class computes
    // scale and offset.
    m_primarySignal = m_temperature;
    m_calibratedSignal = m_rawTemperature;
    m_stopped = false;
}

// Makes the same set of signals as the local branch, but the instrument has already filtered and
// calibrated them, so most have the plain equation x on an instrument node. Nothing is put in
// m_computedReadings, since voltage, current and power are delivered and not calculated here.
void VNTemperatureSensor::configureRemoteSignals(const QString& excitationMag)
{
    const QString resistanceText = QStringLiteral("Measured resistance of the sensor element.");
    const QString voltageText = QStringLiteral("Excitation Voltage of the sensor.");
    const QString currentText = QStringLiteral("Excitation Current of the sensor.");
    const QString powerText = QStringLiteral("Total Power diissipation of the sensor.");
    // A signal that could not be made comes back as null, and the description is skipped for it,
    // so callers that go on to use the result test it first.
    const auto mirror = [this](const QString& name, const QString& format, const char* node, const QString& text) {
        VNAbstractSignal* signal =
            createSignal(name, format, QStringLiteral("x"), true, remoteNode(QLatin1String(node)));
        if (signal && !text.isEmpty())
            signal->setItemDescription(text);
        return signal;
    };
    switch (m_sensorTypeIndex) {
    case 1: // Thermocouple
        m_measuredSignal = mirror(QStringLiteral("Voltage"), QStringLiteral("milliVolts|IFA"), ":TEMP:SIG:VOLT",
                                  QString());
        m_reference = mirror(ReferenceName, QStringLiteral("Kelvin"), ":TEMP:SIG:REF",
                             QStringLiteral("Thermocouple 'cold side' reference. In most cases this is an internal "
                                            "temperature reference used to caculate the actual temperature of the "
                                            "thermocouple."));
        if (m_reference)
            m_reference->updateCoefficientsFromFormat();
        break;
    case 3: // Diode: the excitation current is the one set here.
        m_measuredSignal = mirror(QStringLiteral("Voltage"), QStringLiteral("milliVolts|IFA"), ":TEMP:SIG:VOLT",
                                  QString());
        m_excitation = createSignal(QStringLiteral("Current"), QStringLiteral("microAmperes"), excitationMag, true,
                                    QString());
        if (m_excitation)
            m_excitation->setItemDescription(currentText);
        break;
    case 2: // PTC: the excitation current is the magnitude set for it.
        m_measuredSignal = mirror(QStringLiteral("Resistance"), QStringLiteral("Ohms"), ":TEMP:SIG:RES", resistanceText);
        m_excitation = createSignal(QStringLiteral("Current"), QStringLiteral("microAmperes"), excitationMag, true,
                                    remoteNode(QStringLiteral(":TEMP:SIG:CURR")));
        if (m_excitation)
            m_excitation->setItemDescription(currentText);
        mirror(QStringLiteral("Voltage"), QStringLiteral("milliVolts"), ":TEMP:SIG:VOLT", voltageText);
        mirror(QStringLiteral("Power"), QStringLiteral("microWatts"), ":TEMP:SIG:POWR", powerText);
        break;
    case 4: // NTC
        m_measuredSignal = mirror(QStringLiteral("Resistance"), QStringLiteral("Ohms"), ":TEMP:SIG:RES", resistanceText);
        m_excitation = mirror(QStringLiteral("Voltage"), QStringLiteral("milliVolts"), ":TEMP:SIG:VOLT", voltageText);
        mirror(QStringLiteral("Current"), QStringLiteral("microAmperes"), ":TEMP:SIG:CURR", currentText);
        mirror(QStringLiteral("Power"), QStringLiteral("microWatts"), ":TEMP:SIG:POWR", powerText);
        break;
    default:
        break;
    }
    // Comes after the switch because it acts on the excitation signal chosen there. For a remote
    // sensor it refreshes the shown number without sending anything.
    showExcitation(excitationMag);
    // The instrument names the sensitivity SLOP.
    if (m_measuredSignal)
        mirror(QStringLiteral("Sensitivity"), sensitivityUnits(), ":TEMP:SIG:SLOP",
               QStringLiteral("Sensitivity of the Temperature with respect to the measured value at the present "
                              "location in the curve."));
    // The remote instrument filters and calibrates; its display reading is
    // mirrored as it stands (read only).
    m_temperature = modifySignal(m_temperature, TemperatureName, QStringLiteral("Kelvin"), QStringLiteral("x"), true,
                                 remoteNode(QStringLiteral(":TEMP:SIG:TEMP,")));
    if (m_temperature)
        m_temperature->setItemDescription(
            QStringLiteral("Display Temperature of the sensor (filtered measured temperature)."));
    // Both roles fall to the one mirrored temperature, as there is no raw signal on this side to
    // carry a curve.
    m_primarySignal = m_temperature;
    m_calibratedSignal = m_temperature;
}

// Gives the three temperatures their equations. It can run repeatedly: signals that exist are kept
// and given the new equation, so it serves both a change of type and a change of the reference.
// New equations leave the curve to the caller, which is why configureReferenceType calls
// configureCalibration directly afterwards.
void VNTemperatureSensor::configureTemperatureSignals()
{
    // A remote instrument's temperature is mirrored as it comes.
    if (isRemote())
        return;
    if (!m_rawTemperature) {
        m_rawTemperature = createSignal(RawName, QStringLiteral("Kelvin"), QStringLiteral("x"), false, QString());
        if (!m_hiddenSignals.contains(m_rawTemperature))
            m_hiddenSignals << m_rawTemperature;
    }
    if (m_rawTemperature) {
        QString equation = QStringLiteral("x");
        if (m_measuredSignal) {
            const QString measured = m_measuredSignal->getUID(NF_FULL_NAME);
            // With scale 1.02 and offset 0.5, a measured 100 enters the curve as 102.5. The
            // attributes are quoted by name and not as numbers, so a new scale or offset needs no
            // new equation. Without a scale attribute the measured value is used as it is.
            equation = m_attributes.getAttribute(PID_SENSOR_SCALE)
                           ? getUID(true) + QLatin1Char('.') + PID_SENSOR_SCALE + QLatin1Char('*') + measured +
                                 QLatin1Char('+') + getUID(true) + QLatin1Char('.') + PID_SENSOR_OFFSET
                           : measured;
            // With the internal reference, the cold junction's share is added to the measured
            // voltage before the curve turns the sum into a temperature. The function behind
            // custom is the inverse curve that configureCalibration supplies together with the
            // reference's name. With an external reference the term is left out.
            if (isThermocouple() && m_reference &&
                m_attributes.value(TEMPERATURE_SENSOR_REF_TYPE) == QStringLiteral("Internal"))
                equation += QStringLiteral("+custom(") + m_reference->getUID(NF_FULL_NAME) + QLatin1Char(')');
        }
        m_rawTemperature->Implement(equation, 0, nullptr);
    }

    const QString raw = m_rawTemperature ? m_rawTemperature->getUID(NF_FULL_NAME) : fullName(RawName);
    // The length of the average is given by the attribute's name, so a changed sample count takes
    // effect without a rebuild here. The default is 8 samples, which steadies the number on the
    // screen.
    const QString display = QStringLiteral("avg(") + raw + QStringLiteral("){-.") + PID_SENSOR_READ_SAMPLES +
                            QLatin1Char('}');
    if (!m_temperature)
        m_temperature = createSignal(TemperatureName, QStringLiteral("Kelvin"), display, false, QString());
    else
        m_temperature->Implement(display, 0, nullptr);
    // Puts the display temperature back in the signal list after makeSignals has taken it out and
    // cleared the rest.
    addSignal(m_temperature);

    // The control temperature is averaged separately, with a default of 1 sample, so that it
    // equals the raw temperature and adds no delay to the loop. Raising the display's sample count
    // therefore leaves the control loop's behaviour alone.
    const QString control = QStringLiteral("avg(") + raw + QStringLiteral("){-.") + PID_SENSOR_CTRL_SAMPLES +
                            QLatin1Char('}');
    if (!m_controlTemperature) {
        m_controlTemperature = createSignal(ControlName, QStringLiteral("Kelvin"), control, false, QString());
        if (!m_hiddenSignals.contains(m_controlTemperature))
            m_hiddenSignals << m_controlTemperature;
    } else {
        m_controlTemperature->Implement(control, 0, nullptr);
    }
}

// Adds the signals that only a temperature sensor has to what the base class marks, and asks the
// next pass to restart the filters, so that samples from before the gap are not averaged with
// those after it.
void VNTemperatureSensor::markReadingsMissing()
{
    VNSensor::markReadingsMissing();
    m_restartAverages = true;
    markMissing({m_reference.data(), m_rawTemperature.data(), m_temperature.data(), m_controlTemperature.data()});
    markComputedMissing();
}

void VNTemperatureSensor::markComputedMissing()
{
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_computedReadings))
        markMissing({signal.data()});
}

// Gives the loop's input, which carries the control average and not the longer display average. A
// remote sensor makes no control temperature, so its mirrored display temperature is returned.
VNAbstractSignal* VNTemperatureSensor::getUnfilteredSignal()
{
    return m_controlTemperature ? m_controlTemperature.data() : m_temperature.data();
}

// ---- Attribute slots --------------------------------------------------------------------------

int VNTemperatureSensor::configureMeasureType() const
{
    // The result is an index into ms_measureTypes: thermocouple and diode give 3 (Voltage), PTC
    // gives 1, NTC gives 2 and the dummy 0 (None). A type index of -1, from an unknown name, also
    // gives 0 and never reaches the array.
    return m_sensorTypeIndex >= 0 && m_sensorTypeIndex < 5 ? MeasureTypes[m_sensorTypeIndex] : 0;
}

// The index is set first because the measurement type, the range and the signals are all derived
// from it. Choosing NTC gives index 4, measurement type 2 and an excitation range of 0 to 20. The
// slots called here open set-up blocks of their own on the same mutex, so nesting them in one
// thread has to keep working.
void VNTemperatureSensor::configureSensorType(QString type)
{
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this, type] {
        m_sensorTypeIndex = int(getSensorTypes().indexOf(type));
        VN_DEBUG(DBG_GENERIC, "Configuring Measure type: %d", configureMeasureType());
        m_attributes.insertValue(TEMPERATURE_SENSOR_MEAS_TYPE, configureMeasureType());
        emit sensorTypeChanged();
        configureExciteType(m_attributes.value(TEMPERATURE_SENSOR_EXCITATION));
        m_attributes.setRange(TEMPERATURE_SENSOR_EXCITATION_MAG, 0, m_sensorTypeIndex == 4 ? 20 : 1000);
        configureSignals();
    });
}

// The argument is not used: download works from the stored attributes, so a new value must be in
// m_attributes before this is called. A remote sensor has no card to write to.
void VNTemperatureSensor::configureExciteType(QString)
{
    if (isRemote())
        return;
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this] { m_attributes.download(); });
}

// A thermocouple first gets its reference equation and curve again. The shown excitation follows,
// and the attributes are written to the card last.
void VNTemperatureSensor::configureExciteMag(QString excite)
{
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this, excite] {
        if (isThermocouple()) {
            configureReferenceType(m_attributes.value(TEMPERATURE_SENSOR_REF_TYPE));
            configureCalibration(m_attributes.value(PID_SENSOR_CALIBRATION, DEFAULT_TS_CALIBRATION()));
        }
        showExcitation(excite);
        configureExciteType(m_attributes.value(TEMPERATURE_SENSOR_EXCITATION));
    });
}

// Thermocouple and dummy have no excitation signal, so there is nothing to show for them.
void VNTemperatureSensor::showExcitation(const QString& magnitude)
{
    if (!m_excitation || !excitationFollowsMagnitude())
        return;
    // A remote sensor's current is shown, never sent to the instrument.
    if (isRemote())
        m_excitation->refreshData(magnitude);
    else
        m_excitation->setScaledValue(magnitude);
}

void VNTemperatureSensor::configureReferenceType(QString)
{
    MutexTryLocker::setUp(&m_mutex, this, "a sensor's set-up", [this] {
        // While a thermocouple's equations are made again (the curve is put
        // back only after them) what they compute is no reading: its
        // temperatures wait, keeping the last one shown, and the next pass
        // takes them up again with every filter started afresh, as after a
        // gap.
        const bool reading = !isRemote() && isThermocouple() && m_hadReading.load();
        // Decided before the equations change. A sensor that has not had a reading yet has no last
        // value worth holding, so its signals are not stopped. The stopped signals are resumed by
        // the next full pass of executeAcquisition, not here.
        if (reading)
            for (VNAbstractSignal* signal :
                 {m_rawTemperature.data(), m_temperature.data(), m_controlTemperature.data()})
                if (signal)
                    signal->Stop(false);
        // Equations first, then the curve: the curve belongs to the raw temperature, whose
        // equation has just been replaced.
        configureTemperatureSignals();
        configureCalibration(m_attributes.value(PID_SENSOR_CALIBRATION, DEFAULT_TS_CALIBRATION()));
        if (reading)
            m_restartAverages = true;
    });
}

bool VNTemperatureSensor::setExcitationMag(const QString& text)
{
    if (m_attributes.insert(TEMPERATURE_SENSOR_EXCITATION_MAG, text) < 0)
        return false;
    if (m_excitation) {
        bool ok = false;
        // Only the part before the first space has to be a number, so a text with a unit, such as
        // 10 uA, passes on its 10.
        text.trimmed().split(QLatin1Char(' ')).value(0).toDouble(&ok);
        if (!ok)
            return false;
    }
    configureHardware();
    return true;
}

// ---- Calibration curves ----------------------------------------------------------------------

QString VNTemperatureSensor::curvePath(const QString& name, QString* error)
{
    // Both the check of a new name and the loading of the curve look it up here, so they agree on
    // the file. The search depends on the stored sensor type as well as the name. An empty path
    // means not found, with the reason in error.
    const QString type = m_attributes.value(TEMPERATURE_SENSOR_TYPE, DEFAULT_TS_TYPE);
    return VNCalibrationCurve::resolve(calibrationTablesDir(getUnit()), type, name, error);
}

// None needs no file and passes at once. For other names on a local sensor, a missing or
// unsuitable curve is refused before it can replace the present one. A thermocouple's curve is
// checked against the thermocouple structure; other types pass no structure.
bool VNTemperatureSensor::verifyCalibration(QString, QString, QString newValue, bool* cancel)
{
    if (newValue == DEFAULT_TS_CALIBRATION())
        return true;
    // A remote instrument holds its own curves and vetoes them itself; only
    // a name that is no plain file name is refused here.
    if (isRemote())
        return vetoName(newValue, cancel);
    QString error;
    const QString path = curvePath(newValue, &error);
    VNAbstractUnit* unit = getUnit();
    return vetoCurve(newValue, path, error, isThermocouple() && unit ? unit->getStructure(THERM_STRUCT) : nullptr,
                     cancel);
}

// Loads the named curve into the raw temperature, or takes the present one away for None. It
// returns false when the curve can't be found or applied, and true when there was nothing to do.
bool VNTemperatureSensor::configureCalibration(QString calibration)
{
    if (calibration == DEFAULT_TS_CALIBRATION()) {
        if (m_rawTemperature)
            m_rawTemperature->updateCalibration(QString(), nullptr, QString(), QString());
        return true;
    }
    // The case of a remote sensor, whose instrument applies the curve itself.
    if (!m_rawTemperature)
        return true;
    QString error;
    const QString path = curvePath(calibration, &error);
    // Leaves before anything is applied, so the curve in use stays in place when the new name
    // leads to no file.
    if (path.isEmpty()) {
        VN_WARNING("%s: %s", VN_CSTR(getUID(true)), VN_CSTR(error));
        return false;
    }
    VNAbstractUnit* unit = getUnit();
    VNProfileStructure* structure = nullptr;
    // A thermocouple uses the same file in two directions. With the inverse structure and the
    // reference's name it serves the custom term, turning the junction's temperature into a
    // voltage; with the normal structure, below, it turns the summed voltage into a temperature.
    if (isThermocouple()) {
        if (m_reference)
            VNCalibrationCurve::apply(m_rawTemperature, path, unit ? unit->getStructure(INV_THERM_STRUCT) : nullptr,
                                      m_reference->getUID(NF_FULL_NAME));
        structure = unit ? unit->getStructure(THERM_STRUCT) : nullptr;
    }
    return VNCalibrationCurve::apply(m_rawTemperature, path, structure);
}

// The curve is put back only if the list for the current type contains it. A PTC curve still named
// after a change to NTC is therefore not loaded. None heads each list, so it passes this test and
// clears the curve.
void VNTemperatureSensor::configureHardware()
{
    if (!isRemote())
        m_attributes.download();
    const QString calibration = m_attributes.value(PID_SENSOR_CALIBRATION, DEFAULT_TS_CALIBRATION());
    const QString type = m_attributes.value(TEMPERATURE_SENSOR_TYPE, DEFAULT_TS_TYPE);
    if (getCalibrationList(type, getUnit()).contains(calibration))
        configureCalibration(calibration);
}

// ---- Acquisition ------------------------------------------------------------------------------

void VNTemperatureSensor::executeAcquisition()
{
    if (isRemote()) {
        // The instrument measures and controls; its values are asked for.
        // The mirror has a reading once the instrument's answer gave one,
        // and none while the instrument answers that it has none ("nanK").
        VNAbstractDevice::executeAcquisition();
        // The reading counts only if the instrument has answered and its answer is a number;
        // either test alone would let the other case through.
        takeProcessValue(m_temperature && !m_temperature->isAwaitingValue() &&
                         !std::isnan(m_temperature->getScaledValue()));
        if (m_loop)
            m_loop->executeControlLoop(m_temperature.data());
        return;
    }
    // Sent before the lock is tried, so a pass that gives up leaves listeners with false; true
    // follows only once the pass really goes ahead.
    emit acquiring(false);
    MutexTryLocker lock(&m_mutex, this);
    // The lock is not obtained, or a rebuild is under way. The process value is withdrawn, so that
    // the previous pass's reading is not taken for a new one, and the loop is not run.
    if (!lock.isLocked() || m_stopped) {
        m_processValue = false;
        return;
    }
    emit acquiring(true);
    // Must come before the reads below, because the value it sets is what the measured signal then
    // reads in this same pass.
    if (m_simulate)
        simulateStage();
    // After a pass without a reading every filter starts again from the
    // next reading: the readings before the gap are not mixed into it (a
    // median of five would show the old value for the first passes).
    if (m_restartAverages) {
        // The loop's input keeps no samples from before the gap either; the
        // shown temperature's history (its plot) only before a first reading.
        for (VNAbstractSignal* signal : {m_rawTemperature.data(), m_controlTemperature.data(),
                                         m_hadReading.load() ? nullptr : m_temperature.data()})
            if (signal)
                signal->clearHistory();
        // Goes from the measured signal down the chain, and before any new reading is taken, so
        // that the first sample of this pass is the first one in each filter.
        for (VNAbstractSignal* signal : {m_measuredSignal.data(), m_reference.data(), m_rawTemperature.data(),
                                         m_temperature.data(), m_controlTemperature.data()})
            if (signal)
                signal->restartFilters();
    }
    // The reference is read on its own account just after this, even if the measured signal gave
    // nothing, so the junction's temperature stays current while the sensor itself has no reading.
    bool read = m_measuredSignal && m_measuredSignal->readHardware();
    // A thermocouple measured against the card's cold junction has no
    // temperature without it: the last reference would read as valid.
    const bool referenceRead = m_reference && m_reference->readHardware();
    if (m_reference && !referenceRead) {
        // The junction's last temperature is no reading of it now.
        markMissing({m_reference.data()});
        // With an external reference the equation has no junction term, so a failed junction read
        // does not spoil the temperature and the pass keeps its reading.
        if (isThermocouple() && m_attributes.value(TEMPERATURE_SENSOR_REF_TYPE) == QStringLiteral("Internal"))
            read = false;
    }
    // Taken from the attribute on each pass, so the excitation shown and the values computed from
    // it follow the stored magnitude without a rebuild.
    if (m_excitation)
        m_excitation->setScaledValue(m_attributes.value(TEMPERATURE_SENSOR_EXCITATION_MAG, DEFAULT_TS_EXCITATION_MAG));
    // Resumes the temperatures that configureReferenceType stopped while it replaced their
    // equations. By now the reads of this pass are done.
    for (VNAbstractSignal* signal : {m_rawTemperature.data(), m_temperature.data(), m_controlTemperature.data()})
        if (signal && !signal->isActive())
            signal->Continue();
    // A sensor type that measures nothing has no reading to judge. A pass
    // without a number shows NaN, not the last reading; a reading beyond
    // the curve shows the curve's end and is flagged.
    unsigned int bits = 0;
    QString curve;
    if (m_measuredSignal) {
        // The two bits exclude each other: without a reading there is nothing to compare with the
        // curve, so only No Reading is set and the curve's name stays empty for the log.
        if (!read) {
            bits = NoReadingBit;
            markMissing({m_measuredSignal.data(), m_rawTemperature.data(), m_temperature.data(),
                         m_controlTemperature.data()});
            markComputedMissing();
        } else if (outsideCurve(m_rawTemperature.data(), &curve)) {
            bits = OutOfRangeBit;
        }
    }
    setReadingStatus(bits, curve);
    // Set anew by each full pass, so one good reading ends the restarts and one missing reading
    // asks for them again. A type without a measured signal never has a reading and restarts each
    // time.
    m_restartAverages = !read;
    // Must run before the loop below, which asks hasProcessValue whether to receive the control
    // temperature or null.
    takeProcessValue(read);
    // A pass without a reading hands the loop no process value.
    if (m_loop && m_controlTemperature)
        m_loop->executeControlLoop(hasProcessValue() ? m_controlTemperature.data() : nullptr);
}

// Closes the loop in simulation: the heater's present power warms the stage, and the stage's
// temperature is converted back into the voltage or resistance the card would show, which the pass
// then reads and calibrates like a real one.
void VNTemperatureSensor::simulateStage()
{
    // Only a stage that a paired heater warms is simulated; other readings
    // are whatever the card files or the simulation signal say.
    auto* heater = m_loop ? qobject_cast<VNHeaterController*>(m_loop->pairedHeater()) : nullptr;
    VNAbstractSignal* power = heater ? heater->getSignalByName(QStringLiteral("Power")) : nullptr;
    VNAbstractSignal* raw = m_rawTemperature.data();
    VNAbstractUnit* unit = getUnit();
    // The stage starts where the last reading put it.
    if (!power || !raw || !unit || !m_measuredSignal || (!m_stage.started() && !hasProcessValue()))
        return;
    // Stays NaN until the conversion has worked, and NaN is not passed on at the end.
    double measured = VNNaN;
    {
        // A client may load another curve meanwhile: the signal replaces
        // its curve under its own lock, so the curve is read and used under
        // that lock.
        MutexTryLocker curveLock(raw->getMutex(), raw);
        // Without a curve there is no way from a temperature back to a measured value, so the
        // simulation leaves the reading as it is.
        VNProfile* curve = raw->getCalibrationTable();
        if (!curve)
            return;
        // The user's correction is applied on the way in and undone on the way out: 100 becomes
        // 1.02 * 100 + 0.5 = 102.5 at the curve, and (102.5 - 0.5) / 1.02 gives 100 again. The
        // scale is kept within 0.5 to 1.5, so the division never meets zero.
        const double scale = m_attributes.floatValue(PID_SENSOR_SCALE, false, 1.0);
        const double offset = m_attributes.floatValue(PID_SENSOR_OFFSET, false, 0.0);
        double start = VNNaN;
        if (!m_stage.started()) {
            // The card's own reading: the measured signal's filter starts empty.
            VNSignalHal* hal = m_measuredSignal->getHal();
            // The value from the card is in its own units. The format's offset and scale bring it
            // to the signal's units before the user's correction is applied.
            const VNFormat* format = m_measuredSignal->getFormat();
            double rawReading = hal ? hal->getValue(m_measuredSignal->getReadCommand(),
                                                    SignalHalFormat_t(m_measuredSignal->getFlags()))
                                    : VNNaN;
            if (format)
                rawReading = (rawReading - format->getOffset()) / format->getScale();
            start = curve->getValue(scale * rawReading + offset);
        }
        // The heartbeat is in milliseconds, so 200 becomes a step of 0.2 s. Once the stage has
        // started, step ignores start, which is why it may stay NaN on later passes.
        const double kelvin =
            m_stage.step(start, power->getValue(), heater->getMaxPower(), unit->getHeartbeat() / 1000.0);
        // A start value that is not finite leaves the stage unstarted, and its temperature is then
        // the initial 0, which must not be turned into a reading.
        if (!m_stage.started())
            return;
        // Back through the curve, offset and scale to what the card measures.
        measured = (curve->getReference(kelvin) - offset) / scale;
    }
    // Done after the curve's lock has been released, and only with a finite number, so a curve
    // that gives no usable inverse leaves the last simulated value standing.
    if (std::isfinite(measured))
        m_simulate->setValue(measured);
}

// ---- Remote branch ----------------------------------------------------------------------------

QStringList VNTemperatureSensor::defaultSubTreeTexts()
{
    // Each text repeats the path from DEV down to TEMP and adds one branch below it. The node
    // names are the ones the remote branch of this class asks for, such as TEMP:EXCT:MAG,
    // TEMP:SIG:SLOP and TEMP:RSMP, so a node renamed here must be renamed in
    // initializeRemoteProperties or configureRemoteSignals too.
    return {
        QStringLiteral("DEV(Device){UID{TEMP(_@T){STAT(DeviceStatus|R)}}}"),
        QStringLiteral("DEV{UID{TEMP{MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|R@firmware_"
                       "revision):SERL(DeviceAttribute|R@serial_num)}:NICK'Enter Name'(Nickname@nickname):TYPE("
                       "DeviceAttribute@sensor_type(ShortTempSensorType))}}}"),
        QStringLiteral("DEV{UID{TEMP{SIG(Signal){VOLT'Enter Voltage'(SignalValue|R):CURR'Enter Current'(SignalValue|"
                       "R):POWR'Enter Power'(SignalValue|R):TEMP(SignalValue|R):RES(SignalValue|R):SLOP(SignalValue|R)"
                       ":REF(SignalValue|R):UID{FILT(SignalFilter)}}}}}"),
        QStringLiteral("DEV{UID{TEMP{EXCT{TYPE(DeviceAttribute@excitation(ShortTempExcitation)):MAG'Float value "
                       "followed by scale'(DeviceAttribute@excitation_mag)}}}}"),
        QStringLiteral("DEV{UID{TEMP{CAL{CAL(3Calibration@0):FILE'Enter file name'(DeviceAttribute@calibration):INT("
                       "DeviceAttribute@interpolation(ShortInterpolation)):REF(DeviceAttribute@reference_type)}}}}"),
        QStringLiteral("DEV{UID{TEMP{CAL{SCAL'Float value 0.5 to 1.5'(DeviceAttribute@scale):OFFS'Float value - 1.0 "
                       "to 1.0'(DeviceAttribute@offset)}}}}"),
        QStringLiteral("DEV{UID{TEMP{CAL{COLDL(3PidSensorCalLowLimit):HOTL(3PidSensorCalHighLimit){ACTN("
                       "LoopAttribute@max_temp_action(HotLimitActions))}}}}}"),
        QStringLiteral("DEV{UID{TEMP{RSMP(DeviceAttribute@samples):CSMP(DeviceAttribute@control_samples)}}}"),
        QStringLiteral("DEV{UID{TEMP{LOOP{HTR'Enter ID'(LoopHtrUid@LOOP@heater_uid):AUX'Enter ID'(LoopAuxUid@LOOP@"
                       "flow_uid)}}}}"),
        QStringLiteral("DEV{UID{TEMP{LOOP{ENAB'Enter value OFF/ON'(LoopAttribute@heater_mode(Switch)):FAUT'Enter "
                       "value OFF/ON'(LoopAttribute@flow_mode(Switch)):HSET'Enter percentage 0.0 to 100.0'("
                       "LoopAttribute@heat_percent):FSET'Enter percentage 0.0 to 100.0'(LoopAttribute@flow_percent):"
                       "TSET'Enter temperature setpoints'(LoopAttribute@SetPoint):RSET'Enter temperature set rate'("
                       "LoopAttribute@SetRate)}}}}"),
        QStringLiteral("DEV{UID{TEMP{LOOP{PIDT'Enter 0 manual, 1 auto'(LoopAttribute@pid_mode(Switch)):PIDF("
                       "LoopAttribute@pid_table):P'Enter value 0.0 to 199.0'(LoopAttribute@p):I'Enter value 0.0 to "
                       "199.0'(LoopAttribute@i):D'Enter value 0.0 to 299.0'(LoopAttribute@d)}}}}"),
        QStringLiteral("DEV{UID{TEMP{LOOP{SWFL(LoopAttribute@sweep_table):SWMD(LoopSweepMode@List[SWP,FIX]):THTF("
                       "LoopAttribute@tht_file)}}}}"),
    };
}

// Registers the texts under TEMP, the same word that the remote nodes and the texts themselves
// use.
bool VNTemperatureSensor::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "TEMP", defaultSubTreeTexts());
}

} // namespace VNModel
