// Signal handlers: value, control value, state, name, description, unit
// and the per-connection filter signal.
#include "VNAPI.h"

#include "VNFormat.h"
#include "VNGasFlowController.h"
#include "VNIOController.h"
#include "VNReplyFormat.h"
#include "VNScriptItem.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <cmath>

namespace VNModel {

namespace {

// Used for the numeric replies through displayFormat and for the formats that filterFor makes, so
// a change here alters both.
const QString DISPLAY_SPEC = QStringLiteral("#f4u");

// The reply format of a signal's numbers: its own format with four
// decimals and the unit.
VNFormat* displayFormat(VNFormat* base)
{
    return replyFormat(base, DISPLAY_SPEC);
}

// Remote definition text may only define an equation over the signal: no
// HAL part, no time or file prefix, and none of the functions that write
// other signals or open files or dialogs.
bool isRemoteDefinitionAllowed(const QString& text)
{
    // Refuses any "<" with a ">" somewhere after it, so an equation using both as comparisons is
    // turned away as well.
    static const QRegularExpression halPart(QStringLiteral("<[^>]*>"));
    // The part before "=" is optional and may hold any text without "=": "time(1)", "x = file(a)"
    // and "2*time(1)" are all refused.
    static const QRegularExpression prefix(QStringLiteral("^\\s*[^=]*=?\\s*(time|file)\\s*\\("),
                                           QRegularExpression::CaseInsensitiveOption);
    // The word boundary keeps the match to whole names: "Display (" is refused, while "mydisplay("
    // gets past this pattern.
    static const QRegularExpression functions(QStringLiteral("\\b(assign|display|user)\\s*\\("),
                                              QRegularExpression::CaseInsensitiveOption);
    return !text.contains(halPart) && !text.contains(prefix) && !text.contains(functions);
}

// The pin of a digital I/O controller's signal ("I3": input 3), or null.
VNIOController* ioPin(VNAbstractDevice* device, VNAbstractSignal* signal, IOSignalType_t* kind, int* pin)
{
    // On a null return kind and pin are left as they were, so callers may use them only when a
    // controller comes back.
    auto* io = qobject_cast<VNIOController*>(device);
    if (!io)
        return nullptr;
    // The first character gives the direction and the second the pin: "I3" is input 3, and a name
    // starting with anything but "I" counts as an output. A name under two characters has no pin.
    const QString name = signal->getUID(NF_SIGNAL_NAME);
    if (name.size() < 2)
        return nullptr;
    *kind = name.at(0) == QLatin1Char('I') ? IO_INPUT : IO_OUTPUT;
    *pin = name.at(1).digitValue();
    return io;
}

// The name a pin's setting is logged under ("I3 name").
QString pinSetting(VNAbstractSignal* signal, const char* what)
{
    return signal->getUID(NF_SIGNAL_NAME) + QLatin1Char(' ') + QLatin1String(what);
}

} // namespace

QString VNAPI::getSignalValue(QString* id)
{
    selectSignal(id);
    // With nothing selected, a node that carries an attribute gets a second chance: idSignal runs
    // without an identifier, and m_currentSignal is read only after that.
    if (!m_currentSignal && !nodeAttribute().isEmpty())
        idSignal(nullptr);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    // List values are written without the display format, whose decimals and unit are meant for
    // numbers.
    VNFormat* format = signal->getFormat();
    if (format && format->isList())
        return signal->toString(nullptr);
    return signal->toString(displayFormat(format));
}

// A leading "=" sets with flag 1 and plain text with flag 0. "~" continues the signal first and
// "~~" resets it before continuing; both may carry a value. So "~" only resumes, "~5" resumes and
// sets 5, and "~~5" resets, resumes and sets 5.
QString VNAPI::setSignalValue(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    const bool setFlag = value.startsWith(QLatin1Char('='));
    const bool resume = value.startsWith(QLatin1Char('~'));
    // This runs before the number is looked at, so the signal has already resumed even when the
    // value after it is answered INVALID.
    if (resume) {
        if (value.startsWith(QLatin1String("~~")))
            signal->Reset(std::nan(""));
        signal->Continue();
    }
    QString number = setFlag || resume ? value.mid(1) : value;
    // For "~~5" the line above leaves "~5"; cutting two characters instead gives "5".
    if (value.startsWith(QLatin1String("~~")))
        number = value.mid(2);
    const double x = VNFormat::getUnscaledValue(number, signal->getFormat());
    // Must come before the range check: comparisons with NaN are false, so NaN would pass as
    // within range. After a resume, a missing number is no error.
    if (std::isnan(x))
        return resume ? VALID_TOKEN : INVALID_TOKEN;
    // Both limits are themselves accepted.
    if (x < signal->getMinimum() || x > signal->getMaximum())
        return INVALID_TOKEN;
    return signal->setValue(x, setFlag ? 1 : 0) >= 0 ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statSignalValue(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return false;
    // The reported text goes in through refreshData under the lock shared by the values, not
    // through setValue, and no range is checked here.
    QMutexLocker lock(&VNValue::ms_mutex);
    signal->refreshData(value);
    return true;
}

// The opening demanded of a valve ("Target Percent"), read; on a desktop
// mirroring the instrument, taken from its replies (the set is with the
// loops' handlers).
QString VNAPI::getSignalPercentOpen(QString* id)
{
    selectDevice(id);
    // The cast gives null for a device of another kind, so that case and a valve without a target
    // signal both end in NOT_FOUND.
    auto* valve = qobject_cast<VNGasFlowController*>(m_currentDevice.data());
    VNAbstractSignal* target = valve ? valve->getTargetPercentSignal() : nullptr;
    return target ? target->toString(displayFormat(target->getFormat())) : NOT_FOUND_TOKEN;
}

bool VNAPI::statSignalPercentOpen(QString* id, const QString& value)
{
    selectDevice(id);
    auto* valve = qobject_cast<VNGasFlowController*>(m_currentDevice.data());
    VNAbstractSignal* target = valve ? valve->getTargetPercentSignal() : nullptr;
    if (!target)
        return false;
    QMutexLocker lock(&VNValue::ms_mutex);
    target->refreshData(value);
    return true;
}

QString VNAPI::getControlSignalValue(QString* id)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    return signal->toString(displayFormat(signal->getFormat()));
}

// Unlike setSignalValue this knows no "=" or "~" prefix: the whole text is converted and the set
// uses flag 1, as "=" does there.
QString VNAPI::setControlSignalValue(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    // Held from the conversion through the range check to the set.
    QMutexLocker lock(&VNValue::ms_mutex);
    const double x = VNFormat::getUnscaledValue(value, signal->getFormat());
    if (std::isnan(x) || x < signal->getMinimum() || x > signal->getMaximum())
        return INVALID_TOKEN;
    return signal->setValue(x, 1) >= 0 ? VALID_TOKEN : INVALID_TOKEN;
}

bool VNAPI::statControlSignalValue(QString* id, const QString& value)
{
    return statSignalValue(id, value);
}

QString VNAPI::getSignalState(QString* id)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    return signal->isActive() ? QStringLiteral("ACT") : QStringLiteral("INACT");
}

QString VNAPI::setSignalState(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    // "STRT" resets the signal but leaves it stopped; it takes "ACT" to let it run. Any other
    // text, "INACT" included, stops it without a reset, and no text is answered INVALID.
    if (value == QLatin1String("STRT")) {
        signal->Reset(std::nan(""));
        signal->Stop(false);
    } else if (value == QLatin1String("ACT")) {
        signal->Continue();
    } else {
        signal->Stop(false);
    }
    return VALID_TOKEN;
}

QString VNAPI::getSignalName(QString* id)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    return signal ? signal->getName(NF_SIGNAL_NAME) : NOT_FOUND_TOKEN;
}

QString VNAPI::setSignalName(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    IOSignalType_t kind = IO_INPUT;
    int pin = 0;
    // A pin's name is a setting of its I/O device: kept in its file. One
    // the device refuses renames nothing (the signal would otherwise take a
    // name of its own making from it); one its file cannot keep is not taken.
    VNIOController* io = ioPin(m_currentDevice.data(), signal, &kind, &pin);
    if (io) {
        if (!VNIOController::isValidPinName(value))
            return INVALID_TOKEN;
        // Read before the set so that a failed save can put the old name back. The signal itself
        // is renamed only after this block, so it needs no undoing.
        const QString before = io->getIONickname(kind, pin);
        if (io->setIONickname(kind, pin, value) && !keepSetting(io, pinSetting(signal, "name"), value)) {
            io->setIONickname(kind, pin, before);
            return NOT_READY_TOKEN;
        }
    }
    signal->changeName(value, NF_SIGNAL_NAME);
    return VALID_TOKEN;
}

QString VNAPI::getSignalDesc(QString* id)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    return signal ? signal->getDescription() : NOT_FOUND_TOKEN;
}

QString VNAPI::setSignalDesc(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    // The text is checked before Implement sees it; a refused definition gets the same answer as a
    // missing signal.
    if (!signal || !isRemoteDefinitionAllowed(value))
        return NOT_FOUND_TOKEN;
    // Zero counts as failure here, unlike the result of setValue, where only negative values do.
    return signal->Implement(value, 0, nullptr) > 0 ? VALID_TOKEN : NOT_FOUND_TOKEN;
}

QString VNAPI::getSignalType(QString* id)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    // A signal without a format answers with empty text, which keeps it apart from a signal that
    // was not found.
    return signal->getFormat() ? signal->getFormat()->getAsciiAbbr() : QString();
}

QString VNAPI::setSignalType(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    // Looked up before the device is touched, so an unknown unit changes neither the pin nor the
    // signal.
    VNFormat* format = VNFormat::getAbbreviatedFormat(value, QString());
    if (!format)
        return NOT_FOUND_TOKEN;
    IOSignalType_t kind = IO_INPUT;
    int pin = 0;
    // So is a pin's unit text (one no format has is not kept).
    VNIOController* io = ioPin(m_currentDevice.data(), signal, &kind, &pin);
    if (io) {
        const QString before = io->getIOType(kind, pin);
        if (io->setIOType(kind, pin, value) && !keepSetting(io, pinSetting(signal, "units"), value)) {
            io->setIOType(kind, pin, before);
            return NOT_READY_TOKEN;
        }
    }
    // The pin keeps the text as sent, while the signal takes the name of the format found for it.
    signal->changeUnits(format->objectName(), false);
    return VALID_TOKEN;
}

// Returns the one filter this object holds for a source, making it on first use. The filter gets a
// format of its own, so changing its units or number format leaves the source's format alone.
VNAbstractSignal* VNAPI::filterFor(VNAbstractSignal* source)
{
    if (VNAbstractSignal* filter = m_signalFilters.value(source))
        return filter;
    auto* format = new VNFormat(source, source->getFormat(), DISPLAY_SPEC);
    auto* filter = new VNAbstractSignal(source, format, source);
    m_signalFilters.insert(source, filter);
    // The map is keyed by address, so an entry must not outlive its source: a later signal at the
    // same address would be handed the old filter.
    connect(source, &QObject::destroyed, this, &VNAPI::dropFilter, Qt::UniqueConnection);
    return filter;
}

QString VNAPI::getSignalFilter(QString* id)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    // Answers the filter's equation, not its value. Even this read creates the filter if there was
    // none.
    return filterFor(signal)->getEquation(true, false, false);
}

QString VNAPI::setSignalFilter(QString* id, const QString& value)
{
    selectSignal(id);
    VNAbstractSignal* signal = m_currentSignal.data();
    if (!signal)
        return NOT_FOUND_TOKEN;
    VNAbstractSignal* filter = filterFor(signal);
    // Text without "=" changes only how the filter is shown: a leading "[" gives a number format,
    // anything else a unit. Text with "=" anywhere is taken as a definition, even if it starts
    // with "[".
    if (!value.contains(QLatin1Char('='))) {
        if (value.startsWith(QLatin1Char('[')) && filter->getFormat())
            filter->getFormat()->setFormat(value, VNFormat::FT_NUMBER);
        else
            filter->changeUnits(value, false);
        return VALID_TOKEN;
    }
    // Filters obey the same limits on remote definitions as setSignalDesc.
    if (!isRemoteDefinitionAllowed(value))
        return NOT_FOUND_TOKEN;
    return filter->Implement(value, 0, nullptr) > 0 ? VALID_TOKEN : NOT_FOUND_TOKEN;
}

} // namespace VNModel
