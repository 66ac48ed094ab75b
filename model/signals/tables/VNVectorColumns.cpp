/*
 * Answers plot and range requests over long windows of a sample vector from a kept summary: runs
 * of neighbouring samples, an eighth to half a pixel wide, each with its first, last, lowest and
 * highest value. Both entry points lock the vector, turn the window into ages and have refresh
 * bring the summary up to date; after plain appends that reads only the last column and what
 * follows it. Columns carry sample serials rather than ages, so they stay valid while the ring
 * drops its oldest samples. A column cut by a window edge is read again from the samples.
 */
#include "VNVectorColumns.h"

#include "VNConstants.h"
#include "VNVector.h"

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {

// Pixels a summary made anew starts left of its window: the paint's window
// starts a pixel left of the fit's, which may have made the summary.
constexpr double ColumnMarginPixels = 16;
// Columns wholly behind the window that are kept (a view that steps back a
// little finds them still there).
constexpr qint64 ColumnsKeptBehind = 1024;
// A window of no more samples is ranged from the samples themselves.
constexpr int ColumnDirectRange = 4096;

} // namespace

// With no vector noted, the next refresh starts anew; with width 0, widthFor picks a fresh width.
void VNVectorColumns::clear()
{
    m_columns.clear();
    m_vector = nullptr;
    m_width = 0;
}

// Keeps the present width while it covers 0.125 to 0.5 pixel, so small zoom steps do not rebuild
// the columns. At 100 pixels per unit a new width is 0.0025, which then serves scales from 50 to
// 200. Returns 0 when the scale is zero or not finite.
double VNVectorColumns::widthFor(double pixelsPerUnit) const
{
    const double k = std::fabs(pixelsPerUnit);
    if (!(k > 0) || !std::isfinite(k))
        return 0;
    const double pixels = m_width * k;
    if (pixels >= 0.125 && pixels <= 0.5)
        return m_width;
    const double width = 0.25 / k;
    return std::isfinite(width) && width > 0 ? width : 0;
}

// c must follow into in age order: the first sample stays and the last one is taken from c.
void VNVectorColumns::merge(Column& into, const Column& c)
{
    into.count += c.count;
    into.lastX = c.lastX;
    into.lastY = c.lastY;
    // A NaN bound takes any number; a NaN from c changes nothing.
    if (!(c.lo >= into.lo))
        into.lo = std::isnan(c.lo) ? into.lo : c.lo;
    if (!(c.hi <= into.hi))
        into.hi = std::isnan(c.hi) ? into.hi : c.hi;
}

// Appends the ages from..to, continuing the last column of out if there is one. A column opens
// only at a higher slot, so a reference that steps back joins the current column. With width 0.25,
// references 0.1, 0.2, 0.3 fall in slots 0, 0, 1 and give two columns.
void VNVectorColumns::summarise(const VNVector* v, int from, int to, quint64 base, std::deque<Column>& out)
{
    if (from > to)
        return;
    const double perColumn = 1 / m_width;
    const VNPoint* storage = v->m_storage.data();
    const int count = int(v->m_count);
    int index = v->indexAt(from);
    Column* c = out.empty() ? nullptr : &out.back();
    for (int age = from; age <= to; ++age) {
        const VNPoint& s = storage[index];
        if (++index == count)
            index = 0;
        const double slot = std::floor(s.x * perColumn);
        if (!c || slot > c->slot) {
            Column n;
            // A reference that is no number opens no column of its own.
            n.slot = std::isnan(slot) ? (c ? c->slot : -VNInfinity) : slot;
            n.serial = base + quint64(age);
            n.count = 1;
            n.firstX = n.lastX = s.x;
            n.firstY = n.lastY = n.lo = n.hi = s.y;
            out.push_back(n);
            c = &out.back();
            continue;
        }
        ++c->count;
        c->lastX = s.x;
        c->lastY = s.y;
        if (!std::isnan(s.y)) {
            // The negated comparison lets the first number replace a NaN bound.
            if (!(s.y >= c->lo))
                c->lo = s.y;
            if (!(s.y <= c->hi))
                c->hi = s.y;
        }
    }
    m_samplesRead += quint64(to - from + 1);
}

// Column for an age range read from the samples. Slot and serial are left unset, since merging and
// drawing do not use them.
VNVectorColumns::Column VNVectorColumns::part(const VNVector* v, int from, int to) const
{
    const VNPoint& f = v->m_storage[v->indexAt(from)];
    const VNPoint& l = v->m_storage[v->indexAt(to)];
    const VNRange r = v->rangeOf(from, to);
    Column c;
    c.count = to - from + 1;
    c.firstX = f.x;
    c.firstY = f.y;
    c.lastX = l.x;
    c.lastY = l.y;
    // rangeOf returns its bounds crossed when no value is a number.
    c.lo = r.min > r.max ? VNNaN : r.min;
    c.hi = r.min > r.max ? VNNaN : r.max;
    return c;
}

// First column that ends after age. With columns of 5 and 3 samples from age 0, age 4 finds the
// first and age 5 the second.
std::deque<VNVectorColumns::Column>::const_iterator VNVectorColumns::columnAt(int age, quint64 base) const
{
    return std::partition_point(m_columns.cbegin(), m_columns.cend(), [&](const Column& c) {
        return ageOf(c.serial, base) + c.count <= age;
    });
}

// The caller holds the vector's lock and passes a valid age as first. False means no usable width,
// and the columns are then empty.
bool VNVectorColumns::refresh(const VNVector* v, double pixelsPerUnit, int first)
{
    const double width = widthFor(pixelsPerUnit);
    if (!(width > 0)) {
        clear();
        return false;
    }
    const quint64 revision = v->getRevision();
    const quint64 rewrite = v->getRewriteRevision();
    const int count = int(v->m_count);
    // Number of the oldest sample stored.
    const quint64 base = v->m_appended - quint64(count);

    // Exact comparison of widths works because widthFor hands back m_width itself while it still
    // fits.
    bool anew = v != m_vector || rewrite != m_rewrite || width != m_width;
    if (!anew) {
        // Columns pushed out of the vector go, and those wholly behind the
        // window once there are many.
        const auto inWindow = columnAt(std::max(first, 0), base);
        const auto pushedOut = columnAt(0, base);
        const qint64 behind = inWindow - m_columns.cbegin();
        // With 3000 columns behind the window and 10 pushed out, 1976 go and 1024 stay.
        const qint64 drop = std::max<qint64>(pushedOut - m_columns.cbegin(), behind - ColumnsKeptBehind);
        m_columns.erase(m_columns.begin(), m_columns.begin() + drop);
        const qint64 end = ageOf(m_end, base);
        // A negative end means samples were appended and pushed out again since the last refresh,
        // leaving a gap the columns cannot bridge. A front column after first means the window
        // moved back beyond them.
        anew = m_columns.empty() || end < 0 || end > count || ageOf(m_columns.front().serial, base) > first;
    }
    if (anew) {
        m_columns.clear();
        m_vector = v;
        m_rewrite = rewrite;
        m_width = width;
        int start = first;
        const VNPoint& f = v->m_storage[v->indexAt(first)];
        const double margin = f.x - ColumnMarginPixels / std::fabs(pixelsPerUnit);
        // The margin is skipped when nothing lies before the window or the subtraction does not
        // yield a smaller reference.
        if (first > 0 && margin < f.x)
            start = v->ageOf(v->findIndex(margin));
        summarise(v, start, count - 1, base, m_columns);
    } else if (revision != m_revision) {
        // The last column again, with the samples appended since. (A column
        // that lost samples to the depth lies across the window's start, or
        // behind it: its samples left are read where the window starts.)
        const Column last = m_columns.back();
        // The newest value may have been replaced without moving the rewrite revision, and a bound
        // cannot be taken back, so this column is rebuilt from its samples.
        m_columns.pop_back();
        summarise(v, int(std::max<qint64>(0, ageOf(last.serial, base))), count - 1, base, m_columns);
    }
    m_revision = revision;
    m_end = v->m_appended;
    return true;
}

QVector<QPointF> VNVectorColumns::getBuffer(VNVector* vector, QPointF scale, QPointF offset, double from, double to,
                                            int columns)
{
    VNVector::StorageLocker lock(vector);
    int first, last;
    if (!vector->window(from, to, &first, &last))
        return {};
    const qint64 p = 4 * qint64(columns);
    // With 800 columns, a window of 3200 samples is still plotted in full; 3201 are grouped.
    if (columns == -1 || p >= last - first + 1 || p <= 0)
        return vector->plotAll(first, last, scale, offset);
    if (!refresh(vector, scale.x(), first)) {
        unsigned n = 0;
        return vector->getBuffer(scale, offset, &n, from, to, 0, columns);
    }

    const quint64 base = vector->m_appended - quint64(vector->m_count);
    const double kx = scale.x();
    const double dx = offset.x();
    const float sy = float(scale.y());
    const float oy = float(offset.y());
    QVector<QPointF> out;
    out.reserve(int(std::min<qint64>(p + 16, 4 * qint64(last - first + 1))));
    Column group;
    double groupPixel = 0;
    // Emits one point for a lone sample, otherwise four, with the lowest and highest at the first
    // sample's x. Count 0 means no group has begun.
    const auto flush = [&] {
        if (group.count == 0)
            return;
        const QPointF p0(float(group.firstX * kx + dx), float(group.firstY * scale.y() + offset.y()));
        out.append(p0);
        if (group.count == 1)
            return;
        out.append(QPointF(p0.x(), float(float(group.lo) * sy + oy)));
        out.append(QPointF(p0.x(), float(float(group.hi) * sy + oy)));
        out.append(QPointF(float(group.lastX * kx + dx), float(group.lastY * scale.y() + offset.y())));
    };
    for (auto it = columnAt(first, base); it != m_columns.cend(); ++it) {
        const qint64 a0 = ageOf(it->serial, base);
        const qint64 a1 = a0 + it->count - 1;
        if (a0 > last)
            break;
        // If a column holds ages 10 to 19 and the window starts at 14, only 14 to 19 are read.
        const Column c = (a0 >= first && a1 <= last)
            ? *it
            : part(vector, int(std::max<qint64>(a0, first)), int(std::min<qint64>(a1, last)));
        // A column belongs to the pixel of its first sample. At scale 100 and offset 0, columns
        // starting at 0.101, 0.104 and 0.112 fall in pixels 10, 10 and 11, so the first two merge.
        const double pixel = std::floor(c.firstX * kx + dx);
        if (group.count > 0 && pixel == groupPixel) {
            merge(group, c);
        } else {
            flush();
            group = c;
            groupPixel = pixel;
        }
    }
    // The last group has no successor to flush it.
    flush();
    return out;
}

VNRange VNVectorColumns::getRange(VNVector* vector, double pixelsPerUnit, double from, double to)
{
    VNVector::StorageLocker lock(vector);
    VNRange r;
    // The whole span is answered from the vector's kept extremes without reading samples.
    if (vector->m_count < 2 || (from == -VNInfinity && to == VNInfinity)) {
        r.min = vector->m_minValue;
        r.max = vector->m_maxValue;
        return r;
    }
    int first, last;
    if (!vector->window(from, to, &first, &last)) {
        // Crossed bounds mark an empty window.
        r.min = VNInfinity;
        r.max = -VNInfinity;
        return r;
    }
    if (last - first < ColumnDirectRange || !refresh(vector, pixelsPerUnit, first))
        return vector->rangeOf(first, last);
    r.min = VNInfinity;
    r.max = -VNInfinity;
    const quint64 base = vector->m_appended - quint64(vector->m_count);
    for (auto it = columnAt(first, base); it != m_columns.cend(); ++it) {
        const qint64 a0 = ageOf(it->serial, base);
        const qint64 a1 = a0 + it->count - 1;
        if (a0 > last)
            break;
        VNRange c(it->lo, it->hi);
        if (a0 < first || a1 > last)
            c = vector->rangeOf(int(std::max<qint64>(a0, first)), int(std::min<qint64>(a1, last)));
        // A column without any number has NaN bounds, which fail both comparisons and leave the
        // result alone.
        if (c.min < r.min)
            r.min = c.min;
        if (c.max > r.max)
            r.max = c.max;
    }
    return r;
}

} // namespace VNModel
