// Signals: the equation's inverse and coefficients, ranges, conditions with
// their interlocks and alarms, and the calibration table.
#include "VNAbstractSignal.h"

#include "VNAdvancedTerm.h"
#include "VNBasicTerm.h"
#include "VNCondition.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNPairedRange.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"
#include "VNValueNumber.h"
#include "MutexTryLocker.h"

#include <cmath>

namespace VNModel {


// ---- Helpers ----------------------------------------------------------------------------------------

void VNAbstractSignal::storeQuietly(VNValue* value, double x)
{
    if (value)
        storeNumber(value->*(&VNAbstractSignal::m_value), x);
}

VNProfile* VNAbstractSignal::makeCalibration()
{
    if (!m_calibration)
        __atomic_store_n(&m_calibration, new VNProfile(this, m_format, nullptr, INTERPOLATION_LINEAR, QString()),
                         __ATOMIC_RELEASE);
    return m_calibration;
}

void VNAbstractSignal::listenTo(VNBasicTerm* c)
{
    if (c)
        c->connectSignals(c);
}

void VNAbstractSignal::stopListening(VNBasicTerm* c)
{
    if (c)
        c->disconnectSignals(c);
}

// ---- Inverse and coefficients -------------------------------------------------------------------------

int VNAbstractSignal::makeInverse(const QString& text)
{
    MutexTryLocker lock(&m_mutex, this);
    delete m_inverse;
    m_inverse = nullptr;

    if (!text.isEmpty()) {
        m_inverse = new VNAdvancedTerm(this);
        const int r = m_inverse->Decode(text, 0);
        if (r < 0) {
            delete m_inverse;
            m_inverse = nullptr;
            return r;
        }
        if (m_equation)
            m_source = qobject_cast<VNValue*>(m_equation->m_source.data());
        return r;
    }

    if (!m_equation) {
        VN_WARNING("[%s:%s] %s, No Inverse found.", "model/signals/src/VNAbstractSignal", "makeInverse",
                   VN_CSTR(nameText()));
        return -1;
    }
    VNBasicTerm* inverse = m_equation->invert(false);
    m_inverse = dynamic_cast<VNAdvancedTerm*>(inverse);
    if (!m_inverse) {
        delete inverse;
        return -1;
    }
    const VNBasicTerm* first = m_equation->m_subTerm ? m_equation->m_subTerm : m_equation;
    m_source = qobject_cast<VNValue*>(first->m_source.data());
    return 1;
}

QString VNAbstractSignal::getInverse()
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_inverse ? m_inverse->getEquation(false, false) : QString();
}

void VNAbstractSignal::changeCoefficient(double value, int n, VNAbstractSignal* signal)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_equation)
        m_equation->changeCoefficient(value, n, signal);
    VNValue* source = m_source.data();
    updateValue(source ? source->getValue() : 0);
}

double VNAbstractSignal::getCoefficient(int n, VNAbstractSignal* signal)
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_equation ? m_equation->getCoefficient(n, signal) : VNNaN;
}

void VNAbstractSignal::updateCoefficientsFromFormat()
{
    MutexTryLocker valueLock(&m_mutex, this);
    const VNFormat* format = m_format;
    if (!format || !m_equation)
        return;
    const double scale = format->getScale();
    m_equation->changeCoefficient(m_equation->getCoefficient(1, nullptr) * scale, 1, nullptr);
    m_equation->changeCoefficient(m_equation->getCoefficient(0, nullptr) * scale + format->getOffset(), 0,
                                  nullptr);
}

void VNAbstractSignal::setPercentage(double min, double max)
{
    MutexTryLocker lock(&m_mutex, this);
    // Equal points give no scale: nothing changes.
    if (std::isnan(min) || std::isnan(max) || std::fabs(max - min) < VNLSB)
        return;
    changeCoefficient(-100.0 * min / (max - min), 0, nullptr);
    changeCoefficient(100.0 / (max - min), 1, nullptr);
    if (m_inverse)
        makeInverse(QString());
}

void VNAbstractSignal::derivate(VNValue* value)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (!m_equation)
        return;
    VNBasicTerm* d = m_equation->derivate(value, nullptr, nullptr);
    auto* derivative = dynamic_cast<VNAdvancedTerm*>(d);
    if (!derivative) {
        delete d;
        return;
    }
    derivative->cleanup();
    m_equation->disconnectSignals(this);
    delete m_equation;
    m_equation = derivative;
    m_step = m_equation;
    // Like a new equation line: a sampled signal is driven by the clock,
    // any other follows its sources.
    if (m_interval <= 0)
        m_equation->connectSignals(this);
}

QList<VNPairedRange*> VNAbstractSignal::synthesizeRange(VNConditionalRange& range)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (range.count() == 0) {
        auto* p = new VNPairedRange();
        p->setTarget(this, VNRange(m_minimum, m_maximum));
        range.append(p);
    } else {
        range.makeTarget(this);
    }
    if (m_equation)
        return m_equation->synthetiseRange(range);
    return range.list();
}

VNRange VNAbstractSignal::getFullRange()
{
    // Without the lock: a dependent's equation ("max", "min" of this signal)
    // reads it under the dependent's own lock, downstream of this one. The
    // bounds are atomic, the table is published with a release store.
    VNRange r(m_minimum, m_maximum);
    VNProfile* calibration = __atomic_load_n(&m_calibration, __ATOMIC_ACQUIRE);
    if (calibration && calibration->getCount() > 0) {
        const double lo = calibration->getMinValue();
        const double hi = calibration->getMaxValue();
        if (lo > r.min)
            r.min = lo;
        if (hi < r.max)
            r.max = hi;
    }
    return r;
}

// ---- Conditions -------------------------------------------------------------------------------------------

int VNAbstractSignal::addCondition(const QString& name, const QString& alarm, const QString& equation,
                                   const QString& output)
{
    MutexTryLocker lock(&m_mutex, this);
    VNCondition* reread = nullptr;
    int result;
    {
        MutexTryLocker classLock(&ms_mutex, this, 10000);
        if (!classLock.isLocked())
            return 0;

        // A condition read again leaves its old sources first; one that fails
        // is deleted and taken out of the list by addTo.
        VNCondition* old = VNCondition::find(m_conditions, name);
        if (old && !equation.isEmpty())
            stopListening(old);
        result = VNCondition::addTo(m_conditions, this, name, alarm, equation, output);
        if (result > 0) {
            // The condition's name is the line's name when a whole line was given.
            VNCondition* c = old;
            if (!c || !m_conditions.contains(c))
                c = m_conditions.isEmpty() ? nullptr : m_conditions.last();
            listenTo(c);
            if (c == old && !equation.isEmpty())
                reread = old;
        }
    }
    // A changed equation (a limit moved) holds from now on, not from the next
    // change of its sources: its interlock and alarm follow at once.
    if (reread)
        reread->reEvaluate();
    return result;
}

VNCondition* VNAbstractSignal::findCondition(const QString& name)
{
    return VNCondition::find(m_conditions, name);
}

// The listeners change under their own lock only: a condition is read or
// released under its owner's lock, which may be downstream of this signal
// (see the lock order).
void VNAbstractSignal::registerCondition(VNBasicTerm* term)
{
    auto* c = dynamic_cast<VNCondition*>(term);
    VNAbstractSignal* owner = c ? c->owner() : nullptr;
    // A signal's own conditions run in its condition pass.
    if (!c || !owner || owner == this)
        return;
    QMutexLocker links(&m_linksMutex);
    for (const Listener& listener : std::as_const(m_listeners)) {
        if (listener.term == term)
            return;
    }
    m_listeners.append(Listener{owner, term});
    if (!c->m_heardFrom.contains(this))
        c->m_heardFrom.append(this);
}

void VNAbstractSignal::unregisterCondition(VNBasicTerm* term)
{
    QMutexLocker links(&m_linksMutex);
    for (int i = 0; i < m_listeners.size(); ++i) {
        VNBasicTerm* listener = m_listeners.at(i).term;
        if (listener && listener->contains(term)) {
            m_listeners.removeAt(i);
            return;
        }
    }
}

QList<VNBasicTerm*> VNAbstractSignal::getListeners() const
{
    QList<VNBasicTerm*> terms;
    QMutexLocker lock(&m_linksMutex);
    for (const Listener& listener : m_listeners)
        terms.append(listener.term);
    return terms;
}

void VNAbstractSignal::reEvaluateCondition(VNAbstractSignal* source, VNBasicTerm* condition)
{
    MutexTryLocker lock(&m_mutex, this);
    if (source) {
        // A condition is taken out of its sources' lists before it is read
        // anew or released, both under this lock: one still listed is whole.
        QMutexLocker links(&source->m_linksMutex);
        if (!source->m_listeners.contains(Listener{this, condition}))
            return;
    }
    auto* c = dynamic_cast<VNCondition*>(condition);
    if (c && c->conditionChanged(getValue()))
        onConditionChanged(c);
}

void VNAbstractSignal::clearConditions()
{
    MutexTryLocker valueLock(&m_mutex, this);
    while (!m_conditions.isEmpty()) {
        VNCondition* c = m_conditions.takeLast();
        stopListening(c);
        delete c;
    }
}

double VNAbstractSignal::applyCondition(int index, double v)
{
    VNCondition* c = m_conditions.value(index);
    if (!c)
        return v;
    // The condition is evaluated first: the interlock in force is the one
    // true now, not the one true at the last change.
    const bool changed = c->conditionChanged(v);
    if (c->isTrue())
        m_activeCondition = index;
    if (changed && c->hasAlarm()) {
        if (c->isTrue()) {
            emit generateCondition(c->getAlarm(), 0);
            addHistoryEvent(c->getAlarm());
        } else {
            emit restoreCondition(c->getAlarm());
        }
    }
    if (!changed && c->isTransient())
        return v;
    if (c->isTrue()) {
        const double o = c->getOutput(v);
        if (!std::isnan(o)) {
            VNValue* source = m_source.data();
            if (o != v && m_inverse && source)
                storeQuietly(source, m_inverse->value(VNNaN, o));
            v = o;
        }
    }
    return v;
}

QString VNAbstractSignal::conditionName(int index)
{
    VNCondition* c = m_conditions.value(index);
    return c ? c->getName() : QString();
}

void VNAbstractSignal::onConditionChanged(VNCondition* condition)
{
    MutexTryLocker lock(&m_mutex, this);
    const int i = int(m_conditions.indexOf(condition));
    if (i < 0)
        return;

    if (condition->isTrue()) {
        if (condition->hasAlarm()) {
            emit generateCondition(condition->getAlarm(), 0);
            addHistoryEvent(condition->getAlarm());
        }
        const double o = condition->getOutput(0);
        if (i > m_activeCondition) {
            m_activeCondition = i;
            if (std::isnan(o) || std::fabs(o - loadNumber(m_value)) < VNLSB)
                return;
            VNValue* source = m_source.data();
            if (m_inverse && source)
                storeQuietly(source, m_inverse->value(VNNaN, o));
            double v = o;
            if (m_clamp) {
                if (v < m_minimum)
                    v = m_minimum;
                if (v > m_maximum)
                    v = m_maximum;
            }
            storeNumber(m_value, v);
            publish();
            return;
        }
        m_activeCondition = -1;
        m_changing = true;
        double v = std::isnan(o) ? loadNumber(m_value) : o;
        for (int k = i + 1; k < m_conditions.size(); ++k)
            v = applyCondition(k, v);
        v = rangeCheck(v);
        if (std::fabs(v - loadNumber(m_value)) < VNLSB) {
            m_changing = false;
            return;
        }
        storeNumber(m_value, v);
        onSignalChanged();
        return;
    }

    if (condition->hasAlarm())
        emit restoreCondition(condition->getAlarm());
    if (i < m_activeCondition)
        return;
    if (m_equation && !m_equation->isX())
        updateValue(0);
    const double v = rangeCheck(conditionPass(loadNumber(m_value), 0));
    if (std::fabs(v - loadNumber(m_value)) < VNLSB) {
        m_changing = false;
        return;
    }
    storeNumber(m_value, v);
    onSignalChanged();
}

bool VNAbstractSignal::isInterlocked()
{
    // A client's set runs the condition pass on its own thread, and the pass
    // clears the active condition before it finds it again.
    MutexTryLocker valueLock(&m_mutex, this);
    return m_activeCondition >= 0;
}

bool VNAbstractSignal::isAlarmed()
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_activeCondition == -2)
        return true;
    if (m_activeCondition < 0)
        return false;
    if (m_activeCondition >= m_conditions.size())
        return true;
    return m_conditions.at(m_activeCondition)->hasAlarm();
}

void VNAbstractSignal::setActiveControl(VNValue* value)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (VNValue* previous = m_activeControl.data()) {
        QObject::disconnect(previous, SIGNAL(onChange(int)), this, SLOT(updateActive(int)));
        QObject::disconnect(previous, SIGNAL(onChange(double)), this, nullptr);
    }
    m_activeControl = value;
    if (!value)
        return;
    // A signal announces its changes as numbers with a fraction, an
    // attribute each change as a whole number too; the slot takes the
    // whole number.
    if (qobject_cast<VNAbstractSignal*>(value))
        QObject::connect(value, qOverload<double>(&VNValue::onChange), this,
                         [this](double active) { updateActive(int(active)); });
    else
        QObject::connect(value, SIGNAL(onChange(int)), this, SLOT(updateActive(int)), Qt::UniqueConnection);
}

// ---- Calibration ------------------------------------------------------------------------------------------

int VNAbstractSignal::updateCalibration(const QString& file, VNProfileStructure* structure, const QString& column,
                                        const QString& signal)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (file.isEmpty()) {
        if (m_calibration)
            m_calibration->deleteLater();
        __atomic_store_n(&m_calibration, static_cast<VNProfile*>(nullptr), __ATOMIC_RELEASE);
        return 0;
    }
    VNProfile* table = nullptr;
    if (signal.isEmpty()) {
        table = makeCalibration();
    } else {
        if (!m_equation)
            return 0;
        table = m_equation->findCalibration(getSignal(signal));
        if (!table)
            return 0;
    }
    if (structure)
        table->setStructure(structure, column);
    return table->loadFile(file) ? 1 : 0;
}

} // namespace VNModel
