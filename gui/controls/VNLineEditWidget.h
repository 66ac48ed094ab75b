// Controls bound to one value of the model: a touch line edit that shows the
// value live and edits it with the right editor (list picker, text keyboard,
// numeric keyboard with a mask from the value's range and precision), and
// integer and decimal spin boxes whose editor opens the numeric keyboard.
// The bound value is held through a guarded pointer: a value that goes
// leaves the control unbound.
#pragma once

#include "VNLineEdit.h"
#include "VNRange.h"
#include "VNValue.h"

#include <QDoubleSpinBox>
#include <QPointer>
#include <QSpinBox>

namespace VNModel {
class VNValue;
class VNRange;
} // namespace VNModel

namespace VNGui {

// The numeric keyboard's input mask of a value: the larger bound in display
// units as optional digits ("000000" when unbounded), "#" first when the
// lower bound is negative, the decimals, and the blank "_".
QString inputMaskFor(VNModel::VNValue* value, int precision);
// A value's range in display units (stored x scale + offset of its format),
// the bounds in ascending order.
VNModel::VNRange displayRange(VNModel::VNValue* value);
// Decimals a value is edited with: its format's, else 4 for a floating
// type and 0 otherwise.
int precisionOf(VNModel::VNValue* value);

class VNLineEditWidget : public VNLineEdit
{
    Q_OBJECT

public:
    VNLineEditWidget(QWidget* parent, VNModel::VNValue* value, VNLineEditWidget_t type = LINE_EDIT_TEXT);
    ~VNLineEditWidget() override;

    void setAttribute(VNModel::VNValue* value);
    VNModel::VNValue* value() const { return m_value.data(); }
    void setControlType(int type) { m_controlType = type; }
    int controlType() const { return m_controlType; }
    void setRange(double lower, double upper) override;
    void setRange(const VNModel::VNRange& range);
    // A bound attribute without a format of its own shows its number through
    // this one (none: the plain number), not the text it was last given
    // ("35.0" beside "10.0000K").
    void showNumberAs(VNModel::VNFormat* format);

    QString getCurrentValue() override;
    void setCurrentValue(const QString& value) override;
    using VNLineEdit::setCurrentValue;

public slots:
    void onClick() override;
    void onLoad(const QString& text) override;
    void onLoad(double value) override;
    void onLoad(int value) override;
    void onChange(const QString& text);
    void onChange(double value);

private:
    QString shownText(VNModel::VNValue* value) const;

    QPointer<VNModel::VNValue> m_value;
    QMetaObject::Connection m_sampleState;
    int m_controlType = 1;
    bool m_numberShown = false;
    VNModel::VNFormat* m_shownFormat = nullptr;
};

class VNSpinBoxWidget : public QSpinBox, public VNKeyboardWidgetInvoker
{
    Q_OBJECT

public:
    explicit VNSpinBoxWidget(QWidget* parent);
    ~VNSpinBoxWidget() override;

    QString getCurrentValue() override;
    void setCurrentValue(const QString& value) override;
    void setCurrentValue(int value) override;
    using VNKeyboardWidgetInvoker::setCurrentValue;
    VNLineEditWidget* editor() const { return m_editor; }

public slots:
    void onlineEditClicked();
    void updateSpinBox(int value);

private:
    VNLineEditWidget* m_editor;
    QPointer<QWidget> m_screen;
};

class VNDoubleSpinBoxWidget : public QDoubleSpinBox, public VNKeyboardWidgetInvoker
{
    Q_OBJECT

public:
    VNDoubleSpinBoxWidget(QWidget* parent, int controlType);
    ~VNDoubleSpinBoxWidget() override;

    void setInputMask(const QString& mask, int decimals);
    void installEventFilter(QObject* filter);
    void setAttribute(VNModel::VNValue* value);
    // The bound value (value() stays the spin box's number).
    VNModel::VNValue* boundValue() const { return m_value.data(); }
    VNLineEditWidget* editor() const { return m_editor; }
    QString inputMask() const { return m_mask; }

    QString getCurrentValue() override;
    void setCurrentValue(const QString& value) override;
    void setCurrentValue(double value, int decimals) override;
    // A whole number from a keyboard opened without decimals is taken as the
    // number it is.
    void setCurrentValue(int value) override;

public slots:
    void onlineEditClicked();
    void updateDoubleSpinBox(double value);
    void onChange(const QString& text);
    void onChange(double value);
    void onLoad(const QString& text);
    void onLoad(double value);
    void onLoad(int value);

private:
    QPointer<VNModel::VNValue> m_value;
    VNLineEditWidget* m_editor;
    QLineEdit* m_spare;
    QString m_mask;
    int m_decimals = 0;
    int m_controlType;
    QPointer<QWidget> m_screen;
};

} // namespace VNGui
