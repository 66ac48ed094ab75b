// The firmware updater's own work on a board's file: the whole-file check of
// a 10 000-line file (goal: under 20 ms), and the work per data line of a
// transfer (record sum and one write to a board-text file on tmpfs, no line
// pace and no progress waits), set beside the 50 ms line pace (goal: at most
// 1 % of it).
#include "benchmain.h"

#include "VNAbstractDevice.h"
#include "VNAttributes.h"
#include "VNFileHal.h"
#include "VNFirmwareUpdater.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace VNModel;

namespace {

QByteArray srec(int kind, quint32 address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(2 + data.size() + 1));
    bytes.append(char((address >> 8) & 0xFF));
    bytes.append(char(address & 0xFF));
    bytes += data;
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    bytes.append(char(~sum & 0xFF));
    return "S" + QByteArray::number(kind) + bytes.toHex().toUpper() + "\n";
}

QByteArray firmwareFile(int lines, const QByteArray& board = "heater")
{
    QByteArray file = srec(0, 0, board + " 9.99");
    for (int i = 0; i < lines; ++i)
        file += srec(1, quint32(i * 16), QByteArray(16, char(i)));
    return file + srec(9, 0, {});
}

// A card's board-text file on tmpfs; the header puts the board into its
// boot loader, the termination record out again.
class TmpfsBoard : public VNFileHal
{
public:
    explicit TmpfsBoard(const QDir& dir) : VNFileHal(dir, QStringLiteral("board_type"), QStringLiteral("board_text")) {}
    int type = 2;
    bool setBoardTextStr(const QString& text) override
    {
        const bool ok = VNFileHal::setBoardTextStr(text);
        type = text.startsWith(QLatin1String("S0")) ? 0 : text.startsWith(QLatin1String("S9")) ? 2 : type;
        return ok;
    }
    int getBoardType() override { return type; }
};

void BM_CheckFile10000(benchmark::State& state)
{
    const QByteArray file = firmwareFile(10000);
    VNFirmwareImage image;
    for (auto _ : state) {
        const bool ok = VNFirmwareUpdater::checkFirmwareFile(file, QStringLiteral("heater"), false, &image);
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(image.fault == VNFirmwareImage::None ? "accepted" : "REFUSED");
}
BENCHMARK(BM_CheckFile10000)->Unit(benchmark::kMillisecond);

void BM_TransferPerLine(benchmark::State& state)
{
    const int lines = 1000;
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/vnbench-XXXXXX")
                                                                : QDir::tempPath() + QStringLiteral("/vnbench-XXXXXX"));
    QFile(dir.filePath(QStringLiteral("board_text"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("board_type"))).open(QIODevice::WriteOnly);
    const QString path = dir.filePath(QStringLiteral("fw.a43"));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(firmwareFile(lines, "magnet"));
    out.close();
    TmpfsBoard board{QDir(dir.path())};
    VNAbstractDevice device(nullptr, QStringLiteral("PSU8"), &board, 1, QStringLiteral("M"), QStringLiteral("M"));
    device.configure(QString());
    device.setHal(&board);
    VNFirmwareUpdater::ms_stepMs = 0;
    VNFirmwareUpdater::ms_paceMs = 0;
    VNSystemInterface::setRunner([](const QStringList&) { return true; });
    VNFirmwareUpdater* updater = VNFirmwareUpdater::getInstance();
    const QString name = device.getUID(true);
    for (auto _ : state) {
        const bool ok = updater->updateBoardFirmware(nullptr, name, path, false);
        benchmark::DoNotOptimize(ok);
    }
    // Lines per second; one line's work against the 50 ms pace is
    // 2000 / items_per_second percent.
    state.SetItemsProcessed(state.iterations() * lines);
    VNSystemInterface::setRunner({});
}
BENCHMARK(BM_TransferPerLine)->Unit(benchmark::kMillisecond);

} // namespace

VN_BENCHMARK_MAIN_WITH_APP()
