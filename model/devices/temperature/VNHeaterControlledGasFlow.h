// A gas flow produced by a heater (device letter "F", UID such as DB1.F1):
// a heater output in every respect whose flow is taken as proportional to
// its power, "Gas flow" = flow_scale x Power in litres per minute.
#pragma once

#include "VNHeaterController.h"

namespace VNModel {

class VNHeaterControlledGasFlow : public VNHeaterController
{
    Q_OBJECT

public:
    VNHeaterControlledGasFlow(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                              const QString& file);

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);
    static QStringList defaultSubTreeTexts();

    VNAbstractSignal* getPercentOpenSignal() const { return m_percentageSignal.data(); }
    VNAbstractSignal* getFlowSignal() const { return m_flowSignal.data(); }
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;

protected:
    void initializeDefaultProperties() override;

private:
    QPointer<VNAbstractSignal> m_flowSignal;
};

} // namespace VNModel
