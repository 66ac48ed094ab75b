// Catalogue, alarm list and bulk attribute and signal exchange.
#include "VNAPI.h"

#include "VNAbstractUnit.h"
#include "VNAlarmManager.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNInterface.h"
#include "VNAbstractSignal.h"
#include "VNScpiItem.h"
#include "VNSynchedAttributes.h"

namespace VNModel {

namespace {

const QString LIST_SEPARATOR = QStringLiteral(";");
const QString SUB_SEPARATOR = QStringLiteral("|");

} // namespace

QString VNAPI::getCatalog(QString*)
{
    if (!localUnit())
        return QString();
    const QList<QPointer<VNAbstractDevice>> devices = VNAbstractDevice::getDeviceList(nullptr, nullptr);
    if (devices.isEmpty())
        return QStringLiteral("NONE");
    QString text;
    for (const QPointer<VNAbstractDevice>& device : devices) {
        if (!device)
            continue;
        const QString uid = device->getUID(true);
        const QString token = devTypeMap ? devTypeMap->value(device->getTypeFlag()) : QString();
        if (!token.isEmpty())
            text += QStringLiteral("DEV:") + uid + QLatin1Char(':') + token + QLatin1Char(':');
        else if (uid.startsWith(QLatin1String("GRP")))
            text += QStringLiteral("DEV:") + uid + QStringLiteral(":PSU:");
    }
    text.chop(1);
    return text;
}

bool VNAPI::statCatalog(QString*, const QString& value)
{
    // The catalogue of the remote unit that this interface reaches (the
    // local unit's own without an interface). The parser has no use for the
    // result.
    if (VNAbstractUnit* unit = reportingUnit())
        unit->setRemoteCatalog(value.split(QLatin1Char(':'), Qt::KeepEmptyParts));
    return false;
}

QString VNAPI::getAlarms(QString*)
{
    // This instrument's active alarms: UID TAB type, each followed by ";".
    VNAbstractUnit* unit = localUnit();
    VNAlarmManager* alarms = VNAlarmManager::ofUnit(unit);
    QString text;
    for (const QString& tail : alarms->getActiveTails())
        text += tail + LIST_SEPARATOR;
    return text;
}

bool VNAPI::statAlarms(QString*, const QString& value)
{
    // The peer's alarm list goes to the alarm manager of its remote unit
    // (the global one when no unit stands for this interface).
    if (value == INVALID_TOKEN)
        return false;
    if (value == NOT_FOUND_TOKEN)
        return true;
    VNAbstractUnit* unit = remoteUnit();
    VNAlarmManager* alarms = VNAlarmManager::ofUnit(unit);
    alarms->syncAlarms(value.split(LIST_SEPARATOR, Qt::SkipEmptyParts));
    return true;
}

VNAbstractDevice* VNAPI::nodeDevice(bool* all) const
{
    if (!m_currentItem)
        return nullptr;
    QString name = m_currentItem->name();
    if (all) {
        *all = name.endsWith(QLatin1Char('*'));
        if (*all)
            name.chop(1);
    }
    return VNAbstractDevice::getDevice(nullptr, name);
}

QString VNAPI::getAllAttributes(QString*)
{
    if (!m_currentItem)
        return INVALID_TOKEN;
    bool all = false;
    VNAbstractDevice* device = nodeDevice(&all);
    if (!device)
        return NOT_FOUND_TOKEN;
    if (VNSynchedAttributes* set = m_synchedAttributes.value(device))
        return set->retrieve(LIST_SEPARATOR, SUB_SEPARATOR, all);
    auto* set = new VNSynchedAttributes;
    set->configure(device->getAttributes(), nullptr);
    set->setDevice(device);
    for (const QPointer<VNAbstractSignal>& signal : device->getSignalList(false))
        if (signal)
            set->insert(signal);
    m_synchedAttributes.insert(device, set);
    watchDevice(device);
    return set->retrieve(LIST_SEPARATOR, SUB_SEPARATOR, true);
}

QString VNAPI::setAllAttributes(QString*, const QString& names)
{
    if (!m_currentItem)
        return INVALID_TOKEN;
    VNAbstractDevice* device = nodeDevice(nullptr);
    if (!device)
        return NOT_FOUND_TOKEN;
    VNSynchedAttributes* set = m_synchedAttributes.value(device);
    if (!set) {
        set = new VNSynchedAttributes;
        m_synchedAttributes.insert(device, set);
        watchDevice(device);
    }
    set->clear();
    QStringList list = names.split(LIST_SEPARATOR);
    set->configure(device->getAttributes(), &list);
    return VALID_TOKEN;
}

VNAbstractDevice* VNAPI::remoteNodeDevice() const
{
    // A remote unit's replies name its devices without the unit, whose name
    // is its interface's.
    if (!m_currentItem || !m_interface)
        return nullptr;
    QString name = m_currentItem->name();
    if (name.endsWith(QLatin1Char('*')))
        name.chop(1);
    return VNAbstractDevice::getDevice(nullptr, m_interface->objectName() + QLatin1Char('.') + name);
}

bool VNAPI::statAllAttributes(QString*, const QString& text)
{
    VNAbstractDevice* device = remoteNodeDevice();
    if (!device)
        return false;
    VNSynchedAttributes* set = m_synchedAttributes.value(device);
    if (!set) {
        set = new VNSynchedAttributes;
        set->configure(device->getAttributes(), nullptr);
        set->setDevice(device);
        // The status word comes with every line from now on: the mirror
        // stops asking for it at its own path.
        device->setRemoteStatusPath(QString());
        m_synchedAttributes.insert(device, set);
        watchDevice(device);
    }
    // Stored as replies are: refreshed, never sent back.
    const bool taken = set->update(text, LIST_SEPARATOR, SUB_SEPARATOR);
    // From now on only the changes are asked for, unless this line failed.
    if (!device->getRemotePollText().isEmpty())
        device->setRemotePollText(device->getDeviceUID() + (taken ? QString() : QStringLiteral("*")));
    return taken;
}

QString VNAPI::getAllSignals(QString*)
{
    if (!m_currentItem)
        return INVALID_TOKEN;
    VNAbstractDevice* device = VNAbstractDevice::getDevice(nullptr, m_currentItem->name());
    if (!device)
        return NOT_FOUND_TOKEN;
    QString text;
    for (const QPointer<VNAbstractSignal>& signal : device->getSignalList(false))
        if (signal)
            text += LIST_SEPARATOR + signal->getData(false);
    return text;
}

bool VNAPI::statAllSignals(QString*, const QString& text)
{
    VNAbstractDevice* device = remoteNodeDevice();
    if (!device)
        return false;
    if (text.isEmpty())
        return true;
    // The peer writes ";" before every value: the i-th value after the
    // first separator belongs to the i-th signal.
    QStringList parts = text.split(LIST_SEPARATOR);
    if (text.startsWith(LIST_SEPARATOR))
        parts.removeFirst();
    int i = 0;
    for (const QPointer<VNAbstractSignal>& signal : device->getSignalList(false)) {
        if (i >= parts.size())
            return false;
        if (signal)
            signal->updateData(parts.at(i));
        ++i;
    }
    return true;
}

} // namespace VNModel
