// The function-capable equation node: every node the system makes is one
// (or a condition, which derives from it).
//
// On top of VNBasicTerm it evaluates the built-in function of the node
// (through the handler that VNFunctions gives for its Function_t) and the
// power step (coefficient, exponent, polynomial), resolves and prints calls,
// and reads and changes coefficients and lookup curves for the signals.
//
// Hooks for later work: the delay queue (destruction of a waiting "delay"
// node, timedOut, enableDelay) and the condition listeners (destruction
// withdraws the node from the signals it listens to) are marked where they go.
#pragma once

#include "VNBasicTerm.h"

#include <atomic>

namespace VNModel {

class VNAdvancedTerm;
class VNTermProgram;

// One pending delay of the delay queue (VNTermDelays.cpp).
struct VNTimer {
    VNAdvancedTerm* node; // the "delay" (or answered "user"/"display") node to resume, not owned
    qint64 due;           // ms of model time
    double value;         // the chain's accumulator when the node was reached
    bool active;          // an inactive entry is skipped and kept
    quint64 serial;       // order of registration; a pass handles only older entries
};

class VNAdvancedTerm : public VNBasicTerm
{
public:
    explicit VNAdvancedTerm(VNAbstractSignal* owner);
    ~VNAdvancedTerm() override;

    void clear() override;
    VNProfile* findCalibration(VNAbstractSignal* s) override;
    // Operand, function, power step, operator, then the next node; run
    // through the chain's compiled form (VNTermProgram).
    double value(double acc, double x) override;
    // The same evaluation walked node by node through the tree, without the
    // compiled form; the reference the compiled form is held to.
    double walkValue(double acc, double x);
    double fakeValue(double acc, double x, VNValue* standIn, double shift) override;
    // The shift term as a window: a time span in ms (> 0) becomes a negative
    // sample count of the source's (else the owner's, else 1000 ms) interval.
    int findShift() override;
    void timedOut(double x) override;
    void changeCoefficient(double value, int power, VNAbstractSignal* s) override;
    double getCoefficient(int power, VNAbstractSignal* s) override;
    bool isSignal() override;
    bool isTransient() override;
    VNBasicTerm* extractCalibration(VNProfile*& profile) override;
    void reEvaluate() override;
    void enableDelay(bool enable) override;
    // Built-in name, else a signal or attribute ("assign"), else an existing
    // file under the working directory ("custom"); false when none.
    bool decodeFunction(const QString& name) override;
    QString encodeFunction(bool html, bool withValues) override;
    bool needsSingleParameter() override;

    // The power step: c * v^n (+ polynomial), or c * v^e for a non-integral
    // exponent. Also the computation of "poly".
    double polynomialFunc(double v);

    // Whether a call of fn takes target names instead of an expression.
    static bool needsSingleParameter(Function_t fn);

    // Range of the chain with the function and the power step (VNTermRange.cpp).
    VNRange range(VNRange acc, VNPairedRange* p, VNBasicTerm* stop) override;
    // The range of the node's power step (polynomial) over the operand range x.
    VNRange polynomialRange(VNRange x);
    // Substitution with functions (VNTermSimplify.cpp).
    void cleanup(VNValue* v, double x) override;

    // ---- Delay queue (VNTermDelays.cpp) ---------------------------------------
    // ms_delays holds owned entries in ascending order of due time (equal due
    // times in order of registration). It is changed only under waitLock();
    // the clock resumes the chains without it.
    // Queues node to be resumed with value delay ms of model time from now.
    static void registerDelay(VNAdvancedTerm* node, double delay, double value);
    // Takes every entry of node out of the queue (and withdraws any pending
    // on-screen entry or confirmation of node); the node's destructor calls it.
    static void unregisterDelay(VNAdvancedTerm* node);
    // Resumes every active entry due at model time now that was queued before
    // the pass began; later entries wait for the next pass. A thread that
    // deletes a node meanwhile waits in unregisterDelay until the node's
    // chain has run.
    static void processDelays(qint64 now);
    // On a "delay" node, makes its queued entries active or inactive.
    static void enableQueuedDelay(VNAdvancedTerm* node, bool enable);
    // Whether node has an entry in the queue.
    static bool isDelayQueued(const VNAdvancedTerm* node);
    static QList<VNTimer*> ms_delays;

    using VNBasicTerm::changeCoefficient;
    using VNBasicTerm::cleanup;

private:
    // The compiled form of the chain from this node (VNTermProgram), made on
    // the first evaluation and again after the tree's shape changed; owned,
    // with the forms it replaced.
    std::atomic<VNTermProgram*> m_program{nullptr};
    // Compiles the chain again; the form now in use.
    VNTermProgram* compileProgram();
};

} // namespace VNModel
