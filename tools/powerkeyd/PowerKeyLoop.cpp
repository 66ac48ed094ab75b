/*
 * Turns signals and input records into log lines and a shutdown call. A handler counts signals in
 * s_received; ReportSignals, run at the top of each pass of RunEventLoop, brings s_reported level
 * with it and logs one line per step. The loop then reads a block of records for HandleEvents, or
 * pauses and reopens when the read gives nothing. InstallSignalHandlers has to run before the
 * loop, or the default action of these signals ends the process.
 */
#include "PowerKeyLoop.h"

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace powerkey {

const char* const kDaemonName = "powerkeyd";

namespace {

const int kHandledSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr int kSignalCount = int(sizeof(kHandledSignals) / sizeof(kHandledSignals[0]));

// Written only by the handler (the other handled signals are blocked while it
// runs); the loop compares them with what it has reported.
volatile sig_atomic_t s_received[kSignalCount];
sig_atomic_t s_reported[kSignalCount];

extern "C" void signal_handler(int sig)
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (kHandledSignals[i] == sig)
            s_received[i] = s_received[i] + 1;
    }
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // vsnprintf cuts longer text to 255 characters and still terminates it.
    char line[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

void reportSignal(int sig, const LoopIo& io)
{
    switch (sig) {
    case SIGHUP:
        io.log(LOG_WARNING, "Received SIGHUP signal.");
        break;
    case SIGTERM:
        io.log(LOG_WARNING, "Received SIGTERM signal.");
        break;
    // SIGINT and SIGQUIT end up here, although they have a handler.
    default:
        io.log(LOG_WARNING, format("Unhandled signal (%d) %s", sig, strsignal(sig)));
        break;
    }
}

} // namespace

void InstallSignalHandlers()
{
    struct sigaction action{};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    for (int sig : kHandledSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0;
    for (int sig : kHandledSignals)
        sigaction(sig, &action, nullptr);
}

void ReportSignals(const LoopIo& io)
{
    for (int i = 0; i < kSignalCount; ++i) {
        // One snapshot bounds the loop: with 3 received and 1 reported it logs two lines, and a
        // signal that arrives meanwhile waits for the next call.
        const sig_atomic_t received = s_received[i];
        while (s_reported[i] != received) {
            ++s_reported[i];
            reportSignal(kHandledSignals[i], io);
        }
    }
}

bool HandleEvents(const unsigned char* data, size_t size, const LoopIo& io)
{
    // The division drops a partial record at the end: with 24-byte records, 60 bytes give 2.
    const size_t records = size / EVENT_SIZE;
    for (size_t i = 0; i < records; ++i) {
        struct input_event event;
        // Copied out because a byte buffer need not be aligned for input_event.
        std::memcpy(&event, data + i * EVENT_SIZE, EVENT_SIZE);
        if (event.type == EV_SYN) {
            io.log(LOG_INFO, format("Event[%d]: --- %s ---\n", int(i),
                                    event.code == SYN_REPORT ? "Report Sync" : "Config Sync"));
            continue;
        }
        io.log(LOG_INFO, format("Event[%d]: type %d, code %d, value %d\n", int(i), int(event.type),
                                int(event.code), int(event.value)));
        // A key release (0) or autorepeat (2) is only logged.
        if (event.value == TC_PWR_OFF_STATE) {
            io.log(LOG_INFO, format("%s daemon Power down now", kDaemonName));
            io.shutdown();
            return true;
        }
    }
    return false;
}

int RunEventLoop(int fd, const LoopIo& io)
{
    unsigned char buffer[EVENT_ARRAY_SIZE * EVENT_SIZE];
    for (;;) {
        // Comes before keepRunning, so signals already counted are logged even if the loop ends
        // here.
        ReportSignals(io);
        if (!io.keepRunning())
            return fd;
        const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (n < 0 && errno == EINTR)
            continue; // a signal: reported above, then read again
        if (n <= 0) {
            // End of file or a failure: wait, then start over on a fresh descriptor.
            io.pause();
            if (fd >= 0)
                ::close(fd);
            fd = io.reopen();
            continue;
        }
        io.log(LOG_INFO, format("Read size=%d ; Struct size=%d", int(n), int(EVENT_SIZE)));
        // The result is ignored: after a press, reading goes on until keepRunning says no.
        HandleEvents(buffer, size_t(n), io);
    }
}

} // namespace powerkey
