/*
 * Implements what the touch screens share: the return to the home screen after inactivity, the
 * automatic dimming of the one backlight, and the shade shown in remote mode. Activity on a screen
 * restarts its own inactivity timer and the class-wide one-second tick, which counts towards
 * dimming through the screen that was active last. Settings, activity and ambient light reach the
 * backlight through applyLcdBrightness, which writes when the percentage differs from the last one
 * sent. The remote cover measures the texts beneath it and puts its words where they hide the
 * least.
 */
#include "VNPanelScreen.h"

#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNAttributes.h"
#include "VNDataManager.h"
#include "VNGlobals.h"
#include "VNLcdHal.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNScreenManager.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>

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
// Counted in ticks of the one-second timer.
int VNAbstractScreen::m_autoDimInterval = 5;
int VNAbstractScreen::m_timerCounter = 0;
bool VNAbstractScreen::m_startDimTimer = false;
// Starts true so that the first activity applies the unit's brightness setting.
bool VNAbstractScreen::m_isDimmed = true;
// The percentage last sent, not the 0 to 255 level the hardware gets.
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

// The tick is stopped but not deleted, and the next startActivityTimers starts it again. The last
// active screen is left as it is.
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

// The pointer is only stored, not owned. The remembered brightness stays, so a replacement gets no
// write until the percentage changes.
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
    // NaN is passed as the fallback, so a missing value and a stored NaN both end in deflt. A
    // value of 72.9 gives 72, and 1e12 gives INT_MAX, because casting a double outside the range
    // of int is undefined.
    const double v = unit->getAttributes()->floatValue(key, false, std::nan(""));
    if (std::isnan(v))
        return deflt;
    return int(std::trunc(qBound(double(INT_MIN), v, double(INT_MAX))));
}

// ---- Screen ----------------------------------------------------------------------------------

namespace {

// A text a screen shows, in the coordinates of the cover, and whether it is
// a reading (a value, a bar, a field) rather than a name or a caption.
struct ShownText {
    QRect rect;
    bool reading = false;
};

bool looksLikeReading(const QString& text)
{
    // Matches three dashes, or an optional sign and point followed by a digit: "-0.5 K", ".75" and
    // "---" are readings, "Sensor 2" is not.
    static const QRegularExpression value(QStringLiteral("^\\s*(?:---|[-+]?\\.?\\d)"));
    return value.match(text).hasMatch();
}

// The lines of a plain text drawn in room with the alignment, each across
// the whole room (a reading's width changes with its value), with whether
// it is a reading.
QList<ShownText> textLines(const QString& text, const QFont& font, const QRect& room, Qt::Alignment alignment,
                           bool allReadings)
{
    QList<ShownText> lines;
    const QStringList parts = text.split(QLatin1Char('\n'));
    const QFontMetrics metrics(font);
    const int height = metrics.height();
    // The block is as wide as the room, so only the vertical part of the alignment moves it. Three
    // lines of height 20, centred in a room 100 high, start at 20, 40 and 60. Blank lines take up
    // height but are not reported.
    const QRect block = QStyle::alignedRect(Qt::LeftToRight, alignment | Qt::AlignLeft,
                                            QSize(room.width(), height * int(parts.size())), room);
    for (int i = 0; i < parts.size(); ++i)
        if (!parts.at(i).trimmed().isEmpty())
            lines.append({QRect(room.left(), block.top() + i * height, room.width(), height).intersected(room),
                          allReadings || looksLikeReading(parts.at(i))});
    return lines;
}

// The remote cover: a shade over the screen (its upper area, or all of it)
// that lets the readings show through, with its words on a black band of
// their own. The band goes where it hides no reading of the screen, and as
// few other texts as it can: the larger wording first, a smaller one where
// that finds no room.
class RemoteCover : public QLabel
{
public:
    using QLabel::QLabel;

    // The order counts: at equal cost placeWords keeps the earlier wording, so the preferred one
    // comes first.
    void setWordings(const QStringList& wordings)
    {
        m_wordings = wordings;
        placeWords();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        // The texts beneath may have moved or changed while the cover was hidden, so the place is
        // worked out again.
        placeWords();
        QLabel::showEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        placeWords();
    }

private:
    // The texts of the screen under the cover.
    QList<ShownText> textsUnder() const
    {
        QList<ShownText> texts;
        QWidget* screen = parentWidget();
        if (!screen)
            return texts;
        const auto add = [&](QWidget* w, const QRect& r, bool reading) {
            if (r.isEmpty())
                return;
            // The cover is a child of the screen, so subtracting its position turns screen
            // coordinates into its own: with the cover at (5, 5), the screen point (25, 40)
            // becomes (20, 35).
            const QRect inCover(w->mapTo(screen, r.topLeft()) - pos(), r.size());
            if (inCover.intersects(rect()))
                texts.append({inCover, reading});
        };
        for (QWidget* w : screen->findChildren<QWidget*>()) {
            // isVisibleTo asks whether the widget would show if the screen did, so the texts are
            // also found while the screen itself is still hidden.
            if (w == this || isAncestorOf(w) || w->isWindow() || !w->isVisibleTo(screen))
                continue;
            if (auto* graph = qobject_cast<VNModel::VNGraph*>(w)) {
                for (VNModel::VNLegend* legend : graph->getLegendManager()->getLegends()) {
                    add(w, legend->getNameBoundsRect().toAlignedRect(), false);
                    add(w, legend->getStatusBoundsRect().toAlignedRect(), false);
                    add(w, legend->getValueBoundsRect().toAlignedRect(), true);
                }
            } else if (auto* label = qobject_cast<QLabel*>(w)) {
                if (label->text().isEmpty())
                    continue;
                // The panel's reading labels hold a state as well as a number.
                const bool reading = label->objectName().endsWith(QLatin1String("Value")) ||
                                     label->objectName().endsWith(QLatin1String("Reading"));
                const int m = label->margin();
                const QRect room = label->contentsRect().marginsRemoved(QMargins(m, m, m, m));
                // Splitting at newlines does not give the line positions of rich or wrapped text,
                // so its whole content area counts as one text.
                if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()) || label->wordWrap())
                    add(w, room, reading || looksLikeReading(label->text()));
                else
                    for (const ShownText& line : textLines(label->text(), label->font(), room, label->alignment(), reading))
                        add(w, line.rect, line.reading);
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                // A shim's button names the shim above its current.
                for (const ShownText& line : textLines(button->text(), button->font(), w->rect(), Qt::AlignCenter, false))
                    add(w, line.rect, line.reading);
            } else if (qobject_cast<QProgressBar*>(w) || qobject_cast<QLineEdit*>(w) ||
                       qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
                       qobject_cast<QAbstractItemView*>(w)) {
                // These widgets count over their full area, since their content can stand anywhere
                // in it.
                add(w, w->rect(), true);
            }
        }
        return texts;
    }

    // Tries each wording at every height where it fits, centred across the cover, and keeps the
    // cheapest place. If none fits, the first wording is put at the top.
    void placeWords()
    {
        if (m_wordings.isEmpty())
            return;
        ensurePolished();
        const QRect room = rect();
        const QList<ShownText> texts = textsUnder();
        // The cost of a place: what it hides, a reading far more than a name.
        const auto cost = [&texts](const QRect& band) {
            double total = 0;
            for (const ShownText& t : texts) {
                const QRect hidden = t.rect.intersected(band);
                // One hidden pixel of a reading costs 1,000,000, more than a name spread over the
                // whole 470 by 210 cover (98,700), so names are given up before readings.
                if (!hidden.isEmpty())
                    total += double(hidden.width()) * hidden.height() * (t.reading ? 1e6 : 1);
            }
            return total;
        };
        int bestWording = 0;
        int bestTop = 0;
        double bestCost = -1;
        int bestDistance = 0;
        for (int i = 0; i < m_wordings.size(); ++i) {
            QTextDocument doc;
            doc.setDefaultFont(font());
            doc.setDocumentMargin(0);
            doc.setHtml(m_wordings.at(i));
            doc.setTextWidth(room.width());
            // The band is only as wide as its laid-out words, so texts to its left and right cost
            // nothing.
            const int w = qMin(int(doc.idealWidth()), room.width());
            const int h = int(std::ceil(doc.size().height()));
            const int x = room.left() + (room.width() - w) / 2;
            const int centre = room.center().y();
            // QRect::bottom() is one less than top plus height, hence the + 1: a band 40 high in a
            // room 210 high may start at 170 at the latest.
            for (int top = room.top(); top + h <= room.bottom() + 1; ++top) {
                const double c = cost(QRect(x, top, w, h));
                const int distance = std::abs(top + h / 2 - centre);
                // A negative bestCost means no place has been tried yet. At equal cost the place
                // nearer the centre wins, but only within the same wording; a later wording must
                // be strictly cheaper to replace an earlier one.
                if (bestCost < 0 || c < bestCost || (c == bestCost && i == bestWording && distance < bestDistance)) {
                    bestCost = c;
                    bestWording = i;
                    bestTop = top;
                    bestDistance = distance;
                }
            }
            // A wording that hides nothing is taken over the smaller ones.
            if (bestCost == 0)
                break;
        }
        // The label aligns its text to the top, so the top margin alone carries the chosen
        // position.
        setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        setContentsMargins(0, bestTop, 0, 0);
        if (text() != m_wordings.at(bestWording))
            setText(m_wordings.at(bestWording));
    }

    QStringList m_wordings;
};

} // namespace

VNAbstractScreen::VNAbstractScreen(ScreenSelector* selector, const QString& name, int index, int inactivityMs)
    : VNPanelScreen(nullptr), m_selector(selector), m_name(name), m_index(index)
{
    // Registration happens before the timers and the cover below exist, so addScreen must not use
    // them. A selector that is not a screen manager is accepted without registration.
    if (auto* manager = qobject_cast<VNScreenManager*>(selector))
        manager->addScreen(this);
    setContentsMargins(0, 0, 0, 0);
    m_inactivityTimer = new QTimer(this);
    m_inactivityTimer->setInterval(inactivityMs);
    connect(m_inactivityTimer, &QTimer::timeout, this, &VNAbstractScreen::screenInactive);
    // The tick has no parent and is its own context object, so it outlives the screen that
    // happened to create it. When the last active screen has been destroyed, the seconds are still
    // counted but nothing is dimmed.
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
    m_remoteCover = new RemoteCover(this);
    m_remoteCover->setObjectName(QStringLiteral("RemoteModeTitle"));
    m_remoteCover->setStyleSheet(QStringLiteral("background: rgba(0,0,0,100);"));
    lockSize(false);
    m_remoteCover->hide();
}

VNAbstractScreen::~VNAbstractScreen() = default;

// Null without a selector, and also once the selector has been destroyed, because m_selector is a
// QPointer. Callers have to allow for both.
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

// Wakes the backlight if it was dimmed and starts counting from zero. With an interval of 5, a
// press in the fourth second puts dimming off until five seconds after that press. The two
// settings are read on each call, but here they only start things; stopping is left to
// stopActivityTimers and the configure methods.
void VNAbstractScreen::startActivityTimers()
{
    VNModel::VNAbstractUnit* u = unit();
    s_lastActive = this;
    // Must run before m_isDimmed is cleared below. Further presses on a lit screen skip it.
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

// The dim flag is shared by all screens, so when one screen replaces another, the old one has to
// stop before the new one starts, or dimming stays disarmed. The shared tick runs on.
void VNAbstractScreen::stopActivityTimers()
{
    m_inactivityTimer->stop();
    m_startDimTimer = false;
}

void VNAbstractScreen::configureRevertToHomeFeature(bool on)
{
    // A hidden screen must not start its timer, since it would send the user home from another
    // screen. It reads the setting at its next startActivityTimers.
    if (!isVisible())
        return;
    if (on)
        m_inactivityTimer->start();
    else
        m_inactivityTimer->stop();
}

// The dim interval is taken from the settings only here, so a changed time has no effect until
// this is called.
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
    // A negative interval turns into a huge unsigned number, so dimming is in practice never
    // reached; an interval of 0 dims at the first tick.
    if (m_startDimTimer && unsigned(m_timerCounter) >= unsigned(m_autoDimInterval)) {
        getLuxReadingAndApplyLcdBrightness();
        m_isDimmed = true;
        // Held at the interval so that every later tick passes the test again and the backlight
        // follows the ambient light until the next activity. With an interval of 5, ticks 1 to 4
        // only count, tick 5 dims, and tick 6 reads the light anew.
        m_timerCounter = m_autoDimInterval;
        VNModel::VNAbstractUnit* u = unit();
        // Read again each time, so switching the setting off ends the following at the next tick.
        m_startDimTimer = u && u->getAttribute(VNModel::GUI_CFG_AUTO_DIM) == G_ON;
    }
}

void VNAbstractScreen::applyLcdBrightness(int percent)
{
    // The dim level comes from the data manager, not from the unit whose brightness is applied,
    // and acts as a floor: 30 percent with a level of 40 gives 40, which is written as 40 * 255 /
    // 100 = 102.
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
    // A reading of 50 gives the set brightness itself. With brightness 80, a reading of 25 gives
    // 40, and 100 gives 160, which applyLcdBrightness cuts to 100.
    const double scaled = double(bright) * (double(lux) / 50.0);
    applyLcdBrightness(int(std::trunc(qBound(double(INT_MIN), scaled, double(INT_MAX)))));
}

void VNAbstractScreen::lockSize(bool full)
{
    // Under the cover over the upper area Settings stays in reach: the cover
    // says where the lock is let go.
    // The words stand on a black band of their own: the shade lets the
    // tiles show, but none of their texts runs through the words, and the
    // band lies where it hides no reading (RemoteCover).
    const auto band = [](const QString& words, int padding) {
        // The padding is filled in before the words are appended, so a percent sign in the words
        // is not taken for a placeholder.
        return QStringLiteral("<table align=\"center\" bgcolor=\"#000000\" cellpadding=\"%1\"><tr>"
                              "<td align=\"center\">")
                   .arg(padding) +
               words + QStringLiteral("</td></tr></table>");
    };
    const QString small = QStringLiteral("<span style=\"font-size:%1px\">%2</span>");
    QStringList wordings;
    if (full) {
        // The geometry is set before the wordings, because they are measured against the cover's
        // current size.
        m_remoteCover->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
        wordings << band(REM_MODE_MSG, 6) << band(small.arg(16).arg(REM_MODE_MSG), 2);
    } else {
        m_remoteCover->setGeometry(REM_MODE_LABEL_X, REM_MODE_LABEL_Y, ENG_MODE_LABEL_WIDTH, REM_MODE_LABEL_HEIGHT);
        wordings << band(REM_MODE_MSG + QStringLiteral("<br>") +
                             small.arg(16).arg(QStringLiteral("For local control: Settings, General tab,<br>Remote "
                                                              "Lock OFF, Apply")),
                         6)
                 << band(REM_MODE_MSG + QStringLiteral("<br>") +
                             small.arg(13).arg(QStringLiteral("For local control: Settings, General, Remote Lock OFF")),
                         3)
                 << band(small.arg(14).arg(REM_MODE_MSG + QStringLiteral(" \u2013 Settings, General: Remote Lock OFF")),
                         2);
    }
    // RemoteCover has no Q_OBJECT macro, so qobject_cast cannot be used for it.
    if (auto* cover = dynamic_cast<RemoteCover*>(m_remoteCover))
        cover->setWordings(wordings);
    else
        m_remoteCover->setText(wordings.first());
}

void VNAbstractScreen::showRemoteCover(bool enable)
{
    // Raised each time so that it also lies above widgets created after it. While it shows, it
    // keeps mouse presses from the widgets beneath it.
    m_remoteCover->raise();
    m_remoteCover->setVisible(!enable);
}

bool VNAbstractScreen::eventFilter(QObject* watched, QEvent* event)
{
    Q_UNUSED(watched);
    if (event->type() == QEvent::MouseButtonPress)
        startActivityTimers();
    // Never consumes the event: the press that wakes the screen also reaches the widget it was
    // meant for.
    return false;
}

} // namespace VNGui
