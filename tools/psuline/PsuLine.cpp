/*
 * Opens the Modbus RTU line to one board and turns command-line text into numbers. Board text goes
 * through ParseBoardId, which narrows ParseInteger to the board range, before ConnectBoard uses it
 * as the slave address. A context from ConnectBoard belongs to the caller, who closes and frees
 * it.
 */
#include "PsuLine.h"

#include "VNPsuRegisters.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace psutool {

namespace {
constexpr int kLowestBoard = 1;
constexpr int kHighestBoard = 247;
} // namespace

const char* PsuDevicePath()
{
    const char* path = std::getenv("PSU_MODBUS_DEVICE");
    return path && *path ? path : MPS_SERIAL_DEVICE;
}

modbus_t* ConnectBoard(int board, bool trace)
{
    modbus_t* ctx = modbus_new_rtu(PsuDevicePath(), MPS_SERIAL_BAUD, MPS_SERIAL_PARITY,
                                   MPS_SERIAL_DATA_BITS, MPS_SERIAL_STOP_BITS);
    if (ctx && modbus_set_slave(ctx, board) == 0) {
        modbus_set_debug(ctx, trace ? TRUE : FALSE);
        if (modbus_connect(ctx) == 0)
            return ctx;
    }
    if (ctx)
        modbus_free(ctx);
    std::printf("Modbus Error, connection failed\n");
    std::fflush(stdout);
    return nullptr;
}

bool ParseInteger(const char* text, long min, long max, long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old value would look like an overflow.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // Text such as "12x" stops at the x and fails; value then stays untouched.
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ParseBoardId(const char* text, int& board)
{
    long value = 0;
    if (!ParseInteger(text, kLowestBoard, kHighestBoard, value))
        return false;
    board = int(value);
    return true;
}

long LeadingInteger(const char* text)
{
    return std::strtol(text, nullptr, 10);
}

} // namespace psutool
