/*
 * Turns model values into panel text and replaces whatever is not a real reading with
 * NO_READING_TEXT. valueText is the general entry and hands signals on to readingText, which adds
 * the check for a missing sample. Both refuse values of a silent instrument and test the finished
 * text once more for "nan" or "inf". followSampleState complements them by telling a display when
 * to ask again.
 */
#include "VNReadingText.h"

#include "VNAbstractSignal.h"
#include "VNCommsHal.h"
#include "VNErrorDialog.h"
#include "VNFormat.h"
#include "VNSensor.h"

#include <cmath>

namespace VNGui {

// Shared by all the functions below, so comparing with it tells whether a value had a reading.
const QString NO_READING_TEXT = QStringLiteral("---");

namespace {
// The text a format gives a value without a number ("nanK", "infK/m"); a
// value may hold a number and still have no reading to show.
bool isNumberlessText(const QString& text)
{
    const QString lower = text.trimmed().toLower();
    return lower.startsWith(QLatin1String("nan")) || lower.startsWith(QLatin1String("inf")) ||
           lower.startsWith(QLatin1String("-inf")) || lower.startsWith(QLatin1String("+inf"));
}
} // namespace

bool hasNoSample(VNModel::VNAbstractSignal* signal)
{
    if (!signal)
        return false;
    // A signal can lack a sample by its own state; the sensor test below covers one that still
    // holds a number although its sensor has no process value.
    if (signal->isAwaitingValue() || std::isnan(signal->getScaledValue()))
        return true;
    // The sensor is found as the signal's QObject parent; a signal with another parent is judged
    // by its own state alone.
    auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(signal->parent());
    return sensor && !sensor->hasProcessValue();
}

bool fromSilentInstrument(VNModel::VNValue* value)
{
    // A value without a link of this kind, or no value at all, never counts as silent.
    auto* hal = value ? qobject_cast<VNModel::VNCommsHal*>(value->getHal()) : nullptr;
    return hal && hal->isSilent();
}

bool tellIfNotSent(QWidget* parent, VNModel::VNValue* value)
{
    if (!fromSilentInstrument(value))
        return false;
    VNErrorDialog::displayErrorMessage(parent, QStringLiteral("Not Answering"),
                                       QStringLiteral("The instrument does not answer: the change was not sent."));
    return true;
}

QString readingText(VNModel::VNAbstractSignal* signal)
{
    // The null test must come first: hasNoSample answers false for null, and getScaledValue would
    // then be called on it.
    if (!signal || hasNoSample(signal) || fromSilentInstrument(signal) || !std::isfinite(signal->getScaledValue()))
        return NO_READING_TEXT;
    const QString text = signal->toString();
    return isNumberlessText(text) ? NO_READING_TEXT : text;
}

QString valueText(VNModel::VNValue* value)
{
    if (!value)
        return NO_READING_TEXT;
    // Signals leave here because only readingText looks for a missing sample.
    if (auto* signal = qobject_cast<VNModel::VNAbstractSignal*>(value))
        return readingText(signal);
    if (fromSilentInstrument(value))
        return NO_READING_TEXT;
    const QString text = value->toString();
    // A value shown through a format must hold a number; a text attribute
    // shows its text.
    VNModel::VNFormat* format = value->getFormat();
    const double x = value->getValue();
    // Without a format, a non-finite value is refused only if the text is merely that number, such
    // as "nan". An attribute whose text is "Helium" keeps it even though its number is NaN.
    if (!std::isfinite(x) && (format || text == QString::number(x, 'g', 6)))
        return NO_READING_TEXT;
    return isNumberlessText(text) ? NO_READING_TEXT : text;
}

QString numberText(VNModel::VNFormat* format, double x)
{
    if (!std::isfinite(x))
        return NO_READING_TEXT;
    // Without a format, 123456.789 becomes "123457".
    return format ? format->toString(x, false) : QString::number(x, 'g', 6);
}

QString captionOf(const QString& name, VNModel::VNFormat* format)
{
    QString caption = name.trimmed();
    caption.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!caption.isEmpty())
        caption[0] = caption.at(0).toUpper();
    // Lists and dates have no unit to add, and a null format gives none either.
    const QString unit = format && !format->isList() && format->getFormatType() != VNModel::VNFormat::FT_DATE_TIME
                             ? format->getAbbr().trimmed()
                             : QString();
    // An opening bracket counts as a unit already present: "ramp_rate (K/min)" becomes "Ramp rate
    // (K/min)" and gets no second one.
    if (!unit.isEmpty() && !caption.contains(QLatin1Char('(')))
        caption += QStringLiteral(" (") + unit + QLatin1Char(')');
    return caption;
}

QMetaObject::Connection followSampleState(VNModel::VNAbstractSignal* signal, QObject* receiver,
                                          std::function<void()> refresh)
{
    auto* sensor = signal ? qobject_cast<VNModel::VNPIDSensor*>(signal->parent()) : nullptr;
    if (!sensor)
        return QMetaObject::Connection();
    // Gaining and losing the reading both refresh, so the flag is ignored. With receiver as
    // context the connection ends when receiver is destroyed.
    return QObject::connect(sensor, &VNModel::VNPIDSensor::processValueChanged, receiver,
                            [refresh](bool) { refresh(); });
}

} // namespace VNGui
