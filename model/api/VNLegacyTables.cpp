// Legacy handlers that no command of the legacy tree reaches: the sweep and
// PID tables of the current loop addressed through the table pointers, the
// level meter's measurement settings and readings, and the valve
// controller's control settings. They belong to the parser's interface.
#include "VNLegacyMessage.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNLevelMeterSensor.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"

namespace VNModel {

namespace {

// Fixed addresses of the two devices. The helpers below select one of them on each call, so these
// handlers do not depend on the device an earlier command chose.
const QString LEVEL_METER_UID = QStringLiteral("DB5.L1");
const QString VALVE_UID = QStringLiteral("DB4.G1");

// A table pointer as a row or column number; false for text that is not a
// decimal integer, so a garbled pointer never edits cell 0.
bool pointer(const QString& text, int* value)
{
    // A failed conversion stores 0 in *value, so callers must test the result before using the
    // number. An empty text, as both pointers are before they are first set, fails as well.
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

} // namespace

// ---- Tables of the current loop ------------------------------------------------------------

VNProfile* VNLegacyMessage::getSweepTable()
{
    // The sweep table is the calibration table of the loop's set point. A missing loop, set point
    // or table ends in null, which the handlers below answer with a refusal.
    VNControlLoopCfg* loop = getControlLoop();
    VNAbstractSignal* setPoint = loop ? loop->getSetPoint() : nullptr;
    return setPoint ? setPoint->getCalibrationTable() : nullptr;
}

VNProfileStructure* VNLegacyMessage::getPIDTable()
{
    // The PID table belongs to the loop itself, so it can exist where the set point has no sweep
    // table.
    VNControlLoopCfg* loop = getControlLoop();
    return loop ? loop->getPidStructure() : nullptr;
}

QString VNLegacyMessage::setXTablePointer(const QString& arg)
{
    // Stored as text and not checked here: a garbled pointer is accepted now and refused by the
    // table command that uses it. The valve settings use this pointer too, as their setting
    // number.
    m_tableX = arg;
    return VALID;
}

QString VNLegacyMessage::setYTablePointer(const QString& arg)
{
    // The row pointer, used by both table writes. It stays set until the next call, so several
    // columns of one row can be written in turn.
    m_tableY = arg;
    return VALID;
}

QString VNLegacyMessage::setWipeTable(const QString&)
{
    // Empties the sweep table only. The PID table and the two pointers stay as they are.
    VNProfile* table = getSweepTable();
    if (!table)
        return REFUSED;
    if (!table->clear())
        VN_DEBUG(DBG_ERROR, "Could not lock the mutex");
    return VALID;
}

QString VNLegacyMessage::setProgSweepTable(const QString& arg)
{
    VNProfile* table = getSweepTable();
    // The structure describes the rows and columns of a sweep table, while the profile holds the
    // loop's data. Both are needed to edit a cell.
    VNProfileStructure* structure = VNProfileStructure::getStructure(LEGACY_SWEEP_STRUCT);
    int row = 0, column = 0;
    if (!table || !structure || !pointer(m_tableY, &row) || !pointer(m_tableX, &column))
        return REFUSED;
    // Y is the row and X the column: with Y "2" and X "1" this edits row 2, column 1. Both
    // pointers must have been set before.
    return structure->changeItem(row, column, arg, table) ? VALID : REFUSED;
}

QString VNLegacyMessage::getReadSweepTable(const QString&)
{
    VNProfile* table = getSweepTable();
    VNProfileStructure* structure = VNProfileStructure::getStructure(LEGACY_SWEEP_STRUCT);
    if (!table || !structure)
        return REFUSED;
    // The whole table is sent at once, whatever the pointers say.
    const QString text = structure->toString(table);
    // A table without text is answered with a refusal, so the client never gets an empty reply.
    return text.isEmpty() ? REFUSED : text;
}

QString VNLegacyMessage::setProgAutoPIDTable(const QString& arg)
{
    VNProfileStructure* table = getPIDTable();
    int row = 0, column = 0;
    if (!table || !pointer(m_tableX, &column) || !pointer(m_tableY, &row))
        return REFUSED;
    // Column first here, the reverse of changeItem in the sweep table: X "1" and Y "2" become
    // setValue(1, 2, arg). Swapping the two would still compile.
    return table->setValue(column, row, arg) ? VALID : REFUSED;
}

QString VNLegacyMessage::getAutoPIDTable(const QString&)
{
    VNProfileStructure* table = getPIDTable();
    // The reference profile supplies the rows: each of its samples gives one row, and the sample's
    // x is the row's reference value.
    VNProfile* reference = table ? table->getReferenceProfile() : nullptr;
    if (!reference)
        return REFUSED;
    QString rows;
    const int count = int(reference->getCount());
    for (int i = 0; i < count; ++i) {
        VNPoint point;
        // A sample that cannot be read is left out, so the reply may have fewer rows than the
        // count.
        if (!reference->getSample(i, &point))
            continue;
        // The reference column holds no values of its own: its cell is the
        // row's reference.
        QStringList cells;
        for (int column = 0; column < table->getColumnCount(); ++column) {
            // The other columns are looked up by the row's reference value, not by the row's
            // index.
            const double value = column == table->getXColumn() ? point.x : table->getValue(column, point.x);
            cells << QString::number(value, 'g', 6);
        }
        // Rows follow each other without a separator, the "R" marking each start. Two rows of
        // three columns read like "R10:5:0.2R20:6:0.3".
        rows += QLatin1Char('R') + cells.join(QLatin1Char(':'));
    }
    return rows.isEmpty() ? REFUSED : rows;
}

// The heater-voltage table of the older instruments is not kept.
QString VNLegacyMessage::setTargetHeaterVoltTable(const QString&) { return REFUSED; }
QString VNLegacyMessage::getTargetHeaterVoltTable(const QString&) { return REFUSED; }
QString VNLegacyMessage::getTargetScale(const QString&) { return REFUSED; }

QString VNLegacyMessage::getHtrVoltageLimit(const QString&)
{
    // Done before the heater is looked up, because getHeaterController takes no argument and can
    // only go by the parser's own state.
    selectDevice(QStringLiteral("MB0.H1"));
    VNAbstractDevice* heater = getHeaterController();
    if (!heater)
        return REFUSED;
    VNAbstractSignal* voltage = heater->getSignalByName(QStringLiteral("Voltage"));
    // The limit reported is the upper end of the voltage signal's range. A heater without that
    // signal answers "0"; only a missing heater is refused.
    return voltage ? QString::number(voltage->getMaximum(), 'g', 6) : QStringLiteral("0");
}

QString VNLegacyMessage::getGasFlowSignal(const QString&)
{
    // No device is selected first, unlike in the level-meter reads, so the answer depends on the
    // parser's state when the call comes.
    return getSignal(QStringLiteral("Gas flow"));
}

// ---- Level meter --------------------------------------------------------------------------

QString VNLegacyMessage::levelMeterAttribute(const QString& name)
{
    // Must come before the read: getDeviceAttribute is given only a name, so the device has to be
    // chosen beforehand. The same order holds in the write and signal helpers below.
    selectDevice(LEVEL_METER_UID);
    return getDeviceAttribute(name);
}

QString VNLegacyMessage::setLevelMeterAttribute(const QString& name, const QString& value)
{
    selectDevice(LEVEL_METER_UID);
    return setDeviceAttribute(name, value);
}

QString VNLegacyMessage::levelMeterSignal(const QString& name)
{
    selectDevice(LEVEL_METER_UID);
    return getSignal(name);
}

QString VNLegacyMessage::setLvlHelPulseTime(const QString& arg)
{
    // The value is handed on as text, with no check of its own. This setting has no matching read
    // handler.
    return setLevelMeterAttribute(LEVEL_METER_MEASURE_DURATION, arg);
}

QString VNLegacyMessage::getLvlHelPulseDelay(const QString&)
{
    // Read and write name the same attribute constant, so a change to one must be made in the
    // other too.
    return levelMeterAttribute(LEVEL_METER_MEASURE_DELAY);
}

QString VNLegacyMessage::setLvlHelPulseDelay(const QString& arg)
{
    return setLevelMeterAttribute(LEVEL_METER_MEASURE_DELAY, arg);
}

QString VNLegacyMessage::getLvlNitFreqZero(const QString&)
{
    return levelMeterAttribute(LEVEL_METER_FREQUENCY_ZERO);
}

QString VNLegacyMessage::setLvlNitFreqZero(const QString& arg)
{
    return setLevelMeterAttribute(LEVEL_METER_FREQUENCY_ZERO, arg);
}

QString VNLegacyMessage::getLvlNitFreqFull(const QString&)
{
    return levelMeterAttribute(LEVEL_METER_FREQUENCY_FULL);
}

QString VNLegacyMessage::setLvlNitFreqFull(const QString& arg)
{
    return setLevelMeterAttribute(LEVEL_METER_FREQUENCY_FULL, arg);
}

QString VNLegacyMessage::getLvlNitPps(const QString&)
{
    // The period attribute is returned as it is, with no conversion to a rate.
    return levelMeterAttribute(LEVEL_METER_PULSE_COUNT_PERIOD);
}

QString VNLegacyMessage::setLvlNitPps(const QString& arg)
{
    return setLevelMeterAttribute(LEVEL_METER_PULSE_COUNT_PERIOD, arg);
}

QString VNLegacyMessage::getSignalHelRes(const QString&)
{
    // A measured signal, not a stored setting, so it goes through levelMeterSignal and has no
    // setter.
    return levelMeterSignal(QStringLiteral("Resistance"));
}

QString VNLegacyMessage::getSignalHelLevel(const QString&)
{
    return levelMeterSignal(HELIUM_LEVEL_SIGNAL);
}

QString VNLegacyMessage::getSignalNitCount(const QString&)
{
    return levelMeterSignal(PULSE_COUNT_SIGNAL);
}

QString VNLegacyMessage::getSignalNitFrequency(const QString&)
{
    return levelMeterSignal(NITROGEN_LEVEL_SIGNAL);
}

QString VNLegacyMessage::getSignalNitLevel(const QString&)
{
    return levelMeterSignal(NITROGEN_LEVEL_SIGNAL);
}

// ---- Valve controller ---------------------------------------------------------------------

QString VNLegacyMessage::valveAttribute(const QString& name)
{
    // Selects the valve controller for the read, so these handlers can be called in any order with
    // the level-meter ones.
    selectDevice(VALVE_UID);
    return getDeviceAttribute(name);
}

QString VNLegacyMessage::setValveAttribute(const QString& name, const QString& value)
{
    selectDevice(VALVE_UID);
    return setDeviceAttribute(name, value);
}

QString VNLegacyMessage::getAuxVolveGear(const QString&)
{
    return valveAttribute(GASFLOW_CONTROLLER_VALVE_GEARING);
}

QString VNLegacyMessage::setAuxVolveGear(const QString& arg)
{
    return setValveAttribute(GASFLOW_CONTROLLER_VALVE_GEARING, arg);
}

QString VNLegacyMessage::getAuxGasflowScaleFactor(const QString&)
{
    return valveAttribute(GASFLOW_CONTROLLER_SCALING_FACTOR);
}

QString VNLegacyMessage::setAuxGasflowScaleFactor(const QString& arg)
{
    return setValveAttribute(GASFLOW_CONTROLLER_SCALING_FACTOR, arg);
}

QString VNLegacyMessage::getAuxTempErrorSensitivity(const QString&)
{
    return valveAttribute(GASFLOW_CONTROLLER_ERROR_SENSITIVITY);
}

QString VNLegacyMessage::setAuxTempErrorSensitivity(const QString& arg)
{
    return setValveAttribute(GASFLOW_CONTROLLER_ERROR_SENSITIVITY, arg);
}

QString VNLegacyMessage::getAuxTempVoltErrSensitivity(const QString&)
{
    return valveAttribute(GASFLOW_CONTROLLER_VOLTAGE_ERROR);
}

QString VNLegacyMessage::setAuxTempVoltErrSensitivity(const QString& arg)
{
    return setValveAttribute(GASFLOW_CONTROLLER_VOLTAGE_ERROR, arg);
}

QString VNLegacyMessage::getAuxMinGasflow(const QString&)
{
    return valveAttribute(GASFLOW_CONTROLLER_MIN_VALUE);
}

QString VNLegacyMessage::setAuxMinGasflow(const QString& arg)
{
    return setValveAttribute(GASFLOW_CONTROLLER_MIN_VALUE, arg);
}

QString VNLegacyMessage::getAuxStepperSpeed(const QString&)
{
    // The motor speed can only be read. It has no setter and no number in the settings table
    // below, so getGasFlowCfg does not reach it.
    return valveAttribute(GASFLOW_CONTROLLER_MOTOR_SPEED);
}

namespace {

// The valve settings by their number in the settings table (2 has none).
struct ValveSetting {
    // The number a client sends through the column pointer, not the position in the array.
    int number;
    // Pointers to member functions, so they need an object when called; the two handlers at the
    // end supply it with this->*.
    QString (VNLegacyMessage::*get)(const QString&);
    QString (VNLegacyMessage::*set)(const QString&);
};

// Gives null for a text that is no number and for a number not in the list, such as 2. The entry
// returned lies in a static array, so the pointer stays valid after the call.
const ValveSetting* valveSetting(const QString& text)
{
    static const ValveSetting settings[] = {
        {1, &VNLegacyMessage::getAuxVolveGear, &VNLegacyMessage::setAuxVolveGear},
        {3, &VNLegacyMessage::getAuxGasflowScaleFactor, &VNLegacyMessage::setAuxGasflowScaleFactor},
        {4, &VNLegacyMessage::getAuxTempErrorSensitivity, &VNLegacyMessage::setAuxTempErrorSensitivity},
        {5, &VNLegacyMessage::getAuxTempVoltErrSensitivity, &VNLegacyMessage::setAuxTempVoltErrSensitivity},
        {6, &VNLegacyMessage::getAuxMinGasflow, &VNLegacyMessage::setAuxMinGasflow},
    };
    int number = 0;
    if (!pointer(text, &number))
        return nullptr;
    // Searched by number, because the gap at 2 puts setting 3 at index 1.
    for (const ValveSetting& s : settings) {
        if (s.number == number)
            return &s;
    }
    return nullptr;
}

} // namespace

QString VNLegacyMessage::getGasFlowCfg(const QString& arg)
{
    // The column pointer must be set first: with "3" the scale factor is read. While it is still
    // empty the read is refused.
    const ValveSetting* s = valveSetting(m_tableX);
    return s ? (this->*s->get)(arg) : REFUSED;
}

QString VNLegacyMessage::setGasFlowCfg(const QString& arg)
{
    // Uses the same pointer as the read: with "6" the argument goes to setAuxMinGasflow, and that
    // handler's own answer is returned.
    const ValveSetting* s = valveSetting(m_tableX);
    return s ? (this->*s->set)(arg) : REFUSED;
}

} // namespace VNModel
