// The vocabulary of the shim power supply: shim identifiers, shim groups and
// the supply's modes (all travel in queued signals), the per-shim
// configuration record and the per-shim state that mirrors a switch
// controller for the sequences.
//
// Shim n sits on card slot (n - 1) / 4 + 1, channel (n - 1) % 4 + 1: device
// UID "DB<slot>.S<channel>", shims 1 to 12 on the cards in slots 1 to 3.
#pragma once

#include <QMetaType>
#include <QObject>

#include <atomic>

namespace VNModel {

class VNSwitchController;

enum VNShimId : unsigned {
    SHIM_NONE = 0,
    SHIM_FIRST = 1,
    SHIM_LAST = 12,
    SHIM_MANY = 13  // every shim at once (a dump)
};

enum VNShimGroupId : unsigned {
    GROUP_NONE = 0,  // shim disabled
    GROUP_FIRST = 1,
    GROUP_LAST = 12,
    GROUP_ALL = 13
};

enum VNShimPsuMode : unsigned {
    STBY = 0,
    IDLE = 1,
    ACTV = 2,
    RAMP = 3,
    CYCL = 4,
    CLEAR = 5,
    LATCH = 6,
    DUMP = 7,
    DUMP2 = 8,
    AUTO_DUMP = 9,
    AUTO_DUMP2 = 10,
    NO_REQUEST = 11  // a requested-mode value only
};

// One shim's configuration, taken from its switch controller.
struct VNShimConfig {
    explicit VNShimConfig(VNShimId id = SHIM_NONE) : shimId(id), sequenceNumber(int(id)) {}

    VNShimId shimId;
    VNShimGroupId group = GROUP_NONE;
    qint32 sequenceNumber;
    bool closelyCoupled = false;
    qint32 pulseTime = 0;  // ms
    VNSwitchController* controller = nullptr;  // not owned
};

// One shim's state as the sequences read it: written by the controller's
// signals (and the persistent current by the shim group), read by the group's
// tick without locking the device (each field is atomic: the controller
// and the tick run in different threads).
class VNShim : public QObject
{
    Q_OBJECT

public:
    explicit VNShim(VNShimId id) : m_shimId(id) {}

    VNShimId shimId() const { return m_shimId; }

    std::atomic<bool> m_actualState{false};    // the switch is open
    std::atomic<bool> m_demandedState{false};  // the heater is asked to be on
    std::atomic<double> m_targetCurrent{0.0};  // A
    std::atomic<double> m_targetRate{1.0};     // A/min
    std::atomic<double> m_persistentCurrent{0.0};

public slots:
    void onSwHtrStateChanged(bool demandedState, bool actualState)
    {
        m_demandedState = demandedState;
        m_actualState = actualState;
    }
    void onTargetCurrentChanged(double value) { m_targetCurrent = value; }
    void onTargetRateChanged(double value) { m_targetRate = value; }
    // A persistent current declared on the controller (screens, remote
    // commands); the group's own updates arrive here too, unchanged.
    void onPersistentCurrentChanged(double value)
    {
        if (value == value)
            m_persistentCurrent = value;
    }

private:
    VNShimId m_shimId;
};

} // namespace VNModel

Q_DECLARE_METATYPE(VNModel::VNShimId)
Q_DECLARE_METATYPE(VNModel::VNShimGroupId)
Q_DECLARE_METATYPE(VNModel::VNShimPsuMode)
