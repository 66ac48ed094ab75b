/*
 * Drives one magnet power supply board, through registers on a local HAL or, when remote, through
 * command paths under DEV, the device UID and PSU. Settings are attributes whose definitions name
 * a register or a path, readings are signals, and localHal() decides whether registers may be
 * touched directly. Acquisition passes refresh the readings, or turn them to NaN while the board
 * is lost or not read yet. Alarm passes compare the status word with the stored one, log
 * communication changes and, on a new quench, send the unit's other supplies into quench mode.
 */
#include "VNMagnetPowerSupply.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNMagnetGroup.h"
#include "VNModbusHal.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QElapsedTimer>
#include <QMutex>

#include <cmath>

namespace VNModel {

namespace {

// A format packs the bit width together with flags. The two Write formats carry read access as
// well, so they also serve to read holding registers back.
constexpr SignalHalFormat_t Write16 = HAL_READ_ACCESS | HAL_WRITE_ACCESS | 16;
constexpr SignalHalFormat_t Write32 = HAL_READ_ACCESS | HAL_WRITE_ACCESS | 32;
constexpr SignalHalFormat_t ReadInt16 = (HAL_VALUE_INTEGER << 8) | 16;
constexpr SignalHalFormat_t ReadInt32 = (HAL_VALUE_INTEGER << 8) | 32;

// Guards s_clock and, because now() calls wallClock() with it held, the static timer in there too.
QMutex s_clockLock;
std::function<qint64()> s_clock;

// Milliseconds since the first call, so the count starts near 0 and is no time of day. The start
// flag has no lock of its own: the caller must hold s_clockLock.
qint64 wallClock()
{
    static QElapsedTimer timer;
    static bool started = false;
    if (!started) {
        timer.start();
        started = true;
    }
    return timer.elapsed();
}

// Called for its side effect: the Polarity format must exist before a definition names it. The
// lock makes test and creation one step, so two threads cannot both create the lists. The entries
// pair by position, OFF with Unipolar and ON with Bipolar.
const QString& polarityFormat()
{
    static const QString name = QStringLiteral("Polarity");
    static QMutex lock;
    QMutexLocker guard(&lock);
    if (!VNFormat::getFormat(name, nullptr)) {
        VNFormat* list = VNFormat::createList(name, new QStringList{QStringLiteral("Unipolar"), QStringLiteral("Bipolar")});
        VNFormat* shortList =
            VNFormat::createList(QStringLiteral("ShortPolarity"), new QStringList{QStringLiteral("OFF"), QStringLiteral("ON")});
        if (list && shortList)
            list->Link(shortList);
    }
    return name;
}

} // namespace

// A replacement clock runs with the lock held, so it must not call now() or set() itself: the
// mutex is not recursive and would deadlock.
qint64 VNMagnetClock::now()
{
    QMutexLocker lock(&s_clockLock);
    return s_clock ? s_clock() : wallClock();
}

// An empty function brings wallClock() back. Times from two clocks do not compare, so a catch
// window begun under the old clock loses its meaning after a change.
void VNMagnetClock::set(std::function<qint64()> clock)
{
    QMutexLocker lock(&s_clockLock);
    s_clock = std::move(clock);
}

VNMagnetPowerSupply::VNMagnetPowerSupply(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                         const QString& file)
    : VNAbstractDevice(unit, card, hal, index, MAGNET_PSU_TOKEN, QStringLiteral("M"))
{
    // Zero volts lies at the middle of the raw scale: 35.83311347712 / 0.00000427164 is about
    // 8388608, or 2 to the power 23. The current equation below is centred alike, as 75 /
    // 0.0000089407 is about 8388606.
    m_voltageSignal = createSignal(QStringLiteral("Voltage"), QStringLiteral("Volts32|IR"),
                                   QStringLiteral(".00000427164x-35.83311347712"), true, QStringLiteral("22"));
    // The equation on an empty register would give about -35.8 V, so the signal starts from an
    // explicit 0.
    if (m_voltageSignal)
        m_voltageSignal->setValue(0.0, 0);
    m_currentSignal = createSignal(QStringLiteral("Current"), QStringLiteral("Amperes32|IR"),
                                   QStringLiteral("0.0000089407x-75"), true, QStringLiteral("8"));
    // Like the driver's record of a board not read yet, the output current
    // reads 0 A until the first acquisition: the equation on the empty
    // register would give -75 A to the display, the group's sum and the
    // remote readers.
    if (m_currentSignal)
        m_currentSignal->setValue(0.0, 0);
    m_dacSignal = createSignal(QStringLiteral("DAC"), QStringLiteral("Amperes32|IR"), QStringLiteral("0.000001x"),
                               true, QStringLiteral("24"));
    m_switchCurrent = createSignal(QStringLiteral("Switch Current"), QStringLiteral("milliAmperes16|IR"),
                                   QStringLiteral(".01avg(x){-20}"), true, QStringLiteral("11"));
    // A remote supply is read through command paths built from the device UID, not through
    // register keys. A signal that could not be created is skipped.
    if (isRemote()) {
        const QString prefix = QStringLiteral("<DEV:") + getDeviceUID();
        const struct {
            VNAbstractSignal* signal;
            const char* path;
        } remote[] = {{m_voltageSignal, ":PSU:SIG:VOLT>"},
                      {m_currentSignal, ":PSU:SIG:CURR>"},
                      {m_dacSignal, ":PSU:SIG:DAC>"},
                      {m_switchCurrent, ":PSU:SIG:SWCUR>"}};
        for (const auto& r : remote) {
            if (!r.signal)
                continue;
            if (r.signal != m_voltageSignal)
                r.signal->Implement(QStringLiteral("x"), 0, nullptr);
            r.signal->decodeHalCommands(prefix + QLatin1String(r.path), 0);
        }
    }
    configure(file);
}

VNMagnetPowerSupply::~VNMagnetPowerSupply() = default;

VNAbstractDevice* VNMagnetPowerSupply::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal,
                                            int index, const QString&, const QString& file, const QString&)
{
    return new VNMagnetPowerSupply(unit, card, hal, index, file);
}

// The gate for direct register access: it takes a HAL and a supply that is not remote. Methods
// that pass it may use m_hal without another null test.
bool VNMagnetPowerSupply::localHal() const
{
    return m_hal && !isRemote();
}

// Writes the value as given, with no scaling, so callers must pass register units. A width above
// 16 selects the 32-bit format. False also means that there is no local board to write to.
bool VNMagnetPowerSupply::writeRegister(int key, double value, int width)
{
    if (!localHal())
        return false;
    return m_hal->setValue(key, value, width > 16 ? Write32 : Write16);
}

// Builds the attribute set for either kind of supply. Both branches share the keys for limits,
// inductance and polarity, so other methods look them up without asking which kind they have.
void VNMagnetPowerSupply::initializeDefaultProperties()
{
    polarityFormat();
    VNAbstractUnit* unit = getUnit();
    // The S axis is the default just for the supply at index 1 of a type 4 unit; other supplies,
    // and one without a unit, start on Z.
    const bool shimUnit = unit && unit->getUnitType() == 4;
    const QString axis = (shimUnit && m_index == 1) ? QStringLiteral("S axis") : QStringLiteral("Z axis");
    QStringList definitions;
    if (!isRemote()) {
        // A definition holds the name, then type, access, range and scale in parentheses, the
        // register in angle brackets and the default. With a scale of 1000000, a current limit of
        // 10.0 becomes 10000000 in register 21; with 100, a heater limit of 100.0 becomes 10000 in
        // register 8.
        definitions = {
            QStringLiteral("&board_revision(Integer16|R)<3,>=?"),
            QStringLiteral("&firmware_revision(MagnetVersion32|IR)<1,>=?"),
            QStringLiteral("&serial_num(Integer32|R)<4,>=?"),
            QStringLiteral("unit_serial_num(Integer32|R)<6,>=None"),
            MAGNET_PSU_AXIS + QStringLiteral("(String)=") + axis,
            MAGNET_PSU_ROW + QStringLiteral("(Integer{0,10})=0"),
            MAGNET_PSU_POWER_MODE + QStringLiteral("(Polarity16|RW)<20>=Bipolar"),
            MAGNET_PSU_CURRENT_LIMIT + QStringLiteral("(Float32|RW{0,63}*1000000)<21>=10.0"),
            MAGNET_PSU_INDUCTANCE + QStringLiteral("(Float)=1.0"),
            MAGNET_PSU_HEATER_CURRENT_LIMIT + QStringLiteral("(Float16|RW{0,125}*100)<8>=100.0"),
            MAGNET_PSU_VOLT_TRANS_TIME + QStringLiteral("(Integer16|RW{0,60000})<19>=0"),
            MAGNET_PSU_VOLT_LIMIT + QStringLiteral("(Float16|RW{0,10}*1000)<6>=10.00"),
            MAGNET_PSU_CONVERSION_FACTOR + QStringLiteral("(Float)=1.0"),
            MAGNET_PSU_CATCH_ENA + QStringLiteral("(Switch)=OFF"),
        };
    } else {
        // The same settings bound to command paths. These must match the nodes that
        // AddDefaultDeviceSubTree() creates, such as CLIM, IND and VTRT, so rename them in both
        // places.
        const QString dev = QStringLiteral("DEV:") + getDeviceUID();
        definitions = {
            QStringLiteral("&board_revision(String)<") + dev + QStringLiteral(":PSU:MAN:HVER,>=?"),
            QStringLiteral("&firmware_revision(String)<") + dev + QStringLiteral(":PSU:MAN:FVER,>=?"),
            QStringLiteral("&serial_num(String)<") + dev + QStringLiteral(":PSU:MAN:SERL,>=?"),
            MAGNET_PSU_AXIS + QStringLiteral("(String|0)=") + axis,
            MAGNET_PSU_ROW + QStringLiteral("(Integer|0{0,10})=0"),
            MAGNET_PSU_CURRENT_LIMIT + QStringLiteral("(Float{0,63})<") + dev + QStringLiteral(":PSU:CLIM>=10.0"),
            MAGNET_PSU_INDUCTANCE + QStringLiteral("(Float)<") + dev + QStringLiteral(":PSU:IND>=1.0"),
            MAGNET_PSU_CONVERSION_FACTOR + QStringLiteral("(Float)<") + dev + QStringLiteral(":PSU:ATOB>=1.0"),
            MAGNET_PSU_POWER_MODE + QStringLiteral("(Polarity)<") + dev + QStringLiteral(":PSU:BIPL>=Bipolar"),
            MAGNET_PSU_HEATER_CURRENT_LIMIT + QStringLiteral("(Float16{0,125})<") + dev +
                QStringLiteral(":PSU:SHTC>=100.0"),
            MAGNET_PSU_VOLT_TRANS_TIME + QStringLiteral("(Integer16{0,60000})<") + dev +
                QStringLiteral(":PSU:VTRT>=0"),
            MAGNET_PSU_VOLT_LIMIT + QStringLiteral("(Float{0,10})<") + dev + QStringLiteral(":PSU:VLIM>=0"),
        };
    }
    for (const QString& definition : definitions)
        m_attributes.add(definition, nullptr, true);
    // The demands exist for a supply that is not remote, and their pointers are kept for direct
    // writes. The setters below test them for null and skip the write when they were not added.
    if (!isRemote()) {
        m_setPoint = m_attributes.add(QStringLiteral("%") + MAGNET_PSU_SET_POINT +
                                          QStringLiteral("(Float32|RW{-63,63}*1000000)<2>=0"),
                                      nullptr, true);
        m_relay = m_attributes.add(QStringLiteral("%") + MAGNET_PSU_CROWBAR + QStringLiteral("(Float16|RW{0,1})<15>=0"),
                                   nullptr, true);
        m_voltSetPoint = m_attributes.add(QStringLiteral("%") + MAGNET_PSU_VOLT_SET_POINT +
                                              QStringLiteral("(Float32|RW{0,1000}*1000000)<4>=0"),
                                          nullptr, true);
        m_setRate = m_attributes.add(QStringLiteral("%") + MAGNET_PSU_SET_RATE +
                                         QStringLiteral("(Float32|RW{0,1000}*1000000)<16>=1"),
                                     nullptr, true);
        m_leadRate = m_attributes.add(QStringLiteral("%") + MAGNET_PSU_LEAD_RATE +
                                          QStringLiteral("(Float32|RW{0,1000}*1000000)<23>=1"),
                                      nullptr, true);
    }
    // A new inductance reaches the board as a damping value. On a remote supply the slot returns
    // without writing.
    m_attributes.connectAttributeValue(MAGNET_PSU_INDUCTANCE, this, SLOT(setVoltageDamping(double)), true);
    // The board's catch-enable register follows the attribute.
    m_attributes.connectAttribute(MAGNET_PSU_CATCH_ENA, this, SLOT(writeCatchEnable(QString)), true);
}

// ---- Operations --------------------------------------------------------------------------

bool VNMagnetPowerSupply::setCurrent(float amperes)
{
    if (!m_setPoint)
        return true;
    if (!std::isfinite(amperes))
        return false;
    // NaN is the fallback for a missing limit; the demand is then left unlimited here and the
    // attribute's own range of -63 to 63 applies.
    const double limit = m_attributes.floatValue(MAGNET_PSU_CURRENT_LIMIT, false, VNNaN);
    double value = amperes;
    if (!std::isnan(limit) && std::fabs(value) > std::fabs(limit))
        value = value > 0 ? std::fabs(limit) : -std::fabs(limit);
    return m_setPoint->setValue(value, 0) >= 0;
}

// The demand is remembered even without a set point attribute, because incrementVoltage() counts
// from it.
void VNMagnetPowerSupply::setVoltage(float volts)
{
    if (m_voltSetPoint)
        m_voltSetPoint->setValue(volts, 0);
    m_lastVoltage = volts;
}

// Steps from the last demand, not from the measured voltage, so lag in the output does not build
// up in the steps. After setVoltage(2.0), a step of 0.5 writes 2.5.
void VNMagnetPowerSupply::incrementVoltage(float deltaVolts)
{
    m_lastVoltage += deltaVolts;
    if (m_voltSetPoint)
        m_voltSetPoint->setValue(m_lastVoltage, 0);
}

// Gives 0 without a signal, but NaN while the board is lost or not read yet, so callers must test
// for NaN before they calculate with it.
float VNMagnetPowerSupply::getCurrent()
{
    return m_currentSignal ? float(m_currentSignal->getValue()) : 0.0f;
}

float VNMagnetPowerSupply::getVoltage()
{
    return m_voltageSignal ? float(m_voltageSignal->getValue()) : 0.0f;
}

// Clamps both rates, writes them and then has the related limits sent to the HAL. Infinity, NaN
// and negative rates become 0, the slowest, while 5000 becomes 1000.
bool VNMagnetPowerSupply::setRate(double rate, double leadRate)
{
    // A refused write would leave the board at its previous, maybe faster,
    // rate: rates are brought into the register's range instead.
    auto clampRate = [](double r) {
        if (!std::isfinite(r) || r < 0)
            return 0.0;
        return std::min(r, 1000.0);
    };
    bool taken = true;
    // The write stands before "&& taken" so that it is still made after an earlier one failed;
    // swapping the two would skip the remaining writes.
    if (m_setRate)
        taken = m_setRate->setValue(clampRate(rate), 0) >= 0 && taken;
    if (m_leadRate)
        taken = m_leadRate->setValue(clampRate(leadRate), 0) >= 0 && taken;
    // A key with no attribute is passed over and does not count as a failure.
    for (const QString& key : {MAGNET_PSU_VOLT_TRANS_TIME, MAGNET_PSU_VOLT_LIMIT, MAGNET_PSU_CURRENT_LIMIT}) {
        if (VNValue* a = m_attributes.getAttribute(key))
            taken = a->updateHal() && taken;
    }
    return taken;
}

bool VNMagnetPowerSupply::setRelayState(OpenClosed_t state)
{
    return !m_relay || m_relay->setValue(double(state), 0) >= 0;
}

// A local board is asked for its holding register, of which bit 0 is the state, so the answer does
// not rest on the last demand. Otherwise the attribute's value is given, or -1 when there is none.
int VNMagnetPowerSupply::getRelayState()
{
    if (!localHal())
        return m_relay ? int(m_relay->getValue()) : -1;
    return int(m_hal->getValue(MPS_REG_HOLD_CROWBAR, Write16)) & 1;
}

// The result comes from the holding register write alone; the first write, to the negated key of
// the register getMode() reads, does not affect it. Without a local board nothing is written and
// the result is true.
bool VNMagnetPowerSupply::setMode(__mps_opMode_e mode)
{
    if (!localHal())
        return true;
    m_hal->setValue(-MPS_REG_INPUT_MODE, double(mode), Write16);
    return m_hal->setValue(MPS_REG_HOLD_MODE, double(mode), Write16);
}

// A NaN or negative reading gives 0, since converting either to unsigned directly would be
// undefined or meaningless.
unsigned int VNMagnetPowerSupply::getMode()
{
    if (!m_hal)
        return 0;
    const double v = m_hal->getValue(MPS_REG_INPUT_MODE, ReadInt16);
    return std::isfinite(v) && v >= 0 ? unsigned(v) : 0u;
}

// The demand is recorded before the write, so it stands even when the write fails or there is no
// local board.
bool VNMagnetPowerSupply::switchHeater(bool on)
{
    m_heaterDemand = on;
    return !localHal() || writeRegister(MPS_REG_HOLD_SWITCH_HTR_STATE, on ? 1.0 : 0.0, 16);
}

// Checks a heater command against the board by reading bit 0 of the state register. Supplies that
// offer no such register count as holding the state, so a caller waiting on them is not stuck.
bool VNMagnetPowerSupply::holdsHeaterState(bool on)
{
    if (!localHal())
        return true;
    // A board that does not answer confirms nothing: its cache may still hold the state from
    // before the loss.
    if (!m_hal->isActive())
        return false;
    if (!qobject_cast<VNModbusHal*>(m_hal.data()))
        return true;  // no register to read the state back from
    const double word = m_hal->getValue(MPS_REG_HOLD_SWITCH_HTR_STATE, Write16);
    return std::isfinite(word) && ((qint64(word) & 1) != 0) == on;
}

// Sets the heater current from a percentage of power. The test is written as !(percent >= 0) so
// that NaN is turned away along with negative values.
void VNMagnetPowerSupply::setPercentage(double percent)
{
    if (isRemote())
        return;
    const double current = m_attributes.floatValue(MAGNET_PSU_HEATER_CURRENT_LIMIT, false, VNNaN);
    if (!std::isfinite(current) || !(percent >= 0))
        return;
    // Heating goes with the square of the current, hence the root. The factor 10 makes 100 percent
    // equal the limit times 100, the register's scale: with a limit of 100, 100 percent writes
    // 10000 and 25 percent writes 5000, half the current.
    const double value = current * 10.0 * std::sqrt(percent);
    VN_DEBUG(DBG_GENERIC, "Setting Switch Current: %f", value);
    writeRegister(MPS_REG_HOLD_SWITCH_HTR_CURRENT, value, 16);
}

void VNMagnetPowerSupply::setVoltageDamping(double henry)
{
    if (!localHal())
        return;
    writeRegister(MPS_REG_HOLD_VOLTAGE_DAMP, double(mpsDampingFromInductance(henry)), 16);
}

// Takes ON in any letter case or a number above 0.5 as on. Text that is neither converts to 0 and
// so means off.
void VNMagnetPowerSupply::writeCatchEnable(QString text)
{
    const bool on = text.trimmed().compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0 || text.toDouble() > 0.5;
    writeRegister(MPS_REG_HOLD_CATCH_ENABLE, on ? 1.0 : 0.0, 16);
}

// Leaves the group of the old axis before the attribute changes, because that group is looked up
// by the old name. Joining the new group is not done here.
void VNMagnetPowerSupply::setAxis(MagnetAxis_t axis)
{
    const QString current = m_attributes.value(MAGNET_PSU_AXIS, G_NONE);
    VNAbstractUnit* unit = getUnit();
    if (!current.isEmpty() && unit) {
        if (VNMagnetGroup* group = unit->getMagnetChannel(current))
            group->removePSU(this);
    }
    const QStringList& names = VNMagnetGroup::getAxisNames();
    const int i = int(axis);
    // An axis number outside the name list is stored as G_NONE rather than indexing past its end.
    m_attributes.insert(MAGNET_PSU_AXIS, i >= 0 && i < names.size() ? names[i] : G_NONE);
}

// Reports a catch and opens a new window in the same call, so further calls return false until
// CATCH_WINDOW_MS has passed. Asking changes the state: a second caller would not see the same
// catch.
bool VNMagnetPowerSupply::isCaught()
{
    const qint64 now = VNMagnetClock::now();
    // A negative start means that no window has been opened, so the first catch is reported at
    // once.
    if (m_caught && (m_catchStart < 0 || now - m_catchStart > CATCH_WINDOW_MS)) {
        m_catchStart = now;
        return true;
    }
    return false;
}

// Remote supplies and those without a HAL count as reachable, since there is no local link to
// judge.
bool VNMagnetPowerSupply::isReachable() const
{
    return !localHal() || m_hal->isActive();
}

// Just a local Modbus board can be unread; in the other cases the readings are taken as valid.
bool VNMagnetPowerSupply::hasBeenRead() const
{
    auto* modbus = qobject_cast<VNModbusHal*>(m_hal.data());
    return !localHal() || !modbus || modbus->hasBeenRead();
}

// Does nothing until processAlarms() has marked the board as not responding. That mark stays set
// here even on success; the next alarm pass clears it and closes the log entry.
bool VNMagnetPowerSupply::attemptCommsRecovery()
{
    if (!localHal() || !m_notResponding)
        return false;
    const bool back = m_hal->reactivate();
    auto* modbus = qobject_cast<VNModbusHal*>(m_hal.data());
    // Serial 0 withdraws the stray board alarm, which is right both when this board is back and
    // when the HAL cannot name another.
    noteStrayBoard(back || !modbus ? 0u : modbus->strayBoardSerial());
    return back;
}

bool VNMagnetPowerSupply::takeBoardRestart()
{
    auto* modbus = qobject_cast<VNModbusHal*>(m_hal.data());
    return localHal() && modbus && modbus->takeRestarted();
}

void VNMagnetPowerSupply::noteStrayBoard(quint32 serial)
{
    // A board found where this one would restart that is not this board:
    // it keeps that address, and the alarm names it until it is gone.
    const QString text = serial ? QStringLiteral("Board at address 127 (serial %1) is not this board - left there")
                                      .arg(serial)
                                : QString();
    // The text doubles as the alarm's state: an unchanged serial returns here, so repeated
    // recovery attempts do not log it again.
    if (text == m_strayAlarm)
        return;
    if (VNAlarmReceiver* alarms = getAlarmReceiver()) {
        // The old entry is closed with its exact text before the new one opens. If the serial goes
        // from 5 to 7, the alarm for 5 is restored and one for 7 is saved.
        if (!m_strayAlarm.isEmpty())
            alarms->restoreLog(getUID(true), m_strayAlarm);
        if (!text.isEmpty())
            alarms->saveLog(getUID(true), text, 0);
    }
    if (!text.isEmpty())
        VN_WARNING("[MPSU] %s: %s", VN_CSTR(getUID(true)), VN_CSTR(text));
    m_strayAlarm = text;
}

// Keeps the file name but moves m_deviceFile to the new directory, so later uses of that path
// point there too.
bool VNMagnetPowerSupply::saveToDir(const QDir& dir)
{
    const QString name = QFileInfo(m_deviceFile).fileName();
    if (!dir.exists())
        QDir().mkpath(dir.absolutePath());
    m_deviceFile = dir.absoluteFilePath(name);
    saveToFile(m_deviceFile);
    return true;
}

bool VNMagnetPowerSupply::loadFinalizer()
{
    if (!isRemote())
        m_attributes.refresh(MAGNET_PSU_INDUCTANCE);
    // Nothing read yet: no reading is shown, never the signals' 0.
    if (!hasBeenRead()) {
        // The NaN test avoids a value change on signals already shown as missing.
        for (VNAbstractSignal* s : {m_currentSignal.data(), m_voltageSignal.data(), m_switchCurrent.data()}) {
            if (s && !std::isnan(s->getValue()))
                s->changeValue(VNNaN);
        }
    }
    m_stopped = false;
    return true;
}

// Reads the status register of a local board and adds the not responding flag when the link is
// down, as the word itself may then be an old one.
unsigned int VNMagnetPowerSupply::getStatus()
{
    if (!localHal())
        return VNAbstractDevice::getStatus();
    unsigned int word = unsigned(m_hal->getValue(MPS_REG_INPUT_STATUS, ReadInt32));
    if (!m_hal->isActive())
        word |= PSU_STATUS_NOT_RESPONDING;
    // The stored word is also the one processAlarms() compares the next status with.
    setStatusWord(word);
    return word;
}

// ---- Passes ------------------------------------------------------------------------------

void VNMagnetPowerSupply::executeAcquisition()
{
    // The PC version leaves acquisition to the base class. Otherwise a lost board is tested for
    // first, then one never read, and the hardware values are taken when neither applies.
    if (isPcVersion) {
        VNAbstractDevice::executeAcquisition();
        return;
    }
    if (localHal() && !m_hal->isActive()) {
        markReadingsMissing();
        return;
    }
    if (!hasBeenRead()) {
        // Until the board is first read its cache holds a new record's
        // values, not the board's: nothing is shown as read.
        for (VNAbstractSignal* s : {m_currentSignal.data(), m_voltageSignal.data(), m_switchCurrent.data()}) {
            if (s && !std::isnan(s->getValue()))
                s->changeValue(VNNaN);
        }
        return;
    }
    for (VNAbstractSignal* s : {m_currentSignal.data(), m_voltageSignal.data(), m_switchCurrent.data()}) {
        if (s)
            s->readHardware();
    }
}

// Safe to repeat on each pass: the current from before the loss is saved first, and the NaN test
// keeps a second call from overwriting it.
void VNMagnetPowerSupply::markReadingsMissing()
{
    // A lost board's cache holds its last readings: shown as missing.
    if (m_currentSignal && !std::isnan(m_currentSignal->getValue()))
        m_currentBeforeLoss = float(m_currentSignal->getValue());
    for (VNAbstractSignal* s : {m_currentSignal.data(), m_voltageSignal.data(), m_switchCurrent.data()}) {
        if (s && !std::isnan(s->getValue()))
            s->changeValue(VNNaN);
    }
}

// Logs changes in communication, then acts on changes in the status word. For a local board the
// status passed in is replaced by a fresh register value; otherwise the argument is used.
void VNMagnetPowerSupply::processAlarms(unsigned int status)
{
    if (localHal()) {
        VNAbstractUnit* unit = getUnit();
        VNAlarmReceiver* alarms = getAlarmReceiver();
        const bool active = m_hal->isActive();
        // Entries are written on a change of state, not on each pass, and m_notResponding
        // remembers which side was logged. Restoring needs the same text as saving.
        if (active && m_notResponding) {
            if (alarms)
                alarms->restoreLog(getUID(true), QStringLiteral("Not responding"));
            m_notResponding = false;
            noteStrayBoard(0);
        } else if (!active && !m_notResponding) {
            if (alarms)
                alarms->saveLog(getUID(true), QStringLiteral("Not responding"), 0);
            m_notResponding = true;
        }
        Q_UNUSED(unit);
        // An update that ended with the board in its boot loader: named
        // until the board answers as itself.
        auto* modbus = qobject_cast<VNModbusHal*>(m_hal.data());
        const bool bootLoader = modbus && modbus->leftInBootLoader();
        if (bootLoader != m_bootLoaderAlarm) {
            const QString text = QStringLiteral("Stays in its boot loader");
            if (alarms && bootLoader)
                alarms->saveLog(getUID(true), text, 0);
            else if (alarms)
                alarms->restoreLog(getUID(true), text);
            if (bootLoader)
                VN_WARNING("[MPSU] %s stays in its boot loader after its update", VN_CSTR(getUID(true)));
            m_bootLoaderAlarm = bootLoader;
        }
        // NaN and negative readings become 0. Going through qint64 keeps words with the top bit
        // set, up to 4294967295, within range of the conversion.
        const double raw = m_hal->getValue(MPS_REG_INPUT_STATUS, ReadInt32);
        status = std::isfinite(raw) && raw >= 0 ? unsigned(qint64(raw)) : 0u;
        if (!active) {
            status |= PSU_STATUS_NOT_RESPONDING;
            markReadingsMissing();
        }
    }
    // Must be read before setStatusWord() below, or the comparison would find the new word equal
    // to itself.
    const unsigned int remembered = getStatusWord();
    resetServicedQuench();
    // A word of all ones is not taken as a status: it is neither stored nor acted on, and the
    // quench flag keeps its former value.
    if (status != 0xFFFFFFFFu)
        setStatusWord(status);
    logErrors(nullptr);
    // Cleared on each pass, so a catch stays set just after a pass in which the word changed and
    // carries the catch bit. An unchanged word leaves it false.
    m_caught = false;
    if (status == remembered || status == 0xFFFFFFFFu)
        return;
    m_quenched = status & MPS_STATUS_QUENCH;
    m_caught = status & MPS_STATUS_CATCH;
    // A changed word without a catch restarts the window, so isCaught() stays silent about a catch
    // that follows within CATCH_WINDOW_MS.
    if (!m_caught)
        m_catchStart = VNMagnetClock::now();
    // The flag is set before the other supplies are told, and holds back a further round until
    // resetServicedQuench() finds no quenched supply.
    if (m_quenched && !m_quenchServiced) {
        VN_WARNING("[PSU] is quenched");
        m_quenchServiced = true;
        quenchAllMagnets();
    }
}

// Sends the unit's supplies into quench mode, passing over those that already report a quench so
// they are not commanded again.
void VNMagnetPowerSupply::quenchAllMagnets()
{
    static const QString letter = QStringLiteral("M");
    for (const QPointer<VNAbstractDevice>& d : getDeviceList(getUnit(), &letter)) {
        auto* psu = qobject_cast<VNMagnetPowerSupply*>(d.data());
        // The cast gives null for a device that is gone or of another type, so both are skipped
        // here.
        if (!psu || psu->isQuenched())
            continue;
        VN_DEBUG(DBG_GENERIC, "Quenching %s", VN_CSTR(psu->getUID(true)));
        psu->setMode(MPS_MODE_QUENCH);
    }
}

// Arms the quench reaction again once no supply of the unit reports a quench; one still quenched
// is enough to keep it held.
void VNMagnetPowerSupply::resetServicedQuench()
{
    static const QString letter = QStringLiteral("M");
    for (const QPointer<VNAbstractDevice>& d : getDeviceList(getUnit(), &letter)) {
        auto* psu = qobject_cast<VNMagnetPowerSupply*>(d.data());
        if (psu && psu->isQuenched())
            return;
    }
    m_quenchServiced = false;
}

// ---- Command subtree ----------------------------------------------------------------------

bool VNMagnetPowerSupply::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    if (!parser)
        return false;
    VN_DEBUG(DBG_FILE, "Adding default PSU sub-tree.");
    // Entries repeat the DEV, UID and PSU levels to add nodes below them. The first one gives
    // those levels their types, and SIG gets its type before the last entry extends it, so keep
    // the order. The name after @ is the attribute a node serves.
    const QStringList branches = {
        QStringLiteral("DEV(Device){UID{PSU(_@V){STAT(DeviceStatus|R):MAN{HVER(DeviceAttribute|R@board_revision):"
                       "FVER(DeviceAttribute|R@firmware_revision):SERL(DeviceAttribute|R@serial_num)}}}}"),
        QStringLiteral("DEV{UID{PSU{NICK'Enter Name'(Nickname@nickname):BIPL'Enter 0 OFF, 1 ON'(3DeviceAttribute@"
                       "power_mode(Switch)):OCNF(3DeviceAttribute@output_mode(ShortArrangement)):CLIM'Enter value "
                       "0.0 to 360.0'(3DeviceAttribute@current_limit):ATOB'Enter value 1.0 to 30.0'(3DeviceAttribute@"
                       "conversion_factor):IND'Enter value 1.0 to 500.0'(3DeviceAttribute@inductance)}}}"),
        QStringLiteral("DEV{UID{PSU{SWIN'Enable Switch intelligence'(3DeviceAttribute@switch_intelligence):SWPR'Enter "
                       "the UID of the PSU for the Switch heater of this magnet'(3DeviceAttribute@heater_psu):SHTC'"
                       "Enter value 1.0 to 125.0'(3DeviceAttribute@heater_current):CENA'Enable Catch'(3DeviceAttribute@"
                       "catch_enable)}}}"),
        QStringLiteral("DEV{UID{PSU{VLIM'Enter value 0.0 to 12.49'(3DeviceAttribute@voltage_limit):SFTY(3DeviceAttribute@"
                       "safety_sensor):TLIM(3DeviceAttribute@temperature_limit):LLIM(3DeviceAttribute@level_limit):"
                       "VTRT'Enter value 0.0 to 120.0'(3DeviceAttribute@voltage_transient_time):ACTN("
                       "MagnetSigPsuAction@List[HOLD,RTOZ,RTOS,CLMP])}}}"),
        QStringLiteral("DEV{UID{PSU{SWR(3DeviceAttribute@switch_resistance):SWHR(3DeviceAttribute@heater_resistance):"
                       "LEAD(3DeviceAttribute@lead_resistance):SWONT(3DeviceAttribute@switch_on_time):SWOFT("
                       "3DeviceAttribute@switch_off_time)}}}"),
        QStringLiteral("DEV{UID{PSU{CEPS'Enter value 0.005 to 1.0'(3DeviceAttribute@current_epsilon)}}}"),
        QStringLiteral("DEV{UID{PSU{VEPS'Enter value 0.005 to 0.5'(3DeviceAttribute@voltage_epsilon)}}}"),
        QStringLiteral("DEV{UID{PSU{SIG(Signal){RCUR(MagnetSigCurrentRate):RFLD(MagnetSigFieldRate):PFLD(SignalValue|R):"
                       "CSET'Enter value'(ControlSignalValue):FSET'Enter value'(ControlSignalValue):RCST'Enter value "
                       "0.0 to 1200.0'(ControlSignalValue):RFST'Enter value 0.0 to 50.0'(ControlSignalValue):SWHT("
                       "MagnetSigSwitchHeaterStatus@Switch):SWHN(MagnetSigSwitchHeaterStatusForce@Switch)}}}}"),
        QStringLiteral("DEV{UID{PSU{SIG{FLD(SignalValue|R):CURR(SignalValue|R):PCUR(SignalValue|R):VOLT(SignalValue|R)}}}}"),
    };
    for (const QString& b : branches)
        parser->createBranch(b);
    return true;
}

} // namespace VNModel
