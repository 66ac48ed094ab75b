// The alarms of one unit: the set of active alarms, the alarm log with its
// one backup generation, the beeper priority and the buzzer, alarm e-mail,
// the troubleshooting pages of an alarm and the message-log writer.
//
// Every unit owns one manager named after the unit, made and deleted with
// it (ofUnit); the global manager (empty name, getInstance) takes the alarms
// of status objects that belong to no unit and holds the troubleshooting
// page lists of every manager.
//
// An alarm is active from its raise (saveLog) to its clear (restoreLog). It
// is identified by its tail: the UID, a TAB and the alarm type, compared
// whole. Its entry text is the raise's local time "dd.MM.yyyy-hh:mm:ss", a
// TAB and the tail. Every raise and clear appends one line to the alarm log
// (hal_cfg "alarm_log", "/var/log/alarm" on the instrument):
//   raise   TIME TAB UID TAB TYPE
//   clear   TIME TAB UID TAB "Restored: " TYPE
// A log grown past 2 MiB becomes the backup (".b" appended). Carriage
// returns and line feeds inside a UID or type are turned into blanks, so no
// alarm can write a line of its own; a TAB stays as it is.
//
// The buzzer ("buzzer", on the GPIO HAL "gpio162") sounds while alarms are
// active, the more of each cycle the higher the priority ("Beeper.Period",
// the largest active priority, 0 for none or only negative ones).
//
// Threads: raises and clears come from any thread (status words and devices
// in their unit's thread, conditions queued into the manager's). One lock
// guards the active set, the log write and its rotation; readers get a copy.
// The beeper, the buzzer, onAlarm and the mail go out after that lock is
// released.
//
// Mail: each new alarm waits in order (at most 100; when more come the
// oldest is dropped, and that is logged) and leaves the queue once the
// server has taken it, or has refused it for good (5xx to the message:
// dropped, and that is logged with the server's reply). A failed dialogue
// is logged and tried again after a pause that doubles from 5 s up to
// 5 min. An alarm raised again within
// 5 min of its last mail is not mailed again at once: its raises are counted
// in one mail sent when the 5 min are over. The client is used only in the
// manager's thread.
#pragma once

#include "MutexTryLocker.h"
#include "VNStatus.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class QTimer;
class QWidget;

namespace VNModel {

class VNAbstractSignal;
class VNAbstractUnit;
class VNInterface;
class VNSmtp;

class VNAlarmManager : public VNStatus, public VNAlarmReceiver
{
    Q_OBJECT

public:
    // Bytes after which the alarm log becomes its backup.
    static constexpr qint64 ALARM_LOG_LIMIT = 2097152;
    // Bytes after which the message log becomes its backup.
    static constexpr qint64 MESSAGE_LOG_LIMIT = 9437184;
    // A message repeated within this many milliseconds is written once.
    static constexpr qint64 MESSAGE_REPEAT_MS = 5000;
    // Milliseconds after a silence before checkSilence sounds again.
    static constexpr qint64 SILENCE_MS = 30000;
    // Mails kept until the server takes them.
    static constexpr int MAIL_QUEUE_LIMIT = 100;
    // Milliseconds between looks at the waiting mail.
    static constexpr int MAIL_TICK_MS = 1000;
    // Pause after a failed mail, doubled after each further failure.
    static constexpr int MAIL_FIRST_RETRY_MS = 5000;
    static constexpr int MAIL_LONGEST_RETRY_MS = 300000;
    // Raises of one alarm within this long of its last mail share one mail.
    static constexpr int MAIL_FOLD_MS = 300000;

    // The global manager, made on the first call.
    static VNAlarmManager* getInstance();
    // The manager of a unit; the global one for null or a unit without one.
    static VNAlarmManager* ofUnit(const VNAbstractUnit* unit);
    // A unit's manager is made by its constructor and deleted by its
    // destructor.
    static void attach(const VNAbstractUnit* unit, const QString& name);
    static void detach(const VNAbstractUnit* unit);

    explicit VNAlarmManager(const QString& uid);
    ~VNAlarmManager() override;

    // The largest active priority (0 for none or only negative ones), also
    // written to the beeper period.
    int getPriority();
    // Buzzer off until the next new alarm (or checkSilence).
    void silence();
    // Sounds the buzzer again when alarms are active and the last silence
    // is more than 30 s old.
    void checkSilence();
    // The lines of the backup log, then those of the log, oldest first.
    QStringList getHistoricAlarms() const;
    QString getFilePath() const { return m_logPath; }
    QString getMessageLogPath() const { return m_messageLogPath; }

    // A copy of the active set: entry text to priority, in text order.
    QMap<QString, int> getActiveAlarms() const;
    // The tails (UID TAB type) of the active set, in entry order.
    QStringList getActiveTails() const;
    bool isAlarming() const;

    // Shows the troubleshooting pages of one alarm (whileActive: stops once
    // the alarm has cleared), or of every active alarm in turn.
    void troubleshoot(QWidget* parent, const QString& uid, const QString& alarmType, bool whileActive);
    void troubleshoot(QWidget* parent);
    // Shows one page: caption, text (empty for a picture page), picture;
    // true for "Next", false for "Done". Tests put their own in place; null
    // restores the message box.
    using PageShower = std::function<bool(QWidget* parent, const QString& caption, const QString& text,
                                          const QPixmap& picture)>;
    static void setPageShower(PageShower shower);

    // The signals that drive the buzzer (null once destroyed).
    VNAbstractSignal* beeperPeriod() const;
    VNAbstractSignal* buzzer() const;
    // The mail client, when "smtp" described one.
    VNSmtp* mailer() const;
    int waitingMail() const;
    // Tests shorten the pauses and the folding window.
    void setMailTiming(int firstRetryMs, int longestRetryMs, int foldMs);

    // The millisecond clock of the message repeat filter and the silence
    // (tests put their own in place; null restores the monotonic clock).
    void setClock(std::function<qint64()> clock);
    // Where messages go ("errors.log" in the working directory by default).
    void setMessageLogPath(const QString& path);

signals:
    void onAlarm(bool active);

public slots:
    void saveMessage(QtMsgType type, QByteArray message);
    void saveLog(const QString& uid, const QString& alarmType, int level) override;
    void restoreLog(const QString& uid, const QString& alarmType) override;
    void saveSignalLog(const QString& alarmType, int level);
    void restoreSignalLog(const QString& alarmType);
    void syncAlarms(QStringList alarms);

private slots:
    void sendWaitingMail();
    void mailEnded(bool delivered, bool refused, const QString& reason);

private:
    static QString cleanText(const QString& text);
    static QString timeStamp();
    static QString tailOf(const QString& entry);
    // With m_lock held: appends one line to the alarm log and rotates it.
    void writeLogLine(const QString& line);
    // Beeper to the active priority; the buzzer sounds for a new alarm or
    // goes quiet when nothing is active.
    void updateOutputs(bool sound);
    int activePriority() const;
    void queueMail(const QString& tail, const QString& entry);
    qint64 now() const;
    QString senderUid() const;

    mutable QMutex m_lock;
    QMap<QString, int> m_active;
    QString m_logPath;
    bool m_logWarned = false;

    // Serialises the beeper and buzzer updates of concurrent callers.
    QMutex m_outputLock;
    QPointer<VNAbstractSignal> m_beeperPeriod;
    QPointer<VNAbstractSignal> m_buzzer;
    qint64 m_silencedAt = -1;

    QPointer<VNInterface> m_mailInterface;
    mutable QMutex m_mailLock;
    struct Mail
    {
        quint64 id;
        QString tail;
        QString entry;      // of the first raise
        QString lastEntry;  // of the latest raise
        int raises;
        qint64 dueAt;       // mail clock
    };
    QList<Mail> m_mailQueue;
    quint64 m_nextMailId = 1;
    quint64 m_mailInFlight = 0;
    qint64 m_mailRetryAt = 0;
    int m_mailPause = 0;
    int m_mailFirstRetryMs = MAIL_FIRST_RETRY_MS;
    int m_mailLongestRetryMs = MAIL_LONGEST_RETRY_MS;
    int m_mailFoldMs = MAIL_FOLD_MS;
    QHash<QString, qint64> m_lastMailed;  // tail to the start of its last mail
    QTimer* m_mailTimer = nullptr;

    QSmartMutex m_messageLock;
    QString m_messageLogPath;
    QMap<QByteArray, qint64> m_repeatFilter;
    std::function<qint64()> m_clock;
    QElapsedTimer m_monotonic;
};

} // namespace VNModel
