/*
 * Pairs magnet groups with supplies by their position in the registry lists, and judges legacy
 * replies by exact comparison with a double, without tolerance.
 */
#include "VNParserSelfTest.h"

#include "VNAbstractDevice.h"
#include "VNConstants.h"
#include "VNFormat.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"

#include <cmath>

using namespace VNModel;

void VNParserSelfTest::pairMagnetGroupsAndSupplies()
{
    const QList<QPointer<VNAbstractDevice>> groups = VNAbstractDevice::getDeviceList(nullptr, &MAGNET_GROUP_FLAG);
    const QList<QPointer<VNAbstractDevice>> supplies = VNAbstractDevice::getDeviceList(nullptr, &MAGNET_PSU_FLAG);
    for (int i = 0; i < groups.size() && i < supplies.size(); ++i) {
        auto* group = qobject_cast<VNMagnetGroup*>(groups.at(i).data());
        auto* supply = qobject_cast<VNMagnetPowerSupply*>(supplies.at(i).data());
        // A device that is gone or of another class casts to null; the index is skipped in both
        // lists, so later pairs keep their positions.
        if (!group || !supply)
            continue;
        group->addPSU(supply, 0);
        group->setAttribute(MAGNET_PSU_HEATER, supply->getUID(true), false);
    }
}

bool VNParserSelfTest::readsPlain(const QString& reply, double value)
{
    // Drops the "R" before converting: "R2.5" matches 2.5, and a lone "R" converts to 0 and so
    // matches 0.
    return reply.startsWith(QLatin1Char('R')) && reply.mid(1).toDouble() == value;
}

bool VNParserSelfTest::readsWithUnits(const QString& reply, double value)
{
    return reply.startsWith(QLatin1Char('R')) && VNFormat::getUnscaledValue(reply.mid(1), nullptr) == value;
}
