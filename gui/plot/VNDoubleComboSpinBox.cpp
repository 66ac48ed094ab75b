/*
 * Lays a number editor and a date editor over an editable combo box and shows one of them, or the
 * bare combo box for list and text values. The number editor holds the shown value whichever face
 * is up; the date editor converts to and from it, and a list index is kept there too. Mouse
 * presses reach eventFilter, which opens the keyboard or the list picker, and their results return
 * through setCurrentValue or textChanged and end in onChange(true). Picking a unit runs
 * textChanged, setSuffix, setValue and show in that order. The attribute box at the end fills the
 * same faces from a bound value and writes to it when onChange(true) arrives.
 */
#include "VNDoubleComboSpinBox.h"

#include "VNAttribute.h"
#include "VNAttributes.h"
#include "VNComboBoxDialog.h"
#include "VNFormat.h"
#include "VNKeyboardWidget.h"
#include "VNValue.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace VNModel {

namespace {

// The dates the date editor takes.
const QDate FIRST_DATE(1970, 1, 1);
const QDate LAST_DATE(2099, 12, 31);

// Drops fractions of a second, so 1500 ms becomes 00:00:01 on the first day of 1970. Negative,
// infinite and NaN input gives the start of 1970, and the upper cap keeps the conversion to qint64
// within its range.
QDateTime fromMilliseconds(double ms)
{
    const double seconds = ms / 1000;
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(qMin(seconds, 4.0e12)) : 0;
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC);
}

} // namespace

// One switch shared by every box. When it is off, eventFilter lets presses through, so the editors
// take input from an ordinary keyboard.
bool VNDoubleComboSpinBox::m_onScreenKB = true;

VNDoubleSpinBox::~VNDoubleSpinBox() = default;
VNDateTimeEdit::~VNDateTimeEdit() = default;

VNDoubleComboSpinBox::VNDoubleComboSpinBox(QWidget* parent)
    : QComboBox(parent)
    , m_spinBox(new VNDoubleSpinBox(this))
    , m_dateEdit(new VNDateTimeEdit(this))
    , m_parent(parent)
{
    // The combo box has a line edit only once it is editable, so this comes before the raise calls
    // and the event filter on lineEdit().
    setEditable(true);
    // The editors lie over the combo box's own text field.
    m_spinBox->raise();
    m_dateEdit->raise();
    // A QDoubleSpinBox starts with the range 0 to 99.99 and would clamp larger or negative values
    // until setRange is called.
    m_spinBox->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    m_spinBox->setDecimals(m_decimals);
    // Without tracking, valueChanged comes once for a typed number and not after each digit.
    m_spinBox->setKeyboardTracking(false);
    // fromMilliseconds builds UTC moments; an editor in local time would show them shifted by the
    // zone's offset.
    m_dateEdit->setTimeSpec(Qt::UTC);
    m_dateEdit->setDateRange(FIRST_DATE, LAST_DATE);
    // These two calls pick the number face. The other methods ask isHidden(), not isVisible(),
    // because it tells which face is chosen even while the box itself is hidden, as it is at the
    // end of this constructor.
    m_spinBox->show();
    m_dateEdit->hide();

    // A press goes to the innermost widget under the pointer, so the box, its text field, both
    // editors and the editors' own line edits each need the filter.
    installEventFilter(this);
    if (lineEdit())
        lineEdit()->installEventFilter(this);
    m_spinBox->installEventFilter(this);
    m_dateEdit->installEventFilter(this);
    m_spinBox->editLine()->installEventFilter(this);
    m_dateEdit->editLine()->installEventFilter(this);

    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) { textChanged(itemText(index)); });
    // A typed text; the text of a picked item comes with the index change.
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (currentIndex() < 0 || text != itemText(currentIndex()))
            textChanged(text);
    });
    connect(m_spinBox, &QDoubleSpinBox::editingFinished, this, &VNDoubleComboSpinBox::spinBoxEditFinished);
    connect(m_spinBox, &QDoubleSpinBox::valueChanged, this, &VNDoubleComboSpinBox::valueChanged);
    connect(m_dateEdit, &QDateTimeEdit::dateTimeChanged, this, &VNDoubleComboSpinBox::dateTimeChanged);
    connect(m_dateEdit, &QDateTimeEdit::editingFinished, this, &VNDoubleComboSpinBox::spinBoxEditFinished);
    hide();
}

VNDoubleComboSpinBox::VNDoubleComboSpinBox(QWidget* parent, const QString& title)
    : VNDoubleComboSpinBox(parent)
{
    m_titleText = title;
}

VNDoubleComboSpinBox::~VNDoubleComboSpinBox()
{
    // The keyboard holds this box as its invoker and must let go of it before the box is gone.
    VNGui::VNKeyboardWidget::detachInvoker(this);
    // The title is a child of the box's parent, not of the box, so it would outlive the box. The
    // QPointer is null if the parent has already deleted it, and deleting null does nothing.
    delete m_title.data();
}

VNFormat* VNDoubleComboSpinBox::getFormat() const
{
    return m_format.data();
}

VNValue* VNDoubleComboSpinBox::boundValue() const
{
    return m_value.data();
}

bool VNDoubleComboSpinBox::isDateFormat() const
{
    return m_format && m_format->getFormatType() == VNFormat::FT_DATE_TIME;
}

// The number editor holds the value in the units of a date format; the date
// editor shows the moment in ms since 1970 that the value stands for.
QDateTime VNDoubleComboSpinBox::toDateTime(double shown) const
{
    // Undoes shown = ms * scale + offset. With scale 0.001 and offset 0, a shown 5 stands for 5000
    // ms. A zero scale cannot be undone, so the number is then taken as milliseconds.
    if (isDateFormat() && m_format->getScale() != 0)
        return fromMilliseconds((shown - m_format->getOffset()) / m_format->getScale());
    return fromMilliseconds(shown);
}

double VNDoubleComboSpinBox::fromDateTime(const QDateTime& dateTime) const
{
    // Works in whole seconds, as fromMilliseconds does, so a moment makes the trip both ways
    // unchanged.
    const double ms = double(dateTime.toSecsSinceEpoch()) * 1000;
    if (isDateFormat())
        return ms * m_format->getScale() + m_format->getOffset();
    return ms;
}

// ---- Value -----------------------------------------------------------------------

void VNDoubleComboSpinBox::setValue(double value, int decimals, VNFormat* format)
{
    // A null format keeps the present one, and the date test below already uses the new one.
    if (format)
        m_format = format;
    if (isDateFormat()) {
        m_dateEdit->setDisplayFormat(m_format->getSpec());
        m_dateEdit->setDateRange(FIRST_DATE, LAST_DATE);
        // A date arrives in milliseconds and is turned into the format's units for the number
        // editor: 5000 with scale 0.001 is held as 5. Other values arrive in shown units and stay
        // as they are.
        value = value * m_format->getScale() + m_format->getOffset();
    }
    m_decimals = qBound(0, decimals, VNFormat::MaxPrecision);
    // Decimals go first because the spin box rounds on setValue: 1.239 set at one decimal stays
    // 1.2 even if more decimals are allowed afterwards.
    m_spinBox->setDecimals(m_decimals);
    m_spinBox->setValue(value);
    m_dateEdit->setDateTime(toDateTime(value));
}

double VNDoubleComboSpinBox::value() const
{
    const double shown = m_spinBox->value();
    // Only a date is converted back to its base unit; a number is returned in the unit shown.
    if (isDateFormat() && m_format->getScale() != 0)
        return (shown - m_format->getOffset()) / m_format->getScale();
    return shown;
}

void VNDoubleComboSpinBox::setDecimals(int decimals)
{
    m_decimals = qBound(0, decimals, VNFormat::MaxPrecision);
    m_spinBox->setDecimals(m_decimals);
}

void VNDoubleComboSpinBox::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    m_spinBox->setAlignment(alignment);
    m_dateEdit->setAlignment(alignment);
}

void VNDoubleComboSpinBox::setRange(double minimum, double maximum)
{
    // NaN stands for a side without a limit and becomes the largest finite double of that sign.
    m_spinBox->setRange(std::isnan(minimum) ? -std::numeric_limits<double>::max() : minimum,
                        std::isnan(maximum) ? std::numeric_limits<double>::max() : maximum);
}

// ---- Units -----------------------------------------------------------------------

void VNDoubleComboSpinBox::clearItems()
{
    // Emptying the list picks no unit.
    const QSignalBlocker blocker(this);
    QComboBox::clear();
    // The special options go with the units, so they have to be added after loadUnits, after
    // setFormat with a unit format, and after show with a list format.
    m_specialOptions = 0;
}

void VNDoubleComboSpinBox::clear()
{
    clearItems();
}

void VNDoubleComboSpinBox::setFormat(VNFormat* format)
{
    m_format = format;
    if (!format || format->isList()) {
        m_spinBox->setSuffix(QString());
    } else {
        m_spinBox->setSuffix(format->getAbbr());
        clearItems();
    }
    m_format = format;
}

void VNDoubleComboSpinBox::loadUnits(const QList<VNFormat*>& formats, VNFormat* format)
{
    {
        // Filling the list changes the current index, which would otherwise run textChanged as if
        // the user had picked a unit.
        const QSignalBlocker blocker(this);
        clearItems();
        if (format)
            m_format = format;
        for (VNFormat* f : formats) {
            if (!f)
                continue;
            addItem(f->getAbbr());
            if (f == m_format)
                setCurrentIndex(count() - 1);
        }
        // If the box's format is not among the items, the first one is current, since a combo box
        // selects the first item added to an empty list. The shown value is then converted into
        // that unit.
        setSuffix(currentText());
    }
    resizeEvent(nullptr);
}

void VNDoubleComboSpinBox::loadUnits()
{
    loadUnits(VNFormat::getFormatsByType(m_format ? m_format->getType() : QString()), nullptr);
}

QString VNDoubleComboSpinBox::suffix() const
{
    return m_spinBox->suffix();
}

void VNDoubleComboSpinBox::setSuffix(const QString& text)
{
    m_spinBox->setSuffix(text);
    // The suffix of this box is set before the sibling is called, so when the sibling looks back
    // it finds equal texts and the calls stop there.
    if (m_sibling && m_sibling->suffix() != text)
        m_sibling->setSuffix(text);
    if (text.isEmpty())
        return;
    VNFormat* found = VNFormat::getAbbreviatedFormat(text, m_format ? m_format->getType() : QString());
    if (found && m_format && found != m_format) {
        VNFormat* old = m_format.data();
        double v = value();
        // Goes through the base unit: a shown 1500 at scale 1000 and offset 0 is 1.5 in the base
        // unit, and at a new scale of 1 it shows as 1.5. With an old scale of zero the number is
        // kept as it is.
        if (old->getScale() != 0)
            v = (v - old->getOffset()) / old->getScale() * found->getScale() + found->getOffset();
        // A smaller unit needs fewer decimals, a larger one more (as the
        // format prints a value in another unit of its family).
        const int decimals = qMax(0, m_spinBox->decimals() + old->findPrecisionOffset(found));
        setValue(v, decimals, found);
    }
    // When the lookup returns null the box has no format from here on, and the base show then
    // falls back to the number face.
    m_format = found;
    show(found);
}

void VNDoubleComboSpinBox::addSpecialOption(const QString& text)
{
    {
        // Adding an option picks nothing.
        const QSignalBlocker blocker(this);
        // The count of options is also the row of the first unit, so a second option goes in at
        // row 1, below the first and above the units.
        insertItem(m_specialOptions, text);
    }
    ++m_specialOptions;
    resizeEvent(nullptr);
}

// ---- Face ------------------------------------------------------------------------

void VNDoubleComboSpinBox::show(VNFormat* format)
{
    if (format)
        m_format = format;
    raise();
    if (m_format && m_format->isList()) {
        m_spinBox->hide();
        m_dateEdit->hide();
        const QSignalBlocker blocker(this);
        clearItems();
        if (const QStringList* items = m_format->getList())
            addItems(*items);
        // The number editor still holds the list index while its items are replaced: 2 selects the
        // third item, and an index outside the list selects none.
        const double v = m_spinBox->value();
        setCurrentIndex(std::isfinite(v) && v >= 0 && v < count() ? int(v) : -1);
        m_spinBox->setSuffix(QString());
    } else if (isDateFormat()) {
        m_dateEdit->show();
        m_spinBox->hide();
    } else {
        m_spinBox->show();
        m_dateEdit->hide();
    }
    resizeEvent(nullptr);
    QWidget::show();
}

void VNDoubleComboSpinBox::setTitle(VNTitlePosition_t position, const QString& text)
{
    m_titlePosition = position;
    // Hiding keeps the label for later use. For the other positions, resizeEvent places the label
    // and shows it.
    if (position == TITLE_NONE) {
        if (m_title)
            m_title->hide();
        return;
    }
    if (!m_title)
        m_title = new QLabel(m_parent);
    m_titleText = text;
    m_title->setText(text);
    resizeEvent(nullptr);
}

void VNDoubleComboSpinBox::setColor(const QColor& color)
{
    m_color = color;
    autoCreateStyleSheet();
    update();
}

void VNDoubleComboSpinBox::setSibling(VNDoubleComboSpinBox* sibling)
{
    if (sibling == this)
        return;
    // Siblings point at each other or at nothing. Joining A to B when A was paired with C and B
    // with D leaves both C and D without a sibling.
    if (m_sibling && m_sibling->m_sibling == this)
        m_sibling->m_sibling = nullptr;
    m_sibling = sibling;
    if (sibling) {
        if (sibling->m_sibling && sibling->m_sibling != this)
            sibling->m_sibling->m_sibling = nullptr;
        sibling->m_sibling = this;
    }
}

void VNDoubleComboSpinBox::changeAttribute(VNValue* value)
{
    m_value = value;
}

// ---- Keyboard invoker ------------------------------------------------------------

QString VNDoubleComboSpinBox::getCurrentValue()
{
    if (!m_dateEdit->isHidden())
        return m_dateEdit->text();
    // The text of a spin box includes its suffix, as in 12.50mm.
    if (!m_spinBox->isHidden())
        return m_spinBox->text();
    return currentText();
}

void VNDoubleComboSpinBox::setCurrentValue(double value, int precision)
{
    Q_UNUSED(precision);
    // The value is in shown units, as the number editor holds it. Both editors are set before the
    // signal, so a receiver that calls value() reads the new entry.
    m_spinBox->setValue(value);
    m_dateEdit->setDateTime(toDateTime(value));
    emit onChange(true);
}

void VNDoubleComboSpinBox::setCurrentValue(double value)
{
    setCurrentValue(value, m_decimals);
}

void VNDoubleComboSpinBox::setCurrentValue(int value)
{
    setCurrentValue(double(value), 0);
}

void VNDoubleComboSpinBox::setCurrentValue(const QString& text)
{
    bool ok = false;
    // Blanks around the number are ignored. Text that does not parse is entered as 0 and still
    // reports a finished entry.
    const double v = text.trimmed().toDouble(&ok);
    setCurrentValue(ok ? v : 0.0, m_decimals);
}

void VNDoubleComboSpinBox::cancelInput()
{
    // Sends no onChange, so nothing is reported as entered.
    hide();
}

// ---- Events ----------------------------------------------------------------------

void VNDoubleComboSpinBox::textChanged(const QString& text)
{
    if (m_format && m_format->isList()) {
        // For a list the entry is the index of the text. Text that gives no finite number changes
        // nothing.
        const double index = m_format->toNumber(text);
        if (std::isfinite(index))
            setCurrentValue(index, 0);
        return;
    }
    if (!m_spinBox->isHidden() || !m_dateEdit->isHidden()) {
        // setSuffix may switch between the number and the date face, so the visible editor is
        // looked up again afterwards. It gets the focus because spinBoxEditFinished reports only
        // while an editor has it.
        setSuffix(text);
        if (!m_dateEdit->isHidden())
            m_dateEdit->setFocus();
        else if (!m_spinBox->isHidden())
            m_spinBox->setFocus();
    }
    // Special options fill the first rows. With one option, picking row 0 is a finished entry,
    // while picking row 1 only changes the unit.
    if (currentIndex() >= 0 && currentIndex() < m_specialOptions && currentText() == text)
        emit onChange(true);
}

void VNDoubleComboSpinBox::spinBoxEditFinished()
{
    // editingFinished also comes when an editor loses the focus; this lets through only an entry
    // finished while an editor still has it, as with the Enter key.
    if (m_spinBox->hasFocus() || m_dateEdit->hasFocus())
        emit onChange(true);
}

void VNDoubleComboSpinBox::dateTimeChanged(const QDateTime& dateTime)
{
    // A hidden date editor is still set along with the number but holds only dates from 1970 to
    // 2099. Without this check a shown -5 could come back as 0.
    if (!m_dateEdit->isHidden())
        m_spinBox->setValue(fromDateTime(dateTime));
}

void VNDoubleComboSpinBox::valueChanged(double)
{
    if (m_pressed)
        emit onChange(false);
}

bool VNDoubleComboSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const bool onBox = watched == this || watched == lineEdit();
        const bool onEditLine = watched == m_spinBox->editLine() || watched == m_dateEdit->editLine();
        // In list mode a press on the box opens the picker, and a press on an editor's text opens
        // the keyboard. Returning true keeps the press from the widget, so no drop-down opens and
        // no cursor is placed.
        if (m_onScreenKB && ((onBox && m_format && m_format->isList()) || onEditLine)) {
            onSelect();
            return true;
        }
        // Presses on the spin box's text go to its line edit, so this marks a press on the rest of
        // it, chiefly the arrows. valueChanged then reports onChange(false) until the release.
        if (watched == m_spinBox)
            m_pressed = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_pressed = false;
    }
    return QComboBox::eventFilter(watched, event);
}

void VNDoubleComboSpinBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    emit onDoubleClick(this);
}

QString VNDoubleComboSpinBox::buildMask(double minimum, double maximum, bool bound, int decimals)
{
    QString mask;
    if (bound) {
        // The longer side of the range sets the number of digits. For -20 to 150 with one decimal,
        // 150 becomes 000, the negative minimum adds a sign place, and the result is #000.0;_
        const double m = qMax(std::fabs(minimum), std::fabs(maximum));
        // Formatting without decimals rounds, so a limit of 999.7 gives four places. A limit that
        // is not finite has no digits to count and gets six places.
        if (std::isfinite(m))
            mask = QString::number(m, 'f', 0);
        else
            mask = QStringLiteral("000000");
        for (QChar& c : mask) {
            if (c.isDigit())
                c = QLatin1Char('0');
        }
        if (minimum < 0)
            mask.prepend(QLatin1Char('#'));
    } else {
        mask = QStringLiteral("#000");
    }
    if (decimals > 0 || !bound)
        mask += QLatin1Char('.') + QString(qMax(0, decimals), QLatin1Char('0'));
    return mask + QStringLiteral(";_");
}

void VNDoubleComboSpinBox::onSelect()
{
    if (!m_onScreenKB)
        return;
    if (m_format && m_format->isList()) {
        const QStringList* items = m_format->getList();
        auto* dialog = VNGui::VNComboBoxDialog::getStringComboBox(
            parentWidget(), m_format->objectName(), items ? *items : QStringList(), currentText(), true,
            QAbstractItemView::SingleSelection);
        m_listDialog = dialog;
        dialog->setEnabled(true);
        // exec() waits for the picker to close; a cancelled one leaves the value as it was.
        if (dialog->exec() == QDialog::Accepted)
            textChanged(dialog->result());
        return;
    }
    if (m_spinBox->isHidden() && m_dateEdit->isHidden())
        return;
    if (m_value) {
        // The value's limits are in its base unit while the user types in shown units, so they are
        // converted before the mask is built.
        double low = m_value->getMinimum();
        double high = m_value->getMaximum();
        if (VNFormat* format = m_value->getFormat()) {
            low = low * format->getScale() + format->getOffset();
            high = high * format->getScale() + format->getOffset();
        }
        m_inputMask = buildMask(low, high, true, m_decimals);
    } else {
        m_inputMask = buildMask(0, 0, false, m_decimals);
    }
    VNGui::VNKeyboardWidget* keyboard =
        VNGui::VNKeyboardWidget::getNumericKeyboard(m_parent, this, m_inputMask, m_decimals, false);
    // Returns at once; the entry arrives later through the setCurrentValue overrides.
    keyboard->show();
}

// ---- Layout ----------------------------------------------------------------------

void VNDoubleComboSpinBox::resizeEvent(QResizeEvent* event)
{
    // Other methods call this with null to lay the box out again without a change of size, and the
    // base class needs a real event.
    if (event)
        QComboBox::resizeEvent(event);
    setContentsMargins(0, 0, 0, 0);
    m_spinBox->setContentsMargins(0, 0, 0, 0);
    m_dateEdit->setContentsMargins(0, 0, 0, 0);
    m_spinBox->setAlignment(m_alignment);
    m_dateEdit->setAlignment(m_alignment);
    const int w = width();
    const int h = height();
    // With items, the editors leave room for the drop-down arrow. A box of 100 by 20 gives them a
    // width of 98 when the list is empty and 82 when it has items.
    const int k = count() == 0 ? 2 : h - 2;
    m_spinBox->setGeometry(1, 1, qMax(0, w - k), qMax(0, h - 2));
    m_dateEdit->setGeometry(1, 1, qMax(0, w - k), qMax(0, h - 2));
    if (m_titlePosition != TITLE_NONE) {
        if (!m_title)
            m_title = new QLabel(m_parent);
        // The label shares the box's parent and so its coordinates. It takes the box's size, moved
        // by one width or height: a box at x 200 and 80 wide has its left title at x 120.
        const QRect box = geometry();
        m_title->setGeometry(m_titlePosition == TITLE_LEFT ? box.translated(-box.width(), 0)
                                                           : box.translated(0, -box.height()));
        // The title ends where the box begins.
        m_title->setAlignment(m_titlePosition == TITLE_LEFT ? Qt::AlignRight | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignBottom);
        m_title->show();
    }
    autoCreateStyleSheet();
}

void VNDoubleComboSpinBox::autoCreateStyleSheet()
{
    const int h = height();
    const QString button = QString::number(h - 2);
    QString sheet = QStringLiteral("QWidget{border-style: none;color:") + m_color.name() + QStringLiteral(";font:")
                    + QString::number(qMax(1, h - 6)) + QStringLiteral("px;}")
                    + QStringLiteral("QAbstractSpinBox::up-button {subcontrol-position: right;height: ") + button
                    + QStringLiteral("px;width: ") + button + QStringLiteral("px;}")
                    + QStringLiteral("QAbstractSpinBox::down-button {subcontrol-position: left;height: ") + button
                    + QStringLiteral("px;width: ") + button + QStringLiteral("px;}")
                    + QStringLiteral("QLabel {background: transparent;}");
    // An empty list gets no arrow, matching the full width that resizeEvent then gives the
    // editors.
    sheet += count() == 0 ? QStringLiteral("QComboBox::drop-down {width: 0}")
                          : QStringLiteral("QComboBox::drop-down {width: ") + button + QStringLiteral("}");
    setStyleSheet(sheet);
    m_spinBox->setStyleSheet(sheet);
    // The date editor needs this sheet before dateFontPixels runs, because the measurement asks
    // its style where the arrows leave room for text.
    m_dateEdit->setStyleSheet(sheet);
    // A date and time is long: its font gets as small as it must for the
    // whole text (its seconds too) to fit between the arrows.
    const int datePixels = dateFontPixels(qMax(1, h - 6));
    if (datePixels < qMax(1, h - 6))
        m_dateEdit->setStyleSheet(sheet + QStringLiteral("QDateTimeEdit, QDateTimeEdit QLineEdit {font:") +
                                  QString::number(datePixels) + QStringLiteral("px;}"));
    if (m_title)
        m_title->setStyleSheet(sheet);
}

int VNDoubleComboSpinBox::dateFontPixels(int pixels) const
{
    // The date editor's text field between its arrows, as its style sheet
    // places them; the line edit keeps 2 pixels on either side.
    QStyleOptionSpinBox option;
    option.initFrom(m_dateEdit);
    option.rect = QRect(QPoint(0, 0), m_dateEdit->size());
    option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp |
                         QStyle::SC_SpinBoxDown;
    option.buttonSymbols = m_dateEdit->buttonSymbols();
    option.frame = m_dateEdit->hasFrame();
    const QRect field =
        m_dateEdit->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, m_dateEdit);
    const int room = field.width() - 4;
    // Before the editor has a usable size there is nothing to fit into, so the wanted size is
    // returned.
    if (room <= 0 || field.height() <= 0)
        return pixels;
    // The widest of the text shown and a late date with wide digits.
    const QString format = m_dateEdit->displayFormat();
    const QStringList texts = {m_dateEdit->text(),
                               QDateTime(QDate(2088, 12, 28), QTime(20, 58, 58), Qt::UTC).toString(format)};
    // Tries one pixel less each time until both texts fit in width and the line fits in height. It
    // stops at 6 even if the text is still too wide.
    for (; pixels > 6; --pixels) {
        QFont font = m_dateEdit->font();
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        bool fits = metrics.height() <= field.height();
        for (const QString& text : texts)
            fits = fits && metrics.horizontalAdvance(text) <= room;
        if (fits)
            break;
    }
    return pixels;
}

// ---- Attribute box ---------------------------------------------------------------

VNAttributeBox::VNAttributeBox(QWidget* parent, VNAttributes* attributes, const QString& key)
    : VNDoubleComboSpinBox(parent)
    , m_key(key)
{
    connect(this, &VNDoubleComboSpinBox::onChange, this, &VNAttributeBox::updateAttribute);
    changeAttribute(attributes ? attributes->getAttribute(key) : nullptr);
}

void VNAttributeBox::changeAttribute(VNValue* value)
{
    // Without this, the end of the old value would still call removeAttribute and unbind the new
    // one. Binding the same value again also adds no second connection.
    if (m_value)
        disconnect(m_value.data(), nullptr, this, nullptr);
    m_value = value;
    if (value) {
        connect(value, &QObject::destroyed, this, &VNAttributeBox::removeAttribute);
        if (qobject_cast<VNAttribute*>(value))
            value->connectData(this, SLOT(updateBox(QString)), false);
    }
    show(nullptr);
}

void VNAttributeBox::removeAttribute(QObject*)
{
    // Cleared before show, which would otherwise read from a value that is being destroyed.
    m_value = nullptr;
    show(nullptr);
}

void VNAttributeBox::show(VNFormat* format)
{
    VNValue* attribute = m_value.data();
    if (!attribute) {
        VNDoubleComboSpinBox::show(format);
        return;
    }
    const QString text = attribute->getData();
    if (const QStringList* items = attribute->getDecoder()) {
        numberEditor()->hide();
        dateEditor()->hide();
        // Filling the list is no entry by the user. Unblocked, it could run textChanged and lead
        // to onChange(true), which writes to the attribute.
        const QSignalBlocker blocker(this);
        clear();
        addItems(*items);
        setCurrentText(text);
    }
    if (attribute->getType() != 0) {
        VNFormat* own = attribute->getFormat();
        if (getFormat() && getFormat()->getFormatType() == VNFormat::FT_DATE_TIME) {
            dateEditor()->setDateTime(QDateTime::fromMSecsSinceEpoch(qint64(attribute->getValue()), Qt::UTC));
            dateEditor()->show();
            numberEditor()->hide();
        } else {
            double low = attribute->getMinimum();
            double high = attribute->getMaximum();
            double v = attribute->getValue();
            if (own) {
                low = low * own->getScale() + own->getOffset();
                high = high * own->getScale() + own->getOffset();
                v = v * own->getScale() + own->getOffset();
            }
            // Keeps a refresh that falls while an arrow is held from being reported as a change by
            // the user.
            const QSignalBlocker blocker(numberEditor());
            // A negative scale turns the limits round: 0 to 10 at scale -1 gives 0 and -10, so
            // they are sorted. The range is set before the value, or a 50 would be clamped to an
            // old maximum of 10.
            setRange(qMin(low, high), qMax(low, high));
            numberEditor()->setValue(v);
            numberEditor()->show();
            dateEditor()->hide();
        }
    } else {
        numberEditor()->hide();
        dateEditor()->hide();
        const QSignalBlocker blocker(this);
        setCurrentText(text);
    }
    raise();
    resizeEvent(nullptr);
    QWidget::show();
}

void VNAttributeBox::updateAttribute(bool done)
{
    // Changes reported while an arrow is held are not written; the attribute gets only a finished
    // entry.
    if (!done || !m_value)
        return;
    // A visible editor means the entry is a number; otherwise it is the combo box's text.
    if (!numberEditor()->isHidden() || !dateEditor()->isHidden())
        m_value->setScaledValue(value(), 0);
    else
        m_value->setData(currentText(), 1);
}

void VNAttributeBox::updateBox(QString)
{
}

} // namespace VNModel
