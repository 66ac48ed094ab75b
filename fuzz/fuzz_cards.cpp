// Daughter cards over arbitrary card trees: the input gives, for each of the
// eight slots, the identity files of the card in it (or no card) and the
// stored card configuration; the local unit loads the cards with nobody to
// ask (every change accepted) and deletes them again.
//
// Input: up to 16 fields cut at byte 0x01; field 2k is slot k+1's card
// ("TYPE\x02SERIAL\x02REV", empty: no card; a TYPE of one byte below 13 is
// a board-type number, any other text is written as it stands), field 2k+1
// is its "config" file (absent: none).
#include "fuzzsupport.h"

#include "VNDataManager.h"
#include "VNDaughterCard.h"
#include "VNFakeCardTree.h"
#include "VNHalManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace VNModel;

namespace {

struct Bench {
    QTemporaryDir dir;
    VNFakeCardTree tree;
    VNDataManager* unit = nullptr;

    Bench()
    {
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        if (cfg.open(QIODevice::WriteOnly))
            cfg.write("dir.log=logs\nmode=temperature\n");
        cfg.close();
        tree.writeHalConfig(QStringLiteral("hal_cfg"));
        delete VNHalManager::replaceInstance(new VNHalManager(QStringLiteral("hal_cfg")));
        // The fake tree's files never settle later: a card that differs is
        // not read again (five reads 2 ms apart cost up to 80 ms an input).
        VNDaughterCard::setVerifyRetries(0, 0);
        unit = VNDataManager::getInstance();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static Bench* bench = new Bench;
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\x01');
    const QDir configDir = bench->unit->getDeviceConfigDir();
    for (int slot = 1; slot <= 8; ++slot) {
        const QByteArray card = fields.value(2 * (slot - 1));
        bench->tree.removeDaughterCard(slot);
        if (!card.isEmpty()) {
            const QList<QByteArray> parts = card.split('\x02');
            const QByteArray type = parts.value(0);
            QMap<QString, QString> files;
            int number = 0;
            if (type.size() == 1 && quint8(type[0]) < 13)
                number = quint8(type[0]);
            else
                files.insert(QStringLiteral("board_type"), VNUTFCodec::fromBytes(type));
            if (parts.size() > 1)
                files.insert(QStringLiteral("board_serial_num"), VNUTFCodec::fromBytes(parts[1]));
            if (parts.size() > 2)
                files.insert(QStringLiteral("board_rev"), VNUTFCodec::fromBytes(parts[2]));
            bench->tree.addDaughterCard(slot, number, files);
        }
        const QString slotDir = configDir.filePath(QStringLiteral("card_") + QString::number(slot));
        QDir().mkpath(slotDir);
        QFile config(slotDir + QStringLiteral("/config"));
        if (2 * (slot - 1) + 1 < fields.size()) {
            if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
                config.write(fields[2 * (slot - 1) + 1]);
        } else {
            config.remove();
        }
    }
    VNDaughterCard::loadDaughterBoards(bench->unit, configDir, nullptr);
    bench->unit->deleteCards();
    // No event loop runs here: what the cards' devices left to be deleted
    // later, and the calls queued meanwhile, would pile up from input to input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
