// Program-wide constants: the device vocabulary (configuration words, device
// letters, device-type words, attribute keys) and the two look-up tables.
//
// Like the constants of VNConstants.cpp they are created in the earliest group
// of static initialisers. Within this file the order of definition is the
// order of creation: all texts first, then devTypeMap, last deviceTypeMap.
#include "VNConstants.h"

#if defined(__GNUC__)
// 101 is the earliest priority open to user code, so these objects exist before ordinary static
// objects of other files in the same binary are constructed. With other compilers the macro is
// empty: order inside this file still holds, but order between files is unspecified.
#define VN_EARLY_INIT [[gnu::init_priority(101)]]
#else
#define VN_EARLY_INIT
#endif

// The text must be a string literal, since QStringLiteral builds the string data at compile time.
// A const at namespace scope is private to its file unless an extern declaration comes first, so a
// new name meant for other files needs one in a header included above.
#define VN_TEXT(name, text) VN_EARLY_INIT const QString name = QStringLiteral(text)

// Configuration words
VN_TEXT(TEMPERATURE_SENSOR_TOKEN, "temperature");
// Shares the letter "T" with "temperature" in deviceTypeMap, so the letter alone does not lead
// back to the configuration word.
VN_TEXT(FEMTO_TEMPERATURE_SENSOR_TOKEN, "femto");
VN_TEXT(PRESSURE_SENSOR_TOKEN, "pressure");
// Filed under the pressure letter "P", not under "T", despite the first half of the word.
VN_TEXT(TEMP_PRESSURE_SENSOR_TOKEN, "tempPressure");
VN_TEXT(HEATER_CONTROLLER_TOKEN, "heater");
VN_TEXT(HEATER_PLUS_CONTROLLER_TOKEN, "htr_plus");
// Easily confused with "gasflow" below: "flow" leads to "F" and then "FLW", while "gasflow" leads
// to "G" and then "AUX".
VN_TEXT(HEATER_GASFLOW_CONTROLLER_TOKEN, "flow");
VN_TEXT(LEVEL_METER_SENSOR_TOKEN, "levelmeter");
VN_TEXT(GASFLOW_CONTROLLER_TOKEN, "gasflow");
VN_TEXT(DIGIO_CONTROLLER_TOKEN, "digitalIO");
VN_TEXT(MAGNET_PSU_TOKEN, "magnet");
// Contains a space, so input split at blanks would never match it as one word.
VN_TEXT(MAGNET_GROUP_TOKEN, "magnet vector");
VN_TEXT(SPSU_GROUP_TOKEN, "spsu");
VN_TEXT(SWITCH_CONTROLLER_TOKEN, "shim");
VN_TEXT(CL_TOKEN, "loop");
// This word and "search" have no entry in deviceTypeMap, so a lookup with either finds no device
// letter.
VN_TEXT(MISSING_TOKEN, "missing");
VN_TEXT(SEARCH_DEVICE, "search");

// Device letters
VN_TEXT(TEMPERATURE_SENSOR_FLAG, "T");
VN_TEXT(PRESSURE_SENSOR_FLAG, "P");
VN_TEXT(HEATER_CONTROLLER_FLAG, "H");
// Deliberately equal to the plain heater letter as far as the tables go: both kinds end at the
// device-type word "HTR".
VN_TEXT(HEATER_PLUS_CONTROLLER_FLAG, "H");
VN_TEXT(HEATER_GASFLOW_CONTROLLER_FLAG, "F");
VN_TEXT(LEVEL_METER_SENSOR_FLAG, "L");
VN_TEXT(GASFLOW_CONTROLLER_FLAG, "G");
VN_TEXT(DIGIO_CONTROLLER_FLAG, "D");
VN_TEXT(MAGNET_PSU_FLAG, "M");
VN_TEXT(MAGNET_GROUP_FLAG, "V");
VN_TEXT(SPSU_GROUP_FLAG, "W");
VN_TEXT(SWITCH_CONTROLLER_FLAG, "S");
// Not a single letter: the control loop uses the same text as its configuration word, and
// deviceTypeMap maps "loop" to itself. Code that takes one character as the device letter would
// miss it.
VN_TEXT(CL_FLAG, "loop");
// This flag and the two below it are in neither table.
VN_TEXT(DAUGHTER_BOARD_FLAG, "DB");
VN_TEXT(PID_SENSOR_FLAG, "TP");
VN_TEXT(KEITHLEY_FLAG, "K");

// Device-type words
VN_TEXT(TEMPERATURE_SENSOR_DEV_TYPE, "TEMP");
VN_TEXT(PRESSURE_SENSOR_DEV_TYPE, "PRES");
VN_TEXT(HEATER_CONTROLLER_DEV_TYPE, "HTR");
VN_TEXT(HEATER_GASFLOW_CONTROLLER_DEV_TYPE, "FLW");
VN_TEXT(LEVEL_METER_SENSOR_DEV_TYPE, "LVL");
VN_TEXT(GASFLOW_CONTROLLER_DEV_TYPE, "AUX");
VN_TEXT(DIGIO_CONTROLLER_DEV_TYPE, "DIO");
VN_TEXT(MAGNET_PSU_DEV_TYPE, "PSU");
// Same word as a single supply, so "PSU" alone cannot tell a magnet group from one of its
// supplies.
VN_TEXT(MAGNET_GROUP_DEV_TYPE, "PSU");
VN_TEXT(SWITCH_CONTROLLER_DEV_TYPE, "SHIM");

// Display names of the card kinds
VN_EARLY_INIT const QString GUI_CARD_TOKENS[10] = {
    QStringLiteral("None"),        QStringLiteral("GPIB"),      QStringLiteral("Magnet Power"),
    QStringLiteral("Temperature"), QStringLiteral("Dual Temp"), QStringLiteral("Heater"),
    QStringLiteral("Level Meter"), QStringLiteral("Auxiliary"), QStringLiteral("HtrPlus"),
    QStringLiteral("Shims"),
};

// Daughter card
VN_TEXT(DAUGHTER_BOARD_TYPE, "board_type");
VN_TEXT(DAUGHTER_BOARD_NICK, "nickname");
VN_TEXT(DAUGHTER_BOARD_SERIAL_NUM, "serial_num");
VN_TEXT(DAUGHTER_BOARD_REVISION, "board_revision");
VN_TEXT(DAUGHTER_BOARD_FIRMWARE, "firmware_revision");
VN_TEXT(DAUGHTER_BOARD_SENSOR_NUM, "num_sensor");
VN_TEXT(DAUGHTER_BOARD_CONTROLLER_NUM, "num_controller");

// Magnet power supply
VN_TEXT(MAGNET_PSU_AXIS, "axis");
VN_TEXT(MAGNET_PSU_ROW, "row");
VN_TEXT(MAGNET_PSU_VOLT_TRANS_TIME, "voltage_transient_time");
VN_TEXT(MAGNET_PSU_POWER_MODE, "power_mode");
// Attribute keys are unique only within one kind of device. "voltage_limit" is also the key of the
// heater and of the heater-driven gas flow, so values of different devices must not be pooled
// under the bare key.
VN_TEXT(MAGNET_PSU_VOLT_LIMIT, "voltage_limit");
VN_TEXT(MAGNET_PSU_CURRENT_LIMIT, "current_limit");
VN_TEXT(MAGNET_PSU_CONVERSION_FACTOR, "conversion_factor");
VN_TEXT(MAGNET_PSU_INDUCTANCE, "inductance");
VN_TEXT(MAGNET_PSU_HEATER, "heater_psu");
// The key text does not say that this is a limit; only the constant's name does.
VN_TEXT(MAGNET_PSU_HEATER_CURRENT_LIMIT, "heater_current");
VN_TEXT(MAGNET_PSU_SWITCH_ON_TIME, "switch_on_time");
VN_TEXT(MAGNET_PSU_SWITCH_OFF_TIME, "switch_off_time");
VN_TEXT(MAGNET_PSU_SWITCH_RESISTANCE, "switch_resistance");
VN_TEXT(MAGNET_PSU_HEATER_RESISTANCE, "heater_resistance");
VN_TEXT(MAGNET_PSU_LEAD_RESISTANCE, "lead_resistance");
VN_TEXT(MAGNET_PSU_SAFETY_SENSOR, "safety_sensor");
VN_TEXT(MAGNET_PSU_ON_OUTPUT, "on_indicator");
VN_TEXT(MAGNET_PSU_TEMP_LIMIT, "temperature_limit");
VN_TEXT(MAGNET_PSU_LVL_LIMIT, "level_limit");
VN_TEXT(MAGNET_PSU_SET_POINT, "current_setpoint");
VN_TEXT(MAGNET_PSU_VOLT_SET_POINT, "voltage_setpoint");
VN_TEXT(MAGNET_PSU_CROWBAR, "crowbar_state");
VN_TEXT(MAGNET_PSU_SET_RATE, "current_setrate");
VN_TEXT(MAGNET_PSU_LEAD_RATE, "current_leadrate");
VN_TEXT(MAGNET_PSU_CATCH_ENA, "catch_enable");
VN_TEXT(MAGNET_PSU_CUR_EPSILON, "current_epsilon");
VN_TEXT(MAGNET_PSU_VOL_EPSILON, "voltage_epsilon");

// Magnet group
VN_TEXT(MAG_GRP_OUTPUT_TYPE, "output_mode");
VN_TEXT(MAG_GRP_MAGNET_TYPE, "magnet_type");
VN_TEXT(MAG_GRP_SW_INTEL, "switch_intelligence");
VN_TEXT(MAG_GRP_RR_FILE, "ramp_rate_file");
VN_TEXT(MAG_GRP_RUN_MODE, "magnet_run_mode");
VN_TEXT(MAG_GRP_GUI_MODE, "display_mode");

// Shim
VN_TEXT(SHIM_GROUP_IDX, "shim_grp_idx");
VN_TEXT(SHIM_SEQ_NUMBER, "shim_seq_no");
VN_TEXT(SHIM_CUR_STEP, "shim_cur_step");
VN_TEXT(SHIM_CLOSE_COUPLED, "shim_close_coupled");
VN_TEXT(SHIM_SWHTR_SETPOINT, "shim_swhtr_setpoint");
VN_TEXT(SHIM_SWHTR_ON_TIME, "shim_swhtr_on_time");
VN_TEXT(SHIM_PULSE_TIME, "shim_pulse_time");
VN_TEXT(SHIM_SWHTR_OFF_TIME, "shim_swhtr_off_time");

// Any sensor with calibration
VN_TEXT(PID_SENSOR_SCALE, "scale");
VN_TEXT(PID_SENSOR_OFFSET, "offset");
VN_TEXT(PID_SENSOR_READ_SAMPLES, "samples");
VN_TEXT(PID_SENSOR_CTRL_SAMPLES, "control_samples");
// The heater section has its own constant with this same text, so changing one of the two makes
// the keys differ.
VN_TEXT(PID_SENSOR_CAL_MODE, "cal_mode");
VN_TEXT(PID_SENSOR_CALIBRATION, "calibration");
VN_TEXT(PID_SENSOR_CAL_DATE, "cal_date");
VN_TEXT(PID_SENSOR_INTERPOLATION, "interpolation");

// Temperature sensor
VN_TEXT(TEMPERATURE_SENSOR_TYPE, "sensor_type");
VN_TEXT(TEMPERATURE_SENSOR_MEAS_TYPE, "measure_type");
VN_TEXT(TEMPERATURE_SENSOR_REF_TYPE, "reference_type");
VN_TEXT(TEMPERATURE_SENSOR_EXCITATION, "excitation");
VN_TEXT(TEMPERATURE_SENSOR_FIELD_CORRECT, "field_correct");
VN_TEXT(TEMPERATURE_SENSOR_EXCITATION_MAG, "excitation_mag");

// Pressure sensor
VN_TEXT(PRESSURE_SENSOR_TYPE, "sensor_type");
VN_TEXT(PRESSURE_SENSOR_MEAS_TYPE, "measure_type");
VN_TEXT(PRESSURE_SENSOR_EXCITATION, "excitation");
VN_TEXT(PRESSURE_SENSOR_EXCITATION_MAG, "excitation_mag");
VN_TEXT(PRESSURE_SENSOR_FIELD_CORRECT, "field_correct");

// Heater-driven gas flow
VN_TEXT(HEATER_GASFLOW_TYPE, "type");
VN_TEXT(HEATER_GASFLOW_RESISTANCE, "resistance");
VN_TEXT(HEATER_GASFLOW_MAX_VOLTAGE_LIMIT, "voltage_limit");
VN_TEXT(HEATER_GAS_FLOW_SCALE, "flow_scale");

// Heater
VN_TEXT(HEATER_TYPE, "type");
VN_TEXT(HEATER_RESISTANCE, "resistance");
VN_TEXT(HEATER_VOLTAGE, "heater_voltage");
VN_TEXT(HEATER_MAX_VOLTAGE_LIMIT, "voltage_limit");
VN_TEXT(HEATER_CAL_MODE, "cal_mode");
VN_TEXT(HEATER_DAC, "heater_dac");
VN_TEXT(HEATER_RESET, "heater_reset");

// Level meter
VN_TEXT(LEVEL_METER_PRE_AMPLITUDE, "helium.prepulse_amplitude");
VN_TEXT(LEVEL_METER_PRE_DURATION, "helium.prepulse_duration");
VN_TEXT(LEVEL_METER_MEASURE_AMPLITUDE, "helium.measure_amplitude");
VN_TEXT(LEVEL_METER_MEASURE_DURATION, "helium.measure_duration");
VN_TEXT(LEVEL_METER_MEASURE_DELAY, "helium.measure_delay");
VN_TEXT(LEVEL_METER_RESISTANCE_ZERO, "helium.resistance.zero");
VN_TEXT(LEVEL_METER_RESISTANCE_FULL, "helium.resistance.full");
VN_TEXT(LEVEL_METER_FREQUENCY_ZERO, "nitrogen.frequency.zero");
VN_TEXT(LEVEL_METER_FREQUENCY_FULL, "nitrogen.frequency.full");
VN_TEXT(LEVEL_METER_PULSE_COUNT_PERIOD, "nitrogen.pulse.count.period");
VN_TEXT(LEVEL_METER_LOW_NITROGEN, "nitrogen.low.level");
VN_TEXT(LEVEL_METER_HIGH_NITROGEN, "nitrogen.high.level");
VN_TEXT(LEVEL_METER_NITROGEN_REFILL, "nitrogen.refill");
VN_TEXT(LEVEL_METER_LOW_HELIUM, "helium.low.level");
VN_TEXT(LEVEL_METER_HIGH_HELIUM, "helium.high.level");
VN_TEXT(LEVEL_METER_HELIUM_REFILL, "helium.refill");
VN_TEXT(LEVEL_METER_REPEAT_PERIOD_SLOW, "helium.repeat.period.slow");

// Digital inputs and outputs
VN_TEXT(DIGIO_TYPE, "units");
VN_TEXT(DIGIO_INPUT_FLAGS, "i_flags");
VN_TEXT(DIGIO_OUTPUT_FLAGS, "o_flags");

// Auxiliary card
VN_TEXT(GASFLOW_CONTROLLER_TYPE, "type");
VN_TEXT(GASFLOW_CONTROLLER_MODE, "mode");
VN_TEXT(GASFLOW_CONTROLLER_PERCENT_OPEN, "open");
VN_TEXT(GASFLOW_CONTROLLER_THT, "tht");
VN_TEXT(GASFLOW_CONTROLLER_MIN_VALUE, "min_value");
VN_TEXT(GASFLOW_CONTROLLER_SCALING_FACTOR, "scaling");
VN_TEXT(GASFLOW_CONTROLLER_ERROR_SENSITIVITY, "error_sensitivity");
VN_TEXT(GASFLOW_CONTROLLER_VOLTAGE_ERROR, "voltage_error_sensitivity");
VN_TEXT(GASFLOW_CONTROLLER_VALVE_GEARING, "valve_gearing");
VN_TEXT(GASFLOW_CONTROLLER_MAX_STEPS, "max_steps");
// The key says unit where the name says angle, while the two position limits below say angle where
// their names say position. Search for the text, not the name, when tracing a stored key.
VN_TEXT(GASFLOW_CONTROLLER_STEPS_PER_ANGLE, "steps_per_unit");
VN_TEXT(GASFLOW_CONTROLLER_MIN_POS, "min_angle");
VN_TEXT(GASFLOW_CONTROLLER_MAX_POS, "max_angle");
VN_TEXT(GASFLOW_CONTROLLER_LOW_LIM_SW, "low_limit_switch");
VN_TEXT(GASFLOW_CONTROLLER_HIGH_LIM_SW, "high_limit_switch");
VN_TEXT(GASFLOW_CONTROLLER_MOTOR_MODE, "stepper_mode");
VN_TEXT(GASFLOW_CONTROLLER_MOTOR_SYNC_MODE, "sync_mode");
VN_TEXT(GASFLOW_CONTROLLER_MOTOR_SPEED, "stepper_speed");
VN_TEXT(GASFLOW_CONTROLLER_MOTOR_STEPS, "stepper_steps");
VN_TEXT(GASFLOW_CONTROLLER_MOTOR_TARGET, "stepper_target");
VN_TEXT(GASFLOW_CONTROLLER_STATE, "stepper_state");

// Control loop
VN_TEXT(CL_SENSOR_UID, "sensor_uid");
VN_TEXT(CL_HEATER_UID, "heater_uid");
VN_TEXT(CL_FLOW_UID, "flow_uid");
VN_TEXT(CL_HEATER_MODE, "heater_mode");
VN_TEXT(CL_FLOW_MODE, "flow_mode");
VN_TEXT(CL_PID_MODE, "pid_mode");
VN_TEXT(CL_SWEEP_MODE, "sweep_mode");
// This key and the next are in mixed case, unlike the other control loop keys. QString comparison
// is case-sensitive, so "setpoint" would not match.
VN_TEXT(CL_SET_POINT, "SetPoint");
VN_TEXT(CL_SET_RATE, "SetRate");
VN_TEXT(CL_RAMP, "ramp_mode");
VN_TEXT(CL_HEAT, "heat_percent");
VN_TEXT(CL_FLOW, "flow_percent");
// Lower case matters: "p" and "d" differ from the device letters "P" and "D" only by case.
VN_TEXT(CL_P, "p");
VN_TEXT(CL_I, "i");
VN_TEXT(CL_D, "d");
VN_TEXT(CL_PID_TABLE, "pid_table");
VN_TEXT(CL_SWEEP_TABLE, "sweep_table");
VN_TEXT(CL_THT_FILE, "tht_file");
VN_TEXT(CL_MAX_TEMPERATURE, "max_temperature");
VN_TEXT(CL_MAX_TEMP_ACTION, "max_temp_action");
VN_TEXT(CL_MIN_TEMPERATURE, "min_temperature");
// Unlike the sensor, heater and flow keys above, this text does not end in "_uid".
VN_TEXT(CL_CUT_OFF_UID, "cutout_signal");

// Look-up tables: built after every text above, devTypeMap first.
namespace {

// Maps a device letter to its device-type word. Ten inserts give nine entries, because both heater
// kinds use "H". The letters "V" and "W" and the text "loop" are not keys here, so a caller must
// allow for a lookup that finds nothing.
QHash<QString, QString>* buildDevTypeMap()
{
    auto* map = new QHash<QString, QString>;
    map->insert(TEMPERATURE_SENSOR_FLAG, TEMPERATURE_SENSOR_DEV_TYPE);
    map->insert(HEATER_CONTROLLER_FLAG, HEATER_CONTROLLER_DEV_TYPE);
    map->insert(HEATER_GASFLOW_CONTROLLER_FLAG, HEATER_GASFLOW_CONTROLLER_DEV_TYPE);
    map->insert(LEVEL_METER_SENSOR_FLAG, LEVEL_METER_SENSOR_DEV_TYPE);
    map->insert(GASFLOW_CONTROLLER_FLAG, GASFLOW_CONTROLLER_DEV_TYPE);
    map->insert(DIGIO_CONTROLLER_FLAG, DIGIO_CONTROLLER_DEV_TYPE);
    map->insert(PRESSURE_SENSOR_FLAG, PRESSURE_SENSOR_DEV_TYPE);
    map->insert(SWITCH_CONTROLLER_FLAG, SWITCH_CONTROLLER_DEV_TYPE);
    map->insert(MAGNET_PSU_FLAG, MAGNET_PSU_DEV_TYPE);
    // QHash::insert replaces the value of an existing key. Both inserts for "H" store "HTR", so
    // their order has no effect now; with a different word here, this later one would win for
    // plain heaters too.
    map->insert(HEATER_PLUS_CONTROLLER_FLAG, HEATER_CONTROLLER_DEV_TYPE);  // same "H"
    return map;
}

// Maps a configuration word to its device letter. Chained with the other table, "femto" gives "T"
// and then "TEMP", and "htr_plus" gives "H" and then "HTR". Fifteen words share twelve letters, so
// the table cannot be inverted without loss.
QHash<QString, QString>* buildDeviceTypeMap()
{
    auto* map = new QHash<QString, QString>;
    map->insert(HEATER_CONTROLLER_TOKEN, HEATER_CONTROLLER_FLAG);
    map->insert(HEATER_GASFLOW_CONTROLLER_TOKEN, HEATER_GASFLOW_CONTROLLER_FLAG);
    map->insert(GASFLOW_CONTROLLER_TOKEN, GASFLOW_CONTROLLER_FLAG);
    map->insert(DIGIO_CONTROLLER_TOKEN, DIGIO_CONTROLLER_FLAG);
    map->insert(TEMPERATURE_SENSOR_TOKEN, TEMPERATURE_SENSOR_FLAG);
    map->insert(FEMTO_TEMPERATURE_SENSOR_TOKEN, TEMPERATURE_SENSOR_FLAG);
    map->insert(LEVEL_METER_SENSOR_TOKEN, LEVEL_METER_SENSOR_FLAG);
    map->insert(PRESSURE_SENSOR_TOKEN, PRESSURE_SENSOR_FLAG);
    map->insert(TEMP_PRESSURE_SENSOR_TOKEN, PRESSURE_SENSOR_FLAG);
    map->insert(HEATER_PLUS_CONTROLLER_TOKEN, HEATER_PLUS_CONTROLLER_FLAG);
    map->insert(SWITCH_CONTROLLER_TOKEN, SWITCH_CONTROLLER_FLAG);
    map->insert(MAGNET_PSU_TOKEN, MAGNET_PSU_FLAG);
    map->insert(MAGNET_GROUP_TOKEN, MAGNET_GROUP_FLAG);
    map->insert(SPSU_GROUP_TOKEN, SPSU_GROUP_FLAG);
    map->insert(CL_TOKEN, CL_FLAG);
    return map;
}

// Builds both tables when it is created, after every text above.
struct DeviceMapsBuilder {
    DeviceMapsBuilder();
};

} // namespace

// Both pointers are constant-initialised, so they are null before any constructor runs and are not
// reset after the builder has filled them, even without the early-init mark. The hashes are not
// const: operator[] with an unknown key would add an entry, whereas value() leaves the table as it
// is.
QHash<QString, QString>* devTypeMap = nullptr;
QHash<QString, QString>* deviceTypeMap = nullptr;

// Defined below the two pointers because it assigns them. The hashes are not deleted in this file,
// so static destructors at exit do not take them away.
DeviceMapsBuilder::DeviceMapsBuilder()
{
    // Neither builder reads the other table; each needs only the texts.
    devTypeMap = buildDevTypeMap();
    deviceTypeMap = buildDeviceTypeMap();
}

// Only the construction of this object matters; it holds no data. It has the same priority as the
// texts, so position in the file decides: placed above them, it would copy strings not yet
// constructed. Without the early mark, both tables would still be null while early static objects
// elsewhere are being created.
VN_EARLY_INIT static const DeviceMapsBuilder s_deviceMapsBuilder;
