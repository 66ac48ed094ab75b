// The HAL of a whole remote instrument (a remote unit). It speaks the
// remote-unit text protocol over the unit's interface:
//
//   readData(P)            "READ:P\n"            expects "STAT:P..."
//   setData(T)             "SET:T\n"             expects "STAT:SET:T..."
//   getValue/String(K)     "READ:K\n"            (not counted as pending)
//   setValue/String(K, V)  "SET:K:V\n"           expects "STAT:SET:K:..."
//   getFile(N)             "READ:FILE:N:DATA\r\n" expects "STAT:FILE:N:DATA..."
//   setFile(N, ...)        "SET:FILE:N[:ADD:o]:DATA:<hex>\n"
//
// Requests that expect a reply are kept in the request list (pending()) and
// re-sent one at a time by flush() after 5 s of silence (a file upload with
// its data). A reply line is
// handled only when it answers a request this HAL sent: it is matched
// against the request list (and a bounded list of reads and writes that are
// not counted as pending) before anything parses it; then it goes to the
// HAL's own SCPI parser, whose STAT handlers update the local mirror of the
// remote instrument. Lines that answer nothing are dropped.
//
// Keys and texts holding CR, LF or NUL are refused and never sent. A login
// ("SYS:USER:...") is sent once, never re-sent, and its password is masked
// in every log line.
#pragma once

#include "VNInterfaceHal.h"

#include <QByteArrayList>
#include <QHash>
#include <QStringList>
#include <atomic>
#include <functional>

namespace VNModel {

class VNScpiParser;

class VNCommsHal : public VNInterfaceHal
{
    Q_OBJECT

public:
    // A monotonic clock in milliseconds; tests replace it.
    using Clock = std::function<qint64()>;

    // Longest list of expected replies kept; a request made when it is full
    // empties it first.
    static constexpr int MaxRequests = 100;
    // Reads and writes that are not counted as pending but whose replies are
    // still accepted; the oldest is forgotten beyond this.
    static constexpr int MaxUnlisted = 256;
    // Silence after which flush() re-sends the oldest request.
    static constexpr qint64 ResendAfterMs = 4999;

    explicit VNCommsHal(VNInterface* interface);
    ~VNCommsHal() override;

    using VNInterfaceHal::getValue;
    using VNInterfaceHal::setValue;
    using VNInterfaceHal::setValueString;

    // The first registered remote-unit HAL (by name) bound to the interface.
    static VNCommsHal* getHal(VNInterface* interface);

    VNScpiParser* parser() const { return m_parser; }

    bool readData(const QString& path);
    bool setData(const QString& text);
    double getValue(const QString& key, SignalHalFormat_t format) override;
    bool setValue(const QString& key, double value, SignalHalFormat_t format) override;
    QString getValueString(const QString& key, SignalHalFormat_t format) override;
    // Whether the SET request went out (the reply is not waited for).
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t format) override;

    // One file, or one chunk of it from offset with length bytes (length
    // <= 0: whole); the data is read from local, or from the remote name's
    // file when local is empty.
    bool setFile(const QString& remote, const QString& local, int offset, int length);
    // The local file in chunks of chunk bytes (whole when smaller).
    bool setLargeFile(const QString& remote, const QString& local, int chunk);
    // Asks for a file; name is "remote path(local path)". With a file root
    // set, a local path outside it is refused. Waits pending(wait) when wait
    // is above 0.
    bool getFile(const QString& name, int wait);

    // Number of requests still waiting; with wait > 0 first lets the
    // transport deliver replies while the list shrinks.
    int pending(int wait = 0);
    // Waits until every request has been answered, telling progress the
    // number still waiting before each step; false once none was answered
    // for stallMs.
    bool drain(qint64 stallMs, const std::function<void(int)>& progress);
    // Re-sends the oldest request after 5 s without traffic (one per call).
    void flush();
    // Forgets every expected reply.
    void clearPending();
    // How long the instrument has left what was sent to it unanswered: the
    // time since the first line sent after the last line it sent; 0 while
    // no line waits for it.
    qint64 unansweredMs() const;
    QByteArrayList requests() const;
    // The instrument does not answer (its unit found it silent): a setting
    // is then not sent, as nothing would take it and it would arrive
    // whenever the line comes back; the caller keeps its value.
    void setSilent(bool silent) { m_silent.store(silent); }
    bool isSilent() const { return m_silent.load(); }

    // Accepts the reply to a request written around this HAL (a LIST
    // request); the reply's prefix is "STAT:" + key.
    void expectReply(const QString& key);

    // Every local file target must resolve inside dir, or be extraFile.
    void setFileRoot(const QString& dir, const QString& extraFile);
    // Whether a local file target is allowed by the file root.
    bool isAllowedTarget(const QString& localPath) const;

    // The API's file encoding of the named file, and its writer.
    QString encodeFile(const QString& name, int offset, int length);
    QString decodeFile(const QString& name, const QString& text);
    // Hexadecimal text of the bytes and their 16-bit checksum (low byte first).
    static QString encodeBytes(const QByteArray& bytes);

    // The text with a login password replaced by "****".
    static QString maskSecrets(const QString& text);

    void setClock(Clock clock);
    // The default clock: milliseconds on a monotonic clock.
    static qint64 steadyMs();
    // Lines dropped because they answered nothing.
    int droppedLines() const { return m_dropped.load(); }
    int handledLines() const { return m_handled.load(); }
    // File writes the instrument answered with a refusal (DENIED: the
    // connection's user level, INVALID: a name or block it did not take).
    int refusedFiles() const { return m_refusedFiles.load(); }
    // The instrument's answer to the last "SYS:..." request sent with
    // setData(text) (its last word: VALID, NOT_RDY, DENIED...); empty until
    // it has come. Taken once.
    QString takeSystemReply(const QString& text);

public slots:
    void onPacketAvailable(QByteArray packet) override;

private:
    static bool isClean(const QString& text);
    bool refusedWhileSilent(const QString& what) const;
    bool write(const QByteArray& bytes);
    // An expected reply; line is what a re-send writes (empty: the request
    // rebuilt from the entry, which holds all of it).
    void addEntry(const QByteArray& entry, const QByteArray& line = QByteArray());
    void removeEntry(qsizetype at);
    void addUnlisted(const QByteArray& prefix);
    void restartActivity();
    qint64 sinceActivity() const;

    VNScpiParser* m_parser = nullptr;
    QByteArrayList m_requests;
    QByteArrayList m_resendLines;  // beside m_requests, one per entry
    QByteArrayList m_unlisted;
    Clock m_clock;
    qint64 m_activity = 0;
    // The clock's time of the first line sent since a line last came in;
    // -1 when none has been sent since.
    std::atomic<qint64> m_unansweredSince{-1};
    bool m_activityStarted = false;
    QString m_fileRoot;
    QString m_extraFile;
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_handled{0};
    std::atomic<int> m_refusedFiles{0};
    std::atomic<bool> m_silent{false};
    // Replies to "SET:SYS:..." requests by request, under m_lock.
    QHash<QByteArray, QString> m_systemReplies;
};

} // namespace VNModel
