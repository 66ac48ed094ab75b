// Signals: the history of values and events, and logging it to a file.
#include "VNAbstractSignal.h"

#include "VNConstants.h"
#include "VNAdvancedTerm.h"
#include "VNDebug.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNUTFCodec.h"
#include "VNUnits.h"
#include "VNValueNumber.h"
#include "MutexTryLocker.h"

#include <QThread>

#include <cmath>

namespace VNModel {

// The history is made under the signal's lock and then kept until the
// signal goes; it is published with a release store, so that the equations
// of dependents read it without the lock (see getHistory).
VNProfile* VNAbstractSignal::makeHistory()
{
    if (m_history)
        return m_history;
    if (QThread::currentThread() == thread()) {
        __atomic_store_n(&m_history,
                         new VNProfile(this, m_format, VNUnits::fullTimeUnits, INTERPOLATION_LINEAR, QString()),
                         __ATOMIC_RELEASE);
        return m_history;
    }
    // Asked for from another thread (a unit's tick starting to log): made
    // there, then moved to the signal's thread before the signal owns it.
    auto* history = new VNProfile(nullptr, m_format, VNUnits::fullTimeUnits, INTERPOLATION_LINEAR, QString());
    history->moveToThread(thread());
    history->setParent(this);
    __atomic_store_n(&m_history, history, __ATOMIC_RELEASE);
    return m_history;
}

void VNAbstractSignal::setBufferDepth(unsigned int depth)
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (!m_history) {
        makeHistory();
        if (m_lastSampleTime > 0 && !m_startValueOnly)
            m_history->insertSample(loadNumber(m_value), m_lastSampleTime);
        m_history->setStructure(VNProfileStructure::getStructure(LOG_STRUCT), QString());
    }
    m_history->setBufferDepth(depth);
}

void VNAbstractSignal::startLogging(VNProfileStructure* structure, const QString& file)
{
    MutexTryLocker valueLock(&m_mutex, this);
    // A signal logs into the working folder only, like a table log.
    if (!file.isEmpty() && !VNProfileStructure::isPlainLogName(file)) {
        VN_DEBUG(DBG_ERROR, "Refused log file name %s for %s", VN_CSTR(file), VN_CSTR(nameText()));
        return;
    }
    beginLog(structure, file);
}

void VNAbstractSignal::startLogging(VNProfileStructure* structure, const QDir& directory, const QString& file)
{
    MutexTryLocker valueLock(&m_mutex, this);
    // The folder is the program's own; the name must stay inside it.
    if (!VNProfileStructure::isPlainLogName(file)) {
        VN_DEBUG(DBG_ERROR, "Refused log file name %s for %s", VN_CSTR(file), VN_CSTR(nameText()));
        return;
    }
    beginLog(structure, directory.filePath(file));
}

void VNAbstractSignal::beginLog(VNProfileStructure* structure, const QString& path)
{
    setBufferDepth(0);
    if (structure)
        m_history->setStructure(structure, QString());
    m_history->setLogging(!path.isEmpty(), path);
}

void VNAbstractSignal::stopLogging()
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_history)
        m_history->setLogging(false, QString());
}

bool VNAbstractSignal::isLogging()
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_history && m_history->isLogging();
}

QString VNAbstractSignal::getLogFile()
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_history ? m_history->getFileName(false) : QString();
}

VNProfile* VNAbstractSignal::getHistory(bool create)
{
    // Without the lock: a dependent's equation (a window over this signal)
    // reads it under the dependent's own lock, downstream of this one.
    if (VNProfile* history = __atomic_load_n(&m_history, __ATOMIC_ACQUIRE))
        return history;
    if (!create)
        return nullptr;
    // Made only when the signal is free at once (or held by this thread):
    // a window asks for it from a dependent's update, and waiting there
    // would go against the lock order. It is made at a later ask otherwise
    // (a window over a history made just now has no samples yet either).
    if (!m_mutex.tryLock(0))
        return nullptr;
    if (!m_history)
        startLogging(nullptr, QString());
    VNProfile* history = m_history;
    m_mutex.unlock();
    return history;
}

void VNAbstractSignal::clearHistory()
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (!m_history)
        return;
    m_history->clear();
    // The next sample is a new one even within the same millisecond.
    m_lastSampleTime = 0;
}

void VNAbstractSignal::restartFilters()
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (m_equation)
        m_equation->clearSamples();
}

bool VNAbstractSignal::getLogs(const QString& file)
{
    MutexTryLocker valueLock(&m_mutex, this);
    makeHistory();
    return m_history->loadFile(file);
}

double VNAbstractSignal::getValue(int n)
{
    // The current value is one double, read whole without the lock; a
    // reader that needs history waits until no other thread changes it.
    if (n == 0)
        return currentValue();
    // A shifted read comes from a dependent's equation, under the
    // dependent's lock: the history is read without this signal's lock (see
    // getHistory), each sample copied under the history's own.
    VNProfile* history = getHistory(false);
    if (!history) {
        getHistory(true);
        return currentValue();
    }
    // n < 0: counted back from the newest (-1 the one before it), once
    // round the samples kept; n >= 0: the n-th sample kept.
    const int count = int(history->getCount());
    if (count == 0)
        return 0;
    int age = n;
    if (n < 0) {
        age = count - 1 + n;
        if (age < 0)
            age += count;
        if (age < 0)
            return 0;
    }
    VNPoint p;
    return history->getSample(age, &p) ? p.y : 0;
}

int VNAbstractSignal::Recalculate(VNProfile* profile)
{
    MutexTryLocker valueLock(&m_mutex, this);
    getHistory(true);
    unsigned n = 0;
    QVector<VNPoint> samples;
    if (profile)
        samples = profile->getBuffer(&n, -VNInfinity, VNInfinity);
    m_history->clear();
    const int count = int(std::min<qsizetype>(n, samples.size()));
    for (int i = 0; i < count; ++i) {
        const double reference = samples.at(i).x;
        m_history->insertSample(estimateValue(reference, nullptr, double(i - count)), reference);
    }
    return count;
}

void VNAbstractSignal::saveValue()
{
    MutexTryLocker valueLock(&m_mutex, this);
    if (!m_history) {
        // A name that cannot be a file name here gets a history without a file.
        const QString file = safeFileName(nameText());
        startLogging(VNProfileStructure::getStructure(LOG_STRUCT), file);
    }
    if (m_history->getFile()->fileName().isEmpty()) {
        const QString file = safeFileName(nameText());
        if (file.isEmpty())
            return;
        m_history->getFile()->setFileName(file);
    }
    m_history->savePoint();
}

QRectF VNAbstractSignal::getBoundary()
{
    MutexTryLocker valueLock(&m_mutex, this);
    return m_history ? m_history->getBoundary() : QRectF(0, 0, 0, 0);
}

void VNAbstractSignal::clear()
{
    m_lastSampleTime = 0;
    storeNumber(m_value, 0);
    if (m_history)
        m_history->clear();
}

} // namespace VNModel
