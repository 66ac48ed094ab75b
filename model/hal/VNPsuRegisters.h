// Register map of the magnet power-supply boards on the Modbus RTU line.
//
// This header is the one definition of the boards' registers for calvane and
// for the service tools (psupeek, psupoke); it uses only the C++ standard
// library, so plain C++ programs include it without Qt.
//
// Numbering: registers are numbered from 1 within each block (input and
// holding); the index sent on the bus is the number minus 1. A 32-bit
// quantity fills two consecutive registers, high word in the lower-numbered
// register, and is named by its first register. Unsigned unless said
// otherwise. A "24-bit offset count" is a count 0..16777215 held in a 32-bit
// pair whose zero is at 8388608 (2^23).
//
// Current boards have 27 input and 26 holding registers; older firmware
// offers 21 input registers (up to the status word) and 22 holding registers
// (up to the current limit). The service tools know 21 input and 19 holding
// registers.
//
// Bus addresses: 1 the first board of the chain (the master), 2..10 further
// boards in power-chain order, 127 a board without an address yet, 83 a board
// in its boot loader. The report-slave-ID reply's first data byte is the
// address the board believes it has ('S' in the boot loader). Writing holding
// register 1 at address 127 gives that board its address.
//
// Firmware upload: one S-record is one multiple-register write starting at
// holding register 1, two characters per register, the first character of a
// pair in the low byte. "S0" to a board's own address enters the boot loader;
// every record after it (the "S0" again included) goes to address 83; "S9"
// ends the upload and restarts the board (it is then found at 127).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// ---- serial line ----------------------------------------------------------
#define MPS_SERIAL_DEVICE "/dev/ttyS2"
constexpr int MPS_SERIAL_BAUD = 115200;
constexpr char MPS_SERIAL_PARITY = 'N';
constexpr int MPS_SERIAL_DATA_BITS = 8;
constexpr int MPS_SERIAL_STOP_BITS = 1;

// ---- bus addresses --------------------------------------------------------
constexpr int MPS_ADDRESS_MASTER = 1;
constexpr int MPS_ADDRESS_LAST = 10;        // highest address of a board in the chain
constexpr int MPS_ADDRESS_DEFAULT = 127;    // board not yet addressed
constexpr int MPS_ADDRESS_BOOTLOADER = 83;  // 'S'
constexpr uint8_t MPS_BOOTLOADER_ID = 'S';

// ---- block sizes ----------------------------------------------------------
constexpr int MPS_INPUT_REG_COUNT = 27;
constexpr int MPS_HOLDING_REG_COUNT = 26;
constexpr int MPS_OLD_INPUT_REG_COUNT = 21;    // older firmware
constexpr int MPS_OLD_HOLDING_REG_COUNT = 22;  // older firmware
constexpr int MPS_TOOL_INPUT_REG_COUNT = 21;   // what the service tools show
constexpr int MPS_TOOL_HOLDING_REG_COUNT = 19;

// ---- holding registers (settings), numbered from 1 --------------------------
enum MpsHoldingRegister {
    MPS_REG_HOLD_MODBUS_ADDRESS = 1,          // 16: own bus address 1..127
    MPS_REG_HOLD_TGT_MAG_CURRENT = 2,         // 32 signed: 1 uA, -63..63 A
    MPS_REG_HOLD_TGT_VOLTAGE = 4,             // 32: 1 uV, 0..1000 V
    MPS_REG_HOLD_VOLTAGE_LIMIT = 6,           // 16: 1 mV, 0..10 V (10.00 V)
    MPS_REG_HOLD_VOLTAGE_DAMP = 7,            // 16: 0.01 %, 0..10000
    MPS_REG_HOLD_SWITCH_HTR_CURRENT = 8,      // 16: 10 uA, 0..125 mA
    MPS_REG_HOLD_SWITCH_HTR_STATE = 9,        // 16: bit 0 on
    MPS_REG_HOLD_CAL_TIME = 10,               // 32: seconds since 1970 UTC
    MPS_REG_HOLD_CAL_SERIAL = 12,             // 32
    MPS_REG_HOLD_CAL_START = 14,              // 16
    MPS_REG_HOLD_CROWBAR = 15,                // 16: bit 0 open
    MPS_REG_HOLD_RAMP_RATE = 16,              // 32: 1 uA/min, 0..1000 A/min
    MPS_REG_HOLD_MODE = 18,                   // 16: __mps_opMode_e
    MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD = 19,  // 16: 1 ms, 0..60000
    MPS_REG_HOLD_POLARITY = 20,               // 16: 0 unipolar, 1 bipolar
    MPS_REG_HOLD_CURRENT_LIMIT = 21,          // 32: 1 uA, 0..63 A
    MPS_REG_HOLD_LEAD_RAMP_RATE = 23,         // 32: 1 uA/min
    MPS_REG_HOLD_CATCH_ENABLE = 25,           // 16: 0 off, 1 on
    MPS_REG_HOLD_SPARE = 26                   // 16: unused
};

// ---- input registers (readings), numbered from 1 ----------------------------
enum MpsInputRegister {
    MPS_REG_INPUT_VERSION = 1,                  // 32: major in 1, minor in 2
    MPS_REG_INPUT_BOARD_REVISION = 3,           // 16
    MPS_REG_INPUT_BOARD_SERIAL = 4,             // 32
    MPS_REG_INPUT_UNIT_SERIAL = 6,              // 32 (also read as "DAC", 0.1 uA)
    MPS_REG_INPUT_CURRENT = 8,                  // 32: 24-bit offset count
    MPS_REG_INPUT_VOLTAGE_MV = 10,              // 16 signed: 1 mV
    MPS_REG_INPUT_SWITCH_HTR_CURRENT = 11,      // 16: 10 uA
    MPS_REG_INPUT_SWITCH_HTR_VOLTAGE = 12,      // 16: 1 mV
    MPS_REG_INPUT_PWM_VOLTAGE = 13,             // 16: 1 mV
    MPS_REG_INPUT_TEMP_RUNDOWN_RESISTOR = 14,   // 16: V = count / 1024 * 3.3
    MPS_REG_INPUT_TEMP_SENSE_RESISTOR = 15,     // 16: as 14
    MPS_REG_INPUT_TEMP_SENSE_AMP = 16,          // 16: as 14
    MPS_REG_INPUT_TEMP_POWER_AMP_1 = 17,        // 16: as 14
    MPS_REG_INPUT_TEMP_POWER_AMP_2 = 18,        // 16: as 14
    MPS_REG_INPUT_MODE = 19,                    // 16: __mps_opMode_e
    MPS_REG_INPUT_STATUS = 20,                  // 32: status bits
    MPS_REG_INPUT_VOLTAGE = 22,                 // 32: 24-bit offset count
    MPS_REG_INPUT_TGT_MAG_CURRENT = 24,         // 32 signed: as holding 2
    MPS_REG_INPUT_RAMP_RATE = 26                // 32: as holding 16
};

// ---- operating mode (holding 18, mirrored in input 19) ---------------------
enum __mps_opMode_e {
    MPS_MODE_HOLD = 0,     // output stays at its present current
    MPS_MODE_RAMP = 1,     // current moves to holding 2 at the rate of holding 16
    MPS_MODE_VOLTAGE = 2,  // output voltage driven to holding 4
    MPS_MODE_QUENCH = 3    // requested of every board of a quenched magnet
};
typedef enum __mps_opMode_e mps_opMode_t;

// ---- status word (input 20) -------------------------------------------------
constexpr uint32_t MPS_STATUS_QUENCH = 0x100;  // bit 8: quench detected
constexpr uint32_t MPS_STATUS_CATCH = 0x200;   // bit 9: magnet caught

// ---- scaling ----------------------------------------------------------------
constexpr uint32_t MPS_OFFSET_ZERO = 8388608u;  // zero of a 24-bit offset count
constexpr uint32_t MPS_OFFSET_MAX = 16777215u;
constexpr double MPS_CURRENT_AMPS_PER_COUNT = 0.0000089407;
constexpr double MPS_CURRENT_OFFSET_AMPS = 75.0;
constexpr double MPS_VOLTAGE_VOLTS_PER_COUNT = 0.00000427164;
constexpr double MPS_VOLTAGE_OFFSET_VOLTS = 35.83311347712;
constexpr double MPS_VOLTAGE_COUNTS_PER_MV = 234.102125;
constexpr double MPS_TEMP_FULL_SCALE_VOLTS = 3.3;
constexpr double MPS_TEMP_COUNTS = 1024.0;
constexpr double MPS_CURRENT_UA_PER_COUNT = 1.0;     // holding 2, 21, input 24
constexpr double MPS_DAC_UA_PER_COUNT = 0.1;         // input 6 read as "DAC"
constexpr double MPS_SWITCH_HTR_UA_PER_COUNT = 10.0;  // holding 8, input 11

// ---- register descriptions (for monitors and service tools) -----------------
struct MpsRegisterInfo {
    int number;         // from 1
    int width;          // 16 or 32
    bool isSigned;
    const char* name;   // constant name
    const char* label;  // short label of the register monitor
    const char* unit;   // unit and scaling in words
};

constexpr MpsRegisterInfo MPS_HOLDING_REGISTERS[] = {
    {1, 16, false, "MPS_REG_HOLD_MODBUS_ADDRESS", "Address", "address 1..127"},
    {2, 32, true, "MPS_REG_HOLD_TGT_MAG_CURRENT", "Tgt Curr", "uA"},
    {4, 32, false, "MPS_REG_HOLD_TGT_VOLTAGE", "Tgt Volt", "uV"},
    {6, 16, false, "MPS_REG_HOLD_VOLTAGE_LIMIT", "Volt Lim", "mV"},
    {7, 16, false, "MPS_REG_HOLD_VOLTAGE_DAMP", "Volt Damp", "0.01 %"},
    {8, 16, false, "MPS_REG_HOLD_SWITCH_HTR_CURRENT", "SW Curr", "10 uA"},
    {9, 16, false, "MPS_REG_HOLD_SWITCH_HTR_STATE", "SW State", "bit 0 on"},
    {10, 32, false, "MPS_REG_HOLD_CAL_TIME", "Cal Time", "s since 1970 UTC"},
    {12, 32, false, "MPS_REG_HOLD_CAL_SERIAL", "Cal Ser", "number"},
    {14, 16, false, "MPS_REG_HOLD_CAL_START", "Cal Start", "code"},
    {15, 16, false, "MPS_REG_HOLD_CROWBAR", "Crowbar", "bit 0 open"},
    {16, 32, false, "MPS_REG_HOLD_RAMP_RATE", "Ramp Rate", "uA/min"},
    {18, 16, false, "MPS_REG_HOLD_MODE", "Mode", "mode"},
    {19, 16, false, "MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD", "Trans", "ms"},
    {20, 16, false, "MPS_REG_HOLD_POLARITY", "Polar", "0 unipolar, 1 bipolar"},
    {21, 32, false, "MPS_REG_HOLD_CURRENT_LIMIT", "Curr Lim", "uA"},
    {23, 32, false, "MPS_REG_HOLD_LEAD_RAMP_RATE", "Lead Rate", "uA/min"},
    {25, 16, false, "MPS_REG_HOLD_CATCH_ENABLE", "Catch Ena.", "0 off, 1 on"},
    {26, 16, false, "MPS_REG_HOLD_SPARE", "Spare", "none"},
};

constexpr MpsRegisterInfo MPS_INPUT_REGISTERS[] = {
    {1, 32, false, "MPS_REG_INPUT_VERSION", "Version", "major, minor"},
    {3, 16, false, "MPS_REG_INPUT_BOARD_REVISION", "Revision", "number"},
    {4, 32, false, "MPS_REG_INPUT_BOARD_SERIAL", "Ser Num", "number"},
    {6, 32, false, "MPS_REG_INPUT_UNIT_SERIAL", "Unit", "number"},
    {8, 32, false, "MPS_REG_INPUT_CURRENT", "Current", "24-bit offset count"},
    {10, 16, true, "MPS_REG_INPUT_VOLTAGE_MV", "Volt", "mV"},
    {11, 16, false, "MPS_REG_INPUT_SWITCH_HTR_CURRENT", "SW Curr", "10 uA"},
    {12, 16, false, "MPS_REG_INPUT_SWITCH_HTR_VOLTAGE", "SW volt", "mV"},
    {13, 16, false, "MPS_REG_INPUT_PWM_VOLTAGE", "PWM Volt", "mV"},
    {14, 16, false, "MPS_REG_INPUT_TEMP_RUNDOWN_RESISTOR", "Rundown", "count / 1024 * 3.3 V"},
    {15, 16, false, "MPS_REG_INPUT_TEMP_SENSE_RESISTOR", "Sense Res", "count / 1024 * 3.3 V"},
    {16, 16, false, "MPS_REG_INPUT_TEMP_SENSE_AMP", "Sense Amp", "count / 1024 * 3.3 V"},
    {17, 16, false, "MPS_REG_INPUT_TEMP_POWER_AMP_1", "PWR1", "count / 1024 * 3.3 V"},
    {18, 16, false, "MPS_REG_INPUT_TEMP_POWER_AMP_2", "PWR2", "count / 1024 * 3.3 V"},
    {19, 16, false, "MPS_REG_INPUT_MODE", "Mode", "mode"},
    {20, 32, false, "MPS_REG_INPUT_STATUS", "Status", "bit field"},
    {22, 32, false, "MPS_REG_INPUT_VOLTAGE", "Voltage", "24-bit offset count"},
    {24, 32, true, "MPS_REG_INPUT_TGT_MAG_CURRENT", "Tgt Curr", "uA"},
    {26, 32, false, "MPS_REG_INPUT_RAMP_RATE", "Ramp Rate", "uA/min"},
};

constexpr size_t MPS_HOLDING_REGISTER_INFO_COUNT = sizeof(MPS_HOLDING_REGISTERS) / sizeof(MpsRegisterInfo);
constexpr size_t MPS_INPUT_REGISTER_INFO_COUNT = sizeof(MPS_INPUT_REGISTERS) / sizeof(MpsRegisterInfo);

// The description of a register by number, also for the low word of a pair
// (then the pair's entry is returned and *lowWord set); null when the number
// is outside the block.
inline const MpsRegisterInfo* mpsRegisterInfo(bool holding, int number, bool* lowWord = nullptr)
{
    const MpsRegisterInfo* table = holding ? MPS_HOLDING_REGISTERS : MPS_INPUT_REGISTERS;
    const size_t count = holding ? MPS_HOLDING_REGISTER_INFO_COUNT : MPS_INPUT_REGISTER_INFO_COUNT;
    for (size_t i = 0; i < count; ++i) {
        const MpsRegisterInfo& r = table[i];
        if (r.number == number || (r.width == 32 && r.number + 1 == number)) {
            if (lowWord)
                *lowWord = r.number != number;
            return &r;
        }
    }
    return nullptr;
}

// The monitor label of a register ("" for the low word of a pair or a number
// outside the block).
inline const char* mpsRegisterLabel(bool holding, int number)
{
    bool low = false;
    const MpsRegisterInfo* r = mpsRegisterInfo(holding, number, &low);
    return (r && !low) ? r->label : "";
}

// ---- frames --------------------------------------------------------------------
// The CRC-16 of a Modbus RTU frame (sent low byte first).
inline uint16_t mpsFrameCrc(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// ---- words and pairs ----------------------------------------------------------
inline uint32_t mpsJoinWords(uint16_t high, uint16_t low)
{
    return (uint32_t(high) << 16) | low;
}
inline uint16_t mpsHighWord(uint32_t value) { return uint16_t(value >> 16); }
inline uint16_t mpsLowWord(uint32_t value) { return uint16_t(value & 0xFFFFu); }
// A signed 32-bit register pair (holding 2, input 24) from its unsigned form.
inline int32_t mpsSignedPair(uint32_t value)
{
    return value >= 0x80000000u ? int32_t(int64_t(value) - 0x100000000LL) : int32_t(value);
}
inline int16_t mpsSignedWord(uint16_t value)
{
    return value >= 0x8000u ? int16_t(int32_t(value) - 0x10000) : int16_t(value);
}

// ---- conversions ----------------------------------------------------------------
// Output current (input 8) in amperes from its 24-bit offset count.
inline double mpsCurrentAmps(uint32_t count)
{
    return MPS_CURRENT_AMPS_PER_COUNT * double(count) - MPS_CURRENT_OFFSET_AMPS;
}
// The count of input 8 for a current in amperes, clamped to the 24-bit range.
inline uint32_t mpsCurrentCount(double amps)
{
    double c = std::floor((amps + MPS_CURRENT_OFFSET_AMPS) / MPS_CURRENT_AMPS_PER_COUNT + 0.5);
    if (!(c > 0))
        return 0;
    return c > double(MPS_OFFSET_MAX) ? MPS_OFFSET_MAX : uint32_t(c);
}
// Output voltage (input 22) in volts from its 24-bit offset count.
inline double mpsVoltageVolts(uint32_t count)
{
    return MPS_VOLTAGE_VOLTS_PER_COUNT * double(count) - MPS_VOLTAGE_OFFSET_VOLTS;
}
// The count of input 22 for a 16-bit voltage in millivolts.
inline uint32_t mpsVoltageCountFromMillivolts(double millivolts)
{
    double c = millivolts * MPS_VOLTAGE_COUNTS_PER_MV + double(MPS_OFFSET_ZERO);
    if (!(c > 0))
        return 0;
    return c >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(c);
}
// A temperature-sensor reading (inputs 14-18) in volts.
inline double mpsTemperatureVolts(uint16_t count)
{
    return double(count) / MPS_TEMP_COUNTS * MPS_TEMP_FULL_SCALE_VOLTS;
}

// Voltage damping (holding 7, 0.01 % counts, 0..10000) from the magnet
// inductance in henries, truncated toward zero like every register value
// (2 H gives 9934, not 9935); a hair of slack keeps exact figures such as
// 9950 for 1 H from falling one count short.
inline int mpsDampingFromInductance(double henries)
{
    double percent;
    if (!(henries > 0))
        percent = 100.0;
    else if (henries > 10.0)
        percent = 148.0 - 49.0 * std::log10(henries);
    else
        percent = 99.5 - 0.5 * std::log10(henries);
    double counts = std::trunc(percent * 100.0 + 1e-9);
    if (counts < 0)
        counts = 0;
    if (counts > 10000)
        counts = 10000;
    return int(counts);
}
// The inductance in henries read back from a damping of holding 7.
inline double mpsInductanceFromDamping(int dampingCounts)
{
    double d = dampingCounts / 100.0;
    if (d < 99.0)
        return std::pow(10.0, (148.0 - d) / 49.0);
    return std::pow(10.0, 2.0 * (99.5 - d));
}

// ---- S-records ----------------------------------------------------------------
constexpr int MPS_SRECORD_MAX_CHARS = 50;

// Packs a record into registers, two characters each, the first of a pair in
// the low byte; an odd last character is not sent. Returns the register count
// (size / 2); regs must hold that many.
inline int mpsPackRecord(const char* record, size_t size, uint16_t* regs)
{
    const int count = int(size / 2);
    for (int i = 0; i < count; ++i)
        regs[i] = uint16_t(uint8_t(record[2 * i])) | uint16_t(uint16_t(uint8_t(record[2 * i + 1])) << 8);
    return count;
}
// The characters of packed registers (2 per register) into text, which must
// hold 2 * count characters.
inline void mpsUnpackRecord(const uint16_t* regs, int count, char* text)
{
    for (int i = 0; i < count; ++i) {
        text[2 * i] = char(regs[i] & 0xFF);
        text[2 * i + 1] = char(regs[i] >> 8);
    }
}
