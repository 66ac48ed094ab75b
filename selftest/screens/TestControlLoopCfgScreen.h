// Self-test of the control-loop screen: once for every heater of the unit,
// the heater is offered to the control loop of the unit's first temperature
// or pressure sensor as its flow output, the test screen shows the sensor
// and the options of the loop's heater controller are typed into the P, I,
// D, heat, flow and set-point fields. The loop keeps the last heater offered
// as its flow output.
#pragma once

#include "VNControlLoopCfgScreen.h"

class TestControlLoopCfgScreen : public VNGui::VNControlLoopCfgScreen
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestControlLoopCfgScreen(QObject* object = nullptr);

private slots:
    void initTestCase();
    void testAll();
};
