/*
 * Runs a home page that shows either six channel tiles or a graph in the area above the button
 * row. The constructor builds the form, tiles and connections, then configureScreen reads the
 * unit's mode and, on the first page, may bind a device to m_jet, m_brisel or m_morvel. The button
 * handlers test these pointers first, so one button may drive a device on one page and open a
 * screen on another. Labels set in configureScreen and the actions in the handlers must therefore
 * be changed together. The devices report back through onStartModeChanged, which keeps the Start
 * button's label in step.
 */
#include "VNHomeScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNChannel.h"
#include "VNChannelSummaryWidget.h"
#include "VNCommParser.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDrovane.h"
#include "VNFormKit.h"
#include "VNGraph.h"
#include "VNHelium3Units.h"
#include "VNLineEdit.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSignalFactory.h"
#include "VNStartup.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPushButton>

#include <cmath>

namespace VNGui {

const QString NEXT_PAGE_WARNING = QStringLiteral(
    "You are about to enter the configuration modes.  Any changes you make may result in failure to operate.\r\n"
    "Do you wish to continue?");

namespace {

// PAGES - 1 is the highest index used on HOME_SCREEN_NAMES, so that list must hold at least this
// many names.
constexpr int PAGES = 3;
const QString DROVANE_WORD = QStringLiteral("Drovane");
const QString BRISEL_WORD = QStringLiteral("Brisel");
// Contains BRISEL_WORD, so a mode with "+Brisel" matches both words; configureScreen has to rule
// this one out to keep such a unit off the Brisel page.
const QString BRISEL_OPTION = QStringLiteral("+Brisel");
const QString MORVEL_WORD = QStringLiteral("MorvelHe3");
const QString DUMP_VALVE_WORD = QStringLiteral("LPX");

} // namespace

// The six buttons form one row with gaps of 6 pixels: btnPlot ends at 51 + 90 = 141 and btnControl
// starts at 147. configureScreen relies on these positions when it widens btnPlot.
void Ui_VNGenericTcHomeScreen::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("VNGenericTcHomeScreen"));
    page->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    page->setWindowTitle(QStringLiteral("Form"));
    page->setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
    btnPrev = formButton(page, "btnPrev", QStringLiteral("<"), QRect(5, 220, 40, 50), 12);
    btnPlot = formButton(page, "btnPlot", QStringLiteral("Plot"), QRect(51, 220, 90, 50), 12);
    btnControl = formButton(page, "btnControl", QStringLiteral("Control"), QRect(147, 220, 90, 50), 12);
    btnSettings = formButton(page, "btnSettings", QStringLiteral("Settings"), QRect(243, 220, 90, 50), 12);
    btnHeater = formButton(page, "btnHeater", QStringLiteral("Heater"), QRect(339, 220, 90, 50), 12);
    btnNext = formButton(page, "btnNext", QStringLiteral(">"), QRect(435, 220, 40, 50), 12);
}

VNHomeScreen::VNHomeScreen(ScreenSelector* selector, int page)
    : VNAbstractScreen(selector, HOME_SCREEN_NAMES[qBound(0, page, PAGES - 1)], INVALID_SCREEN_INDEX,
                       DEFAULT_SCREEN_TIMEOUT),
      m_page(qBound(0, page, PAGES - 1))
{
    // The home pages never return home by themselves.
    disconnect(m_inactivityTimer, SIGNAL(timeout()), this, SLOT(screenInactive()));
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);

    VNModel::VNAbstractUnit* u = unit();
    for (int k = 0; k < TILES_PER_PAGE; ++k) {
        VNModel::VNChannel* channel = u ? u->getChannel(TILES_PER_PAGE * m_page + k) : nullptr;
        auto* tile = new VNChannelSummaryWidget(this, channel);
        tile->configureScreenSelector(selector);
        // Tile 4 goes to column 1 of the second row: x = 5 + 1 * 159 = 164, y = 111.
        tile->setGeometry(5 + (k % 3) * 159, k < 3 ? 2 : 111, CHANNEL_WIDTH, CHANNEL_HEIGHT);
        m_tiles << tile;
    }
    connect(ui.btnPlot, &QPushButton::released, this, &VNHomeScreen::onBtnPlotScreenClicked);
    connect(ui.btnControl, &QPushButton::released, this, &VNHomeScreen::onBtnControlScreenClicked);
    connect(ui.btnSettings, &QPushButton::released, this, &VNHomeScreen::onBtnSettingsScreenClicked);
    connect(ui.btnHeater, &QPushButton::released, this, &VNHomeScreen::onBtnHeaterScreenClicked);
    connect(ui.btnPrev, &QPushButton::released, this, &VNHomeScreen::onBtnPrevClicked);
    connect(ui.btnNext, &QPushButton::released, this, &VNHomeScreen::onBtnNextClicked);
    markKestrixStyle(this);
    // Needs the form and the tiles in place, since it relabels buttons and may hide the tiles. It
    // may also add a graph, which would lie above the remote cover if the cover were not raised
    // afterwards.
    configureScreen();
    m_remoteCover->raise();
}

VNHomeScreen::~VNHomeScreen() = default;

bool VNHomeScreen::isRemoteUnit() const
{
    VNModel::VNAbstractUnit* u = unit();
    return u && u->hasInterface();
}

// Goes by the bound device and not by the mode text: if getInstance returns null, the page counts
// as an ordinary one.
bool VNHomeScreen::isSpecialPage() const
{
    return m_jet || m_brisel || m_morvel;
}

// Uses a flag because QWidget::isVisible would also be false whenever the page itself is not on
// screen.
bool VNHomeScreen::tilesShown() const
{
    return !m_tilesHidden;
}

// The tiles are only hidden, not deleted, and refreshDataModel goes on updating them.
void VNHomeScreen::hideTiles()
{
    for (VNChannelSummaryWidget* tile : std::as_const(m_tiles))
        tile->hide();
    m_tilesHidden = true;
}

void VNHomeScreen::placeGraph()
{
    // Leaves the bottom 60 pixels to the button row.
    m_graph->setGeometry(0, 0, width(), height() - 60);
    m_graph->setContrast(defaultBackgroundColor, defaultForegroundColor);
    if (m_selector)
        connect(m_graph.data(), &VNModel::VNGraph::changeConfig, m_selector.data(),
                &ScreenSelector::displaySpecialDeviceCfgScreen, Qt::UniqueConnection);
}

// An existing graph is returned as it is, whatever name is asked for, so the first call settles
// the name and the way it is made.
VNModel::VNGraph* VNHomeScreen::makeGraph(const QString& name, bool viaInstance)
{
    if (m_graph)
        return m_graph.data();
    if (viaInstance) {
        m_graph = VNModel::VNGraph::getInstance(name, this, nullptr);
        m_graph->setAutoSizeButtons(false);
        m_graph->resize();
        m_graph->hideConfiguration();
    } else {
        m_graph = new VNModel::VNGraph(name, this);
        m_graph->show();
    }
    placeGraph();
    m_graph->installEventFilter(this);
    return m_graph.data();
}

// Decides what the page shows. Later pages look only at their first channel; page 0 goes by the
// mode text, where the first match wins: Drovane, Brisel without "+Brisel", MorvelHe3, and
// otherwise a legend file. Alarms, remote channels and navigation follow for the chosen form.
// Without a unit only the navigation is set up.
void VNHomeScreen::configureScreen()
{
    VNModel::VNAbstractUnit* u = unit();
    if (!u) {
        configureNavigation();
        return;
    }
    const QString mode = u->getAttribute(VNModel::GUI_CFG_MODE);
    const QString unitFile = u->objectName() + QStringLiteral(".oic");
    // A remote unit's legends come from its legend file when the desktop
    // has one; otherwise its home shows what the instrument's own panel
    // shows, from the device's template fetched from there.
    const auto remoteLegends = [this, u, &unitFile] {
        // The bare name is tried in the working directory first, then under the unit's own path;
        // the first file found is used.
        for (const QString& file : {unitFile, QDir(u->getDBFilePath(QString())).filePath(unitFile)}) {
            if (QFile::exists(file)) {
                setLegends(file);
                return true;
            }
        }
        return false;
    };
    if (m_page > 0) {
        // The page's first channel stands for the whole page: number 6 on page 1, 12 on page 2. If
        // it has a device but getSense gives nothing, the device draws a graph in place of the
        // tiles and gets the page name as its option.
        VNModel::VNChannel* channel = u->getChannel(TILES_PER_PAGE * m_page);
        VNModel::VNAbstractDevice* device = channel ? channel->getDevice() : nullptr;
        if (device && !channel->getSense()) {
            makeGraph(MORVEL_WORD, false);
            hideTiles();
            QStringList options{getName()};
            device->loadGraph(m_graph.data(), &options);
        }
    } else if (mode.contains(DROVANE_WORD, Qt::CaseInsensitive)) {
        m_jet = VNModel::VNDrovane::getInstance(u);
        if (m_jet)
            connect(m_jet.data(), &VNModel::VNDrovane::onShutdown, this, &VNHomeScreen::onStartModeChanged,
                    Qt::UniqueConnection);
        // Must come before remoteLegends, because setLegends reuses an existing graph and would
        // otherwise create its own "Main Screen" one.
        makeGraph(DROVANE_WORD, true);
        // The device's template is loaded for a local unit, or for a remote one without a legend
        // file.
        if (!(isRemoteUnit() && remoteLegends()) && m_jet)
            m_jet->loadGraph(m_graph.data(), nullptr);
        hideTiles();
        ui.btnHeater->setText(QStringLiteral("Start"));
        ui.btnSettings->setText(QStringLiteral("Auto\nFlow"));
        // btnPlot grows over the place of the hidden btnControl: the right edge is 147 + 90 - 1 =
        // 236, so the width becomes 236 - 51 = 185.
        ui.btnPlot->setGeometry(ui.btnPlot->x(), ui.btnPlot->y(),
                                ui.btnControl->geometry().right() - ui.btnPlot->x(), ui.btnPlot->height());
        ui.btnPlot->setText(QStringLiteral("Fast Cooldown"));
        ui.btnControl->hide();
        bool ok = false;
        // An empty or non-numeric setting leaves ok false and starts nothing. Opening a remote
        // unit's page does not start the device either.
        const double autostart = u->getAttribute(VNModel::GUI_CFG_START).toDouble(&ok);
        if (!isRemoteUnit() && ok && autostart > 0 && m_jet)
            m_jet->start(false);
    } else if (mode.contains(BRISEL_WORD, Qt::CaseInsensitive) && !mode.contains(BRISEL_OPTION, Qt::CaseInsensitive)) {
        m_brisel = VNModel::VNBrisel::getInstance(u);
        if (m_brisel)
            connect(m_brisel.data(), &VNModel::VNBrisel::onShutdown, this, &VNHomeScreen::onStartModeChanged,
                    Qt::UniqueConnection);
        makeGraph(BRISEL_WORD, false);
        if (!(isRemoteUnit() && remoteLegends()) && m_brisel)
            m_brisel->loadGraph(m_graph.data(), nullptr);
        hideTiles();
        ui.btnHeater->setText(QStringLiteral("Start"));
        // This test is case-sensitive, unlike those for the mode words.
        m_hasDumpValve = mode.contains(DUMP_VALVE_WORD);
        if (m_hasDumpValve) {
            // Checkable, so that onBtnSettingsScreenClicked can read the wanted valve position
            // from the button.
            ui.btnSettings->setCheckable(true);
            ui.btnSettings->setText(QStringLiteral("Dump\nValve"));
        }
        ui.btnControl->setText(QStringLiteral("ReCon"));
        ui.btnPlot->setText(QStringLiteral("Config"));
        if (m_brisel && !isRemoteUnit())
            m_brisel->configureScreen();
    } else if (mode.contains(MORVEL_WORD, Qt::CaseInsensitive)) {
        m_morvel = VNModel::VNMorvelHe3::getInstance(u);
        if (m_morvel)
            connect(m_morvel.data(), &VNModel::VNMorvelHe3::onShutdown, this, &VNHomeScreen::onStartModeChanged,
                    Qt::UniqueConnection);
        makeGraph(MORVEL_WORD, false);
        if (m_morvel)
            m_morvel->loadGraph(m_graph.data(), nullptr);
        hideTiles();
        ui.btnHeater->setText(QStringLiteral("Start"));
        ui.btnControl->setText(QStringLiteral("ReCon"));
        ui.btnSettings->setText(QStringLiteral("Cool"));
        ui.btnPlot->setText(QStringLiteral("Config"));
    } else {
        // The local unit's files lie in the working directory.
        const QString dir = isRemoteUnit() ? u->getDBFilePath(QString()) : QString();
        const QString custom = dir.isEmpty() ? QStringLiteral("custom.txt") : QDir(dir).filePath(QStringLiteral("custom.txt"));
        // custom.txt takes precedence over the unit's own file. If neither exists, setLegends
        // returns early and the tiles stay.
        if (QFile::exists(custom))
            setLegends(custom);
        else
            setLegends(dir.isEmpty() ? unitFile : QDir(dir).filePath(unitFile));
    }

    // onAlarm recolours the Settings button, which the device pages use for other actions, so only
    // ordinary pages listen.
    if (!isSpecialPage()) {
        if (VNModel::VNAlarmManager* alarms = getAlarmsManager())
            connect(alarms, &VNModel::VNAlarmManager::onAlarm, this, &VNHomeScreen::onAlarm, Qt::UniqueConnection);
    }
    if (isRemoteUnit()) {
        for (int k = 0; k < TILES_PER_PAGE; ++k)
            if (VNModel::VNChannel* channel = u->getChannel(TILES_PER_PAGE * m_page + k))
                channel->refresh();
    }
    configureNavigation();
}

// On page 0 the left button has two roles: a plain arrow for magnet and shim modes, otherwise a
// checkable "R" that toggles remote mode. enableScreen and onBtnPrevClicked later read isCheckable
// to tell which role applies. Testing it here as well keeps a repeated call from overwriting the
// text that enableScreen has set.
void VNHomeScreen::configureNavigation()
{
    VNModel::VNAbstractUnit* u = unit();
    const QString mode = u ? u->getAttribute(VNModel::GUI_CFG_MODE) : QString();
    if (m_page == 0) {
        if (mode.contains(MODE_MAGNET) || mode.contains(MODE_SHIM_PSU)) {
            ui.btnPrev->setCheckable(false);
            ui.btnPrev->setText(QStringLiteral("<"));
        } else if (!ui.btnPrev->isCheckable()) {
            ui.btnPrev->setCheckable(true);
            ui.btnPrev->setText(QStringLiteral("R"));
        }
    }
    if (m_page == PAGES - 1)
        ui.btnNext->hide();
}

void VNHomeScreen::setLegends(const QString& file)
{
    if (!QFile::exists(file))
        return;
    // A present graph is emptied first, so loading a second file replaces the legends and does not
    // add to them. Only a new graph needs placing.
    if (m_graph) {
        m_graph->clear();
    } else {
        m_graph = VNModel::VNGraph::getInstance(QStringLiteral("Main Screen"), this, nullptr);
        m_graph->setAutoSizeButtons(false);
        m_graph->resize();
        m_graph->hideConfiguration();
        placeGraph();
    }
    VNModel::VNAbstractUnit* u = unit();
    const QString name = u ? u->objectName() : QString();
    // A unit named "A1" gives the prefix "A1."; without a name the prefix stays empty and has no
    // stray dot.
    const QString prefix = name.isEmpty() ? QString() : name + QLatin1Char('.');
    QStringList tags{QStringLiteral("gui"), QStringLiteral("local"), getName()};
    VNModel::VNSignalFactory::loadFile(file, prefix, m_graph.data(), &tags, nullptr);
    m_graph->setLockType(2);
    m_graph->resize();
    hideTiles();
}

void VNHomeScreen::resetBackground()
{
    if (m_graph)
        m_graph->setPixmap(VNModel::useBackgroundImage ? QString(defaultBackground) : QString());
}

void VNHomeScreen::refreshDataModel()
{
    ui.btnPlot->setEnabled(true);
    for (VNChannelSummaryWidget* tile : std::as_const(m_tiles))
        tile->updateFieldsSW();
}

// Control and Heater follow the enable flag on every kind of page. With m_jet, Plot and Settings
// act on the device as well, starting it or automating its flows, so they are switched too.
void VNHomeScreen::enableScreen(bool enable, bool remoteChecked)
{
    showRemoteCover(enable);
    ui.btnControl->setEnabled(enable);
    ui.btnHeater->setEnabled(enable);
    if (m_jet) {
        ui.btnPlot->setEnabled(enable);
        ui.btnSettings->setEnabled(enable);
    }
    if (ui.btnPrev->isCheckable()) {
        // The handler is connected to released, which setChecked does not emit, so mirroring the
        // state here does not toggle remote mode again.
        ui.btnPrev->setChecked(remoteChecked);
        ui.btnPrev->setText(VNModel::VNCommParser::getInstance()->getRemoteInitial());
    }
    if (m_brisel) {
        ui.btnSettings->setEnabled(enable);
        ui.btnHeater->setText(QStringLiteral("Start"));
    }
}

// ---- Buttons ---------------------------------------------------------------------------------

void VNHomeScreen::onBtnPlotScreenClicked()
{
    // Starts with true where the Heater button passes false. Setting m_jetStarted lets the next
    // Heater press stop the device, provided the cut-off is not set.
    if (m_jet) {
        m_jet->start(true);
        m_jetStarted = true;
        ui.btnHeater->setText(QStringLiteral("Shutdown"));
    } else if (m_brisel) {
        if (m_selector)
            m_selector->displayBriselCfgScreen();
    } else if (m_morvel) {
        if (m_selector)
            m_selector->displayDeviceCfgScreen(m_morvel.data());
    } else if (m_selector) {
        m_selector->displayPlotScreen();
    }
}

void VNHomeScreen::onBtnControlScreenClicked()
{
    // With m_jet bound this does nothing; configureScreen hides the button in that mode.
    if (m_brisel)
        m_brisel->reconPressed();
    else if (m_morvel)
        m_morvel->startStop(4);
    else if (m_selector && !m_jet)
        m_selector->displayControlLoopCfgScreen();
}

void VNHomeScreen::onBtnSettingsScreenClicked()
{
    if (m_jet) {
        m_jet->automateFlows(true);
    } else if (m_brisel && m_hasDumpValve) {
        // Qt flips a checkable button before it emits released, so isChecked already gives the
        // position the user asked for.
        const bool open = ui.btnSettings->isChecked();
        m_brisel->switchDumpValve(open);
        ui.btnSettings->setText(open ? QStringLiteral("Dump\nOpen") : QStringLiteral("Dump\nClosed"));
    } else if (m_morvel) {
        m_morvel->startStop(5);
    } else if (m_selector) {
        m_selector->displaySettingsScreen();
    }
}

void VNHomeScreen::onBtnHeaterScreenClicked()
{
    if (m_jet) {
        VNModel::VNAbstractSignal* cutOff = m_jet->getCutOffSignal();
        // If the device has no cut-off signal of its own, the one registered as "cutOff" is used.
        if (!cutOff)
            cutOff = VNModel::VNAbstractSignal::getSignal(QStringLiteral("cutOff"));
        if (cutOff) {
            const double v = cutOff->getValue();
            // A NaN reading falls back on the active state; otherwise a value above 1e-11 counts
            // as set, so 1.0 is set and 0 is not.
            const bool set = std::isnan(v) ? cutOff->isActive() : v > 1e-11;
            // Starts when the cut-off is set or nothing has been started from this page yet, and
            // stops otherwise. m_jetStarted stays true after a stop, so from then on the cut-off
            // alone decides.
            if (set || !m_jetStarted) {
                m_jet->start(false);
                m_jetStarted = true;
                ui.btnHeater->setText(QStringLiteral("Shutdown"));
            } else {
                m_jet->stop();
                ui.btnHeater->setText(QStringLiteral("Start"));
            }
            return;
        }
    } else if (m_brisel) {
        m_brisel->startStop(-1);
        return;
    } else if (m_morvel) {
        m_morvel->startStop(-1);
        return;
    }
    // Reached on ordinary pages, and with m_jet when no cut-off signal was found.
    if (m_selector)
        m_selector->displayHeaterCfgScreen();
}

void VNHomeScreen::onBtnPrevClicked()
{
    if (!m_selector)
        return;
    // The order of the tests matters: later pages step back, then page 0 in its arrow role shows
    // the first home page again, and only what remains is the remote toggle.
    if (m_page > 0) {
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[(m_page + PAGES - 1) % PAGES], true);
        return;
    }
    if (!ui.btnPrev->isCheckable()) {
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
        return;
    }
    // A remote unit's page ignores the toggle, which applies to the local unit only.
    if (isRemoteUnit())
        return;
    toggleRemoteMode(m_selector.data(), ui.btnPrev->isChecked());
}

void VNHomeScreen::onBtnNextClicked()
{
    if (!m_selector)
        return;
    // The question comes up only on a page with a bound device; declining it leaves the page as it
    // is.
    if (isSpecialPage() &&
        !VNConfirmDialog::displayConfirmMessage(m_selector.data(), QStringLiteral("Warning"), NEXT_PAGE_WARNING))
        return;
    m_selector->displayHomeScreen(HOME_SCREEN_NAMES[(m_page + 1) % PAGES], true);
}

void VNHomeScreen::onStartModeChanged(bool shutdown)
{
    if (!isSpecialPage())
        return;
    // The label names what the next press will do, so a running device shows "Shutdown".
    ui.btnHeater->setText(shutdown ? QStringLiteral("Start") : QStringLiteral("Shutdown"));
}

void VNHomeScreen::onAlarm(bool enable)
{
    // Replaces the button's entire own style sheet, so any other rule set directly on this button
    // would be lost with each alarm change.
    ui.btnSettings->setStyleSheet(enable ? QStringLiteral("QPushButton{color: red}")
                                         : QStringLiteral("QPushButton{color: white}"));
}

} // namespace VNGui
