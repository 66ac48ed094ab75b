// The SCPI self-test's sweeps on any tree: the input is a branch
// description, the answer every identifier handler gives and the reply of
// every TEST (three parts split at the first two line feeds), served by a
// stand-in API object. The concrete commands, the test values, the
// read-back check and the two SET sweeps (no waits) must not crash or loop,
// and every command sent must be a verb and a path of the tree whose
// placeholders hold identifiers of the answer.
#include "TestScpiParser.h"
#include "VNAPIManager.h"
#include "fuzzsupport.h"

#include <QRegularExpression>
#include <QSet>
#include <cstdlib>

using namespace VNModel;

namespace {

// Answers every identifier query with one text and every TEST with another.
class StandInApi : public VNAPIManager
{
public:
    StandInApi() : VNAPIManager(nullptr, nullptr) {}
    void setAnswers(const QString& ids, const QString& options)
    {
        m_ids = ids;
        m_options = options.split(QLatin1Char(':'));
    }
    QString idSignal(QString* id) override { return answer(id); }
    QString idDevice(QString* id) override { return answer(id); }
    QString idFilename(QString* id) override { return answer(id); }
    QString idUser(QString* id) override { return answer(id); }
    QString idAction(QString* id) override { return answer(id); }
    QString idTest(QString* id) override { return answer(id); }
    QString idFileAddress(QString* id) override { return answer(id); }
    QStringList getOptionsList(const QString&, bool, VNFormat*) override { return m_options; }

private:
    QString answer(QString*)
    {
        setIdValid(true);
        return m_ids;
    }
    QString m_ids;
    QStringList m_options;
};

// The self-test's parser, checking each command it is sent.
class CheckedParser : public TestScpiParser
{
public:
    CheckedParser(VNAPIManager& api, const QString& description, const QSet<QString>& ids)
        : TestScpiParser(api, description), m_ids(ids)
    {
    }
    QString parse(const QString& text, int access) override
    {
        if (!wellFormed(text))
            std::abort();
        return TestScpiParser::parse(text, access);
    }

private:
    // A verb, then names that walk the tree from its root (a placeholder's
    // place taken by an identifier of the answer); what is left over is the
    // value.
    bool wellFormed(const QString& text) const
    {
        const QStringList tokens = text.split(QLatin1Char(':'));
        static const QStringList verbs = {QStringLiteral("READ"), QStringLiteral("SET"), QStringLiteral("TEST")};
        if (tokens.size() < 2 || !verbs.contains(tokens.first()))
            return false;
        VNScpiItem* node = root();
        int walked = 0;
        for (int i = 1; i < tokens.size() && node; ++i) {
            const QString& t = tokens.at(i);
            // The placeholder stands for itself only where nothing names
            // identifiers for it: first in the path, or under a node without
            // an identifier handler.
            const bool placeholder = t == QLatin1String("UID") && i > 1 && node->hasId();
            VNScpiItem* next = placeholder ? nullptr : node->child(t);
            if (!next && m_ids.contains(t))
                next = node->child(QStringLiteral("UID"));
            if (!next)
                break;
            node = next;
            ++walked;
        }
        return walked > 0;
    }
    QSet<QString> m_ids;
};

// text up to its n-th separator (all of it when it has fewer).
QString firstFields(const QString& text, const QRegularExpression& separator, int n)
{
    QRegularExpressionMatchIterator it = separator.globalMatch(text);
    for (int found = 0; it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (++found == n)
            return text.left(m.capturedStart());
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const QString input = vnfuzz::text(data, size);
    const QStringList parts = input.split(QLatin1Char('\n'));
    if (parts.size() < 3 || parts.at(0).isEmpty())
        return 0;
    // The sweeps try every node with every identifier and every option, so
    // an input costs the product of the three: a real unit answers a few of
    // each, and the answers here keep their first eight fields.
    static const QRegularExpression split(QStringLiteral(":|;"));
    const QString ids = firstFields(parts.at(1), split, 8);
    static const QRegularExpression colon(QStringLiteral(":"));
    const QString options = firstFields(parts.mid(2).join(QLatin1Char('\n')), colon, 8);
    const QStringList idList = ids.split(split, Qt::SkipEmptyParts);
    const QSet<QString> idSet(idList.begin(), idList.end());

    // One handler table for all inputs: building it (some hundred named
    // handlers) is not what is tried here.
    static StandInApi api;
    api.setAnswers(ids, options);
    CheckedParser parser(api, parts.at(0), idSet);
    if (!parser.root())
        return 0;
    parser.setSinks([](bool, const QString&) {}, [](const QString&) {});
    parser.setReadBackWait(0);
    api.setUserLevel(3);

    // Every node's commands and values, and the read-back check on them.
    QList<VNScpiItem*> nodes{parser.root()};
    for (int i = 0; i < nodes.size() && nodes.size() < 2000; ++i)
        nodes << nodes.at(i)->children();
    for (VNScpiItem* node : nodes) {
        if (node == parser.root())
            continue;
        for (const QString& command : parser.retrieveUIDs(node)) {
            for (const QString& value : parser.retrieveValues(node, command, true))
                TestScpiParser::readBackMatches(command, value, options);
        }
    }
    parser.sweepValidValues(nullptr);
    parser.sweepInvalidValues(nullptr);
    return 0;
}
