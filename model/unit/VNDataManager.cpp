/*
 * Runs the local instrument as a single shared unit and keeps the list of remote units beside it.
 * Loading reads the interface definitions first, then the local unit, then makes a remote unit for
 * each suitable definition when the mode asks for it; start() and stop() pass on to those units.
 * Units and interfaces are tied together by name, so removing a unit also finds and deletes its
 * interface. Mode options and Ethernet settings live in the unit's attributes and are saved after
 * each change. Network setup runs in a pool thread, because it sleeps while the port goes down.
 */
#include "VNDataManager.h"
#include "VNLocalUnit.h"

#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDisplayPanel.h"
#include "VNInterface.h"
#include "VNModBusDriver.h"
#include "VNSignalFactory.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNSignalHal.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace VNModel {

VNDataManager* VNDataManager::m_instance = nullptr;
bool VNDataManager::m_creating = false;
int VNDataManager::s_ethernetSettleMs = 2000;

namespace {
// Recursive because the constructor runs while getInstance() holds the lock: code it reaches may
// call getInstance() again on the same thread, and must get null there instead of a deadlock.
QRecursiveMutex s_instanceLock;
}

// A second thread waits at the lock until the first has finished construction, so only calls
// nested inside the construction can meet m_creating.
VNDataManager* VNDataManager::getInstance()
{
    QMutexLocker lock(&s_instanceLock);
    if (m_creating)
        return nullptr;
    if (!m_instance) {
        m_creating = true;
        // The result is not kept here because the constructor stores itself in m_instance.
        new VNDataManager;
    }
    return m_instance;
}

// Takes the same lock as getInstance(), so a call from another thread during construction waits
// and then gets the finished object.
VNDataManager* VNDataManager::existingInstance()
{
    QMutexLocker lock(&s_instanceLock);
    return m_creating ? nullptr : m_instance;
}

VNDataManager::VNDataManager()
    : VNAbstractUnit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr)
{
    // The base class is complete at this point. Publishing the instance before the remaining steps
    // lets whatever they call reach the manager through getInstance().
    m_instance = this;
    m_creating = false;
    setExistingLocalUnit(this);

    VNFormat::setDefaultFormats(m_attributes.value(SYSTEM_UNITS));

    if (VNSignalHal* driver = VNSignalHal::getHal(QStringLiteral("vndbDriver")))
        m_driverVersion = driver->getValueString(QStringLiteral("version"), 0);

    // The "None" entry stays first because the sorted file names are appended after it.
    m_templateNames << G_NONE;
    QStringList files = getDBDir(VNFileManager::TEMPLATE_STORAGE_DIR)
                            .entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    m_templateNames << files;

    // Goes to the thread pool because getMacAddress() ends in applyEthernetSettings(), which would
    // hold up the start by the settle time.
    if (managesNetwork())
        (void)QtConcurrent::run([this] { getMacAddress(); });
}

// An unset variable reads as empty and leaves the network managed; only the exact lower-case "off"
// switches it off.
bool VNDataManager::managesNetwork()
{
    // The desktop front end runs on somebody's computer: its network is not
    // the program's to take down and configure.
    return !isPcVersion && qgetenv("CALVANE_NETWORK") != "off";
}

namespace {

// The settings of an interface definition name a HAL of their own (a Modbus
// line, for example) instead of leading to a remote unit.
bool namesOwnHal(VNInterface* interface)
{
    // A null interface, or one without a transport, counts as having no HAL of its own.
    VNAbstractInterface* transport = interface ? interface->interface() : nullptr;
    return transport && !transport->parameters().value(QStringLiteral("hal")).isEmpty();
}

} // namespace

// The result is that of the local unit alone: a bad interface definition or a missing remote unit
// does not make the load fail.
bool VNDataManager::load(QSplashScreen* screen)
{
    loadInterfaces();
    const bool result = VNAbstractUnit::load(screen);
    // The supply boards on the Modbus line are probed here, while the splash
    // screen shows: the probe waits for them (seconds with boards on the
    // line) in the thread that loads, and the panel that shows afterwards
    // answers from its first frame. A magnet unit's supplies made the driver
    // above already; the desktop has no Modbus line.
    if (!isPcVersion)
        VNModBusDriver::getInstance(modbusPollPeriod(), screen);
    createRemoteUnits();
    return result;
}

// The file name doubles as the interface name, which is how a later call recognises what is
// already loaded and skips it. A definition that yields no transport is deleted and never enters
// m_interfaces.
void VNDataManager::loadInterfaces()
{
    const QDir remote = getDBDir(VNFileManager::INTERFACE_STORAGE_DIR);
    for (const QString& file : remote.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        if (!isValidRemoteName(file)) {
            VN_WARNING("Interface definition %s skipped: not a plain name", VN_CSTR(file));
            continue;
        }
        if (VNInterface::getInterface(file))
            continue;  // loaded before
        VNInterface* interface = VNInterface::loadFromFile(remote.filePath(file));
        if (interface && interface->interface())
            m_interfaces.append(interface);
        else
            delete interface;
    }
}

void VNDataManager::createRemoteUnits()
{
    // A plain substring test, case-sensitive: the mode "remote +alpha" passes, "Remote" does not.
    if (m_attributes.value(GUI_CFG_MODE).contains(QLatin1String("remote"))) {
        for (VNInterface* interface : std::as_const(m_interfaces)) {
            // Skipping names that already have a unit makes a repeated call harmless. The units
            // made here are not started; start() does that.
            if (namesOwnHal(interface) || getUnit(interface->objectName()))
                continue;
            auto* hal = new VNCommsHal(interface);
            const QString name = interface->objectName();
            VNFileManager::checkDir(getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') + name);
            auto* unit = new VNAbstractUnit(this, name,
                                            getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') +
                                                name + QLatin1Char('/') + getConfigFile(),
                                            hal);
            m_units.append(unit);
            connect(unit, &VNAbstractUnit::available, this, &VNDataManager::unitAvailable);
        }
    }
}

// Gives null while the manager is still being constructed, since getInstance() does so too.
VNAbstractUnit* VNDataManager::remoteUnitFor(VNInterface* interface)
{
    VNDataManager* manager = getInstance();
    return manager && interface ? manager->getUnit(interface->objectName()) : nullptr;
}

void VNDataManager::start()
{
    VNAbstractUnit::start();
    for (VNAbstractUnit* unit : std::as_const(m_units))
        unit->start();
}

void VNDataManager::stop()
{
    VNAbstractUnit::stop();
    for (VNAbstractUnit* unit : std::as_const(m_units))
        unit->stop();
}

VNAbstractUnit* VNDataManager::getUnit(const QString& name) const
{
    for (VNAbstractUnit* unit : m_units)
        if (unit && unit->objectName() == name)
            return unit;
    return nullptr;
}

// Does nothing if the unit exists. The name becomes part of several paths below, so it is checked
// before the first of them is built.
void VNDataManager::addUnit(const QString& name)
{
    if (getUnit(name))
        return;
    if (!isValidRemoteName(name)) {
        VN_WARNING("No remote unit %s: not a plain name", VN_CSTR(name.left(80)));
        return;
    }
    VNFileManager::checkDir(getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR));
    // Interface definitions live in "remote".
    VNInterface* interface = VNInterface::getInterface(name);
    if (!interface) {
        interface = VNInterface::loadFromFile(getDBDir(VNFileManager::INTERFACE_STORAGE_DIR).filePath(name));
        if (interface && !interface->interface()) {
            delete interface;
            interface = nullptr;
        }
    }
    if (!interface)
        return;
    // The manager must hold the interface, otherwise removeUnit() would take the unit off the list
    // but leave both undeleted.
    if (!m_interfaces.contains(interface))
        m_interfaces.append(interface);
    // An interface that names its own HAL gets a unit with a null HAL here, whereas
    // createRemoteUnits() makes no unit for it at all.
    VNCommsHal* hal = namesOwnHal(interface) ? nullptr : new VNCommsHal(interface);
    VNFileManager::checkDir(getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') + name);
    auto* unit = new VNAbstractUnit(this, name,
                                    getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') + name +
                                        QLatin1Char('/') + getConfigFile(),
                                    hal);
    unit->start();
    m_units.append(unit);
    // Sent after the unit is in m_units, so a receiver can already find it with getUnit().
    emit available(unit, 0);
}

// Leaves the unit itself alone and reads only its name. The interface is deleted only if it was in
// m_interfaces, so one held elsewhere survives.
void VNDataManager::forgetUnit(VNAbstractUnit* unit)
{
    m_units.removeAll(unit);
    VNInterface* interface = unit ? VNInterface::getInterface(unit->objectName()) : nullptr;
    if (interface && m_interfaces.removeAll(interface) > 0)
        delete interface;
}

void VNDataManager::removeUnit(VNAbstractUnit* unit)
{
    if (!unit)
        return;
    m_units.removeAll(unit);
    VNInterface* interface = VNInterface::getInterface(unit->objectName());
    if (!interface || !m_interfaces.contains(interface))
        return;  // the unit is left to its owner
    // The unit first: its devices and HAL still use the interface.
    unit->m_removing = true;
    delete unit;
    m_interfaces.removeAll(interface);
    delete interface;
}

void VNDataManager::removeUnit(const QString& name)
{
    if (VNAbstractUnit* unit = getUnit(name))
        removeUnit(unit);
}

// The check comes first because the name is joined into a path whose whole directory is then
// removed.
void VNDataManager::removeUnitDataFiles(const QString& name)
{
    if (!isValidRemoteName(name)) {
        VN_WARNING("No data files of %s removed: not a plain name", VN_CSTR(name.left(80)));
        return;
    }
    VNFileManager::removeDirectory(
        QDir(getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') + name));
    const QString definition = getDBFilePath(VNFileManager::INTERFACE_STORAGE_DIR) + QLatin1Char('/') + name;
    if (QFileInfo(definition).isFile())
        QFile::remove(definition);
    // This path has no directory, so it is resolved against the working directory of the process.
    if (QFileInfo(name + QStringLiteral(".vnc")).isFile())
        QFile::remove(name + QStringLiteral(".vnc"));
}

void VNDataManager::addDeferredScript(const QString& file)
{
    QMutexLocker locker(&m_deferredLock);
    m_deferredScripts.append(file);
}

// States other than connected leave the scripts waiting. The list is emptied from the end: scripts
// added as A, B, C load as C, B, A.
void VNDataManager::unitAvailable(VNAbstractUnit*, int state)
{
    if (state != STATE_CONNECTED)
        return;
    for (;;) {
        QString file;
        {
            // The lock covers only the taking of one name. It is free again while the script
            // loads, so a script that defers another one does not block on this non-recursive
            // mutex.
            QMutexLocker locker(&m_deferredLock);
            if (m_deferredScripts.isEmpty())
                return;
            file = m_deferredScripts.takeLast();
        }
        VNSignalFactory::loadFile(file, QString(), nullptr, nullptr, nullptr);
    }
}

// The mode "remote +alpha +beta" gives "alpha" and "beta". Empty parts from leading or doubled
// blanks fail the "+" test and drop out.
QStringList VNDataManager::getModeOptions() const
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList options;
    for (const QString& word : m_attributes.value(GUI_CFG_MODE).split(blanks, Qt::KeepEmptyParts)) {
        if (word.startsWith(QLatin1Char('+')))
            options << word.mid(1);
    }
    return options;
}

bool VNDataManager::isValidOptionName(const QString& option)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return plain.match(option).hasMatch();
}

bool VNDataManager::addOption(const QString& option)
{
    if (!isValidOptionName(option) || getModeOptions().contains(option))
        return false;
    // With the mode "remote", adding "alpha" stores "remote +alpha". The space before "+" is
    // needed: it separates the words and is part of what removeOption() searches for.
    m_attributes.insert(GUI_CFG_MODE, m_attributes.value(GUI_CFG_MODE) + QStringLiteral(" +") + option);
    saveConfig(false);
    return true;
}

bool VNDataManager::removeOption(const QString& option)
{
    if (!getModeOptions().contains(option))
        return false;
    // Whole words only: removing "alpha" leaves "+alphabet" alone.
    QString mode = m_attributes.value(GUI_CFG_MODE);
    // The lookahead checks the blank after the option without consuming it, so the next option
    // keeps its leading space. In "remote +a +a" both are therefore removed in one pass, leaving
    // "remote".
    mode.remove(QRegularExpression(QStringLiteral(" \\+") + QRegularExpression::escape(option) +
                                   QStringLiteral("(?=\\s|$)")));
    m_attributes.insert(GUI_CFG_MODE, mode);
    saveConfig(false);
    return true;
}

void VNDataManager::resetEthernetAddress()
{
    m_attributes.insert(COMMS_ETHER_IP, QStringLiteral("255.255.255.255"));
    m_attributes.insert(COMMS_ETHER_SUBNET, QStringLiteral("255.255.255.0"));
    m_attributes.insert(COMMS_ETHER_GATEWAY, QStringLiteral("255.255.255.255"));
    saveConfig(false);
}

// The placeholders are written first, so when the read fails they remain as the saved settings and
// no stale address is shown as live.
void VNDataManager::getEthernetAddress()
{
    resetEthernetAddress();
    QString address = m_attributes.value(COMMS_ETHER_IP);
    QString mask = m_attributes.value(COMMS_ETHER_SUBNET);
    QString gateway = m_attributes.value(COMMS_ETHER_GATEWAY);
    if (!VNSystemInterface::readEthernetAddress(m_attributes.value(COMMS_ETHER_MAC), &address, &mask, &gateway))
        return;
    m_attributes.insert(COMMS_ETHER_IP, address);
    m_attributes.insert(COMMS_ETHER_SUBNET, mask);
    m_attributes.insert(COMMS_ETHER_GATEWAY, gateway);
    saveConfig(false);
}

// Blocks the calling thread for the settle time, 2000 ms by default, so it does not belong in a
// thread that must stay responsive.
void VNDataManager::applyEthernetSettings()
{
    if (isPcVersion) {
        qInfo("[%s:%s] the desktop leaves this computer's network alone", __FILE__, __func__);
        return;
    }
    VNSystemInterface* system = VNSystemInterface::getInstance();
    system->enableEthernet(false);
    QThread::msleep(s_ethernetSettleMs);
    if (m_attributes.value(COMMS_ETHER_DHCP) == G_ON) {
        system->configureEthernetDhcp();
        getEthernetAddress();
    } else {
        // The system interface refuses anything but dotted quads.
        system->configureEthernetStaticIp(m_attributes.value(COMMS_ETHER_IP), m_attributes.value(COMMS_ETHER_SUBNET),
                                          m_attributes.value(COMMS_ETHER_GATEWAY));
    }
}

// The MAC address is stored before the settings are applied because getEthernetAddress() uses it
// for its lookup. An empty reading keeps the stored one, and the settings are applied either way.
void VNDataManager::getMacAddress()
{
    const QString mac = VNSystemInterface::readMacAddress();
    if (!mac.isEmpty()) {
        m_attributes.insert(COMMS_ETHER_MAC, mac);
        saveConfig(false);
    }
    applyEthernetSettings();
}

void VNDataManager::onBrightnessChange(const QString& text)
{
    // The backlight follows the setting (also one set remotely) once the
    // panel is there; a value that is no number gives the default.
    Q_UNUSED(text);
    if (VNDisplayPanel* panel = VNDisplayPanel::get())
        panel->brightnessChanged(this);
}

void VNDataManager::setDefaultFormats(const QString& text)
{
    VNFormat::setDefaultFormats(text);
}

void VNDataManager::setDefaultStructures()
{
    makeStructures(this, QString());
}

} // namespace VNModel
