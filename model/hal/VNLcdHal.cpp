/*
 * Looks up three file paths in an attribute file once, then opens the named file afresh for each
 * value it reads or writes. getInstance() builds the shared object under a mutex and returns it
 * even when a path is empty; a read through an empty path then gives 0 and a write gives false.
 */
#include "VNLcdHal.h"

#include "VNAttributes.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

namespace VNModel {

VNLcdHal* VNLcdHal::getInstance(const QString& configFile)
{
    static QMutex mutex;
    // Built by the first call and kept from then on, so the configFile of a later call has no
    // effect.
    static VNLcdHal* instance = nullptr;
    QMutexLocker lock(&mutex);
    if (!instance) {
        instance = new VNLcdHal(configFile);
        if (!instance->isValid())
            VN_WARNING("[LCD] HAL Invalid");
    }
    return instance;
}

VNLcdHal::VNLcdHal(const QString& configFile)
    : m_config(new VNAttributes(nullptr, QStringLiteral("lcd_hal"), false))
{
    m_config->loadFromFile(configFile, false);
    m_backlight = m_config->value(QStringLiteral("lcd_brightness"));
    m_ambient = m_config->value(QStringLiteral("ambient_light_lux"));
    m_ambientPower = m_config->value(QStringLiteral("ambient_light_power"));
}

VNLcdHal::~VNLcdHal()
{
    delete m_config;
}

bool VNLcdHal::isValid() const
{
    return !m_backlight.isEmpty() && !m_ambient.isEmpty() && !m_ambientPower.isEmpty();
}

bool VNLcdHal::writeValue(const QString& path, int value)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning("[%s:%s] [LCD] open() failed (%d)", __FILE__, "writeValue", int(f.error()));
        return false;
    }
    f.write(QByteArray::number(value));
    return true;
}

int VNLcdHal::getInteger(const QString& path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("[%s:%s] [LCD] open() failed (%d)", __FILE__, "getInteger", int(f.error()));
        return 0;
    }
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    // At most 64 bytes are looked at. Text such as " 120\n" gives 120, while "abc" gives 0, as
    // does a number too large for an int.
    const QRegularExpressionMatch m = number.match(VNUTFCodec::fromBytes(f.read(64)));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace VNModel
