#include "VNRunSnapshot.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNControlLoopCfg.h"

#include <QFile>
#include <QFileInfo>

using namespace VNModel;

namespace {

QByteArray readFile(const QString& path, bool* exists)
{
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    return *exists ? file.readAll() : QByteArray();
}

// The file and the backup (".old") a save leaves beside it; a backup that
// is not there yet is noted as missing.
void keepFile(QMap<QString, QByteArray>& files, QStringList& missing, const QString& path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    bool exists = false;
    const QByteArray bytes = readFile(absolute, &exists);
    if (!exists)
        return;
    files.insert(absolute, bytes);
    const QString backup = absolute + QStringLiteral(".old");
    const QByteArray old = readFile(backup, &exists);
    if (exists)
        files.insert(backup, old);
    else
        missing << backup;
}

// Magnet supplies and groups, shim groups and switch controllers: setting
// them back may open or close a switch with current in the magnet. The
// production suites put back what they change on those themselves.
bool drivesAMagnet(const VNAbstractDevice* device)
{
    for (const char* kind : {"VNModel::VNMagnetPowerSupply", "VNModel::VNMagnetGroup",
                             "VNModel::VNSwitchController", "VNModel::VNLambdaController"})
        if (device->inherits(kind))
            return true;
    return false;
}

} // namespace

VNRunSnapshot::VNRunSnapshot(VNAbstractUnit* unit, const QStringList& leftAlone) : m_unit(unit)
{
    if (!unit)
        return;
    for (const QString& key : unit->getAttributes()->getAttributeList())
        if (!leftAlone.contains(key))
            m_unitSettings.append({key, unit->getAttribute(key)});
    keepFile(m_files, m_missing, unit->getConfigFile());
    QList<QPointer<VNAbstractDevice>> devices = unit->getDevices();
    for (VNControlLoopCfg* loop : unit->controlLoops())
        devices.append(loop);
    for (const QPointer<VNAbstractDevice>& device : std::as_const(devices)) {
        if (!device || drivesAMagnet(device))
            continue;
        Device kept{device, device->getUID(false), {}};
        VNAttributes* attributes = device->getAttributes();
        for (const QString& key : attributes->getAttributeList()) {
            // A number not set yet (a set point before the first) cannot be
            // set again: the value the run leaves stays, its file goes back.
            const QString value = attributes->value(key);
            if (!value.startsWith(QLatin1String("nan"), Qt::CaseInsensitive))
                kept.settings.append({key, value});
        }
        m_devices.append(kept);
        keepFile(m_files, m_missing, device->getDeviceFile());
    }
}

QStringList VNRunSnapshot::restore(QStringList* notRestored)
{
    QStringList restored;
    QStringList refused;
    if (VNAbstractUnit* unit = m_unit.data()) {
        bool changed = false;
        for (const auto& setting : std::as_const(m_unitSettings)) {
            if (unit->getAttribute(setting.first) == setting.second)
                continue;
            unit->setAttribute(setting.first, setting.second);
            changed = true;
            if (unit->getAttribute(setting.first) == setting.second)
                restored << setting.first + QLatin1Char('=') + setting.second;
            else
                refused << setting.first + QLatin1Char('=') + setting.second;
        }
        if (changed)
            unit->saveConfig(false);
    }
    for (const Device& kept : std::as_const(m_devices)) {
        VNAbstractDevice* device = kept.device.data();
        if (!device)
            continue;
        VNAttributes* attributes = device->getAttributes();
        // A setting may be held by another (a range, a unit): what is still
        // off after one round gets a second.
        QStringList off;
        for (int round = 0; round < 2; ++round) {
            off.clear();
            for (const auto& setting : kept.settings) {
                if (attributes->value(setting.first) == setting.second)
                    continue;
                device->setAttribute(setting.first, setting.second, false);
                const QString line = kept.uid + QLatin1Char(':') + setting.first + QLatin1Char('=') + setting.second;
                if (attributes->value(setting.first) == setting.second)
                    restored << line;
                else
                    off << line;
            }
        }
        refused << off;
    }
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        bool exists = false;
        if (readFile(it.key(), &exists) == it.value() && exists)
            continue;
        QFile file(it.key());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(it.value()) == it.value().size())
            restored << it.key();
        else
            refused << it.key();
    }
    for (const QString& backup : std::as_const(m_missing))
        if (QFile::exists(backup) && QFile::remove(backup))
            restored << backup;
    if (notRestored)
        *notRestored = refused;
    return restored;
}
