#include "VNProcessSignals.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

struct sigaction vnAction;

namespace {

int s_pipe[2] = {-1, -1};
char s_logIdent[128] = "calvane";

std::function<bool(bool)> s_usbHook;
std::function<void()> s_refreshHook;
std::function<void(const QString&, const QString&)> s_termDialogHook;
std::function<void()> s_termHook;

// --- async-signal-safe helpers -------------------------------------------

size_t safeLength(const char* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

void safeAppend(char* buffer, size_t size, size_t* used, const char* text)
{
    for (size_t i = 0; text[i] && *used + 1 < size; ++i)
        buffer[(*used)++] = text[i];
    buffer[*used] = '\0';
}

void safeAppendNumber(char* buffer, size_t size, size_t* used, long value)
{
    char digits[24];
    int n = 0;
    unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 22);
    if (value < 0)
        digits[n++] = '-';
    char reversed[24];
    for (int i = 0; i < n; ++i)
        reversed[i] = digits[n - 1 - i];
    reversed[n] = '\0';
    safeAppend(buffer, size, used, reversed);
}

void safeWrite(int fd, const char* text)
{
    size_t left = safeLength(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// One emergency line to the system log (and standard error) without syslog(3),
// which may not be called from a signal handler.
void safeFatalLine(const char* text)
{
    char line[512];
    size_t used = 0;
    line[0] = '\0';
    safeAppend(line, sizeof line, &used, s_logIdent);
    safeAppend(line, sizeof line, &used, "[");
    safeAppendNumber(line, sizeof line, &used, long(::getpid()));
    safeAppend(line, sizeof line, &used, "]: <FATAL> ");
    safeAppend(line, sizeof line, &used, text);
    safeAppend(line, sizeof line, &used, "\n");
    safeWrite(STDERR_FILENO, line);

    // facility user (1 << 3), priority emergency (0)
    char record[600];
    size_t recordUsed = 0;
    record[0] = '\0';
    safeAppend(record, sizeof record, &recordUsed, "<8>");
    safeAppend(record, sizeof record, &recordUsed, line);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const char path[] = "/dev/log";
    std::memcpy(address.sun_path, path, sizeof path);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0)
        (void)::send(fd, record, recordUsed > 0 ? recordUsed - 1 : 0, MSG_NOSIGNAL);
    ::close(fd);
}

// Only sigaction(2) here: this runs inside the handler.
void resetToDefault(int sig)
{
    struct sigaction none;
    std::memset(&none, 0, sizeof none);
    none.sa_handler = SIG_DFL;
    sigemptyset(&none.sa_mask);
    (void)::sigaction(sig, &none, nullptr);
}

} // namespace

void checkAndAddHandler(int sig, struct sigaction action)
{
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        return;
    if (::sigaction(sig, &action, nullptr) != 0) {
        // Not from a signal handler: the handler only passes actions that cannot fail.
        qWarning("[%s:%s] Error adding signal handler for %d", __FILE__, "checkAndAddHandler", sig);
    }
}

void vnSignalHandler(int sig)
{
    const int savedErrno = errno;
    // The USB helper's signals come in bursts: their handler stays in place
    // throughout (the kernel holds a second one back while this one runs).
    // Every other signal ends the process, so a second one finds the default.
    if (sig != SIGUSR1 && sig != SIGUSR2)
        resetToDefault(sig);

    if (sig == SIGSEGV) {
        // The frames as the C library prints them; demangling is not safe here.
        void* addresses[64];
        safeWrite(STDERR_FILENO, "stack trace:\n");
        const int count = backtrace(addresses, 64);
        if (count <= 0)
            safeWrite(STDERR_FILENO, "  <empty, possibly corrupt>\n");
        else
            backtrace_symbols_fd(addresses + 1, count - 1, STDERR_FILENO);
        safeFatalLine("Segmentation fault, application terminating");
        resetToDefault(SIGABRT);
        std::abort();
    }

    if (s_pipe[1] >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        (void)!::write(s_pipe[1], &byte, 1);
    }
    errno = savedErrno;
}

void VNProcessSignals::prepare(const char* logIdent)
{
    if (logIdent) {
        std::strncpy(s_logIdent, logIdent, sizeof s_logIdent - 1);
        s_logIdent[sizeof s_logIdent - 1] = '\0';
    }
    // Load the unwinder now: its first use may allocate.
    void* warmUp[2];
    backtrace(warmUp, 2);

    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_pipe[0] = s_pipe[1] = -1;
        qWarning("[%s:%s] No pipe for process signals", __FILE__, "prepare");
    }
}

VNProcessSignals* VNProcessSignals::getInstance()
{
    static VNProcessSignals* instance = new VNProcessSignals;
    return instance;
}

VNProcessSignals::VNProcessSignals() : m_notifier(nullptr)
{
    if (s_pipe[0] >= 0) {
        m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &VNProcessSignals::readPipe);
    }
}

void VNProcessSignals::setUsbHooks(std::function<bool(bool)> usbHook, std::function<void()> refreshHook)
{
    s_usbHook = std::move(usbHook);
    s_refreshHook = std::move(refreshHook);
}

void VNProcessSignals::setTermDialogHook(std::function<void(const QString&, const QString&)> hook)
{
    s_termDialogHook = std::move(hook);
}

void VNProcessSignals::setTermHook(std::function<void()> hook)
{
    s_termHook = std::move(hook);
}

void VNProcessSignals::readPipe()
{
    unsigned char bytes[32];
    ssize_t n;
    while ((n = ::read(s_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            handle(bytes[i]);
    }
}

void VNProcessSignals::handle(int sig)
{
    switch (sig) {
    case SIGINT:
        qFatal("Process Interrupted");
    case SIGQUIT:
        qWarning("[%s:%s] Process Quit by user", __FILE__, "vnSignalHandler");
        break;
    case SIGABRT:
        qFatal("abort() received, process ending");
    case SIGTERM: {
        if (s_termHook) {
            qInfo("TERM signal received: closing");
            // The next TERM ends the program at once (the handler put the
            // default action back).
            s_termHook();
            break;
        }
        const QString title = QStringLiteral("TERM signal received");
        const QString text = QStringLiteral("Closing application...");
        // The panel shows why the program stops (its hook, set at start-up);
        // without one the reason is only logged.
        if (s_termDialogHook)
            s_termDialogHook(title, text);
        else
            qWarning("%s: %s", VN_CSTR(title), VN_CSTR(text));
        qFatal("Process terminated");
    }
    case SIGUSR1:
    case SIGUSR2: {
        const bool inserted = sig == SIGUSR1;
        const bool changed = s_usbHook ? s_usbHook(inserted) : true;
        // Here, in the main thread: the refresh touches widgets.
        if ((changed || !inserted) && s_refreshHook)
            s_refreshHook();
        break;
    }
    default:
        break;
    }
}
