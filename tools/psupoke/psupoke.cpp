// psupoke: writes one holding register of a magnet power-supply board over
// Modbus RTU, converting a value in engineering units into the register's
// integer form; 32-bit quantities go to two registers, high word first.
// Register addresses are the bus addresses (from 0).
#include "PsuLine.h"
#include "VNPsuRegisters.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace psutool;

namespace {

constexpr int kExitUsage = 255;

enum Conversion_t {
    CONV_INTEGER,    // the integer itself, one register
    CONV_SCALED,     // value / unit, one register
    CONV_SIGNED32,   // value / unit as a signed 32-bit pair
    CONV_UNSIGNED32, // value / unit as an unsigned 32-bit pair
    CONV_SECONDS,    // integer seconds, written as milliseconds
};

struct PokeRule
{
    int number; // register number of the map (from 1)
    Conversion_t conversion;
    double unit;
};

// The registers psupoke writes and how; every other address is refused.
const PokeRule kRules[] = {
    {MPS_REG_HOLD_MODBUS_ADDRESS, CONV_INTEGER, 1},
    {MPS_REG_HOLD_TGT_MAG_CURRENT, CONV_SIGNED32, 0.000001},
    {MPS_REG_HOLD_TGT_VOLTAGE, CONV_SIGNED32, 0.000001},
    {MPS_REG_HOLD_VOLTAGE_LIMIT, CONV_SCALED, 0.001},
    {MPS_REG_HOLD_VOLTAGE_DAMP, CONV_SCALED, 0.01},
    {MPS_REG_HOLD_SWITCH_HTR_CURRENT, CONV_SCALED, 0.00001},
    {MPS_REG_HOLD_SWITCH_HTR_STATE, CONV_INTEGER, 1},
    {MPS_REG_HOLD_CAL_TIME, CONV_INTEGER, 1},
    {MPS_REG_HOLD_CAL_TIME + 1, CONV_INTEGER, 1},
    {MPS_REG_HOLD_CAL_SERIAL, CONV_INTEGER, 1},
    {MPS_REG_HOLD_CAL_SERIAL + 1, CONV_INTEGER, 1},
    {MPS_REG_HOLD_CAL_START, CONV_INTEGER, 1},
    {MPS_REG_HOLD_CROWBAR, CONV_INTEGER, 1},
    {MPS_REG_HOLD_RAMP_RATE, CONV_UNSIGNED32, 0.000001},
    {MPS_REG_HOLD_MODE, CONV_INTEGER, 1},
    {MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD, CONV_SECONDS, 1},
};

const PokeRule* RuleFor(long address)
{
    for (const PokeRule& rule : kRules) {
        if (rule.number - 1 == address)
            return &rule;
    }
    return nullptr;
}

// A value in units: read in single precision, divided in double precision,
// rounded to single precision, truncated toward zero. False when the text is
// not a number or the result lies outside [min, max].
bool ScaledValue(const char* text, double unit, double min, double max, int64_t& result)
{
    if (!*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    const float scaled = float(double(value) / unit);
    if (!std::isfinite(scaled))
        return false;
    const double truncated = std::trunc(double(scaled));
    if (truncated < min || truncated > max)
        return false;
    result = int64_t(truncated);
    return true;
}

// The register values to write, in order (high word first for pairs).
bool Convert(const PokeRule& rule, const char* text, uint16_t words[2], int& count)
{
    long integer = 0;
    int64_t value = 0;
    count = 1;
    switch (rule.conversion) {
    case CONV_INTEGER:
        if (!ParseInteger(text, 0, 0xFFFF, integer))
            return false;
        words[0] = uint16_t(integer);
        return true;
    case CONV_SECONDS:
        if (!ParseInteger(text, 0, 0xFFFF / 1000, integer))
            return false;
        words[0] = uint16_t(integer * 1000);
        return true;
    case CONV_SCALED:
        if (!ScaledValue(text, rule.unit, 0, 0xFFFF, value))
            return false;
        words[0] = uint16_t(value);
        return true;
    case CONV_SIGNED32:
    case CONV_UNSIGNED32: {
        const bool isSigned = rule.conversion == CONV_SIGNED32;
        if (!ScaledValue(text, rule.unit, isSigned ? -2147483648.0 : 0.0,
                         isSigned ? 2147483647.0 : 4294967295.0, value))
            return false;
        const uint32_t pair = uint32_t(value);
        words[0] = mpsHighWord(pair);
        words[1] = mpsLowWord(pair);
        count = 2;
        return true;
    }
    }
    return false;
}

bool setHoldingRegister(modbus_t* ctx, int board, uint16_t value, int address)
{
    std::printf("%04X[%04X]=%04X\n", board, address, value);
    std::fflush(stdout);
    if (modbus_write_register(ctx, address, value) == 1)
        return true;
    std::printf("Error setting holding register %04X[%04X]\n", board, address);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    long address = 0;
    int board = MPS_ADDRESS_DEFAULT;
    if (argc < 3 || argc > 4 || !ParseInteger(argv[1], -0x7FFFFFFFL, 0x7FFFFFFFL, address)
        || (argc == 4 && !ParseBoardId(argv[3], board))) {
        std::fprintf(stderr, "Usage: %s <regAddr> <value> <boardId>\n", argv[0]);
        return kExitUsage;
    }

    modbus_t* ctx = ConnectBoard(board, false);
    if (!ctx)
        return EXIT_FAILURE;

    int rc = EXIT_SUCCESS;
    const PokeRule* rule = RuleFor(address);
    uint16_t words[2] = {};
    int count = 0;
    if (!rule) {
        std::fprintf(stderr, "Invalid register address [%04X]", unsigned(address));
        rc = EXIT_FAILURE;
    } else if (!Convert(*rule, argv[2], words, count)) {
        std::fprintf(stderr, "Invalid value [%s] for register [%04X]\n", argv[2], unsigned(address));
        rc = EXIT_FAILURE;
    } else {
        // Both halves of a pair are written, even when the first fails.
        for (int i = 0; i < count; ++i) {
            if (!setHoldingRegister(ctx, board, words[i], int(address) + i))
                rc = EXIT_FAILURE;
        }
    }
    std::fflush(stdout);
    modbus_close(ctx);
    modbus_free(ctx);
    return rc;
}
