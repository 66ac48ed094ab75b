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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

using namespace VNModel;

namespace {

// Empties a directory but for the files named in keep, which the caller
// writes again in place: what an input leaves is gone as if the directory
// were removed and made again, with a system call for each entry that goes
// and none for those that stay (removing and making the tree afresh took a
// tenth of an input without a card).
void clearDirectory(const QString& path, std::initializer_list<const char*> keep)
{
    const QByteArray dir = QFile::encodeName(path);
    DIR* listing = opendir(dir.constData());
    if (!listing)
        return;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
            continue;
        const bool kept = entry->d_type == DT_REG &&
                          std::any_of(keep.begin(), keep.end(), [name](const char* k) { return !std::strcmp(k, name); });
        if (kept)
            continue;
        // A directory (unlink refuses it) goes with what it holds.
        const QByteArray entryPath = dir + '/' + name;
        if (unlink(entryPath.constData()) != 0)
            vnfuzz::removeTree(QFile::decodeName(entryPath));
    }
    closedir(listing);
}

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
    if (card.isEmpty()) {
        vnfuzz::removeTree(bench->tree.slotPath(slot));
    } else {
        // The board's identity files are written again whole below; anything
        // else in its directory goes.
        clearDirectory(bench->tree.slotPath(slot),
                       {"board_type", "board_text", "board_rev", "version", "board_serial_num"});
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
    clearDirectory(slotDir, {"config"});
    QDir().mkpath(slotDir);
    QFile config(slotDir + QStringLiteral("/config"));
    // Without the field the slot has no configuration: its folder is empty.
    if (fields.size() > 1) {
        if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            config.write(fields[1]);
    } else {
        config.remove();
    }
    VNDaughterCard::loadDaughterBoard(bench->unit, configDir, slot, nullptr);
    bench->unit->deleteCards();
    // No event loop runs here: what the cards' devices left to be deleted
    // later, and the calls queued meanwhile, would pile up from input to input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
