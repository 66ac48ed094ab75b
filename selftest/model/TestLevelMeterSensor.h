// Self-test of the cryogen level meter: the shared attribute and status
// tests, and its probe settings in the files of the level-meter card on chip
// select 6 with their scaling.
#pragma once

#include "VNAbstractSignal.h"

#include "VNLevelMeterSensor.h"

class TestLevelMeterSensor : public VNModel::VNLevelMeterSensor
{
    Q_OBJECT
public:
    Q_INVOKABLE TestLevelMeterSensor();

    QString getFileData(const QString& path);
    QString testFileAttribute(const QString& attribute, const QString& value, const QString& path);

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly();
    void test();
    void init();
};
