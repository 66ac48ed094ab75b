/*
 * Takes the program from its command line to a loaded data model, and ends its threads at the
 * close. The argument functions each scan the whole list on their own, so they must agree on which
 * arguments belong to which option; firstPass and secondPass turn the list into actions for the
 * caller to carry out. claimUnitFolder keeps a second program off the same unit folder, and
 * buildDataModel brings up style, hardware check and model in a fixed order. Failures on that way
 * go to fatalFailure, which asks an installed answerer, shows a box or writes to the log.
 */
#include "VNStartup.h"

#include "VNAbstractInterface.h"
#include "VNAbstractSignal.h"
#include "VNAlarmManager.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFirmwareUpdater.h"
#include "VNHalManager.h"
#include "VNHostPaths.h"
#include "VNUTFCodec.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSplashScreen>
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// These two stand until buildDataModel reads the unit's style sheet, and stay if the sheet has no
// matching rule.
QColor defaultBackgroundColor(Qt::black);
QColor defaultForegroundColor(Qt::white);

namespace VNStartup {

namespace {

// Writes *value only on success, so a default set by the caller survives a text such as "1.5" or
// "abc". A null value just tests the text.
bool toInteger(const QString& text, qint64* value)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (ok && value)
        *value = v;
    return ok;
}

} // namespace

bool isHelpRequest(const QStringList& args)
{
    // The program name is the first entry, so a size of 2 means exactly one argument.
    return args.size() == 2 && args.at(1) == QLatin1String("-h");
}

void printUsage(FILE* out, const char* program)
{
    const QString name = QFileInfo(QFile::decodeName(program)).fileName();
    std::fprintf(out,
                 "usage: %s [-debug [N...]] [-testFlash [N]] [-dev] [-sim [-psuLine]] [-warp [N]]\n"
                 "       [-test [NAME...]] [-html] [-eng]\n"
                 "       %s -h\n"
                 "Runs the unit of the working directory (its \"calvane.cfg\", \"hal_cfg\" and \"model_cfg\").\n"
                 "  -h              this text (only as the one argument)\n"
                 "  -debug [N...]   switch debug blocks N on (0 to 15, below); alone, all of them\n"
                 "  -testFlash [N]  write and read back a 128 MiB file \"flashTest\" in the working\n"
                 "                  directory N times (1 without N), and log the result\n"
                 "  -dev            development mode: the development SCPI commands and controls\n"
                 "  -sim            hardware simulation: simulated cards and supply boards, system\n"
                 "                  commands logged instead of run, the host's folders left alone.\n"
                 "                  Without it calvane runs the instrument's system commands (reboot,\n"
                 "                  ifconfig, route, date) on this machine: use -sim on a computer\n"
                 "  -psuLine        with -sim: the supply boards are those on the Modbus line that\n"
                 "                  \"hal_cfg\" names (vn_psu_sim there), read and written as on the\n"
                 "                  instrument, instead of the driver's own simulated boards\n"
                 "  -warp [N]       the signal clock and the unit's passes run N times faster (1 to\n"
                 "                  %lld, 20 without N); put it after -sim, -psuLine and -dev\n"
                 "  -test [NAME...] run the built-in self-tests NAME (class names such as TestFormat,\n"
                 "                  or All, !Varnix, Varnix) and write \"unitTest.txt\" and\n"
                 "                  \"unitTest.txt.html\"; the program runs on afterwards\n"
                 "  -html           write the SCPI command reference (\"scpi commands.csv\", \"scpi\n"
                 "                  commands.code\") and the device reference (\"deviceHelp.htm\",\n"
                 "                  \"Device Signals.htm\", \"Device Index.txt\") into the working\n"
                 "                  directory and end (with -test self-tests running, it runs on)\n"
                 "  -eng            start in engineering mode\n",
                 VN_CSTR(name), VN_CSTR(name), static_cast<long long>(MAX_WARP_FACTOR));
    printDebugBlockList(out);
}

// Collects the block numbers after each "-debug"; *all tells whether the last "-debug" came
// without a number. "-debug 3 7 -sim" gives 3 and 7 with *all false, while "-debug 3 -debug" gives
// 3 with *all true.
QList<unsigned> debugBlocks(const QStringList& args, bool* all)
{
    QList<unsigned> blocks;
    bool found = false;
    bool lastHadNumber = false;
    int i = 0;
    while (i < args.size()) {
        if (args.at(i) != QLatin1String("-debug")) {
            ++i;
            continue;
        }
        found = true;
        lastHadNumber = false;
        ++i;
        qint64 value = 0;
        while (i < args.size() && toInteger(args.at(i), &value)) {
            lastHadNumber = true;
            // A number out of range is consumed but not kept. It still counts as given, so
            // "-debug" with only such a number switches nothing on, rather than everything.
            if (value >= 0 && value < DBG_BLOCK_COUNT)
                blocks << unsigned(value);
            ++i;
        }
        // the search for a further "-debug" resumes at the argument that ended the list
    }
    if (all)
        *all = found && !lastHadNumber;
    return blocks;
}

void applyDebugOption(const QStringList& args)
{
    // Cleared first, so that the blocks switched on depend on the arguments alone.
    for (bool& on : isDebug)
        on = false;
    bool all = false;
    const QList<unsigned> blocks = debugBlocks(args, &all);
    if (all) {
        setAllDebugBlocks(true);
        return;
    }
    for (unsigned block : blocks)
        setDebugBlock(block, true);
}

QString commandLineError(const QStringList& args)
{
    // The loop stops before the last argument: a "-warp" at the very end has no factor to check
    // and is valid.
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) != QLatin1String("-warp"))
            continue;
        // An option after "-warp" leaves the default factor; a negative
        // number there is a factor all the same ("-warp -5").
        bool number = false;
        const QString& next = args.at(i + 1);
        next.toDouble(&number);
        if (next.startsWith(QLatin1Char('-')) && !number)
            continue;
        qint64 factor = 0;
        // Only whole numbers pass: "2.5" and "fast" fail the conversion, "0" and "-5" fail the
        // range.
        if (!toInteger(args.at(i + 1), &factor) || factor < 1 || factor > MAX_WARP_FACTOR)
            return QStringLiteral("-warp %1: the warp factor is a whole number from 1 to %2 (or none: 20)")
                .arg(args.at(i + 1))
                .arg(MAX_WARP_FACTOR);
    }
    return QString();
}

QString unknownOption(const QStringList& args)
{
    // "-test" can stand among the plain options because the names after it do not begin with a
    // dash and so pass the check below unremarked.
    static const QStringList plain{QStringLiteral("-h"),    QStringLiteral("-dev"),  QStringLiteral("-sim"),
                                   QStringLiteral("-psuLine"), QStringLiteral("-test"), QStringLiteral("-html"),
                                   QStringLiteral("-eng")};
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        qint64 n = 0;
        if (arg == QLatin1String("-debug")) {
            // Its block numbers, a negative one included ("-debug -3").
            while (i + 1 < args.size() && toInteger(args.at(i + 1), &n))
                ++i;
        } else if (arg == QLatin1String("-testFlash")) {
            ++i;  // the argument after it is always its own
        } else if (arg == QLatin1String("-warp")) {
            // A number after it is its factor, even one it refuses ("-warp -5").
            bool number = false;
            if (i + 1 < args.size())
                args.at(i + 1).toDouble(&number);
            if (number)
                ++i;
        } else if (arg.startsWith(QLatin1Char('-')) && !plain.contains(arg)) {
            return arg;
        }
    }
    return QString();
}

// Gathers the options up to and including the first "-warp". "-sim -warp 5" gives Sim and Warp,
// while "-warp 5 -sim" gives Warp alone, which is why the usage text asks for "-warp" last.
QList<Action> firstPass(const QStringList& args)
{
    QList<Action> actions;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("-testFlash")) {
            Action a{Action::TestFlash};
            a.number = 1;
            qint64 n = 0;
            // An argument that is no number leaves the count at 1 and is skipped all the same, as
            // in unknownOption.
            if (i + 1 < args.size() && toInteger(args.at(i + 1), &n))
                a.number = n;
            a.hasNumber = true;
            actions << a;
            ++i;  // the argument after "-testFlash" is always consumed
        } else if (arg == QLatin1String("-dev")) {
            actions << Action{Action::Dev};
        } else if (arg == QLatin1String("-sim")) {
            actions << Action{Action::Sim};
        } else if (arg == QLatin1String("-psuLine")) {
            actions << Action{Action::PsuLine};
        } else if (arg == QLatin1String("-warp")) {
            Action a{Action::Warp};
            qint64 n = 0;
            // Without a number hasNumber keeps its initial value, and the factor is left for the
            // caller to choose.
            if (i + 1 < args.size() && toInteger(args.at(i + 1), &n)) {
                a.number = n;
                a.hasNumber = true;
            }
            actions << a;
            break;  // the first pass ends at "-warp"
        }
    }
    return actions;
}

// Scans the full list, so it also finds the options after "-warp" that firstPass never reaches.
// Options that belong to firstPass alone are passed over here.
QList<Action> secondPass(const QStringList& args)
{
    QList<Action> actions;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("-warp")) {
            // Marks only the place of "-warp" among the other actions; its factor is read in
            // firstPass.
            actions << Action{Action::Warp};
        } else if (arg == QLatin1String("-test")) {
            Action a{Action::Test};
            // Names run up to the next argument with a dash: "-test All -eng" gives a Test action
            // with "All" and then Eng. The index moves along, so names are not looked at twice.
            while (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-')))
                a.names << args.at(++i);
            actions << a;
        } else if (arg == QLatin1String("-html")) {
            actions << Action{Action::Html};
        } else if (arg == QLatin1String("-eng")) {
            actions << Action{Action::Eng};
        }
    }
    return actions;
}

const char* const UNIT_LOCK_FILE = ".calvane.lock";

// Returns a refusal text only when another holder has the lock. An empty string means go on, and
// covers both a claimed folder and one where locking could not be tried, which is logged as a
// warning.
QString claimUnitFolder(const QString& folder)
{
    const QString path = QDir(folder).absoluteFilePath(QString::fromLatin1(UNIT_LOCK_FILE));
    // Kept open for the life of the process. The lock belongs to this open
    // file (an open-file-description lock): closing another descriptor of the
    // same file (anything in the program that reads it) does not let it go,
    // as it would a process's record lock; the kernel lets it go when the
    // process ends, and the programs it starts do not inherit the descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        qWarning("[%s:%s] Cannot open %s (%s): a second program on this unit folder is not refused", __FILE__,
                 "claimUnitFolder", VN_CSTR(path), std::strerror(errno));
        return QString();
    }
    // The zeroed start and length make the lock cover the whole file, and an open-file-description
    // lock requires l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        // The holder's PID, for the refusal a second program gives (an
        // open-file-description lock does not name its process).
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        // The file is emptied first because a shorter PID would leave digits of the former one
        // behind: "678" written over "12345" would leave a stray "5" on a second line, and the
        // text would no longer read as a number.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
            qWarning("[%s:%s] Cannot write the PID into %s (%s)", __FILE__, "claimUnitFolder", VN_CSTR(path),
                     std::strerror(errno));
        return QString();
    }
    // These two codes mean that somebody else holds the lock; any other means that locking itself
    // failed, which does not stop the program.
    if (errno != EACCES && errno != EAGAIN) {
        qWarning("[%s:%s] Cannot lock %s (%s): a second program on this unit folder is not refused", __FILE__,
                 "claimUnitFolder", VN_CSTR(path), std::strerror(errno));
        ::close(fd);
        return QString();
    }
    // The holder wrote its PID once it had the lock (it may not have yet).
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    bool ok = false;
    // An empty file gives 0 bytes and a failed read -1; both end as PID 0 and in the message
    // without a name.
    const qint64 pid = n > 0 ? QByteArray(text, int(n)).trimmed().toLongLong(&ok) : 0;
    // The held lock alone decides the refusal; the PID only makes the message more exact.
    if (!ok || pid <= 0)
        return QStringLiteral("the unit folder %1 is in use by another program: not started")
            .arg(QDir(folder).absolutePath());
    QString name;
    // This Linux file holds the short command name of the process. If the process has ended
    // meanwhile the file cannot be opened, and the message says "another program".
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        name = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return QStringLiteral("the unit folder %1 is in use by %2 (PID %3): not started")
        .arg(QDir(folder).absolutePath(), name.isEmpty() ? QStringLiteral("another program") : name)
        .arg(pid);
}

// Reads the two colours from the first "* { ... }" rule of the sheet. "* { color: white;
// background-color: #202020; }" sets the foreground to white and the background to #202020.
// Without such a rule both stay untouched, a null pointer skips its colour, and of repeated
// declarations the last one counts.
void deriveDefaultColours(const QString& styleSheet, QColor* background, QColor* foreground)
{
    static const QRegularExpression ruleRx(QStringLiteral("\\*\\s*\\{([^\\}]*)"));
    static const QRegularExpression declRx(QStringLiteral("\\s*\\w*(color|background-color):\\s*([^;]*)"));

    const QRegularExpressionMatch rule = ruleRx.match(styleSheet);
    if (!rule.hasMatch())
        return;
    const QStringList declarations = rule.captured(1).split(QLatin1Char(';'));
    for (const QString& declaration : declarations) {
        const QRegularExpressionMatch m = declRx.match(declaration);
        if (!m.hasMatch())
            continue;
        const QColor colour(m.captured(2).trimmed());
        // The pattern captures "background-color" as a whole, so its beginning is enough to tell
        // it from plain "color".
        if (m.captured(1).startsWith(QLatin1String("background"))) {
            if (background)
                *background = colour;
        } else if (foreground) {
            *foreground = colour;
        }
    }
}

void showProgress(QSplashScreen* splash, const QString& text)
{
    qInfo("%s", VN_CSTR(text));
    if (!splash)
        return;
    splash->showMessage(text, Qt::AlignLeft, Qt::black);
    // The steps between two messages keep this thread busy, so waiting events are handled here to
    // keep the splash current. Handlers unrelated to the splash may run at this point too.
    QApplication::processEvents();
}

// Covers the signals that exist at the time of the call, so it belongs after the model is built.
// The unique connections let it be called again without logging a condition twice.
void connectConditions(VNModel::VNAbstractUnit* unit)
{
    using VNModel::VNAbstractSignal;
    using VNModel::VNAlarmManager;
    VNAlarmManager* alarms = VNAlarmManager::ofUnit(unit);
    for (VNAbstractSignal* signal : VNAbstractSignal::getSignals()) {
        QObject::connect(signal, &VNAbstractSignal::generateCondition, alarms, &VNAlarmManager::saveSignalLog,
                         Qt::UniqueConnection);
        QObject::connect(signal, &VNAbstractSignal::restoreCondition, alarms, &VNAlarmManager::restoreSignalLog,
                         Qt::UniqueConnection);
    }
}

void endThreads(VNModel::VNDataManager* manager)
{
    using VNModel::VNAbstractInterface;
    if (!manager)
        return;
    QList<VNModel::VNAbstractUnit*> units = manager->getUnits();
    // The manager is a unit with a thread as well; appended last, it is stopped after the units it
    // lists.
    units.append(manager);
    for (VNModel::VNAbstractUnit* unit : std::as_const(units)) {
        if (!unit)
            continue;
        unit->stop();
        if (!unit->isRunning())
            continue;
        // The wait runs in slices of 10 ms for at most 10 seconds per unit. After that the loop
        // moves on to the next unit even if this thread is still running.
        unit->quit();
        // A pass may wait for the main thread to make objects (a remote
        // unit's mirror devices): those calls are served meanwhile.
        for (QDeadlineTimer deadline(10000); !unit->wait(10) && !deadline.hasExpired();)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    // Interfaces are taken down after the units, so that a pass still finishing above does not
    // lose its interface halfway.
    for (const QString& name : VNAbstractInterface::getInterfaceNames()) {
        VNAbstractInterface* interface = VNAbstractInterface::getInterface(name);
        if (interface && interface->isRunning())
            interface->destroy();
    }
}

} // namespace VNStartup

namespace {
// Null means that no answerer is installed; fatalFailure then uses the message box, or the log
// where nobody can be asked.
VNStartup::FatalAnswerer s_answerer = nullptr;
}

void VNStartup::setFatalAnswerer(FatalAnswerer answerer)
{
    s_answerer = answerer;
}

// False on the offscreen platform and for a unit whose GUI mode is "remote". Without a unit the
// answer is yes, so an early failure can still be shown.
bool VNStartup::canAskUser()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    VNModel::VNDataManager* unit = VNModel::VNDataManager::getInstance();
    return !unit || unit->getAttribute(VNModel::GUI_CFG_MODE) != QLatin1String("remote");
}

// An installed answerer takes precedence over the message box, even when a screen is there. Abort
// and Retry do not return, since qFatal ends the process, so a caller that gets control back may
// take it that the answer was to go on.
QMessageBox::StandardButton VNStartup::fatalFailure(const QString& message)
{
    if (!s_answerer && canAskUser())
        return showFatalFailure(message);
    // With no answerer and nobody to ask, this value stands and the program ends after logging the
    // message.
    QMessageBox::StandardButton answer = QMessageBox::Abort;
    if (s_answerer)
        answer = s_answerer(message);
    else
        qCritical("Fatal Failure: %s", VN_CSTR(message));
    // Whoever answers, Abort and Retry end the program as the box's do.
    if (answer == QMessageBox::Abort)
        qFatal("%s", VN_CSTR(message));
    if (answer == QMessageBox::Retry)
        qFatal("Retrying... <NOT IMPLEMENTED>");
    return answer;
}

// Returns -1 when the model is built and start-up can go on, or 1 when loading failed and the
// answer to the failure did not end the program. The splash may be null; progress then goes to the
// log only.
int VNStartup::buildDataModel(QSplashScreen* splash)
{
    // An application update cut short (power lost between its renames) is
    // finished, or taken back, before any of its files is read.
    VNModel::VNFirmwareUpdater::ms_root = VNModel::VNHostPaths::updateRoot();
    VNModel::VNFirmwareUpdater::recoverUpdate(VNModel::VNFirmwareUpdater::ms_root);

    // 11. The local unit and its style sheet.
    VNModel::VNDataManager* unit = VNModel::VNDataManager::getInstance();
    qApp->setStyleSheet(unit->getStyleSheet());
    // Uses the same sheet as the application, so code that paints with the two default colours
    // matches the styled widgets.
    deriveDefaultColours(unit->getStyleSheet(), &defaultBackgroundColor, &defaultForegroundColor);

    // 12. Splash position.
    if (splash) {
        // toInt gives 0 for a missing or unreadable position, which puts the splash at the left or
        // top edge.
        splash->move(unit->getAttribute(VNModel::GUI_CFG_X_POS).toInt(),
                     unit->getAttribute(VNModel::GUI_CFG_Y_POS).toInt());
        showProgress(splash, QStringLiteral("Loaded Configuration"));
    }

    // 13. The pointer of a debugging session.
    if (unit->getAttribute(VNModel::GUI_CFG_DEBUG_MODE) == QLatin1String("ON"))
        QApplication::restoreOverrideCursor();

    // 14. Without the SPI controller there is no hardware; an answer other
    // than Abort or Retry goes on.
    if (!VNModel::VNHalManager::getInstance(HAL_CONFIG_FILE)->spiMasterDir().exists())
        fatalFailure(QStringLiteral("Failed to detect SPI hardware interface, no SPI controller."));
    showProgress(splash, QStringLiteral("HAL SPI configured"));

    // 15. The data model.
    if (!unit->load(splash)) {
        fatalFailure(QStringLiteral("Failed to load the data model from dev_cfg."));
        return 1;
    }
    showProgress(splash, QStringLiteral("Data Model built"));
    return -1;
}

// Shows the message in a modal box and blocks until it is answered. Both buttons offered end the
// program through qFatal, Abort with the message itself as the last log entry.
QMessageBox::StandardButton showFatalFailure(const QString& message)
{
    VNFatalDialog* parent = new VNFatalDialog;
    const QMessageBox::StandardButton answer = QMessageBox::critical(
        parent, QStringLiteral("Fatal Failure"), message, QMessageBox::Abort | QMessageBox::Retry);
    if (answer == QMessageBox::Abort)
        qFatal("%s", VN_CSTR(message));
    if (answer == QMessageBox::Retry)
        qFatal("Retrying... <NOT IMPLEMENTED>");
    return answer;
}
