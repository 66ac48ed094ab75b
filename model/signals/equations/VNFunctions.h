// Built-in functions of equation nodes: the evaluation of each Function_t.
//
// A node (VNAdvancedTerm) takes the handler of its function once, when the
// function is set (VNBasicTerm::setFunction), and calls it on every
// evaluation with its operand: the value of its sub-term, the reading of its
// source or the free variable. The result then goes through the node's power
// step and operator. The node's fields (coefficient, flag, parameters,
// profile, window, owning signal, ...) are public, so a handler reads and
// updates whatever state its function keeps.
//
// Call resolution (resolveCall, which VNAdvancedTerm::decodeFunction uses):
// a built-in name first, then a signal or attribute of that name (the call
// becomes "assign" with the object as its target), then a lookup-curve file
// of that name under the working directory (the call becomes "custom" with
// the curve as the node's profile). A built-in name therefore hides a signal
// of the same name, and a signal hides a file. File names are taken relative
// to the working directory only: absolute names and names with a ".." part
// are refused, and so is a name whose real path (links followed) leaves the
// working directory. A "\" in a name stands for "/" (the printer writes
// sub-directories that way, since "/" is an operator in equations).
//
// Functions whose work is built elsewhere call hooks that are marked below;
// until that work exists they return NaN (no value) or do nothing.
#pragma once

#include "VNEquationTypes.h"

#include <QString>

namespace VNModel {

class VNAbstractSignal;
class VNAdvancedTerm;

// Computes one built-in function of node. operand is the node's operand,
// freeVariable the free variable x the chain is being evaluated for.
typedef double (*FunctionHandler_t)(VNAdvancedTerm* node, double operand, double freeVariable);

class VNFunctions
{
public:
    // The handler of fn; null for FN_NONE and for numbers outside Function_t.
    static FunctionHandler_t handler(Function_t fn);

    // ---- Call resolution -----------------------------------------------------------
    // Resolves the call name into node (its function, and its target or
    // lookup curve); false, with the function none, when the name is neither
    // a built-in, a signal or attribute, nor a readable lookup-curve file.
    static bool resolveCall(VNAdvancedTerm* node, const QString& name);
    // The absolute path of the lookup-curve file that name refers to, or an
    // empty text when the name is refused or no such file exists.
    static QString lookupCurvePath(const QString& name);

    // ---- Stateless functions ----------------------------------------------------------
    static double absFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double logFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double lnFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double expFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // c^(x - 1), c the node's coefficient; the power step multiplies by c
    // once more, so c·pow(x) gives c^x.
    static double powFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double sinFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double cosFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double tanFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double asinFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double acosFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double atanFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // Triangle wave of period 2π between -1 and 1.
    static double triangFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // Uniform over [-x, x].
    static double randFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // The node's power step applied to the operand (applied again after).
    static double polynomialFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // (x - lo) / (hi - lo) over the target's valid range; x without a target.
    static double percFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // The node's lookup curve read at x when it holds two samples or more; x otherwise.
    static double customFunc(VNAdvancedTerm* node, double x, double freeVariable);

    // ---- Conditional functions (branches in the node's parameters) ------------------------
    static double ifFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // Edge-triggered: fires once per rising edge of the condition.
    static double whenFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double whileFunc(VNAdvancedTerm* node, double x, double freeVariable);

    // ---- Assignment and activation --------------------------------------------------------
    static double assignFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double activeFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double inactiveFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double activateFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double deactivateFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double resetFunc(VNAdvancedTerm* node, double x, double freeVariable);
    // Logs the target signal's value, or one line of the table structure
    // the unresolved name names; x.
    static double recordFunc(VNAdvancedTerm* node, double x, double freeVariable);

    // ---- Window statistics, rolling average, low-pass filter (VNWindowStatistics) ----------
    static double maxFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double minFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double avgFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double rollAvgFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double medianFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double difFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double slopeFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double stabFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double butterworthFunc(VNAdvancedTerm* node, double x, double freeVariable);

    // ---- Delays, waits, user input and display (VNTermDelays) ---------------------------
    static double delayFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double waitFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double userFunc(VNAdvancedTerm* node, double x, double freeVariable);
    static double displayFunc(VNAdvancedTerm* node, double x, double freeVariable);

    // ---- Hooks into signals and tables --------------------------------------------------------
    // Whether signal is active (runs and accepts computed updates).
    static bool isSignalActive(VNAbstractSignal* signal);
    // Appends the signal's current value to its log file.
    static void saveSignalValue(VNAbstractSignal* signal);
    // Makes the table structure called name write one log line now; false
    // when there is no such structure.
    static bool recordStructure(const QString& name);
};

} // namespace VNModel
