// Reply lines from a remote instrument into a remote unit's HAL that has
// requests pending (a catalog, files into the unit's database directory, a
// value read, the short-form polls of its mirror devices) and mirrors of a
// sensor, a heater, a level meter and a magnet group: nothing may crash, and
// no file may appear outside the unit's database directory (the harness
// aborts).
#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNDataManager.h"
#include "VNInterface.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>

using namespace VNModel;

namespace {

struct Setup {
    QTemporaryDir dir;
    VNInterface* wrapper = nullptr;
    VNAbstractUnit* unit = nullptr;
    VNCommsHal* hal = nullptr;
    Setup()
    {
        QDir::setCurrent(dir.path());
        QDir().mkpath(QStringLiteral("devices/F1"));
        VNDataManager* manager = VNDataManager::getInstance();
        manager->getAttributes()->insert(QStringLiteral("mode"), QStringLiteral("remote"));
        QFile def(QStringLiteral("remote/F1"));
        QDir().mkpath(QStringLiteral("remote"));
        def.open(QIODevice::WriteOnly);
        def.write("interface,Local\neol,\\n\n");
        def.close();
        manager->loadInterfaces();
        manager->createRemoteUnits();
        unit = manager->getUnit(QStringLiteral("F1"));
        if (!unit)
            std::abort();
        hal = unit->getCommsHal();
        unit->setRemoteCatalog(QStringLiteral("DEV:MB1.T1:TEMP:DEV:DB2.H1:HTR:DEV:DB5.L1:LVL:DEV:GRPZ:PSU")
                                   .split(QLatin1Char(':')));
        unit->createRemoteDevices();
        if (!VNAbstractDevice::getDevice(unit, QStringLiteral("F1.DB5.L1")))
            std::abort();
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            madeBySetUp.insert(QDir(dir.path()).relativeFilePath(it.next()));
        for (const QString& sub : QDir(QStringLiteral("devices/F1")).entryList(QDir::Dirs | QDir::NoDotAndDotDot |
                                                                              QDir::Hidden))
            setUpFolders.insert(sub);
    }
    QSet<QString> madeBySetUp;
    QSet<QString> setUpFolders;
    // Files other than those the set-up made: inside the unit's directory
    // they go, so that the next input starts from the same files and the
    // walk does not grow from input to input; anywhere else but where the
    // unit writes (its configuration, remote mirror and logs) they are
    // strays. The C library walks the tree: an iterator and a file-info
    // object for every entry cost a fifth of an input.
    bool tidyAndFindStrays()
    {
        static const Setup* self = nullptr;
        static QByteArray root;
        static bool stray = false;
        self = this;
        root = QFile::encodeName(dir.path());
        stray = false;
        nftw(
            root.constData(),
            [](const char* entry, const struct stat*, int type, struct FTW*) {
                if (type != FTW_F && type != FTW_SL && type != FTW_SLN)
                    return 0;
                const QString rel = QFile::decodeName(QByteArray(entry).mid(root.size() + 1));
                if (self->madeBySetUp.contains(rel))
                    return 0;
                if (rel.startsWith(QLatin1String("devices/F1/")))
                    std::remove(entry);
                else if (!rel.startsWith(QLatin1String("remote/")) && !rel.startsWith(QLatin1String("model_cfg/")) &&
                         rel != QLatin1String("calvane.cfg") && rel != QLatin1String("F1.vnc") &&
                         !rel.startsWith(QLatin1String("logs")))
                    stray = true;
                return 0;
            },
            16, FTW_PHYS);
        // Folders an input made inside the unit's directory go as well.
        const QDir unitDir(dir.filePath(QStringLiteral("devices/F1")));
        for (const QString& sub : unitDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!setUpFolders.contains(sub))
                vnfuzz::removeTree(unitDir.filePath(sub));
        return stray;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 16384)
        return 0;
    static Setup s;
    s.hal->clearPending();
    s.hal->readData(QStringLiteral("SYS:CAT"));
    s.hal->getFile(QStringLiteral("calvane.cfg(devices/F1/calvane.cfg)"), 0);
    s.hal->getFile(QStringLiteral("custom.txt(F1.vnc)"), 0);
    s.hal->expectReply(QStringLiteral("FILE:calibration_tables:LIST"));
    s.hal->getValueString(QStringLiteral("DEV:MB1.T1:TEMP:SIG:TEMP"), 0);
    // The mirrors' polls: everything, then the changes.
    for (const char* poll : {"MB1.T1*", "DB2.H1", "DB5.L1*", "DB5.L1", "GRPZ*"})
        s.hal->readData(QLatin1String(poll));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (const QByteArray& line : bytes.split('\n'))
        s.hal->onPacketAvailable(line + '\n');
    if (s.tidyAndFindStrays())
        std::abort();
    return 0;
}
