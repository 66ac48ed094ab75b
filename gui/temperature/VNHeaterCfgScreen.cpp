/*
 * Runs the heater configuration screen: a column of tiles, each bound to one heater for editing
 * its name, voltage limit, resistance and flow scale while the power reading updates live.
 * updateWidgets() hands heaters to the tiles through setHeater(), which fills the fields with
 * their signals blocked and connects the power signal. A user's edit comes back as textChanged,
 * whose handler writes it to the heater and marks the tile as edited; checkDirty() later saves the
 * heater's file, on Home or when the tile gets a different heater. Calibration blocks its caller
 * while it polls the heater, whereas Auto Configure measures on a worker thread and finishes in
 * autoConfigureDone().
 */
#include "VNHeaterCfgScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNHeaterControlledGasFlow.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNLongTasks.h"
#include "VNReadingText.h"
#include "VNScreenManager.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QtConcurrent>

#include <atomic>

#include <cmath>

namespace VNGui {

const QString HEATER_SCREEN_NAME = QStringLiteral("Heater Cfg");
// A Qt input mask: up to three digits, a point and up to two decimals, so 999.99 is the largest
// entry; the part after the semicolon is the character shown for a blank.
const QString HEATER_INPUT_MASK = QStringLiteral("000.00;_");
const QString CALIBRATING_TEXT = QStringLiteral("Calibrating ");
// Shown by resistanceText() when there is no heater or it has no resistance attribute; showing it
// does not write it.
const QString DEFAULT_RESISTANCE = QStringLiteral("10");

namespace {

// The type filter for the tiles. Auto Configure passes a filter of its own, so a change here does
// not alter which heaters are measured.
const QString HEATER_TYPES = QStringLiteral("HF");
// Doubles as a sentinel: calibrateFlow() returns at once on this text, so it must never be
// something a user could enter as a flow.
const QString FLOW_PLACEHOLDER = QStringLiteral("flow");

// Shared by every tile, as are the wait and the warning hook below. While it is empty, test() logs
// its results instead.
VNHeaterSummaryWidget::Verify s_verify;
std::atomic<int> s_calibrationWaitMs{10000};
VNHeaterSummaryWidget::Warn s_warn;

// Stands in for the real resistance measurement when set. Auto Configure calls it on a worker
// thread, so a replacement must not touch widgets.
VNHeaterCfgScreen::Measurer s_measurer;

bool measure(VNModel::VNHeaterController* heater)
{
    if (s_measurer)
        return s_measurer(heater);
    return heater && heater->calculateResistance();
}

} // namespace

// ---- Tile -----------------------------------------------------------------------------------

VNHeaterSummaryWidget::VNHeaterSummaryWidget(VNAbstractScreen* parent) : QFrame(parent), m_screen(parent)
{
    setObjectName(QStringLiteral("VNHeaterSummaryWidget"));
    setFixedSize(470, 47);
    m_uid = new QLabel(QStringLiteral("No Device"), this);
    m_uid->setObjectName(QStringLiteral("labelHeaterUid"));
    m_uid->setGeometry(0, 1, 74, 44);
    // Builds an editable field. The event filter lets the tile report presses on it to the screen,
    // which would otherwise not see them as activity.
    auto field = [this](const QRect& at) {
        auto* f = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
        f->setGeometry(at);
        f->setFixedSize(at.size());
        showQuietly(f, QString());
        f->installEventFilter(this);
        return f;
    };
    m_nickName = field(QRect(77, 1, 144, 44));
    m_voltLimit = field(QRect(224, 1, 70, 44));
    m_resistance = field(QRect(297, 1, 70, 44));
    m_flow = field(QRect(422, 1, 45, 24));
    // Stays hidden until setHeater() finds a heater that also controls gas flow.
    m_flow->hide();
    m_power = new QLabel(NO_READING_TEXT, this);
    m_power->setObjectName(QStringLiteral("labelPower"));
    // As wide as the bar below: room for the power with its unit.
    m_power->setGeometry(370, 1, 95, 24);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("barPower"));
    m_bar->setGeometry(370, 27, 95, 17);
    m_bar->setTextVisible(false);

    // A click opens a keyboard and textChanged does the writing. Since textChanged also fires for
    // text set by code, anything that merely displays a value must go through showQuietly(), or it
    // would be written to the heater as an edit.
    connect(m_nickName, &VNLineEdit::lineEditClicked, this, &VNHeaterSummaryWidget::nickNameClicked);
    connect(m_nickName, &QLineEdit::textChanged, this, &VNHeaterSummaryWidget::nickNameChanged);
    connect(m_voltLimit, &VNLineEdit::lineEditClicked, this, &VNHeaterSummaryWidget::voltLimitClicked);
    connect(m_voltLimit, &QLineEdit::textChanged, this, &VNHeaterSummaryWidget::voltLimitChanged);
    connect(m_resistance, &VNLineEdit::lineEditClicked, this, &VNHeaterSummaryWidget::resistanceClicked);
    connect(m_resistance, &QLineEdit::textChanged, this, &VNHeaterSummaryWidget::resistanceChanged);
    connect(m_flow, &VNLineEdit::lineEditClicked, this, &VNHeaterSummaryWidget::flowClicked);
    connect(m_flow, &QLineEdit::textChanged, this, &VNHeaterSummaryWidget::calibrateFlow);
    markKestrixStyle(this);
}

VNHeaterSummaryWidget::~VNHeaterSummaryWidget() = default;

// Passing empty functions returns test() to its logging. The hooks are static, so they apply to
// all tiles at once.
void VNHeaterSummaryWidget::setTestReporter(Verify verify, Warn warn)
{
    s_verify = std::move(verify);
    s_warn = std::move(warn);
}

bool VNHeaterSummaryWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A press on a field is activity of the screen.
    if (event->type() == QEvent::MouseButtonPress && m_screen)
        m_screen->eventFilter(watched, event);
    return QFrame::eventFilter(watched, event);
}

// Restores the earlier blocking state instead of simply unblocking, so a call made while the field
// is already blocked leaves it blocked for the outer caller.
void VNHeaterSummaryWidget::showQuietly(VNLineEditWidget* field, const QString& text)
{
    const bool blocked = field->blockSignals(true);
    field->setText(text);
    field->blockSignals(blocked);
}

// Rebinds the tile; null unbinds it and clears the power display. Calling it again with the same
// heater refreshes the fields and the power connection but leaves pending edits unsaved.
void VNHeaterSummaryWidget::setHeater(VNModel::VNHeaterController* heater)
{
    // Must come before m_heater is replaced, because checkDirty() saves whatever heater m_heater
    // points to; afterwards the old heater's edits would be credited to the new one.
    if (heater != m_heater.data())
        checkDirty();
    // Drops the previous heater's feed, so that its readings cannot land on this tile and a
    // repeated call does not connect the same signal twice.
    disconnect(m_powerConnection);
    m_powerSignal = nullptr;
    m_heater = heater;
    if (!heater) {
        m_flow->hide();
        m_power->setText(NO_READING_TEXT);
        m_bar->setValue(0);
        return;
    }
    m_flow->setVisible(qobject_cast<VNModel::VNHeaterControlledGasFlow*>(heater) != nullptr);
    m_powerSignal = heater->getPowerSignal();
    if (!m_powerSignal)
        m_powerSignal = heater->getSignalByName(VNModel::SIGNAL_NAME_POWER);
    updateControls();
    if (m_powerSignal) {
        m_powerConnection = connect(m_powerSignal.data(), qOverload<double>(&VNModel::VNValue::onChange), this,
                                    &VNHeaterSummaryWidget::powerSignalUpdate);
        // Shows the present power at once instead of leaving the tile to wait for the next
        // onChange.
        const double now = m_powerSignal->getValue();
        if (std::isfinite(now))
            powerSignalUpdate(now);
    }
}

// The limit shown is the maximum of the voltage signal, although an edit is written to the
// HEATER_MAX_VOLTAGE_LIMIT attribute. Six significant digits without trailing zeros: 24.0 shows as
// "24" and 24.5 as "24.5". Without a heater or voltage signal it is "0".
QString VNHeaterSummaryWidget::voltLimitText() const
{
    VNModel::VNAbstractSignal* voltage = m_heater ? m_heater->getVoltageSignal() : nullptr;
    return voltage ? QString::number(voltage->getMaximum(), 'g', 6) : QStringLiteral("0");
}

QString VNHeaterSummaryWidget::resistanceText() const
{
    VNModel::VNValue* r = m_heater ? m_heater->getAttributes()->getAttribute(HEATER_RESISTANCE) : nullptr;
    return r ? r->toString().trimmed() : DEFAULT_RESISTANCE;
}

void VNHeaterSummaryWidget::updateControls()
{
    if (!m_heater)
        return;
    // Showing the heater writes nothing back to it.
    m_uid->setText(m_heater->getUID(true));
    showQuietly(m_nickName, m_heater->getNickname(false));
    showQuietly(m_voltLimit, voltLimitText());
    showQuietly(m_resistance, resistanceText());
    // The stored scale is not displayed: the field takes a measured flow, from which
    // calibrateFlow() works out the scale.
    showQuietly(m_flow, FLOW_PLACEHOLDER);
}

void VNHeaterSummaryWidget::nickNameClicked()
{
    if (!m_heater)
        return;
    m_nickName->setFocus();
    VNKeyboardWidget::getAlphaNumericKeyboard(m_screen.data(), m_nickName, false)->setVisible(true);
}

void VNHeaterSummaryWidget::nickNameChanged(const QString& newValue)
{
    if (!m_heater)
        return;
    // A text the field's checks reject is never stored: the field shows
    // the corrected text, or the name in force again when nothing is left.
    if (m_nickName->startsWithNumber() || m_nickName->isInvalidCharacterPresent()) {
        if (m_nickName->text().isEmpty())
            showQuietly(m_nickName, m_heater->getNickname(false));
        return;
    }
    if (!m_heater->setNickname(newValue)) {
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Input Error"),
                                           QStringLiteral("The name \"%1\" cannot be used.").arg(newValue));
        showQuietly(m_nickName, m_heater->getNickname(false));
        return;
    }
    m_edited = true;
}

// Opens the numeric keyboard for an attribute. The access check comes first, so a refused user
// never gets the keyboard, and the field takes its range from the attribute. If the heater lacks
// the attribute, both the check and the range are skipped.
void VNHeaterSummaryWidget::openNumeric(VNLineEditWidget* field, const QString& key)
{
    if (!m_heater)
        return;
    VNModel::VNValue* value = m_heater->getAttributes()->getAttribute(key);
    if (value && !passEngModeGate(m_screen.data(), value->getListLevel()))
        return;
    if (value)
        field->setRange(value->getMinimum(), value->getMaximum());
    field->setFocus();
    VNKeyboardWidget::getNumericKeyboard(m_screen.data(), field, HEATER_INPUT_MASK, 2, false)->setVisible(true);
}

void VNHeaterSummaryWidget::voltLimitClicked()
{
    openNumeric(m_voltLimit, HEATER_MAX_VOLTAGE_LIMIT);
}

void VNHeaterSummaryWidget::resistanceClicked()
{
    openNumeric(m_resistance, HEATER_RESISTANCE);
}

// Writes a number typed into a tile field. Text that is no finite number and a value the heater
// refuses both end in a dialog and the value in force back in the field; neither marks the tile as
// edited.
void VNHeaterSummaryWidget::writeNumber(VNLineEditWidget* field, const QString& key, const QString& text)
{
    if (!m_heater)
        return;
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    // Reads the value back from the heater, not from a copy kept before the edit, and shows it
    // quietly so that restoring does not trigger another write.
    const auto restore = [this, field, key] {
        showQuietly(field, key == HEATER_RESISTANCE ? resistanceText() : voltLimitText());
    };
    if (!ok || !std::isfinite(x)) {
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Invalid Value Entered"),
                                           QStringLiteral("\"%1\" is not a number.").arg(text));
        restore();
        return;
    }
    // A negative return means the heater refused the value. The text is passed as typed, apart
    // from outer spaces, so "12.50" is not reformatted through the double.
    if (m_heater->setAttribute(key, text.trimmed(), false) < 0) {
        VNModel::VNValue* value = m_heater->getAttributes()->getAttribute(key);
        VNErrorDialog::displayErrorMessage(
            m_screen.data(), QStringLiteral("Invalid Value Entered"),
            QStringLiteral("%1 refused %2 %3.").arg(m_heater->getUID(true), key, value ? value->getValidRange() : text));
        restore();
        return;
    }
    m_edited = true;
}

void VNHeaterSummaryWidget::voltLimitChanged(const QString& newValue)
{
    writeNumber(m_voltLimit, HEATER_MAX_VOLTAGE_LIMIT, newValue);
}

void VNHeaterSummaryWidget::resistanceChanged(const QString& newValue)
{
    writeNumber(m_resistance, HEATER_RESISTANCE, newValue);
}

void VNHeaterSummaryWidget::flowClicked()
{
    if (!m_heater)
        return;
    VNModel::VNValue* value = m_heater->getAttributes()->getAttribute(HEATER_GAS_FLOW_SCALE);
    if (value && !passEngModeGate(m_screen.data(), value->getListLevel()))
        return;
    m_flow->setFocus();
    VNKeyboardWidget::getNumericKeyboard(m_screen.data(), m_flow, HEATER_INPUT_MASK, 2, false)->setVisible(true);
}

// Turns a flow measured at the present power into the heater's flow scale. It needs a finite,
// non-zero power reading, since the power is the divisor; without one, or with text that is no
// number, the entry is dropped and the field returns to its placeholder.
void VNHeaterSummaryWidget::calibrateFlow(const QString& flow)
{
    if (!m_heater || flow == FLOW_PLACEHOLDER || !m_powerSignal)
        return;
    // The field asks for the next measured flow again, so that the same
    // number entered at another power calibrates again.
    showQuietly(m_flow, FLOW_PLACEHOLDER);
    const double power = m_powerSignal->getValue();
    bool ok = false;
    const double measured = flow.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(power) || power == 0)
        return;
    // A measured flow of 6 at a power of 20 gives 6 / (20 * 60) = 0.005. A flow of 0 gives scale 0
    // and is refused below, as is a flow whose sign differs from that of the power.
    const double scale = measured / (power * 60.0);
    // Only a finite positive scale makes sense of power as flow.
    if (!std::isfinite(scale) || scale <= 0) {
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Invalid Value Entered"),
                                           QStringLiteral("The flow must be a positive number."));
        return;
    }
    // Saved right away instead of through m_edited, so this change does not wait for checkDirty().
    m_heater->setAttribute(HEATER_GAS_FLOW_SCALE, QString::number(scale, 'g', 12), false);
    m_heater->saveToFile();
}

// newValue decides just whether there is a reading to show: the text is formatted from the signal
// itself, and the bar takes its percentage from the heater.
void VNHeaterSummaryWidget::powerSignalUpdate(double newValue)
{
    // In the power signal's own format, as every reading of the panel.
    m_power->setText(m_powerSignal && std::isfinite(newValue) ? readingText(m_powerSignal) : NO_READING_TEXT);
    const double percent = m_heater ? double(m_heater->getPowerPercent()) : 0.0;
    // Cut to a whole number and clamped while still a double, because converting an out-of-range
    // double to int is undefined and QProgressBar ignores values outside its range. With the
    // default range of 0 to 100, 37.8 shows as 37 and 130 as 100; a non-finite percentage shows as
    // 0.
    const double whole = std::isfinite(percent) ? std::trunc(percent) : 0.0;
    m_bar->setValue(int(qBound(double(m_bar->minimum()), whole, double(m_bar->maximum()))));
}

void VNHeaterSummaryWidget::checkDirty()
{
    // Saved only after the user changed something on the tile: showing it
    // leaves the file alone.
    if (!m_heater || !m_edited)
        return;
    // Cleared before the save, so a failed save is reported once and not again at each later call,
    // until the user makes another edit.
    m_edited = false;
    if (!m_heater->saveToFile())
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Error"),
                                           QStringLiteral("Failed to save updates"));
}

// Sets the pause between two polls of a calibration; zero or a negative value brings back the
// default of 10 s.
void VNHeaterSummaryWidget::setCalibrationWaitMs(int ms)
{
    s_calibrationWaitMs = ms > 0 ? ms : 10000;
}

// Starts a calibration and polls until it ends, sleeping on the calling thread. One counter covers
// both phases: up to 6 waits for the calibration to start and 60 in total, which is one and ten
// minutes at the default pause. A heater that starts after 2 waits therefore has 58 left to
// finish. m_heater is tested again after each sleep because the device may be gone by then, and
// the UID is copied beforehand for the messages.
void VNHeaterSummaryWidget::calibrateHeater()
{
    if (!m_heater)
        return;
    const QString uid = m_heater->getUID(true);
    VN_DEBUG(DBG_GENERIC, "Start Calibration (%s)", VN_CSTR(uid));
    m_heater->startCalibration();
    int waits = 0;
    // Restarts the screen's activity timers after each sleep, as no user input arrives to do so
    // during a long calibration.
    auto pause = [this, &waits] {
        QThread::msleep(static_cast<unsigned long>(s_calibrationWaitMs.load()));
        ++waits;
        if (m_screen)
            m_screen->startActivityTimers();
    };
    while (m_heater && !m_heater->calibrationActive() && waits < 6) {
        pause();
        VN_DEBUG(DBG_GENERIC, "Precalibrating %s (%d s)",
                 VN_CSTR(uid), waits * 10);
    }
    // A card that never shows its calibration running has not calibrated.
    if (m_heater && !m_heater->calibrationActive()) {
        const QString text = VNModel::VNHeaterController::calibrationNotStartedText(uid);
        VN_WARNING("Heater calibration: %s", VN_CSTR(text));
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Calibration Error"), text);
        return;
    }
    while (m_heater && m_heater->calibrationActive() && waits < 60) {
        pause();
        VN_DEBUG(DBG_GENERIC, "Calibrating %s (%d s)",
                 VN_CSTR(uid), waits * 10);
    }
    if (waits >= 60) {
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Calibration Error"),
                                           QStringLiteral("Calibration timed out (") + uid + QLatin1Char(')'));
        return;
    }
    VN_DEBUG(DBG_GENERIC, "Calibration complete (%s) in %d seconds", VN_CSTR(uid), waits * 10);
    if (m_heater && (m_heater->getStatusWord() & 0x10))
        VNErrorDialog::displayErrorMessage(m_screen.data(), QStringLiteral("Calibration Error"),
                                           QStringLiteral("Failed to calibrate heater (") + uid + QLatin1Char(')'));
}

// Puts each option the heater lists for an attribute into its field and checks that the field then
// shows it. Without a heater there is nothing to check and the result is true.
bool VNHeaterSummaryWidget::test(const QString& who)
{
    bool result = true;
    if (!m_heater)
        return result;
    const auto verify = [](bool ok, const QString& message) {
        if (s_verify)
            s_verify(ok, message);
        else
            qInfo("%s %s", ok ? "PASS" : "FAIL", VN_CSTR(message));
    };
    const auto warn = [](const QString& text) {
        if (s_warn)
            s_warn(text);
        else
            qWarning("%s", VN_CSTR(text));
    };
    // An attribute without options gives a warning and leaves the result as it was.
    const auto check = [&](VNLineEditWidget* field, const QString& key, const QString& label) {
        const QStringList options = m_heater ? m_heater->getAttributeOptionsList(key, true, nullptr) : QStringList();
        if (options.isEmpty()) {
            warn(who + label + QStringLiteral("Attributes List for ") + key + QStringLiteral("-> NO OPTIONS"));
            return;
        }
        for (const QString& option : options) {
            field->setCurrentValue(option);
            result = field->text() == option;
            verify(result, who + label + option + QStringLiteral(" -> ") + field->text());
        }
    };
    // The limit field stores the voltage limit: its options, not those of
    // the output demand (whose lower end, 0 V, no limit takes).
    check(m_voltLimit, HEATER_MAX_VOLTAGE_LIMIT, QStringLiteral(" ::voltLimitEdit::"));
    check(m_resistance, HEATER_RESISTANCE, QStringLiteral(" ::resistanceEdit::"));
    // Read before the name options are tried, because trying them can rename the heater; the name
    // is put back afterwards.
    const QString nickname = m_heater ? m_heater->getNickname(false) : QString();
    check(m_nickName, VNModel::DEVICE_NICKNAME, QStringLiteral(" ::nickNameEdit::"));
    if (m_heater)
        m_heater->setNickname(nickname);
    // isVisible() is true only while the tile and its screen are on display too, so the flow check
    // is skipped when the test runs on a hidden screen.
    if (m_flow->isVisible())
        check(m_flow, HEATER_GAS_FLOW_SCALE, QStringLiteral(" ::calibrateFlow::"));
    updateControls();
    return result;
}

// ---- Screen ---------------------------------------------------------------------------------

void Ui_VNHeaterCfgScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNHeaterCfgScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    // The headings sit 5 pixels further right than the tile fields they name, because the tiles
    // are placed at x = 5: the name field at 77 within its tile has its heading at 82. Moving a
    // field in the tile means moving its heading here.
    labelUid = formLabel(screen, "labelUid", QStringLiteral("Heater #"), QRect(5, 0, 74, 24), 11, Qt::AlignCenter);
    labelName = formLabel(screen, "labelName", QStringLiteral("Name"), QRect(82, 0, 144, 24), 11, Qt::AlignCenter);
    labelLim = formLabel(screen, "labelLim", QStringLiteral("Lim(V)"), QRect(229, 0, 70, 24), 11, Qt::AlignCenter);
    labelRes = formLabel(screen, "labelRes", QString::fromUtf8("Res(\u03A9)"), QRect(302, 0, 70, 24), 11, Qt::AlignCenter);
    labelPower = formLabel(screen, "labelPower", QStringLiteral("P(W)"), QRect(375, 0, 95, 24), 11, Qt::AlignCenter);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(4, 216, 114, 52), 12);
    btnControl = formButton(screen, "btnControl", QStringLiteral("Control"), QRect(122, 216, 114, 52), 12);
    btnCalibrate = formButton(screen, "btnCalibrate", QStringLiteral("Calibrate"), QRect(240, 216, 114, 52), 12);
    btnAutoConfig = formButton(screen, "btnAutoConfig", QStringLiteral("Auto\nConfigure"), QRect(358, 216, 114, 52), 12);
}

VNHeaterCfgScreen::VNHeaterCfgScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, HEATER_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (int i = 0; i < HEATER_TILES; ++i) {
        auto* tile = new VNHeaterSummaryWidget(this);
        // Tiles are 47 high and start below the headings. Four of them end at 24 + 4 * 47 = 212,
        // just above the buttons at 216; a fifth would overlap the buttons.
        tile->move(5, 24 + i * 47);
        m_tiles << tile;
    }
    m_cover = new QLabel(CALIBRATING_TEXT, this);
    m_cover->setObjectName(QStringLiteral("CalibratingTitle"));
    m_cover->setAlignment(Qt::AlignCenter);
    m_cover->setStyleSheet(QStringLiteral("background: rgba(0,0,0,150);"));
    m_cover->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    m_cover->hide();
    connect(ui.btnHome, &QPushButton::released, this, &VNHeaterCfgScreen::onBtnHomeScreenClicked);
    connect(ui.btnControl, &QPushButton::released, this, &VNHeaterCfgScreen::onBtnControlScreenClicked);
    connect(ui.btnCalibrate, &QPushButton::released, this, &VNHeaterCfgScreen::onBtnCalibClicked);
    connect(ui.btnAutoConfig, &QPushButton::released, this, &VNHeaterCfgScreen::onBtnAutoConfigureClicked);
    // Evaluated again in updateWidgets(), since the mode can change while the screen exists. The
    // press itself is checked separately by passEngModeGate().
    ui.btnAutoConfig->setVisible(engineeringModeOn());
    installEventFilter(this);
    markKestrixStyle(this);
    // Raised last so that it lies above the tiles, the buttons and the calibration cover created
    // before it.
    m_remoteCover->raise();
}

VNHeaterCfgScreen::~VNHeaterCfgScreen()
{
    // A deleted widget removes itself from its parent, so the parent's own cleanup of children
    // does not delete the tiles a second time.
    qDeleteAll(m_tiles);
    m_tiles.clear();
}

void VNHeaterCfgScreen::setMeasurer(Measurer measurer)
{
    s_measurer = std::move(measurer);
}

// Heaters go to tiles by their position in the device list, and those beyond the last tile are not
// shown. A device that is no VNHeaterController passes null and unbinds its tile.
void VNHeaterCfgScreen::updateWidgets()
{
    VNModel::VNAbstractUnit* u = unit();
    const QList<QPointer<VNModel::VNAbstractDevice>> heaters =
        u ? VNModel::VNAbstractDevice::getDeviceList(u, &HEATER_TYPES) : QList<QPointer<VNModel::VNAbstractDevice>>();
    for (int i = 0; i < HEATER_TILES && i < heaters.size(); ++i)
        m_tiles.at(i)->setHeater(qobject_cast<VNModel::VNHeaterController*>(heaters.at(i).data()));
    ui.btnAutoConfig->setVisible(engineeringModeOn());
}

void VNHeaterCfgScreen::onBtnHomeScreenClicked()
{
    // Edits are saved before the screen is left, so any save error is reported while this screen
    // is still the current one.
    for (VNHeaterSummaryWidget* tile : std::as_const(m_tiles))
        tile->checkDirty();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

void VNHeaterCfgScreen::onBtnControlScreenClicked()
{
    if (m_selector)
        m_selector->displayControlLoopCfgScreen();
}

void VNHeaterCfgScreen::onBtnCalibClicked()
{
    if (auto* manager = qobject_cast<VNScreenManager*>(m_selector.data()))
        manager->calibrateHeaters(this);
}

void VNHeaterCfgScreen::onBtnAutoConfigureClicked()
{
    // m_autoConfig doubles as the busy flag: it is set from the start of a run until
    // autoConfigureDone() clears it, so a second press in between does nothing.
    if (m_autoConfig || !passEngModeGate(this))
        return;
    if (!VNConfirmDialog::displayConfirmMessage(
            this, QStringLiteral("Auto Configure"),
            QStringLiteral("This will measure and configure the heater resistance for all heaters. Do you wish to "
                           "continue?")))
        return;
    VNModel::VNAbstractUnit* u = unit();
    if (!u)
        return;
    // The heaters come from the unit and not from the tiles, so one that has no tile is measured
    // as well.
    const QString heaterType = QStringLiteral("H");
    QList<QPointer<VNModel::VNHeaterController>> heaters;
    for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(u, &heaterType))
        if (auto* h = qobject_cast<VNModel::VNHeaterController*>(d.data()))
            heaters << h;
    // Paired with startActivityTimers() in autoConfigureDone(), which also takes down the progress
    // overlay raised next; a run that starts must end there.
    stopActivityTimers();
    if (m_selector)
        m_selector->displayProgressLabelScreen(QStringLiteral("Measuring heater resistance"), true);
    // The measurements (about 2 s a heater) run on a worker under the
    // overlay; the names of the heaters that failed come back.
    m_autoConfig = new QFutureWatcher<QStringList>(this);
    // Connected before setFuture(), so that a run that finishes very quickly cannot emit finished
    // unheard.
    connect(m_autoConfig, &QFutureWatcher<QStringList>::finished, this, &VNHeaterCfgScreen::autoConfigureDone);
    // The worker gets its own copy of the list and does not touch the screen. A heater deleted
    // before its turn leaves a null pointer and is skipped without being counted as failed.
    m_autoConfig->setFuture(QtConcurrent::run(VNModel::longTaskPool(), [heaters] {
        QStringList failed;
        for (const QPointer<VNModel::VNHeaterController>& h : heaters) {
            VNModel::VNHeaterController* heater = h.data();
            if (heater && !measure(heater))
                failed << heater->objectName();
        }
        return failed;
    }));
}

void VNHeaterCfgScreen::autoConfigureDone()
{
    // The result is copied out before the watcher is given up. deleteLater() is used because this
    // slot runs from the watcher's own signal.
    const QStringList failed = m_autoConfig->result();
    m_autoConfig->deleteLater();
    m_autoConfig = nullptr;
    if (m_selector)
        m_selector->displayProgressLabelScreen(QString(), false);
    startActivityTimers();
    // Brings the newly measured resistances into the fields without marking the tiles as edited.
    for (VNHeaterSummaryWidget* tile : std::as_const(m_tiles))
        tile->updateControls();
    // Shown after the overlay is gone and the tiles are refreshed, one warning for each heater
    // that failed.
    for (const QString& uid : failed)
        VNErrorDialog::displayWarningMessage(this, uid, QStringLiteral("Unable to configure Heater"));
}

} // namespace VNGui
