#include "VNFileHal.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <sys/stat.h>
#include <sys/statfs.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace VNModel {

namespace {

QDir absoluteDir(const QDir& dir)
{
    return QDir(QDir::cleanPath(dir.absolutePath()));
}

QString lastSection(const QDir& dir)
{
    return QDir::cleanPath(dir.absolutePath()).section(QLatin1Char('/'), -1);
}

// The first word of an integer file, which must be a number as a whole:
// read up to its first non-digit, "-1e30" would be -1 and "12abc" 12. A
// fraction is cut toward zero; a number beyond 64 bits is no reading.
bool integerWord(QTextStream& stream, qlonglong& number)
{
    QString word;
    stream >> word;
    bool ok = false;
    number = word.toLongLong(&ok, 0);
    if (ok)
        return true;
    const double value = word.toDouble(&ok);
    if (!ok || !(std::fabs(value) < 9.2233720368547758e18))
        return false;
    number = qlonglong(value);
    return true;
}

// Whether the kept-open file still is the file at its path (not removed, not
// replaced by another file of the same name).
bool isSameFile(const QFile& file, const QString& path)
{
    struct stat onDisk;
    struct stat open;
    if (::stat(QFile::encodeName(path).constData(), &onDisk) != 0)
        return false;
    if (::fstat(file.handle(), &open) != 0)
        return false;
    return onDisk.st_ino == open.st_ino && onDisk.st_dev == open.st_dev;
}

// The number of a value text written by a value: decimal or exponent form,
// or an integer with "0x"/"0" prefix.
bool textToNumber(const QString& text, double& number)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    number = trimmed.toDouble(&ok);
    if (ok)
        return true;
    const qlonglong integer = trimmed.toLongLong(&ok, 0);
    if (ok)
        number = double(integer);
    return ok;
}

// The file system of a card driver's attributes: each one takes its text in
// one write, and no other file can take its place.
constexpr decltype(statfs::f_type) SysfsMagic = 0x62656572;

// Whether the file at path is written where it is: a card driver's
// attribute (sysfs) or anything that is not a plain file (a FIFO, a device,
// a link) takes the text in one write. A plain file is replaced instead.
bool writtenInPlace(const QByteArray& path, const QByteArray& directory)
{
    struct stat file;
    const bool exists = ::lstat(path.constData(), &file) == 0;
    if (exists && !S_ISREG(file.st_mode))
        return true;
    struct statfs fs;
    return ::statfs(exists ? path.constData() : directory.constData(), &fs) == 0 && fs.f_type == SysfsMagic;
}

// Replaces the plain file at path with content: written to a file beside it,
// which takes the old file's permissions and is then renamed over it. A
// reader, a full disk or a process ended part-way finds the old content or
// the new, never a file cut short. (Not flushed to the disk: these are the
// files of simulated cards, read again at once, and never a record to keep.)
bool replacePlainFile(const QByteArray& path, const QByteArray& directory, const QByteArray& content, int* error)
{
    // A name of its own (made new here, with the modes a new file gets).
    static std::atomic<unsigned> s_serial{0};
    const QByteArray stem = directory + "/." + path.mid(path.lastIndexOf('/') + 1) + '.' +
                            QByteArray::number(qint64(::getpid())) + '.';
    QByteArray beside;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        beside = stem + QByteArray::number(s_serial++);
        fd = ::open(beside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // The file it replaces keeps its modes.
    struct stat old;
    int failure = ::stat(path.constData(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
    for (qsizetype done = 0; !failure && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0)
            failure = EIO;
        else if (errno != EINTR)
            failure = errno;
    }
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && ::rename(beside.constData(), path.constData()) != 0)
        failure = errno;
    if (failure) {
        ::unlink(beside.constData());
        *error = failure;
    }
    return !failure;
}

// The copies a replacement leaves when its program was killed while writing
// it (".<name>.<process>.<n>"): those of a process that is gone go.
void removeStaleCopies(const QDir& dir)
{
    static const QRegularExpression copy(QStringLiteral("^\\..+\\.(\\d+)\\.\\d+$"));
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = copy.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid > 0 && pid <= INT_MAX && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            QFile::remove(dir.filePath(name));
    }
}

float floatFromBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint32 bitsFromFloat(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

VNFileHal::VNFileHal(const QDir& dir, const QString& activityKey, const QString& boardTextKey)
    : VNSignalHal(nullptr, SIGNAL_HAL_FILE),
      m_dir(absoluteDir(dir)),
      m_activityKey(activityKey),
      m_boardTextKey(boardTextKey)
{
    setObjectName(lastSection(m_dir));
    registerHal();
    removeStaleCopies(m_dir);
}

VNFileHal::VNFileHal(const QDir& dir) : VNFileHal(dir, QString(), QString()) {}

VNFileHal::~VNFileHal()
{
    clear();
}

bool VNFileHal::isValidKey(const QString& key)
{
    return !key.isEmpty() && key != QLatin1String(".") && key != QLatin1String("..") &&
           !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\')) && !key.contains(QChar(0));
}

void VNFileHal::clear()
{
    QMutexLocker files(&m_openFilesMutex);
    qDeleteAll(m_openFiles);
    m_openFiles.clear();
}

bool VNFileHal::isActive()
{
    if (!m_activityKey.isEmpty())
        return isValidKey(m_activityKey) && QFileInfo::exists(filePath(m_activityKey));
    return QFileInfo(m_dir.absolutePath()).isDir();
}

bool VNFileHal::setBoardTextStr(const QString& text)
{
    return setValueString(m_boardTextKey, text, 0);
}

int VNFileHal::getBoardType()
{
    const double value = getValue(QStringLiteral("board_type"), 0);
    if (std::isnan(value) || std::fabs(value) > 2147483647.0)
        return -1;
    return int(value);
}

void VNFileHal::dropFile(const QString& key)
{
    QMutexLocker files(&m_openFilesMutex);
    delete m_openFiles.take(key);
}

bool VNFileHal::readFile(const QString& key, QByteArray& content)
{
    const QString path = filePath(key);
    QMutexLocker files(&m_openFilesMutex);
    QFile* file = m_openFiles.value(key, nullptr);
    if (file && !isSameFile(*file, path)) {
        dropFile(key);
        file = nullptr;
    }
    if (!file) {
        file = new QFile(path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Text | QIODevice::Unbuffered)) {
            delete file;
            return false;
        }
        m_openFiles.insert(key, file);
    }
    // Attribute files are read afresh from their start on every access.
    if (!file->seek(0)) {
        dropFile(key);
        return false;
    }
    content = file->readAll();
    if (file->error() != QFileDevice::NoError) {
        dropFile(key);
        return false;
    }
    return true;
}

bool VNFileHal::writeWhole(const QString& path, const QByteArray& content, bool* opened)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    if (opened)
        *opened = true;
    if (writtenInPlace(native, directory)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
            if (opened)
                *opened = false;
            return false;
        }
        // Unbuffered: the whole text in one write, and one the driver
        // rejects fails here, not unseen in close().
        const qint64 written = file.write(content);
        file.close();
        return written == content.size();
    }
    // A file that may not be written is refused, as the driver refuses it.
    if (::access(native.constData(), W_OK) != 0 && errno != ENOENT) {
        if (opened)
            *opened = false;
        return false;
    }
    int error = 0;
    if (replacePlainFile(native, directory, content, &error))
        return true;
    // Nothing could be made beside it (a directory that is gone or not
    // writable) is a file that did not open.
    if (opened && (error == ENOENT || error == EACCES || error == EROFS || error == ENOTDIR || error == EISDIR))
        *opened = false;
    return false;
}

bool VNFileHal::writeFile(const QString& key, const QByteArray& content, const char* caller)
{
    bool opened = true;
    if (writeWhole(filePath(key), content, &opened))
        return true;
    if (!opened) {
        qWarning("[%s:%s] Error opening %s", __FILE__, caller, VN_CSTR(key));
        ++m_errorCount;
    } else {
        qWarning("[%s:%s] Error writing %s", __FILE__, caller, VN_CSTR(key));
    }
    return false;
}

double VNFileHal::getValue(const QString& key, SignalHalFormat_t format)
{
    if (!isValidKey(key)) {
        VN_DEBUG(DBG_FILE, "Refused key %s", VN_CSTR(key));
        return VNNaN;
    }
    // Held across the file's read or write and nothing else (no other lock
    // is taken under it): waited for, never given up on.
    std::lock_guard<QSmartMutex> locker(m_mutex);

    QByteArray content;
    if (!readFile(key, content)) {
        VN_DEBUG(DBG_FILE, "Unable to open file %s", VN_CSTR(key));
        return VNNaN;
    }
    QString text = VNUTFCodec::fromBytes(content);
    QTextStream stream(&text, QIODevice::ReadOnly);
    double value = VNNaN;
    switch (halValueType(format)) {
    case HAL_VALUE_FLOAT: {
        double number = 0;
        stream >> number;
        if (stream.status() == QTextStream::Ok)
            value = number;
        break;
    }
    case HAL_VALUE_FLOATINT: {
        qlonglong bits = 0;
        if (integerWord(stream, bits))
            value = double(floatFromBits(quint32(quint64(bits))));
        break;
    }
    default: {
        qlonglong number = 0;
        if (integerWord(stream, number))
            value = double(number);
        break;
    }
    }
    VN_DEBUG(DBG_HAL_IN, "Updating from file hal [%s] = %f", VN_CSTR(filePath(key)), value);
    return value;
}

QString VNFileHal::getValueString(const QString& key, SignalHalFormat_t format)
{
    if (!isValidKey(key)) {
        VN_DEBUG(DBG_FILE, "Refused key %s", VN_CSTR(key));
        return QString();
    }
    // Held across the file's read or write and nothing else (no other lock
    // is taken under it): waited for, never given up on.
    std::lock_guard<QSmartMutex> locker(m_mutex);

    if (halValueType(format) != HAL_VALUE_STRING) {
        const double value = getValue(key, format);
        return std::isnan(value) ? QString() : QString::number(value, 'g', 6);
    }
    QByteArray content;
    if (!readFile(key, content)) {
        VN_DEBUG(DBG_FILE, "Unable to open file %s", VN_CSTR(key));
        return QString();
    }
    QString text = VNUTFCodec::fromBytes(content);
    QTextStream stream(&text, QIODevice::ReadOnly);
    QString word;
    stream >> word;
    VN_DEBUG(DBG_HAL_IN, "Updating from file hal [%s] = %s", VN_CSTR(filePath(key)), VN_CSTR(word));
    return word;
}

bool VNFileHal::setValue(const QString& key, double value, SignalHalFormat_t format)
{
    if (!isValidKey(key)) {
        VN_WARNING("Refused key %s", VN_CSTR(key));
        return false;
    }
    // Held across the file's read or write and nothing else (no other lock
    // is taken under it): waited for, never given up on.
    std::lock_guard<QSmartMutex> locker(m_mutex);
    VN_DEBUG(DBG_HAL_OUT, "Updating file Hal [%s] = %f", VN_CSTR(filePath(key)), value);

    QString text;
    const int type = halValueType(format);
    switch (type) {
    case HAL_VALUE_STRING:
    case HAL_VALUE_INTEGER:
        // Truncation of NaN, infinity or a number beyond 64 bits is undefined.
        if (!(std::fabs(value) < 9.2233720368547758e18)) {
            VN_WARNING("Value %f cannot be written to %s as an integer", value, VN_CSTR(key));
            return false;
        }
        text = QString::number(qint64(value));
        break;
    case HAL_VALUE_FLOAT:
        text = QString::number(double(float(value)), 'g', 6);
        break;
    case HAL_VALUE_FLOATINT:
        text = QString::number(bitsFromFloat(float(value)));
        break;
    default:
        VN_WARNING("Value type %d cannot be written to %s", type, VN_CSTR(key));
        return false;
    }
    return writeFile(key, VNUTFCodec::toBytes(text), "setValue");
}

bool VNFileHal::setValueString(const QString& key, const QString& text, SignalHalFormat_t format)
{
    if (!isValidKey(key)) {
        VN_WARNING("Refused key %s", VN_CSTR(key));
        return false;
    }
    // Held across the file's read or write and nothing else (no other lock
    // is taken under it): waited for, never given up on.
    std::lock_guard<QSmartMutex> locker(m_mutex);
    VN_DEBUG(DBG_HAL_OUT, "Updating file hal [%s] = %s", VN_CSTR(filePath(key)), VN_CSTR(text));

    if (halValueType(format) != HAL_VALUE_STRING) {
        double number = 0;
        if (!textToNumber(text, number)) {
            VN_WARNING("No number in \"%s\" for %s", VN_CSTR(text), VN_CSTR(key));
            return false;
        }
        return setValue(key, number, format);
    }
    return writeFile(key, VNUTFCodec::toBytes(text), "setValueString");
}

bool VNFileHal::canRead(const QString& key)
{
    return isValidKey(key) && QFileInfo::exists(filePath(key));
}

bool VNFileHal::canWrite(const QString& key)
{
    return canRead(key);
}

bool VNFileHal::compare(VNSignalHal* other)
{
    auto* file = qobject_cast<VNFileHal*>(other);
    return file && file->absolutePath() == absolutePath();
}

} // namespace VNModel
