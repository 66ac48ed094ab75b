// Magnet power supply: one bipolar current-source board on the Modbus line
// (device letter "M", UID "PSU.M<n>"). The device reads the board's readings
// and status from the Modbus driver's cache and writes its set points, rates,
// limits and mode to the board's holding registers through the board's HAL
// ("modbus" + address). It is passive: the magnet group that owns the axis
// calls its operations and runs its acquisition; the unit runs its alarm
// pass, which raises "Not responding" for a silent board and spreads a quench
// to every other supply of the unit.
//
// A board the Modbus driver has lost reads as missing: "Current", "Voltage"
// and "Switch Current" are NaN, and the status word carries
// PSU_STATUS_NOT_RESPONDING besides the board's last word. Writes to it fail
// at once; every set operation tells whether the board took it. A board an
// update left in its boot loader counts as lost, with the alarm "Stays in
// its boot loader", until it answers as itself.
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNValue.h"
#include "VNPsuRegisters.h"

#include <QDir>
#include <QPointer>

#include <functional>
#include <limits>

namespace VNModel {

class VNAbstractSignal;
class VNValue;

// The millisecond clock of the magnet devices' timers (catch window, switch,
// relay and mode timers). Monotonic wall time unless a test installs model
// time.
class VNMagnetClock
{
public:
    static qint64 now();
    // Null restores the wall clock.
    static void set(std::function<qint64()> clock);
};

// The output relay: closed clamps the output.
enum OpenClosed_t { PSU_RELAY_CLOSED = 0, PSU_RELAY_OPEN = 1 };

// The magnet axes; the index into VNMagnetGroup::getAxisNames().
enum MagnetAxis_t : int { AXIS_NONE = 0, AXIS_X = 1, AXIS_Y = 2, AXIS_Z = 3, AXIS_S = 4 };

class VNMagnetPowerSupply : public VNAbstractDevice
{
    Q_OBJECT

public:
    // Status bit of a board that does not answer (the board's own bits are
    // 8 quench and 9 catch).
    static constexpr unsigned int PSU_STATUS_NOT_RESPONDING = 0x40000000u;

    VNMagnetPowerSupply(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                        const QString& file);
    ~VNMagnetPowerSupply() override;

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    void initializeDefaultProperties() override;
    void processAlarms(unsigned int status) override;
    void setPercentage(double percent) override;
    bool loadFinalizer() override;
    bool startCalibration() override { return false; }
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;
    // The whole 32-bit status word, so a status query shows quench and catch.
    unsigned int getStatus() override;

    // ---- Operations of the magnet group ------------------------------------------------
    // The target current, limited to +-current_limit. The setters are true
    // when the board took the value (or there is nothing to write).
    bool setCurrent(float amperes);
    void setVoltage(float volts);
    void incrementVoltage(float deltaVolts);
    float getLastVoltage() const { return m_lastVoltage; }
    // "Current" in amperes (0 without the signal); "Voltage" likewise.
    float getCurrent();
    float getVoltage();
    // Ramp and lead rates in A/min, clamped into the register range; the
    // transient time and both limits are sent again.
    bool setRate(double rate, double leadRate);
    bool setRelayState(OpenClosed_t state);
    // The relay as the board holds it: 0 closed, 1 open, -1 unknown.
    int getRelayState();
    bool setMode(__mps_opMode_e mode);
    unsigned int getMode();
    bool switchHeater(bool on);
    bool getHeaterDemand() const { return m_heaterDemand; }
    // The board holds the heater state on: it answers and its heater
    // register reads on. A board that answers again got the settings asked
    // of it meanwhile before it is read, so this tells that it took them.
    bool holdsHeaterState(bool on);
    void setAxis(MagnetAxis_t axis);
    bool isQuenched() const { return m_quenched; }
    bool isCaught();
    bool isNotResponding() const { return m_notResponding; }
    // The board answers (its HAL is active); true on a remote unit.
    bool isReachable() const;
    // The board has been read since the start: its readings are its own
    // (true on a remote unit or another HAL).
    bool hasBeenRead() const;
    bool attemptCommsRecovery();
    // The board was found restarted (and given its address back) since the
    // last call, and has been read since.
    bool takeBoardRestart();
    // The output current last read before the board was lost (NaN: none).
    float currentBeforeLoss() const { return m_currentBeforeLoss; }
    bool saveToDir(const QDir& dir);
    VNAbstractSignal* getSwitchCurrentSignal() const { return m_switchCurrent.data(); }
    VNAbstractSignal* getCurrentSignal() const { return m_currentSignal.data(); }
    VNAbstractSignal* getVoltageSignal() const { return m_voltageSignal.data(); }

    // The program's supplies' catch window (a catch counts once per window).
    static const int CATCH_WINDOW_MS = 2000;

    // Shows the readings as missing (NaN) until the board is read again.
    void markReadingsMissing();

public slots:
    void executeAcquisition() override;
    void setVoltageDamping(double henry);
    void writeCatchEnable(QString text);

private:
    void quenchAllMagnets();
    void resetServicedQuench();
    bool localHal() const;
    // Raises (serial not 0) or clears the alarm of a board at 127 that is
    // not this one.
    void noteStrayBoard(quint32 serial);
    bool writeRegister(int key, double value, int width);

    qint64 m_catchStart = -1;
    QPointer<VNValue> m_setPoint;
    QPointer<VNValue> m_setRate;
    QPointer<VNValue> m_leadRate;
    QPointer<VNValue> m_voltSetPoint;
    QPointer<VNValue> m_relay;
    QPointer<VNAbstractSignal> m_currentSignal;
    QPointer<VNAbstractSignal> m_dacSignal;
    QPointer<VNAbstractSignal> m_voltageSignal;
    QPointer<VNAbstractSignal> m_switchCurrent;
    bool m_quenched = false;
    bool m_quenchServiced = false;
    bool m_caught = false;
    bool m_heaterDemand = true;
    float m_lastVoltage = 0.0f;
    bool m_notResponding = false;
    bool m_bootLoaderAlarm = false;
    float m_currentBeforeLoss = std::numeric_limits<float>::quiet_NaN();
    QString m_strayAlarm;
};

} // namespace VNModel
