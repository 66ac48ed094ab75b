// Production test of the processor board with the mother board's own heater
// and sensor: the clock, identification, catalogue, the Z-axis group's name,
// the sensor types, the heater's limit, output and calibration, and the
// control loop's manual output.
#pragma once

#include "VNVarnixTest.h"

#include <QObject>

class TestVarnixProcessor : public QObject, public VNVarnixTest
{
    Q_OBJECT
public:
    Q_INVOKABLE TestVarnixProcessor();

private slots:
    void runTest();

private:
    void readExpecting(const QString& label, const QString& command, const QString& expected, const QString& text);
    void typeAndExcitation(const QString& label, const QString& type, const QString& file, double magnitude);
    void limitAndOutput(const QString& label, double limit, double resistance);

    void DR0051();
    void DR0052();
    void DR0053();
    void DR0054();
    void DR0058();
    void DR0068();
    void DR0069();
    void DR0074();
    void DR0078();
    void DR0084();
    void DR0085();
    void DR0088();
    void DR0092();
    void DR0093();
    void DR0094();
    void DR0097();
    void DR0098();
    void DR0103();
    void DR0104();
    void DR0105();
    void DR0107();
    void DR0108();
    void DR0110();
    void DR0112();
    void DR0113();
    void DR0115();
    void DR0117();
    void DR0122();
    void DR0127();
};
