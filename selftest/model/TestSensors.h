// Self-tests of the temperature and pressure sensors: the shared attribute
// and status tests, and the temperature sensor's settings in the files of
// the sensor card on chip select 1.
#pragma once

#include "VNAbstractSignal.h"

#include "VNPressureSensor.h"
#include "VNTemperatureSensor.h"

class TestTemperatureSensor : public VNModel::VNTemperatureSensor
{
    Q_OBJECT
public:
    Q_INVOKABLE TestTemperatureSensor();

    QString getFileData(const QString& path);
    QString testFileAttribute(const QString& attribute, const QString& value, const QString& path);

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly();
    void test();
    void init();
};

class TestPressureSensor : public VNModel::VNPressureSensor
{
    Q_OBJECT
public:
    Q_INVOKABLE TestPressureSensor();

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void test();
    void init();
};
