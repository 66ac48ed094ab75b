// Self-tests of the heater and of the needle-valve gas flow: the shared
// attribute and status tests, their settings in the files of their cards,
// and the gas flow's loop factors before and after a reload of its file.
#pragma once

#include "VNAbstractSignal.h"

#include "VNGasFlowController.h"
#include "VNHeaterController.h"

class TestHeaterController : public VNModel::VNHeaterController
{
    Q_OBJECT
public:
    Q_INVOKABLE TestHeaterController();

    QString getFileData(const QString& path);
    QString testFileAttribute(const QString& attribute, const QString& value, const QString& path);

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly();
    void test();
    void init();
};

class TestGasFlowController : public VNModel::VNGasFlowController
{
    Q_OBJECT
public:
    Q_INVOKABLE TestGasFlowController();

    QString getFileData(const QString& path);
    QString testFileAttribute(const QString& attribute, const QString& value, const QString& path);

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void when_tes_is_set_with_valid_data_cached_value_equals_set_value();
    void when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly();
    void test();
    void init();

private:
    void clearFactors(bool all);
    void checkFactors(const QString& arrow);
};
