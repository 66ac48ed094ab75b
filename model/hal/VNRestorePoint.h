// Restore points and whole-file replacement, done so that nothing is ever
// half written: a restore point is filled in a hidden staging directory
// beside its place (each copy checked and synced) and renamed into place
// only when all went well; a revert stages what it takes inside the target
// directory first, then swaps each entry in, keeping the replaced one as
// "<name>.old", and rolls every swap back when one fails.
//
// What a restore point holds, and all a revert takes from one: the five
// configuration directories, "calvane.cfg" and plain top-level files (the
// devices' own files). Links, hidden entries, "smtp" and "hal_cfg" are never
// copied in either direction.
#pragma once

#include <QString>
#include <QStringList>

namespace VNModel {

// Names of staging directories (hidden, never listed as restore points).
extern const char RESTORE_STAGING_PREFIX[];  // ".staging-"

// The configuration directories, in the order they are handled.
QStringList configurationDirectories();

// Copies source to destination through a temporary file beside it, synced,
// then renamed over it: a failure leaves the destination as it was.
bool copyFileAtomically(const QString& source, const QString& destination);

// Writes a restore point of the configuration in database (empty: the
// working directory) at target; extraFiles are further plain files of the
// database to take (the devices' files). False, with nothing at target,
// when a copy fails; a restore point already at target is replaced only
// after the new one is complete.
bool saveRestorePoint(const QString& database, const QString& target, const QStringList& extraFiles = {});

// The files a revert takes from source, as paths relative to it: those of
// the configuration directories first, then "calvane.cfg" and the other
// plain top-level files (none named like a kept ".old" copy).
QStringList restorePointFiles(const QString& source);

// Whether source can be reverted to: it holds "model_cfg" and "calvane.cfg"
// and every entry a revert would take is readable. The reason in *why.
bool checkRestorePoint(const QString& source, QString* why);

// Replaces the configuration in target by the one in source (the entries
// named above; a plain file is not taken where target has a directory or a
// link of its name, nor when it is named like a kept ".old" copy); true when
// all was swapped in, false with target unchanged.
bool replaceConfiguration(const QString& source, const QString& target, QString* why);

// Stamps a template script copied to the unit with the unit's serial number
// (the integrity line the unit checks when it loads templates).
void stampTemplate(const QString& path, const QString& serial);

} // namespace VNModel
