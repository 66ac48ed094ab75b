// Self-tests of the magnet devices: the supply's settings in the holding
// registers of the power-supply board at Modbus address 1 (as the Modbus
// driver caches them), and the magnet group's shared attribute and status
// tests.
#pragma once

#include "VNAbstractSignal.h"

#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"

class TestMagnetPowerSupply : public VNModel::VNMagnetPowerSupply
{
    Q_OBJECT
public:
    Q_INVOKABLE TestMagnetPowerSupply();

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void when_modbus_hal_members_are_accessed_the_corresponding_registers_are_updated_correctly();
    void test();
    void init();
};

class TestMagnetGroup : public VNModel::VNMagnetGroup
{
    Q_OBJECT
public:
    Q_INVOKABLE TestMagnetGroup();

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void test();
    void init();
};
