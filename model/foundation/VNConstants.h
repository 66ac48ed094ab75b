// Program-wide constants: the shared vocabulary of the program (common words,
// token lists of two-state settings, HTML markup, directory and file names,
// screen names, dialog texts) and the device vocabulary (device tokens, flags,
// device-type words, attribute keys and the two look-up tables).
//
// Names, files, tokens and markup are defined in VNConstants.cpp; the device
// vocabulary in VNDeviceConstants.cpp. Both files create their constants
// ahead of the ordinary static initialisers of the program, so another
// file's static initialiser may already read them. They are read-only,
// except testErrors, which the self-tests append to.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// ---------------------------------------------------------------------------
// Special numbers
// ---------------------------------------------------------------------------
extern const double VNInfinity;  // +infinity ("inf" read as a number)
extern const double VNNaN;       // quiet NaN: the "no value" of the model
extern const double VNLSB;       // 1e-11: smallest difference between two values that counts

// ---------------------------------------------------------------------------
// Common words
// ---------------------------------------------------------------------------
extern const QString G_OFF;        // "OFF"
extern const QString G_SOFT;       // "SOFT"
extern const QString G_ON;         // "ON"
extern const QString G_FALSE;      // "False"
extern const QString G_TRUE;       // "True"
extern const QString G_CLOSED;     // "Closed"
extern const QString G_OPEN;       // "Open"
extern const QString G_MANUAL;     // "Manual"
extern const QString G_AUTO;       // "Auto"
extern const QString G_DISABLED;   // "Disabled"
extern const QString G_FIXED;      // "Fixed"
extern const QString G_SWEEP;      // "Sweep"
extern const QString G_ABSENT;     // "None" (ABSENT_PRESENT_TOKENS[0])
extern const QString G_PRESENT;    // "Present" (ABSENT_PRESENT_TOKENS[1])
extern const QString G_BIPOLAR;    // "Bipolar"
extern const QString G_UNIPOLAR;   // "Unipolar"
extern const QString G_INTERNAL;   // "Internal"
extern const QString G_EXTERNAL;   // "External"
extern const QString G_NONE;       // "None"
extern const QString G_UNKNOWN;    // "Unknown"
extern const QString G_AMP;        // "Amp" (AMP_TESLA_TOKENS[0])
extern const QString G_TESLA;      // "Tesla" (AMP_TESLA_TOKENS[1])

// Common symbols
extern const QString G_DOT;        // "."
extern const QString G_EQUALS;     // "="
extern const QString G_TILDA;      // "~"
extern const QString G_NUMBER;     // "#"
extern const QString G_ASTERIX;    // "*"
extern const QString G_PLUS;       // "+"
extern const QString G_MINUS;      // "-"
extern const QString G_COLON;      // ":"
extern const QString G_SEMICOLON;  // ";"
extern const QString G_BAR;        // "|"
extern const QString G_LF;         // "\n"
extern const QString G_X;          // "x"

// Sample inputs for text values: a plain word and a word with digits.
extern const QString G_RANDOM1;    // "JustLetters"
extern const QString G_RANDOM2;    // "Alphanumeric" and ten digits

// ---------------------------------------------------------------------------
// Fixed arrays (the index is the value's code)
// ---------------------------------------------------------------------------
extern const QString ABSENT_PRESENT_TOKENS[2];  // "None", "Present"
extern const QString AMP_TESLA_TOKENS[2];       // "Amp", "Tesla"
extern const QString DIM_OPTIONS_TOKENS[2];     // "ON", "OFF" (display auto-dim)
extern const QString MAGNET_PSU_TOKENS[9];      // "None", "Master", "Slave1" .. "Slave7"
extern const QString PROGRESS_MESSAGE[4];       // busy-indicator frames, 3 characters each
extern const QString HOME_SCREEN_NAMES[3];      // "Home #1", "Home #2", "Home #3"

// ---------------------------------------------------------------------------
// Token lists (the position is the code; a two-state setting stores 0 or 1)
// ---------------------------------------------------------------------------
extern const QStringList ON_OFF_TOKENS;         // "OFF", "ON"
extern const QStringList TRUE_FALSE_TOKENS;     // "False", "True"
extern const QStringList OPEN_CLOSED_TOKENS;    // "Closed", "Open"
extern const QStringList MANUAL_AUTO_TOKENS;    // "Manual", "Auto"
extern const QStringList POLAR_TOKENS;          // "Unipolar", "Bipolar"
extern const QStringList REMOTE_COMM_TYPES;     // "None", "Local" (no remote interface), "Daxbus", ...
extern const QStringList REMOTE_PROTOCOL;       // "SCPI", "Legacy"
extern const QStringList KESTRIX_TYPE;          // product names, indexed by the unit kind
extern QStringList testErrors;                  // errors collected by the screen self-tests

// Names of the script token kinds, indexed by scriptOptions_t (40 entries).
extern const QStringList s_scriptTypes;

// ---------------------------------------------------------------------------
// HTML markup of definition texts: <STRONG CLASS="class">...</STRONG>
// ---------------------------------------------------------------------------
extern const QString HTM_LGND;      // class "Display"
extern const QString HTM_TRACE;     // class "Trace"
extern const QString HTM_STYLE;     // class "Style"
extern const QString HTM_SIGNAL;    // class "Signal"
extern const QString HTM_ATTR;      // class "Attribute"
extern const QString HTM_FUNC;      // class "Function"
extern const QString HTM_SYM;       // class "Symbol"
extern const QString HTM_NUMB;      // class "Number"
extern const QString HTM_FORMAT;    // class "Format"
extern const QString HTM_FORMOPT;   // class "FormatOpt"
extern const QString HTM_LIM;       // class "Limits"
extern const QString HTM_SCAL;      // class "Scaling"
extern const QString HTM_HAL;       // class "Hal"
extern const QString HTM_CMND;      // class "Command"
extern const QString HTM_COND;      // class "Condition"
extern const QString HTM_ALARM;     // class "Alarm"
extern const QString HTM_STRUCT;    // class "Structure"
extern const QString HTM_UNCODED;   // class "Uncoded"
extern const QString HTM_ERROR;     // class "Error"
extern const QString HTM_CLOSE;     // "</STRONG>"
extern const QString HTM_BRK;       // "<BR>\n"

// ---------------------------------------------------------------------------
// Pattern texts of the signal definition prefixes "time(n):" and
// "file(name<field@field>):" (compile them once where they are used).
// ---------------------------------------------------------------------------
extern const QString s_sampleDecoder;
extern const QString s_profileDecoder;

// ---------------------------------------------------------------------------
// Directories and files
// ---------------------------------------------------------------------------
extern const QString SPECIFIC_DIR;         // "Specific"
extern const QString GENERIC_DIR;          // "Generic"
extern const QString STYLES_DIR;           // "Styles"
extern const QString SCRIPTS_DIR;          // "Scripts"
extern const QString AUTO_SAVE_DIR;        // "AutoSave"
extern const QString MANAGER_CONFIG_FILE;  // "calvane.cfg", the main configuration file
extern const QString DATA_CONFIG_FILE;     // "config", inside each card directory
extern const QString ERROR_FILE;           // "errors.log"
extern const QString defaultBackground;    // "defaultBackground.bmp"
extern const QString USB_DIRECTORY;        // "/mnt/usb/"
extern const QString UPDATE_DIRECTORY;     // "Updates/"
extern const QString ROOT_DIRECTORY;       // installation directory
extern const QString START_FTP_COMMAND;    // starts the file-transfer server on port 21

// Sensor kinds and table directories
extern const QString HTT_STR;              // "HTT"
extern const QString DIODE_STR;            // "Diode"
extern const QString DUMMY_STR;            // "Dummy"
extern const QString NTC_STR;              // "NTC"
extern const QString PTC_STR;              // "PTC"
extern const QString THERMOCOUPLE_STR;     // "Thermocouple"
extern const QString PRESSURE_STR;         // "Pressure"
extern const QString RATIOMETRIC_STR;      // "Ratiometric"
extern const QString SWEEP_TABLES_STR;     // "sweep_tables"
extern const QString PID_TABLES_STR;       // "pid_tables"
extern const QString CALIB_TABLES_STR;     // "calibration_tables"

// Names of the built-in table and log structures
extern const QString LEGACY_SWEEP_STRUCT;  // "legacy Sweep"
extern const QString LOCAL_SWEEP_STRUCT;   // "Sweep Table"
extern const QString THT_STRUCT;           // "Target Heater Table"
extern const QString TFT_STRUCT;           // "Target Flow Table"
extern const QString LOG_STRUCT;           // "Log"
extern const QString CSV_SWEEP_STRUCT;     // "Csv Sweep Table"
extern const QString THERM_STRUCT;         // "Therm table"
extern const QString INV_THERM_STRUCT;     // "Inv Therm table"
extern const QString PRESS_STRUCT;         // "Pressure Table"
extern const QString PID_STRUCT;           // "PID Table"

// Unit modes (values of the unit attribute "mode")
extern const QString MODE_TEMPERATURE;     // "temperature"
extern const QString MODE_MAGNET;          // "magnet"
extern const QString MODE_SHIM_PSU;        // "shim_psu"

// Screen names (numbered names are the pattern followed by the digit)
extern const QString HOME_NAME_PATTERN;         // "Home #"
extern const QString MAGNET_DEFAULT_PATTERN;    // "Magnet #"
extern const QString MAGNET_SCREEN_NAME;        // "Magnet #1"
extern const QString MAGNET_VECTOR_PATTERN;     // "Vector #"
extern const QString VECTOR_SCREEN_NAME;        // "Vector #1"
extern const QString SHIM_PSU_SCREEN_NAME;      // "Shim PSU"
extern const QString MAGNET_SWEEP_SCREEN_NAME;  // "Magnet Sweep"
extern const QString SET_POINT_SCREEN_NAME;     // "Set Point"
extern const QString RR_LIMITS_SCREEN_NAME;     // "Ramp Rate"
extern const QString ENG_CFG_SCREEN_NAME;       // "Eng Config"

// Dialog titles and messages
extern const QString ENG_MODE_MSG;
extern const QString REM_MODE_MSG;
extern const QString FILE_BAD_ACCESS_TITLE;
extern const QString FILE_BAD_ACCESS_MSG;
extern const QString COMMS_MANAGER_NAME;
extern const QString LOAD_FROM_FILE;
extern const QString NEW_INTERFACE;
extern const QString EMPTY_TABLE_TITLE;
extern const QString EMPTY_TABLE_MSG;
extern const QString CLEAR_TABLE_TITLE;
extern const QString CLEAR_TABLE_MSG;
extern const QString REMOVE_ROW_TITLE;
extern const QString REMOVE_ROW_MSG;            // the row number follows
extern const QString INVALID_ROW_INFO_TITLE;
extern const QString INVALID_ROW_INFO_MSG;
extern const QString LAST_ROW_INCOMPLETE_TITLE;
extern const QString LAST_ROW_INCOMPLETE_MSG;
extern const QString INVALID_TABLE_TITLE;
extern const QString INVALID_TABLE_MSG;
extern const QString INVALID_CELL_2_TITLE;
extern const QString INVALID_CELL_2_MSG;
extern const QString INVALID_CELL_3_TITLE;
extern const QString INVALID_CELL_3_MSG;
extern const QString ENG_MODE_REQUIRED;

// Names of dynamic style properties set on widgets
extern const QString cssBackgroundColour;  // "backgroundColour"
extern const QString cssKestrixStyle;      // "kestrixStyle"
extern const QString cssColour;            // "colour"

// ---------------------------------------------------------------------------
// Further shared texts
// ---------------------------------------------------------------------------
// Default engineering-mode password, used only as the default of the
// password setting. Never log, print or display it.
extern const QString DEFAULT_ENG_PASSWORD;
extern const QString ENG_PASSWORD_FILE;         // ".eng_pass"

// Optional blanks, a number ("-1.5e+03", ".5", "inf", "-inf"), optional
// blanks; capture 1 is the number. The exponent's sign is optional ("1e3",
// "1e+3", "1e-3").
extern const QString NUMBER_PATTERN;

// Line markers of attribute and script files
extern const QString FILE_COMMENT_MARK;         // "#"
extern const QString FILE_DESCRIPTION_MARK;     // "'"
extern const QString FILE_TAG_MARK;             // "<"
extern const QString FILE_NAME_MARK;            // "!"
extern const QString FILE_LINE_END;             // "\n"

extern const QString ALARM_LOG_FILE;            // "/var/log/alarm"
extern const QString MESSAGE_LOG_FILE;          // "errors.log"

extern const QString Z_AXIS_NAME;               // "Z axis"

// Numeric default texts
extern const QString TEXT_10_0;                 // "10.0"
extern const QString TEXT_1_0;                  // "1.0"
extern const QString TEXT_100_0;                // "100.0"
extern const QString TEXT_UNKNOWN;              // "unknown" (lower case, unlike G_UNKNOWN)
extern const QString TEXT_10;                   // "10"
extern const QString TEXT_1;                    // "1"
extern const QString DEFAULT_FLOW_SCALE;        // ".0044333333" litres per minute per watt

extern const QString ID_WORD;                   // "id"
extern const QString DEVICE_WORD;               // "device"
extern const QString SIGNAL_WORD;               // "signal"

extern const QString SWITCH_HEATER_NAME;           // "Switch Heater"
extern const QString SWITCH_HEATER_CURRENT_50MA;   // "50.0mA"
extern const QString SWITCH_HEATER_CURRENT_100MA;  // "100.0mA"

// Keys of the LCD configuration file
extern const QString LCD_BRIGHTNESS_KEY;        // "lcd_brightness"
extern const QString AMBIENT_LIGHT_LUX_KEY;     // "ambient_light_lux"
extern const QString AMBIENT_LIGHT_POWER_KEY;   // "ambient_light_power"

extern const QString CURRENT_SELECTION_TEXT;    // "[current selection]"
extern const QString PLOT_SCREEN_NAME;          // "Plot"
extern const QString NOT_SET_TEXT;              // "Not Set"
extern const QString GAS_SCREEN_NAME;           // "Gas"
extern const QString HEATER_CFG_SCREEN_NAME;    // "Heater Cfg"
extern const QString DECIMAL_INPUT_MASK;        // "000.00;_"
extern const QString CALIBRATING_TEXT;          // "Calibrating " (trailing blank)

// The HAL configuration file and its keys
extern const QString HAL_CONFIG_FILE;             // "hal_cfg"
extern const QString HAL_MAGNET_REMOTE_PWR_CLK;   // "magnet_remote_pwr_clk"
extern const QString HAL_MAGNET_REMOTE_PWR_DATA;  // "magnet_remote_pwr_data"
extern const QString HAL_BASE_DIR;                // "base_dir"
extern const QString HAL_SPI_MASTER;              // "spi_master"
extern const QString HAL_SPI_PREFIX;              // "spi_prefix"

extern const QString LEVEL_SENSOR_DETAILS_SCREEN_NAME;  // "Level Sensor Details"
extern const QString IO_DETAILS_SCREEN_NAME;            // "Input/Output Details"
extern const QString BRISEL_SCREEN_NAME;                // "Brisel"

extern const QString MOTHER_BOARD_FLAG;         // "MB", prefix of mother-board device identifiers
extern const QString X_CURRENT_NAME;            // "X Current"
extern const QString Y_CURRENT_NAME;            // "Y Current"
extern const QString Z_CURRENT_NAME;            // "Z Current"

// ===========================================================================
// Device vocabulary (VNDeviceConstants.cpp)
// ===========================================================================
// Configuration words (board types) of the device kinds
extern const QString TEMPERATURE_SENSOR_TOKEN;         // "temperature"
extern const QString FEMTO_TEMPERATURE_SENSOR_TOKEN;   // "femto"
extern const QString PRESSURE_SENSOR_TOKEN;            // "pressure"
extern const QString TEMP_PRESSURE_SENSOR_TOKEN;       // "tempPressure"
extern const QString HEATER_CONTROLLER_TOKEN;          // "heater"
extern const QString HEATER_PLUS_CONTROLLER_TOKEN;     // "htr_plus"
extern const QString HEATER_GASFLOW_CONTROLLER_TOKEN;  // "flow"
extern const QString LEVEL_METER_SENSOR_TOKEN;         // "levelmeter"
extern const QString GASFLOW_CONTROLLER_TOKEN;         // "gasflow"
extern const QString DIGIO_CONTROLLER_TOKEN;           // "digitalIO"
extern const QString MAGNET_PSU_TOKEN;                 // "magnet"
extern const QString MAGNET_GROUP_TOKEN;               // "magnet vector"
extern const QString SPSU_GROUP_TOKEN;                 // "spsu"
extern const QString SWITCH_CONTROLLER_TOKEN;          // "shim"
extern const QString CL_TOKEN;                         // "loop"
extern const QString MISSING_TOKEN;                    // "missing"
extern const QString SEARCH_DEVICE;                    // "search"

// Device letters (flags) used in device identifiers such as "DB3.T1"
extern const QString TEMPERATURE_SENSOR_FLAG;          // "T"
extern const QString PRESSURE_SENSOR_FLAG;             // "P"
extern const QString HEATER_CONTROLLER_FLAG;           // "H"
extern const QString HEATER_PLUS_CONTROLLER_FLAG;      // "H"
extern const QString HEATER_GASFLOW_CONTROLLER_FLAG;   // "F"
extern const QString LEVEL_METER_SENSOR_FLAG;          // "L"
extern const QString GASFLOW_CONTROLLER_FLAG;          // "G"
extern const QString DIGIO_CONTROLLER_FLAG;            // "D"
extern const QString MAGNET_PSU_FLAG;                  // "M"
extern const QString MAGNET_GROUP_FLAG;                // "V"
extern const QString SPSU_GROUP_FLAG;                  // "W"
extern const QString SWITCH_CONTROLLER_FLAG;           // "S"
extern const QString CL_FLAG;                          // "loop"
extern const QString DAUGHTER_BOARD_FLAG;              // "DB"
extern const QString PID_SENSOR_FLAG;                  // "TP"
extern const QString KEITHLEY_FLAG;                    // "K"

// Device-type words of the remote catalogue and the device configuration
extern const QString TEMPERATURE_SENSOR_DEV_TYPE;         // "TEMP"
extern const QString PRESSURE_SENSOR_DEV_TYPE;            // "PRES"
extern const QString HEATER_CONTROLLER_DEV_TYPE;          // "HTR"
extern const QString HEATER_GASFLOW_CONTROLLER_DEV_TYPE;  // "FLW"
extern const QString LEVEL_METER_SENSOR_DEV_TYPE;         // "LVL"
extern const QString GASFLOW_CONTROLLER_DEV_TYPE;         // "AUX"
extern const QString DIGIO_CONTROLLER_DEV_TYPE;           // "DIO"
extern const QString MAGNET_PSU_DEV_TYPE;                 // "PSU"
extern const QString MAGNET_GROUP_DEV_TYPE;               // "PSU"
extern const QString SWITCH_CONTROLLER_DEV_TYPE;          // "SHIM"

// Look-up tables, built once before main and never freed:
// deviceTypeMap: configuration word -> device letter ("femto" -> "T");
// devTypeMap: device letter -> device-type word ("T" -> "TEMP"). Letters
// without a device-type word ("V", "W", "loop") have no entry.
extern QHash<QString, QString>* deviceTypeMap;
extern QHash<QString, QString>* devTypeMap;

// Display names of the card kinds
extern const QString GUI_CARD_TOKENS[10];

// Daughter card attributes
extern const QString DAUGHTER_BOARD_TYPE;            // "board_type"
extern const QString DAUGHTER_BOARD_NICK;            // "nickname"
extern const QString DAUGHTER_BOARD_SERIAL_NUM;      // "serial_num"
extern const QString DAUGHTER_BOARD_REVISION;        // "board_revision"
extern const QString DAUGHTER_BOARD_FIRMWARE;        // "firmware_revision"
extern const QString DAUGHTER_BOARD_SENSOR_NUM;      // "num_sensor"
extern const QString DAUGHTER_BOARD_CONTROLLER_NUM;  // "num_controller"

// Magnet power supply attributes
extern const QString MAGNET_PSU_AXIS;
extern const QString MAGNET_PSU_ROW;
extern const QString MAGNET_PSU_VOLT_TRANS_TIME;
extern const QString MAGNET_PSU_POWER_MODE;
extern const QString MAGNET_PSU_VOLT_LIMIT;
extern const QString MAGNET_PSU_CURRENT_LIMIT;
extern const QString MAGNET_PSU_CONVERSION_FACTOR;
extern const QString MAGNET_PSU_INDUCTANCE;
extern const QString MAGNET_PSU_HEATER;
extern const QString MAGNET_PSU_HEATER_CURRENT_LIMIT;
extern const QString MAGNET_PSU_SWITCH_ON_TIME;
extern const QString MAGNET_PSU_SWITCH_OFF_TIME;
extern const QString MAGNET_PSU_SWITCH_RESISTANCE;
extern const QString MAGNET_PSU_HEATER_RESISTANCE;
extern const QString MAGNET_PSU_LEAD_RESISTANCE;
extern const QString MAGNET_PSU_SAFETY_SENSOR;
extern const QString MAGNET_PSU_ON_OUTPUT;
extern const QString MAGNET_PSU_TEMP_LIMIT;
extern const QString MAGNET_PSU_LVL_LIMIT;
extern const QString MAGNET_PSU_SET_POINT;
extern const QString MAGNET_PSU_VOLT_SET_POINT;
extern const QString MAGNET_PSU_CROWBAR;
extern const QString MAGNET_PSU_SET_RATE;
extern const QString MAGNET_PSU_LEAD_RATE;
extern const QString MAGNET_PSU_CATCH_ENA;
extern const QString MAGNET_PSU_CUR_EPSILON;
extern const QString MAGNET_PSU_VOL_EPSILON;

// Magnet group attributes
extern const QString MAG_GRP_OUTPUT_TYPE;
extern const QString MAG_GRP_MAGNET_TYPE;
extern const QString MAG_GRP_SW_INTEL;
extern const QString MAG_GRP_RR_FILE;
extern const QString MAG_GRP_RUN_MODE;
extern const QString MAG_GRP_GUI_MODE;

// Shim attributes
extern const QString SHIM_GROUP_IDX;
extern const QString SHIM_SEQ_NUMBER;
extern const QString SHIM_CUR_STEP;
extern const QString SHIM_CLOSE_COUPLED;
extern const QString SHIM_SWHTR_SETPOINT;
extern const QString SHIM_SWHTR_ON_TIME;
extern const QString SHIM_PULSE_TIME;
extern const QString SHIM_SWHTR_OFF_TIME;

// Attributes of any sensor with calibration
extern const QString PID_SENSOR_SCALE;
extern const QString PID_SENSOR_OFFSET;
extern const QString PID_SENSOR_READ_SAMPLES;
extern const QString PID_SENSOR_CTRL_SAMPLES;
extern const QString PID_SENSOR_CAL_MODE;
extern const QString PID_SENSOR_CALIBRATION;
extern const QString PID_SENSOR_CAL_DATE;
extern const QString PID_SENSOR_INTERPOLATION;

// Temperature sensor attributes
extern const QString TEMPERATURE_SENSOR_TYPE;
extern const QString TEMPERATURE_SENSOR_MEAS_TYPE;
extern const QString TEMPERATURE_SENSOR_REF_TYPE;
extern const QString TEMPERATURE_SENSOR_EXCITATION;
extern const QString TEMPERATURE_SENSOR_FIELD_CORRECT;
extern const QString TEMPERATURE_SENSOR_EXCITATION_MAG;

// Pressure sensor attributes
extern const QString PRESSURE_SENSOR_TYPE;
extern const QString PRESSURE_SENSOR_MEAS_TYPE;
extern const QString PRESSURE_SENSOR_EXCITATION;
extern const QString PRESSURE_SENSOR_EXCITATION_MAG;
extern const QString PRESSURE_SENSOR_FIELD_CORRECT;

// Heater-driven gas flow attributes
extern const QString HEATER_GASFLOW_TYPE;
extern const QString HEATER_GASFLOW_RESISTANCE;
extern const QString HEATER_GASFLOW_MAX_VOLTAGE_LIMIT;
extern const QString HEATER_GAS_FLOW_SCALE;

// Heater attributes
extern const QString HEATER_TYPE;
extern const QString HEATER_RESISTANCE;
extern const QString HEATER_VOLTAGE;
extern const QString HEATER_MAX_VOLTAGE_LIMIT;
extern const QString HEATER_CAL_MODE;
extern const QString HEATER_DAC;
extern const QString HEATER_RESET;

// Level meter attributes
extern const QString LEVEL_METER_PRE_AMPLITUDE;
extern const QString LEVEL_METER_PRE_DURATION;
extern const QString LEVEL_METER_MEASURE_AMPLITUDE;
extern const QString LEVEL_METER_MEASURE_DURATION;
extern const QString LEVEL_METER_MEASURE_DELAY;
extern const QString LEVEL_METER_RESISTANCE_ZERO;
extern const QString LEVEL_METER_RESISTANCE_FULL;
extern const QString LEVEL_METER_FREQUENCY_ZERO;
extern const QString LEVEL_METER_FREQUENCY_FULL;
extern const QString LEVEL_METER_PULSE_COUNT_PERIOD;
extern const QString LEVEL_METER_LOW_NITROGEN;
extern const QString LEVEL_METER_HIGH_NITROGEN;
extern const QString LEVEL_METER_NITROGEN_REFILL;
extern const QString LEVEL_METER_LOW_HELIUM;
extern const QString LEVEL_METER_HIGH_HELIUM;
extern const QString LEVEL_METER_HELIUM_REFILL;
extern const QString LEVEL_METER_REPEAT_PERIOD_SLOW;

// Digital input and output attributes
extern const QString DIGIO_TYPE;
extern const QString DIGIO_INPUT_FLAGS;
extern const QString DIGIO_OUTPUT_FLAGS;

// Auxiliary card (gas-flow valve with stepper motor) attributes
extern const QString GASFLOW_CONTROLLER_TYPE;
extern const QString GASFLOW_CONTROLLER_MODE;
extern const QString GASFLOW_CONTROLLER_PERCENT_OPEN;
extern const QString GASFLOW_CONTROLLER_THT;
extern const QString GASFLOW_CONTROLLER_MIN_VALUE;
extern const QString GASFLOW_CONTROLLER_SCALING_FACTOR;
extern const QString GASFLOW_CONTROLLER_ERROR_SENSITIVITY;
extern const QString GASFLOW_CONTROLLER_VOLTAGE_ERROR;
extern const QString GASFLOW_CONTROLLER_VALVE_GEARING;
extern const QString GASFLOW_CONTROLLER_MAX_STEPS;
extern const QString GASFLOW_CONTROLLER_STEPS_PER_ANGLE;
extern const QString GASFLOW_CONTROLLER_MIN_POS;
extern const QString GASFLOW_CONTROLLER_MAX_POS;
extern const QString GASFLOW_CONTROLLER_LOW_LIM_SW;
extern const QString GASFLOW_CONTROLLER_HIGH_LIM_SW;
extern const QString GASFLOW_CONTROLLER_MOTOR_MODE;
extern const QString GASFLOW_CONTROLLER_MOTOR_SYNC_MODE;
extern const QString GASFLOW_CONTROLLER_MOTOR_SPEED;
extern const QString GASFLOW_CONTROLLER_MOTOR_STEPS;
extern const QString GASFLOW_CONTROLLER_MOTOR_TARGET;
extern const QString GASFLOW_CONTROLLER_STATE;

// Control loop attributes
extern const QString CL_SENSOR_UID;
extern const QString CL_HEATER_UID;
extern const QString CL_FLOW_UID;
extern const QString CL_HEATER_MODE;
extern const QString CL_FLOW_MODE;
extern const QString CL_PID_MODE;
extern const QString CL_SWEEP_MODE;
extern const QString CL_SET_POINT;
extern const QString CL_SET_RATE;
extern const QString CL_RAMP;
extern const QString CL_HEAT;
extern const QString CL_FLOW;
extern const QString CL_P;
extern const QString CL_I;
extern const QString CL_D;
extern const QString CL_PID_TABLE;
extern const QString CL_SWEEP_TABLE;
extern const QString CL_THT_FILE;
extern const QString CL_MAX_TEMPERATURE;
extern const QString CL_MAX_TEMP_ACTION;
extern const QString CL_MIN_TEMPERATURE;
extern const QString CL_CUT_OFF_UID;
