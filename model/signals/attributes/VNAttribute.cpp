#include "VNAttribute.h"
#include "VNHeadScanner.h"
#include "VNWholeNumber.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNFullFormat.h"
#include "VNFullHal.h"
#include "VNScriptLocator.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"
#include "VNValueNumber.h"

#include <QMutexLocker>
#include <QRegularExpression>

#include <climits>
#include <QVarLengthArray>

#include <cmath>
#include <variant>

namespace VNModel {

namespace {

// The change signals of an attribute are sent once it has let go of its
// lock: a receiver takes locks of its own (a device's slot its device's lock,
// a signal that reads the attribute its signal's), and a thread that holds
// those reads attributes under them (a sensor's pass).
class AnnouncedChange
{
public:
    explicit AnnouncedChange(VNAttribute* attribute) : m_attribute(attribute), m_lock(attribute->getMutex(), attribute)
    {
    }
    ~AnnouncedChange()
    {
        m_lock.unlock();
        for (const Item& item : std::as_const(m_items))
            std::visit([this](const auto& v) { emit m_attribute->onChange(v); }, item);
    }
    AnnouncedChange(const AnnouncedChange&) = delete;
    AnnouncedChange& operator=(const AnnouncedChange&) = delete;
    void add(int v) { m_items.append(Item(v)); }
    void add(double v) { m_items.append(Item(v)); }
    void add(const QString& v) { m_items.append(Item(v)); }

private:
    using Item = std::variant<int, double, QString>;
    VNAttribute* m_attribute;
    MutexTryLocker m_lock;
    QVarLengthArray<Item, 3> m_items;
};

} // namespace


namespace {

QString gText(double x)
{
    return QString::number(x, 'g', 6);
}

// A text that names no item of a list format (v is NaN) may still spell a
// number the format holds; false when it does neither.
bool resolveListNumber(VNFormat* format, const QString& text, double& v)
{
    if (!std::isnan(v))
        return true;
    bool ok = false;
    const double t = text.toDouble(&ok);
    if (!ok || !format->isValid(t))
        return false;
    v = t;
    return true;
}

} // namespace

VNAttribute::VNAttribute(QObject* parent, const QString& definition, VNSignalHal* hal, VNFormat* halFormat,
                         bool inUpdate)
    : VNValue(parent, definition, hal, !inUpdate, 0)
{
    m_halFormat = halFormat;
    if (inUpdate)
        blockSignals(true);
    Implement(definition, 0);
}

VNAttribute::~VNAttribute() = default;

bool VNAttribute::isList() const
{
    const VNFormat* format = m_format;
    return format && format->isList();
}

bool VNAttribute::isRefused(const QString& newText)
{
    bool refuse = false;
    emit verifyChange(objectName(), m_data, newText, &refuse);
    return refuse;
}

bool VNAttribute::connectVerify(const QObject* receiver, const char* slot, bool)
{
    // Always direct: see the header.
    return bool(connect(this, SIGNAL(verifyChange(QString, QString, QString, bool*)), receiver, slot,
                        Qt::DirectConnection));
}

// ---- Definition -----------------------------------------------------------------

int VNAttribute::Implement(const QString& definition, int position)
{
    MutexTryLocker lock(&m_mutex, this);
    VN_DEBUG(DBG_SCRIPTS, "Implementing Attribute(%s)= %s", VN_CSTR(objectName()), VN_CSTR(definition));

    const VNHeadToken match = VNHeadScanner(definition).name(position);
    if (!match.hasMatch())
        return position > 0 ? -position : -1;

    const QString prefix = match.captured(1);
    if (!prefix.isEmpty())
        m_prefix = true;
    m_valueOnly = (prefix == QLatin1String("%"));
    m_flags = 0;
    QObject::setObjectName(match.captured(2).trimmed());
    // The value registered under the whole definition line while it was
    // being constructed: re-key it under the name.
    updateRegistration();

    // A head that stops at a fault is still taken as far as it was read, the
    // format included: the placeholder is dropped in either case.
    int pos = decodeFormat(definition, int(match.capturedEnd(0)));
    if (m_format) {
        if (m_format == VNFormat::s_noFormat) {
            m_format = nullptr;
        } else if (VNFormat* preferred = VNFormat::getDefaultFormat(m_format->getVariableTypeValue())) {
            m_format = preferred;
        }
    }
    // A head read again keeps the value in force (a value after it replaces
    // it below). A number keeps its number, and its text becomes what the
    // head's format makes of it: the text made under the old head ("42.5"
    // under a time pattern) would be saved and then refused when read back.
    if (!m_data.isEmpty() && (m_format || (m_flags & VF_TYPE))) {
        const double v = loadNumber(m_value);
        if (const VNFormat* format = m_format)
            m_data = format->toString(v, false);
        else if (std::isnan(v))
            m_data.clear();
    }
    if (pos < 0)
        return -pos;

    pos = decodeHalCommands(definition, pos);
    if (pos < 0)
        return -pos;

    if (pos >= definition.size()) {
        setHal(m_hal.data());
        return pos;
    }
    while (pos < definition.size() && definition.at(pos).isSpace())
        ++pos;
    if (pos >= definition.size() || definition.at(pos) != QLatin1Char('='))
        return -pos;
    m_data.clear();
    // The initial value is checked and written to the HAL like any change;
    // a bare number is in the units the head named.
    setData(storedText(definition.mid(pos + 1)), 1);
    setHal(m_hal.data());
    return pos;
}

QString VNAttribute::getDescription(bool html)
{
    MutexTryLocker lock(&m_mutex, this);
    if (!html)
        return VNValue::getDescription();
    QString text = HTM_ATTR + objectName().toHtmlEscaped() + HTM_CLOSE;
    text += encodeFormat(true);
    // The HAL part is printed whenever it holds something, bound or not, so
    // that the line keeps the commands of an attribute whose HAL is not there.
    text += encodeHalCommands(true, true);
    text += QLatin1Char('=');
    text += toString(nullptr).toHtmlEscaped();
    return text;
}

int VNAttribute::getScriptType(const QString& text, int position, VNScriptLocator* locator)
{
    if (position < 0)
        return -1;
    const VNHeadToken match = VNHeadScanner(text).name(position);
    if (!match.hasMatch())
        return position > 0 ? -position : -1;
    auto found = [locator]() { return locator && locator->m_found; };
    if (locator)
        locator->processItem(int(match.capturedLength(0)), SCRIPT_NONE);
    if (found())
        return position;

    // Only a scan: formats the head derives (a bracket spec) belong to a
    // scratch owner and go with it. Without an owner they were registered
    // for good, one more for every line read (attribute files read each
    // line with a backslash through here).
    QObject scratch;
    VNFullFormat format;
    int pos = decodeFormat(&scratch, text, int(match.capturedEnd(0)), format, nullptr, locator);
    if (pos < 0)
        return -pos;
    if (found())
        return pos;
    VNFullHal hal;
    pos = decodeHalCommands(&scratch, text, pos, hal, locator);
    if (pos < 0)
        return -pos;
    if (found())
        return pos;

    if (pos >= text.size())
        return pos;
    if (locator && locator->processItem(1, SCRIPT_NONE))
        return pos;
    if (text.at(pos) != QLatin1Char('='))
        return -pos;
    if (locator)
        locator->processItem(int(text.size()) - pos - 1, SCRIPT_NUMBER);
    return pos + 1;
}

// ---- Reading --------------------------------------------------------------------------

double VNAttribute::pullValue()
{
    // Not under the lock: verifyData announces a change read from the HAL
    // after it has let go of its own.
    verifyData(true);
    return loadNumber(m_value);
}

QString VNAttribute::getData(bool verify)
{
    if (verify)
        verifyData(true);
    MutexTryLocker lock(&m_mutex, this);
    return m_data;
}

QString VNAttribute::toString(VNFormat* format)
{
    MutexTryLocker lock(&m_mutex, this);
    if (format)
        return format->toString(loadNumber(m_value), false);
    if (!m_data.isEmpty())
        return m_data;
    if (const VNFormat* own = m_format)
        return own->toString(loadNumber(m_value), false);
    return m_data;
}

void VNAttribute::refresh()
{
    double value;
    QString text;
    int type;
    {
        MutexTryLocker lock(&m_mutex, this);
        value = loadNumber(m_value);
        text = m_data;
        type = numberType();
    }
    if (type == NT_FLOAT || type == NT_FLOATINT)
        emit onChange(value);
    else
        emit onChange(truncatedInt(value));
    emit onChange(text);
}

void VNAttribute::cacheData(const QString& text)
{
    QMutexLocker<QRecursiveMutex> lock(&m_mutex);
    m_data = text;
}

void VNAttribute::setCache(bool enable)
{
    m_cache = enable;
}

// ---- Setting from text ---------------------------------------------------------------

bool VNAttribute::numberInRange(VNFormat* format, const QString& text, double& v) const
{
    bool ok = true;
    if (format)
        v = format->toNumber(text);
    else
        v = text.toDouble(&ok);
    if (!ok || std::isnan(v) || v < m_minimum || v > m_maximum)
        return false;
    if (numberType() == NT_INTEGER)
        v = std::floor(v);
    return true;
}

int VNAttribute::setData(const QString& text, int)
{
    if (text == QLatin1String(" "))
        return -1;
    AnnouncedChange change(this);

    auto unchanged = [this, &change]() {
        if (m_cache)
            change.add(m_data);
        return 0;
    };

    if (text == m_data)
        return unchanged();

    // The new value goes to the hardware before anyone hears of it; when the
    // hardware does not take it, the attribute keeps its old value.
    const double oldValue = loadNumber(m_value);
    const QString oldData = m_data;
    auto written = [&]() {
        if (updateHal())
            return true;
        storeNumber(m_value, oldValue);
        m_data = oldData;
        return false;
    };

    VNFormat* format = m_format;
    if (format && format->isList()) {
        // Listeners are asked even when the text turns out to mean the
        // current item.
        if (isRefused(text))
            return -2;
        double v = format->toNumber(text);
        if (v == loadNumber(m_value) && format->toString(v, false) == m_data)
            return unchanged();
        if (!resolveListNumber(format, text, v)) {
            VN_DEBUG(DBG_DB, "[%s] out of range %s", VN_CSTR(objectName()), VN_CSTR(text));
            return -3;
        }
        storeNumber(m_value, v);
        m_data = format->toString(v, false);
        if (!written())
            return -1;
        change.add(truncatedInt(v));
        change.add(v);
        change.add(m_data);
        return 1;
    }

    if (!format && !(m_flags & VF_TYPE)) {
        // A String attribute.
        if (isRefused(text))
            return -2;
        m_data = text;
        if (!written())
            return -1;
        change.add(m_data);
        return 1;
    }

    double v;
    if (!numberInRange(format, text, v))
        return -3;
    if (v == loadNumber(m_value)) {
        const QString candidate = format ? format->toString(v, false) : text;
        if (candidate == m_data)
            return unchanged();
    }
    if (isRefused(text))
        return -2;
    storeNumber(m_value, v);
    m_data = format ? format->toString(v, false) : text;
    if (!written())
        return -1;
    if (numberType() == NT_INTEGER)
        change.add(truncatedInt(v));
    change.add(v);
    change.add(m_data);
    return 1;
}

int VNAttribute::refreshData(const QString& text)
{
    AnnouncedChange change(this);
    if (text == QLatin1String(" "))
        return -1;
    if (text == m_data)
        return 0;

    VNFormat* format = m_format;
    if (format && format->isList()) {
        if (isRefused(text))
            return -2;
        double v = format->toNumber(text);
        if (v == loadNumber(m_value))
            return 0;
        if (!resolveListNumber(format, text, v)) {
            VN_WARNING("[%s] out of range %s", VN_CSTR(objectName()), VN_CSTR(text));
            return -3;
        }
        storeNumber(m_value, v);
        m_data = format->toString(v, false);
        change.add(truncatedInt(v));
        change.add(m_data);
        return 1;
    }

    if (!format && !(m_flags & VF_TYPE)) {
        // A String attribute.
        m_data = text;
        change.add(m_data);
        return 1;
    }

    double v;
    if (!numberInRange(format, text, v))
        return -3;
    if (v == loadNumber(m_value))
        return 0;
    if (isRefused(text))
        return -2;
    storeNumber(m_value, v);
    m_data = format ? format->toString(v, false) : text;
    if (numberType() == NT_INTEGER)
        change.add(truncatedInt(v));
    else
        change.add(v);
    change.add(m_data);
    return 1;
}

// ---- Setting from a number -------------------------------------------------------

int VNAttribute::setValue(double number, int)
{
    AnnouncedChange change(this);
    // NaN is no value, and an infinity only where the range reaches it.
    if (std::isnan(number) || (std::isinf(number) && (number < m_minimum || number > m_maximum)))
        return -1;
    if (m_clamp) {
        if (number < m_minimum)
            number = m_minimum;
        if (number > m_maximum)
            number = m_maximum;
    }
    const bool whole = numberType() == NT_INTEGER || isList();
    if (whole)
        number = std::trunc(number);
    if (number == loadNumber(m_value) && !m_valueOnly)
        return 0;
    VNFormat* format = m_format;
    if (format && !format->isValid(number))
        return -1;
    const QString oldData = m_data;
    const double oldValue = loadNumber(m_value);
    if (!m_valueOnly)
        m_data = format ? format->toString(number, false) : gText(number);
    storeNumber(m_value, number);
    if (!updateHal()) {
        // The hardware did not take it: the attribute keeps its value.
        m_data = oldData;
        storeNumber(m_value, oldValue);
        return -1;
    }
    if (!m_valueOnly)
        change.add(m_data);
    if (whole)
        change.add(truncatedInt(number));
    else
        change.add(number);
    return 1;
}

int VNAttribute::refreshValue(double number)
{
    AnnouncedChange change(this);
    if (number == loadNumber(m_value) && !m_valueOnly)
        return 0;
    VNFormat* format = m_format;
    if (format && !format->isValid(number))
        return -1;
    if (!m_valueOnly)
        m_data = format ? format->toString(number, false) : gText(number);
    storeNumber(m_value, number);
    if (!m_valueOnly)
        change.add(m_data);
    if (numberType() == NT_INTEGER || isList())
        change.add(truncatedInt(number));
    else
        change.add(number);
    return 1;
}

// ---- Comparing with the hardware ---------------------------------------------------

bool VNAttribute::verifyData(bool apply)
{
    AnnouncedChange change(this);
    VNSignalHal* hal = m_hal.data();
    if (!hal || m_readCommand.isEmpty())
        return true;

    if (m_flags & VF_TYPE) {
        double reading;
        if (const VNFormat* halFormat = m_halFormat)
            reading = halFormat->toNumber(hal->getValueString(m_readCommand, m_flags));
        else
            reading = (hal->getValue(m_readCommand, m_flags) - m_offset) / m_scale;
        if (std::isnan(reading))
            return true;
        if (std::fabs(loadNumber(m_value) - reading) <= VNLSB) {
            if (m_valueOnly)
                return true;
            const VNFormat* format = m_format;
            const QString text = format ? format->toString(reading, false) : gText(reading);
            if (text == m_data)
                return true;
        }
        if (!apply)
            return false;
        storeNumber(m_value, reading);
        if (m_valueOnly)
            return false;
        m_data = VNValue::toString(nullptr);
        change.add(m_data);
        if (numberType() == NT_INTEGER)
            change.add(truncatedInt(reading));
        else
            change.add(reading);
        return false;
    }

    // A String attribute.
    const QString halText = hal->getValueString(m_readCommand, m_flags);
    if (halText.isEmpty())
        return true;
    QString text = halText;
    if (const VNFormat* halFormat = m_halFormat) {
        const double n = halFormat->toNumber(halText);
        const VNFormat* format = m_format;
        if (!format || !format->isValid(n))
            return false;
        text = format->toString(n, false);
    }
    if (text == toString(nullptr))
        return true;
    if (!apply)
        return false;
    cacheData(halText);
    change.add(m_data);
    return false;
}

// ---- Sample inputs -----------------------------------------------------------------

QStringList VNAttribute::getOptionsList(const QString& spec, bool valid)
{
    static const QRegularExpression specDecoder(
        QStringLiteral("(Float|Integer|List)(\\[?)([^,\\]\\*]*)(,?)([^\\]\\*]*)(\\]?\\*?)(.*)"));
    QStringList options;
    const QRegularExpressionMatch match = specDecoder.match(spec);
    if (!match.hasMatch())
        return options;
    const QString kind = match.captured(1);
    const QString first = match.captured(3);
    const QString second = match.captured(5);

    if (kind == QLatin1String("List")) {
        if (valid) {
            options << first;
            options << second.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            options << G_RANDOM1 << G_RANDOM2;
        }
        return options;
    }

    bool ok = false;
    double lower = first.toDouble(&ok);
    if (first.isEmpty() || !ok)
        lower = -VNInfinity;
    double upper = second.toDouble(&ok);
    if (second.isEmpty() || !ok)
        upper = VNInfinity;

    if (valid) {
        double inner;
        if (upper == VNInfinity)
            inner = lower == -VNInfinity ? 0 : lower + 1;
        else if (lower == -VNInfinity)
            inner = upper - 1;
        else
            inner = (lower + upper) / 2;
        options << gText(lower) << gText(upper) << gText(inner);
    } else {
        if (std::isfinite(upper))
            options << gText(upper + 1);
        if (std::isfinite(lower))
            options << gText(lower - 1);
        options << G_RANDOM1 << G_RANDOM2;
    }
    return options;
}

} // namespace VNModel
