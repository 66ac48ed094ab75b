#include "VNSignalHal.h"

#include "VNLifetime.h"

#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QMutex>
#include <QMutexLocker>

namespace VNModel {

// Registered HALs live for the whole program: the registry is never
// destroyed, so they stay reachable to the end.
namespace {
#if defined(__GNUC__)
[[gnu::init_priority(102)]]
#endif
VNProgramLifetime<QMap<QString, VNSignalHal*>> s_halList;
// A HAL registered over another of the same name displaces it; the one
// displaced stays alive (values may still be bound to it) and is kept here.
VNProgramLifetime<QList<VNSignalHal*>> s_displacedHals;
} // namespace
QMap<QString, VNSignalHal*>& VNSignalHal::ms_halList = s_halList.value;
QHash<QString, QString> VNSignalHal::ms_dummyHal;

namespace {
// Guards the registry and the simulated store: HALs are registered while
// units and cards load, looked up by script loads in the thread pool, and the
// store may be used by several unit threads at once.
QMutex& classMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

VNSignalHal::VNSignalHal(QObject* parent, SignalHalType_t kind) : VNHalInterface(parent), m_kind(kind) {}

VNSignalHal::~VNSignalHal()
{
    QMutexLocker locker(&classMutex());
    s_displacedHals.value.removeAll(this);
    for (auto it = ms_halList.begin(); it != ms_halList.end();) {
        if (it.value() == this)
            it = ms_halList.erase(it);
        else
            ++it;
    }
}

void VNSignalHal::registerHal()
{
    if (parent())
        return;
    QMutexLocker locker(&classMutex());
    VNSignalHal* previous = ms_halList.value(objectName(), nullptr);
    if (previous && previous != this && !s_displacedHals.value.contains(previous))
        s_displacedHals.value.append(previous);
    ms_halList.insert(objectName(), this);
}

VNSignalHal* VNSignalHal::getHal(const QString& text)
{
    QMutexLocker locker(&classMutex());
    if (VNSignalHal* hal = ms_halList.value(text, nullptr))
        return hal;
    for (auto it = ms_halList.constBegin(); it != ms_halList.constEnd(); ++it) {
        if (it.value() && it.key().contains(text))
            return it.value();
    }
    return nullptr;
}

QList<VNSignalHal*> VNSignalHal::registeredHals()
{
    QMutexLocker locker(&classMutex());
    return ms_halList.values();
}

double VNSignalHal::log(const QString& text, double value)
{
    VN_WARNING("%s", VN_CSTR(text));
    return value;
}

int VNSignalHal::log(const QString& text, int value)
{
    VN_WARNING("%s", VN_CSTR(text));
    return value;
}

bool VNSignalHal::log(const QString& text, bool value)
{
    VN_WARNING("%s", VN_CSTR(text));
    return value;
}

QString VNSignalHal::log(const QString& text, const QString& value)
{
    VN_WARNING("%s", VN_CSTR(text));
    return value;
}

void VNSignalHal::clear() {}

bool VNSignalHal::isActive() { return false; }

double VNSignalHal::getValue(const QString& key, SignalHalFormat_t)
{
    QString text;
    {
        QMutexLocker locker(&classMutex());
        text = ms_dummyHal.value(key);
    }
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

bool VNSignalHal::setValue(const QString& key, double value, SignalHalFormat_t format)
{
    QString text = halValueType(format) == HAL_VALUE_INTEGER ? QString::number(value, 'f', 0)
                                                              : QString::number(value, 'g', 6);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    QMutexLocker locker(&classMutex());
    ms_dummyHal.insert(key, text);
    return true;
}

QString VNSignalHal::getValueString(const QString& key, SignalHalFormat_t)
{
    QMutexLocker locker(&classMutex());
    return ms_dummyHal.value(key);
}

bool VNSignalHal::setValueString(const QString& key, const QString& text, SignalHalFormat_t)
{
    QMutexLocker locker(&classMutex());
    ms_dummyHal.insert(key, text);
    return true;
}

QList<double> VNSignalHal::getValues(const QString&, QList<SignalHalFormat_t>&) { return QList<double>(); }

bool VNSignalHal::setValueStrings(const QString& key, QStringList& texts)
{
    QMutexLocker locker(&classMutex());
    ms_dummyHal.insert(key, texts.join(QLatin1Char('\n')));
    return true;
}

QStringList VNSignalHal::getValueStrings(const QString& key)
{
    QMutexLocker locker(&classMutex());
    return ms_dummyHal.value(key).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

bool VNSignalHal::setValues(const QString&, QList<double>&, QList<SignalHalFormat_t>&) { return true; }

bool VNSignalHal::compare(VNSignalHal*) { return false; }

VNInterface* VNSignalHal::getInterface() { return nullptr; }

} // namespace VNModel
