// Shim power supply (device letter "W", the magnet group of the shim axis,
// UID "GRPS"): one supply whose leads are connected to up to twelve
// superconducting shims, one at a time, by opening that shim's persistent
// switch (its switch controller, letter "S").
//
// The magnet-group base still ramps the output (set point, rate, hold,
// clamp, the ramp-rate limit table). This class adds the supply's mode, the
// requests that select a mode, a group of shims or a single shim, the
// per-shim records, and the sequences that its tick runs one step at a time:
// RAMP, CYCL and CLEAR walk the shims of a group (or of all groups) in
// sequence order, LATCH holds one shim's switch open, and a dump brings
// every shim to zero, started by request or automatically when the main
// magnet's switch (the Z group's "Switch") opens.
//
// Requests come as writes of the request signals ("Shim Mode Req", "Shim
// Group Req", "Selected Shim") or as direct calls of their slots, in any
// thread; the slots store atomics that the tick reads at its next pass. The
// tick runs under the group's device mutex; a rebuild of the records takes
// the same mutex, so the tick never sees half a rebuild.
#pragma once

#include "VNMagnetGroup.h"
#include "VNModelTimer.h"
#include "VNShimTypes.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

#include <atomic>

namespace VNModel {

class VNSwitchController;

extern const QString SPSU_ACT_SHIM;              // "Active Shim"
extern const QString SPSU_SEL_SHIM;              // "Selected Shim"
extern const QString SPSU_ACT_MODE;              // "Shim Mode"
extern const QString SPSU_REQ_MODE;              // "Shim Mode Req"
extern const QString SPSU_REQ_GRP;               // "Shim Group Req"
extern const QString DEFAULT_SPSU_CURRENT_LIMIT; // "25.0"

class VNShimPsuGroup : public VNMagnetGroup
{
    Q_OBJECT

public:
    VNShimPsuGroup(VNAbstractUnit* unit, const QString& uid, VNHalInterface* hal, const QString& file);
    VNShimPsuGroup(VNAbstractUnit* unit, MagnetAxis_t axis);
    ~VNShimPsuGroup() override;

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    void initializeDefaultProperties() override;
    void configureSignals() override;
    void processGroupMode() override;
    // The requests of the shim supply on the PSU branch ("RSEQ", "SGRP").
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;

    // ---- Modes and requests ------------------------------------------------------------
    VNShimPsuMode getShimPsuMode() const { return VNShimPsuMode(m_mode.load()); }
    VNShimPsuMode getRequestedMode() const { return VNShimPsuMode(m_requestedMode.load()); }
    VNShimGroupId getRequestedGroup() const { return VNShimGroupId(m_requestedGroup.load()); }
    VNShimId getSelectedShim() const { return VNShimId(m_selectedShim.load()); }
    VNShimId getActiveShim() const { return VNShimId(m_activeShim.load()); }
    int getSequenceStage() const { return m_sequenceStage.load(); }
    int getDumpStage() const { return m_dumpStage.load(); }
    void setShimPsuRequestedMode(VNShimPsuMode mode);
    void setSelectedShim(VNShimId id);
    void setShimPsuMode(VNShimPsuMode mode);
    void setActiveShim(VNShimId id);
    void evaluateModeChangeRequest();

    // The main magnet's switch is open; an opening main switch dumps the
    // shims unless the automatic dump is disabled.
    std::atomic<bool> mainSwitchOpen{false};
    std::atomic<bool> autoDumpEnabled{true};

    // ---- Shim records ----------------------------------------------------------------------
    void rebuildShimConfig();
    void initialise();
    void emitShimConfigChanged();
    // The record and state of a shim 1..12 (null for any other id).
    const VNShimConfig* getShimConfig(VNShimId id) const { return m_configs.value(id, nullptr); }
    VNShim* getShim(VNShimId id) const { return m_shims.value(id, nullptr); }
    void updateAllShimsPersitentCurrent(double current);
    // "current_limit" in amperes (NaN without one): the most a shim's target
    // or recorded persistent current may be, either sign.
    double shimCurrentLimit();

    // ---- Pulse timer -----------------------------------------------------------------------
    void startPulseTimer(int ms);
    int getPulseCount() const { return m_pulseCount.load(); }
    bool isPulseTimerActive() const { return m_pulseTimer.isActive(); }

    // ---- Sequences and dump ------------------------------------------------------------------
    void buildListOfShimsToProcess(VNShimGroupId group, bool withCoupled);
    void buildSingleShimListToProcess(VNShimId id);
    // A copy taken under the group's lock (the tick changes the list).
    QMap<int, VNShimId> getProcessList();
    VNShimId getNextShimInSequence(VNShimPsuMode mode);
    void setShimSwitchHeaterState(VNShimId id, bool on);
    bool getShimSwitchHeaterState(VNShimId id);
    bool allShimSwitchHeatersAreOff(bool withCoupled);
    bool allShimSwitchHeatersAreOn();
    void setAllShimSwitchHeatersState(bool withCoupled, bool on);
    int getLongestPulseTime();
    void runLeadsToNewSetpoint(VNShimId id, VNShimPsuMode mode);
    void driveShimToNewTarget(VNShimId id, VNShimPsuMode mode);
    void progressShimSequence(double current);
    void progressDumpSequence();

signals:
    void ShimConfigChanged(const QMap<int, VNShimConfig*>* config);
    void ShimPsuModeChanged(VNShimPsuMode mode);
    void ShimPsuActiveShimChanged(VNShimId id);
    void ShimPsuSelectedShimChanged(VNShimId id);
    void ShimPsuRequestedModeChanged(VNShimPsuMode mode);
    // kind 2 (pulse), seconds left, ending with 0.
    void SwHtrDelayTimerTicked(int kind, int secondsLeft);

public slots:
    void onRebuildShimConfig();
    void onRequestedShimGroupSignalChanged(double value);
    void onActiveShimSignalChanged(double value);
    void onSelectedShimSignalChanged(double value);
    void onShimPsuRequestedModeSignalChanged(double value);
    void onShimPsuModeSignalChanged(double value);
    void onMainMagnetSwitchHeaterStateChanged(double value);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    // Keeps every shim's target current within the limit.
    void onCurrentLimitChanged(double amperes);

private:
    void construct();
    void addShimProperties();
    bool isRemoteGroup();
    bool isEnabled(VNShimId id) const;
    VNSwitchController* controller(VNShimId id) const;
    double persistentCurrent(VNShimId id) const;
    bool stopRequested() const;
    void prepareSupply();
    void writeRateAndSetPoint(double rate, double setPoint);
    void logRate();

    QHash<unsigned, VNShimConfig*> m_configs;
    QHash<unsigned, VNShim*> m_shims;
    QHash<unsigned, QPointer<VNSwitchController>> m_controllers;
    QMap<int, VNShimConfig*> m_screenConfig;

    std::atomic<unsigned> m_mode{STBY};
    std::atomic<unsigned> m_requestedMode{STBY};
    std::atomic<unsigned> m_requestedGroup{GROUP_NONE};
    std::atomic<unsigned> m_selectedShim{SHIM_NONE};
    std::atomic<unsigned> m_activeShim{SHIM_NONE};
    std::atomic<int> m_sequenceStage{0};
    std::atomic<int> m_dumpStage{0};

    QMap<int, VNShimId> m_processList;
    QList<VNShimId> m_workList;
    int m_nextEntry = 0;
    int m_currentEntry = -1;
    std::atomic<bool> m_configPending{false};

    std::atomic<int> m_pulseCount{0};
    VNModelTimer m_pulseTimer;

    QPointer<VNAbstractSignal> m_activeShimSignal;
    QPointer<VNAbstractSignal> m_selectedShimSignal;
    QPointer<VNAbstractSignal> m_modeSignal;
    QPointer<VNAbstractSignal> m_requestedModeSignal;
    QPointer<VNAbstractSignal> m_requestedGroupSignal;
};

} // namespace VNModel
