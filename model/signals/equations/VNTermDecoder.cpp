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
#include "VNTermScanner.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <algorithm>

#include <cmath>
#include <memory>

#if defined(__GNUC__)
#define VN_DECODER_INIT [[gnu::init_priority(104)]]
#else
#define VN_DECODER_INIT
#endif

namespace VNModel {

// ---- Patterns ------------------------------------------------------------------------------------------

// The tokens as patterns matched at a position: the parser reads them with
// VNTermScanner's readers, which follow these exactly (the tests hold the two
// side by side).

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

// The parser's state while it reads one text. Each stage of an operand is a
// function of its own; a stage returns true when the chain it reads ends
// there (a closer, a fault, or the locator's walk stopping), with the
// position to return in m_p. Nested chains (parentheses, shifts, call
// targets) recurse one level each, at most VNBasicTerm::ms_maxDepth levels.
class VNTermParser
{
public:
    VNTermParser(const QString& text, VNScriptLocator* locator, VNCollection* scope)
        : m_text(text), m_scan(text), m_length(int(text.size())), m_locator(locator), m_scope(scope)
    {
    }

    // Reads one chain level from pos into head. Walking, head only takes
    // what the steps set and is not cleared. Returns the position after the
    // chain (the fault's position when failed()); *closer receives the ")",
    // "," or "}" that ended it, a null character at the end of the text.
    int readChain(VNBasicTerm* head, int pos, QChar* closer);
    bool failed() const { return m_failed; }

private:
    // One chain level being read.
    struct Chain {
        VNBasicTerm* head;
        VNBasicTerm* previous;
        VNBasicTerm* c; // the node the operand is read into
        QChar* closer;
        int operandStart;
        bool read;
        bool numberRead;
        bool operatorRead;
    };

    bool fail(int at)
    {
        m_failed = true;
        m_p = at;
        return true;
    }
    // Reports a token to the locator; true when the walk must stop.
    bool report(int size, scriptOptions_t kind) { return m_locator && m_locator->processItem(size, kind); }
    bool stopped() const { return m_failed || (m_locator && m_locator->m_found); }
    // A name as written, with a leading "." completed by the owner's device.
    QString fullName(const Chain& ch, const QString& name) const;
    // Reads a nested chain from `from` into node (walking: into the head
    // again); true when the outer chain must stop too.
    bool nested(Chain& ch, VNBasicTerm* node, int from, QChar* end);
    void resolveTarget(Chain& ch, VNBasicTerm* node, const QString& name);

    bool readOperandStages(Chain& ch);
    bool readBlanks(Chain& ch);
    bool readOperator(Chain& ch);
    bool readNumber(Chain& ch);
    bool readName(Chain& ch);
    bool readCall(Chain& ch, const QString& name, int end, int size);
    bool readTargets(Chain& ch);
    bool readOperand(Chain& ch, const QString& name, int end, int size);
    bool readSubChain(Chain& ch);
    bool readShift(Chain& ch);
    bool readPower(Chain& ch);
    bool closeChain(Chain& ch, int size, scriptOptions_t kind);
    bool finishOperand(Chain& ch);

    const QString& m_text;
    const VNTermScanner m_scan;
    const int m_length;
    VNScriptLocator* const m_locator;
    VNCollection* const m_scope;
    int m_p = 0;
    int m_depth = 0;
    bool m_failed = false;
};

namespace {

// How deep the printer nests to write the chain from head: a level for the
// chain and one more for every chain written inside one of its nodes (a
// parenthesised chain, a shift, a branch, a target's expression). Counted
// no further than one level past limit.
int printedDepth(VNBasicTerm* head, int limit)
{
    if (limit < 0)
        return 1;
    int deepest = 0;
    auto inner = [&deepest, limit](VNBasicTerm* chain) {
        if (chain && deepest <= limit)
            deepest = std::max(deepest, printedDepth(chain, limit - 1));
    };
    for (VNBasicTerm* n = head; n && deepest <= limit; n = n->m_next) {
        inner(n->m_subTerm);
        inner(n->m_shiftTerm);
        if (!n->m_parameters)
            continue;
        const bool branches = n->m_function == FN_IF || n->m_function == FN_WHEN || n->m_function == FN_WHILE;
        for (VNBasicTerm* parameter : *n->m_parameters)
            inner(branches ? parameter : static_cast<VNBasicTerm*>(parameter->m_subTerm));
    }
    return deepest + 1;
}

} // namespace

int VNBasicTerm::Decode(const QString& text, int pos, VNScriptLocator* locator, VNCollection* scope)
{
    VNTermParser parser(text, locator, scope);
    QChar closer;
    int p;
    if (locator) {
        // The walk builds nothing: a scratch node takes what the steps set.
        VNAdvancedTerm scratch(owner());
        p = parser.readChain(&scratch, pos, &closer);
    } else {
        p = parser.readChain(this, pos, &closer);
    }
    // Branches nest without a chain of their own being read: "a ? b : c ?
    // d : ..." puts each conditional into the last branch of the one before.
    // A tree nested deeper than the chains the reader takes would print as
    // "..." at the limit and not read back, so it is refused as deeper
    // chains are, where the text read ends.
    if (!parser.failed() &&
        (locator || printedDepth(this, VNBasicTerm::ms_maxDepth) <= VNBasicTerm::ms_maxDepth + 1))
        return p;
    if (!parser.failed())
        VN_DEBUG(DBG_ERROR, "Equation nested deeper than %d levels.", VNBasicTerm::ms_maxDepth);
    // A fault at the first character must not read as an empty parse (0).
    return p == 0 ? -1 : -p;
}

QString VNTermParser::fullName(const Chain& ch, const QString& name) const
{
    if (name.startsWith(QLatin1Char('.')))
        if (VNAbstractSignal* o = ch.head->owner())
            return o->getName(NF_DEVICE_NAME) + name;
    return name;
}

bool VNTermParser::nested(Chain& ch, VNBasicTerm* node, int from, QChar* end)
{
    m_p = readChain(m_locator ? ch.head : node, from, end);
    return stopped();
}

// Resolves a target name into node's source, or keeps it as its unresolved
// name.
void VNTermParser::resolveTarget(Chain& ch, VNBasicTerm* node, const QString& name)
{
    const QString full = fullName(ch, name);
    if (VNValue* v = VNBasicTerm::findSignal(full, m_scope)) {
        node->m_source = v;
    } else if (!m_locator) {
        // The target replaces whatever the call name resolved to.
        node->m_source = nullptr;
        delete node->m_unresolvedName;
        node->m_unresolvedName = new QString(full);
    }
}

int VNTermParser::readChain(VNBasicTerm* head, int pos, QChar* closer)
{
    *closer = QChar();
    m_p = pos;
    if (m_depth > VNBasicTerm::ms_maxDepth) {
        VN_DEBUG(DBG_ERROR, "Equation nested deeper than %d levels.", VNBasicTerm::ms_maxDepth);
        fail(pos);
        return m_p;
    }
    ++m_depth;
    if (!m_locator)
        head->reset();
    Chain ch{head, head, head, closer, pos, false, false, false};
    while (m_p < m_length) {
        if (readOperandStages(ch)) {
            --m_depth;
            return m_p;
        }
    }
    // A trailing new node that received nothing is removed.
    if (!m_locator && ch.c != head && ch.previous->m_next == ch.c) {
        ch.previous->m_next = nullptr;
        delete ch.c;
    }
    --m_depth;
    return m_p;
}

// One operand, stage by stage; true when the chain ends with it.
bool VNTermParser::readOperandStages(Chain& ch)
{
    ch.read = ch.numberRead = ch.operatorRead = false;
    ch.operandStart = m_p;
    if (readBlanks(ch) || readOperator(ch) || readNumber(ch) || readName(ch) || readSubChain(ch))
        return true;
    // 6. ")" or ",": the chain ends here.
    VNTermToken m = m_scan.close(m_p);
    if (m.hasMatch())
        return closeChain(ch, int(m.capturedLength(0)), SCRIPT_CLOSE_POLYNOMIAL);
    if (readShift(ch))
        return true;
    // 8. "}": the chain (a shift) ends here.
    m = m_scan.closeShift(m_p);
    if (m.hasMatch())
        return closeChain(ch, int(m.capturedLength(0)), SCRIPT_CLOSE_SHIFT);
    return readPower(ch) || finishOperand(ch);
}

// 1. Blanks.
bool VNTermParser::readBlanks(Chain& ch)
{
    const VNTermToken m = m_scan.blanks(m_p);
    if (!m.hasMatch())
        return false;
    if (report(int(m.capturedLength(0)), SCRIPT_NONE))
        return true;
    m_p += int(m.capturedLength(0));
    ch.operandStart = m_p;
    return false;
}

// 2. Operator run.
bool VNTermParser::readOperator(Chain& ch)
{
    const VNTermToken m = m_scan.operators(m_p);
    if (!m.hasMatch())
        return false;
    const QString run = m.captured(1);
    if (!ch.c->decodeArithm(run))
        return fail(m_p);
    int advance = int(m.capturedLength(0));
    if (run.size() >= 2 && run.endsWith(QLatin1Char('-')))
        advance = int(run.size()) - 1; // the "-" is the sign of what follows
    if (report(advance, SCRIPT_OPERATOR))
        return true;
    m_p += advance;
    ch.operatorRead = true;
    return false;
}

// 3. Number.
bool VNTermParser::readNumber(Chain& ch)
{
    VNBasicTerm* c = ch.c;
    VNTermToken m = m_scan.number(m_p);
    if (m.hasMatch() && m.captured(1) != QLatin1String(".")) {
        double number;
        if (!toNumber(m.captured(1), number))
            return fail(m_p);
        c->m_coefficient = number;
        c->m_tolerance = toleranceOf(m.captured(1));
        if (report(int(m.capturedLength(0)), SCRIPT_NUMBER))
            return true;
        m_p += int(m.capturedLength(0));
        ch.numberRead = true;
        ch.read = true;
        return false;
    }
    if (!ch.operatorRead || m_p >= m_length || m_text.at(m_p) != QLatin1Char('-'))
        return false;
    // A sign after an operator that is not followed by digits, as in
    // "A + -T" (how a coefficient of -1 prints) or "A *- 2": the operand is
    // negated.
    int size = 1;
    double number = 1;
    m = m_scan.number(m_p + 1);
    if (m.hasMatch() && m.captured(1) != QLatin1String(".") && !m.captured(1).startsWith(QLatin1Char('-')) &&
        !m.captured(1).startsWith(QLatin1Char('+'))) {
        if (!toNumber(m.captured(1), number))
            return fail(m_p + 1);
        c->m_tolerance = toleranceOf(m.captured(1));
        size += int(m.capturedLength(0));
        ch.read = true;
    }
    c->m_coefficient = -number;
    if (report(size, SCRIPT_NUMBER))
        return true;
    m_p += size;
    ch.numberRead = true;
    return false;
}

// 4. Name: a call, an operand name, a unit or a list constant.
bool VNTermParser::readName(Chain& ch)
{
    const VNTermToken m = m_scan.name(m_p);
    if (!m.hasMatch())
        return false;
    const QString name = m.captured(1).trimmed();
    const int size = int(m.capturedLength(0));
    const int end = m_p + size;
    if (end < m_length && m_text.at(end) == QLatin1Char('('))
        return readCall(ch, name, end, size);
    return readOperand(ch, name, end, size);
}

bool VNTermParser::readCall(Chain& ch, const QString& name, int end, int size)
{
    VNBasicTerm* c = ch.c;
    if (!c->decodeFunction(name))
        return fail(m_p);
    if (report(size, SCRIPT_FUNCTION))
        return true;
    if (!c->needsSingleParameter()) {
        // Expression form: the "(" is read next as the argument.
        m_p = end;
        ch.read = true;
        return false;
    }
    // Target form: NAME(TARGET), NAME(TARGET=EXPRESSION, ...).
    if (report(1, SCRIPT_NONE))
        return true;
    m_p = end + 1;
    VNTermToken m = m_scan.name(m_p);
    if (!m.hasMatch() || m.captured(1).trimmed().isEmpty())
        return fail(m_p);
    resolveTarget(ch, c, m.captured(1).trimmed());
    if (report(int(m.capturedLength(0)), SCRIPT_SIGNAL))
        return true;
    m_p += int(m.capturedLength(0));
    if (!ch.numberRead && c->m_coefficient == 0)
        c->m_coefficient = 1;
    c->m_exponent = 1;
    ch.read = true;
    if (m_p < m_length && m_text.at(m_p) == QLatin1Char('='))
        return readTargets(ch);
    m = m_scan.close(m_p);
    if (!m.hasMatch())
        return fail(m_p);
    if (report(int(m.capturedLength(0)), SCRIPT_NONE))
        return true;
    m_p += int(m.capturedLength(0));
    return false;
}

// "=EXPRESSION" after the first target, then further "TARGET=EXPRESSION"
// pairs separated by ",".
bool VNTermParser::readTargets(Chain& ch)
{
    VNBasicTerm* c = ch.c;
    if (report(1, SCRIPT_NONE))
        return true;
    QChar end;
    VNBasicTerm* expression = nullptr;
    if (!m_locator) {
        delete c->m_subTerm;
        expression = c->m_subTerm = ch.head->newNode();
    }
    if (nested(ch, expression, m_p + 1, &end))
        return true;
    while (end == QLatin1Char(',')) {
        if (!m_locator && !c->m_parameters)
            c->m_parameters = new QList<VNBasicTerm*>;
        const VNTermToken m = m_scan.name(m_p);
        if (!m.hasMatch() || m.captured(1).trimmed().isEmpty())
            return fail(m_p);
        const QString target = m.captured(1).trimmed();
        if (report(int(m.capturedLength(0)), SCRIPT_SIGNAL))
            return true;
        m_p += int(m.capturedLength(0));
        if (m_p >= m_length || m_text.at(m_p) != QLatin1Char('='))
            break; // a target without "=" is dropped
        if (report(1, SCRIPT_NONE))
            return true;
        VNBasicTerm* pair = nullptr;
        if (!m_locator) {
            pair = ch.head->newNode();
            resolveTarget(ch, pair, target);
            pair->m_coefficient = 1;
            pair->setPower(1);
            pair->m_subTerm = ch.head->newNode();
            c->m_parameters->append(pair);
        } else {
            resolveTarget(ch, c, target);
        }
        if (nested(ch, pair ? pair->m_subTerm : nullptr, m_p + 1, &end))
            return true;
    }
    return false;
}

// An operand name, a unit after a number, or a list constant.
bool VNTermParser::readOperand(Chain& ch, const QString& name, int end, int size)
{
    VNBasicTerm* c = ch.c;
    const QString full = fullName(ch, name);
    VNValue* v = VNBasicTerm::findSignal(full, m_scope);
    if (v || full == G_X) {
        c->m_source = v;
        if (!ch.numberRead && c->m_coefficient == 0)
            c->m_coefficient = 1;
        c->m_exponent = 1;
        if (report(size, SCRIPT_SIGNAL))
            return true;
    } else {
        const QString formatName = full.section(QLatin1Char('.'), 0, 0);
        VNFormat* format = formatName.isEmpty() ? nullptr : VNFormat::getFormat(formatName, nullptr);
        if (!format) {
            VN_DEBUG(DBG_ERROR, "Signal Not found: %s.", VN_CSTR(full));
            return fail(m_p);
        }
        double constant;
        if (full == format->getAbbr()) {
            // A unit after a number: to the base unit.
            constant = (c->m_coefficient - format->getOffset()) / format->getScale();
        } else {
            // A list constant: format name, ".", item.
            constant = (!ch.numberRead && c->m_coefficient == 0) ? 1 : c->m_coefficient;
            constant *= format->toNumber(full.section(QLatin1Char('.'), 1));
        }
        // An item the format does not know ("List.nosuch", "List.") names
        // nothing: no number can stand for it, and a constant without a value
        // would print as a text that does not read back.
        if (std::isnan(constant)) {
            VN_DEBUG(DBG_ERROR, "Signal Not found: %s.", VN_CSTR(full));
            return fail(m_p);
        }
        c->m_coefficient = constant;
        if (report(size, SCRIPT_FORMAT))
            return true;
    }
    m_p = end;
    ch.read = true;
    return false;
}

// 5. "(": a sub-chain.
bool VNTermParser::readSubChain(Chain& ch)
{
    const VNTermToken m = m_scan.open(m_p);
    if (!m.hasMatch())
        return false;
    if (report(int(m.capturedLength(0)), SCRIPT_POLYNOMIAL))
        return true;
    VNBasicTerm* sub = nullptr;
    if (!m_locator) {
        VNBasicTerm* c = ch.c;
        delete c->m_subTerm;
        sub = c->m_subTerm = ch.head->newNode();
        if (!ch.numberRead && c->m_coefficient == 0)
            c->m_coefficient = 1;
        c->m_exponent = 1;
    }
    QChar end;
    if (nested(ch, sub, m_p + int(m.capturedLength(0)), &end))
        return true;
    ch.read = true;
    return false;
}

// 7. "{": a shift.
bool VNTermParser::readShift(Chain& ch)
{
    const VNTermToken m = m_scan.openShift(m_p);
    if (!m.hasMatch())
        return false;
    if (report(int(m.capturedLength(0)), SCRIPT_SHIFT))
        return true;
    VNBasicTerm* shift = nullptr;
    if (!m_locator) {
        delete ch.c->m_shiftTerm;
        shift = ch.c->m_shiftTerm = ch.head->newNode();
    }
    QChar end;
    if (nested(ch, shift, m_p + int(m.capturedLength(0)), &end))
        return true;
    if (!m_locator)
        ch.c->m_window = ch.c->findShift();
    ch.read = true;
    return false;
}

// 9. "^" and a number: the exponent.
bool VNTermParser::readPower(Chain& ch)
{
    const VNTermToken m = m_scan.power(m_p);
    if (!m.hasMatch())
        return false;
    double exponent;
    if (m.captured(2) == QLatin1String(".") || !toNumber(m.captured(2), exponent))
        return fail(m_p);
    ch.c->m_exponent = exponent;
    if (report(int(m.capturedLength(0)), SCRIPT_NUMBER))
        return true;
    m_p += int(m.capturedLength(0));
    ch.read = true;
    return false;
}

// 6. and 8. A closer of size characters at the position ends the chain.
bool VNTermParser::closeChain(Chain& ch, int size, scriptOptions_t kind)
{
    if (report(size, kind))
        return true;
    *ch.closer = m_text.at(m_p);
    m_p += size;
    if (!m_locator) {
        if (ch.c == ch.head && (ch.c->m_operation == OP_QUERY || ch.c->m_operation == OP_ALTERNATIVE))
            return fail(ch.operandStart);
        VNBasicTerm::WrapUpDecode(ch.previous, ch.c, !ch.read);
    }
    return true;
}

// 10. and 11. The operand is complete: it is wrapped up and the next one
// goes into a new node.
bool VNTermParser::finishOperand(Chain& ch)
{
    if (!ch.read)
        return fail(m_p); // the operand is missing
    if (m_locator)
        return false;
    // A chain cannot begin with a branch: there is no condition before it.
    if (ch.c == ch.head && (ch.c->m_operation == OP_QUERY || ch.c->m_operation == OP_ALTERNATIVE))
        return fail(ch.operandStart);
    VNBasicTerm::wrapUp(ch.previous, ch.c, false, !branchFollows(m_text, m_p));
    ch.previous = ch.c;
    ch.c = ch.head->newNode();
    ch.previous->m_next = ch.c;
    return false;
}

} // namespace VNModel
