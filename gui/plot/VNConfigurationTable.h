// A table of device configuration: the attributes (or the signals) of one
// device, a row each, or the same attributes of several devices, a row per
// device and a column per attribute. Every cell is bound to one value and
// always shows its current text; pressing an attribute's cell edits it in
// place (the list picker for list values, the on-screen keyboard for numbers
// and texts) and writes the entry straight into the value.
//
// Writing rules: the engineering-mode gate decides at the press (attributes
// numbered above 2 need "general.eng_mode" "ON"); only the entry that press
// opened reaches the value, once; a number outside the value's range is
// refused with a message naming the range; a cancelled picker or keyboard
// changes nothing.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace VNModel {
class VNAbstractDevice;
class VNAbstractUnit;
class VNValue;
} // namespace VNModel

namespace VNGui {

class VNComboBox;
class VNLineEdit;

class VNConfigurationCell : public QTableWidgetItem
{
public:
    VNConfigurationCell() : QTableWidgetItem(0) {}
    ~VNConfigurationCell() override;

    // The display role is the value's current text ("error" without one).
    QVariant data(int role) const override;
    // The display role writes the text into the value; other roles and
    // cells without a value are ignored.
    void setData(int role, const QVariant& value) override;
    void setText(const QString& text) { setData(Qt::DisplayRole, text); }

    void setValue(VNModel::VNValue* value) { m_value = value; }
    VNModel::VNValue* value() const { return m_value.data(); }

private:
    QPointer<VNModel::VNValue> m_value;
};

class VNConfigurationTable : public QTableWidget
{
    Q_OBJECT

public:
    enum ConfigurationType_t { CONFIGURE_ATTRIBUTES = 1, CONFIGURE_SIGNALS = 2 };

    // Single device: name is the device's UID or nickname (none: empty
    // table). Several devices: name holds the device type letters.
    VNConfigurationTable(QWidget* parent, const QString& name, bool singleDevice, ConfigurationType_t type);
    ~VNConfigurationTable() override;

    // Several devices only: a column for the attribute name, every device
    // loaded again.
    void addColumn(const QString& name);
    void clearTable();

    QStringList names() const { return m_names; }
    bool isSingleDevice() const { return m_singleDevice; }
    ConfigurationType_t configurationType() const { return m_type; }
    VNLineEdit* lineEdit() const { return m_lineEdit; }
    VNComboBox* comboBox() const { return m_comboBox; }
    // The input mask and decimals of the latest numeric entry.
    QString lastMask() const { return m_lastMask; }
    int lastDecimals() const { return m_lastDecimals; }

    // The numeric keyboard's input mask for a value's display range.
    static QString inputMask(VNModel::VNValue* value, int decimals);

public slots:
    void loadDevice(VNModel::VNAbstractDevice* device);
    // Writes text into the current cell.
    void updateCell(const QString& text);
    void onTablePressed() {}
    void onTableCellPressed(int row, int column);

private:
    class EntryLine;
    friend class EntryLine;

    // The end of an entry: the text goes to the cell the press opened it for.
    void entered(const QString& text);
    void singleDeviceLoad(VNModel::VNAbstractDevice* device);

    QPointer<VNModel::VNAbstractUnit> m_localUnit;
    VNLineEdit* m_lineEdit;
    VNComboBox* m_comboBox;
    QStringList m_names;
    bool m_singleDevice;
    ConfigurationType_t m_type;
    QList<QPointer<VNModel::VNAbstractDevice>> m_devices;
    VNConfigurationCell* m_entryCell = nullptr;
    QString m_lastMask;
    int m_lastDecimals = 0;
};

} // namespace VNGui
