/*
 * Builds a throwaway directory tree of small text files that stands in for the instrument's
 * hardware files, and gives the configuration text that leads a HAL to it. The constructor makes
 * the fixed directories; boards come and go later as subdirectories of the SPI master directory,
 * named by prefix and chip select. The slot and mother-board calls only translate their number to
 * a chip select, and setFile() does the writing for boards, support files and configuration alike.
 * Paths are worked out afresh from the temporary directory on each call, so no list of boards is
 * kept: what is on disk is the state.
 */
#include "VNFakeCardTree.h"

#include "VNUTFCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

// These are built at program start-up and serve as the constructor's default arguments, so a tree
// must not be made by a static initialiser in another source file, which may run earlier.
const QString VNFakeCardTree::DefaultSpiMaster = QStringLiteral("atmel_spi.1");
const QString VNFakeCardTree::DefaultSpiPrefix = QStringLiteral("spi1.");
const QString VNFakeCardTree::BuzzerDir = QStringLiteral("gpio162");
const QString VNFakeCardTree::DriverDir = QStringLiteral("driver");

VNFakeCardTree::VNFakeCardTree(const QString& spiPrefix, const QString& spiMaster)
    : m_prefix(spiPrefix), m_master(spiMaster)
{
    if (!m_tempDir.isValid())
        return;
    QDir base(m_tempDir.path());
    // The chain stops at the first failure. Directories come before the files in them because
    // setFile() does not create directories.
    m_valid = base.mkpath(m_master) && base.mkpath(BuzzerDir) && base.mkpath(DriverDir) &&
              base.mkpath(QStringLiteral("pwr_clk")) && base.mkpath(QStringLiteral("pwr_data")) &&
              setFile(buzzerPath(), QStringLiteral("value"), QStringLiteral("0")) &&
              setFile(driverPath(), QStringLiteral("version"), QStringLiteral("1.0")) &&
              setFile(base.absoluteFilePath(QStringLiteral("pwr_clk")), QStringLiteral("value"), QStringLiteral("0")) &&
              setFile(base.absoluteFilePath(QStringLiteral("pwr_data")), QStringLiteral("value"), QStringLiteral("0"));
}

QString VNFakeCardTree::basePath() const
{
    // Check isValid() before using paths: without a temporary directory its path is empty, and
    // QDir takes an empty path as the current directory.
    return QDir(m_tempDir.path()).absolutePath();
}

QString VNFakeCardTree::spiMasterPath() const
{
    return QDir(basePath()).absoluteFilePath(m_master);
}

QString VNFakeCardTree::boardName(int chipSelect) const
{
    return m_prefix + QString::number(chipSelect);
}

QString VNFakeCardTree::boardPath(int chipSelect) const
{
    return QDir(spiMasterPath()).absoluteFilePath(boardName(chipSelect));
}

QString VNFakeCardTree::addBoard(int chipSelect, int boardType, const QMap<QString, QString>& files)
{
    const QString dir = boardPath(chipSelect);
    // mkpath() also succeeds on an existing directory, so adding a board twice rewrites the files
    // named here and leaves its other files alone.
    if (!QDir().mkpath(dir))
        return QString();
    QMap<QString, QString> all{
        {QStringLiteral("board_type"), QString::number(boardType)},
        {QStringLiteral("board_text"), QString()},
        {QStringLiteral("board_rev"), QStringLiteral("1")},
        {QStringLiteral("version"), QStringLiteral("1.0")},
        {QStringLiteral("board_serial_num"), QString::number(1000 + chipSelect)},
    };
    // insert() replaces the value of an existing key, which lets the caller's files override the
    // defaults: chip select 3 has serial number 1003 unless "board_serial_num" is given.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        all.insert(it.key(), it.value());
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        // A failure part way leaves the directory and the files written so far in place.
        if (!setFile(dir, it.key(), it.value()))
            return QString();
    }
    return dir;
}

QString VNFakeCardTree::addDaughterCard(int slot, int boardType, const QMap<QString, QString>& files)
{
    return addBoard(slotChipSelect(slot), boardType, files);
}

QString VNFakeCardTree::addMotherBoard(int number, int boardType, const QMap<QString, QString>& files)
{
    return addBoard(motherBoardChipSelect(number), boardType, files);
}

bool VNFakeCardTree::removeBoard(int chipSelect)
{
    QDir dir(boardPath(chipSelect));
    // removeRecursively() reports success for a directory that does not exist; the test before it
    // makes removing an absent board return false.
    return dir.exists() && dir.removeRecursively();
}

bool VNFakeCardTree::setFile(const QString& dirPath, const QString& name, const QString& text) const
{
    // In place: the same file keeps its identity, as a driver attribute does.
    // One write, as a driver attribute takes it, with no buffer between.
    QFile file(QDir(dirPath).absoluteFilePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = VNUTFCodec::toBytes(text);
    // An empty text is a success with 0 of 0 bytes written, which is how "board_text" comes to
    // exist as an empty file. No line end is added.
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

QString VNFakeCardTree::readFile(const QString& dirPath, const QString& name) const
{
    // A null result means the file could not be opened, and nothing is trimmed from the text that
    // was read.
    QFile file(QDir(dirPath).absoluteFilePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    // An empty file reads as an empty, not a null, text.
    QString text = VNUTFCodec::fromBytes(bytes);
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

bool VNFakeCardTree::removeFile(const QString& dirPath, const QString& name) const
{
    return QFile::remove(QDir(dirPath).absoluteFilePath(name));
}

bool VNFakeCardTree::hasFile(const QString& dirPath, const QString& name) const
{
    return QFileInfo(QDir(dirPath).absoluteFilePath(name)).isFile();
}

QString VNFakeCardTree::buzzerPath() const
{
    return QDir(basePath()).absoluteFilePath(BuzzerDir);
}

QString VNFakeCardTree::driverPath() const
{
    return QDir(basePath()).absoluteFilePath(DriverDir);
}

QString VNFakeCardTree::powerClockFile() const
{
    return QDir(basePath()).absoluteFilePath(QStringLiteral("pwr_clk/value"));
}

QString VNFakeCardTree::powerDataFile() const
{
    return QDir(basePath()).absoluteFilePath(QStringLiteral("pwr_data/value"));
}

QString VNFakeCardTree::halConfigText() const
{
    QString text = QStringLiteral("!hal_manager!\n");
    auto line = [&text](const QString& key, const QString& value) {
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    };
    line(QStringLiteral("magnet_remote_pwr_clk"), powerClockFile());
    line(QStringLiteral("magnet_remote_pwr_data"), powerDataFile());
    line(QStringLiteral("base_dir"), basePath());
    // The master is given by name, relative to base_dir, while the buzzer, driver and power
    // entries are absolute paths.
    line(QStringLiteral("spi_master"), m_master);
    line(QStringLiteral("spi_prefix"), m_prefix);
    line(QStringLiteral("buzzer"), buzzerPath());
    line(QStringLiteral("driver"), driverPath());
    return text;
}

bool VNFakeCardTree::writeHalConfig(const QString& path) const
{
    // A relative path is resolved against the current directory. The target directory must exist
    // already, and a file placed outside the tree is not removed with it.
    QFileInfo info(path);
    return setFile(info.absolutePath(), info.fileName(), halConfigText());
}

quint32 VNFakeCardTree::floatBits(float value)
{
    quint32 bits;
    // Copying the bytes avoids reading the float through a pointer of another type, which the
    // language leaves undefined.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float VNFakeCardTree::floatFromBits(quint32 bits)
{
    float value;
    // The reverse of floatBits(): 1073741824 gives 2.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
