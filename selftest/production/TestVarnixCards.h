// Production test of a temperature unit's measurement and output cards: the
// heater and sensor the base selects, their calibrations and modes, the
// sensor types, the control loop's heater binding and manual output, the
// level-meter and auxiliary cards when the unit has them, identification and
// command rejection.
#pragma once

#include "VNVarnixTest.h"

#include <QObject>

class TestVarnixCards : public QObject, public VNVarnixTest
{
    Q_OBJECT
public:
    Q_INVOKABLE TestVarnixCards();

private slots:
    void runTest();

private:
    void typeAndExcitation(const QString& label, const QString& type, const QString& file, double magnitude);
    void limitAndOutput(const QString& label, double limit, double resistance);
    void readRaw(const QString& label, const QString& command);

    void DR0026();
    void DR0027();
    void DR0028();
    void DR0029();
    void DR0032();
    void DR0033();
    void DR0034();
    void DR0036();
    void DR0038();
    void DR0039();
    void DR0041();
    void DR0043();
    void DR0048();
    void DR0053();
    void DR0062();
    void DR0063();
    void DR0064();
    void DR0065();
    void DR0066();
    void DR0070();
    void DR0071();
    void DR0074();
    void DR0075();
    void DR0076();
    void DR0090();
    void DR0091();
    void DR0093();
    void DR0115();
    void DR0116();
    void DR0118();
    void DR0122();
    void DR0123();
    void DR0124();
    void DR0125();
    void DR0133();
    void DR0135();
};
