// Self-tests of the device base and of the PID sensor: the attribute and
// status self-tests run on the device's own attribute set and status.
#pragma once

#include "VNAbstractSignal.h"

#include "VNAbstractDevice.h"
#include "VNSensor.h"

class TestAbstractDevice : public VNModel::VNAbstractDevice
{
    Q_OBJECT
public:
    Q_INVOKABLE TestAbstractDevice();

private slots:
    void testAttributes();
    void test();
};

class TestPIDSensor : public VNModel::VNPIDSensor
{
    Q_OBJECT
public:
    Q_INVOKABLE TestPIDSensor();

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void test();
    void init();
};
