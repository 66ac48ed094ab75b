#include "VNRunSnapshot.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNHalManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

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

// The files of a directory, by name.
QMap<QString, QByteArray> directoryFiles(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        bool exists = false;
        const QByteArray bytes = readFile(file.absoluteFilePath(), &exists);
        if (exists)
            files.insert(file.fileName(), bytes);
    }
    return files;
}

// The files of each card directory under the SPI controller's (the cards'
// files the card driver serves).
QMap<QString, QMap<QString, QByteArray>> cardFiles()
{
    QMap<QString, QMap<QString, QByteArray>> cards;
    const QDir controller = VNHalManager::getInstance(QStringLiteral("hal_cfg"))->spiMasterDir();
    if (!controller.exists())
        return cards;
    for (const QFileInfo& card : controller.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        cards.insert(card.absoluteFilePath(), directoryFiles(card.absoluteFilePath()));
    return cards;
}

} // namespace

void VNRunSnapshot::keepWorkingFile(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (m_files.contains(absolute) || m_missing.contains(absolute))
        return;
    bool exists = false;
    const QByteArray bytes = readFile(absolute, &exists);
    if (exists)
        m_files.insert(absolute, bytes);
    else
        m_missing << absolute;
    const QString backup = absolute + QStringLiteral(".old");
    if (m_files.contains(backup) || m_missing.contains(backup))
        return;
    const QByteArray old = readFile(backup, &exists);
    if (exists)
        m_files.insert(backup, old);
    else
        m_missing << backup;
}

void VNRunSnapshot::keepWorkingDirectory(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (m_workingDirs.contains(absolute))
        return;
    if (!QFileInfo(absolute).isDir())
        m_madeDirs << absolute;
    m_workingDirs.insert(absolute, directoryFiles(absolute));
}

VNRunSnapshot::VNRunSnapshot(VNAbstractUnit* unit, const QStringList& leftAlone) : m_unit(unit)
{
    m_registered = VNAbstractDevice::getDeviceList(nullptr, nullptr);
    m_cards = cardFiles();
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
            // A number not set yet (a set point before the first) is no
            // setting to set again: it is made to have no value again.
            const QString value = attributes->value(key);
            if (!value.startsWith(QLatin1String("nan"), Qt::CaseInsensitive))
                kept.settings.append({key, value});
            else if (auto* signal = qobject_cast<VNAbstractSignal*>(attributes->getAttribute(key)))
                m_noValue.append({signal, kept.uid + QLatin1Char(':') + key});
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
    for (const auto& entry : std::as_const(m_noValue)) {
        auto* signal = qobject_cast<VNAbstractSignal*>(entry.first.data());
        if (!signal || std::isnan(signal->getValue()))
            continue;
        signal->Stop(false);
        signal->changeValue(VNNaN);
        signal->setAwaitingValue(true);
        restored << entry.second + QStringLiteral("=nan");
    }
    // The tests' working devices: under their UIDs again and out of the
    // unit's passes (the nickname a sweep gave one would be taken from the
    // unit's own devices at the next run).
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(nullptr, nullptr)) {
        if (!device || m_registered.contains(device))
            continue;
        const QString uid = device->getUID(true);
        const QString nickname = device->getNickname(false);
        // ("UID(n)": a second device of that UID made in this program.)
        if (nickname != device->getDeviceUID() && nickname != uid && !nickname.startsWith(uid + QLatin1Char('('))) {
            device->setNickname(uid);
            restored << uid + QStringLiteral(":nickname");
        }
        if (VNAbstractUnit* unit = m_unit.data(); unit && unit->getDevices().contains(device))
            unit->removeDevice(device.data());
    }
    restoreCardFiles(restored, refused);
    for (auto it = m_workingDirs.cbegin(); it != m_workingDirs.cend(); ++it)
        restoreDirectory(it.key(), it.value(), false, restored, refused);
    for (const QString& dir : std::as_const(m_madeDirs))
        if (QDir().rmdir(dir))
            restored << dir;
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

void VNRunSnapshot::restoreCardFiles(QStringList& restored, QStringList& refused)
{
    VNAbstractUnit* unit = m_unit.data();
    const bool held = unit && unit->isAcquiring();
    if (held) {
        unit->stop();
        unit->waitForPass();
    }
    // What changes on its own (a reading the card serves read only) is the
    // card's, not the run's to put back.
    for (auto card = m_cards.cbegin(); card != m_cards.cend(); ++card)
        restoreDirectory(card.key(), card.value(), true, restored, refused);
    if (held)
        unit->start();
}

void VNRunSnapshot::restoreDirectory(const QString& dir, const DirectoryFiles& before, bool onlyWritable,
                                     QStringList& restored, QStringList& refused)
{
    const DirectoryFiles now = directoryFiles(dir);
    const QDir folder(dir);
    for (auto file = now.cbegin(); file != now.cend(); ++file) {
        const QString path = folder.filePath(file.key());
        const auto was = before.constFind(file.key());
        if (was == before.cend()) {
            // Made by the run.
            if (QFile::remove(path))
                restored << path;
            else
                refused << path;
            continue;
        }
        if (was.value() == file.value() || (onlyWritable && !(QFileInfo(path).permissions() & QFileDevice::WriteOwner)))
            continue;
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(was.value()) == was.value().size())
            restored << path;
        else
            refused << path;
    }
    // A file the run removed comes back too.
    for (auto was = before.cbegin(); was != before.cend(); ++was) {
        if (now.contains(was.key()))
            continue;
        QFile out(folder.filePath(was.key()));
        if (out.open(QIODevice::WriteOnly) && out.write(was.value()) == was.value().size())
            restored << out.fileName();
        else
            refused << out.fileName();
    }
}
