// The remote half of a unit: connecting to another instrument through its
// interface, fetching its catalog and files into the unit's database
// directory, building the local mirror devices, short-form polling, the
// remote login and the reaction to a changed MAC address; and the states 1
// to 5 of the tick that drive it.
#include "VNAbstractUnit.h"

#include "VNAbstractDevice.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNHelium3Units.h"
#include "VNUnitTypeDevice.h"
#include "VNFileManager.h"
#include "VNInterface.h"
#include "VNMagnetGroup.h"
#include "VNScpiParser.h"
#include "VNAbstractSignal.h"
#include "VNSensor.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent>

namespace VNModel {

namespace {

// Accepts a board or daughter position with letters and one digit ("MB1.T1"), a supply with a one-
// or two-digit number ("PSU.M12") or a group of axis N, X, Y, Z or S ("GRPZ"). "PSU.M123" and
// "GRPA" fail. Accepted identifiers are joined into local paths, so no slash may get through.
const QRegularExpression& remoteUidPattern()
{
    static const QRegularExpression p(
        QStringLiteral("^(?:(?:MB|DB)\\d\\.[A-Za-z]+\\d|PSU\\.M\\d{1,2}|GRP[NXYZS])$"));
    return p;
}

// One or more letters, digits, underscores or hyphens. An empty name, a dot, a slash or a space
// fails, because the name becomes part of a file name here and of a request to the instrument.
const QRegularExpression& remoteNamePattern()
{
    static const QRegularExpression p(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return p;
}

// The password typed to enter engineering mode here; kept only while that
// mode lasts, never stored.
QString& engPassword()
{
    static QString password;
    return password;
}
// Held only while the password is copied or replaced, since the two can happen in different
// threads.
QMutex& engPasswordLock()
{
    static QMutex lock;
    return lock;
}
// Guards every unit's connection clock function: a test (or the GUI thread)
// replaces it while the unit's thread reads the elapsed time.
QMutex& connectionClockLock()
{
    static QMutex lock;
    return lock;
}
// The time of a unit's connection clock (the steady clock when none is set),
// called on a copy taken under the lock.
qint64 connectionNow(const std::function<qint64()>& unitClock)
{
    // The copy is called after the lock is released, so a slow clock function, or one that
    // installs another clock, cannot block on the lock.
    std::function<qint64()> clock;
    {
        QMutexLocker locker(&connectionClockLock());
        clock = unitClock;
    }
    return clock ? clock() : VNCommsHal::steadyMs();
}

// Longest stay in the connecting state. After it the unit counts as not responding for another
// NotRespondingLimitMs before the transport is closed: 17 s + 10 s, so about 27 s from opening to
// giving up.
constexpr qint64 ConnectingLimitMs = 17000;
constexpr qint64 NotRespondingLimitMs = 10000;
// Longest wait of restartMirror() for the old connection to be reported closed.
constexpr int MacRestartWaitMs = 5000;
// A connected instrument that leaves what it was sent unanswered this long
// (a few missed polls) is not answering.
constexpr qint64 NotAnsweringMs = 4000;
// Shortest time between two probes of a silent instrument.
constexpr qint64 SilentProbeEveryMs = 1000;

} // namespace

VNInterface* VNAbstractUnit::getInterface() const
{
    return m_interface.data();
}

VNCommsHal* VNAbstractUnit::getCommsHal() const
{
    return m_commsHal.data();
}

bool VNAbstractUnit::isValidRemoteUid(const QString& uid)
{
    return remoteUidPattern().match(uid).hasMatch();
}

bool VNAbstractUnit::isValidRemoteName(const QString& name)
{
    return remoteNamePattern().match(name).hasMatch();
}

// The password sits in one variable of the process, so all units share it; onUserChanged() reads
// it back when it logs in to a remote unit.
void VNAbstractUnit::setEngineeringPassword(const QString& password)
{
    QMutexLocker locker(&engPasswordLock());
    engPassword() = password;
}

// A null function puts the steady clock back. The timer is restarted because a start time taken
// from the old clock means nothing on the new one. That happens outside the inner block:
// connectionNow() takes the same non-recursive lock and would deadlock inside it.
void VNAbstractUnit::setConnectionClock(std::function<qint64()> clock)
{
    {
        QMutexLocker locker(&connectionClockLock());
        m_connectionClock = clock ? std::move(clock) : std::function<qint64()>(VNCommsHal::steadyMs);
    }
    restartConnectionTimer();
}

// Both time limits of executeRemoteState() count from here, so it runs on a new connection and
// again on entering the not-responding state.
void VNAbstractUnit::restartConnectionTimer()
{
    m_connectionStart.store(connectionNow(m_connectionClock));
}

qint64 VNAbstractUnit::connectionElapsed() const
{
    return connectionNow(m_connectionClock) - m_connectionStart.load();
}

void VNAbstractUnit::setRemoteCatalog(const QStringList& catalog)
{
    QMutexLocker locker(&m_devicesLock);
    m_remoteCatalog = catalog;
}

QStringList VNAbstractUnit::getRemoteCatalog() const
{
    QMutexLocker locker(&m_devicesLock);
    return m_remoteCatalog;
}

void VNAbstractUnit::setVersion(const QString& version)
{
    QMutexLocker locker(&m_devicesLock);
    m_version = version;
}

// A bare file name without a directory, so it resolves against the working directory of the
// process. bindCommsHal() passes it as the one place besides the database directory where received
// files may go.
QString VNAbstractUnit::vncFileName() const
{
    return objectName() + QStringLiteral(".vnc");
}

// --- connecting ------------------------------------------------------------------------

void VNAbstractUnit::connectUnit()
{
    emit available(this, m_state.load());
    if (!m_interface)
        return;
    // The two flags differ in life. m_connectAsked stays set until disconnectUnit();
    // m_connectWanted is used up by the first loss, so that one attempt reports one failure.
    m_connectAsked.store(true);
    m_connectWanted.store(true);
    {
        // The reason and the unread failure of an earlier attempt must not be taken for the result
        // of this one.
        QMutexLocker locker(&m_devicesLock);
        m_giveUpReason.clear();
        m_failurePending = false;
    }
    // The unique connection keeps repeated calls from running the handler several times per event.
    // It also restores the link that goOffline() cut.
    connect(m_interface.data(), &VNInterface::onConnect, this, &VNAbstractUnit::onConnectChange,
            Qt::UniqueConnection);
    VNAbstractInterface* transport = m_interface->interface();
    // A transport that is already open will not announce a new connection, so the handler is
    // called directly, but only from the disconnected state: a connection already loading is not
    // started over.
    if (transport && transport->isOpen()) {
        if (m_state.load() == STATE_DISCONNECTED)
            onConnectChange(true);
        return;
    }
    m_interface->requestOpenInterface();
}

// Handles both directions. A loss blanks the signals and, if a connection was wanted, reports one
// failure. A connection makes or resets the HAL, enters the connecting state and leaves the
// catalog request to a pool task; executeRemoteState() takes it from there.
void VNAbstractUnit::onConnectChange(bool connected)
{
    m_notAnswering.store(false);
    if (!connected) {
        // Discovery is left alone in both directions, because its own pass in executeRemoteState()
        // ends that state.
        if (m_state.load() != STATE_DISCOVERING)
            m_state.store(STATE_DISCONNECTED);
        // No stale value is shown as live.
        for (const QPointer<VNAbstractDevice>& device : getDevices())
            if (device)
                device->disableSignals();
        emit available(this, m_state.load());
        // The exchange reads and clears the flag in one step, so a second close reports nothing.
        // disconnectUnit() clears it beforehand, which keeps a requested close from counting as a
        // failure.
        if (m_connectWanted.exchange(false) && m_state.load() != STATE_DISCOVERING) {
            QString reason;
            {
                QMutexLocker locker(&m_devicesLock);
                reason = m_giveUpReason;
            }
            // The reason noted by the connecting timeout comes first, then the transport's last
            // error, then a general text, so the reported reason is not empty.
            VNAbstractInterface* transport = m_interface ? m_interface->interface() : nullptr;
            if (reason.isEmpty() && transport)
                reason = transport->lastError();
            if (reason.isEmpty())
                reason = QStringLiteral("The connection was closed");
            {
                // Kept besides being emitted, so that a caller that polls takeConnectionFailure()
                // learns of it too.
                QMutexLocker locker(&m_devicesLock);
                m_failurePending = true;
                m_pendingFailure = reason;
            }
            emit connectionFailed(this, reason);
        }
        return;
    }
    // A transport that reopens without a new connectUnit() arms the failure report again, since
    // the earlier loss used it up.
    if (m_connectAsked.load())
        m_connectWanted.store(true);
    start();
    // Made on the first connection only; later connections reuse the HAL, and with it the parser
    // branches of the mirror devices.
    if (!m_hal && m_interface) {
        // Deleted with the unit's devices by shutdown().
        auto* hal = new VNCommsHal(m_interface);
        m_hal = hal;
        m_commsHal = hal;
        bindCommsHal();
    }
    // Requests left from the previous connection must not count as pending in this one, because
    // the tick's states move on only when nothing is pending.
    if (m_commsHal) {
        m_commsHal->clearPending();
        m_commsHal->setSilent(false);
    }
    if (m_state.load() != STATE_DISCOVERING) {
        // Cleared before the state changes: a tick that saw the connecting state with the old flag
        // still set would go on without waiting for the new catalog.
        m_catalogAsked.store(false);
        m_state.store(STATE_CONNECTING);
    }
    restartConnectionTimer();
    // Finished tasks are dropped here so that the list does not grow with each reconnection. The
    // new task uses this unit, so the unit must not go away before waitForConnectWork() has
    // returned.
    QMutexLocker lock(&m_connectWorkLock);
    m_connectWork.removeIf([](const QFuture<void>& f) { return f.isFinished(); });
    m_connectWork.append(QtConcurrent::run([this] { afterConnect(); }));
}

void VNAbstractUnit::waitForConnectWork()
{
    QList<QFuture<void>> running;
    {
        QMutexLocker lock(&m_connectWorkLock);
        // The list is taken over under the lock and waited for without it, so onConnectChange() is
        // not held up meanwhile. Tasks added after the swap are not waited for.
        running.swap(m_connectWork);
    }
    for (QFuture<void>& f : running)
        f.waitForFinished();
}

// Runs in a pool thread, so the state may have changed since it was queued; the catalog is
// requested only if the unit is still connecting.
void VNAbstractUnit::afterConnect()
{
    emit available(this, m_state.load());
    if (m_state.load() == STATE_CONNECTING && m_commsHal)
        m_commsHal->readData(QStringLiteral("SYS:CAT"));
    // Set after the request, so a tick that sees the flag also finds the request made and waits
    // for its reply.
    m_catalogAsked.store(true);
}

// Only marks the unit; the search itself runs in the next pass of executeRemoteState().
void VNAbstractUnit::discover()
{
    m_state.store(STATE_DISCOVERING);
}

// Hands out a failure once: true and the reason the first time, false until another attempt fails.
// The pointer may be null when only the fact matters.
bool VNAbstractUnit::takeConnectionFailure(QString* reason)
{
    QMutexLocker locker(&m_devicesLock);
    if (!m_failurePending)
        return false;
    m_failurePending = false;
    if (reason)
        *reason = m_pendingFailure;
    return true;
}

// The flags are cleared before the close is requested, so that the close arriving in
// onConnectChange() finds no connection wanted and reports no failure.
void VNAbstractUnit::disconnectUnit()
{
    m_connectAsked.store(false);
    m_connectWanted.store(false);
    {
        QMutexLocker locker(&m_devicesLock);
        m_failurePending = false;
    }
    m_state.store(STATE_DISCONNECTED);
    m_notAnswering.store(false);
    if (m_interface && m_interface->interface() && m_interface->interface()->isOpen())
        m_interface->interface()->requestCloseInterface(0);
}

// Cuts only the notification: the transport is not closed and the state stays as it is. A later
// connectUnit() links the two again.
void VNAbstractUnit::goOffline()
{
    if (m_interface)
        disconnect(m_interface.data(), &VNInterface::onConnect, this, &VNAbstractUnit::onConnectChange);
}

// A HAL made earlier is kept and pointed at the new interface, so devices holding that HAL need
// not be rebuilt.
void VNAbstractUnit::setInterface(VNInterface* interface)
{
    m_interface = interface;
    if (m_commsHal)
        m_commsHal->setInterface(interface);
}

// Called as soon as the HAL exists and before the first request goes out, so the limits on
// received files are in place before a reply can arrive.
void VNAbstractUnit::bindCommsHal()
{
    if (!m_commsHal)
        return;
    // Files the peer sends may land only in this unit's database directory
    // or its ".vnc" file.
    m_commsHal->setFileRoot(getDBFilePath(QString()), vncFileName());
}

// The barrier between the loading states: true, after a flush, while replies are still owed. It is
// also false without a HAL, so callers test m_commsHal separately before they move on.
bool VNAbstractUnit::checkCommPendings()
{
    if (!m_commsHal)
        return false;
    if (m_commsHal->pending(0) != 0) {
        m_commsHal->flush();
        return true;
    }
    return false;
}

// Asks for one directory listing, for example "READ:FILE:sweep_tables:LIST", and returns the
// number of pending requests, or -1 without a connection to write to.
int VNAbstractUnit::retrieveRemoteFileList(const QString& dir)
{
    if (!m_commsHal || !m_interface || !m_interface->interface())
        return -1;
    const QString key = QStringLiteral("FILE:") + dir + QStringLiteral(":LIST");
    // The text is written straight to the transport, past the HAL's own read calls, so the
    // expected reply is registered by hand, and before the write, so that a quick answer is
    // already awaited.
    m_commsHal->expectReply(key);
    const QByteArray text = "READ:" + VNUTFCodec::toBytes(key) + "\r\n";
    m_interface->interface()->writeBuffer(text.constData(), int(text.size()));
    return m_commsHal->pending(0);
}

// Only issues requests; the files arrive later, and the caller waits with checkCommPendings().
// Returns the number pending, or -1 without a HAL.
int VNAbstractUnit::retrieveDeviceFiles(VNCommsHal* hal, const QString& name)
{
    Q_UNUSED(name);
    if (!hal)
        return -1;
    const QString db = getDBFilePath(QString());
    // A request names the remote file with the local target in parentheses, such as
    // "brisel_cfg(<database directory>/brisel_cfg)".
    auto fetch = [hal](const QString& remote, const QString& local) {
        hal->getFile(remote + QLatin1Char('(') + local + QLatin1Char(')'), 0);
    };
    const QStringList catalog = getRemoteCatalog();
    if (catalog.size() > 2) {
        // The catalog is read in steps of three from index 1: identifier, then type, and one entry
        // passed over. With 7 entries the pairs are 1 and 2, then 4 and 5. The bound size - 1
        // keeps k + 1 inside the list. createRemoteDevices() walks it the same way.
        for (int k = 1; k < catalog.size() - 1; k += 3) {
            const QString uid = catalog.at(k);
            const QString type = catalog.at(k + 1);
            if (!isValidRemoteUid(uid)) {
                VN_WARNING("%s: catalog device %s skipped: not a device identifier", VN_CSTR(objectName()),
                           VN_CSTR(uid.left(80)));
                continue;
            }
            if (type.startsWith(QLatin1String("PSU"))) {
                if (uid.startsWith(QLatin1String("GRP"))) {
                    // The remote name comes from the axis letter: "GRPZ" asks for "Z axis" and "Z
                    // axis_rrlimits.cfg". Locally both are stored under the identifier, where
                    // createRemoteDevices() looks for the configuration.
                    const QString axis = VNFileManager::MAGCFG_STORAGE_DIR + QLatin1Char('/') + uid.right(1) +
                                         QStringLiteral(" axis");
                    fetch(axis + QStringLiteral("_rrlimits.cfg"), db + QLatin1Char('/') + uid + QStringLiteral("_rrlimits.cfg"));
                    fetch(axis, db + QLatin1Char('/') + uid);
                } else if (uid.startsWith(QLatin1String("PSU"))) {
                    // "PSU.M3" leaves "3", so the remote file is "PSU_3" while the local one keeps
                    // the name "PSU.M3".
                    QString n = uid;
                    n.remove(QStringLiteral("PSU.M"), Qt::CaseInsensitive);
                    fetch(VNFileManager::MAGCFG_STORAGE_DIR + QStringLiteral("/PSU_") + n, db + QLatin1Char('/') + uid);
                }
                continue;
            }
            const QString remote = QStringLiteral("model_cfg/dev_cfg/") + deviceToCard(uid);
            fetch(remote, db + QLatin1Char('/') + uid);
            // Temperature and pressure sensors have a second file for their control loop. Its
            // remote name is the sensor's with "sensor_" replaced by "control_"; locally it gets
            // the suffix ".LOOP".
            if (type == QLatin1String("TEMP") || type == QLatin1String("PRES")) {
                QString loop = remote;
                loop.replace(QStringLiteral("sensor_"), QStringLiteral("control_"));
                fetch(loop, db + QLatin1Char('/') + uid + QStringLiteral(".LOOP"));
            }
        }
    }
    // A leading plus marks a template, so "+Brisel" is left to the template loop below and does
    // not select the built-in helium-3 file.
    const QString mode = m_attributes.value(GUI_CFG_MODE);
    if (mode.contains(QLatin1String("Brisel")) && !mode.contains(QLatin1String("+Brisel")))
        fetch(QStringLiteral("brisel_cfg"), db + QStringLiteral("/brisel_cfg"));
    else if (mode.contains(QLatin1String("MorvelHe3")))
        fetch(QStringLiteral("MorvelHe3_cfg"), db + QStringLiteral("/MorvelHe3_cfg"));
    // A template's settings are requested only when the template itself exists on this side.
    for (const QString& name : templateNames()) {
        const QString templates = getDBFilePath(VNFileManager::TEMPLATE_STORAGE_DIR);
        if (QFileInfo::exists(templates + QLatin1Char('/') + name) ||
            QFileInfo::exists(templates + QStringLiteral("/guis/") + name))
            fetch(name + QStringLiteral("_cfg"), db + QLatin1Char('/') + name + QStringLiteral("_cfg"));
    }
    for (int i = 0; i < UNIT_CHANNEL_COUNT; ++i)
        fetch(QStringLiteral("model_cfg/gui_cfg/channel_") + QString::number(i),
              db + QStringLiteral("/channel_") + QString::number(i));
    return hal->pending(0);
}

// Takes the words of the mode that begin with a plus: "Abc +One +Two" gives "One" and "Two". Every
// plus in a word is removed, so "+A+B" gives "AB", and a lone "+" ends up empty and is skipped
// with a warning.
QStringList VNAbstractUnit::templateNames() const
{
    QStringList names;
    for (const QString& word : m_attributes.value(GUI_CFG_MODE).split(QLatin1Char(' '))) {
        if (!word.startsWith(QLatin1Char('+')))
            continue;
        QString name = word;
        name.remove(QLatin1Char('+'));
        if (!isValidRemoteName(name)) {
            VN_WARNING("%s: template %s skipped: not a plain name", VN_CSTR(objectName()), VN_CSTR(name.left(80)));
            continue;
        }
        names << name;
    }
    return names;
}

// Brings the device list in line with the catalog and the templates: known devices are configured
// again, new ones are made, and those no longer named are deleted. Keeping the known objects lets
// pointers to them survive a reconnection. Called in the main thread by executeRemoteState().
void VNAbstractUnit::createRemoteDevices()
{
    VNScpiParser* parser = m_commsHal ? m_commsHal->parser() : nullptr;
    m_mirroring = true;
    QList<QPointer<VNAbstractDevice>> old = getDevices();
    const QString db = getDBFilePath(QString());
    // Takes a device off the list of those to delete. It runs backwards because removeAt() shifts
    // the entries behind the removed one.
    auto keep = [&old](VNAbstractDevice* device) {
        for (int i = old.size() - 1; i >= 0; --i)
            if (old.at(i) == device)
                old.removeAt(i);
    };
    // For newly made devices only; a device that was already there has its branch in the parser
    // from when it was made.
    auto adopt = [this, parser](VNAbstractDevice* device) {
        addDevice(device);
        if (parser)
            device->createBranch(parser);
    };

    const QStringList catalog = getRemoteCatalog();
    for (int k = 1; k < catalog.size() - 1; k += 3) {
        const QString uid = catalog.at(k);
        const QString type = catalog.at(k + 1);
        if (!isValidRemoteUid(uid) || type.isEmpty())
            continue;
        const QString file = db + QLatin1Char('/') + uid;
        VNAbstractDevice* device = VNAbstractDevice::getDevice(this, objectName() + QLatin1Char('.') + uid);
        if (device) {
            device->configure(file);
        } else if (type.startsWith(QLatin1String("PSU"))) {
            device = VNMagnetGroup::createRemoteMirror(this, m_hal, uid, file);
            if (device)
                adopt(device);
        } else {
            // "MB1.T1" with type "TEMP" is split into card "MB1", index 1 and type letter "T". One
            // digit is enough for the index, since the identifier pattern allows no more here.
            const int dot = uid.lastIndexOf(QLatin1Char('.'));
            device = VNAbstractDevice::getInstance(this, uid.left(dot), m_hal, uid.right(1).toInt(),
                                                   type.left(1), file, false);
            if (device)
                adopt(device);
        }
        if (device)
            keep(device);
        // The screens and the replies find a group by its axis.
        if (auto* group = qobject_cast<VNMagnetGroup*>(device); group && group->isRemote() &&
                                                                group->getAxis() > AXIS_NONE)
            m_magnetGroups.insert(int(group->getAxis()), group);
    }
    for (const QString& name : templateNames()) {
        const QString templates = VNFileManager::TEMPLATE_STORAGE_DIR;
        if (!QFileInfo::exists(templates + QLatin1Char('/') + name) &&
            !QFileInfo::exists(templates + QStringLiteral("/guis/") + name))
            continue;
        VNAbstractDevice* device = VNAbstractDevice::getDevice(this, objectName() + QLatin1Char('.') + name);
        if (!device) {
            device = VNAbstractDevice::getInstance(this, name, m_hal, -1, QStringLiteral("X"),
                                                   db + QLatin1Char('/') + name + QStringLiteral("_cfg"), false);
            if (device)
                adopt(device);
        }
        if (device)
            keep(device);
    }
    // What is left was claimed by neither the catalog nor a template. Each device leaves the
    // unit's list before it is freed, so the list holds no dead entry; a null pointer here means
    // the device was already deleted, for instance along with its parent.
    for (const QPointer<VNAbstractDevice>& device : std::as_const(old)) {
        if (!device)
            continue;
        removeDevice(device);
        delete device.data();
    }
    // Comes after the deletions, so that the groups are put together only from devices that stay.
    VNMagnetGroup::assembleRemoteMirrors(this);
    m_mirroring = false;
    configureDevices();
}

void VNAbstractUnit::EnableShortFormPollingIfAppropriate()
{
    VNDataManager* manager = VNDataManager::getInstance();
    if (!manager)
        return;
    bool ok = false;
    // Only the first three characters count: "1.52" is read as 1.5 and passes, "1.3" does not. A
    // version that is no number, such as an empty one before the reply has come, leaves the
    // polling as it is.
    const double version = getVersion().left(3).toDouble(&ok);
    if (!ok || version < 1.4)
        return;
    if (manager->getAttribute(GUI_CFG_SHORT_FORM_POLLING) == G_ON) {
        // The poll text becomes the device's identifier with a star, such as "MB1.T1*".
        for (const QPointer<VNAbstractDevice>& device : getDevices())
            if (device)
                device->setRemotePollText(device->getDeviceUID() + QLatin1Char('*'));
    } else {
        VN_DEBUG(DBG_COMMS, "Short-form polling not enabled.");
    }
}

// Passes a change of user level on to the remote instrument: engineering with the password typed
// here, or back to normal. Without a HAL there is nobody to tell, and only the local password is
// handled.
void VNAbstractUnit::onUserChanged(const QString& text)
{
    // This instrument leaving engineering mode forgets the password typed
    // to enter it.
    if (!hasInterface() && text != G_ON)
        setEngineeringPassword(QString());
    if (!m_commsHal)
        return;
    if (text == G_ON) {
        QString password;
        {
            QMutexLocker locker(&engPasswordLock());
            password = engPassword();
        }
        if (password.isEmpty()) {
            VN_WARNING("%s: no engineering password typed here; the remote unit stays at its user level",
                       VN_CSTR(objectName()));
            return;
        }
        m_commsHal->setData(QStringLiteral("SYS:USER:ENG:") + password);
    } else {
        m_commsHal->setData(QStringLiteral("SYS:USER:NORM"));
    }
}

void VNAbstractUnit::macAddressChanged(const QString& text)
{
    // Recorded before any of the returns below, so the next change is compared with the latest
    // address even when this one causes no restart.
    const QString previous = m_lastMac;
    m_lastMac = text;
    if (!m_interface)
        return;
    // The MAC read from the cached configuration while the unit is made is
    // only recorded: restarting then would wipe that cache at every start.
    if (!m_constructed)
        return;
    // An address of all FF identifies no instrument. The comparison asks whether the text contains
    // the previous one, so the same address with further characters around it still counts as
    // unchanged.
    if (text.contains(QLatin1String("FF:FF:FF:FF:FF:FF")) || (!previous.isEmpty() && text.contains(previous)))
        return;
    // Another instrument answers on the interface: start the mirror anew,
    // from the unit's own thread (the change may come from the tick).
    QMetaObject::invokeMethod(this, [this] { restartMirror(); }, Qt::QueuedConnection);
}

// Closes the connection, deletes the cached files of the previous instrument and connects again.
// The files go first, so that nothing of the old instrument is loaded for the new one.
void VNAbstractUnit::restartMirror()
{
    if (!m_interface)
        return;
    if (VNAbstractInterface* transport = m_interface->interface())
        transport->requestCloseInterface(0);
    VNFileManager::removeDirectory(QDir(getDBFilePath(QString())));
    QFile::remove(vncFileName());
    // Discovering counts as Disconnected here (a close leaves it as it is);
    // give up after 5 s.
    QElapsedTimer waited;
    waited.start();
    // The close is noted by onConnectChange(), which may be queued to this very thread, so events
    // are processed while waiting; sleeping alone would run out the whole 5 s. Connecting before
    // the close is noted would find the transport open and start nothing.
    while (m_state.load() != STATE_DISCONNECTED && m_state.load() != STATE_DISCOVERING &&
           waited.elapsed() < MacRestartWaitMs) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
    connectUnit();
}

// --- the tick's remote states -----------------------------------------------------------

bool VNAbstractUnit::remoteAnswers()
{
    // True when the devices may be polled, which includes a unit without a HAL. Called repeatedly,
    // it notes the changes between answering and silent and keeps a slow probe going during
    // silence.
    VNCommsHal* hal = m_commsHal.data();
    if (!hal)
        return true;
    const qint64 unanswered = hal->unansweredMs();
    const bool silent = unanswered > NotAnsweringMs;
    hal->setSilent(silent);
    // The exchange returns the former value, so the warning, the blanking and the signal come once
    // per change and not on each pass.
    if (silent != m_notAnswering.exchange(silent)) {
        if (silent) {
            VN_WARNING("%s: no answer from the instrument for %lld ms: its readings are missing until it answers",
                       VN_CSTR(objectName()), static_cast<long long>(unanswered));
            // No stale value is shown as live. The readings are replaced
            // where the instrument's replies set them and the screens read
            // them: in the GUI thread, unless it has answered meanwhile.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_notAnswering.load())
                        return;
                    for (const QPointer<VNAbstractDevice>& device : getDevices())
                        if (device)
                            device->disableReadings();
                },
                Qt::QueuedConnection);
            // An invalid timer makes the first probe go out in this same pass.
            m_sinceProbe.invalidate();
        } else {
            qInfo("%s: the instrument answers again", VN_CSTR(objectName()));
        }
        emit answeringChanged(this, !silent);
    }
    if (!silent)
        return true;
    // The devices' polls would only pile up in the connection; one small
    // request a second is enough to hear it come back.
    if (!m_sinceProbe.isValid() || m_sinceProbe.elapsed() >= SilentProbeEveryMs) {
        m_sinceProbe.start();
        hal->getValueString(QStringLiteral("SYS:MAN:FVER"), 0);
    }
    return false;
}

// One pass of the tick. Each loading state first waits until the previous state's requests are
// answered, then issues its own and moves on: connecting, loading configuration, loading database,
// connected. A pass that still has to wait returns and is tried again on the next tick.
void VNAbstractUnit::executeRemoteState(int state)
{
    // A pass moves the state on only from the state it was run for: a
    // disconnection or a new connection noted meanwhile (in the main
    // thread) stands, and the stale pass does not mark the unit as loading
    // or connected.
    const auto advance = [this](int from, int to) {
        // A failed exchange overwrites this variable with the actual state, so each call needs its
        // own copy.
        int expected = from;
        return m_state.compare_exchange_strong(expected, to);
    };
    switch (state) {
    case STATE_DISCOVERING: {
        static const QRegularExpression expected(QStringLiteral("IDN:VELNOR INSTRUMENTS:KESTRIX"));
        static const QRegularExpression echo(QStringLiteral("\\?\\*IDN"));
        QRegularExpression alternate = echo;
        bool found = false;
        // The handler gets pointers to local variables and reports through "found", so it must
        // have finished when emit returns; a queued connection would not do here.
        if (m_interface)
            emit m_interface->autoConfigureSignal(QStringLiteral("*IDN?\n"), &expected, &alternate, &found);
        // Left before the interface is opened, because onConnectChange() starts connecting only
        // from a state other than discovering.
        m_state.store(STATE_DISCONNECTED);
        if (!found || !m_interface)
            return;
        // A unit with a parent keeps its interface settings in the parent's database directory,
        // under its own object name.
        VNAbstractUnit* owner = m_parentUnit ? m_parentUnit : this;
        if (VNAbstractInterface* transport = m_interface->interface())
            transport->saveToFile(owner->getDBFilePath(VNFileManager::INTERFACE_STORAGE_DIR) + QLatin1Char('/') +
                                  objectName());
        m_interface->requestOpenInterface();
        return;
    }
    case STATE_NOT_RESPONDING:
        // The close comes back through onConnectChange(), which reports the reason noted when the
        // connecting time ran out.
        if (connectionElapsed() > NotRespondingLimitMs && m_interface && m_interface->interface())
            m_interface->interface()->requestCloseInterface(0);
        return;
    case STATE_CONNECTING: {
        if (connectionElapsed() > ConnectingLimitMs) {
            if (!advance(STATE_CONNECTING, STATE_NOT_RESPONDING))
                return;
            {
                QMutexLocker locker(&m_devicesLock);
                m_giveUpReason = QStringLiteral("No answer from the instrument");
            }
            restartConnectionTimer();
            emit available(this, STATE_NOT_RESPONDING);
            return;
        }
        // The catalog request goes out from a pool task; without it the
        // list is empty and the unit would go on with no catalog.
        if (!m_catalogAsked.load() || checkCommPendings() || !m_commsHal)
            return;
        // The directory must exist before the requested file arrives to be stored in it.
        VNFileManager::checkDir(getDBFilePath(QString()));
        const QString path = getDBFilePath(QString()) + QStringLiteral("/") + MANAGER_CONFIG_FILE;
        m_commsHal->readData(QStringLiteral("SYS:MAN:FVER"));
        m_commsHal->getFile(MANAGER_CONFIG_FILE + QLatin1Char('(') + path + QLatin1Char(')'), 0);
        if (!advance(STATE_CONNECTING, STATE_LOADING_CONFIGURATION))
            return;
        emit available(this, STATE_LOADING_CONFIGURATION);
        return;
    }
    case STATE_LOADING_CONFIGURATION: {
        if (checkCommPendings() || !m_commsHal)
            return;
        // Held to the end of this case, so other threads that take this lock do not see the values
        // half loaded.
        QMutexLocker locker(&VNValue::ms_mutex);
        loadConfig();
        if (m_heartbeat.load() != m_timerInterval.load())
            setTimerInterval(m_heartbeat.load());
        // Starts the count afresh, so that the next state waits for just the requests made below.
        m_commsHal->clearPending();
        for (const char* dir : {"calibration_tables", "sweep_tables", "pid_tables", "templates"})
            retrieveRemoteFileList(QLatin1String(dir));
        retrieveDeviceFiles(m_commsHal, objectName());
        // The old copy goes first: if the instrument sends no file, rewriteVncFile() finds none
        // and does not take a stale one for current.
        QFile::remove(vncFileName());
        m_commsHal->getFile(QStringLiteral("custom.txt(") + vncFileName() + QLatin1Char(')'), 0);
        if (!advance(STATE_LOADING_CONFIGURATION, STATE_LOADING_DATABASE))
            return;
        emit available(this, STATE_LOADING_DATABASE);
        return;
    }
    case STATE_LOADING_DATABASE: {
        if (checkCommPendings() || !m_commsHal) {
            emit available(this, STATE_LOADING_DATABASE);
            return;
        }
        VNPIDSensor::loadCalibrationFileList(this);
        // The mirror devices (with their signals and attributes), the
        // helium-3 unit device of a remote "Brisel" or "MorvelHe3" mode and
        // the channels are made where the unit and the model's objects live,
        // so that the unit owns them and frees them with itself.
        const QString mode = m_attributes.value(GUI_CFG_MODE);
        // The lambda refers to a local variable and the steps below need the finished devices, so
        // this call has to return only after the lambda has run.
        runInMainThread([this, &mode] {
            createRemoteDevices();
            const QString name = objectName();
            if (mode.contains(QLatin1String("Brisel")) && !mode.contains(QLatin1String("+Brisel"))) {
                VNBrisel* brisel = VNBrisel::getInstance(this);
                brisel->create(name);
                addDevice(brisel);
            } else if (mode.contains(QLatin1String("MorvelHe3"))) {
                VNMorvelHe3* morvel = VNMorvelHe3::getInstance(this);
                morvel->create(name);
                addDevice(morvel);
            }
            // Called for its side effect of making the channel; the result is not needed.
            for (int i = 0; i < UNIT_CHANNEL_COUNT; ++i)
                getChannel(i);
        });
        // Needs the device list completed above, since it looks up each device's identifiers; the
        // short-form polling below walks the same list.
        rewriteVncFile();
        refreshChannels();
        EnableShortFormPollingIfAppropriate();
        if (!advance(STATE_LOADING_DATABASE, STATE_CONNECTED))
            return;
        emit available(this, STATE_CONNECTED);
        // Logging that survived a reconnection is left running. Otherwise the unit's own log mode
        // decides first, and the manager's mode and log path are used only when the unit's is not
        // above 0.
        if (!m_logging) {
            VNDataManager* manager = VNDataManager::getInstance();
            if (m_attributes.floatValue(GUI_CFG_LOG_MODE, false, 0) > 0)
                log(true, QString());
            else if (manager && manager->getAttributes()->floatValue(GUI_CFG_LOG_MODE, false, 0) > 0)
                log(true, manager->getAttribute(GUI_CFG_LOG_CFG_FILE) + QLatin1Char('/'));
        }
        return;
    }
    default:
        return;
    }
}

// Replaces the instrument's device identifiers in the received file with this side's full ones, so
// that its entries point at the mirror devices. A missing or unreadable file is left alone.
void VNAbstractUnit::rewriteVncFile()
{
    QFile file(vncFileName());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.readAll();
    file.close();
    // The text ends at the first zero byte; whatever follows it is dropped.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QString text = VNUTFCodec::fromBytes(bytes);
    // A text with a double underscore anywhere is kept exactly as received.
    if (text.contains(QLatin1String("__")))
        return;
    for (const QPointer<VNAbstractDevice>& device : getDevices())
        if (device)
            text.replace(device->getDeviceUID(), device->getUID(true));
    // Rewritten whole, beside and renamed over.
    replaceFileContent(vncFileName(), VNUTFCodec::toBytes(text));
}

} // namespace VNModel
