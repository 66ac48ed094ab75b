/*
 * Fills a home-page tile from a channel and turns taps on it into screen changes. updateFieldsSW()
 * reads the channel and binds the sense, heater and gas signals; after that each signal's
 * newScaledReading goes straight to its reading slot. The channel and the signals are held in
 * QPointers, so one that is deleted reads as null. Title and reading share fitLabel(), with a base
 * and a shown point size kept for each. Taps are counted in m_clickCount until m_clickTimer runs
 * out or a second tap comes.
 */
#include "VNChannelSummaryWidget.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNChannel.h"
#include "VNDebug.h"
#include "VNIOController.h"
#include "VNLevelMeterSensor.h"
#include "VNLineEdit.h"
#include "VNPanelScreen.h"
#include "VNReadingText.h"
#include "VNSensor.h"
#include "VNSignalFactory.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace VNGui {

namespace {
// One window for all tiles. It is read when a first tap starts the timer, so a change does not
// alter a wait already running.
int s_doubleTapMs = int(DOUBLE_CLICK_INTERVAL);

// Rounds to the nearest whole percent by adding a half and cutting the fraction: 42.5 gives 43,
// 99.7 becomes 100.2 and is held to 100, and -3 gives 0.
int barValue(double value)
{
    // NaN has to go first: converting it to int is undefined.
    if (std::isnan(value))
        return 0;
    return int(std::trunc(qBound(0.0, value + 0.5, 100.0)));
}

// A bar without a reading is empty and says so: "---", not "0%".
void showBarReading(QProgressBar* bar, double value)
{
    bar->setFormat(std::isnan(value) ? NO_READING_TEXT : QStringLiteral("%p%"));
    bar->setValue(barValue(value));
}
} // namespace

void Ui_VNChannelSummaryWidget::setupUi(QFrame* tile)
{
    tile->setObjectName(QStringLiteral("VNChannelSummaryWidget"));
    // The width is also the text limit, since room() works from maximumWidth().
    tile->setMaximumSize(152, 112);
    tile->setWindowTitle(QStringLiteral("Form"));
    verticalLayout = new QVBoxLayout(tile);
    verticalLayout->setSpacing(3);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    labelSenseTitle = new QLabel(QStringLiteral("SenseTitle"), tile);
    QFont f16 = labelSenseTitle->font();
    f16.setPointSize(16);
    labelSenseTitle->setFont(f16);
    labelSenseTitle->setFrameShape(QFrame::NoFrame);
    labelSenseTitle->setAlignment(Qt::AlignCenter);
    labelSenseReading = new QLabel(QStringLiteral("0.0000"), tile);
    QFont f26 = labelSenseReading->font();
    f26.setPointSize(26);
    labelSenseReading->setFont(f26);
    labelSenseReading->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(labelSenseTitle);
    verticalLayout->addWidget(labelSenseReading);
    // The pointers come in by reference, so that one lambda fills both the heater and the gas
    // fields.
    auto pair = [tile](QHBoxLayout*& layout, QLabel*& label, QProgressBar*& bar, const QString& text) {
        layout = new QHBoxLayout;
        layout->setSpacing(0);
        label = new QLabel(text, tile);
        bar = new QProgressBar(tile);
        bar->setValue(0);
        bar->setFixedSize(75, 20);
        bar->setRange(0, 100);
        layout->addWidget(label);
        layout->addWidget(bar);
    };
    pair(hHeaterLayout, labelHeater, barHeater, QStringLiteral("Heater"));
    pair(hGasLayout, labelGas, barGas, QStringLiteral("Gas"));
    verticalLayout->addLayout(hHeaterLayout);
    verticalLayout->addLayout(hGasLayout);
}

VNChannelSummaryWidget::VNChannelSummaryWidget(QWidget* parent, VNModel::VNChannel* channel) : QFrame(parent)
{
    setObjectName(QStringLiteral("VNChannelSummaryWidget"));
    ui.setupUi(this);
    ui.barHeater->setRange(0, 100);
    ui.barGas->setRange(0, 100);
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    m_clickTimer = new QTimer(this);
    m_clickTimer->setSingleShot(true);
    ui.labelSenseTitle->setObjectName(QStringLiteral("SenseTitle"));
    ui.labelSenseReading->setObjectName(QStringLiteral("SenseReading"));
    ui.labelHeater->setObjectName(QStringLiteral("HeaterTitle"));
    ui.labelGas->setObjectName(QStringLiteral("GasTitle"));
    connect(m_clickTimer, &QTimer::timeout, this, &VNChannelSummaryWidget::onMouseClickTimeout);
    m_channel = channel;
    // Needs ui and m_channel in place. With a null channel it only logs, and the labels keep their
    // texts from setupUi().
    updateFieldsSW();
    if (channel)
        connect(channel, &VNModel::VNChannel::channelChanged, this, &VNChannelSummaryWidget::updateFieldsSW,
                Qt::UniqueConnection);
    markKestrixStyle(this);
}

VNChannelSummaryWidget::~VNChannelSummaryWidget() = default;

void VNChannelSummaryWidget::setDoubleTapInterval(int ms)
{
    s_doubleTapMs = ms > 0 ? ms : int(DOUBLE_CLICK_INTERVAL);
}

// Runs from the constructor and again at each channelChanged. setSense(), setHeater() and
// setFlow() return early for an unchanged signal, so repeated calls do not pile up connections.
void VNChannelSummaryWidget::updateFieldsSW()
{
    if (!m_channel) {
        VN_DEBUG(DBG_GENERIC, "Failed to update summary widget (%p)", static_cast<void*>(nullptr));
        return;
    }
    // Bindings come before readings: setSenseReading() looks at m_sense and not just at the number
    // passed in.
    setSense(m_channel->getSense());
    setHeater(m_channel->getHeater());
    setFlow(m_channel->getGasFlow());
    setSenseTitle(m_channel->getSenseTitle());
    // The 0.0 for a missing signal is not shown here, since setSenseReading() tests m_sense first;
    // for the two bars below it does mean 0%.
    setSenseReading(m_sense ? m_sense->getScaledValue() : 0.0);
    setHeaterReading(m_heaterPercent ? m_heaterPercent->getScaledValue() : 0.0);
    setGasReading(m_gasPercent ? m_gasPercent->getScaledValue() : 0.0);
    if (m_channel->hasHeater()) {
        enableHeaterWidgets();
        setHeaterName(m_channel->getHeaterName());
    } else {
        disableHeaterWidgets();
    }
    if (m_channel->hasGasFlow()) {
        enableGasWidgets();
        setGasName(m_channel->getGasFlowName());
    } else {
        disableGasWidgets();
    }
}

void VNChannelSummaryWidget::setSense(VNModel::VNAbstractSignal* signal)
{
    if (signal == m_sense.data())
        return;
    // Cuts whatever the old signal had connected to this tile. A signal already deleted reads as
    // null, and Qt has dropped its connections itself.
    if (m_sense)
        disconnect(m_sense.data(), nullptr, this, nullptr);
    disconnect(m_sampleState);
    m_sense = signal;
    if (signal) {
        connect(signal, &VNModel::VNAbstractSignal::newScaledReading, this, &VNChannelSummaryWidget::setSenseReading,
                Qt::UniqueConnection);
        // The state callback brings no value, so the reading is fetched again; m_sense may have
        // gone null by then.
        m_sampleState = followSampleState(signal, this, [this] {
            if (m_sense)
                setSenseReading(m_sense->getScaledValue());
        });
    }
}

namespace {
VNModel::VNAbstractSignal* percentageOf(VNModel::VNAbstractDevice* device)
{
    return device ? device->getSignalByName(VNModel::SIGNAL_NAME_PERCENTAGE) : nullptr;
}
} // namespace

// Binds to the device's percentage signal, not to the device. Without a device, or when the lookup
// gives null, the bar is left unbound.
void VNChannelSummaryWidget::setHeater(VNModel::VNAbstractDevice* heater)
{
    VNModel::VNAbstractSignal* signal = percentageOf(heater);
    if (signal == m_heaterPercent.data())
        return;
    if (m_heaterPercent)
        disconnect(m_heaterPercent.data(), nullptr, this, nullptr);
    m_heaterPercent = signal;
    if (signal)
        connect(signal, &VNModel::VNAbstractSignal::newScaledReading, this,
                &VNChannelSummaryWidget::setHeaterReading, Qt::UniqueConnection);
}

void VNChannelSummaryWidget::setFlow(VNModel::VNAbstractDevice* flow)
{
    VNModel::VNAbstractSignal* signal = percentageOf(flow);
    if (signal == m_gasPercent.data())
        return;
    if (m_gasPercent)
        disconnect(m_gasPercent.data(), nullptr, this, nullptr);
    m_gasPercent = signal;
    if (signal)
        connect(signal, &VNModel::VNAbstractSignal::newScaledReading, this, &VNChannelSummaryWidget::setGasReading,
                Qt::UniqueConnection);
}

void VNChannelSummaryWidget::setSenseTitle(const QString& text)
{
    // A long name (a remote unit's signals carry the unit's name in front)
    // is shown smaller, and past the smallest size without its beginning.
    QLabel* label = ui.labelSenseTitle;
    label->setToolTip(text);
    const int pt = fitLabel(label, text, m_titlePt, m_shownTitlePt);
    QFont font = label->font();
    font.setPointSize(pt > 0 ? pt : font.pointSize());
    label->setText(QFontMetrics(font).elidedText(text, Qt::ElideLeft, room()));
}

// Picks the text in a fixed order: no signal, no sample yet, the channel signal's formatted text,
// then the bare number, where 4.2 shows as "4.2000".
void VNChannelSummaryWidget::setSenseReading(double reading)
{
    // Without a signal there is no reading; a channel without a device
    // shows only its title ("None").
    if (!m_sense) {
        showReading(m_channel && m_channel->getDevice() ? NO_READING_TEXT : QString());
        return;
    }
    if (m_sense && hasNoSample(m_sense.data())) {
        showReading(NO_READING_TEXT);
        return;
    }
    // The channel's sense signal shows its own formatted text; the number
    // passed in is used only without one.
    VNModel::VNAbstractSignal* own = m_channel ? m_channel->getSense() : nullptr;
    if (own && own->getFormat()) {
        showReading(readingText(own));
        return;
    }
    showReading(std::isfinite(reading) ? QString::number(reading, 'f', 4) : NO_READING_TEXT);
}

void VNChannelSummaryWidget::showReading(const QString& text)
{
    QLabel* label = ui.labelSenseReading;
    // An unchanged text needs no new fitting, which spares the font measuring on repeated
    // readings.
    if (label->text() == text)
        return;
    label->setText(text);
    fitLabel(label, text, m_readingPt, m_shownPt);
}

// Taken from the maximum width and not the current one, so it holds before the tile is laid out.
// With a frame 1 pixel wide it is 152 - 2 - 4 = 146.
int VNChannelSummaryWidget::room() const
{
    return maximumWidth() - 2 * frameWidth() - 4;
}

// Gives the label the largest point size up to its styled one at which the
// text fits the tile, not below 8; returns the size (0 while the label has no
// point size).
int VNChannelSummaryWidget::fitLabel(QLabel* label, const QString& text, int& basePt, int& shownPt)
{
    // The styled size is read once, before any shrinking. Read later, the font could already carry
    // a reduced size, and the text would not grow back.
    if (basePt <= 0) {
        label->ensurePolished();
        basePt = label->font().pointSize();
        shownPt = basePt;
        if (basePt <= 0)
            return 0;
    }
    QFont font = label->font();
    int pt = basePt;
    font.setPointSize(pt);
    // Steps down one point at a time and stops at 8 even if the text is still too wide, so a fit
    // is not guaranteed.
    while (pt > 8 && QFontMetrics(font).horizontalAdvance(text) > room())
        font.setPointSize(--pt);
    if (pt == shownPt)
        return pt;
    shownPt = pt;
    // A widget's own style sheet wins over the application's.
    label->setStyleSheet(pt == basePt ? QString() : QStringLiteral("font-size: %1pt;").arg(pt));
    return pt;
}

void VNChannelSummaryWidget::setHeaterReading(double value)
{
    showBarReading(ui.barHeater, value);
}

void VNChannelSummaryWidget::setGasReading(double value)
{
    showBarReading(ui.barGas, value);
}

namespace {

// The caption beside a bar: ten characters. A mirrored device's name leads
// with its instrument's ("Sample.MB0.H1", the tile's title names the
// instrument already): the leading parts go first, so that the device's own
// name shows whole as on the instrument ("MB0.H1", not "Sample.MB0").
QString barCaption(QString name)
{
    // For "Sample.MB0.H1" the first dot is at 6, so seven characters go and the six of "MB0.H1"
    // end the loop. A name whose first dot is at either end is not cut here, so the loop cannot
    // empty it.
    while (name.size() > 10 && name.indexOf(QLatin1Char('.')) > 0 &&
           name.indexOf(QLatin1Char('.')) < name.size() - 1)
        name.remove(0, name.indexOf(QLatin1Char('.')) + 1);
    return name.left(10);
}

} // namespace

void VNChannelSummaryWidget::setHeaterName(const QString& name)
{
    ui.labelHeater->setText(barCaption(name));
}

void VNChannelSummaryWidget::setGasName(const QString& name)
{
    ui.labelGas->setText(barCaption(name));
}

void VNChannelSummaryWidget::enableHeaterWidgets()
{
    ui.labelHeater->show();
    ui.barHeater->show();
}

// Only hides the widgets: the signal stays bound and goes on setting the hidden bar.
void VNChannelSummaryWidget::disableHeaterWidgets()
{
    ui.labelHeater->hide();
    ui.barHeater->hide();
}

void VNChannelSummaryWidget::enableGasWidgets()
{
    ui.labelGas->show();
    ui.barGas->show();
}

void VNChannelSummaryWidget::disableGasWidgets()
{
    ui.labelGas->hide();
    ui.barGas->hide();
}

// The first release starts the window; a second one inside it is handled at once. A single tap
// therefore acts only after the whole window. The event is not looked at, so any mouse button
// counts.
void VNChannelSummaryWidget::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    ++m_clickCount;
    if (!m_clickTimer->isActive()) {
        m_clickTimer->start(s_doubleTapMs);
        return;
    }
    m_clickTimer->stop();
    onMouseClickTimeout();
}

// Reached from the timer with a count of 1, or directly from mouseReleaseEvent() with 2.
void VNChannelSummaryWidget::onMouseClickTimeout()
{
    m_clickTimer->stop();
    const int count = m_clickCount;
    // Reset before the early return, so that taps made without a selector or channel do not add to
    // the next one.
    m_clickCount = 0;
    if (!m_selector || !m_channel)
        return;
    VNModel::VNChannel* channel = m_channel.data();
    if (count > 1) {
        m_selector->displayChannelCfgScreen(channel);
        return;
    }
    // The first matching type wins. A null device fails each cast and the index test and so ends
    // at the channel configuration, as does a device of another type with an index of 0 or more.
    VNModel::VNAbstractDevice* d = channel->getDevice();
    if (qobject_cast<VNModel::VNPIDSensor*>(d))
        m_selector->displaySensorDetailsScreen(d);
    else if (qobject_cast<VNModel::VNLevelMeterSensor*>(d))
        m_selector->displayLevelSensorDetailsScreen(d);
    else if (qobject_cast<VNModel::VNIOController*>(d))
        m_selector->displayDigitalIODetailsScreen(d);
    else if (d && d->getIndex() < 0)
        m_selector->displayDeviceCfgScreen(d);
    else
        m_selector->displayChannelCfgScreen(channel);
}

} // namespace VNGui
