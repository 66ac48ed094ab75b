/*
 * Installs an application archive over the root file system and programs single boards from
 * S-record files, reporting progress through two signals. The archive path reads the tar twice,
 * first to check its members and then to write them, and ends by asking for a system reset. The
 * board path calls findHal, which fills the board fields that the later helpers rely on. It then
 * sends the header to erase the board, the data records one by one, and a termination line that
 * restarts it. All of this runs in the calling thread, with sleeps while the hardware works.
 */
#include "VNFirmwareUpdater.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNDaughterCard.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNModBusDriver.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

namespace VNModel {

const QString ALL_FIRMWARE_FILES_GLOB = QStringLiteral("*.a43");
const QString CALVANE_UPDATE_FILES_GLOB = QStringLiteral("*calvane_update*.tar");
// Doubles as the board type findHal gives to a plain device and as the text that a matching S0
// header must hold.
const QString MAGNET_PSU_TOKEN = QStringLiteral("magnet");

QString VNFirmwareUpdater::ms_root = QStringLiteral("/");
// The board and report waits are multiples or fractions of this value: 500 gives 1 s per report
// and 50 ms per data record. With 0 sleepMs returns at once, so those waits vanish.
int VNFirmwareUpdater::ms_stepMs = 500;

namespace {
// Split at spaces into an argument list before it is run, so no single argument may contain a
// space.
const QString DRIVER_RESTART = QStringLiteral("sh /etc/init.d/S50vndbDrivers restart");

void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// A member name without "./" and empty or "." segments; the segments in parts.
QString normalise(const QString& name, QStringList* parts)
{
    QStringList p = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    p.removeAll(QStringLiteral("."));
    if (parts)
        *parts = p;
    return p.join(QLatin1Char('/'));
}

// Returns false in every case, so a caller can store the reason and leave in one statement. A null
// why just drops the reason.
bool refuseArchive(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// libarchive gives no UTF-8 form for a name it cannot convert; the raw bytes are then decoded by
// the codec instead.
QString entryName(archive_entry* e)
{
    const char* utf8 = archive_entry_pathname_utf8(e);
    return utf8 ? QString::fromUtf8(utf8) : VNUTFCodec::fromBytes(QByteArray(archive_entry_pathname(e)));
}

// Same fallback as entryName for a hard link's target. The caller passes both forms, as a link is
// present only when plain is not null.
QString linkName(const char* utf8, const char* plain)
{
    return utf8 ? QString::fromUtf8(utf8) : VNUTFCodec::fromBytes(QByteArray(plain));
}

// Why a member name may not be unpacked; empty when it may.
QString memberFault(const QString& raw, QStringList* parts)
{
    if (raw.isEmpty() || raw.contains(QChar(0)))
        return QStringLiteral("member without a name");
    if (raw.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute member ") + raw;
    normalise(raw, parts);
    // Whole segments are compared, so "a..b" passes while "a/../b" does not. A member "./" passes
    // with no parts at all and stands for the root itself.
    if (parts->contains(QStringLiteral("..")))
        return QStringLiteral("member with \"..\": ") + raw;
    return QString();
}

// Owns one libarchive read handle and frees it on every return path of its user. Only tar formats
// and no compression filters are enabled, so a compressed tar does not open as an archive.
struct Reader {
    archive* a = archive_read_new();
    Reader() { archive_read_support_format_tar(a); archive_read_support_format_gnutar(a); }
    ~Reader() { archive_read_free(a); }
};
} // namespace

// The mutex keeps two first callers from creating two objects. The object is not deleted here, so
// the pointer stays usable, and as a QObject it belongs to the thread that made the first call.
VNFirmwareUpdater* VNFirmwareUpdater::getInstance()
{
    static QMutex mutex;
    static VNFirmwareUpdater* instance = nullptr;
    QMutexLocker lock(&mutex);
    if (!instance)
        instance = new VNFirmwareUpdater;
    return instance;
}

QStringList VNFirmwareUpdater::getFirmwareFileList(const QDir& dir, bool withArchives, int retries,
                                                   bool withoutBootLoader)
{
    if (!dir.exists())
        return {};
    QStringList filters{ALL_FIRMWARE_FILES_GLOB};
    if (withArchives)
        filters << CALVANE_UPDATE_FILES_GLOB;
    // The name filters also match links to files, hence the separate link test. Each call reads
    // the directory again, which the retry loop below depends on.
    auto listOnce = [&] {
        QStringList names;
        for (const QFileInfo& f : dir.entryInfoList(filters, QDir::Files | QDir::Hidden | QDir::System,
                                                    QDir::Name | QDir::IgnoreCase))
            if (!f.isSymLink())
                names << f.fileName();
        return names;
    };
    QStringList names = listOnce();
    // A directory without a match costs up to retries pauses of 100 ms, so 5 retries wait half a
    // second at most. A missing directory has already returned without waiting.
    for (int i = 0; names.isEmpty() && i < retries; ++i) {
        sleepMs(100);
        names = listOnce();
    }
    // Filtered after the wait, so a directory holding only boot loader files ends the retries at
    // once and still yields an empty list.
    if (withoutBootLoader)
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& n) { return n.contains(QLatin1String("bootLoader"), Qt::CaseInsensitive); }),
                    names.end());
    return names;
}

QStringList VNFirmwareUpdater::getGlobMatches(const QStringList& names, const QString& pattern)
{
    // Names carry no "/", so the path-aware conversion matches them whole.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    QStringList out;
    for (const QString& n : names)
        if (re.match(n).hasMatch())
            out << n;
    return out;
}

// Walks the headers in archive order and stops at the first refusal. The sets names and links hold
// just the members read so far, so the order of members matters to the tests below.
bool VNFirmwareUpdater::checkArchive(const QString& path, QString* why)
{
    Reader r;
    if (archive_read_open_filename(r.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
        return refuseArchive(why, QStringLiteral("cannot read ") + path);
    QSet<QString> names;
    QSet<QString> links;
    archive_entry* e = nullptr;
    int rc;
    int members = 0;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        QStringList parts;
        const QString raw = entryName(e);
        QString fault = memberFault(raw, &parts);
        if (!fault.isEmpty())
            return refuseArchive(why, fault);
        const QString name = parts.join(QLatin1Char('/'));
        switch (archive_entry_filetype(e)) {
        case AE_IFCHR:
        case AE_IFBLK:
            return refuseArchive(why, QStringLiteral("device node ") + raw);
        case AE_IFIFO:
            return refuseArchive(why, QStringLiteral("FIFO ") + raw);
        case AE_IFSOCK:
            return refuseArchive(why, QStringLiteral("socket ") + raw);
        default:
            break;
        }
        // Tests the proper parents only: for "a/b/c" these are "a" and "a/b". If "a" came earlier
        // as a symbolic link, writing the member would land wherever that link points.
        for (int i = 1; i < parts.size(); ++i)
            if (links.contains(parts.mid(0, i).join(QLatin1Char('/'))))
                return refuseArchive(why, QStringLiteral("member below a link: ") + raw);
        // The target must have been listed before the link, because names is filled as members are
        // read. The link's own name is added further down, so it cannot vouch for itself.
        if (const char* hard = archive_entry_hardlink(e)) {
            QStringList targetParts;
            const QString target = linkName(archive_entry_hardlink_utf8(e), hard);
            fault = memberFault(target, &targetParts);
            if (!fault.isEmpty() || !names.contains(targetParts.join(QLatin1Char('/'))))
                return refuseArchive(why, QStringLiteral("hard link to a name outside the archive: ") + raw);
        }
        if (archive_entry_filetype(e) == AE_IFLNK)
            links.insert(name);
        if (!name.isEmpty())
            names.insert(name);
        ++members;
        archive_read_data_skip(r.a);
    }
    // The loop ends on anything but ARCHIVE_OK, so a mere libarchive warning refuses the archive
    // just as real damage does.
    if (rc != ARCHIVE_EOF)
        return refuseArchive(why, QStringLiteral("damaged archive: ") + QString::fromUtf8(archive_error_string(r.a)));
    if (members == 0)
        return refuseArchive(why, QStringLiteral("empty archive"));
    return true;
}

// Runs checkArchive to its end before the first write, then opens the file again, because the
// reader only moves forward. The rewriting of names below counts on the check having refused
// absolute names and ".." segments.
bool VNFirmwareUpdater::extractArchive(const QString& path, const QString& root, QString* why)
{
    if (!checkArchive(path, why))
        return false;
    Reader r;
    if (archive_read_open_filename(r.a, QFile::encodeName(path).constData(), 10240) != ARCHIVE_OK)
        return refuseArchive(why, QStringLiteral("cannot read ") + path);
    archive* out = archive_write_disk_new();
    // Members are re-rooted below root (their own absolute names were
    // refused by the check); nothing is written through a link on disk.
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(out);
    // Exactly one "/" must join root and member: "/" stays as it is, while "/tmp/t" becomes
    // "/tmp/t/".
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    bool ok = true;
    archive_entry* e = nullptr;
    int rc;
    while (ok && (rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        const QString name = normalise(entryName(e), nullptr);
        // With root "/tmp/t" the member "./usr/bin/x" becomes "/tmp/t/usr/bin/x", and "./" becomes
        // the root directory. The targets may thus be absolute, which is why the options do not
        // include the one that refuses absolute paths.
        const QByteArray target = QFile::encodeName(name.isEmpty() ? root : base + name);
        archive_entry_set_pathname(e, target.constData());
        QByteArray hardTarget;
        if (const char* hard = archive_entry_hardlink(e)) {
            // A hard link names another member, so its target needs the same move below root; left
            // alone it would be looked up relative to the working directory.
            hardTarget = QFile::encodeName(base + normalise(linkName(archive_entry_hardlink_utf8(e), hard), nullptr));
            archive_entry_set_hardlink(e, hardTarget.constData());
        }
        if (archive_write_header(out, e) != ARCHIVE_OK) {
            ok = refuseArchive(why, QStringLiteral("cannot write ") + name + QStringLiteral(": ") +
                                        QString::fromUtf8(archive_error_string(out)));
            break;
        }
        const void* buffer;
        size_t size;
        la_int64_t offset;
        // Each block is written at its own offset, which keeps holes in sparse files. Directories
        // and links carry no data and reach ARCHIVE_EOF at once.
        while ((rc = archive_read_data_block(r.a, &buffer, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(out, buffer, size, offset) != ARCHIVE_OK) {
                ok = refuseArchive(why, QStringLiteral("cannot write ") + name);
                break;
            }
        }
        // After a failed write rc is still ARCHIVE_OK; testing ok first keeps the write error from
        // being replaced by "damaged archive".
        if (ok && rc != ARCHIVE_EOF)
            ok = refuseArchive(why, QStringLiteral("damaged archive"));
        // The call stands before "&& ok" so that the entry is finished even after a failure, while
        // the first reason is the one kept. The close below follows the same pattern.
        if (archive_write_finish_entry(out) != ARCHIVE_OK && ok)
            ok = refuseArchive(why, QStringLiteral("cannot finish ") + name);
    }
    if (archive_write_close(out) != ARCHIVE_OK && ok)
        ok = refuseArchive(why, QStringLiteral("cannot finish unpacking"));
    archive_write_free(out);
    return ok;
}

// Connects by signature, so any QObject with these two slots will do. A screen that is already
// connected yields false, because a unique connection refuses duplicates; updateCalvane ignores
// the result and the screen still gets each message once.
bool VNFirmwareUpdater::connectReportScreen(QObject* screen)
{
    if (!screen)
        return false;
    bool ok = static_cast<bool>(connect(this, SIGNAL(onStatusChange(QString)), screen,
                                        SLOT(refreshProgressLabelScreen(QString)), Qt::UniqueConnection));
    if (ok)
        ok = static_cast<bool>(connect(this, SIGNAL(onReport(QString,bool)), screen,
                                       SLOT(displayProgressLabelScreen(QString,bool)), Qt::UniqueConnection));
    return ok;
}

// Blocks the caller for two steps after the message, 1 s at the default, so that it can be read.
void VNFirmwareUpdater::report(const QString& text)
{
    emit onReport(text, true);
    sleepMs(ms_stepMs * 2);
}

void VNFirmwareUpdater::wrapUp()
{
    emit onReport(QString(), false);
}

bool VNFirmwareUpdater::updateCalvane(VNAbstractUnit* unit, QWidget* screen, const QString& directory,
                                      const QString& archiveName, bool removeArchive, bool disconnectAfter)
{
    Q_UNUSED(unit)
    Q_UNUSED(disconnectAfter)
    if (screen)
        connectReportScreen(reinterpret_cast<QObject*>(screen));
    qDebug("[%s:%s] Updating Calvane", __FILE__, __func__);
    // Plain concatenation: directory has to end with "/".
    const QString path = directory + archiveName;
    if (!QFileInfo(path).isFile()) {
        qWarning("[%s:%s] no update archive %s", __FILE__, __func__, qPrintable(path));
        return false;
    }
    emit onReport(QStringLiteral("Uncompressing Update Files"), true);
    QString why;
    bool ok;
    if (isHardwareSim) {
        // Simulation goes through the same check as a real update, so a bad archive is refused
        // there too.
        ok = checkArchive(path, &why);
        if (ok)
            qInfo("[%s:%s] simulated: unpack %s into %s", __FILE__, __func__, qPrintable(path), qPrintable(ms_root));
    } else {
        ok = extractArchive(path, ms_root, &why);
    }
    if (!ok) {
        qWarning("[%s:%s] update archive %s refused: %s", __FILE__, __func__, qPrintable(path), qPrintable(why));
        wrapUp();
        return false;
    }
    // The progress message is not withdrawn on success as wrapUp does on failure, since a reset
    // follows. The archive has to be removed before that reset is requested.
    emit onStatusChange(QStringLiteral("Rebooting System"));
    if (removeArchive)
        QFile::remove(path);
    VNSystemInterface::getInstance()->resetSystem();
    return true;
}

// ---- board firmware ------------------------------------------------------------

double VNFirmwareUpdater::getVersionValue(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("([0-9]+).([0-9]+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    // The second number counts as hundredths: "2.15" gives 2.15, but "2.5" gives 2.05, so 2.5
    // ranks below 2.15. Text without a version gives 0.
    return m.captured(1).toDouble() + m.captured(2).toDouble() * 0.01;
}

// Adds up the data bytes of one record, leaving out count, address and the record's own checksum.
// The result is a plain sum, neither cut to a byte nor complemented; kind 1, 2 or 3 stands for S1,
// S2 or S3.
int VNFirmwareUpdater::calcLineChecksum(const QString& line, int kind)
{
    bool ok = false;
    const int n = line.mid(2, 2).toInt(&ok, 16);
    if (!ok)
        return 0;
    int sum = 0;
    // An address has kind + 1 bytes, and the count n covers address, data and checksum. For
    // "S113..." n is 19, so 16 data bytes start at character 8; for S2 the data starts at 10 and
    // for S3 at 12.
    const int from = 2 * kind + 6;
    const int bytes = n - kind - 2;
    for (int i = 0; i < bytes; ++i) {
        const int v = line.mid(from + 2 * i, 2).toInt(&ok, 16);
        if (!ok)
            break;
        sum += v;
    }
    return sum;
}

// Clears the previous board first, so a failed lookup leaves no old HAL or type behind. Cards are
// tried before devices, and a card may have a HAL but no device, so m_boardDevice can be null even
// on success.
bool VNFirmwareUpdater::findHal(VNAbstractUnit* unit, const QString& name)
{
    m_unit = unit;
    m_boardDevice = nullptr;
    m_boardHal = nullptr;
    m_boardType.clear();
    m_currentVersion = 0;
    if (VNDaughterCard* card = VNDaughterCard::getCard(name)) {
        m_boardHal = card->getHal();
        m_currentVersion = getVersionValue(card->getAttribute(QStringLiteral("firmware_revision")));
        m_boardType = card->getAttribute(QStringLiteral("board_type"));
        // The type is searched for in the file header, and an empty one would be found in any
        // header.
        if (m_boardType.isEmpty())
            m_boardType = QStringLiteral("None");
        QList<VNAbstractDevice*> devices = card->getSensors() + card->getControllers();
        m_boardDevice = devices.isEmpty() ? nullptr : devices.first();
    } else if (VNAbstractDevice* device = VNAbstractDevice::getDevice(unit, name)) {
        m_boardDevice = device;
        m_boardHal = device->getHal();
        m_currentVersion =
            getVersionValue(device->getAttribute(QStringLiteral("firmware_revision"), nullptr, QString()));
        m_boardType = MAGNET_PSU_TOKEN;
    }
    m_expectedVersion = m_currentVersion;
    if (m_boardHal)
        return true;
    qWarning("[%s:%s] Unable to find the hardware: %s", __FILE__, __func__, qPrintable(name));
    status(QStringLiteral("Unable to find the hardware: ") + name);
    sleepMs(ms_stepMs * 2);
    return false;
}

// The device is part of the test because restartBoard reads its index for such a board.
bool VNFirmwareUpdater::isPsuBoard() const
{
    return m_boardType == MAGNET_PSU_TOKEN && m_boardDevice;
}

QString VNFirmwareUpdater::prefix() const
{
    return m_boardDevice ? m_boardDevice->objectName() + QStringLiteral(": ") : QString();
}

QString VNFirmwareUpdater::boardName() const
{
    return m_boardDevice ? m_boardDevice->objectName() : QStringLiteral("NULL");
}

void VNFirmwareUpdater::status(const QString& text)
{
    emit onStatusChange(text);
}

// Counts from 0 and blocks for count steps: 20 steps of 5 show 0 to 95 % and take 10 s at the
// default.
void VNFirmwareUpdater::steps(const QString& text, int count, int increment)
{
    for (int i = 0; i < count; ++i) {
        status(text + QStringLiteral(" [% ") + QString::number(i * increment) + QLatin1Char(']'));
        sleepMs(ms_stepMs);
    }
}

// Marks the failures blamed on the chosen file or board. Erase and restart failures return plain
// false instead, so wrongFile() tells the two apart.
bool VNFirmwareUpdater::fail(bool wrongFile)
{
    if (wrongFile)
        m_wrongFile = true;
    return false;
}

// Everything that can be judged from the header is settled before the unit is stopped and the
// board erased. True means either programmed or already up to date.
bool VNFirmwareUpdater::updateBoardFirmware(VNAbstractUnit* unit, const QString& board, const QString& filePath,
                                            bool checkHeader)
{
    Q_UNUSED(checkHeader)  // the header is always checked
    m_wrongFile = false;
    if (!findHal(unit, board))
        return fail(true);
    status(prefix() + QStringLiteral("Downloading update file"));
    QFile file(filePath);
    // Text mode turns "\r\n" into "\n", so records reach the board with the same line ending
    // whatever the file uses.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("[%s:%s] Could not open file %s", __FILE__, __func__, qPrintable(filePath));
        return fail(true);
    }
    auto readLine = [&file] { return VNUTFCodec::fromBytes(file.readLine()); };
    const QString header = readLine();
    if (!header.startsWith(QLatin1String("S0"))) {
        qWarning("[%s:%s] File of incorrect type %s, first line = %s", __FILE__, __func__, qPrintable(filePath),
                 qPrintable(header.trimmed()));
        return fail(true);
    }
    // The header holds its text as hex, so the token is searched for in hex: "magnet " becomes
    // "6D61676E657420". The trailing space makes the whole word count, and the header's digits
    // must be upper case.
    const QString tokenHex =
        QString::fromLatin1(VNUTFCodec::toBytes(m_boardType + QLatin1Char(' ')).toHex().toUpper());
    const int at = m_boardType.isEmpty() ? -1 : header.indexOf(tokenHex);
    // "S0", the count and a four-digit address fill 8 characters, so a token opening the data is
    // found at 8. The range leaves a little room around that and also rejects -1, not found.
    if (at < 4 || at > 10) {
        qWarning("[%s:%s] File is not of same type as device %s(%s)", __FILE__, __func__, qPrintable(m_boardType),
                 qPrintable(header.trimmed()));
        status(prefix() + QStringLiteral("File is not of same type as device"));
        return fail(true);
    }
    // The version text: the data bytes after the token, up to the checksum.
    const QString record = header.trimmed();
    // For "magnet " found at 8 the version starts at character 22. The last two characters are the
    // record's checksum, which is why the line end has to be trimmed first.
    const int versionFrom = at + tokenHex.size();
    const QString versionText =
        VNUTFCodec::fromBytes(QByteArray::fromHex(record.mid(versionFrom, record.size() - 2 - versionFrom).toLatin1()))
            .trimmed();
    m_expectedVersion = getVersionValue(versionText);
    // A header without a readable version counts as 0 and so is never newer. Equal versions
    // compare exactly, as both values come from getVersionValue.
    if (m_expectedVersion <= m_currentVersion) {
        status(prefix() + QStringLiteral("Update version is ") +
               (m_expectedVersion == m_currentVersion ? QStringLiteral("same as") : QStringLiteral("older than")) +
               QStringLiteral("\nthe current version"));
        return true;
    }
    if (m_unit)
        m_unit->stop();
    if (m_boardDevice)
        m_boardDevice->setPercentage(0.0);
    // Once the unit has been stopped, each way out of this method must call this, failures
    // included.
    auto restartUnit = [this] {
        if (m_unit)
            m_unit->start();
    };
    if (!eraseBoardFirmware(header)) {
        status(prefix() + QStringLiteral("Failed to erase memory"));
        restartUnit();
        return false;
    }
    QString line = readLine();
    // At least one more line has to follow this one, since the termination record is still to
    // come.
    if (file.atEnd()) {
        status(prefix() + QStringLiteral("Early end of file detected, at line 2"));
        restartUnit();
        return fail(true);
    }
    status(prefix() + QStringLiteral("Writing data to memory "));
    const qint64 size = qMax<qint64>(file.size(), 1);
    // Taken from the first data record and applied to all that follow, so the address width is
    // expected to stay the same throughout the file.
    const int kind = line.contains(QLatin1String("S3")) ? 3 : line.contains(QLatin1String("S2")) ? 2 : 1;
    quint32 dataSum = 0;
    qint64 bytesRead = 0;
    quint16 lineCount = 0;
    auto isData = [](const QString& l) {
        return l.contains(QLatin1String("S1")) || l.contains(QLatin1String("S2")) || l.contains(QLatin1String("S3"));
    };
    // The loop ends at the first line that is no data record. At the end of the file readLine
    // gives an empty line, which ends it too and then fails the termination test below.
    while (isData(line)) {
        const int lineSum = calcLineChecksum(line, kind);
        // Paces the transfer: at the default 50 ms, 1000 records take at least 50 s.
        sleepMs(ms_stepMs / 10);
        m_boardHal->setBoardTextStr(line);
        line = readLine();
        bytesRead += VNUTFCodec::toBytes(line).size();
        // Reports on the first record and then on every 140th. The events are processed here
        // because the loop otherwise holds the thread; handlers run at this point must leave the
        // board fields alone.
        if (lineCount % 140 == 0) {
            status(prefix() + QStringLiteral("Writing data to memory [% ") +
                   QString::number(static_cast<quint64>(bytesRead) * 100 / static_cast<quint64>(size)) +
                   QLatin1Char(']'));
            QCoreApplication::processEvents();
        }
        dataSum += static_cast<quint32>(lineSum);
        ++lineCount;
    }
    if (!(line.contains(QLatin1String("S9")) || line.contains(QLatin1String("S8")) ||
          line.contains(QLatin1String("S7")))) {
        qWarning("[%s:%s] Last lineof file not correctly detected: %s", __FILE__, __func__, qPrintable(line.trimmed()));
        restartUnit();
        return fail(true);
    }
    // The count n excludes the type and count fields, so the record is (n + 2) * 2 characters
    // long. "S9030000FC" has n = 3 and keeps its 10 characters without the line end; a data sum of
    // 6699 then makes it "S9030000FC00001A2B".
    bool ok = false;
    const int n = line.mid(2, 2).toInt(&ok, 16);
    const QString termination =
        line.left((n + 2) * 2) + QStringLiteral("%1").arg(dataSum, 8, 16, QLatin1Char('0')).toUpper();
    sleepMs(ms_stepMs / 25);
    if (!restartBoard(termination)) {
        restartUnit();
        return false;
    }
    // The revision is read again only after the restart, when the board has left its boot loader.
    if (m_boardDevice) {
        const QString current = m_boardDevice->getAttribute(QStringLiteral("firmware_revision"), nullptr, QString());
        status(prefix() + QStringLiteral("New firmware version = ") + current);
        m_boardDevice->configureHardware();
    }
    status(prefix() + QStringLiteral("Finished"));
    restartUnit();
    return true;
}

// Sending the S0 header is what starts the erase. A board type of 0 afterwards is taken as the
// boot loader answering; two attempts are made, and findHal must have set the HAL.
bool VNFirmwareUpdater::eraseBoardFirmware(const QString& headerLine)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_boardHal->setBoardTextStr(headerLine);
        steps(QStringLiteral("Erasing ") + boardName() + QStringLiteral(" memory"), 20, 5);
        // A magnet supply only needs a further step of waiting, whereas other boards are reached
        // through drivers that must be restarted before the type is read.
        if (!isPsuBoard()) {
            VNSystemInterface::runSystemChange(DRIVER_RESTART.split(QLatin1Char(' ')));
            steps(QStringLiteral("Restarting Drivers"), 20, 5);
        } else {
            sleepMs(ms_stepMs);
        }
        if (m_boardHal->getBoardType() == 0)
            return true;
        qWarning("[%s:%s] Attempt %d to drop %s into %s bootloader failed", __FILE__, __func__, attempt,
                 qPrintable(boardName()), isPsuBoard() ? "Modbus" : "SPI");
    }
    qCritical("[%s:%s] Failed to erase %s memory - giving up", __FILE__, __func__, qPrintable(boardName()));
    return false;
}

// The reverse of eraseBoardFirmware: the termination line is sent, and a board type other than 0
// shows that the board has left its boot loader. The line is sent again on the second attempt.
bool VNFirmwareUpdater::restartBoard(const QString& terminationLine)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_boardHal->setBoardTextStr(terminationLine);
        if (isPsuBoard()) {
            steps(QStringLiteral("Restarting ") + boardName(), 25, 4);
            VNModBusDriver::getInstance(-1, nullptr)->reconfigureBoard(m_boardDevice->getIndex());
        } else {
            steps(QStringLiteral("Restarting ") + boardName(), 20, 5);
            VNSystemInterface::runSystemChange(DRIVER_RESTART.split(QLatin1Char(' ')));
            steps(QStringLiteral("Restarting Drivers"), 20, 5);
            // The driver restart is not limited to the updated board, so the HAL of every listed
            // card is cleared before the type is read.
            for (VNDaughterCard* card : VNDaughterCard::getCardList(nullptr, false))
                if (card->getHal())
                    card->getHal()->clear();
        }
        if (m_boardHal->getBoardType() != 0)
            return true;
        qWarning("[%s:%s] Attempt %d to restart %s device %s failed", __FILE__, __func__, attempt,
                 isPsuBoard() ? "Modbus" : "SPI", qPrintable(boardName()));
    }
    qCritical("[%s:%s] Failed to restart %s - giving up", __FILE__, __func__, qPrintable(boardName()));
    return false;
}

} // namespace VNModel
