// A magnet axis on the Modbus driver's simulated boards, on model time: each
// pass polls the boards once (the boards advance one poll period of model
// time, speeded up by the simulation factor) and runs the group's pass and
// alarm pass as the unit's tick does. Alarms are recorded.
#pragma once

#include "UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModBusDriver.h"
#include "VNModbusHal.h"
#include "VNSignalFactory.h"
#include "VNStatus.h"

#include <QStringList>

#include <memory>

namespace vntest {

struct AlarmLog : VNModel::VNAlarmReceiver {
    QStringList raised;
    QStringList restored;
    void saveLog(const QString& uid, const QString& text, int) override { raised << uid + QStringLiteral(": ") + text; }
    void restoreLog(const QString& uid, const QString& text) override { restored << uid + QStringLiteral(": ") + text; }
};

class MagnetAxis
{
public:
    static constexpr int PeriodMs = 250;

    // n boards at addresses 1..n; speed: model ms per poll ms.
    explicit MagnetAxis(int boards, double speed = 1.0, double henries = 1.0, int openMs = 0, int closeMs = 0)
    {
        VNModel::VNSignalFactory::getInstance();
        s_now = 0;
        VNModel::VNMagnetClock::set([] { return s_now; });
        VNModel::VNModBusDriver::setSleeper([](int) {});
        m_work.write(QStringLiteral("hal_cfg"), QStringLiteral("!hal_manager!\n"));
        m_hal = std::make_unique<VNModel::VNHalManager>(m_work.filePath(QStringLiteral("hal_cfg")));
        VNModel::VNModBusDriver::Settings s;
        s.simulation = true;
        s.halManager = m_hal.get();
        s.device = m_work.filePath(QStringLiteral("no_line"));
        driver = std::make_unique<VNModel::VNModBusDriver>(PeriodMs, nullptr, s);
        driver->setSimulationSpeed(speed);
        m_stepMs = qint64(PeriodMs * speed);
        VNModel::VNStatus::setAlarmReceiver(&alarms);
        group = new VNModel::VNMagnetGroup(nullptr, VNModel::AXIS_Z, -1, QStringLiteral("magnet vector"),
                                           QStringLiteral("V"));
        for (int a = 1; a <= boards; ++a) {
            driver->setSimulatedMagnet(a, henries, openMs, closeMs);
            auto* hal = new VNModel::VNModbusHal(driver.get(), a);
            auto* psu = new VNModel::VNMagnetPowerSupply(nullptr, QStringLiteral("PSU"), hal, a,
                                                         QStringLiteral("PSU_") + QString::number(a));
            psu->adoptHal(hal);
            psu->loadFinalizer();
            supplies << psu;
        }
    }
    ~MagnetAxis()
    {
        delete group;
        qDeleteAll(supplies);
        VNModel::VNStatus::setAlarmReceiver(nullptr);
        driver.reset();
        VNModel::VNModBusDriver::setSleeper(nullptr);
        VNModel::VNMagnetClock::set(nullptr);
    }

    // Every supply into the group (rows for a matrix), the master's heater
    // output as the switch heater, relays opened, held.
    void assemble(const QString& arrangement, const QList<int>& rows = {})
    {
        group->getAttributes()->insert(QStringLiteral("output_mode"), arrangement);
        for (int i = 0; i < supplies.size(); ++i)
            group->addPSU(supplies[i], rows.value(i, 0));
        group->getAttributes()->insert(QStringLiteral("heater_psu"), supplies[0]->getUID(true));
        pass();
        group->setHold();
        passes(2);
    }

    void pass()
    {
        driver->dataPoll();
        s_now += m_stepMs;
        // The unit's tick: the supplies come before the group in its list.
        for (VNModel::VNMagnetPowerSupply* p : supplies) {
            p->executeAcquisition();
            p->processAlarms(0xFFFFFFFFu);
        }
        group->executeAcquisition();
        group->processAlarms(0xFFFFFFFFu);
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            pass();
    }
    // Passes until done() holds, at most limit; false when it never did.
    template <class F>
    bool until(F done, int limit = 2000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            pass();
        }
        return done();
    }

    double sig(const char* name) { return group->getSignalByName(QLatin1String(name))->getValue(); }
    void set(const char* name, double v) { group->getSignalByName(QLatin1String(name))->setValue(v, 1); }
    double holdingAmps(int address, int reg) const
    {
        return mpsSignedPair(driver->getLongHoldingRegister(address, reg)) / 1e6;
    }
    double outputAmps(int address) const
    {
        return mpsCurrentAmps(driver->getLongInputRegister(address, MPS_REG_INPUT_CURRENT));
    }
    qint64 now() const { return s_now; }
    qint64 stepMs() const { return m_stepMs; }

    std::unique_ptr<VNModel::VNModBusDriver> driver;
    VNModel::VNMagnetGroup* group = nullptr;
    QList<VNModel::VNMagnetPowerSupply*> supplies;
    AlarmLog alarms;

private:
    static inline qint64 s_now = 0;
    WorkDir m_work;
    std::unique_ptr<VNModel::VNHalManager> m_hal;
    qint64 m_stepMs = PeriodMs;
};

} // namespace vntest
