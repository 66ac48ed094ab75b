// Writing files so that a failure never leaves them half written.
#pragma once

#include <QByteArray>
#include <QString>

namespace VNModel {

// Replaces the file at path with bytes: they go to a temporary file that is
// renamed over the old one only once completely written. On any failure the
// old file stays as it was and the result is false.
bool replaceFileContent(const QString& path, const QByteArray& bytes);

} // namespace VNModel
