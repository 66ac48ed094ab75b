/*
 * Ties a table cell to one field of a shared record: data() reads the field picked by the cell's
 * column and setData() writes it, so the item holds no display text of its own.
 */
#include "VNRampRateItemAdapter.h"

#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QTableWidget>

namespace VNModel {

VNRampRateItemAdapter::VNRampRateItemAdapter(std::shared_ptr<VNRampRateItem> record) : m_record(std::move(record))
{
}

VNRampRateItemAdapter::~VNRampRateItemAdapter() = default;

QVariant VNRampRateItemAdapter::data(int role) const
{
    if (role != Qt::DisplayRole)
        return QTableWidgetItem::data(role);
    if (!m_record)
        return QVariant();
    const QVariant v = m_record->getByColumnId(column());
    // Numbers as the limit file writes them, without float noise.
    if (column() > 0 && v.isValid())
        return QString::number(double(v.toFloat()), 'g', 7);
    return v;
}

void VNRampRateItemAdapter::setData(int role, const QVariant& value)
{
    // Colours and alignment stay in the base class; only values reach the record.
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        QTableWidgetItem::setData(role, value);
        return;
    }
    // column() is -1 until the item sits in a table, and then no field is selected.
    if (!m_record || column() < 0)
        return;
    QVariant v = value;
    if (column() > 0) {
        // A text that is no number is 0.
        bool ok = false;
        const double x = value.toString().trimmed().toDouble(&ok);
        v = ok ? x : 0.0;
    } else if (value.typeId() != QMetaType::Int) {
        v = value.toString().trimmed();
    }
    m_record->setByColumnId(column(), v);
    VN_DEBUG(DBG_GENERIC, "%d %s", column(), VN_CSTR(value.toString()));
    // The base class was bypassed, so the table has no notice of the change and must be told to
    // repaint.
    if (QTableWidget* table = tableWidget())
        table->viewport()->update();
}

} // namespace VNModel
