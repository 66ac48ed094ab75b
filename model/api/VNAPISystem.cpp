// System handlers: version, serial number and board revision, clock, free
// flash and memory, reboot, command sequences and firmware updates.
//
// No outside text reaches a shell: the clock is set through the system
// interface's argument vectors, and only after the whole value has the form
// of a time (h:mm:ss up to 23:59:59) or of a real date (yyyy:MM:dd).
#include "VNAPI.h"

#include "VNAbstractUnit.h"
#include "VNCommandSequence.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFirmwareUpdater.h"
#include "VNGlobals.h"
#include "VNInterface.h"
#include "VNPasswordManager.h"
#include "VNScpiItem.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QTime>

#include <sys/statvfs.h>

namespace VNModel {

namespace {
const QString MOTHER_BOARD_UID = QStringLiteral("MB1.T1");

// An update with nothing to install is refused, and the log says what was
// looked for and where, so that a misnamed file is found.
QString noUpdateFile(const QString& target, const QStringList& patterns)
{
    const QDir dir(UPDATE_DIRECTORY);
    const QString where = QDir::cleanPath(dir.absolutePath()) + QLatin1Char('/');
    VN_WARNING("No update for %s: %s (looked for %s; names holding \"bootLoader\" are left out)",
               VN_CSTR(target.left(80)),
               VN_CSTR(dir.exists() ? QStringLiteral("no such file in ") + where
                                    : QStringLiteral("there is no folder ") + where),
               VN_CSTR(patterns.join(QStringLiteral(", "))));
    return INVALID_TOKEN;
}
const QString RAM_ATTRIBUTE = QStringLiteral("RAM");
// The kernel's memory figures; "MemFree" is the "free" column of the
// "Mem:" line that the free command prints, in KiB.
const char* const MEMINFO_FILE = "/proc/meminfo";

// The whole text as three ASCII digit groups separated by ":".
bool clockFields(const QString& text, const char* pattern, int* a, int* b, int* c)
{
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(pattern)).match(text);
    if (!m.hasMatch())
        return false;
    *a = m.captured(1).toInt();
    *b = m.captured(2).toInt();
    *c = m.captured(3).toInt();
    return true;
}

bool isClockTime(const QString& text)
{
    int h, m, s;
    return clockFields(text, "\\A([0-9]{1,2}):([0-9]{2}):([0-9]{2})\\z", &h, &m, &s) && h <= 23 && m <= 59 &&
           s <= 59;
}

bool isClockDate(const QString& text)
{
    int y, m, d;
    return clockFields(text, "\\A([0-9]{4}):([0-9]{2}):([0-9]{2})\\z", &y, &m, &d) && QDate(y, m, d).isValid();
}

// The unit that stands for the instrument at the other end of an interface
// (named after it); null without an interface or such a unit, and a peer's
// reported clock then has nowhere to go.
VNAbstractUnit* interfaceUnit(VNInterface* interface)
{
    return VNDataManager::remoteUnitFor(interface);
}
} // namespace

QString VNAPI::getMainBoardRevision(QString* id)
{
    Q_UNUSED(id)
    m_currentDevice = VNAbstractDevice::getDevice(nullptr, MOTHER_BOARD_UID);
    return getDeviceAttribute(nullptr, QStringLiteral("board_revision"));
}

QString VNAPI::getSoftwareVersion(QString* id)
{
    Q_UNUSED(id)
    return versionNumber;
}

bool VNAPI::statSoftwareVersion(QString*, const QString& value)
{
    // The version of the remote instrument behind this interface.
    if (VNAbstractUnit* unit = VNDataManager::remoteUnitFor(m_interface)) {
        unit->setVersion(value);
        return true;
    }
    return false;
}

QString VNAPI::getUnitSerialNumber(QString* id)
{
    Q_UNUSED(id)
    m_currentDevice = VNAbstractDevice::getDevice(nullptr, MOTHER_BOARD_UID);
    return getDeviceAttribute(nullptr, QStringLiteral("serial_num"));
}

QString VNAPI::getTime(QString* id)
{
    Q_UNUSED(id)
    return VNSystemInterface::currentDateTime().time().toString(QStringLiteral("hh:mm:ss"));
}

QString VNAPI::setTime(QString* id, const QString& value)
{
    Q_UNUSED(id)
    if (!isClockTime(value))
        return INVALID_TOKEN;
    VNSystemInterface* system = VNSystemInterface::getInstance();
    return system->setSystemClockTime(value) && system->updateHWClock() ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statTime(QString* id, const QString& value)
{
    Q_UNUSED(id)
    VNAbstractUnit* unit = interfaceUnit(m_interface);
    if (!unit)
        return false;
    emit unit->remoteTimeChanged(value);
    return true;
}

QString VNAPI::getDate(QString* id)
{
    Q_UNUSED(id)
    return VNSystemInterface::currentDateTime().date().toString(QStringLiteral("yyyy:MM:dd"));
}

QString VNAPI::setDate(QString* id, const QString& value)
{
    Q_UNUSED(id)
    if (!isClockDate(value))
        return INVALID_TOKEN;
    const QString date = QString(value).replace(QLatin1Char(':'), QLatin1Char('.')) + QLatin1Char('-') +
                         VNSystemInterface::currentDateTime().time().toString(QStringLiteral("hh:mm:ss"));
    VNSystemInterface* system = VNSystemInterface::getInstance();
    return system->setSystemClockDate(date) && system->updateHWClock() ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statDate(QString* id, const QString& value)
{
    Q_UNUSED(id)
    VNAbstractUnit* unit = interfaceUnit(m_interface);
    if (!unit)
        return false;
    emit unit->remoteDateChanged(value);
    return true;
}

QString VNAPI::getFreeDiskSpace(QString* id)
{
    Q_UNUSED(id)
    if (m_currentAttribute && *m_currentAttribute == RAM_ATTRIBUTE) {
        QFile file(QString::fromLatin1(MEMINFO_FILE));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return NOT_FOUND_TOKEN;
        // Procfs files report a size of 0 (atEnd() is true at once): read
        // to the end of the stream.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> words = line.simplified().split(' ');
            bool ok = false;
            if (words.size() >= 2 && words.at(0) == "MemFree:") {
                const qulonglong kib = words.at(1).toULongLong(&ok);
                return ok ? QString::number(kib) : NOT_FOUND_TOKEN;
            }
        }
        return NOT_FOUND_TOKEN;
    }
    struct statvfs fs {};
    if (::statvfs("/", &fs) != 0)
        return INVALID_TOKEN;
    const quint64 kib = static_cast<quint64>(fs.f_bfree) * static_cast<quint64>(fs.f_frsize) / 1024u;
    return QString::number(kib);
}

QString VNAPI::setReset(QString* id, const QString& value)
{
    Q_UNUSED(id)
    Q_UNUSED(value)
    VNSystemInterface* system = VNSystemInterface::getInstance();
    if (!system)
        return NOT_FOUND_TOKEN;
    system->resetSystem();
    return VALID_TOKEN;
}

QString VNAPI::setCommand(QString* id, const QString& value)
{
    Q_UNUSED(id)
    return VNCommandSequence::execute(value) ? VALID_TOKEN : NOT_FOUND_TOKEN;
}

QString VNAPI::setUpdate(QString* id, const QString& value)
{
    Q_UNUSED(id)
    // Replacing the program or a board's firmware is for engineers only,
    // whichever way the command arrives.
    if (m_userLevel < ENG)
        return DENIED_TOKEN;
    // Anyone may know the factory password: no remote update until it is changed.
    if (VNPasswordManager::getInstance()->engineeringPasswordIsDefault()) {
        qWarning("[%s:%s] Change the engineering password before remote updates", __FILE__, __func__);
        return DENIED_TOKEN;
    }
    const QStringList files = VNFirmwareUpdater::getFirmwareFileList(QDir(UPDATE_DIRECTORY), true, 0, true);
    VNFirmwareUpdater* updater = VNFirmwareUpdater::getInstance();
    if (updater->isBusy())
        return NOT_READY_TOKEN;
    // Updates run on the updater's thread; the screens and the other
    // interfaces go on meanwhile. Through the dispatcher the reply follows
    // when the update ends, and the sender's later commands wait behind it;
    // nothing here waits for it.
    auto run = [this, updater](const std::function<bool()>& work) -> QString {
        if (!m_deferReplies)
            return updater->runAside(work) ? VALID_TOKEN : INVALID_TOKEN;
        const QFuture<bool> future = updater->startAside(work);
        if (!future.isValid())
            return NOT_READY_TOKEN;
        m_deferred = future;
        return VALID_TOKEN;
    };
    if (value == QLatin1String("APP")) {
        const QStringList archives = VNFirmwareUpdater::getGlobMatches(files, CALVANE_UPDATE_FILES_GLOB);
        if (archives.isEmpty())
            return noUpdateFile(value, {CALVANE_UPDATE_FILES_GLOB});
        VNAbstractUnit* unit = localUnit();
        const QString archive = archives.first();
        return run([=] { return updater->updateCalvane(unit, nullptr, UPDATE_DIRECTORY, archive, true, true); });
    }
    QString boardType;
    if (VNDaughterCard* card = VNDaughterCard::getCard(value)) {
        boardType = card->getAttribute(QStringLiteral("board_type"));
        if (boardType.isEmpty())
            boardType = QStringLiteral("None");
    } else if (value.startsWith(QLatin1String("PSU"))) {
        boardType = MAGNET_PSU_TOKEN;
    } else {
        return INVALID_TOKEN;
    }
    QStringList candidates;
    QStringList patterns;
    const QString pattern = VNDaughterCard::getBootFile(boardType);
    if (!pattern.isEmpty()) {
        candidates = VNFirmwareUpdater::getGlobMatches(files, pattern);
        patterns << pattern;
    }
    candidates += VNFirmwareUpdater::getGlobMatches(files, boardType + ALL_FIRMWARE_FILES_GLOB);
    patterns << boardType + ALL_FIRMWARE_FILES_GLOB;
    candidates.removeDuplicates();
    if (candidates.isEmpty())
        return noUpdateFile(value, patterns);
    if (!VNDataManager::getInstance())
        return NOT_READY_TOKEN;
    const QString file = candidates.first();
    VNAbstractUnit* unit = localUnit();
    return run([=] {
        updater->report(QStringLiteral("Installing ") + file + QStringLiteral(" To ") + value);
        const bool done = updater->updateBoardFirmware(unit, value, UPDATE_DIRECTORY + file, true);
        updater->wrapUp();
        return done;
    });
}

bool VNAPI::takeDeferred(QFuture<bool>* future)
{
    if (!m_deferred.isValid())
        return false;
    *future = m_deferred;
    m_deferred = QFuture<bool>();
    return true;
}

} // namespace VNModel
