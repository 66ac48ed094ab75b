// Equation text from untrusted input: whatever parses must print, and the
// print must parse back to the same chain and print the same again. A chain
// whose functions keep no state must evaluate through its compiled form
// exactly as node by node.
//
// "The same chain" is compared node by node over the whole tree (operators,
// functions, sources, names, sub-chains, shifts, branches, polynomials,
// windows). Not compared: the tolerance of a comparison, which a re-read
// literal takes from the digits printed ("1.50" prints as 1.5), nor a window
// whose shift holds such a tolerance.
//
// Numbers print with six significant digits. When the tree holds a number
// that its printed text does not give back exactly (a literal with more
// digits, a sum of folded terms, a value a unit or list constant computed),
// the first print is a rounded copy of the tree, and rounding may change it
// further: an exponent 1.0000001 prints as 1, so "x^1.0000001 + x" prints
// as "x^1 + x", which reads back as the single term 2x. Such a tree must
// still print to text that parses, and that text must be stable: it reads
// back to a chain (numbers compared at printed precision, windows and
// integer powers only against their shift and exponent) that prints the same
// text again.
#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNGlobals.h"
#include "fuzzsupport.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace VNModel;

namespace {

const char* const signalNames[] = {"fz.T", "fz.P", "fz.H"};

void makeSignals()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    // The signal clock stands still (simulated time that is never advanced):
    // samples taken within one millisecond replace each other, so on the
    // running clock how many samples a text leaves in a history would
    // depend on when it was read.
    s_warp = true;
    // An empty (not null) equation registers the signal, so that its name
    // resolves in equations.
    for (const char* name : signalNames)
        (void)new VNAbstractSignal(nullptr, QLatin1String(name), QStringLiteral("Float"), QStringLiteral(""));
    if (!VNAbstractSignal::getSignal(QStringLiteral("fz.T")))
        std::abort();
}

// Puts the signals back to 0 with no history. Every text is read against
// the same values: a window comes from its shift chain, evaluated while the
// text is read, and evaluating a chain (even that shift chain, when it holds
// an "assign" or ":=") changes signals and adds to their histories, which a
// shifted read such as "T{-1}" in a shift chain reads back. A set point of
// the user (flag 1) is always taken.
void resetSignals()
{
    for (const char* name : signalNames) {
        VNAbstractSignal* signal = VNAbstractSignal::getSignal(QLatin1String(name));
        signal->setValue(0, 1);
        signal->clearHistory();
    }
}

// Whether x reads back exactly from its printed text.
bool printsExactly(double x)
{
    const QString text = VNBasicTerm::numberText(x);
    if (text == QLatin1String("inf") || text == QLatin1String("-inf"))
        return std::isinf(x);
    bool ok = false;
    return text.toDouble(&ok) == x && ok;
}

// Whether a node of the chain holds a tolerance taken from a literal's
// digits.
bool literalTolerance(const VNBasicTerm* head)
{
    for (const VNBasicTerm* n = head; n; n = n->m_next) {
        if (n->m_tolerance != VNLSB || literalTolerance(n->m_subTerm) || literalTolerance(n->m_shiftTerm))
            return true;
        if (n->m_parameters)
            for (const VNBasicTerm* p : *n->m_parameters)
                if (literalTolerance(p))
                    return true;
    }
    return false;
}

// Whether every number of the tree reads back exactly from its print. A
// shifted read's window is the value of its shift: where that holds a
// comparison's tolerance, which is not compared, the window is not either.
bool exact(const VNBasicTerm* head)
{
    for (const VNBasicTerm* n = head; n; n = n->m_next) {
        if (!printsExactly(n->m_coefficient) || !printsExactly(n->m_exponent))
            return false;
        if (literalTolerance(n->m_shiftTerm))
            return false;
        for (double p : n->m_polynomial)
            if (!printsExactly(p))
                return false;
        if (!exact(n->m_subTerm) || !exact(n->m_shiftTerm))
            return false;
        if (n->m_parameters)
            for (const VNBasicTerm* p : *n->m_parameters)
                if (!exact(p))
                    return false;
    }
    return true;
}

// Whether the integer power matches the exponent: |exponent| when it is
// integral, -1 when it is not.
bool powerMatches(const VNBasicTerm* n)
{
    const double e = n->m_exponent;
    const double t = std::trunc(e);
    if (std::isfinite(e) && t == e && std::fabs(t) <= INT_MAX)
        return n->m_power == int(std::fabs(t));
    return n->m_power == -1;
}

// The tree as text, numbers as printed. Rounded: the window and the integer
// power, which follow from the shift and the exponent, are left out (the
// power only has to match the exponent).
QString dump(const VNBasicTerm* head, bool rounded)
{
    QString out;
    for (const VNBasicTerm* n = head; n; n = n->m_next) {
        out += QStringLiteral("[op%1 fn%2 c%3 e%4")
                   .arg(n->m_operation)
                   .arg(n->m_function)
                   .arg(VNBasicTerm::numberText(n->m_coefficient))
                   .arg(VNBasicTerm::numberText(n->m_exponent));
        if (!powerMatches(n))
            out += QLatin1String(" power?") + QString::number(n->m_power);
        if (!rounded)
            out += QStringLiteral(" p%1 w%2").arg(n->m_power).arg(n->m_window);
        if (n->m_source)
            out += QLatin1String(" src=") + n->m_source->objectName();
        // A target call without a target (its exponent 0 dropped it) prints
        // the free variable, x, which reads back as the unresolved target
        // "x": both read x.
        if (n->m_unresolvedName && *n->m_unresolvedName != QLatin1String("x"))
            out += QLatin1String(" name=") + *n->m_unresolvedName;
        for (double p : n->m_polynomial)
            out += QLatin1String(" p") + VNBasicTerm::numberText(p);
        if (n->m_subTerm)
            out += QLatin1String(" (") + dump(n->m_subTerm, rounded) + QLatin1Char(')');
        if (n->m_shiftTerm)
            out += QLatin1String(" {") + dump(n->m_shiftTerm, rounded) + QLatin1Char('}');
        if (n->m_parameters)
            for (const VNBasicTerm* p : *n->m_parameters)
                out += QLatin1String(" <") + dump(p, rounded) + QLatin1Char('>');
        out += QLatin1Char(']');
    }
    return out;
}

using Term = std::unique_ptr<VNBasicTerm>;

// text parsed; *whole: whether all of it was read.
Term parse(const QString& text, bool* whole)
{
    resetSignals();
    Term t(new VNAdvancedTerm(nullptr));
    *whole = t->Decode(text, 0, nullptr, nullptr) == text.size();
    return t;
}

[[noreturn]] void differs(const QString& input, const QString& printed, const QString& again,
                          const QString& tree, const QString& treeAgain)
{
    std::fprintf(stderr, "round trip differs:\n  input   %s\n  printed %s\n  again   %s\n  tree    %s\n  again   %s\n",
                 VN_CSTR(input), VN_CSTR(printed), VN_CSTR(again), VN_CSTR(tree), VN_CSTR(treeAgain));
    std::abort();
}

// Whether the tree's functions keep no state and change nothing, so that
// evaluating it twice gives the same.
bool stateless(const VNBasicTerm* head)
{
    for (const VNBasicTerm* n = head; n; n = n->m_next) {
        switch (n->m_function) {
        case FN_NONE: case FN_ABS: case FN_LOG: case FN_LN: case FN_EXP: case FN_POW: case FN_SIN:
        case FN_COS: case FN_TAN: case FN_ASIN: case FN_ACOS: case FN_ATAN: case FN_TRIANG: case FN_POLY:
        case FN_IF: case FN_WAIT: case FN_PERC: case FN_ACTIVE: case FN_INACTIVE:
            break;
        default:
            return false;
        }
        if (!stateless(n->m_subTerm) || !stateless(n->m_shiftTerm))
            return false;
        if (n->m_parameters)
            for (const VNBasicTerm* p : *n->m_parameters)
                if (!stateless(p))
                    return false;
    }
    return true;
}

// The compiled form of a stateless tree gives the tree evaluation's value,
// bit for bit.
void compareEvaluations(const QString& text, VNBasicTerm* head)
{
    auto* t = static_cast<VNAdvancedTerm*>(head);
    if (!stateless(t))
        return;
    (void)t->walkValue(0, 1.5);  // a shifted read makes the history first
    for (double x : {1.5, 0.0, -1e300}) {
        const double compiled = t->value(VNNaN, x);
        const double walked = t->walkValue(VNNaN, x);
        const bool same = std::isnan(compiled) ? std::isnan(walked)
                                               : compiled == walked && std::signbit(compiled) == std::signbit(walked);
        if (!same) {
            std::fprintf(stderr, "compiled evaluation differs:\n  input %s\n  x %g: %g, node by node %g\n",
                         VN_CSTR(text), x, compiled, walked);
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 512)
        return 0;
    makeSignals();
    // No event loop runs here: the history a window statistic kept, which
    // the last input's chains let go later (deleteLater), goes now, or it
    // piles up from input to input (about 1 KB an input: out of memory
    // within an hour).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString text = vnfuzz::text(data, size);

    bool whole = false;
    Term first = parse(text, &whole);
    if (text.isEmpty() || !whole)
        return 0;
    // A window statistic takes its window from its shift again whenever it
    // is evaluated, and a shift may hold state ("when" fires once): the tree
    // is compared as read.
    const QString firstRead = dump(first.get(), false);
    (void)first->value(0, 1.5);
    compareEvaluations(text, first.get());
    const QString printed = first->getEquation(false, false);

    Term second = parse(printed, &whole);
    const QString reprinted = second->getEquation(false, false);
    if (exact(first.get())) {
        const QString b = dump(second.get(), false);
        if (!whole || reprinted != printed || firstRead != b)
            differs(text, printed, reprinted, firstRead, b);
        return 0;
    }
    // Rounded: the print of the rounded copy must be stable.
    if (!whole)
        differs(text, printed, reprinted, dump(first.get(), true), dump(second.get(), true));
    Term third = parse(reprinted, &whole);
    const QString thirdPrint = third->getEquation(false, false);
    const QString b = dump(second.get(), true);
    const QString c = dump(third.get(), true);
    if (!whole || thirdPrint != reprinted || b != c)
        differs(printed, reprinted, thirdPrint, b, c);
    return 0;
}
