#include "VNDoubleComboSpinBox.h"

#include "VNFormat.h"

#include <limits>

namespace VNModel {

VNDoubleComboSpinBox::VNDoubleComboSpinBox(QWidget* parent, const QString& title)
    : QDoubleSpinBox(parent)
    , m_title(title)
{
    setDecimals(6);
    setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    setKeyboardTracking(false);
    hide();
    connect(this, &QDoubleSpinBox::editingFinished, this, [this] { emit onChange(true); });
}

void VNDoubleComboSpinBox::setFormat(VNFormat* format)
{
    m_format = format;
}

VNFormat* VNDoubleComboSpinBox::getFormat() const
{
    return m_format.data();
}

} // namespace VNModel
