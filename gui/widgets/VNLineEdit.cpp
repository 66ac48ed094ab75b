/*
 * Implements a line edit that is operated by taps instead of typing. A press goes to onClick,
 * which either runs the folder chooser or emits lineEditClicked for the owner to act on. Results
 * come back through the setCurrentValue overloads; the numeric ones clamp to the range once
 * setRange has switched it on, then pass their text to the string overload. The two name checks
 * repair the text themselves and return true when they had to.
 */
#include "VNLineEdit.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNPopupPolicy.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace VNGui {

void markKestrixStyle(QWidget* widget)
{
    if (!widget)
        return;
    // Only direct children are marked, so controls nested deeper need a call of their own.
    for (QObject* child : widget->children())
        child->setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
    widget->setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
}

VNLineEdit::VNLineEdit(QWidget* parent, VNLineEditWidget_t type) : QLineEdit(parent), m_type(type)
{
    setObjectName(QStringLiteral("VNLineEdit"));
    setFocusPolicy(Qt::NoFocus);
    setText(QStringLiteral("Not Set"));
    markKestrixStyle(this);
}

VNLineEdit::~VNLineEdit() = default;

void VNLineEdit::mousePressEvent(QMouseEvent* event)
{
    // The base class is not called, so a press neither places a cursor nor starts a selection.
    Q_UNUSED(event);
    onClick();
}

void VNLineEdit::onClick()
{
    if (m_type == LINE_EDIT_FOLDER)
        runFolderPicker();
    else
        emit lineEditClicked();
}

void VNLineEdit::runFolderPicker()
{
    // With nobody to answer the chooser, the folder and the shown text stay as they were, just as
    // after a cancel.
    if (!popupsAnswerable())
        return;
    const QString chosen = QFileDialog::getExistingDirectory(parentWidget(), QStringLiteral("Select Destination Folder "),
                                                             m_folder,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty())
        return;
    // The chooser may answer with either separator: the parent path is kept
    // with its trailing "/", the field shows the folder's own name.
    const QString path = QDir::cleanPath(QDir(QDir::fromNativeSeparators(chosen)).absolutePath());
    // Splits at the last separator: "/data/run1" leaves "/data/" in m_folder and shows "run1". The
    // next chooser therefore opens in the parent folder.
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    m_folder = path.left(slash + 1);
    setText(path.mid(slash + 1));
}

void VNLineEdit::onLoad(const QString& text)
{
    setText(text.trimmed());
}

void VNLineEdit::onLoad(double value)
{
    setText(QString::number(value, 'g', 6));
}

void VNLineEdit::onLoad(int value)
{
    setText(QString::number(value));
}

QString VNLineEdit::getCurrentValue()
{
    return text();
}

void VNLineEdit::setCurrentValue(const QString& value)
{
    setText(value.trimmed());
}

int VNLineEdit::clampWhole(int value) const
{
    // Whole-number results stay inside the range: its limits are rounded
    // inward (0.5 .. 10 takes 1 .. 10).
    double lower = std::ceil(m_lower);
    double upper = std::floor(m_upper);
    // A limit that is NaN or lies outside the int range on its own side falls back to the int
    // limit. With limits 0.5 and 9.7 the bounds are 1 and 9, so 12 becomes 9 and 0 becomes 1.
    if (std::isnan(lower) || lower < double(INT_MIN))
        lower = double(INT_MIN);
    if (std::isnan(upper) || upper > double(INT_MAX))
        upper = double(INT_MAX);
    double v = value;
    if (v < lower)
        v = lower;
    else if (v > upper)
        v = upper;
    return int(v);
}

void VNLineEdit::setCurrentValue(int value)
{
    if (m_rangeOn)
        value = clampWhole(value);
    setCurrentValue(QString::number(value));
}

void VNLineEdit::setCurrentValue(double value, int decimals)
{
    if (m_rangeOn)
        value = verifyInput(value);
    // With the default limits switched on, 120.5 and two decimals give "100.00". The number of
    // decimals is itself held to 0 .. 17.
    setCurrentValue(QString::number(value, 'f', qBound(0, decimals, 17)));
}

void VNLineEdit::setRange(double lower, double upper)
{
    m_lower = lower;
    m_upper = upper;
    m_rangeOn = true;
    // Equal or inverted limits are logged, yet they are stored and the range is on.
    if (lower >= upper)
        VN_DEBUG(DBG_ERROR, "error:(double) lower limit >= upper limit");
}

// NaN compares false with both limits and comes back unchanged.
double VNLineEdit::verifyInput(double value) const
{
    if (value < m_lower)
        return m_lower;
    if (value > m_upper)
        return m_upper;
    return value;
}

bool VNLineEdit::startsWithNumber()
{
    static const QRegularExpression leading(QStringLiteral("^\\d+"));
    const QRegularExpressionMatch m = leading.match(text());
    if (!m.hasMatch())
        return false;
    setFocus();
    VNErrorDialog::displayErrorMessage(parentWidget(), QStringLiteral("Input Error"),
                                       QStringLiteral("Name cannot start with a digit ..."));
    // The text is read again after the dialog, and the matched digits are cut from its front: "12
    // abc" becomes "abc".
    QString repaired = text();
    repaired.remove(0, m.capturedLength());
    setText(repaired.trimmed());
    return true;
}

bool VNLineEdit::isInvalidCharacterPresent()
{
    for (const QString& entry : std::as_const(m_invalid)) {
        // Every string contains the empty string, so an empty entry would otherwise report any
        // text as invalid.
        if (entry.isEmpty() || !text().contains(entry))
            continue;
        QString message = QStringLiteral("The following characters cannot be used ... \n");
        // The message lists all forbidden entries, not just the one found.
        for (const QString& e : std::as_const(m_invalid))
            message += QLatin1Char(' ') + e;
        VNErrorDialog::displayErrorMessage(parentWidget(), QStringLiteral("Input Error"), message);
        QString repaired = text();
        // Removes every occurrence of this one entry: with "/" forbidden, "a/b/c" becomes "abc".
        // Other forbidden entries wait for the next call, so a caller repeats the check until it
        // returns false.
        repaired.remove(entry);
        setText(repaired.trimmed());
        return true;
    }
    return false;
}

} // namespace VNGui
