// Production test of one magnet power-supply board: the board at Modbus
// address 1 driving the Z-axis group "GRPZ" is held, ramped to 0, 10, 62.5
// and -62.5 A, given its transient period, voltage and current limits and
// switch-heater supply and current, each checked in the board's registers.
// For a test-station board: it ends at -62.5 A with the switch heater on.
#pragma once

#include "VNVarnixTest.h"

#include <QObject>

class TestVarnixMPSUBoard : public QObject, public VNVarnixTest
{
    Q_OBJECT
public:
    Q_INVOKABLE TestVarnixMPSUBoard();

private slots:
    void runTest();

private:
    void send_and_verify_SET_PSU_ACTN_RTOZ(QString label);
    // Rate 60, then ramp to the target and check it.
    void rampTo(const QString& label, const QString& target);

    void temperature_verification();
    void test_order_112();
    void test_order_113();
    void test_order_114();
    void test_order_115();
    void test_SET_PSU_VTRT_with_various_numbers();

    void DR0038();
    void DR0039();
    void DR0042();
    void DR0045();
    void DR0046();
    void DR0047();
    void DR0048();
    void DR0061();
    void DR0062();
    void DR0064();
    void DR0067();
    void DR0071();
    void DR0072();
    void DR0074();
    void DR0075();
    void DR0077();
    void DR0083();
    void DR0084();
    void DR0085();
    void DR0087();
    void DR0088();
    void DR0090();
    void DR0091();
};
