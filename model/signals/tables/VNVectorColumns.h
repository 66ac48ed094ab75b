// A vector's samples summarised for a plot that follows live data.
//
// The samples are cut into columns of a fixed width in reference units,
// counted from reference 0, so that a column keeps its samples while the
// plot scrolls and while new samples arrive behind it. A column holds its
// first and last sample and its smallest and largest value. Each use brings
// the summary up to date: the samples appended since the last use are
// added, the last column (unfinished, its newest value may have been
// replaced) is summarised again with them, and columns pushed out of the
// vector or far behind the window go. A column across either edge of the
// window (also one that lost samples to the vector's depth) is read from
// the samples the window holds of it. Any other change of the samples, a
// window that reaches back before the summary, or a scale under which a
// column is no longer between an eighth and half a pixel wide summarises
// the window anew (a column a quarter pixel wide).
//
// The plot points group the columns by the pixel column of their first
// sample: each group draws its first sample, its smallest and largest value
// at that sample's x, and its last sample - the thinned curve of
// VNVector::getBuffer, on columns that stay put when the view moves. A value
// is so drawn in its own pixel column or the one left of it. The range is
// the one VNVector::getRange gives, from the columns wholly inside the
// window and the samples of the two at its edges.
//
// Samples are expected in reference order (as a history appends them); a
// sample whose reference lies before its column's joins that column.
//
// One user (a trace, GUI thread). Both queries read the vector under its
// lock; the vector is otherwise only compared by address.
#pragma once

#include "VNRange.h"

#include <QPointF>
#include <QVector>

#include <deque>

struct VNPoint;

namespace VNModel {

class VNVector;

class VNVectorColumns
{
public:
    // The plot points of the window [from, to] (reference * scale.x +
    // offset.x, value * scale.y + offset.y, single precision): every sample
    // when the window holds at most 4 x columns of them (as
    // VNVector::getBuffer), else up to four a pixel column.
    QVector<QPointF> getBuffer(VNVector* vector, QPointF scale, QPointF offset, double from, double to, int columns);
    // The values of the window [from, to], as VNVector::getRange gives
    // them; pixelsPerUnit is the plot's horizontal scale.
    VNRange getRange(VNVector* vector, double pixelsPerUnit, double from, double to);
    // Forgets the summary.
    void clear();

    // Samples read into the summary so far, and the columns held.
    quint64 getSamplesRead() const { return m_samplesRead; }
    int getColumnCount() const { return int(m_columns.size()); }

private:
    struct Column {
        double slot = 0;     // floor(first reference / width)
        quint64 serial = 0;  // number of the first sample (VNVector's append count)
        int count = 0;
        double firstX = 0, firstY = 0;
        double lastX = 0, lastY = 0;
        double lo = 0, hi = 0; // smallest / largest value that is a number; NaN when none
    };

    // The width in use while a column stays between an eighth and half a
    // pixel wide under this scale, else a quarter pixel; 0 without a scale.
    double widthFor(double pixelsPerUnit) const;
    // Brings the summary up to the samples (the caller holds the vector's
    // lock) so that it holds the window from age first on; a summary made
    // anew starts a few pixels left of it. False when the scale gives no
    // width (nothing is held then).
    bool refresh(const VNVector* v, double pixelsPerUnit, int first);
    // Appends the columns of the ages [from, to].
    void summarise(const VNVector* v, int from, int to, quint64 base, std::deque<Column>& out);
    // The samples of the ages [from, to] as one column.
    Column part(const VNVector* v, int from, int to) const;
    // Iterator to the first column holding an age at or after age.
    std::deque<Column>::const_iterator columnAt(int age, quint64 base) const;
    static void merge(Column& into, const Column& c);
    static qint64 ageOf(quint64 serial, quint64 base) { return qint64(serial - base); }

    std::deque<Column> m_columns;
    const VNVector* m_vector = nullptr; // identity only
    quint64 m_rewrite = 0;
    quint64 m_revision = 0;
    quint64 m_end = 0; // number of the sample after the newest summarised
    double m_width = 0;
    quint64 m_samplesRead = 0;
};

} // namespace VNModel
