// The control loop of one temperature or pressure sensor (UID: the sensor's
// UID followed by ".loop", for example MB1.T1.loop).
//
// The loop pairs its sensor with at most one heater output and at most one
// gas-flow device. In every acquisition pass of the sensor it drives the
// heater from a PID term on the set point (heater in "Auto") or holds the
// manual heater percentage ("Manual"), drives the gas flow, takes P, I and D
// from a PID table when asked, lets the set point follow a sweep table, and
// enforces the hot and cold limits and an optional cut-off signal.
//
// Its configuration is an attribute set kept in the file "control_<index>"
// beside the sensor's file. The loop is a device of the unit but not in the
// device registry: it runs only inside its sensor's pass.
//
// Safety rules of a pass:
//   - while the hot limit is tripped the heater gets 0 % and nothing else,
//     its demand ("heat_percent") reads 0, a manual demand is resumed on
//     release; each trip and release is logged and sets or clears the
//     loop's status bit;
//   - a reading that its sensor flags as out of range still trips the
//     limits, but the automatic outputs hold 0 % until it is back;
//   - a process value that is missing or not finite, or a set point, P, I or
//     D that is not finite, never enters the PID state: the automatic
//     outputs go to 0 % for that pass (manual outputs stay), with one warning
//     per episode, and the next good pass starts again from the outputs;
//   - a hot or cold limit clipped to the end of the process value's range
//     trips at that end (a calibrated reading holds there);
//   - while another loop of the unit has tripped its hot limit with the
//     action "AOFF", every loop keeps its heater at 0 %.
//
// Threads: the pass runs in the unit thread under the loop's device mutex,
// which it only tries (a pass that does not get it within its time-out is
// skipped, and the time-out logged). Slots that change loop state (modes,
// manual outputs, pairing, the cut-off, the end of a sweep) run their work
// under the same mutex, so a change and a pass never overlap; the mode
// (Manual or Auto) is read under it, by the pass and by the slots alike.
// The pass holds the mutex and waits for the value locks of the loop's
// signals, so no thread waits for the mutex while it holds a value lock: a
// slot reached as a value publishes (the manual heat percentage, the heater
// mode that a manual value switches to Manual) runs its work once its thread
// has let go of its value locks (MutexTryLocker::afterValueLocks), before the
// set returns. Table files are read, and the loop's file written, outside the
// mutex: a PID table is read into a spare structure that takes the place of
// the one in use under the mutex.
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNProfileStructure.h"

#include <QDir>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <limits>

namespace VNModel {

class VNAbstractSignal;
class VNHeaterController;
class VNProfileStructure;
class VNValue;

enum ManualAuto_t { MANUAL = 0, AUTO = 1 };

class VNControlLoopCfg : public VNAbstractDevice
{
    Q_OBJECT

public:
    VNControlLoopCfg(int index, const QDir& dir, VNAbstractDevice* sensor);
    ~VNControlLoopCfg() override;

    // A new loop for the sensor, its file in dir (made when missing).
    static VNControlLoopCfg* loadControlLoop(const QDir& dir, VNAbstractDevice* sensor);

    static const QStringList ms_shortSweep;      // "FIX", "SWP"
    static const QStringList ms_hotLimitActions; // "HOFF", "AOFF"

    QString getUID(bool withUnit) override;
    QString getDeviceUID() override;
    VNAbstractDevice* getSensor() const { return m_sensor.data(); }

    // ---- Pairing -------------------------------------------------------------------------
    bool setHeater(VNAbstractDevice* heater);
    bool setHeaterUID(const QString& name);
    bool setGasFlow(VNAbstractDevice* flow);
    bool setFlowUID(const QString& name);
    void setSensorUID(const QString& name);
    VNAbstractDevice* getHeater();
    // The heater linked now, without resolving "heater_uid".
    // The paired heater as other threads' devices ask for it (a sensor's
    // pass, the panel's channels): guarded, unlike the loop's own reads under
    // its device lock.
    VNAbstractDevice* pairedHeater() const;
    VNAbstractDevice* pairedFlow() const;
    VNAbstractDevice* getGasFlow();
    VNAbstractDevice* getGasFlowCL();
    QString getHeaterUID();
    QString getFlowUID();
    QString getSensorUID();
    double getGasFlowValueCL();

    // ---- Modes and outputs ------------------------------------------------------------------
    void setHeaterMode(ManualAuto_t mode);
    void setPIDMode(ManualAuto_t mode);
    void setFlowMode(ManualAuto_t mode);
    void setFlowPercent(float percent);
    void configureDevices();
    // One control pass; null means the sensor has no process value now.
    void executeControlLoop(VNAbstractSignal* processValue);
    // Whether a change of the attribute is kept in the loop's file: not the
    // manual outputs, which every start sets to 0 % (in Manual).
    static bool keptInFile(const QString& key);
    // The loop's file, written without the loop's lock: its attributes are
    // all made when it is built, none comes or goes later.
    bool saveToFile(const QString& path) override;
    using VNAbstractDevice::saveToFile;
    float getMaxTemperature();
    float getMinTemperature();
    bool isHeaterAuto();
    bool isFlowAuto();

    // ---- Sweep and tables ---------------------------------------------------------------------
    // Whether the loop has no set point to show: none given yet, or a sweep
    // that waits for the first reading to start from (the set point still
    // holds its table's value, which the loop does not act on).
    bool setPointPending() const;
    void runSweep();
    void stopSweep();
    bool updateSweepTable(const QString& file);
    void updatePidTable(const QString& name);
    void updateHeaterTargetTable(const QString& file);
    void loadPidTable();
    void updatePIDValues(float setPoint);
    // The path of a table name inside its directory of the unit's database;
    // empty when the name is not a plain file name.
    QString tablePath(const QString& directory, const QString& name) const;
    // Whether a table name is a plain file name (no path, no "..", no
    // control character).
    static bool isTableName(const QString& name);
    // Names the PID table ("pid_table"), sweep table ("sweep_table") or
    // target-heater table ("tht_file"): a plain file name of its directory,
    // or "None". A remote unit's loop first sends the file, when it has it,
    // to the instrument, and names it again through "None" when the name is
    // the same, so the instrument reloads it. The attribute write's result;
    // -1 for a refused name or a file that could not be sent.
    int setTableName(const QString& key, const QString& name);

    // ---- Limits ------------------------------------------------------------------------------------
    void checkHotLimit(VNAbstractSignal* pv);
    void checkColdLimit(VNAbstractSignal* pv);
    // Status bits of a tripped limit ("Hot Limit", "Cold Limit").
    static constexpr unsigned int HotLimitBit = 0x1u;
    static constexpr unsigned int ColdLimitBit = 0x2u;
    unsigned int getStatus() override;
    bool isHotLimitTripped() const { return m_hotLimitTripped; }
    bool isHotLimitAllOff() const { return m_hotLimitAllOff; }
    bool isColdLimitTripped() const { return m_coldLimitTripped; }
    // Set by the unit's tick before the devices' passes.
    void setAllHeatersOff(bool on) { m_allHeatersOff = on; }
    bool getAllHeatersOff() const { return m_allHeatersOff; }
    void setAllFlowsOff(bool on) { m_allFlowsOff = on; }

    float calculateGasFlow(VNAbstractSignal* pv);

    // ---- State, for the screens and the tests ----------------------------------------------------
    float getErrorTerm() const { return m_errorTerm; }
    float getIntegralTerm() const { return m_integralTerm; }
    float getDerivativeTerm() const { return m_derivativeTerm; }
    double getTimeStepMs();
    VNAbstractSignal* getSetPoint() const { return m_setPoint.data(); }
    VNAbstractSignal* getHeatOutput() const { return m_heatOutput.data(); }
    VNAbstractSignal* getFlowOutput() const { return m_flowOutput.data(); }
    VNAbstractSignal* getControlPoint() const { return m_controlPoint.data(); }
    VNProfileStructure* getPidStructure() const { return m_pidTable.data(); }
    // Whether the last pass ran without a usable process value.
    bool isStarved() const { return m_starved; }

    // Pure PID arithmetic of one pass (error, integrator, derivative state in
    // and out); the loop's pass and the benchmark share it. Returns u.
    struct PidState {
        float error = 0;
        float integral = 0;
        float derivative = 0;
        float previous = 0;
    };
    static float pidStep(PidState& state, float sp, float pv, float p, float i, float d, double timeStepMs);

signals:
    void pidLoopEnd();

public slots:
    void setHeat(double percent);
    void setHeaterMode(bool active);
    void setSweepEnd(bool active, int elapsed);
    void setMaxTemperature(QString text);
    void setMaxTempAction(QString text);
    void setMinTemperature(QString text);
    void configureSignals() override;

private slots:
    void configureNickname(QString) override {}
    void configureHeaterUID(QString name);
    void configureFlowUID(QString name);
    void configureHeaterMode(double mode);
    void configureFlowMode(double mode);
    void configureHeat(double percent);
    void configureFlow(double percent);
    void configureCutoff(QString name);
    void configureSweepTable(QString file);
    void configureTHTable(QString file);
    void configurePIDTable(QString file);
    void verifyTableName(QString key, QString oldName, QString name, bool* cancel);
    void sensorNicknameChanged(QString nickname);

protected:
    void initializeDefaultProperties() override;
    // The loop of a remote unit's sensor: attributes bound to the
    // instrument's loop and limit nodes (S sensor, A attribute set, U and u
    // the units' name and abbreviation).
    void initializeRemoteProperties(const QString& S, const QString& A, const QString& U, const QString& u);
    VNAbstractSignal* createSignal(const QString& name, const QString& format, const QString& equation,
                                   bool visible, const QString& halCommand) override;

private:
    // Runs work under the loop's lock, waiting for it, once the calling
    // thread holds no value lock (at once when it holds none), and then
    // afterwards without the lock; what names the work in a lock report.
    void underLoopLock(const char* what, std::function<void()> work, std::function<void()> afterwards = nullptr);
    // Reads a PID table file into the spare structure, outside the loop's
    // lock; true when it was read.
    bool readPidTable(const QString& path);
    float updatePidTerm(float pv);
    // Takes the PID values, prepares the state and gives the automatic
    // output in percent; false while the hot limit holds the output off.
    bool automaticPercent(float sp, double& percent);
    void preloadIntegrator(double percent);
    void resetControlLoopHeaterState();
    void resetControlLoopGasFlowState();
    // Sets the paired heater, then the gas flow, to percent (those present).
    void setHeaterOutput(double percent);
    void setFlowOutput(double percent);
    // The set of values of one pass is usable: finite pv, set point, P, I, D.
    bool passInputsUsable(VNAbstractSignal* pv);
    // Automatic outputs to 0 % for a pass without a reading to act on; the
    // next good pass starts again from the outputs.
    void holdAutomaticOutputs(bool heaterAuto, bool flowAuto);
    // A tripped limit holds the gas flow at 0 %.
    bool flowHeldOff() const;
    // The process value's full range, narrowed to its calibration span.
    void effectiveLimits(VNAbstractSignal* pv, float& hot, bool& hotClipped, float& cold, bool& coldClipped);
    void pairDevice(QPointer<VNAbstractDevice>& link, VNAbstractDevice* device, bool flow);
    // Whether device stands in the unit's heater list (flow: its gas-flow
    // list), the lists "heater_uid" and "flow_uid" take; logs a refusal.
    bool pairable(VNAbstractDevice* device, bool flow);
    // Raises (or clears) the alarm of a hot (or cold) limit that the loop's
    // file gave as no value it could take.
    void unreadableLimitAlarm(bool hot, bool raise);
    // The slots of "heater_uid" and "flow_uid": links the named device (or
    // none for "None") without writing the attribute back.
    void pairByName(bool flow, const QString& name);
    // Loads a table file into the signal's calibration profile; false (no
    // profile left) unless the file gave at least one point.
    static bool loadTable(VNAbstractSignal* signal, const QString& path, VNProfileStructure* structure);
    // The storage directory of a table attribute; empty for other keys.
    static QString tableDirectory(const QString& key);
    // Sends a remote loop's table file to the instrument, under the same
    // directory there; true when there is nothing to send.
    bool uploadTable(const QString& directory, const QString& name);
    void releaseFlow();
    // Raises or clears a limit alarm for this loop (not without a unit).
    void limitAlarm(const QString& text, bool raise);
    double signalValue(VNAbstractSignal* signal, double deflt = 0.0);
    // The set point's value; NaN while it has none (not given yet).
    double setPointValue();
    double heatPercentValue();
    double flowPercentValue();
    QString attributeName(const QString& key);
    QString primaryName();

    QPointer<VNAbstractDevice> m_sensor;
    QPointer<VNAbstractDevice> m_heater;
    // Held while a pairing link changes and while pairedHeater() or
    // pairedFlow() reads it.
    mutable QMutex m_linkLock;
    QPointer<VNAbstractDevice> m_gasFlow;
    QPointer<VNAbstractSignal> m_setPoint;
    QPointer<VNAbstractSignal> m_controlPoint;
    QPointer<VNAbstractSignal> m_heatPercent;
    QPointer<VNAbstractSignal> m_flowPercent;
    QPointer<VNAbstractSignal> m_heatOutput;
    QPointer<VNAbstractSignal> m_flowOutput;
    QPointer<VNAbstractSignal> m_proportional;
    QPointer<VNAbstractSignal> m_integral;
    QPointer<VNAbstractSignal> m_derivative;
    QPointer<VNAbstractSignal> m_cutoff;
    QPointer<VNProfileStructure> m_pidTable;
    // The structure the next PID table file is read into (main thread only).
    QPointer<VNProfileStructure> m_pidSpare;

    double m_heartbeatMs = 1000.0;
    float m_errorTerm = 0;
    float m_integralTerm = 0;
    float m_derivativeTerm = 0;
    float m_processValue = 0;
    // Whether m_processValue holds a reading (none before the sensor's
    // first): without one, the integrator preload keeps the output it is
    // given and a sweep waits for the reading (or starts at the set point).
    std::atomic<bool> m_hasProcessValue{false};
    std::atomic<bool> m_sweepAwaitsReading{false};
    std::atomic<bool> m_hotLimitUnreadable{false};
    std::atomic<bool> m_coldLimitUnreadable{false};
    float m_previousValue = 0;
    std::atomic<float> m_maxTemperature{1000};
    std::atomic<float> m_minTemperature{0};
    float m_iStateGas = 0;
    float m_lastFlow = 0;
    // Set up by getGasFlowCL() on any thread, read by the pass.
    std::atomic<float> m_flowCoefficient{1.0f};
    bool m_heaterStateReady = false;
    bool m_flowStateReady = false;
    bool m_skipNextPass = false;
    int m_hotLimitCount = 0;
    bool m_hotLimitTripped = false;
    std::atomic<bool> m_hotLimitAllOff{false};
    std::atomic<bool> m_allHeatersOff{false};
    std::atomic<bool> m_allFlowsOff{false};
    int m_coldLimitCount = 0;
    bool m_coldLimitTripped = false;
    bool m_starved = false;
    // The sensor's reading is out of range: automatic outputs held at 0.
    bool m_readingHeld = false;
    // In Auto without a set point: automatic outputs held at 0.
    bool m_noSetPoint = false;
    std::atomic<bool> m_sweepRunning{false};
    bool m_heaterAutoFlag = false;
    bool m_flowAutoFlag = false;
};

} // namespace VNModel
