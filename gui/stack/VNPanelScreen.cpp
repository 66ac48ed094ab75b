#include "VNPanelScreen.h"

#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNAttributes.h"
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNLcdHal.h"
#include "VNScreenManager.h"

#include <QEvent>

#include <climits>
#include <cmath>

namespace VNGui {

VNPanelScreen::VNPanelScreen(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void VNPanelScreen::enableScreen(bool enable, bool remoteChecked)
{
    Q_UNUSED(enable);
    Q_UNUSED(remoteChecked);
}

// ---- Class-wide dimming state ----------------------------------------------------------------

bool VNAbstractScreen::m_initStaticVar = true;
QTimer* VNAbstractScreen::m_timer = nullptr;
int VNAbstractScreen::m_autoDimInterval = 5;
int VNAbstractScreen::m_timerCounter = 0;
bool VNAbstractScreen::m_startDimTimer = false;
bool VNAbstractScreen::m_isDimmed = true;
int VNAbstractScreen::m_currentLcdBrightness = 0;

namespace {
VNModel::VNLcdHal* s_lcdHal = nullptr;
// The screen that last saw activity: its unit gives the brightness while
// the backlight follows the ambient light.
QPointer<VNAbstractScreen> s_lastActive;
} // namespace

QTimer* VNAbstractScreen::dimTimer()
{
    return m_timer;
}

void VNAbstractScreen::resetDimState()
{
    m_autoDimInterval = 5;
    m_timerCounter = 0;
    m_startDimTimer = false;
    m_isDimmed = true;
    m_currentLcdBrightness = 0;
    if (m_timer)
        m_timer->stop();
}

void VNAbstractScreen::setLcdHal(VNModel::VNLcdHal* hal)
{
    s_lcdHal = hal;
}

VNModel::VNLcdHal* VNAbstractScreen::lcdHal()
{
    return s_lcdHal ? s_lcdHal : VNModel::VNLcdHal::getInstance(HAL_CONFIG_FILE);
}

int VNAbstractScreen::wholeSetting(VNModel::VNAbstractUnit* unit, const QString& key, int deflt)
{
    if (!unit)
        return deflt;
    const double v = unit->getAttributes()->floatValue(key, false, std::nan(""));
    if (std::isnan(v))
        return deflt;
    return int(std::trunc(qBound(double(INT_MIN), v, double(INT_MAX))));
}

// ---- Screen ----------------------------------------------------------------------------------

VNAbstractScreen::VNAbstractScreen(ScreenSelector* selector, const QString& name, int index, int inactivityMs)
    : VNPanelScreen(nullptr), m_selector(selector), m_name(name), m_index(index)
{
    if (auto* manager = qobject_cast<VNScreenManager*>(selector))
        manager->addScreen(this);
    setContentsMargins(0, 0, 0, 0);
    m_inactivityTimer = new QTimer(this);
    m_inactivityTimer->setInterval(inactivityMs);
    connect(m_inactivityTimer, &QTimer::timeout, this, &VNAbstractScreen::screenInactive);
    if (m_initStaticVar || !m_timer) {
        // One tick for the whole program, whichever screen is current.
        m_timer = new QTimer;
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, m_timer, [] {
            if (s_lastActive)
                s_lastActive->timerTimeout();
            else
                ++m_timerCounter;
        });
        m_initStaticVar = false;
    }
    m_remoteCover = new QLabel(this);
    m_remoteCover->setObjectName(QStringLiteral("RemoteModeTitle"));
    lockSize(false);
    m_remoteCover->setAlignment(Qt::AlignCenter);
    m_remoteCover->setStyleSheet(QStringLiteral("background: rgba(0,0,0,100);"));
    m_remoteCover->hide();
}

VNAbstractScreen::~VNAbstractScreen() = default;

VNModel::VNAbstractUnit* VNAbstractScreen::unit() const
{
    return m_selector ? m_selector->getUnit() : nullptr;
}

VNModel::VNAlarmManager* VNAbstractScreen::getAlarmsManager()
{
    VNModel::VNAbstractUnit* u = unit();
    return u ? VNModel::VNAlarmManager::ofUnit(u) : nullptr;
}

void VNAbstractScreen::onBtnHomeScreenClicked()
{
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNAbstractScreen::screenInactive()
{
    // An idle desktop window stays where its user left it.
    if (isPcVersion)
        return;
    onBtnHomeScreenClicked();
}

void VNAbstractScreen::startActivityTimers()
{
    VNModel::VNAbstractUnit* u = unit();
    s_lastActive = this;
    if (m_isDimmed)
        applyLcdBrightness(wholeSetting(u, VNModel::GUI_CFG_BRIGHTNESS, DEFAULT_PERCENT_UPPER_LIMIT));
    m_isDimmed = false;
    m_timerCounter = 0;
    m_timer->start();
    if (u && u->getAttribute(VNModel::GUI_CFG_HOME_REVERT) == G_ON)
        m_inactivityTimer->start();
    if (u && u->getAttribute(VNModel::GUI_CFG_AUTO_DIM) == G_ON)
        m_startDimTimer = true;
}

void VNAbstractScreen::stopActivityTimers()
{
    m_inactivityTimer->stop();
    m_startDimTimer = false;
}

void VNAbstractScreen::configureRevertToHomeFeature(bool on)
{
    if (!isVisible())
        return;
    if (on)
        m_inactivityTimer->start();
    else
        m_inactivityTimer->stop();
}

void VNAbstractScreen::configureAutoDim()
{
    VNModel::VNAbstractUnit* u = unit();
    m_autoDimInterval = wholeSetting(u, VNModel::GUI_CFG_AUTO_DIM_TIME, 5);
    m_startDimTimer = u && u->getAttribute(VNModel::GUI_CFG_AUTO_DIM) == G_ON;
}

void VNAbstractScreen::startAutoDimTimer(bool on)
{
    m_startDimTimer = on;
}

void VNAbstractScreen::timerTimeout()
{
    ++m_timerCounter;
    if (m_startDimTimer && unsigned(m_timerCounter) >= unsigned(m_autoDimInterval)) {
        getLuxReadingAndApplyLcdBrightness();
        m_isDimmed = true;
        m_timerCounter = m_autoDimInterval;
        VNModel::VNAbstractUnit* u = unit();
        m_startDimTimer = u && u->getAttribute(VNModel::GUI_CFG_AUTO_DIM) == G_ON;
    }
}

void VNAbstractScreen::applyLcdBrightness(int percent)
{
    const int level = wholeSetting(VNModel::VNDataManager::getInstance(), VNModel::GUI_CFG_AUTO_DIM_LEVEL, 0);
    int b = qMin(percent, DEFAULT_PERCENT_UPPER_LIMIT);
    if (level >= b)
        b = level;
    b = qBound(0, b, DEFAULT_PERCENT_UPPER_LIMIT);
    if (b == m_currentLcdBrightness)
        return;
    lcdHal()->setBacklight(b * MAX_BRIGHTNESS / 100);
    m_currentLcdBrightness = b;
}

void VNAbstractScreen::getLuxReadingAndApplyLcdBrightness()
{
    const int lux = lcdHal()->getLux();
    const int bright = wholeSetting(unit(), VNModel::GUI_CFG_BRIGHTNESS, DEFAULT_PERCENT_UPPER_LIMIT);
    const double scaled = double(bright) * (double(lux) / 50.0);
    applyLcdBrightness(int(std::trunc(qBound(double(INT_MIN), scaled, double(INT_MAX)))));
}

void VNAbstractScreen::lockSize(bool full)
{
    // Under the cover over the upper area Settings stays in reach: the cover
    // says where the lock is let go.
    // The words stand on a black band of their own: the shade lets the
    // tiles show, but none of their texts runs through the words.
    const auto band = [](const QString& words) {
        return QStringLiteral("<table align=\"center\" bgcolor=\"#000000\" cellpadding=\"6\"><tr>"
                              "<td align=\"center\">") +
               words + QStringLiteral("</td></tr></table>");
    };
    if (full) {
        m_remoteCover->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
        m_remoteCover->setText(band(REM_MODE_MSG));
    } else {
        m_remoteCover->setGeometry(REM_MODE_LABEL_X, REM_MODE_LABEL_Y, ENG_MODE_LABEL_WIDTH, REM_MODE_LABEL_HEIGHT);
        m_remoteCover->setText(band(REM_MODE_MSG + QStringLiteral("<br><span style=\"font-size:16px\">For local "
                                                               "control: Settings, General tab,<br>Remote Lock OFF, "
                                                               "Apply</span>")));
    }
}

void VNAbstractScreen::showRemoteCover(bool enable)
{
    m_remoteCover->raise();
    m_remoteCover->setVisible(!enable);
}

bool VNAbstractScreen::eventFilter(QObject* watched, QEvent* event)
{
    Q_UNUSED(watched);
    if (event->type() == QEvent::MouseButtonPress)
        startActivityTimers();
    return false;
}

} // namespace VNGui
