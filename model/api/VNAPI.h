// The remote handlers: the one concrete API object. Between the commands of
// a connection it keeps a selection (current device, signal, magnet group
// and the last identifier text) that the id handlers set and the get, set
// and stat handlers act on; it also keeps the file-transfer state, the
// synchronised attribute sets of the all-attributes commands and the
// per-connection filter signals.
//
// The handlers are defined by family, each family in a source file of its
// own: VNAPI.cpp (the object, selection and test handlers), VNAPIIdent.cpp,
// VNAPICatalog.cpp, VNAPIAttributes.cpp, VNAPISignals.cpp, VNAPILoops.cpp,
// VNAPIMagnets.cpp, VNAPIFile.cpp, VNAPISystem.cpp and VNAPIUser.cpp.
#pragma once

#include "VNAPIManager.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QPointer>

#include <functional>

namespace VNModel {

class VNAbstractUnit;
class VNMagnetGroup;
class VNRemoteMessage;
class VNSynchedAttributes;

// Which parser a connection speaks (index into the protocol names).
enum ParserType_t { SCPI_PARSER = 0, LEGACY_PARSER = 1 };

class VNAPI : public VNAPIManager
{
    Q_OBJECT
public:
    VNAPI(VNInterface* interface, VNScpiParser* parser);
    ~VNAPI() override;

    // A new parser object owned by the caller: the legacy parser for type 1,
    // else a SCPI parser on no interface with the fixed trees and the
    // branches of the devices present.
    static VNRemoteMessage* createRemoteMessager(int type);
    virtual QString send(const QString& text, QString* reply);

    // Selection, as the handlers leave it.
    VNAbstractDevice* currentDevice() const { return m_currentDevice.data(); }
    VNAbstractSignal* currentSignal() const { return m_currentSignal.data(); }
    VNAbstractDevice* currentGroup() const { return m_currentGroup.data(); }
    const QString& currentId() const { return m_currentId; }
    // The working directory that file transfer is confined to.
    const QString& fileRoot() const { return m_fileRoot; }

    // The most file bytes one DATA or CDAT reply carries (511 KiB): in
    // hexadecimal, with its check bytes and the reply's head, within the
    // longest line a receiver of this kind takes (1 MiB). A read that
    // would give more answers "INVALID" (with a log line) and reads
    // nothing, so one reply never takes the memory of a whole large file;
    // CDAT refuses a file over MaxCompressedSourceBytes unread, and one
    // whose compressed form is still over MaxFileReplyBytes.
    static constexpr qint64 MaxFileReplyBytes = 511 * 1024;
    static constexpr qint64 MaxCompressedSourceBytes = 16 * 1024 * 1024;

    // Log-in lockout: after MaxLoginFailures wrong passwords in a row from
    // one peer (a TCP client's address; a serial or GPIB line as a whole),
    // each within LoginLockoutMs of the one before, that peer's log-ins are
    // refused unchecked for LoginLockoutMs; other peers log in as before.
    // At most MaxLoginPeers peers are counted at once: a place is freed only
    // by a count that lapsed or a lockout that ended, and while every place
    // holds one still running, log-ins of further peers are refused
    // unchecked. The clock (ms) can be replaced by tests.
    static constexpr int MaxLoginFailures = 5;
    static constexpr int LoginLockoutMs = 60000;
    static constexpr int MaxLoginPeers = 256;  // peers counted at once
    static std::function<qint64()> ms_loginClock;
    // How often a file that a change taken to the safer side could not be
    // written to is tried again (keepSetting).
    static constexpr int KeepRetryMs = 30000;
    // Who sends the commands now, as the lockout counts them: the peer the
    // dispatcher names for the message it hands over (one parser serves
    // every interface), else this object's own interface's.
    QString loginPeer() const;
    void setLoginPeer(const QString& peer) { m_loginPeer = peer; }
    // Whether that peer's log-ins are refused unchecked at the moment.
    bool loginRefusedNow() const;
    // Counts a checked password against the peer: a wrong one towards its
    // lockout, a right one ends its count. The dispatcher counts here the
    // check of a log-in whose sender went before it could be answered.
    void countLogin(const QString& peer, bool matched);
    int synchedSetCount() const { return m_synchedAttributes.size(); }
    // Replies that follow later: with it on (the dispatcher, around one
    // command) a handler whose work runs for minutes (a board or
    // application update) starts it, answers "VALID" for now and leaves the
    // work's result here; the dispatcher takes it and sends the reply once
    // the work ends. Off, such a handler waits for its work.
    void setDeferReplies(bool on) { m_deferReplies = on; }
    // The result of the work the last command started, if it started one.
    bool takeDeferred(QFuture<bool>* future);
    // Whether the last command left such work (nearly every command leaves
    // none, and an empty future costs an allocation).
    bool hasDeferred() const { return m_deferred.isValid(); }
    // The filter signal this connection made for a source signal, or null.
    VNAbstractSignal* filterOf(VNAbstractSignal* source) const;

    // --- handlers ----------------------------------------------------------
    void clear() override;
    void clearDevicesSynchedInfo() override;
    void createDeviceBranches() override;
    QString idSystem(const QString& separator) override;
#define VN_API_ID(n) QString n(QString* id) override;
#define VN_API_GET(n) QString n(QString* id) override;
#define VN_API_GET_OWN(n) VN_API_GET(n)
#define VN_API_SET_OWN(n) VN_API_SET(n)
#define VN_API_G(n) QString n(QString* id) override;
#define VN_API_SET(n) QString n(QString* id, const QString& value) override;
#define VN_API_S(n) QString n(QString* id, const QString& value) override;
#define VN_API_STAT(n) bool n(QString* id, const QString& value) override;
#define VN_API_ST(n) bool n(QString* id, const QString& value) override;
#define VN_API_OTHER(k) VN_API_OTHER_##k
#define VN_API_OTHER_0
#define VN_API_OTHER_1 QStringList getOptionsList(const QString& name, bool valid, VNFormat* format) override;
#define VN_API_OTHER_2 QString getFile(QString* id, int offset, int size) override;
#define VN_API_OTHER_3
#define VN_API_OTHER_4                                                     \
    QString getDeviceAttribute(QString* id, const QString& name) override; \
    QString setDeviceAttribute(QString* id, const QString& name, const QString& value) override;
#define VN_API_OTHER_5                                                   \
    QString getLoopAttribute(QString* id, const QString& name) override; \
    QString setLoopAttribute(QString* id, const QString& name, const QString& value) override;
#include "VNAPIHandlers.def"
#include "VNAPIHandlersDone.def"

protected:
    // The local unit (the data manager's), or null.
    static VNAbstractUnit* localUnit();
    // Selects by the identifier when one is given, as idDevice does (the
    // reply is dropped).
    void selectDevice(QString* id);
    // Selects by the identifier when one is given, as idSignal does.
    void selectSignal(QString* id);
    // The format of the node being run, or null.
    VNFormat* nodeFormat() const;
    // The attribute name of the node being run, empty when it has none.
    QString nodeAttribute() const;
    // Stores a reply's value of the node being run in the device's
    // attribute (refreshed, not sent back); the attribute set's result.
    int storeReply(VNAbstractDevice* device, const QString& name, const QString& value);
    // The unit that the interface of this object stands for (a remote
    // unit, by the interface's name), or null.
    VNAbstractUnit* remoteUnit() const;
    // The unit whose catalogue and alarms a reply reports: the remote unit
    // of the interface, or the local unit for the object of no interface.
    VNAbstractUnit* reportingUnit() const;
    // The magnet group of an axis (0 none, 1 X, 2 Y, 3 Z, 4 S), or null.
    virtual VNAbstractDevice* magnetGroupOfAxis(int axis);
    static bool isMagnetGroup(VNAbstractDevice* device);
    // The current magnet group, or null.
    VNMagnetGroup* group() const;
    // SET of SWHT (values false: the words ON and OFF) or SWHN (also 1, 0
    // and "=") on the current device, a shim: its heater demand.
    QString setShimHeater(const QString& value, bool values);
    // The control loop of a device (a PID sensor's), or null.
    static VNAbstractDevice* loopOf(VNAbstractDevice* device);
    // Writes a device's file after one of its settings changed. True when
    // it is written, or the device keeps no file of its own. False when it
    // cannot be written (a full disk): the log names the setting and the
    // file, and the caller puts the old value back and answers NOT_RDY, as
    // a change that would be gone at the next start is not taken. A change
    // to the safer side (saferSide: a loop disabled) is taken all the same
    // and holds until the next start: an alarm of the device ("Setting not
    // saved") stays raised, and the file is tried again every KeepRetryMs,
    // until it is written; true then.
    static bool keepSetting(VNAbstractDevice* device, const QString& setting, const QString& value,
                            bool saferSide = false);
    // The device that the node being run is named after; all: whether the
    // name ends in "*" (which the device name leaves out).
    VNAbstractDevice* nodeDevice(bool* all) const;
    // The remote unit's device that the node being run is named after (the
    // interface's name before it), or null.
    VNAbstractDevice* remoteNodeDevice() const;
    // Drops the synchronised set of a device when the device goes.
    void watchDevice(VNAbstractDevice* device);
    // Loop operations of a control loop: the sweep, and pairing a device
    // (kind 0 heater, 1 gas flow, 2 sensor); false when refused.
    virtual bool runLoopSweep(VNAbstractDevice* loop, bool run);
    virtual bool pairLoop(VNAbstractDevice* loop, int kind, const QString& name);
    // The nickname of the device a loop is paired with ("NOT_FOUND" without a loop).
    QString pairedDevice(QString* id, int kind);
    // Pairs, then writes the loop's file (and refreshes the channels); false
    // without a loop or when the loop refuses.
    bool pairDevice(QString* id, int kind, const QString& value, bool refresh);
    QString loopReply() const;
    // The narrower of a sensor's calibrated range and its loop's limits.
    QString calibrationLimit(QString* id, bool high);

    // The filter signal of this connection for a source signal, made on
    // first use (a child of the source, with a four-decimal format).
    VNAbstractSignal* filterFor(VNAbstractSignal* source);

protected slots:
    // Forgets the filter made for a source signal that is going away.
    void dropFilter(QObject* source);
    // Drops the synchronised set of a device that is going away.
    void dropSynchedSet(QObject* device);

protected:

    QHash<VNAbstractSignal*, VNAbstractSignal*> m_signalFilters;
    QString m_currentId;
    QPointer<VNAbstractDevice> m_currentDevice;
    QPointer<VNAbstractSignal> m_currentSignal;
    // The current magnet group (a magnet group is also a device).
    QPointer<VNAbstractDevice> m_currentGroup;
    QDir m_fileDir;
    QFile m_file;
    QString m_fileRoot;
    int m_fileAddress = 0;
    struct LoginFailures {
        int count = 0;
        qint64 last = 0;         // the last wrong password, ms of ms_loginClock (steady)
        qint64 lockedUntil = 0;  // 0: not locked
        // Whether it still counts: a lockout that lasts, or a count whose
        // last wrong password is recent.
        bool inForce(qint64 now) const
        {
            return lockedUntil ? now < lockedUntil : count > 0 && now - last < LoginLockoutMs;
        }
    };
    bool loginRefused(const QString& peer, qint64 now) const;
    QHash<QString, LoginFailures> m_loginFailures;  // by loginPeer()
    QString m_loginPeer;                             // null: none named
    bool m_loginTableFullTold = false;               // the refusals of a full table were logged
    QMap<VNAbstractDevice*, VNSynchedAttributes*> m_synchedAttributes;
    bool m_deferReplies = false;
    QFuture<bool> m_deferred;
};

} // namespace VNModel
