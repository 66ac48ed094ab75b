// Self-tests of the digital I/O device (its input and output words against
// the auxiliary card's files) and of the heater-driven gas flow.
#pragma once

#include "VNAbstractSignal.h"

#include "VNHeaterControlledGasFlow.h"
#include "VNIOController.h"

class TestIOController : public VNModel::VNIOController
{
    Q_OBJECT
public:
    Q_INVOKABLE TestIOController();

    QString testFileAttribute(const QString& attribute, const QString& value, const QString& path);
    // Writes value into the file, then reads the attribute back from the
    // hardware; empty when the device has no such attribute.
    QString testSetFileAttribute(const QString& attribute, const QString& value, const QString& path);

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void when_file_hal_members_are_accessed_the_corresponding_files_are_updated_correctly();
    void test();
    void init();
};

class TestHeaterControlledGasFlow : public VNModel::VNHeaterControlledGasFlow
{
    Q_OBJECT
public:
    Q_INVOKABLE TestHeaterControlledGasFlow();

private slots:
    void when_properties_are_read_and_set_the_behaviour_is_consistent_with_the_attributes_test();
    void test();
    void init();
};
