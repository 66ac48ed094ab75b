/*
 * Runs the one shared manager, whose settings live in m_attributes; methods that change them call
 * saveConfig afterwards. Option words and Ethernet values share that map. Unless the environment
 * turns networking off, construction starts a background chain: getMacAddress stores the adapter's
 * address, then applyEthernetSettings restarts Ethernet with it, and in DHCP mode
 * getEthernetAddress records what the system reports.
 */
#include "VNDataManager.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNFormat.h"
#include "VNSignalHal.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace VNModel {

VNDataManager* VNDataManager::m_instance = nullptr;
bool VNDataManager::m_creating = false;
int VNDataManager::s_ethernetSettleMs = 2000;

namespace {
// Recursive so that a getInstance call made on the same thread during construction gets through to
// the m_creating test instead of deadlocking.
QRecursiveMutex s_instanceLock;
}

VNDataManager* VNDataManager::getInstance()
{
    QMutexLocker lock(&s_instanceLock);
    // Reached only by re-entry while the base constructor runs, so callers there must cope with
    // null. Other threads wait on the lock.
    if (m_creating)
        return nullptr;
    if (!m_instance) {
        m_creating = true;
        // The result is not assigned because the constructor sets m_instance itself, letting code
        // called from its body already find the manager.
        new VNDataManager;
    }
    return m_instance;
}

VNDataManager::VNDataManager()
    : VNAbstractUnit(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr)
{
    m_instance = this;
    m_creating = false;

    VNFormat::setDefaultFormats(m_attributes.value(SYSTEM_UNITS));

    if (VNSignalHal* driver = VNSignalHal::getHal(QStringLiteral("vndbDriver")))
        m_driverVersion = driver->getValueString(QStringLiteral("version"), 0);

    // The "none" entry comes first, so the first file name sits at index 1.
    m_templateNames << G_NONE;
    QStringList files = getDBDir(VNFileManager::TEMPLATE_STORAGE_DIR)
                            .entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    m_templateNames << files;

    // Run on a pool thread because the chain sleeps in applyEthernetSettings, and the constructor
    // runs with the instance lock held.
    if (managesNetwork())
        (void)QtConcurrent::run([this] { getMacAddress(); });
}

bool VNDataManager::managesNetwork()
{
    // Only the exact value "off" disables this; an unset variable counts as on.
    return qgetenv("CALVANE_NETWORK") != "off";
}

bool VNDataManager::load(QSplashScreen* screen)
{
    return VNAbstractUnit::load(screen);
}

void VNDataManager::start()
{
    VNAbstractUnit::start();
}

void VNDataManager::stop()
{
    VNAbstractUnit::stop();
}

// Only words with a leading plus count: "basic +alpha +beta" yields alpha and beta.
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
    // A blank inside a name would break it on reading: "+a b" comes back as just "a".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return plain.match(option).hasMatch();
}

bool VNDataManager::addOption(const QString& option)
{
    if (!isValidOptionName(option) || getModeOptions().contains(option))
        return false;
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
    // The lookahead leaves the following blank in place as the next option's separator: " +alpha
    // +beta" without alpha becomes " +beta".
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

void VNDataManager::getEthernetAddress()
{
    // Resetting first means a failed read leaves the placeholders saved, not a stale address.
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

void VNDataManager::applyEthernetSettings()
{
    VNSystemInterface* system = VNSystemInterface::getInstance();
    system->enableEthernet(false);
    // Blocks the calling thread, by default for two seconds.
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

void VNDataManager::getMacAddress()
{
    const QString mac = VNSystemInterface::readMacAddress();
    // An empty result keeps the stored address, and the settings are still applied.
    if (!mac.isEmpty()) {
        m_attributes.insert(COMMS_ETHER_MAC, mac);
        saveConfig(false);
    }
    applyEthernetSettings();
}

void VNDataManager::onBrightnessChange(const QString& text)
{
    // The backlight follows the setting once the screens are there.
    Q_UNUSED(text);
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
