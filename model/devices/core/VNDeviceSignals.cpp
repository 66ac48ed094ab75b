// The signals of a device: making, reusing (ghosts), finding, configuring
// from the template, logging, and the attribute-or-signal access by name.
#include "VNAbstractDevice.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttribute.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNSignalFactory.h"
#include "VNSignalHal.h"
#include "VNTrendWindows.h"
#include "VNUTFCodec.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <cmath>

namespace VNModel {

VNAbstractSignal* VNAbstractDevice::createSignal(const QString& name, const QString& format, const QString& equation,
                                                 bool visible, const QString& halCommand)
{
    // The device's lock guards its lists only. Signals are made and their
    // equations implemented without it: equations take the class lock of
    // values, which is always taken before a device's lock (the clock and
    // status replies hold it while they reach device handlers).
    VNAbstractSignal* ghost;
    {
        QMutexLocker lock(&m_mutex);
        ghost = retrieveGhostSignal(getUID(true) + QLatin1Char('.') + name);
    }
    if (ghost)
        return modifySignal(ghost, name, format, equation, visible, halCommand);

    VNSignalHal* hal = halCommand.isEmpty() ? nullptr : VNSignalFactory::getSignalHal(m_hal.data());
    // Named by the nickname, or by the whole UID (a remote instrument's name
    // first) while the nickname is the bare UID, as configureNickname does.
    auto* signal = new VNAbstractSignal(this, getNickname(true) + QLatin1Char('.') + name,
                                        getUID(true) + QLatin1Char('.') + name, format, equation, hal, 0x200);
    if (!halCommand.isEmpty())
        signal->decodeHalCommands(QLatin1Char('<') + halCommand + QLatin1Char('>'), 0);
    if (visible)
        addSignal(signal);
    return signal;
}

VNAbstractSignal* VNAbstractDevice::modifySignal(VNAbstractSignal* signal, const QString& name, const QString& format,
                                                 const QString& equation, bool visible, const QString& halCommand)
{
    if (!signal)
        return createSignal(name, format, equation, visible, halCommand);
    signal->Implement(equation, 0, nullptr);
    signal->decodeFormat(QLatin1Char('(') + format + QLatin1Char(')'), 0);
    // Shown in the unit's display units ("system.units") as when it was
    // made: all readings of a device follow one rule ("SIG:REF" in degrees
    // Celsius as "SIG:TEMP" is, a pressure as its loop's limits).
    if (const VNFormat* made = signal->getFormat())
        if (VNFormat* preferred = VNFormat::getDefaultFormat(made->getVariableTypeValue()); preferred && preferred != made)
            signal->changeUnits(preferred->objectName(), false);
    if (!halCommand.isEmpty()) {
        signal->setHal(VNSignalFactory::getSignalHal(m_hal.data()));
        signal->decodeHalCommands(QLatin1Char('<') + halCommand + QLatin1Char('>'), 0);
    }
    if (visible) {
        addSignal(signal);
    } else {
        QMutexLocker lock(&m_mutex);
        if (!m_hiddenSignals.contains(signal))
            m_hiddenSignals << signal;
    }
    return signal;
}

void VNAbstractDevice::addSignal(VNAbstractSignal* signal)
{
    QMutexLocker lock(&m_mutex);
    if (signal)
        m_signals.insert(signal->getName(NF_SIGNAL_NAME), signal);
    m_hiddenSignals.removeAll(QPointer<VNAbstractSignal>(signal));
}

void VNAbstractDevice::clearSignalList()
{
    const QStringList keys = m_signals.keys();
    for (const QString& key : keys) {
        QPointer<VNAbstractSignal> signal = m_signals.take(key);
        if (!signal) {
            VN_DEBUG(DBG_ERROR, "Trying to take unexisting signal: %s", VN_CSTR(key));
            continue;
        }
        signal->unregisterSignal();
        signal->Implement(QStringLiteral("0"), 0, nullptr);
        signal->changeValue(VNNaN);
        m_hiddenSignals << signal;
    }
}

VNAbstractSignal* VNAbstractDevice::retrieveGhostSignal(const QString& path)
{
    for (auto it = m_hiddenSignals.begin(); it != m_hiddenSignals.end();) {
        if (!*it) {
            it = m_hiddenSignals.erase(it);
            continue;
        }
        if ((*it)->getUID(NF_FULL_NAME) == path) {
            VNAbstractSignal* signal = it->data();
            m_hiddenSignals.erase(it);
            signal->registerSignal();
            return signal;
        }
        ++it;
    }
    return nullptr;
}

void VNAbstractDevice::disableSignals()
{
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_signals)) {
        if (signal)
            signal->changeValue(VNNaN);
    }
}

void VNAbstractDevice::disableReadings()
{
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_signals)) {
        if (signal && (signal->getHal() || signal->getSource()))
            signal->changeValue(VNNaN);
    }
}

VNAbstractSignal* VNAbstractDevice::getSignalByName(const QString& name)
{
    if (VNAbstractSignal* s = m_signals.value(name).data())
        return s;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        if (VNAbstractSignal* s = m_signals.value(name.mid(dot + 1)).data())
            return s;
    }
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_hiddenSignals)) {
        if (signal && signal->getName(NF_SIGNAL_NAME) == name)
            return signal.data();
    }
    return VNAbstractSignal::getSignal(name);
}

QList<QPointer<VNAbstractSignal>> VNAbstractDevice::getSignalList(bool all)
{
    QList<QPointer<VNAbstractSignal>> list = m_signals.values();
    if (all)
        list << m_hiddenSignals;
    return list;
}

void VNAbstractDevice::configureSignals()
{
    // Loaded without the device's lock (see createSignal); addSignal takes it.
    const QString path = templateFile(QStringLiteral("/signals/"));
    if (!QFileInfo(path).isFile())
        return;
    QStringList options = loaderOptions(QStringLiteral("signals"));
    const QList<QPointer<QObject>> created = VNSignalFactory::loadFile(path, getUID(true), nullptr, &options, this);
    VNSignalHal* hal = VNSignalFactory::getSignalHal(m_hal.data());
    for (const QPointer<QObject>& object : created) {
        auto* signal = qobject_cast<VNAbstractSignal*>(object.data());
        if (!signal)
            continue;
        if (!signal->parent())
            signal->setParent(this);
        addSignal(signal);
        // A signal that names a HAL of its own keeps it.
        if (hal && !signal->getHal())
            signal->setHal(hal);
    }
}

void VNAbstractDevice::prepareGraph(VNGraph* graph)
{
    if (VNTrendWindows* windows = VNTrendWindows::get())
        windows->prepareDeviceGraph(graph);
}

void VNAbstractDevice::finishGraph(VNGraph* graph)
{
    if (VNTrendWindows* windows = VNTrendWindows::get())
        windows->finishDeviceGraph(graph);
}

void VNAbstractDevice::loadGraph(VNGraph* graph, QStringList* options)
{
    // A graph comes from the screens, which register the trend windows.
    if (!graph || !VNTrendWindows::get())
        return;
    prepareGraph(graph);
    QStringList tags = loaderOptions(QStringLiteral("gui"));
    if (options)
        tags << *options;
    const QString path = templateFile(QStringLiteral("/guis/"));
    if (QFileInfo(path).isFile()) {
        const QString unitName = m_unit ? m_unit->objectName() : QString();
        const QString prefix = unitName.isEmpty() ? QString() : unitName + QLatin1Char('.');
        VNSignalFactory::loadFile(path, prefix, graph, &tags, nullptr);
    }
    finishGraph(graph);
}

namespace {

// A log of a signal is "<directory><full name>.raw". The directory text may
// end in a name prefix; the folder is what comes before its last "/" (the
// working folder without one), and the rest and the signal's name form a
// safe file name. The visible name of the signal is unchanged.
bool logPlace(const QString& directory, const QString& fullName, QDir* folder, QString* file)
{
    const int slash = directory.lastIndexOf(QLatin1Char('/'));
    *folder = slash < 0 ? QDir::current() : QDir(directory.left(slash + 1));
    const QString name = VNAbstractSignal::safeFileName(directory.mid(slash + 1) + fullName);
    if (name.isEmpty())
        return false;
    *file = name + QStringLiteral(".raw");
    return true;
}

} // namespace

void VNAbstractDevice::logSignals(bool on, const QString& directory)
{
    for (const QPointer<VNAbstractSignal>& signal : getSignalList(true)) {
        if (!signal)
            continue;
        if (!on) {
            signal->stopLogging();
            continue;
        }
        QDir folder;
        QString file;
        if (!logPlace(directory, signal->getName(NF_FULL_NAME), &folder, &file)) {
            VN_WARNING("No log file for signal %s", VN_CSTR(signal->getName(NF_FULL_NAME)));
            continue;
        }
        signal->startLogging(nullptr, folder, file);
    }
}

void VNAbstractDevice::loadSignalsHistory(const QString& directory)
{
    for (const QPointer<VNAbstractSignal>& signal : getSignalList(true)) {
        if (!signal)
            continue;
        QDir folder;
        QString file;
        if (logPlace(directory, signal->getName(NF_FULL_NAME), &folder, &file))
            signal->getLogs(folder.filePath(file));
    }
}

int VNAbstractDevice::setAttribute(const QString& name, const QString& text, bool refreshOnly)
{
    if (VNValue* attribute = m_attributes.getAttribute(name)) {
        if (!refreshOnly) {
            // A signal attribute (a loop's set point) answers 0 while it is
            // inactive although it took the value: the caller saves the
            // device's file on a change, so a changed value counts as one.
            const double before = attribute->getValue();
            const int result = m_attributes.insert(name, text);
            if (result == 0 && qobject_cast<VNAbstractSignal*>(attribute)) {
                const double after = attribute->getValue();
                if (std::isnan(before) != std::isnan(after) || (!std::isnan(after) && after != before))
                    return 1;
            }
            return result;
        }
        const bool wasEnabled = attribute->isWriteEnabled();
        attribute->setWriteEnable(false);
        const int result = m_attributes.update(name, text);
        if (wasEnabled)
            attribute->setWriteEnable(true);
        return result;
    }
    if (VNAbstractSignal* signal = getSignalByName(name)) {
        if (refreshOnly) {
            signal->refreshData(text);
            return 1;
        }
        return std::isnan(signal->setScaledValue(text)) ? -1 : 1;
    }
    return -1;
}

QString VNAbstractDevice::getAttribute(const QString& name, VNFormat* format, const QString& defaultText)
{
    VNValue* value = m_attributes.getAttribute(name);
    if (!value)
        value = getSignalByName(name);
    if (!value)
        return defaultText;
    // A value nobody gave yet (a set point) reads as missing: "nanK".
    const auto* signal = qobject_cast<VNAbstractSignal*>(value);
    const bool awaiting = signal && signal->isAwaitingValue();
    if (awaiting && !format)
        format = value->getFormat();
    if (format)
        return format->toString(awaiting ? VNNaN : value->getValue(), false);
    return awaiting ? QStringLiteral("nan") : value->getData(false);
}

int VNAbstractDevice::setAttributeValue(const QString& name, double value)
{
    if (m_attributes.getAttribute(name))
        return m_attributes.insertValue(name, value);
    if (VNAbstractSignal* signal = getSignalByName(name))
        return signal->setValue(value, 0) >= 0 ? 1 : -1;
    return -1;
}

double VNAbstractDevice::getAttributeValue(const QString& name)
{
    if (m_attributes.getAttribute(name))
        return m_attributes.floatValue(name, false, VNNaN);
    if (VNAbstractSignal* signal = getSignalByName(name))
        return signal->getValue();
    return VNNaN;
}

QStringList VNAbstractDevice::getAttributeOptionsList(const QString& name, bool valid, VNFormat* format)
{
    if (name.isEmpty())
        return {};
    VNValue* value = m_attributes.getAttribute(name);
    if (!value)
        value = getSignalByName(name);
    if (value)
        return value->getOptionsList(valid, format);
    return VNAttribute::getOptionsList(name, valid);
}

} // namespace VNModel
