// File work shared by units, devices and cards: the merge of a pending
// ".upd" file into an attribute set, and the board serial-number file.
#pragma once

#include <QString>

namespace VNModel {

class VNAttributes;

namespace VNUnitFiles {

// The file holding the board serial number (mother board 1 under the SPI
// master directory of the HAL manager).
QString boardSerialFile();

// Merges the attribute file at path into set: every value goes through the
// member's checked setter; values the member refuses are logged and
// skipped. False when the file cannot be read.
bool mergeUpdateFile(VNAttributes& set, const QString& path);

} // namespace VNUnitFiles
} // namespace VNModel
