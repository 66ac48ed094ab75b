// Shared by the equation tests: values that answer whatever number they were
// given last, gathered in a scope named "r", and the parser of equations over
// that scope.
#pragma once

#include "VNAdvancedTerm.h"
#include "VNCollection.h"
#include "VNValue.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace equationtest {

using namespace VNModel;

using Term = std::unique_ptr<VNBasicTerm>;

// The whole text read into a new chain without owning signal or scope; null
// when the parser stops before the end.
inline std::unique_ptr<VNAdvancedTerm> parseWhole(const QString& text)
{
    std::unique_ptr<VNAdvancedTerm> t(new VNAdvancedTerm(nullptr));
    if (t->Decode(text, 0) != text.size())
        return nullptr;
    return t;
}

// Equal, both NaN, or within a relative 1e-9.
inline bool same(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// A value that answers whatever number it was given last.
class TestValue : public VNValue
{
public:
    TestValue(QObject* parent, const QString& name) : VNValue(parent, name, nullptr, true, VF_FLOAT) {}
    double getValue() override { return m_x; }
    double getValue(int) override { return m_x; }
    void set(double x) { m_x = x; }

private:
    double m_x = 0;
};

// The scope "r" with one TestValue for each name given to addValues.
class EquationScope
{
public:
    void addValues(std::initializer_list<const char*> names)
    {
        m_scope.setObjectName(QStringLiteral("r"));
        for (const char* name : names)
            m_values.insert(QLatin1String(name), new TestValue(&m_scope, QLatin1String(name)));
    }

    TestValue* value(const QString& name) const { return m_values.value(name); }
    const QHash<QString, TestValue*>& values() const { return m_values; }

    // Decodes the whole equation over the scope; warns when it stops short.
    Term parse(const QString& equation)
    {
        Term head(new VNAdvancedTerm(nullptr));
        const int result = head->Decode(equation, 0, nullptr, &m_scope);
        if (result != equation.size())
            qWarning("parse of %s gave %d", qPrintable(equation), result);
        return head;
    }

private:
    VNCollection m_scope;
    QHash<QString, TestValue*> m_values;
};

} // namespace equationtest
