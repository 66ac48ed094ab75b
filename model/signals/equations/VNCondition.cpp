// Conditions: condition lines, state changes, interlock outputs.
#include "VNCondition.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace VNModel {

const QString VNCondition::ms_nameDecoder = QStringLiteral("^(\\+?)([^@\\(\\[\\<\\=]*)");

// Whether anything but white space stands in text from pos on.
static bool hasTextFrom(const QString& text, int pos)
{
    for (int i = std::max(pos, 0); i < text.size(); ++i)
        if (!text.at(i).isSpace())
            return true;
    return false;
}

// Decode of text from pos into node, where a chain that stops before the end
// of the text (at a stray ")", "," or "}") is a fault too: what follows
// would otherwise be dropped without a word.
static int decodeAll(VNBasicTerm* node, const QString& text, int pos)
{
    const int r = node->Decode(text, pos);
    if (r >= 0 && r < text.size() && hasTextFrom(text, r))
        return -std::max(r - 1, 1);
    return r;
}

VNCondition::VNCondition(VNAbstractSignal* owner, const QString& name, const QString& equation,
                         const QString& alarm, const QString& output)
    : VNAdvancedTerm(owner), m_name(name), m_alarm(alarm)
{
    if (!equation.isEmpty())
        m_readResult = decodeAll(this, equation, 0);
    else
        m_readResult = Implement(name);

    if (!output.isEmpty()) {
        delete m_output;
        m_output = new VNAdvancedTerm(owner);
        if (decodeAll(m_output, output, 0) < 0) {
            delete m_output;
            m_output = nullptr;
        }
    }
}

VNCondition::~VNCondition()
{
    // No signal may keep calling a condition that is gone.
    const QList<QPointer<VNAbstractSignal>> heardFrom = m_heardFrom;
    for (const QPointer<VNAbstractSignal>& s : heardFrom)
        if (s)
            s->unregisterCondition(this);
    delete m_output;
    m_output = nullptr;
}

int VNCondition::parseOutput(const QString& text, int pos)
{
    if (!m_output)
        m_output = new VNAdvancedTerm(owner());
    return decodeAll(m_output, text, pos);
}

int VNCondition::Implement(const QString& line)
{
    static const QRegularExpression nameDecoder(ms_nameDecoder);

    VN_DEBUG(DBG_SCRIPTS, "Implementing Condition(%s)= %s", VN_CSTR(m_name), VN_CSTR(line));

    // The pattern cannot fail: both of its parts may be empty.
    const QRegularExpressionMatch m = nameDecoder.match(line);
    m_name = m.captured(2);
    const int e = int(m.capturedEnd(0));

    // "[" alarm "]" between the name and the "@".
    const int a = int(line.indexOf(QLatin1Char('@'), e));
    if (a > e)
        m_alarm = line.mid(e + 1, std::max(0, a - e - 2));
    else
        m_alarm.clear();

    // The equation: the first "(" after the "@", else the "(" right after
    // the name, up to the ")" that closes it.
    const int open = a >= 0 ? int(line.indexOf(QLatin1Char('('), a)) : e;
    if (open < 0 || open >= line.size() || line.at(open) != QLatin1Char('(')) {
        VN_DEBUG(DBG_ERROR, "Failed to implement %s(%s): no equation", VN_CSTR(m_name), VN_CSTR(line));
        return -std::max(a >= 0 ? a + 1 : e, 1);
    }
    const int r = VNValue::findEnclosedTerm(line, open, QLatin1Char('('), QLatin1Char(')'));
    if (r < 0) {
        VN_DEBUG(DBG_ERROR, "Failed to implement %s(%s): the equation is not closed", VN_CSTR(m_name),
                 VN_CSTR(line));
        return -std::max(int(line.size()), 1);
    }

    const int k = decodeAll(this, line.mid(open + 1, r - open - 2), 0);
    if (k < 0) {
        VN_DEBUG(DBG_ERROR, "Failed to implement %s(%s) at position %d", VN_CSTR(m_name), VN_CSTR(line), -k);
        return k - open;
    }

    if (!hasTextFrom(line, r)) {
        delete m_output;
        m_output = nullptr;
        return r;
    }

    // The output: after "=", or an edge-triggered "when" call right after
    // the ")". An "=" with nothing after it would read as an output of 0:
    // it is refused like any other output that does not parse.
    int p = r;
    if (line.at(p) == QLatin1Char('='))
        ++p;
    const int result = hasTextFrom(line, p) ? parseOutput(line, p) : -std::max(p, 1);
    if (result < 0) {
        VN_DEBUG(DBG_ERROR, "Failed to implement the output of %s(%s) at position %d", VN_CSTR(m_name),
                 VN_CSTR(line), -result);
        delete m_output;
        m_output = nullptr;
    }
    return result;
}

QString VNCondition::getFullEquation(bool html, bool withValues)
{
    QString out = QStringLiteral("+");
    out += html ? HTM_COND + m_name + HTM_CLOSE : m_name;
    if (!m_alarm.isEmpty()) {
        const QString alarm = QLatin1Char('[') + m_alarm + QLatin1Char(']');
        out += html ? HTM_ALARM + alarm + HTM_CLOSE : alarm;
    }
    out += QLatin1Char('@');
    VNAbstractSignal* signal = owner();
    const QString signalName = signal ? signal->getName(NF_FULL_NAME) : QString();
    out += html ? HTM_SIGNAL + signalName.toHtmlEscaped() + HTM_CLOSE : signalName;
    out += QLatin1Char('(') + getEquation(html, withValues) + QLatin1Char(')');
    if (m_output) {
        if (!m_output->isTransient())
            out += G_EQUALS;
        out += m_output->getEquation(html, withValues);
    }
    return out;
}

double VNCondition::getOutput(double x)
{
    if (!m_output || m_output->m_operation != OP_REPLACE)
        return VNNaN;
    return m_output->value(0, x);
}

// Whether a signal the chain from node reads has no reading (NaN). The
// branches of a call ("if") are not looked into: one not taken may lack a
// reading, and one taken that lacks it makes the value NaN.
static bool readsNoReading(VNBasicTerm* node, int depth = 0)
{
    if (depth > VNBasicTerm::ms_maxDepth)
        return false;
    for (VNBasicTerm* n = node; n; n = n->m_next) {
        if (VNAbstractSignal* source = n->sourceSignal(); source && std::isnan(source->currentValue()))
            return true;
        if (n->m_subTerm && readsNoReading(n->m_subTerm, depth + 1))
            return true;
    }
    return false;
}

bool VNCondition::conditionChanged(double x)
{
    const bool before = m_flag;
    const double v = value(0, x);
    // A "when" condition keeps the state its call left. A condition that
    // cannot be told (a signal it reads has no reading: a card between two
    // readings) keeps its state until a reading says otherwise: a hot
    // limit is not "restored" by a gap, nor raised again after it.
    if (!isTransient() && !std::isnan(v) && !readsNoReading(this))
        m_flag = v > 0;
    return m_flag != before;
}

void VNCondition::reEvaluate()
{
    // Under the owner's lock: its conditions may be read anew from another
    // thread meanwhile.
    if (VNAbstractSignal* signal = owner())
        signal->reEvaluateCondition(nullptr, this);
}

bool VNCondition::changeStatus(bool on)
{
    if (m_next || m_parameters || m_exponent != 0)
        return false;
    m_coefficient = on ? 1 : 0;
    return true;
}

// ---- Condition lists of signals --------------------------------------------------------------

VNCondition* VNCondition::find(const QList<VNCondition*>& list, const QString& name)
{
    for (VNCondition* c : list)
        if (c && c->m_name == name)
            return c;
    return nullptr;
}

int VNCondition::addTo(QList<VNCondition*>& list, VNAbstractSignal* owner, const QString& name,
                       const QString& alarm, const QString& equation, const QString& output)
{
    VNCondition* c = find(list, name);
    int result;
    if (!c) {
        c = new VNCondition(owner, name, equation, alarm, output);
        // Without an equation the name was a whole line: what counts is
        // whether that line was read, not the length of its text.
        result = c->m_readResult;
    } else if (!equation.isEmpty()) {
        // Its old sources stop calling it before the equation changes.
        c->disconnectSignals(static_cast<VNBasicTerm*>(c));
        // Reading the equation clears the node; the condition's state stays
        // until it is evaluated again, so that an alarm it raised is cleared
        // by that evaluation rather than forgotten.
        const bool wasTrue = c->m_flag;
        result = decodeAll(c, equation, 0);
        c->m_flag = wasTrue;
    } else {
        result = int(name.size());
    }

    if (result > 0) {
        if (!list.contains(c))
            list.append(c);
        c->connectSignals(static_cast<VNBasicTerm*>(c));
    } else {
        // No reference may outlive the condition.
        list.removeAll(c);
        delete c;
    }
    return result;
}

} // namespace VNModel
