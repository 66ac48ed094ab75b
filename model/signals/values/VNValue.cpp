/*
 * Keeps one number with its format, bounds, flags and HAL binding, and moves it between text,
 * display units and hardware. Requests arrive as text or in display units and end in the virtual
 * setValue or setData. Readings arrive through readHardware or decodeHalData and go to updateValue
 * or updateData. The defaults here send updates and refreshes on to the set functions, so a
 * derived class gives them separate meanings by overriding them. The recursive m_mutex lets locked
 * functions call one another, while the plain number reads take no lock.
 */
#include "VNValue.h"

#include "VNBasicTerm.h"

#include "VNCollection.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNSignalHal.h"
#include "VNSignalReading.h"
#include "VNValueNumber.h"

#include <QRegularExpression>

#include <cmath>

namespace VNModel {

// The order is fixed by the flags word: bits 8 and 9 are the index, so 0x0200 gives 2, "Float",
// and decodeFormat turns index 2 back into 0x0200.
const QStringList VNValue::ms_numberTypes = {QStringLiteral("String"), QStringLiteral("Integer"),
                                             QStringLiteral("Float"), QStringLiteral("FloatInt")};
QSmartMutex VNValue::ms_mutex{QSmartMutex::Timeout::GiveUp, QSmartMutex::Kind::DeviceOrClass};

// The value starts as NaN, meaning no number yet, and the infinite bounds mean no limit;
// encodeFormat prints limits only when a bound differs from these.
VNValue::VNValue(QObject* parent, const QString& name, VNSignalHal* hal, bool writeEnable, int flags)
    : VNScriptItem(parent),
      m_value(VNNaN),
      m_minimum(-VNInfinity),
      m_maximum(VNInfinity),
      m_hal(hal),
      m_writeEnable(writeEnable),
      m_flags(flags)
{
    QObject::setObjectName(name.trimmed());
    // Registered while still being constructed: the key is the trimmed name,
    // whatever a derived class's getName would give later.
    if (VNCollection* collection = qobject_cast<VNCollection*>(parent))
        collection->registerValue(this);
}

VNValue::~VNValue()
{
    // Compiled equations may keep this value's address: they are made again.
    noteEquationShapeChanged();
    // Only the pattern is owned. The formats and the HAL are merely pointed to and are not deleted
    // here.
    delete m_dataPattern;
    m_dataPattern = nullptr;
}

// ---- Script item ------------------------------------------------------------------

QString VNValue::getName(NameFormat_t format)
{
    const QObject* owner = parent();
    switch (format) {
    case NF_FULL_NAME:
        if (!owner)
            return objectName();
        return owner->objectName() + QLatin1Char('.') + objectName();
    case NF_DEVICE_NAME:
        return owner ? owner->objectName() : QString();
    default:
        return objectName();
    }
}

int VNValue::getType()
{
    // The bits stay in place, so an integer gives 0x0100, not 1; a text value gives 0.
    return m_flags & VF_TYPE;
}

// ---- Reading ------------------------------------------------------------------------

double VNValue::getValue()
{
    return loadNumber(m_value);
}

double VNValue::pullValue()
{
    return loadNumber(m_value);
}

double VNValue::getValue(int)
{
    return loadNumber(m_value);
}

double VNValue::getScaledValue()
{
    // The pointer is read once, so the test and the use see the same format although no lock is
    // held.
    const VNFormat* format = m_format;
    if (!format)
        return loadNumber(m_value);
    // With scale 1.8 and offset -459.67, a stored 300 gives 540 - 459.67 = 80.33.
    return loadNumber(m_value) * format->getScale() + format->getOffset();
}

QString VNValue::toString(VNFormat* format)
{
    MutexTryLocker lock(&m_mutex, this);
    // Without a reading NaN is printed, not the number that happens to be stored.
    const double x = hasReading(this) ? loadNumber(m_value) : VNNaN;
    if (!format)
        format = m_format;
    if (format)
        return format->toString(x, false);
    // Tested before the general case, so a FloatInt value (0x0300) also prints without decimals.
    // 1234567 appears in full here, where "g" with 6 digits would give 1.23457e+06.
    if (m_flags & VF_INTEGER)
        return QString::number(x, 'f', 0);
    return QString::number(x, 'g', 6);
}

QString VNValue::getData(bool)
{
    return toString(nullptr);
}

// ---- Writing defaults -------------------------------------------------------------

int VNValue::setValue(double value, int)
{
    // Stores the number as given: the base class checks no bounds, emits no signal and writes no
    // hardware.
    storeNumber(m_value, value);
    return 1;
}

int VNValue::setData(const QString& value, int)
{
    // A plain decimal number; text that is no number gives 0.
    storeNumber(m_value, value.toDouble());
    return 0;
}

int VNValue::updateValue(double value)
{
    // The call is virtual. A derived setValue that itself calls updateValue needs its own
    // updateValue too, or the two would call each other without end.
    return setValue(value, 0);
}

int VNValue::refreshValue(double value)
{
    return setValue(value, 0);
}

int VNValue::updateData(const QString& value)
{
    return setData(value, 1);
}

int VNValue::refreshData(const QString& value)
{
    return setData(value, 1);
}

// The number is worked out under the lock; the set runs without it (a
// signal's set may go on to its source, upstream of it).
double VNValue::setScaledValue(double value, int flags)
{
    double x = value;
    {
        MutexTryLocker lock(&m_mutex, this);
        if (const VNFormat* format = m_format)
            x = (value - format->getOffset()) / format->getScale();
    }
    // This returns setValue's result code as a double, whereas the text overload below returns the
    // number itself.
    return double(setValue(x, flags));
}

double VNValue::setScaledValue(const QString& value, int flags)
{
    double x;
    {
        MutexTryLocker lock(&m_mutex, this);
        x = VNFormat::getUnscaledValue(value, m_format);
    }
    if (std::isnan(x))
        return VNNaN;
    // Refused (a negative result) gives NaN; changed or unchanged the number.
    if (setValue(x, flags) < 0)
        return VNNaN;
    return x;
}

int VNValue::loadData(const QString& text, bool implement)
{
    if (implement)
        return Implement(text, 0);
    // Only the first "=" splits, so "a=b=c" passes on "b=c".
    const int eq = text.indexOf(QLatin1Char('='));
    setData(storedText(eq < 0 ? text : text.mid(eq + 1)), 1);
    return int(text.size());
}

VNFormat* VNValue::getDefinedFormat() const
{
    VNFormat* defined = m_definedFormat;
    // Falls back to the display format when no head was read or when the head's type was unknown
    // and gave the no-format.
    return defined && defined != VNFormat::s_noFormat ? defined : m_format;
}

QString VNValue::storedText(const QString& text) const
{
    const VNFormat* defined = getDefinedFormat();
    const VNFormat* shown = m_format;
    // A unit is added only where both formats measure the same variable type in different units.
    // Lists and dates have no plain number to mark, and an empty abbreviation would add nothing.
    if (!defined || !shown || defined == shown || defined->isList() || shown->isList() ||
        defined->getFormatType() == VNFormat::FT_DATE_TIME || shown->getFormatType() == VNFormat::FT_DATE_TIME ||
        defined->getVariableTypeValue() != shown->getVariableTypeValue() || defined->getAbbr().isEmpty())
        return text;
    // Only a number alone: a unit, a list item or a word is read as written.
    static const QRegularExpression bare(QStringLiteral("^[~#=]?") + NUMBER_PATTERN + QStringLiteral("$"));
    if (!bare.match(text).hasMatch())
        return text;
    return text.trimmed() + defined->getAbbr();
}

// ---- Range --------------------------------------------------------------------------

void VNValue::setRange(double minimum, double maximum)
{
    // Each bound is atomic by itself; the lock keeps the pair together for other holders of the
    // mutex. Both are in the base unit.
    MutexTryLocker lock(&m_mutex, this);
    if (!std::isnan(minimum))
        m_minimum = minimum;
    if (!std::isnan(maximum))
        m_maximum = maximum;
}

void VNValue::setMinimum(const QString& text)
{
    MutexTryLocker lock(&m_mutex, this);
    const double x = VNFormat::getUnscaledValue(text, m_format);
    if (!std::isnan(x))
        m_minimum = x;
}

void VNValue::setMaximum(const QString& text)
{
    MutexTryLocker lock(&m_mutex, this);
    const double x = VNFormat::getUnscaledValue(text, m_format);
    if (!std::isnan(x))
        m_maximum = x;
}

QString VNValue::getValidRange()
{
    MutexTryLocker valueLock(&m_mutex, this);
    // A list takes precedence over the bounds, which are printed as stored, in the base unit.
    if (const VNFormat* format = m_format) {
        if (const QStringList* items = format->getList())
            return items->join(QStringLiteral(" : "));
    }
    if (std::isfinite(m_minimum) && std::isfinite(m_maximum))
        return QString::number(m_minimum, 'g', 6) + QStringLiteral(" to ") + QString::number(m_maximum, 'g', 6);
    return QString();
}

// ---- Hardware -----------------------------------------------------------------------

void VNValue::setHal(VNSignalHal* hal)
{
    MutexTryLocker lock(&m_mutex, this);
    // Only the pointer changes here. The connection that feeds decodeHalData is made in
    // loadHalParameters.
    if (hal)
        m_hal = hal;
}

VNSignalHal* VNValue::getHal() const
{
    // The QPointer turns null once the HAL is deleted, so callers must test the result.
    return m_hal.data();
}

bool VNValue::updateHal()
{
    MutexTryLocker valueLock(&m_mutex, this);
    VNSignalHal* hal = m_hal.data();
    // Having nothing to write counts as success, so false comes only from a write that was tried.
    if (!hal || !m_writeEnable || m_writeCommand.isEmpty())
        return true;
    const QString command = m_writeCommand;
    // A HAL format takes the stored number directly, and m_scale and m_offset are not applied.
    if (const VNFormat* halFormat = m_halFormat)
        return hal->setValueString(command, halFormat->toString(loadNumber(m_value), false), m_flags);
    // A number without a HAL format is sent scaled: 2.5 with scale 10 and offset 1 goes out as 26.
    // A type field of zero falls through to text.
    if (m_flags & VF_TYPE)
        return hal->setValue(command, loadNumber(m_value) * m_scale + m_offset, m_flags);
    return hal->setValueString(command, toString(nullptr), m_flags);
}

bool VNValue::readHardware()
{
    MutexTryLocker lock(&m_mutex, this);
    VNSignalHal* hal = m_hal.data();
    if (!hal)
        return false;
    double raw = hal->getValue(m_readCommand, m_flags);
    // An infinite reading is no more a number than NaN.
    if (!std::isfinite(raw))
        return false;
    // Readings arrive in the units the definition named: the display
    // units of its type ("system.units") change how it is shown only.
    if (const VNFormat* format = getDefinedFormat())
        raw = (raw - format->getOffset()) / format->getScale();
    // Goes through updateValue because this is a reading, not a request. The true below says that
    // a number arrived, whatever updateValue returned.
    updateValue(raw);
    return true;
}

void VNValue::decodeHalData(QString& data)
{
    // The lock also keeps loadHalParameters from deleting the pattern while it is being matched.
    MutexTryLocker lock(&m_mutex, this);
    if (!m_dataPattern)
        return;
    const QRegularExpressionMatch match = m_dataPattern->match(data);
    // The pattern needs a capture group of its own: T=(\d+) passes "25" on from "T=25", while a
    // pattern without a group passes empty text.
    if (match.hasMatch())
        updateData(match.captured(1));
}

void VNValue::setInterval(int ms)
{
    m_interval = ms;
}

int VNValue::getInterval()
{
    return m_interval;
}

// ---- Do-nothing defaults ------------------------------------------------------------

void VNValue::refresh() {}

void VNValue::Stop(bool) {}

int VNValue::Continue()
{
    return 1;
}

int VNValue::Reset(double)
{
    return 1;
}

int VNValue::Implement(const QString&, int)
{
    // So loadData with implement set returns -1 for a class that does not override this.
    return -1;
}

void VNValue::setCache(bool) {}

void VNValue::cacheData(const QString&) {}

// ---- Change notification ----------------------------------------------------------

bool VNValue::connectData(const QObject* receiver, const char* slot, bool direct)
{
    const Qt::ConnectionType type = direct ? Qt::DirectConnection : Qt::AutoConnection;
    // With a unique connection, asking again for one that already exists also gives false.
    return bool(connect(this, SIGNAL(onChange(QString)), receiver, slot,
                        Qt::ConnectionType(type | Qt::UniqueConnection)));
}

bool VNValue::connectValue(const QObject* receiver, const char* slot, bool direct)
{
    const Qt::ConnectionType type = Qt::ConnectionType((direct ? Qt::DirectConnection : Qt::AutoConnection) |
                                                       Qt::UniqueConnection);
    // FloatInt contains the float bit and so uses the double signal. A floating value cannot be
    // connected to a slot that takes an int: connect fails and the result is false.
    if ((m_flags & VF_FLOAT) || (slot && QByteArray(slot).contains("(double)")))
        return bool(connect(this, SIGNAL(onChange(double)), receiver, slot, type));
    return bool(connect(this, SIGNAL(onChange(int)), receiver, slot, type));
}

} // namespace VNModel
