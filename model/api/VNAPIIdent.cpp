// Identification and selection: *IDN?, device and signal identifiers,
// verbs from a node, sample values of settings.
#include "VNAPI.h"

#include "VNAbstractUnit.h"
#include "VNAttribute.h"
#include "VNConstants.h"
#include "VNDrovane.h"
#include "VNGlobals.h"
#include "VNScpiParser.h"
#include "VNSwitchController.h"

#include <QMutex>

namespace VNModel {

namespace {

const QString UID_PREFIX = QStringLiteral("UID:");
const QString GROUP_PREFIX = QStringLiteral("GRP");
const QString ALL_GROUPS = QStringLiteral("GRPA");

// Short signal names of the remote command set; several share one signal.
const QHash<QString, QString>& signalShortNames()
{
    // Built once, on the first call. The mapping runs one way: OPEN and PERC both give Percentage,
    // so a signal name cannot be turned back into the short name a client sent. A name missing
    // here is no error, as idSignal then looks it up unchanged.
    static const QHash<QString, QString> names = {
        {QStringLiteral("TEMP"), QStringLiteral("Temperature")},
        {QStringLiteral("RTMP"), QStringLiteral("Raw Temperature")},
        {QStringLiteral("CTMP"), QStringLiteral("Control Temperature")},
        {QStringLiteral("PRES"), QStringLiteral("Pressure")},
        {QStringLiteral("VOLT"), QStringLiteral("Voltage")},
        {QStringLiteral("CURR"), QStringLiteral("Current")},
        {QStringLiteral("RES"), QStringLiteral("Resistance")},
        {QStringLiteral("POWR"), QStringLiteral("Power")},
        {QStringLiteral("SLOP"), QStringLiteral("Sensitivity")},
        {QStringLiteral("PERC"), QStringLiteral("Percentage")},
        {QStringLiteral("FLOW"), QStringLiteral("Gas flow")},
        {QStringLiteral("STEP"), QStringLiteral("Step")},
        {QStringLiteral("OPEN"), QStringLiteral("Percentage")},
        {QStringLiteral("FLD"), QStringLiteral("Field")},
        {QStringLiteral("PCUR"), QStringLiteral("Magnet Current")},
        {QStringLiteral("FSET"), QStringLiteral("FluxSetPoint")},
        {QStringLiteral("CSET"), QStringLiteral("SetPoint")},
        {QStringLiteral("RFST"), QStringLiteral("Target Flux Rate")},
        {QStringLiteral("RFLD"), QStringLiteral("Field Rate")},
        {QStringLiteral("PFLD"), QStringLiteral("Magnet Field")},
        {QStringLiteral("RCST"), QStringLiteral("Target rate")},
        {QStringLiteral("RCUR"), QStringLiteral("Current Rate")},
        {QStringLiteral("COUN"), QStringLiteral("Pulse")},
        {QStringLiteral("LEV"), QStringLiteral("He Level")},
        {QStringLiteral("FREQ"), QStringLiteral("Pulse")},
        {QStringLiteral("REF"), QStringLiteral("Reference")},
        {QStringLiteral("SWHT"), QStringLiteral("Switch")},
        {QStringLiteral("SWHN"), QStringLiteral("Switch")},
        {QStringLiteral("SWHC"), QStringLiteral("Switch Heater Current")},
        {QStringLiteral("SWHV"), QStringLiteral("Switch Heater Voltage")},
        {QStringLiteral("ANGL"), QStringLiteral("Angular Position")},
        {QStringLiteral("ASET"), QStringLiteral("Target Angle")},
    };
    return names;
}

} // namespace

// The reply keeps its separators whatever is known, so a client can split it by position. Without
// a local unit the type counts as 0 and the first product name is used.
QString VNAPI::idSystem(const QString& separator)
{
    VNAbstractUnit* unit = localUnit();
    const int type = unit ? unit->getUnitType() : 0;
    // A type outside the table gives an empty product name instead of an index past its end.
    const QString product = type >= 0 && type < KESTRIX_TYPE.size() ? KESTRIX_TYPE.at(type) : QString();
    return QStringLiteral("IDN:VELNOR INSTRUMENTS:") + product + separator + getUnitSerialNumber(nullptr) +
           separator + versionNumber;
}

QString VNAPI::idDevice(QString* id)
{
    // A signal belongs to the device selected before, and getOptionsList asks a selected signal
    // first, so it is dropped before anything else. The identifier stays invalid on each early
    // return that does not set it again.
    m_currentSignal = nullptr;
    m_idValid = false;
    const QString text = id ? *id : QString();
    if (text.startsWith(UID_PREFIX)) {
        // "UID:HT" lists with the letters "HT", while a bare "UID:" passes no letters at all.
        // Listing leaves the selected device and group as they were.
        const QString letters = text.mid(UID_PREFIX.size());
        return VNAbstractDevice::getUIDs(nullptr, false, letters.isEmpty() ? nullptr : &letters, false)
            .join(SCPI_TOKEN_SEPARATOR);
    }
    bool selected = false;
    if (text.startsWith(GROUP_PREFIX)) {
        m_currentGroup = nullptr;
        // Only the fourth character is tested. This selects no single group: the text is kept in
        // m_currentId and the device selected before stays.
        if (text.size() > 3 && text.at(3) == QLatin1Char('A')) {
            m_currentId = text;
            m_idValid = true;
            return text;
        }
        // Cleared first, so that "GRP" alone or with an unknown letter ends in the not-available
        // reply and not on the previous device.
        m_currentDevice = nullptr;
        if (text.size() > 3) {
            const QChar axis = text.at(3);
            // The position in this string is the axis number: N is 0, X is 1 and S is 4, so "GRPZ"
            // asks for group 3.
            const int n = QStringLiteral("NXYZS").indexOf(axis);
            if (n >= 0) {
                m_currentGroup = magnetGroupOfAxis(n);
                // The group is also made the current device, so code that looks only at
                // m_currentDevice reaches it.
                m_currentDevice = m_currentGroup.data();
                selected = m_currentDevice;
            }
        }
    } else {
        m_currentDevice = VNAbstractDevice::getDevice(nullptr, text);
        // Set on each lookup by name, so a group chosen earlier does not outlive the choice of an
        // ordinary device.
        m_currentGroup = isMagnetGroup(m_currentDevice) ? m_currentDevice.data() : nullptr;
        selected = m_currentDevice;
    }
    // The special names are tried only after the normal lookup found nothing, so a device really
    // registered under such a name wins.
    if (!selected) {
        if (text == QLatin1String("HEL")) {
            m_currentDevice = VNAbstractDevice::getDevice(nullptr, QStringLiteral("Brisel"));
            if (!m_currentDevice)
                m_currentDevice = VNAbstractDevice::getDevice(nullptr, QStringLiteral("MorvelHe3"));
        }
        // "JET" names the unit's gas jet, made on first use; only a unit whose
        // mode names the gas jet gets one, so that a command cannot turn
        // another instrument into a gas jet.
        if (text == QLatin1String("JET") && VNDrovane::namesGasJet(localUnit()))
            m_currentDevice = VNDrovane::getInstance(localUnit());
        // Tests the pointer and not the flag, because the fallbacks above fill in only the device.
        if (!m_currentDevice)
            return text + SCPI_TOKEN_SEPARATOR + NA_TOKEN;
    }
    m_idValid = true;
    return text;
}

QString VNAPI::idSignal(QString* id)
{
    // Without an identifier the attribute name of the current node names the signal.
    QString text = id ? *id : nodeAttribute();
    VNAbstractSignal* signal = nullptr;
    if (!text.isEmpty()) {
        // With a device selected the name is translated and must belong to it. With none, the text
        // goes to the global lookup untranslated.
        if (VNAbstractDevice* device = m_currentDevice.data()) {
            signal = device->getSignalByName(signalShortNames().value(text, text));
            // A shim names its switch heater's states apart.
            if (auto* shim = qobject_cast<VNSwitchController*>(device);
                shim && (text == QLatin1String("SWHT") || text == QLatin1String("SWHN")))
                signal = shim->heaterStateSignal(text == QLatin1String("SWHN"));
            // The registry may offer another device's signal of that name
            // (a heater's Power for a pressure sensor's POWR): not this one's.
            // The name is checked first: the list is built only for a
            // signal named outside the device.
            if (signal && !signal->getUID(NF_FULL_NAME).startsWith(device->getUID(true) + QLatin1Char('.')) &&
                !device->getSignalList(true).contains(signal))
                signal = nullptr;
        } else
            signal = VNAbstractSignal::getSignal(text);
    }
    // Stored even when nothing was found, so a failed request also clears the earlier signal.
    m_currentSignal = signal;
    m_idValid = signal;
    // The reply echoes the name as it was sent, "TEMP" and not "Temperature".
    return signal ? text : text + SCPI_TOKEN_SEPARATOR + NA_TOKEN;
}

QString VNAPI::idAction(QString* id)
{
    const QString text = id ? *id : QString();
    if (m_parser) {
        // The current node's own name takes precedence over the text sent. The text is returned
        // either way, so the reply does not show whether a verb was found.
        const QString action = m_currentItem ? m_currentItem->attributeName() : text;
        const int verb = VNScpiParser::ms_actions.indexOf(action);
        // "INVALID" closes the verb list; it is no verb a node can name.
        m_parser->setAction(verb >= 0 && verb < VNScpiParser::INVALID ? verb : -1);
    }
    return text;
}

QStringList VNAPI::getOptionsList(const QString& name, bool valid, VNFormat* format)
{
    // A selected signal answers whatever name was given, even an empty one.
    if (VNAbstractSignal* signal = m_currentSignal.data())
        return signal->getOptionsList(valid, format);
    // This changes the selection itself, so later calls also work on the group.
    if (m_currentGroup)
        m_currentDevice = m_currentGroup.data();
    if (name.isEmpty())
        return {};
    if (VNAbstractDevice* device = m_currentDevice.data()) {
        if (device->getAttributes()->getAttribute(name))
            return device->getAttributeOptionsList(name, valid, format);
        // A PID sensor also answers for the settings of its control loop, but its own attribute of
        // the same name comes first.
        if (VNAbstractDevice* loop = loopOf(device))
            if (loop->getAttributes()->getAttribute(name))
                return loop->getAttributeOptionsList(name, valid, format);
        // With a device selected the unit is not asked, even if it has an attribute of this name.
        return VNAttribute::getOptionsList(name, valid);
    }
    if (VNAbstractUnit* unit = localUnit())
        return unit->getAttributeOptionsList(name, valid, format);
    return VNAttribute::getOptionsList(name, valid);
}

} // namespace VNModel
