// Parser of the legacy single-letter protocol: the instrument answers like the
// older single-purpose temperature controllers, magnet supplies and shim
// supplies. One command per call; the handler of the command's leaf for the
// unit's family gives the reply value.
#pragma once

#include "MutexTryLocker.h"
#include "VNControlLoopCfg.h"
#include "VNRemoteMessage.h"
#include "VNShimTypes.h"

#include <QPointer>

namespace VNModel {

class VNLegacyLeaf;
class VNLegacyNode;
class VNLegacyTree;
class VNMagnetGroup;
class VNMagnetPowerSupply;
class VNShimPsuGroup;
class VNSwitchController;
class VNProfile;
class VNProfileStructure;

class VNLegacyMessage : public VNRemoteMessage
{
    Q_OBJECT
public:
    explicit VNLegacyMessage(QObject* parent = nullptr);
    ~VNLegacyMessage() override;

    // Handler results: a setting accepted with nothing to report, a refusal.
    static const QString VALID;
    static const QString REFUSED;

    QString parse(const QString& text, int access) override;
    // Locked again ("U" with the lock code), and the panel's lock that this
    // session took with "C2" released, as the SCPI level goes back to NORM.
    void resetSession() override;
    bool parseNoun(const QString& token);
    bool processLeafNode(VNLegacyLeaf* leaf);

    // The current loop; null once it or its sensor is gone.
    VNControlLoopCfg* getControlLoop() const;
    VNAbstractDevice* currentDevice() const { return m_device.data(); }
    int lockState() const { return m_lockState; }
    int decimals() const { return m_decimals; }
    const QString& sensorUid() const { return m_sensorUid; }

    // ---- Parser state (all families) ----
    QString setCommandStatus(const QString& arg);
    QString setCommsOptions(const QString& arg);
    QString setLocked(const QString& arg);
    QString setUnlocked(const QString& arg);
    QString setUnlockedService(const QString& arg);
    QString setDaxBusAddress(const QString& arg);
    QString getFirmwareVersion(const QString& arg = QString());

    // ---- Temperature-controller family ----
    QString getLoopSetPoint(const QString& arg);
    QString getTempSensors(const QString& arg);
    QString getHeaterPercent(const QString& arg);
    QString getVoltageSignal(const QString& arg);
    QString getLoopPParam(const QString& arg);
    QString getLoopIParam(const QString& arg);
    QString getLoopDParam(const QString& arg);
    QString getShieldFlow(const QString& arg);
    QString getSampleFlow(const QString& arg);
    QString setAutoSetting(const QString& arg);
    QString setLoopDParam(const QString& arg);
    QString setDrovaneMode(const QString& arg);
    QString setHeaterSensors(const QString& arg);
    QString setLoopIParam(const QString& arg);
    QString setShieldFlow(const QString& arg);
    QString setSampleFlow(const QString& arg);
    QString setLoopPIDMode(const QString& arg);
    QString setHtrVoltageLimit(const QString& arg);
    QString setVoltageSignal(const QString& arg);
    QString setLoopPParam(const QString& arg);
    QString setLoopSetPoint(const QString& arg);
    QString getSysExamination(const QString& arg);

    // ---- Level meter and auxiliary card ----
    QString getN2Level(const QString& arg);
    QString getHeLevel(const QString& arg);
    QString getSignalPercentOpen(const QString& arg);
    QString setSignalPercentOpen(const QString& arg);
    QString getVolveScale(const QString& arg);

    // ---- Handlers no command reaches: tables, level-meter and valve settings ----
    QString getHtrVoltageLimit(const QString& arg = QString());
    QString getGasFlowSignal(const QString& arg = QString());
    QString setXTablePointer(const QString& arg);
    QString setYTablePointer(const QString& arg);
    QString setWipeTable(const QString& arg = QString());
    QString setProgSweepTable(const QString& arg);
    QString getReadSweepTable(const QString& arg = QString());
    QString setProgAutoPIDTable(const QString& arg);
    QString getAutoPIDTable(const QString& arg = QString());
    QString setTargetHeaterVoltTable(const QString& arg);
    QString getTargetHeaterVoltTable(const QString& arg = QString());
    QString getTargetScale(const QString& arg = QString());
    QString setLvlHelPulseTime(const QString& arg);
    QString getLvlHelPulseDelay(const QString& arg = QString());
    QString setLvlHelPulseDelay(const QString& arg);
    QString getLvlNitFreqZero(const QString& arg = QString());
    QString setLvlNitFreqZero(const QString& arg);
    QString getLvlNitFreqFull(const QString& arg = QString());
    QString setLvlNitFreqFull(const QString& arg);
    QString getLvlNitPps(const QString& arg = QString());
    QString setLvlNitPps(const QString& arg);
    QString getSignalHelRes(const QString& arg = QString());
    QString getSignalHelLevel(const QString& arg = QString());
    QString getSignalNitCount(const QString& arg = QString());
    QString getSignalNitFrequency(const QString& arg = QString());
    QString getSignalNitLevel(const QString& arg = QString());
    QString getAuxVolveGear(const QString& arg = QString());
    QString setAuxVolveGear(const QString& arg);
    QString getAuxGasflowScaleFactor(const QString& arg = QString());
    QString setAuxGasflowScaleFactor(const QString& arg);
    QString getAuxTempErrorSensitivity(const QString& arg = QString());
    QString setAuxTempErrorSensitivity(const QString& arg);
    QString getAuxTempVoltErrSensitivity(const QString& arg = QString());
    QString setAuxTempVoltErrSensitivity(const QString& arg);
    QString getAuxMinGasflow(const QString& arg = QString());
    QString setAuxMinGasflow(const QString& arg);
    QString getAuxStepperSpeed(const QString& arg = QString());
    // The valve setting numbered by the column pointer (1, 3, 4, 5, 6).
    QString getGasFlowCfg(const QString& arg = QString());
    QString setGasFlowCfg(const QString& arg);

    // ---- Magnet supply ----
    QString psu_setActivity(const QString& arg);
    QString psu_setSwitchHeater(const QString& arg);
    QString psu_setTargetCurrent(const QString& arg);
    QString psu_setTargetField(const QString& arg);
    QString setMagnetMode(const QString& arg);
    QString setMagnetSetPolarity(const QString& arg);
    QString psu_setRampRateCurrent(const QString& arg);
    QString psu_setRampRateField(const QString& arg);
    QString psu_getSysExamination(const QString& arg);
    QString psu_getCurrentSignal(const QString& arg);
    QString psu_getVoltageSignal(const QString& arg);
    QString psu_getSetPointCurrent(const QString& arg);
    QString psu_getRampRateCurrent(const QString& arg);
    QString psu_getTeslaSignal(const QString& arg);
    QString psu_getSetPointTesla(const QString& arg);
    QString psu_getRampRateTesla(const QString& arg);
    QString getLoopSensors(const QString& arg);
    QString psu_getVoltageLimit(const QString& arg);
    QString psu_getPersistentCurrent(const QString& arg);
    QString psu_getTripCurrent(const QString& arg);
    QString psu_getPersistentField(const QString& arg);
    QString psu_getTripField(const QString& arg);
    QString psu_getSwitchHeaterCurrent(const QString& arg);
    QString psu_getNegCurrentLimit(const QString& arg);
    QString psu_getCurrentLimit(const QString& arg);
    QString psu_getLeadResistance(const QString& arg);
    QString psu_getInductance(const QString& arg);

    // ---- Shim supply ----
    QString spsu_setDummyAction(const QString& arg);
    QString spsu_setMainSwitchAndDumpStatus(const QString& arg);
    QString spsu_setShimTargetCurrent(const QString& arg);
    QString spsu_getShimCurrent(const QString& arg);
    QString spsu_setShimPersistentCurrent(const QString& arg);
    QString spsu_setMode(const QString& arg);
    QString spsu_setChannelPointer(const QString& arg);
    QString spsu_getStackedShims(const QString& arg);
    QString spsu_getDummyState(const QString& arg);
    QString spsu_getSysExamination(const QString& arg);
    QString spsu_getCurrentSignal(const QString& arg);
    QString spsu_getVoltageSignal(const QString& arg);
    QString spsu_getDummyInt(const QString& arg);
    QString spsu_getSetPointCurrent(const QString& arg);
    QString spsu_getLeadRate(const QString& arg);
    QString spsu_getRampRateCurrent(const QString& arg);
    QString spsu_getTripCurrent(const QString& arg);
    QString spsu_getDummyValue(const QString& arg);

    // ---- Shared handler context ----
    QString getSignal(const QString& name);
    QString getMagnetSignal(const QString& name);
    QString getDeviceAttribute(const QString& name);
    QString setDeviceAttribute(const QString& name, const QString& value);
    QString getLoopAttribute(const QString& name);
    QString setLoopAttribute(const QString& name, const QString& value);
    VNAbstractDevice* getHeaterController();
    VNAbstractDevice* getTemperatureSensor();
    // The current loop's sweep table (its set point's profile) and PID table.
    VNProfile* getSweepTable();
    VNProfileStructure* getPIDTable();
    // The magnet group of the Z axis and its master supply, or null.
    VNMagnetGroup* getMagnetGroup();
    VNMagnetPowerSupply* getMagnetPowerSupply();
    QString getCommandStatus();

private:
    // A mode number: a decimal integer, 0 for anything else.
    static int integerArgument(const QString& text);
    QString joinedTokens() const { return m_tokens.join(QString()); }
    QString signalText(const QString& name, const QString& spec);
    QString setAttributeOn(VNAbstractDevice* target, const QString& name, const QString& value);
    void selectDevice(const QString& uid);
    // The sensor of legacy number 1 to 3 ("MB1.T1", "DB6.T1", "DB7.T1").
    void selectSensor(const QString& number);
    // m_controlLoop from the current device, when it is a temperature sensor.
    void takeLoopOfCurrentDevice();
    QString setFlow(const QString& signalName, const QString& value);
    QString getAutoSetting();
    QString getHeaterSensors() const;
    QString getAutoPidStatus();
    QString getDrovaneModeSegment();
    // Magnet supply: reads that select the Z group first, targets and rates,
    // the segments of its "X" status.
    QString magnetSignal(const QString& name, const QString& spec = QStringLiteral("#f4"));
    QString magnetAttribute(const QString& name);
    QString setMagnetTarget(const QString& signalName, const QString& arg, bool perTesla, bool rate);
    QString psu_getSystemStatus();
    QString psu_getActivity();
    QString psu_getSwitchHeater();
    QString psu_getMode();
    // Shim supply: the group (made the current device), the channel pointer
    // and its shims, reads and writes, the segments of its "X" status.
    VNShimPsuGroup* getShimSupply();
    VNShimId selectedChannelToShimId(bool& ok) const;
    int shimIdToSelectedChannel(VNShimId id, QString& text) const;
    VNSwitchController* pointedShim();
    QString shimSupplyValue(const QString& name, int decimals);
    QString setPointedShimValue(const QString& name, const QString& arg, bool inStandby);
    QString spsu_getSystemStatus();
    QString spsu_getMainSwitchAndDumpStatus();
    QString spsu_getModeAndNacStatus();
    QString spsu_getChannelPointer();
    QString levelMeterAttribute(const QString& name);
    QString setLevelMeterAttribute(const QString& name, const QString& value);
    QString levelMeterSignal(const QString& name);
    QString valveAttribute(const QString& name);
    QString setValveAttribute(const QString& name, const QString& value);

    QSmartMutex m_mutex;
    QPointer<VNControlLoopCfg> m_controlLoop;
    QPointer<VNAbstractDevice> m_device;
    QString m_sensorUid;
    QString m_legacyReply;
    VNLegacyTree* m_tree;
    VNLegacyNode* m_currentNode;
    int m_lockState = 0;
    bool m_panelLocked = false;  // "C2" of this session holds the panel
    int m_decimals = 3;
    int m_channelPointer = 0;
    QString m_tableX;
    QString m_tableY;
};

} // namespace VNModel
