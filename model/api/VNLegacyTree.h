// The vocabulary of the legacy single-letter protocol: one static tree of
// command names. "ROOT" has one child per command letter; "R" (numbered
// reads) and "U" (lock codes) are inner nodes whose children are named by the
// text after the letter. A leaf holds one handler per unit family.
#pragma once

#include <QHash>
#include <QString>

namespace VNModel {

class VNLegacyMessage;

class VNLegacyNode
{
public:
    VNLegacyNode(const QString& name, VNLegacyNode* parent);
    virtual ~VNLegacyNode();
    VNLegacyNode(const VNLegacyNode&) = delete;
    VNLegacyNode& operator=(const VNLegacyNode&) = delete;

    virtual bool isLeaf() const { return false; }
    // Stores child under its own name (replacing one of that name); null is ignored.
    void appendChild(VNLegacyNode* child);
    VNLegacyNode* child(const QString& name) const { return m_children.value(name, nullptr); }

    QString m_name;
    VNLegacyNode* m_parent;
    QHash<QString, VNLegacyNode*> m_children;  // not owning
};

class VNLegacyLeaf : public VNLegacyNode
{
public:
    // Every handler takes the argument text; reads ignore it.
    using Handler = QString (VNLegacyMessage::*)(const QString&);

    VNLegacyLeaf(const QString& name, VNLegacyNode* parent) : VNLegacyNode(name, parent) {}
    bool isLeaf() const override { return true; }

    Handler m_tcHandler = nullptr;    // temperature-controller family
    Handler m_psuHandler = nullptr;   // magnet supply
    Handler m_spsuHandler = nullptr;  // shim supply
};

// One-digit lock and unlock codes of "U", and the service code.
extern const QString LEGACY_LOCK_CODE;     // "0"
extern const QString LEGACY_UNLOCK_CODE;   // "1"
extern const QString LEGACY_SERVICE_CODE;  // "8063"

class VNLegacyTree
{
public:
    static VNLegacyTree* getInstance();

    VNLegacyNode* root() const { return m_root; }

    static VNLegacyNode* createCmdTree();
    static VNLegacyNode* createReadTree(VNLegacyNode* parent);
    static VNLegacyNode* createUnlockSysCmdTree(VNLegacyNode* parent);

private:
    VNLegacyTree();

    VNLegacyNode* m_root;
    static VNLegacyTree* m_instance;
};

} // namespace VNModel
