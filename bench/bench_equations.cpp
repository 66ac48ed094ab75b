// Equations: parse throughput of typical script equations, and evaluation
// throughput of representative chains (linear, polynomial, a five-node
// chain, a conditional) reading signals, beside muparser evaluating the same
// expressions (written with explicit grouping where the model evaluates left
// to right), so the ratio shows. Each chain is checked against muparser's
// value before it is timed.
#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNSignalFactory.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace VNModel;

namespace {

// The signals the equations read, made once.
void makeSignals()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    VNSignalFactory::getInstance();
    const char* names[] = {"bench.T", "bench.P", "bench.Flow", "bench.Heater", "bench.Set"};
    double value = 1.25;
    for (const char* name : names) {
        auto* s = new VNAbstractSignal(nullptr, QLatin1String(name), QStringLiteral("Float"), QStringLiteral(""));
        s->setValue(value);
        value += 1.5;
    }
}

const std::vector<QString>& scriptEquations()
{
    static const std::vector<QString> equations = {
        QStringLiteral("bench.T"),
        QStringLiteral("2 * bench.T + 1"),
        QStringLiteral("1.5e-3 * bench.P^2 + 0.25bench.P - 3.75"),
        QStringLiteral("(bench.Heater - bench.Set) / (bench.Flow + 1) * 100"),
        QStringLiteral("(bench.T > 300) ? 0 : bench.Heater"),
        QStringLiteral("bench.T{-3} - bench.T"),
        QStringLiteral("sin(x) * bench.P + abs(bench.Flow - 4.5)"),
        QStringLiteral("bench.Set -> assign(bench.Heater=bench.T * 0.5)"),
    };
    return equations;
}

std::unique_ptr<VNBasicTerm> parse(const QString& text)
{
    std::unique_ptr<VNBasicTerm> head(new VNAdvancedTerm(nullptr));
    head->Decode(text, 0, nullptr, nullptr);
    return head;
}

void ParseScriptEquations(benchmark::State& state)
{
    makeSignals();
    int64_t characters = 0;
    for (const QString& e : scriptEquations()) {
        characters += e.size();
        std::unique_ptr<VNBasicTerm> t(new VNAdvancedTerm(nullptr));
        if (t->Decode(e, 0, nullptr, nullptr) != e.size()) {
            state.SkipWithError("an equation does not parse");
            return;
        }
    }
    for (auto _ : state)
        for (const QString& e : scriptEquations())
            benchmark::DoNotOptimize(parse(e));
    state.SetItemsProcessed(state.iterations() * int64_t(scriptEquations().size()));
    state.SetBytesProcessed(state.iterations() * characters);
}
BENCHMARK(ParseScriptEquations);

void PrintScriptEquations(benchmark::State& state)
{
    makeSignals();
    std::vector<std::unique_ptr<VNBasicTerm>> trees;
    for (const QString& e : scriptEquations())
        trees.push_back(parse(e));
    for (auto _ : state)
        for (auto& t : trees)
            benchmark::DoNotOptimize(t->getEquation(false, false));
    state.SetItemsProcessed(state.iterations() * int64_t(trees.size()));
}
BENCHMARK(PrintScriptEquations);

// A muparser parser with the benchmark's variables bound to T, Set, Flow,
// Heater (the values of the signals) and x.
struct MuExpression {
    double T = 1.25, Set = 7.25, Flow = 4.25, Heater = 5.75, x = 0;
    mu::Parser parser;
    explicit MuExpression(const char* text)
    {
        parser.DefineVar("T", &T);
        parser.DefineVar("Set", &Set);
        parser.DefineVar("Flow", &Flow);
        parser.DefineVar("Heater", &Heater);
        parser.DefineVar("x", &x);
        parser.SetExpr(text);
    }
};

// Whether the chain gives muparser's value of the same expression over the
// range of x the benchmark runs through (to the last bits: the model adds
// folded polynomial terms in another order).
bool agreesWithMuparser(VNBasicTerm* chain, const char* muText)
{
    MuExpression mu(muText);
    for (double x : {0.0, 1.5, 2.0, 299.5, 300.0, 300.5, 450.25, 600.0}) {
        mu.x = x;
        const double expected = mu.parser.Eval();
        const double got = chain->value(0, x);
        if (!(std::fabs(got - expected) <= 1e-12 * std::max(1.0, std::fabs(expected))))
            return false;
    }
    return true;
}

// Evaluation of one chain, x varying, after checking it against muparser.
void evaluate(benchmark::State& state, const char* text, const char* muText)
{
    makeSignals();
    std::unique_ptr<VNBasicTerm> t = parse(QString::fromLatin1(text));
    if (!agreesWithMuparser(t.get(), muText)) {
        state.SkipWithError("the chain's value differs from muparser's");
        return;
    }
    double x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t->value(0, x));
        x += 0.5;
        if (x > 600)
            x = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void EvaluateLinear(benchmark::State& state)
{
    evaluate(state, "2 * bench.T + 1", "2 * T + 1");
}
BENCHMARK(EvaluateLinear);

void EvaluatePolynomial(benchmark::State& state)
{
    // Three nodes: 1.5e-3, "* x^3", and "+" the folded 0.25x^2 - 3x + 7.
    evaluate(state, "1.5e-3 * x^3 + 0.25x^2 - 3x + 7", "1.5e-3 * x^3 + 0.25*x^2 - 3*x + 7");
}
BENCHMARK(EvaluatePolynomial);

void EvaluateFiveNodeChain(benchmark::State& state)
{
    evaluate(state, "bench.Heater - bench.Set / bench.Flow * 100 + x", "((Heater - Set) / Flow) * 100 + x");
}
BENCHMARK(EvaluateFiveNodeChain);

void EvaluateConditional(benchmark::State& state)
{
    evaluate(state, "(x > 300) ? 0 : bench.Heater * 2", "(x > 300) ? 0 : Heater * 2");
}
BENCHMARK(EvaluateConditional);

// The same chains in muparser. The model evaluates strictly left to right;
// the muparser texts group accordingly.
void muEvaluate(benchmark::State& state, const char* text)
{
    MuExpression mu(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mu.parser.Eval());
        mu.x += 0.5;
        if (mu.x > 600)
            mu.x = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void MuparserLinear(benchmark::State& state)
{
    muEvaluate(state, "2 * T + 1");
}
BENCHMARK(MuparserLinear);

void MuparserPolynomial(benchmark::State& state)
{
    muEvaluate(state, "1.5e-3 * x^3 + 0.25*x^2 - 3*x + 7");
}
BENCHMARK(MuparserPolynomial);

void MuparserFiveNodeChain(benchmark::State& state)
{
    muEvaluate(state, "((Heater - Set) / Flow) * 100 + x");
}
BENCHMARK(MuparserFiveNodeChain);

void MuparserConditional(benchmark::State& state)
{
    muEvaluate(state, "(x > 300) ? 0 : Heater * 2");
}
BENCHMARK(MuparserConditional);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
