// Signals: the live, named quantities of the model. A signal is a value with,
// in addition, a place in the program-wide registry by name, an optional
// equation with its current sequence step, an inverse equation, a slew rate,
// conditions, periodic sampling on the signal clock, a calibration or profile
// table and a history buffer with its log file.
//
// Names. A signal has two dotted paths: its uid (for a device signal the
// device UID, "." and the signal's own name) and its name (the device
// nickname, "." and the own name). The name is the signal's key in the
// registry; getUID and getName cut either path at its last ".".
//
// Registry. Every registered signal is entered under its name. The registry
// is guarded by its own read/write lock: registration, renaming and removal
// take it for writing, the static lookups for reading, so signals may be
// made, renamed, found and destroyed from any thread. The name and uid texts
// are only changed under that lock. A signal with the flag VF_SIGNAL (0x8000)
// is never entered.
//
// Clock lists. ms_timers (timed signals) and ms_slews (signals with a pending
// slew) are changed only while holding the class lock VNValue::ms_mutex,
// which the signal clock holds while it walks them.
//
// Destruction withdraws the signal from everything that refers to it: its
// dependents and listeners, its source's dependents (a follower too), the
// registry and both clock lists.
//
// Lock order. The signals form a graph from sources to dependents, and a
// thread that holds one signal's lock takes another's only downstream: a
// change is published to the dependents (and to the owners of the conditions
// that listen) under the lock of the signal that changed, as a unit's pass
// reads a sensor and publishes down its chain. Nothing goes the other way
// under a lock: a set passed back through an inverse or a link to the source
// is passed on after the signal has let go of its own lock, and the lists of
// dependents and listeners have a small lock of their own, held across no
// call, so an equation, an inverse or a condition that is made or released
// never waits for the signals it reads. A walk over those lists (publish, a
// source that goes) marks each call it makes into a linked signal; a signal
// that goes first leaves every list that leads to it and waits for the calls
// under way into it to end, and only then takes its own lock.
#pragma once

#include "VNRange.h"
#include "VNValue.h"

#include <atomic>
#include <limits>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRectF>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNAdvancedTerm;
class VNBasicTerm;
class VNCollection;
class VNCondition;
class VNConditionalRange;
class VNPairedRange;
class VNProfile;
class VNProfileStructure;
class VNScriptLocator;
class VNSignalHal;

// Edit distance of two texts: insertion and deletion cost 1, substitution 2,
// characters compared as 16-bit units. Works in storage of its own sized to
// the texts, so it takes texts of any length and is safe from any thread.
int EditDistance(const QString& a, const QString& b);

class VNAbstractSignal : public VNValue
{
    Q_OBJECT

public:
    // ---- Construction --------------------------------------------------------------
    // From a name, a format head (without its parentheses) and an equation. A
    // null equation text makes an unregistered signal without equation.
    VNAbstractSignal(QObject* parent, const QString& name, const QString& format, const QString& equation);
    // From a complete definition line; the parse result goes to *result when
    // result is not null. Registered only when the result is above 0.
    VNAbstractSignal(QObject* parent, const QString& name, const QString& definition, int* result);
    // A hardware-bound signal: devices pass "nickname.own" as name,
    // "UID.own" as uid and flags 512.
    VNAbstractSignal(QObject* parent, const QString& name, const QString& uid, const QString& format,
                     const QString& equation, VNSignalHal* hal, int flags);
    // A follower of source: unregistered, with the given format; it takes the
    // source's value and is updated with every change of the source.
    VNAbstractSignal(QObject* parent, VNFormat* format, VNAbstractSignal* source);
    ~VNAbstractSignal() override;

    // ---- Registry and names -----------------------------------------------------------
    // Enters the signal under its name, replacing any signal under that key.
    void registerSignal();
    // Withdraws the signal from its dependents, listeners, source, the
    // registry and the timer list.
    void unregisterSignal();

    // Exact lookup: the key, else the first signal (key order) whose uid or
    // name is text, else the first whose uid ends with "." and text. Null for
    // an empty text or when nothing matches.
    static VNAbstractSignal* getSignal(const QString& text);
    // getSignal, else the registered signal whose key is nearest to text by
    // edit distance (the first in key order on a tie). Null only when the
    // registry is empty.
    static VNAbstractSignal* findSignal(const QString& text);
    // All registered signals in key order, or those whose Qt parent is parent.
    static QList<VNAbstractSignal*> getSignals(QObject* parent = nullptr);

    // Parts of the uid / name: 0 whole, 1 before the last ".", 2 after it
    // (both the whole text without a "."), 3 up to and including the last "."
    // followed by the type abbreviation of the signal's format.
    QString getUID(NameFormat_t format);
    QString getName(NameFormat_t format) override;
    // Replaces the whole name (0), its device part (1) or its signal part (2);
    // 3 keeps it. The registry entry follows the new name.
    void changeName(const QString& text, NameFormat_t format);

    // m_source, else the first source the equation reads, else null.
    QObject* getSource();
    // Drops every reference to s from the equation and the inverse, and the
    // source when it is s.
    void unregisterSource(VNAbstractSignal* s);

    // ---- Dependents, timers and sequence steps -----------------------------------------
    // Adds s to the signals updated after every change of this one (never
    // this signal itself, never twice); unregisterDependent removes it.
    void registerDependent(VNAbstractSignal* s);
    void unregisterDependent(VNAbstractSignal* s);
    QList<VNAbstractSignal*> getDependents();
    // Enters / leaves the list of timed signals sampled by the clock.
    void registerTimer();
    void unregisterTimer();
    bool isTimer() const;
    bool isSlewing() const;
    // Whether term is the first node of the equation or follows it in its chain.
    bool contains(VNBasicTerm* term);
    // Makes step the current sequence step; null stops the signal and goes
    // back to the equation's first node.
    void setSequenceStep(VNBasicTerm* step);
    VNBasicTerm* getSequenceStep() const { return m_step; }

    // ---- Fields for the equation nodes -------------------------------------------------
    VNAdvancedTerm* getEquationTerm() const { return m_equation; }
    VNAdvancedTerm* getInverseTerm() const { return m_inverse; }
    // The free variable x of the function call being evaluated in the
    // equation; the function nodes set it before each use.
    double getFreeVariable() const { return m_freeVariable; }
    void setFreeVariable(double x) { m_freeVariable = x; }
    QString getDefinition() const { return m_definition; }

    // ---- Equation, inverse and coefficients ------------------------------------------------
    // A non-empty text is parsed as the inverse (its parse result; a failed
    // parse leaves none); an empty text derives the inverse from the
    // equation (1, or -1 when it cannot, also without an equation).
    int makeInverse(const QString& text);
    QString getInverse();
    // Coefficient n (0 constant, 1 linear) of the equation for signal, then
    // the signal re-evaluated from its source.
    void changeCoefficient(double value, int n, VNAbstractSignal* signal);
    double getCoefficient(int n, VNAbstractSignal* signal);
    // Folds the format's scale and offset into coefficients 1 and 0.
    void updateCoefficientsFromFormat();
    // Replaces the equation by its derivative with respect to value.
    void derivate(VNValue* value);
    // The ranges the equation's sources can take for this signal's range
    // (or the alternatives of range, this signal made their target). The
    // alternatives are worked out in range, which keeps owning them.
    QList<VNPairedRange*> synthesizeRange(VNConditionalRange& range);
    // [minimum, maximum], narrowed to the values of the calibration table.
    VNRange getFullRange();

    // ---- Conditions ------------------------------------------------------------------------
    // Adds or re-parses the condition name (an empty equation: name is a
    // whole condition line). Returns the parse result; 0 when the class lock
    // could not be had within 10 s. A condition that does not parse is
    // dropped.
    int addCondition(const QString& name, const QString& alarm, const QString& equation, const QString& output);
    VNCondition* findCondition(const QString& name);
    QList<VNCondition*> getConditions() const { return m_conditions; }
    // Conditions of other signals that read this one.
    void registerCondition(VNBasicTerm* term);
    void unregisterCondition(VNBasicTerm* term);
    QList<VNBasicTerm*> getListeners() const;
    // A signal that condition reads changed: the condition (one of this
    // signal's) is evaluated again under this signal's lock. From source's
    // publish: only while source still lists it (it is released under this
    // signal's lock, after it has left those lists).
    void reEvaluateCondition(VNAbstractSignal* source, VNBasicTerm* condition);
    void clearConditions();
    bool isInterlocked();
    // A value made with a placeholder (a loop's set point, 0 until the loop
    // file, a user, a command or a sweep gives one) awaits its first value:
    // the panel shows "---" for it meanwhile. Any value set or published
    // ends the wait.
    void setAwaitingValue(bool awaiting) { m_awaitingValue = awaiting; }
    bool isAwaitingValue() const { return m_awaitingValue; }
    bool isAlarmed();
    void setActiveControl(VNValue* value);

    // ---- Script lines and saved state ------------------------------------------------------
    // The signal as a definition line: head, ":=", calibration table,
    // equation, then the inverse and the conditions on lines of their own.
    QString getEquation(bool head, bool html, bool values);
    // Walks a definition line for the code editor; the end, or the failing
    // position negated.
    static int getScriptType(const QString& text, int position, VNScriptLocator* locator);
    // One line "name,uid,format,equation,max,min,calibration,history\n";
    // with write also stored in the saved-state file.
    QString save(bool write);
    // Implements text, or with an empty text the first word of the saved-state
    // file (the uid followed by ".cfg") when there is one.
    void load(const QString& text);
    void erase();
    static void eraseAll();
    // The saved-state file's path in the working directory; empty when the
    // uid cannot be a file name there.
    QString getStateFile();
    bool changeUnits(const QString& name, bool force);
    VNFormat* getScaledUnits();
    // A signal name as a file name: characters other than letters, digits,
    // "." "_" "-" and " " become "_"; empty (refused) for a name holding
    // "..", or one that is empty or "." afterwards.
    static QString safeFileName(const QString& name);

    // ---- History and logging ---------------------------------------------------------------
    void setBufferDepth(unsigned int depth);
    // file: a plain name in the working folder.
    void startLogging(VNProfileStructure* structure, const QString& file);
    // file: a plain name in a folder the program chose (a unit's log folder).
    void startLogging(VNProfileStructure* structure, const QDir& directory, const QString& file);
    void stopLogging();
    bool isLogging();
    QString getLogFile();
    VNProfile* getHistory(bool create);
    // Forgets the samples kept so far (the log file stays as it is): window
    // statistics over the signal start again from its next sample.
    void clearHistory();
    // Starts the filters of the signal's equation again: the samples it
    // keeps of its operands (a median, an average, a low-pass filter) are
    // forgotten, so that its next value comes from its next reading alone.
    // The signal's own history stays (clearHistory forgets that).
    void restartFilters();
    bool getLogs(const QString& file);
    int Recalculate(VNProfile* profile);
    void saveValue();
    QRectF getBoundary();

    // ---- Value flow ------------------------------------------------------------------------
    // The funnel of every change: condition pass, range check, the value
    // stored when it differs by 1e-11 or more, then publishing (history
    // sample, dependents, listeners, onChange, newScaledReading, write-only
    // hardware), also when the value did not change.
    void changeValue(double x);
    // The condition pass from start with x, then the range check; stores a
    // result that differs from the value (and leaves the signal changing,
    // true) or clears the changing mark (false). Publishes nothing.
    bool verifyConditions(double x, int start);
    // A forced value from text in the signal's format; false when it does
    // not parse.
    bool Convert(const QString& text);
    // Value and last sample time 0.
    void clear();
    // Publishes the current value.
    void onSignalChanged();
    // "low" / "high" out of range, the name of the interlock in force,
    // "Unknown" for a stale index, else empty.
    QString getStatus();
    // Active: the active control above 1e-11, without one m_active.
    bool isActive();
    // A HAL, the write enable on, and of R and W only W.
    bool isWriteOnly() const;
    // The current step's estimate for reference x with signal standing in.
    double estimateValue(double x, VNAbstractSignal* signal, double shift);
    // Reads of the history; without one the value (or x).
    double getValueByReference(double x);
    double getPreviousReference(double x);
    double getNextReference(double x);
    // Mean of the history's samples of the last ms of model time.
    double getAverage(double ms);
    // Set-point link: setValue is forwarded to it (flag 8 sets the signal
    // itself). Cleared when the linked value is destroyed.
    void setLink(VNValue* link);
    VNValue* getLink() const { return m_link.data(); }
    VNValue* getActiveControl() const { return m_activeControl.data(); }
    double getSlewTarget() const { return m_slewTarget; }
    double getResult() const { return m_result; }
    int getElapsed() const { return m_elapsed; }
    qint64 getNextRefresh() const { return m_nextRefresh; }
    int getActiveCondition() const { return m_activeCondition; }
    bool isChanging() const { return m_changing; }
    double getLastSampleTime() const { return m_lastSampleTime; }

    // ---- Clock ---------------------------------------------------------------------------
    // Model time in ms and model date and time. Without "-warp" the model
    // time is the system clock as the model sees it: it follows the wall
    // clock forward but never steps back with it.
    static qint64 getCurrentMSecs();
    static QDateTime getCurrentTimeStamp();
    // One tick of the signal clock: advances the model time (by 10 ms times
    // the warp factor with "-warp", else to the whole second of the model
    // time) and runs processClock with it.
    static void timeScan();
    // With "-warp": moves the model time on by exactly ms, in steps no
    // longer than a tick's, running processClock after each (the self-test
    // runner drives the clock this way while it holds it). Nothing without
    // "-warp".
    static void advanceSimulatedTime(qint64 ms);
    // The clock's work at model time now, under the class lock: timed
    // signals, slewing signals, then the equations waiting in a delay. A
    // tick that cannot get the class lock in 200 ms does nothing.
    static void processClock(qint64 now);
    // The elapsed-time profile has run past its table's last reference.
    bool Done();
    // Parses the slew rate (value units per second) from position; an empty
    // text removes it (result 0).
    int setSlewRate(const QString& text, int position);
    VNAdvancedTerm* getSlewRateTerm() const { return m_slewRate; }
    // One slew step toward m_slewTarget at model time now; lands on the
    // target when it is within reach, and leaves the slew list.
    void calculateSlew(qint64 now);
    // The equation's first operator is replace; false for "->" and without
    // an equation.
    bool isNotSequence();

    // ---- Virtual operations -------------------------------------------------------------
    using VNValue::Implement;
    int Implement(const QString& text, int pos, VNCollection* collection) override;
    using VNValue::getValue;
    using VNValue::refresh;
    double getValue(int n) override;
    void Stop(bool reset) override;
    int Continue() override;
    int Reset(double x) override;
    QString getDescription() override;

    virtual QDateTime getTimestamp();
    virtual qint64 getAge();
    virtual QString getCalibrationFile(bool relative);
    virtual int updateCalibration(const QString& file, VNProfileStructure* structure, const QString& column,
                                  const QString& signal);
    // The signal's own calibration table; null without one.
    VNProfile* getCalibrationTable() const { return m_calibration; }
    virtual bool writeHardware();

    // "Full Name", "Device Name", "Signal Name", "Unit Type": the names of
    // the values of NameFormat_t, in value order.
    static const QStringList ms_signalNameTypes;

signals:
    void newScaledReading(double value);
    void generateCondition(QString message, int level);
    void restoreCondition(QString message);
    void updateStatus(bool active, int elapsed);

public slots:
    bool setNewValue(double newValue);
    int setData(const QString& value, int flags = 1) override;
    int setValue(double value, int flags = 0) override;
    int updateValue(double newValue) override;
    int updateData(const QString& newValue) override;
    int refreshValue(double value) override;
    int refreshData(const QString& value) override;
    bool readHardware() override;
    void setInterval(int ms) override;
    virtual void updateActive(int active);
    void updateOnChange(double newValue);
    void updateDelayedValue(double newValue);
    void refresh(qint64 currentTime);
    void setPercentage(double min, double max);
    void onConditionChanged(VNCondition* condition);

protected:
    // Sets m_name and moves the registry entry to it (a signal with the flag
    // VF_SIGNAL is not entered).
    void rename(const QString& name);
    // Joins / leaves ms_slews (each signal at most once).
    void joinSlews();
    void leaveSlews();

    // The collection a parent stands for when names are resolved: a table
    // structure, else none.
    static VNCollection* resolvingCollection(QObject* parent);

    // ---- Value flow helpers ----
    // Publishing: stamps, history sample, dependents, listeners, onChange,
    // newScaledReading, write-only hardware.
    void publish();
    // After a hardware write that failed: the value goes back to before; -1.
    int failedWrite(double before);
    // The condition pass from start with v (sets m_activeCondition -1 and
    // the changing mark) and the range check.
    double conditionPass(double v, int start);
    double rangeCheck(double v);
    // Step of the condition pass for condition index: its result for v.
    double applyCondition(int index, double v);
    QString conditionName(int index);
    // History: a sample at model time t (replacing the newest when t is the
    // last sample time), an event at the current model time.
    void recordSample(double value, double t);
    void addHistoryEvent(const QString& text);
    // The active control 1.0 / 0.0, or m_active.
    void setActiveState(bool on);
    // Step a set point may move at once under the slew rate.
    double allowedSlewStep();
    // The value as the format shows it (x without a format).
    double formatScaled(double x) const;
    // The companion's read key gets number, then the companion reads.
    void writeCompanion(VNSignalHal* hal, double number);
    // A history made as the signal makes it: its format, "Date_ms"
    // references, linear interpolation.
    VNProfile* makeHistory();
    // Stores x in value without telling anyone (an interlock's set point
    // handed to the source).
    static void storeQuietly(VNValue* value, double x);
    // The calibration table made when missing: the signal's format, no
    // reference format, linear interpolation.
    VNProfile* makeCalibration();
    // Registers / withdraws condition c as a listener of every signal its
    // equation reads (a condition reading the free variable x stays out).
    static void listenTo(VNBasicTerm* c);
    static void stopListening(VNBasicTerm* c);
    // Waits up to ms for a change in another thread to end; false when it
    // did not end in time.
    bool waitForChange(int ms);

    // The format head of a constructor and the default format of its type.
    void applyFormatHead(const QString& format);
    // The name and uid under the registry lock.
    QString nameText() const;
    QString uidText() const;
    // A part of path (see getName).
    QString pathPart(const QString& path, NameFormat_t format);

    QString m_uid;
    QString m_name;
    QString m_definition;
    VNProfile* m_history = nullptr;     // owned
    VNProfile* m_calibration = nullptr; // owned
    // The dependents and listeners are changed from any thread; they have a
    // lock of their own, held only to change or copy them, never while
    // calling them (see the lock order above).
    mutable QMutex m_linksMutex;
    QList<VNAbstractSignal*> m_dependents;
    QList<VNCondition*> m_conditions;   // owned
    // A condition of another signal that reads this one, and that signal
    // (null for a listener of no signal, which is called as it is).
    struct Listener {
        VNAbstractSignal* owner;
        VNBasicTerm* term;
        bool operator==(const Listener& other) const { return owner == other.owner && term == other.term; }
    };
    QList<Listener> m_listeners;        // not owned
    VNAdvancedTerm* m_equation = nullptr; // owned
    VNBasicTerm* m_step = nullptr;        // a node of m_equation
    VNAdvancedTerm* m_inverse = nullptr;  // owned
    VNAdvancedTerm* m_slewRate = nullptr; // owned
    QPointer<VNValue> m_source;
    QPointer<VNValue> m_link;
    QPointer<VNValue> m_activeControl;
    double m_slewTarget;
    std::atomic<double> m_result{0};  // read by the unit's pass without the lock
    // When the value was last published, in milliseconds since the epoch
    // (UTC; NoTimestamp before the first), and the sample time that goes
    // with it: set in the unit's thread, read by the screens without the lock.
    static constexpr qint64 NoTimestamp = std::numeric_limits<qint64>::min();
    static qint64 stampOf(const QDateTime& time);  // NoTimestamp if invalid
    std::atomic<qint64> m_timestamp{NoTimestamp};
    std::atomic<double> m_lastSampleTime{0};
    // The value published so far is only the start value of a signal read
    // through its HAL (no answer yet): not a reading, so no history sample.
    bool m_startValueOnly = false;
    bool m_active = true;
    // Set while a change is published; read by a set in another thread.
    std::atomic<bool> m_changing{false};
    std::atomic<bool> m_awaitingValue{false};
    bool m_timeDriven = false;
    int m_elapsed = 0;
    int m_activeCondition = -1;
    std::atomic<qint64> m_nextRefresh{0};  // read by the clock before it locks
    double m_freeVariable = 0;

    // The registry (key: m_name) and its lock.
    static QMap<QString, VNAbstractSignal*> ms_signals;
    static QReadWriteLock ms_registryLock;
    // Timed signals and signals with a pending slew, each at most once;
    // guarded by VNValue::ms_mutex.
    static QList<VNAbstractSignal*> ms_timers;
    static QList<VNAbstractSignal*> ms_slews;
    // The model clock.
    // Written by the clock tick, read from any thread: the milliseconds are
    // atomic, the time stamp is guarded by a lock of its own.
    static std::atomic<qint64> ms_currentMSecs;
    static QDateTime ms_currentTimeStamp;

private:
    void initialise();
    // Calls into target (a dependent, or the owner of the listening
    // condition term) made while walking this signal's lists: call runs only
    // while the link still stands, and a target that goes waits for it.
    template <typename Call>
    void callLinked(VNAbstractSignal* target, VNBasicTerm* term, Call call);
    bool enterCall(VNAbstractSignal* target, VNBasicTerm* term);
    static void leaveCall(VNAbstractSignal* target);
    // Waits until no other thread is inside a call into this signal.
    void waitForCalls();
    // Leaves the lists of every source the equation and the conditions read
    // (without this signal's lock).
    void leaveSources();
    // Starts the history's log file (none for an empty path).
    void beginLog(VNProfileStructure* structure, const QString& path);
    // Leaves ms_timers and ms_slews.
    void leaveClockLists();
};

} // namespace VNModel
