// Split file: the device through which logs, tables, profiles and scripts are
// written and read.
//
// Written through it, a file that grows past its split size (or, with a time
// rule, crosses a day, month or year boundary) is moved into a folder of
// numbered pieces and writing goes on in a fresh file under the same name.
// For DIR/BASE.SUFFIX:
//   live file      DIR/BASE.SUFFIX
//   piece N        DIR/BASE_SUFFIX/BASE_N.SUFFIX
//   metadata list  DIR/BASE_SUFFIX/BASE.SUFFIX_mdata, one line per piece:
//                  "<piece path> : <start> - <split>" ("yyyy.MM.dd hh:mm:ss")
// Read through it, the pieces and then the live file come back as one stream
// (the device is sequential while it reads pieces). Everything else passes
// through to the single QFile open underneath.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>

namespace VNModel {

// Errors of split files, raised in whatever thread writes or reads. Each is
// logged and then emitted as fileError in the notifier's thread (the
// application's main thread), queued, so that the GUI can show it without
// blocking the writer; the GUI shows them as error dialogs with the title as
// given ("VNFile Error").
class VNFileErrorNotifier : public QObject
{
    Q_OBJECT

public:
    static VNFileErrorNotifier* instance();
    static void report(const QString& title, const QString& message);

signals:
    void fileError(const QString& title, const QString& message);

private:
    VNFileErrorNotifier() = default;
};

class VNFile : public QIODevice
{
    Q_OBJECT

public:
    enum timeSplit_t : qint32 {
        SPLIT_NONE = 0,
        SPLIT_DAILY = 1,
        SPLIT_MONTHLY = 2,
        SPLIT_YEARLY = 3
    };

    // No name yet, no size limit, no time rule.
    explicit VNFile(QObject* parent = nullptr);
    // Split size in bytes (below 1: no size limit) and time rule.
    VNFile(const QString& name, qint64 splitSize, timeSplit_t rule);
    ~VNFile() override;

    // Names the live file and derives the names of its pieces; the next open
    // prepares the piece structure (writing: removes old pieces and list).
    void setFileName(const QString& name);
    QString fileName() const;
    // Split size in MB (x 1024 x 1024 bytes).
    void setSplitSize(double megabytes);
    void setSplitSizeBytes(qint64 bytes) { m_splitSize = bytes; }
    qint64 getSplitSize() const { return m_splitSize; }
    timeSplit_t getTimeRule() const { return m_timeRule; }
    // Next midnight at which a size overflow may split ("yyyy.MM.dd hh:mm:ss.zzz").
    void setDayBreak(const QString& text);
    QDateTime getDayBreak() const { return m_dayBreak; }

    bool isSequential() const override;
    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 position) override;
    bool atEnd() const override;
    bool exists() const;
    // Closes the device when the file underneath is open, then removes that file.
    bool remove();

    // Paths derived from the name.
    QString pieceFolderPath() const;
    QString pieceName(int n) const;
    QString metadataPath() const;
    int getPieceCounter() const { return m_pieceCounter; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    void prepareWrite();
    void prepareRead();
    void switchToNextRead();
    void checkSplit();
    void split();
    static void reportError(const QString& message);

    int m_readPiece = 1;
    qint64 m_splitSize = 0;
    int m_pieceCounter = 0;
    bool m_needsPreparing = false;
    OpenMode m_openMode = NotOpen;
    timeSplit_t m_timeRule = SPLIT_NONE;
    QPointer<QFile> m_file;
    mutable QReadWriteLock m_lock;
    QDateTime m_now;
    QDateTime m_dayBreak;
    QDateTime m_nextSplit;
    QDateTime m_pieceStart;
    QString m_liveName;
    QString m_directory;
    QString m_baseName;
    QString m_extension;
    QString m_separator;
    QString m_pieceFolder;
    QString m_metadataName;
    bool m_readingPieces = false;
    bool m_streaming = false;
};

} // namespace VNModel
