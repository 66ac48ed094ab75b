/*
 * Shows and edits the stored settings of one level meter, using a single table of field
 * descriptions to build, fill, check and write the entry fields alike. setSensor comes first: it
 * loads the device's attributes into the widgets and takes a snapshot of them. Typing then only
 * checks an entry, while the slow/fast button writes through to the device at once. Home writes
 * the remaining differences, compares the attributes with the snapshot, and saves and configures
 * the device only if they differ. Widgets filled from code have their signals blocked, so that
 * loading is not mistaken for input.
 */
#include "VNLevelSensorDetailsScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNIOController.h"
#include "VNKeyboardWidget.h"
#include "VNLevelMeterSensor.h"
#include "VNLineEditWidget.h"
#include "VNRange.h"
#include "VNValue.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <cmath>

namespace VNGui {

namespace {

// One row per entry field. The key is held as a reference, so the string constant it names must
// live as long as the table.
struct FieldSpec {
    const char* caption;
    const char* layout;
    const QString& key;
    const char* mask;
    bool nitrogen;
};

const FieldSpec& spec(int i)
{
    // The rows must stay in the order of Field_t, because the row number is also the index into
    // the widgets, layouts and accepted texts, and keysOf compares it with PRE_PULSE_DURATION. The
    // table is built on the first call, and the index is not checked, so i must be 0 to 10.
    static const FieldSpec specs[LEVEL_FIELD_COUNT] = {
        {"Resistance at\n0% (\u03a9)", "hMinResLayout", LEVEL_METER_RESISTANCE_ZERO, "00000.00;_", false},
        {"Resistance at\n100% (\u03a9)", "hMaxResLayout", LEVEL_METER_RESISTANCE_FULL, "00000.00;_", false},
        {"Pre-pulse\nAmplitude (mA)", "hPrePulseAmpLayout", LEVEL_METER_PRE_AMPLITUDE, "00000.00;_", false},
        {"Pre-pulse\nDuration (s)", "hPrePulseDurationLayout", LEVEL_METER_PRE_DURATION, "00000.00;_", false},
        {"Measure Pulse\nAmplitude (mA)", "hMeasurePulseAmpLayout", LEVEL_METER_MEASURE_AMPLITUDE, "00000.00;_", false},
        {"Measure Pulse\nDuration (s)", "hMeasurePulseDurationLayout", LEVEL_METER_MEASURE_DURATION, "00000.00;_",
         false},
        {"Frequency at\n0% (Hz)", "hMinFreqLayout", LEVEL_METER_FREQUENCY_ZERO, "00000.00;_", true},
        {"Frequency at\n100% (Hz)", "hMaxFreqLayout", LEVEL_METER_FREQUENCY_FULL, "00000.00;_", true},
        {"Pulse Counting\nPeriod (ms)", "hPulseCountLayout", LEVEL_METER_PULSE_COUNT_PERIOD, "00000.00;_", true},
        {"Low level", "hLowNitrogenLayout", LEVEL_METER_LOW_NITROGEN, "000.00;_", true},
        {"High level", "hHighNitrogenLayout", LEVEL_METER_HIGH_NITROGEN, "000.00;_", true},
    };
    return specs[i];
}

// The attributes a field writes: the pre-pulse duration also sets the
// measure delay.
QStringList keysOf(int i)
{
    QStringList keys{spec(i).key};
    if (i == VNLevelSensorDetailsScreen::PRE_PULSE_DURATION)
        keys << LEVEL_METER_MEASURE_DELAY;
    return keys;
}

// A number as the attribute takes it ("5.00" from the keyboard is "5").
QString plain(const QString& text)
{
    bool ok = false;
    // Twelve significant digits keep all that the widest mask can hold, 99999.99, and drop
    // padding: "00012.50" becomes "12.5". Text that is not a finite number goes on trimmed but
    // otherwise as typed.
    const double x = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(x) ? QString::number(x, 'g', 12) : text.trimmed();
}

} // namespace

// Two columns of three captioned fields on each tab; Slow/Fast and Home
// below.
void Ui_VNLevelSensorDetailsScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNLevelSensorDetailsScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Level Meter Details"), QRect(5, 0, 470, 26), 14,
                           Qt::AlignCenter);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);

    tabWidget = new QTabWidget(screen);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setGeometry(3, 26, 474, 190);
    tabWidget->setFocusPolicy(Qt::NoFocus);
    tabHelium = new QWidget();
    tabHelium->setObjectName(QStringLiteral("tabHelium"));
    tabNitrogen = new QWidget();
    tabNitrogen->setObjectName(QStringLiteral("tabNitrogen"));
    tabWidget->addTab(tabHelium, QStringLiteral("Helium"));
    tabWidget->addTab(tabNitrogen, QStringLiteral("Nitrogen"));

    auto place = [](QWidget* page, int slot, const char* labelName, const QString& caption, const char* frameName,
                    const char* layoutName, QLabel** label, QHBoxLayout** layout) {
        // Slots run left to right, then down. Slot 3 is column 1, row 1, so its caption starts at
        // x 238, y 56 and its frame at x 366, y 60.
        const int column = slot % 2;
        const int row = slot / 2;
        const int x = 4 + column * 234;
        const int y = 6 + row * 50;
        *label = formLabel(page, labelName, caption, QRect(x, y, 126, 44), 9);
        formFrame(page, frameName, layoutName, QRect(x + 128, y + 4, 100, 35), layout);
    };
    // Each tab counts its own slots, so table rows can go to either tab without gaps. Only the
    // chosen branch of the conditional below is evaluated, so one counter moves per field.
    int heliumSlot = 0;
    int nitrogenSlot = 0;
    for (int i = 0; i < LEVEL_FIELD_COUNT; ++i) {
        const FieldSpec& s = spec(i);
        const QByteArray labelName = QByteArray("label_") + s.layout;
        const QByteArray frameName = QByteArray("frame_") + s.layout;
        place(s.nitrogen ? tabNitrogen : tabHelium, s.nitrogen ? nitrogenSlot++ : heliumSlot++, labelName.constData(),
              QString::fromUtf8(s.caption), frameName.constData(), s.layout, &labels[i], &layouts[i]);
    }
    place(tabNitrogen, nitrogenSlot, "labelRefill", QStringLiteral("Refill Control\nOutput"), "frameRefill",
          "hrefillLayout", &labelRefill, &hrefillLayout);

    btnToggle = formButton(screen, "btnToggle", QStringLiteral("Slow"), QRect(5, 222, 150, 45), 13);
    btnToggle->setCheckable(true);
    btnSensorAdj = formButton(screen, "btnSensorAdj", QStringLiteral("Cal Adj"), QRect(165, 222, 150, 45), 13);
    btnSensorAdj->setEnabled(false);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(325, 222, 150, 45), 13);
}

VNLevelSensorDetailsScreen::VNLevelSensorDetailsScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, LEVEL_SENSOR_DETAILS_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    for (int i = 0; i < LEVEL_FIELD_COUNT; ++i) {
        auto* f = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
        f->setObjectName(QString::fromLatin1(spec(i).layout).mid(1) + QStringLiteral("Edit"));
        f->setFixedSize(100, 35);
        ui.layouts[i]->addWidget(f);
        m_fields << f;
        m_accepted << QString();
        connect(f, &VNLineEdit::lineEditClicked, this, [this, i] { fieldClicked(i); });
        // Fires on text set by code as well as by the keyboard, which is why updateFields and
        // fieldChanged block the field's signals around setText.
        connect(f, &QLineEdit::textChanged, this, [this, i](const QString& text) { fieldChanged(i, text); });
    }
    m_refill = new VNComboBoxWidget(this, QString(), COMBO_LIST);
    m_refill->setObjectName(QStringLiteral("refillCombo"));
    m_refill->setFixedSize(100, 35);
    ui.hrefillLayout->addWidget(m_refill);
    fillRefillList();

    ui.tabWidget->setCurrentIndex(0);
    ui.btnToggle->setChecked(false);
    ui.btnSensorAdj->hide();

    connect(ui.btnHome, &QPushButton::released, this, &VNLevelSensorDetailsScreen::onBtnHomeScreenClicked);
    connect(ui.btnSensorAdj, &QPushButton::released, this, &VNLevelSensorDetailsScreen::onBtnSensorAdjScreenClicked);
    connect(ui.btnToggle, &QPushButton::toggled, this, &VNLevelSensorDetailsScreen::onBtnToggleChecked);
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, &VNLevelSensorDetailsScreen::onTabChanged);

    installEventFilter(this);
    ui.btnToggle->installEventFilter(this);
    m_refill->installEventFilter(this);
    for (VNLineEditWidget* f : std::as_const(m_fields))
        f->installEventFilter(this);
    markKestrixStyle(this);
    m_remoteCover->raise();
}

VNLevelSensorDetailsScreen::~VNLevelSensorDetailsScreen() = default;

// Rebuilds the whole list, so the caller has to select the stored output again afterwards;
// updateFields does so. Without a unit only G_NONE is offered.
void VNLevelSensorDetailsScreen::fillRefillList()
{
    // What "nitrogen.refill" may name: an output pin of an I/O device (a
    // digital I/O card or a valve card's pins) of this unit.
    QStringList entries{G_NONE};
    static const QString ioFlags = DIGIO_CONTROLLER_FLAG + GASFLOW_CONTROLLER_FLAG;
    if (VNModel::VNAbstractUnit* u = unit()) {
        for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(u, &ioFlags)) {
            auto* io = qobject_cast<VNModel::VNIOController*>(d.data());
            if (!io)
                continue;
            for (VNModel::VNAbstractSignal* pin : io->getOutputs())
                if (pin)
                    entries << pin->getUID(VNModel::NF_FULL_NAME);
        }
    }
    const bool was = m_refill->blockSignals(true);
    m_refill->setSelectionList(entries, G_NONE);
    m_refill->blockSignals(was);
}

// The pointer turns null by itself when the device is destroyed, hence the tests for it elsewhere.
// Passing null leaves the values already on display.
void VNLevelSensorDetailsScreen::setSensor(VNModel::VNAbstractDevice* sensor)
{
    m_sensor = sensor;
    updateFields();
}

void VNLevelSensorDetailsScreen::updateFields()
{
    if (!m_sensor) {
        VN_WARNING("Pointer to VNAbstractDevice is NULL");
        return;
    }
    ui.labelTitle->setText(QStringLiteral("Level Meter Details: ") + m_sensor->getUID(true));
    for (int i = 0; i < LEVEL_FIELD_COUNT; ++i) {
        const QString text = m_sensor->getAttribute(spec(i).key, nullptr, QString());
        // With signals on, setText would run fieldChanged, and a stored text that is empty or out
        // of range would bring up the error dialog while merely loading.
        const bool was = m_fields[i]->blockSignals(true);
        m_fields[i]->setText(text);
        m_fields[i]->blockSignals(was);
        m_accepted[i] = text;
    }
    // A missing or unreadable value counts as slow.
    const double slow = m_sensor->getAttributeValue(LEVEL_METER_REPEAT_PERIOD_SLOW);
    // NaN <= 0 is false and its negation true, so a NaN ends as slow; the plainer slow > 0 would
    // turn it into fast. A stored 1 gives slow, 0 gives fast.
    m_slow = !(slow <= 0);
    {
        // An unblocked setChecked would run onBtnToggleChecked, which writes the attribute and may
        // configure the card. That slot also sets the caption, so it is set separately below.
        const bool was = ui.btnToggle->blockSignals(true);
        ui.btnToggle->setChecked(!m_slow);
        ui.btnToggle->blockSignals(was);
    }
    ui.btnToggle->setText(m_slow ? QStringLiteral("Slow") : QStringLiteral("Fast"));
    // The refill output is listed as this unit has it now; a stored output
    // the list lacks stays as an entry of its own.
    fillRefillList();
    const QString refill = m_sensor->getAttribute(LEVEL_METER_NITROGEN_REFILL, nullptr, G_NONE);
    const bool was = m_refill->blockSignals(true);
    if (!refill.isEmpty() && m_refill->findText(refill, Qt::MatchExactly) < 0)
        m_refill->addOneItem(refill);
    m_refill->setCurrentValue(refill.isEmpty() ? G_NONE : refill);
    m_refill->blockSignals(was);
    m_shownAttributes = attributeSnapshot(m_sensor->getAttributes());
}

void VNLevelSensorDetailsScreen::fieldClicked(int index)
{
    VNLineEditWidget* f = m_fields.value(index);
    if (!f)
        return;
    f->setFocus(Qt::OtherFocusReason);
    VNKeyboardWidget::getNumericKeyboard(this, f, QLatin1String(spec(index).mask), 2, false)->setVisible(true);
}

// Judges the typed text but writes nothing to the device; writeFields does that on leaving. Either
// the text becomes the new fallback or the field goes back to the previous one.
void VNLevelSensorDetailsScreen::fieldChanged(int index, const QString& text)
{
    VNLineEditWidget* f = m_fields.value(index);
    if (!f || !m_sensor)
        return;
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    QString refusal;
    if (!ok || !std::isfinite(x)) {
        refusal = QStringLiteral("\"%1\" is not a number.").arg(text);
    } else {
        // The first range that excludes the number ends the loop, so a pre-pulse duration must
        // suit the measure delay as well. An attribute the device lacks sets no limit.
        for (const QString& key : keysOf(index)) {
            VNModel::VNValue* value = m_sensor->getAttributes()->getAttribute(key);
            if (!value)
                continue;
            const VNModel::VNRange range = m_sensor->getAttributes()->range(key, true);
            if (!range.contains(x)) {
                refusal = QStringLiteral("%1 takes %2 for %3; %4 refused.")
                              .arg(m_sensor->getUID(true), value->getValidRange(), key, plain(text));
                break;
            }
        }
    }
    if (refusal.isEmpty()) {
        m_accepted[index] = text;
        return;
    }
    VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"), refusal);
    // Without the block, restoring the text would start this check again; a fallback that is
    // itself empty would then bring a second dialog.
    const bool was = f->blockSignals(true);
    f->setText(m_accepted.value(index));
    f->blockSignals(was);
}

void VNLevelSensorDetailsScreen::onBtnToggleChecked(bool checked)
{
    m_slow = !checked;
    ui.btnToggle->setText(m_slow ? QStringLiteral("Slow") : QStringLiteral("Fast"));
    if (!m_sensor)
        return;
    // The repeat period reaches the card at once; the file is written when
    // the screen is left.
    if (m_sensor->setAttributeValue(LEVEL_METER_REPEAT_PERIOD_SLOW, m_slow ? 1.0 : 0.0) > 0)
        m_sensor->configureHardware();
}

// The repeat period concerns the helium reading alone, so its button shows on tab 0 and hides on
// tab 1. An index of -1, from a tab widget without pages, changes nothing.
void VNLevelSensorDetailsScreen::onTabChanged(int index)
{
    if (index == 0)
        ui.btnToggle->show();
    else if (index == 1)
        ui.btnToggle->hide();
}

// Needs a sensor, which the caller has tested. A refused value does not stop the rest: refusals
// are collected and reported in one dialog at the end.
void VNLevelSensorDetailsScreen::writeFields()
{
    QStringList refused;
    for (int i = 0; i < LEVEL_FIELD_COUNT; ++i) {
        // The comparison is by text: with "5" stored, "5.00" counts as different and is written as
        // "5".
        const QString text = m_fields[i]->getCurrentValue();
        // Only what the user entered is written.
        if (text == m_sensor->getAttribute(spec(i).key, nullptr, QString()))
            continue;
        for (const QString& key : keysOf(i))
            if (m_sensor->setAttribute(key, plain(text), false) < 0)
                refused << key + QLatin1Char('=') + text;
    }
    // An empty choice stands for G_NONE, as in updateFields, so it does not count as a change from
    // a missing attribute.
    const QString refill = m_refill->currentText().isEmpty() ? G_NONE : m_refill->currentText();
    if (refill != m_sensor->getAttribute(LEVEL_METER_NITROGEN_REFILL, nullptr, G_NONE) &&
        m_sensor->setAttribute(LEVEL_METER_NITROGEN_REFILL, refill, false) < 0)
        refused << LEVEL_METER_NITROGEN_REFILL + QLatin1Char('=') + refill;
    if (!refused.isEmpty())
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"),
                                           QStringLiteral("%1 refused %2.").arg(m_sensor->getUID(true),
                                                                                 refused.join(QStringLiteral(", "))));
}

void VNLevelSensorDetailsScreen::onBtnHomeScreenClicked()
{
    if (!m_selector) {
        VN_WARNING("Pointer to Screen Selector is NULL");
        return;
    }
    if (m_sensor) {
        writeFields();
        // Compares whole snapshots, so a slow/fast change already sent to the card also leads to a
        // save. If saving fails, that is logged and the card is configured all the same.
        if (attributeSnapshot(m_sensor->getAttributes()) != m_shownAttributes) {
            if (!m_sensor->saveToFile())
                VN_WARNING("Unable to save sensor");
            m_sensor->configureHardware();
            m_shownAttributes = attributeSnapshot(m_sensor->getAttributes());
        }
    }
    m_selector->displayCurrentHomeScreen();
}

void VNLevelSensorDetailsScreen::onBtnSensorAdjScreenClicked()
{
    auto* level = qobject_cast<VNModel::VNLevelMeterSensor*>(m_sensor.data());
    if (!m_selector || !level) {
        VN_WARNING("Pointer to Screen Selector or Sensor is NULL");
        return;
    }
    level->setCalibrationSignal(level->getSignalByName(ui.tabWidget->currentIndex() == 0 ? VNModel::HELIUM_LEVEL_SIGNAL
                                                                                      : VNModel::NITROGEN_LEVEL_SIGNAL));
    m_selector->displaySensorAdjScreen(level);
}

} // namespace VNGui
