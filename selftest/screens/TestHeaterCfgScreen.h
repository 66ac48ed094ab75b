// Self-test of the heater configuration screen: every heater of the unit is
// paired in turn with the control loop of each temperature and pressure
// sensor, shown in every tile of the test screen, and each tile runs its own
// self-test on it (the heater's options typed into the tile's fields). Each
// loop is left without a heater ("None") afterwards.
#pragma once

#include "VNHeaterCfgScreen.h"

class TestHeaterCfgScreen : public VNGui::VNHeaterCfgScreen
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestHeaterCfgScreen(QObject* object = nullptr);

private slots:
    void initTestCase();
    void testAll();
};
