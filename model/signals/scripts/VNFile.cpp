#include "VNFile.h"

#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

namespace VNModel {

namespace {
const QString METADATA_TIME = QStringLiteral("yyyy.MM.dd hh:mm:ss");
const QString DAY_BREAK_TIME = QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz");
} // namespace

// ---- Error notifier --------------------------------------------------------------

VNFileErrorNotifier* VNFileErrorNotifier::instance()
{
    static VNFileErrorNotifier* notifier = [] {
        auto* n = new VNFileErrorNotifier;
        if (QCoreApplication* app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notifier;
}

void VNFileErrorNotifier::report(const QString& title, const QString& message)
{
    VN_WARNING("%s: %s", VN_CSTR(title), VN_CSTR(message));
    VNFileErrorNotifier* n = instance();
    QMetaObject::invokeMethod(
        n, [n, title, message] { emit n->fileError(title, message); }, Qt::QueuedConnection);
}

// ---- Split file ----------------------------------------------------------------------

VNFile::VNFile(QObject* parent)
    : QIODevice(parent),
      m_file(new QFile(parent)),
      m_now(QDateTime::currentDateTime()),
      m_dayBreak(m_now),
      m_pieceStart(m_now),
      m_separator(QStringLiteral("/"))
{
}

VNFile::VNFile(const QString& name, qint64 splitSize, timeSplit_t rule) : VNFile(nullptr)
{
    m_splitSize = splitSize;
    m_timeRule = rule;
    setFileName(name);
}

VNFile::~VNFile()
{
    if (isOpen())
        close();
    delete m_file.data();
}

void VNFile::reportError(const QString& message)
{
    VNFileErrorNotifier::report(QStringLiteral("VNFile Error"), message);
}

void VNFile::setFileName(const QString& name)
{
    if (isOpen())
        close();
    m_liveName = name;
    if (m_file)
        m_file->setFileName(name);
    const QFileInfo info(name);
    const QString suffix = info.completeSuffix();
    m_directory = info.absolutePath();
    m_baseName = info.baseName();
    m_extension = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    // Parts are always joined with "/": a directory whose path holds the
    // base name or the extension must not change the piece paths.
    m_separator = QStringLiteral("/");
    m_pieceFolder = m_baseName + QStringLiteral("_") + suffix;
    m_metadataName = m_baseName + m_extension + QStringLiteral("_mdata");
    m_needsPreparing = true;
}

QString VNFile::fileName() const
{
    return m_file ? m_file->fileName() : QString();
}

void VNFile::setSplitSize(double megabytes)
{
    m_splitSize = qint64(megabytes * 1024.0 * 1024.0);
}

void VNFile::setDayBreak(const QString& text)
{
    m_dayBreak = QDateTime::fromString(text, DAY_BREAK_TIME);
}

QString VNFile::pieceFolderPath() const
{
    return m_directory + m_separator + m_pieceFolder;
}

QString VNFile::pieceName(int n) const
{
    return pieceFolderPath() + m_separator + m_baseName + QStringLiteral("_") + QString::number(n) + m_extension;
}

QString VNFile::metadataPath() const
{
    return pieceFolderPath() + m_separator + m_metadataName;
}

// ---- Pass-through ---------------------------------------------------------------------

bool VNFile::isSequential() const
{
    return m_streaming || (m_file && m_file->isSequential());
}

qint64 VNFile::pos() const
{
    return m_file ? m_file->pos() : 0;
}

qint64 VNFile::size() const
{
    return m_file ? m_file->size() : 0;
}

bool VNFile::seek(qint64 position)
{
    if (!m_file)
        return false;
    QIODevice::seek(position);
    return m_file->seek(position);
}

bool VNFile::atEnd() const
{
    return !m_file || m_file->atEnd();
}

bool VNFile::exists() const
{
    return m_file && m_file->exists();
}

bool VNFile::remove()
{
    if (!m_file)
        return false;
    if (m_file->isOpen())
        close();
    return m_file->remove();
}

// ---- Open and close ---------------------------------------------------------------------

bool VNFile::open(OpenMode mode)
{
    if (!m_file)
        return false;
    if (isOpen())
        close();
    else if (m_file->isOpen())
        m_file->close();

    m_openMode = mode & ~OpenMode(Text);
    if (!m_file->open(m_openMode))
        return false;
    m_streaming = false;
    m_readingPieces = false;
    // Unbuffered: the pieces are switched under the reader, so the device
    // keeps no read-ahead of its own.
    QIODevice::open(m_file->openMode() | mode | Unbuffered);
    if (mode & ReadOnly)
        prepareRead();
    else
        prepareWrite();
    return true;
}

void VNFile::close()
{
    if (m_file) {
        m_file->close();
        // A read that stopped inside the pieces leaves the live name in place.
        if (m_file->fileName() != m_liveName)
            m_file->setFileName(m_liveName);
    }
    m_readingPieces = false;
    m_streaming = false;
    QIODevice::close();
}

void VNFile::prepareWrite()
{
    if (!m_needsPreparing)
        return;
    m_pieceCounter = 0;
    // Only this log's own pieces and metadata go: the piece folder may be a
    // folder of the user's that happens to carry the same name, and whatever
    // else it holds stays. The folder itself is removed only when empty.
    QDir folder(pieceFolderPath());
    if (folder.exists()) {
        for (int n = 1; QFileInfo(pieceName(n)).isFile(); ++n)
            QFile::remove(pieceName(n));
        if (QFileInfo(metadataPath()).isFile())
            QFile::remove(metadataPath());
        QDir(m_directory).rmdir(m_pieceFolder);
    }
    const QString metadata = m_directory + m_separator + m_metadataName;
    if (QFileInfo(metadata).isFile())
        QFile::remove(metadata);
    m_needsPreparing = false;
}

void VNFile::prepareRead()
{
    // Every read walks the pieces, so that a log split while it was written
    // reads back whole; only writing needs the one-time preparation.
    m_needsPreparing = false;
    if (!QDir(pieceFolderPath()).exists()) {
        m_readingPieces = false;
        return;
    }
    // Writing after this read goes on after the last piece.
    int last = 0;
    while (QFile::exists(pieceName(last + 1)))
        ++last;
    m_pieceCounter = last;

    m_readPiece = 1;
    m_readingPieces = true;
    m_streaming = true;
    switchToNextRead();
}

void VNFile::switchToNextRead()
{
    QString candidate = pieceName(m_readPiece);
    if (!QFile::exists(candidate)) {
        candidate = m_liveName;
        m_readingPieces = false;
    }
    if (!QFile::exists(candidate) || !m_file)
        return;
    if (m_file->isOpen())
        m_file->close();
    m_file->setFileName(candidate);
    if (!m_file->open(m_openMode))
        reportError(QStringLiteral("Cannot open file ") + candidate);
}

// ---- Reading and writing ----------------------------------------------------------------

qint64 VNFile::readData(char* data, qint64 maxSize)
{
    if (!m_file)
        return -1;
    auto readLocked = [&] {
        QReadLocker lock(&m_lock);
        return m_file->read(data, maxSize);
    };
    qint64 n = readLocked();
    // At the end of a piece the stream goes on in the next one; an empty
    // piece is passed over at once so that it does not read as the end.
    while (n >= 0 && m_readingPieces && m_file && m_file->atEnd()) {
        ++m_readPiece;
        switchToNextRead();
        if (n > 0 || !m_file)
            break;
        n = readLocked();
    }
    return n;
}

qint64 VNFile::writeData(const char* data, qint64 length)
{
    if (!m_file)
        return -1;
    checkSplit();
    QWriteLocker lock(&m_lock);
    return m_file->write(data, length);
}

void VNFile::checkSplit()
{
    m_now = QDateTime::currentDateTime();
    const qint64 size = m_file->size();
    const bool nextSplitPassed = !m_nextSplit.isValid() || m_now >= m_nextSplit;
    bool due;
    if (m_splitSize < 1)
        due = m_timeRule != SPLIT_NONE && nextSplitPassed;
    else
        due = size > m_splitSize && (m_now >= m_dayBreak || nextSplitPassed);
    if (due)
        split();
}

void VNFile::split()
{
    const QString live = m_file->fileName();
    ++m_pieceCounter;
    m_file->close();

    const QString piece = pieceName(m_pieceCounter);
    QDir directory(m_directory);
    if (!directory.exists(m_pieceFolder))
        directory.mkdir(m_pieceFolder);

    if (QFile::rename(live, piece)) {
        QFile metadata(metadataPath());
        if (metadata.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            const QString line = piece + QStringLiteral(" : ") + m_pieceStart.toString(METADATA_TIME)
                                 + QStringLiteral(" - ") + m_now.toString(METADATA_TIME) + QStringLiteral("\n");
            metadata.write(VNUTFCodec::toBytes(line));
            metadata.close();
        } else {
            reportError(QStringLiteral("Could not open metadata file for ") + piece);
        }
    } else {
        // The live file keeps its contents; the next write tries again
        // under the next piece number.
        VN_WARNING("Could not move %s to %s", VN_CSTR(live), VN_CSTR(piece));
    }

    m_file->setFileName(live);
    if (!m_file->open(m_openMode))
        reportError(QStringLiteral("Could not reopen file: ") + live);

    const QTime midnight(0, 0, 0, 0);
    m_dayBreak = QDateTime(m_dayBreak.date().addDays(1), midnight);
    m_pieceStart = m_now;
    switch (m_timeRule) {
    case SPLIT_DAILY:
        m_nextSplit = QDateTime(m_now.date().addDays(1), midnight);
        break;
    case SPLIT_MONTHLY:
        m_nextSplit = QDateTime(m_now.date().addMonths(1), midnight);
        break;
    case SPLIT_YEARLY:
        m_nextSplit = QDateTime(m_now.date().addYears(1), midnight);
        break;
    default:
        if (m_nextSplit.isValid())
            m_nextSplit.setTime(midnight);
        break;
    }
}

} // namespace VNModel
