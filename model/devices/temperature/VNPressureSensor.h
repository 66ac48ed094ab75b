// Pressure sensor: one pressure input of a daughter card (device letter
// "P"). The card measures a transducer's output (a current, a voltage or a
// ratiometric voltage); the sensor turns it into millibar through scale,
// offset and an optional calibration curve on the "Pressure" signal.
#pragma once

#include "VNSensor.h"

#include <QStringList>

namespace VNModel {

class VNScpiParser;

class VNPressureSensor : public VNPIDSensor
{
    Q_OBJECT

public:
    VNPressureSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index, const QString& file);

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);

    static const QStringList& getSensorTypes();      // "Dummy", "Current", "Voltage", "Ratiometric"
    static const QStringList& getExcitationTypes();  // "None", "10V", "15V"
    static const QStringList ms_shortSensorTypes;    // "DUM", "CUR", "VOLT", "RAT"

    // The texts of the device's default remote branch, in order.
    static QStringList defaultSubTreeTexts();

    void initializeDefaultProperties() override;
    void configureSignals() override;
    // configureSignals' work, under the sensor's lock.
    void makeSignals();
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;

public slots:
    void executeAcquisition() override;
    void configureHardware() override;
    void configureSensorType(QString text);
    void configureExciteType(QString text);
    bool configureCalibration(QString file);
    bool verifyCalibration(QString attribute, QString oldValue, QString newValue, bool* cancel);

private:
    // The curve file of name: the pressure curves first, then the
    // thermocouple curves; Specific before Generic. Empty (error set) when
    // the name is refused or the curve is missing.
    QString curvePath(const QString& name, QString* error);
    // A sensor of a remote unit: attributes bound to the instrument's PRES nodes.
    void initializeRemoteProperties();
};

} // namespace VNModel
