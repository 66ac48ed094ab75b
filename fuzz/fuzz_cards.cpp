// A daughter card over an arbitrary card tree: the input gives the slot, the
// identity files of the card in it (or no card) and the stored card
// configuration; the local unit loads that slot's card with nobody to ask
// (every change accepted) and deletes it again.
//
// Input: the first byte picks the slot (its value modulo 8, plus 1); the rest
// is cut at byte 0x01: field 0 is the card ("TYPE\x02SERIAL\x02REV", empty:
// no card; a TYPE of one byte below 13 is a board-type number, any other text
// is written as it stands), field 1 is the slot's "config" file (absent:
// none).
//
// One slot an input: a card with its devices costs several milliseconds under
// the sanitizers, and the cards of the slots do not depend on each other
// while they load (each binds its own driver directory and configuration
// file).
#include "fuzzsupport.h"

#include "VNDataManager.h"
#include "VNDaughterCard.h"
#include "VNFakeCardTree.h"
#include "VNHalManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>


#include <cstdio>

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
    if (size == 0)
        return 0;
    const int slot = data[0] % 8 + 1;
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data) + 1, int(size) - 1).split('\x01');
    const QDir configDir = bench->unit->getDeviceConfigDir();
    const QByteArray card = fields.value(0);
    vnfuzz::removeTree(bench->tree.slotPath(slot));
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
    // The slot's directory afresh: the devices save their own files there,
    // which the next input's devices would read.
    const QString slotDir = configDir.filePath(QStringLiteral("card_") + QString::number(slot));
    vnfuzz::removeTree(slotDir);
    QDir().mkpath(slotDir);
    QFile config(slotDir + QStringLiteral("/config"));
    // Without the field the slot has no configuration: its folder is empty.
    if (fields.size() > 1 && config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write(fields[1]);
    VNDaughterCard::loadDaughterBoard(bench->unit, configDir, slot, nullptr);
    bench->unit->deleteCards();
    // No event loop runs here: what the cards' devices left to be deleted
    // later, and the calls queued meanwhile, would pile up from input to input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
