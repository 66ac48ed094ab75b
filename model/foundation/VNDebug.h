// Diagnostics: the sixteen debug blocks, the message handler that routes every
// Qt message to the system log, stack traces and the process-signal handler.
#pragma once

#include <QtGlobal>
#include <QString>
#include <csignal>
#include <cstdio>

enum VNDebugBlock_t {
    DBG_GENERIC = 0,
    DBG_ERROR = 1,
    DBG_AUTOMATION = 2,
    DBG_HAL_OUT = 3,
    DBG_HAL_IN = 4,
    DBG_COMMS = 5,
    DBG_DB = 6,
    DBG_UPDATE = 7,
    DBG_EXTENDED = 8,
    DBG_FILE = 9,
    DBG_TESTS = 10,
    DBG_SCRIPTS = 11,
    DBG_THREADS = 12,
    DBG_GPIB = 13,
    DBG_PID = 14,
    DBG_SHIMS = 15,
    DBG_BLOCK_COUNT = 16
};

// One switch per debug block; written during start-up only, read lock-free.
extern bool isDebug[DBG_BLOCK_COUNT];

class CDebugBlockNames
{
public:
    static const char* sm_pcBlockNamesArray[DBG_BLOCK_COUNT];
    static const char* const sm_pcUnknown;
    static void init();                    // fills the array once
    static const char* name(unsigned block);
};

void setDebugBlock(unsigned block, bool on);
void setAllDebugBlocks(bool on);
// "-h": "calvane debug options:" and one line per block.
void printDebugBlockList(FILE* out);

// Qt message handler: every message to the system log.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Writes the call stack of the calling thread, demangled.
void printStackTrace(FILE* out);

// Installs action for sig unless the signal is currently ignored.
void checkAndAddHandler(int sig, struct sigaction action);

// Debug line of a block: "[file:function(line)] message".
#define VN_DEBUG(block, fmt, ...)                                                    \
    do {                                                                              \
        if (isDebug[(block)])                                                         \
            qDebug("[%s:%s(%d)] " fmt, __FILE__, __func__, __LINE__, ##__VA_ARGS__); \
    } while (0)

// Warning and critical lines: "[file:function] message", never gated.
#define VN_WARNING(fmt, ...) qWarning("[%s:%s] " fmt, __FILE__, __func__, ##__VA_ARGS__)
#define VN_CRITICAL(fmt, ...) qCritical("[%s:%s] " fmt, __FILE__, __func__, ##__VA_ARGS__)
