/*
 * Corrects a sensor's reading by a scale and an offset, typed in directly or worked out from two
 * reference points. setSensor loads the stored pair and sets the limits; from then on a timer runs
 * getData each second to show what the pair in the boxes would give. Calculate takes one reference
 * point per press and, after the second, puts a new pair into the boxes. That pair reaches the
 * sensor's attributes only when saveValues runs, from Save or from the question at Home; m_saved
 * records whether the boxes have changed since.
 */
#include "VNSensorAdjScreen.h"

#include "VNAbstractSignal.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormKit.h"
#include "VNFormat.h"
#include "VNLevelMeterSensor.h"
#include "VNLineEditWidget.h"
#include "VNPressureSensor.h"
#include "VNSensor.h"
#include "VNAttributes.h"
#include "VNTemperatureSensor.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

namespace VNGui {

const QString SENSOR_ADJ_SCREEN_NAME = QStringLiteral("Sensor Adj");
const QString SCALE_ADJ_INPUT_MASK = QStringLiteral("#000.00000;_");
const QString OFFSET_ADJ_INPUT_MASK = QStringLiteral("#00000.00000;_");
const QString SAVE_SETTINGS_TITLE = QStringLiteral("Save settings?");
const QString SAVE_SETTINGS_MSG =
    QStringLiteral("You are about to leave this screen\nDo you want to save current settings?");

namespace {

// General limits, used unless setSensor replaces them for a kind of sensor. The smallest scale
// lies above zero, so the correction can be undone by division.
constexpr double SCALE_MIN = 0.00001;
constexpr double SCALE_MAX = 100;
constexpr double OFFSET_LIMIT = 20000;
constexpr double REFERENCE_LIMIT = 20000;

// Whether x lies in the box's range (within half its last decimal).
bool fits(QDoubleSpinBox* box, double x)
{
    // With 5 decimals the slack is 0.000005: for a maximum of 100, 100.000004 fits, since the box
    // rounds it to 100, while 100.00001 does not. NaN and infinity never fit.
    const double slack = 0.5 * std::pow(10.0, -box->decimals());
    return std::isfinite(x) && x >= box->minimum() - slack && x <= box->maximum() + slack;
}

} // namespace

// The three boxes with their captions on the left, the live readings and the
// last reference point on the right, the buttons below.
void Ui_VNSensorAdjScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNSensorAdjScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    label = formLabel(screen, "label", QStringLiteral("Generic Sensor Adjustment"), QRect(5, 0, 470, 28), 14,
                      Qt::AlignCenter);
    QFont underlined = label->font();
    underlined.setUnderline(true);
    label->setFont(underlined);

    type3 = formLabel(screen, "type3", QStringLiteral("Actual"), QRect(5, 34, 70, 50), 11);
    frameAdj = formFrame(screen, "frameAdj", "hLayoutAdj", QRect(75, 34, 185, 50), &hLayoutAdj);
    label_4 = formLabel(screen, "label_4", QStringLiteral("Scale"), QRect(5, 90, 70, 50), 11);
    frameScale = formFrame(screen, "frameScale", "hLayoutScale", QRect(75, 90, 185, 50), &hLayoutScale);
    label_5 = formLabel(screen, "label_5", QStringLiteral("Offset"), QRect(5, 146, 70, 50), 11);
    frameOffset = formFrame(screen, "frameOffset", "hLayoutOffset", QRect(75, 146, 185, 50), &hLayoutOffset);

    label_7 = formLabel(screen, "label_7", QStringLiteral("Measured"), QRect(268, 32, 90, 22), 10);
    measured = formLabel(screen, "measured", QStringLiteral("0.0000"), QRect(358, 32, 117, 22), 10,
                         Qt::AlignRight | Qt::AlignVCenter);
    type = formLabel(screen, "type", QStringLiteral("Temp"), QRect(268, 56, 90, 22), 10);
    measuredT = formLabel(screen, "measuredT", QStringLiteral("0.0000"), QRect(358, 56, 117, 22), 10,
                          Qt::AlignRight | Qt::AlignVCenter);
    type2 = formLabel(screen, "type2", QStringLiteral("Adj Temp"), QRect(268, 80, 90, 22), 10);
    adjustedT = formLabel(screen, "adjustedT", QStringLiteral("0.0000"), QRect(358, 80, 117, 22), 10,
                          Qt::AlignRight | Qt::AlignVCenter);

    previousReference = new QGroupBox(QStringLiteral("Last Reference Point"), screen);
    previousReference->setObjectName(QStringLiteral("previousReference"));
    previousReference->setGeometry(265, 108, 210, 88);
    type2_2 = formLabel(previousReference, "type2_2", QStringLiteral("Measured"), QRect(6, 26, 80, 24), 10);
    measuredRef = formLabel(previousReference, "measuredRef", QStringLiteral("0.0000"), QRect(86, 26, 118, 24), 10,
                            Qt::AlignRight | Qt::AlignVCenter);
    type2_3 = formLabel(previousReference, "type2_3", QStringLiteral("Adjusted"), QRect(6, 54, 80, 24), 10);
    adjustedRef = formLabel(previousReference, "adjustedRef", QStringLiteral("0.0000"), QRect(86, 54, 118, 24), 10,
                            Qt::AlignRight | Qt::AlignVCenter);

    btnCalculate = formButton(screen, "btnCalculate", QStringLiteral("Calculate"), QRect(5, 214, 150, 50), 13);
    btnSave = formButton(screen, "btnSave", QStringLiteral("Save"), QRect(165, 214, 150, 50), 13);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(325, 214, 150, 50), 13);
}

VNSensorAdjScreen::VNSensorAdjScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, SENSOR_ADJ_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    connect(&m_refresh, &QTimer::timeout, this, &VNSensorAdjScreen::getData);
    // The boxes getData reads do not exist yet, but the timer fires only from the event loop,
    // after the constructor is done; without a sensor getData returns at once.
    m_refresh.start(1000);

    auto box = [this](QHBoxLayout* layout, double lower, double upper, const QString& mask, const char* name) {
        auto* b = new VNDoubleSpinBoxWidget(this, 1);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(185, 50);
        b->setDecimals(SENSOR_ADJ_PRECISION);
        b->setSingleStep(0.00001);
        b->setRange(lower, upper);
        b->setButtonSymbols(QAbstractSpinBox::NoButtons);
        b->setInputMask(mask, SENSOR_ADJ_PRECISION);
        layout->addWidget(b);
        return b;
    };
    m_reference = box(ui.hLayoutAdj, -REFERENCE_LIMIT, REFERENCE_LIMIT, SCALE_ADJ_INPUT_MASK, "referenceBox");
    m_scale = box(ui.hLayoutScale, SCALE_MIN, SCALE_MAX, SCALE_ADJ_INPUT_MASK, "scaleBox");
    m_offset = box(ui.hLayoutOffset, -OFFSET_LIMIT, OFFSET_LIMIT, OFFSET_ADJ_INPUT_MASK, "offsetBox");
    // A spin box starts at the allowed value nearest zero, here the smallest scale, so the neutral
    // 1 is set explicitly. It comes before the connections below, so it does not count as a user's
    // change.
    m_scale->setValue(1.0);

    connect(ui.btnHome, &QPushButton::released, this, &VNSensorAdjScreen::onBtnHomeClicked);
    connect(ui.btnSave, &QPushButton::released, this, &VNSensorAdjScreen::onBtnSaveClicked);
    connect(ui.btnCalculate, &QPushButton::released, this, &VNSensorAdjScreen::calculateScaleAndOffset);
    connect(m_scale, &QDoubleSpinBox::valueChanged, this, &VNSensorAdjScreen::calculateScaledValueWithNewScale);
    connect(m_offset, &QDoubleSpinBox::valueChanged, this, &VNSensorAdjScreen::calculateScaledValueWithNewOffset);

    installEventFilter(this);
    ui.btnSave->installEventFilter(this);
    m_scale->installEventFilter(this);
    m_offset->installEventFilter(this);
    m_reference->installEventFilter(this);
    markKestrixStyle(this);
    m_remoteCover->raise();
}

VNSensorAdjScreen::~VNSensorAdjScreen()
{
    m_refresh.stop();
}

void VNSensorAdjScreen::setSensor(VNModel::VNAbstractDevice* device)
{
    m_sensor = device;
    double lower = SCALE_MIN;
    if (qobject_cast<VNModel::VNLevelMeterSensor*>(device)) {
        ui.type->setText(QStringLiteral("Level"));
        ui.type2->setText(QStringLiteral("Adj Level"));
        ui.type3->setText(QStringLiteral("Actual Lvl"));
        // A level meter may have a negative scale, so its range runs from -100 to 100 unless the
        // PID limits below replace it.
        lower = -SCALE_MAX;
    } else if (qobject_cast<VNModel::VNPressureSensor*>(device)) {
        ui.type->setText(QStringLiteral("Pres"));
        ui.type2->setText(QStringLiteral("Adj Pres"));
        ui.type3->setText(QStringLiteral("Actual P"));
    } else if (qobject_cast<VNModel::VNTemperatureSensor*>(device)) {
        ui.type->setText(QStringLiteral("Temp"));
        ui.type2->setText(QStringLiteral("Adj Temp"));
        ui.type3->setText(QStringLiteral("Actual T"));
    }
    double upper = SCALE_MAX;
    double offsetLimit = OFFSET_LIMIT;
    // A PID sensor's correction takes only what its attributes accept.
    if (qobject_cast<VNModel::VNPIDSensor*>(device)) {
        lower = VNModel::VNPIDSensor::CORRECTION_SCALE_MIN;
        upper = VNModel::VNPIDSensor::CORRECTION_SCALE_MAX;
        offsetLimit = VNModel::VNPIDSensor::CORRECTION_OFFSET_LIMIT;
    }
    {
        // Narrowing the range may move the current value, and the resulting valueChanged would
        // mark the pair as edited.
        const QSignalBlocker quiet(m_scale);
        const QSignalBlocker quietOffset(m_offset);
        m_scale->setRange(lower, upper);
        m_offset->setRange(-offsetLimit, offsetLimit);
    }
    double scale = 1.0;
    double offset = 0.0;
    if (auto* sensor = qobject_cast<VNModel::VNSensor*>(device)) {
        sensor->getScaleAndOffset(scale, offset);
        // The sensor's points and m_points, reset below, must go together; a leftover point would
        // no longer match the count that calculateScaleAndOffset relies on.
        sensor->clearCalibrationPoints();
    }
    // A stored pair the boxes cannot hold is shown as the plain reading;
    // nothing is written unless the user saves.
    if (!fits(m_scale, scale))
        scale = 1.0;
    if (!fits(m_offset, offset))
        offset = 0.0;
    m_points = 0;
    setScaledValue(scale, offset);
    ui.measuredRef->clear();
    ui.adjustedRef->clear();
    // Set after setScaledValue, whose changes run the valueChanged slots and clear the flag.
    m_saved = true;
    getData();
}

void VNSensorAdjScreen::setScaledValue(double scale, double offset)
{
    if (m_scale->value() != scale)
        m_scale->setValue(scale);
    if (m_offset->value() != offset)
        m_offset->setValue(offset);
}

// Formats the number like the sensor's primary signal, so that it can be compared with the live
// reading; without a format, six significant digits are used, so 4.2000001 reads 4.2.
QString VNSensorAdjScreen::shown(double value) const
{
    auto* sensor = qobject_cast<VNModel::VNSensor*>(m_sensor.data());
    VNModel::VNAbstractSignal* main = sensor ? sensor->getPrimarySignal() : nullptr;
    VNModel::VNFormat* format = main ? main->getFormat() : nullptr;
    return format ? format->toString(value, false) : QString::number(value, 'g', 6);
}

void VNSensorAdjScreen::getData()
{
    auto* sensor = qobject_cast<VNModel::VNSensor*>(m_sensor.data());
    VNModel::VNAbstractSignal* source = sensor ? sensor->getMeasuredSignal() : nullptr;
    VNModel::VNAbstractSignal* main = sensor ? sensor->getPrimarySignal() : nullptr;
    if (!source || !main)
        return;
    ui.measured->setText(source->toString(nullptr));
    ui.measuredT->setText(main->toString(nullptr));
    double s = 1.0;
    double o = 0.0;
    sensor->getScaleAndOffset(s, o);
    // s is the divisor below, so zero and non-finite scales fall back to 1.
    if (!std::isfinite(s) || s == 0.0)
        s = 1.0;
    if (!std::isfinite(o))
        o = 0.0;
    // Takes the stored correction out of the measured value and applies the one in the boxes. With
    // a reading of 10, stored scale 2 and offset 2, the raw value is 4; boxes of 3 and 1 then give
    // 13. Box changes thus show before they are saved.
    const double x = (source->getValue() - o) / s * m_scale->value() + m_offset->value();
    // The reading the calibrated signal (before its averaging) would give.
    VNModel::VNAbstractSignal* calibrated = sensor->getCalibratedSignal() ? sensor->getCalibratedSignal() : main;
    const double h = calibrated->estimateValue(x, source, 0.0);
    ui.adjustedT->setText(std::isfinite(h) ? shown(h) : QStringLiteral("---"));
    const std::pair<double, double> point = sensor->getReferencePoint();
    // The group is filled only between the first and the second point; Calculate resets m_points
    // once it has two.
    if (m_points == 0 || std::isnan(point.second)) {
        ui.adjustedRef->clear();
        ui.measuredRef->clear();
    } else {
        ui.adjustedRef->setText(shown(point.second));
        ui.measuredRef->setText(shown(point.first));
    }
}

void VNSensorAdjScreen::calculateScaleAndOffset()
{
    auto* sensor = qobject_cast<VNModel::VNSensor*>(m_sensor.data());
    if (!sensor)
        return;
    // A press counts only if the sensor takes the point, so a rejected one can be repeated. The
    // first accepted point just refreshes the display; the second goes on to the calculation.
    if (sensor->setCalibrationPoint(m_reference->value()))
        ++m_points;
    if (m_points < 2) {
        getData();
        return;
    }
    const double cs = sensor->getCalibratedScale();
    const double co = sensor->getCalibratedOffset();
    double s = 1.0;
    double o = 0.0;
    sensor->getScaleAndOffset(s, o);
    if (!std::isfinite(s))
        s = 1.0;
    if (!std::isfinite(o))
        o = 0.0;
    // The new correction lies on top of the stored one: cs * (s * raw + o) + co. With s 2, o 1, cs
    // 1.5 and co 0.5 the pair becomes 3 and 2, and a raw 4 gives 14 either way. The stored pair
    // counts here, not an unsaved one in the boxes.
    const double scale = cs * s;
    const double offset = co + cs * o;
    sensor->clearCalibrationPoints();
    m_points = 0;
    ui.adjustedRef->clear();
    ui.measuredRef->clear();
    QString failure;
    if (std::isnan(cs) || std::isnan(co))
        failure = QStringLiteral("Unable to calculate calibration.  Please try again.");
    else if (!fits(m_scale, scale))
        failure = QStringLiteral("The scale %1 lies outside %2 to %3.  Please try again.")
                      .arg(QString::number(scale, 'g', 6), QString::number(m_scale->minimum(), 'g', 6),
                           QString::number(m_scale->maximum(), 'g', 6));
    else if (!fits(m_offset, offset))
        failure = QStringLiteral("The offset %1 lies outside %2 to %3.  Please try again.")
                      .arg(QString::number(offset, 'g', 6), QString::number(m_offset->minimum(), 'g', 6),
                           QString::number(m_offset->maximum(), 'g', 6));
    if (!failure.isEmpty()) {
        VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Calibration Failed"), failure);
        return;
    }
    // Changing a box runs the valueChanged slots, so the new pair counts as unsaved until Save or
    // Home writes it.
    setScaledValue(scale, offset);
}

// The value is not needed: getData reads the box itself at its next tick, so the adjusted reading
// follows within about a second.
void VNSensorAdjScreen::calculateScaledValueWithNewScale(double value)
{
    Q_UNUSED(value);
    m_saved = false;
}

void VNSensorAdjScreen::calculateScaledValueWithNewOffset(double value)
{
    Q_UNUSED(value);
    m_saved = false;
}

void VNSensorAdjScreen::saveValues()
{
    // Set first, so that a finished call leaves nothing for Home to ask about; a refusal below
    // clears it again.
    m_saved = true;
    auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(m_sensor.data());
    if (!sensor)
        return;
    // A number set from code is not held to the attribute's range: the
    // screen holds it there itself.
    auto inRange = [sensor](const QString& name, double value) {
        VNModel::VNValue* attribute = sensor->getAttributes()->getAttribute(name);
        return !attribute || (value >= attribute->getMinimum() && value <= attribute->getMaximum());
    };
    // Rounded to single precision before the check, so the number tested is the very one written:
    // 0.1 goes in as about 0.10000000149.
    const double scaleValue = double(float(m_scale->value()));
    const double offsetValue = double(float(m_offset->value()));
    // An out-of-range number yields -1 without a write and is then handled like the sensor's own
    // refusal. Scale and offset are treated apart, so one may be written while the other is
    // refused.
    const int scale = inRange(QStringLiteral("scale"), scaleValue)
                          ? sensor->setAttributeValue(QStringLiteral("scale"), scaleValue)
                          : -1;
    const int offset = inRange(QStringLiteral("offset"), offsetValue)
                           ? sensor->setAttributeValue(QStringLiteral("offset"), offsetValue)
                           : -1;
    if (scale < 0 || offset < 0) {
        m_saved = false;
        VNConfirmDialog::displayConfirmMessage(
            this, QStringLiteral("Save Failed"),
            QStringLiteral("The sensor refused the %1.").arg(scale < 0 ? QStringLiteral("scale") : QStringLiteral("offset")));
    }
    // Also saves when this call changed nothing but the attributes are still marked as modified.
    if ((scale > 0 || offset > 0 || sensor->getAttributes()->isModified()) && !sensor->saveToFile())
        VN_WARNING("Unable to save sensor");
}

void VNSensorAdjScreen::onBtnSaveClicked()
{
    if (!m_saved)
        saveValues();
}

void VNSensorAdjScreen::onBtnHomeClicked()
{
    // The question appears only for unsaved boxes, as && stops otherwise. A no leaves without
    // writing, and the screen is left even if the sensor refused a value.
    if (!m_saved && VNConfirmDialog::displayConfirmMessage(this, SAVE_SETTINGS_TITLE, SAVE_SETTINGS_MSG))
        saveValues();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

} // namespace VNGui
