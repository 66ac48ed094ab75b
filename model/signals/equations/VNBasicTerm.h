// Equation terms: one node of an equation chain.
//
// An equation (the definition of a computed signal, an inverse, a condition,
// a slew rate, a table column) is a chain of nodes linked by m_next. Each node
// holds an operator that combines the node's value with the value accumulated
// so far, a coefficient, an exponent and an operand: a source (a signal or an
// attribute), a parenthesised sub-chain, or the free variable x. The chain is
// evaluated strictly from left to right; grouping comes only from sub-chains.
//
// Every node the system makes is a VNAdvancedTerm (the function-capable node)
// or a condition; VNBasicTerm supplies the data, the operator tables, the
// parser (VNTermDecoder.cpp), the printer and the default of every virtual
// operation.
//
// Ownership: a node owns its following chain, its sub-term, its shift term,
// its parameter nodes, its arrays, its unresolved name and its profile.
// Deleting the first node deletes the whole tree; the destructor is virtual so
// that the clean-up of the derived class always runs. Sources and the owning
// signal are watched, not owned: their pointers become null when they go.
//
// Threads: trees are built, evaluated and changed under the locks of the
// signal that owns them. The waiting state of the nodes that suspend a chain
// ("delay", "user", "display") has a lock of its own, waitLock(). The static
// tables are filled before main runs and only read afterwards.
#pragma once

#include "VNBasicValue.h"
#include "VNEquationTypes.h"
#include "VNFunctions.h"
#include "VNRange.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <vector>

namespace VNModel {

// Equations keep a compiled form for evaluation (VNTermProgram), made from
// the shape of their trees. Every write of a field that shapes a tree goes
// through VNTermField, which counts it here; a compiled form made before the
// last write is made again before it is used.
struct VNEquationShape {
    static inline std::atomic<quint64> generation{1};
};
inline void noteEquationShapeChanged()
{
    VNEquationShape::generation.fetch_add(1, std::memory_order_relaxed);
}
inline quint64 equationShapeGeneration()
{
    return VNEquationShape::generation.load(std::memory_order_relaxed);
}

// A node field whose writes count as a change of the tree's shape. Reads
// are those of the plain field.
template <class T>
class VNTermField
{
public:
    VNTermField() : m_value() {}
    VNTermField(const T& v) : m_value(v) {}
    VNTermField(const VNTermField& other) : m_value(other.m_value) {}
    VNTermField& operator=(const T& v)
    {
        m_value = v;
        noteEquationShapeChanged();
        return *this;
    }
    VNTermField& operator=(const VNTermField& other) { return *this = other.m_value; }
    operator const T&() const { return m_value; }
    const T& get() const { return m_value; }
    T operator->() const { return m_value; }

private:
    T m_value;
};

// The source of a node: a guarded pointer whose assignments count as shape
// changes (see VNTermField).
class VNTermSource : public QPointer<QObject>
{
public:
    VNTermSource() = default;
    VNTermSource(const VNTermSource&) = delete;
    VNTermSource& operator=(QObject* object)
    {
        QPointer<QObject>::operator=(object);
        noteEquationShapeChanged();
        return *this;
    }
    VNTermSource& operator=(const QPointer<QObject>& other) { return *this = other.data(); }
    VNTermSource& operator=(const VNTermSource& other) { return *this = other.data(); }
    void clear() { *this = nullptr; }
};

// The polynomial (or filter) coefficients of a node: whether there are any
// is part of the tree's shape, so a change from none to some or back counts
// (see VNTermField). The values themselves are not counted.
class VNTermCoefficients : public std::vector<double>
{
public:
    VNTermCoefficients() = default;
    VNTermCoefficients(const VNTermCoefficients&) = delete;
    VNTermCoefficients& operator=(const std::vector<double>& other) { return change([&] { base() = other; }); }
    VNTermCoefficients& operator=(const VNTermCoefficients& other) { return *this = other.base(); }
    void assign(size_t n, double v) { change([&] { base().assign(n, v); }); }
    template <class It>
    void assign(It first, It last)
    {
        change([&] { base().assign(first, last); });
    }
    void resize(size_t n, double v = 0.0) { change([&] { base().resize(n, v); }); }
    void clear() { change([&] { base().clear(); }); }
    void swap(VNTermCoefficients& other)
    {
        const bool mine = empty();
        const bool theirs = other.empty();
        base().swap(other.base());
        if (mine != theirs)
            noteEquationShapeChanged();
    }

private:
    std::vector<double>& base() { return *this; }
    const std::vector<double>& base() const { return *this; }
    template <class F>
    VNTermCoefficients& change(F f)
    {
        const bool before = empty();
        f();
        if (empty() != before)
            noteEquationShapeChanged();
        return *this;
    }
};

class VNAbstractSignal;
class VNCollection;
class VNConditionalRange;
class VNPairedRange;
class VNProfile;
class VNScriptLocator;
class VNValue;

class VNBasicTerm : public VNBasicValue
{
public:
    // Combines the accumulator acc with the node's value u.
    typedef void (VNBasicTerm::*OperatorHandler_t)(double& acc, double u);

    // A cleared node belonging to owner (may be null).
    explicit VNBasicTerm(VNAbstractSignal* owner);
    // Deletes the following chain, the sub-term, the shift term and the
    // parameter nodes; releases the profile with deleteLater.
    ~VNBasicTerm() override;

    VNBasicTerm(const VNBasicTerm&) = delete;
    VNBasicTerm& operator=(const VNBasicTerm&) = delete;

    // ---- Virtual operations (base behaviour; VNAdvancedTerm refines most) ------
    // Resets every field of a fresh node; owned parts are forgotten, not freed.
    virtual void clear();
    // The lookup curve of a "custom" node reading s; null here.
    virtual VNProfile* findCalibration(VNAbstractSignal* s);
    // Chain evaluation from this node: acc is the accumulator handed to this
    // node, x the free variable. The result is the last node's accumulator.
    virtual double value(double acc, double x);
    // What-if evaluation: a source that is standIn (or no source) reads x,
    // other sources are read shift samples back.
    virtual double fakeValue(double acc, double x, VNValue* standIn, double shift);
    // Window of a windowed function from the shift term; 0 here.
    virtual int findShift();
    // End of a delay: finishes the chain after this node with x.
    virtual void timedOut(double x);
    // Guards the waiting state (m_flag) of "delay", "user" and "display"
    // nodes, the delay queue and the operator prompts (VNTermDelays.cpp). It
    // comes after every other lock and is held across no call that takes
    // another: a device's pass may reach a delay while it holds the device's
    // lock, and the clock holds the class lock of values while it resumes.
    static QRecursiveMutex& waitLock();
    // Sets the coefficient of the nodes whose integer power is power (and
    // whose source is s when s is given).
    virtual void changeCoefficient(double value, int power, VNAbstractSignal* s);
    // The coefficient of the first node whose integer power is power (and
    // whose source is s when s is given); NaN when none.
    virtual double getCoefficient(int power, VNAbstractSignal* s);
    // The equation is one plain signal.
    virtual bool isSignal();
    // No parameters, sub-term, shift or function, exponent 1 and a source.
    virtual bool isProportional();
    // Like terms: 0 when not alike, else 3 with equal and 2 with different
    // exponents; with merge, t (after this node) is folded into this node.
    virtual int isEquivalent(VNBasicTerm* t, bool merge);
    // isEquivalent(t, false) is 3 and the coefficients are equal.
    virtual bool isEqual(VNBasicTerm* t);
    // The first node is an edge-triggered "when" call.
    virtual bool isTransient();
    // Whether this node, or a node after it and before t, has parameters.
    virtual bool isBranched(VNBasicTerm* t);
    // Takes a lookup curve out of the equation; here: profile null, this node.
    virtual VNBasicTerm* extractCalibration(VNProfile*& profile);
    // Re-evaluation requested by a source (conditions); nothing here.
    virtual void reEvaluate();
    // Delay hook; nothing here.
    virtual void enableDelay(bool enable);
    // Resolves a call name; false here (no functions).
    virtual bool decodeFunction(const QString& name);
    // The operand text (and the call around it in VNAdvancedTerm).
    virtual QString encodeFunction(bool html, bool withValues);
    // Whether a call takes target names instead of an expression.
    virtual bool needsSingleParameter();

    // ---- Ranges (VNTermRange.cpp) --------------------------------------------------
    // The range of the chain from this node: acc is the range accumulated so
    // far, p the alternative whose ranges stand for the sources (null: every
    // source has its valid range). Without stop the node alone (its operator
    // not applied); with stop the nodes up to the one before stop, or to the
    // end of the chain when stop does not follow this node (so passing the
    // node itself walks the whole chain).
    virtual VNRange range(VNRange acc, VNPairedRange* p, VNBasicTerm* stop);
    // range({0, 0}, p, stop).
    VNRange getRange(VNBasicTerm* stop, VNPairedRange* p);
    // Splits the ranges of cr backwards through the operators of the chain
    // headed by this node; cr receives the result, whose list is returned
    // (owned by cr).
    virtual QList<VNPairedRange*> synthetiseRange(VNConditionalRange& cr);

    // ---- Simplification and solving (VNTermSimplify.cpp) ------------------------------
    // Replaces every read of v by the number x, folds what becomes constant,
    // then cleanup(); with v null only cleanup().
    virtual void cleanup(VNValue* v, double x);

    // ---- Setters -------------------------------------------------------------------
    // Sets the exponent and the integer power derived from it; exponent 0
    // drops the source.
    void setPower(double e);
    // Sets the operator and its handler.
    void setArithm(Operation_t op);
    // Sets the function and its handler (none for FN_NONE).
    void setFunction(Function_t fn);
    // The operator becomes its partner for solving for the other side.
    VNBasicTerm* reverseArithm();
    // Logical negation of this node (and, with all, of the following nodes).
    void inverseArithm(bool all);
    // Sets the coefficient; the name is not used.
    void changeCoefficient(const QString& name, double value);
    // Appends node after the last node of this chain.
    void attach(VNBasicTerm* node);
    // A new cleared node of the class every node is made of, with this node's
    // owning signal.
    VNBasicTerm* newNode() const;

    // ---- Tree walks -------------------------------------------------------------------
    // Makes s a dependent of every signal source (except "assign" targets)
    // and connects every attribute source's change to s.
    void connectSignals(VNAbstractSignal* s);
    void disconnectSignals(VNAbstractSignal* s);
    // Makes condition a listener of every signal this tree reads (nothing
    // when the condition's own tree contains x).
    void connectSignals(VNBasicTerm* condition);
    void disconnectSignals(VNBasicTerm* condition);
    // Every node reading s loses its source (and then reads x).
    void unregisterSignal(VNAbstractSignal* s);
    // Every node of the tree and its chain forgets the samples it kept (the
    // buffers of window statistics and rolling averages, the state of
    // filters): they start again from their next operand.
    void clearSamples();
    // The first source met depth first (shift terms are not searched).
    QObject* getSource();
    // Whether v is a source of this node's tree (with follow: of the chain).
    bool contains(VNValue* v, bool follow);
    // Whether n is this node or follows it in the chain.
    bool contains(VNBasicTerm* n);
    // Whether the tree contains the free variable x.
    bool isX();
    // The one node of the chain through which it depends on v, or null.
    VNBasicTerm* findSingleDependency(VNValue* v);
    // No parent is ever found: null.
    VNBasicTerm* findParent(VNBasicTerm* n);
    // The last node before stop (the last node when stop is not met).
    VNBasicTerm* getLastAction(VNBasicTerm* stop);
    // The source as a value, or null.
    VNValue* sourceValue() const;
    // The source as a signal, or null (an attribute is no signal).
    VNAbstractSignal* sourceSignal() const;
    // The owning signal, or null.
    VNAbstractSignal* owner() const;
    // The source's full name as printed; html wraps it in its class.
    QString sourceText(bool html);

    // ---- Copy -------------------------------------------------------------------------
    // Deep copy of src (with its following chain when withNext); false only
    // when src is null.
    bool copy(VNBasicTerm* src, bool withNext);
    // Breaks a chain with conditional nodes into alternatives: condition
    // chain -> expression chain. A null table starts with one entry (the
    // constant 1 -> empty). The caller owns the table's nodes.
    QHash<VNBasicTerm*, VNBasicTerm*>* split(QHash<VNBasicTerm*, VNBasicTerm*>* table);

    // ---- Parser (VNTermDecoder.cpp) ----------------------------------------------------
    // Reads text from pos into this node and the chain it starts; whatever
    // the node held before is freed first. Returns the position after what
    // was read, or minus the position of the fault (a fault at position 0
    // gives -1, never 0, so it is not taken for an empty parse). scope, when
    // given, is searched first for names, also inside parentheses and
    // shifts. On a fault the partly read chain stays with the node. With a
    // locator nothing is built or changed: the token kinds are reported to it.
    int Decode(const QString& text, int pos, VNScriptLocator* locator = nullptr,
               VNCollection* scope = nullptr);
    // Sets the operator from an operator run; false when the run is none.
    bool decodeArithm(const QString& run);
    // The value a name refers to: in scope, then a signal, then an attribute.
    static VNValue* findSignal(const QString& name, VNCollection* scope);
    // Finishes the operand just read into current.
    static void WrapUpDecode(VNBasicTerm* previous, VNBasicTerm*& current, bool empty);

    // ---- Printer ------------------------------------------------------------------------
    // The chain from this node; with values each node's accumulator follows.
    QString getEquation(bool html, bool withValues);
    // One node.
    QString getTermEquation(bool html, bool withValues);
    // The operator text; in HTML wrapped in the symbol class.
    QString encodeArithm(bool html);
    // A number as printed in equations ("%g", six significant digits).
    static QString numberText(double x);

    // ---- Structural operations --------------------------------------------------------------
    // Detaches and returns the next node (null when none).
    VNBasicTerm* takeNext();
    // A new node holding this node (and its chain) as its sub-term, carrying
    // this node's operator; this node's operator becomes replace.
    VNBasicTerm* encase();
    // t turned into, or wrapped into, an "if" node with a parameter list. A
    // call other than "if", "when", "while", and a constant (whose value is
    // then the condition), are wrapped in place: t's content moves into a new
    // sub-term and t becomes the "if", so the result is always t itself.
    static VNBasicTerm* encaseIfStatement(VNBasicTerm* t);
    // dst takes src's operator, function, numbers, source and owned parts
    // (not its next node); src keeps none of the owned parts. dst must own
    // nothing beforehand.
    static void moveContent(VNBasicTerm* dst, VNBasicTerm* src);
    // Folds the next node into this node's polynomial; false, changing
    // nothing, when it cannot.
    bool mergePolynomial();

    // ---- Simplification and solving (VNTermSimplify.cpp) -----------------------------------
    // Simplifies the chain from this node in place (the node itself stays
    // the head; removed nodes are deleted). The value is kept.
    void cleanup();
    // Expands sums multiplied or divided by a following factor; returns the
    // new head of the chain (this node may end up inside it). start: the node
    // the scan begins at, null for this node.
    VNBasicTerm* distribute(VNBasicTerm* start);
    // Rewrites left = right so that left holds what reads v; both may be
    // replaced. Returns the node after which the last piece was attached
    // (null when nothing was moved).
    static VNBasicTerm* balance(VNBasicTerm*& left, VNBasicTerm*& right, VNValue* v);
    // The first n derivatives with respect to v, each simplified; new trees
    // owned by the caller.
    QList<VNBasicTerm*> getDerivatives(VNValue* v, int n);
    // Row 0: the first n + 1 derivatives (evaluated at v = x unless x is
    // NaN); row e (1..n): the coefficients of h^e .. h^n in the e-th power
    // of the Taylor series f(v + h) - f(v). New trees owned by the caller.
    QList<QList<VNBasicTerm*>> getInverseCoefficients(VNValue* v, double x, int n);
    // The first n derivatives of the inverse function (the first is 1/f'),
    // as functions of v; new trees owned by the caller.
    QList<VNBasicTerm*> getInverseDerivatives(VNValue* v, int n);

    // ---- Derivative and inversion --------------------------------------------------------
    // Defined with the symbolic algebra of equations, not in this file.
    VNBasicTerm* derivate(VNValue* v, VNBasicTerm* previous, VNBasicTerm* previousDerivative);
    VNBasicTerm* internalDerivative(VNBasicTerm* d);
    bool derivateFunction();
    VNBasicTerm* invert(bool nested);
    VNBasicTerm* invert(VNValue* v, VNBasicTerm* t, int n);

    // ---- Operator handlers ------------------------------------------------------------------
    void replaceArithm(double& acc, double u);
    void requestArithm(double& acc, double u);
    void addArithm(double& acc, double u);
    void subArithm(double& acc, double u);
    void multArithm(double& acc, double u);
    void divArithm(double& acc, double u);
    void queryArithm(double& acc, double u);
    void greatArithm(double& acc, double u);
    void smallArithm(double& acc, double u);
    void greqArithm(double& acc, double u);
    void smeqArithm(double& acc, double u);
    void difArithm(double& acc, double u);
    void equalArithm(double& acc, double u);
    void altArithm(double& acc, double u);
    void andArithm(double& acc, double u);
    void orArithm(double& acc, double u);
    void seqArithm(double& acc, double u);

    // ---- Fields ------------------------------------------------------------------------------
    // Public: the built-in functions, the range computations and the algebra
    // of equations work on them directly.
    VNTermField<Operation_t> m_operation;
    VNTermField<Function_t> m_function;
    // Factor of the operand; for a constant node the constant itself.
    double m_coefficient;
    // A plain node: the lower polynomial coefficients p0 .. p(n-1), n being
    // m_power (empty: none). A "butterworth" node: its filter coefficients.
    VNTermCoefficients m_polynomial;
    // A "butterworth" node: its filter state; empty for other nodes.
    std::vector<double> m_filterState;
    VNTermField<double> m_exponent;
    // The accumulator received at the last evaluation, then the accumulator
    // after the operator was applied.
    double m_accumulator;
    // Tolerance of "=", "<>", ">=", "<=".
    double m_tolerance;
    // |exponent| when it is integral, -1 when it is not.
    VNTermField<int> m_power;
    // Window of a windowed function: a negative sample count.
    int m_window;
    // State of a condition and of "if", "when", "while"; waiting state of
    // "delay" and "user".
    bool m_flag;
    QPointer<VNAbstractSignal> m_signal;   // owning signal, not owned
    VNTermSource m_source;                 // a VNValue (signal or attribute), not owned
    FunctionHandler_t m_functionHandler;   // handler of m_function, null without
    OperatorHandler_t m_operatorHandler;   // handler of m_operation
    QPointer<VNProfile> m_profile;         // owned, released with deleteLater
    VNTermField<VNBasicTerm*> m_subTerm;   // owned: parenthesised operand
    VNTermField<VNBasicTerm*> m_shiftTerm; // owned: sample shift in braces
    VNTermField<VNBasicTerm*> m_next;      // owned: next node of the chain
    // Owned, null until needed: branches of "if", "when", "while" and further
    // targets of "assign".
    QList<VNBasicTerm*>* m_parameters;
    // Owned, null until needed: a target name that named nothing when parsed.
    QString* m_unresolvedName;

    // ---- Static tables (filled before main, read-only afterwards) ---------------------------
    static const QMap<Operation_t, OperatorHandler_t> ms_operators;
    // Operator text -> operator; alias text -> operator (parser only).
    static const QMap<QString, Operation_t> ms_operatorEnums;
    static const QMap<QString, Operation_t> ms_operatorAliases;
    // Level of each operator, indexed by Operation_t (used by the simplifier).
    static const char ms_operatorLevel[17];
    // Neutral value of an operator (NaN for those without one).
    static const QMap<Operation_t, double> ms_neutralOperators;
    // Logical negation: ">" <-> "<=", "<" <-> ">=", "=" <-> "<>", "&" <-> "|".
    static const QMap<Operation_t, Operation_t> ms_invertOperators;
    // Solving for the other side: "+" <-> "-", "*" <-> "/", ">" <-> "<=", "<" <-> ">=".
    static const QMap<Operation_t, Operation_t> ms_revertOperators;
    // Function name -> function.
    static const QMap<QString, Function_t> ms_functionEnums;
    // Whether a function keeps a sample history of its own.
    static const QMap<Function_t, bool> ms_functionsWithProfiles;

    // Nesting limit of parentheses, shifts and call targets: the parser
    // refuses deeper text, the printer stops descending there. Every level
    // recurses once when a chain is read, printed, copied or evaluated.
    static constexpr int ms_maxDepth = 256;

    // Patterns of the parser, matched at the current position.
    static const QString ms_emptyDecoder;
    static const QString ms_headerDecoder;
    static const QString ms_coefficientDecoder;
    static const QString ms_signalNameDecoder;
    static const QString ms_openDecoder;
    static const QString ms_closeDecoder;
    static const QString ms_openShiftDecoder;
    static const QString ms_closeShiftDecoder;
    static const QString ms_powerDecoder;

    // The neutral value of op.
    static double neutralValue(Operation_t op);
    // The function named name, FN_NONE when none.
    static Function_t functionByName(const QString& name);
    // The name of fn, empty for FN_NONE.
    static QString functionName(Function_t fn);

protected:
    // Reads the operand of this node (sub-term, source or x).
    double readOperand(double acc, double x);
    // The shift-term chain evaluated at (0, 0), truncated toward zero.
    int shiftIndex();
private:
    // The operator text of a node as printed in its chain (first: the node
    // starts its chain).
    QString chainOperatorText(bool html, bool first);
    QString termText(bool html, bool withValues, bool first);
    // The parser reads into the nodes' fields and uses the wrap-up steps.
    friend class VNTermParser;
    // The compiled form reads operands as the nodes do.
    friend class VNTermProgram;
    void deleteParameters();
    // Frees everything the node owns and clears it (the owner stays).
    void reset();
    // WrapUpDecode; fold: polynomial terms may be folded.
    static void wrapUp(VNBasicTerm* previous, VNBasicTerm*& current, bool empty, bool fold);
};

} // namespace VNModel
