// Built-in functions of equation nodes and the resolution of call names.
#include "VNFunctions.h"

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNCalibrationCurve.h"
#include "VNConstants.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNTermKeyboard.h"
#include "VNUTFCodec.h"
#include "VNValue.h"
#include "VNWindowStatistics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace VNModel {

// ---- Table ---------------------------------------------------------------------------------------

// Indexed by Function_t; entry 0 is "no function".
static const FunctionHandler_t s_handlers[] = {
    nullptr,                         // FN_NONE
    &VNFunctions::absFunc,           // FN_ABS
    &VNFunctions::maxFunc,           // FN_MAX
    &VNFunctions::minFunc,           // FN_MIN
    &VNFunctions::avgFunc,           // FN_AVG
    &VNFunctions::rollAvgFunc,       // FN_ROLLAVG
    &VNFunctions::medianFunc,        // FN_MEDIAN
    &VNFunctions::difFunc,           // FN_DIF
    &VNFunctions::slopeFunc,         // FN_SLOPE
    &VNFunctions::stabFunc,          // FN_STABLE
    &VNFunctions::percFunc,          // FN_PERC
    &VNFunctions::activeFunc,        // FN_ACTIVE
    &VNFunctions::inactiveFunc,      // FN_INACTIVE
    &VNFunctions::delayFunc,         // FN_DELAY
    &VNFunctions::waitFunc,          // FN_WAIT
    &VNFunctions::ifFunc,            // FN_IF
    &VNFunctions::whenFunc,          // FN_WHEN
    &VNFunctions::whileFunc,         // FN_WHILE
    &VNFunctions::logFunc,           // FN_LOG
    &VNFunctions::lnFunc,            // FN_LN
    &VNFunctions::expFunc,           // FN_EXP
    &VNFunctions::powFunc,           // FN_POW
    &VNFunctions::sinFunc,           // FN_SIN
    &VNFunctions::cosFunc,           // FN_COS
    &VNFunctions::tanFunc,           // FN_TAN
    &VNFunctions::asinFunc,          // FN_ASIN
    &VNFunctions::acosFunc,          // FN_ACOS
    &VNFunctions::atanFunc,          // FN_ATAN
    &VNFunctions::triangFunc,        // FN_TRIANG
    &VNFunctions::assignFunc,        // FN_ASSIGN
    &VNFunctions::resetFunc,         // FN_RESET
    &VNFunctions::activateFunc,      // FN_ACTIVATE
    &VNFunctions::deactivateFunc,    // FN_DEACTIVATE
    &VNFunctions::butterworthFunc,   // FN_BUTTERWORTH
    &VNFunctions::polynomialFunc,    // FN_POLY
    &VNFunctions::randFunc,          // FN_RAND
    &VNFunctions::userFunc,          // FN_USER
    &VNFunctions::displayFunc,       // FN_DISPLAY
    &VNFunctions::customFunc,        // FN_CUSTOM
    &VNFunctions::recordFunc,        // FN_RECORD
};
// Catches a missing or an extra entry only: two swapped handlers have the same signature and would
// still compile.
static_assert(sizeof(s_handlers) / sizeof(s_handlers[0]) == FN_RECORD + 1,
              "one handler per function, in Function_t order");

FunctionHandler_t VNFunctions::handler(Function_t fn)
{
    // Compared as int, so that a number outside the enumeration gives null instead of reading past
    // the table.
    if (int(fn) <= FN_NONE || int(fn) > FN_RECORD)
        return nullptr;
    return s_handlers[fn];
}

// ---- Call resolution -------------------------------------------------------------------------------

QString VNFunctions::lookupCurvePath(const QString& name)
{
    QString relative = name.trimmed();
    // Done before the path is split, so that ".." is also found between backslashes: "a\..\b"
    // becomes "a/../b" and is refused below.
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.isEmpty() || QDir::isAbsolutePath(relative))
        return QString();
    // Whole components are compared: "a..b" is a valid name, while "x/../y" is refused even though
    // it would stay inside the directory.
    const QStringList parts = relative.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return QString();

    const QDir current = QDir::current();
    const QFileInfo info(current.filePath(relative));
    if (!info.exists() || !info.isFile() || !info.isReadable())
        return QString();
    // Links may not lead out of the working directory either.
    if (!VNCalibrationCurve::isInside(info.filePath(), current))
        return QString();
    // Absolute, so that the result keeps naming the same file if the working directory changes
    // later.
    return info.absoluteFilePath();
}

// Gives node a new profile, releasing the one it had.
static void replaceProfile(VNAdvancedTerm* node, VNProfile* profile)
{
    // Setting the profile the node already holds must not release it, or the node would be left
    // with a released one.
    if (node->m_profile && node->m_profile.data() != profile)
        VNProfile::release(node->m_profile);
    node->m_profile = profile;
}

// The order settles name clashes: a signal called "max" cannot be assigned to by that name,
// because the built-in is found first, and a signal hides a curve file of the same name. When
// nothing matches, the node has been set to FN_NONE.
bool VNFunctions::resolveCall(VNAdvancedTerm* node, const QString& name)
{
    // 1. A built-in function.
    const Function_t fn = VNBasicTerm::functionByName(name);
    if (fn != FN_NONE) {
        node->setFunction(fn);
        // A profile already on the node is kept, along with whatever it holds; only a node without
        // one gets a new profile here.
        if (VNBasicTerm::ms_functionsWithProfiles.value(fn, false) && !node->m_profile) {
            if (node->m_shiftTerm) {
                const int window = node->findShift();
                // Twice the length of a negative shift: -50 gives 100, while zero or a positive
                // shift gives 0. The product is formed in long long because -1500000000 doubled
                // does not fit an int, though 3000000000 fits an unsigned.
                const unsigned depth = window < 0 ? unsigned(-2LL * window) : 0u;
                replaceProfile(node, new VNProfile(nullptr, depth));
            } else {
                replaceProfile(node, new VNProfile(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString()));
            }
        }
        return true;
    }

    // 2. A signal, else an attribute: an assignment to it.
    node->setFunction(FN_NONE);
    if (VNValue* target = VNBasicTerm::findSignal(name, nullptr)) {
        node->setFunction(FN_ASSIGN);
        node->m_source = target;
        return true;
    }

    // 3. A lookup-curve file under the working directory.
    const QString path = lookupCurvePath(name);
    if (!path.isEmpty()) {
        node->setFunction(FN_CUSTOM);
        replaceProfile(node, new VNProfile(nullptr, path, nullptr, nullptr, INTERPOLATION_LINEAR));
        return true;
    }
    return false;
}

// ---- Stateless functions -------------------------------------------------------------------------------

double VNFunctions::absFunc(VNAdvancedTerm*, double x, double)
{
    return std::fabs(x);
}

double VNFunctions::logFunc(VNAdvancedTerm*, double x, double)
{
    // Base ten, while "ln" is the natural logarithm. As usual in floating point, 0 gives minus
    // infinity and a negative x gives NaN.
    return std::log10(x);
}

double VNFunctions::lnFunc(VNAdvancedTerm*, double x, double)
{
    return std::log(x);
}

double VNFunctions::expFunc(VNAdvancedTerm*, double x, double)
{
    return std::exp(x);
}

double VNFunctions::powFunc(VNAdvancedTerm* node, double x, double)
{
    // One factor of the coefficient is left out: coefficient 2 and x = 4 give 2^3 = 8, which one
    // more multiplication by the coefficient turns into 2^4 = 16.
    return std::pow(node->m_coefficient, x - 1);
}

double VNFunctions::sinFunc(VNAdvancedTerm*, double x, double)
{
    return std::sin(x);
}

double VNFunctions::cosFunc(VNAdvancedTerm*, double x, double)
{
    return std::cos(x);
}

double VNFunctions::tanFunc(VNAdvancedTerm*, double x, double)
{
    return std::tan(x);
}

double VNFunctions::asinFunc(VNAdvancedTerm*, double x, double)
{
    // The result is in radians; an x outside -1 to 1 gives NaN, as it does in acosFunc.
    return std::asin(x);
}

double VNFunctions::acosFunc(VNAdvancedTerm*, double x, double)
{
    return std::acos(x);
}

double VNFunctions::atanFunc(VNAdvancedTerm*, double x, double)
{
    return std::atan(x);
}

double VNFunctions::triangFunc(VNAdvancedTerm*, double x, double)
{
    // fmod keeps the sign of x, so a negative x stays on the first branch
    // while the quotient is at most 1.
    const double pi = 3.14159265358979323846;
    // For x from 0 up, t counts quarter periods from 0 to just below 4. So pi/2 gives t = 1 and
    // returns 1, pi gives 2 and returns 0, and 7*pi/4 gives 3.5 and returns -0.5.
    const double t = std::fmod(x, 2 * pi) / (pi / 2);
    if (t <= 1)
        return t;
    if (t <= 3)
        return 2 - t;
    return t - 4;
}

double VNFunctions::randFunc(VNAdvancedTerm*, double x, double)
{
    const double r = double(std::rand());
    return (2 * r / 2147483647.0 - 1) * x;
}

double VNFunctions::polynomialFunc(VNAdvancedTerm* node, double x, double)
{
    return node->polynomialFunc(x);
}

double VNFunctions::percFunc(VNAdvancedTerm* node, double x, double)
{
    VNValue* target = node->sourceValue();
    if (!target)
        return x;
    const double a = target->getMinimum();
    const double b = target->getMaximum();
    // The limits may be given in either order. The result is a fraction, not a percentage, and is
    // not clamped: with limits 20 and 120, an x of 70 gives 0.5 and 145 gives 1.25.
    const double lo = std::fmin(a, b);
    const double hi = std::fmax(a, b);
    return (x - lo) / (hi - lo);
}

double VNFunctions::customFunc(VNAdvancedTerm* node, double x, double)
{
    // A missing value has no place on a curve (a lookup would give an end).
    if (std::isnan(x))
        return x;
    VNProfile* curve = node->m_profile.data();
    // A curve needs two points to interpolate between; with fewer, or with no profile, x passes
    // unchanged.
    if (curve && curve->getCount() > 1)
        return curve->getValue(x);
    return x;
}

// ---- Conditional functions --------------------------------------------------------------------------------

static bool isTrue(double x)
{
    // NaN compares false, so a missing value counts as not true in "if", "when" and "while" alike.
    return x > VNLSB;
}

static int branchCount(VNAdvancedTerm* node)
{
    return node->m_parameters ? int(node->m_parameters->size()) : 0;
}

// Branch k evaluated for the free variable of the call.
static double branch(VNAdvancedTerm* node, int k, double freeVariable)
{
    // Neither m_parameters nor k is checked here, so callers must ask branchCount first. The
    // branch starts from an accumulator of 0 and does not see the value the calling chain has
    // built up.
    return node->m_parameters->at(k)->value(0, freeVariable);
}

// Only the chosen branch is evaluated, so assignments or other effects in the one not taken do not
// happen. Without branches x itself is the result; a false call with a single branch gives the
// neutral value of the node's operator.
double VNFunctions::ifFunc(VNAdvancedTerm* node, double x, double freeVariable)
{
    const bool truth = isTrue(x);
    node->m_flag = truth;
    const int branches = branchCount(node);
    if (branches == 0)
        return x;
    if (truth)
        return branch(node, 0, freeVariable);
    if (branches >= 2)
        return branch(node, 1, freeVariable);
    return VNBasicTerm::neutralValue(node->m_operation);
}

double VNFunctions::whenFunc(VNAdvancedTerm* node, double x, double freeVariable)
{
    const bool truth = isTrue(x);
    // Must be read before m_flag is overwritten, since the flag still holds the truth of the
    // previous evaluation. For the sequence false, true, true, false, true the trigger fires at
    // the second and the fifth evaluation. A NaN in between counts as false and arms it again.
    const bool trigger = !node->m_flag && truth;
    node->m_flag = truth;
    const int branches = branchCount(node);
    // The infinities read as plainly true or false to whatever tests the result against a
    // threshold.
    if (branches == 0)
        return trigger ? VNInfinity : -VNInfinity;
    if (trigger)
        return branch(node, 0, freeVariable);
    // Reached on every evaluation without a rising edge, thus also while x stays true, and not
    // only when it is false.
    if (branches >= 2)
        return branch(node, 1, freeVariable);
    return VNBasicTerm::neutralValue(node->m_operation);
}

// Acts on the level, where whenFunc acts on the edge: the first branch runs once at each
// evaluation that finds x true. There is no loop in here; repetition comes from the node being
// evaluated again.
double VNFunctions::whileFunc(VNAdvancedTerm* node, double x, double freeVariable)
{
    const bool truth = isTrue(x);
    node->m_flag = truth;
    const int branches = branchCount(node);
    if (branches == 0)
        return truth ? VNNaN : x;
    if (truth) {
        branch(node, 0, freeVariable); // for its effects
        return VNNaN;
    }
    if (branches >= 2)
        return branch(node, 1, freeVariable);
    return VNBasicTerm::neutralValue(node->m_operation);
}

// ---- Assignment ------------------------------------------------------------------------------------------------

double VNFunctions::assignFunc(VNAdvancedTerm* node, double x, double freeVariable)
{
    // All parameters are evaluated before this call writes its own targets, so their equations
    // read those targets as they stood before. Each result waits in the parameter's m_accumulator
    // for the second loop.
    if (node->m_parameters)
        for (VNBasicTerm* p : *node->m_parameters)
            p->value(node->m_accumulator, freeVariable);

    // Gives 1 for a plain assignment, 0 when the argument starts with "~", and 4 more when the
    // next node is joined by "&": "~" together with "&" gives 4, "&" alone gives 5.
    int flags = (node->m_subTerm && node->m_subTerm->m_operation == OP_REQUEST) ? 0 : 1;
    if (node->m_next && node->m_next->m_operation == OP_AND)
        flags += 4;

    // x is written only if the call has an argument of its own. In the loop below, a parameter
    // that names no target was still evaluated above but is not written anywhere.
    if (node->m_subTerm)
        if (VNValue* target = node->sourceValue())
            target->setValue(x, flags);
    if (node->m_parameters)
        for (VNBasicTerm* p : *node->m_parameters)
            if (VNValue* target = p->sourceValue())
                target->setValue(p->m_accumulator, flags);

    // Inside a chain the assigned value is passed on. Only a last node joined by "->" or "~" ends
    // in NaN, so that it leaves no value behind.
    if (node->m_next)
        return x;
    if (node->m_operation == OP_SEQUENCE || node->m_operation == OP_REQUEST)
        return VNNaN;
    return x;
}

// ---- Activation ---------------------------------------------------------------------------------------------------

// The signal an activation function acts on: the target when it is a signal
// (an attribute counts as no target), else the owning signal.
static VNAbstractSignal* activationTarget(VNAdvancedTerm* node)
{
    if (VNAbstractSignal* s = node->sourceSignal())
        return s;
    return node->owner();
}

double VNFunctions::activeFunc(VNAdvancedTerm* node, double, double)
{
    VNAbstractSignal* s = activationTarget(node);
    // With neither a target nor an owner the answer is "not active", and inactiveFunc then gives
    // plus infinity, so the two always stay opposites.
    return (s && isSignalActive(s)) ? VNInfinity : -VNInfinity;
}

double VNFunctions::inactiveFunc(VNAdvancedTerm* node, double, double)
{
    VNAbstractSignal* s = activationTarget(node);
    return (s && isSignalActive(s)) ? -VNInfinity : VNInfinity;
}

// Result of the run-control functions: 0 inside a chain, NaN at its end.
static double runControlResult(VNAdvancedTerm* node)
{
    return node->m_next ? 0.0 : VNNaN;
}

double VNFunctions::activateFunc(VNAdvancedTerm* node, double, double)
{
    // If there is no signal to act on, nothing is started but the result is the same, so the chain
    // goes on either way. The same holds for deactivateFunc and resetFunc.
    if (VNAbstractSignal* s = activationTarget(node))
        s->Continue();
    return runControlResult(node);
}

double VNFunctions::deactivateFunc(VNAdvancedTerm* node, double, double)
{
    if (VNAbstractSignal* s = activationTarget(node))
        s->Stop(false);
    return runControlResult(node);
}

double VNFunctions::resetFunc(VNAdvancedTerm* node, double, double)
{
    if (VNAbstractSignal* s = activationTarget(node))
        s->Reset(VNNaN);
    return runControlResult(node);
}

double VNFunctions::recordFunc(VNAdvancedTerm* node, double x, double)
{
    // A signal takes precedence; a name that was not resolved is tried as the name of a profile
    // structure. The outcome of recordStructure is dropped, so x passes through even if no such
    // structure exists.
    if (VNAbstractSignal* s = node->sourceSignal())
        saveSignalValue(s);
    else if (node->m_unresolvedName)
        recordStructure(*node->m_unresolvedName);
    return x;
}

// ---- Window statistics, rolling average, low-pass filter ---------------------------------------------------------
// They keep a sample history in the node's profile (VNWindowStatistics).

double VNFunctions::maxFunc(VNAdvancedTerm* node, double x, double)
{
    // Seven handlers make this same call and pass nothing but the node and x, so which statistic
    // is computed has to follow from the node, not from the handler that was called.
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::minFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::avgFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::rollAvgFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::rollingAverage(node, x);
}

double VNFunctions::medianFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::difFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::slopeFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::stabFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::statistic(node, x);
}

double VNFunctions::butterworthFunc(VNAdvancedTerm* node, double x, double)
{
    return VNWindowStatistics::butterworth(node, x);
}

// ---- Hooks ---------------------------------------------------------------------------------------------------------
// Delays, waits, user input and display suspend an evaluation; the delay
// queue and the operator prompts are in VNTermDelays.cpp.

double VNFunctions::delayFunc(VNAdvancedTerm* node, double x, double)
{
    // Makes the test and the setting of m_flag one step, so that two threads cannot both queue the
    // node. While the flag is set, further evaluations return NaN and their x is not queued.
    std::lock_guard<QRecursiveMutex> guard(VNBasicTerm::waitLock());
    if (node->m_flag)
        return VNNaN;
    // Waiting before the entry exists: a due entry may be resumed by the
    // clock as soon as it is queued.
    node->m_flag = true;
    VNAdvancedTerm::registerDelay(node, x, node->m_accumulator);
    return VNNaN;
}

double VNFunctions::waitFunc(VNAdvancedTerm*, double x, double)
{
    // Nothing is queued and no flag is set: the wait ends when a later evaluation brings a large
    // enough x. A value of exactly VNLSB passes here, though isTrue would call it false.
    return x < VNLSB ? VNNaN : x;
}

double VNFunctions::userFunc(VNAdvancedTerm* node, double, double)
{
    std::lock_guard<QRecursiveMutex> guard(VNBasicTerm::waitLock());
    if (node->m_flag)
        return VNNaN;
    // Set before the keyboard opens: the lock is recursive, so a new evaluation from the same
    // thread would get through it and must be stopped by the flag.
    node->m_flag = true;
    termKeyboard.open(node);
    return VNNaN;
}

double VNFunctions::displayFunc(VNAdvancedTerm* node, double x, double)
{
    QString name;
    if (node->m_unresolvedName) {
        name = *node->m_unresolvedName;
    } else if (QObject* source = node->m_source.data()) {
        name = source->objectName();
        // Kept for later evaluations, which take the first branch above; a source renamed
        // afterwards is therefore still shown under its old name.
        node->m_unresolvedName = new QString(name);
    }
    if (name.isEmpty())
        return x;

    std::lock_guard<QRecursiveMutex> guard(VNBasicTerm::waitLock());
    // Waiting for the operator: the dialog is already up.
    if (node->m_flag)
        return VNNaN;

    QString message;
    QString picture;
    // A final "." marks text as well: "Close the valve." is normally no file, so opening it fails
    // and the sentence itself becomes the message. The test is case-sensitive, so a name ending in
    // ".TXT" is taken as a picture.
    if (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1Char('.'))) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            message = VNUTFCodec::fromBytes(file.readAll());
        else
            message = name;
    } else {
        picture = name;
    }

    // "OK" gives 0: the chain goes on from what the node's operator makes of
    // it. For "->" the resumption applies the operator itself.
    const double u = node->polynomialFunc(0);
    // Worked out now, since the chain is left here and resumes later from this number. With an
    // accumulator of 5 and u = 0, "+" resumes at 5 and "*" at 0; a node without an operator
    // handler keeps the 5.
    double resume = node->m_accumulator;
    if (node->m_operation == OP_SEQUENCE)
        resume = u;
    else if (const auto handler = node->m_operatorHandler)
        (static_cast<VNBasicTerm*>(node)->*handler)(resume, u);

    const QString title = node->owner() ? node->owner()->objectName() : QString();
    if (!VNTermKeyboard::confirm(node, title, message, picture, resume))
        return 0; // no screen to ask on: taken as confirmed
    // Set only once the question is up: if confirm returned false with the flag set, later
    // evaluations would wait for an answer that cannot come. The lock, still held, keeps other
    // threads from asking in between.
    node->m_flag = true;
    return VNNaN;
}

bool VNFunctions::isSignalActive(VNAbstractSignal* signal)
{
    // The signal must not be null; activeFunc and inactiveFunc test it before they call.
    return signal->isActive();
}

void VNFunctions::saveSignalValue(VNAbstractSignal* signal)
{
    signal->saveValue();
}

bool VNFunctions::recordStructure(const QString& name)
{
    VNProfileStructure* structure = VNProfileStructure::getStructure(name);
    if (!structure)
        return false;
    // The row is written in the structure's own thread, like its timer's.
    if (structure->thread() == QThread::currentThread())
        structure->onSample();
    else
        QMetaObject::invokeMethod(structure, "onSample", Qt::QueuedConnection);
    // In the queued case this means that the row was asked for, not that it has been written:
    // onSample runs when the event loop of the structure's thread gets to it.
    return true;
}

} // namespace VNModel
