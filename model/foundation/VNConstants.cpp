// Program-wide constants: names, files, tokens and markup.
//
// Every text constant here is created in the first (earliest) group of static
// initialisers, ahead of the ordinary static objects of the other files, so
// that those may use them. Within this file constants are created in the
// order they appear, so a constant that copies another is defined after it.
#include "VNConstants.h"

#include <limits>

#if defined(__GNUC__)
// Lower priorities run first, and those up to 100 are reserved for the implementation, so 101 is
// the earliest a program may ask for. The attribute is accepted only on objects of class type at
// namespace scope, which is why the doubles below go without it. Between two files that both use
// 101 no order is promised, so an initialiser there must not read these constants.
#define VN_EARLY_INIT [[gnu::init_priority(101)]]
#else
#define VN_EARLY_INIT
#endif

// The name gets external linkage from its extern declaration in the header; a const defined here
// without one would be private to this file. The text must be a string literal, and adjacent
// literals are joined into one. Lists and arrays are written out in full because commas inside
// braces would split the macro's arguments.
#define VN_TEXT(name, text) VN_EARLY_INIT const QString name = QStringLiteral(text)

// Special numbers (constant-initialised, usable at any time)
const double VNInfinity = std::numeric_limits<double>::infinity();
// NaN compares unequal to everything, itself included, so test for it with an isnan function and
// not with ==.
const double VNNaN = std::numeric_limits<double>::quiet_NaN();
const double VNLSB = 1e-11;

// Sources of copies come first.
VN_EARLY_INIT const QString ABSENT_PRESENT_TOKENS[2] = {QStringLiteral("None"),
                                                        QStringLiteral("Present")};
// Has to stay above G_AMP and G_TESLA, which copy its entries 0 and 1 while the program starts.
VN_EARLY_INIT const QString AMP_TESLA_TOKENS[2] = {QStringLiteral("Amp"), QStringLiteral("Tesla")};

// Common words
VN_TEXT(G_OFF, "OFF");
VN_TEXT(G_SOFT, "SOFT");
VN_TEXT(G_ON, "ON");
VN_TEXT(G_FALSE, "False");
VN_TEXT(G_TRUE, "True");
VN_TEXT(G_CLOSED, "Closed");
VN_TEXT(G_OPEN, "Open");
VN_TEXT(G_MANUAL, "Manual");
VN_TEXT(G_AUTO, "Auto");
VN_TEXT(G_DISABLED, "Disabled");
VN_TEXT(G_FIXED, "Fixed");
VN_TEXT(G_SWEEP, "Sweep");
// Copies entry 0, so the text is "None", equal to G_NONE; a comparison cannot tell the two
// constants apart.
VN_EARLY_INIT const QString G_ABSENT = ABSENT_PRESENT_TOKENS[0];
VN_EARLY_INIT const QString G_PRESENT = ABSENT_PRESENT_TOKENS[1];
VN_TEXT(G_BIPOLAR, "Bipolar");
VN_TEXT(G_UNIPOLAR, "Unipolar");
VN_TEXT(G_INTERNAL, "Internal");
VN_TEXT(G_EXTERNAL, "External");
VN_TEXT(G_NONE, "None");
VN_TEXT(G_UNKNOWN, "Unknown");
VN_EARLY_INIT const QString G_AMP = AMP_TESLA_TOKENS[0];
VN_EARLY_INIT const QString G_TESLA = AMP_TESLA_TOKENS[1];

// Common symbols
VN_TEXT(G_DOT, ".");
VN_TEXT(G_EQUALS, "=");
VN_TEXT(G_TILDA, "~");
VN_TEXT(G_NUMBER, "#");
VN_TEXT(G_ASTERIX, "*");
VN_TEXT(G_PLUS, "+");
VN_TEXT(G_MINUS, "-");
VN_TEXT(G_COLON, ":");
VN_TEXT(G_SEMICOLON, ";");
VN_TEXT(G_BAR, "|");
VN_TEXT(G_LF, "\n");
VN_TEXT(G_X, "x");

VN_TEXT(G_RANDOM1, "JustLetters");
VN_TEXT(G_RANDOM2, "Alphanumeric3141592653");

// Fixed arrays
VN_EARLY_INIT const QString DIM_OPTIONS_TOKENS[2] = {QStringLiteral("ON"), QStringLiteral("OFF")};
// Entry 0 copies G_NONE, which must therefore be defined above. From index 2 on, the slave's
// number is the index less one: index 2 is "Slave1" and index 8 is "Slave7". The size is repeated
// in the header, so a longer list has to change in both places.
VN_EARLY_INIT const QString MAGNET_PSU_TOKENS[9] = {
    G_NONE,
    QStringLiteral("Master"),
    QStringLiteral("Slave1"),
    QStringLiteral("Slave2"),
    QStringLiteral("Slave3"),
    QStringLiteral("Slave4"),
    QStringLiteral("Slave5"),
    QStringLiteral("Slave6"),
    QStringLiteral("Slave7"),
};
// The index is the number of dots shown, and blanks fill each frame up to three characters, so the
// text keeps its length from frame to frame: index 2 is two dots and one blank.
VN_EARLY_INIT const QString PROGRESS_MESSAGE[4] = {QStringLiteral("   "), QStringLiteral(".  "),
                                                   QStringLiteral(".. "), QStringLiteral("...")};

// Token lists
VN_EARLY_INIT const QStringList ON_OFF_TOKENS = {QStringLiteral("OFF"), QStringLiteral("ON")};
// The negative word comes first here, as in ON_OFF_TOKENS, so code 0 is "False".
// DIM_OPTIONS_TOKENS above runs the other way, with "ON" at 0, so an index into one must not be
// used on the other.
VN_EARLY_INIT const QStringList TRUE_FALSE_TOKENS = {QStringLiteral("False"), QStringLiteral("True")};
VN_EARLY_INIT const QStringList OPEN_CLOSED_TOKENS = {QStringLiteral("Closed"),
                                                      QStringLiteral("Open")};
VN_EARLY_INIT const QStringList MANUAL_AUTO_TOKENS = {QStringLiteral("Manual"),
                                                      QStringLiteral("Auto")};
VN_EARLY_INIT const QStringList POLAR_TOKENS = {QStringLiteral("Unipolar"),
                                                QStringLiteral("Bipolar")};
// The codes follow from the order: "None" is 0, "Daxbus" is 2 and "GPIB" is 5. An entry put in
// anywhere but at the end shifts the codes of those after it.
VN_EARLY_INIT const QStringList REMOTE_COMM_TYPES = {
    QStringLiteral("None"),     QStringLiteral("Local"), QStringLiteral("Daxbus"),
    QStringLiteral("Ethernet"), QStringLiteral("USB"),   QStringLiteral("GPIB"),
};
VN_EARLY_INIT const QStringList REMOTE_PROTOCOL = {QStringLiteral("SCPI"), QStringLiteral("Legacy")};
VN_EARLY_INIT const QStringList KESTRIX_TYPE = {
    QStringLiteral("KESTRIX ZRV"),      // temperature controller
    QStringLiteral("KESTRIX KWD"),      // magnet power supply
    QStringLiteral("KESTRIX DROVANE"),  // gas jet
    QStringLiteral("KESTRIX BRISEL"),   // helium-3 insert
    QStringLiteral("KESTRIX NQF"),      // shim power supply
};
// Not const, because it is filled at run time; it starts empty. QStringList does no locking of its
// own, so appending from several threads needs a lock outside it.
VN_EARLY_INIT QStringList testErrors;

// With two names to a row, the index is twice the row (counted from 0) plus the column: "Signal"
// opens row 7 and so has index 14, and "Close Format" is the last at 39. A new kind must take the
// same position here as in the enumeration, or the names after it no longer fit their values.
VN_EARLY_INIT const QStringList s_scriptTypes = {
    QStringLiteral("None"),             QStringLiteral("Error"),
    QStringLiteral("Legend"),           QStringLiteral("Trace"),
    QStringLiteral("Signal Parent"),    QStringLiteral("Legend Parent"),
    QStringLiteral("Trace Parent"),     QStringLiteral("Structure Parent"),
    QStringLiteral("Pen"),              QStringLiteral("Font"),
    QStringLiteral("Alignment"),        QStringLiteral("Image"),
    QStringLiteral("Color"),            QStringLiteral("Size"),
    QStringLiteral("Signal"),           QStringLiteral("Attribute"),
    QStringLiteral("Function"),         QStringLiteral("Operator"),
    QStringLiteral("Number"),           QStringLiteral("Format"),
    QStringLiteral("Format Options"),   QStringLiteral("Name Format"),
    QStringLiteral("Control Options"),  QStringLiteral("Limits"),
    QStringLiteral("Scaling"),          QStringLiteral("Position"),
    QStringLiteral("Dimensions"),       QStringLiteral("Hal"),
    QStringLiteral("Hal Options"),      QStringLiteral("Command"),
    QStringLiteral("Condition"),        QStringLiteral("Alarm"),
    QStringLiteral("Structure"),        QStringLiteral("Base"),
    QStringLiteral("Polynomial"),       QStringLiteral("Close Polynomial"),
    QStringLiteral("Shift"),            QStringLiteral("Close Shift"),
    QStringLiteral("Open Format"),      QStringLiteral("Close Format"),
};

// HTML markup
#define VN_HTM(name, cls) VN_TEXT(name, "<STRONG CLASS=\"" cls "\">")
// The class word is pasted between two fixed literals, so it must itself be a literal. Each of
// these constants only opens an element; the text that uses one has to add HTM_CLOSE after the
// marked words.
VN_HTM(HTM_LGND, "Display");
VN_HTM(HTM_TRACE, "Trace");
VN_HTM(HTM_STYLE, "Style");
VN_HTM(HTM_SIGNAL, "Signal");
VN_HTM(HTM_ATTR, "Attribute");
VN_HTM(HTM_FUNC, "Function");
VN_HTM(HTM_SYM, "Symbol");
VN_HTM(HTM_NUMB, "Number");
VN_HTM(HTM_FORMAT, "Format");
VN_HTM(HTM_FORMOPT, "FormatOpt");
VN_HTM(HTM_LIM, "Limits");
VN_HTM(HTM_SCAL, "Scaling");
VN_HTM(HTM_HAL, "Hal");
VN_HTM(HTM_CMND, "Command");
VN_HTM(HTM_COND, "Condition");
VN_HTM(HTM_ALARM, "Alarm");
VN_HTM(HTM_STRUCT, "Structure");
VN_HTM(HTM_UNCODED, "Uncoded");
VN_HTM(HTM_ERROR, "Error");
#undef VN_HTM
VN_TEXT(HTM_CLOSE, "</STRONG>");
// The line feed only breaks the source text; HTML treats it as white space, and the tag makes the
// visible break.
VN_TEXT(HTM_BRK, "<BR>\n");

// Signal definition prefixes
VN_TEXT(s_sampleDecoder, R"re(^(time\()(\d*)(\)?\:*)(?:\s*))re");
// Capture 2 is the file name, 4 and 6 are the fields before and after the "@", and the rest hold
// punctuation. "file(run1<T@B>):" gives "run1", "T" and "B"; "file(run1):" leaves captures 3 to 6
// empty. The name needs at least one character, unlike the digits in the pattern before. Adding or
// removing a capturing group renumbers those after it.
VN_TEXT(s_profileDecoder,
        R"re(^(file\()([^\)\<]+)(\<?)([^\)\>@]*)(@?)([^\)\>]*)(\>?\)?\:*)(?:\s*))re");

// Directories and files
VN_TEXT(SPECIFIC_DIR, "Specific");
VN_TEXT(GENERIC_DIR, "Generic");
VN_TEXT(STYLES_DIR, "Styles");
VN_TEXT(SCRIPTS_DIR, "Scripts");
VN_TEXT(AUTO_SAVE_DIR, "AutoSave");
VN_TEXT(MANAGER_CONFIG_FILE, "calvane.cfg");
VN_TEXT(DATA_CONFIG_FILE, "config");
VN_TEXT(ERROR_FILE, "errors.log");
VN_TEXT(defaultBackground, "defaultBackground.bmp");
// This path and the next two end in a slash, so a name can be appended directly; the directory
// words above have none and need a separator. UPDATE_DIRECTORY is relative and needs a base in
// front.
VN_TEXT(USB_DIRECTORY, "/mnt/usb/");
VN_TEXT(UPDATE_DIRECTORY, "Updates/");
VN_TEXT(ROOT_DIRECTORY, "/opt/VelnorInstruments/calvane/");
// tcpsvd listens on port 21 on every IPv4 interface and starts an ftpd for each connection. On
// Linux, binding a port below 1024 normally takes root rights or the matching capability.
VN_TEXT(START_FTP_COMMAND, "tcpsvd -vE 0.0.0.0 21 ftpd");

// Sensor kinds and table directories
VN_TEXT(HTT_STR, "HTT");
VN_TEXT(DIODE_STR, "Diode");
VN_TEXT(DUMMY_STR, "Dummy");
VN_TEXT(NTC_STR, "NTC");
VN_TEXT(PTC_STR, "PTC");
VN_TEXT(THERMOCOUPLE_STR, "Thermocouple");
VN_TEXT(PRESSURE_STR, "Pressure");
VN_TEXT(RATIOMETRIC_STR, "Ratiometric");
VN_TEXT(SWEEP_TABLES_STR, "sweep_tables");
VN_TEXT(PID_TABLES_STR, "pid_tables");
VN_TEXT(CALIB_TABLES_STR, "calibration_tables");

// Table and log structures
VN_TEXT(LEGACY_SWEEP_STRUCT, "legacy Sweep");
VN_TEXT(LOCAL_SWEEP_STRUCT, "Sweep Table");
VN_TEXT(THT_STRUCT, "Target Heater Table");
VN_TEXT(TFT_STRUCT, "Target Flow Table");
VN_TEXT(LOG_STRUCT, "Log");
VN_TEXT(CSV_SWEEP_STRUCT, "Csv Sweep Table");
// The lower-case "table" here and in the next name differs from "Pressure Table". QString's == is
// case-sensitive, so a look-up by name needs the exact spelling.
VN_TEXT(THERM_STRUCT, "Therm table");
VN_TEXT(INV_THERM_STRUCT, "Inv Therm table");
VN_TEXT(PRESS_STRUCT, "Pressure Table");
VN_TEXT(PID_STRUCT, "PID Table");

// Unit modes
VN_TEXT(MODE_TEMPERATURE, "temperature");
VN_TEXT(MODE_MAGNET, "magnet");
VN_TEXT(MODE_SHIM_PSU, "shim_psu");

// Screen names
VN_TEXT(HOME_NAME_PATTERN, "Home #");
// Joined at start-up from the pattern, which must be defined above. The index counts from 0 but
// the shown digit from 1: index 0 is "Home #1".
VN_EARLY_INIT const QString HOME_SCREEN_NAMES[3] = {HOME_NAME_PATTERN + QLatin1Char('1'),
                                                    HOME_NAME_PATTERN + QLatin1Char('2'),
                                                    HOME_NAME_PATTERN + QLatin1Char('3')};
VN_TEXT(MAGNET_DEFAULT_PATTERN, "Magnet #");
VN_EARLY_INIT const QString MAGNET_SCREEN_NAME = MAGNET_DEFAULT_PATTERN + QLatin1Char('1');
VN_TEXT(MAGNET_VECTOR_PATTERN, "Vector #");
VN_EARLY_INIT const QString VECTOR_SCREEN_NAME = MAGNET_VECTOR_PATTERN + QLatin1Char('1');
VN_TEXT(SHIM_PSU_SCREEN_NAME, "Shim PSU");
VN_TEXT(MAGNET_SWEEP_SCREEN_NAME, "Magnet Sweep");
VN_TEXT(SET_POINT_SCREEN_NAME, "Set Point");
VN_TEXT(RR_LIMITS_SCREEN_NAME, "Ramp Rate");
VN_TEXT(ENG_CFG_SCREEN_NAME, "Eng Config");

// Dialog titles and messages
VN_TEXT(ENG_MODE_MSG, "Editable in Engineering Mode only");
VN_TEXT(REM_MODE_MSG, "Remote User");
VN_TEXT(FILE_BAD_ACCESS_TITLE, "Failed to access file");
VN_TEXT(FILE_BAD_ACCESS_MSG, "Unable to access file.");
VN_TEXT(COMMS_MANAGER_NAME, "Interface Manager");
VN_TEXT(LOAD_FROM_FILE, "Load From File...");
VN_TEXT(NEW_INTERFACE, "New Interface...");
VN_TEXT(EMPTY_TABLE_TITLE, "Table is empty");
VN_TEXT(EMPTY_TABLE_MSG, "Unable to remove row. Table is empty.");
VN_TEXT(CLEAR_TABLE_TITLE, "Clear table");
VN_TEXT(CLEAR_TABLE_MSG,
        "Current table contents will be cleared and updates will not be saved. Proceed? ");
VN_TEXT(REMOVE_ROW_TITLE, "Remove table row");
VN_TEXT(REMOVE_ROW_MSG, "Are you sure you want to remove row ");
VN_TEXT(INVALID_ROW_INFO_TITLE, "Invalid table row index");
VN_TEXT(INVALID_ROW_INFO_MSG,
        "Tap on the desired table row index(on the leftmost column) to select a row.");
VN_TEXT(LAST_ROW_INCOMPLETE_TITLE, "Last row not filled");
VN_TEXT(LAST_ROW_INCOMPLETE_MSG,
        "Fill up the cells in the last row of the table before adding new row.");
VN_TEXT(INVALID_TABLE_TITLE, "Invalid table.");
VN_TEXT(INVALID_TABLE_MSG, "Please check that the values entered in the table are correct.");
VN_TEXT(INVALID_CELL_2_TITLE, "Invalid Cell 2 value");
// The wording asks for strictly rising values: 5 followed by 5 is refused, 5 followed by 6 is not.
VN_TEXT(INVALID_CELL_2_MSG,
        "The value in Cell 2 is equal or is lesser than the value in Cell 1.\n"
        "Please ensure that value in Cell 2 > Cell 1.");
VN_TEXT(INVALID_CELL_3_TITLE, "Invalid Cell 3 value");
VN_TEXT(INVALID_CELL_3_MSG,
        "The value in Cell 3 is equal or is lesser than the value in Cell 2.\n"
        "Please ensure that value in Cell 3 > Cell 2.");
VN_TEXT(ENG_MODE_REQUIRED,
        "This parameter can only be changed in engineering mode.\n"
        "Navigate to Settings | Access-Level tab to enter the engineering mode.");

// Dynamic style properties
VN_TEXT(cssBackgroundColour, "backgroundColour");
// Style sheet selectors match a property by its exact name, so the spelling must agree with the
// sheets. Qt does not restyle a polished widget when such a property changes; its style has to be
// unpolished and polished again.
VN_TEXT(cssKestrixStyle, "kestrixStyle");
VN_TEXT(cssColour, "colour");

// Further shared texts.
// The default engineering password: only the default of the password
// setting. It must never be logged, printed or shown.
VN_TEXT(DEFAULT_ENG_PASSWORD, "kqx947");
// The leading dot makes it a hidden file on Linux, left out of ordinary directory listings.
VN_TEXT(ENG_PASSWORD_FILE, ".eng_pass");

// Capture 2 is the exponent with its letter: "e+03" in "-1.5e+03", empty when there is none. The
// pattern has no anchors and finds 4.2 inside "T 4.2 K", so checking that a whole text is a number
// takes an exact match.
VN_TEXT(NUMBER_PATTERN, R"re((?:\s*)([-+]?[.\d]+([eE][+-]?\d+)?|[-]?inf)(?:\s*))re");

VN_TEXT(FILE_COMMENT_MARK, "#");
VN_TEXT(FILE_DESCRIPTION_MARK, "'");
VN_TEXT(FILE_TAG_MARK, "<");
VN_TEXT(FILE_NAME_MARK, "!");
VN_TEXT(FILE_LINE_END, "\n");

VN_TEXT(ALARM_LOG_FILE, "/var/log/alarm");
// Same text as ERROR_FILE but a separate constant, so a rename must change both to keep them
// equal. Unlike ALARM_LOG_FILE it is a relative name, and resolves against the working directory
// unless a base is put in front.
VN_TEXT(MESSAGE_LOG_FILE, "errors.log");

VN_TEXT(Z_AXIS_NAME, "Z axis");

// These are texts, so the decimals count: "10.0" and TEXT_10's "10" are the same number but
// unequal strings.
VN_TEXT(TEXT_10_0, "10.0");
VN_TEXT(TEXT_1_0, "1.0");
VN_TEXT(TEXT_100_0, "100.0");
VN_TEXT(TEXT_UNKNOWN, "unknown");
VN_TEXT(TEXT_10, "10");
VN_TEXT(TEXT_1, "1");
// At 30 watts this scale gives about 0.133 litres per minute. NUMBER_PATTERN accepts the missing
// leading zero, since its number may begin with a dot.
VN_TEXT(DEFAULT_FLOW_SCALE, ".0044333333");

VN_TEXT(ID_WORD, "id");
VN_TEXT(DEVICE_WORD, "device");
VN_TEXT(SIGNAL_WORD, "signal");

VN_TEXT(SWITCH_HEATER_NAME, "Switch Heater");
VN_TEXT(SWITCH_HEATER_CURRENT_50MA, "50.0mA");
VN_TEXT(SWITCH_HEATER_CURRENT_100MA, "100.0mA");

// Keys are matched as text: if one changes here, a value stored under the old key is no longer
// found.
VN_TEXT(LCD_BRIGHTNESS_KEY, "lcd_brightness");
VN_TEXT(AMBIENT_LIGHT_LUX_KEY, "ambient_light_lux");
VN_TEXT(AMBIENT_LIGHT_POWER_KEY, "ambient_light_power");

VN_TEXT(CURRENT_SELECTION_TEXT, "[current selection]");
VN_TEXT(PLOT_SCREEN_NAME, "Plot");
VN_TEXT(NOT_SET_TEXT, "Not Set");
VN_TEXT(GAS_SCREEN_NAME, "Gas");
VN_TEXT(HEATER_CFG_SCREEN_NAME, "Heater Cfg");
// In a Qt input mask each 0 permits a digit without requiring it, and the part after the semicolon
// is the character shown for blanks. The field takes up to 999.99 and no sign; left empty, it
// still reads as ".", so check the conversion to a number.
VN_TEXT(DECIMAL_INPUT_MASK, "000.00;_");
VN_TEXT(CALIBRATING_TEXT, "Calibrating ");

VN_TEXT(HAL_CONFIG_FILE, "hal_cfg");
VN_TEXT(HAL_MAGNET_REMOTE_PWR_CLK, "magnet_remote_pwr_clk");
VN_TEXT(HAL_MAGNET_REMOTE_PWR_DATA, "magnet_remote_pwr_data");
VN_TEXT(HAL_BASE_DIR, "base_dir");
VN_TEXT(HAL_SPI_MASTER, "spi_master");
VN_TEXT(HAL_SPI_PREFIX, "spi_prefix");

VN_TEXT(LEVEL_SENSOR_DETAILS_SCREEN_NAME, "Level Sensor Details");
VN_TEXT(IO_DETAILS_SCREEN_NAME, "Input/Output Details");
VN_TEXT(BRISEL_SCREEN_NAME, "Brisel");

// Counterpart of DAUGHTER_BOARD_FLAG ("DB"), which is defined with the device vocabulary; the two
// must stay different for the prefix to tell the boards apart.
VN_TEXT(MOTHER_BOARD_FLAG, "MB");
VN_TEXT(X_CURRENT_NAME, "X Current");
VN_TEXT(Y_CURRENT_NAME, "Y Current");
VN_TEXT(Z_CURRENT_NAME, "Z Current");
