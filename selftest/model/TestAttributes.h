// Self-test of an attribute set: typed values keep their ranges, every
// attribute survives being rebuilt from its own definition, and every
// readable and writable attribute reads its valid samples back from the
// hardware. Runs on its own set, or on a device's set as a child test.
#pragma once

#include "VNAttributes.h"

class TestAttributes : public VNModel::VNAttributes
{
    Q_OBJECT
public:
    Q_INVOKABLE TestAttributes();
    Q_INVOKABLE explicit TestAttributes(QObject* object);

private slots:
    void setting_a_new_valid_value_and_reading_it_back_from_the_hardware_gives_the_same_value();
    void saving_and_reloading_an_attribute_gives_the_same_attribute();
    void adding_an_integer_value_retrieves_an_integer_value();
    void adding_a_floating_value_retrieves_a_floating_value();
    void adding_a_string_value_with_a_decoder_retrieves_an_index_value();

private:
    struct Step {
        const char* action;  // "add" or "insert"
        const char* text;
        double expected;
        const char* literal;
    };
    void runSteps(const QString& name, const QList<Step>& steps, bool exact);
    QString describe(const QString& name) const;

    VNModel::VNAttributes* m_set;
};
