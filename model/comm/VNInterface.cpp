/*
 * Calls to open, close, flush or receive go straight to the wrapped byte interface and answer
 * false when there is none. Configuration takes a longer path: configureInterface may first
 * replace the interface by one of another kind, then emits a signal whose slot applies the table
 * in the interface's own thread. Wrappers enter a shared list when built and leave it when
 * destroyed; lookups walk it under the same mutex.
 */
#include "VNInterface.h"

#include "VNAPIManager.h"

#include <QMetaMethod>

namespace VNModel {

QList<VNInterface*> VNInterface::ms_interfaces;
QRecursiveMutex VNInterface::ms_locker;

namespace {
// Milliseconds a lookup waits for the mutex; the constructor and destructor wait without limit.
constexpr int RegistryTimeout = 10000;
}

VNInterface::VNInterface(VNAbstractInterface* interface)
{
    if (interface)
        adopt(interface);
    QMutexLocker locker(&ms_locker);
    ms_interfaces.append(this);
}

VNInterface::~VNInterface()
{
    delete m_interface.data();
    QMutexLocker locker(&ms_locker);
    ms_interfaces.removeAll(this);
    locker.unlock();
    VNAPIManager::interfaceDestroyed(this);
}

void VNInterface::adopt(VNAbstractInterface* interface)
{
    m_interface = interface;
    setObjectName(interface->objectName());
    interface->setOwner(this);
    // adopt runs again for each new interface; without UniqueConnection one signal would then
    // apply the table several times.
    connect(this, &VNInterface::configureInterfaceSignal, this, &VNInterface::applyConfiguration,
            Qt::UniqueConnection);
}

void VNInterface::setInterface(VNAbstractInterface* interface)
{
    m_interface = nullptr;
    if (interface)
        adopt(interface);
}

bool VNInterface::setParentInterface()
{
    if (!m_interface)
        return false;
    m_interface->setOwner(this);
    return true;
}

bool VNInterface::writesWatched() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&VNInterface::onWrite);
    return isSignalConnected(signal);
}

bool VNInterface::requestOpenInterface()
{
    return m_interface ? m_interface->requestOpenInterface(0) : false;
}

bool VNInterface::openInterface()
{
    return m_interface ? m_interface->openInterface() : false;
}

bool VNInterface::closeInterface()
{
    return m_interface ? m_interface->closeInterface() : false;
}

bool VNInterface::flush(int timeout)
{
    return m_interface ? m_interface->flush(timeout) : false;
}

bool VNInterface::receive(int timeout)
{
    return m_interface ? m_interface->receive(timeout) : false;
}

void VNInterface::configureInterface(QHash<QString, QString>* parameters, bool* bPtr)
{
    if (!m_interface)
        return;
    const QString kind = parameters ? parameters->value(QStringLiteral("interface")) : QString();
    // A missing table, an unknown kind or the present kind keeps the interface, which is then only
    // reconfigured.
    if (!kind.isEmpty() && VNAbstractInterface::InterfaceTypes.contains(kind) &&
        kind != m_interface->typeName()) {
        delete m_interface.data();
        VNAbstractInterface* made = VNAbstractInterface::getInstance(objectName(), parameters, nullptr);
        adopt(made);
        // Qt allows no parent in another thread, so a threaded interface gets none; the destructor
        // deletes either sort.
        if (!made->isThreaded())
            made->setParent(this);
    }
    // An interface just made has already had this table from the factory; this second pass is the
    // one given bPtr.
    emit configureInterfaceSignal(parameters, bPtr);
}

void VNInterface::applyConfiguration(QHash<QString, QString>* parameters, bool* bPtr)
{
    VNAbstractInterface* iface = m_interface;
    if (!iface)
        return;
    // A threaded interface applies the table in its own thread before this
    // returns, so the table and the flag stay valid.
    QThread* home = iface->thread();
    // A blocking call into the current thread would deadlock, and one into a thread that is not
    // running would never be served, so both cases call directly.
    if (home != QThread::currentThread() && home->isRunning())
        QMetaObject::invokeMethod(
            iface, [iface, parameters, bPtr] { iface->configureInterface(parameters, bPtr); },
            Qt::BlockingQueuedConnection);
    else
        iface->configureInterface(parameters, bPtr);
}

VNInterface* VNInterface::getInstance(const QString& name, const QString& text)
{
    return new VNInterface(VNAbstractInterface::getInstance(name, text, nullptr));
}

VNInterface* VNInterface::getInstance(const QString& name, QHash<QString, QString>* parameters)
{
    return new VNInterface(VNAbstractInterface::getInstance(name, parameters, nullptr));
}

VNInterface* VNInterface::loadFromFile(const QString& path)
{
    return new VNInterface(VNAbstractInterface::loadFromFile(path, nullptr));
}

bool VNInterface::reloadFromFile(const QString& path)
{
    VNAbstractInterface* current = m_interface;
    m_interface = nullptr;  // the factory may delete it
    // An unreadable file gives current back as it was, the same kind reconfigures it, and another
    // kind deletes it for a new one: a serial line made from "/a/port.txt" is named "port.txt",
    // and adopt renames the wrapper to match.
    VNAbstractInterface* made = VNAbstractInterface::loadFromFile(path, current);
    if (!made)
        return true;
    adopt(made);
    return true;
}

// Among duplicate names the wrapper built first wins. Null means no match or a mutex not obtained
// in time.
VNInterface* VNInterface::getInterface(const QString& name)
{
    if (!ms_locker.tryLock(RegistryTimeout))
        return nullptr;
    VNInterface* found = nullptr;
    for (VNInterface* w : std::as_const(ms_interfaces)) {
        if (w->objectName() == name) {
            found = w;
            break;
        }
    }
    ms_locker.unlock();
    return found;
}

VNInterface* VNInterface::getInterface(VNAbstractInterface* interface)
{
    if (!interface || !ms_locker.tryLock(RegistryTimeout))
        return nullptr;
    VNInterface* found = nullptr;
    for (VNInterface* w : std::as_const(ms_interfaces)) {
        if (w->m_interface == interface) {
            found = w;
            break;
        }
    }
    ms_locker.unlock();
    return found;
}

// An empty list means no wrappers or a mutex not obtained in time.
QStringList VNInterface::getInterfaceNames()
{
    QStringList names;
    if (!ms_locker.tryLock(RegistryTimeout))
        return names;
    for (VNInterface* w : std::as_const(ms_interfaces))
        names << w->objectName();
    ms_locker.unlock();
    return names;
}

} // namespace VNModel
