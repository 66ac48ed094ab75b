/*
 * Builds the path of the serial-number file from the HAL manager's settings, and copies the values
 * of an attribute file one by one into an existing set.
 */
#include "VNUnitFiles.h"

#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNHalManager.h"
#include "VNUTFCodec.h"

#include <memory>

namespace VNModel {
namespace VNUnitFiles {

QString boardSerialFile()
{
    VNHalManager* hal = VNHalManager::getInstance(HAL_CONFIG_FILE);
    // With no prefix configured the path ends in spi1.1/board_serial_num.
    const QString prefix = hal->spiPrefix().isEmpty() ? QStringLiteral("spi1.") : hal->spiPrefix();
    return hal->spiMasterDir().absolutePath() + QLatin1Char('/') + prefix + QStringLiteral("1/board_serial_num");
}

bool mergeUpdateFile(VNAttributes& set, const QString& path)
{
    std::unique_ptr<VNAttributes> update(VNAttributes::getAttributesFromFile(path));
    if (!update)
        return false;
    for (const QString& name : update->getAttributeList()) {
        const QString text = update->value(name);
        // A negative result means refused. The loop goes on, so true tells that the file was read,
        // not that its values were all taken.
        if (set.insert(name, text) < 0)
            VN_WARNING("%s: refused %s=%s", VN_CSTR(path), VN_CSTR(name), VN_CSTR(text));
    }
    return true;
}

} // namespace VNUnitFiles
} // namespace VNModel
