// Magnet group: one magnet axis (X, Y, Z or the shim axis S) driven by one or
// more magnet power supplies arranged in parallel, in series or as a matrix
// (device letter "V", UID "GRP" + the axis letter).
//
// The group has no hardware of its own. Each unit tick runs its pass: it
// reads every supply, watches for silent boards, evaluates the safety
// sensor, keeps series and matrix slaves at their share of the voltage,
// checks relays, catch and quench, and advances the ramp state machine,
// which writes targets, rates and modes to the supplies. Requests arrive by
// writing the "Mode" (ramp action) and "Switch" (switch heater) signals, or
// through the slots; they take the group's device mutex, so a request never
// interleaves with a pass.
//
// Failures: a supply whose board does not answer makes the group raise
// "Slave failure" and set MAGNET_STATUS_SLAVE_FAILURE; the driver asks every
// lost board again each cycle, a single lost one also gets one bounded
// recovery step per pass (a look at 127), two or more lost run the
// fail-safe, and once all answer again the ramp under way is re-issued with
// catch. A supply whose board restarted (found at 127) while its partners
// carry current raises "Output reset by a restart" until the user holds or
// ramps the group again. The persistent current is never guessed: a switch
// stored open takes it from the leads' first readings as it closes at
// start-up, and whatever leaves it untold (a stored value that is no current
// within +-current_limit, the leads moving or unread while the switch
// closes) makes it unknown, saved as such, until the switch opens again;
// nothing opens the switch meanwhile. While a supply reports a quench
// no ramp, target or mode goes to any supply from the state machine (the
// others are put in quench mode). Opening or closing the switch while the
// leads ramp holds the supplies first.
//
// Rates: a ramp never goes faster than the ramp-rate limit table allows for
// the present kind of ramp and output current; supplies side by side get
// their share. A rate that is not a finite number of 0 or more is never
// sent: the ramp holds with a warning.
#pragma once

#include "VNAbstractDevice.h"
#include "VNMagnetPowerSupply.h"
#include "VNRampRateItemTableModel.h"

#include <QDir>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <limits>

namespace VNModel {

class VNAbstractSignal;
class VNControlLoopCfg;
class VNValue;

enum GroupArrangement_t { ARRANGE_PARALLEL = 0, ARRANGE_SERIES = 1, ARRANGE_MATRIX = 2 };

extern const QString SERIES_MODE_TYPE;        // "Series"
extern const QString PARALLEL_MODE_TYPE;      // "Parallel"
extern const QString DEFAULT_PSU_TEMP_LIMIT;  // "999.0"
extern const QString DEFAULT_PSU_LVL_LIMIT;   // "0"
extern const QString DEFAULT_MAGNET_RUN_MODE; // "HOLD"
extern const QString VECT_ROT_TYPE;           // "Vector Rotate"
extern const QString SHIMMED_TYPE;            // "Shimmed Mag."
extern const QString SHIMPSU_TYPE;            // "Shim PSU"

// A millisecond stopwatch on the magnet clock; not started until restarted.
// The unit's thread (or a remote command's) restarts it while the panel
// reads it: the start time is one atomic value.
class VNMagnetStopwatch
{
public:
    VNMagnetStopwatch() = default;
    VNMagnetStopwatch(const VNMagnetStopwatch& other) : m_start(other.m_start.load(std::memory_order_relaxed)) {}
    VNMagnetStopwatch& operator=(const VNMagnetStopwatch& other)
    {
        m_start.store(other.m_start.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    void restart() { m_start.store(VNMagnetClock::now(), std::memory_order_relaxed); }
    bool isValid() const { return m_start.load(std::memory_order_relaxed) >= 0; }
    // Milliseconds since the last restart; 0 before the first.
    qint64 elapsed() const
    {
        const qint64 start = m_start.load(std::memory_order_relaxed);
        return start < 0 ? 0 : VNMagnetClock::now() - start;
    }

private:
    std::atomic<qint64> m_start{-1};
};

class VNMagnetGroup : public VNAbstractDevice
{
    Q_OBJECT

public:
    // Ramp actions, the values of "Mode".
    enum Action_t {
        ACT_HOLD = 0, ACT_RTOZ = 1, ACT_RTOS = 2, ACT_RTOF = 3, ACT_CLMP = 4,
        ACT_CATCH = 5, ACT_QNCH = 6, ACT_SWON = 7, ACT_SWOF = 8
    };
    // States of the ramp state machine: 0..4 requests, 5..9 running.
    enum State_t {
        ST_HOLD_REQ = 0, ST_ZERO_REQ = 1, ST_CATCH_REQ = 2, ST_SET_REQ = 3, ST_FIELD_REQ = 4,
        ST_TO_SET = 5, ST_CATCHING = 6, ST_TO_ZERO = 7, ST_TO_FIELD = 8, ST_HOLDING = 9
    };

    // Status bit of the group while a supply does not answer.
    static constexpr unsigned int MAGNET_STATUS_SLAVE_FAILURE = 0x20000000u;

    static const QStringList ms_Modes;
    static const QStringList ms_modeTypes;
    static const QStringList ms_outputConfigTypes;
    static const QStringList ms_shortOutputConfigTypes;
    static const QStringList ms_configTypes;
    static const QStringList ms_displayModes;

    VNMagnetGroup(VNAbstractUnit* unit, MagnetAxis_t axis, int index, const QString& typeWord, const QString& flag);
    VNMagnetGroup(VNAbstractUnit* unit, const QString& uid, VNHalInterface* hal, const QString& file, int index,
                  const QString& typeWord, const QString& flag);
    ~VNMagnetGroup() override;

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);
    // The mirror of a remote instrument's magnet group ("GRPZ") or supply
    // ("PSU.M1") on the remote unit's comms HAL, from its fetched file; null
    // for another identifier.
    static VNAbstractDevice* createRemoteMirror(VNAbstractUnit* unit, VNHalInterface* hal, const QString& uid,
                                                const QString& file);
    // Every mirrored supply of the unit into the mirrored group its "axis"
    // names, at its "row".
    static void assembleRemoteMirrors(VNAbstractUnit* unit);

    void initializeDefaultProperties() override;
    void configureSignals() override;
    void processAlarms(unsigned int mask) override;
    virtual double getSwitchTimeLimit();
    virtual void setActiveHeater(VNAbstractDevice* device);
    virtual void processGroupMode();

    // ---- Axis names ------------------------------------------------------------------------
    static const QStringList& getAxisNames();  // "None", "X axis", "Y axis", "Z axis", "S axis"
    static const QStringList& getAxisUIDs();   // "GRPN", "GRPX", "GRPY", "GRPZ", "GRPS"
    static int getAxisIndex(const QString& text);
    MagnetAxis_t getAxis() const { return m_axis; }

    // ---- Supplies --------------------------------------------------------------------------
    void addPSU(VNMagnetPowerSupply* psu, int row);
    void removePSU(VNMagnetPowerSupply* psu);
    bool hasPSU(VNMagnetPowerSupply* psu);
    void removePSU(const QString& uid);
    void setPsu(const QString& uid, int row, int column);
    void clearList();
    VNMagnetPowerSupply* getPsu(int row, int column) const;
    VNMagnetPowerSupply* getMaster() const;
    int numberPSU() const;
    bool isValid() const { return numberPSU() > 0; }
    int numberRows() const;
    int numberColumns() const;
    // Copies of the rows, made under the rows' lock: every supply, first
    // row first; the first row; each row.
    QList<VNMagnetPowerSupply*> allSupplies() const;
    QList<VNMagnetPowerSupply*> firstRow() const;
    QList<QList<VNMagnetPowerSupply*>> rows() const;
    void arrangeSupplies(int arrangement);
    int getArrangement() const { return m_arrangement; }

    // ---- Ramp ------------------------------------------------------------------------------
    bool isHolding();
    // False when a supply did not take its part (or nothing may be sent).
    bool setTargetAndRate(double target, bool catchMode);
    float getRate();
    float getRateLimit();
    float getLeadRateLimit();
    void setLimitSpeed(bool fast);
    void updatePersistentCurrent();
    void setCurrent(float current);
    void setVoltage(float voltage);
    int getState() const { return m_state; }
    RRLimits_t getRateType() const { return m_rateType; }
    float getLastRate() const { return m_lastRate; }
    VNRampRateItemTableModel* getRampRateTable() { return &m_rateTable; }
    double getCurrentEpsilon() const { return m_currentEpsilon; }
    double getVoltageEpsilon() const { return m_voltageEpsilon; }

    // ---- Switch heater -----------------------------------------------------------------------
    bool checkHeaterIsOn();
    // Not ready while the demand and the state differ, or the switch moves.
    bool switchNotReady();
    // The switch moves: a board has not yet shown the last change of the
    // heater, or the switch's on or off time since then has not passed.
    bool switchMoving();
    // Every board the heater demand goes to: the heater supply first, then
    // the group's supplies.
    QList<VNMagnetPowerSupply*> heaterBoards() const;
    // A board has not yet shown the heater's last change.
    bool heaterUnconfirmed() const { return m_heaterUnconfirmed; }
    // The persistent current cannot be told: the leads moved away from
    // where they stood at the heater's change while the switch was moving,
    // the switch closed while they could not be read, the group file held
    // no current within +-current_limit (or "unknown"), or a supply did not
    // answer when a switch stored open closed at start-up. "Magnet Current"
    // is NaN, with the alarm, until the switch is opened again. Also true
    // while a switch stored open waits for the leads' first readings.
    bool persistentCurrentUnknown() const { return m_persistentUnknown || m_persistentFromLeads; }
    int getSwitchTime();
    bool falseSwitchState() { return false; }
    int getSwitchOnPasses() const { return m_switchOnPasses; }
    VNMagnetPowerSupply* getHeaterSupply() const { return m_heaterPsu.data(); }
    // Whether something drives the switch heater: a heater supply or a
    // temperature control loop. A local group without one keeps its demand on.
    bool hasSwitchHeater() const;
    // The control loop of the temperature sensor that heater_psu names, or null.
    VNControlLoopCfg* getHeaterLoop() const;
    // Whether heater_psu may name this: a magnet supply of the group's unit
    // (its UID or nickname as it stands), or a temperature sensor of the
    // unit with a control loop.
    bool isHeaterSource(const QString& name);
    // The group's file holds its state as it is now (written again to find
    // out): false when it cannot be written (a full disk), with a log line
    // naming what is refused.
    bool canRecord(const char* what);
    // A record the next start relies on (the switch, the persistent current)
    // could not be written: an alarm stays until it is.
    bool recordPending() const { return m_recordPending; }

    // ---- Protection ----------------------------------------------------------------------------
    bool isQuenched();
    bool isCaughtGroup();
    void checkQuench();
    void checkCatch();
    void performFailsafe();
    bool setRelayState(OpenClosed_t state);
    OpenClosed_t getRelayState();
    void checkRelayState();
    QString getSafetySensor();
    bool isClamped() const { return m_clamped; }
    // A supply reports a quench, or the quench is still latched.
    bool isQuenchActive() const { return m_quenched || m_quenchLatched; }
    // Supplies whose boards do not answer.
    int unreachableSupplies() const;
    // The supplies move the leads: a ramp is requested or under way, or a
    // first-row supply is in ramp mode.
    bool leadsRamping();
    bool isQuenchLatched() const { return m_quenchLatched; }
    float getQuenchCurrent() const { return m_quenchCurrent; }
    void trackMasterVoltage();

    // ---- Files -----------------------------------------------------------------------------------
    void loadGroup();
    void loadGroup(const QDir& dir);
    // From now until loadGroup() has read the group's file nothing of the
    // group's (defaults, heater demand) reaches its supplies: the unit calls
    // this before it adds the supplies at start-up, and loadGroup() then
    // gives each board the stored settings.
    void holdSupplySettings() { m_settingsHeld = true; }
    void saveGroup();
    void saveGroup(const QDir& dir);
    bool loadRateLimits();
    void autoDetectInductance();
    void setMagnetType(const QString& type);
    void setRateLimitsFilename(const QString& name);
    QDir getGroupDir() const { return m_groupDir; }
    QString getGroupFile() const { return m_groupDir.filePath(m_fileName); }

    // The text a device file holds for key ("key=text" lines, the last one
    // counts); false when the file has no such line.
    static bool storedText(const QString& path, const QString& key, QString* text);

    // The signals of the group (null when missing).
    VNAbstractSignal* signal(const QString& name) { return ownSignal(this, name); }
    // A signal of the device itself by its own name, or null.
    static VNAbstractSignal* ownSignal(VNAbstractDevice* device, const QString& name);

signals:
    void acquisitionComplete();
    void modeChanged();
    void clamped(bool on);
    void rateLimitExceeded(bool exceeded);
    void quenched(bool quenched, bool caught);
    void heaterStateChanged(bool demandOn, bool actualOn);

public slots:
    void executeAcquisition() override;
    void rampToSetPoint();
    void rampToZero();
    void rampToField();
    void setHold();
    void setClamp();
    void setHeater(bool on);
    void configureOutputType(QString text);
    void configureVoltTransientTime(int ms);
    void configureInductance(QString text);
    void configureConversionFactor(QString text);
    void configureVoltLimit(double volts);
    void configureCurrentLimit(double amperes);
    void configurePolarity(QString text);
    void configureHeaterPSU(QString uid);
    void configureHeaterCurrent(double milliamperes);
    void configureSafety(QString uid);
    void configureSafetyLimit(double value);
    void configureMonitorOutput(QString name);
    void configureCatch(int enable);
    void catchEnableChanged(double enable) { configureCatch(int(enable)); }
    void transientTimeChanged(double ms) { configureVoltTransientTime(int(ms)); }
    void configureCurrentEpsilon(double x);
    void configureVoltageEpsilon(double x);
    void changeRunMode(double action);
    void changeHeaterMode(double demand);
    void changeSetPoint(double);
    void saveMagnets(QDir dir);

protected:
    void construct();
    double sig(const char* name, double fallback = 0.0);
    VNAbstractSignal* sigPtr(const char* name);
    void setMode(double action);  // "Mode" through setNewValue
    void applyRateType();
    // Each pass: starts the switch's wait once every heater board shows
    // the demanded state (see switchMoving).
    void confirmHeaterState();
    void raiseAlarm(const QString& uid, const QString& text);
    // The first-row supplies (or the master of a series) hold.
    void holdSupplies();
    // Where the leads stood at the heater's last change (see
    // m_leadsAtSwitchChange), taken from leads when they were not read then.
    double leadsAtSwitchChange(double leads);
    // Supplies whose boards restarted: an alarm for each that came back
    // with its output reset while its partners carry current.
    void checkRestartedSupplies();
    // The user holds or ramps: the restart alarms are cleared.
    void acknowledgeRestarts();
    void restoreAlarm(const QString& uid, const QString& text);
    // The persistent current becomes unknown: NaN, the alarm (raised in the
    // pass), a log line with why, and the group file says so.
    void markPersistentUnknown(const QString& why);
    // The alarm follows m_persistentUnknown (the pass raises what the load
    // set, when the alarm receiver exists).
    void followUnknownAlarm();
    // Writes the group's file; one that fails leaves the record pending
    // (see m_recordPending). recordAgain() retries it from the pass.
    bool saveRecord();
    void recordAgain();
    // At load: the stored persistent current, checked (see
    // persistentCurrentUnknown), and a switch stored open.
    void loadPersistentCurrent(bool storedOpen);
    // Every supply answers and has been read since the start.
    bool suppliesRead() const;
    bool safetyConditionHolds();
    QString fullName(const char* name);
    // "DEV:" UID path for a group of a remote unit, else empty.
    QString remoteKey(const char* path);
    void addExtraKey(VNAbstractSignal* s, const char* path);

    MagnetAxis_t m_axis = AXIS_NONE;
    QDir m_groupDir;
    QString m_fileName;
    // The supply rows change under the group's lock and m_rowsLock; the
    // pass, which holds the group's lock, reads them in place, through
    // const access only: a non-const begin(), first() or [] would detach a
    // list that a reader's copy shares, writing it under that reader. Any other
    // reader (screens, commands, the thread that pairs supplies with groups)
    // takes a copy under m_rowsLock, which is held across no call.
    QList<VNMagnetPowerSupply*> m_firstRow;
    QList<QList<VNMagnetPowerSupply*>*> m_rows;  // entry 0 is &m_firstRow
    mutable QMutex m_rowsLock;
    std::atomic<int> m_arrangement{ARRANGE_PARALLEL};  // read by screens and commands without the lock
    VNRampRateItemTableModel m_rateTable;
    double m_risingL = 0;
    double m_fallingL = 0;
    QPointer<VNAbstractDevice> m_activeHeater;

    std::atomic<int> m_state{ST_HOLDING};  // read by the screens without the lock
    float m_lastRate = 0;
    RRLimits_t m_rateType = RRL_LRMZ;
    bool m_fast = true;
    double m_currentEpsilon = 0.1;
    double m_voltageEpsilon = 0.005;
    VNMagnetStopwatch m_modeTimer;

    QPointer<VNMagnetPowerSupply> m_heaterPsu;
    QPointer<VNControlLoopCfg> m_heaterLoop;
    bool m_heaterOutput = false;
    VNMagnetStopwatch m_switchTimer;
    std::atomic<bool> m_heaterUnconfirmed{false};  // see switchMoving(); read by the parsers
    std::atomic<bool> m_persistentUnknown{false};
    // The switch was stored open: the magnet carries what the leads carry
    // when it closes at start-up, taken from their first readings.
    std::atomic<bool> m_persistentFromLeads{false};
    bool m_unknownAlarm = false;  // "Persistent current unknown" is raised
    // The group's file could not take the switch or the persistent current:
    // written again each few seconds, with the alarm, until it is.
    std::atomic<bool> m_recordPending{false};
    bool m_recordAlarm = false;
    VNMagnetStopwatch m_recordRetry;
    // A heater supply (or loop) was taken away while the unit ran: the
    // demand is no longer held on, the switches stay as they are.
    bool m_heaterRemoved = false;
    double m_lastKnownPersistent = 0.0;  // the last persistent current known
    // Where the leads stood at the heater's last change, or last while the
    // switch read open (NaN: taken from their first reading after it).
    double m_leadsAtSwitchChange = std::numeric_limits<double>::quiet_NaN();
    int m_switchOnPasses = 0;

    std::atomic<bool> m_clamped{true};
    std::atomic<bool> m_quenched{false};  // read by the parsers and screens without the lock
    bool m_caught = false;
    std::atomic<bool> m_quenchLatched{false};
    float m_quenchCurrent = 0;
    bool m_catch = false;
    VNMagnetStopwatch m_relayTimer;
    QPointer<VNAbstractDevice> m_safetyDevice;
    double m_temperatureLimit = 999.0;
    double m_levelLimit = 0.0;
    QPointer<VNAbstractSignal> m_onIndicator;
    bool m_safetyAlarm = false;
    int m_failedCount = 0;
    bool m_slaveFailure = false;
    bool m_redistribute = false;   // re-issue the ramp once every supply answers
    bool m_rateWarned = false;
    bool m_settingsHeld = false;  // see holdSupplySettings()
    QList<QPointer<VNMagnetPowerSupply>> m_restartPending;  // see checkRestartedSupplies()
    QStringList m_restartAlarms;  // UIDs of the supplies named

    QPointer<VNValue> m_switchOnTime;
    QPointer<VNValue> m_switchOffTime;
    QPointer<VNValue> m_inductance;
    QPointer<VNValue> m_switchIntelligence;
    QPointer<VNValue> m_catchEnable;
    QPointer<VNValue> m_leadResistance;
};

} // namespace VNModel
