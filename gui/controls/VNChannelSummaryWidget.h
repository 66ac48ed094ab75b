// The tile of one of the unit's numbered channels on a home page: the
// channel's title, the live reading of its sense signal and, for a PID sensor
// with a heater or gas flow, their outputs as bars. A tap opens the detail
// screen of the channel's device, a double tap the channel configuration.
// A reading not taken yet (NaN, or a sensor without its first reading)
// shows "---".
#pragma once

#include "VNChannel.h"

#include <QFrame>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QTimer;
class QVBoxLayout;

namespace VNModel {
class VNAbstractDevice;
class VNAbstractSignal;
class VNChannel;
} // namespace VNModel

namespace VNGui {

class ScreenSelector;

constexpr double DOUBLE_CLICK_INTERVAL = 800.0;

struct Ui_VNChannelSummaryWidget {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelSenseTitle = nullptr;
    QLabel* labelSenseReading = nullptr;
    QHBoxLayout* hHeaterLayout = nullptr;
    QLabel* labelHeater = nullptr;
    QProgressBar* barHeater = nullptr;
    QHBoxLayout* hGasLayout = nullptr;
    QLabel* labelGas = nullptr;
    QProgressBar* barGas = nullptr;
    void setupUi(QFrame* tile);
};

class VNChannelSummaryWidget : public QFrame
{
    Q_OBJECT

public:
    VNChannelSummaryWidget(QWidget* parent, VNModel::VNChannel* channel);
    ~VNChannelSummaryWidget() override;

    void configureScreenSelector(ScreenSelector* selector) { m_selector = selector; }
    VNModel::VNChannel* getChannel() const { return m_channel.data(); }
    void setSense(VNModel::VNAbstractSignal* signal);
    void setHeater(VNModel::VNAbstractDevice* heater);
    void setFlow(VNModel::VNAbstractDevice* flow);
    void setSenseTitle(const QString& text);
    void setHeaterName(const QString& name);
    void setGasName(const QString& name);
    void enableHeaterWidgets();
    void disableHeaterWidgets();
    void enableGasWidgets();
    void disableGasWidgets();

    // The double-tap window (tests shorten it); 0 or less restores 800 ms.
    static void setDoubleTapInterval(int ms);

    Ui_VNChannelSummaryWidget ui;

public slots:
    void updateFieldsSW();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void setSenseReading(double reading);
    void setHeaterReading(double value);
    void setGasReading(double value);
    void onMouseClickTimeout();

private:
    // Shows text in the reading label, its font made smaller when the text
    // would not fit the tile's width at the style's size.
    void showReading(const QString& text);
    int room() const;
    int fitLabel(QLabel* label, const QString& text, int& basePt, int& shownPt);

    QPointer<ScreenSelector> m_selector;
    QTimer* m_clickTimer;
    int m_clickCount = 0;
    QPointer<VNModel::VNChannel> m_channel;
    QPointer<VNModel::VNAbstractSignal> m_sense;
    QMetaObject::Connection m_sampleState;
    QPointer<VNModel::VNAbstractSignal> m_heaterPercent;
    QPointer<VNModel::VNAbstractSignal> m_gasPercent;
    // The reading's point size from the style (0: not known yet) and the one
    // it is shown at.
    int m_readingPt = 0;
    int m_shownPt = 0;
    int m_titlePt = 0;
    int m_shownTitlePt = 0;
};

} // namespace VNGui
