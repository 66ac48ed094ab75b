/*
 * Keeps one handler object per interface, plus a shared one for callers that pass no interface,
 * and lets a caller find a handler by its name. getInstance makes an object on first request, and
 * its constructor fills the tables that map names to member functions. The find methods read those
 * tables and note the path each name was bound to; test later reports the names with no such note.
 * When an interface goes, its object moves from the instance map to the retired list. The rest are
 * the base class's default replies, generated for the most part from the same handler list as the
 * tables.
 */
#include "VNAPIManager.h"

#include "VNAPI.h"

#include "VNAbstractDevice.h"

#include "VNLifetime.h"

namespace VNModel {

const QString VALID_TOKEN = QStringLiteral("VALID");
const QString INVALID_TOKEN = QStringLiteral("INVALID");
const QString NOT_FOUND_TOKEN = QStringLiteral("NOT_FOUND");
const QString NOT_READY_TOKEN = QStringLiteral("NOT_RDY");
const QString DENIED_TOKEN = QStringLiteral("DENIED");
const QString NA_TOKEN = QStringLiteral("N/A");
const QString UNKNOWN_TOKEN = QStringLiteral("UNKNOWN");

// The objects of the interfaces live for the whole program: the map holding
// them is never destroyed, so they stay reachable to the end.
namespace {
VNProgramLifetime<QHash<VNInterface*, VNAPIManager*>> s_instances;
// Objects whose interface has gone. A parser may still hold one, so they are
// kept (reachable) rather than deleted; they answer to no interface.
VNProgramLifetime<QList<VNAPIManager*>> s_retired;
} // namespace
// A reference to the map inside s_instances, which must stay defined above it: initialisation
// within one source file runs from top to bottom.
QHash<VNInterface*, VNAPIManager*>& VNAPIManager::m_instances = s_instances.value;
// Serves callers with a null interface. interfaceDestroyed ignores null, so this object is never
// retired.
VNAPIManager* VNAPIManager::m_defaultInstance = nullptr;

namespace {

VNAPIManager::Factory& factory()
{
    // Built on the first call, so a factory can be set even while other files' static objects are
    // still being initialised.
    static VNAPIManager::Factory f;
    return f;
}

QString copyOf(const QString* id)
{
    return id ? *id : QString();
}

} // namespace

VNAPIManager::VNAPIManager(VNInterface* interface, VNScpiParser* parser)
    : m_interface(interface), m_parser(parser)
{
// The handler list is expanded here with macros that make each entry a table insertion keyed by
// the method's own name. The cast picks the overload with the table's signature, which a name such
// as getFile, with several overloads, would need. Entries under G, S and ST expand to nothing
// here, so they get a default body at the end of the file but no table entry from these macros.
#define VN_API_ID(n) m_idFuncts.insert(QStringLiteral(#n), &VNAPIManager::n);
#define VN_API_GET(n) m_getFuncts.insert(QStringLiteral(#n), static_cast<GetFunct>(&VNAPIManager::n));
#define VN_API_SET(n) m_setFuncts.insert(QStringLiteral(#n), static_cast<SetFunct>(&VNAPIManager::n));
#define VN_API_STAT(n) m_statFuncts.insert(QStringLiteral(#n), &VNAPIManager::n);
#define VN_API_GET_OWN(n) VN_API_GET(n)
#define VN_API_SET_OWN(n) VN_API_SET(n)
#define VN_API_G(n)
#define VN_API_S(n)
#define VN_API_ST(n)
#define VN_API_OTHER(k)
#include "VNAPIHandlers.def"
#include "VNAPIHandlersDone.def"
}

VNAPIManager::~VNAPIManager() = default;

VNAPIManager* VNAPIManager::getInstance(VNInterface* interface, VNScpiParser* parser)
{
    VNAPIManager* existing = interface ? m_instances.value(interface) : m_defaultInstance;
    if (existing) {
        // A null parser means "no change": a plain lookup leaves the object attached to the parser
        // it has.
        if (parser)
            existing->m_parser = parser;
        return existing;
    }
    // A parser that served another object leaves it (the caller keeps the
    // returned object in the parser).
    if (parser) {
        for (VNAPIManager* other : std::as_const(m_instances))
            if (other && other->m_parser == parser)
                other->m_parser = nullptr;
        if (m_defaultInstance && m_defaultInstance->m_parser == parser)
            m_defaultInstance->m_parser = nullptr;
    }
    // A factory may decline by returning null; the standard VNAPI object is then made, just as
    // when no factory is set. A factory set later affects only objects not yet made.
    VNAPIManager* made = factory() ? factory()(interface, parser) : nullptr;
    if (!made)
        made = new VNAPI(interface, parser);
    if (interface)
        m_instances.insert(interface, made);
    else
        m_defaultInstance = made;
    return made;
}

void VNAPIManager::setFactory(const Factory& f)
{
    factory() = f;
}

void VNAPIManager::interfaceDestroyed(VNInterface* interface)
{
    if (!interface)
        return;
    // Taking the entry out of the map means a new interface that happens to get the same address
    // receives a fresh object, not this one. A second call for the same interface finds nothing
    // and returns.
    VNAPIManager* gone = m_instances.take(interface);
    if (!gone)
        return;
    gone->m_interface = nullptr;
    s_retired.value.append(gone);
}

VNAPIManager::IdFunct VNAPIManager::findIDFunct(const QString& name) const
{
    return m_idFuncts.value(name, nullptr);
}

namespace {

// Only a name present in the table is recorded, and only when a path is given, so a lookup with a
// null path leaves test's result as it was. A later path for the same name replaces the earlier
// one.
template <class F>
F findAndRecord(const QMap<QString, F>& table, QMap<QString, QString>& records, const QString& name,
                const QString* path)
{
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return nullptr;
    if (path)
        records.insert(name, *path);
    return it.value();
}

} // namespace

VNAPIManager::GetFunct VNAPIManager::findGetFunct(const QString& name, const QString* path)
{
    return findAndRecord(m_getFuncts, m_usedGetFuncts, name, path);
}

VNAPIManager::SetFunct VNAPIManager::findSetFunct(const QString& name, const QString* path)
{
    return findAndRecord(m_setFuncts, m_usedSetFuncts, name, path);
}

VNAPIManager::StatFunct VNAPIManager::findStatFunct(const QString& name, const QString* path)
{
    return findAndRecord(m_statFuncts, m_usedStatFuncts, name, path);
}

VNAPIManager::MultiGetFunct VNAPIManager::findMultiGetFunct(const QString& name, const QString* path)
{
    return findAndRecord(m_multiGetFuncts, m_usedMultiGetFuncts, name, path);
}

VNAPIManager::MultiSetFunct VNAPIManager::findMultiSetFunct(const QString& name, const QString* path)
{
    return findAndRecord(m_multiSetFuncts, m_usedMultiSetFuncts, name, path);
}

// Covers the get and set tables only. Both lists are optional and are appended to, not cleared; a
// name found in both tables is listed once for each. The result is true when every name has been
// looked up with a path.
bool VNAPIManager::test(const QString& prefix, QStringList* unbound, QStringList* all) const
{
    bool result = true;
    auto check = [&](const QList<QString>& names, const QMap<QString, QString>& used) {
        for (const QString& name : names) {
            if (all)
                all->append(prefix + name);
            if (!used.contains(name)) {
                if (unbound)
                    unbound->append(prefix + name);
                result = false;
            }
        }
    };
    check(m_getFuncts.keys(), m_usedGetFuncts);
    check(m_setFuncts.keys(), m_usedSetFuncts);
    return result;
}

QString VNAPIManager::send(const QString&, QString*)
{
    return UNKNOWN_TOKEN;
}

// --- default handler bodies ----------------------------------------------

void VNAPIManager::clear() {}
void VNAPIManager::clearDevicesSynchedInfo() {}
void VNAPIManager::createDeviceBranches()
{
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(nullptr, nullptr)) {
        // The guarded pointer turns null once its device is deleted, hence the check before each
        // use.
        if (device)
            device->createBranch(m_parser);
    }
}

QString VNAPIManager::idSystem(const QString&)
{
    return QString();
}

QStringList VNAPIManager::getOptionsList(const QString&, bool, VNFormat*)
{
    return {};
}

QString VNAPIManager::getFile(QString*, int, int)
{
    return QString();
}

QStringList VNAPIManager::getFileDirList(QString*)
{
    return {};
}

QString VNAPIManager::getDeviceAttribute(QString*, const QString&)
{
    return QString();
}

QString VNAPIManager::setDeviceAttribute(QString*, const QString&, const QString& value)
{
    // The default setters hand the value back as their reply, while the default attribute getters
    // give an empty text.
    return value;
}

QString VNAPIManager::getLoopAttribute(QString*, const QString&)
{
    return QString();
}

QString VNAPIManager::setLoopAttribute(QString*, const QString&, const QString& value)
{
    return value;
}

QString VNAPIManager::getTest(QString* id)
{
    return id ? *id : QStringLiteral("TEST");
}

QString VNAPIManager::setTest(QString*, const QString&)
{
    return VALID_TOKEN;
}

QString VNAPIManager::getFile(QString* id)
{
    return getFile(id, -1, -1);
}

// Second expansion of the handler list, now producing the default bodies. The OWN entries expand
// to nothing, since a generated body would clash with one written by hand; the constructor still
// enters them in its tables.
#define VN_API_ID(n) \
    QString VNAPIManager::n(QString* id) { return copyOf(id); }
#define VN_API_GET(n) \
    QString VNAPIManager::n(QString*) { return QString(); }
#define VN_API_G(n) VN_API_GET(n)
#define VN_API_SET(n) \
    QString VNAPIManager::n(QString*, const QString& value) { return value; }
#define VN_API_S(n) VN_API_SET(n)
#define VN_API_STAT(n) \
    bool VNAPIManager::n(QString*, const QString&) { return true; }
#define VN_API_ST(n) VN_API_STAT(n)
#define VN_API_OTHER(k)
#define VN_API_GET_OWN(n)
#define VN_API_SET_OWN(n)
#include "VNAPIHandlers.def"

} // namespace VNModel
