/*
 * Keeps one window per unit and, in it, a stack of screens found by name. A display slot packs its
 * arguments into a request; display() then finds or builds the screen, prepares it, switches the
 * stack and runs the row's after step. Switching goes through showScreenByIndex, which moves the
 * activity timers from the old screen to the new one. Home screens are picked separately from the
 * unit's attributes, and the chosen name is remembered for the way back. Heater calibration runs
 * on a pool thread and reports back through a future watcher.
 */
#include "VNScreenManager.h"

#include "VNHomeScreen.h"
#include "VNPlotScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNDaughterCard.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFileDialog.h"
#include "VNKeyboardWidget.h"
#include "VNLcdHal.h"
#include "VNLevelMeterSensor.h"
#include "VNLineEdit.h"
#include "VNLineEditWidget.h"
#include "VNLongTasks.h"
#include "VNMagnetGroup.h"
#include "VNMagnetHomeScreen.h"
#include "VNSensor.h"
#include "VNPopupPolicy.h"
#include "VNProgressLabel.h"
#include "VNSettingsScreen.h"
#include "VNUTFCodec.h"

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>

namespace VNGui {

// Holds plain pointers by unit. The constructor adds the entry and the destructor drops it, so a
// manager deleted from elsewhere leaves no stale pointer here.
QMap<VNModel::VNAbstractUnit*, VNScreenManager*> VNScreenManager::m_instances;

namespace {

QString calibrateAll(VNModel::VNAbstractUnit* unit)
{
    // Empty when every heater calibrated; else what went wrong.
    return unit ? unit->calibrateAllHeaters() : QString();
}

// Shared by all managers. It is never left empty: setHeaterCalibrator puts calibrateAll back when
// it is given an empty function.
VNScreenManager::HeaterCalibrator s_calibrator = &calibrateAll;

} // namespace

// Fills one pointer of a request and leaves the rest at their defaults. With
// &VNScreenRequest::group and grp, only r.group is set; the device, channel and shim group stay
// null and the mode stays AMPS.
template <class Field, class Value>
VNScreenRequest requestFor(Field VNScreenRequest::*field, Value* value)
{
    VNScreenRequest r;
    r.*field = value;
    return r;
}

// ---- Instances -------------------------------------------------------------------------------

VNScreenManager* VNScreenManager::existingInstance(VNModel::VNAbstractUnit* unit)
{
    if (!unit)
        unit = VNModel::VNDataManager::getInstance();
    return m_instances.value(unit, nullptr);
}

// A null unit stands for the data manager's own. The parent and the debug attribute count only on
// the call that creates the manager; later calls return the existing one unchanged. The
// constructor does the registering, so nothing is inserted here.
VNScreenManager* VNScreenManager::getInstance(VNModel::VNAbstractUnit* unit, QWidget* parent)
{
    if (!unit)
        unit = VNModel::VNDataManager::getInstance();
    if (VNScreenManager* existing = m_instances.value(unit, nullptr))
        return existing;
    const bool debug = unit->getAttribute(VNModel::GUI_CFG_DEBUG_MODE) == G_ON;
    auto* manager = new VNScreenManager(parent, unit, debug ? Qt::WindowFlags() : Qt::FramelessWindowHint);
    return manager;
}

void VNScreenManager::removeInstance(VNModel::VNAbstractUnit* unit)
{
    if (!unit)
        unit = VNModel::VNDataManager::getInstance();
    // Taken out of the map before the delete, so a lookup made while the manager is being
    // destroyed no longer finds it.
    if (VNScreenManager* manager = m_instances.take(unit))
        delete manager;
}

VNScreenManager::VNScreenManager(QWidget* parent, VNModel::VNAbstractUnit* unit, Qt::WindowFlags flags)
    : ScreenSelector(parent, flags), m_unit(unit)
{
    setObjectName(QStringLiteral("VNScreenManager"));
    // The mode as it was at construction. displayHomeScreen tests this copy, while buildScreens
    // reads the attribute again and uses the copy only when there is no unit.
    m_mode = unit ? unit->getAttribute(VNModel::GUI_CFG_MODE) : QString();
    // Registered before buildScreens runs: a getInstance call for this unit made while a screen is
    // being built then finds this manager instead of starting a second one.
    if (unit)
        m_instances.insert(unit, this);
    // The stack must exist before buildScreens, since findScreen and addScreen both work on it.
    m_stack = new QStackedWidget(this);
    m_stack->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    m_stack->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);
    buildScreens();
    // The ambient-light sensor on.
    VNAbstractScreen::lcdHal()->setPowerState(1);
    markKestrixStyle(this);
    if (unit)
        connect(unit, &VNModel::VNAbstractUnit::screenLock, this, &VNScreenManager::setScreenLocks);
}

VNScreenManager::~VNScreenManager()
{
    // Searches by value, not by key, because m_unit is a weak pointer and may already be null when
    // the unit went first.
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if (it.value() == this)
            it = m_instances.erase(it);
        else
            ++it;
    }
    delete m_progress;
}

// ---- Stack ---------------------------------------------------------------------------------

void VNScreenManager::addScreen(VNAbstractScreen* screen)
{
    // The stack's position is stored under the name and in the screen. These numbers hold as long
    // as no widget is removed from the stack or inserted before others, so screens are only ever
    // appended here.
    const int position = m_stack->addWidget(screen);
    m_index.insert(screen->getName(), position);
    screen->setIndex(position);
}

// An unknown name gives 0, which is also a valid position, so the caller cannot tell the two
// apart. Use findScreen to test whether a screen exists.
int VNScreenManager::getScreenIndexByName(const QString& name)
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd()) {
        qWarning("[%s:%s] No such screen name %s", __FILE__, "getScreenIndexByName", VN_CSTR(name));
        return 0;
    }
    return it.value();
}

VNAbstractScreen* VNScreenManager::findScreen(const QString& name) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return nullptr;
    return qobject_cast<VNAbstractScreen*>(m_stack->widget(it.value()));
}

// Every switch of screen ends here. Showing the current screen again also stops and starts its
// timers and refreshes its data.
VNAbstractScreen* VNScreenManager::showScreenByIndex(int i)
{
    // Done while m_current is still the outgoing screen; otherwise its timeout could fire after
    // another screen has taken its place.
    if (m_current)
        m_current->stopActivityTimers();
    // With 5 screens, -1 and 5 both become 0. With an empty stack there is no current widget, so
    // m_current becomes null and null is returned.
    if (i < 0 || i >= m_stack->count())
        i = 0;
    m_stack->setCurrentIndex(i);
    m_current = qobject_cast<VNAbstractScreen*>(m_stack->currentWidget());
    if (m_current) {
        m_current->refreshDataModel();
        m_current->startActivityTimers();
    }
    return m_current.data();
}

VNAbstractScreen* VNScreenManager::showScreenByName(const QString& name)
{
    return showScreenByIndex(getScreenIndexByName(name));
}

// Shows the screen without the row's prepare and after steps, which only display() runs.
void VNScreenManager::displayScreen(QString name)
{
    // A screen with a table row is built on its first showing.
    screen(name);
    showScreenByName(name);
}

// Looks in the stack first and only then in the table, so repeated calls give the same screen. The
// built flag is true only when this very call made it.
VNAbstractScreen* VNScreenManager::screen(const QString& name, bool* built)
{
    if (built)
        *built = false;
    if (VNAbstractScreen* existing = findScreen(name))
        return existing;
    for (const VNScreenKind& kind : screenKinds()) {
        // A row without a maker is passed over, and the search goes on.
        if (kind.name != name || !kind.make)
            continue;
        VNAbstractScreen* made = kind.make(this);
        // The maker receives the manager and may have registered the screen itself; the second
        // look keeps it from being added to the stack twice.
        if (made && !findScreen(name))
            addScreen(made);
        if (built)
            *built = made != nullptr;
        return made;
    }
    return nullptr;
}

// The request comes by value because the built flag is written into this copy, which then goes to
// both steps of the row.
void VNScreenManager::display(const QString& name, VNScreenRequest request)
{
    const VNScreenKind* row = nullptr;
    for (const VNScreenKind& kind : screenKinds())
        if (kind.name == name)
            row = &kind;
    VNAbstractScreen* target = screen(name, &request.built);
    // Preparation comes before the switch, so the device, channel or group is already set when
    // showScreenByIndex calls refreshDataModel.
    if (row && target && row->prepare)
        row->prepare(target, request);
    showScreenByName(name);
    // This step gets the screen that is really on show, read from m_current after the switch.
    if (row && target && row->after && m_current)
        row->after(m_current.data(), request);
}

void VNScreenManager::refreshChannels()
{
    if (m_unit)
        m_unit->refreshChannels();
}

void VNScreenManager::resetBackgrounds()
{
    // The plot screen is built here if it is not there yet. Of the home pages only the first is
    // reset.
    if (auto* plot = qobject_cast<VNPlotScreen*>(screen(PLOT_SCREEN_NAME)))
        plot->resetBackground();
    if (auto* home = qobject_cast<VNHomeScreen*>(getHomeInstance(0)))
        home->resetBackground();
}

// ---- Screen sets ---------------------------------------------------------------------------

void VNScreenManager::buildSet(int set)
{
    // The sets are bits, so one row can serve several unit kinds. A row with SET_TEMPERATURE |
    // SET_SHIM has 5: 5 & 4 is 4 and builds it for a shim unit, 5 & 2 is 0 and skips it for a
    // magnet set. A screen that an earlier set built is found again, not doubled.
    for (const VNScreenKind& kind : screenKinds())
        if (kind.sets & set)
            screen(kind.name);
}

void VNScreenManager::buildScreens()
{
    const QString mode = m_unit ? m_unit->getAttribute(VNModel::GUI_CFG_MODE) : m_mode;
    // Tested in this order, a mode text that contains both words gets the shim set. A text with
    // neither, even an empty one, gets the temperature screens alone.
    if (mode.contains(MODE_SHIM_PSU))
        buildShimPsuScreens();
    else if (mode.contains(MODE_MAGNET))
        buildMagnetScreens();
    else
        buildTemperatureScreens();
}

void VNScreenManager::buildShimPsuScreens()
{
    // The unit's own set comes before the temperature screens. Order matters, as the first screen
    // added takes position 0, the one shown for an unknown name or index.
    buildSet(SET_SHIM);
    buildTemperatureScreens();
}

void VNScreenManager::buildMagnetScreens()
{
    buildSet(SET_MAGNET);
    buildTemperatureScreens();
}

void VNScreenManager::buildTemperatureScreens()
{
    VN_DEBUG(DBG_GENERIC, "Building Screens");
    for (int i = 0; i < 3; ++i)
        getHomeInstance(i);
    if (m_homes[0])
        m_homes[0]->configureAutoDim();
    buildSet(SET_TEMPERATURE);
}

// ---- Home screens --------------------------------------------------------------------------

VNAbstractScreen* VNScreenManager::getHomeInstance(int i)
{
    // Any page number outside 0 to 2 means the first page.
    if (i < 0 || i > 2)
        i = 0;
    // The cache is weak: when a page is deleted its entry turns null, and the next call looks for
    // the page or makes it again.
    if (!m_homes[i]) {
        m_homes[i] = findScreen(HOME_SCREEN_NAMES[i]);
        if (!m_homes[i])
            m_homes[i] = makeHomePage(this, i);
    }
    // The unit's mode may have changed since: the arrows follow it.
    if (auto* home = qobject_cast<VNHomeScreen*>(m_homes[i].data()))
        home->configureNavigation();
    return m_homes[i].data();
}

VNAbstractScreen* VNScreenManager::getMagnetHomeInstance()
{
    // Built on first use; bound to the unit's Z axis each time it is fetched.
    VNAbstractScreen* home = screen(MAGNET_SCREEN_NAME);
    if (auto* magnet = qobject_cast<VNMagnetHomeScreen*>(home))
        magnet->setMagnetGroup(m_unit ? m_unit->getMagnetChannel(VNModel::AXIS_Z) : nullptr);
    return home;
}

VNSettingsScreen* VNScreenManager::getSettingsInstance()
{
    return qobject_cast<VNSettingsScreen*>(screen(SETTINGS_SCREEN_NAME));
}

void VNScreenManager::configureHomeScreens()
{
    // Looks the page up without building it; a missing page is simply not configured.
    if (auto* home = qobject_cast<VNHomeScreen*>(findScreen(HOME_SCREEN_NAMES[0])))
        home->configureScreen();
    // Without override the name passed is not used for the choice: the unit's kind decides.
    displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

// Picks the home screen, builds it if needed and remembers it. With override the name decides
// between a temperature page and the unit's magnet-type home; without it, the presence of the
// magnet screen in the stack decides.
void VNScreenManager::displayHomeScreen(const QString& name, bool override)
{
    closeAllDialogs();
    // The last character is the page number counted from 1: a name ending in 2 gives page 1, and
    // one ending in 7 gives 6, which falls back to 0. A letter reads as 0 and gives -1, so page 0.
    int page = name.isEmpty() ? -1 : name.right(1).toInt() - 1;
    // The range test must stay first. An empty name has page -1 and stops there, before at(0)
    // would read a character that does not exist.
    if (page < 0 || page > 2 || !name.right(1).at(0).isDigit())
        page = 0;
    const bool vector =
        m_unit && m_unit->getAttribute(VNModel::GUI_CFG_HOME_MODE) == VNModel::VECT_ROT_TYPE;
    // Vector mode goes before the shim and magnet choice.
    auto magnetHome = [&] {
        if (vector)
            return VECTOR_SCREEN_NAME;
        if (m_mode.contains(MODE_SHIM_PSU))
            return SHIM_PSU_SCREEN_NAME;
        return MAGNET_SCREEN_NAME;
    };
    QString target;
    if (override)
        target = name.contains(HOME_NAME_PATTERN) ? HOME_SCREEN_NAMES[page] : magnetHome();
    else
        target = findScreen(MAGNET_SCREEN_NAME) ? magnetHome() : HOME_SCREEN_NAMES[0];
    // Built first, because showScreenByName alone would warn and show position 0 for a screen that
    // is not in the stack yet.
    screen(target);
    showScreenByName(target);
    m_currentHome = target;
}

void VNScreenManager::displayCurrentHomeScreen()
{
    // Override makes the remembered name count, so a user who left from the second temperature
    // page returns to that page.
    displayHomeScreen(m_currentHome, true);
}

// ---- Display slots -------------------------------------------------------------------------

void VNScreenManager::displaySetPointSetRateScreen(VNModel::VNMagnetGroup* grp, AmpsTesla_t mode)
{
    VNScreenRequest r;
    r.group = grp;
    r.mode = mode;
    display(SET_POINT_SCREEN_NAME, r);
}

void VNScreenManager::displayEngConfigScreen(VNModel::VNMagnetGroup* grp)
{
    display(ENG_CFG_SCREEN_NAME, requestFor(&VNScreenRequest::group, grp));
}

void VNScreenManager::displayRampRateScreen(VNModel::VNMagnetGroup* grp)
{
    display(RR_LIMITS_SCREEN_NAME, requestFor(&VNScreenRequest::group, grp));
}

void VNScreenManager::displayMagnetSweepScreen(VNModel::VNMagnetGroup* grp)
{
    Q_UNUSED(grp);
}

void VNScreenManager::displayControlLoopCfgScreen()
{
    display(QStringLiteral("Control"), {});
}

void VNScreenManager::displayPlotScreen()
{
    display(QStringLiteral("Plot"), {});
}

void VNScreenManager::displayGasFlowCfgScreen(VNModel::VNAbstractDevice* device)
{
    display(QStringLiteral("Gas"), requestFor(&VNScreenRequest::device, device));
}

void VNScreenManager::displayHeaterCfgScreen()
{
    display(QStringLiteral("Heater Cfg"), {});
}

void VNScreenManager::displayPairingScreen()
{
    display(QStringLiteral("Pairing Screen"), {});
}

void VNScreenManager::displayChannelCfgScreen(VNModel::VNChannel* channel)
{
    display(QStringLiteral("Channel Cfg"), requestFor(&VNScreenRequest::channel, channel));
}

void VNScreenManager::displaySensorAdjScreen(VNModel::VNAbstractDevice* sensor)
{
    display(QStringLiteral("Sensor Adj"), requestFor(&VNScreenRequest::device, sensor));
}

void VNScreenManager::displaySensorDetailsScreen(VNModel::VNAbstractDevice* device)
{
    display(QStringLiteral("Sensor Details"), requestFor(&VNScreenRequest::device, device));
}

void VNScreenManager::displayLevelSensorDetailsScreen(VNModel::VNAbstractDevice* device)
{
    display(QStringLiteral("Level Sensor Details"), requestFor(&VNScreenRequest::device, device));
}

void VNScreenManager::displayDigitalIODetailsScreen(VNModel::VNAbstractDevice* device)
{
    display(QStringLiteral("Input/Output Details"), requestFor(&VNScreenRequest::device, device));
}

void VNScreenManager::displayShimScreen(VNModel::VNAbstractDevice* device)
{
    display(QStringLiteral("Shim Details"), requestFor(&VNScreenRequest::device, device));
}

void VNScreenManager::displayShimConfigScreen(VNModel::VNShimPsuGroup* spsu)
{
    display(QStringLiteral("Shim Config Screen"), requestFor(&VNScreenRequest::shimGroup, spsu));
}

void VNScreenManager::displaySettingsScreen()
{
    display(SETTINGS_SCREEN_NAME, {});
}

void VNScreenManager::displaySlaveConfigScreen()
{
    display(QStringLiteral("Slave Config"), {});
}

void VNScreenManager::displayAlarmLogsScreen()
{
    display(QStringLiteral("Alarm"), {});
}

void VNScreenManager::displayBriselCfgScreen()
{
    display(QStringLiteral("Brisel"), {});
}

void VNScreenManager::displayDeviceCfgScreen(VNModel::VNAbstractDevice* device)
{
    // Without a device nothing happens and the current screen stays.
    if (!device)
        return;
    display(QStringLiteral("Device Config"), requestFor(&VNScreenRequest::device, device));
}

void VNScreenManager::displaySpecialDeviceCfgScreen(VNModel::VNAbstractDevice* device)
{
    if (!device)
        return;
    // The first match wins, and the general device screen takes what is left. The heater
    // controller is tested by its class name as text, namespace included, so renaming that class
    // needs a change here. Its screen is opened without the device.
    if (qobject_cast<VNModel::VNPIDSensor*>(device))
        displaySensorDetailsScreen(device);
    else if (qobject_cast<VNModel::VNLevelMeterSensor*>(device))
        displayLevelSensorDetailsScreen(device);
    else if (device->inherits("VNModel::VNHeaterController"))
        displayHeaterCfgScreen();
    else
        displayDeviceCfgScreen(device);
}

// ---- Overlay -------------------------------------------------------------------------------

VNProgressLabel* VNScreenManager::getProgressLabel(const QString& text)
{
    // A null text leaves an existing label as it is, while an empty but non-null text clears it.
    if (!m_progress)
        m_progress = new VNProgressLabel(this, text);
    else if (!text.isNull())
        m_progress->setLabelText(text);
    return m_progress;
}

void VNScreenManager::displayProgressLabelScreen(const QString& label, bool visible)
{
    if (visible) {
        VNProgressLabel* overlay = getProgressLabel(label);
        overlay->setLabelText(label);
        overlay->start();
    } else if (m_progress) {
        // Hiding never creates the overlay; if none was made there is nothing to stop.
        m_progress->stop();
    }
}

void VNScreenManager::refreshProgressLabelScreen(const QString& label)
{
    // No sleep: the overlay is shown (started when it is not up) and painted.
    getProgressLabel(label)->forceShow();
}

// ---- Popups --------------------------------------------------------------------------------

void VNScreenManager::closeAllDialogs()
{
    VNKeyboardWidget::closeKeyboard();
    VNErrorDialog::closeDialog();
    VNFileDialog::closeDialog();
    VNConfirmDialog::closeDialog();
    VNComboBoxDialog::closeDialog();
}

void VNScreenManager::buildKeyboard()
{
    // Made on the first call and then kept for the life of the program, shared by all three
    // keyboards and by later calls.
    static VNLineEditWidget* invoker = new VNLineEditWidget(nullptr, nullptr, LINE_EDIT_TEXT);
    VNKeyboardWidget::getAlphaNumericKeyboard(this, invoker, true)->setVisible(true);
    VNKeyboardWidget::getNumericKeyboard(this, invoker, QString(), 0, false)->setVisible(true);
    VNKeyboardWidget::getHexadecimalKeyboard(this, invoker, QString())->setVisible(true);
}

// ---- Remote lock ---------------------------------------------------------------------------

bool VNScreenManager::remoteLockOn(VNModel::VNAbstractUnit* unit)
{
    // Read as text: the switch's "OFF", whatever number its format gives it.
    return !unit || unit->getAttribute(VNModel::COMMS_LOCK).trimmed().compare(G_OFF, Qt::CaseInsensitive) != 0;
}

void VNScreenManager::setScreenLocks(bool lock)
{
    // The two effects have different sources: whether screens are enabled comes from the unit's
    // lock attribute, while the signal's argument only goes to lockSize.
    const bool enable = !remoteLockOn(m_unit);
    for (int i = 0; i < m_stack->count(); ++i) {
        if (auto* s = qobject_cast<VNAbstractScreen*>(m_stack->widget(i))) {
            s->lockSize(lock);
            s->enableScreen(enable, true);
        }
    }
}

// ---- Heater calibration --------------------------------------------------------------------

void VNScreenManager::setHeaterCalibrator(HeaterCalibrator calibrator)
{
    s_calibrator = calibrator ? std::move(calibrator) : HeaterCalibrator(&calibrateAll);
}

void VNScreenManager::calibrateHeaters(VNAbstractScreen* screen)
{
    // A non-null watcher marks a run in progress, so a second request is dropped until
    // calibrationDone has cleared it.
    if (m_calibration)
        return;
    if (screen)
        screen->stopActivityTimers();
    if (!VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Calibrating heaters"),
                                                QStringLiteral("This will take a few minutes.\nDo you wish to continue?")))
        return;
    displayProgressLabelScreen(QStringLiteral("Calibrating Heaters"), true);
    m_calibratingScreen = screen;
    // The calibration waits for the cards: it runs on a pool thread and the
    // panel goes on under the overlay.
    m_calibration = new QFutureWatcher<QString>(this);
    // Connected before the future is set, so even a run that ends at once is reported. The watcher
    // lives in the window's thread, which lets the slot touch widgets.
    connect(m_calibration, &QFutureWatcher<QString>::finished, this, &VNScreenManager::calibrationDone);
    // Copied, so a calibrator swapped in during the run affects only the next one.
    HeaterCalibrator calibrator = s_calibrator;
    QPointer<VNModel::VNAbstractUnit> unit = m_unit;
    m_calibration->setFuture(
        QtConcurrent::run(VNModel::longTaskPool(), [calibrator, unit] { return calibrator(unit.data()); }));
}

void VNScreenManager::calibrationDone()
{
    // The result is read before the watcher is let go. Deletion is deferred because this slot runs
    // inside the watcher's own signal.
    const QString error = m_calibration->result();
    m_calibration->deleteLater();
    m_calibration = nullptr;
    displayProgressLabelScreen(QString(), false);
    // The screen may have been deleted during the run. The pointer is then null: no timers are
    // started, but an error is still shown, with no parent.
    QPointer<VNAbstractScreen> screen = m_calibratingScreen;
    if (screen)
        screen->startActivityTimers();
    if (!error.isEmpty())
        VNErrorDialog::displayErrorMessage(screen.data(), QStringLiteral("Calibration Error"), error);
}

// ---- Daughter-card review ------------------------------------------------------------------

QString VNScreenManager::reviewText() const
{
    // Indexed by heater slot 1 to 3; entry 0 is not used.
    bool marked[4] = {false, false, false, false};
    const QList<VNModel::VNDaughterCard*> cards = VNModel::VNDaughterCard::getCardList(nullptr, true);
    for (VNModel::VNDaughterCard* card : cards) {
        const int slot = card->getNumber();
        const QString type = card->getAttributes()->value(QStringLiteral("board_type"), QStringLiteral("None"));
        if (type == QLatin1String("heater") && slot >= 1 && slot <= 3)
            marked[slot] = true;
    }
    // A second pass over the same cards, so the result does not depend on their order in the list.
    // Temperature slots 6, 7 and 8 clear heater slots 1, 2 and 3: a card in slot 7 gives 7 - 5 =
    // 2.
    for (VNModel::VNDaughterCard* card : cards) {
        const int slot = card->getNumber();
        const QString type = card->getAttributes()->value(QStringLiteral("board_type"), QStringLiteral("None"));
        if (type == QLatin1String("temperature") && slot > 5 && slot <= 8)
            marked[slot - 5] = false;
    }
    QString text;
    // A heater card in slot 2 with no temperature card in slot 7 gives "[Heater slot 2] No
    // Temperature card in slot 7". Each unpaired heater adds a line of its own.
    for (int n = 1; n <= 3; ++n)
        if (marked[n])
            text += QStringLiteral("[Heater slot %1] No Temperature card in slot %2\n").arg(n).arg(n + 5);
    return text;
}

void VNScreenManager::reviewDaughterCards()
{
    const QString text = reviewText();
    if (!text.isEmpty())
        VNErrorDialog::displayWarningMessage(nullptr, QStringLiteral("Daughter card configuration"), text);
}

} // namespace VNGui
