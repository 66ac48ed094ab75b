/*
 * Lets the user type one magnet group's set point and ramp rate, in amps or tesla, and switch its
 * limit table between slow and fast rows. setMagnetGroup brings in the group, and
 * updateDisplayUnits binds both fields to the signals of the chosen unit. A field brings a typed
 * number into its range, shows it, writes it to its signal and emits typed, which sets a flag in
 * the screen. Home and Rate Limits both call saveSettings, which converts the flagged fields to
 * amps and writes the group's amps signals.
 */
#include "VNSetPointSetRateScreen.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNErrorDialog.h"
#include "VNLineEdit.h"
#include "VNMagnetGroup.h"
#include "VNFormKit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace VNGui {

const char* const RATE_LIMITED_NOTICE = "Limited to %1 A/min by the ramp-rate table";

namespace {

const char* const RAMPING_MSG = "Unit is ramping. Press hold to change the set point.";

// The speed the screens last chose for a group's limit table; only they
// change it, and a new group ramps by the fast rows.
const char* const LIMIT_SPEED_PROPERTY = "limitSpeedFast";

// One row for each display unit. updateDisplayUnits uses the unit itself as the index, so the rows
// must stay in the order AMPS, TESLA.
struct UnitTexts {
    const char* setPointLabel;
    const char* rateLabel;
    int decimals;
    // The places after the point must agree with decimals: four in amps, five in tesla.
    const char* mask;
    const char* setPointSignal;
    const char* rateSignal;
};

const UnitTexts UNIT_TEXTS[2] = {
    {"Set Point (A)", "Set Rate (A/min)", 4, "#0000.0000;_", "SetPoint", "Target rate"},
    {"Set Point (T)", "Set Rate (T/min)", 5, "#00.00000;_", "FluxSetPoint", "Target Flux Rate"},
};

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry, int points)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    QFont f = l->font();
    f.setPointSize(points);
    l->setFont(f);
    return l;
}

// The layout comes back through *layout without margins or spacing, so the field added later fills
// the frame: both are 190 by 55.
QFrame* makeFrame(QWidget* parent, const char* name, const QRect& geometry, QHBoxLayout** layout)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setGeometry(geometry);
    frame->setFrameShape(QFrame::NoFrame);
    *layout = new QHBoxLayout(frame);
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return frame;
}

} // namespace

// No group, or a group without the property, counts as fast.
bool limitSpeedFast(VNModel::VNMagnetGroup* group)
{
    const QVariant fast = group ? group->property(LIMIT_SPEED_PROPERTY) : QVariant();
    return !fast.isValid() || fast.toBool();
}

void setLimitSpeedFast(VNModel::VNMagnetGroup* group, bool fast)
{
    if (!group)
        return;
    // The group is switched and the property remembers the choice for setMagnetGroup. The two must
    // change together, or the button would later show a speed the group does not use.
    group->setLimitSpeed(fast);
    group->setProperty(LIMIT_SPEED_PROPERTY, fast);
}

// ---- Field ---------------------------------------------------------------------------------

VNSetPointField::VNSetPointField(QWidget* parent) : VNDoubleSpinBoxWidget(parent, 1)
{
    setFixedSize(190, 55);
    setSingleStep(0.0001);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
}

// The text and integer overloads end here too. NaN and infinity are dropped without a write. With
// a range of 0 to 630, a typed 700 is shown and written as 630.
void VNSetPointField::setCurrentValue(double value, int decimals)
{
    Q_UNUSED(decimals);
    if (!std::isfinite(value))
        return;
    // The nearer bound of the field's range, shown before it is written.
    const double v = qBound(minimum(), value, maximum());
    setValue(v);
    if (boundValue())
        boundValue()->setScaledValue(v, 1);
    // Sent last, because rateTyped reads the field again through showRateInEffect and must find
    // the bounded number there.
    emit typed(v);
}

// Text that is not a number leaves both the field and the signal as they were.
void VNSetPointField::setCurrentValue(const QString& value)
{
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    if (ok)
        setCurrentValue(v, decimals());
}

void VNSetPointField::setCurrentValue(int value)
{
    setCurrentValue(double(value), 0);
}

// ---- Form ----------------------------------------------------------------------------------

void Ui_VNGenericSetPointSetRateScreen::setupUi(QWidget* screen)
{
    screen->setObjectName(QStringLiteral("VNSetPointSetRateScreen"));
    screen->setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    labelScreenTitle = makeLabel(screen, "labelScreenTitle", QRect(5, 2, 470, 25), 14);
    labelSetPoint = makeLabel(screen, "labelSetPoint", QRect(60, 40, 155, 55), 12);
    frameSetPoint = makeFrame(screen, "frameSetPoint", QRect(215, 40, 190, 55), &hLayoutSetPoint);
    labelSetRate = makeLabel(screen, "labelSetRate", QRect(60, 110, 155, 55), 12);
    frameSetRate = makeFrame(screen, "frameSetRate", QRect(215, 110, 190, 55), &hLayoutSetRate);
    labelRateInEffect = makeLabel(screen, "labelRateInEffect", QRect(60, 168, 415, 44), 11);
    labelRateInEffect->setWordWrap(true);
    labelRateInEffect->setStyleSheet(QStringLiteral("color: #ffd040;"));
    labelRateInEffect->hide();
    btnHome = formButton(screen, "btnHome", QString(), QRect(51, 220, 90, 50), 14);
    btnSlowFast = formButton(screen, "btnSlowFast", QString(), QRect(151, 220, 90, 50), 14);
    btnSlowFast->setCheckable(true);
    btnRateLimits = formButton(screen, "btnRateLimits", QString(), QRect(251, 220, 130, 50), 14);
    retranslateUi(screen);
}

// Puts back the amps labels and "Slow" whatever the screen's state, so it has to run before
// updateDisplayUnits and setMagnetGroup, which set the texts for the unit and speed in use.
void Ui_VNGenericSetPointSetRateScreen::retranslateUi(QWidget* screen)
{
    Q_UNUSED(screen);
    const char* context = "VNSetPointSetRateScreen";
    labelScreenTitle->setText(QCoreApplication::translate(context, "Set Point / Set Rate"));
    labelSetPoint->setText(QCoreApplication::translate(context, "Set Point (A)"));
    labelSetRate->setText(QCoreApplication::translate(context, "Set Rate (A/min)"));
    btnHome->setText(QCoreApplication::translate(context, "Home"));
    btnSlowFast->setText(QCoreApplication::translate(context, "Slow"));
    btnRateLimits->setText(QCoreApplication::translate(context, "Rate Limits"));
}

// ---- Screen --------------------------------------------------------------------------------

VNSetPointSetRateScreen::VNSetPointSetRateScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, SET_POINT_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    ui.labelScreenTitle->setText(QStringLiteral("Set Point / Set Rate (Error)"));
    m_setPoint = new VNSetPointField(this);
    m_setPoint->setObjectName(QStringLiteral("fieldSetPoint"));
    // This range and the one for the rate hold until applyRanges finds a bound signal with usable
    // limits.
    m_setPoint->setRange(0, 630);
    m_rate = new VNSetPointField(this);
    m_rate->setObjectName(QStringLiteral("fieldSetRate"));
    m_rate->setRange(0, 10000);
    ui.hLayoutSetPoint->addWidget(m_setPoint);
    ui.hLayoutSetRate->addWidget(m_rate);
    // There is no group yet, so this sets labels, decimals and masks but binds nothing.
    updateDisplayUnits(AMPS);
    connect(m_setPoint, &VNSetPointField::typed, this, [this] { m_setPointTyped = true; });
    connect(m_rate, &VNSetPointField::typed, this, &VNSetPointSetRateScreen::rateTyped);
    connect(ui.btnHome, &QPushButton::released, this, &VNSetPointSetRateScreen::onBtnHomeScreenClicked);
    connect(ui.btnSlowFast, &QPushButton::released, this, &VNSetPointSetRateScreen::onBtnSlowFastClicked);
    connect(ui.btnRateLimits, &QPushButton::released, this,
            &VNSetPointSetRateScreen::onBtnRampRateLimitsScreenClicked);
    installEventFilter(this);
    m_setPoint->installEventFilter(this);
    m_rate->installEventFilter(this);
    ui.btnSlowFast->installEventFilter(this);
    ui.btnRateLimits->installEventFilter(this);
    markKestrixStyle(this);
}

void VNSetPointSetRateScreen::setMagnetGroup(VNModel::VNMagnetGroup* group)
{
    m_group = group;
    // Cleared so that saveSettings does not write numbers typed for the former group into this
    // one.
    m_setPointTyped = false;
    m_rateTyped = false;
    if (!group)
        return;
    ui.labelScreenTitle->setText(QStringLiteral("Set Point / Set Rate (") +
                                 VNModel::VNMagnetGroup::getAxisNames().value(int(group->getAxis())) +
                                 QLatin1Char(')'));
    const bool fast = limitSpeedFast(group);
    ui.btnSlowFast->setChecked(fast);
    ui.btnSlowFast->setText(fast ? QStringLiteral("Fast") : QStringLiteral("Slow"));
    updateDisplayUnits(m_units);
}

// The check on the unit also keeps the index into UNIT_TEXTS within its two rows. Binding comes
// before applyRanges, which reads the bound signals, and showRateInEffect comes last because it
// reads the rate field.
void VNSetPointSetRateScreen::updateDisplayUnits(AmpsTesla_t units)
{
    if (units != AMPS && units != TESLA)
        return;
    m_units = units;
    const UnitTexts& t = UNIT_TEXTS[units];
    ui.labelSetPoint->setText(QLatin1String(t.setPointLabel));
    ui.labelSetRate->setText(QLatin1String(t.rateLabel));
    for (VNSetPointField* f : {m_setPoint, m_rate}) {
        f->setDecimals(t.decimals);
        f->setInputMask(QLatin1String(t.mask), t.decimals);
    }
    if (m_group) {
        m_setPoint->setAttribute(m_group->signal(QLatin1String(t.setPointSignal)));
        m_rate->setAttribute(m_group->signal(QLatin1String(t.rateSignal)));
    }
    applyRanges();
    showRateInEffect();
}

// The limit is in A/min, so the rate is multiplied by the factor to compare and the limit is
// divided by it to show. With 10 A/T and a limit of 6 A/min, a set rate of 1 T/min counts as 10
// A/min and the label gives 0.60000 T/min. Without a group the limit is NaN and the label is
// hidden; the test for f above 0 also protects the division.
void VNSetPointSetRateScreen::showRateInEffect()
{
    const double limit = m_group ? m_group->getRateLimit() : std::nan("");
    const double f = factor();
    const bool limited = std::isfinite(limit) && f > 0 && m_rate->value() * f > limit;
    ui.labelRateInEffect->setVisible(limited);
    if (!limited)
        return;
    const QString unit = m_units == AMPS ? QStringLiteral("A/min") : QStringLiteral("T/min");
    ui.labelRateInEffect->setText(QStringLiteral("Ramps at %1 %2: the ramp-rate table's limit")
                                      .arg(QString::number(limit / f, 'f', m_rate->decimals()), unit));
}

void VNSetPointSetRateScreen::applyRanges()
{
    // At every showing the fields take their signals' ranges; a supply that
    // is not bipolar has no negative set point.
    for (VNSetPointField* f : {m_setPoint, m_rate}) {
        VNModel::VNValue* v = f->boundValue();
        if (!v)
            continue;
        double lower = v->getMinimum();
        const double upper = v->getMaximum();
        // A group with no power mode set counts as not bipolar. A signal range of -100 to 100 then
        // becomes 0 to 100.
        if (f == m_setPoint && m_group &&
            m_group->getAttributes()->value(MAGNET_PSU_POWER_MODE, QString()) != QLatin1String("Bipolar"))
            lower = std::max(0.0, lower);
        if (f == m_rate)
            lower = std::max(0.0, lower);
        // Bounds that are not finite, or that are reversed, leave the field with its former range.
        if (std::isfinite(lower) && std::isfinite(upper) && lower <= upper)
            f->setRange(lower, upper);
        // Follows setRange so that the value meets the new bounds, not those of the former unit or
        // group.
        f->onLoad(v->toString());
    }
}

// Amps per tesla, or 1 when amps are shown, so callers can multiply without asking which unit is
// in use.
double VNSetPointSetRateScreen::factor() const
{
    if (m_units == AMPS || !m_group)
        return 1.0;
    return double(float(m_group->getAttributeValue(MAGNET_PSU_CONVERSION_FACTOR)));
}

// The notice compares and reports in A/min even when the fields show tesla. A limit of NaN makes
// the comparison false, so no notice appears.
void VNSetPointSetRateScreen::rateTyped(double value)
{
    m_rateTyped = true;
    if (!m_group)
        return;
    const double amps = value * factor();
    const double limit = m_group->getRateLimit();
    showRateInEffect();
    if (std::isfinite(amps) && amps > limit)
        VNErrorDialog::displayInfoMessage(this, m_group->objectName(),
                                          QString::fromLatin1(RATE_LIMITED_NOTICE).arg(limit));
}

bool VNSetPointSetRateScreen::eventFilter(QObject* watched, QEvent* event)
{
    VNModel::VNMagnetGroup* group = m_group.data();
    if (event->type() == QEvent::MouseButtonPress && group && watched != ui.btnHome) {
        // A press may reach the field itself or the editor inside it, so both are compared.
        const bool field = watched == m_setPoint || watched == m_rate || watched == m_setPoint->editor() ||
                           watched == m_rate->editor();
        const int state = group->getState();
        if (field && (state == VNModel::VNMagnetGroup::ST_SET_REQ || state == VNModel::VNMagnetGroup::ST_TO_SET)) {
            VNErrorDialog::displayInfoMessage(this, group->objectName(), QLatin1String(RAMPING_MSG));
            // Stops the press here, before the field sees it. The slow/fast and limits buttons are
            // not held back during a ramp.
            return true;
        }
    }
    // Every other press counts as activity.
    return VNAbstractScreen::eventFilter(watched, event);
}

// Qt flips a checkable button before it emits released, so isChecked already gives the new choice.
// The label is worked out again because the other rows may set another limit.
void VNSetPointSetRateScreen::onBtnSlowFastClicked()
{
    const bool fast = ui.btnSlowFast->isChecked();
    setLimitSpeedFast(m_group.data(), fast);
    ui.btnSlowFast->setText(fast ? QStringLiteral("Fast") : QStringLiteral("Slow"));
    showRateInEffect();
}

void VNSetPointSetRateScreen::saveSettings()
{
    // Only what was typed here is written again: leaving never puts back
    // a value that someone else has changed meanwhile.
    if (m_setPointTyped)
        onSetPointChanged(m_setPoint->value());
    if (m_rateTyped)
        onSetRateChanged(m_rate->value());
    // Without this a second call would write the same numbers again, over a change made elsewhere
    // in between.
    m_setPointTyped = false;
    m_rateTyped = false;
}

// Writes the amps signal whatever unit is shown: 2 T at 10 A/T is written as 20 A.
void VNSetPointSetRateScreen::onSetPointChanged(double value)
{
    if (!m_group)
        return;
    if (VNModel::VNAbstractSignal* s = m_group->signal(QStringLiteral("SetPoint")))
        s->setValue(double(float(value * factor())), 1);
}

void VNSetPointSetRateScreen::onSetRateChanged(double value)
{
    if (!m_group)
        return;
    if (VNModel::VNAbstractSignal* s = m_group->signal(QStringLiteral("Target rate")))
        s->setValue(double(float(value * factor())), 1);
}

void VNSetPointSetRateScreen::onBtnHomeScreenClicked()
{
    saveSettings();
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNSetPointSetRateScreen::onBtnRampRateLimitsScreenClicked()
{
    // Saved first, so that the group has the typed numbers before the limits editor takes over.
    saveSettings();
    if (m_selector && m_group)
        m_selector->displayRampRateScreen(m_group.data());
}

} // namespace VNGui
