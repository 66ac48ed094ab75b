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
    // The unit as it stands now; keys in leftAlone are not looked at.
    VNRunSnapshot(VNModel::VNAbstractUnit* unit, const QStringList& leftAlone);

    // Sets every setting that differs back to its value, then writes every
    // file that differs back byte for byte (their backups ".old" too; one
    // the run made goes). Returns what was restored
    // ("key=value", "DEVICE:key=value", file paths) and, in notRestored,
    // the settings the unit or a device would not take back.
    QStringList restore(QStringList* notRestored);

    // A file a test writes for its own use: put back as it is now as the
    // run ends, removed when it is not there now (its backup ".old" too).
    // The first call for a path counts.
    void keepWorkingFile(const QString& path);
    // The same for every file of a directory of working files (the files
    // of the tests' working devices): a file made in it later goes, and so
    // does the directory when the run made it.
    void keepWorkingDirectory(const QString& path);

private:
    using DirectoryFiles = QMap<QString, QByteArray>;  // file name to its bytes
    // Puts the card files back, with the unit's passes held (its devices
    // write their cards in their passes).
    void restoreCardFiles(QStringList& restored, QStringList& refused);
    // The files of dir as they were: a file made since goes, a changed one
    // is written back (with onlyWritable, only one the owner may write).
    static void restoreDirectory(const QString& dir, const DirectoryFiles& before, bool onlyWritable,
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
