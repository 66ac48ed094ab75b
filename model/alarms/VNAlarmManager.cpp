/*
 * Keeps a unit's set of active alarms and carries its changes to the alarm log, the beeper and
 * buzzer, the onAlarm signal and e-mail. A raise or clear changes the set and writes its log line
 * under m_lock, and drives the outputs only after releasing it; a new alarm also queues a mail.
 * The slots fed by signals or by a peer's list end in the same raise and clear. Mail is queued in
 * the caller's thread but sent in the manager's, one dialogue at a time. m_outputLock may be held
 * while m_lock is taken, never the reverse. The message log has its own lock.
 */
#include "VNAlarmManager.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNHalManager.h"
#include "VNHostPaths.h"
#include "VNInterface.h"
#include "VNOperatorPrompts.h"
#include "VNSignalHal.h"
#include "VNSmtp.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cstdlib>

namespace VNModel {

namespace {

const QChar TAB = QLatin1Char('\t');
const QString RESTORED = QStringLiteral("Restored: ");
const QString BACKUP_SUFFIX = QStringLiteral(".b");
const QString MESSAGE_BACKUP_SUFFIX = QStringLiteral(".old");
const QString BUZZER_EQUATION = QStringLiteral("((10triang(.001x*Beeper.Period)+Beeper.Period)>10)?1:0");
const QString BUZZER_HAL = QStringLiteral("<gpio162|W100{value}>");

// Guards s_units. The unit pointers serve only as keys here and are not followed.
QMutex s_unitsMutex;
QHash<const VNAbstractUnit*, VNAlarmManager*> s_units;

QMutex s_showerMutex;
VNAlarmManager::PageShower s_pageShower;

// Without a GUI application there is nobody to answer, so the result is false, the same as "Done",
// and troubleshoot stops after that page.
bool showPageInBox(QWidget* parent, const QString& caption, const QString& text, const QPixmap& picture)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    // The panel's own question, large, with the page's picture: Next or Done.
    return VNOperatorPrompts::get()->askPage(parent, caption, text, QStringLiteral("Next"), QStringLiteral("Done"),
                                             picture.isNull() ? nullptr : &picture);
}

bool showPage(QWidget* parent, const QString& caption, const QString& text, const QPixmap& picture)
{
    // The function is copied under the lock and called without it: a page can stay open until the
    // operator answers, and setPageShower would otherwise wait all that time.
    VNAlarmManager::PageShower shower;
    {
        QMutexLocker lock(&s_showerMutex);
        shower = s_pageShower;
    }
    return shower ? shower(parent, caption, text, picture) : showPageInBox(parent, caption, text, picture);
}

const char* levelTag(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "<WARNING> ";
    case QtCriticalMsg:
        return "<CRITICAL> ";
    case QtFatalMsg:
        return "<FATAL> ";
    default:
        return "<INFO> ";
    }
}

} // namespace

VNAlarmManager* VNAlarmManager::getInstance()
{
    // The static's initialiser runs once even when several threads make the first call together.
    // Timer and queued calls run in the thread the manager lives in, hence the move to the
    // application's thread; its child signals and timer move along with it.
    static VNAlarmManager* instance = [] {
        auto* manager = new VNAlarmManager(QString());
        // Made wherever it is first needed; it lives in the main thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return instance;
}

VNAlarmManager* VNAlarmManager::ofUnit(const VNAbstractUnit* unit)
{
    // The lock covers only the lookup. The pointer returned stays valid until the unit is detached
    // or attached again.
    if (unit) {
        QMutexLocker lock(&s_unitsMutex);
        if (VNAlarmManager* manager = s_units.value(unit))
            return manager;
    }
    return getInstance();
}

void VNAlarmManager::attach(const VNAbstractUnit* unit, const QString& name)
{
    // Built before the lock is taken, so the constructor's file and signal work does not hold up
    // ofUnit in other threads. A manager already registered for the unit is deleted and replaced.
    auto* manager = new VNAlarmManager(name);
    QMutexLocker lock(&s_unitsMutex);
    delete s_units.value(unit);
    s_units.insert(unit, manager);
}

void VNAlarmManager::detach(const VNAbstractUnit* unit)
{
    // Taken out of the table under the lock but deleted after it, so that ofUnit can no longer
    // hand it out and the destructor runs without s_unitsMutex.
    VNAlarmManager* manager;
    {
        QMutexLocker lock(&s_unitsMutex);
        manager = s_units.take(unit);
    }
    delete manager;
}

VNAbstractSignal* VNAlarmManager::beeperPeriod() const
{
    return m_beeperPeriod.data();
}

VNAbstractSignal* VNAlarmManager::buzzer() const
{
    return m_buzzer.data();
}

VNAlarmManager::VNAlarmManager(const QString& uid)
    : VNStatus(uid, QStringLiteral("Manager"), -1, QString()), m_messageLogPath(ERROR_FILE)
{
    // Started first, because the mail times and, without a clock of its own from setClock, the
    // silence and the repeat filter are read from it.
    m_monotonic.start();
    // A unit is made before start-up reads the HAL configuration: the
    // buzzer's GPIO HAL exists once the HAL manager does.
    m_logPath = VNHostPaths::alarmLogPath(*VNHalManager::getInstance(HAL_CONFIG_FILE));

    // Both signals are children of the manager and go with it; the QPointers turn null if one is
    // destroyed earlier. The buzzer's equation refers to Beeper.Period by name.
    m_beeperPeriod = new VNAbstractSignal(this, QStringLiteral("Beeper.Period"), QString(), QStringLiteral("1"));
    m_buzzer = new VNAbstractSignal(this, QStringLiteral("buzzer"), QStringLiteral("Switch"), BUZZER_EQUATION);
    // Bound only where the GPIO line is there to be written.
    if (VNSignalHal* gpio = VNSignalHal::getHal(QStringLiteral("gpio162")); gpio && gpio->canWrite(QStringLiteral("value")))
        m_buzzer->decodeHalCommands(BUZZER_HAL, 0);
    m_buzzer->setValue(0.0, 1);

    // Only prepared here: sendWaitingMail starts it when there is mail and stops it when none is
    // left.
    m_mailTimer = new QTimer(this);
    m_mailTimer->setInterval(MAIL_TICK_MS);
    connect(m_mailTimer, &QTimer::timeout, this, &VNAlarmManager::sendWaitingMail);

    // The file is looked for in the working directory. Without it, or when it describes another
    // kind of interface, m_mailInterface stays null and queueMail does nothing.
    if (QFile::exists(QStringLiteral("smtp"))) {
        VNInterface* wrapper = VNInterface::loadFromFile(QStringLiteral("smtp"));
        if (auto* smtp = qobject_cast<VNSmtp*>(wrapper->interface())) {
            m_mailInterface = wrapper;
            // Queued, because sendWaitingMail calls send and abandon with m_mailLock held: a
            // dialogueEnded delivered directly from inside them would have mailEnded lock the same
            // mutex again and hang.
            connect(smtp, &VNSmtp::dialogueEnded, this, &VNAlarmManager::mailEnded, Qt::QueuedConnection);
        } else {
            delete wrapper;
        }
    }
}

VNAlarmManager::~VNAlarmManager()
{
    if (m_mailInterface)
        m_mailInterface->deleteLater();
}

// ---- Helpers ---------------------------------------------------------------------------------

QString VNAlarmManager::cleanText(const QString& text)
{
    // Raise, clear and troubleshoot all pass their text through here, so that the tails they build
    // compare equal. Each character is replaced by one blank: "a\r\nb" becomes "a", two blanks,
    // "b".
    QString clean = text;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return clean;
}

QString VNAlarmManager::timeStamp()
{
    // The day comes first, so the text order of m_active is not the order of time: an entry of the
    // 2nd of a month sorts before one of the 15th of the month before.
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy-hh:mm:ss"));
}

QString VNAlarmManager::tailOf(const QString& entry)
{
    // The time holds no TAB, so the first TAB ends it: "TIME TAB U TAB T" gives "U TAB T". Text
    // without a TAB gives a null string.
    const qsizetype tab = entry.indexOf(TAB);
    return tab < 0 ? QString() : entry.mid(tab + 1);
}

qint64 VNAlarmManager::now() const
{
    return m_clock ? m_clock() : m_monotonic.elapsed();
}

void VNAlarmManager::setClock(std::function<qint64()> clock)
{
    // The same lock saveMessage holds while it reads the clock, so the clock is not exchanged in
    // the middle of a message.
    MutexTryLocker lock(&m_messageLock, this, MutexTryLocker::DefaultTimeout, MutexTryLocker::OnTimeout::WaitOn);
    m_clock = std::move(clock);
}

void VNAlarmManager::setMessageLogPath(const QString& path)
{
    MutexTryLocker lock(&m_messageLock, this, MutexTryLocker::DefaultTimeout, MutexTryLocker::OnTimeout::WaitOn);
    m_messageLogPath = path;
}

void VNAlarmManager::writeLogLine(const QString& line)
{
    QFile log(m_logPath);
    auto open = [&log] { return log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text); };
    // The log's directory is made when it is missing (a fresh scratch root).
    if (!open() && !(QDir().mkpath(QFileInfo(m_logPath).absolutePath()) && open())) {
        // Warned once per run of failures, not for every alarm; the next successful open resets
        // the flag.
        if (!m_logWarned)
            VN_WARNING("Alarm log %s cannot be opened: alarms are not logged", VN_CSTR(m_logPath));
        m_logWarned = true;
        return;
    }
    m_logWarned = false;
    log.write(VNUTFCodec::toBytes(line + QLatin1Char('\n')));
    log.flush();
    // Measured after the flush, so the line just written counts. A log of exactly 2097152 bytes
    // stays, one byte more makes it the backup; a line is therefore never split between the files.
    const qint64 size = log.size();
    log.close();
    if (size > ALARM_LOG_LIMIT) {
        const QString backup = m_logPath + BACKUP_SUFFIX;
        // QFile::rename does not overwrite, so the older backup has to go first.
        QFile::remove(backup);
        QFile::rename(m_logPath, backup);
    }
}

int VNAlarmManager::activePriority() const
{
    // The caller holds m_lock. Starting from 0 makes an empty set or only negative levels give 0;
    // levels -1, 2 and 5 give 5.
    int priority = 0;
    for (int level : m_active)
        priority = qMax(priority, level);
    return priority;
}

void VNAlarmManager::updateOutputs(bool sound)
{
    // The state is read again inside m_outputLock instead of being passed in. Whichever of several
    // concurrent callers comes last thus writes the newest state, not the one from its own raise
    // or clear.
    QMutexLocker out(&m_outputLock);
    int priority;
    bool empty;
    {
        QMutexLocker lock(&m_lock);
        priority = activePriority();
        empty = m_active.isEmpty();
    }
    // Written only when it differs, so a raise that leaves the highest priority alone does not
    // touch the signal.
    if (VNAbstractSignal* beeper = m_beeperPeriod.data(); beeper && beeper->getValue() != double(priority))
        beeper->setValue(double(priority), 0);
    if (VNAbstractSignal* buzzer = m_buzzer.data()) {
        if (empty) {
            // A set that found the buzzer in the middle of an update that
            // held it past the lock's time-out is refused: the whole update
            // is made again from the manager's thread, never dropped.
            if (buzzer->setValue(0.0, 1) == 0)
                QMetaObject::invokeMethod(this, [this] { updateOutputs(false); }, Qt::QueuedConnection);
        } else if (sound) {
            // Reached only for a new alarm. A clear that leaves others active passes false, so it
            // does not start a silenced buzzer again.
            buzzer->Continue();
        }
    }
}

// ---- Raise and clear -------------------------------------------------------------------------

void VNAlarmManager::saveLog(const QString& uid, const QString& alarmType, int level)
{
    const QString tail = cleanText(uid) + TAB + cleanText(alarmType);
    const QString entry = timeStamp() + TAB + tail;
    bool isNew = true;
    {
        // The keys begin with the time of the raise, so a lookup by key would miss an alarm
        // already active; the tails are compared instead. A repeat keeps the first entry and its
        // level but is still logged.
        QMutexLocker lock(&m_lock);
        for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
            if (tailOf(it.key()) == tail) {
                isNew = false;
                break;
            }
        }
        if (isNew)
            m_active.insert(entry, level);
        // Written under the lock, so that the lines stand in the order in which the set changed
        // and rotation cannot meet another write.
        writeLogLine(entry);
    }
    if (isNew) {
        updateOutputs(true);
        queueMail(tail, entry);
    }
    // Emitted for repeats too, while the outputs and the mail react only to a new alarm.
    emit onAlarm(true);
}

void VNAlarmManager::restoreLog(const QString& uid, const QString& alarmType)
{
    const QString cleanUid = cleanText(uid);
    const QString cleanType = cleanText(alarmType);
    const QString tail = cleanUid + TAB + cleanType;
    bool empty;
    {
        // A clear of an alarm that is not active removes nothing but is still logged. At most one
        // entry can match, since saveLog adds no second one with the same tail.
        QMutexLocker lock(&m_lock);
        for (auto it = m_active.begin(); it != m_active.end(); ++it) {
            if (tailOf(it.key()) == tail) {
                m_active.erase(it);
                break;
            }
        }
        empty = m_active.isEmpty();
        writeLogLine(timeStamp() + TAB + cleanUid + TAB + RESTORED + cleanType);
    }
    updateOutputs(false);
    if (empty)
        emit onAlarm(false);
}

QString VNAlarmManager::senderUid() const
{
    // sender() is set only while a slot runs because of a signal. Called directly, or from another
    // kind of object, the result is a null string, and the signal slots then log nothing.
    QObject* from = sender();
    if (auto* signal = qobject_cast<VNAbstractSignal*>(from))
        return signal->getName(NF_FULL_NAME);
    if (auto* status = qobject_cast<VNStatus*>(from))
        return status->getUID(true);
    return QString();
}

void VNAlarmManager::saveSignalLog(const QString& alarmType, int level)
{
    const QString uid = senderUid();
    if (!uid.isNull())
        saveLog(uid, alarmType, level);
}

void VNAlarmManager::restoreSignalLog(const QString& alarmType)
{
    const QString uid = senderUid();
    if (!uid.isNull())
        restoreLog(uid, alarmType);
}

void VNAlarmManager::syncAlarms(QStringList alarms)
{
    // The peer's entries as they would stand here; an entry without a TAB
    // names no alarm.
    QStringList wanted;
    for (const QString& alarm : std::as_const(alarms)) {
        if (alarm.contains(TAB))
            wanted << cleanText(alarm);
    }
    // Works on a copy, because restoreLog and saveLog take m_lock themselves. With A and B active
    // and the peer naming B and C, A is cleared, B keeps its entry and time, and C is raised with
    // level 0.
    const QStringList entries = getActiveAlarms().keys();
    for (const QString& entry : entries) {
        const QString tail = tailOf(entry);
        if (wanted.contains(tail)) {
            wanted.removeAll(tail);
        } else {
            // Split at the first TAB and joined again by restoreLog, which gives back the same
            // tail even if the UID itself contained a TAB.
            const qsizetype tab = tail.indexOf(TAB);
            restoreLog(tail.left(tab), tail.mid(tab + 1));
        }
    }
    wanted.removeDuplicates();
    for (const QString& alarm : std::as_const(wanted)) {
        const qsizetype tab = alarm.indexOf(TAB);
        saveLog(alarm.left(tab), alarm.mid(tab + 1), 0);
    }
}

// ---- Reading ---------------------------------------------------------------------------------

QMap<QString, int> VNAlarmManager::getActiveAlarms() const
{
    QMutexLocker lock(&m_lock);
    return m_active;
}

QStringList VNAlarmManager::getActiveTails() const
{
    QStringList tails;
    QMutexLocker lock(&m_lock);
    for (auto it = m_active.cbegin(); it != m_active.cend(); ++it)
        tails << tailOf(it.key());
    return tails;
}

bool VNAlarmManager::isAlarming() const
{
    QMutexLocker lock(&m_lock);
    return !m_active.isEmpty();
}

int VNAlarmManager::getPriority()
{
    // m_lock is released before m_outputLock is taken: updateOutputs nests them the other way
    // round, and holding both here could deadlock with it.
    int priority;
    {
        QMutexLocker lock(&m_lock);
        priority = activePriority();
    }
    QMutexLocker out(&m_outputLock);
    if (VNAbstractSignal* beeper = m_beeperPeriod.data())
        beeper->setValue(double(priority), 0);
    return priority;
}

QStringList VNAlarmManager::getHistoricAlarms() const
{
    // The log may rotate meanwhile: both files are read under the lock, and
    // split into lines after it, so that raises and clears from other
    // threads do not wait for that.
    QByteArray files[2];
    {
        QMutexLocker lock(&m_lock);
        const QString paths[2] = {m_logPath + BACKUP_SUFFIX, m_logPath};
        for (int i = 0; i < 2; ++i) {
            // A file that cannot be opened, such as a backup not made yet, simply adds no lines.
            QFile file(paths[i]);
            if (file.open(QIODevice::ReadOnly))
                files[i] = file.readAll();
        }
    }
    QStringList lines;
    lines.reserve(files[0].count('\n') + files[1].count('\n') + 2);
    for (const QByteArray& bytes : files) {
        // Line by line from the bytes: no copy of the whole text between.
        const char* const data = bytes.constData();
        qsizetype start = 0;
        while (start < bytes.size()) {
            // For "a\r\nb" the first pass finds the line feed at 2, drops the carriage return and
            // adds "a"; the second finds none and takes the rest, "b". An empty line stays as an
            // empty string, and end > start keeps the look back inside the line.
            qsizetype end = bytes.indexOf('\n', start);
            const qsizetype next = end < 0 ? bytes.size() : end + 1;
            if (end < 0)
                end = bytes.size();
            if (end > start && data[end - 1] == '\r')
                --end;
            lines.append(VNUTFCodec::fromBytes(data + start, int(end - start)));
            start = next;
        }
    }
    return lines;
}

// ---- Buzzer ----------------------------------------------------------------------------------

void VNAlarmManager::silence()
{
    QMutexLocker out(&m_outputLock);
    if (VNAbstractSignal* buzzer = m_buzzer.data())
        buzzer->setValue(0.0, 1);
    // Only the moment is kept; the alarms stay active. A later new alarm sounds the buzzer without
    // waiting for SILENCE_MS.
    m_silencedAt = now();
}

void VNAlarmManager::checkSilence()
{
    if (!isAlarming())
        return;
    QMutexLocker out(&m_outputLock);
    VNAbstractSignal* buzzer = m_buzzer.data();
    // A negative m_silencedAt means never silenced. Silenced at 1000, the buzzer stays quiet up to
    // and including 31000 and may sound from 31001.
    if (buzzer && (m_silencedAt < 0 || now() - m_silencedAt > SILENCE_MS))
        buzzer->Continue();
}

// ---- Mail ------------------------------------------------------------------------------------

VNSmtp* VNAlarmManager::mailer() const
{
    return m_mailInterface ? qobject_cast<VNSmtp*>(m_mailInterface->interface()) : nullptr;
}

int VNAlarmManager::waitingMail() const
{
    QMutexLocker lock(&m_mailLock);
    return int(m_mailQueue.size());
}

void VNAlarmManager::setMailTiming(int firstRetryMs, int longestRetryMs, int foldMs)
{
    QMutexLocker lock(&m_mailLock);
    m_mailFirstRetryMs = firstRetryMs;
    m_mailLongestRetryMs = longestRetryMs;
    m_mailFoldMs = foldMs;
    // The timer also paces the retries, so it must tick at least as often as the first pause: 200
    // ms gives a 200 ms tick, 5000 ms leaves it at 1000. A QTimer may only be changed in its own
    // thread, so call this in the manager's.
    m_mailTimer->setInterval(qMin(MAIL_TICK_MS, firstRetryMs));
}

void VNAlarmManager::queueMail(const QString& tail, const QString& entry)
{
    if (!m_mailInterface)
        return;
    {
        QMutexLocker lock(&m_mailLock);
        const qint64 t = m_monotonic.elapsed();
        // Forgets mails older than the folding window, which keeps the table small and lets such
        // alarms be mailed at once again.
        for (auto it = m_lastMailed.begin(); it != m_lastMailed.end();) {
            if (t - it.value() >= m_mailFoldMs)
                it = m_lastMailed.erase(it);
            else
                ++it;
        }
        // A mail of this alarm still waiting counts the raise.
        for (Mail& mail : m_mailQueue) {
            // The mail in flight is passed over: its text has already been handed to the client,
            // so a raise counted there would never be reported.
            if (mail.tail == tail && mail.id != m_mailInFlight) {
                ++mail.raises;
                mail.lastEntry = entry;
                return;
            }
        }
        const auto last = m_lastMailed.constFind(tail);
        // With a window of 300000, an alarm mailed at 10000 and raised again at 60000 is due at
        // 310000; a further raise at 70000 only brings that mail's count to 2.
        const qint64 due = last == m_lastMailed.cend() ? t : last.value() + m_mailFoldMs;
        if (m_mailQueue.size() >= MAIL_QUEUE_LIMIT) {
            // The mail being sent must stay in the queue for mailEnded to find, so if it is the
            // first the one behind it is dropped.
            const qsizetype oldest = !m_mailQueue.isEmpty() && m_mailQueue.constFirst().id == m_mailInFlight ? 1 : 0;
            if (oldest < m_mailQueue.size()) {
                VN_WARNING("Alarm mail: %d mails wait; the oldest is dropped: %s", MAIL_QUEUE_LIMIT,
                           VN_CSTR(m_mailQueue.at(oldest).entry));
                m_mailQueue.removeAt(oldest);
            }
        }
        m_mailQueue << Mail{m_nextMailId++, tail, entry, entry, 1, due};
    }
    // Raises come from any thread, but the client belongs to the manager's, so the sending is
    // handed over to its event loop.
    QMetaObject::invokeMethod(this, &VNAlarmManager::sendWaitingMail, Qt::QueuedConnection);
}

void VNAlarmManager::sendWaitingMail()
{
    VNSmtp* smtp = mailer();
    QMutexLocker lock(&m_mailLock);
    // An empty queue does not stop the timer while a dialogue is open, since the check for a
    // silent server below depends on it.
    if (!smtp || (m_mailQueue.isEmpty() && !m_mailInFlight)) {
        m_mailQueue.clear();
        m_mailTimer->stop();
        return;
    }
    if (!m_mailTimer->isActive())
        m_mailTimer->start();
    const qint64 t = m_monotonic.elapsed();
    // Ids start at 1, so 0 means no dialogue is open. Only mailEnded resets it; until then nothing
    // else is sent and each tick just watches for a server silent too long.
    if (m_mailInFlight) {
        if (smtp->isBusy() && smtp->silentMs() > smtp->silenceLimitMs())
            smtp->abandon();
        return;
    }
    if (t < m_mailRetryAt)
        return;
    // Mails not yet due are skipped, so a folded one at the front does not hold up those behind
    // it. At most one is tried per call; if send refuses, it stays queued for the next tick.
    for (const Mail& mail : std::as_const(m_mailQueue)) {
        if (mail.dueAt > t)
            continue;
        QString body = mail.entry;
        if (mail.raises > 1)
            body += QStringLiteral("\nRaised %1 times, the last at %2.").arg(mail.raises).arg(mail.lastEntry.section(TAB, 0, 0));
        if (smtp->send(body)) {
            m_mailInFlight = mail.id;
            // The window counts from the start of sending, whether or not the dialogue succeeds.
            m_lastMailed.insert(mail.tail, t);
        }
        return;
    }
}

void VNAlarmManager::mailEnded(bool delivered, bool refused, const QString& reason)
{
    {
        QMutexLocker lock(&m_mailLock);
        const quint64 id = m_mailInFlight;
        m_mailInFlight = 0;
        // Found again by id, because the queue may have grown or lost its oldest mail during the
        // dialogue. It stays -1 if no queued mail has that id.
        qsizetype index = -1;
        for (qsizetype i = 0; i < m_mailQueue.size(); ++i)
            if (m_mailQueue.at(i).id == id)
                index = i;
        if (refused)
            VN_WARNING("Alarm mail dropped (%s): %s; %d waiting", VN_CSTR(reason),
                       index >= 0 ? VN_CSTR(m_mailQueue.at(index).entry) : "", int(m_mailQueue.size()) - (index >= 0));
        if (delivered || refused) {
            // The server answers: the next mail goes out at once.
            if (index >= 0)
                m_mailQueue.removeAt(index);
            m_mailPause = 0;
            m_mailRetryAt = 0;
        } else {
            // With the default times the pauses are 5, 10, 20, 40, 80 and 160 s, then 300 s, as
            // 320 would pass the limit. The mail keeps its place in the queue.
            m_mailPause = m_mailPause ? qMin(2 * m_mailPause, m_mailLongestRetryMs) : m_mailFirstRetryMs;
            m_mailRetryAt = m_monotonic.elapsed() + m_mailPause;
            VN_WARNING("Alarm mail not sent (%s): %s; tried again in %.1f s, %d waiting", VN_CSTR(reason),
                       index >= 0 ? VN_CSTR(m_mailQueue.at(index).entry) : "", m_mailPause / 1000.0,
                       int(m_mailQueue.size()));
        }
    }
    // Called after the block has released m_mailLock, which sendWaitingMail takes itself.
    sendWaitingMail();
}

// ---- Troubleshooting -------------------------------------------------------------------------

void VNAlarmManager::setPageShower(PageShower shower)
{
    QMutexLocker lock(&s_showerMutex);
    s_pageShower = std::move(shower);
}

void VNAlarmManager::troubleshoot(QWidget* parent, const QString& uid, const QString& alarmType, bool whileActive)
{
    VNAlarmManager* global = getInstance();
    // Pages listed for this very alarm, "UID.TYPE", come before those for the type alone. The
    // lists are the global manager's, while the active set checked below is this manager's own.
    QStringList pages = global->getTroubleshootingList(uid + QLatin1Char('.') + alarmType);
    if (pages.isEmpty())
        pages = global->getTroubleshootingList(alarmType);
    const QString tail = cleanText(uid) + TAB + cleanText(alarmType);
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    for (const QString& page : std::as_const(pages)) {
        bool next;
        if (page.endsWith(QLatin1String(".txt"))) {
            // If the file cannot be opened, its name is shown in place of its text. Otherwise the
            // text ends at the first NUL byte and is read as Latin-1.
            QString text = page;
            QFile file(page);
            if (file.open(QIODevice::ReadOnly)) {
                QByteArray bytes = file.readAll();
                const qsizetype nul = bytes.indexOf('\0');
                if (nul >= 0)
                    bytes.truncate(nul);
                text = QString::fromLatin1(bytes);
            }
            next = showPage(parent, alarmType, text, QPixmap());
        } else {
            // A QPixmap needs a GUI application; without one an empty picture is passed.
            next = showPage(parent, alarmType, QString(), gui ? QPixmap(page) : QPixmap());
        }
        if (!next)
            return;
        if (whileActive && !getActiveTails().contains(tail))
            return;
    }
}

void VNAlarmManager::troubleshoot(QWidget* parent)
{
    // Runs over a copy of the tails and passes false, so an alarm that clears meanwhile still
    // shows its pages. "Done" ends the pages of one alarm only and the next alarm follows.
    for (const QString& tail : getActiveTails()) {
        const qsizetype tab = tail.indexOf(TAB);
        troubleshoot(parent, tail.left(tab), tail.mid(tab + 1), false);
    }
}

// ---- Message log -----------------------------------------------------------------------------

void VNAlarmManager::saveMessage(QtMsgType type, QByteArray message)
{
    // Waited for: its holders take no other lock under it (a line written
    // to a file), and a line is never written beside another.
    MutexTryLocker lock(&m_messageLock, this, MutexTryLocker::DefaultTimeout, MutexTryLocker::OnTimeout::WaitOn);
    // Checked before writing, so the line that passes the limit stays in the old file and the next
    // call moves it away.
    QFileInfo info(m_messageLogPath);
    if (info.exists() && info.size() > MESSAGE_LOG_LIMIT) {
        const QString backup = m_messageLogPath + MESSAGE_BACKUP_SUFFIX;
        QFile::remove(backup);
        QFile::rename(m_messageLogPath, backup);
    }
    const qint64 t = now();
    for (auto it = m_repeatFilter.begin(); it != m_repeatFilter.end();) {
        if (t - it.value() > MESSAGE_REPEAT_MS)
            it = m_repeatFilter.erase(it);
        else
            ++it;
    }
    // The text alone is compared, not the level. Each repeat renews the time, so a message at 0,
    // 4000 and 8000 is written once and appears again only if it comes after 13000.
    if (auto it = m_repeatFilter.find(message); it != m_repeatFilter.end()) {
        it.value() = t;
        return;
    }
    m_repeatFilter.insert(message, t);
    QFile log(m_messageLogPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss ")).toLatin1() +
                                levelTag(type) + message + '\n';
        log.write(line);
        log.close();
    }
    // Comes after the log is closed, so the line is in the file before the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace VNModel
