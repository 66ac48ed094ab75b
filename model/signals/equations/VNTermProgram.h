// The compiled form of an equation chain, which VNAdvancedTerm::value runs.
//
// A chain is flattened once into an array of steps: one step per node, a
// parenthesised sub-chain inlined between a step that opens it and one that
// finishes its node, sources resolved to the address of their current value
// where reading that address is what the source's getValue(0) does. Plain
// nodes (a constant, x or a source times the coefficient, combined by ":=",
// "+", "-", "*" or "/") run as one fused step; every other node runs the
// same steps as the tree evaluation (function, power step, operator
// handler). Coefficients, the values of polynomial coefficients, tolerances
// and handlers are read from the nodes on every run, so changing them needs
// no new form (whether a node has polynomial coefficients is its shape);
// a fused step stands for the table's handler of its node's operator, which
// changes only with the operator (setArithm).
//
// A form stands for the tree's shape at the shape generation it was made
// (see VNTermField): when the generation has moved on, the chain is compiled
// again and the new form replaces the old one only when it differs. A
// replaced form is kept until the node goes, so that a run still using it in
// another thread or further up the stack never reads freed steps.
//
// Each node keeps its accumulator exactly as the tree evaluation does, and
// the arithmetic is the same, so every result is the same.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

namespace VNModel {

class VNAdvancedTerm;
class VNValue;

class VNTermProgram
{
public:
    // The form of the chain headed by head, at the current shape generation.
    explicit VNTermProgram(VNAdvancedTerm* head);

    // Runs the chain for the accumulator acc and the free variable x.
    double run(double acc, double x) const;
    // Runs the steps from step i on.
    double runFrom(int i, double acc, double x) const;

    // What runs the chain: run, or an unrolled form of a short chain of
    // fused steps.
    typedef double (*Runner)(const VNTermProgram* program, double acc, double x);
    Runner m_runner;

    // Whether both forms have the same steps.
    bool sameSteps(const VNTermProgram& other) const;

    // Shape generation the form was checked against last.
    std::atomic<quint64> m_generation;
    // The form this one replaced (kept until the node goes).
    std::unique_ptr<VNTermProgram> m_previous;

    enum Kind : quint8 {
        // Fused plain steps: operand, then ":=" (also "~", "?", ":"), "+",
        // "-", "*", "/", ">" or "<" (FusedOperators per operand).
        ConstSet, ConstAdd, ConstSub, ConstMul, ConstDiv, ConstGreater, ConstSmaller,
        XSet, XAdd, XSub, XMul, XDiv, XGreater, XSmaller,
        ValueSet, ValueAdd, ValueSub, ValueMul, ValueDiv, ValueGreater, ValueSmaller,
        // Any other node without a sub-chain: operand, function, power step,
        // operator handler.
        Node,
        // A node whose operand is the sub-chain that follows; SubEnd
        // finishes the node with the sub-chain's value.
        SubBegin, SubEnd,
        // A node evaluated by its own value() with the rest of its chain.
        Rest,
        // The end of the chain.
        End
    };
    static const int FusedOperators = 7;
    enum Operand : quint8 { OperandX, OperandDirect, OperandValue, OperandShifted, OperandSubChain };

    struct Step {
        Kind kind;
        Operand operand;
        // The last step of the chain (a fused one): the run ends after it.
        bool last;
        // The fused operator of a Node or SubEnd step (as the Kind order:
        // 0 replace ... 6 "<"), or -1 for the node's operator handler.
        qint8 op;
        // Where an evaluation that stops early (a "delay" or "wait" without
        // a value) goes on: the SubEnd of the enclosing sub-chain, or -1 for
        // the end of the chain.
        int exit;
        VNAdvancedTerm* node;
        const double* value;  // OperandDirect and the Value* steps
        VNValue* source;      // OperandValue and OperandShifted
        bool operator==(const Step& o) const
        {
            return kind == o.kind && operand == o.operand && last == o.last && op == o.op && exit == o.exit && node == o.node &&
                   value == o.value && source == o.source;
        }
    };

private:
    void compileChain(VNAdvancedTerm* head, int depth);
    void compileNode(VNAdvancedTerm* node, int depth);
    // The generic step of node with operand v (the accumulator it received
    // is already stored in the node): false when the chain stops here.
    static bool finish(const Step& s, double v, double x, double& acc);
    static double readOperand(const Step& s, double acc, double x);
    Runner chooseRunner() const;

public:
    std::vector<Step> m_steps;
};

} // namespace VNModel
