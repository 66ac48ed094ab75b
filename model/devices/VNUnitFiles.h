// File work shared by units, devices and cards: the names of the unit
// database directories, directory creation, and the merge of a pending
// ".upd" file into an attribute set.
#pragma once

#include <QString>

namespace VNModel {

class VNAttributes;

namespace VNUnitFiles {

extern const QString MODEL_STORAGE_DIR;      // "model_cfg"
extern const QString MAGCFG_STORAGE_DIR;     // "magcfg_tables"
extern const QString REMOTE_STORAGE_DIR;     // "devices"
extern const QString INTERFACE_STORAGE_DIR;  // "remote"
extern const QString SCRIPT_STORAGE_DIR;     // "scripts"
extern const QString COMMAND_STORAGE_DIR;    // "commands"
extern const QString SYSTEM_STORAGE_DIR;     // "systems"
extern const QString TEMPLATE_STORAGE_DIR;   // "templates"
extern const QString CALIB_STORAGE_DIR;      // "calibration_tables"
extern const QString HTT_STORAGE_DIR;        // "calibration_tables/HTT"
extern const QString PID_STORAGE_DIR;        // "pid_tables"
extern const QString SWEEP_STORAGE_DIR;      // "sweep_tables"

// Creates the directory with its parents when missing; a failure is logged.
// An empty path is left alone (false).
bool checkDir(const QString& path);

// The file holding the board serial number; empty when the hardware layout
// is not known.
QString boardSerialFile();

// Merges the attribute file at path into set: every value goes through the
// member's checked setter; values the member refuses are logged and
// skipped. False when the file cannot be read.
bool mergeUpdateFile(VNAttributes& set, const QString& path);

} // namespace VNUnitFiles
} // namespace VNModel
