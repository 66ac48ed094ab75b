// psupeek: reads a magnet power-supply board's holding or input registers
// over Modbus RTU and prints them decoded, or prints one register raw.
// Register addresses are the bus addresses (from 0).
#include "PsuLine.h"
#include "VNPsuRegisters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace psutool;

namespace {

// The largest value an exit status can carry; it keeps wrong usage apart from EXIT_FAILURE, which
// stands for a failed connection or read.
constexpr int kExitUsage = 255;

// Bus address of a register of the map (which counts from 1).
constexpr int addr(int number)
{
    // Also the index into a block that was read from bus address 0: register 1 is element 0.
    return number - 1;
}

void ShowUsage(const char* program)
{
    std::fprintf(stderr, "Usage: %s <input>\n", program);
    std::fprintf(stderr, "       %s <input> <boardId>\n", program);
    std::fprintf(stderr, "       %s <input> <regAddr> <boardId>\n", program);
    std::fprintf(stderr, "<input> = 0 for holding registers\n");
    std::fprintf(stderr, "        = 1 for input registers\n");
}

// Reads count registers from start; prints the read error line when fewer come.
bool getHoldingRegister(modbus_t* ctx, int board, int start, int count, uint16_t* dest)
{
    // libmodbus returns the number of registers read or -1, so one comparison catches both a
    // failure and a short read.
    if (modbus_read_registers(ctx, start, count, dest) == count)
        return true;
    std::printf("Error reading holding register %04X[%04X...%04X]\n", board, start, start + count);
    return false;
}

// Works like getHoldingRegister, but input registers are a separate Modbus table with its own read
// function, so the same address names a different register there.
bool getInputRegister(modbus_t* ctx, int board, int start, int count, uint16_t* dest)
{
    if (modbus_read_input_registers(ctx, start, count, dest) == count)
        return true;
    std::printf("Error reading input register %04X[%04X...%04X]\n", board, start, start + count);
    return false;
}

// The 32-bit pair that starts at the register number (high word first).
uint32_t get32bit(const uint16_t* regs, int number)
{
    // Also touches the element after number, so number must not be the last register of the block.
    return mpsJoinWords(regs[addr(number)], regs[addr(number) + 1]);
}

// Needs the whole holding block read from bus address 0, because addr() indexes straight into it.
// The brackets show the raw registers in hex, and what follows them is the decoded value.
void printHolding(const uint16_t* h)
{
    const uint16_t address = h[addr(MPS_REG_HOLD_MODBUS_ADDRESS)];
    std::printf("Modbus Address           = [%02X]\t\t%d\n", address, address);

    // Counts millionths of an ampere: 1500000 prints as 1.500000 A. The step through float is
    // exact only up to 16777216 counts, so the last digits of larger values can be rounded.
    const int32_t current = mpsSignedPair(get32bit(h, MPS_REG_HOLD_TGT_MAG_CURRENT));
    std::printf("Target Current           = [%04X%04X]\t%.6f A\n", h[addr(MPS_REG_HOLD_TGT_MAG_CURRENT)],
                h[addr(MPS_REG_HOLD_TGT_MAG_CURRENT) + 1], double(float(current) * 0.000001f));

    const int32_t voltage = mpsSignedPair(get32bit(h, MPS_REG_HOLD_TGT_VOLTAGE));
    std::printf("Target Voltage           = [%04X%04X]\t%.6f V\n", h[addr(MPS_REG_HOLD_TGT_VOLTAGE)],
                h[addr(MPS_REG_HOLD_TGT_VOLTAGE) + 1], double(float(voltage) * 0.000001f));

    // In thousandths of a volt: 5000 prints as 5.000 V.
    const uint16_t limit = h[addr(MPS_REG_HOLD_VOLTAGE_LIMIT)];
    std::printf("Voltage Limit            = [%04X]\t%.3f V\n", limit, double(float(limit) * 0.001f));

    // In hundredths of a percent: 2500 prints as 25.00 %.
    const uint16_t damp = h[addr(MPS_REG_HOLD_VOLTAGE_DAMP)];
    std::printf("Voltage Damp             = [%04X]\t%.2f %%\n", damp, double(float(damp) * 0.01f));

    // One count is 10 microamperes, hence the extra factor: 2500 becomes 25000 millionths and
    // prints as 0.025000 A.
    const uint16_t heater = h[addr(MPS_REG_HOLD_SWITCH_HTR_CURRENT)];
    std::printf("Switch Heater Current    = [%04X]\t%.6f A\n", heater,
                double(float(heater) * 10.0f * 0.000001f));

    // Bit 0 alone decides between on and off; other bits show up only in the hex.
    const uint16_t heaterState = h[addr(MPS_REG_HOLD_SWITCH_HTR_STATE)];
    std::printf("Switch Heater State      = [%04X]\t%s\n", heaterState, (heaterState & 1) ? "on" : "off");

    std::printf("Cal Time                 = [%04X%04X]\n", h[addr(MPS_REG_HOLD_CAL_TIME)],
                h[addr(MPS_REG_HOLD_CAL_TIME) + 1]);
    std::printf("Serial Num               = [%04X%04X]\n", h[addr(MPS_REG_HOLD_CAL_SERIAL)],
                h[addr(MPS_REG_HOLD_CAL_SERIAL) + 1]);
    std::printf("Cal Start                = [%04X]\n", h[addr(MPS_REG_HOLD_CAL_START)]);

    const uint16_t crowbar = h[addr(MPS_REG_HOLD_CROWBAR)];
    std::printf("Crowbar Relay State      = [%04X]\t%s\n", crowbar, (crowbar & 1) ? "open" : "closed");

    const int32_t rate = mpsSignedPair(get32bit(h, MPS_REG_HOLD_RAMP_RATE));
    std::printf("Rate Amp/min             = [%04X%04X]\t%f\n", h[addr(MPS_REG_HOLD_RAMP_RATE)],
                h[addr(MPS_REG_HOLD_RAMP_RATE) + 1], double(float(rate) * 0.000001f));

    const uint16_t mode = h[addr(MPS_REG_HOLD_MODE)];
    std::printf("Mode                     = [%04X]\t%s\n", mode, (mode & 1) ? "ramping" : "holding");

    // Milliseconds shown as whole seconds; the cast cuts the fraction, so 2999 prints as 2.
    const uint16_t transient = h[addr(MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD)];
    std::printf("Voltage transient period = [%04X]\t%d\n", transient, int(float(transient) * 0.001f));
}

// Like printHolding, relies on a full block from bus address 0, here of the input registers.
void printInput(const uint16_t* in)
{
    std::printf("Version                 = %d.%d\n", in[addr(MPS_REG_INPUT_VERSION)],
                in[addr(MPS_REG_INPUT_VERSION) + 1]);
    std::printf("Board Revision          = %d\n", in[addr(MPS_REG_INPUT_BOARD_REVISION)]);
    std::printf("Board Serial            = %04X%04X\n", in[addr(MPS_REG_INPUT_BOARD_SERIAL)],
                in[addr(MPS_REG_INPUT_BOARD_SERIAL) + 1]);
    std::printf("Unit Serial             = %04X%04X\n\n", in[addr(MPS_REG_INPUT_UNIT_SERIAL)],
                in[addr(MPS_REG_INPUT_UNIT_SERIAL) + 1]);

    // The full 24-bit count spans -75 A to 75 A.
    const uint32_t count = get32bit(in, MPS_REG_INPUT_CURRENT);
    // Maps the count linearly: 0 gives -75 A, half of MPS_OFFSET_MAX gives 0 A and MPS_OFFSET_MAX
    // gives 75 A. The sum is done in double and narrowed to float only for printing.
    const double amps = double(count) * (2.0 * MPS_CURRENT_OFFSET_AMPS) / double(MPS_OFFSET_MAX)
                      - MPS_CURRENT_OFFSET_AMPS;
    std::printf("Current                 = [%04X%04X]\t%.6f A\n", in[addr(MPS_REG_INPUT_CURRENT)],
                in[addr(MPS_REG_INPUT_CURRENT) + 1], double(float(amps)));

    // The hex shows the raw word, while the volts pass through mpsSignedWord first; the heater and
    // PWM voltages below are taken as unsigned.
    const uint16_t volts = in[addr(MPS_REG_INPUT_VOLTAGE_MV)];
    std::printf("Voltage                 = [%04X]\t%.3f V\n", volts,
                double(float(mpsSignedWord(volts)) * 0.001f));
    const uint16_t heater = in[addr(MPS_REG_INPUT_SWITCH_HTR_CURRENT)];
    std::printf("Switch Heater Current   = [%04X]\t%.6f A\n", heater, double(float(heater) * 10.0f * 0.000001f));
    const uint16_t heaterVolts = in[addr(MPS_REG_INPUT_SWITCH_HTR_VOLTAGE)];
    std::printf("Switch Heater Voltage   = [%04X]\t%.6f V\n", heaterVolts, double(float(heaterVolts) * 0.001f));
    const uint16_t pwm = in[addr(MPS_REG_INPUT_PWM_VOLTAGE)];
    std::printf("PWM Voltage             = [%04X]\t%.6f V\n", pwm, double(float(pwm) * 0.001f));
    // Mode and Status are printed as raw hex only, without decoding.
    std::printf("Mode                    = [%04X]\n", in[addr(MPS_REG_INPUT_MODE)]);
    std::printf("Status                  = [%04X%04X]\n", in[addr(MPS_REG_INPUT_STATUS)],
                in[addr(MPS_REG_INPUT_STATUS) + 1]);

    // Pairs a register number with its complete printf format. The loop below passes the raw word
    // and then a double, so each format needs one integer and one floating-point conversion in
    // that order.
    struct Sensor
    {
        int number;
        const char* format;
    };
    static const Sensor sensors[] = {
        {MPS_REG_INPUT_TEMP_RUNDOWN_RESISTOR, "\tRundown Resistor  = [%04X]\t%f V\n"},
        {MPS_REG_INPUT_TEMP_SENSE_RESISTOR, "\tSense Resistor    = [%04X]\t%f V\n"},
        {MPS_REG_INPUT_TEMP_SENSE_AMP, "\tSense Amp         = [%04X]\t%f V\n"},
        {MPS_REG_INPUT_TEMP_POWER_AMP_1, "\tPower Amp #1      = [%04X]\t%f V\n"},
        {MPS_REG_INPUT_TEMP_POWER_AMP_2, "\tPower Amp #2      = [%04X]\t%f V\n"},
    };
    // No line break here: the first sensor's format starts with a tab and continues this line.
    std::printf("Temperature");
    for (const Sensor& sensor : sensors) {
        const uint16_t value = in[addr(sensor.number)];
        // The second figure is what mpsTemperatureVolts returns, labelled in volts and not in
        // degrees.
        std::printf(sensor.format, value, double(float(mpsTemperatureVolts(value))));
    }
}

} // namespace

// One argument prints the whole table of the default board, two pick another board, and three read
// a single register, with the address before the board.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        ShowUsage(argv[0]);
        return kExitUsage;
    }
    // Only 0 selects the holding registers, but LeadingInteger also gives 0 for text without
    // digits; other numbers select the input registers.
    const bool holding = LeadingInteger(argv[1]) == 0;
    int board = MPS_ADDRESS_DEFAULT;
    long start = 0;
    int count = holding ? MPS_TOOL_HOLDING_REG_COUNT : MPS_TOOL_INPUT_REG_COUNT;
    bool ok = true;
    if (argc == 3)
        ok = ParseBoardId(argv[2], board);
    if (argc == 4) {
        // The address is typed in decimal but printed in hex: 16 comes back as 0010. ParseBoardId
        // runs only if the address was accepted.
        ok = ParseInteger(argv[2], 0, 0xFFFF, start) && ParseBoardId(argv[3], board);
        count = 1;
    }
    // Checked before connecting, so bad arguments never open the serial line.
    if (!ok) {
        ShowUsage(argv[0]);
        return kExitUsage;
    }

    // With trace on, libmodbus also prints the bytes of the messages it exchanges.
    modbus_t* ctx = ConnectBoard(board, true);
    if (!ctx)
        return EXIT_FAILURE;

    // Sized for the larger of the two tables, so either read fits.
    uint16_t regs[MPS_TOOL_INPUT_REG_COUNT > MPS_TOOL_HOLDING_REG_COUNT ? MPS_TOOL_INPUT_REG_COUNT
                                                                        : MPS_TOOL_HOLDING_REG_COUNT] = {};
    const bool read = holding ? getHoldingRegister(ctx, board, int(start), count, regs)
                              : getInputRegister(ctx, board, int(start), count, regs);
    if (read) {
        // A count of 1 marks the single-register form; the table printers index far beyond element
        // 0 and must not run on it.
        if (count == 1)
            std::printf("%04X = %04X\n", unsigned(start), regs[0]);
        else if (holding)
            printHolding(regs);
        else
            printInput(regs);
    }
    std::fflush(stdout);
    modbus_close(ctx);
    modbus_free(ctx);
    // The result is returned only after the cleanup above, so a failed read also closes and frees
    // the context.
    return read ? EXIT_SUCCESS : EXIT_FAILURE;
}
