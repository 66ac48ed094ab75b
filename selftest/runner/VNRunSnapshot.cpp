#include "VNRunSnapshot.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNFileHal.h"
#include "VNFileWrite.h"
#include "VNHalManager.h"
#include "VNPassesHeld.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QDataStream>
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

// The files of a directory, by name. A card's directory has no hidden
// files of its own: one there is a simulated card's file being replaced.
QMap<QString, QByteArray> directoryFiles(const QString& dir, bool hidden = true)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& file : QDir(dir).entryInfoList(hidden ? QDir::Files | QDir::Hidden : QDir::Files)) {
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
        cards.insert(card.absoluteFilePath(), directoryFiles(card.absoluteFilePath(), false));
    return cards;
}

// The snapshot on disk: a mark, the version of its layout, the process of
// the run, then the files (paths as storedPath gives them).
constexpr quint32 DiskMark = 0x564e5253;  // "VNRS"
constexpr quint32 DiskVersion = 1;

// Whether process pid is a calvane other than this one, running in this
// directory (a run under way; after a power cut its number is gone or
// another program's).
bool runsHere(qint64 pid)
{
    if (pid <= 0 || pid == QCoreApplication::applicationPid())
        return false;
    const QString process = QStringLiteral("/proc/%1/").arg(pid);
    const QString program = QFileInfo(process + QStringLiteral("exe")).symLinkTarget();
    return QFileInfo(program).fileName().startsWith(QLatin1String("calvane")) &&
           QFileInfo(process + QStringLiteral("cwd")).symLinkTarget() == QDir::current().canonicalPath();
}

// A path as the snapshot on disk names it: relative to the working
// directory (the unit's) when it lies in it, else absolute (the cards'
// driver files).
QString storedPath(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString relative = QDir::current().relativeFilePath(absolute);
    return relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative) ? absolute : relative;
}

QString livePath(const QString& stored)
{
    return QDir::current().absoluteFilePath(stored);
}

template <typename T>
QMap<QString, T> storedKeys(const QMap<QString, T>& map, QString (*convert)(const QString&))
{
    QMap<QString, T> converted;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        converted.insert(convert(it.key()), it.value());
    return converted;
}

QStringList storedList(const QStringList& list, QString (*convert)(const QString&))
{
    QStringList converted;
    for (const QString& path : list)
        converted << convert(path);
    return converted;
}

} // namespace

const QString VNRunSnapshot::DiskFile = QStringLiteral("selftest.snapshot");

bool VNRunSnapshot::keepWorkingFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (m_files.contains(absolute) || m_missing.contains(absolute))
        return false;
    bool exists = false;
    const QByteArray bytes = readFile(absolute, &exists);
    if (exists)
        m_files.insert(absolute, bytes);
    else
        m_missing << absolute;
    const QString backup = absolute + QStringLiteral(".old");
    if (m_files.contains(backup) || m_missing.contains(backup))
        return true;
    const QByteArray old = readFile(backup, &exists);
    if (exists)
        m_files.insert(backup, old);
    else
        m_missing << backup;
    return true;
}

bool VNRunSnapshot::keepWorkingDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (m_workingDirs.contains(absolute))
        return false;
    if (!QFileInfo(absolute).isDir())
        m_madeDirs << absolute;
    m_workingDirs.insert(absolute, directoryFiles(absolute));
    return true;
}

bool VNRunSnapshot::saveToDisk(QString* error) const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << DiskMark << DiskVersion << qint64(QCoreApplication::applicationPid()) << storedKeys(m_files, storedPath) << storedList(m_missing, storedPath)
        << storedKeys(m_cards, storedPath) << storedKeys(m_workingDirs, storedPath)
        << storedList(m_madeDirs, storedPath);
    if (out.status() == QDataStream::Ok && replaceFileContent(DiskFile, bytes))
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1 in %2").arg(DiskFile, QDir::currentPath());
    return false;
}

void VNRunSnapshot::discardDisk()
{
    QFile::remove(DiskFile);
}

QStringList VNRunSnapshot::restoreUnfinishedRun(QStringList* notRestored, bool* found)
{
    if (found)
        *found = false;
    bool exists = false;
    const QByteArray bytes = readFile(DiskFile, &exists);
    if (!exists)
        return {};
    if (found)
        *found = true;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 mark = 0;
    quint32 version = 0;
    qint64 pid = 0;
    QMap<QString, QByteArray> files;
    QStringList missing;
    QMap<QString, DirectoryFiles> cards;
    QMap<QString, DirectoryFiles> workingDirs;
    QStringList madeDirs;
    in >> mark >> version;
    if (mark == DiskMark && version == DiskVersion)
        in >> pid >> files >> missing >> cards >> workingDirs >> madeDirs;
    // Another calvane in this directory whose run is under way puts the
    // unit back itself.
    if (runsHere(pid)) {
        qWarning("Self-test: the run of calvane %lld in this directory is under way: its snapshot is left to it",
                 pid);
        if (found)
            *found = false;
        return {};
    }
    QStringList restored;
    QStringList refused;
    if (mark != DiskMark || version != DiskVersion || in.status() != QDataStream::Ok || !in.atEnd()) {
        // Nothing is put back from a file this program did not write whole:
        // it stays for a look.
        refused << QDir::current().absoluteFilePath(DiskFile);
    } else {
        restoreFiles(storedKeys(files, livePath), storedList(missing, livePath), storedKeys(cards, livePath),
                     storedKeys(workingDirs, livePath), storedList(madeDirs, livePath), restored, refused);
        discardDisk();
    }
    if (notRestored)
        *notRestored = refused;
    return restored;
}

void VNRunSnapshot::restoreAtStart()
{
    bool found = false;
    QStringList refused;
    const QStringList restored = restoreUnfinishedRun(&refused, &found);
    if (!found)
        return;
    qWarning("Self-test: the last run did not end; the unit is put back as it was before it: %s",
             restored.isEmpty() ? "nothing had changed" : VN_CSTR(restored.join(QStringLiteral(", "))));
    if (!refused.isEmpty())
        qWarning("Self-test: not put back: %s", VN_CSTR(refused.join(QStringLiteral(", "))));
}

VNRunSnapshot::VNRunSnapshot(VNAbstractUnit* unit, const QStringList& leftAlone) : m_unit(unit)
{
    // The passes write the cards' files: read while they are held, the
    // files are those of one moment, none taken while a pass rewrites it.
    VNPassesHeld held(unit);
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
    {
        // The cards' files with the unit's passes held (its devices write
        // them in their passes).
        VNPassesHeld held(m_unit.data());
        restoreFiles(m_files, m_missing, m_cards, m_workingDirs, m_madeDirs, restored, refused);
    }
    if (notRestored)
        *notRestored = refused;
    return restored;
}

void VNRunSnapshot::restoreFiles(const QMap<QString, QByteArray>& files, const QStringList& missing,
                                 const QMap<QString, DirectoryFiles>& cards,
                                 const QMap<QString, DirectoryFiles>& workingDirs, const QStringList& madeDirs,
                                 QStringList& restored, QStringList& refused)
{
    // What changes on its own (a reading the card serves read only) is the
    // card's, not the run's to put back.
    for (auto card = cards.cbegin(); card != cards.cend(); ++card)
        restoreDirectory(card.key(), card.value(), true, restored, refused);
    for (auto it = workingDirs.cbegin(); it != workingDirs.cend(); ++it)
        restoreDirectory(it.key(), it.value(), false, restored, refused);
    for (const QString& dir : madeDirs)
        if (QDir().rmdir(dir))
            restored << dir;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        bool exists = false;
        if (readFile(it.key(), &exists) == it.value() && exists)
            continue;
        if (replaceFileContent(it.key(), it.value()))
            restored << it.key();
        else
            refused << it.key();
    }
    for (const QString& backup : missing)
        if (QFile::exists(backup) && QFile::remove(backup))
            restored << backup;
}

void VNRunSnapshot::restoreDirectory(const QString& dir, const DirectoryFiles& before, bool cards,
                                     QStringList& restored, QStringList& refused)
{
    // Whole or not at all: a card's file as its card takes it, any other by
    // a file written beside it.
    auto write = [cards](const QString& path, const QByteArray& bytes) {
        return cards ? VNFileHal::writeWhole(path, bytes) : replaceFileContent(path, bytes);
    };
    const DirectoryFiles now = directoryFiles(dir, !cards);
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
        if (was.value() == file.value() || (cards && !(QFileInfo(path).permissions() & QFileDevice::WriteOwner)))
            continue;
        if (write(path, was.value()))
            restored << path;
        else
            refused << path;
    }
    // A file the run removed comes back too.
    for (auto was = before.cbegin(); was != before.cend(); ++was) {
        if (now.contains(was.key()))
            continue;
        const QString path = folder.filePath(was.key());
        if (write(path, was.value()))
            restored << path;
        else
            refused << path;
    }
}
