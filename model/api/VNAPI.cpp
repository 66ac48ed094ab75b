/*
 * Holds what the remote command handlers share: the selected device and signal, the filter of each
 * signal, the synched attributes of each device and the unit a reply speaks for. The maps are
 * keyed by object pointers, and an entry is dropped by comparing addresses once its object is
 * gone. keepSetting writes a changed setting to the device's file. If that fails, a change to the
 * safer side stays in force, raises an alarm and is retried by a timer until a write succeeds;
 * other changes are reported as not taken.
 */
#include "VNAPI.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNLegacyMessage.h"
#include "VNScpiParser.h"
#include "VNSynchedAttributes.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

namespace VNModel {

// The root is the directory that would hold a file named "file", which is the working directory at
// the time of construction; a later change of it has no effect here.
VNAPI::VNAPI(VNInterface* interface, VNScpiParser* parser)
    : VNAPIManager(interface, parser),
      m_fileDir(QString()),
      m_fileRoot(QFileInfo(QStringLiteral("file")).absolutePath())
{
}

VNAPI::~VNAPI()
{
    clearDevicesSynchedInfo();
    // Filters are children of their sources; only the watch on them goes.
    for (auto it = m_signalFilters.constBegin(); it != m_signalFilters.constEnd(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
}

VNRemoteMessage* VNAPI::createRemoteMessager(int type)
{
    // Any type other than LEGACY_PARSER gets a SCPI parser.
    if (type == LEGACY_PARSER)
        return new VNLegacyMessage;
    return new VNScpiParser(nullptr, QString(), SCPI_TOKEN_SEPARATOR);
}

QString VNAPI::send(const QString&, QString*)
{
    return UNKNOWN_TOKEN;
}

VNAbstractSignal* VNAPI::filterOf(VNAbstractSignal* source) const
{
    return m_signalFilters.value(source, nullptr);
}

void VNAPI::dropFilter(QObject* source)
{
    // May run while the source is being destroyed, so the keys are only compared as addresses and
    // nothing is called on them.
    for (auto it = m_signalFilters.begin(); it != m_signalFilters.end();) {
        if (static_cast<QObject*>(it.key()) == source)
            it = m_signalFilters.erase(it);
        else
            ++it;
    }
}

void VNAPI::watchDevice(VNAbstractDevice* device)
{
    // The unique connection lets this be called again for the same device without dropSynchedSet
    // running twice.
    QObject::connect(device, &QObject::destroyed, this, &VNAPI::dropSynchedSet, Qt::UniqueConnection);
}

void VNAPI::dropSynchedSet(QObject* gone)
{
    for (auto it = m_synchedAttributes.begin(); it != m_synchedAttributes.end();) {
        if (static_cast<QObject*>(it.key()) == gone) {
            // The sets belong to this object and are not children of the device, so they are
            // deleted here or in clearDevicesSynchedInfo.
            delete it.value();
            it = m_synchedAttributes.erase(it);
        } else {
            ++it;
        }
    }
}

VNAbstractUnit* VNAPI::localUnit()
{
    return VNDataManager::getInstance();
}

VNAbstractUnit* VNAPI::remoteUnit() const
{
    return VNDataManager::remoteUnitFor(m_interface);
}

VNAbstractUnit* VNAPI::reportingUnit() const
{
    // With an interface the reply speaks for the unit at its other end, without one for this
    // program's own.
    return m_interface ? remoteUnit() : localUnit();
}

VNFormat* VNAPI::nodeFormat() const
{
    return m_currentItem ? m_currentItem->format() : nullptr;
}

QString VNAPI::nodeAttribute() const
{
    return m_currentAttribute ? *m_currentAttribute : QString();
}

void VNAPI::selectDevice(QString* id)
{
    if (id)
        idDevice(id);
}

void VNAPI::selectSignal(QString* id)
{
    if (id)
        idSignal(id);
}

// --- the object ------------------------------------------------------------

void VNAPI::clear()
{
    // Only the selection is forgotten; the objects themselves are not deleted.
    m_currentDevice = nullptr;
    m_currentSignal = nullptr;
}

void VNAPI::clearDevicesSynchedInfo()
{
    qDeleteAll(m_synchedAttributes);
    m_synchedAttributes.clear();
}

void VNAPI::createDeviceBranches()
{
    VN_DEBUG(DBG_FILE, "SCPI Parser cons - createBranchesForDevicesPresent().");
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(nullptr, nullptr)) {
        // The list holds guarded pointers, so a device destroyed meanwhile reads as null and is
        // skipped. A device whose branch fails is logged and the rest still get theirs.
        if (!device)
            continue;
        VN_DEBUG(DBG_FILE, "Device type: %s; Device UID: %s.", VN_CSTR(device->getTypeFlag()),
                 VN_CSTR(device->getDeviceUID()));
        if (!device->createBranch(m_parser))
            VN_DEBUG(DBG_FILE, "Failed to add sub-tree for device.");
    }
    if (m_parser && VNAbstractSignal::getSignal(QStringLiteral("cutOff")))
        m_parser->createBranch(QStringLiteral("DEV(Device){JET{STATE(CutoffState@List[OFF,ON])}}"));
}

// --- settings kept in files ----------------------------------------------------

namespace {
// An alarm is cleared by UID and type, so raise and clear must use this same text.
const QString NOT_SAVED_ALARM = QStringLiteral("Setting not saved");

// The devices with a change taken but not yet written (main thread only).
QSet<VNAbstractDevice*>& unsavedDevices()
{
    static QSet<VNAbstractDevice*> devices;
    return devices;
}

void clearNotSaved(VNAbstractDevice* device)
{
    // Ends here for a device with nothing outstanding, so ordinary saves log nothing and clear no
    // alarm.
    if (!unsavedDevices().remove(device))
        return;
    VN_WARNING("%s: its file %s is written again: the changes are kept", VN_CSTR(device->getUID(true)),
               VN_CSTR(device->getDeviceFile()));
    if (VNAlarmReceiver* receiver = device->getAlarmReceiver())
        receiver->restoreLog(device->getUID(true), NOT_SAVED_ALARM);
}

void retryUnsaved(QPointer<VNAbstractDevice> device)
{
    // Each shot arms the next one only after another failure. The chain also ends when the device
    // is gone or when keepSetting has written the file in the meantime.
    QTimer::singleShot(VNAPI::KeepRetryMs, QCoreApplication::instance(), [device] {
        if (!device || !unsavedDevices().contains(device.data()))
            return;
        if (device->saveToFile())
            clearNotSaved(device.data());
        else
            retryUnsaved(device);
    });
}

void keepWhenPossible(VNAbstractDevice* device, const QString& setting)
{
    VN_WARNING("%s: %s taken until the next start, its file could not be written (%s): tried again every %d s",
               VN_CSTR(device->getUID(true)), VN_CSTR(setting), VN_CSTR(device->getDeviceFile()),
               VNAPI::KeepRetryMs / 1000);
    // Every failure is logged, but the alarm and the retry are started once; that retry saves the
    // whole device, later changes included.
    if (unsavedDevices().contains(device))
        return;
    unsavedDevices().insert(device);
    // Removes the address with the device, so that a new device made at the same address is not
    // taken for an unsaved one.
    QObject::connect(device, &QObject::destroyed, QCoreApplication::instance(),
            [device] { unsavedDevices().remove(device); });
    if (VNAlarmReceiver* receiver = device->getAlarmReceiver())
        receiver->saveLog(device->getUID(true), NOT_SAVED_ALARM, 0);
    retryUnsaved(device);
}

} // namespace

// Returns false only when the file could not be written and the change is not to the safer side. A
// device without a file has nothing to keep and gives true.
bool VNAPI::keepSetting(VNAbstractDevice* device, const QString& setting, const QString& value, bool saferSide)
{
    if (!device || device->getDeviceFile().isEmpty())
        return true;
    if (device->saveToFile()) {
        clearNotSaved(device);
        return true;
    }
    if (saferSide) {
        keepWhenPossible(device, setting + QLatin1Char(' ') + value.left(200));
        return true;
    }
    VN_WARNING("%s: %s %s not taken, its file could not be written (%s)", VN_CSTR(device->getUID(true)),
               VN_CSTR(setting), VN_CSTR(value.left(200)), VN_CSTR(device->getDeviceFile()));
    return false;
}

// --- test handlers -----------------------------------------------------------

QString VNAPI::idTest(QString* id)
{
    return id ? *id : QString();
}

QString VNAPI::getTest(QString* id)
{
    return id ? *id : QStringLiteral("TEST");
}

QString VNAPI::setTest(QString*, const QString&)
{
    return VALID_TOKEN;
}

bool VNAPI::statTest(QString*, const QString&)
{
    return true;
}

} // namespace VNModel
