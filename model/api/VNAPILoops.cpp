// Control-loop, sensor and level handlers.
#include "VNAPI.h"

namespace VNModel {

VNAbstractDevice* VNAPI::loopOf(VNAbstractDevice*)
{
    // Control loops are not made in this build.
    return nullptr;
}

QString VNAPI::getLoopAttribute(QString* id)
{
    return VNAPIManager::getLoopAttribute(id);
}

QString VNAPI::setLoopAttribute(QString* id, const QString& value)
{
    return VNAPIManager::setLoopAttribute(id, value);
}

bool VNAPI::statLoopAttribute(QString* id, const QString& value)
{
    return VNAPIManager::statLoopAttribute(id, value);
}

QString VNAPI::getPidSensorCalHighLimit(QString* id)
{
    return VNAPIManager::getPidSensorCalHighLimit(id);
}

QString VNAPI::setPidSensorCalHighLimit(QString* id, const QString& value)
{
    return VNAPIManager::setPidSensorCalHighLimit(id, value);
}

QString VNAPI::getPidSensorCalLowLimit(QString* id)
{
    return VNAPIManager::getPidSensorCalLowLimit(id);
}

QString VNAPI::setPidSensorCalLowLimit(QString* id, const QString& value)
{
    return VNAPIManager::setPidSensorCalLowLimit(id, value);
}

QString VNAPI::getHtrMaxPower(QString* id)
{
    return VNAPIManager::getHtrMaxPower(id);
}

QString VNAPI::getFlwSpeed(QString* id)
{
    return VNAPIManager::getFlwSpeed(id);
}

QString VNAPI::setFlwSpeed(QString* id, const QString& value)
{
    return VNAPIManager::setFlwSpeed(id, value);
}

QString VNAPI::getCutoffState(QString* id)
{
    return VNAPIManager::getCutoffState(id);
}

QString VNAPI::setCutoffState(QString* id, const QString& value)
{
    return VNAPIManager::setCutoffState(id, value);
}

QString VNAPI::getLoopHtrUid(QString* id)
{
    return VNAPIManager::getLoopHtrUid(id);
}

QString VNAPI::setLoopHtrUid(QString* id, const QString& value)
{
    return VNAPIManager::setLoopHtrUid(id, value);
}

bool VNAPI::statLoopHtrUid(QString* id, const QString& value)
{
    return VNAPIManager::statLoopHtrUid(id, value);
}

QString VNAPI::getLoopAuxUid(QString* id)
{
    return VNAPIManager::getLoopAuxUid(id);
}

QString VNAPI::setLoopAuxUid(QString* id, const QString& value)
{
    return VNAPIManager::setLoopAuxUid(id, value);
}

bool VNAPI::statLoopAuxUid(QString* id, const QString& value)
{
    return VNAPIManager::statLoopAuxUid(id, value);
}

QString VNAPI::getLoopLvlUid(QString* id)
{
    return VNAPIManager::getLoopLvlUid(id);
}

QString VNAPI::setLoopLvlUid(QString* id, const QString& value)
{
    return VNAPIManager::setLoopLvlUid(id, value);
}

QString VNAPI::getLoopSetPoint(QString* id)
{
    return VNAPIManager::getLoopSetPoint(id);
}

QString VNAPI::setLoopSetPoint(QString* id, const QString& value)
{
    return VNAPIManager::setLoopSetPoint(id, value);
}

QString VNAPI::getLoopSweepMode(QString* id)
{
    return VNAPIManager::getLoopSweepMode(id);
}

QString VNAPI::setLoopSweepMode(QString* id, const QString& value)
{
    return VNAPIManager::setLoopSweepMode(id, value);
}

bool VNAPI::statLoopSweepMode(QString* id, const QString& value)
{
    return VNAPIManager::statLoopSweepMode(id, value);
}

QString VNAPI::getSignalHelLevel(QString* id)
{
    return VNAPIManager::getSignalHelLevel(id);
}

QString VNAPI::getSignalNitFrequency(QString* id)
{
    return VNAPIManager::getSignalNitFrequency(id);
}

QString VNAPI::getSignalNitLevel(QString* id)
{
    return VNAPIManager::getSignalNitLevel(id);
}

QString VNAPI::setSignalPercentOpen(QString* id, const QString& value)
{
    return VNAPIManager::setSignalPercentOpen(id, value);
}

QString VNAPI::getLoopAttribute(QString* id, const QString& name)
{
    return VNAPIManager::getLoopAttribute(id, name);
}

QString VNAPI::setLoopAttribute(QString* id, const QString& name, const QString& value)
{
    return VNAPIManager::setLoopAttribute(id, name, value);
}

} // namespace VNModel
