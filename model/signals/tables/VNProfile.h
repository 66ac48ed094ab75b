// Profile: a sample vector with a name, a file and events.
//
// The history of every signal, a calibration or look-up table loaded from a
// file, a column of a table or log structure, a plot trace's data and the
// temporary window of the equation functions. It reads and writes its points
// as text in the layout of its table structure or as raw 16-byte points
// (".raw", any letter case), appends each new point to its file while
// logging, records events (text at a reference), computes statistics over
// its newest samples and compares two curves by shifting one along the
// reference axis.
#pragma once

#include "VNFile.h"
#include "VNVector.h"

#include <QMap>
#include <QMultiHash>
#include <QPointF>
#include <QString>
#include <QVector>

namespace VNModel {

class VNFormat;
class VNProfileStructure;

class VNProfile : public VNVector
{
    Q_OBJECT

public:
    // An empty history profile (depth DefaultDepth when 0).
    explicit VNProfile(QObject* parent = nullptr, unsigned depth = DefaultDepth);
    // A curve loaded at once from a file with loadFile.
    VNProfile(QObject* parent, const QString& file, VNFormat* valueFormat, VNFormat* referenceFormat,
              Interpolation_t mode);
    // A curve parsed at once from text with load.
    VNProfile(QObject* parent, VNFormat* valueFormat, VNFormat* referenceFormat, Interpolation_t mode,
              const QString& text);
    ~VNProfile() override;
    // Gives up a profile that a term no longer uses: deleted later by its
    // own thread (a reader there may still be inside it), or at once when
    // that thread has ended and would never get to it.
    static void release(VNProfile* profile);

    // ---- Binding and naming --------------------------------------------------
    void setStructure(VNProfileStructure* structure, const QString& column);
    VNProfileStructure* getStructure() const { return m_structure; }
    QString getColumnName() const { return m_columnName; }
    QString getFormat() override;
    QString getReferenceFormat() override;
    // The file's name; relative: to the structure's directory when there is
    // one, else to the working directory.
    QString getFileName(bool relative);
    VNFile* getFile() { return &m_file; }

    // ---- Files and logging -----------------------------------------------------
    bool loadFile(const QString& name);
    bool load(const QString& text) override;
    bool saveFile(const QString& name, VNProfileStructure* structure = nullptr);
    void setLogging(bool on, const QString& name);
    using VNVector::setLogging;
    bool isRawLogging() const { return m_rawLogging; }
    bool savePoint(VNPoint* point) override;
    // Writes the newest sample again, when there is one.
    bool savePoint();

    // ---- Events --------------------------------------------------------------------
    bool saveEvent(const QString& line, bool toStructure);
    void addEvent(double reference, const QString& text);
    QMap<double, QString> getEventMap();
    // Every event with from <= reference <= to, by text, at (reference, value
    // there) scaled and offset; equal texts are all kept.
    QMultiHash<QString, QPointF> getEvents(QPointF scale, QPointF offset, double from, double to);

    // ---- Statistics over the newest samples ------------------------------------------
    double getSlope(unsigned n);
    double getStability(unsigned n);
    double getAverage(unsigned n);
    double getRms(unsigned n);
    // Rolling rms of successive differences, one entry per sample in storage
    // order; empty for an empty profile.
    QVector<double> getRmsProfile(unsigned n);
    double getDifference(unsigned n);
    double getMin(unsigned n);
    double getMax(unsigned n);
    double getMedianAvg(unsigned n);

    // ---- Curves ------------------------------------------------------------------------
    // How far other, moved by shift along the reference axis, is from this
    // curve: 0 for identical curves, NaN when they do not overlap.
    double Convolute(VNProfile* other, double shift);
    // The shift of other that makes the curves agree best: on entry shift
    // holds the share of the possible range to search, on return the best
    // shift; the result is 1 - the best Convolute. With deviations, a new
    // profile (owned by the caller) receives the differences above the
    // noise threshold.
    double Compare(VNProfile* other, double& shift, double ignored, VNProfile** deviations);
    double Compare(const QString& file, double& shift, double ignored, VNProfile** deviations);
    // Moves every reference so that the newest becomes x.
    void setOrigin(double x);
    VNProfile* getFFT(unsigned n, VNProfile* out);

signals:
    void compareProgress(double percentage);
    void newEvent(QString event);

private:
    // The value k places back from the newest sample; the caller holds the lock.
    const VNPoint& newest(unsigned k) const;
    // How many of the newest samples a statistic over n takes: none without
    // samples, the only one when there is one, else at most all but the
    // oldest. The caller holds the lock.
    unsigned statisticsSpan(unsigned n) const;
    // The lowest or the highest of the newest samples, as getMin and getMax.
    double getExtreme(unsigned n, bool highest);
    QString resolveName(const QString& name) const;
    bool loadRaw();
    bool writeRecord(const VNPoint& point);
    // Appends bytes to the log file; false when they were not all written.
    bool appendToLog(const QByteArray& bytes, bool text);

    VNProfileStructure* m_structure = nullptr;
    QString m_columnName;
    VNFile m_file;
    QMap<double, QString> m_events;
    bool m_rawLogging = false;
    VNProfile* m_boundProfile = nullptr;
};

} // namespace VNModel
