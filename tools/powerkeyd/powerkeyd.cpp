// powerkeyd: a daemon that waits for the power button and runs "poweroff"
// when it is pressed. Everything it sees goes to the system log.
#include "PowerKeyLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace powerkey;

namespace {

const char* devicePath()
{
    const char* path = std::getenv("POWERKEY_DEVICE");
    return path && *path ? path : "/dev/input/event0";
}

int openDevice()
{
    return ::open(devicePath(), O_RDONLY | O_CLOEXEC);
}

void logLine(int priority, const std::string& line)
{
    syslog(priority, "%s", line.c_str());
}

// About a second, finished after interruptions by signals.
void pauseBeforeRetry()
{
    struct timespec left{1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Standard streams lead nowhere from here on; /dev/null keeps descriptors
// 0 to 2 taken, so the device never becomes a child's standard input.
void detachStandardStreams()
{
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            ::close(null);
    }
}

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: powerkeyd [-h]\n"
                 "Starts a daemon that waits for the power button on /dev/input/event0 (or the\n"
                 "device POWERKEY_DEVICE names) and runs \"poweroff\" when it is pressed. It\n"
                 "logs to the system log (facility daemon); stop it with SIGKILL (SIGTERM,\n"
                 "SIGHUP, SIGINT and SIGQUIT are only logged).\n"
                 "  -h, --help  this text; the daemon is not started\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument is a question, never a start: a mistyped option must not
    // leave a daemon that powers the machine down.
    if (argc > 1) {
        const std::string first = argv[1];
        const bool help = argc == 2 && (first == "-h" || first == "--help");
        usage(help ? stdout : stderr);
        return help ? EXIT_SUCCESS : 2;
    }

    openlog(kDaemonName, LOG_PID, LOG_DAEMON);
    InstallSignalHandlers();
    syslog(LOG_INFO, "%s daemon starting up", kDaemonName);

    const pid_t pid = fork();
    if (pid < 0)
        return EXIT_FAILURE;
    if (pid > 0)
        return EXIT_SUCCESS;

    umask(0);
    if (setsid() < 0)
        return EXIT_FAILURE;
    if (chdir("/") != 0)
        return EXIT_FAILURE;
    detachStandardStreams();

    const int fd = openDevice();
    if (fd < 0) {
        syslog(LOG_INFO, "%s Unable to open %s", kDaemonName, devicePath());
        syslog(LOG_INFO, "%s daemon exiting", kDaemonName);
        return EXIT_SUCCESS;
    }

    LoopIo io;
    io.log = logLine;
    io.shutdown = [] {
        if (std::system("poweroff") != 0)
            syslog(LOG_WARNING, "%s poweroff failed", kDaemonName);
    };
    io.pause = pauseBeforeRetry;
    io.reopen = openDevice;
    io.keepRunning = [] { return true; };
    RunEventLoop(fd, io);
    return EXIT_SUCCESS;
}
