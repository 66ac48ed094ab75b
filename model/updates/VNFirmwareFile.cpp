// The check of a whole firmware file before any of it is sent: Motorola
// S-records, one per line, an S0 header naming the board type and version,
// data records of one kind (S1, S2 or S3) and that kind's termination record
// (S9, S8 or S7). Every record must be well-formed hex whose byte count and
// checksum agree, and every write must fit what the board takes.
#include "VNFirmwareUpdater.h"

#include "VNUTFCodec.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VNModel {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Address bytes of a record kind; 0 for a kind that does not exist.
int addressBytes(int kind)
{
    switch (kind) {
    case 0: case 1: case 5: case 9:
        return 2;
    case 2: case 6: case 8:
        return 3;
    case 3: case 7:
        return 4;
    default:
        return 0;
    }
}

// Why a line is no well-formed S-record; empty when it is one.
QString recordFault(const QByteArray& line)
{
    if (line.size() < 2 || line[0] != 'S' || addressBytes(line[1] - '0') == 0)
        return QStringLiteral("not an S-record");
    if ((line.size() - 2) % 2 != 0)
        return QStringLiteral("odd number of hex digits");
    int sum = 0;
    const int bytes = (line.size() - 2) / 2;
    for (int i = 0; i < bytes; ++i) {
        const int high = hexDigit(line[2 + 2 * i]);
        const int low = hexDigit(line[3 + 2 * i]);
        if (high < 0 || low < 0)
            return QStringLiteral("not hex");
        sum += high * 16 + low;
    }
    if (bytes < 1)
        return QStringLiteral("no byte count");
    const int count = hexDigit(line[2]) * 16 + hexDigit(line[3]);
    if (count != bytes - 1)
        return QStringLiteral("byte count %1, record holds %2").arg(count).arg(bytes - 1);
    if (count < addressBytes(line[1] - '0') + 1)
        return QStringLiteral("record too short for its address");
    if ((sum & 0xFF) != 0xFF)
        return QStringLiteral("record checksum wrong");
    return QString();
}

bool refuse(VNFirmwareImage* image, VNFirmwareImage::Fault fault, int line, const QString& reason)
{
    image->fault = fault;
    image->badLine = line;
    image->reason = reason;
    return false;
}

} // namespace

bool VNFirmwareUpdater::checkFirmwareFile(const QByteArray& bytes, const QString& token, bool psu,
                                          VNFirmwareImage* image)
{
    *image = VNFirmwareImage();
    image->fileSize = bytes.size();
    if (bytes.size() > MaxFirmwareFileSize)
        return refuse(image, VNFirmwareImage::TooLarge, 0,
                      QStringLiteral("file larger than %1 bytes").arg(MaxFirmwareFileSize));
    const int limit = psu ? PsuLineLimit : CardLineLimit;

    // Lines as a text-mode read gives them: a CR before the LF is dropped.
    QList<QByteArray> lines;
    QList<int> sizes;
    for (int from = 0; from < bytes.size();) {
        int end = bytes.indexOf('\n', from);
        const int next = end < 0 ? int(bytes.size()) : end + 1;
        if (end < 0)
            end = int(bytes.size());
        QByteArray line = bytes.mid(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        sizes << next - from;
        from = next;
    }

    const QByteArray header = lines.value(0);
    if (!header.startsWith("S0"))
        return refuse(image, VNFirmwareImage::NotSRecords, 1, QStringLiteral("no S0 header"));
    QString fault = recordFault(header);
    if (!fault.isEmpty())
        return refuse(image, VNFirmwareImage::BadLine, 1, fault);
    if (token.isNull() == false) {
        const QByteArray tokenHex = VNUTFCodec::toBytes(token + QLatin1Char(' ')).toHex().toUpper();
        const int at = token.isEmpty() ? -1 : int(header.indexOf(tokenHex));
        if (at < 4 || at > 10)
            return refuse(image, VNFirmwareImage::OtherBoard, 1, QStringLiteral("header of another board type"));
        // The version: the data bytes after the token, up to the checksum.
        const int from = at + int(tokenHex.size());
        image->versionText =
            VNUTFCodec::fromBytes(QByteArray::fromHex(header.mid(from, header.size() - 2 - from))).trimmed();
    }
    if (header.size() + 1 > limit)
        return refuse(image, VNFirmwareImage::BadLine, 1,
                      QStringLiteral("line of %1 bytes, the board takes %2").arg(header.size() + 1).arg(limit));
    image->lines << VNUTFCodec::fromBytes(header);
    image->sizes << sizes.value(0);

    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const int number = i + 1;
        fault = recordFault(line);
        if (!fault.isEmpty())
            return refuse(image, VNFirmwareImage::BadLine, number, fault);
        const int kind = line[1] - '0';
        if (i == 1) {
            if (kind < 1 || kind > 3)
                return refuse(image, VNFirmwareImage::BadLine, number,
                              QStringLiteral("S%1 record where the first data record belongs").arg(kind));
            image->kind = kind;
        }
        if (psu && kind != 0 && kind != 1 && kind != 9)
            return refuse(image, VNFirmwareImage::BadLine, number,
                          QStringLiteral("S%1 records are not taken by a power-supply board").arg(kind));
        const bool termination = kind == 10 - image->kind;
        if (!termination && kind != image->kind)
            return refuse(image, kind >= 7 || kind == 5 || kind == 6 ? VNFirmwareImage::NoTermination
                                                                     : VNFirmwareImage::BadLine,
                          number, QStringLiteral("S%1 record among S%2 data").arg(kind).arg(image->kind));
        // The termination record goes without its line end but with the
        // eight digits of the data sum.
        const int written = line.size() + (termination ? 8 : 1);
        if (written > limit)
            return refuse(image, VNFirmwareImage::BadLine, number,
                          QStringLiteral("line of %1 bytes, the board takes %2").arg(written).arg(limit));
        image->lines << VNUTFCodec::fromBytes(line);
        image->sizes << sizes[i];
        if (termination)
            return true;  // anything after it is not read
    }
    if (lines.size() <= 2)
        return refuse(image, VNFirmwareImage::EarlyEnd, 2, QStringLiteral("file ends after line 2"));
    return refuse(image, VNFirmwareImage::NoTermination, int(lines.size()) + 1,
                  QStringLiteral("no termination record"));
}

bool VNFirmwareUpdater::readFirmwareFile(const QString& path, const QString& token, bool psu,
                                         VNFirmwareImage* image)
{
    // Opened without blocking and checked on the open file: only a plain
    // file is read (a FIFO put in its place would hold the caller for good).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        *image = VNFirmwareImage();
        return refuse(image, VNFirmwareImage::NotSRecords, 0, QStringLiteral("not a regular file"));
    }
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        *image = VNFirmwareImage();
        return refuse(image, VNFirmwareImage::NotSRecords, 0, QStringLiteral("cannot be opened"));
    }
    if (file.size() > MaxFirmwareFileSize) {
        *image = VNFirmwareImage();
        image->fileSize = file.size();
        return refuse(image, VNFirmwareImage::TooLarge, 0,
                      QStringLiteral("file larger than %1 bytes").arg(MaxFirmwareFileSize));
    }
    return checkFirmwareFile(file.read(MaxFirmwareFileSize + 1), token, psu, image);
}

} // namespace VNModel
