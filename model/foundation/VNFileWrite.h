// Writing files so that a failure never leaves them half written.
//
// Every file the program saves goes through here (or is written the same
// way): the new content goes to a temporary file beside the old one,
// written unbuffered so that a full disk shows at the write, synced, and
// renamed over the old file only once complete. Opened buffered, a
// QSaveFile would report a write into its buffer as done and, when the
// flush at commit fails, still rename the short file into place.
#pragma once

#include <QByteArray>
#include <QString>

namespace VNModel {

// Replaces the file at path with bytes. On any failure (a full disk
// included) the old file stays as it was and the result is false. With
// ownerOnly the new file is readable and writable by its owner alone (a file
// holding a password).
bool replaceFileContent(const QString& path, const QByteArray& bytes, bool ownerOnly = false);

// Replaces the file at destination with a copy of the file at source, its
// permissions included, as above: on failure the old destination stays.
bool replaceFileWithCopy(const QString& source, const QString& destination);

} // namespace VNModel
