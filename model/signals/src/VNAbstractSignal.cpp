// Signals: construction and destruction, the registry, names and the lookups
// by name.
#include "VNAbstractSignal.h"

#include "VNAdvancedTerm.h"
#include "VNBasicTerm.h"
#include "VNCollection.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNProfile.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"

#include <QReadLocker>
#include <QVarLengthArray>
#include <QWriteLocker>

#include <climits>
#include <cmath>
#include <mutex>

namespace VNModel {

// Labels of the four name forms that pathPart tells apart.
const QStringList VNAbstractSignal::ms_signalNameTypes = {QStringLiteral("Full Name"), QStringLiteral("Device Name"),
                                                          QStringLiteral("Signal Name"), QStringLiteral("Unit Type")};

// The registry maps m_name to the signal and does not own it. A signal must therefore leave the
// map before it is gone, which the destructor sees to.
QMap<QString, VNAbstractSignal*> VNAbstractSignal::ms_signals;
// Guards ms_signals and also the name and uid texts of the signals. It is not recursive, so code
// holding it must not call getSignal, nameText or getName.
QReadWriteLock VNAbstractSignal::ms_registryLock;
// Both clock lists are guarded by ms_mutex and hold a signal at most once.
QList<VNAbstractSignal*> VNAbstractSignal::ms_timers;
QList<VNAbstractSignal*> VNAbstractSignal::ms_slews;
// Model time, which getCurrentMSecs and getCurrentTimeStamp return while s_warp is set; otherwise
// they read the system clock.
qint64 VNAbstractSignal::ms_currentMSecs = QDateTime::currentMSecsSinceEpoch();
QDateTime VNAbstractSignal::ms_currentTimeStamp = QDateTime::currentDateTime();

// ---- Edit distance ---------------------------------------------------------------------

int EditDistance(const QString& a, const QString& b)
{
    // The distance counts inserted and deleted characters, and a replaced character counts as one
    // of each. "Volt" to "Volts" gives 1, "Volt" to "Bolt" gives 2.
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    if (n == 0)
        return int(m);
    if (m == 0)
        return int(n);

    // One row of the table at a time: row[j] is the distance between the
    // first i characters of a and the first j characters of b.
    QVarLengthArray<int, 256> row(m + 1);
    // Row 0 compares an empty beginning of a with b, so reaching j characters takes j insertions.
    for (qsizetype j = 0; j <= m; ++j)
        row[j] = int(j);
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 1; i <= n; ++i) {
        int diagonal = row[0]; // cell (i-1, j-1)
        row[0] = int(i);
        const QChar ca = pa[i - 1];
        for (qsizetype j = 1; j <= m; ++j) {
            const int above = row[j]; // cell (i-1, j)
            int cell;
            if (ca == pb[j - 1]) {
                cell = diagonal;
            } else {
                // Replacing costs 2, the same as deleting and inserting. The two tests below take
                // a cheaper way through the cell above (a character of a dropped) or the cell to
                // the left (a character of b added).
                cell = diagonal + 2;
                if (above + 1 < cell)
                    cell = above + 1;
                if (row[j - 1] + 1 < cell)
                    cell = row[j - 1] + 1;
            }
            row[j] = cell;
            // The old value of this cell was saved before being overwritten, because the next
            // column needs it as its (i-1, j-1) cell.
            diagonal = above;
        }
    }
    return row[m];
}

// ---- Construction and destruction -------------------------------------------------------

void VNAbstractSignal::initialise()
{
    // NaN is no value a slew could aim for, so a new signal starts without a target.
    m_slewTarget = VNNaN;
    m_value = 0;
}

// A null equation makes a plain signal that stays out of the registry and carries VF_SIGNAL. An
// empty but non-null equation still counts as an equation, so a named signal is then registered.
VNAbstractSignal::VNAbstractSignal(QObject* parent, const QString& name, const QString& format,
                                   const QString& equation)
    : VNValue(parent, name, nullptr, true, 512), m_uid(name), m_name(name)
{
    initialise();
    applyFormatHead(format);
    if (equation.isNull()) {
        m_flags |= VF_SIGNAL;
    } else {
        if (!m_uid.isEmpty())
            registerSignal();
        else
            m_flags |= VF_SIGNAL;
        Implement(equation, 0, resolvingCollection(parent));
    }
    QObject::setObjectName(getName(NF_SIGNAL_NAME));
}

// Makes a signal from a definition text. The name enters the registry only when Implement returns
// a positive position, and the caller reads that same number through result, which may be null.
VNAbstractSignal::VNAbstractSignal(QObject* parent, const QString& name, const QString& definition, int* result)
    : VNValue(parent, name, nullptr, true, 0), m_uid(name), m_name(name), m_definition(definition)
{
    initialise();
    // Set before Implement, so that m_format is already assigned while the definition is read.
    m_format = VNFormat::s_noFormat;
    const int r = Implement(definition, 0, resolvingCollection(parent));
    QObject::setObjectName(getName(NF_SIGNAL_NAME));
    if (result)
        *result = r;
    if (r > 0)
        registerSignal();
    load(QString());
}

// Makes a device signal, whose uid and name are given separately. It is registered under the name,
// while getSignal also finds it by the uid.
VNAbstractSignal::VNAbstractSignal(QObject* parent, const QString& name, const QString& uid, const QString& format,
                                   const QString& equation, VNSignalHal* hal, int flags)
    : VNValue(parent, name, hal, true, flags), m_uid(uid), m_name(name)
{
    initialise();
    applyFormatHead(format);
    // Without a HAL there is no hardware to read or write, so these two flags are dropped and the
    // others stay as passed.
    if (!hal)
        m_flags &= ~(VF_READ | VF_WRITE);
    registerSignal();
    Implement(equation, 0, nullptr);
    QObject::setObjectName(getName(NF_SIGNAL_NAME));
    load(QString());
}

// Makes a nameless follower of source. VF_SIGNAL keeps it out of the registry, even after a
// rename. It takes the source's present value and joins its dependents, so that the source can
// tell it when it goes.
VNAbstractSignal::VNAbstractSignal(QObject* parent, VNFormat* format, VNAbstractSignal* source)
    : VNValue(parent, QString(), nullptr, true, VF_SIGNAL)
{
    initialise();
    m_format = format;
    m_source = source;
    if (source) {
        source->registerDependent(this);
        m_value = source->getValue();
    }
}

// Takes the signal out of everything that points to it before its parts are deleted. The order
// matters: first the clock lists, then dependents, listeners and registry, and last the
// calibration, history, equation and slew objects.
VNAbstractSignal::~VNAbstractSignal()
{
    MutexTryLocker classLock(&ms_mutex, this);
    // Before the value's lock: the clock must never reach a signal that is
    // going, even when the class lock was busy.
    leaveClockLists();
    MutexTryLocker lock(&m_mutex, this);

    // Also for unregistered signals: a follower leaves its source's
    // dependents, and no list keeps this signal.
    unregisterSignal();

    delete m_calibration;
    m_calibration = nullptr;
    delete m_history;
    m_history = nullptr;
    if (m_equation) {
        // Must come before the delete, while the equation can still be called.
        m_equation->disconnectSignals(this);
        delete m_equation;
        m_equation = nullptr;
    }
    // The step may be the equation just deleted, as setSequenceStep(nullptr) sets it, so the
    // pointer must not outlive it.
    m_step = nullptr;
    delete m_inverse;
    m_inverse = nullptr;
    delete m_slewRate;
    m_slewRate = nullptr;
}

// Only a parent that is a VNProfileStructure, or derived from it, is handed to Implement as the
// collection; with other parents, or none, Implement gets null.
VNCollection* VNAbstractSignal::resolvingCollection(QObject* parent)
{
    if (parent && parent->inherits("VNModel::VNProfileStructure"))
        return qobject_cast<VNCollection*>(parent);
    return nullptr;
}

void VNAbstractSignal::applyFormatHead(const QString& format)
{
    // decodeFormat is given the text in parentheses, so "Voltage" is passed as "(Voltage)" and
    // read from position 0.
    decodeFormat(QLatin1Char('(') + format + QLatin1Char(')'), 0);
    const VariableTypes_t type = m_format ? m_format->getVariableTypeValue() : VT_NEUTRAL;
    // The default format of the decoded type replaces the decoded one; where the type has no
    // default, the decoded format stays.
    if (VNFormat* preferred = VNFormat::getDefaultFormat(type))
        m_format = preferred;
}

// ---- Registry ----------------------------------------------------------------------------

namespace {

// Removes the registry entry of signal: the one under name when it holds the
// signal, else any that does. Entries of other signals stay.
void eraseEntry(QMap<QString, VNAbstractSignal*>& registry, const QString& name, VNAbstractSignal* signal)
{
    auto it = registry.find(name);
    // The key alone is not enough: a later signal of the same name takes over the entry, and that
    // entry must survive when the earlier signal leaves.
    if (it != registry.end() && it.value() == signal) {
        registry.erase(it);
        return;
    }
    // The scan goes through the whole map and removes each entry of the signal. erase returns the
    // next position, so the loop steps on only when nothing was erased.
    for (it = registry.begin(); it != registry.end();) {
        if (it.value() == signal)
            it = registry.erase(it);
        else
            ++it;
    }
}

} // namespace

void VNAbstractSignal::registerSignal()
{
    waitForMutex();
    QWriteLocker registry(&ms_registryLock);
    // insert replaces an existing entry, so the newest signal of a name is the one found under
    // that key.
    ms_signals.insert(m_name, this);
}

// Cuts the links in both directions: dependents and listeners forget this signal, and its own
// source forgets it as a dependent.
void VNAbstractSignal::unregisterSignal()
{
    waitForMutex();

    // The loops run over copies, so a call that changes the member list cannot disturb them.
    const QList<VNAbstractSignal*> dependents = m_dependents;
    for (VNAbstractSignal* dependent : dependents) {
        if (dependent)
            dependent->unregisterSource(this);
    }
    const QList<VNBasicTerm*> listeners = m_listeners;
    for (VNBasicTerm* listener : listeners) {
        if (listener)
            listener->unregisterSignal(this);
    }
    if (VNAbstractSignal* source = qobject_cast<VNAbstractSignal*>(m_source.data()))
        source->unregisterDependent(this);
    m_dependents.clear();

    {
        // The block releases the registry lock before unregisterTimer takes ms_mutex. The
        // destructor takes the two in the order ms_mutex, then registry, and holding both the
        // other way round here could deadlock.
        QWriteLocker registry(&ms_registryLock);
        eraseEntry(ms_signals, m_name, this);
    }
    unregisterTimer();
}

void VNAbstractSignal::rename(const QString& name)
{
    // Removing the old key, changing the name and adding the new key happen under one write lock,
    // so no lookup sees a half-renamed signal. The uid stays as it was.
    QWriteLocker registry(&ms_registryLock);
    eraseEntry(ms_signals, m_name, this);
    m_name = name;
    // Signals marked VF_SIGNAL live outside the registry; they get the new name but no entry.
    if (!(m_flags & VF_SIGNAL))
        ms_signals.insert(m_name, this);
}

// Looks in three steps, each looser than the last: the key itself, then an equal uid or name, then
// the end of a uid. Empty text finds nothing.
VNAbstractSignal* VNAbstractSignal::getSignal(const QString& text)
{
    if (text.isEmpty())
        return nullptr;
    QReadLocker registry(&ms_registryLock);
    if (VNAbstractSignal* signal = ms_signals.value(text, nullptr))
        return signal;
    // as_const keeps the loop from detaching the shared map, which would be a write under a mere
    // read lock.
    for (VNAbstractSignal* signal : std::as_const(ms_signals)) {
        if (signal && (signal->m_uid == text || signal->m_name == text))
            return signal;
    }
    const qsizetype length = text.size();
    for (VNAbstractSignal* signal : std::as_const(ms_signals)) {
        if (!signal)
            continue;
        const QString& uid = signal->m_uid;
        // The character before the match must be a dot, so only whole path parts match. "Current"
        // (7 characters) finds "Magnet.Current" (14), where position 14 - 7 - 1 = 6 holds the dot,
        // but not "MagnetCurrent".
        if (uid.size() > length && uid.endsWith(text) && uid.at(uid.size() - length - 1) == QLatin1Char('.'))
            return signal;
    }
    return nullptr;
}

VNAbstractSignal* VNAbstractSignal::findSignal(const QString& text)
{
    // getSignal takes and releases the registry lock itself, so it has to run before the lock
    // below is taken.
    if (VNAbstractSignal* signal = getSignal(text))
        return signal;
    QReadLocker registry(&ms_registryLock);
    // The nearest key wins; the first in key order on a tie. Texts of any
    // length take part, so only an empty registry gives null.
    VNAbstractSignal* best = nullptr;
    int bestDistance = INT_MAX;
    const qsizetype length = text.size();
    for (auto it = ms_signals.cbegin(); it != ms_signals.cend(); ++it) {
        // The difference of the lengths is a lower bound of the distance.
        const qsizetype gap = it.key().size() > length ? it.key().size() - length : length - it.key().size();
        // A key whose length differs by at least the best distance cannot be strictly nearer. With
        // a best distance of 2, a key 3 characters longer is skipped without computing the table.
        if (best && gap >= bestDistance)
            continue;
        const int distance = EditDistance(text, it.key());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = it.value();
        }
    }
    return best;
}

// A null parent gives the whole registry; otherwise only direct children of parent are returned.
// Unregistered signals are missing in both cases. The list is a copy in key order.
QList<VNAbstractSignal*> VNAbstractSignal::getSignals(QObject* parent)
{
    QReadLocker registry(&ms_registryLock);
    if (!parent)
        return ms_signals.values();
    QList<VNAbstractSignal*> result;
    for (VNAbstractSignal* signal : std::as_const(ms_signals)) {
        if (signal && signal->parent() == parent)
            result.append(signal);
    }
    return result;
}

// ---- Names --------------------------------------------------------------------------------

QString VNAbstractSignal::nameText() const
{
    // rename changes m_name under the write lock, so the text is copied out under the read lock.
    QReadLocker registry(&ms_registryLock);
    return m_name;
}

QString VNAbstractSignal::uidText() const
{
    QReadLocker registry(&ms_registryLock);
    return m_uid;
}

// Cuts a path at its last dot. "Magnet.Coil.Voltage" gives the device "Magnet.Coil" and the signal
// "Voltage". A path without a dot is returned whole for both.
QString VNAbstractSignal::pathPart(const QString& path, NameFormat_t format)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    switch (format) {
    case NF_DEVICE_NAME:
        return dot < 0 ? path : path.left(dot);
    case NF_SIGNAL_NAME:
        return dot < 0 ? path : path.mid(dot + 1);
    case NF_UNIT_TYPE:
        // The dot stays in the result, so with the abbreviation "V" the path "Magnet.Voltage"
        // gives "Magnet.V". Without a dot, left(0) is empty and only the abbreviation remains.
        return path.left(dot + 1) + (m_format ? m_format->getTypeAbbr() : QString());
    default:
        return path;
    }
}

QString VNAbstractSignal::getUID(NameFormat_t format)
{
    MutexTryLocker lock(&m_mutex, this);
    return pathPart(uidText(), format);
}

QString VNAbstractSignal::getName(NameFormat_t format)
{
    MutexTryLocker lock(&m_mutex, this);
    return pathPart(nameText(), format);
}

// Replaces one part of the name and keeps the other: "Magnet.Voltage" with the signal name "Field"
// becomes "Magnet.Field". For other forms the name stays as it is.
void VNAbstractSignal::changeName(const QString& text, NameFormat_t format)
{
    MutexTryLocker lock(&m_mutex, this);
    QString name;
    switch (format) {
    case NF_FULL_NAME:
        name = text;
        break;
    case NF_DEVICE_NAME:
        name = text + QLatin1Char('.') + getName(NF_SIGNAL_NAME);
        break;
    case NF_SIGNAL_NAME:
        name = getName(NF_DEVICE_NAME) + QLatin1Char('.') + text;
        break;
    default:
        name = nameText();
        break;
    }
    // The new name is complete by now, because getName and nameText read-lock the registry that
    // rename write-locks.
    rename(name);
}

// ---- Sources and dependents -----------------------------------------------------------------

QObject* VNAbstractSignal::getSource()
{
    // A directly set source goes before whatever the equation reports.
    if (QObject* source = m_source.data())
        return source;
    if (m_equation)
        return m_equation->getSource();
    return nullptr;
}

// Called by a source that is going, through its unregisterSignal. The equation, the inverse and
// the direct link may each refer to s, so all three are cleared.
void VNAbstractSignal::unregisterSource(VNAbstractSignal* s)
{
    MutexTryLocker lock(&m_mutex, this);
    if (!s)
        return;
    if (m_equation)
        m_equation->unregisterSignal(s);
    if (m_inverse)
        m_inverse->unregisterSignal(s);
    if (m_source.data() == s)
        m_source = nullptr;
}

void VNAbstractSignal::registerDependent(VNAbstractSignal* s)
{
    waitForMutex();
    // Refusing the signal itself and duplicates keeps one entry per dependent, which is why
    // unregisterDependent needs to remove only one.
    if (s && s != this && !m_dependents.contains(s))
        m_dependents.append(s);
}

void VNAbstractSignal::unregisterDependent(VNAbstractSignal* s)
{
    waitForMutex();
    m_dependents.removeOne(s);
}

QList<VNAbstractSignal*> VNAbstractSignal::getDependents()
{
    MutexTryLocker lock(&m_mutex, this);
    return m_dependents;
}

// ---- Clock lists ---------------------------------------------------------------------------------

void VNAbstractSignal::registerTimer()
{
    // ms_mutex is recursive, so a thread already holding the class lock, such as one in the
    // destructor, may call these list methods.
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    if (!ms_timers.contains(this))
        ms_timers.append(this);
}

void VNAbstractSignal::unregisterTimer()
{
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    ms_timers.removeAll(this);
}

bool VNAbstractSignal::isTimer() const
{
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    // The list holds non-const pointers; the cast serves the comparison only and changes nothing.
    return ms_timers.contains(const_cast<VNAbstractSignal*>(this));
}

void VNAbstractSignal::joinSlews()
{
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    if (!ms_slews.contains(this))
        ms_slews.append(this);
}

void VNAbstractSignal::leaveSlews()
{
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    ms_slews.removeAll(this);
}

bool VNAbstractSignal::isSlewing() const
{
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    return ms_slews.contains(const_cast<VNAbstractSignal*>(this));
}

void VNAbstractSignal::leaveClockLists()
{
    // Both lists are left under one hold of the lock, so other holders of ms_mutex never find the
    // signal in just one of them because of this call.
    std::lock_guard<QRecursiveMutex> guard(ms_mutex);
    ms_timers.removeAll(this);
    ms_slews.removeAll(this);
}

// ---- Sequence steps ----------------------------------------------------------------------------------

bool VNAbstractSignal::contains(VNBasicTerm* term)
{
    waitForMutex();
    return m_equation && m_equation->contains(term);
}

void VNAbstractSignal::setSequenceStep(VNBasicTerm* step)
{
    // Null stops the signal without a reset and puts the step back to the root of the equation.
    // Any other step is only recorded, not started.
    if (!step) {
        Stop(false);
        m_step = m_equation;
        return;
    }
    VN_DEBUG(DBG_AUTOMATION, "%s=%s", VN_CSTR(nameText()), VN_CSTR(step->getTermEquation(false, false)));
    m_step = step;
}

// ---- Clock reads and timestamps ---------------------------------------------------------------------

qint64 VNAbstractSignal::getCurrentMSecs()
{
    if (s_warp)
        return ms_currentMSecs;
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime VNAbstractSignal::getCurrentTimeStamp()
{
    if (s_warp)
        return ms_currentTimeStamp;
    return QDateTime::currentDateTime();
}

QDateTime VNAbstractSignal::getTimestamp()
{
    if (m_timestamp.isNull())
        return QDateTime::currentDateTime();
    return m_timestamp;
}

qint64 VNAbstractSignal::getAge()
{
    // A signal without a timestamp has age 0. Otherwise the age is in milliseconds of the current
    // clock: a sample at 10000 read at 10250 gives 250.
    if (m_timestamp.isNull())
        return 0;
    return qint64(double(getCurrentMSecs()) - m_lastSampleTime);
}

// Joins the timer list whatever the interval is. Repeated calls only change the interval, since
// registerTimer adds a signal once.
void VNAbstractSignal::setInterval(int ms)
{
    m_interval = ms;
    registerTimer();
}

QString VNAbstractSignal::getCalibrationFile(bool relative)
{
    waitForMutex();
    return m_calibration ? m_calibration->getFileName(relative) : QString();
}

bool VNAbstractSignal::setNewValue(double newValue)
{
    // Differences up to VNLSB count as no change and give false. A NaN on either side compares
    // false too, so nothing is set then.
    if (std::fabs(newValue - m_value) > VNLSB)
        return setValue(newValue, 0) != 0;
    return false;
}

void VNAbstractSignal::updateOnChange(double newValue)
{
    // Unlike in setNewValue, a stored NaN counts as changed, so the first real value replaces it.
    // A NaN arriving over a real value is ignored.
    if (std::isnan(m_value) || std::fabs(newValue - m_value) > VNLSB)
        updateValue(newValue);
}

// ---- PLACEHOLDER -------------------------------------------------------------------------------------
// The value flow, run control, equations, conditions, calibration, script
// lines and history of signals are not written yet. Until they are, the
// operations below behave as those of a plain value (or do nothing), and a
// definition or equation text is not implemented (Implement returns -1).

int VNAbstractSignal::Implement(const QString&, int, VNCollection*)
{
    return -1;
}

void VNAbstractSignal::load(const QString&) {}

double VNAbstractSignal::getValue(int n)
{
    // The class name in the call is needed: without it the method would call itself without end.
    return VNValue::getValue(n);
}

void VNAbstractSignal::Stop(bool reset)
{
    VNValue::Stop(reset);
}

int VNAbstractSignal::Continue()
{
    return VNValue::Continue();
}

int VNAbstractSignal::Reset(double x)
{
    return VNValue::Reset(x);
}

QString VNAbstractSignal::getDescription()
{
    return VNValue::getDescription();
}

int VNAbstractSignal::updateCalibration(const QString&, VNProfileStructure*, const QString&, const QString&)
{
    return 0;
}

bool VNAbstractSignal::writeHardware()
{
    return updateHal();
}

int VNAbstractSignal::setData(const QString& value, int flags)
{
    return VNValue::setData(value, flags);
}

int VNAbstractSignal::setValue(double value, int flags)
{
    return VNValue::setValue(value, flags);
}

int VNAbstractSignal::updateValue(double newValue)
{
    return VNValue::updateValue(newValue);
}

int VNAbstractSignal::updateData(const QString& newValue)
{
    return VNValue::updateData(newValue);
}

int VNAbstractSignal::refreshValue(double value)
{
    return VNValue::refreshValue(value);
}

int VNAbstractSignal::refreshData(const QString& value)
{
    return VNValue::refreshData(value);
}

void VNAbstractSignal::readHardware()
{
    VNValue::readHardware();
}

void VNAbstractSignal::updateActive(int) {}

void VNAbstractSignal::updateDelayedValue(double newValue)
{
    // m_result takes the value even when it is NaN, but the signal's own value changes only for a
    // real number.
    m_result = newValue;
    if (!std::isnan(newValue))
        VNValue::updateValue(newValue);
}

void VNAbstractSignal::refresh(qint64) {}

void VNAbstractSignal::setPercentage(double, double) {}

void VNAbstractSignal::onConditionChanged(VNCondition*) {}

} // namespace VNModel
