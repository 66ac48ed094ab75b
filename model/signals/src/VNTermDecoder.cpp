// The equation parser: reads equation text into a chain of term nodes, or,
// given a script locator, walks the text and reports the kind of every token
// to the code editor.
//
// The language has no operator precedence: operands are read from left to
// right into one chain, and parentheses make sub-chains. An operand is, in
// this order and each part optional but at least one present: blanks; an
// operator run; a number (with the sign left over from the run); a name, a
// call with its argument, or a unit or list constant; a parenthesised chain;
// a shift in braces; "^" and a number.
#include "VNBasicTerm.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNAdvancedTerm.h"
#include "VNCollection.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNScriptLocator.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QRegularExpression>

#include <cmath>
#include <memory>

#if defined(__GNUC__)
#define VN_DECODER_INIT [[gnu::init_priority(104)]]
#else
#define VN_DECODER_INIT
#endif

namespace VNModel {

// ---- Patterns ------------------------------------------------------------------------------------------

VN_DECODER_INIT const QString VNBasicTerm::ms_emptyDecoder =
    QStringLiteral("^(?:\\s*)(\r?\n?(?=\\s+))(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_headerDecoder =
    QStringLiteral("(^[\\+\\-\\*\\?\\!\\:\\/><\\&\\|\\=~]+)(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_coefficientDecoder = QStringLiteral("^") + NUMBER_PATTERN;
VN_DECODER_INIT const QString VNBasicTerm::ms_signalNameDecoder =
    QStringLiteral("^(?:\\s*)([^\\^\\{\\}\\=\\+\\-\\/\\*\\?><\\!\\:\\(\\)\\&\\|~,]+)(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_openDecoder = QStringLiteral("(^\\()(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_closeDecoder = QStringLiteral("(^\\)|^,)(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_openShiftDecoder = QStringLiteral("(^\\{)(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_closeShiftDecoder = QStringLiteral("(^\\})(?:\\s*)");
VN_DECODER_INIT const QString VNBasicTerm::ms_powerDecoder = QStringLiteral("(^\\^)") + NUMBER_PATTERN;

namespace {

// The nine patterns, compiled once on first use.
struct Decoders {
    QRegularExpression empty{VNBasicTerm::ms_emptyDecoder};
    QRegularExpression header{VNBasicTerm::ms_headerDecoder};
    QRegularExpression coefficient{VNBasicTerm::ms_coefficientDecoder};
    QRegularExpression signalName{VNBasicTerm::ms_signalNameDecoder};
    QRegularExpression open{VNBasicTerm::ms_openDecoder};
    QRegularExpression close{VNBasicTerm::ms_closeDecoder};
    QRegularExpression openShift{VNBasicTerm::ms_openShiftDecoder};
    QRegularExpression closeShift{VNBasicTerm::ms_closeShiftDecoder};
    QRegularExpression power{VNBasicTerm::ms_powerDecoder};
};

const Decoders& decoders()
{
    static const Decoders d;
    return d;
}

// The pattern matched at position p of text; "^" anchors at p.
QRegularExpressionMatch matchAt(const QRegularExpression& re, const QString& text, int p)
{
    return re.match(QStringView(text).mid(p), 0, QRegularExpression::NormalMatch,
                    QRegularExpression::AnchorAtOffsetMatchOption);
}

// A number text of the number pattern as a double; false when it does not
// convert.
bool toNumber(const QString& text, double& value)
{
    if (text == QLatin1String("inf")) {
        value = VNInfinity;
        return true;
    }
    if (text == QLatin1String("-inf")) {
        value = -VNInfinity;
        return true;
    }
    bool ok = false;
    value = text.toDouble(&ok);
    return ok;
}

// Tolerance of a number literal: 10^-k for k characters after its ".",
// VNLSB without a ".".
double toleranceOf(const QString& text)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return VNLSB;
    return std::pow(10.0, -double(text.size() - dot - 1));
}

} // namespace

// ---- Operators and names ---------------------------------------------------------------------------------

bool VNBasicTerm::decodeArithm(const QString& run)
{
    QString r = run;
    while (r.size() >= 2 && r.endsWith(QLatin1Char('-')))
        r.chop(1);
    auto it = ms_operatorEnums.constFind(r);
    if (it != ms_operatorEnums.constEnd()) {
        setArithm(it.value());
        return true;
    }
    it = ms_operatorAliases.constFind(r);
    if (it != ms_operatorAliases.constEnd()) {
        setArithm(it.value());
        return true;
    }
    setArithm(OP_REPLACE);
    return r == QLatin1String(":=");
}

VNValue* VNBasicTerm::findSignal(const QString& name, VNCollection* scope)
{
    if (scope)
        if (VNValue* v = qobject_cast<VNValue*>(scope->find(name)))
            return v;
    if (VNAbstractSignal* s = VNAbstractSignal::getSignal(name))
        return s;
    // Last, an attribute of a registered attribute set ("set.member").
    return VNAttributes::getAttributeSignal(name);
}

// ---- Wrap-up ---------------------------------------------------------------------------------------------

// An expression call whose argument is one plain source (or x) reads it
// directly: f(T) keeps T as its source, f(T{-3}) also its shift, unless the
// call has a window of its own. This is also how conditionals built from
// "C ? A : B" print (if(C) ? A : B) and read back.
static void foldCallArgument(VNBasicTerm* c)
{
    VNBasicTerm* s = c->m_subTerm;
    if (!s || c->m_function == FN_NONE || c->needsSingleParameter())
        return;
    if (s->m_next || s->m_operation != OP_REPLACE || s->m_coefficient != 1 || s->m_exponent != 1)
        return;
    if (s->m_function != FN_NONE || s->m_subTerm || s->m_parameters || !s->m_polynomial.empty() ||
        s->m_unresolvedName)
        return;
    if (s->m_shiftTerm && (c->m_shiftTerm || !s->m_source))
        return;
    c->m_source = s->m_source;
    if (s->m_shiftTerm) {
        c->m_shiftTerm = s->m_shiftTerm;
        s->m_shiftTerm = nullptr;
        c->m_window = c->findShift();
    }
    c->m_subTerm = nullptr;
    delete s;
}

void VNBasicTerm::WrapUpDecode(VNBasicTerm* previous, VNBasicTerm*& current, bool empty)
{
    wrapUp(previous, current, empty, true);
}

// Whether the next operand of text from p is a branch: "?" or ":" (not
// ":=") with something after it. The operand just read is then the
// condition of a conditional.
static bool branchFollows(const QString& text, int p)
{
    const int n = int(text.size());
    while (p < n && text.at(p).isSpace())
        ++p;
    if (p >= n)
        return false;
    const QChar first = text.at(p);
    if (first != QLatin1Char('?') && first != QLatin1Char(':'))
        return false;
    if (first == QLatin1Char(':') && p + 1 < n && text.at(p + 1) == QLatin1Char('='))
        return false;
    static const QString runCharacters = QStringLiteral("+-*?!:/><&|=~");
    while (p < n && runCharacters.contains(text.at(p)))
        ++p;
    while (p < n && text.at(p).isSpace())
        ++p;
    return p < n && text.at(p) != QLatin1Char(')') && text.at(p) != QLatin1Char(',') &&
           text.at(p) != QLatin1Char('}');
}

void VNBasicTerm::wrapUp(VNBasicTerm* previous, VNBasicTerm*& current, bool empty, bool fold)
{
    current->setPower(current->m_exponent);
    if (empty) {
        // Nothing was read into the operand: the empty node is dropped (the
        // first node of a chain stays, it belongs to the caller).
        if (previous != current && previous->m_next == current) {
            previous->m_next = nullptr;
            delete current;
            current = previous;
        }
        return;
    }
    foldCallArgument(current);
    if (previous == current)
        return;

    // "-> T := expression" in a sequence assigns (or with "~" requests).
    if (previous->m_operation == OP_SEQUENCE &&
        (current->m_operation == OP_REPLACE || current->m_operation == OP_REQUEST) &&
        previous->isProportional()) {
        previous->m_next = current->m_next;
        current->m_next = nullptr;
        previous->setFunction(FN_ASSIGN);
        previous->m_subTerm = current;
        current = previous;
        return;
    }

    // "?" and ":" make a branch of the conditional before them.
    if (current->m_operation == OP_QUERY || current->m_operation == OP_ALTERNATIVE) {
        VNBasicTerm* receiver = previous;
        VNBasicTerm* parent = nullptr;
        // Only a conditional's parameters are branches; those of "assign"
        // are its further targets, and an "assign" is wrapped as a whole.
        auto conditional = [](const VNBasicTerm* n) {
            return n->m_function == FN_IF || n->m_function == FN_WHEN || n->m_function == FN_WHILE;
        };
        while (conditional(receiver) && receiver->m_parameters && receiver->m_parameters->size() >= 2) {
            parent = receiver;
            receiver = receiver->m_parameters->last();
        }
        receiver = encaseIfStatement(receiver);
        // A parenthesised operand that became the condition, as in "(T) ?",
        // is the argument of the "if" it prints as, and reads as one.
        foldCallArgument(receiver);
        if (parent)
            parent->m_parameters->last() = receiver;
        previous->m_next = current->m_next;
        current->m_next = nullptr;
        receiver->m_parameters->append(current);
        current = previous;
        return;
    }

    // Polynomial terms of one source fold into one node, except an operand
    // that is the condition of a branch that follows.
    if (fold && (previous->m_operation == OP_REPLACE || previous->m_operation == OP_ADD) &&
        previous->m_next == current && previous->mergePolynomial())
        current = previous;
}

// ---- Reading ---------------------------------------------------------------------------------------------------

int VNBasicTerm::Decode(const QString& text, int pos, VNScriptLocator* locator, VNCollection* scope)
{
    bool failed = false;
    QChar closer;
    int p;
    if (locator) {
        // The walk builds nothing: a scratch node takes what the steps set.
        VNAdvancedTerm scratch(owner());
        p = scratch.decodeChain(text, pos, locator, scope, &failed, &closer);
    } else {
        p = decodeChain(text, pos, nullptr, scope, &failed, &closer);
    }
    if (!failed)
        return p;
    // A fault at the first character must not read as an empty parse (0).
    return p == 0 ? -1 : -p;
}

int VNBasicTerm::decodeChain(const QString& text, int pos, VNScriptLocator* locator, VNCollection* scope,
                             bool* failed, QChar* closer)
{
    const Decoders& re = decoders();
    const int length = text.size();
    int p = pos;
    *failed = false;
    *closer = QChar();

    auto fail = [&](int at) {
        *failed = true;
        return at;
    };
    // Reports a token to the locator; true when the walk must stop.
    auto report = [&](int size, scriptOptions_t kind) {
        return locator && locator->processItem(size, kind);
    };

    if (!locator)
        reset();
    VNBasicTerm* previous = this;
    VNBasicTerm* c = this;

    // Reads a nested chain into node (or, walking, into this node again).
    auto nested = [&](VNBasicTerm* node, int from, QChar* end) {
        bool nestedFailed = false;
        const int r = (locator ? this : node)->decodeChain(text, from, locator, scope, &nestedFailed, end);
        if (nestedFailed)
            *failed = true;
        return r;
    };
    // Resolves a target name into node's source, or keeps it as its
    // unresolved name.
    auto resolveTarget = [&](VNBasicTerm* node, const QString& name) {
        QString full = name;
        if (full.startsWith(QLatin1Char('.')))
            if (VNAbstractSignal* o = owner())
                full = o->getName(NF_DEVICE_NAME) + full;
        if (VNValue* v = findSignal(full, scope)) {
            node->m_source = v;
        } else if (!locator) {
            // The target replaces whatever the call name resolved to.
            node->m_source = nullptr;
            delete node->m_unresolvedName;
            node->m_unresolvedName = new QString(full);
        }
    };

    while (p < length) {
        bool read = false;
        bool numberRead = false;
        bool operatorRead = false;
        int operandStart = p;

        // A closer of size characters at p ends the chain.
        auto closeChain = [&](int size, scriptOptions_t kind) {
            if (report(size, kind))
                return p;
            *closer = text.at(p);
            p += size;
            if (!locator) {
                if (c == this && (c->m_operation == OP_QUERY || c->m_operation == OP_ALTERNATIVE))
                    return fail(operandStart);
                WrapUpDecode(previous, c, !read);
            }
            return p;
        };

        // 1. Blanks.
        QRegularExpressionMatch m = matchAt(re.empty, text, p);
        if (m.hasMatch()) {
            if (report(int(m.capturedLength(0)), SCRIPT_NONE))
                return p;
            p += int(m.capturedLength(0));
            operandStart = p;
        }

        // 2. Operator run.
        m = matchAt(re.header, text, p);
        if (m.hasMatch()) {
            const QString run = m.captured(1);
            if (!c->decodeArithm(run))
                return fail(p);
            int advance = int(m.capturedLength(0));
            if (run.size() >= 2 && run.endsWith(QLatin1Char('-')))
                advance = int(run.size()) - 1; // the "-" is the sign of what follows
            if (report(advance, SCRIPT_OPERATOR))
                return p;
            p += advance;
            operatorRead = true;
        }

        // 3. Number.
        m = matchAt(re.coefficient, text, p);
        if (m.hasMatch() && m.captured(1) != QLatin1String(".")) {
            double number;
            if (!toNumber(m.captured(1), number))
                return fail(p);
            c->m_coefficient = number;
            c->m_tolerance = toleranceOf(m.captured(1));
            if (report(int(m.capturedLength(0)), SCRIPT_NUMBER))
                return p;
            p += int(m.capturedLength(0));
            numberRead = true;
            read = true;
        } else if (operatorRead && p < length && text.at(p) == QLatin1Char('-')) {
            // A sign after an operator that is not followed by digits, as in
            // "A + -T" (how a coefficient of -1 prints) or "A *- 2": the
            // operand is negated.
            int size = 1;
            double number = 1;
            const QRegularExpressionMatch n = matchAt(re.coefficient, text, p + 1);
            if (n.hasMatch() && n.captured(1) != QLatin1String(".") && !n.captured(1).startsWith(QLatin1Char('-')) &&
                !n.captured(1).startsWith(QLatin1Char('+'))) {
                if (!toNumber(n.captured(1), number))
                    return fail(p + 1);
                c->m_tolerance = toleranceOf(n.captured(1));
                size += int(n.capturedLength(0));
                read = true;
            }
            c->m_coefficient = -number;
            if (report(size, SCRIPT_NUMBER))
                return p;
            p += size;
            numberRead = true;
        }

        // 4. Name: a call, an operand name, a unit or a list constant.
        m = matchAt(re.signalName, text, p);
        if (m.hasMatch()) {
            const QString name = m.captured(1).trimmed();
            const int end = p + int(m.capturedLength(0));
            if (end < length && text.at(end) == QLatin1Char('(')) {
                if (!c->decodeFunction(name))
                    return fail(p);
                if (report(int(m.capturedLength(0)), SCRIPT_FUNCTION))
                    return p;
                if (c->needsSingleParameter()) {
                    // Target form: NAME(TARGET), NAME(TARGET=EXPRESSION, ...).
                    if (report(1, SCRIPT_NONE))
                        return p;
                    p = end + 1;
                    m = matchAt(re.signalName, text, p);
                    if (!m.hasMatch() || m.captured(1).trimmed().isEmpty())
                        return fail(p);
                    resolveTarget(c, m.captured(1).trimmed());
                    if (report(int(m.capturedLength(0)), SCRIPT_SIGNAL))
                        return p;
                    p += int(m.capturedLength(0));
                    if (!numberRead && c->m_coefficient == 0)
                        c->m_coefficient = 1;
                    c->m_exponent = 1;
                    read = true;
                    if (p < length && text.at(p) == QLatin1Char('=')) {
                        if (report(1, SCRIPT_NONE))
                            return p;
                        QChar end2;
                        VNBasicTerm* expression = nullptr;
                        if (!locator) {
                            delete c->m_subTerm;
                            expression = c->m_subTerm = newNode();
                        }
                        p = nested(expression, p + 1, &end2);
                        if (*failed || (locator && locator->m_found))
                            return p;
                        while (end2 == QLatin1Char(',')) {
                            if (!locator && !c->m_parameters)
                                c->m_parameters = new QList<VNBasicTerm*>;
                            m = matchAt(re.signalName, text, p);
                            if (!m.hasMatch() || m.captured(1).trimmed().isEmpty())
                                return fail(p);
                            const QString target = m.captured(1).trimmed();
                            if (report(int(m.capturedLength(0)), SCRIPT_SIGNAL))
                                return p;
                            p += int(m.capturedLength(0));
                            if (p >= length || text.at(p) != QLatin1Char('='))
                                break; // a target without "=" is dropped
                            if (report(1, SCRIPT_NONE))
                                return p;
                            VNBasicTerm* pair = nullptr;
                            if (!locator) {
                                pair = newNode();
                                resolveTarget(pair, target);
                                pair->m_coefficient = 1;
                                pair->setPower(1);
                                pair->m_subTerm = newNode();
                                c->m_parameters->append(pair);
                            } else {
                                resolveTarget(c, target);
                            }
                            p = nested(pair ? pair->m_subTerm : nullptr, p + 1, &end2);
                            if (*failed || (locator && locator->m_found))
                                return p;
                        }
                    } else {
                        m = matchAt(re.close, text, p);
                        if (!m.hasMatch())
                            return fail(p);
                        if (report(int(m.capturedLength(0)), SCRIPT_NONE))
                            return p;
                        p += int(m.capturedLength(0));
                    }
                } else {
                    // Expression form: the "(" is read next as the argument.
                    p = end;
                    read = true;
                }
            } else {
                QString full = name;
                if (full.startsWith(QLatin1Char('.')))
                    if (VNAbstractSignal* o = owner())
                        full = o->getName(NF_DEVICE_NAME) + full;
                VNValue* v = findSignal(full, scope);
                if (v || full == G_X) {
                    c->m_source = v;
                    if (!numberRead && c->m_coefficient == 0)
                        c->m_coefficient = 1;
                    c->m_exponent = 1;
                    if (report(int(m.capturedLength(0)), SCRIPT_SIGNAL))
                        return p;
                } else {
                    const QString formatName = full.section(QLatin1Char('.'), 0, 0);
                    VNFormat* format = formatName.isEmpty() ? nullptr : VNFormat::getFormat(formatName, nullptr);
                    if (!format) {
                        VN_DEBUG(DBG_ERROR, "Signal Not found: %s.", VN_CSTR(full));
                        return fail(p);
                    }
                    double constant;
                    if (full == format->getAbbr()) {
                        // A unit after a number: to the base unit.
                        constant = (c->m_coefficient - format->getOffset()) / format->getScale();
                    } else {
                        // A list constant: format name, ".", item.
                        constant = (!numberRead && c->m_coefficient == 0) ? 1 : c->m_coefficient;
                        constant *= format->toNumber(full.section(QLatin1Char('.'), 1));
                    }
                    // An item the format does not know ("List.nosuch",
                    // "List.") names nothing: no number can stand for it, and
                    // a constant without a value would print as a text that
                    // does not read back.
                    if (std::isnan(constant)) {
                        VN_DEBUG(DBG_ERROR, "Signal Not found: %s.", VN_CSTR(full));
                        return fail(p);
                    }
                    c->m_coefficient = constant;
                    if (report(int(m.capturedLength(0)), SCRIPT_FORMAT))
                        return p;
                }
                p = end;
                read = true;
            }
        }

        // 5. "(": a sub-chain.
        m = matchAt(re.open, text, p);
        if (m.hasMatch()) {
            if (report(int(m.capturedLength(0)), SCRIPT_POLYNOMIAL))
                return p;
            VNBasicTerm* sub = nullptr;
            if (!locator) {
                delete c->m_subTerm;
                sub = c->m_subTerm = newNode();
                if (!numberRead && c->m_coefficient == 0)
                    c->m_coefficient = 1;
                c->m_exponent = 1;
            }
            QChar end;
            p = nested(sub, p + int(m.capturedLength(0)), &end);
            if (*failed || (locator && locator->m_found))
                return p;
            read = true;
        }

        // 6. ")" or ",": the chain ends here.
        m = matchAt(re.close, text, p);
        if (m.hasMatch())
            return closeChain(int(m.capturedLength(0)), SCRIPT_CLOSE_POLYNOMIAL);

        // 7. "{": a shift.
        m = matchAt(re.openShift, text, p);
        if (m.hasMatch()) {
            if (report(int(m.capturedLength(0)), SCRIPT_SHIFT))
                return p;
            VNBasicTerm* shift = nullptr;
            if (!locator) {
                delete c->m_shiftTerm;
                shift = c->m_shiftTerm = newNode();
            }
            QChar end;
            p = nested(shift, p + int(m.capturedLength(0)), &end);
            if (*failed || (locator && locator->m_found))
                return p;
            if (!locator)
                c->m_window = c->findShift();
            read = true;
        }

        // 8. "}": the chain (a shift) ends here.
        m = matchAt(re.closeShift, text, p);
        if (m.hasMatch())
            return closeChain(int(m.capturedLength(0)), SCRIPT_CLOSE_SHIFT);

        // 9. "^" and a number: the exponent.
        m = matchAt(re.power, text, p);
        if (m.hasMatch()) {
            double exponent;
            if (m.captured(2) == QLatin1String(".") || !toNumber(m.captured(2), exponent))
                return fail(p);
            c->m_exponent = exponent;
            if (report(int(m.capturedLength(0)), SCRIPT_NUMBER))
                return p;
            p += int(m.capturedLength(0));
            read = true;
        }

        // 10. Nothing read: the operand is missing.
        if (!read)
            return fail(p);
        if (locator)
            continue;

        // A chain cannot begin with a branch: there is no condition before it.
        if (c == this && (c->m_operation == OP_QUERY || c->m_operation == OP_ALTERNATIVE))
            return fail(operandStart);

        // 11. Wrap up; the next operand goes into a new node.
        wrapUp(previous, c, false, !branchFollows(text, p));
        previous = c;
        c = newNode();
        previous->m_next = c;
    }

    // A trailing new node that received nothing is removed.
    if (!locator && c != this && previous->m_next == c) {
        previous->m_next = nullptr;
        delete c;
    }
    return p;
}

} // namespace VNModel
