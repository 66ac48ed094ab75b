// What a self-test run changes on the unit and puts back as it ends: the
// unit's settings ("calvane.cfg"), the settings of every device the unit
// had when the run began and of their control loops (a set point that had
// no value has none again), and the bytes of the unit's configuration file
// and of those devices' and loops' files; the cards' files (a file the run
// made goes); the working devices of the tests (made during the run: their
// nicknames back to their UIDs, out of the unit's passes) and the working
// files the tests name (keepWorkingFile). So the next run finds the unit as
// this one did. Taken and put back in the thread the unit and its devices
// live in (the GUI thread). Settings the runner puts back itself (the
// remote interface, engineering mode) are left to it, and what drives a
// magnet (supplies, groups, switch controllers) to the production suites.
//
// The files are also kept on disk (DiskFile, in the working directory)
// from before the run changes anything until it has put them back: a run
// that never ends (the program killed, the power cut) is undone at the
// next start, before the unit loads (restoreUnfinishedRun).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
}

class VNRunSnapshot
{
public:
    // The file that keeps a run's snapshot on disk while the run is under way.
    static const QString DiskFile;  // "selftest.snapshot"

    // The unit as it stands now, read with its passes held (they write the
    // cards' files); keys in leftAlone are not looked at.
    VNRunSnapshot(VNModel::VNAbstractUnit* unit, const QStringList& leftAlone);

    // Writes the files of the snapshot to DiskFile, whole or not at all;
    // false (and why, in error) when it could not.
    bool saveToDisk(QString* error = nullptr) const;
    // Removes DiskFile (the run has put the unit back).
    static void discardDisk();
    // At start, before the unit loads: when DiskFile is there, a run did not
    // end; its files are put back as they were before it (a file it made
    // goes) and DiskFile goes. Returns what was put back, what could not be
    // in notRestored; found tells whether there was such a run. The run of
    // another calvane still running in this directory is left to it.
    static QStringList restoreUnfinishedRun(QStringList* notRestored, bool* found);
    // The same at the program's start, with what it did in the log.
    static void restoreAtStart();

    // Sets every setting that differs back to its value, then writes every
    // file that differs back byte for byte (their backups ".old" too; one
    // the run made goes). Returns what was restored
    // ("key=value", "DEVICE:key=value", file paths) and, in notRestored,
    // the settings the unit or a device would not take back.
    QStringList restore(QStringList* notRestored);

    // A file a test writes for its own use: put back as it is now as the
    // run ends, removed when it is not there now (its backup ".old" too).
    // The first call for a path counts; true when it added something (the
    // copy on disk is then out of date).
    bool keepWorkingFile(const QString& path);
    // The same for every file of a directory of working files (the files
    // of the tests' working devices): a file made in it later goes, and so
    // does the directory when the run made it.
    bool keepWorkingDirectory(const QString& path);

private:
    using DirectoryFiles = QMap<QString, QByteArray>;  // file name to its bytes
    // The files of dir as they were: a file made since goes, a changed one
    // is written back (with cards, only one the owner may write, as its
    // card takes it).
    static void restoreDirectory(const QString& dir, const DirectoryFiles& before, bool cards,
                                 QStringList& restored, QStringList& refused);
    // The files the snapshot keeps, put back (the settings aside).
    static void restoreFiles(const QMap<QString, QByteArray>& files, const QStringList& missing,
                             const QMap<QString, DirectoryFiles>& cards,
                             const QMap<QString, DirectoryFiles>& workingDirs, const QStringList& madeDirs,
                             QStringList& restored, QStringList& refused);

    using Settings = QList<QPair<QString, QString>>;
    struct Device {
        QPointer<VNModel::VNAbstractDevice> device;
        QString uid;
        Settings settings;
    };

    QPointer<VNModel::VNAbstractUnit> m_unit;
    Settings m_unitSettings;
    QList<Device> m_devices;
    QMap<QString, QByteArray> m_files;  // absolute path to its bytes
    QStringList m_missing;              // backups and working files not there at the start
    // Loop set points and other signals of the devices that had no value.
    QList<QPair<QPointer<QObject>, QString>> m_noValue;  // signal, "DEVICE:key"
    // Every device registered at the start; one made later is a working
    // device of the tests.
    QList<QPointer<VNModel::VNAbstractDevice>> m_registered;
    // The card directories and, in each, its files' bytes; a file made
    // later goes.
    QMap<QString, DirectoryFiles> m_cards;
    // The directories of working files, and those the run made.
    QMap<QString, DirectoryFiles> m_workingDirs;
    QStringList m_madeDirs;
};
