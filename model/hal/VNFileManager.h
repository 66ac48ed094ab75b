// Directory services of the program: the names of a unit's configuration
// directories, making sure a directory exists, copying, backing up, removing
// and listing trees, saving a configuration elsewhere, and the flash
// self-test. Every operation is a class operation and keeps no state apart
// from the registered data roots.
//
// Removal is confined: a tree is removed in-process only when its canonical
// path lies strictly inside one of the data roots (the working directory and
// the roots that owners register: log directory, USB mount, ...); "/" and the
// roots themselves are refused. Links inside a tree are removed, never
// followed. Copying and listing skip links.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNFileManager
{
public:
    static const QString MODEL_STORAGE_DIR;      // "model_cfg"
    static const QString MAGCFG_STORAGE_DIR;     // "magcfg_tables"
    static const QString CALIB_STORAGE_DIR;      // "calibration_tables"
    static const QString HTT_STORAGE_DIR;        // "calibration_tables/HTT"
    static const QString PID_STORAGE_DIR;        // "pid_tables"
    static const QString SWEEP_STORAGE_DIR;      // "sweep_tables"
    static const QString REMOTE_STORAGE_DIR;     // "devices"
    static const QString INTERFACE_STORAGE_DIR;  // "remote"
    static const QString LOG_STORAGE_DIR;        // "log"
    static const QString SCRIPT_STORAGE_DIR;     // "scripts"
    static const QString COMMAND_STORAGE_DIR;    // "commands"
    static const QString SYSTEM_STORAGE_DIR;     // "systems"
    static const QString TEMPLATE_STORAGE_DIR;   // "templates"
    static const QString FLASH_TEST_FILE;        // "flashTest"

    static VNFileManager* getInstance();

    // A directory object on the path, created with its parents when
    // missing ("[MODEL] Failed to create" when that fails).
    static QDir checkDir(const QString& path);
    // checkDir of the part before the last "/"; a bare file name gives the
    // working directory and creates nothing.
    static QDir checkFileDir(const QString& filePath);

    // Data roots inside which removeDirectory may remove trees. The working
    // directory (at the time of the call) always counts.
    static void addDataRoot(const QString& path);
    static QStringList dataRoots();
    // Whether removeDirectory would touch the path: strictly inside a root.
    static bool isRemovable(const QString& path);

    // Removes the tree in-process; true when it no longer exists afterwards
    // (also when it never did), false when refused or left in part.
    static bool removeDirectory(QDir dir);
    // Removes parent/name.old, renames parent/name to name.old. The name
    // must be one path component.
    static bool backupDirectory(QDir& parent, const QString& name);
    // Copies the tree (hidden entries and links left out); with clear the
    // target tree is removed first. False only when the source is missing.
    static bool copyDirectory(QDir source, QDir target, bool clear);
    // Every file of the tree under path (the base when null), relative to
    // the base, each directory's own files (by name, case ignored) before
    // its subdirectories'. Empty for a null base.
    static QStringList entryList(QString* base, QString* path);
    // Copies a unit's configuration trees and "calvane.cfg" from source
    // (empty: the working directory) to target.
    static void saveConfiguration(QString source, QDir target);

    // Writes and reads back "flashTest" in the working directory, bytes / 4
    // words per pass, first the indexes then their complements: passes on
    // success, else minus the failing pass (0 for the first).
    static int flashTest(int passes, int bytes);

private:
    VNFileManager() = default;
};

} // namespace VNModel
