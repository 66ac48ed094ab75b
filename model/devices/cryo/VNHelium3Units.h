// The helium-3 unit types: devices without hardware of their own that hold a
// unit's insert parameters and own its state signal, which the unit's
// configuration scripts define.
//
// VNBrisel is the sorption insert (unit mode "Brisel"): the attribute file
// "brisel_cfg", the mode of the insert in "Brisel.State", the dump valve in
// "Brisel.Dump Valve". VNMorvelHe3 is the helium-3 stage of a dilution
// refrigerator (mode "MorvelHe3"): the file "MorvelHe3_cfg" and the on/off
// signal "MorvelHe3.State".
//
// One device per unit, made by getInstance. The instance maps are guarded by
// a lock of their own, so the screens and a unit's thread asking at the same
// time get one device.
#pragma once

#include "VNAbstractDevice.h"

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QStringList>

namespace VNModel {

class VNAbstractSignal;

// Attribute keys of "brisel_cfg".
extern const QString BRISEL_CONDENSE_MODE;          // "condense_mode"
extern const QString BRISEL_LOW_TEMP_THRES;         // "temp_threshold"
extern const QString BRISEL_MAX_TEMP;               // "max_temp"
extern const QString BRISEL_MAX_SORB_TEMP;          // "max_sorb_temp"
extern const QString BRISEL_USE_HE3_BELOW_THRES;    // "use_he3_below_threshold"
extern const QString BRISEL_SORB_GAS_LOW_SETPOINT;  // "sorb_gas_low_set_point"
extern const QString BRISEL_SORB_GAS_HIGH_SETPOINT; // "sorb_gas_high_set_point"
extern const QString BRISEL_STABILITY_THRES;        // "stability_threshold"
extern const QString BRISEL_SAMPLING_PERIOD;        // "sampling_period"
extern const QString BRISEL_POT_TARGET;             // "he3_pot_target"
extern const QString BRISEL_TEMP_SORB_BELOW;        // "temperature_sorb_below"
extern const QString BRISEL_TEMP_POT_ABOVE;         // "temperature_he3_pot_above"
extern const QString BRISEL_POT_TEMP_POS_ERROR;     // "pot_temp_pos_error"
extern const QString BRISEL_DEAD_TIME;              // "recondense_dead_time"
extern const QString BRISEL_TIMEOUT;                // "recondense_time_out"
extern const QString BRISEL_SORB_CON_TAR_TEMP;      // "sorb_condense_target_temp"
extern const QString BRISEL_RETRIES;                // "number_of_retries"
extern const QString BRISEL_FINAL_SORB_TEMP;        // "final_sorb_temp"
extern const QString BRISEL_SORB_HIGH_MODE_TEMP;    // "high_mode_sorb_temp"
extern const QString BRISEL_POT_RATE_BELOW;         // "pot_rate_below"
extern const QString BRISEL_SORB_GAS_INC;           // "sorb_gas_inc"
extern const QString BRISEL_LOW_TEMP_HYST;          // "low_temp_hyst"

class VNBrisel : public VNAbstractDevice
{
    Q_OBJECT

public:
    enum BriselMode_t { Shutdown = 0, LowTemp, HighTemp, Optimise, Condensing, ForcedCondense };
    // "Shutdown", "Low Temp", "High Temp", "Optimise", "Condensing", "F. Condense".
    static const QStringList BriselState;
    // The unit's device, made on first use; null (with a warning) for no unit.
    static VNBrisel* getInstance(VNAbstractUnit* unit);

    VNBrisel(VNAbstractUnit* unit, const QString& token);
    ~VNBrisel() override;

    // Binds the device to its file and signals; name is the unit's name for
    // a unit reached through an interface, else empty.
    using VNAbstractDevice::create;
    void create(const QString& name);
    void initializeDefaultProperties() override;
    // Writes mode (negative toggles between Shutdown and Low Temp); whether
    // the insert then runs.
    bool startStop(int mode) override;
    void setMode(int mode);
    void reconPressed() { startStop(Condensing); }
    void optimisePressed() { startStop(Optimise); }
    void configureScreen();
    VNAbstractSignal* getStateSignal() const { return m_state.data(); }

signals:
    void onShutdown(bool shutdown);

public slots:
    void onModeChanged(double mode);
    void switchDumpValve(bool open);

private:
    QPointer<VNAbstractSignal> m_state;
    QPointer<VNAbstractSignal> m_dumpValve;

    static QMutex ms_lock;
    static QMap<VNAbstractUnit*, VNBrisel*> m_instances;
};

class VNMorvelHe3 : public VNAbstractDevice
{
    Q_OBJECT

public:
    // The unit's live device; a destroyed one is replaced.
    static VNMorvelHe3* getInstance(VNAbstractUnit* unit);

    explicit VNMorvelHe3(VNAbstractUnit* unit);

    using VNAbstractDevice::create;
    void create(const QString& name);
    // Writes the state (negative toggles); whether the stage is then on.
    bool startStop(int mode) override;
    VNAbstractSignal* getStateSignal() const { return m_state.data(); }

signals:
    void onShutdown(bool shutdown);

public slots:
    void onModeChanged(double mode);

private:
    QPointer<VNAbstractSignal> m_state;

    static QMutex ms_lock;
    static QMap<VNAbstractUnit*, QPointer<VNMorvelHe3>> m_instances;
};

} // namespace VNModel
