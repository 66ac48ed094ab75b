// Production test of a temperature controller's mother-board cards: the
// sensor card MB1.T1 with the heater card MB0.H1 beside it, each sensor type
// with its calibration file and excitation, and the heater driven through
// the sensor's control loop.
#pragma once

#include "VNVarnixTest.h"

#include <QObject>

class TestVarnixTC : public QObject, public VNVarnixTest
{
    Q_OBJECT
public:
    Q_INVOKABLE TestVarnixTC();

private slots:
    void runTest();

private:
    double read_TEMP_SIG_VOLT(QString label);
    void typeAndExcitation(const QString& label, const QString& type, const QString& file, const QString& excitation,
                           double magnitude);

    void DR0024();
    void DR0025();
    void DR0028();
    void DR0033();
    void DR0034();
    void DR0037();
    void DR0042();
    void DR0043();
    void DR0046();
    void DR0051();
    void DR0052();
    void DR0055();
    void DR0061();
    void DR0062();
    void DR0063();
    void DR0064();
    void DR0065();
    void DR0066();
    void DR0067();
};
