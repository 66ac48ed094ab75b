// Signals: definition lines (Implement), the signal printed back as a
// definition, the code editor's token walk, the saved-state file and the
// change of units.
#include "VNAbstractSignal.h"
#include "VNFileWrite.h"
#include "VNPatterns.h"

#include "VNAdvancedTerm.h"
#include "VNBasicTerm.h"
#include "VNCondition.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNFullFormat.h"
#include "VNFullHal.h"
#include "VNProfile.h"
#include "VNValueNumber.h"
#include "VNProfileStructure.h"
#include "VNScriptLocator.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"
#include "MutexTryLocker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QReadLocker>
#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace VNModel {

namespace {

// The leftmost of these operators in a line splits its head from its equation; Implement and
// getScriptType both look for it, so a new operator has to be added here to be seen by either.
const QString s_operatorDecoder = QStringLiteral(":=|->|=>");
// Group 2 holds the interval and may be empty: "time()" reads as 0, which means no sampling.
// Trailing colons and spaces belong to the match, so the equation starts right at its end.
const QString s_sampleDecoder = QStringLiteral("^(time\\()(\\d*)(\\)?\\:*)(?:\\s*)");
const QString s_profileDecoder =
    QStringLiteral("^(file\\()([^\\)\\<]+)(\\<?)([^\\)\\>@]*)(@?)([^\\)\\>]*)(\\>?\\)?\\:*)(?:\\s*)");

const QRegularExpression& operatorPattern()
{
    // Compiled on first use and kept. C++ makes the initialisation of a local static thread-safe,
    // so first calls from two threads still get one object.
    static const QRegularExpression re(s_operatorDecoder);
    return re;
}
const QRegularExpression& samplePattern()
{
    static const QRegularExpression re = positionPattern(s_sampleDecoder);
    return re;
}
const QRegularExpression& profilePattern()
{
    static const QRegularExpression re = positionPattern(s_profileDecoder);
    return re;
}


// How long Implement waits for a change under way in another thread.
const int ChangeWaitMs = 2000;

} // namespace

// ---- File names ---------------------------------------------------------------------------------------

QString VNAbstractSignal::safeFileName(const QString& name)
{
    // Refused wherever the two dots stand, so "a..b" gives an empty name as well. Callers must
    // treat an empty result as "no file".
    if (name.contains(QLatin1String("..")))
        return QString();
    QString out;
    out.reserve(name.size());
    // Only ASCII letters, digits, dot, underscore, hyphen and space survive. Path separators
    // become underscores, so "Tank/1" turns into "Tank_1" and the result stays a single path
    // component.
    for (const QChar c : name) {
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                          c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char(' ');
        out += safe ? c : QLatin1Char('_');
    }
    // A name of blanks only, or a lone dot, would not name a file of its own.
    if (out.trimmed().isEmpty() || out == QLatin1String("."))
        return QString();
    return out;
}

// The suffix is added before the name is checked, so a uid ending in a dot gives "..cfg" at its
// end and is refused. An empty result means the signal has no state file; save, load and erase
// each test for it.
QString VNAbstractSignal::getStateFile()
{
    const QString name = safeFileName(uidText() + QStringLiteral(".cfg"));
    return name.isEmpty() ? QString() : QDir::current().filePath(name);
}

// ---- Implement ------------------------------------------------------------------------------------------

bool VNAbstractSignal::waitForChange(int ms)
{
    if (!m_changing)
        return true;
    QElapsedTimer timer;
    timer.start();
    // Polls about once a millisecond. While this thread sleeps here only another one can clear the
    // flag, so a call made from within the signal's own change runs until the time is up and
    // returns false.
    while (m_changing) {
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Redefines the signal from one line. An operator past the first character means there is a head:
// "=>" stores a value, the others lead to the equation behind the head. Without a head, a leading
// "~" stores a value and anything else is an equation read from position. The result is a position
// in the text, negated when a step fails.
int VNAbstractSignal::Implement(const QString& text, int position, VNCollection* collection)
{
    MutexTryLocker lock(&m_mutex, this);
    VN_DEBUG(DBG_SCRIPTS, "Implementing Signal(%s)= %s", VN_CSTR(nameText()), VN_CSTR(text));

    const QRegularExpressionMatch op = operatorPattern().match(text);
    // An operator at index 0 leaves no room for a head, so ":=x" takes the same path as a line
    // without an operator; that is why the tests below ask for p > 0.
    const int p = op.hasMatch() ? int(op.capturedStart(0)) : -1;
    int q = position;

    // For "~T=>5" the operator is at 2, so "5" is stored and the result is 5, the text's length; a
    // refused value gives -4, where the value starts. The equation is not decoded again.
    if (p > 0 && op.captured(0) == QLatin1String("=>")) {
        // A stored value.
        return setData(text.mid(p + 2), 1) >= 0 ? int(text.size()) : -(p + 2);
    }
    if (p > 0) {
        // Head, then the equation from its operator on.
        m_interval = 0;
        const QString before = objectName();
        const int d = decodeDescription(text, position);
        QString name = objectName();
        if (name.isEmpty() && !before.isEmpty()) {
            // The head's pattern takes a leading marker before the name, so
            // a signal named by the marker alone ("~", redefined by "~:=")
            // reads as no name at all: the line redefines this signal, which
            // keeps its name rather than going nameless.
            QObject::setObjectName(before);
            updateRegistration();
            name = before;
        }
        // A name with a leading dot is relative to the signal's own uid: with uid "plant.tank",
        // ".level" becomes "plant.level". A uid without a dot past its first character leaves the
        // name as written.
        if (name.startsWith(QLatin1Char('.'))) {
            const QString uid = uidText();
            const qsizetype dot = uid.lastIndexOf(QLatin1Char('.'));
            if (dot > 0)
                name = uid.left(dot) + name;
        }
        bool registered;
        {
            // The read lock must end with this block. The branch below takes the same lock for
            // writing, and a QReadWriteLock cannot go from read to write within one thread without
            // blocking itself.
            QReadLocker registry(&ms_registryLock);
            registered = ms_signals.values().contains(this);
        }
        if (registered) {
            rename(name);
        } else {
            QWriteLocker registry(&ms_registryLock);
            m_name = name;
        }
        // Searched again from the end of the head, because the first match over the whole line may
        // lie inside the head. A negative d is only clamped for the search; the test below then
        // fails the line.
        const QRegularExpressionMatch next = operatorPattern().match(text, std::max(d, 0));
        if (d < 0 || !next.hasMatch())
            return -std::abs(d);
        // q stays on the operator, not behind it: Decode reads the operator as part of the
        // equation, and m_operation is tested for it further down.
        q = int(next.capturedStart(0));
    } else if (text.startsWith(QLatin1Char('~'))) {
        // A plain "=" after a marked name stores a value too: in "~T=5" it is at 2, so the text
        // from 3 on is stored and a refusal returns -3.
        qsizetype e = text.indexOf(QLatin1Char('='));
        if (e < 0)
            return -1;
        ++e;
        if (e < text.size() && text.at(e) == QLatin1Char('>'))
            ++e;
        return setData(text.mid(e), 1) >= 0 ? int(text.size()) : -int(e);
    } else {
        // Without this prefix the interval keeps its earlier value, unlike in the branch with a
        // head, which sets it to 0 first. A bare equation given to a sampled signal therefore
        // leaves it sampled.
        const QRegularExpressionMatch m = matchAt(samplePattern(), text, q);
        if (m.hasMatch()) {
            m_interval = m.captured(2).toInt();
            // With a control attached, the reset goes through the control, whose changes
            // setActiveControl has connected to updateActive; otherwise the flag is set here
            // directly.
            if (VNValue* control = m_activeControl.data())
                control->setValue(0.0, 0);
            else
                m_active = !m_startState;
            m_elapsed = 0;
            m_nextRefresh = 0;
            q = int(m.capturedEnd(0));
        }
    }

    // ---- The equation stage ----
    m_source = nullptr;
    m_definition = text;

    const QString valueText = text.mid(q).trimmed();
    // Text that Convert accepts as a value leaves the signal with the plain equation "x" and ends
    // the line here, before the calibration table, the timer and the update below. Text starting
    // with "~" goes to the equation decoder instead.
    if (!valueText.isEmpty() && !valueText.startsWith(QLatin1Char('~')) && Convert(valueText)) {
        if (m_equation) {
            m_equation->disconnectSignals(this);
            delete m_equation;
        }
        m_equation = new VNAdvancedTerm(this);
        m_equation->Decode(QStringLiteral("x"), 0);
        m_step = m_equation;
        return int(text.size());
    }

    // The line brings its own calibration table, if any: one left from an
    // earlier line would apply on top of it (or on an equation without one).
    if (m_calibration) {
        // getFullRange loads this pointer without the lock, so it is cleared atomically and the
        // table is left to deleteLater; a plain delete would take it away at once from a reader
        // that has just loaded it.
        m_calibration->deleteLater();
        __atomic_store_n(&m_calibration, static_cast<VNProfile*>(nullptr), __ATOMIC_RELEASE);
    }
    const QRegularExpressionMatch file = matchAt(profilePattern(), text, q);
    if (file.hasMatch()) {
        // The "@" in group 5 decides what group 4 means. "file(curve.csv<gain@Table>)" gives
        // column "gain" and structure "Table"; "file(curve.csv<Table>)" has no "@", so group 4 is
        // the structure and the column stays empty.
        const QString structureName = file.captured(5).isEmpty() ? file.captured(4) : file.captured(6);
        const QString column = file.captured(5).isEmpty() ? QString() : file.captured(4);
        VNProfile* table = makeCalibration();
        if (VNProfileStructure* structure = VNProfileStructure::getStructure(structureName.trimmed()))
            table->setStructure(structure, column.trimmed());
        // The previous equation is still in place when the line fails here; it is deleted only
        // after the table has loaded and the wait below has succeeded.
        if (!table->loadFile(file.captured(2).trimmed())) {
            m_calibration->deleteLater();
            __atomic_store_n(&m_calibration, static_cast<VNProfile*>(nullptr), __ATOMIC_RELEASE);
            // A prefix at the start must not read as an empty parse (0).
            return -std::max(q, 1);
        }
        q = int(file.capturedEnd(0));
    }

    // A change in another thread ends before the equation goes; one that
    // does not end in time makes the line fail, the equation unchanged.
    if (!waitForChange(ChangeWaitMs)) {
        VN_DEBUG(DBG_ERROR, "Failed to implement %s(%s): the signal stays busy", VN_CSTR(nameText()), VN_CSTR(text));
        return -std::max(q, 1);
    }

    if (m_equation) {
        // The sources have to let go of the old term before it is deleted, or their next change
        // would reach a term that is gone.
        m_equation->disconnectSignals(this);
        delete m_equation;
    }
    // m_step points at the equation itself, so it is cleared along with it and set again only when
    // the final equation is known.
    m_step = nullptr;
    m_equation = new VNAdvancedTerm(this);
    m_timeDriven = false;
    int r = m_equation->Decode(text, q, nullptr, collection);

    // A line with nothing left after its head or prefix ends without an equation, as a failed
    // decode does, but r is still returned as Decode gave it.
    if (r < 0 || q >= text.size()) {
        if (r < 0)
            VN_DEBUG(DBG_ERROR, "Failed to implement %s(%s) at position %d", VN_CSTR(nameText()), VN_CSTR(text), -r);
        m_equation->disconnectSignals(this);
        delete m_equation;
        m_equation = nullptr;
    } else if (m_interval > 0) {
        // A sampled signal is not connected to its sources; the clock drives it. It counts as time
        // driven only when isX() holds for the equation and no HAL read command supplies the
        // value.
        m_timeDriven = m_equation->isX() && (!m_hal || m_readCommand.isEmpty());
    } else {
        m_equation->connectSignals(this);
    }

    if (!m_calibration && m_equation) {
        VNProfile* table = nullptr;
        // Runs only when the line brought no table of its own. The call hands the table out
        // through its argument and returns what remains of the equation, which may be another
        // term, so m_equation must be taken from the result. The static_cast relies on that being
        // a VNAdvancedTerm or null.
        VNBasicTerm* rest = m_equation->extractCalibration(table);
        if (table) {
            table->setParent(this);
            __atomic_store_n(&m_calibration, table, __ATOMIC_RELEASE);
        }
        m_equation = static_cast<VNAdvancedTerm*>(rest);
    }

    // Set after the extraction above, which may have replaced the equation.
    m_step = m_equation;
    if (m_interval > 0)
        registerTimer();
    if (getSource())
        m_flags &= ~VF_READ;

    // A replacing equation, or none at all, gets its value at once from the source, or from 0
    // without one. With another operator no value is computed here and only the active state is
    // reset.
    if (m_equation && m_equation->m_operation != OP_REPLACE) {
        if (VNValue* control = m_activeControl.data())
            control->setValue(0.0, 0);
        else
            m_active = !m_startState;
    } else {
        VNValue* source = m_source.data();
        updateValue(source ? source->getValue() : 0);
        // With a HAL read command and no source, the value just computed is a mere starting
        // figure; setBufferDepth looks at this flag and keeps it out of a new history.
        m_startValueOnly = !source && m_hal && !m_readCommand.isEmpty();
    }
    return r;
}

// ---- Printing -------------------------------------------------------------------------------------------

QString VNAbstractSignal::getEquation(bool head, bool html, bool values)
{
    MutexTryLocker lock(&m_mutex, this);
    QString out;
    const bool replace = m_equation && m_equation->m_operation == OP_REPLACE;
    if (head) {
        out += QLatin1Char('~');
        out += html ? HTM_SIGNAL + nameText().toHtmlEscaped() + HTM_CLOSE : nameText();
        out += encodeFormat(html);
        if (m_hal || m_interval != 0)
            out += encodeHalCommands(true, html);
        // A table, an interval or a missing equation needs the operator written here, so that
        // Implement can find where the head ends. The equation's own ":=" is cut off below under
        // matching conditions: ":=x*2" prints as "~T:=x*2" with the head and unchanged without it.
        // Change both tests together.
        if (m_calibration || m_interval != 0 || !m_equation || replace)
            out += QStringLiteral(":=");
    }
    if (m_calibration) {
        const QString file = m_calibration->getFileName(true);
        out += html ? HTM_FUNC + file.toHtmlEscaped() + HTM_CLOSE : file;
        if (VNProfileStructure* structure = m_calibration->getStructure()) {
            out += html ? QStringLiteral("&lt;") + HTM_STRUCT : QStringLiteral("<");
            // Column, "@", structure is the order in which Implement's file prefix is read back.
            const QString column = m_calibration->getColumnName();
            const QString name = (column.isEmpty() ? QString() : column + QLatin1Char('@')) + structure->objectName();
            out += html ? name.toHtmlEscaped() : name;
            out += html ? HTM_CLOSE + QStringLiteral("&gt;") : QStringLiteral(">");
        }
        out += QLatin1Char('(');
    }
    if (m_equation) {
        QString equation = m_equation->getEquation(html, values);
        // The head already carries the operator of a replacing equation.
        if (head && (replace || m_calibration || m_interval != 0) && equation.startsWith(QLatin1String(":=")))
            equation = equation.mid(2);
        out += equation;
    }
    if (m_calibration)
        out += QLatin1Char(')');
    const QString lineBreak = html ? HTM_BRK : QStringLiteral("\n");
    if (m_inverse)
        out += lineBreak + QLatin1Char('\\') + m_inverse->getEquation(html, values);
    // List order has to survive printing: onConditionChanged compares indexes to decide which
    // interlock is in force.
    for (VNCondition* c : std::as_const(m_conditions))
        out += lineBreak + c->getFullEquation(html, values);
    return out;
}

QString VNAbstractSignal::getDescription()
{
    return getEquation(true, false, false);
}

// Walks the line item by item for the locator without touching any signal: the decoders get a null
// value, and format, HAL and term are local scratch objects. The walk stops as soon as the locator
// has found its item; a negative result is an error position.
int VNAbstractSignal::getScriptType(const QString& text, int position, VNScriptLocator* locator)
{
    if (!locator)
        return position;
    int pos = position;
    // The search starts one past position, so an operator standing right there is not taken for
    // the end of a head, and ":=x" goes straight to the equation.
    const QRegularExpressionMatch op = operatorPattern().match(text, std::max(position, 0) + 1);
    if (op.hasMatch()) {
        // The name ends before the first bracket, colon, equals sign or hyphen: "~Tank(m):=x"
        // matches "~Tank" and moves on by 5.
        static const QRegularExpression nameDecoder(QStringLiteral("\\s*~?([^\\(\\<\\:\\=\\-]*)"));
        const QRegularExpressionMatch m = matchAt(nameDecoder, text, pos);
        if (m.hasMatch()) {
            const int length = int(m.capturedLength(0));
            if (locator->processItem(length, scriptOptions_t(0)))
                return pos + length;
            pos += length;
        }
        VNFullFormat format;
        VNFullHal hal;
        int r = VNValue::decodeFormat(nullptr, text, pos, format, &hal, locator);
        if (r < 0 || locator->m_found)
            return r;
        pos = r;
        r = VNValue::decodeHalCommands(nullptr, text, pos, hal, locator);
        if (r < 0 || locator->m_found)
            return r;
        // capturedStart gives -1 when no operator follows the head, which the test below turns
        // into a failure at r.
        pos = int(operatorPattern().match(text, r).capturedStart(0));
        if (pos < 0)
            return -r;
    }
    VNAdvancedTerm scratch(nullptr);
    return scratch.Decode(text, pos, locator, nullptr);
}

// ---- Saved state ----------------------------------------------------------------------------------------

QString VNAbstractSignal::save(bool write)
{
    MutexTryLocker lock(&m_mutex, this);
    const QChar comma = QLatin1Char(',');
    // A missing format, table or history leaves its field empty rather than dropping it. The
    // maximum comes before the minimum, both with six significant digits, so 1234567 is written as
    // 1.23457e+06.
    QString line = nameText() + comma + uidText() + comma + (m_format ? m_format->getName() : QString()) + comma +
                   getEquation(false, false, false) + comma + QString::number(m_maximum, 'g', 6) + comma +
                   QString::number(m_minimum, 'g', 6) + comma +
                   (m_calibration ? m_calibration->getFileName(false) : QString()) + comma +
                   (m_history ? m_history->getFileName(false) : QString()) + QLatin1Char('\n');
    if (write) {
        const QString path = getStateFile();
        if (path.isEmpty()) {
            VN_WARNING("Signal %s: no saved state for this uid", VN_CSTR(nameText()));
        } else {
            // Written whole or not at all: the state saved before stays
            // until the new one is complete.
            if (!replaceFileContent(path, VNUTFCodec::toBytes(line)))
                VN_WARNING("Signal %s: could not save its state to %s", VN_CSTR(nameText()), VN_CSTR(path));
        }
    }
    return line;
}

void VNAbstractSignal::load(const QString& text)
{
    MutexTryLocker lock(&m_mutex, this);
    QString definition = text;
    // Text passed in is used as the definition directly. Only empty text reads the state file, and
    // a file that cannot be opened leaves the signal as it is, without a message.
    if (definition.isEmpty()) {
        const QString path = getStateFile();
        if (path.isEmpty())
            return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        const QString content = VNUTFCodec::fromBytes(file.readAll());
        static const QRegularExpression space(QStringLiteral("\\s"));
        const qsizetype end = content.indexOf(space);
        definition = end < 0 ? content : content.left(end);
        if (definition.isEmpty())
            return;
    }
    Implement(definition, 0, nullptr);
}

void VNAbstractSignal::erase()
{
    const QString path = getStateFile();
    if (!path.isEmpty())
        QFile::remove(path);
}

// Removes the state files of the signals that getSignals returns now; the signals themselves stay
// as they are.
void VNAbstractSignal::eraseAll()
{
    const QList<VNAbstractSignal*> all = getSignals();
    for (VNAbstractSignal* s : all)
        s->erase();
}

// ---- Units ----------------------------------------------------------------------------------------------

bool VNAbstractSignal::changeUnits(const QString& name, bool force)
{
    MutexTryLocker lock(&m_mutex, this);
    // s_noFormat is also the fallback for a name that is not found, so the test below refuses
    // unknown names and the no-format entry alike.
    VNFormat* format = VNFormat::getFormat(name, VNFormat::s_noFormat);
    if (!format || format == VNFormat::s_noFormat)
        return false;
    // A signal that has no format yet takes any known one, forced or not.
    if (!force && m_format && !m_format->isCompatible(format))
        return false;
    // A unit of the same kind changes how the value is shown; a forced one
    // of another kind changes what the value is, its HAL readings included.
    if (force)
        m_definedFormat = format;
    m_format = format;
    return true;
}

VNFormat* VNAbstractSignal::getScaledUnits()
{
    MutexTryLocker lock(&m_mutex, this);
    if (!m_format)
        return nullptr;
    // A history with samples sets the range to scale for, so the unit is chosen for the values
    // kept; otherwise the current value serves as both ends.
    if (m_history && m_history->getCount() > 0)
        return m_format->getScaledFormat(m_history->getMinValue(), m_history->getMaxValue());
    return m_format->getScaledFormat(loadNumber(m_value), loadNumber(m_value));
}

} // namespace VNModel
