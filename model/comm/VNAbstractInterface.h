// Base of every remote byte channel (TCP, serial, GPIB, SMTP): input and
// output buffers, the terminator that ends a message, a table of settings,
// open and close requests that may cross threads, a 10 ms polling timer or a
// thread of its own, the cutting of input into messages, queries, and a
// registry of all byte interfaces. A kind adds its device: openInterface,
// closeInterface, transmit and receive. Everything it reports (messages,
// writes, connection changes) goes out through its owner, the wrapper
// VNInterface.
#pragma once

#include "VNCyclicBuffer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

class QTimer;

namespace VNModel {

class VNInterface;

// Whoever asks a query receives the reply bytes (terminators included) here.
class VNAbstractInterfaceUser
{
public:
    virtual ~VNAbstractInterfaceUser() = default;
    virtual void QueryResult(QByteArray* reply) = 0;
};

class VNAbstractInterface : public QThread, public VNAbstractInterfaceUser
{
    Q_OBJECT
public:
    using InterfaceType_t = int;  // index into InterfaceTypes
    enum InterfaceError_t { NoError = 0, OpenError, ReadError, WriteError, TimeoutError };
    Q_ENUM(InterfaceError_t)

    // Kind names, "Local" (0) to "SMTP" (12).
    static const QStringList InterfaceTypes;
    // Longest unterminated message kept: room for 100000-byte packets in
    // hexadecimal. Input beyond it is dropped up to the next terminator.
    static constexpr int MaxMessageBytes = 1 << 20;

    VNAbstractInterface(const QString& name, bool threaded, bool polled,
                        VNAbstractInterface* master = nullptr, VNInterface* owner = nullptr);
    ~VNAbstractInterface() override;

    // --- buffers and messages (each takes the interface lock) ------------
    bool readyRead();
    QByteArray* viewArray();
    int view(char*& data, int len);
    // Copies the first message (or len bytes without a terminator), at most
    // len bytes, into data and consumes what was copied.
    bool readBuffer(char* data, int len);
    bool readBytes(int len);
    void clear();
    int bytesAvailable();
    // Storage the buffers hold (received, to send), used or not.
    int inputCapacity();
    int outputCapacity();
    bool writeArray(const QByteArray& data);
    void setSpecialChar(QByteArray& plain, QByteArray& escaped);
    static int checksum8(const QByteArray& data);

    // --- connection -------------------------------------------------------
    VNAbstractInterface* getMaster();
    void setDaxbus(bool on);
    InterfaceType_t interfaceType() const;
    InterfaceType_t type() const { return m_type; }
    const QString& typeName() const { return m_typeName; }
    bool isOpen() const { return m_open.load(); }
    bool isThreaded() const { return m_threaded; }
    // While paused, the polling timer does not flush: a long query on
    // another thread holds the interface's lock, and a flush in the timer's
    // thread would wait for it.
    void pausePolling(bool paused);
    // Stops the polling timer in its own thread: closing may run elsewhere
    // (a connection test's thread), and a timer stopped from another thread
    // keeps running.
    void stopPolling();
    bool isSlave() const { return m_slave; }
    int timeout() const { return m_timeout; }
    bool isBlocking() const { return m_blocking; }
    const QByteArray& eol() const { return m_eol; }
    const QHash<QString, QString>& parameters() const { return m_parameters; }
    const QString& fileName() const { return m_fileName; }
    // Milliseconds since bytes last arrived (or since creation).
    qint64 msecsSinceReceived() const { return sinceActivity(); }
    // Set from creation: a remote unit that starts asks the interface to
    // open only while this holds.
    bool opensAtStart() const { return m_openAtStart.load(); }
    void setOpensAtStart(bool on) { m_openAtStart.store(on); }
    // A reduced-access interface: the replies a remote unit reads on it are
    // parsed at user level GUEST, not ENG, so the values they report are
    // refused.
    bool hasReducedAccess() const { return m_reducedAccess.load(); }
    void setReducedAccess(bool on) { m_reducedAccess.store(on); }

    // Who is at the other end, for per-peer accounting such as log-in
    // failures: the kind's own text (a TCP server gives the client's
    // address), empty where the interface itself is the peer (serial, GPIB).
    virtual QString peerName() const { return QString(); }
    // Changes whenever the peer behind the interface changes (a client comes
    // or goes), so that work queued for one peer is not answered to the next.
    quint64 connectionSerial() const { return m_connectionSerial.load(); }
    // Why the last open failed or the connection ended, as the kind reports
    // it ("Connection refused"); empty while nothing went wrong.
    QString lastError() const
    {
        QMutexLocker locker(&m_errorLock);
        return m_lastError;
    }

    // --- queries ----------------------------------------------------------
    bool requestQuery(const QString& sendData, VNAbstractInterfaceUser* pCallBack, int responseLength);
    bool QueryBuffer(const QString& query, QString* reply);
    bool QueryBuffer(const QByteArray& sendData, QByteArray* reply, int responseLength);
    bool QueryBuffer(char* data, int len, char* buf, int& n);

    // --- settings ---------------------------------------------------------
    bool changeParameter(const QString& key, const QString& value);
    // Writes the settings as a definition file that reads back to exactly
    // them (see parseDefinition); false, writing nothing, when one of them
    // cannot be written so, or when the file cannot be made.
    bool saveToFile(const QString& path);

    // --- owner ------------------------------------------------------------
    VNInterface* owner() const;
    void setOwner(VNInterface* owner);

    // --- factory and definition files --------------------------------------
    // Makes the byte interface of the kind named by "interface" (a bare one
    // for a name not in InterfaceTypes); an existing interface of that kind
    // is reconfigured and kept, one of another kind deleted.
    static VNAbstractInterface* getInstance(const QString& name, QHash<QString, QString>* parameters,
                                            VNAbstractInterface* existing = nullptr);
    static VNAbstractInterface* getInstance(const QString& name, const QString& text,
                                            VNAbstractInterface* existing = nullptr);
    // An unreadable file gives back existing.
    static VNAbstractInterface* loadFromFile(const QString& path, VNAbstractInterface* existing = nullptr);
    // The settings of a definition text: "key,value" or "key=value" lines.
    // A value's "\r" and "\n" become a carriage return and a line feed, and
    // one beginning with "+" loses its first two characters; a "password" is
    // kept exactly as written.
    static QHash<QString, QString> parseDefinition(const QString& text);
    void setFileName(const QString& path) { m_fileName = path; }

    // --- registry ---------------------------------------------------------
    static VNAbstractInterface* getInterface(const QString& name);
    static QStringList getInterfaceNames();
    static void deleteInterface(VNAbstractInterface* interface);

    // --- operations of the kinds --------------------------------------------
    virtual bool writeBuffer(const char* data, int len);
    void QueryResult(QByteArray* reply) override;
    virtual void setLevel(int level);
    virtual int numSessions();
    virtual double mSecsPerByte();
    virtual bool requestOpenInterface(int n);
    virtual bool requestCloseInterface(int n);
    virtual void create();
    virtual void destroy();
    virtual void transmit();
    // Asked by the receiver of the messages (the dispatcher) while it has
    // messages of this interface waiting: held, no further message is handed
    // out and a kind that can stops reading its peer, so the peer's own flow
    // control holds it back; the rest follows once released. The other
    // kinds go on as before.
    virtual void holdInput(bool held) { Q_UNUSED(held) }
    // Whether the peer is still there, looked at now (before dear work such
    // as a password check); a kind that finds it gone lets it go here.
    virtual bool peerPresent() { return true; }

signals:
    bool onRequestQuery(QString sendData, VNModel::VNAbstractInterfaceUser* pCallBack, int responseLength);
    void startTimer();

public slots:
    virtual bool openInterface();
    virtual bool closeInterface();
    bool flush(int timeout);
    bool flush() { return flush(0); }
    virtual bool receive(int timeout);
    virtual void configureInterface(QHash<QString, QString>* parameters, bool* bPtr);
    bool QueryBuffer(QString sendData, VNModel::VNAbstractInterfaceUser* pCallBack, int responseLength);
    virtual void autoConfigure(QString query, const QRegularExpression* filter,
                               QRegularExpression* alternateFilter, bool* status);
    virtual bool seek(QString query, const QRegularExpression* filter, QRegularExpression* alternateFilter);
    int available() { return bytesAvailable(); }

protected:
    void run() override;
    // Told when input was dropped at MaxMessageBytes (a TCP server closes
    // the client that sent it).
    virtual void inputOverflow() {}
    // Whether complete messages stay in the input for now instead of going
    // out (under the lock).
    virtual bool inputHeld() { return false; }
    // Emissions through the owner; without one they are dropped.
    void emitRead(const QByteArray& message);
    // The bytes written, copied only when the owner's onWrite has a receiver.
    void emitWrite(const char* data, int len);
    void emitConnect(bool status);
    // The polling timer's slot: a flush unless paused.
    void poll();
    void setOpen(bool open) { m_open.store(open); }
    void setLastError(const QString& text)
    {
        QMutexLocker locker(&m_errorLock);
        m_lastError = text;
    }
    void notePeerChanged() { ++m_connectionSerial; }
    void restartActivity() { m_lastActivity.restart(); }
    qint64 sinceActivity() const { return m_lastActivity.elapsed(); }
    // Bytes of a complete message at the front of the input, or 0.
    int messageLength();
    // Drops input beyond MaxMessageBytes (under the lock).
    void capInput();

    QHash<QString, QString> m_parameters;
    mutable QMutex m_errorLock;
    QString m_lastError;
    QString m_typeName;
    QString m_fileName;
    InterfaceType_t m_type = 0;
    bool m_threaded;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_openRequested{false};
    std::atomic<bool> m_openAtStart{true};
    std::atomic<bool> m_reducedAccess{false};
    bool m_slave = false;
    bool m_transmitAtOnce = true;
    bool m_blocking = false;
    std::atomic<bool> m_queryActive{false};
    std::atomic<bool> m_pollPaused{false};
    std::atomic<quint64> m_connectionSerial{0};
    QRecursiveMutex m_mutex;
    VNCyclicBuffer m_input;
    VNCyclicBuffer m_output;
    QByteArray m_eol;
    QByteArray m_queryResult;
    QByteArray m_addressPrefix;
    QMap<QByteArray, QByteArray> m_specialChars;
    QMap<QByteArray, QByteArray> m_specialCharsInverse;
    QPointer<QTimer> m_timer;
    VNAbstractInterface* m_master;
    QList<VNAbstractInterface*> m_sharers;
    int m_timeout = 100;
    QElapsedTimer m_lastActivity;
    int m_level = 0;
    QPointer<VNInterface> m_owner;
    bool m_discarding = false;  // dropping an over-long message up to its terminator

    static QList<VNAbstractInterface*> ms_interfaces;
    static QRecursiveMutex m_locker;
};

} // namespace VNModel
