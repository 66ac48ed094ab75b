// File-transfer handlers: the FILE tree (file and address identifiers,
// plain and compressed contents, directory listings).
//
// Names reach only the working directory the object was made in (see
// VNWorkingDirectory): a refused name answers "<name>:DENIED" and leaves
// nothing selected. A write at address 0 replaces the file as a whole
// (temporary file renamed over it), later packets write in place; a block
// that does not check, a bad address or a short write changes nothing and
// says so.
//
// Below ENG a write reaches only the data folders: logs (the unit's
// "dir.log" folder), tables, scripts and "Updates". The configuration that
// the program reads and writes back as root ("hal_cfg", "calvane.cfg",
// "dev_cfg", "remote/", ...) takes an engineer. Reading is not limited.
#include "VNAPI.h"

#include "VNAbstractUnit.h"
#include "VNDataManager.h"

#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileBlock.h"
#include "VNFileManager.h"
#include "VNFileWrite.h"
#include "VNUTFCodec.h"
#include "VNWorkingDirectory.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <QDir>

namespace VNModel {

namespace {
const QString UID_PREFIX = QStringLiteral("UID:");

// The part of an identifier before a "(" at position 1 or later.
QString fileName(const QString& id)
{
    const int paren = id.indexOf(QLatin1Char('('));
    return paren >= 1 ? id.left(paren) : id;
}

// The text in parentheses of "name(target)", empty when there is none.
QString statTarget(const QString& id)
{
    const int paren = id.indexOf(QLatin1Char('('));
    if (paren < 1)
        return QString();
    QString target = id.mid(paren + 1);
    if (target.indexOf(QLatin1Char(')')) > 0)
        target.chop(1);
    return target;
}

// The payload of a written block; the reply token when it is refused (too
// short: INVALID, check mismatch: DENIED), else empty.
QString decodeBlock(const QString& value, QByteArray* payload)
{
    switch (VNFileBlock::decode(value.toLatin1(), payload)) {
    case VNFileBlock::TooShort:
        return INVALID_TOKEN;
    case VNFileBlock::BadCheck:
        return DENIED_TOKEN;
    case VNFileBlock::Ok:
        break;
    }
    return QString();
}

// Set while a file that this side asked a peer for is stored (the STAT
// handlers): the level limit is for what a connection sends unasked.
bool t_storingRequested = false;

struct StoringRequested {
    StoringRequested() { t_storingRequested = true; }
    ~StoringRequested() { t_storingRequested = false; }
};

// Whether a connection at level may write the file at path (absolute,
// links resolved, inside root).
bool mayWrite(const QString& root, const QString& path, int level)
{
    if (level >= ENG || t_storingRequested)
        return true;
    QStringList folders = {VNFileManager::PID_STORAGE_DIR, VNFileManager::SWEEP_STORAGE_DIR,
                           VNFileManager::CALIB_STORAGE_DIR, VNFileManager::SCRIPT_STORAGE_DIR,
                           UPDATE_DIRECTORY};
    if (VNAbstractUnit* unit = VNDataManager::getInstance())
        folders << unit->getAttribute(GUI_CFG_LOG_CFG_FILE);
    const VNWorkingDirectory wd(root);
    for (const QString& folder : std::as_const(folders)) {
        QString real;
        if (folder.isEmpty() || wd.resolve(folder, &real) != VNWorkingDirectory::Allowed)
            continue;
        if (path.startsWith(QDir::cleanPath(real) + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Plain files only: a FIFO or device would hold the command up.
bool openForReading(QFile& file)
{
    const QString path = file.fileName();
    return !path.isEmpty() && QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
}
} // namespace

QString VNAPI::idFilename(QString* id)
{
    m_idValid = false;
    m_file.setFileName(QString());
    m_fileAddress = 0;
    if (!id || id->isEmpty())
        return INVALID_TOKEN;
    if (id->startsWith(UID_PREFIX)) {
        QString rest = id->mid(UID_PREFIX.size());
        if (rest.isEmpty())
            rest = QStringLiteral(".");
        return getFileList(&rest);
    }
    m_currentId = *id;
    QString path;
    switch (VNWorkingDirectory(m_fileRoot).resolve(fileName(*id), &path)) {
    case VNWorkingDirectory::Invalid:
        return INVALID_TOKEN;
    case VNWorkingDirectory::Refused:
        m_fileDir = QDir(m_fileRoot);
        return *id + QLatin1Char(':') + DENIED_TOKEN;
    case VNWorkingDirectory::Allowed:
        break;
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        m_fileDir = QDir(path);
    } else {
        m_fileDir = QDir(info.absolutePath());
        m_file.setFileName(path);
    }
    m_idValid = true;
    return *id;
}

QString VNAPI::idFileAddress(QString* id)
{
    // An address that is not a byte offset leaves none, so that a following
    // write is refused instead of replacing the file from its start.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,10}\\z"));
    bool ok = id && digits.match(*id).hasMatch();
    const qint64 address = ok ? id->toLongLong() : -1;
    ok = ok && address <= std::numeric_limits<int>::max();
    m_fileAddress = ok ? static_cast<int>(address) : -1;
    return ok ? *id : INVALID_TOKEN;
}

QString VNAPI::getFile(QString* id)
{
    return getFile(id, -1, -1);
}

QString VNAPI::getFile(QString* id, int offset, int size)
{
    if (id)
        idFilename(id);
    if (!openForReading(m_file))
        return INVALID_TOKEN;
    const qint64 start = offset >= 0 ? offset : 0;
    m_fileAddress = static_cast<int>(start);
    if (start > 0)
        m_file.seek(start);
    const qint64 length = size < 0 ? m_file.size() - start : size;
    // Never more than one reply takes: the bytes, their hexadecimal text and
    // the reply line are all held at once.
    if (length > MaxFileReplyBytes || (length < 1 && m_file.size() - start > MaxFileReplyBytes)) {
        VN_WARNING("[FILE] %s: %lld bytes are more than one reply carries (%lld): not read",
                   VN_CSTR(m_file.fileName()), qMax(length, m_file.size() - start), MaxFileReplyBytes);
        m_file.close();
        return INVALID_TOKEN;
    }
    const QByteArray bytes = length >= 1 ? m_file.read(length) : m_file.readAll();
    m_file.close();
    return QString::fromLatin1(VNFileBlock::encode(bytes));
}

QString VNAPI::setFile(QString* id, const QString& value)
{
    if (id)
        idFilename(id);
    if (value.endsWith(INVALID_TOKEN))
        return INVALID_TOKEN;
    QByteArray payload;
    const QString refusal = decodeBlock(value, &payload);
    if (!refusal.isEmpty())
        return refusal;
    const QString path = m_file.fileName();
    if (path.isEmpty() || m_fileAddress < 0)
        return INVALID_TOKEN;
    if (!mayWrite(m_fileRoot, path, m_userLevel))
        return DENIED_TOKEN;
    VNFileManager::checkFileDir(path);
    if (m_fileAddress == 0)
        return replaceFileContent(path, payload) ? VALID_TOKEN : INVALID_TOKEN;
    if (!m_file.open(QIODevice::ReadWrite))
        return INVALID_TOKEN;
    const bool ok = m_file.seek(m_fileAddress) && m_file.write(payload) == payload.size() && m_file.flush();
    m_file.close();
    return ok ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statFile(QString* id, const QString& value)
{
    if (id)
        idFilename(id);
    if (m_currentId.isEmpty())
        return false;
    QString target = statTarget(m_currentId);
    if (target.isEmpty())
        target = m_currentId;
    const StoringRequested requested;
    return setFile(&target, value) == VALID_TOKEN;
}

QString VNAPI::getCompressedFile(QString* id)
{
    if (id)
        idFilename(id);
    if (!openForReading(m_file))
        return INVALID_TOKEN;
    if (m_file.size() > MaxCompressedSourceBytes) {
        VN_WARNING("[FILE] %s: %lld bytes are more than a compressed read takes (%lld): not read",
                   VN_CSTR(m_file.fileName()), m_file.size(), MaxCompressedSourceBytes);
        m_file.close();
        return INVALID_TOKEN;
    }
    const QByteArray bytes = m_file.readAll();
    m_file.close();
    const QByteArray packed = VNFileBlock::compress(bytes);
    if (packed.size() > MaxFileReplyBytes) {
        VN_WARNING("[FILE] %s: %lld bytes compressed are more than one reply carries (%lld): not sent",
                   VN_CSTR(m_file.fileName()), qint64(packed.size()), MaxFileReplyBytes);
        return INVALID_TOKEN;
    }
    return QString::fromLatin1(VNFileBlock::encode(packed));
}

QString VNAPI::setCompressedFile(QString* id, const QString& value)
{
    if (id)
        idFilename(id);
    QByteArray packed;
    const QString refusal = decodeBlock(value, &packed);
    if (!refusal.isEmpty())
        return refusal;
    QByteArray plain;
    const QString path = m_file.fileName();
    if (path.isEmpty() || !VNFileBlock::uncompress(packed, &plain))
        return INVALID_TOKEN;
    if (!mayWrite(m_fileRoot, path, m_userLevel))
        return DENIED_TOKEN;
    return replaceFileContent(path, plain) ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statCompressedFile(QString* id, const QString& value)
{
    if (id)
        idFilename(id);
    if (m_currentId.isEmpty())
        return false;
    QString target = statTarget(m_currentId);
    const StoringRequested requested;
    return setCompressedFile(target.isEmpty() ? id : &target, value) == VALID_TOKEN;
}

QString VNAPI::getFileList(QString* id)
{
    if (id) {
        const QString reply = idFilename(id);
        if (id->startsWith(UID_PREFIX))
            return reply;
    }
    if (m_currentId.isEmpty())
        return INVALID_TOKEN;
    if (!m_idValid)
        return DENIED_TOKEN;
    const VNWorkingDirectory wd(m_fileRoot);
    const QString dir = m_fileDir.absolutePath();
    QStringList names;
    if (m_file.fileName().isEmpty())
        names = wd.list(dir, true);
    else if (!VNWorkingDirectory::hasSubdirectories(dir))
        names = wd.list(dir, false);
    return names.join(QLatin1Char(';'));
}

bool VNAPI::statFileList(QString* id, const QString& value)
{
    if (id)
        m_currentId = *id;
    if (m_currentId.isEmpty())
        return false;
    VNCommsHal* hal = VNCommsHal::getHal(m_interface);
    if (!hal)
        return false;
    // A remote unit keeps the peer's files in its own database directory;
    // the request names where each one lands.
    if (VNAbstractUnit* unit = VNDataManager::remoteUnitFor(m_interface)) {
        if (!VNAbstractUnit::isValidRemoteName(m_currentId.section(QLatin1Char('/'), -1)))
            return false;
        const QString local = unit->getDBFilePath(m_currentId);
        VNFileManager::checkDir(local);
        const QStringList have = QDir(local).entryList(QDir::Files);
        for (const QString& name : value.split(QLatin1Char(';'))) {
            if (!name.isEmpty() && !have.contains(name))
                hal->getFile(m_currentId + QLatin1Char('/') + name + QLatin1Char('(') + local + QLatin1Char('/') +
                                 name + QLatin1Char(')'),
                             0);
        }
        return true;
    }
    // The peer's files land in the same-named directory here, which must
    // lie in the working directory like every other file name.
    const VNWorkingDirectory wd(m_fileRoot);
    QString local;
    if (wd.resolve(fileName(m_currentId), &local) != VNWorkingDirectory::Allowed)
        return false;
    VNFileManager::checkDir(local);
    const QStringList have = wd.list(local, true);
    for (const QString& name : value.split(QLatin1Char(';'))) {
        if (!name.isEmpty() && !have.contains(name))
            hal->getFile(m_currentId + QLatin1Char('/') + name, 0);
    }
    return true;
}

} // namespace VNModel
