// Sample vector: the bounded series of (reference, value) samples behind
// every signal history, look-up table, table column and plot trace.
//
// In sequential mode (the normal state) samples are appended in arrival
// order to a ring that overwrites its oldest sample once it holds the buffer
// depth. In ordered mode (while text is loaded) each sample goes to its place
// in reference order. Samples are always read in age order, oldest first,
// across the ring's wrap.
//
// Every public operation takes the vector's recursive lock (the 200 ms
// MutexTryLocker unless noted), so a reader never sees a half-inserted
// sample. Windows of samples are handed out as copies owned by the caller.
#pragma once

#include "MutexTryLocker.h"
#include "VNRange.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <mutex>
#include <vector>

// One sample: the reference (x axis) then the value (y axis). The same 16
// bytes are the record of ".raw" profile files.
struct VNPoint {
    double x;
    double y;
};
static_assert(sizeof(VNPoint) == 16, "a VNPoint is the 16-byte record of raw profile files");

namespace VNModel {

class VNFormat;

// How a vector answers the value between its samples.
enum Interpolation_t : qint32 {
    INTERPOLATION_NONE = 0,      // the sample at or before x
    INTERPOLATION_LINEAR = 1,    // straight line between the neighbouring samples
    INTERPOLATION_SPLINE = 2,    // not implemented: computed as linear
    INTERPOLATION_LAGRANGIAN = 3 // not implemented: computed as linear
};

// Tokens of Interpolation_t, in value order: "None", "Linear", "Spline",
// "Lagrangian". They are shared with the table-description language (column
// interpolation settings) and the sensors' interpolation lists; the vector is
// the first user, so the list lives here.
extern const QStringList INTERPOLATION_TOKENS;

class VNVector : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned DefaultDepth = 16384;

    // Empty vector of the given depth (DefaultDepth when 0), no formats,
    // interpolation "None".
    explicit VNVector(QObject* parent = nullptr, unsigned depth = DefaultDepth);
    // Empty vector of the default depth with these formats and mode.
    VNVector(QObject* parent, VNFormat* valueFormat, VNFormat* referenceFormat, Interpolation_t mode);
    ~VNVector() override;

    VNVector(const VNVector&) = delete;
    VNVector& operator=(const VNVector&) = delete;

    // Drops every sample (the depth and formats stay); false when the
    // vector's lock could not be had within 100 ms.
    bool clear();

    // ---- Settings -----------------------------------------------------------
    void setInterpolation(Interpolation_t mode);
    // The token's index (any letter case); "None" for an unknown token.
    void setInterpolationByString(const QString& token);
    Interpolation_t getInterpolation() const { return m_interpolation; }

    // Maximum number of samples; 0 is ignored. Shrinking keeps the newest.
    void setBufferDepth(unsigned depth);
    unsigned getBufferDepth() const { return m_bufferDepth; }
    // Makes room for n samples (never beyond the buffer depth); false when
    // the lock could not be had.
    bool resize(unsigned n);
    // Slots allocated (bytes held = 16 x capacity).
    unsigned getCapacity() const;
    unsigned getCount() const;

    // Display formats (not owned; null allowed).
    VNFormat* getValueFormatObject() const { return m_valueFormat; }
    VNFormat* getReferenceFormatObject() const { return m_referenceFormat; }
    void setFormats(VNFormat* valueFormat, VNFormat* referenceFormat);
    // Specification text of the value / reference format; empty when none.
    virtual QString getFormat();
    virtual QString getReferenceFormat();

    // Answer of getValue on an empty vector, and the start of linear
    // interpolation at reference 0 before the first sample when it is a
    // number. NaN unless set.
    void setDefaultValue(double value);
    double getDefaultValue() const;

    // With the warning on, a look-up outside the span of references (where
    // the end value holds) logs one warning per excursion.
    void setSpanWarning(bool on);

    // ---- Insertion ----------------------------------------------------------
    // depth -1 leaves the buffer depth alone; a larger depth raises it first.
    void insertSample(double value, double reference, int depth = -1);
    // Both texts read with VNFormat::getUnscaledValue and the value resp.
    // reference format.
    void insertSample(const QString& value, const QString& reference);
    // The newest sample's value, when its reference equals reference.
    void replaceLastSample(double value, double reference);
    // Called for every inserted sample while logging; does nothing here.
    virtual bool savePoint(VNPoint* point);
    // Parses samples from text (several line shapes); true when the whole
    // text was read. Samples read before a failure stay.
    virtual bool load(const QString& text);

    void setLogging(bool on);
    bool isLogging() const { return m_logging; }

    // Date pattern the text loader reads a date column with, chosen by the
    // column's shape: "yyyy/MM/dd hh:mm:ss", "yyyy/MM/dd" or "hh:mm:ss",
    // with ".z" appended when the text holds a "." after its first character.
    static QString dateFormatFor(const QString& text);

    // ---- Queries ------------------------------------------------------------
    double getValue(double x);
    double noInterpolation(double x);
    double linearInterpolation(double x);
    // Not implemented: both warn once per vector and interpolate linearly.
    double splineInterpolation(double x);
    double lagrangianInterpolation(double x);

    // Reference at which the curve reaches value, searching in age order
    // from the sample start places after the oldest; the newest reference
    // when it is not reached. A NaN value gives the reference in storage
    // slot start.
    double getReference(double value, int start = 0);
    // Storage index of the newest-in-order sample whose reference is not
    // above x; the oldest when every reference lies above x; -1 when empty.
    int binSearch(double x);
    double getShiftedReference(double x, int n);
    int getNumSamples(double x);
    // The sample in storage slot i (0 <= i < count), or head + i for i < 0
    // (-1: the sample before the newest). The pointer is into the storage
    // and stays valid until the next insertion or resize.
    VNPoint* getPoint(int i);
    // The sample i places from the oldest in age order (0: oldest,
    // -1: newest), copied; false when out of range.
    bool getSample(int i, VNPoint* out);
    double getMinReference();
    double getMaxReference();
    double getMinValue();
    double getMaxValue();
    QRectF getBoundary();
    VNRange getRange(double from, double to);

    // The samples of the window [from, to] in age order, a copy for the
    // caller; *n = their number (0 when nothing is stored).
    QVector<VNPoint> getBuffer(unsigned* n, double from, double to);
    // Plot points (reference * scale.x + offset.x, value * scale.y +
    // offset.y), single precision, of the window: every sample, or four per
    // column (first, smallest, largest, last) when columns is not -1 and the
    // window holds more than 4 x columns samples. The sixth argument is not
    // used.
    QVector<QPointF> getBuffer(QPointF scale, QPointF offset, unsigned* n, double from, double to,
                               double ignored, int columns);
    // A number that changes with every change of the samples (added,
    // changed, removed, reordered): a plot that kept what it drew of them
    // draws again when it differs. Read it before the samples it stands for.
    // Revisions are unique across all vectors: a vector made where another
    // one was deleted never repeats the other's revision with samples.
    quint64 getRevision() const { return m_revision.load(std::memory_order_acquire); }
    // For code that changed samples in place (through getPoint or the
    // storage itself): the revision moves on, and so does the rewrite
    // revision.
    void markChanged();
    // A number that changes with every change of the samples other than a
    // sample appended at the newest end in arrival order (the oldest pushed
    // out by it) or the newest value replaced. While it stays, the samples
    // appended since count on (getAppendCount) and the samples already read
    // are still there, in the same order, but for those pushed out. Unique
    // across all vectors, from the vector's construction on.
    quint64 getRewriteRevision() const { return m_rewrite.load(std::memory_order_acquire); }

    // Summary of one plot column from storage slot i: out[0] the first
    // sample, out[1] / out[2] (first reference, smallest / largest value),
    // out[3] the last sample of the run of samples below limit (the first
    // always takes part). i moves past the run; returns the run's length.
    int getRangedBuffer(QPointF* out, int& i, double limit);

protected:
    friend class VNVectorColumns;

    // The sample storage has a blocking lock of its own beside the timed
    // lock: a caller whose timed lock gave up still never walks or changes
    // the storage while another thread does. The storage lock is always taken
    // first, so the timed lock is only ever contended by a caller that holds
    // the storage and waits for nobody.

    // Both locks, each within the time-out: the operation is skipped when
    // they are not had.
    class TimedLock
    {
    public:
        TimedLock(const VNVector* vector, int timeout) : m_vector(vector)
        {
            if (!vector->m_storageMutex.tryLock(timeout))
                return;
            m_locked = vector->m_mutex.tryLock(timeout);
            if (!m_locked)
                vector->m_storageMutex.unlock();
        }
        ~TimedLock()
        {
            if (m_locked) {
                m_vector->m_mutex.unlock();
                m_vector->m_storageMutex.unlock();
            }
        }
        TimedLock(const TimedLock&) = delete;
        TimedLock& operator=(const TimedLock&) = delete;
        bool isLocked() const { return m_locked; }

    private:
        const VNVector* m_vector;
        bool m_locked = false;
    };

    // The storage lock, which waits, then the timed lock that lets the caller
    // go on when it gives up.
    class StorageLocker
    {
    public:
        explicit StorageLocker(const VNVector* vector)
            : m_storage(vector->m_storageMutex), m_timed(&vector->m_mutex, const_cast<VNVector*>(vector))
        {
        }
        bool isLocked() const { return m_timed.isLocked(); }

    private:
        std::lock_guard<QRecursiveMutex> m_storage;
        MutexTryLocker m_timed;
    };

    // Storage index of the oldest sample / of the sample i places after it.
    int oldestIndex() const;
    int indexAt(int age) const { return (oldestIndex() + age) % int(m_count); }
    int ageOf(int index) const;
    // Lock-free search; the caller holds the lock.
    int findIndex(double x) const;
    // Brings the samples into age order from slot 0 (head = count - 1).
    void linearize();
    // Grows the storage to n slots (at most the buffer depth), in age order.
    void reserveSlots(unsigned n);
    // Window [from, to] as age positions; false when it is empty.
    bool window(double from, double to, int* firstAge, int* lastAge) const;
    // The plot points of every sample of the ages [first, last].
    QVector<QPointF> plotAll(int first, int last, QPointF scale, QPointF offset) const;
    // Smallest and largest value of the ages [first, last], NaN left out
    // (from +inf and -inf).
    VNRange rangeOf(int first, int last) const;
    // A sample appended at the newest end (the oldest pushed out), resp. the
    // newest value replaced: the revision moves on, the rewrite revision
    // stays.
    void markAppended();
    void markNewestChanged();
    double interpolateLinear(double x) const;
    void warnUnimplemented();
    // Notes whether x lies outside [first, last] reference; the caller holds the lock.
    void noteSpan(double x, double first, double last);

    mutable QSmartMutex m_mutex;
    mutable QRecursiveMutex m_storageMutex;
    Interpolation_t m_interpolation = INTERPOLATION_NONE;
    std::vector<VNPoint> m_storage; // size() is the capacity
    unsigned m_bufferDepth = DefaultDepth;
    unsigned m_count = 0;
    unsigned m_head = 0;
    VNFormat* m_referenceFormat = nullptr;
    VNFormat* m_valueFormat = nullptr;
    double m_defaultValue;
    double m_minValue = 0;
    double m_maxValue = 0;
    bool m_extremaSet = false;
    bool m_sequential = true;
    bool m_logging = false;
    bool m_warnedUnimplemented = false;
    bool m_spanWarning = false;
    bool m_outsideSpan = false;
    std::atomic<quint64> m_revision{0};
    std::atomic<quint64> m_rewrite{0};
    // Samples appended at the newest end since construction: the oldest
    // stored sample is number m_appended - m_count of them (modulo 2^64)
    // while the rewrite revision stays.
    quint64 m_appended = 0;
};

} // namespace VNModel
