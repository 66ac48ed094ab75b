/*
 * Resolves each place in the same way: hostPath picks the configured value, the redirected default
 * or the plain default, and the small functions add only the key, the default and, for some
 * directories, the closing slash. No path is cached, so the overloads without an argument ask for
 * the current manager on each call and follow a replaced one.
 */
#include "VNHostPaths.h"

#include "VNConstants.h"
#include "VNGlobals.h"
#include "VNUTFCodec.h"
#include "VNHalManager.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace VNModel {
namespace VNHostPaths {

namespace {

QString asDirectory(QString path)
{
    // A lone "/" already ends in a slash and stays as it is; callers can append a file name
    // directly.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

const VNHalManager& programHal()
{
    return *VNHalManager::getInstance(HAL_CONFIG_FILE);
}

} // namespace

QString hostPath(const VNHalManager& hal, const QString& key, const QString& instrumentPath)
{
    const QString value = hal.setting(key);
    // Returned as written, a relative value included; the host root is never put before it.
    if (!value.isEmpty())
        return value;
    QString root = qEnvironmentVariable("CALVANE_HOST_ROOT");
    // A non-empty CALVANE_HOST_ROOT wins over simulation, so this branch and its message are then
    // skipped.
    if (root.isEmpty() && isHardwareSim) {
        // A simulated instrument leaves the host's own folders alone: what
        // "hal_cfg" does not place lies below the unit's folder.
        root = QDir::currentPath();
        // Told once a place, and not under the lock: logging takes locks
        // of its own.
        static QMutex toldLock;
        static QSet<QString> told;
        bool tell = false;
        {
            QMutexLocker lock(&toldLock);
            // Test and insert share one lock, so of several threads asking for the same key just
            // one reports it.
            tell = !told.contains(key);
            told.insert(key);
        }
        if (tell)
            qInfo("hal_cfg names no \"%s\": in hardware simulation it is %s", VN_CSTR(key),
                  VN_CSTR(QDir(root).absolutePath() + instrumentPath));
    }
    if (root.isEmpty())
        return instrumentPath;
    // Joined without a separator, so instrumentPath has to start with "/": with the root /tmp/t
    // the alarm log becomes /tmp/t/var/log/alarm.
    return QDir(root).absolutePath() + instrumentPath;
}

QString alarmLogPath(const VNHalManager& hal)
{
    return hostPath(hal, QStringLiteral("alarm_log"), QStringLiteral("/var/log/alarm"));
}

QString installDir(const VNHalManager& hal)
{
    return asDirectory(hostPath(hal, QStringLiteral("install_dir"), ROOT_DIRECTORY));
}

QString usbDir(const VNHalManager& hal)
{
    return asDirectory(hostPath(hal, QStringLiteral("usb_dir"), USB_DIRECTORY));
}

QString usbStorageDir(const VNHalManager& hal)
{
    return hostPath(hal, QStringLiteral("usb_storage"), QStringLiteral("/proc/scsi/usb-storage"));
}

QString driverInitScript(const VNHalManager& hal)
{
    return hostPath(hal, QStringLiteral("driver_init"), QStringLiteral("/etc/init.d/S50vndbDrivers"));
}

QString serialDevice(const VNHalManager& hal)
{
    return hostPath(hal, QStringLiteral("serial_device"), QStringLiteral("/dev/ttyS1"));
}

QString usbSerialDevice(const VNHalManager& hal)
{
    return hostPath(hal, QStringLiteral("usb_serial_device"), QStringLiteral("/dev/ttyGS0"));
}

QString updateRoot(const VNHalManager& hal)
{
    return asDirectory(hostPath(hal, QStringLiteral("update_root"), QStringLiteral("/")));
}

QString alarmLogPath() { return alarmLogPath(programHal()); }
QString installDir() { return installDir(programHal()); }
QString usbDir() { return usbDir(programHal()); }
QString usbStorageDir() { return usbStorageDir(programHal()); }
QString driverInitScript() { return driverInitScript(programHal()); }
QString serialDevice() { return serialDevice(programHal()); }
QString usbSerialDevice() { return usbSerialDevice(programHal()); }
QString updateRoot() { return updateRoot(programHal()); }

} // namespace VNHostPaths
} // namespace VNModel
