// Legacy handlers of the magnet supply and the shim supply. Both act on the
// unit's magnet groups (Z axis for the magnet supply, the shim axis for the
// shim supply); a unit without the group refuses every command that needs it.
#include "VNLegacyMessage.h"

#include "VNAbstractDevice.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"

namespace VNModel {

VNAbstractDevice* VNLegacyMessage::getMagnetGroup()
{
    // This build has no magnet groups on its units.
    return nullptr;
}

// ---- Magnet supply ------------------------------------------------------------------------

QString VNLegacyMessage::psu_setActivity(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_setSwitchHeater(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_setTargetCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_setTargetField(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_setRampRateCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_setRampRateField(const QString&) { return REFUSED; }

// Mode and polarity of the magnet supply are not set through this protocol.
QString VNLegacyMessage::setMagnetMode(const QString&) { return REFUSED; }
QString VNLegacyMessage::setMagnetSetPolarity(const QString&) { return REFUSED; }

QString VNLegacyMessage::psu_getSysExamination(const QString&)
{
    // Without a group: system status, activity, switch heater and mode are unknown.
    return REFUSED + REFUSED + getCommandStatus() + REFUSED + REFUSED;
}

QString VNLegacyMessage::psu_getCurrentSignal(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getVoltageSignal(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getSetPointCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getRampRateCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getTeslaSignal(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getSetPointTesla(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getRampRateTesla(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getVoltageLimit(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getPersistentCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getTripCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getPersistentField(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getTripField(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getSwitchHeaterCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getNegCurrentLimit(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getCurrentLimit(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getLeadResistance(const QString&) { return REFUSED; }
QString VNLegacyMessage::psu_getInductance(const QString&) { return REFUSED; }

QString VNLegacyMessage::getLoopSensors(const QString&)
{
    VNControlLoopCfg* loop = getControlLoop();
    if (!loop)
        return REFUSED;
    selectDevice(loop->getAttribute(CL_SENSOR_UID, nullptr, QString()));
    if (!m_device)
        return REFUSED;
    return getSignal(QStringLiteral("Temperature"));
}

// ---- Shim supply -------------------------------------------------------------------------

QString VNLegacyMessage::spsu_setDummyAction(const QString&) { return VALID; }
QString VNLegacyMessage::spsu_getDummyState(const QString&) { return QStringLiteral("00,00"); }
QString VNLegacyMessage::spsu_getDummyInt(const QString&) { return QStringLiteral("00000"); }
QString VNLegacyMessage::spsu_getDummyValue(const QString&) { return QStringLiteral("00.000"); }

QString VNLegacyMessage::spsu_setChannelPointer(const QString& arg)
{
    bool ok = false;
    const int n = arg.toInt(&ok, 10);
    if (!ok || n < 0 || n > 11)
        return REFUSED;
    m_channelPointer = n;
    // Selecting the shim needs the shim-supply group; without it only the
    // pointer moves.
    return VALID;
}

QString VNLegacyMessage::spsu_setMainSwitchAndDumpStatus(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_setShimTargetCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getShimCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_setShimPersistentCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_setMode(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getStackedShims(const QString&) { return QString(); }

QString VNLegacyMessage::spsu_getSysExamination(const QString&)
{
    const QString pointer = m_channelPointer == 1 ? QStringLiteral("M01")
                                                  : QStringLiteral("M%1").arg(m_channelPointer, 2, 10, QLatin1Char('0'));
    return REFUSED + REFUSED + getCommandStatus() + REFUSED + REFUSED + pointer;
}

QString VNLegacyMessage::spsu_getCurrentSignal(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getVoltageSignal(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getSetPointCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getLeadRate(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getRampRateCurrent(const QString&) { return REFUSED; }
QString VNLegacyMessage::spsu_getTripCurrent(const QString&) { return REFUSED; }

} // namespace VNModel
