// Self-test of the unit conversions of the registered formats.
#pragma once

#include "VNFormat.h"

class TestFormat : public VNModel::VNFormat
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestFormat(QObject* object = nullptr);

private slots:
    void celsius_10_is_kelvin_283();
    void farenheit_212_is_celsius_100();

private:
    // value in the display units of from, converted through the base unit
    // into those of to; false when either format is not registered.
    static bool convert(const QString& from, double value, const QString& to, double* result);

    VNModel::VNFormat* m_format;
};
