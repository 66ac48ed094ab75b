// What psupeek and psupoke share: the RTU line to one power-supply board and
// the reading of their command-line numbers.
#pragma once

#include <modbus.h>

namespace psutool {

// "/dev/ttyS2", or the serial device that PSU_MODBUS_DEVICE names.
const char* PsuDevicePath();

// Opens the line to board (libmodbus trace on or off); on failure prints
// "Modbus Error, connection failed" on standard output and returns null.
modbus_t* ConnectBoard(int board, bool trace);

// A decimal integer that fills the whole text (no sign for nothing, no
// trailing characters), within [min, max].
bool ParseInteger(const char* text, long min, long max, long& value);
// A board address: 1 to 247 (0 is the broadcast address, which nothing answers).
bool ParseBoardId(const char* text, int& board);
// The leading decimal digits of text (with an optional sign); 0 without digits.
long LeadingInteger(const char* text);

} // namespace psutool
