// The HAL of one magnet power-supply board on the Modbus line, named
// "modbus" + its bus address and registered under that name. Keys are the
// register numbers of the board's map (from 1); values come from the Modbus
// driver's cache and go to the board through its verified writes.
//
// With write permission in the flags word a positive key names a holding
// register and a negative key the input register of the opposite number;
// without it the key is an input register number as it stands. An access
// wider than 16 bits takes the 32-bit pair that starts at the key.
//
// Writes take the value truncated toward zero and refuse what does not fit
// the register (0..65535, a pair -2^31..2^32-1) rather than wrapping it; the
// voltage damping (holding 7) is clamped to 0..10000.
#pragma once

#include "VNSignalHal.h"

namespace VNModel {

class VNModBusDriver;

class VNModbusHal : public VNSignalHal
{
    Q_OBJECT

public:
    // A HAL for the next board the driver's probe found; null when every
    // board has one (or no driver exists). Owned by the caller.
    static VNModbusHal* getInstance();
    static VNModbusHal* getInstance(VNModBusDriver* driver);

    VNModbusHal(VNModBusDriver* driver, int address);
    ~VNModbusHal() override;

    using VNSignalHal::getValue;
    using VNSignalHal::setValue;
    using VNSignalHal::setValueString;

    int address() const { return m_address; }

    // The board answers and takes settings: polled, and not under update.
    bool isActive() override;
    // Re-addresses a board that fell back to address 127.
    bool reactivate() override;
    // The board last found at 127 that is none of the line's boards (its
    // serial number), 0 for none.
    quint32 strayBoardSerial() const;
    // One firmware S-record line to the board's boot loader.
    bool setBoardTextStr(const QString& text) override;
    // Why the last line sent to the boot loader failed (empty: it did not).
    QString boardTextError() const;
    // The board's update begins or ends: meanwhile the driver leaves the
    // board to it (see VNModBusDriver::setUnderUpdate).
    void setUnderUpdate(bool on);
    // Whether a boot loader still answers on the line.
    bool bootLoaderAnswers();
    // The board, lost after its update, waits in its boot loader.
    void noteInBootLoader();
    // Left in its boot loader by an update and not back since.
    bool leftInBootLoader() const;
    // Found restarted (and given its address again) since the last call.
    bool takeRestarted();
    // The board has been read since the start.
    bool hasBeenRead() const;
    // 7 (magnet power supply), 0 while the board runs its boot loader.
    int getBoardType() override;
    double getValue(const QString& key, SignalHalFormat_t format) override;
    bool setValue(const QString& key, double value, SignalHalFormat_t format) override;
    double getValue(int key, SignalHalFormat_t format) override;
    bool setValue(int key, double value, SignalHalFormat_t format) override;
    QString getValueString(const QString& key, SignalHalFormat_t format) override;
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t format) override;
    bool compare(VNSignalHal* other) override;

    // The register value a write would store, or false when it does not fit.
    static bool registerValue(int key, double value, bool wide, qint64* out);

private:
    VNModBusDriver* m_driver;
    int m_address;
};

} // namespace VNModel
