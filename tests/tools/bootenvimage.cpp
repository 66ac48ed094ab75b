/*
 * Builds regions and whole flash images byte by byte and reads them back for comparison. region()
 * lays out the age and the strings and leaves the checksum to fixCrc(), which has to run after the
 * last change to the data. writeImage() then puts finished regions at their fixed offsets, and
 * regionOf() cuts them out again.
 */
#include "bootenvimage.h"

#include <QFile>
#include <QProcess>
#include <zlib.h>

namespace bootenvtest {

void fixCrc(QByteArray& region)
{
    // The sum starts at byte 5, so the age in byte 4 is not covered and can change without
    // breaking it.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(region.constData() + 5),
                            uInt(region.size() - 5));
    for (int i = 0; i < 4; ++i)
        region[i] = char((crc >> (8 * i)) & 0xFF);
}

QByteArray region(const QStringList& entries, int age)
{
    QByteArray block(kRegionSize, '\0');
    block[4] = char(age);
    int pos = 5;
    for (const QString& entry : entries) {
        const QByteArray bytes = entry.toUtf8();
        block.replace(pos, bytes.size(), bytes);
        // The extra one steps over a zero already in the block: "a=1" at byte 5 puts the next
        // string at 9.
        pos += bytes.size() + 1;
    }
    fixCrc(block);
    return block;
}

QByteArray erasedRegion()
{
    return QByteArray(kRegionSize, char(0xFF));
}

bool writeImage(const QString& path, const QByteArray& region1, const QByteArray& region2)
{
    QByteArray image(kImageSize, char(0xFF));
    if (!region1.isEmpty())
        image.replace(kRegion1, region1.size(), region1);
    if (!region2.isEmpty())
        image.replace(kRegion2, region2.size(), region2);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(image) == image.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray regionOf(const QByteArray& image, int offset)
{
    return image.mid(offset, kRegionSize);
}

bool pythonCrcMatches(const QString& imagePath, int offset)
{
    // The script spells out the region size as 0x20000, so it has to change together with
    // kRegionSize.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, struct, zlib\n"
                                 "d = open(sys.argv[1], 'rb').read()\n"
                                 "o = int(sys.argv[2])\n"
                                 "r = d[o:o + 0x20000]\n"
                                 "sys.exit(0 if struct.unpack('<I', r[:4])[0] == zlib.crc32(r[5:]) else 1)\n"),
                  imagePath, QString::number(offset)});
    return python.waitForFinished(10000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

} // namespace bootenvtest
