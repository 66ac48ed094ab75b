// Self-test of the sensor details screen: for every temperature and
// pressure sensor of the unit, in the registry's order, the test screen
// shows the sensor and sweeps the options of its sensor type,
// interpolation, excitation, excitation magnitude and nickname through the
// screen's own pick lists and fields, and loads each calibration curve its
// list offers. Each check compares what the control then shows with what
// was put into it. The sensors keep the last values swept; the nickname
// goes back to the sensor's UID.
#pragma once

#include "VNAbstractDevice.h"
#include "VNSensorDetailsScreen.h"

#include <QList>
#include <QPointer>

namespace VNGui {
class VNComboBox;
}

class TestSensorDetailsScreen : public VNGui::VNSensorDetailsScreen
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestSensorDetailsScreen(QObject* object = nullptr);

private slots:
    void initTestCase();
    void init();
    void testAll();
    void testNicknames();
    void testExcitation();

private:
    // A pick list set to each option in turn: the option against the
    // list's text afterwards.
    void sweepList(VNModel::VNAbstractDevice* sensor, VNGui::VNComboBox* list, const QString& attribute,
                   const QString& label);

    QList<QPointer<VNModel::VNAbstractDevice>> m_sensors;
};
