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
#pragma once

#include "VNValue.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNAdvancedTerm;
class VNBasicTerm;
class VNCollection;
class VNCondition;
class VNProfile;
class VNProfileStructure;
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

    // ---- Saved state ------------------------------------------------------------------------
    // Implements text, or with an empty text the first word of the saved-state
    // file (the uid followed by ".cfg") when there is one.
    void load(const QString& text);

    // ---- Clock ---------------------------------------------------------------------------
    // Model time in ms and model date and time.
    static qint64 getCurrentMSecs();
    static QDateTime getCurrentTimeStamp();

    // ---- Virtual operations -------------------------------------------------------------
    int Implement(const QString& text, int pos, VNCollection* collection) override;
    using VNValue::getValue;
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
    void readHardware() override;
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
    QList<VNAbstractSignal*> m_dependents;
    QList<VNCondition*> m_conditions;   // owned
    QList<VNBasicTerm*> m_listeners;    // not owned
    VNAdvancedTerm* m_equation = nullptr; // owned
    VNBasicTerm* m_step = nullptr;        // a node of m_equation
    VNAdvancedTerm* m_inverse = nullptr;  // owned
    VNAdvancedTerm* m_slewRate = nullptr; // owned
    QPointer<VNValue> m_source;
    VNValue* m_link = nullptr;
    VNValue* m_activeControl = nullptr;
    double m_slewTarget;
    double m_result = 0;
    QDateTime m_timestamp;
    double m_lastSampleTime = 0;
    bool m_active = true;
    bool m_changing = false;
    bool m_timeDriven = false;
    int m_elapsed = 0;
    int m_activeCondition = -1;
    qint64 m_nextRefresh = 0;
    double m_freeVariable = 0;

    // The registry (key: m_name) and its lock.
    static QMap<QString, VNAbstractSignal*> ms_signals;
    static QReadWriteLock ms_registryLock;
    // Timed signals and signals with a pending slew, each at most once;
    // guarded by VNValue::ms_mutex.
    static QList<VNAbstractSignal*> ms_timers;
    static QList<VNAbstractSignal*> ms_slews;
    // The model clock.
    static qint64 ms_currentMSecs;
    static QDateTime ms_currentTimeStamp;

private:
    void initialise();
    // Leaves ms_timers and ms_slews.
    void leaveClockLists();
};

} // namespace VNModel
