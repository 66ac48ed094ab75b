// The SCPI parser: a tree of command nodes built from one-line descriptions,
// and the walk that answers a command ("READ:SYS:TIME") by calling the
// handlers of the connection's API object.
//
// Description grammar: ":" separates siblings, "{" after a node opens its
// children, "}" closes them. A node text is NAME['comment'][(levelFunction|
// flags@countattribute(format))], for example "TIME'Time hh mm ss'(Time@3SCPI)".
#pragma once

#include "MutexTryLocker.h"
#include "VNRemoteMessage.h"
#include "VNScpiItem.h"

#include <QRegularExpression>

namespace VNModel {

class VNInterface;

// Verbs and reply tokens of the SCPI command set.
extern const QString SCPI_TOKEN_SEPARATOR;  // ":"
extern const QString SCPI_READ_TOKEN;       // "READ"
extern const QString SCPI_SET_TOKEN;        // "SET"
extern const QString SCPI_STAT_TOKEN;       // "STAT"
extern const QString SCPI_TEST_TOKEN;       // "TEST"
extern const QString SCPI_VALID_TOKEN;      // "VALID"
extern const QString SCPI_INVALID_TOKEN;    // "INVALID"
extern const QString SCPI_NOT_FOUND_TOKEN;  // "NOT_FOUND"
extern const QString SCPI_NOT_READY_TOKEN;  // "NOT_RDY"
extern const QString SCPI_DENIED_TOKEN;     // "DENIED"
// The sample that TEST hands out for free-text nodes; a set handler must refuse it.
extern const QString SCPI_INVALID_SAMPLE;   // "GgcpZgylyei"

class VNScpiParser : public VNRemoteMessage
{
    Q_OBJECT
public:
    enum VNScpiAction_t { SET = 0, READ = 1, TEST = 2, STAT = 3, INVALID = 4 };
    static const QStringList ms_actions;  // "SET", "READ", "TEST", "STAT", "INVALID"

    // Node text decoders, each applied anchored where decoding continues.
    static const QRegularExpression ms_branchNameDecoder;
    static const QRegularExpression ms_branchFunctionDecoder;
    static const QRegularExpression ms_branchAttributeDecoder;

    // The system descriptions that a parser without a description of its own
    // starts with, in order ("SIG" only in development mode).
    static QStringList systemDescriptions();

    // An empty description builds the system trees and the branches of the
    // devices present.
    VNScpiParser(VNInterface* interface, const QString& description = QString(),
                 const QString& separator = SCPI_TOKEN_SEPARATOR);
    // A parser on a given API object, which it uses as it is (the TEST
    // read-back parser; tools and tests); separator ":".
    explicit VNScpiParser(VNAPIManager& api, const QString& description = QString());
    ~VNScpiParser() override;

    QString parse(const QString& text, int access) override;
    virtual bool split(const QString& text);

    void changeInterface(VNInterface* interface);
    void createBranchesForDevicesPresent();
    void resetAllDevicesShortFormGetInfo();
    void setAction(int action) { m_action = action; }
    int action() const { return m_action; }

    // STAT takes in values that a peer reported; only the parser of a
    // remote-unit HAL accepts it (off by default).
    void setStatAccepted(bool accepted) { m_statAccepted = accepted; }
    bool statAccepted() const { return m_statAccepted; }

    // Tree building and inspection.
    void createBranch(const QString& description);
    VNScpiItem* createNode(VNScpiItem* parent, QString text);
    void createBranches(const QString& text);
    VNScpiItem* getNode(const QString& path) const;
    // Why the last createBranch refused a node ("user level 7 above ENG at
    // position 9 (node ...)"; the position counts from 0 in the
    // description), or empty. A refused node is not created, nor anything
    // below it.
    const QString& grammarError() const { return m_grammarError; }
    void removeBranch(VNScpiItem* node);
    // true: the description form; false: the command-list form. A null node
    // means the whole tree.
    QString saveTree(bool descriptionForm, VNScpiItem* node = nullptr, int depth = 0);

    VNScpiItem* root() const { return m_root; }
    VNAPIManager* api() const { return m_api; }
    VNInterface* interface() const { return m_interface; }
    const QString& separator() const { return m_separator; }

    // Writes the command reference into directory: "scpi commands.csv" (a
    // heading line and the command list) and "scpi commands.code" (the
    // description form), adding the branches of the devices present before
    // each. A file that cannot be written is logged and skipped; false then.
    bool writeReference(const QString& directory);

protected:
    bool parseVerb(const QString& token);
    bool parseNoun(const QString& token);
    bool findUpperBranch(const QString& token);
    bool traverseTree();
    bool isLast() const { return m_tokenIndex >= m_tokens.size() - 1; }
    QString takeValues(const QString& first, int count);
    // Appends the separator and field to the reply (in place: no joined
    // copy of the two is made first).
    void appendField(const QString& field)
    {
        m_reply += m_separator;
        m_reply += field;
    }
    void buildSystemTrees();
    void saveNode(bool descriptionForm, VNScpiItem* node, int depth, QString& text);

    QSmartMutex m_lock;
    int m_action = INVALID;
    VNInterface* m_interface;
    VNAPIManager* m_api;
    VNScpiItem* m_root = nullptr;
    VNScpiItem* m_current = nullptr;
    VNScpiParser* m_testParser = nullptr;
    QString m_separator;
    QString m_invalidText;
    QString m_deniedText;
    bool m_statAccepted = false;
    // The command held bytes that are no text (they decoded to U+FFFD).
    bool m_undecodable = false;
    QString m_grammarError;
    int m_nodeOffset = 0;  // where the node text being created starts in its description
};

// A parser whose tokens are the captures of a regular expression.
class VNAdvancedParser : public VNScpiParser
{
    Q_OBJECT
public:
    VNAdvancedParser(const QString& expression, VNInterface* interface, const QString& description,
                     const QString& separator = SCPI_TOKEN_SEPARATOR);
    bool split(const QString& text) override;

private:
    QRegularExpression m_expression;
};

} // namespace VNModel
