// The function-capable equation node: evaluation with the function and the
// power step, call resolution and printing, coefficients and lookup curves.
#include "VNAdvancedTerm.h"
#include "VNHeldShift.h"

#include "VNAbstractSignal.h"
#include "VNCondition.h"
#include "VNConstants.h"
#include "VNProfile.h"
#include "VNTermProgram.h"
#include "VNValue.h"

#include <climits>
#include <cmath>
#include <typeinfo>

namespace VNModel {

// Highest power for which changeCoefficient makes a polynomial array.
static const int MaxPolynomialDegree = 64;

VNAdvancedTerm::VNAdvancedTerm(VNAbstractSignal* owner) : VNBasicTerm(owner)
{
    VNAdvancedTerm::clear();
}

VNAdvancedTerm::~VNAdvancedTerm()
{
    // Withdraw as a condition listener from the signals this tree reads.
    disconnectSignals(static_cast<VNBasicTerm*>(this));
    // A waiting "delay", "wait" or "user" node leaves the delay queue.
    unregisterDelay(this);
    delete m_program.load(std::memory_order_acquire);
}

void VNAdvancedTerm::clear()
{
    VNBasicTerm::clear();
}

bool VNAdvancedTerm::needsSingleParameter(Function_t fn)
{
    switch (fn) {
    case FN_MAX:
    case FN_MIN:
    case FN_PERC:
    case FN_ACTIVE:
    case FN_INACTIVE:
    case FN_ASSIGN:
    case FN_RESET:
    case FN_ACTIVATE:
    case FN_DEACTIVATE:
    case FN_DISPLAY:
    case FN_RECORD:
        return true;
    default:
        return false;
    }
}

bool VNAdvancedTerm::needsSingleParameter()
{
    return needsSingleParameter(m_function);
}

// ---- Evaluation --------------------------------------------------------------------------------------

// v^n for n >= 0 by repeated squaring.
static double integerPower(double v, int n)
{
    double result = 1;
    double factor = v;
    while (n > 0) {
        if (n & 1)
            result *= factor;
        n >>= 1;
        if (n)
            factor *= factor;
    }
    return result;
}

double VNAdvancedTerm::polynomialFunc(double v)
{
    const double c = m_coefficient;
    if (m_power < 0) {
        const double r = c * std::pow(v, m_exponent);
        if (std::isnan(r))
            return std::isnan(v) ? VNNaN : 0;
        return r;
    }
    if (m_power == 0)
        return c;
    if (m_exponent < 0)
        v = 1 / v;
    const double top = c * integerPower(v, m_power);
    if (m_polynomial.empty() || m_function != FN_NONE)
        return top;
    // A zero coefficient (one of the powers a folded chain did not write)
    // contributes nothing, also where its power of v is infinite.
    double sum = top;
    double vi = 1;
    for (double p : m_polynomial) {
        if (p != 0)
            sum += p * vi;
        vi *= v;
    }
    return sum;
}

// value() runs the chain's compiled form (VNTermProgram.cpp).

// A node evaluated node by node when it is of a class that evaluates as
// VNAdvancedTerm does; by its own value() otherwise.
static double walk(VNBasicTerm* node, double acc, double x)
{
    const std::type_info& type = typeid(*node);
    if (type == typeid(VNAdvancedTerm) || type == typeid(VNCondition))
        return static_cast<VNAdvancedTerm*>(node)->walkValue(acc, x);
    return node->value(acc, x);
}

double VNAdvancedTerm::walkValue(double acc, double x)
{
    m_accumulator = acc;
    double v;
    if (m_subTerm)
        v = walk(m_subTerm, acc, x);
    else if (VNValue* source = sourceValue())
        v = source->getValue(shiftIndex());
    else
        v = x;
    if (m_functionHandler) {
        if (VNAbstractSignal* s = owner())
            s->setFreeVariable(x);
        v = m_functionHandler(this, v, x);
        if (std::isnan(v) && (m_function == FN_DELAY || m_function == FN_WAIT))
            return VNNaN;
    }
    const double u = polynomialFunc(v);
    if (const OperatorHandler_t handler = m_operatorHandler)
        (static_cast<VNBasicTerm*>(this)->*handler)(m_accumulator, u);
    return m_next ? walk(m_next, m_accumulator, x) : m_accumulator;
}

double VNAdvancedTerm::fakeValue(double acc, double x, VNValue* standIn, double shift)
{
    m_accumulator = acc;
    double v;
    if (m_subTerm) {
        v = m_subTerm->fakeValue(acc, x, standIn, shift);
    } else if (VNValue* source = sourceValue()) {
        if (source == standIn) {
            v = x;
        } else {
            double s = shift + (m_shiftTerm ? m_shiftTerm->value(0, 0) : 0.0);
            s = std::trunc(s);
            const int index = std::isfinite(s) ? int(std::max<double>(INT_MIN, std::min<double>(INT_MAX, s))) : 0;
            v = source->getValue(index);
        }
    } else {
        v = x;
    }
    if (m_function == FN_DELAY) {
        // A delay suspends the what-if chain: while it waits nothing comes
        // out; otherwise the value reached so far (for "->") stands. Queuing
        // the delay itself belongs to the delay queue.
        if (m_flag)
            return VNNaN;
        return m_operation == OP_SEQUENCE ? m_accumulator : VNNaN;
    }
    if (m_function == FN_WAIT && !(v >= VNLSB))
        return VNNaN;
    if (m_functionHandler && m_function != FN_ROLLAVG) {
        if (VNAbstractSignal* s = owner())
            s->setFreeVariable(x);
        v = m_functionHandler(this, v, x);
        if (std::isnan(v) && m_function == FN_WAIT)
            return VNNaN;
    }
    const double u = polynomialFunc(v);
    if (m_operation == OP_QUERY || m_operation == OP_ALTERNATIVE)
        return u;
    if (const OperatorHandler_t handler = m_operatorHandler)
        (static_cast<VNBasicTerm*>(this)->*handler)(m_accumulator, u);
    return m_next ? m_next->fakeValue(m_accumulator, x, standIn, shift) : m_accumulator;
}

int VNAdvancedTerm::findShift()
{
    double s = 0;
    const bool held = heldshift::take(this, &s);
    if (!m_shiftTerm)
        return 0;
    // The operand read of this evaluation ran the chain already.
    if (!held)
        s = m_shiftTerm->value(0, 0);
    if (!std::isfinite(s))
        return 0;
    if (s > 0) {
        int interval = 0;
        if (VNValue* source = sourceValue())
            interval = source->getInterval();
        if (interval == 0)
            if (VNAbstractSignal* o = owner())
                interval = o->getInterval();
        if (interval == 0)
            interval = 1000;
        s = -s / interval;
    }
    s = std::trunc(s);
    return int(std::max<double>(INT_MIN, std::min<double>(INT_MAX, s)));
}

void VNAdvancedTerm::timedOut(double x)
{
    VNBasicTerm::timedOut(x);
}

void VNAdvancedTerm::reEvaluate() {}

void VNAdvancedTerm::enableDelay(bool enable)
{
    enableQueuedDelay(this, enable);
}

bool VNAdvancedTerm::isTransient()
{
    return m_function == FN_WHEN;
}

bool VNAdvancedTerm::isSignal()
{
    return !m_next && !m_subTerm && m_function == FN_NONE && !m_profile && !m_shiftTerm &&
           m_polynomial.empty() && m_operation == OP_REPLACE && m_power == 1 && m_coefficient == 1 &&
           !(m_exponent < 0) && sourceSignal();
}

// ---- Coefficients ----------------------------------------------------------------------------------------

static bool readsSignal(const VNBasicTerm* node, VNAbstractSignal* s)
{
    return !s || node->m_source.data() == static_cast<QObject*>(s);
}

double VNAdvancedTerm::getCoefficient(int power, VNAbstractSignal* s)
{
    if (power >= 0 && power <= m_power && m_function == FN_NONE && readsSignal(this, s)) {
        if (power == m_power)
            return m_coefficient;
        if (size_t(power) < m_polynomial.size())
            return m_polynomial[size_t(power)];
    }
    if (m_next) {
        const double c = m_next->getCoefficient(power, s);
        if (!std::isnan(c))
            return c;
    }
    if (m_subTerm)
        return m_subTerm->getCoefficient(power, s);
    return VNNaN;
}

void VNAdvancedTerm::changeCoefficient(double value, int power, VNAbstractSignal* s)
{
    if (power >= 0 && power <= m_power && readsSignal(this, s)) {
        if (power == m_power) {
            m_coefficient = value;
        } else if (m_function == FN_NONE && m_power <= MaxPolynomialDegree) {
            if (m_polynomial.size() != size_t(m_power))
                m_polynomial.resize(size_t(m_power), 0.0);
            m_polynomial[size_t(power)] = value;
        }
    }
    if (s && m_subTerm)
        m_subTerm->changeCoefficient(value, power, s);
    if (m_next)
        m_next->changeCoefficient(value, power, s);
}

// ---- Lookup curves ----------------------------------------------------------------------------------------

VNProfile* VNAdvancedTerm::findCalibration(VNAbstractSignal* s)
{
    if (!s)
        return nullptr;
    if (m_function == FN_CUSTOM && m_profile && contains(static_cast<VNValue*>(s), false))
        return m_profile.data();
    if (m_subTerm)
        if (VNProfile* p = m_subTerm->findCalibration(s))
            return p;
    if (m_parameters)
        for (VNBasicTerm* n : *m_parameters)
            if (VNProfile* p = n->findCalibration(s))
                return p;
    if (m_next)
        return m_next->findCalibration(s);
    return nullptr;
}

VNBasicTerm* VNAdvancedTerm::extractCalibration(VNProfile*& profile)
{
    profile = nullptr;
    if (m_operation != OP_REPLACE || m_function != FN_CUSTOM || m_coefficient != 1)
        return this;
    setPower(1);
    if (m_shiftTerm || m_next || !m_polynomial.empty() || !m_profile)
        return this;
    profile = m_profile.data();
    m_profile = nullptr;
    if (m_subTerm) {
        VNBasicTerm* sub = m_subTerm;
        m_subTerm = nullptr;
        delete this;
        return sub;
    }
    setFunction(FN_NONE);
    return this;
}

// ---- Calls -------------------------------------------------------------------------------------------------

bool VNAdvancedTerm::decodeFunction(const QString& name)
{
    // Built-in, then signal or attribute, then lookup-curve file.
    return VNFunctions::resolveCall(this, name);
}

QString VNAdvancedTerm::encodeFunction(bool html, bool withValues)
{
    if (m_function == FN_NONE)
        return VNBasicTerm::encodeFunction(html, withValues);

    QString name;
    if (m_function == FN_CUSTOM && m_profile) {
        name = m_profile->getFileName(true);
        name.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (name.isEmpty())
            name = functionName(FN_CUSTOM);
        // A profile that is a column of a table structure is followed by
        // "<" and the structure's name once table structures exist.
    } else {
        name = functionName(m_function);
    }
    QString out = html ? HTM_FUNC + name + HTM_CLOSE : name;

    const QString open = QStringLiteral("(");
    const QString close = QStringLiteral(")");
    // Calls that take targets print them, with their expressions when they
    // have some (assign(A=1,B=2), max(T)).
    if (needsSingleParameter()) {
        out += open;
        if (m_source)
            out += sourceText(html);
        else if (m_unresolvedName)
            out += *m_unresolvedName;
        else
            out += G_X;
        if (m_subTerm)
            out += G_EQUALS + m_subTerm->getEquation(html, withValues);
        if (m_parameters) {
            for (VNBasicTerm* p : *m_parameters) {
                out += QLatin1Char(',');
                if (p->m_source)
                    out += p->sourceText(html);
                else if (p->m_unresolvedName)
                    out += *p->m_unresolvedName;
                else
                    out += G_X;
                if (p->m_subTerm)
                    out += G_EQUALS + p->m_subTerm->getEquation(html, withValues);
            }
        }
        return out + close;
    }

    out += open;
    if (m_subTerm) {
        out += m_subTerm->getEquation(html, withValues);
    } else if (m_source) {
        out += sourceText(html);
        // The sample shift of a source read by an expression call is written
        // with the source, where it reads back as the same shift.
        if (m_shiftTerm && !needsSingleParameter())
            out += QLatin1Char('{') + m_shiftTerm->getEquation(html, withValues) + QLatin1Char('}');
    } else if (m_unresolvedName) {
        out += *m_unresolvedName;
    } else {
        // A call without an argument of its own reads x, also when its
        // exponent 0 makes a constant of it: "sin(x)^0".
        out += G_X;
    }
    return out + close;
}

} // namespace VNModel
