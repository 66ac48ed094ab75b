/*
 * Puts model values behind edit fields worked by on-screen keyboards and pickers. Binding with
 * setAttribute() shows the value and subscribes to it; updates then arrive through the onLoad()
 * overloads, which for a bound line edit mostly read the value again rather than use their
 * argument. Entered data goes the other way, to setData() or setScaledValue(). The two spin boxes
 * use a VNLineEditWidget as their editor but leave it unbound, so that its click comes back to
 * them as lineEditClicked and they open the keyboard for themselves.
 */
#include "VNLineEditWidget.h"

#include "VNAbstractSignal.h"
#include "VNAttribute.h"
#include "VNComboBoxDialog.h"
#include "VNEngModeGate.h"
#include "VNFormat.h"
#include "VNKeyboardWidget.h"
#include "VNList.h"
#include "VNRange.h"
#include "VNReadingText.h"
#include "VNValue.h"

#include <QLineEdit>
#include <QPointer>

#include <climits>
#include <cmath>

namespace VNGui {

// A format's precision wins over the float flag; without a format a float gets 4 decimals and any
// other value 0.
int precisionOf(VNModel::VNValue* value)
{
    if (!value)
        return 0;
    if (VNModel::VNFormat* format = value->getFormat())
        return format->getPrecision();
    return (value->getFlags() & VNModel::VF_FLOAT) ? 4 : 0;
}

// The value's limits as the user sees them: with a scale of 0.1 and an offset of 5, limits of 0
// and 1000 become 5 and 105.
VNModel::VNRange displayRange(VNModel::VNValue* value)
{
    if (!value)
        return VNModel::VNRange(0, 0);
    VNModel::VNFormat* format = value->getFormat();
    auto display = [format](double x) { return format ? x * format->getScale() + format->getOffset() : x; };
    return VNModel::VNRange(display(value->getMinimum()), display(value->getMaximum()));
}

// Builds a Qt input mask wide enough for the larger limit by magnitude. Limits of -100 and 300
// with precision 2 give "000", then "#000" to admit a sign, then "#000.00;_", where the part after
// the semicolon makes the underscore the blank character.
QString inputMaskFor(VNModel::VNValue* value, int precision)
{
    const VNModel::VNRange shown = displayRange(value);
    const double lower = shown.min;
    const double upper = shown.max;
    const double m = qMax(std::fabs(lower), std::fabs(upper));
    QString digits;
    // Limits without a usable digit count get six digits; "inf" would otherwise be counted as
    // three.
    if (std::isinf(m) || std::isnan(m) || m >= 1e15)
        digits = QStringLiteral("000000");
    else
        digits = QString(QString::number(m, 'f', 0).size(), QLatin1Char('0'));
    QString mask = digits;
    if (lower < 0)
        mask.prepend(QLatin1Char('#'));
    if (precision > 0)
        mask += QLatin1Char('.') + QString(precision, QLatin1Char('0'));
    return mask + QStringLiteral(";_");
}

// ---- Line edit -----------------------------------------------------------------------------

VNLineEditWidget::VNLineEditWidget(QWidget* parent, VNModel::VNValue* value, VNLineEditWidget_t type)
    : VNLineEdit(parent, type), m_value(value)
{
    // The constructor only stores the value; nothing is read from it or subscribed to until
    // setAttribute().
    setObjectName(QStringLiteral("VNLineEditWidget"));
    setFocusPolicy(Qt::NoFocus);
    setText(QStringLiteral("Not Set"));
    markKestrixStyle(this);
}

VNLineEditWidget::~VNLineEditWidget() = default;

void VNLineEditWidget::setAttribute(VNModel::VNValue* value)
{
    if (m_value)
        disconnect(m_value.data(), nullptr, this, nullptr);
    disconnect(m_sampleState);
    m_value = value;
    if (!value) {
        setText(QString());
        return;
    }
    m_lower = value->getMinimum();
    m_upper = value->getMaximum();
    // Attributes deliver text and signals deliver numbers, so each kind has its own onLoad()
    // overload. A value of neither kind leaves the field blank.
    if (qobject_cast<VNModel::VNAttribute*>(value)) {
        // The slot is named by string: renaming onLoad(QString) would still compile but lose the
        // updates.
        value->connectData(this, SLOT(onLoad(QString)), false);
        setText(shownText(value).trimmed());
    } else if (auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(value)) {
        connect(signal, &VNModel::VNAbstractSignal::newScaledReading, this,
                qOverload<double>(&VNLineEditWidget::onLoad), Qt::UniqueConnection);
        // onLoad(0.0) means read the signal again; the number is not shown while a signal is
        // bound.
        m_sampleState = followSampleState(signal, this, [this] { onLoad(0.0); });
        setText(readingText(signal));
    } else {
        setText(QString());
    }
}

void VNLineEditWidget::setRange(double lower, double upper)
{
    VNLineEdit::setRange(lower, upper);
}

void VNLineEditWidget::setRange(const VNModel::VNRange& range)
{
    setRange(range.min, range.max);
}

void VNLineEditWidget::showNumberAs(VNModel::VNFormat* format)
{
    m_numberShown = true;
    m_shownFormat = format;
    if (m_value && qobject_cast<VNModel::VNAttribute*>(m_value.data()))
        setText(shownText(m_value.data()).trimmed());
}

// Uses m_shownFormat only after showNumberAs(), and only for a value without a format of its own.
// Type 0 keeps its text; onClick() gives that type the alphanumeric keyboard.
QString VNLineEditWidget::shownText(VNModel::VNValue* value) const
{
    const QString text = valueText(value);
    if (!m_numberShown || !value || value->getFormat() || value->getType() == 0 || text == NO_READING_TEXT)
        return text;
    return numberText(m_shownFormat, value->getValue());
}

void VNLineEditWidget::onLoad(const QString& text)
{
    // A bound value that holds no number (a loop without a set point) shows
    // "---", never its text "nanK".
    if (m_value && (m_numberShown || valueText(m_value.data()) == NO_READING_TEXT))
        setText(shownText(m_value.data()).trimmed());
    else
        setText(text.trimmed());
}

// The argument counts only in an unbound field.
void VNLineEditWidget::onLoad(double value)
{
    if (auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(m_value.data()))
        setText(readingText(signal));
    else if (m_value)
        setText(shownText(m_value.data()));
    else
        VNLineEdit::onLoad(value);
}

void VNLineEditWidget::onLoad(int value)
{
    if (m_value)
        onLoad(double(value));
    else
        VNLineEdit::onLoad(value);
}

void VNLineEditWidget::onChange(const QString& text)
{
    if (m_value)
        m_value->setData(text, m_controlType);
}

void VNLineEditWidget::onChange(double value)
{
    if (m_value)
        m_value->setScaledValue(value, m_controlType);
}

QString VNLineEditWidget::getCurrentValue()
{
    return text();
}

// A bound field hands the text to the model and does not show it itself; an unbound one just shows
// it.
void VNLineEditWidget::setCurrentValue(const QString& value)
{
    if (m_value) {
        m_value->setData(value.trimmed(), m_controlType);
        // Not sent: the field shows the instrument's value, not the typed one.
        if (tellIfNotSent(parentWidget(), m_value.data()))
            onLoad(0.0);
    } else
        setText(value.trimmed());
}

// Order matters: the engineering-mode gate stands before the folder picker, the list and the
// keyboards. An unbound field has no access level to test.
void VNLineEditWidget::onClick()
{
    if (m_value && !passEngModeGate(this, m_value->getListLevel()))
        return;
    if (m_type == LINE_EDIT_FOLDER) {
        runFolderPicker();
        return;
    }
    // A field that is unbound or read-only just reports the click, which is what the spin boxes
    // wait for.
    if (!m_value || isReadOnly()) {
        emit lineEditClicked();
        return;
    }
    const int precision = precisionOf(m_value.data());
    setFocus();
    VNModel::VNFormat* format = m_value->getFormat();
    if (format && format->isList()) {
        const QStringList* items = format->getList();
        // exec() runs an event loop of its own, in which this field may be deleted; after it,
        // members are reached only through guard.
        QPointer<VNLineEditWidget> guard(this);
        VNComboBoxDialog* picker = VNComboBoxDialog::getStringComboBox(
            parentWidget(), format->objectName(), items ? *items : QStringList(), text(), true,
            QAbstractItemView::SingleSelection);
        picker->setEnabled(true);
        const int accepted = picker->exec();
        if (accepted && guard && guard->m_value) {
            guard->m_value->setData(picker->result(), guard->m_controlType);
            // guard is tested again in case setData() led to the field's deletion.
            if (guard && tellIfNotSent(guard->parentWidget(), guard->m_value.data()))
                guard->onLoad(0.0);
        }
        return;
    }
    if (m_value->getType() == 0) {
        VNKeyboardWidget::getAlphaNumericKeyboard(parentWidget(), this, false)->setVisible(true);
        return;
    }
    VNKeyboardWidget::getNumericKeyboard(parentWidget(), this, inputMaskFor(m_value.data(), precision), precision,
                                         false)
        ->setVisible(true);
}

// ---- Integer spin box ----------------------------------------------------------------------

VNSpinBoxWidget::VNSpinBoxWidget(QWidget* parent) : QSpinBox(parent), m_screen(parent)
{
    setObjectName(QStringLiteral("VNSpinBoxWidget"));
    // Made unbound, so that its onClick() ends in lineEditClicked. setLineEdit() takes ownership
    // of it.
    m_editor = new VNLineEditWidget(nullptr, nullptr, LINE_EDIT_TEXT);
    setLineEdit(m_editor);
    connect(m_editor, &VNLineEdit::lineEditClicked, this, &VNSpinBoxWidget::onlineEditClicked);
}

VNSpinBoxWidget::~VNSpinBoxWidget() = default;

void VNSpinBoxWidget::onlineEditClicked()
{
    setFocus();
    VNKeyboardWidget::getNumericKeyboard(m_screen.data(), this, QString(), 0, false)->setVisible(true);
}

QString VNSpinBoxWidget::getCurrentValue()
{
    return m_editor->text();
}

void VNSpinBoxWidget::setCurrentValue(const QString& value)
{
    // A whole number, also with a zero fraction ("20.0", as the keyboard's
    // period key gives it); anything else is 0.
    bool ok = false;
    const double x = value.trimmed().toDouble(&ok);
    // The range test comes before the cast, since converting an out-of-range double to int is
    // undefined. "20.5" and "3000000000" both end as 0.
    const bool whole = ok && std::isfinite(x) && std::trunc(x) == x && x >= double(INT_MIN) && x <= double(INT_MAX);
    setCurrentValue(whole ? int(x) : 0);
}

void VNSpinBoxWidget::setCurrentValue(int value)
{
    updateSpinBox(value);
}

void VNSpinBoxWidget::updateSpinBox(int value)
{
    // QSpinBox holds the number to its range, so a fallback 0 in a box from 1 to 10 shows 1.
    setValue(value);
}

// ---- Decimal spin box ----------------------------------------------------------------------

VNDoubleSpinBoxWidget::VNDoubleSpinBoxWidget(QWidget* parent, int controlType)
    : QDoubleSpinBox(parent), m_controlType(controlType), m_screen(parent)
{
    setObjectName(QStringLiteral("VNDoubleSpinBoxWidget"));
    m_editor = new VNLineEditWidget(nullptr, nullptr, LINE_EDIT_TEXT);
    setLineEdit(m_editor);
    m_spare = new QLineEdit(this);
    m_spare->hide();
    connect(m_editor, &VNLineEdit::lineEditClicked, this, &VNDoubleSpinBoxWidget::onlineEditClicked);
}

VNDoubleSpinBoxWidget::~VNDoubleSpinBoxWidget() = default;

// Kept for the next click; the box itself is not masked. With a null mask the keyboard opens with
// 0 decimals, whatever is stored here.
void VNDoubleSpinBoxWidget::setInputMask(const QString& mask, int decimals)
{
    m_mask = mask;
    m_decimals = decimals;
}

// The editor receives mouse and key events of its own, so a filter on the box alone would miss
// them. QObject's function is not virtual: called through a base pointer, it reaches only the box.
void VNDoubleSpinBoxWidget::installEventFilter(QObject* filter)
{
    QDoubleSpinBox::installEventFilter(filter);
    m_editor->installEventFilter(filter);
}

void VNDoubleSpinBoxWidget::setAttribute(VNModel::VNValue* value)
{
    if (value == m_value.data())
        return;
    if (m_value)
        disconnect(m_value.data(), nullptr, this, nullptr);
    m_value = value;
    if (!value) {
        onLoad(QString());
        return;
    }
    // The range goes first, because setValue() clamps: under Qt's default of 0 to 99.99 a value of
    // 250 would load as 99.99.
    setRange(value->getMinimum(), value->getMaximum());
    if (qobject_cast<VNModel::VNAttribute*>(value))
        value->connectData(this, SLOT(onLoad(QString)), false);
    else if (auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(value))
        connect(signal, &VNModel::VNAbstractSignal::newScaledReading, this,
                qOverload<double>(&VNDoubleSpinBoxWidget::onLoad), Qt::UniqueConnection);
    // With a value bound, onLoad() ignores this text and reads getScaledValue().
    onLoad(value->toString());
}

void VNDoubleSpinBoxWidget::onlineEditClicked()
{
    m_spare->setFocus();
    VNKeyboardWidget::getNumericKeyboard(m_screen.data(), this, m_mask, m_mask.isNull() ? 0 : m_decimals, false)
        ->setVisible(true);
}

QString VNDoubleSpinBoxWidget::getCurrentValue()
{
    return m_editor->text();
}

void VNDoubleSpinBoxWidget::setCurrentValue(const QString& value)
{
    if (m_value) {
        m_value->setData(value.trimmed(), m_controlType);
        return;
    }
    // Only an unbound box parses the text itself; "abc" gives 0.
    bool ok = false;
    const double x = value.trimmed().toDouble(&ok);
    setCurrentValue(ok ? x : 0.0, m_decimals);
}

void VNDoubleSpinBoxWidget::setCurrentValue(double value, int decimals)
{
    // The box rounds to its own decimals property, not to this argument.
    Q_UNUSED(decimals);
    if (m_value)
        onChange(value);
    else
        updateDoubleSpinBox(value);
}

void VNDoubleSpinBoxWidget::setCurrentValue(int value)
{
    setCurrentValue(double(value), 0);
}

void VNDoubleSpinBoxWidget::updateDoubleSpinBox(double value)
{
    setValue(value);
    m_spare->hide();
}

void VNDoubleSpinBoxWidget::onChange(const QString& text)
{
    if (m_value)
        m_value->setData(text, m_controlType);
}

void VNDoubleSpinBoxWidget::onChange(double value)
{
    if (m_value)
        m_value->setScaledValue(value, m_controlType);
}

void VNDoubleSpinBoxWidget::onLoad(const QString& text)
{
    if (m_value) {
        const double v = m_value->getScaledValue();
        // A spin box has no way to show a missing reading, so on NaN the last number stays.
        if (!std::isnan(v))
            setValue(v);
        return;
    }
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    setValue(ok ? x : 0.0);
}

void VNDoubleSpinBoxWidget::onLoad(double value)
{
    if (!std::isnan(value))
        setValue(value);
}

void VNDoubleSpinBoxWidget::onLoad(int value)
{
    setValue(value);
}

} // namespace VNGui
