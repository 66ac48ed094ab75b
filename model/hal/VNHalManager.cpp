/*
 * Turns the settings of one attribute file into paths, then works on the files behind them. The
 * constructor loads the file once and later calls use what it stored, so a changed file takes
 * effect only through a new manager put in place with replaceInstance. The instance mutex guards
 * just the singleton pointer, not the files that clockValue writes.
 */
#include "VNHalManager.h"

#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFileHal.h"

#include <QFile>
#include <QMutex>

namespace VNModel {

namespace {
QMutex s_instanceMutex;
VNHalManager* s_instance = nullptr;

QString absolutePath(const QString& path)
{
    return QDir(path).absolutePath();
}
} // namespace

VNHalManager* VNHalManager::getInstance(const QString& configFile)
{
    // Held while the constructor runs, so two first callers cannot build two managers. This mutex
    // is not recursive: nothing the constructor calls may come back to getInstance, or the thread
    // would block itself.
    QMutexLocker lock(&s_instanceMutex);
    if (!s_instance) {
        s_instance = new VNHalManager(configFile);
        if (!s_instance->hasPowerChain())
            VN_WARNING("[MPSU] HAL Invalid");
    }
    return s_instance;
}

VNHalManager* VNHalManager::replaceInstance(VNHalManager* manager)
{
    QMutexLocker lock(&s_instanceMutex);
    VNHalManager* previous = s_instance;
    s_instance = manager;
    return previous;
}

VNHalManager::VNHalManager(const QString& configFile)
    : m_config(new VNAttributes(nullptr, QStringLiteral("hal_manager"), false)),
      m_baseDir(QStringLiteral("base_dir")),
      m_spiMaster(m_baseDir.absoluteFilePath(QStringLiteral("spi_master"))),
      m_spiPrefix(QStringLiteral("error"))
{
    m_config->loadFromFile(configFile, false);
    m_powerClock = setting(QStringLiteral("magnet_remote_pwr_clk"));
    m_powerData = setting(QStringLiteral("magnet_remote_pwr_data"));
    m_baseDir = QDir(setting(QStringLiteral("base_dir"), QStringLiteral("base_dir")));
    // Must follow base_dir, since a relative value is resolved against it; absoluteFilePath hands
    // an absolute one back unchanged.
    m_spiMaster = QDir(m_baseDir.absoluteFilePath(setting(QStringLiteral("spi_master"), QStringLiteral("spi_master"))));
    m_spiPrefix = setting(QStringLiteral("spi_prefix"));
    new VNFileHal(QDir(absolutePath(m_baseDir.path())));
    new VNFileHal(QDir(absolutePath(setting(QStringLiteral("buzzer"), QStringLiteral("buzzer")))));
    new VNFileHal(QDir(absolutePath(setting(QStringLiteral("driver"), QStringLiteral("driver")))));
}

VNHalManager::~VNHalManager()
{
    delete m_config;
}

QString VNHalManager::setting(const QString& key, const QString& deflt) const
{
    return m_config->value(key, deflt);
}

bool VNHalManager::isMagnetPwrControlValid()
{
    return getInstance(HAL_CONFIG_FILE)->hasPowerChain();
}

bool VNHalManager::hasPowerChain() const
{
    return !m_powerClock.isEmpty() && !m_powerData.isEmpty();
}

bool VNHalManager::clockValue(int bit)
{
    // Unbuffered: every write reaches the GPIO file (or FIFO) at once.
    QFile clock(m_powerClock);
    QFile data(m_powerData);
    bool ok = true;
    // Tries both files even when the first fails, so one call logs each that cannot be opened.
    for (QFile* f : {&clock, &data}) {
        if (f->fileName().isEmpty() || !f->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
            qWarning("[%s:%s] [MPSU] open() failed (%s:%d)", __FILE__, "clockValue",
                     qPrintable(f->fileName()), int(f->error()));
            ok = false;
        }
    }
    if (!ok)
        return false;
    auto put = [](QFile& f, const char* text) {
        f.write(text);
        // Rewinding makes the next digit overwrite the last one in a regular file instead of
        // landing behind it; a FIFO has no position to rewind.
        if (!f.isSequential())
            f.seek(0);
    };
    put(clock, "0");
    put(data, bit ? "1" : "0");
    put(clock, "1");
    put(clock, "0");
    clock.close();
    data.close();
    return true;
}

bool VNHalManager::getSpiDir(int chipSelect, QDir* dir) const
{
    if (!m_spiMaster.exists())
        return false;
    QDir board(m_spiMaster.absoluteFilePath(m_spiPrefix + QString::number(chipSelect)));
    // Set before the check, so the caller gets the expected path even when the board is missing;
    // without the SPI master directory, dir stays untouched.
    if (dir)
        *dir = board;
    if (!board.exists()) {
        qWarning("No device on chip select %d (%s)", chipSelect, qPrintable(board.path()));
        return false;
    }
    return true;
}

VNHalInterface* VNHalManager::getSpiBoardDeviceHal(bool motherBoard, int number) const
{
    QDir dir;
    // Daughter board 0 is on chip select 1, because chip select 0 is mother board 0.
    if (!getSpiDir(motherBoard ? number : number + 1, &dir))
        return nullptr;
    return new VNFileHal(dir, QStringLiteral("board_type"), QStringLiteral("board_text"));
}

} // namespace VNModel
