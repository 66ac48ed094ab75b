// A legend: a button on a graph that names one value (a signal or an
// attribute), shows its reading and status, and turns taps into actions on
// that value: edit it, step an enumerated value, start or stop it, start or
// stop its logging, open the device's configuration, recolour or move it.
//
// Its script form is one line:
//
//   [+]LAYOUT[[(x,y)]W x H]x ZOOM]][(STYLE&STYLE...)][@PARENT][=VALUE[([FORMAT[SPEC]]:]OPTIONS)]]
//
// for example Framed Button[.33x.32]x1(yellow)=MB1.T1.Flow([#fu1]:Full Name&Supervise&Change).
// A leading "+" updates an existing legend: what the line leaves out keeps
// its value. Geometry, drawing and options come from the painter base.
//
// Touch actions take a lock level (0 to 5) from the graph: above 0 logging,
// above 1 values and starting/stopping, above 2 device configuration, above
// 3 colours and contents, above 4 moving.
//
// GUI thread only.
#pragma once

#include "VNLegendPainter.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSizeF>

namespace VNModel {

class VNAbstractDevice;
class VNFormat;
class VNGraph;
class VNScriptLocator;
class VNValue;

// The size part of a legend line.
struct VNLegendDimensions {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    double zoomRatio = 1;
};

// The plot profile a legend gives the trace that owns it.
enum plotProfileType_t { PROFILE_DYNAMIC = 0, PROFILE_STATIC = 1, PROFILE_CALIBRATION = 2, PROFILE_FFT = 3 };

class VNLegend : public VNLegendPainter
{
    Q_OBJECT
    Q_MOC_INCLUDE("VNAbstractDevice.h")

public:
    // A legend of a signal (traces and the signal selection make these).
    VNLegend(QWidget* parent, VNAbstractSignal* signal, const QString& options,
             VNLegendOptions::LegendLayout_t layout, QSizeF size, float zoomRatio);
    // A legend read from a script line from *position (0 without one); the
    // position reached, or minus the position of a fault, is stored back.
    // On a graph the legend joins it; a rejected legend is the caller's to
    // delete.
    VNLegend(QWidget* parent, const QString& text, int* position);
    ~VNLegend() override;

    // ---- Script form -----------------------------------------------------------------
    // Reads a legend line from pos: the position reached, or minus the
    // position of a fault.
    int Implement(const QString& text, int pos, VNCollection* collection) override;
    // The size part at pos ("[" ... "]" with an optional zoom ratio): the
    // position after it, pos when there is none, or minus pos when its
    // content does not read.
    static int decodeDimensions(const QString& text, int pos, VNLegendDimensions& dimensions,
                                VNScriptLocator* locator);
    // One style of a style group; the position reached in the style text.
    // profile is set when the style names a plot profile.
    static int decodeStyle(const QString& text, VNLegendStyle& style, int& profile, VNScriptLocator* locator);
    // The size part and the style group read into this legend: a full line
    // (reset) starts from the defaults, an update from the current values.
    // The locator, when given, records their spans.
    int decodeDimensions(const QString& text, int pos, bool reset, VNScriptLocator* locator);
    int decodeStyle(const QString& text, int pos, bool reset, VNScriptLocator* locator);
    // Records the spans of a legend line for the code editor's colouring, in
    // the order the line is read; stops at the span holding the locator's
    // cursor. Nothing is bound or changed. Returns the position reached.
    static int getScriptType(const QString& text, int position, VNScriptLocator* locator);
    // The legend as a line; html wraps its parts for the code editor.
    QString getDescription(bool html);

    // ---- Binding and colours -------------------------------------------------------
    bool obtainSignal(const QString& name, VNGraph* graph);
    void changeSignal(VNAbstractSignal* signal);
    void changeContainer(QWidget* widget);
    void setContrast(const QColor& pen, const QColor& background, const QColor& foreground);
    QColor getPenColor();

    VNValue* getValueObject() const;
    VNAbstractSignal* getSignal() const;
    VNFormat* getFormatOverride() const;
    int getPlotProfile() const { return m_plotProfile; }
    // The legend belongs to a trace (it is written inside the trace's line),
    // and whether that trace is shown.
    bool isPartOfTrace() const { return m_partOfTrace; }
    void setPartOfTrace(bool on) { m_partOfTrace = on; }
    bool isTraceShown() const { return m_traceShown; }
    void setTraceShown(bool on) { m_traceShown = on; }

    // ---- Actions ---------------------------------------------------------------------
    bool press(QPointF point, VNLegendOptions::LockType_t lock);
    bool click(QPointF point, VNLegendOptions::LockType_t lock);
    bool doubleClick(QPointF point, VNLegendOptions::LockType_t lock);
    void select(bool on);
    bool changeData(VNLegendOptions::LockType_t lock);
    bool changeStatus(VNLegendOptions::LockType_t lock);
    bool changeValue(VNLegendOptions::LockType_t lock);
    bool restartStatus(VNLegendOptions::LockType_t lock);
    bool changeLogging(VNLegendOptions::LockType_t lock);
    // An edited value in the units of format (else the legend's or the
    // value's format) goes to the value.
    void overrideValue(double value, VNFormat* format);
    // Places and styles the in-place editor over the value.
    void styleValue(QWidget* editor);
    // Where a legend moved onto the point would go; the point becomes the
    // side: (1, 0) right, (-1, 0) left, (0, 1) below, (0, -1) above, (0, 0)
    // inside.
    QRectF findDropSpace(QPointF& point);

    // "Dynamic", "Static", "Calibration", "FFT".
    static const QStringList ms_plotProfiles;
    static const QRegularExpression ms_layoutDecoder;
    static const QRegularExpression ms_parentDecoder;
    static const QRegularExpression ms_signalDecoder;
    static const QRegularExpression ms_positionDecoder;
    static const QRegularExpression ms_dimensionDecoder;
    static const QRegularExpression ms_formatDecoder;

signals:
    void changeColor(VNLegend* legend);
    void changeValue(VNLegend* legend);
    void changeSampleRate(VNLegend* legend);
    void changeContents(VNLegend* legend);
    void changeConfig(VNAbstractDevice* device);
    void moveLegend(VNLegend* legend);
    void selected(VNLegend* legend, bool on);

public slots:
    void onNameChange() {}
    void onChange(double) {}
    void onChange(QString) {}
    void onChange(int) {}

private:
    // Binds the value and its destruction to this legend.
    void bindValue(VNValue* value);
    bool isRunning(VNAbstractSignal* signal) const;
    bool isButton() const;
    // A touch on an unselected button selects it, one on a legend locked
    // under an unselected legend selects that one; true when it did.
    bool selectFirst();
    // The area hit by a touch, tested in the order of the action table.
    enum Area_t { AREA_LINE, AREA_NAME, AREA_CONTROL, AREA_RECORD, AREA_VALUE, AREA_PIE, AREA_ELSEWHERE };
    Area_t hitArea(QPointF point) const;
    // The first locked legend under the point that handles the touch.
    bool passToLocked(QPointF point, VNLegendOptions::LockType_t lock, bool doubleTap, bool pressing);

    int m_plotProfile = PROFILE_DYNAMIC;
    bool m_partOfTrace = false;
    bool m_traceShown = true;
    // A format made from a spec of the line (a child of the legend).
    QPointer<VNFormat> m_ownFormat;
};

} // namespace VNModel
