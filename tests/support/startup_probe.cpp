// A small program around the start-up function, for the tests and the
// start-up benchmark. Run in a unit directory:
//
//   vn_startup_probe [bare] [answer ignore|abort|retry]
//
// It makes the application and the signal factory and, unless "bare", runs
// the start-up function (data model) in hardware simulation with its
// "Fatal Failure" boxes answered as told (by default nobody answers). At the
// first turn of the event loop it prints one line on standard output,
// "started ms=<time since the process began> rss_kb=<VmRSS>", and exits
// with 0; when the start-up function gives an exit code it exits with that.
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNPanelHooks.h"
#include "VNSignalFactory.h"
#include "VNStartup.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

QMessageBox::StandardButton s_answer = QMessageBox::NoButton;

QMessageBox::StandardButton answer(const QString& message)
{
    std::fprintf(stderr, "box: %s\n", qPrintable(message));
    return s_answer;
}

// Milliseconds since the process began (its start time in /proc).
double sinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Field 22 (start time in clock ticks since boot), counted after the
    // command name's closing parenthesis.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startTicks / ticks) * 1000.0;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    VNGui::registerWithModel();
    const QStringList args = app.arguments();
    const bool bare = args.contains(QStringLiteral("bare"));
    const int at = int(args.indexOf(QStringLiteral("answer")));
    if (at > 0) {
        const QString how = args.value(at + 1);
        s_answer = how == QLatin1String("abort")   ? QMessageBox::Abort
                   : how == QLatin1String("retry") ? QMessageBox::Retry
                                                   : QMessageBox::Ignore;
        VNStartup::setFatalAnswerer(answer);
    }
    isHardwareSim = true;
    VNModel::VNSignalFactory::getInstance();
    if (!bare) {
        const int code = VNStartup::buildDataModel(nullptr);
        if (code >= 0)
            return code;
    }
    QTimer::singleShot(0, &app, [&app] {
        std::printf("started ms=%.1f rss_kb=%ld\n", sinceProcessStart(), residentKb());
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
