// Entry of the instrument program calvane and of the desktop front end
// calvane-desktop (isPcVersion): brings the process up in a fixed order and
// runs the event loop. There is no orderly shutdown; the program ends
// through the fatal path (signals, fatal conditions) or when the loop returns
// (its threads ended first).

#include "VNAbstractDevice.h"
#include "VNConstants.h"
#include "VNCommandSequence.h"
#include "VNDataManager.h"
#include "VNDrovane.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNFileWrite.h"
#include "VNFirmwareUpdater.h"
#include "VNMainScreen.h"
#include "VNModBusDriver.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNPanelHooks.h"
#include "VNPopupPolicy.h"
#include "VNProcessSignals.h"
#include "VNRunSnapshot.h"
#include "VNCommParser.h"
#include "VNCommsSettings.h"
#include "VNScpiParser.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSelfTestLauncher.h"
#include "VNShimTypes.h"
#include "VNSignalFactory.h"
#include "VNStartup.h"
#include "VNUTFCodec.h"
#include "VNUsbDevice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QPixmap>
#include <QSplashScreen>

#include <syslog.h>

#include <csignal>
#include <cstdio>

namespace {

QStringList argumentList(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << VNUTFCodec::fromBytes(argv[i]);
    return args;
}

void applyFirstPass(const QStringList& args)
{
    for (const VNStartup::Action& action : VNStartup::firstPass(args)) {
        switch (action.kind) {
        case VNStartup::Action::TestFlash: {
            const int passes = int(qBound(qint64(0), action.number, qint64(1000000)));
            const int result = VNModel::VNFileManager::flashTest(passes, int(VNStartup::FLASH_TEST_SIZE));
            if (result > 0)
                qInfo("Flash test passed[%d]", result);
            else
                qWarning("Flash test failed[%d]", result);
            break;
        }
        case VNStartup::Action::Dev:
            isDevVersion = true;
            break;
        case VNStartup::Action::Sim:
            isHardwareSim = true;
            break;
        case VNStartup::Action::PsuLine:
            VNModel::VNModBusDriver::setLineInSimulation(true);
            break;
        case VNStartup::Action::Warp:
            s_warp = true;
            if (action.hasNumber)
                s_warpScale = action.number;
            break;
        default:
            break;
        }
    }
}

// What the second pass did that decides how the program goes on.
struct SecondPass {
    bool referenceWritten = false;  // "-html"
    bool referenceFailed = false;   // a file of it could not be written
    bool selfTestsStarted = false;  // "-test" with something to run
};

SecondPass applySecondPass(const QStringList& args)
{
    SecondPass done;
    for (const VNStartup::Action& action : VNStartup::secondPass(args)) {
        switch (action.kind) {
        case VNStartup::Action::Warp:
            s_warp = true;
            break;
        case VNStartup::Action::Html: {
            // Each file that cannot be written (a full disk) is logged where
            // it fails; the run then ends with a failure.
            bool written =
                VNModel::VNCommParser::getInstance()->getScpiParser()->writeReference(QDir::currentPath());
            // The device reference (it also writes "Device Signals.htm" and
            // "Device Index.txt").
            bool helpWritten = false;
            const QString help = VNModel::VNAbstractDevice::createHelp(&helpWritten);
            written = written && helpWritten;
            if (!VNModel::replaceFileContent(QStringLiteral("deviceHelp.htm"), VNUTFCodec::toBytes(help))) {
                qWarning("deviceHelp.htm could not be written whole");
                written = false;
            }
            if (written)
                qInfo("Reference written in %s: \"scpi commands.csv\", \"scpi commands.code\", "
                      "\"deviceHelp.htm\", \"Device Signals.htm\", \"Device Index.txt\"",
                      VN_CSTR(QDir::currentPath()));
            else
                qWarning("Reference not written whole in %s: the files named above could not be written",
                         VN_CSTR(QDir::currentPath()));
            done.referenceWritten = true;
            done.referenceFailed = !written;
            break;
        }
        case VNStartup::Action::Eng:
            VNModel::VNDataManager::getInstance()->setAttribute(VNModel::GUI_CFG_ENG_MODE, G_ON);
            break;
        case VNStartup::Action::Test:
            if (!runCalvaneTests(s_pMainWidget, action.names).isEmpty())
                done.selfTestsStarted = true;
            break;
        default:
            break;
        }
    }
    return done;
}

// Set when the desktop was asked to terminate (in the main thread).
bool s_termAsked = false;
// Set once start-up is done, just before the event loop.
bool s_started = false;

} // namespace

int main(int argc, char** argv)
{
    const QStringList args = argumentList(argc, argv);

    // 1. "-h" alone lists the options and the debug blocks.
    if (VNStartup::isHelpRequest(args)) {
        VNStartup::printUsage(stdout, argv[0]);
        return 0;
    }
    // An option the program does not know ("--help", a typing error) is
    // refused before anything is written or started, with the usage text.
    if (const QString unknown = VNStartup::unknownOption(args); !unknown.isEmpty()) {
        fprintf(stderr, "%s: unknown option %s\n", argv[0], VN_CSTR(unknown));
        VNStartup::printUsage(stderr, argv[0]);
        return 2;
    }
    // A command line that would run otherwise than asked is refused.
    if (const QString error = VNStartup::commandLineError(args); !error.isEmpty()) {
        fprintf(stderr, "%s: %s\n", argv[0], VN_CSTR(error));
        return 2;
    }

    // 2. System log, copied to standard error.
    openlog(argv[0], LOG_PID | LOG_CONS | LOG_PERROR, LOG_USER);
    syslog(LOG_INFO, "%s Linux", VN_CSTR(versionNumber));

    // 3. Every Qt diagnostic goes to the system log.
    qInstallMessageHandler(logMessageHandler);

    // One program on a unit folder: a second would write the same settings,
    // logs and card files.
    if (const QString refused = VNStartup::claimUnitFolder(QDir::currentPath()); !refused.isEmpty()) {
        qCritical("%s: %s", argv[0], VN_CSTR(refused));
        return 1;
    }

    // 4. Process signals.
    VNProcessSignals::prepare(argv[0]);
    vnAction = {};
    vnAction.sa_handler = vnSignalHandler;
    sigemptyset(&vnAction.sa_mask);
    // Restarted calls: a burst of the USB helper's signals must not fail a
    // read or write somewhere else with EINTR. Never SA_RESETHAND.
    vnAction.sa_flags = SA_RESTART;
    for (int sig : {SIGSEGV, SIGABRT, SIGQUIT, SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        checkAndAddHandler(sig, vnAction);
    std::signal(SIGIO, SIG_IGN);

    // 5. Types carried by queued signals.
    qRegisterMetaType<VNModel::VNShimId>("VNShimId");
    qRegisterMetaType<VNModel::VNShimGroupId>("VNShimGroupId");
    qRegisterMetaType<VNModel::VNShimPsuMode>("VNShimPsuMode");

    // 6. Debug blocks.
    VNStartup::applyDebugOption(args);

    // 7. Text and bytes meet only through VNUTFCodec (customCodec).

    // 8. The application is its own window server; the signal factory starts
    // the model clock.
    QApplication app(argc, argv);
    VNProcessSignals::getInstance();
    // Asked to terminate, the desktop closes as its window's close does
    // (changed panels are offered for saving when someone can answer) and
    // ends normally; asked while it still starts (the units' threads already
    // reach the network, and start-up steps run events), it ends once it
    // has started, without entering its event loop. Its window is not
    // closed then: start-up still uses it (the splash screen waits for it
    // to show, running events, and a closed window goes).
    if (isPcVersion) {
        VNProcessSignals::setTermHook([] {
            s_termAsked = true;
            if (!s_started)
                return;
            if (VNGui::VNMainScreen* window = VNGui::VNMainScreen::getInstance(false))
                window->close();
            QCoreApplication::exit(0);
        });
    }
    VNModel::VNSignalFactory::getInstance();
    // The touch panel has no pointer; the desktop keeps its own.
    if (!isPcVersion)
        QApplication::setOverrideCursor(Qt::BlankCursor);
    VNGui::installPanelHooks();

    // 9. Splash screen.
    QSplashScreen* splash = new QSplashScreen(QPixmap(QStringLiteral("splash.bmp")));
    splash->show();

    // 10. First pass over the arguments.
    applyFirstPass(args);

    // A self-test run that did not end (the program killed, the power cut)
    // is undone before the unit loads its files.
    VNRunSnapshot::restoreAtStart();

    // 11-15. The data manager, its style sheet, the splash position, the SPI
    // controller and the data model (the unit's loading probes the supply
    // boards on the Modbus line, behind the splash screen).
    const int exitCode = VNStartup::buildDataModel(splash);
    if (exitCode >= 0)
        return exitCode;

    // 16. Stored command sequences.
    VNCommandSequence::loadCommands(
        VNModel::VNDataManager::getInstance()->getDBFilePath(VNModel::VNFileManager::COMMAND_STORAGE_DIR));

    // 17. The touch panel: the first home page, shown unless the unit runs
    // headless for remote use.
    VNModel::VNDataManager* local = VNModel::VNDataManager::getInstance();
    const bool headless = local->getAttribute(VNModel::GUI_CFG_MODE) == QLatin1String("remote");
    // On the desktop someone answers the popups of the instrument windows.
    VNGui::setPanelHeadless(headless && !isPcVersion);
    VNGui::VNScreenManager* panel = VNGui::VNScreenManager::getInstance(local, nullptr);
    panel->move(local->getAttribute(VNModel::GUI_CFG_X_POS).toInt(), local->getAttribute(VNModel::GUI_CFG_Y_POS).toInt());
    panel->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
    if (headless) {
        panel->hide();
        splash->hide();
        qInfo("Touch panel hidden: the unit runs headless for remote use");
    } else {
        panel->show();
        splash->finish(panel);
        qInfo("Touch panel on %s", VN_CSTR(panel->currentHomeName()));
    }

    // The gas jet of a gas-jet unit (made by its home screen, which the
    // program does not have yet), before the remote interface opens so that
    // its commands are there.
    if (VNModel::VNDrovane::namesGasJet(VNModel::VNDataManager::getInstance()))
        VNModel::VNDrovane::getInstance(VNModel::VNDataManager::getInstance());

    // 18. Every signal's condition events reach the local unit's alarms.
    VNStartup::connectConditions(VNModel::VNDataManager::getInstance());

    // 19. The units' threads.
    VNModel::VNDataManager::getInstance()->start();

    // 20. The remote interface the unit's settings name, opened through the
    // settings screen while the panel shows (remote mode and its messages
    // follow), directly when the unit runs headless for remote use.
    VNGui::VNSettingsScreen* settings = headless ? nullptr : panel->getSettingsInstance();
    if (settings)
        settings->applyCommsSettings(REMOTE_COMM_TYPES.at(0), REMOTE_PROTOCOL.at(0));
    else
        VNStartup::applyCommsSettings(VNModel::VNDataManager::getInstance(), REMOTE_COMM_TYPES.at(0),
                                      REMOTE_PROTOCOL.at(0));

    // 21. Double-click interval, the USB-stick monitor; the splash screen
    // parents the self-test dialogs.
    QApplication::setDoubleClickInterval(800);
    VNModel::VNUsbDevice::getInstance()->startUSBdevices();
    s_pMainWidget = splash;

    // 22. Second pass over the arguments. "-html" is a run of its own: the
    // program ends once the reference is written (self-tests started beside
    // it run on, as "-test" does), before pending updates touch a board.
    const SecondPass second = applySecondPass(args);
    if (second.referenceWritten && !second.selfTestsStarted) {
        VNStartup::endThreads(VNModel::VNDataManager::getInstance());
        return second.referenceFailed ? 1 : 0;
    }

    // 23. Firmware files left in "update/" go to their boards (or are
    // refused) on the updater's thread while events go on.
    VNModel::VNFirmwareUpdater* updater = VNModel::VNFirmwareUpdater::getInstance();
    VNModel::VNAbstractUnit* unit = VNModel::VNDataManager::getInstance();
    updater->runAside([updater, unit] { return updater->searchUpdates(unit, nullptr); });
    updater->wrapUp();

    // 24. A previous application version waits to be accepted or restored
    // on the settings screen's Updates tab.
    if (QDir(QStringLiteral("../calvane_old")).exists()) {
        if (settings) {
            panel->displaySettingsScreen();
            settings->exitRemoteMode(true);
            settings->showTab(VNGui::TAB_UPDATES);
        }
        qInfo("A previous application version waits in ../calvane_old to be kept or restored");
    }

    // The desktop front end: its main window, which script graphs reach
    // through s_pMainWidget.
    if (isPcVersion) {
        VNGui::VNMainScreen* desktop = VNGui::VNMainScreen::getInstance(true);
        desktop->show();
        // The main window parents everything from here on: the splash screen
        // goes once it has closed.
        splash->setAttribute(Qt::WA_DeleteOnClose);
        splash->finish(desktop);
        s_pMainWidget = desktop;
    }

    // 25. The event loop; when it ends (the desktop closed), the threads of
    // the units and interfaces end before the program's objects go.
    s_started = true;
    const int code = s_termAsked ? 0 : app.exec();
    VNStartup::endThreads(VNModel::VNDataManager::getInstance());
    return code;
}
