// The event loop of powerkeyd: reads input-event records from the power
// button's device, logs them and shuts the system down on a key press. The
// loop works on a descriptor and reaches the outside only through LoopIo, so
// that it can run on a pipe.
#pragma once

#include <cstddef>
#include <functional>
#include <linux/input.h>
#include <string>

namespace powerkey {

extern const char* const kDaemonName;

// The event value of a key press; it powers the system down.
constexpr int TC_PWR_OFF_STATE = 1;
// Records asked for by one read.
constexpr int EVENT_ARRAY_SIZE = 2;
// One record as this host's kernel writes it.
constexpr size_t EVENT_SIZE = sizeof(struct input_event);

struct LoopIo
{
    // One log line with its syslog priority.
    std::function<void(int priority, const std::string& line)> log;
    // Runs the shutdown command and waits for it to return.
    std::function<void()> shutdown;
    // Waits before a failed or empty read is retried.
    std::function<void()> pause;
    // Opens the device again after a failed or empty read: a descriptor or -1.
    std::function<int()> reopen;
    // Asked before every read; false ends the loop.
    std::function<bool()> keepRunning;
};

// Installs the handler for SIGHUP, SIGTERM, SIGINT and SIGQUIT. The handler
// only counts the signal; the loop writes the log lines. Without SA_RESTART,
// so that a blocked read returns.
void InstallSignalHandlers();
// Logs the signals counted since the last call.
void ReportSignals(const LoopIo& io);

// Logs the records of one read of size bytes; returns true when a press
// started the shutdown (the rest of the read is then skipped).
bool HandleEvents(const unsigned char* data, size_t size, const LoopIo& io);

// Reads and handles events on fd until io.keepRunning() says no; returns the
// descriptor in use then (reopened ones included; -1 if none is open).
int RunEventLoop(int fd, const LoopIo& io);

} // namespace powerkey
