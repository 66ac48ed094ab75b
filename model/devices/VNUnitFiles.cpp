/*
 * Holds the relative directory names of the unit database and two helpers that work on paths. One
 * makes sure a directory exists; the other reads an attribute file into a temporary set and copies
 * it name by name into a live one. Failures come back as false, and a refused value or a directory
 * that cannot be made is also logged.
 */
#include "VNUnitFiles.h"

#include "VNAttributes.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace VNModel {
namespace VNUnitFiles {

const QString MODEL_STORAGE_DIR = QStringLiteral("model_cfg");
const QString MAGCFG_STORAGE_DIR = QStringLiteral("magcfg_tables");
const QString REMOTE_STORAGE_DIR = QStringLiteral("devices");
const QString INTERFACE_STORAGE_DIR = QStringLiteral("remote");
const QString SCRIPT_STORAGE_DIR = QStringLiteral("scripts");
const QString COMMAND_STORAGE_DIR = QStringLiteral("commands");
const QString SYSTEM_STORAGE_DIR = QStringLiteral("systems");
const QString TEMPLATE_STORAGE_DIR = QStringLiteral("templates");
const QString CALIB_STORAGE_DIR = QStringLiteral("calibration_tables");
const QString HTT_STORAGE_DIR = QStringLiteral("calibration_tables/HTT");
const QString PID_STORAGE_DIR = QStringLiteral("pid_tables");
const QString SWEEP_STORAGE_DIR = QStringLiteral("sweep_tables");

bool checkDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    // A plain file already standing at the path also gets this far; mkpath cannot replace it, so
    // the result is false.
    if (QDir().mkpath(path))
        return true;
    VN_WARNING("Failed to create directory %s", VN_CSTR(path));
    return false;
}

QString boardSerialFile()
{
    return QString();
}

bool mergeUpdateFile(VNAttributes& set, const QString& path)
{
    std::unique_ptr<VNAttributes> update(VNAttributes::getAttributesFromFile(path));
    if (!update)
        return false;
    for (const QString& name : update->getAttributeList()) {
        const QString text = update->value(name);
        if (set.insert(name, text) < 0)
            VN_WARNING("%s: refused %s=%s", VN_CSTR(path), VN_CSTR(name), VN_CSTR(text));
    }
    // Refused values do not change the result, so VNAbstractDevice::configure still saves the set
    // after a partial merge.
    return true;
}

} // namespace VNUnitFiles
} // namespace VNModel
