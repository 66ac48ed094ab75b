// Test fixture of the signal value flow and clock tests: a signal whose
// equation, inverse, source and history are given directly (as a signal line
// would give them), and a HAL that records its writes and serves readings.
#pragma once

#include "VNAbstractSignal.h"
#include "VNAdvancedTerm.h"
#include "VNConstants.h"
#include "VNGlobals.h"
#include "VNProfile.h"
#include "VNSignalHal.h"
#include "VNValue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

namespace flowtest {

using namespace VNModel;

// Runs the model clock on simulated time (the default factor: 200 ms per
// tick) for the life of the guard.
class WarpGuard
{
public:
    explicit WarpGuard(qint64 scale = 20) : m_warp(s_warp), m_scale(s_warpScale)
    {
        s_warp = true;
        s_warpScale = scale;
    }
    ~WarpGuard()
    {
        s_warp = m_warp;
        s_warpScale = m_scale;
    }
    WarpGuard(const WarpGuard&) = delete;
    WarpGuard& operator=(const WarpGuard&) = delete;

private:
    bool m_warp;
    qint64 m_scale;
};

// A HAL that keeps every number written to it and answers reads with the
// number last written or set under the key (NaN when none).
class RecordingHal : public VNSignalHal
{
public:
    struct Write {
        QString key;
        double value;
        int flags;
    };

    RecordingHal() : VNSignalHal(nullptr, SIGNAL_HAL_NONE) {}

    double getValue(const QString& key, SignalHalFormat_t) override
    {
        ++reads;
        return readings.value(key, VNNaN);
    }
    bool setValue(const QString& key, double value, SignalHalFormat_t flags) override
    {
        if (refuse)
            return false;
        writes.append({key, value, int(flags)});
        readings.insert(key, value);
        return true;
    }

    QList<Write> writes;
    QHash<QString, double> readings;
    int reads = 0;
    bool refuse = false; // every write fails, as on a hardware fault
};

class FlowSignal : public VNAbstractSignal
{
public:
    // A device-style signal (registered under name) with the flags word given.
    explicit FlowSignal(const QString& name, VNSignalHal* hal = nullptr, int flags = 512,
                        const QString& format = QString())
        : VNAbstractSignal(nullptr, name, name, format, QString(), hal, flags)
    {
        // The format head sets the flags word; the access letters are the test's.
        m_flags = flags;
    }

    // The equation, its step and its dependencies, as ":=" or "->" gives them.
    int setEquation(const QString& text)
    {
        dropEquation();
        m_equation = new VNAdvancedTerm(this);
        const int result = m_equation->Decode(text, 0);
        m_equation->connectSignals(this);
        m_step = m_equation;
        return result;
    }
    // An equation built by the test; the signal takes ownership.
    void takeEquation(VNAdvancedTerm* equation)
    {
        dropEquation();
        m_equation = equation;
        m_equation->connectSignals(this);
        m_step = m_equation;
    }
    int setInverse(const QString& text, VNValue* source)
    {
        delete m_inverse;
        m_inverse = new VNAdvancedTerm(this);
        m_source = source;
        return m_inverse->Decode(text, 0);
    }
    VNProfile* history() { return makeHistory(); }
    void setCalibration(VNProfile* table) { m_calibration = table; }
    void setTimeDriven(bool on) { m_timeDriven = on; }
    void setChanging(bool on) { m_changing = on; }
    void setActiveFlag(bool on) { m_active = on; }
    void setStep(VNBasicTerm* step) { m_step = step; }
    void addListener(VNBasicTerm* term) { m_listeners.append(Listener{nullptr, term}); }
    void removeListener(VNBasicTerm* term) { m_listeners.removeAll(Listener{nullptr, term}); }
    VNAdvancedTerm* equation() const { return m_equation; }

    static bool slewing(VNAbstractSignal* signal)
    {
        std::lock_guard<QRecursiveMutex> guard(VNValue::ms_mutex);
        return ms_slews.contains(signal);
    }

private:
    void dropEquation()
    {
        if (!m_equation)
            return;
        m_equation->disconnectSignals(this);
        delete m_equation;
        m_equation = nullptr;
        m_step = nullptr;
    }
};

} // namespace flowtest
