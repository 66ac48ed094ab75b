// Where the instrument's hardware files are, read from the HAL configuration
// file ("hal_cfg", an attribute file) instead of compiled in:
//
//   magnet_remote_pwr_clk   GPIO value file of the power chain's clock line
//   magnet_remote_pwr_data  GPIO value file of the power chain's data line
//   base_dir                root of the hardware files ("base_dir")
//   spi_master              SPI master directory, relative to base_dir unless
//                           absolute ("spi_master")
//   spi_prefix              SPI device directory name less its chip select
//                           ("spi1." gives "spi1.0" .. "spi1.9")
//   buzzer, driver          directories made file HALs ("buzzer", "driver")
//
// Missing keys keep their defaults (a missing file gives all defaults): the
// power chain is then invalid and board directories are not found.
//
// The manager makes file HALs of the base, buzzer and driver directories at
// construction (registered under their last path section, not kept), finds
// a board's attribute directory by chip select, and clocks single bits into
// the chain of magnet power-supply boards (a 1 switches on the next board).
#pragma once

#include <QDir>
#include <QString>

namespace VNModel {

class VNAttributes;
class VNHalInterface;

class VNHalManager
{
public:
    // The singleton; the first call constructs it from the file, later calls
    // ignore the argument. Warns "[MPSU] HAL Invalid" when the power chain
    // is not configured.
    static VNHalManager* getInstance(const QString& configFile);
    // Puts another manager in the singleton's place (a reload, or a test's
    // own layout) and returns the previous one, which the caller then owns.
    static VNHalManager* replaceInstance(VNHalManager* manager);

    explicit VNHalManager(const QString& configFile);
    ~VNHalManager();
    VNHalManager(const VNHalManager&) = delete;
    VNHalManager& operator=(const VNHalManager&) = delete;

    // Whether the singleton (taken with "hal_cfg") has both power-chain files.
    static bool isMagnetPwrControlValid();
    bool hasPowerChain() const;

    bool powerOnNextBoard() { return clockValue(1); }
    bool powerOffNextBoard() { return clockValue(0); }
    // One rising clock edge with the data line at bit: clock "0", data bit,
    // clock "1", clock "0", each reaching its file before the next. False,
    // with nothing written, when either file does not open.
    bool clockValue(int bit);

    // The directory of a chip select (prefix + number under the SPI master
    // directory); false when the SPI master directory or that directory is
    // missing (the latter with "No device on chip select" warning).
    bool getSpiDir(int chipSelect, QDir* dir) const;
    // A new file HAL (activity key "board_type", board-text key
    // "board_text") on a board's directory, owned by the caller; null when
    // the board is missing. Mother board n is chip select n, daughter board
    // n chip select n + 1.
    VNHalInterface* getSpiBoardDeviceHal(bool motherBoard, int number) const;

    QDir baseDir() const { return m_baseDir; }
    QDir spiMasterDir() const { return m_spiMaster; }
    QString spiPrefix() const { return m_spiPrefix; }
    QString powerClockFile() const { return m_powerClock; }
    QString powerDataFile() const { return m_powerData; }
    // A setting of the configuration file, or deflt.
    QString setting(const QString& key, const QString& deflt = QString()) const;

private:
    VNAttributes* m_config;
    QString m_powerClock;
    QString m_powerData;
    QDir m_baseDir;
    QDir m_spiMaster;
    QString m_spiPrefix;
};

} // namespace VNModel
