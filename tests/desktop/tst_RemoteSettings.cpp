// The settings screen of a remote instrument, as the desktop shows it in the
// instrument's window once connected to a second calvane -sim: the Clock tab
// reads and sets the peer's clock, the Devices tab lists the peer's boards,
// File Transfer sends a table (from the "USB" folder or a chosen file) to the
// peer too; restore points reach the peer in engineering mode only, and one
// picked as a folder is reverted, and one is saved into a folder picked with
// the name field's chooser; a magnet peer's board update, picked on the
// Updates tab among the peer's boards, that never completes is given up; an
// application archive sent from the Updates tab reaches the peer, the
// restart warning shows and the instrument is let go.
#include "DesktopFixture.h"
#include "paneltestkit.h"
#include "srecord.h"
#include "tarwriter.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNFirmwareUpdater.h"
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"
#include "VNComboBox.h"
#include "VNComboBoxDialog.h"
#include "VNConstants.h"
#include "VNLineEditWidget.h"
#include "VNRestorePoint.h"
#include "VNSettingsScreen.h"
#include "VNSystemInterface.h"
#include "VNUsbDevice.h"

#include <QDateTimeEdit>
#include <QDirIterator>
#include <QFileDialog>
#include <QHostAddress>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

using desktoptest::DesktopDir;
using VNGui::VNInstrumentScreen;
using VNGui::VNSettingsScreen;
using vntest::ChildProcess;
using vntest::srecord;

namespace {

// Answers the next file or folder chooser with a path of this computer.
void choosePath(const QString& path)
{
    const auto chooser = []() -> QFileDialog* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible())
                return d;
        return nullptr;
    };
    paneltest::whenShown(chooser, [chooser, path] {
        QFileDialog* d = chooser();
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept();
    });
}

// Picks entry in the list that a tap on picker opens, tapped as a user does.
// The popup watchdog is held still meanwhile: its round closes every popup,
// and one falling between the list's showing and the tap left the pick
// undone now and then.
void pickEntry(QWidget* picker, const QString& entry)
{
    paneltest::WatchdogHold hold;
    paneltest::whenShown(&VNGui::VNComboBoxDialog::instance, [entry] {
        QListWidget* list = VNGui::VNComboBoxDialog::instance()->ui.listWidget;
        QListWidgetItem* item = list->findItems(entry, Qt::MatchExactly).value(0);
        QVERIFY2(item, qPrintable(entry));
        list->scrollToItem(item);
        paneltest::tap(list->viewport(), list->visualItemRect(item).center());
        paneltest::tap(VNGui::VNComboBoxDialog::instance()->ui.btnOk);
    });
    paneltest::tap(picker);
}

// A second instrument in peerDir (with the overlays of the source tree),
// shown connected in the window of the definition name; with a password its
// engineer has replaced the factory one by it (it takes remote updates
// then). The window refreshes its settings screen once the connection is
// complete, which empties the pickers: that is over when this returns.
bool connectPeer(const QString& peerDir, const QString& name, ChildProcess& sim, ChildProcess& peer,
                 const QStringList& overlays, QPointer<VNInstrumentScreen>* window,
                 const QByteArray& password = QByteArray())
{
    quint16 port = 0;
    if (!desktoptest::startPeer(peerDir, &port, sim, peer, overlays))
        return false;
    if (!password.isEmpty()) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!client.waitForConnected(5000) ||
            !vntest::scpiAsk(client, "SET:SYS:USER:ENG:" + DEFAULT_ENG_PASSWORD.toLatin1()).endsWith(":VALID") ||
            !vntest::scpiAsk(client, "SET:SYS:PASS:" + password).endsWith(":VALID"))
            return false;
        client.disconnectFromHost();
    }
    if (!desktoptest::writeTcpDefinition(name, port, "autostart,Off\n"))
        return false;
    *window = desktoptest::windowFor(name);
    if (!*window)
        return false;
    // The unit announces its states from its own threads: they are heard
    // here, on the test's thread.
    bool connected = false;
    const QMetaObject::Connection heard = QObject::connect(
        (*window)->getUnit(), &VNModel::VNAbstractUnit::available, *window,
        [&connected](VNModel::VNAbstractUnit*, int state) {
            connected = connected || state == VNModel::VNAbstractUnit::STATE_CONNECTED;
        },
        Qt::QueuedConnection);
    const auto forget = qScopeGuard([heard] { QObject::disconnect(heard); });
    (*window)->form()->actionConnect->trigger();
    if (!QTest::qWaitFor([&connected] { return connected; }, 30000))
        return false;
    QCoreApplication::processEvents();
    return QTest::qWaitFor([window] { return desktoptest::showsScreens(*window); }, 10000) &&
           (*window)->statusText() == QLatin1String("Connected");
}

} // namespace

class tst_RemoteSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clockOfThePeer();
    void devicesOfThePeer();
    void tableFileReachesThePeer();
    void chosenFileReachesThePeer();
    void restorePointsReachThePeerInEngineeringMode();
    void restorePointGoesToTheChosenFolder();
    void silentPeerIsReported();
    void boardUpdateGivesUpWithoutTheNewVersion();
    void applicationUpdateWarnsAndLetsTheInstrumentGo_data();
    void applicationUpdateWarnsAndLetsTheInstrumentGo();

private:
    void openTab(int index);

    QTemporaryDir m_peerDir;
    ChildProcess m_sim, m_peer;
    std::unique_ptr<DesktopDir> m_desk;
    QPointer<VNInstrumentScreen> m_window;
    QPointer<VNSettingsScreen> m_settings;
};

void tst_RemoteSettings::initTestCase()
{
    std::signal(SIGIO, SIG_IGN);
    quint16 port = 0;
    QVERIFY2(desktoptest::startPeer(m_peerDir.path(), &port, m_sim, m_peer),
             m_peer.standardError().right(2000).constData());
    m_desk = std::make_unique<DesktopDir>();
    QVERIFY(desktoptest::writeTcpDefinition("Sample", port, "autostart,Off\n"));
    m_window = desktoptest::windowFor("Sample");
    QVERIFY(m_window);
    m_window->form()->actionConnect->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->statusText(), QString("Connected"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(desktoptest::showsScreens(m_window), 10000);
    m_settings = m_window->screens()->getSettingsInstance();
    QVERIFY(m_settings);
}

void tst_RemoteSettings::cleanupTestCase()
{
    if (m_window)
        m_window->disconnectFromUnit();
    desktoptest::deleteMainWindow();
    m_desk.reset();
}

void tst_RemoteSettings::openTab(int index)
{
    if (m_window->screens()->currentScreen() != m_settings)
        m_window->screens()->displaySettingsScreen();
    if (m_settings->form().tabWidget->currentIndex() == index)
        m_settings->showTab(index == VNGui::TAB_GENERAL ? VNGui::TAB_DISPLAY : VNGui::TAB_GENERAL);
    m_settings->showTab(index);
    QCoreApplication::processEvents();
}

// Apply sends the editors' time and date to the peer; entering the tab
// again shows the peer's clock, not this computer's.
void tst_RemoteSettings::clockOfThePeer()
{
    openTab(VNGui::TAB_CLOCK);
    const QDate today = QDate::currentDate();
    QTRY_COMPARE_WITH_TIMEOUT(m_settings->form().dateEdit->date(), today, 10000);
    m_settings->form().dateEdit->setDate(QDate(2014, 3, 5));
    m_settings->form().timeEdit->setTime(QTime(13, 7, 9));
    QMetaObject::invokeMethod(m_settings, "onApplyBtnClicked");
    m_settings->form().dateEdit->setDate(today);
    openTab(VNGui::TAB_CLOCK);
    QTRY_COMPARE_WITH_TIMEOUT(m_settings->form().dateEdit->date(), QDate(2014, 3, 5), 10000);
    const QTime shown = m_settings->form().timeEdit->time();
    QVERIFY2(shown >= QTime(13, 7, 9) && shown < QTime(13, 8, 9), qPrintable(shown.toString()));
}

// One row for each board the peer reports, named by its slot.
void tst_RemoteSettings::devicesOfThePeer()
{
    openTab(VNGui::TAB_DEVICES);
    QStringList boards;
    for (const QPointer<VNModel::VNAbstractDevice>& d :
         VNModel::VNAbstractDevice::getDeviceList(m_window->getUnit(), nullptr)) {
        const QString uid = d ? d->getDeviceUID() : QString();
        if (uid.startsWith("DB") && !boards.contains(uid.left(3)))
            boards << uid.left(3);
    }
    QVERIFY(!boards.isEmpty());
    QTableWidget* table = m_settings->form().tableWidget;
    QStringList ids;
    for (int row = 0; row < table->rowCount(); ++row)
        if (QTableWidgetItem* item = table->item(row, 0))
            ids << item->text();
    for (const QString& board : std::as_const(boards))
        QVERIFY2(ids.contains(board), qPrintable(ids.join(' ')));
}

// A calibration table from the stick goes into the desktop's copy of the
// unit and to the instrument, into the same place of its database.
void tst_RemoteSettings::tableFileReachesThePeer()
{
    const QString stick = VNModel::VNUsbDevice::usbDirectory();
    QVERIFY(!stick.isEmpty());
    QDir().mkpath(stick);
    QVERIFY(desktoptest::writeFile(QDir(stick).filePath("remote.dat"), "1 2\n3 4\n"));
    VNModel::VNUsbDevice::getInstance()->setUsbFlag(true);
    auto unmount = qScopeGuard([] { VNModel::VNUsbDevice::getInstance()->setUsbFlag(false); });
    m_settings->updateUsbDependentWidgets();
    openTab(VNGui::TAB_FILE_TRANSFER);
    m_settings->calibrationTypePicker()->setCurrentValue("HTT");
    m_settings->calibrationFilePicker()->setCurrentValue("remote.dat");
    QMetaObject::invokeMethod(m_settings, "onApplyBtnClicked");
    const QString atPeer = m_peerDir.filePath("calibration_tables/HTT/remote.dat");
    QTRY_COMPARE_WITH_TIMEOUT(desktoptest::readFile(atPeer), QByteArray("1 2\n3 4\n"), 10000);
    QCOMPARE(desktoptest::readFile(QDir(m_window->getUnit()->getDBFilePath(QString()))
                                       .filePath("calibration_tables/HTT/remote.dat")),
             QByteArray("1 2\n3 4\n"));
}

// On the desktop the file comes from a chooser over this computer's own
// folders, not only from its "USB" folder.
void tst_RemoteSettings::chosenFileReachesThePeer()
{
    QTemporaryDir scratch;
    const QString chosen = scratch.filePath("chosen.dat");
    QVERIFY(desktoptest::writeFile(chosen, "5 6\n"));
    openTab(VNGui::TAB_FILE_TRANSFER);
    m_settings->calibrationTypePicker()->setCurrentValue("HTT");
    paneltest::PopupsOn popups;
    choosePath(chosen);
    paneltest::tap(m_settings->calibrationFilePicker());
    QCOMPARE(QFileInfo(m_settings->calibrationFilePicker()->currentText()).absoluteFilePath(), chosen);
    QVERIFY(m_settings->form().btnApply->isEnabled());
    paneltest::tap(m_settings->form().btnApply);
    const QString atPeer = m_peerDir.filePath("calibration_tables/HTT/chosen.dat");
    QTRY_COMPARE_WITH_TIMEOUT(desktoptest::readFile(atPeer), QByteArray("5 6\n"), 10000);
}

// A "_VN" restore point saved here is kept on the instrument as well, and
// Revert sends a restore point into the instrument's configuration and
// restarts the instrument, never this computer. The instrument takes these
// files from an engineer only: before the password is typed here the user
// is told, and nothing reaches it.
void tst_RemoteSettings::restorePointsReachThePeerInEngineeringMode()
{
    QStringList ranHere;
    VNModel::VNSystemInterface::setRunner([&ranHere](const QStringList& arguments) {
        ranHere << arguments.join(' ');
        return true;
    });
    auto noRunner = qScopeGuard([] { VNModel::VNSystemInterface::setRunner({}); });
    paneltest::PopupsOn popups;
    paneltest::PopupAnswerer answers;
    const auto save = [this](const QString& name) {
        openTab(VNGui::TAB_FACTORY);
        m_settings->restoreNameField()->setText(name);
        QVERIFY(m_settings->form().btnSaveSettings->isEnabled());
        QMetaObject::invokeMethod(m_settings, "onSaveSettingsClicked");
    };
    const QString notTaken = "The instrument did not take the configuration files.";

    save("Plain_VN");
    QTRY_VERIFY2(answers.saw(notTaken), qPrintable(answers.seen.join('\n')));
    QVERIFY(QFileInfo::exists("backups/Plain_VN/calvane.cfg"));
    QVERIFY(!QFileInfo::exists(m_peerDir.filePath("backups/Plain_VN")));

    // Engineering mode, entered on the Access Level tab with the password.
    openTab(VNGui::TAB_ACCESS);
    m_settings->passwordField()->setText(DEFAULT_ENG_PASSWORD);
    QMetaObject::invokeMethod(m_settings, "onPasswordEnteredandBtnApplyClicked");
    auto leave = qScopeGuard([this] { QMetaObject::invokeMethod(m_settings, "onBtnLogOffClicked"); });
    answers.seen.clear();
    save("Lab_VN");
    const QStringList files = VNModel::restorePointFiles("backups/Lab_VN");
    QVERIFY(files.contains("calvane.cfg"));
    QVERIFY2(!files.filter("calibration_tables/").isEmpty(), qPrintable(files.join(' ')));
    for (const QString& file : files)
        QTRY_COMPARE_WITH_TIMEOUT(desktoptest::readFile(m_peerDir.filePath("backups/Lab_VN/" + file)),
                                  desktoptest::readFile("backups/Lab_VN/" + file), 10000);
    QVERIFY2(!answers.saw(notTaken), qPrintable(answers.seen.join('\n')));
    // Only the "_VN" ones go to the instrument.
    save("Desk");
    QVERIFY(QFileInfo::exists("backups/Desk/calvane.cfg"));
    QVERIFY(!QFileInfo::exists(m_peerDir.filePath("backups/Desk")));

    // Revert: a restore point with a further device file, and entries that
    // a revert never takes (the password store, mail settings, a link).
    QVERIFY(QDir().mkpath("backups/Desk/model_cfg"));
    QVERIFY(desktoptest::writeFile("backups/Desk/model_cfg/reverted.cfg", "restored\n"));
    QVERIFY(desktoptest::writeFile("backups/Desk/.eng_pass", "stolen\n"));
    QVERIFY(desktoptest::writeFile("backups/Desk/smtp", "server,mail.example\n"));
    QVERIFY(QFile::link(QFileInfo("backups/Desk/calvane.cfg").absoluteFilePath(), "backups/Desk/model_cfg/linked.cfg"));
    const QByteArray password = desktoptest::readFile(m_peerDir.filePath(".eng_pass"));
    m_settings->setupFactoryDefaultSubScreen();
    // Picked as a folder of this computer.
    const QString desk = QFileInfo("backups/Desk").absoluteFilePath();
    choosePath(desk);
    paneltest::tap(m_settings->restorePointPicker());
    QCOMPARE(QFileInfo(m_settings->restorePointPicker()->currentText()).absoluteFilePath(), desk);
    QVERIFY(m_settings->form().btnRevertSettings->isEnabled());
    QMetaObject::invokeMethod(m_settings, "onRevertSettingsClicked");
    QTRY_COMPARE_WITH_TIMEOUT(desktoptest::readFile(m_peerDir.filePath("model_cfg/reverted.cfg")),
                              QByteArray("restored\n"), 10000);
    QCOMPARE(desktoptest::readFile(m_peerDir.filePath("calvane.cfg")), desktoptest::readFile("backups/Desk/calvane.cfg"));
    QTRY_VERIFY_WITH_TIMEOUT(m_peer.standardError().contains("simulated: reboot"), 10000);
    QCOMPARE(desktoptest::readFile(m_peerDir.filePath(".eng_pass")), password);
    QVERIFY(!QFileInfo::exists(m_peerDir.filePath("smtp")));
    QVERIFY(!QFileInfo::exists(m_peerDir.filePath("model_cfg/linked.cfg")));
    QVERIFY2(ranHere.filter("reboot").isEmpty(), qPrintable(ranHere.join('\n')));
    QVERIFY2(!answers.saw(notTaken), qPrintable(answers.seen.join('\n')));
}

// The name field's chooser picks the restore point's folder on this
// computer: an empty one takes the restore point, one that holds files is
// refused and left as it was.
void tst_RemoteSettings::restorePointGoesToTheChosenFolder()
{
    paneltest::PopupsOn popups;
    paneltest::PopupAnswerer answers;
    QTemporaryDir scratch;
    const auto saveInto = [this](const QString& folder) {
        openTab(VNGui::TAB_FACTORY);
        choosePath(folder);
        paneltest::tap(m_settings->restoreNameField());
        QCOMPARE(m_settings->restoreNameField()->text(), QFileInfo(folder).fileName());
        QVERIFY(m_settings->form().btnSaveSettings->isEnabled());
        QMetaObject::invokeMethod(m_settings, "onSaveSettingsClicked");
    };

    const QString chosen = scratch.filePath("Chosen_A");
    QVERIFY(QDir().mkpath(chosen));
    saveInto(chosen);
    const QString database = m_window->getUnit()->getDBFilePath(QString());
    QTRY_VERIFY(QFileInfo::exists(chosen + "/calvane.cfg"));
    QCOMPARE(desktoptest::readFile(chosen + "/calvane.cfg"), desktoptest::readFile(database + "/calvane.cfg"));
    QVERIFY(!VNModel::restorePointFiles(chosen).filter("calibration_tables/").isEmpty());
    QVERIFY(!QFileInfo::exists("backups/Chosen_A"));
    QCOMPARE(m_settings->restoreNameField()->text(), QString("Enter name"));

    const QString kept = scratch.filePath("Kept");
    QVERIFY(QDir().mkpath(kept));
    QVERIFY(desktoptest::writeFile(kept + "/notes.txt", "mine\n"));
    saveInto(kept);
    QTRY_VERIFY2(answers.saw("Configuration Kept already exists. Please enter a different name."),
                 qPrintable(answers.seen.join('\n')));
    QCOMPARE(QDir(kept).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"notes.txt"});
    QCOMPARE(desktoptest::readFile(kept + "/notes.txt"), QByteArray("mine\n"));
}

// A peer that goes silent while a table is sent to it: once nothing has
// moved for the transfer limit (shortened here) the user is told, and the
// desktop's own copy of the table is kept.
void tst_RemoteSettings::silentPeerIsReported()
{
    const QString stick = VNModel::VNUsbDevice::usbDirectory();
    QDir().mkpath(stick);
    QVERIFY(desktoptest::writeFile(QDir(stick).filePath("silent.dat"), "5 6\n"));
    VNModel::VNUsbDevice::getInstance()->setUsbFlag(true);
    auto unmount = qScopeGuard([] { VNModel::VNUsbDevice::getInstance()->setUsbFlag(false); });
    const int limit = VNModel::VNFirmwareUpdater::ms_transferTimeoutMs;
    VNModel::VNFirmwareUpdater::ms_transferTimeoutMs = 1500;
    auto restore = qScopeGuard([limit] { VNModel::VNFirmwareUpdater::ms_transferTimeoutMs = limit; });
    m_settings->updateUsbDependentWidgets();
    openTab(VNGui::TAB_FILE_TRANSFER);
    m_settings->calibrationTypePicker()->setCurrentValue("HTT");
    m_settings->calibrationFilePicker()->setCurrentValue("silent.dat");
    paneltest::PopupsOn popups;
    paneltest::PopupAnswerer answers;
    QVERIFY(m_peer.signal(SIGSTOP));
    auto resume = qScopeGuard([this] { m_peer.signal(SIGCONT); });
    QMetaObject::invokeMethod(m_settings, "onApplyBtnClicked");
    QTRY_VERIFY2_WITH_TIMEOUT(answers.saw("The instrument did not take the file."), qPrintable(answers.seen.join('\n')),
                              20000);
    QCOMPARE(desktoptest::readFile(QDir(m_window->getUnit()->getDBFilePath(QString()))
                                       .filePath("calibration_tables/HTT/silent.dat")),
             QByteArray("5 6\n"));
}

// A magnet instrument updates its power-supply board itself: its boards and
// cards are the Updates tab's targets, pickable there; with a file chosen on
// this computer, Apply sends the file and tells the instrument to
// program the board; a board that never reports the file's version (the
// simulated board takes no firmware) ends the update with the failure
// message once the limit has passed (shortened here). The connection stays.
void tst_RemoteSettings::boardUpdateGivesUpWithoutTheNewVersion()
{
    QTemporaryDir peerDir;
    ChildProcess sim, peer;
    QPointer<VNInstrumentScreen> window;
    QVERIFY2(connectPeer(peerDir.path(), "Magnet", sim, peer, {"sample/magnet"}, &window),
             peer.standardError().right(2000).constData());
    auto disconnect = qScopeGuard([window] {
        if (window)
            window->disconnectFromUnit();
    });
    VNModel::VNAbstractUnit* unit = window->getUnit();
    VNModel::VNFirmwareUpdater* updater = VNModel::VNFirmwareUpdater::getInstance();
    QTRY_VERIFY_WITH_TIMEOUT(!updater->getBoardList(unit).isEmpty(), 10000);
    const QString board = updater->getBoardList(unit).first();
    QVERIFY(updater->findHal(unit, board));
    const QByteArray type = updater->boardType().toLatin1();
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QString::fromLatin1(type) + "_2.5.a43");
    QVERIFY(desktoptest::writeFile(file, srecord(0, type + " 2.5") + srecord(1, "AB") + srecord(9, {})));
    const int limit = VNModel::VNFirmwareUpdater::ms_remoteUpdateTimeoutMs;
    VNModel::VNFirmwareUpdater::ms_remoteUpdateTimeoutMs = 1500;
    auto restore = qScopeGuard([limit] { VNModel::VNFirmwareUpdater::ms_remoteUpdateTimeoutMs = limit; });

    // Through the instrument's Updates tab: the board among the instrument's
    // boards and cards, its file from the chooser, Apply.
    VNSettingsScreen* settings = window->screens()->getSettingsInstance();
    QVERIFY(settings);
    window->screens()->displaySettingsScreen();
    settings->setupFirmwareUpdatesSubScreen();
    settings->showTab(VNGui::TAB_UPDATES);
    QStringList cards;
    for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(unit, nullptr))
        if (d && d->getParentUID().startsWith("MB") && !cards.contains(d->getParentUID()))
            cards << d->getParentUID();
    QVERIFY(!cards.isEmpty());
    const QStringList targets = settings->firmwareTargetPicker()->entries();
    for (const QString& card : std::as_const(cards))
        QVERIFY2(targets.contains(card), qPrintable(targets.join(' ')));
    QVERIFY(settings->firmwareTargetPicker()->isEnabled());
    paneltest::PopupsOn popups;
    pickEntry(settings->firmwareTargetPicker(), board);
    QCOMPARE(settings->firmwareTargetPicker()->currentText(), board);
    QVERIFY(settings->firmwareFilePicker()->isEnabled());
    choosePath(file);
    paneltest::tap(settings->firmwareFilePicker());
    QCOMPARE(QFileInfo(settings->firmwareFilePicker()->currentText()).absoluteFilePath(), file);
    QVERIFY(settings->form().btnApply->isEnabled());
    paneltest::PopupAnswerer answers;
    paneltest::tap(settings->form().btnApply);
    QTRY_VERIFY(answers.saw("Failed to update device. Please try again."));
    QVERIFY(!updater->isBusy());
    QStringList landed;
    for (QDirIterator it(peerDir.path(), {QFileInfo(file).fileName()}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        landed << it.next();
    QCOMPARE(landed.size(), 1);
    QCOMPARE(desktoptest::readFile(landed.first()), desktoptest::readFile(file));
    QCOMPARE(window->statusText(), QString("Connected"));
    QCOMPARE(window->getUnit()->getConnectionState(), int(VNModel::VNAbstractUnit::STATE_CONNECTED));
}

// The instrument's password (empty: its factory one, which it refuses for
// updates) and the refusal this computer shows (empty: it takes the update).
void tst_RemoteSettings::applicationUpdateWarnsAndLetsTheInstrumentGo_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("taken") << QByteArray("Cryo-7731") << QString();
    QTest::newRow("factory password refused") << QByteArray()
                                              << "Firmware Updates | The instrument refused the update: DENIED.";
}

void tst_RemoteSettings::applicationUpdateWarnsAndLetsTheInstrumentGo()
{
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    QTemporaryDir peerDir;
    ChildProcess sim, peer;
    QPointer<VNInstrumentScreen> window;
    QVERIFY2(connectPeer(peerDir.path(), password.isEmpty() ? "Refusing" : "Updated", sim, peer, {}, &window,
                         password),
             peer.standardError().right(2000).constData());
    auto disconnect = qScopeGuard([window] {
        if (window)
            window->disconnectFromUnit();
    });
    // Engineering mode here with the peer's password logs the window's unit
    // in there.
    VNModel::VNAbstractUnit::setEngineeringPassword(password.isEmpty() ? DEFAULT_ENG_PASSWORD
                                                                        : QString::fromLatin1(password));
    auto forget = qScopeGuard([] { VNModel::VNAbstractUnit::setEngineeringPassword(QString()); });
    VNModel::VNAbstractUnit* unit = window->getUnit();
    unit->onUserChanged(G_ON);
    QTemporaryDir scratch;
    const QString archive = scratch.filePath("x_calvane_update.tar");
    QVERIFY(vntest::writeTar(archive, {{"opt/calvane/calvane", AE_IFREG, "new program\n", {}}}));

    // APPLICATION and the archive picked on the Updates tab, Apply, Yes.
    VNSettingsScreen* settings = window->screens()->getSettingsInstance();
    QVERIFY(settings);
    window->screens()->displaySettingsScreen();
    settings->setupFirmwareUpdatesSubScreen();
    settings->showTab(VNGui::TAB_UPDATES);
    paneltest::PopupsOn popups;
    pickEntry(settings->firmwareTargetPicker(), "APPLICATION");
    QCOMPARE(settings->firmwareTargetPicker()->currentText(), QString("APPLICATION"));
    choosePath(archive);
    paneltest::tap(settings->firmwareFilePicker());
    QCOMPARE(QFileInfo(settings->firmwareFilePicker()->currentText()).absoluteFilePath(), archive);
    QVERIFY(settings->form().btnApply->isEnabled());
    paneltest::PopupAnswerer answers;
    paneltest::tap(settings->form().btnApply);

    if (!refusal.isEmpty()) {
        // The refusal is shown with the instrument's answer; nothing is
        // installed and the connection stays.
        QTRY_VERIFY2_WITH_TIMEOUT(answers.saw(refusal), qPrintable(answers.seen.join('\n')), 60000);
        QVERIFY2(!answers.saw("Firmware Update | The Kestix unit will now restart"),
                 qPrintable(answers.seen.join('\n')));
        QVERIFY(!peer.standardError().contains("simulated: unpack"));
        QVERIFY(!peer.standardError().contains("simulated: reboot"));
        QCOMPARE(window->statusText(), QString("Connected"));
        // The unit says the same as its window, and goes on polling.
        QCOMPARE(unit->getConnectionState(), int(VNModel::VNAbstractUnit::STATE_CONNECTED));
        QVERIFY(unit->waitForNextPass(20000));
        QVERIFY(window->screens());
        return;
    }

    // The peer takes the archive whole and installs it; this computer
    // warns of the restart and lets the instrument go, without trying to
    // connect again.
    QTRY_VERIFY_WITH_TIMEOUT(answers.saw("Firmware Update | The Kestix unit will now restart"), 60000);
    QVERIFY2(answers.saw("Application Updates | Do you wish to continue?"), qPrintable(answers.seen.join('\n')));
    QVERIFY2(peer.waitForError("simulated: unpack Updates/x_calvane_update.tar", 20000),
             peer.standardError().right(3000).constData());
    QVERIFY2(peer.waitForError("simulated: reboot", 20000), peer.standardError().right(3000).constData());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusText(), QString("Disconnected"), 15000);
    QCOMPARE(unit->getConnectionState(), int(VNModel::VNAbstractUnit::STATE_DISCONNECTED));
    QCOMPARE(window->screens(), nullptr);
    QCOMPARE(window->retryDelayMs(), 0);
    QVERIFY(window->form()->actionConnect->isEnabled());
    QVERIFY2(!answers.saw("Failed to update device"), qPrintable(answers.seen.join('\n')));
}

VN_TEST(tst_RemoteSettings)
#include "tst_RemoteSettings.moc"
