// Signals: construction and destruction, the registry, names and the lookups
// by name; the value flow (the change funnel and its entry points, run
// control) and the signal clock (model time, timed sampling, slews,
// sequence steps).
#include "VNAbstractSignal.h"

#include "VNAdvancedTerm.h"
#include "VNBasicTerm.h"
#include "VNCollection.h"
#include "VNCondition.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNProfile.h"
#include "VNSignalHal.h"
#include "VNSignalReading.h"
#include "VNUTFCodec.h"
#include "VNUnits.h"
#include "VNValueNumber.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QHash>
#include <QSet>
#include <QReadLocker>
#include <QVarLengthArray>
#include <QWaitCondition>
#include <QWriteLocker>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>

namespace VNModel {

const QStringList VNAbstractSignal::ms_signalNameTypes = {QStringLiteral("Full Name"), QStringLiteral("Device Name"),
                                                          QStringLiteral("Signal Name"), QStringLiteral("Unit Type")};

QMap<QString, VNAbstractSignal*> VNAbstractSignal::ms_signals;
QReadWriteLock VNAbstractSignal::ms_registryLock;
QList<VNAbstractSignal*> VNAbstractSignal::ms_timers;
QList<VNAbstractSignal*> VNAbstractSignal::ms_slews;
std::atomic<qint64> VNAbstractSignal::ms_currentMSecs{QDateTime::currentMSecsSinceEpoch()};
QDateTime VNAbstractSignal::ms_currentTimeStamp = QDateTime::currentDateTime();

namespace {
// Guards ms_timers and ms_slews and nothing else: nothing is called while it
// is held, so a thread that holds a device's or a value's lock may join or
// leave the lists without waiting for the signal clock.
QMutex& clockListMutex()
{
    static QMutex mutex;
    return mutex;
}

QMutex& timeStampMutex()
{
    static QMutex mutex;
    return mutex;
}

// The calls under way into linked signals (see callLinked), by target, and
// the targets the calling thread itself is inside.
struct LinkCalls {
    QMutex mutex;
    QWaitCondition ended;
    QHash<const VNAbstractSignal*, int> count;
};

LinkCalls& linkCalls()
{
    static LinkCalls* calls = new LinkCalls;  // outlives the signals deleted at exit
    return *calls;
}

thread_local QVarLengthArray<const VNAbstractSignal*, 16> t_callsInto;

// The clock's call into a signal of its lists, counted as a linked call
// (VNAbstractSignal::leaveCall ends it): checked and counted under the lists'
// lock, so a signal that leaves the lists afterwards (it is going) waits for
// the call to end before it is deleted. False when it has left them.
bool enterListed(const QList<VNAbstractSignal*>& list, const QList<VNAbstractSignal*>& copy, VNAbstractSignal* s)
{
    QMutexLocker lock(&clockListMutex());
    if (!list.isSharedWith(copy) && !list.contains(s))
        return false;
    LinkCalls& calls = linkCalls();
    QMutexLocker counted(&calls.mutex);
    ++calls.count[s];
    t_callsInto.append(s);
    return true;
}
} // namespace

// ---- Edit distance ---------------------------------------------------------------------

int EditDistance(const QString& a, const QString& b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    if (n == 0)
        return int(m);
    if (m == 0)
        return int(n);

    // One row of the table at a time: row[j] is the distance between the
    // first i characters of a and the first j characters of b.
    QVarLengthArray<int, 256> row(m + 1);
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
                cell = diagonal + 2;
                if (above + 1 < cell)
                    cell = above + 1;
                if (row[j - 1] + 1 < cell)
                    cell = row[j - 1] + 1;
            }
            row[j] = cell;
            diagonal = above;
        }
    }
    return row[m];
}

// ---- Readings ---------------------------------------------------------------------------

namespace {

// The signals that have had no value yet. Most signals leave the set with
// their first sample; the count spares the lock once all have.
struct Unread {
    QMutex mutex;
    QSet<const VNValue*> values;
    std::atomic<int> count{0};
};

Unread& unread()
{
    static Unread* u = new Unread;  // outlives the signals deleted at exit
    return *u;
}

void markUnread(const VNValue* value)
{
    Unread& u = unread();
    QMutexLocker lock(&u.mutex);
    if (!u.values.contains(value)) {
        u.values.insert(value);
        u.count.fetch_add(1);
    }
}

void markRead(const VNValue* value)
{
    Unread& u = unread();
    if (u.count.load(std::memory_order_relaxed) == 0)
        return;
    QMutexLocker lock(&u.mutex);
    if (u.values.remove(value))
        u.count.fetch_sub(1);
}

} // namespace

bool hasReading(const VNValue* value)
{
    Unread& u = unread();
    if (u.count.load(std::memory_order_relaxed) == 0)
        return true;
    QMutexLocker lock(&u.mutex);
    return !u.values.contains(value);
}

// ---- Construction and destruction -------------------------------------------------------

void VNAbstractSignal::initialise()
{
    m_slewTarget = VNNaN;
    storeNumber(m_value, 0);
    markUnread(this);
}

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

VNAbstractSignal::VNAbstractSignal(QObject* parent, const QString& name, const QString& definition, int* result)
    : VNValue(parent, name, nullptr, true, 0), m_uid(name), m_name(name), m_definition(definition)
{
    initialise();
    m_format = VNFormat::s_noFormat;
    const int r = Implement(definition, 0, resolvingCollection(parent));
    QObject::setObjectName(getName(NF_SIGNAL_NAME));
    if (result)
        *result = r;
    if (r > 0)
        registerSignal();
    load(QString());
}

VNAbstractSignal::VNAbstractSignal(QObject* parent, const QString& name, const QString& uid, const QString& format,
                                   const QString& equation, VNSignalHal* hal, int flags)
    : VNValue(parent, name, hal, true, flags), m_uid(uid), m_name(name)
{
    initialise();
    applyFormatHead(format);
    if (!hal)
        m_flags &= ~(VF_READ | VF_WRITE);
    registerSignal();
    Implement(equation, 0, nullptr);
    QObject::setObjectName(getName(NF_SIGNAL_NAME));
    load(QString());
}

VNAbstractSignal::VNAbstractSignal(QObject* parent, VNFormat* format, VNAbstractSignal* source)
    : VNValue(parent, QString(), nullptr, true, VF_SIGNAL)
{
    initialise();
    m_format = format;
    m_source = source;
    if (source) {
        source->registerDependent(this);
        storeNumber(m_value, source->getValue());
        if (hasReading(source))
            markRead(this);
    }
}

VNAbstractSignal::~VNAbstractSignal()
{
    markRead(this);
    // First out of every list that leads here, then the calls under way into
    // this signal end: those may need its lock, so neither it nor the class
    // lock is held meanwhile.
    leaveSources();
    // The clock's lists too: the clock counts its calls into this signal as
    // linked calls, so after this no call begins and those under way end.
    leaveClockLists();
    waitForCalls();
    MutexTryLocker classLock(&ms_mutex, this);
    MutexTryLocker lock(&m_mutex, this);

    // Also for unregistered signals: a follower leaves its source's
    // dependents, and no list keeps this signal.
    unregisterSignal();

    // Conditions leave the signals they listen to before they go.
    clearConditions();
    delete m_calibration;
    __atomic_store_n(&m_calibration, static_cast<VNProfile*>(nullptr), __ATOMIC_RELEASE);
    delete m_history;
    __atomic_store_n(&m_history, static_cast<VNProfile*>(nullptr), __ATOMIC_RELEASE);
    if (m_equation) {
        m_equation->disconnectSignals(this);
        delete m_equation;
        m_equation = nullptr;
    }
    m_step = nullptr;
    delete m_inverse;
    m_inverse = nullptr;
    delete m_slewRate;
    m_slewRate = nullptr;
}

VNCollection* VNAbstractSignal::resolvingCollection(QObject* parent)
{
    if (parent && parent->inherits("VNModel::VNProfileStructure"))
        return qobject_cast<VNCollection*>(parent);
    return nullptr;
}

void VNAbstractSignal::applyFormatHead(const QString& format)
{
    decodeFormat(QLatin1Char('(') + format + QLatin1Char(')'), 0);
    const VariableTypes_t type = m_format ? m_format->getVariableTypeValue() : VT_NEUTRAL;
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
    if (it != registry.end() && it.value() == signal) {
        registry.erase(it);
        return;
    }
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
    MutexTryLocker valueLock(&m_mutex, this);
    QWriteLocker registry(&ms_registryLock);
    ms_signals.insert(m_name, this);
}

void VNAbstractSignal::unregisterSignal()
{
    MutexTryLocker valueLock(&m_mutex, this);

    QList<VNAbstractSignal*> dependents;
    QList<Listener> listeners;
    {
        QMutexLocker links(&m_linksMutex);
        dependents = m_dependents;
        listeners = m_listeners;
    }
    // Downstream, under this signal's lock: each forgets this signal.
    for (VNAbstractSignal* dependent : std::as_const(dependents))
        callLinked(dependent, nullptr, [this, dependent] { dependent->unregisterSource(this); });
    for (const Listener& listener : std::as_const(listeners))
        callLinked(listener.owner, listener.term, [this, &listener] { listener.owner->unregisterSource(this); });
    if (VNAbstractSignal* source = qobject_cast<VNAbstractSignal*>(m_source.data()))
        source->unregisterDependent(this);
    {
        QMutexLocker links(&m_linksMutex);
        m_dependents.clear();
        m_listeners.clear();
    }

    {
        QWriteLocker registry(&ms_registryLock);
        eraseEntry(ms_signals, m_name, this);
    }
    unregisterTimer();
}

void VNAbstractSignal::rename(const QString& name)
{
    QWriteLocker registry(&ms_registryLock);
    eraseEntry(ms_signals, m_name, this);
    m_name = name;
    if (!(m_flags & VF_SIGNAL))
        ms_signals.insert(m_name, this);
}

VNAbstractSignal* VNAbstractSignal::getSignal(const QString& text)
{
    if (text.isEmpty())
        return nullptr;
    QReadLocker registry(&ms_registryLock);
    if (VNAbstractSignal* signal = ms_signals.value(text, nullptr))
        return signal;
    for (VNAbstractSignal* signal : std::as_const(ms_signals)) {
        if (signal && (signal->m_uid == text || signal->m_name == text))
            return signal;
    }
    const qsizetype length = text.size();
    for (VNAbstractSignal* signal : std::as_const(ms_signals)) {
        if (!signal)
            continue;
        const QString& uid = signal->m_uid;
        if (uid.size() > length && uid.endsWith(text) && uid.at(uid.size() - length - 1) == QLatin1Char('.'))
            return signal;
    }
    return nullptr;
}

VNAbstractSignal* VNAbstractSignal::findSignal(const QString& text)
{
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
    QReadLocker registry(&ms_registryLock);
    return m_name;
}

QString VNAbstractSignal::uidText() const
{
    QReadLocker registry(&ms_registryLock);
    return m_uid;
}

QString VNAbstractSignal::pathPart(const QString& path, NameFormat_t format)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    switch (format) {
    case NF_DEVICE_NAME:
        return dot < 0 ? path : path.left(dot);
    case NF_SIGNAL_NAME:
        return dot < 0 ? path : path.mid(dot + 1);
    case NF_UNIT_TYPE:
        return path.left(dot + 1) + (m_format ? m_format->getTypeAbbr() : QString());
    default:
        return path;
    }
}

// The names are kept under the registry's lock: the signal's own lock is
// taken only for the format of NF_UNIT_TYPE. An equation prints its sources'
// names under its signal's lock, downstream of theirs.
QString VNAbstractSignal::getUID(NameFormat_t format)
{
    if (format != NF_UNIT_TYPE)
        return pathPart(uidText(), format);
    MutexTryLocker lock(&m_mutex, this);
    return pathPart(uidText(), format);
}

QString VNAbstractSignal::getName(NameFormat_t format)
{
    if (format != NF_UNIT_TYPE)
        return pathPart(nameText(), format);
    MutexTryLocker lock(&m_mutex, this);
    return pathPart(nameText(), format);
}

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
    rename(name);
}

// ---- Sources and dependents -----------------------------------------------------------------

QObject* VNAbstractSignal::getSource()
{
    if (QObject* source = m_source.data())
        return source;
    if (m_equation)
        return m_equation->getSource();
    return nullptr;
}

void VNAbstractSignal::unregisterSource(VNAbstractSignal* s)
{
    MutexTryLocker lock(&m_mutex, this);
    if (!s)
        return;
    if (m_equation)
        m_equation->unregisterSignal(s);
    if (m_inverse)
        m_inverse->unregisterSignal(s);
    if (m_slewRate)
        m_slewRate->unregisterSignal(s);
    for (VNCondition* c : std::as_const(m_conditions))
        static_cast<VNBasicTerm*>(c)->unregisterSignal(s);
    if (m_source.data() == s)
        m_source = nullptr;
}

// Only the lists' own lock: an equation made or released under its signal's
// lock never waits for the sources it reads (see the lock order).
void VNAbstractSignal::registerDependent(VNAbstractSignal* s)
{
    QMutexLocker links(&m_linksMutex);
    if (s && s != this && !m_dependents.contains(s))
        m_dependents.append(s);
}

void VNAbstractSignal::unregisterDependent(VNAbstractSignal* s)
{
    QMutexLocker links(&m_linksMutex);
    m_dependents.removeOne(s);
}

// ---- Calls into linked signals ----------------------------------------------------------------------

template <typename Call>
void VNAbstractSignal::callLinked(VNAbstractSignal* target, VNBasicTerm* term, Call call)
{
    if (!enterCall(target, term))
        return;
    call();
    leaveCall(target);
}

bool VNAbstractSignal::enterCall(VNAbstractSignal* target, VNBasicTerm* term)
{
    // The link is checked and the call counted under the lists' lock: a
    // target that leaves the lists afterwards sees the call and waits for it.
    QMutexLocker links(&m_linksMutex);
    const bool linked = term ? m_listeners.contains(Listener{target, term}) : m_dependents.contains(target);
    if (!linked)
        return false;
    LinkCalls& calls = linkCalls();
    QMutexLocker lock(&calls.mutex);
    ++calls.count[target];
    t_callsInto.append(target);
    return true;
}

void VNAbstractSignal::leaveCall(VNAbstractSignal* target)
{
    for (qsizetype i = t_callsInto.size() - 1; i >= 0; --i) {
        if (t_callsInto.at(i) == target) {
            t_callsInto.remove(i);
            break;
        }
    }
    LinkCalls& calls = linkCalls();
    QMutexLocker lock(&calls.mutex);
    auto it = calls.count.find(target);
    if (it != calls.count.end() && --it.value() <= 0)
        calls.count.erase(it);
    calls.ended.wakeAll();
}

void VNAbstractSignal::waitForCalls()
{
    // The calls this thread is inside itself end only after it returns.
    const int own = int(std::count(t_callsInto.cbegin(), t_callsInto.cend(), this));
    LinkCalls& calls = linkCalls();
    QMutexLocker lock(&calls.mutex);
    QElapsedTimer waited;
    waited.start();
    while (calls.count.value(this) > own) {
        if (!calls.ended.wait(&calls.mutex, 2000))
            VN_WARNING("Signal %s: still waiting after %lld ms for a call into it to end", VN_CSTR(nameText()),
                       waited.elapsed());
    }
}

void VNAbstractSignal::leaveSources()
{
    if (m_equation)
        m_equation->disconnectSignals(this);
    for (VNCondition* c : std::as_const(m_conditions))
        stopListening(static_cast<VNBasicTerm*>(c));
    if (VNAbstractSignal* source = qobject_cast<VNAbstractSignal*>(m_source.data()))
        source->unregisterDependent(this);
}

QList<VNAbstractSignal*> VNAbstractSignal::getDependents()
{
    QMutexLocker links(&m_linksMutex);
    return m_dependents;
}

// ---- Clock lists ---------------------------------------------------------------------------------

void VNAbstractSignal::registerTimer()
{
    QMutexLocker lock(&clockListMutex());
    if (!ms_timers.contains(this))
        ms_timers.append(this);
}

void VNAbstractSignal::unregisterTimer()
{
    QMutexLocker lock(&clockListMutex());
    ms_timers.removeAll(this);
}

bool VNAbstractSignal::isTimer() const
{
    QMutexLocker lock(&clockListMutex());
    return ms_timers.contains(const_cast<VNAbstractSignal*>(this));
}

void VNAbstractSignal::joinSlews()
{
    QMutexLocker lock(&clockListMutex());
    if (!ms_slews.contains(this))
        ms_slews.append(this);
}

void VNAbstractSignal::leaveSlews()
{
    QMutexLocker lock(&clockListMutex());
    ms_slews.removeAll(this);
}

bool VNAbstractSignal::isSlewing() const
{
    QMutexLocker lock(&clockListMutex());
    return ms_slews.contains(const_cast<VNAbstractSignal*>(this));
}

void VNAbstractSignal::leaveClockLists()
{
    QMutexLocker lock(&clockListMutex());
    ms_timers.removeAll(this);
    ms_slews.removeAll(this);
}

// ---- Sequence steps ----------------------------------------------------------------------------------

bool VNAbstractSignal::contains(VNBasicTerm* term)
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_equation && m_equation->contains(term);
}

void VNAbstractSignal::setSequenceStep(VNBasicTerm* step)
{
    if (!step) {
        Stop(false);
        m_step = m_equation;
        return;
    }
    VN_DEBUG(DBG_AUTOMATION, "%s=%s", VN_CSTR(nameText()), VN_CSTR(step->getTermEquation(false, false)));
    m_step = step;
}

// ---- Model clock ------------------------------------------------------------------------------------

namespace {

// The system clock as the model sees it, in ms since 1970: the wall clock,
// except that a step back of the wall clock is not followed. The time runs
// on with the monotonic clock from where it was and takes up the wall clock
// again when that overtakes it, so timed sampling, slews and delays never
// wait for the wall clock to come back.
qint64 modelSystemMSecs()
{
    static const QElapsedTimer steady = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    // Model time minus monotonic time; only ever raised.
    static std::atomic<qint64> offset{std::numeric_limits<qint64>::min()};

    const qint64 elapsed = steady.elapsed();
    const qint64 proposed = QDateTime::currentMSecsSinceEpoch() - elapsed;
    qint64 current = offset.load(std::memory_order_relaxed);
    while (proposed > current && !offset.compare_exchange_weak(current, proposed, std::memory_order_relaxed)) {
    }
    return elapsed + std::max(current, proposed);
}

// Model time as the clock tick carries it: whole seconds without "-warp".
double tickTime(double ms)
{
    if (s_warp)
        return ms;
    return std::floor(ms / 1000.0) * 1000.0;
}

// The equations waiting in a delay whose time has come are resumed here,
// from the delay queue of the equation terms (called under the class lock).
void resumeDelays(qint64 now)
{
    VNAdvancedTerm::processDelays(now);
}

} // namespace

// ---- Clock reads and timestamps ---------------------------------------------------------------------

qint64 VNAbstractSignal::getCurrentMSecs()
{
    if (s_warp)
        return ms_currentMSecs;
    return modelSystemMSecs();
}

QDateTime VNAbstractSignal::getCurrentTimeStamp()
{
    if (s_warp) {
        QMutexLocker lock(&timeStampMutex());
        return ms_currentTimeStamp;
    }
    // The instant in UTC: local time would look up the time zone on every
    // sample; getTimestamp() shows it in local time.
    return QDateTime::currentDateTimeUtc();
}

QDateTime VNAbstractSignal::getTimestamp()
{
    const qint64 stamp = m_timestamp.load();
    if (stamp == NoTimestamp)
        return QDateTime::currentDateTime();
    return QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC).toLocalTime();
}

qint64 VNAbstractSignal::stampOf(const QDateTime& time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : NoTimestamp;
}

qint64 VNAbstractSignal::getAge()
{
    // The time stamp first: publish stores it after the sample time.
    if (m_timestamp.load() == NoTimestamp)
        return 0;
    // The sample time before the clock: a sample published in between would
    // otherwise be newer than the clock read, and the age negative.
    const double sampled = m_lastSampleTime.load();
    return qint64(double(getCurrentMSecs()) - sampled);
}

void VNAbstractSignal::setInterval(int ms)
{
    m_interval = ms;
    registerTimer();
}

QString VNAbstractSignal::getCalibrationFile(bool relative)
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_calibration ? m_calibration->getFileName(relative) : QString();
}

bool VNAbstractSignal::setNewValue(double newValue)
{
    // A value not known yet (a mirror's before the instrument reports it)
    // differs from any: the request goes out.
    const double current = loadNumber(m_value);
    if (std::isnan(current) || std::fabs(newValue - current) > VNLSB)
        return setValue(newValue, 0) != 0;
    return false;
}

void VNAbstractSignal::updateOnChange(double newValue)
{
    const double current = loadNumber(m_value);
    if (std::isnan(current) || std::fabs(newValue - current) > VNLSB)
        updateValue(newValue);
}

// ---- Value flow: the funnel ------------------------------------------------------------------------

bool VNAbstractSignal::isActive()
{
    if (VNValue* control = m_activeControl.data())
        return control->getValue() > VNLSB;
    return m_active;
}

bool VNAbstractSignal::isWriteOnly() const
{
    return m_hal && m_writeEnable && (m_flags & (VF_READ | VF_WRITE)) == VF_WRITE;
}

void VNAbstractSignal::setActiveState(bool on)
{
    if (VNValue* control = m_activeControl.data())
        control->setValue(on ? 1.0 : 0.0, 0);
    else
        m_active = on;
}

void VNAbstractSignal::setLink(VNValue* link)
{
    MutexTryLocker lock(&m_mutex, this);
    m_link = (link == this) ? nullptr : link;
}

double VNAbstractSignal::formatScaled(double x) const
{
    if (const VNFormat* format = m_format)
        return x * format->getScale() + format->getOffset();
    return x;
}

void VNAbstractSignal::recordSample(double value, double t)
{
    if (!m_history)
        return;
    if (t == m_lastSampleTime)
        m_history->replaceLastSample(value, t);
    else
        m_history->insertSample(value, t);
}

void VNAbstractSignal::addHistoryEvent(const QString& text)
{
    if (m_history)
        m_history->addEvent(double(getCurrentMSecs()), text);
}

double VNAbstractSignal::conditionPass(double v, int start)
{
    m_activeCondition = -1;
    m_changing = true;
    for (int i = std::max(start, 0); i < m_conditions.size(); ++i)
        v = applyCondition(i, v);
    return v;
}

double VNAbstractSignal::rangeCheck(double v)
{
    if (v < m_minimum) {
        if (m_clamp)
            v = m_minimum;
        if (m_activeCondition < 0) {
            if (m_activeCondition == -1)
                addHistoryEvent(QStringLiteral("<"));
            m_activeCondition = -2;
        }
    }
    if (v > m_maximum) {
        if (m_clamp)
            v = m_maximum;
        if (m_activeCondition < 0) {
            if (m_activeCondition == -1)
                addHistoryEvent(QStringLiteral(">"));
            m_activeCondition = -2;
        }
    }
    return v;
}

bool VNAbstractSignal::verifyConditions(double x, int start)
{
    const double v = rangeCheck(conditionPass(x, start));
    if (std::fabs(v - loadNumber(m_value)) < VNLSB) {
        m_changing = false;
        return false;
    }
    storeNumber(m_value, v);
    markRead(this);
    return true;
}

void VNAbstractSignal::publish()
{
    markRead(this);
    m_changing = true;
    const qint64 stamp = stampOf(getCurrentTimeStamp());
    const double t = double(getCurrentMSecs());
    recordSample(loadNumber(m_value), t);

    // Copies: a dependent or listener may change these lists on the way;
    // each call is made only while its link stands.
    QList<VNAbstractSignal*> dependents;
    QList<Listener> listeners;
    {
        QMutexLocker links(&m_linksMutex);
        dependents = m_dependents;
        listeners = m_listeners;
    }
    for (VNAbstractSignal* dependent : std::as_const(dependents))
        callLinked(dependent, nullptr, [this, dependent] { dependent->updateValue(loadNumber(m_value)); });
    for (const Listener& listener : std::as_const(listeners))
        callLinked(listener.owner, listener.term, [this, &listener] {
            if (listener.owner)
                listener.owner->reEvaluateCondition(this, listener.term);
            else
                listener.term->reEvaluate();
        });
    m_lastSampleTime = t;
    // After the sample time: a screen that reads the time stamp (without
    // the lock) then finds the sample time that goes with it, never the 0
    // before a signal's first value.
    m_timestamp.store(stamp);
    m_startValueOnly = false;

    const double value = loadNumber(m_value);
    emit onChange(value);
    const double scaled = getScaledValue();
    emit newScaledReading(scaled);
    // A signal whose write command is not decoded yet (its first value,
    // set while it is built) writes nothing.
    if (isWriteOnly() && !m_writeCommand.isEmpty()) {
        if (VNSignalHal* hal = m_hal.data())
            hal->setValue(m_writeCommand, scaled * m_scale + m_offset, m_flags);
    }
    m_changing = false;
}

void VNAbstractSignal::changeValue(double x)
{
    MutexTryLocker valueLock(&m_mutex, this);
    const double v = rangeCheck(conditionPass(x, 0));
    if (!(std::fabs(v - loadNumber(m_value)) < VNLSB))
        storeNumber(m_value, v);
    if (!std::isnan(v))
        m_awaitingValue = false;
    publish();
}

void VNAbstractSignal::onSignalChanged()
{
    publish();
}

// ---- Value flow: entry points ------------------------------------------------------------------------

double VNAbstractSignal::allowedSlewStep()
{
    double dt = m_interval > 0 ? double(m_interval) : double(ms_currentMSecs) - tickTime(m_lastSampleTime);
    if (!(dt > 0) || dt > 1000)
        dt = 1000;
    // The rate is a magnitude: a negative rate must not drive the value
    // away from its target.
    return std::fabs(m_slewRate->value(VNNaN, 0)) * 0.001 * dt;
}

void VNAbstractSignal::writeCompanion(VNSignalHal* hal, double number)
{
    VNValue* companion = m_companion;
    if (!companion)
        return;
    const QString key = companion->getReadCommand();
    if (key.isEmpty())
        return;
    hal->setValue(key, number, m_flags);
    companion->readHardware();
}

namespace {

// A set or a run command that a link or an inverse passes on may lead back
// to the signal it started from (an equation that reads the signal itself,
// two signals linked to each other) and would go round for ever. While a
// signal passes one on, it is marked in the passing thread (the pass runs
// without the signal's lock): what comes back is refused, and with it each
// step on the way.
thread_local quint64 t_cameBack = 0;
thread_local QVarLengthArray<const VNAbstractSignal*, 8> t_forwarding;

struct Forwarding {
    const VNAbstractSignal* signal;
    const quint64 before = t_cameBack;
    explicit Forwarding(const VNAbstractSignal* s) : signal(s) { t_forwarding.append(s); }
    ~Forwarding()
    {
        for (qsizetype i = t_forwarding.size() - 1; i >= 0; --i) {
            if (t_forwarding.at(i) == signal) {
                t_forwarding.remove(i);
                break;
            }
        }
    }
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;
    bool cameBack() const { return t_cameBack != before; }
    // What work gives with the mark set: a set of the signal it makes (an
    // assignment in a rate's or an inverse's equation) comes back and is
    // refused, and the set in hand goes on with the result.
    template <typename Work>
    static double marked(const VNAbstractSignal* s, Work work)
    {
        Forwarding forwarding(s);
        return work();
    }
    // Whether a command reaching the signal came back round.
    static bool refuse(const VNAbstractSignal* s)
    {
        const bool mark = t_forwarding.contains(s);
        if (mark)
            ++t_cameBack;
        return mark;
    }
};

} // namespace

int VNAbstractSignal::setValue(double value, int flags)
{
    if (std::isnan(value))
        return 0;
    // A set point given, also one the clock approaches or publishes later.
    m_awaitingValue = false;
    // After the lock: another thread's update (the clock's) holds it until it
    // has published, so only a set made from within this signal's own update
    // finds it changing.
    MutexTryLocker lock(&m_mutex, this);
    if (m_changing)
        return 0;
    if (Forwarding::refuse(this))
        return 0;

    // 1. Into the valid range, whatever the clamp flag.
    double x = value;
    if (x < m_minimum)
        x = m_minimum;
    if (x > m_maximum)
        x = m_maximum;

    // 2. Set-point link: passed on without this signal's lock (the link may
    // be upstream of it, and its changes reach this signal under its own).
    if (VNValue* link = m_link.data()) {
        if (!(flags & 8)) {
            lock.unlock();
            Forwarding forwarding(this);
            const int result = link->setValue(x, flags);
            const double target = link->getValue();
            {
                MutexTryLocker relock(&m_mutex, this);
                m_slewTarget = target;
            }
            return forwarding.cameBack() ? 0 : result;
        }
    }

    // 3. Slew: a set point out of reach of one step is approached by the clock.
    m_slewTarget = x;
    if (m_slewRate && !(flags & 2)) {
        const double step = Forwarding::marked(this, [this] { return allowedSlewStep(); });
        if (std::fabs(x - loadNumber(m_value)) > step) {
            joinSlews();
            x = loadNumber(m_value);
        }
    }

    // 4. Through the inverse to the source, which is upstream: passed on
    // without this signal's lock (the source's change comes back to it
    // under the lock, as every change of a source does).
    if (m_inverse) {
        const double v = Forwarding::marked(this, [this, x] { return m_inverse->value(VNNaN, x); });
        VNValue* source = m_source.data();
        if (!std::isnan(v) && source) {
            lock.unlock();
            {
                Forwarding forwarding(this);
                source->setValue(v, flags);
                if (forwarding.cameBack())
                    return 0;
            }
            if (!qobject_cast<VNAbstractSignal*>(source))
                updateValue(v);
        }
        return 1;
    }

    // 5. Deferred: stored now, published by the clock at its next tick.
    if (flags & 4) {
        joinSlews();
        verifyConditions(x, 0);
        return 1;
    }

    VNSignalHal* hal = m_hal.data();

    // 6. A set point of the user: stops the signal's own updates.
    if (flags & 1) {
        Stop(false);
        // The time stamp is set by the publish below, after the sample time.
        recordSample(loadNumber(m_value), double(getCurrentMSecs()));
        const double before = loadNumber(m_value);
        changeValue(x);
        if (hal && m_writeEnable && (m_flags & VF_WRITE)) {
            const double number = formatScaled(x);
            if (!hal->setValue(m_writeCommand, number, m_flags))
                return failedWrite(before);
            writeCompanion(hal, number);
        }
        return 1;
    }

    // 7. Any other set point.
    if (!hal || !m_writeEnable || m_writeCommand.isEmpty()) {
        if (isActive())
            changeValue(x);
        return 1;
    }
    double raw = x * m_scale + m_offset;
    const double before = loadNumber(m_value);
    if (m_readCommand.isEmpty()) {
        changeValue(raw);
        raw = loadNumber(m_value);
    }
    const double number = formatScaled(raw);
    if (!hal->setValue(m_writeCommand, number, m_flags))
        return failedWrite(before);
    writeCompanion(hal, number);
    return 1;
}

int VNAbstractSignal::failedWrite(double before)
{
    // The hardware did not take the value: the signal keeps showing what it
    // had, and the caller learns of the failure.
    VN_WARNING("Signal %s: writing %s failed", VN_CSTR(nameText()), VN_CSTR(m_writeCommand));
    if (loadNumber(m_value) != before) {
        storeNumber(m_value, before);
        publish();
    }
    return -1;
}

int VNAbstractSignal::updateValue(double newValue)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_changing || (!isActive() && !m_inverse))
        return 1;
    m_changing = true;
    double result;
    if (m_step)
        result = m_step->value(VNNaN, newValue);
    else
        // A follower without an equation takes its source's value.
        result = (m_source && !m_equation) ? newValue : VNNaN;
    m_result = result;
    if (std::isnan(result)) {
        m_changing = false;
        return 0;
    }
    if (m_calibration)
        result = m_calibration->getValue(result);
    changeValue(result);
    return 1;
}

void VNAbstractSignal::updateDelayedValue(double newValue)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (!isActive())
        return;
    m_result = newValue;
    if (std::isnan(newValue))
        return;
    double x = newValue;
    if (m_calibration)
        x = m_calibration->getValue(x);
    changeValue(x);
}

int VNAbstractSignal::refreshValue(double value)
{
    if (std::isnan(value))
        return -1;
    changeValue(value);
    return 1;
}

int VNAbstractSignal::refreshData(const QString& value)
{
    MutexTryLocker valueLock(&m_mutex, this);
    const double x = VNFormat::getUnscaledValue(value, m_format);
    // "nanK": the peer has no value yet, so neither has its copy here.
    if (std::isnan(x) && value.trimmed().startsWith(QLatin1String("nan"), Qt::CaseInsensitive))
        m_awaitingValue = true;
    return refreshValue(x);
}

int VNAbstractSignal::updateData(const QString& newValue)
{
    MutexTryLocker valueLock(&m_mutex, this);
    // "5<Hot Limit": the number before the first "<" that follows the first
    // character. The condition named after it is not used.
    const qsizetype cut = newValue.indexOf(QLatin1Char('<'), 1);
    const QString number = cut > 0 ? newValue.left(cut) : newValue;
    return updateValue(VNFormat::getUnscaledValue(number, m_format));
}

int VNAbstractSignal::setData(const QString& value, int flags)
{
    if (value == QLatin1String("~"))
        return Continue() != 0 ? 1 : 0;
    // The text is read under the lock; the set runs without it, as a set
    // passed on to a source must (see the lock order).
    const bool forced = value.startsWith(QLatin1Char('~'));
    double x;
    {
        MutexTryLocker lock(&m_mutex, this);
        x = VNFormat::getUnscaledValue(forced ? value.mid(1) : value, m_format);
    }
    if (std::isnan(x))
        return -3;
    if (forced) {
        changeValue(x);
    } else {
        if (x < m_minimum || x > m_maximum)
            return -3;
        setValue(x, flags);
    }
    return isActive() ? 1 : 0;
}

bool VNAbstractSignal::Convert(const QString& text)
{
    MutexTryLocker valueLock(&m_mutex, this);
    const double x = VNFormat::getUnscaledValue(text, m_format);
    if (std::isnan(x))
        return false;
    changeValue(x);
    return true;
}

bool VNAbstractSignal::readHardware()
{
    MutexTryLocker valueLock(&m_mutex, this);
    VNSignalHal* hal = m_hal.data();
    if (!hal)
        return false;
    double raw = hal->getValue(m_readCommand, m_flags);
    // An infinite reading is no more a number than NaN.
    if (!std::isfinite(raw))
        return false;
    // In the units the definition named (a card's millivolts stay
    // millivolts whatever the display units are).
    if (const VNFormat* format = getDefinedFormat())
        raw = (raw - format->getOffset()) / format->getScale();
    MutexTryLocker lock(&m_mutex, this);
    updateValue(raw);
    return true;
}

bool VNAbstractSignal::writeHardware()
{
    bool written = true;
    // A signal that only reads has nothing to write.
    VNSignalHal* hal = m_hal.data();
    if (hal && !m_writeCommand.isEmpty())
        written = hal->setValue(m_writeCommand, getScaledValue(), m_flags);
    readHardware();
    return written;
}

// ---- Run control -----------------------------------------------------------------------------------------

void VNAbstractSignal::Stop(bool reset)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_inverse && m_source) {
        if (Forwarding::refuse(this))
            return;
        setActiveState(true);
        // Upstream: without this signal's lock.
        VNValue* source = m_source.data();
        valueLock.unlock();
        Forwarding forwarding(this);
        source->Stop(reset);
        return;
    }
    if (reset)
        m_elapsed = 0;
    if (!isActive())
        return;
    if (m_step)
        m_step->enableDelay(false);
    addHistoryEvent(QStringLiteral("#"));
    setActiveState(!m_startState);
    updateActive(0);
}

int VNAbstractSignal::Continue()
{
    MutexTryLocker lock(&m_mutex, this);
    if (m_inverse && m_source) {
        if (Forwarding::refuse(this))
            return 0;
        setActiveState(true);
        VNValue* source = m_source.data();
        lock.unlock();
        Forwarding forwarding(this);
        const int result = source->Continue();
        return forwarding.cameBack() ? 0 : result;
    }
    if (isActive())
        return 1;
    if (m_step)
        m_step->enableDelay(true);
    addHistoryEvent(QStringLiteral("~"));
    setActiveState(true);
    updateActive(1);
    return isActive() ? 1 : 0;
}

int VNAbstractSignal::Reset(double x)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_inverse && m_source) {
        if (Forwarding::refuse(this))
            return 0;
        setActiveState(true);
        VNValue* source = m_source.data();
        valueLock.unlock();
        Forwarding forwarding(this);
        const int result = source->Reset(VNNaN);
        return forwarding.cameBack() ? 0 : result;
    }
    if (!std::isnan(x) && m_calibration)
        m_calibration->setDefaultValue(x);
    m_elapsed = 0;
    setActiveState(!m_startState);
    m_step = m_equation;
    return Continue();
}

void VNAbstractSignal::updateActive(int)
{
    MutexTryLocker valueLock(&m_mutex, this);
    const bool active = isActive();
    if (active) {
        if (Done())
            m_elapsed = 0;
        m_nextRefresh = ms_currentMSecs + m_interval;
        if (isWriteOnly()) {
            if (VNSignalHal* hal = m_hal.data())
                hal->setValue(m_writeCommand, getScaledValue(), m_flags);
        }
        if (m_interval == 0) {
            publish();
            updateValue(loadNumber(m_value));
        }
    } else {
        m_nextRefresh = 0;
    }
    emit updateStatus(active, m_elapsed);
}

QString VNAbstractSignal::getStatus()
{
    MutexTryLocker lock(&m_mutex, this);
    if (m_activeCondition < 0) {
        if (loadNumber(m_value) < m_minimum)
            return QStringLiteral("low");
        if (loadNumber(m_value) > m_maximum)
            return QStringLiteral("high");
        return QString();
    }
    if (m_activeCondition < m_conditions.size())
        return conditionName(m_activeCondition);
    return QStringLiteral("Unknown");
}

// ---- Reads of the past -------------------------------------------------------------------------------------

double VNAbstractSignal::getValueByReference(double x)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (std::isnan(x) || !m_history)
        return loadNumber(m_value);
    return m_history->getValue(x);
}

double VNAbstractSignal::getPreviousReference(double x)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (std::isnan(x) || !m_history)
        return x;
    return m_history->getShiftedReference(x, -1);
}

double VNAbstractSignal::getNextReference(double x)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (std::isnan(x) || !m_history)
        return x;
    return m_history->getShiftedReference(x, 1);
}

double VNAbstractSignal::estimateValue(double x, VNAbstractSignal* signal, double shift)
{
    MutexTryLocker valueLock(&m_mutex, this);
    double r = m_step ? m_step->fakeValue(VNNaN, x, signal, shift) : VNNaN;
    if (m_calibration && !std::isnan(r))
        r = m_calibration->getValue(r);
    return r;
}

double VNAbstractSignal::getAverage(double ms)
{
    if (!m_history) {
        makeHistory();
        return loadNumber(m_value);
    }
    const int n = m_history->getNumSamples(double(getCurrentMSecs()) - ms);
    return m_history->getAverage(unsigned(std::max(n, 0)));
}

// ---- Clock -------------------------------------------------------------------------------------------------

void VNAbstractSignal::timeScan()
{
    if (s_warp) {
        const qint64 step = qint64(s_scanInterval) * s_warpScale;
        {
            QMutexLocker lock(&timeStampMutex());
            ms_currentTimeStamp = ms_currentTimeStamp.addMSecs(step);
        }
        ms_currentMSecs += step;
    } else {
        {
            QMutexLocker lock(&timeStampMutex());
            ms_currentTimeStamp = QDateTime::currentDateTime();
        }
        const qint64 now = modelSystemMSecs();
        ms_currentMSecs = now - now % 1000;
    }
    processClock(ms_currentMSecs);
}

void VNAbstractSignal::advanceSimulatedTime(qint64 ms)
{
    if (!s_warp)
        return;
    const qint64 tick = qint64(s_scanInterval) * std::max<qint64>(1, s_warpScale);
    while (ms > 0) {
        const qint64 step = std::min(ms, tick);
        {
            QMutexLocker lock(&timeStampMutex());
            ms_currentTimeStamp = ms_currentTimeStamp.addMSecs(step);
        }
        ms_currentMSecs += step;
        processClock(ms_currentMSecs);
        ms -= step;
    }
}

void VNAbstractSignal::processClock(qint64 now)
{
    // The lists are walked only under the class lock, which everyone who
    // changes them takes.
    MutexTryLocker lock(&ms_mutex, nullptr, MutexTryLocker::DefaultTimeout);
    if (!lock.isLocked())
        return;

    // A signal withdrawn during the pass (the list then no longer shares
    // its data with the copy) is skipped.
    QList<VNAbstractSignal*> timers;
    QList<VNAbstractSignal*> slews;
    {
        QMutexLocker lists(&clockListMutex());
        timers = ms_timers;
        slews = ms_slews;
    }
    // Each call is counted: a signal deleted meanwhile, in another thread
    // (the class lock only tried there), waits for it to end.
    for (VNAbstractSignal* signal : std::as_const(timers)) {
        if (enterListed(ms_timers, timers, signal)) {
            signal->refresh(now);
            leaveCall(signal);
        }
    }
    for (VNAbstractSignal* signal : std::as_const(slews)) {
        if (enterListed(ms_slews, slews, signal)) {
            signal->calculateSlew(now);
            leaveCall(signal);
        }
    }

    resumeDelays(now);
}

void VNAbstractSignal::refresh(qint64 currentTime)
{
    // Not due: back at once, without the lock.
    if (m_interval == 0 || currentTime < m_nextRefresh)
        return;
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_interval == 0 || currentTime < m_nextRefresh || !isActive())
        return;

    m_nextRefresh += m_interval;
    // The elapsed time stops at the largest int instead of wrapping.
    m_elapsed = m_elapsed > std::numeric_limits<int>::max() - m_interval ? std::numeric_limits<int>::max()
                                                                           : m_elapsed + m_interval;
    if (m_nextRefresh < currentTime)
        m_nextRefresh = currentTime + m_interval;

    if (m_flags & VF_READ) {
        if (VNSignalHal* hal = m_hal.data()) {
            double raw = hal->getValue(m_readCommand, m_flags);
            if (!std::isnan(raw)) {
                if (const VNFormat* format = getDefinedFormat())
                    raw = (raw - format->getOffset()) / format->getScale();
                updateValue(raw);
            }
        }
    } else {
        updateValue(double(m_elapsed));
    }

    if (Done()) {
        m_elapsed = 0;
        Stop(false);
    }
}

bool VNAbstractSignal::Done()
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_timeDriven && !m_source && m_calibration && !(m_flags & VF_READ) &&
           m_result > m_calibration->getMaxReference();
}

int VNAbstractSignal::setSlewRate(const QString& text, int position)
{
    MutexTryLocker classLock(&ms_mutex, this);
    // Also the value's lock: a set point in another thread may be reading
    // the rate that is about to be replaced.
    MutexTryLocker lock(&m_mutex, this);
    if (text.isEmpty()) {
        delete m_slewRate;
        m_slewRate = nullptr;
        return 0;
    }
    if (!m_slewRate)
        m_slewRate = new VNAdvancedTerm(this);
    return m_slewRate->Decode(text, position);
}

void VNAbstractSignal::calculateSlew(qint64 now)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (std::isnan(m_slewTarget)) {
        leaveSlews();
        return;
    }
    if (m_slewRate) {
        // Both ends of dt in the clock's model time, so that the step is
        // never negative.
        const double dt = double(now) - tickTime(m_lastSampleTime);
        if (m_interval > 0 && dt < m_interval)
            return;
        const double step = std::fabs(m_slewRate->value(VNNaN, 0)) * 0.001 * dt;
        const double current = loadNumber(m_value);
        if (std::fabs(m_slewTarget - current) > step) {
            // No time has passed (or the rate is 0): no step this tick.
            if (!(step > 0))
                return;
            changeValue(m_slewTarget > current ? current + step : current - step);
            return;
        }
    }
    const double target = m_slewTarget;
    m_slewTarget = VNNaN;
    leaveSlews();
    changeValue(target);
}

bool VNAbstractSignal::isNotSequence()
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_equation && m_equation->m_operation == OP_REPLACE;
}

} // namespace VNModel
