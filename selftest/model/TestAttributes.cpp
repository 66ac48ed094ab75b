/*
 * Tests an attribute set by writing values and definitions into it and checking what it gives
 * back. One case walks the attributes already present and reads their samples back through the
 * hardware, one rebuilds them from their own text, and the typed cases feed small tables to
 * runSteps(). Adding and removing attributes goes through inThreadOf() with the set as target,
 * while inserting and reading values is done directly.
 */
#include "TestAttributes.h"

#include "VNDeviceSelfTest.h"

#include "VNAttribute.h"
#include "VNConstants.h"
#include "VNSignalHal.h"
#include "VNTestMaster.h"

#include <cmath>

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestAttributes, 6)

namespace {
const QString Unnamed = QStringLiteral("Unamed");
}

TestAttributes::TestAttributes()
    : VNAttributes(nullptr, Unnamed, false), m_set(new VNAttributes(nullptr, Unnamed, false))
{
    // Parenting the set to the test makes Qt delete it together with the test.
    m_set->setParent(this);
}

TestAttributes::TestAttributes(QObject* object)
    : VNAttributes(nullptr, Unnamed, false), m_set(qobject_cast<VNAttributes*>(object))
{
    // The cast gives null for a null object and also for one of another class, so both cases fall
    // back to a private set. A set passed in is not reparented and stays with its owner.
    if (!m_set) {
        m_set = new VNAttributes(nullptr, Unnamed, false);
        m_set->setParent(this);
    }
}

QString TestAttributes::describe(const QString& name) const
{
    VNValue* value = m_set->getAttribute(name);
    return value ? value->getDescription() : QString();
}

void TestAttributes::setting_a_new_valid_value_and_reading_it_back_from_the_hardware_gives_the_same_value()
{
    VNTestMaster* master = VNTestMaster::getInstance();
    for (const QString& name : m_set->getAttributeList(-1, 10)) {
        VNValue* attribute = m_set->getAttribute(name);
        if (!attribute) {
            master->reportWarning(name + QStringLiteral(" is Empty"));
            continue;
        }
        // Both bits must be present, hence the comparison with the full mask: a plain non-zero
        // test would let through an attribute that can only be read or only be written.
        if ((attribute->getFlags() & (VF_READ | VF_WRITE)) != (VF_READ | VF_WRITE))
            continue;
        for (const QString& sample : m_set->getOptionsList(name, true, nullptr)) {
            bool isNumber = false;
            const double number = sample.toDouble(&isNumber);
            m_set->insert(name, sample);

            // Numbers are compared within VNLSB because the set may print a sample differently,
            // for example 5 as 5.0. If the lookup falls back to NaN the comparison is false, and
            // only equal text can still pass.
            const bool numeric = isNumber && std::fabs(m_set->floatValue(name, true, VNNaN) - number) < VNLSB;
            master->verifyTest(numeric || m_set->value(name) == sample,
                               name + QLatin1Char('=') + sample + QStringLiteral(" -> ") + m_set->value(name));

            // This read has to come before the floatValue() call below, so that the second
            // comparison uses what the set holds after the hardware was asked.
            const bool sameText = attribute->getData(true) == sample;
            const bool again = numeric && std::fabs(m_set->floatValue(name, true, VNNaN) - number) < VNLSB;
            QString where;
            if (VNSignalHal* hal = attribute->getHal())
                where = hal->objectName() + attribute->encodeHalCommands(true, false) + QLatin1Char('=');
            master->verifyTest(again || sameText, name + QLatin1Char('=') + sample + QStringLiteral(" <- ") + where
                                                      + attribute->getData(false));
        }
    }
}

void TestAttributes::saving_and_reloading_an_attribute_gives_the_same_attribute()
{
    VNTestMaster* master = VNTestMaster::getInstance();
    for (const QString& name : m_set->getAttributeList(-1, 10)) {
        auto* attribute = qobject_cast<VNAttribute*>(m_set->getAttribute(name));
        if (!attribute || attribute->hasPrefix())
            continue;
        // Definition and format are taken before the removal, since the old attribute must not be
        // used after it. The lookup further down fetches the new one.
        const QString before = attribute->getDescription(false);
        VNFormat* format = attribute->getHalFormat();
        VNDeviceSelfTest::inThreadOf(m_set, [&] {
            m_set->remove(name);
            m_set->add(before, format, true);
        });
        auto* again = qobject_cast<VNAttribute*>(m_set->getAttribute(name));
        const QString after = again ? again->getDescription(false) : QString();
        master->verifyTest(again && after == before, before + QStringLiteral(" -> ") + after);
    }
}

// Steps build on each other: each insert meets the value left by the step before, so a refused
// insert is checked by expecting the earlier number again. For "add" the text is the rest of a
// definition and is joined to the name; any other action counts as an insert.
void TestAttributes::runSteps(const QString& name, const QList<Step>& steps, bool exact)
{
    VNTestMaster* master = VNTestMaster::getInstance();
    for (const Step& step : steps) {
        if (qstrcmp(step.action, "add") == 0)
            VNDeviceSelfTest::inThreadOf(m_set, [&] { m_set->add(name + QLatin1String(step.text), nullptr, true); });
        else
            m_set->insert(name, QLatin1String(step.text));
        const double value = m_set->floatValue(name, false, VNNaN);
        const bool ok = exact ? value == step.expected : std::fabs(value - step.expected) < VNLSB;
        master->verifyTest(ok, name + QLatin1String(step.literal) + describe(name));
    }
}

// The range is -1 to 5. Adding 3.2 must hold 3, 5 sits on the upper bound and is taken, and -2 is
// below the range, so the last step still expects 5.
void TestAttributes::adding_an_integer_value_retrieves_an_integer_value()
{
    runSteps(QStringLiteral("IntegerValue"),
             {{"add", "(Integer{-1,5})=3.2", 3, "=3 -> "},
              {"insert", "5", 5, "=5 -> "},
              {"insert", "-2", 5, "=-2 -> "}},
             false);
}

// The lower bound -1 is accepted. 6 is above 5 and must be refused rather than clamped, so the
// value stays -1.
void TestAttributes::adding_a_floating_value_retrieves_a_floating_value()
{
    runSteps(QStringLiteral("FloatValue"),
             {{"add", "(Float{-1,5})=3.2", 3.2, "=3.2 -> "},
              {"insert", "-1", -1, "=-1 -> "},
              {"insert", "6", -1, "=6 -> "}},
             false);
}

// The decoder maps ON to 1 and OFF to 0. Both are exact as doubles, so the steps are compared
// without a tolerance.
void TestAttributes::adding_a_string_value_with_a_decoder_retrieves_an_index_value()
{
    const QString name = QStringLiteral("ListValue");
    runSteps(name,
             {{"add", "(Switch)=ON", 1, "=ON -> "},
              {"insert", "OFF", 0, "=OFF -> "},
              {"insert", "ON", 1, "=ON -> "}},
             true);
    VNDeviceSelfTest::inThreadOf(m_set, [&] { m_set->remove(name); });
}
