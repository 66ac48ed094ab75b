// A temporary directory laid out like the hardware files of the instrument,
// for tests of everything that reads the daughter cards through file HALs.
//
//   <base>/                        the base directory ("base_dir")
//     atmel_spi.1/                 the SPI master directory ("spi_master")
//       spi1.0/, spi1.1/           mother boards 0 and 1 (chip select n)
//       spi1.2/ ... spi1.9/        daughter-card slots 1 to 8 (chip select slot + 1)
//         board_type               board-type number (0 "None", 1 "temperature", ...)
//         board_text               firmware lines are written here
//         board_rev, version, board_serial_num
//         ...                      readings and settings, one decimal text each
//     gpio162/value                the buzzer's GPIO directory
//     driver/version               the daughter-board driver's directory
//     pwr_clk/value, pwr_data/value  GPIO files of the power chain of the
//                                  magnet power-supply boards
//
// Only the SPI master directory and the support directories exist at first;
// boards are added per chip select (addDaughterCard, addMotherBoard,
// addBoard) and removed again to make a card vanish. Files are written in
// place (the same file, truncated), as the driver updates its attributes, so
// a reader that keeps a file open sees the new content. Every text goes
// through the program's text codec. The directory and everything in it is
// removed when the tree is destroyed.
//
// halConfigText()/writeHalConfig() give a HAL configuration file ("hal_cfg")
// that points the HAL manager at this tree.
#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

class VNFakeCardTree
{
public:
    // Board-type numbers as the driver reports them in "board_type".
    enum BoardType {
        NoBoard = 0,       // "None"
        Temperature = 1,   // "temperature"
        Heater = 2,        // "heater"
        LevelMeter = 3,    // "levelmeter"
        GasFlow = 4,       // "gasflow"
        DigitalIO = 5,     // "digitalIO"
        TempPressure = 6,  // "tempPressure"
        Magnet = 7,        // "magnet"
        Femto = 8,         // "femto"
        Pressure = 9,      // "pressure"
        HeaterPlus = 10,   // "htr_plus"
        Shim = 11          // "shim"
    };

    // The SPI master directory's name and the SPI device prefix of the
    // instrument.
    static const QString DefaultSpiMaster;  // "atmel_spi.1"
    static const QString DefaultSpiPrefix;  // "spi1."
    static const QString BuzzerDir;         // "gpio162"
    static const QString DriverDir;         // "driver"

    explicit VNFakeCardTree(const QString& spiPrefix = DefaultSpiPrefix,
                            const QString& spiMaster = DefaultSpiMaster);
    VNFakeCardTree(const VNFakeCardTree&) = delete;
    VNFakeCardTree& operator=(const VNFakeCardTree&) = delete;

    // False when the temporary directory could not be made.
    bool isValid() const { return m_valid; }

    QString basePath() const;
    QString spiMasterPath() const;
    QString spiPrefix() const { return m_prefix; }

    // Chip select of daughter-card slot 1..8, and of mother board 0 or 1.
    static int slotChipSelect(int slot) { return slot + 1; }
    static int motherBoardChipSelect(int number) { return number; }

    // Directory of a chip select (whether it exists or not) and its name,
    // which is also the name of the file HAL over it ("spi1.3").
    QString boardPath(int chipSelect) const;
    QString boardName(int chipSelect) const;
    QString slotPath(int slot) const { return boardPath(slotChipSelect(slot)); }
    QString motherBoardPath(int number) const { return boardPath(motherBoardChipSelect(number)); }

    // Creates the board directory of a chip select with its identity files
    // ("board_type" = the number, empty "board_text", "board_rev" "1",
    // "version" "1.0", "board_serial_num" 1000 + chip select), then writes
    // the extra files (name to text), which may also replace the identity
    // files. Returns the directory, empty on failure.
    QString addBoard(int chipSelect, int boardType, const QMap<QString, QString>& files = {});
    QString addDaughterCard(int slot, int boardType, const QMap<QString, QString>& files = {});
    QString addMotherBoard(int number, int boardType, const QMap<QString, QString>& files = {});
    // Removes the board directory with its files: the card vanishes.
    bool removeBoard(int chipSelect);
    bool removeDaughterCard(int slot) { return removeBoard(slotChipSelect(slot)); }

    // A file in any directory of the tree (or elsewhere), by directory path:
    // write in place (created when missing), read (a null text when the file
    // does not exist), remove, test.
    bool setFile(const QString& dirPath, const QString& name, const QString& text) const;
    QString readFile(const QString& dirPath, const QString& name) const;
    bool removeFile(const QString& dirPath, const QString& name) const;
    bool hasFile(const QString& dirPath, const QString& name) const;

    // The same for the files of a daughter-card slot.
    bool setSlotFile(int slot, const QString& name, const QString& text) const
    {
        return setFile(slotPath(slot), name, text);
    }
    QString slotFile(int slot, const QString& name) const { return readFile(slotPath(slot), name); }

    // Support directories and files.
    QString buzzerPath() const;
    QString driverPath() const;
    QString powerClockFile() const;
    QString powerDataFile() const;

    // A HAL configuration file naming this tree: base directory, SPI master
    // directory (relative to the base), SPI prefix, buzzer and driver
    // directories and the two power-chain files.
    QString halConfigText() const;
    bool writeHalConfig(const QString& path) const;

    // A single-precision float carried as the decimal integer of its bits
    // ("1065353216" is 1.0), as some card attributes hold it.
    static quint32 floatBits(float value);
    static float floatFromBits(quint32 bits);
    static QString floatBitsText(float value) { return QString::number(floatBits(value)); }

private:
    QTemporaryDir m_tempDir;
    QString m_prefix;
    QString m_master;
    bool m_valid = false;
};
