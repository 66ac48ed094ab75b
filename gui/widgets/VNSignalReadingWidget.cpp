/*
 * Binds one model signal to a title label and a value label and keeps the value current. setSignal
 * drops the former signal's connections, writes the title and a first value, then subscribes to
 * new readings and to changes of the sample state. Both subscriptions end in updateSignalReading,
 * which picks between the placeholder, the signal's own list text and a formatted number. The
 * setters for decimals and for the sample check run that choice again through refreshReading. The
 * signal is held by a QPointer, so one deleted elsewhere simply reads as null here.
 */
#include "VNSignalReadingWidget.h"

#include "VNAbstractSignal.h"
#include "VNFormat.h"
#include "VNReadingText.h"

#include <QGridLayout>
#include <QLabel>

#include <cmath>

namespace VNGui {

namespace {
// A null signal or one without a format gives an empty string, which setSignal takes as a title
// without parentheses.
QString abbreviationOf(VNModel::VNAbstractSignal* signal)
{
    VNModel::VNFormat* format = signal ? signal->getFormat() : nullptr;
    return format ? format->getAbbr() : QString();
}
} // namespace

VNSignalReadingWidget::VNSignalReadingWidget(QWidget* parent, LayoutMode_t mode) : QWidget(parent), m_mode(mode)
{
    setObjectName(QStringLiteral("VNSignalReadingWidget"));
    m_grdLayout = new QGridLayout(this);
    m_grdLayout->setObjectName(QStringLiteral("m_grdLayout"));
    m_grdLayout->setSpacing(0);
    m_grdLayout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(QStringLiteral("Undefined"), this);
    m_title->setObjectName(QStringLiteral("SignalTitle"));
    m_value = new QLabel(NO_READING_TEXT, this);
    m_value->setObjectName(QStringLiteral("SignalValue"));
    if (mode == LAYOUT_STACKED) {
        m_grdLayout->addWidget(m_title, 0, 0, Qt::AlignCenter);
        m_grdLayout->addWidget(m_value, 1, 0, Qt::AlignCenter);
    } else {
        m_grdLayout->addWidget(m_title, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        m_grdLayout->addWidget(m_value, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void VNSignalReadingWidget::setSignal(VNModel::VNAbstractSignal* signal)
{
    if (m_signal)
        disconnect(m_signal.data(), &VNModel::VNAbstractSignal::newScaledReading, this,
                   &VNSignalReadingWidget::updateSignalReading);
    // This connection is kept as a handle because it cannot be named by a signal and slot pair as
    // the one above. Disconnecting a handle that was never set does nothing.
    disconnect(m_sampleState);
    m_signal = signal;
    if (!signal) {
        m_title->setText(QStringLiteral("Undefined"));
        m_value->setText(NO_READING_TEXT);
        return;
    }
    QString title = signal->getName(VNModel::NF_SIGNAL_NAME);
    const QString abbr = abbreviationOf(signal);
    if (!abbr.isEmpty())
        title += QStringLiteral(" (") + abbr + QLatin1Char(')');
    m_title->setText(title);
    updateSignalReading(signal->getValue());
    connect(signal, &VNModel::VNAbstractSignal::newScaledReading, this, &VNSignalReadingWidget::updateSignalReading,
            Qt::UniqueConnection);
    m_sampleState = followSampleState(signal, this, [this] {
        if (m_signal)
            updateSignalReading(m_signal->getScaledValue());
    });
}

void VNSignalReadingWidget::setTitle(const QString& name, const QString& unit)
{
    // An empty unit falls back on the bound signal's abbreviation: a signal abbreviated "T" turns
    // the name "Field" into "Field (T)".
    const QString u = unit.isEmpty() && m_signal ? abbreviationOf(m_signal.data()) : unit;
    m_title->setText(name + QStringLiteral(" (") + u + QLatin1Char(')'));
}

void VNSignalReadingWidget::setTitleText(const QString& text)
{
    m_title->setText(text);
}

void VNSignalReadingWidget::setValueText(const QString& text)
{
    m_value->setText(text);
}

void VNSignalReadingWidget::setColor(const QString& colour)
{
    m_value->setStyleSheet(QStringLiteral("QLabel{color:") + colour + QStringLiteral(";}"));
}

void VNSignalReadingWidget::setLabelSize(int width, int height)
{
    // The sizes are those of one label: 100 by 20 makes the widget 100 by 40 when stacked and 200
    // by 20 side by side.
    if (m_mode == LAYOUT_STACKED) {
        setFixedSize(width, 2 * height);
        m_title->setGeometry(0, 0, width, height);
        m_value->setGeometry(0, height, width, height);
    } else {
        setFixedSize(2 * width, height);
        m_title->setGeometry(0, 0, width, height);
        m_value->setGeometry(width, 0, width, height);
    }
    // The geometry above takes effect at once; the fixed sizes make the grid layout keep it on its
    // later passes.
    m_title->setFixedSize(width, height);
    m_value->setFixedSize(width, height);
}

void VNSignalReadingWidget::setLabelSize(int width, int titleHeight, int valueHeight)
{
    // Side by side the labels share one row, so the larger height serves both.
    if (m_mode != LAYOUT_STACKED) {
        setLabelSize(width, qMax(titleHeight, valueHeight));
        return;
    }
    setFixedSize(width, titleHeight + valueHeight);
    m_title->setGeometry(0, 0, width, titleHeight);
    m_value->setGeometry(0, titleHeight, width, valueHeight);
    m_title->setFixedSize(width, titleHeight);
    m_value->setFixedSize(width, valueHeight);
}

void VNSignalReadingWidget::setDecimals(int decimals)
{
    if (decimals == m_decimals)
        return;
    m_decimals = decimals;
    refreshReading();
}

void VNSignalReadingWidget::setSampleCheck(std::function<bool()> check)
{
    m_sampleCheck = std::move(check);
    refreshReading();
}

void VNSignalReadingWidget::refreshReading()
{
    // Without a signal the label is left alone, so a text put there by setValueText stays.
    if (m_signal)
        updateSignalReading(m_signal->getScaledValue());
}

void VNSignalReadingWidget::updateSignalReading(double value)
{
    // These checks come before the number is looked at, since a value may be passed in while no
    // sample stands behind it. Without a signal they are skipped and the number is shown as given.
    if (m_signal && (hasNoSample(m_signal.data()) || (m_sampleCheck && !m_sampleCheck()))) {
        m_value->setText(NO_READING_TEXT);
        return;
    }
    VNModel::VNFormat* format = m_signal ? m_signal->getFormat() : nullptr;
    // For a list format the signal supplies the text and the value passed in is ignored.
    if (format && format->isList()) {
        m_value->setText(m_signal->toString());
        return;
    }
    // NaN and infinity show the placeholder; with the default 4 decimals, 1.5 reads "1.5000".
    m_value->setText(std::isfinite(value) ? QString::number(value, 'f', m_decimals) : NO_READING_TEXT);
}

void VNSignalReadingWidget::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    emit signalWidgetClicked();
}

} // namespace VNGui
