// The remote API: every handler that a command-tree node can be bound to, as
// a virtual operation with a harmless default, the tables that bind nodes to
// handlers by name, and the per-connection state (user level, node being run,
// whether the last identifier was accepted). One object per remote interface
// and one default object; created on first use and kept for the program's
// life. VNAPI (the remote handlers) overrides the handlers.
#pragma once

#include "VNUserLevel.h"

#include <QHash>
#include <QMap>
#include <atomic>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace VNModel {

class VNFormat;
class VNInterface;
class VNScpiItem;
class VNScpiParser;

// Reply tokens of the handlers.
extern const QString VALID_TOKEN;      // "VALID"
extern const QString INVALID_TOKEN;    // "INVALID"
extern const QString NOT_FOUND_TOKEN;  // "NOT_FOUND"
extern const QString NOT_READY_TOKEN;  // "NOT_RDY"
extern const QString DENIED_TOKEN;     // "DENIED"
extern const QString NA_TOKEN;         // "N/A"
extern const QString UNKNOWN_TOKEN;    // "UNKNOWN"

class VNAPIManager : public QObject
{
    Q_OBJECT
public:
    using IdFunct = QString (VNAPIManager::*)(QString*);
    using GetFunct = QString (VNAPIManager::*)(QString*);
    using SetFunct = QString (VNAPIManager::*)(QString*, const QString&);
    using StatFunct = bool (VNAPIManager::*)(QString*, const QString&);
    using MultiGetFunct = QHash<QString, QString> (VNAPIManager::*)(QString*);
    using MultiSetFunct = QString (VNAPIManager::*)(QString*, const QHash<QString, QString>&);
    // Makes the object of an interface in place of VNAPI (tools and tests).
    using Factory = std::function<VNAPIManager*(VNInterface*, VNScpiParser*)>;

    VNAPIManager(VNInterface* interface, VNScpiParser* parser);
    ~VNAPIManager() override;

    // The object of an interface (null: the default object), created on first
    // use; a non-null parser becomes the parser it answers to.
    static VNAPIManager* getInstance(VNInterface* interface, VNScpiParser* parser);
    static void setFactory(const Factory& factory);
    // Called as an interface goes: its object leaves the map, so an interface
    // made later at the same address gets an object of its own.
    static void interfaceDestroyed(VNInterface* interface);

    IdFunct findIDFunct(const QString& name) const;
    GetFunct findGetFunct(const QString& name, const QString* path);
    SetFunct findSetFunct(const QString& name, const QString* path);
    StatFunct findStatFunct(const QString& name, const QString* path);
    MultiGetFunct findMultiGetFunct(const QString& name, const QString* path);
    MultiSetFunct findMultiSetFunct(const QString& name, const QString* path);

    // Whether every get and set handler is bound by some tree node; lists the
    // unbound names and all names (prefixed) when the lists are given.
    bool test(const QString& prefix, QStringList* unbound, QStringList* all) const;

    QString send(const QString& text, QString* reply);

    int userLevel() const { return m_userLevel; }
    void setUserLevel(int level) { m_userLevel = level; }
    bool idValid() const { return m_idValid; }
    void setIdValid(bool valid) { m_idValid = valid; }
    VNScpiItem* currentItem() const { return m_currentItem; }
    const QString* currentAttribute() const { return m_currentAttribute; }
    VNInterface* interface() const { return m_interface; }
    // The parser running the current command (or the one last bound).
    VNScpiParser* parser() const { return m_parser; }
    void setParser(VNScpiParser* parser) { m_parser = parser; }

    // --- handlers, in declaration order ---------------------------------
    virtual void clear();
    virtual void clearDevicesSynchedInfo();
    virtual void createDeviceBranches();
    virtual QString idSystem(const QString& separator);
#define VN_API_ID(n) virtual QString n(QString* id);
#define VN_API_GET(n) virtual QString n(QString* id);
#define VN_API_GET_OWN(n) VN_API_GET(n)
#define VN_API_SET_OWN(n) VN_API_SET(n)
#define VN_API_G(n) virtual QString n(QString* id);
#define VN_API_SET(n) virtual QString n(QString* id, const QString& value);
#define VN_API_S(n) virtual QString n(QString* id, const QString& value);
#define VN_API_STAT(n) virtual bool n(QString* id, const QString& value);
#define VN_API_ST(n) virtual bool n(QString* id, const QString& value);
#define VN_API_OTHER(k) VN_API_OTHER_##k
#define VN_API_OTHER_0
#define VN_API_OTHER_1 \
    virtual QStringList getOptionsList(const QString& name, bool valid, VNFormat* format);
#define VN_API_OTHER_2 virtual QString getFile(QString* id, int offset, int size);
#define VN_API_OTHER_3 virtual QStringList getFileDirList(QString* id);
#define VN_API_OTHER_4                                                    \
    virtual QString getDeviceAttribute(QString* id, const QString& name); \
    virtual QString setDeviceAttribute(QString* id, const QString& name, const QString& value);
#define VN_API_OTHER_5                                                  \
    virtual QString getLoopAttribute(QString* id, const QString& name); \
    virtual QString setLoopAttribute(QString* id, const QString& name, const QString& value);
#include "VNAPIHandlers.def"
#include "VNAPIHandlersDone.def"

protected:
    friend class VNScpiItem;

    QMap<QString, IdFunct> m_idFuncts;
    QMap<QString, GetFunct> m_getFuncts;
    QMap<QString, SetFunct> m_setFuncts;
    QMap<QString, StatFunct> m_statFuncts;
    QMap<QString, MultiGetFunct> m_multiGetFuncts;
    QMap<QString, MultiSetFunct> m_multiSetFuncts;
    QMap<QString, QString> m_usedGetFuncts;
    QMap<QString, QString> m_usedSetFuncts;
    QMap<QString, QString> m_usedStatFuncts;
    QMap<QString, QString> m_usedMultiGetFuncts;
    QMap<QString, QString> m_usedMultiSetFuncts;
    VNInterface* m_interface;
    VNScpiParser* m_parser;
    VNScpiItem* m_currentItem = nullptr;
    const QString* m_currentAttribute = nullptr;
    std::atomic<int> m_userLevel{NORM};  // set by the parser's and the connection's threads
    bool m_idValid = true;

    static QHash<VNInterface*, VNAPIManager*>& m_instances;
    static VNAPIManager* m_defaultInstance;
};

} // namespace VNModel
