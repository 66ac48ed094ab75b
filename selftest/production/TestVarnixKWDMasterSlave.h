// Production test of a magnet supply made of a master and a slave board: the
// Z-axis group "GRPZ" through the board at address 1, then, when the unit
// lists "PSU.M2", the X-axis group "GRPX" through the board at address 2:
// switch-heater supply and current, hold, ramps to +62.5, -62.5, 0 and
// 10 A at 60 A/min, current limit, inductance and bipolar output. For
// test-station boards only: it leaves the supplies energised.
#pragma once

#include "VNVarnixTest.h"

#include <QObject>

class TestVarnixKWDMasterSlave : public QObject, public VNVarnixTest
{
    Q_OBJECT
public:
    Q_INVOKABLE TestVarnixKWDMasterSlave();

private slots:
    void runTest();

private:
    void run_persistence_switch_current_output_test();
    void run_output_accuracy_stability_test();
    void run_remote_port_test();
    void rampTo(const QString& label, const QString& target);
    QString set(const QString& suffix) const;

    void DR0029();
    void DR0030();
    void DR0032();
    void DR0033();
    void DR0035();
    void DR0042();
    void DR0043();
    void DR0045();
    void DR0046();
    void DR0049();
    void DR0050();
    void DR0051();
    void DR0052();
    void DR0055();
    void DR0058();
    void DR0059();
    void DR0060();
    void DR0061();
    void DR0062();
    void DR0063();
    void DR0065();
    void DR0070();

    QString m_psuUID;
};
