#include "VNInterface.h"

namespace VNModel {

QList<VNInterface*> VNInterface::ms_interfaces;
QRecursiveMutex VNInterface::ms_locker;

namespace {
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
}

void VNInterface::adopt(VNAbstractInterface* interface)
{
    m_interface = interface;
    setObjectName(interface->objectName());
    interface->setOwner(this);
    connect(this, &VNInterface::configureInterfaceSignal, interface, &VNAbstractInterface::configureInterface,
            Qt::UniqueConnection);
}

void VNInterface::setInterface(VNAbstractInterface* interface)
{
    if (m_interface)
        disconnect(this, &VNInterface::configureInterfaceSignal, m_interface.data(), nullptr);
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
    emit configureInterfaceSignal(parameters, bPtr);
}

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
