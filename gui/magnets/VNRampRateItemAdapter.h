// One cell of a ramp-rate limit table on screen: it shows and writes the
// field of its record that its column names (type, from, to, rate). The
// four cells of a row share one record.
#pragma once

#include "VNRampRateItem.h"

#include <QTableWidgetItem>

#include <memory>

namespace VNModel {

class VNRampRateItemAdapter : public QTableWidgetItem
{
public:
    explicit VNRampRateItemAdapter(std::shared_ptr<VNRampRateItem> record);
    ~VNRampRateItemAdapter() override;

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;

    VNRampRateItem* record() const { return m_record.get(); }
    std::shared_ptr<VNRampRateItem> sharedRecord() const { return m_record; }

private:
    std::shared_ptr<VNRampRateItem> m_record;
};

} // namespace VNModel
