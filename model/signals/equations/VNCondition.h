// Conditions: named equations that watch a signal.
//
// A condition is true while its equation is above 0. It may carry an alarm
// text and an output equation that gives the signal's value while the
// condition holds (an interlock: a heater forced to 0 above a temperature
// limit, say). The condition is itself the first node of its condition
// equation, and the node's flag is its state.
//
// Condition line, as read and printed:
//     +NAME[ALARM]@SIGNAL(EQUATION)=OUTPUT
// Only the name and the parenthesised equation are needed when reading; the
// signal name is not used (the condition belongs to the signal that reads
// the line). An edge-triggered output (a "when" call) follows the ")"
// without "=".
//
// The owning signal keeps its conditions in priority order, evaluates them
// on every change of its value and is told (onConditionChanged) when one
// changes state because a signal the condition reads has changed. The
// signals the equation reads hold the condition as a listener.
//
// Threads: no lock of its own; the owning signal calls it under its locks.
#pragma once

#include "VNAdvancedTerm.h"

#include <QList>
#include <QPointer>
#include <QString>

namespace VNModel {

class VNAbstractSignal;

class VNCondition : public VNAdvancedTerm
{
public:
    // A condition of owner. With an equation text the equation is parsed
    // from it and name, alarm are taken as they are; without one, name is a
    // whole condition line read with Implement. A non-empty output text
    // replaces any output the line gave (an output that does not parse is
    // dropped). Parse results are not kept: addTo parses again.
    VNCondition(VNAbstractSignal* owner, const QString& name, const QString& equation,
                const QString& alarm = QString(), const QString& output = QString());
    ~VNCondition() override;

    // Reads a condition line. Returns the end of what was read, or a
    // negative number on failure (the partly read chain stays).
    int Implement(const QString& line);
    // The condition line; with values each node's accumulator follows.
    QString getFullEquation(bool html, bool withValues);

    // The output chain evaluated for the free variable x when its first
    // operator is replace; NaN otherwise (no usable output).
    double getOutput(double x);
    // Evaluates the condition for the signal value x; true when its state
    // changed.
    bool conditionChanged(double x);
    // Re-evaluation for the owning signal's current value, asked by a signal
    // the condition reads; tells the owner when the state changed.
    void reEvaluate() override;
    // Switches a condition that is a single constant on (1) or off (0);
    // false, changing nothing, for any other condition.
    bool changeStatus(bool on);

    bool isTrue() const { return m_flag; }
    QString getName() const { return m_name; }
    QString getAlarm() const { return m_alarm; }
    bool hasAlarm() const { return !m_alarm.isEmpty(); }
    VNAdvancedTerm* getOutputTerm() const { return m_output; }

    // ---- Condition lists of signals -----------------------------------------------------
    // What a signal's addCondition does once it holds its locks: takes the
    // condition called name from list or makes a new one, parses the
    // equation again (an empty equation: the name is a whole line, read
    // again), then appends it to list and connects it to the signals it
    // reads when the result is above 0, or deletes it (and takes it out of
    // list) otherwise. Returns that result.
    static int addTo(QList<VNCondition*>& list, VNAbstractSignal* owner, const QString& name,
                     const QString& alarm, const QString& equation, const QString& output);
    // The first condition of list called name, or null.
    static VNCondition* find(const QList<VNCondition*>& list, const QString& name);

    // An optional "+" and the name (capture 2), which ends before the first
    // "@", "(", "[", "<" or "=".
    static const QString ms_nameDecoder;

    QString m_name;
    QString m_alarm;
    VNAdvancedTerm* m_output = nullptr; // owned, may be null

    // The signals that hold this condition as a listener (registerCondition
    // notes them). The condition leaves every one still there when it goes,
    // also those its equation no longer names.
    QList<QPointer<VNAbstractSignal>> m_heardFrom;

private:
    // Parses an output text from pos into a fresh output node; the result
    // of the parse. A node that fails is kept for Implement to report.
    int parseOutput(const QString& text, int pos);

    // What the constructor's parse gave (addTo's result for a new condition).
    int m_readResult = 0;
};

} // namespace VNModel
