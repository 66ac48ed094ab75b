// The ramp-rate limit table of a magnet group: rows of type, current range
// and rate, stored in the group's "_rrlimits.cfg" file. Loads, edits and
// look-ups share one lock, so the acquisition thread may look a rate up while
// a screen or a remote command reloads the table.
#pragma once

#include "VNRampRateItem.h"

#include <QDir>
#include <QList>
#include <QMutex>
#include <QString>

namespace VNModel {

class VNRampRateItemTableModel
{
public:
    // Files claiming more rows than this are refused.
    static const int MAX_ROWS = 10000;
    // The limit when no row covers the current.
    static constexpr float DEFAULT_RATE = 0.1f;

    VNRampRateItemTableModel() = default;
    ~VNRampRateItemTableModel();
    VNRampRateItemTableModel(const VNRampRateItemTableModel&) = delete;
    VNRampRateItemTableModel& operator=(const VNRampRateItemTableModel&) = delete;

    // Writes the table as "name" in dir; false when the file cannot be written.
    bool saveToFile(const QDir& dir, const QString& name);
    // Replaces the rows by those of the file "name" in dir (or of its older
    // name with "GRPZ" for "Z axis" and so on). False with an empty table when
    // neither can be opened or the file is refused (too many rows, a rate
    // that is negative or not finite, a bound that is not finite).
    bool loadFromFile(const QDir& dir, const QString& name);
    // Replaces the rows by those of file text (origin names it in the
    // warning of a refusal); false with an empty table when it is refused.
    bool loadText(const QByteArray& bytes, const QString& origin);
    // The text saveToFile writes for the current rows.
    QByteArray text() const;
    // Parses file text; on refusal returns false and sets error.
    static bool parse(const QByteArray& bytes, QList<VNRampRateItem>& rows, QString* error);
    // The text saveToFile writes for the rows.
    static QByteArray format(const QList<VNRampRateItem>& rows);

    // Rate of the first row of that type with from <= value <= to; 0.1 when
    // none matches. Never negative and never NaN or infinite.
    float getRateLimit(const RRLimits_t& type, const float& value) const;

    // The rows of one type, in table order (the table's own row objects).
    QList<VNRampRateItem*> getRateLimitList(RRLimits_t type) const;
    QList<VNRampRateItem*> getMagnetAtZeroLimits() const { return getRateLimitList(RRL_LRMZ); }
    QList<VNRampRateItem*> getMagnetAtFieldLimits() const { return getRateLimitList(RRL_LRMF); }
    QList<VNRampRateItem*> getFastRateLimits() const { return getRateLimitList(RRL_MRFA); }
    QList<VNRampRateItem*> getSlowRateLimits() const { return getRateLimitList(RRL_MRSL); }

    // Copies of the rows, and replacing them all (the editor's way in).
    QList<VNRampRateItem> rows() const;
    void setRows(const QList<VNRampRateItem>& rows);
    int rowCount() const;
    QString fileName() const;

private:
    void clearLocked();

    mutable QMutex m_mutex;
    QString m_fileName;
    QList<VNRampRateItem*> m_rows;
};

} // namespace VNModel
