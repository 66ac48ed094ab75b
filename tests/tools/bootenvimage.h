// Environment blocks and flash images built by the tests on their own: a
// region is [CRC-32 LE][age][strings, each NUL-ended][NUL][zeros], an image
// file covers both regions (0x60000 and 0x80000), erased bytes are 0xFF.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace bootenvtest {

constexpr int kRegion1 = 0x60000;
constexpr int kRegion2 = 0x80000;
constexpr int kRegionSize = 0x20000;
constexpr int kImageSize = kRegion2 + kRegionSize;

// A valid region holding entries with the age count age.
QByteArray region(const QStringList& entries, int age);
// Stores the CRC-32 of bytes 5 to the end into the first four bytes.
void fixCrc(QByteArray& region);
QByteArray erasedRegion();

// An image file: both regions erased unless given.
bool writeImage(const QString& path, const QByteArray& region1, const QByteArray& region2);
QByteArray readFile(const QString& path);
QByteArray regionOf(const QByteArray& image, int offset);

// The stored CRC of the region at offset equals Python's zlib.crc32 of its data.
bool pythonCrcMatches(const QString& imagePath, int offset);

} // namespace bootenvtest
