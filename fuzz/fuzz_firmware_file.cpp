// Any bytes as a firmware file: the whole-file check, then, for a file it
// accepts, the transfer to a board that records what it is sent. An accepted
// file obeys every rule of the check (S0 header naming the board, records of
// right hex, count and checksum, data of one kind, that kind's termination,
// every write within the board's limit); the board hears the header, every
// data line in order and the termination record carrying the right sum.
//
// Input: the first byte picks the board (bit 0: a power-supply board), the
// rest is the file.
#include "fuzzsupport.h"

#include "VNAbstractDevice.h"
#include "VNAttributes.h"
#include "VNFirmwareUpdater.h"
#include "VNHalInterface.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace VNModel;

namespace {

// A board: the header takes it into its boot loader, a termination record
// back out; it keeps the lines.
class Board : public VNHalInterface
{
public:
    QStringList lines;
    int type = 7;
    bool setBoardTextStr(const QString& text) override
    {
        lines << text;
        if (text.startsWith(QLatin1String("S0")))
            type = 0;
        else if (text.startsWith(QLatin1String("S7")) || text.startsWith(QLatin1String("S8")) ||
                 text.startsWith(QLatin1String("S9")))
            type = 7;
        return true;
    }
    int getBoardType() override { return type; }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isHex(const QString& text)
{
    for (QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return false;
    return true;
}

// Count and checksum of one record agree.
bool wellFormed(const QString& line)
{
    if (line.size() < 4 || line.at(0) != QLatin1Char('S') || line.size() % 2 || !isHex(line.mid(2)))
        return false;
    const QByteArray bytes = QByteArray::fromHex(line.mid(2).toLatin1());
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    return quint8(bytes[0]) == bytes.size() - 1 && (sum & 0xFF) == 0xFF;
}

QTemporaryDir* s_dir = nullptr;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    if (!s_dir) {
        s_dir = new QTemporaryDir;
        VNFirmwareUpdater::ms_stepMs = 0;
        VNFirmwareUpdater::ms_paceMs = 0;
        VNSystemInterface::setRunner([](const QStringList&) { return true; });
    }
    const bool psu = data[0] & 1;
    const QByteArray file(reinterpret_cast<const char*>(data + 1), int(size - 1));
    VNFirmwareImage image;
    const bool accepted = VNFirmwareUpdater::checkFirmwareFile(file, QStringLiteral("magnet"), psu, &image);
    if (!accepted) {
        check(image.fault != VNFirmwareImage::None && !image.reason.isEmpty());
        return 0;
    }
    const int limit = psu ? VNFirmwareUpdater::PsuLineLimit : VNFirmwareUpdater::CardLineLimit;
    check(image.lines.size() >= 3 && image.kind >= 1 && image.kind <= 3);
    check(image.lines.first().startsWith(QLatin1String("S0")));
    for (int i = 0; i < image.lines.size(); ++i) {
        const QString& line = image.lines[i];
        check(wellFormed(line));
        const int kind = line.at(1).digitValue();
        const bool last = i == image.lines.size() - 1;
        check(i == 0 || (last ? kind == 10 - image.kind : kind == image.kind));
        check(!psu || kind == 0 || kind == 1 || kind == 9);
        check(line.size() + (last ? 8 : 1) <= limit);
    }

    // The transfer, by a plain device on the board (card limits).
    if (psu)
        return 0;
    Board board;
    VNAbstractDevice device(nullptr, QStringLiteral("PSU7"), &board, 1, QStringLiteral("M"), QStringLiteral("M"));
    device.configure(QString());
    device.setHal(&board);
    const QString path = s_dir->filePath(QStringLiteral("fw.a43"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
        return 0;
    out.close();
    if (!VNFirmwareUpdater::getInstance()->updateBoardFirmware(nullptr, device.getUID(true), path, false))
        std::abort();
    check(board.lines.size() == image.lines.size());
    quint32 sum = 0;
    for (int i = 1; i + 1 < image.lines.size(); ++i) {
        check(board.lines[i] == image.lines[i] + QLatin1Char('\n'));
        sum += quint32(VNFirmwareUpdater::calcLineChecksum(image.lines[i], image.kind));
    }
    check(board.lines.last() == image.lines.last() + QStringLiteral("%1").arg(sum, 8, 16, QLatin1Char('0')).toUpper());
    return 0;
}
