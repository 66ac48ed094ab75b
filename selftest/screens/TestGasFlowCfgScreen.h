// Self-test of the gas-flow configuration screen: the control loop of the
// unit's first temperature or pressure sensor is paired in turn with every
// gas-flow controller; for each the test screen shows the sensor and sweeps
// the controller's options through the screen's target-heater table and
// gearing lists, its three spin boxes and its scaling-factor field. The
// loop is left without a gas flow ("None") after each pass.
#pragma once

#include "VNGasFlowCfgScreen.h"

class TestGasFlowCfgScreen : public VNGui::VNGasFlowCfgScreen
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestGasFlowCfgScreen(QObject* object = nullptr);

private slots:
    void initTestCase();
    void testAll();
};
