/*
 * Presents one board of the Modbus driver as a signal HAL, turning text or integer keys and a
 * format word into register reads and writes. The text overloads parse their arguments and hand
 * over to the integer ones, which pick holding or input registers and one or two words. Reads
 * return what the driver has cached, while a write first passes registerValue, so an unsuitable
 * number is refused before the driver sees it. State, update and recovery calls are forwarded with
 * the board's address, and nearly all of them cope with a null driver by giving a neutral answer.
 */
#include "VNModbusHal.h"

#include "VNDebug.h"
#include "VNModBusDriver.h"
#include "VNUTFCodec.h"

#include <cmath>
#include <limits>

namespace VNModel {

namespace {
// Surrounding spaces are accepted and the base is fixed at 10, so " -7 " gives -7 and "010" gives
// 10. On failure the number is set to 0.
bool keyNumber(const QString& key, int* number)
{
    bool ok = false;
    *number = key.trimmed().toInt(&ok, 10);
    return ok;
}
bool isWide(SignalHalFormat_t format)
{
    return (format & HAL_WIDTH_MASK) > 16;
}
} // namespace

VNModbusHal* VNModbusHal::getInstance()
{
    return getInstance(VNModBusDriver::m_instance);
}

// Each call advances the driver's own cursor over the probed addresses, so calling until null
// yields one HAL per board.
VNModbusHal* VNModbusHal::getInstance(VNModBusDriver* driver)
{
    if (!driver)
        return nullptr;
    const int address = driver->getNextBoardAddress();
    return address < 0 ? nullptr : new VNModbusHal(driver, address);
}

VNModbusHal::VNModbusHal(VNModBusDriver* driver, int address)
    : VNSignalHal(nullptr, SIGNAL_HAL_MODBUS), m_driver(driver), m_address(address)
{
    // The name must be set before registerHal, which registers the HAL under it.
    setObjectName(QStringLiteral("modbus") + QString::number(address));
    registerHal();
}

VNModbusHal::~VNModbusHal() = default;

bool VNModbusHal::isActive()
{
    // A board under update takes nothing but its records.
    return m_driver && m_driver->isActive(m_address) && !m_driver->isUnderUpdate(m_address);
}

bool VNModbusHal::reactivate()
{
    // One bounded step: the unit's pass calls it for a lost board each time.
    return m_driver && m_driver->recoverBoard(m_address);
}

quint32 VNModbusHal::strayBoardSerial() const
{
    return m_driver ? m_driver->strayBoardSerial() : 0u;
}

bool VNModbusHal::setBoardTextStr(const QString& text)
{
    if (!m_driver)
        return false;
    QByteArray bytes = VNUTFCodec::toBytes(text);
    return m_driver->setBuffer(m_address, bytes.data(), unsigned(bytes.size()));
}

QString VNModbusHal::boardTextError() const
{
    return m_driver ? m_driver->recordError(m_address) : QStringLiteral("no Modbus driver");
}

void VNModbusHal::setUnderUpdate(bool on)
{
    if (m_driver)
        m_driver->setUnderUpdate(m_address, on);
}

bool VNModbusHal::bootLoaderAnswers()
{
    return m_driver && m_driver->bootLoaderAnswers();
}

// Only an inactive board is marked: the mark stops polling, which a board that answers still
// needs.
void VNModbusHal::noteInBootLoader()
{
    if (m_driver && !m_driver->isActive(m_address))
        m_driver->setBootloaderMode(m_address, true);
}

bool VNModbusHal::leftInBootLoader() const
{
    return m_driver && m_driver->isLeftInBootLoader(m_address);
}

bool VNModbusHal::takeRestarted()
{
    return m_driver && m_driver->takeRestarted(m_address);
}

bool VNModbusHal::hasBeenRead() const
{
    return m_driver && m_driver->hasBeenRead(m_address);
}

int VNModbusHal::getBoardType()
{
    return (m_driver && m_driver->getBootloaderMode(m_address)) ? 0 : 7;
}

double VNModbusHal::getValue(const QString& key, SignalHalFormat_t format)
{
    int number = 0;
    // A malformed key gives NaN, whereas a missing driver or unknown register gives 0.
    if (!keyNumber(key, &number))
        return std::numeric_limits<double>::quiet_NaN();
    const double value = getValue(number, format);
    VN_DEBUG(DBG_HAL_IN, "Updating from modbus hal [%s] = %f", qPrintable(key), value);
    return value;
}

// Values come back unsigned: a pair written as -1 reads as 4294967295.
double VNModbusHal::getValue(int key, SignalHalFormat_t format)
{
    if (!m_driver)
        return 0;
    const bool wide = isWide(format);
    double value;
    if ((format & HAL_WRITE_ACCESS) && key >= 0)
        value = wide ? m_driver->getLongHoldingRegister(m_address, key) : m_driver->getHoldingRegister(m_address, key);
    else if (format & HAL_WRITE_ACCESS)
        value = wide ? m_driver->getLongInputRegister(m_address, -key) : m_driver->getInputRegister(m_address, -key);
    else
        value = wide ? m_driver->getLongInputRegister(m_address, key) : m_driver->getInputRegister(m_address, key);
    VN_DEBUG(DBG_HAL_IN, "Updating from modbus hal [%d] = %f", key, value);
    return value;
}

bool VNModbusHal::registerValue(int key, double value, bool wide, qint64* out)
{
    // NaN must be caught here, because it would pass both range comparisons below and then reach
    // the integer conversion.
    if (!std::isfinite(value))
        return false;
    // Truncating before the range test lets 65535.9 be stored as 65535 and -0.5 as 0, while -1 is
    // refused for a single register.
    double v = std::trunc(value);
    // Clamping comes before the range test, so -3 is stored as 0 and 12000 as 10000 instead of
    // being refused.
    if (key == MPS_REG_HOLD_VOLTAGE_DAMP && !wide)
        v = qBound(0.0, v, 10000.0);
    if (wide ? (v < -2147483648.0 || v > 4294967295.0) : (v < 0 || v > 65535.0))
        return false;
    *out = qint64(v);
    return true;
}

bool VNModbusHal::setValue(const QString& key, double value, SignalHalFormat_t format)
{
    int number = 0;
    if (!keyNumber(key, &number))
        return false;
    return setValue(number, value, format);
}

bool VNModbusHal::setValue(int key, double value, SignalHalFormat_t format)
{
    if (!(format & HAL_WRITE_ACCESS) || !m_driver)
        return false;
    const bool wide = isWide(format);
    qint64 v = 0;
    if (!registerValue(key, value, wide, &v)) {
        VN_WARNING("[MODBUS] value %g does not fit register [%d] of board %d", value, key, m_address);
        return false;
    }
    if (key >= 0) {
        VN_DEBUG(DBG_HAL_OUT, "Updating modbus register [%d] = %f", key, value);
        return wide ? m_driver->setLongHoldingRegister(m_address, quint32(v), key)
                    : m_driver->setHoldingRegister(m_address, quint16(v), key);
    }
    // A negative key changes only the cached input register; nothing goes to the board.
    VN_DEBUG(DBG_HAL_OUT, "Updating modbus input [%d] = %f", key, value);
    return wide ? m_driver->setLongInputRegister(m_address, -key, quint32(v))
                : m_driver->setInputRegister(m_address, -key, quint16(v));
}

QString VNModbusHal::getValueString(const QString& key, SignalHalFormat_t format)
{
    // Six significant digits are kept, so 1234567 becomes "1.23457e+06"; use getValue where the
    // exact number matters.
    return QString::number(getValue(key, format), 'g', 6);
}

bool VNModbusHal::setValueString(const QString& key, const QString& text, SignalHalFormat_t format)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Text such as "inf" parses as a number but is then refused by registerValue.
    return ok && setValue(key, value, format);
}

bool VNModbusHal::compare(VNSignalHal* other)
{
    // The cast gives null for a null pointer or another HAL class, so both compare as different.
    const VNModbusHal* hal = qobject_cast<VNModbusHal*>(other);
    return hal && hal->m_address == m_address;
}

} // namespace VNModel
