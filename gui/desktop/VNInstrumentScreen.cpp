/*
 * Shows one instrument's connection and drives it. State reports from the unit go through
 * unitAvailable(), which sets the menu actions, the status text and the unit's embedded screens.
 * Connect either starts the connection directly or first runs a test in another thread; a
 * successful test saves its settings, reloads the interface from them and then connects. A failed
 * connection arms a timer whose wait doubles, until the unit connects, the user disconnects or the
 * definition changes. While m_test is set, the test has the transport and other connection steps
 * hold back.
 */
#include "VNInstrumentScreen.h"
#include "VNInstrumentScreenForm.h"

#include "VNAbstractInterface.h"
#include "VNAbstractUnit.h"
#include "VNCommManager.h"
#include "VNConfirmDialog.h"
#include "VNConnectionTest.h"
#include "VNControlLoopCfgScreen.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFileManager.h"
#include "VNInterface.h"
#include "VNLineEditWidget.h"
#include "VNMainScreen.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNUTFCodec.h"
#include "VNWidgetPosition.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>

using VNModel::VNAbstractInterface;
using VNModel::VNAbstractUnit;
using VNModel::VNDataManager;
using VNModel::VNInterface;

namespace VNGui {

// Milliseconds before the first new try; each further failure doubles the wait up to the limit
// below.
int VNInstrumentScreen::ms_firstRetryMs = 2000;
int VNInstrumentScreen::ms_longestRetryMs = 60000;

// The parent only serves to centre the window. The base class gets nullptr, so this is a top-level
// window that Qt does not delete along with that parent.
VNInstrumentScreen::VNInstrumentScreen(QWidget* parent, VNAbstractUnit* unit, const QString& name)
    : QMainWindow(nullptr), m_unit(unit), m_name(name), ui(new Ui_VNInstrumentScreen)
{
    ui->setupUi(this);
    m_spacerMenu = new QMenu(QStringLiteral("         "), ui->menubar);
    m_statusMenu = new QMenu(QStringLiteral("\tStatus: Disconnected"), ui->menubar);
    m_status = QStringLiteral("Disconnected");
    ui->actionCommand_Terminal->setVisible(false);
    ui->menuComand_Terminal->menuAction()->setVisible(false);
    ui->menuComand_Terminal->setEnabled(false);
    ui->menuComand_Terminal->setTitle(QStringLiteral("\t"));
    ui->menubar->addSeparator();
    ui->menubar->addMenu(m_spacerMenu);
    ui->menubar->addMenu(m_statusMenu);
    // Both menus are only text in the menu bar, a gap and the status, so they are disabled and
    // cannot be opened.
    m_spacerMenu->setEnabled(false);
    m_statusMenu->setEnabled(false);
    if (parent)
        VNWidgetPosition::positionChildAtCenterOfParent(this, parent);
    else
        VNWidgetPosition::positionAtCenterOfScreen(static_cast<QMainWindow*>(this));
    connect(ui->actionConnect, &QAction::triggered, this, &VNInstrumentScreen::connectToUnit);
    connect(ui->actionDisconnect, &QAction::triggered, this, &VNInstrumentScreen::disconnectFromUnit);
    connect(ui->actionEdit_Settings, &QAction::triggered, this, &VNInstrumentScreen::openCommManagerWindow);
    connect(ui->actionE_xit, &QAction::triggered, this, &VNInstrumentScreen::closeInstrumentScreen);
    connect(ui->actionDelete, &QAction::triggered, this, &VNInstrumentScreen::deleteInstrument);
    connect(ui->actionCommand_Terminal, &QAction::triggered, this, &VNInstrumentScreen::openTerminalWindow);
    m_failureLabel = new QLabel(ui->centralwidget);
    m_failureLabel->setObjectName(QStringLiteral("connectionFailure"));
    m_failureLabel->setGeometry(20, 20, 440, 240);
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->hide();
    m_retryTimer = new QTimer(this);
    // Single shot: another try needs another reported failure, so tries do not pile up while one
    // is under way.
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &VNInstrumentScreen::retryConnection);
    if (unit) {
        connect(unit, &VNAbstractUnit::connectionFailed, this, &VNInstrumentScreen::onConnectionFailed,
                Qt::QueuedConnection);
        // A connection on start may have failed before this window was
        // there to hear it: its tries start from here.
        QMetaObject::invokeMethod(
            this, [this] { onConnectionFailed(m_unit, QString()); }, Qt::QueuedConnection);
        // Told from the unit's thread.
        connect(unit, &VNAbstractUnit::answeringChanged, this, &VNInstrumentScreen::onAnsweringChanged,
                Qt::QueuedConnection);
    }
    disableDisconnectAction();
}

// The test has no Qt parent, so it is deleted here, after its thread has ended. This can block for
// as long as the current try takes.
VNInstrumentScreen::~VNInstrumentScreen()
{
    if (m_test) {
        m_test->stop();
        m_test->wait();
        delete m_test;
    }
    delete ui;
}

VNAbstractUnit* VNInstrumentScreen::getUnit() const
{
    return m_unit.data();
}

QString VNInstrumentScreen::definitionDirectory()
{
    return VNDataManager::getInstance()->getDBFilePath(VNModel::VNFileManager::INTERFACE_STORAGE_DIR);
}

// The definition's file name is the instrument name itself, without an extension.
QString VNInstrumentScreen::definitionPath() const
{
    return definitionDirectory() + QLatin1Char('/') + m_name;
}

QString VNInstrumentScreen::statusText() const
{
    return m_status;
}

// Handles pending events before it returns, so the new text is painted even when a long step
// follows. Other slots of this window, such as a menu click or a queued report, can therefore run
// inside this call.
void VNInstrumentScreen::setStatusMessage(const QString& text)
{
    m_status = text;
    m_statusMenu->setTitle(QStringLiteral("\tStatus : ") + text);
    ui->menubar->update();
    QApplication::processEvents();
}

// Used while connected and also while trying or testing: the settings stay locked, and Disconnect
// stays available to end the tries.
void VNInstrumentScreen::disableConnectAction()
{
    ui->actionConnect->setEnabled(false);
    ui->actionEdit_Settings->setEnabled(false);
    ui->actionDisconnect->setEnabled(true);
}

void VNInstrumentScreen::disableDisconnectAction()
{
    ui->actionConnect->setEnabled(true);
    ui->actionEdit_Settings->setEnabled(true);
    ui->actionDisconnect->setEnabled(false);
}

// The child widget is itself the record of whether screens are built; null means there are none.
// Only direct children of the central widget are searched.
VNScreenManager* VNInstrumentScreen::screens() const
{
    return ui->centralwidget->findChild<VNScreenManager*>(QString(), Qt::FindDirectChildrenOnly);
}

void VNInstrumentScreen::removeScreens()
{
    // Deleting null does nothing, and a deleted manager leaves its parent, so screens() returns
    // null afterwards.
    delete screens();
}

// Called before the interface is given to the test or replaced, so that the unit's thread and the
// new user do not work on it at the same time.
void VNInstrumentScreen::stopUnitThread()
{
    if (!m_unit || !m_unit->isAcquiring())
        return;
    m_unit->stop();
    m_unit->waitForPass();
}

// Brings the window in line with the given state; reports of another unit are ignored. The states
// are used as an ordered scale: the unit's screens are built only above STATE_LOADING_DATABASE.
void VNInstrumentScreen::unitAvailable(VNAbstractUnit* pUnit, int state)
{
    if (!pUnit || pUnit != m_unit)
        return;
    if (!isActiveWindow())
        setVisible(true);
    if (state == VNAbstractUnit::STATE_DISCONNECTED) {
        removeScreens();
        if (!m_failure.isEmpty()) {
            // Tries go on until Disconnect; the last failure stays shown
            // until the next try brings news.
            disableConnectAction();
            setStatusMessage(m_failure);
            return;
        }
        disableDisconnectAction();
    } else if (state == VNAbstractUnit::STATE_NOT_RESPONDING) {
        // Asked once for the user's Connect, not at each later try.
        if (m_nextRetryMs == 0 &&
            VNConfirmDialog::displayYesNoMessage(
                this, pUnit->objectName(),
                QStringLiteral("Connection failed.\nPlease make sure your unit is connected and set for remote "
                               "mode.\nDo you wish to run the autoConfigure search?")))
            pUnit->discover();
        disableConnectAction();
    } else {
        // A try under way: the status menu follows it.
        m_failureLabel->hide();
        // Only a full connection ends the retry series. The states on the way there keep m_failure
        // and m_nextRetryMs, so a try that fails half way continues with the longer wait instead
        // of starting over.
        if (state == VNAbstractUnit::STATE_CONNECTED)
            stopRetrying();
        disableConnectAction();
        if (state > VNAbstractUnit::STATE_LOADING_DATABASE) {
            // The unit's own screens, as on its panel, fill the central widget.
            VNScreenManager* shown = screens();
            if (!shown) {
                // Built once and reused for later states until removeScreens(). It is created
                // without a parent and then put under the central widget, which owns it from then
                // on and is where screens() looks for it.
                shown = VNScreenManager::getInstance(pUnit, nullptr);
                shown->setParent(ui->centralwidget);
                shown->buildScreens();
                shown->configureHomeScreens();
                shown->setFixedSize(482, 280);
                shown->move(2, 0);
                shown->show();
            }
            if (state == VNAbstractUnit::STATE_CONNECTED)
                if (VNSettingsScreen* settings = shown->getSettingsInstance())
                    settings->updateData();
        }
    }
    setStatusMessage(pUnit->getState());
}

// The flag is not used: the status text is read again from the unit, and the fields are reloaded
// for either value.
void VNInstrumentScreen::onAnsweringChanged(VNAbstractUnit* unit, bool answering)
{
    Q_UNUSED(answering);
    // The state text says whether a connected instrument answers.
    if (unit && unit == m_unit && unit->getConnectionState() == VNAbstractUnit::STATE_CONNECTED)
        setStatusMessage(unit->getState());
    // The fields show the instrument's values again, or "---" while it does
    // not answer (its last values are no longer known to be its own).
    if (!unit || unit != m_unit || !screens())
        return;
    for (VNLineEditWidget* field : screens()->findChildren<VNLineEditWidget*>())
        if (field->value())
            field->onLoad(0.0);
    for (VNControlLoopCfgScreen* control : screens()->findChildren<VNControlLoopCfgScreen*>())
        control->sweepCompleteUpdate();
}

// The full length of the current wait, not the time left: it stays 4000 during a 4 s wait and is 0
// when no try is pending.
int VNInstrumentScreen::retryDelayMs() const
{
    return m_retryTimer->isActive() ? m_retryTimer->interval() : 0;
}

void VNInstrumentScreen::onConnectionFailed(VNAbstractUnit* unit, const QString& reported)
{
    // Each failure is acted on once, from its report or from the window's
    // start, whichever comes first; the connection test reports its own.
    QString reason = reported;
    // The failure is taken before m_test is looked at, so one that arrives during a test is used
    // up and does not start a retry later.
    if (!unit || unit != m_unit || !unit->takeConnectionFailure(&reason) || m_test)
        return;
    // With the defaults the waits are 2, 4, 8, 16, 32 and then 60 s for each later failure, since
    // doubling 32000 gives 64000 and is cut to 60000. The lower bound of 1 keeps m_nextRetryMs
    // above 0, which elsewhere means that no retry series is running.
    const int wait = std::max(1, m_nextRetryMs > 0 ? m_nextRetryMs : ms_firstRetryMs);
    // The inner maximum keeps the limit from falling below the current wait: a first wait of 90000
    // with a limit of 60000 stays at 90000.
    m_nextRetryMs = std::min(wait * 2, std::max(ms_longestRetryMs, wait));
    // Three significant digits without trailing zeros: 2000 gives "2" and 1500 gives "1.5".
    const QString seconds = QString::number(wait / 1000.0, 'g', 3);
    m_failure = QStringLiteral("Connection failed, next try in ") + seconds + QStringLiteral(" s");
    VN_WARNING("%s: connection failed (%s); next try in %s s", VN_CSTR(m_name), VN_CSTR(reason), VN_CSTR(seconds));
    removeScreens();
    disableConnectAction();
    // The status menu has room for the state; the reason fills the window.
    m_failureLabel->setText(QStringLiteral("Connection failed\n\n") + reason + QStringLiteral("\n\nNext try in ") +
                            seconds + QStringLiteral(" s.\nConnection > Disconnect stops the tries."));
    m_failureLabel->show();
    setStatusMessage(m_failure);
    m_retryTimer->start(wait);
}

// A filled m_failure doubles as the sign that tries are wanted. stopRetrying() clears it, so a
// timeout that still arrives does nothing. A retry goes straight to the connection, without a
// test.
void VNInstrumentScreen::retryConnection()
{
    if (m_failure.isEmpty() || !m_unit || m_test)
        return;
    qDebug("%s trying again", VN_CSTR(m_unit->objectName()));
    startConnection();
}

// The caller must have checked m_unit. The unit is started first if it is not acquiring; without
// an interface it is started but not told to connect.
void VNInstrumentScreen::startConnection()
{
    if (!m_unit->isAcquiring())
        m_unit->start();
    if (m_unit->getInterface())
        m_unit->connectUnit();
}

// Ends the series completely: with the wait back at 0, the next failure starts from
// ms_firstRetryMs, and unitAvailable() may offer the autoConfigure search again.
void VNInstrumentScreen::stopRetrying()
{
    m_retryTimer->stop();
    m_nextRetryMs = 0;
    m_failure.clear();
    m_failureLabel->hide();
}

void VNInstrumentScreen::openCommManagerWindow()
{
    VNDataManager* manager = VNDataManager::getInstance();
    auto* window =
        new VNCommManager(this, m_name, manager->getDBFilePath(VNModel::VNFileManager::INTERFACE_STORAGE_DIR));
    // Direct, so the interface has been rebuilt by the time the manager's emit returns.
    connect(window, &VNCommManager::interfaceChanged, this, &VNInstrumentScreen::createNewInterface,
            Qt::DirectConnection);
    window->setWindowTitle(m_name);
    window->setVisible(true);
    window->showNormal();
    window->setFocus();
}

void VNInstrumentScreen::openTerminalWindow() {}

// Applies a changed definition without connecting; that is left to the next Connect. An existing
// interface is reloaded in place rather than replaced, so pointers held to it stay usable.
void VNInstrumentScreen::createNewInterface(QString name)
{
    if (name != m_name)
        return;
    VNInterface* interface = m_unit ? m_unit->getInterface() : VNInterface::getInterface(name);
    if (interface) {
        VNAbstractInterface* transport = interface->interface();
        // A running threaded transport is closed before its definition changes underneath it.
        if (transport && transport->isThreaded() && transport->isRunning())
            interface->closeInterface();
        interface->reloadFromFile(definitionPath());
    } else {
        interface = VNInterface::loadFromFile(definitionPath());
    }
    // The new settings are untried, so the next Connect tests them first.
    m_testBeforeConnect = true;
    stopRetrying();
    if (interface->interface())
        interface->setParentInterface();
    if (m_unit) {
        // The order matters: the unit goes offline and its thread is stopped before the interface
        // is set, so it is not swapped during a pass.
        m_unit->goOffline();
        stopUnitThread();
        m_unit->setInterface(interface);
    }
}

// Returns as soon as the test thread is started; the result arrives in onTestDone(). The caller
// stops the unit's thread first.
void VNInstrumentScreen::testConnection()
{
    if (m_test)
        return;
    setStatusMessage(QStringLiteral("Testing Connection ... Please Wait"));
    VNInterface* interface = m_unit ? m_unit->getInterface() : nullptr;
    VNAbstractInterface* transport = interface ? interface->interface() : nullptr;
    QHash<QString, QString> settings;
    // The definition of this instrument, whichever directory a connection
    // manager was last opened on.
    VNCommManager::setDirectory(definitionDirectory());
    if (transport && VNCommManager::loadInterfaceAttributesFromFile(settings, m_name)) {
        bool applied = false;
        // The receivers get pointers to local variables, so they must finish with them before the
        // emit returns.
        emit interface->configureInterfaceSignal(&settings, &applied);
        transport = interface->interface();  // a change of kind makes another
    }
    // The transport may be null here. The test then reports failure at once, so this case ends in
    // onTestDone() like the others.
    m_test = new VNConnectionTest(transport);
    connect(m_test.data(), &VNConnectionTest::tried, this, [this](int number, int total) {
        // A single query keeps the "Please Wait" text; only a search through several settings
        // shows its progress.
        if (total > 1)
            setStatusMessage(QStringLiteral("Testing Connection ... %1 of %2").arg(number).arg(total));
    });
    // The slot has to run in the GUI thread because it waits for the test thread, and a thread
    // cannot wait for itself.
    connect(m_test.data(), &VNConnectionTest::done, this, &VNInstrumentScreen::onTestDone, Qt::QueuedConnection);
    disableConnectAction();
    m_test->start();
}

void VNInstrumentScreen::onTestDone(bool answered, bool legacy, QHash<QString, QString> settings)
{
    // Read before the test is released below, as the branch at the end still needs it.
    const bool stopped = m_test && m_test->stopped();
    if (m_test) {
        // done() is emitted from inside run(), so the thread may still be finishing; it must have
        // ended before the object is deleted. Clearing m_test lets Connect and failure reports
        // work again.
        m_test->wait();
        m_test->deleteLater();
        m_test = nullptr;
    }
    QString result = QStringLiteral("Connection failed");
    if (answered) {
        result = QStringLiteral("Connection Tested OK");
        if (legacy) {
            result = QStringLiteral("Mismatch in Protocol");
            // Set before the settings are saved, so the line feed reaches the definition and the
            // reload that follows. A legacy reply still counts as answered, and the connection
            // goes on after the message.
            settings.insert(QStringLiteral("eol"), QStringLiteral("\n"));
            VNErrorDialog::displayErrorMessage(
                this, QStringLiteral("Mismatch in Protocol"),
                QStringLiteral("The Kestrix Unit is set to receive Legacy Command.\nPlease change the protocol to SCPI"));
        }
        VNCommManager::setDirectory(definitionDirectory());
        if (!VNCommManager::saveInterfaceAttributes(settings, m_name))
            VN_WARNING("The tested settings of %s could not be saved", VN_CSTR(m_name));
    }
    m_testBeforeConnect = answered;
    setStatusMessage(result);
    emit testFinished(answered);
    if (stopped) {
        // Disconnect came during the test.
        if (m_unit) {
            // The test thread has ended by now, so the disconnect that disconnectFromUnit() put
            // off can be carried out.
            m_unit->disconnectUnit();
            unitAvailable(m_unit, VNAbstractUnit::STATE_DISCONNECTED);
        }
        disableDisconnectAction();
    } else if (answered) {
        connectAfterTest();
    } else {
        VN_WARNING("%s: connection test failed: no answer to *IDN?", VN_CSTR(m_name));
        setStatusMessage(QStringLiteral("Error on Connection"));
        disableDisconnectAction();
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Connection Error"),
                                           QStringLiteral("Could not connect to the specified device ..."));
    }
    qDebug("%s end test", VN_CSTR(m_unit ? m_unit->objectName() : m_name));
}

void VNInstrumentScreen::connectAfterTest()
{
    if (!m_unit)
        return;
    if (VNInterface* interface = m_unit->getInterface()) {
        // Reads back what onTestDone() has just saved, so the unit connects with the settings that
        // got an answer.
        interface->reloadFromFile(definitionPath());
        interface->setParentInterface();
        m_unit->setInterface(interface);
    }
    startConnection();
}

void VNInstrumentScreen::connectToUnit()
{
    if (!m_unit || m_test)
        return;
    // Comes first so that a pending timer does not start a second connection, and so that a
    // failure of this one starts again at the shortest wait.
    stopRetrying();
    qDebug("%s testing", VN_CSTR(m_unit->objectName()));
    setStatusMessage(QStringLiteral("Testing Connection ..."));
    if (m_testBeforeConnect) {
        // The unit thread stays stopped while the test has the interface: a
        // starting unit opens it on its own.
        stopUnitThread();
        testConnection();  // the connection goes on when the test ends
        return;
    }
    startConnection();
    qDebug("%s end test", VN_CSTR(m_unit->objectName()));
}

void VNInstrumentScreen::disconnectFromUnit()
{
    // Must come before unitAvailable() below: with m_failure still filled, that call would keep
    // Connect disabled and show the old failure.
    stopRetrying();
    if (m_test) {
        // The test has the interface until its current try ends: the port
        // is closed when it is done (onTestDone), never under its feet.
        m_test->stop();
        return;
    }
    if (!m_unit)
        return;
    m_unit->disconnectUnit();
    // Updates the window directly instead of waiting for the unit to report the state.
    unitAvailable(m_unit, VNAbstractUnit::STATE_DISCONNECTED);
}

void VNInstrumentScreen::closeInstrumentScreen()
{
    disconnectFromUnit();
    if (VNMainScreen* main = VNMainScreen::getInstance(false))
        main->deleteWindowFromList(this);
    close();
}

// Ends the test, closes the window, then removes the unit and its files, in that order. The unit
// pointer and the name are copied first, so nothing after the close depends on members of this
// window.
void VNInstrumentScreen::deleteInstrument()
{
    QPointer<VNAbstractUnit> unit = m_unit;
    const QString name = m_name;
    if (m_test) {
        m_test->stop();
        // The test works on the unit's transport, so its thread must be over before the unit is
        // removed.
        m_test->wait();
    }
    closeInstrumentScreen();
    VNMainScreen* main = VNMainScreen::getInstance(false);
    if (main) {
        // The call gets a copy of its own, which leaves name unchanged for removing the data files
        // below.
        QString entry = name;
        main->deleteUnit(entry);
    }
    VNDataManager* manager = VNDataManager::getInstance();
    // The guarded pointer turns null if the unit was already deleted in the steps above.
    if (unit)
        manager->removeUnit(unit.data());
    // The definition goes too: every definition in "remote" becomes an
    // instrument at the next start.
    manager->removeUnitDataFiles(name);
    if (main) {
        main->showNormal();
        main->activateWindow();
    }
}

// Judges by the stored definition alone: true only for a DaxBus or RS232 kind that has all five
// serial keys, whatever their values. An RS232 definition without "parity" gives false, and so
// does one that cannot be read, because its kind is then empty.
bool VNInstrumentScreen::areConnectionParametersTested()
{
    QHash<QString, QString> settings;
    VNCommManager::setDirectory(definitionDirectory());
    VNCommManager::loadInterfaceAttributesFromFile(settings, m_name);
    const QString kind = settings.value(QStringLiteral("interface"));
    if (!kind.contains(QLatin1String("DaxBus"), Qt::CaseInsensitive) &&
        !kind.contains(QLatin1String("RS232"), Qt::CaseInsensitive))
        return false;
    for (const char* key : {"baudrate", "parity", "stopbits", "databits", "flowcontrol"})
        if (!settings.contains(QLatin1String(key)))
            return false;
    return true;
}

} // namespace VNGui
