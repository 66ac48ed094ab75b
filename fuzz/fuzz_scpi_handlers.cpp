// Commands built from the device-tree vocabulary (node names, short signal
// names, identifiers, values with their prefixes) through the full parser and
// the remote handlers, on a small simulated unit at NORM and ENG. Runs in a
// temporary working directory: the unit's files are written there only.
#include "VNAPI.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNFileHal.h"
#include "VNGlobals.h"
#include "VNHeaterController.h"
#include "VNScpiParser.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstring>

using namespace VNModel;

namespace {

struct Setup {
    QTemporaryDir dir;
    VNFakeCardTree* tree = nullptr;
    VNFileHal* temperatureHal = nullptr;
    VNFileHal* heaterHal = nullptr;
    VNAPI* api = nullptr;
    VNScpiParser* parser = nullptr;
    QStringList words;

    Setup()
    {
        // Network, clock and reboot requests stay simulated; the unit lives
        // in the temporary folder.
        isHardwareSim = true;
        qputenv("CALVANE_NETWORK", "off");
        QDir::setCurrent(dir.path());
        QFile cfg(QStringLiteral("calvane.cfg"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("dir.log=logs\n");
        cfg.close();
        tree = new VNFakeCardTree;
        const float f = 4.2f;
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        tree->addDaughterCard(3, VNFakeCardTree::Temperature,
                              {{QStringLiteral("temp_param"), QString::number(bits) + QStringLiteral("\t1.000000\n")}});
        temperatureHal = new VNFileHal(QDir(tree->slotPath(3)), QStringLiteral("board_type"),
                                       QStringLiteral("board_text"));
        VNDataManager* unit = VNDataManager::getInstance();
        VNAbstractDevice::getInstance(unit, QStringLiteral("DB3"), temperatureHal, 1, QStringLiteral("T"),
                                      dir.filePath(QStringLiteral("DB3_T1.cfg")), false);
        tree->addDaughterCard(2, VNFakeCardTree::Heater,
                              {{QStringLiteral("htr_voltage"), VNFakeCardTree::floatBitsText(0)},
                               {QStringLiteral("htr_current"), VNFakeCardTree::floatBitsText(0)},
                               {QStringLiteral("htr_voltage_conf"), QStringLiteral("0")},
                               {QStringLiteral("voltage_limit_conf"), QStringLiteral("0")},
                               {QStringLiteral("mode"), QStringLiteral("0")},
                               {QStringLiteral("status"), QStringLiteral("0")}});
        heaterHal = new VNFileHal(QDir(tree->slotPath(2)), QStringLiteral("board_type"), QStringLiteral("board_text"));
        VNAbstractDevice::getInstance(unit, QStringLiteral("DB2"), heaterHal, 1, QStringLiteral("H"),
                                      dir.filePath(QStringLiteral("DB2_H1.cfg")), false);
        api = new VNAPI(nullptr, nullptr);
        parser = new VNScpiParser(*api);
        // What acts on the machine itself (reboot, commands, updates, clock,
        // log-in) has its own tests; files have their own fuzzing.
        for (const char* path : {"SYS:RST", "SYS:RUN", "SYS:UPD", "SYS:TIME", "SYS:DATE", "SYS:USER", "SYS:PASS",
                                 "FILE"})
            parser->removeBranch(parser->getNode(QLatin1String(path)));
        collect(parser->root());
        words << QStringLiteral("READ") << QStringLiteral("SET") << QStringLiteral("TEST") << QStringLiteral("STAT")
              << QStringLiteral("*IDN?") << QStringLiteral("DB3.T1") << QStringLiteral("GRPX")
              << QStringLiteral("GRPZ") << QStringLiteral("GRPS") << QStringLiteral("GRPA") << QStringLiteral("GRPQ")
              << QStringLiteral("UID") << QStringLiteral("JET") << QStringLiteral("HEL") << QStringLiteral("TEMP")
              << QStringLiteral("CURR") << QStringLiteral("SWHT") << QStringLiteral("SWHC") << QStringLiteral("PCUR")
              << QStringLiteral("ON") << QStringLiteral("OFF") << QStringLiteral("SOFT") << QStringLiteral("HOLD")
              << QStringLiteral("RTOS") << QStringLiteral("CLMP") << QStringLiteral("SWP") << QStringLiteral("FIX")
              << QStringLiteral("STRT") << QStringLiteral("ACT") << QStringLiteral("=5") << QStringLiteral("~")
              << QStringLiteral("~~3") << QStringLiteral("=x*2") << QStringLiteral("[f2]") << QStringLiteral("4.2K")
              << QStringLiteral("-1e300") << QStringLiteral("nan") << QStringLiteral("100") << QStringLiteral("0")
              << QStringLiteral("nickname") << QStringLiteral("Kelvin") << QString();
    }

    void collect(VNScpiItem* node)
    {
        if (!node)
            return;
        if (!words.contains(node->name()))
            words << node->name();
        for (VNScpiItem* child : node->children())
            collect(child);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 2 || size > 512)
        return 0;
    static Setup s;
    s.api->setUserLevel(data[0] & 1 ? ENG : NORM);
    // Each further byte picks a word; a byte with the top bit set takes the
    // following bytes as free text up to the next such byte.
    QStringList tokens;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] & 0x80) {
            size_t j = i + 1;
            while (j < size && !(data[j] & 0x80))
                ++j;
            tokens << vnfuzz::text(data + i + 1, j - i - 1);
            i = j - 1;
        } else {
            tokens << s.words.at(data[i] % s.words.size());
        }
    }
    const QString reply = s.parser->parse(tokens.join(QLatin1Char(':')), 3);
    // Every command is answered; nothing changes the connection's level.
    if (reply.isEmpty() && !tokens.isEmpty() && !tokens.first().isEmpty() &&
        tokens.first() != QLatin1String("STAT") && tokens.first() != QLatin1String("TEST"))
        std::abort();
    if (s.api->userLevel() != (data[0] & 1 ? ENG : NORM))
        std::abort();
    // No event loop runs here: what the input left to be handled or deleted
    // later would pile up from input to input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
