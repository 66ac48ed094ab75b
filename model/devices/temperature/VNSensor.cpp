/*
 * Holds what the sensors share: a reading status merged into the device's status word, a two-point
 * calibration, checks and lists of curve files, and a control loop that lives and dies with its
 * sensor. For a calibration, setCalibrationPoint is called at two different references;
 * getCalibratedScale and getCalibratedOffset then fit a line through the points until
 * clearCalibrationPoints empties them. NaN stands for "no value" throughout, in points, signals
 * and results. The curve lists are static, shared by the sensors and guarded by ms_listLock, while
 * readings and points belong to each sensor.
 */
#include "VNSensor.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNCalibrationCurve.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNHalInterface.h"
#include "VNProfile.h"
#include "VNUTFCodec.h"
#include "VNVector.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace VNModel {

namespace {

// Integer writes of card command files.
constexpr SignalHalFormat_t IntegerWrite = SignalHalFormat_t(0x100);

// |a - b| below 20 % of |a| + |b|.
bool tooClose(double a, double b)
{
    // The limit grows with the values: 100 and 140 differ by 40, below 0.2 * 240 = 48, and are too
    // close; 100 and 160 differ by 60, above 52, and are not. Values of opposite sign are not
    // close, as their distance equals the sum of their magnitudes.
    return std::fabs(a - b) < 0.2 * (std::fabs(a) + std::fabs(b));
}

} // namespace

// Kept as text because the defaults are appended to attribute definitions. A scale of 1 and an
// offset of 0 leave a reading unchanged.
const QString DEFAULT_TS_SCALE = QStringLiteral("1");
const QString DEFAULT_TS_OFFSET = QStringLiteral("0");
const QString DEFAULT_TS_TYPE = QStringLiteral("Dummy");
const QString DEFAULT_TS_EXCITATION_MAG = QStringLiteral("0");

// Also the marker for "no curve": the calibration methods compare names with this exact text. The
// string is built at the first call, so it can be used during static initialisation, whatever the
// order of the source files.
const QString& DEFAULT_TS_CALIBRATION()
{
    static const QString text = QStringLiteral("None");
    return text;
}

const QString& DEFAULT_TS_EXCITATION()
{
    static const QString text = QStringLiteral("Unipolar");
    return text;
}

const QString& DEFAULT_TS_MEAS_TYPE()
{
    static const QString text = QStringLiteral("None");
    return text;
}

// ---- VNSensor ---------------------------------------------------------------------------------

VNSensor::VNSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index, const QString& token,
                   const QString& flag)
    : VNAbstractDevice(unit, card, hal, index, token, flag)
{
    mapStatus(NoReadingName, NoReadingBit);
    mapStatus(OutOfRangeName, OutOfRangeBit);
}

const QString VNSensor::NoReadingName = QStringLiteral("No Reading");
const QString VNSensor::OutOfRangeName = QStringLiteral("Out of Range");

// The two reading bits are decided here and not by the card. Whatever the card's word has in those
// positions is cut out and replaced by m_readingStatus, so a NoReadingBit from the card disappears
// while m_readingStatus is 0.
unsigned int VNSensor::getStatus()
{
    const unsigned int card = VNAbstractDevice::getStatus() & ~(NoReadingBit | OutOfRangeBit);
    setStatusWord(card | m_readingStatus.load());
    return getStatusWord();
}

// Sets the state without the warning that setReadingStatus would log, and leaves m_hadReading
// alone, so the first valid reading is not reported as a recovery.
void VNSensor::startWithoutReading()
{
    m_readingStatus.store(NoReadingBit);
    setStatusWord(getStatusWord() | NoReadingBit);
}

// Logs changes only, so a fault lasting many passes gives one warning. bits replaces the whole
// reading state: passing 0 clears both bits.
void VNSensor::setReadingStatus(unsigned int bits, const QString& what)
{
    // The exchange runs only when NoReadingBit is absent, so a failed pass does not use up the
    // first reading. It stands before the early return, so a valid reading is remembered even when
    // the status stays the same.
    const bool first = !(bits & NoReadingBit) && !m_hadReading.exchange(true);
    // Fetching the old state and storing the new one in a single atomic step keeps two threads
    // that report the same change from both logging it.
    const unsigned int old = m_readingStatus.exchange(bits);
    if (old == bits)
        return;
    setStatusWord((getStatusWord() & ~(NoReadingBit | OutOfRangeBit)) | bits);
    const QString uid = getUID(true);
    if ((bits & NoReadingBit) && !(old & NoReadingBit))
        VN_WARNING("%s: no reading from the card", VN_CSTR(uid));
    if ((bits & OutOfRangeBit) && !(old & OutOfRangeBit))
        VN_WARNING("%s: reading outside its calibration %s", VN_CSTR(uid), VN_CSTR(what));
    if (!bits && !first)
        VN_WARNING("%s: reading valid again", VN_CSTR(uid));
}

// Answers false when there is nothing to judge: no signal, no curve, fewer than two points to span
// a range, or an input that is NaN or infinite. what may be null and is filled only when the
// answer is true.
bool VNSensor::outsideCurve(VNAbstractSignal* signal, QString* what)
{
    // The signal replaces its curve under its own lock (a client may load
    // another meanwhile).
    MutexTryLocker curveLock(signal ? signal->getMutex() : nullptr, signal);
    VNProfile* curve = signal ? signal->getCalibrationTable() : nullptr;
    if (!curve || curve->getCount() < 2)
        return false;
    const double input = signal->getResult();
    // The references may run downwards through the table, so the two ends are put in order first.
    // Ends of 1600 and 20 give the range 20 to 1600; both ends still count as inside.
    const double low = std::min(curve->getMinReference(), curve->getMaxReference());
    const double high = std::max(curve->getMinReference(), curve->getMaxReference());
    if (!std::isfinite(input) || (input >= low && input <= high))
        return false;
    if (what)
        *what = QStringLiteral("%1 (%2 not within %3 to %4)")
                    .arg(QFileInfo(curve->getFileName(false)).fileName())
                    .arg(input, 0, 'g', 6)
                    .arg(low, 0, 'g', 6)
                    .arg(high, 0, 'g', 6);
    return true;
}

void VNSensor::markReadingsMissing()
{
    setReadingStatus(NoReadingBit);
    markMissing({m_measuredSignal.data(), m_calibratedSignal.data(), m_primarySignal.data()});
}

// Null entries are allowed, and so is the same signal twice, which happens once correctionSignal
// has made the calibrated signal the primary one: after the first write it is NaN and is skipped.
void VNSensor::markMissing(std::initializer_list<VNAbstractSignal*> list)
{
    for (VNAbstractSignal* signal : list)
        if (signal && !std::isnan(signal->getValue()))
            signal->changeValue(VNNaN);
}

VNAbstractSignal* VNSensor::getUnfilteredSignal()
{
    return m_primarySignal.data();
}

// Keeps the two latest points. After (10, 100) and (20, 200), a third point (40, 400) moves the
// second into the first place and takes the second itself, so the line then runs through 20/200
// and 40/400.
bool VNSensor::storePoint(double reading, double value)
{
    if (std::isnan(m_reference1)) {
        m_reading1 = reading;
        m_reference1 = value;
        return true;
    }
    if (std::isnan(m_reference2)) {
        m_reading2 = reading;
        m_reference2 = value;
        return true;
    }
    // Points near each other in either coordinate would let a small reading error swing the slope.
    // Readings of 20 and 22 differ by 2, below 0.2 * 42 = 8.4, so the new point is refused and the
    // stored pair stays as it is.
    if (tooClose(m_reference2, value) || tooClose(m_reading2, reading))
        return false;
    m_reading1 = m_reading2;
    m_reference1 = m_reference2;
    m_reading2 = reading;
    m_reference2 = value;
    return true;
}

// Pairs the reading of this moment with value, so the sensor should have settled at the reference
// before the call. False means that nothing was stored.
bool VNSensor::setCalibrationPoint(double value)
{
    VNAbstractSignal* measured = m_measuredSignal.data();
    if (!measured)
        return false;
    return storePoint(measured->getScaledValue(), value);
}

// storePoint and lineThrough recognise an empty place by a NaN reference, so zeros would pass for
// real points here.
void VNSensor::clearCalibrationPoints()
{
    m_reading1 = m_reference1 = m_reading2 = m_reference2 = VNNaN;
}

// Fits reference = scale * reading + offset after passing both coordinates through map. Unmapped
// readings 10 and 20 with references 12 and 23 give scale 11 / 10 = 1.1 and offset 23 - 20 * 1.1 =
// 1. Until both points are stored, both results are NaN.
template <typename Map>
void VNSensor::lineThrough(Map map, double& scale, double& offset) const
{
    if (std::isnan(m_reference1) || std::isnan(m_reference2)) {
        scale = offset = VNNaN;
        return;
    }
    const double a1 = map(m_reference1);
    const double r1 = map(m_reading1);
    const double a2 = map(m_reference2);
    const double r2 = map(m_reading2);
    scale = (a2 - a1) / (r2 - r1);
    offset = a2 - r2 * scale;
}

double VNSensor::getCalibratedScale()
{
    double scale, offset;
    lineThrough([](double x) { return x; }, scale, offset);
    return scale;
}

double VNSensor::getCalibratedOffset()
{
    double scale, offset;
    lineThrough([](double x) { return x; }, scale, offset);
    return offset;
}

// Returns the latest point as reading, then reference. With no point stored, both numbers are NaN.
std::pair<double, double> VNSensor::getReferencePoint()
{
    if (!std::isnan(m_reference2))
        return {m_reading2, m_reference2};
    return {m_reading1, m_reference1};
}

// Leaves both arguments as they are, so a caller has to give them starting values.
void VNSensor::getScaleAndOffset(double&, double&)
{
}

// ---- VNPIDSensor ------------------------------------------------------------------------------

const QStringList VNPIDSensor::ms_measureTypes = {QStringLiteral("None"), QStringLiteral("PTC"), QStringLiteral("NTC"),
                                                   QStringLiteral("Voltage")};
// The order has to match that of interpolationTypes(), since makeSensorList links the two lists.
const QStringList VNPIDSensor::ms_shortInterpolationTypes = {QStringLiteral("NON"), QStringLiteral("LIN"),
                                                             QStringLiteral("SPL"), QStringLiteral("LAGR")};
// Guards m_calibrationList, which all sensors share. It is not recursive, so no method may call
// another that takes it while holding it.
QMutex VNPIDSensor::ms_listLock;
QMap<QString, QStringList> VNPIDSensor::m_calibrationList;

const QStringList& VNPIDSensor::interpolationTypes()
{
    static const QStringList types = INTERPOLATION_TOKENS;
    return types;
}

VNPIDSensor::VNPIDSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                         const QString& token, const QString& flag)
    : VNSensor(unit, card, hal, index, token, flag)
{
    clearCalibrationPoints();
}

// The loop goes with its sensor: it runs only inside the sensor's pass, and
// its signals carry the sensor's names. Left behind, a sensor made again
// under the same name (a card loaded again, a remote device back in the
// catalog) would take over the old loop's "heat_percent" and "flow_percent"
// with their stale HAL and dependents.
VNPIDSensor::~VNPIDSensor()
{
    // Deleting a null pointer does nothing, so a sensor without a loop needs no test.
    delete m_loop.data();
}

VNAbstractSignal* VNPIDSensor::getUnfilteredSignal()
{
    return m_primarySignal.data();
}

// The fallback is stored, so from then on the calibrated and the primary signal are the same
// object. The result is null when neither exists.
VNAbstractSignal* VNPIDSensor::correctionSignal()
{
    if (!m_calibratedSignal)
        m_calibratedSignal = m_primarySignal;
    return m_calibratedSignal.data();
}

// Unlike the base version, this takes the reading from the correction signal; the measured signal
// only has to exist.
bool VNPIDSensor::setCalibrationPoint(double value)
{
    if (!m_measuredSignal)
        return false;
    VNAbstractSignal* signal = correctionSignal();
    if (!signal)
        return false;
    // The reading in the units the user sees, as the reference value.
    return storePoint(signal->getScaledValue(), value);
}

// With a curve loaded, the stored points are in the units of its output. Both coordinates are
// taken back to the reference side of the table, the side outsideCurve compares the signal's input
// with, so the fitted scale belongs to the curve's input. Without a curve the points are used as
// they are.
double VNPIDSensor::getCalibratedScale()
{
    VNAbstractSignal* signal = correctionSignal();
    VNProfile* table = signal ? signal->getCalibrationTable() : nullptr;
    double scale, offset;
    if (table && table->getCount() > 0)
        lineThrough([table](double x) { return table->getReference(x, 0); }, scale, offset);
    else
        lineThrough([](double x) { return x; }, scale, offset);
    return scale;
}

double VNPIDSensor::getCalibratedOffset()
{
    VNAbstractSignal* signal = correctionSignal();
    VNProfile* table = signal ? signal->getCalibrationTable() : nullptr;
    double scale, offset;
    double r2 = m_reading2;
    if (table && table->getCount() > 0) {
        lineThrough([table](double x) { return table->getReference(x, 0); }, scale, offset);
        // Mapped like the points of the line, because the cold-junction term below combines it
        // with an offset from that same side of the curve.
        r2 = table->getReference(m_reading2, 0);
    } else {
        lineThrough([](double x) { return x; }, scale, offset);
    }
    // A thermocouple's correction also moves with the cold-junction term.
    if (m_attributes.getAttribute(TEMPERATURE_SENSOR_TYPE) &&
        m_attributes.floatValue(TEMPERATURE_SENSOR_TYPE, false, VNNaN) == 1.0 && getTypeFlag() == TEMPERATURE_SENSOR_FLAG) {
        double s = 1.0;
        double o = 0.0;
        getScaleAndOffset(s, o);
        const double v = m_measuredSignal ? m_measuredSignal->getValue() : VNNaN;
        // With scale 1.02, r2 = 10, a present measured value of 8, s = 1 and o = 0, this adds 0.02
        // * (10 - 8) = 0.04. A missing measured signal turns the offset into NaN.
        offset += (scale - 1.0) * (r2 - v * s + o);
    }
    return offset;
}

// An attribute that is not defined gives NaN, so a missing correction shows in the result instead
// of passing for a neutral 1 or 0.
void VNPIDSensor::getScaleAndOffset(double& scale, double& offset)
{
    scale = m_attributes.getAttribute(PID_SENSOR_SCALE) ? m_attributes.floatValue(PID_SENSOR_SCALE) : VNNaN;
    offset = m_attributes.getAttribute(PID_SENSOR_OFFSET) ? m_attributes.floatValue(PID_SENSOR_OFFSET) : VNNaN;
}

bool VNPIDSensor::canWriteCard() const
{
    return m_hal && !isRemote();
}

// A successful read is not enough: error bits in the stored status word reject it too. The signal
// is emitted on a change only, so passes of true, true, false after a true emit once, at the
// false.
bool VNPIDSensor::takeProcessValue(bool read)
{
    const bool taken = read && (getStatusWord() & CardReadErrorBits) == 0;
    if (m_processValue.exchange(taken) != taken)
        emit processValueChanged(taken);
    return taken;
}

void VNPIDSensor::keepCorrectionFinite()
{
    // A correction of calibration table errors, nothing more: a scale of 0
    // would turn every reading into the offset, a valid-looking value
    // whatever the card says.
    m_attributes.setRange(PID_SENSOR_SCALE, CORRECTION_SCALE_MIN, CORRECTION_SCALE_MAX);
    m_attributes.setRange(PID_SENSOR_OFFSET, -CORRECTION_OFFSET_LIMIT, CORRECTION_OFFSET_LIMIT);
}

// True does not mean that a routine is running: for a remote sensor, or without a HAL, nothing is
// written and the answer is the same.
bool VNPIDSensor::startCalibration()
{
    if (canWriteCard())
        m_hal->setValue(QStringLiteral("calibrate"), 1, IntegerWrite);
    return true;
}

void VNPIDSensor::setDataRate(int rate)
{
    if (canWriteCard())
        m_hal->setValue(QStringLiteral("data_rate"), rate, IntegerWrite);
}

bool VNPIDSensor::calibrationActive()
{
    if (!m_attributes.getAttribute(PID_SENSOR_CAL_MODE))
        return false;
    // An unreadable mode falls back to NaN, which is not equal to 4.0, and so counts as inactive.
    return m_attributes.floatValue(PID_SENSOR_CAL_MODE, true, VNNaN) == 4.0;
}

bool VNPIDSensor::endCalibration()
{
    configureHardware();
    return true;
}

// The signals must come first, because configureHardware may attach the curve to one of them, as
// the pressure sensor does; in the reverse order the curve would go to a signal about to be
// replaced.
bool VNPIDSensor::loadFinalizer()
{
    configureSignals();
    configureHardware();
    return true;
}

void VNPIDSensor::configureInterpolation(QString)
{
}

// Formats are shared by name across the program: the first sensor creates the list and later ones
// reuse it, even if they pass other items. The lock covers both the test and the creation, so two
// sensors built at once cannot both create it.
void VNPIDSensor::makeSensorList(const QString& name, const QStringList& items, const QString& shortName,
                                 const QStringList& shortItems)
{
    static QMutex lock;
    QMutexLocker guard(&lock);
    if (VNFormat::getFormat(name, nullptr))
        return;
    // The formats keep pointers to their items and live until the program ends.
    VNFormat* list = VNFormat::createList(name, new QStringList(items));
    if (!shortName.isEmpty()) {
        VNFormat* shortList = VNFormat::createList(shortName, new QStringList(shortItems));
        if (list && shortList)
            list->Link(shortList);
    }
}

// A heartbeat of 999 gives the median filter, 1000 or more the plain reading. Without a unit there
// is no heartbeat to judge by, and the plain reading is used.
QString VNPIDSensor::measuredEquation()
{
    VNAbstractUnit* unit = getUnit();
    if (!unit)
        return QStringLiteral("x");
    return unit->getHeartbeat() < 1000 ? QStringLiteral("median(x){-5}") : QStringLiteral("x");
}

// An empty path means that the lookup failed and error already holds the reason; otherwise
// checkFile supplies one. error is passed by value so that it can be overwritten here. The refusal
// goes out twice, through *cancel and through the return value.
bool VNPIDSensor::vetoCurve(const QString& name, const QString& path, QString error, VNProfileStructure* structure,
                            bool* cancel)
{
    if (name == DEFAULT_TS_CALIBRATION())
        return true;
    if (!path.isEmpty() && VNCalibrationCurve::checkFile(path, structure, &error))
        return true;
    VN_WARNING("%s: calibration %s refused: %s", VN_CSTR(getUID(true)), VN_CSTR(name), VN_CSTR(error));
    if (cancel)
        *cancel = true;
    return false;
}

bool VNPIDSensor::vetoName(const QString& name, bool* cancel)
{
    if (VNCalibrationCurve::isPlainName(name))
        return true;
    VN_WARNING("%s: calibration %s refused: not a plain file name", VN_CSTR(getUID(true)), VN_CSTR(name));
    if (cancel)
        *cancel = true;
    return false;
}

// word is the sensor's node, such as "PRES", and calMode the format of the calibration mode
// attribute. cal opens a "<" that each definition closes with ">=" after its last word, as in
// "FILE>=", so the default must follow directly.
void VNPIDSensor::addRemoteCalibrationAttributes(const QString& word, const QString& calMode)
{
    const QString cal = QLatin1Char('<') + remoteNode(QLatin1Char(':') + word + QStringLiteral(":CAL:"));
    addDefinition(PID_SENSOR_CALIBRATION + QStringLiteral("(String)") + cal + QStringLiteral("FILE>=") +
                      DEFAULT_TS_CALIBRATION(),
                  QStringLiteral("Name of the calibration file to use with this sensor."));
    addDefinition(PID_SENSOR_INTERPOLATION + QStringLiteral("(Interpolation)") + cal + QStringLiteral("INT>=Linear"),
                  QStringLiteral("Interpolation algorithm to use for finding in-between values in the calibration "
                                 "table."));
    addDefinition(PID_SENSOR_SCALE + QStringLiteral("(Float)") + cal + QStringLiteral("SCAL>=") + DEFAULT_TS_SCALE,
                  QStringLiteral("Custom scale used to correct calibration table errors."));
    addDefinition(PID_SENSOR_OFFSET + QStringLiteral("(Float)") + cal + QStringLiteral("OFFS>=") + DEFAULT_TS_OFFSET,
                  QStringLiteral("Custom offset used to correct calibration table errors."));
    addDefinition(QStringLiteral("&") + PID_SENSOR_CAL_MODE + QLatin1Char('(') + calMode + QLatin1Char(')') + cal +
                      QStringLiteral("CAL>=0"),
                  QStringLiteral("Setting the calibration to 1 will start a calibration routine.  Reading it will "
                                 "return the time of the last calibration in milliseconds since epoch."));
    // "ShortInterpolation" must have been registered through makeSensorList before this method is
    // called.
    m_attributes.installConverter(PID_SENSOR_INTERPOLATION,
                                  VNFormat::getFormat(QStringLiteral("ShortInterpolation"), nullptr));
}

// ---- Calibration curve lists -------------------------------------------------------------------

QStringList VNPIDSensor::curveTypes()
{
    // Each text serves both as the folder name below the tables directory and as the key in
    // m_calibrationList.
    return {DUMMY_STR, THERMOCOUPLE_STR, PTC_STR, DIODE_STR, NTC_STR, PRESSURE_STR};
}

// Without a unit the path is relative and depends on the working directory of the process.
QDir VNPIDSensor::calibrationTablesDir(VNAbstractUnit* unit)
{
    return unit ? unit->getDBDir(CALIB_TABLES_STR) : QDir(CALIB_TABLES_STR);
}

void VNPIDSensor::loadSensorCalibrationFiles(const QString& type, const QString& dir)
{
    // ".PRN" and ".prn" are file endings like the others.
    static const QStringList filters = {QStringLiteral("*.DAT"), QStringLiteral("*.dat"), QStringLiteral("*.PRN"),
                                        QStringLiteral("*.prn")};
    const QDir base(dir);
    QStringList names;
    for (const QString& sub : {QStringLiteral("Generic"), SPECIFIC_DIR}) {
        const QDir d(base.filePath(sub));
        names += d.entryList(filters, QDir::Files, QDir::Name | QDir::IgnoreCase);
    }
    // A unit need not ship curves of every type.
    if (names.isEmpty())
        VN_DEBUG(DBG_FILE, "No calibration files in %s", VN_CSTR(QDir(base.filePath(QStringLiteral("Generic"))).absolutePath()));
    // Taken only for the insertion, so other threads are not held up while the folders are read
    // from disk.
    QMutexLocker lock(&ms_listLock);
    m_calibrationList.insert(type, names);
}

void VNPIDSensor::loadCalibrationFileList(VNAbstractUnit* unit)
{
    {
        // Released before the loop below, because loadSensorCalibrationFiles takes the same lock
        // and would otherwise block forever.
        QMutexLocker lock(&ms_listLock);
        m_calibrationList.clear();
    }
    const QDir base = calibrationTablesDir(unit);
    for (const QString& type : curveTypes())
        loadSensorCalibrationFiles(type, QDir(base.filePath(type)).absolutePath());
}

QStringList VNPIDSensor::getCalibrationList(const QString& type, VNAbstractUnit* unit)
{
    bool empty;
    {
        // Held in a block of its own for the same reason: loadCalibrationFileList locks again.
        QMutexLocker lock(&ms_listLock);
        empty = m_calibrationList.isEmpty();
    }
    if (empty) {
        loadCalibrationFileList(unit);
        return {DEFAULT_TS_CALIBRATION()};
    }
    QMutexLocker lock(&ms_listLock);
    // "None" leads the list, so a curve can always be deselected. A type without an entry yields
    // an empty list, leaving "None" alone.
    return QStringList{DEFAULT_TS_CALIBRATION()} + m_calibrationList.value(type);
}

// ---- Control loop ------------------------------------------------------------------------------

void VNPIDSensor::loadControlLoop(const QString& file)
{
    // The sensor is unregistered while m_loop is replaced and registered again once the loop is in
    // place. The loop is looked for in the directory of the sensor's own file.
    unregisterDevice();
    m_loop = VNControlLoopCfg::loadControlLoop(QFileInfo(file).absoluteDir(), this);
    registerDevice();
}

VNControlLoopCfg* VNPIDSensor::getControlLoop() const
{
    return m_loop.data();
}

// Null can mean that there is no loop or that the loop has no heater; hasHeater does not tell the
// two apart either.
VNAbstractDevice* VNPIDSensor::getHeater()
{
    return m_loop ? m_loop->getHeater() : nullptr;
}

VNAbstractDevice* VNPIDSensor::getGasFlow()
{
    return m_loop ? m_loop->getGasFlow() : nullptr;
}

bool VNPIDSensor::hasHeater()
{
    return getHeater() != nullptr;
}

bool VNPIDSensor::hasGasFlow()
{
    return m_loop && m_loop->getGasFlowCL() != nullptr;
}

void VNPIDSensor::setHeater(VNAbstractDevice* heater)
{
    if (m_loop)
        m_loop->setHeater(heater);
}

void VNPIDSensor::setGasFlow(VNAbstractDevice* gasFlow)
{
    if (m_loop)
        m_loop->setGasFlow(gasFlow);
}

// Does nothing for a remote sensor, whose instrument runs the control itself, or for a sensor
// without a loop.
void VNPIDSensor::runFailsafe()
{
    VNControlLoopCfg* loop = m_loop.data();
    if (isRemote() || !loop)
        return;
    // Manual mode comes before the zero, since under automatic control the loop could set the heat
    // again.
    loop->setHeaterMode(MANUAL);
    loop->setHeat(0.0);
    // The flow is closed only when the loop names a flow device.
    if (loop->getFlowUID() != G_NONE)
        loop->setFlowPercent(0);
}

// The loop's signals are switched together with the sensor's and go to the same directory, so a
// log holds both the reading and the control output.
void VNPIDSensor::logSignals(bool on, const QString& directory)
{
    VNSensor::logSignals(on, directory);
    if (m_loop)
        m_loop->logSignals(on, directory);
}

} // namespace VNModel
