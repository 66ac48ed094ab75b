// UIDs, nicknames, the program-wide device registry, the look-ups by UID or
// nickname, and the factory that makes a device from its type letter.
#include "VNAbstractDevice.h"
#include "VNGasFlowController.h"
#include "VNHeaterControlledGasFlow.h"
#include "VNHeaterController.h"
#include "VNIOController.h"
#include "VNMagnetGroup.h"
#include "VNShimPsuGroup.h"
#include "VNSwitchController.h"
#include "VNMagnetPowerSupply.h"
#include "VNLevelMeterSensor.h"
#include "VNPressureSensor.h"
#include "VNTemperatureSensor.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNScript.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

namespace VNModel {

// Keeps the map from full UID to device and builds devices for it. Names are resolved by
// getDevice, which tries the UID map first, then a cache of earlier finds, then a scan over UIDs
// and nicknames; the static look-ups for UIDs, nicknames and attributes go through it. The map and
// the cache share one read-write lock and hold guarded pointers, so a destroyed device reads as
// null. The factory functions at the end choose a maker by type letter from a table with a lock of
// its own.
VNDeviceManager VNAbstractDevice::ms_devices;

// ---- Registry ---------------------------------------------------------------------------------

void VNDeviceManager::registerDevice(VNAbstractDevice* device)
{
    {
        QWriteLocker lock(&m_lock);
        insert(device->getUID(true), QPointer<VNAbstractDevice>(device));
    }
    // Emitted after the lock is released, because a directly connected handler that looks up a
    // device would otherwise wait for the write lock of its own thread.
    emit newDevice(device);
}

// The entry is erased only if it still holds this device or a destroyed one. When another device
// has since registered under the same UID and replaced the entry, that newer one stays.
void VNDeviceManager::unregisterDevice(const QString& uid, VNAbstractDevice* device)
{
    QWriteLocker lock(&m_lock);
    auto it = QMap::find(uid);
    if (it != QMap::end() && (it.value().data() == device || it.value().isNull()))
        erase(it);
}

// Null means either an unknown UID or an entry whose device is gone, whereas contains is still
// true for the latter.
VNAbstractDevice* VNDeviceManager::find(const QString& uid) const
{
    QReadLocker lock(&m_lock);
    return QMap::value(uid).data();
}

bool VNDeviceManager::contains(const QString& uid) const
{
    QReadLocker lock(&m_lock);
    return QMap::contains(uid);
}

// Returns a copy in UID order, so callers can loop over it without holding the lock; a device may
// still be destroyed meanwhile, hence the guarded pointers.
QList<QPointer<VNAbstractDevice>> VNDeviceManager::devices() const
{
    QReadLocker lock(&m_lock);
    QList<QPointer<VNAbstractDevice>> list;
    for (auto it = QMap::cbegin(); it != QMap::cend(); ++it) {
        if (it.value())
            list << it.value();
    }
    return list;
}

VNAbstractDevice* VNDeviceManager::remembered(const QString& name) const
{
    QReadLocker lock(&m_lock);
    return m_names.value(name).data();
}

void VNDeviceManager::remember(const QString& name, VNAbstractDevice* device)
{
    QWriteLocker lock(&m_lock);
    // Bounded: names of devices that went are dropped first.
    if (m_names.size() >= 4 * (QMap::size() + 16)) {
        for (auto it = m_names.begin(); it != m_names.end();)
            it = it.value() ? std::next(it) : m_names.erase(it);
        if (m_names.size() >= 4 * (QMap::size() + 16))
            m_names.clear();
    }
    m_names.insert(name, QPointer<VNAbstractDevice>(device));
}

// ---- UID and nickname ---------------------------------------------------------------------------

QString VNAbstractDevice::getDeviceUID()
{
    // Card "MB1", type flag "T" and index 1 give "MB1.T1"; with index 0 or less the UID is the
    // card alone.
    if (m_index <= 0)
        return m_card;
    return m_card + QLatin1Char('.') + m_typeFlag + QString::number(m_index);
}

QString VNAbstractDevice::getUID(bool withUnit)
{
    if (withUnit && !m_unitName.isEmpty())
        return m_unitName + QLatin1Char('.') + getDeviceUID();
    return getDeviceUID();
}

QString VNAbstractDevice::getNickname(bool full)
{
    // A device without a stored nickname answers with its full UID. A stored nickname equal to the
    // bare UID stands for "not named", and the full form then adds the unit name.
    const QString nickname = m_attributes.value(DEVICE_NICKNAME, getUID(true));
    if (full && nickname == getDeviceUID())
        return getUID(true);
    return nickname;
}

bool VNAbstractDevice::setNickname(const QString& text)
{
    // The full UID is stored in its bare form, the counterpart of the test in getNickname: for
    // unit "cryo", "cryo.MB1.T1" is stored as "MB1.T1" and getNickname(true) gives "cryo.MB1.T1"
    // again.
    const QString stored = text == getUID(true) ? getDeviceUID() : text;
    return m_attributes.insert(DEVICE_NICKNAME, stored) >= 0;
}

void VNAbstractDevice::verifyNickname(QString attribute, QString oldValue, QString newValue, bool* cancel)
{
    Q_UNUSED(attribute);
    Q_UNUSED(oldValue);
    if (!cancel)
        return;
    // Nicknames become parts of file names and remote lines.
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\\\x00-\\x1f\\x7f]"));
    // A nickname must be non-empty, must not begin with a digit and must not contain a slash, a
    // backslash or a control character.
    bool ok = !newValue.isEmpty() && !newValue.at(0).isDigit() && !newValue.contains(forbidden);
    if (ok) {
        VNAbstractDevice* other = getDevice(m_unit.data(), newValue);
        // A name that resolves to this device itself is accepted, so setting the present nickname
        // again passes.
        ok = !other || other == this;
    }
    // The flag is only ever raised here, so a refusal already set by another handler stands.
    if (!ok)
        *cancel = true;
}

void VNAbstractDevice::configureNickname(QString newValue)
{
    const QString fullUid = getUID(true);
    const QString deviceName = newValue == getDeviceUID() ? fullUid : newValue;
    for (const QPointer<VNAbstractSignal>& signal : getSignalList(false)) {
        // The device's list can hold signals that carry another device's UID; those keep their
        // names.
        if (signal && signal->getUID(NF_DEVICE_NAME) == fullUid)
            signal->changeName(deviceName, NF_DEVICE_NAME);
    }
    emit nicknameChanged(newValue);
}

void VNAbstractDevice::registerDevice()
{
    const QString uid = getUID(true);
    VNAbstractDevice* present = ms_devices.find(uid);
    if (present && present != this) {
        int n = 0;
        while (ms_devices.contains(uid + QLatin1Char('(') + QString::number(n) + QLatin1Char(')')))
            ++n;
        setNickname(uid + QLatin1Char('(') + QString::number(n) + QLatin1Char(')'));
    }
    ms_devices.registerDevice(this);
}

void VNAbstractDevice::unregisterDevice()
{
    // The entry is found by the present UID, so unit name, card, type flag and index have to be
    // the same as at registration.
    ms_devices.unregisterDevice(getUID(true), this);
}

// ---- Look-ups -----------------------------------------------------------------------------------

VNAbstractDevice* VNAbstractDevice::getDevice(VNAbstractUnit* unit, const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    if (unit) {
        const QString unitName = unit->objectName();
        // For unit "cryo", "MB1.T1" is first tried as "cryo.MB1.T1". That name begins with the
        // unit's name, so the inner call does not recurse again. If it finds nothing, the name is
        // searched as given, which is how nicknames match.
        if (!name.startsWith(unitName)) {
            if (VNAbstractDevice* d = getDevice(unit, unitName + QLatin1Char('.') + name))
                return d;
        }
    } else if (VNAbstractDevice* d = ms_devices.find(name)) {
        return d;
    }
    // Searches of the whole registry remember what they found; a remembered
    // device counts only while it is registered and still has the name.
    const bool registry = !unit || unit == VNDataManager::getInstance();
    if (registry) {
        if (VNAbstractDevice* d = ms_devices.remembered(name)) {
            // The cache is not updated on a rename or an unregistration, so a hit is checked
            // against the registry and the device's present names; a stale one falls through to
            // the scan.
            if (ms_devices.find(d->getUID(true)) == d && (d->getNickname(false) == name || d->getUID(true) == name))
                return d;
        }
    }
    for (const QPointer<VNAbstractDevice>& device : getDeviceList(unit, nullptr)) {
        if (!device)
            continue;
        // If several devices share a nickname, the first in list order is returned.
        if (device->getUID(true) == name || device->getNickname(false) == name) {
            if (registry)
                ms_devices.remember(name, device.data());
            return device.data();
        }
    }
    return nullptr;
}

// A null letter list means no filter, and a unit's own list is then passed on as it is, so callers
// have to test each pointer. With the letters "TP", devices of type flag "T" or "P" remain.
QList<QPointer<VNAbstractDevice>> VNAbstractDevice::getDeviceList(VNAbstractUnit* unit, const QString* typeLetters)
{
    QList<QPointer<VNAbstractDevice>> all;
    if (unit && unit != VNDataManager::getInstance())
        all = unit->getDevices();
    else
        all = ms_devices.devices();
    if (!typeLetters)
        return all;
    QList<QPointer<VNAbstractDevice>> filtered;
    for (const QPointer<VNAbstractDevice>& device : all) {
        // The test for an empty flag is needed because QString::contains is true for an empty
        // string, which would let such a device through each filter.
        if (device && !device->m_typeFlag.isEmpty() && typeLetters->contains(device->m_typeFlag))
            filtered << device;
    }
    return filtered;
}

QStringList VNAbstractDevice::getUIDs(VNAbstractUnit* unit, bool withNone, const QString* typeLetters, bool bare)
{
    QStringList list;
    if (withNone)
        list << QStringLiteral("None");
    for (const QPointer<VNAbstractDevice>& device : getDeviceList(unit, typeLetters)) {
        if (device)
            list << (bare ? device->getDeviceUID() : device->getUID(true));
    }
    return list;
}

QStringList VNAbstractDevice::getNicknames(VNAbstractUnit* unit, bool withNone, const QString* typeLetters)
{
    QStringList list;
    if (withNone)
        list << QStringLiteral("None");
    for (const QPointer<VNAbstractDevice>& device : getDeviceList(unit, typeLetters)) {
        // A list over all units uses the full form, so unnamed devices on equal cards of different
        // units can be told apart.
        if (device)
            list << device->getNickname(unit == nullptr);
    }
    return list;
}

QString VNAbstractDevice::getUID(VNAbstractUnit* unit, const QString& name)
{
    VNAbstractDevice* device = getDevice(unit, name);
    // An unknown name comes back unchanged, so this result does not show whether a device was
    // found.
    return device ? device->getUID(true) : name;
}

QString VNAbstractDevice::getNickname(VNAbstractUnit* unit, const QString& name)
{
    VNAbstractDevice* device = getDevice(unit, name);
    return device ? device->getNickname(false) : name;
}

VNValue* VNAbstractDevice::getAttributePointer(VNAbstractUnit* unit, const QString& path)
{
    // Two forms are accepted, "attribute@device" and "device.attribute". The second is split at
    // the last ".", since UIDs contain dots themselves: "MB1.T1.X" means attribute "X" of device
    // "MB1.T1".
    const QStringList parts = path.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    if (parts.size() == 2) {
        VNAbstractDevice* device = getDevice(unit, parts.at(1));
        return device ? device->m_attributes.getAttribute(parts.at(0)) : nullptr;
    }
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return nullptr;
    VNAbstractDevice* device = getDevice(unit, path.left(dot));
    return device ? device->m_attributes.getAttribute(path.mid(dot + 1)) : nullptr;
}

// ---- Factory --------------------------------------------------------------------------------------

namespace {

QMutex s_makersLock;

// Takes no lock itself, so callers must hold s_makersLock while they use the returned reference.
QHash<QChar, VNAbstractDevice::DeviceMaker>& makers()
{
    static QHash<QChar, VNAbstractDevice::DeviceMaker> table = {
        {QLatin1Char('T'), &VNTemperatureSensor::make},
        {QLatin1Char('P'), &VNPressureSensor::make},
        {QLatin1Char('H'), &VNHeaterController::make},
        {QLatin1Char('F'), &VNHeaterControlledGasFlow::make},
        {QLatin1Char('A'), &VNGasFlowController::make},
        {QLatin1Char('G'), &VNGasFlowController::make},
        {QLatin1Char('D'), &VNIOController::make},
        {QLatin1Char('M'), &VNMagnetPowerSupply::make},
        {QLatin1Char('V'), &VNMagnetGroup::make},
        {QLatin1Char('L'), &VNLevelMeterSensor::make},
        {QLatin1Char('S'), &VNSwitchController::make},
        {QLatin1Char('W'), &VNShimPsuGroup::make},
    };
    return table;
}

} // namespace

void VNAbstractDevice::registerDeviceMaker(QChar letter, DeviceMaker maker)
{
    QMutexLocker lock(&s_makersLock);
    // An insert for a letter already in the table replaces its maker, the built-in ones included.
    makers().insert(letter, maker);
}

VNAbstractDevice* VNAbstractDevice::getInstance(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal,
                                                int index, const QString& type, const QString& file, bool validate)
{
    const QString directory = unit ? unit->getDBDir(card).path()
                                   : VNFileManager::REMOTE_STORAGE_DIR + QLatin1Char('/') + card + QLatin1Char('/');
    const QChar letter = type.isEmpty() ? QChar() : type.at(0);

    // Type X makes a plain device whose card text names a file in the template folder, without
    // using the table of makers.
    if (letter == QLatin1Char('X')) {
        auto* device = new VNAbstractDevice(unit, card, hal, index, card, type);
        device->setFileName(VNFileManager::TEMPLATE_STORAGE_DIR + QLatin1Char('/') + card);
        if (validate) {
            const QByteArray serial =
                unit ? unit->getAttributes()->value(SERIAL_NUMBER_KEY, QString()).toLatin1() : QByteArray();
            if (!device->validate(serial, 0, false)) {
                VN_WARNING("[MODEL] Template %s fails its integrity check", VN_CSTR(card));
                // The device is still owned here, so a failed check must delete it before null is
                // returned.
                delete device;
                return nullptr;
            }
        }
        device->configure(file);
        device->configureSignals();
        return device;
    }

    DeviceMaker maker = nullptr;
    // The lock covers the look-up alone. The maker runs after its release, so it can itself create
    // further devices through this function without blocking on the mutex.
    if (!letter.isNull()) {
        QMutexLocker lock(&s_makersLock);
        maker = makers().value(letter);
    }
    if (!maker) {
        VN_WARNING("[MODEL] Invalid device name when creating device: %s.%s%d", VN_CSTR(card), VN_CSTR(type),
                   index);
        return nullptr;
    }
    return maker(unit, card, hal, index, type, file, directory);
}

// Splits at the last ".", so "cryo.MB1.T1" gives card "cryo.MB1", type "T" and index 1. The unit
// is ignored: the device is made without one, and its files go under the remote storage folder.
VNAbstractDevice* VNAbstractDevice::getInstance(VNAbstractUnit* unit, const QString& uid, VNHalInterface* hal)
{
    Q_UNUSED(unit);
    const int dot = uid.lastIndexOf(QLatin1Char('.'));
    const QString card = dot < 0 ? QString() : uid.left(dot);
    const QString rest = dot < 0 ? QString() : uid.mid(dot + 1);
    static const QRegularExpression typeIndex(QStringLiteral("([^\\d]+)(\\d+)"));
    const QRegularExpressionMatch m = typeIndex.match(rest);
    if (rest.isEmpty() || !m.hasMatch()) {
        VN_WARNING("[MODEL] Invalid device name when creating device: %s", VN_CSTR(uid));
        return nullptr;
    }
    const QString directory = VNFileManager::REMOTE_STORAGE_DIR + QLatin1Char('/') + card;
    // The device writes its file here from the start.
    VNFileManager::checkDir(directory);
    const QString file = directory + QLatin1Char('/') + card;
    return getInstance(nullptr, card, hal, m.captured(2).toInt(), m.captured(1), file, false);
}

} // namespace VNModel
