// What a self-test run changes on the unit and puts back as it ends: the
// unit's settings ("calvane.cfg"), the settings of every device the unit
// had when the run began and of their control loops, and the bytes of the
// unit's configuration file and of those devices' and loops' files. Taken and put back in the thread the unit and its
// devices live in (the GUI thread). Settings the runner puts back itself
// (the remote interface, engineering mode) are left to it, and what drives
// a magnet (supplies, groups, switch controllers) to the production suites.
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

private:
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
    QStringList m_missing;              // backups not there at the start
};
