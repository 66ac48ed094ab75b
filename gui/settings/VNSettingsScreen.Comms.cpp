// The settings screen's remote interface: the RS232, Ethernet and GPIB tabs
// and applying the communication settings.
#include "VNSettingsScreen.h"

#include "VNAbstractInterface.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNCommParser.h"
#include "VNCommsSettings.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNGPIBInterface.h"
#include "VNGlobals.h"
#include "VNSettingCheck.h"
#include "VNSystemInterface.h"
#include "VNLineEditWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace VNGui {

namespace {

// Builds the RS232, Ethernet and GPIB tabs and moves their values between the widgets and the
// attributes of the unit in m_unit. The setup methods fill the pickers and fields, and the methods
// that show the latest configuration read the attributes back into them. The methods that update
// an interface store what the user entered, save it and then hand the unit's server parameters to
// VNCommParser, so storing has to come first. applyCommsSettings enters or leaves remote mode by
// the outcome VNStartup reports. The update methods return early when there is no unit.
const QStringList BAUD_ENTRIES = {QStringLiteral("9600"),  QStringLiteral("14400"), QStringLiteral("19200"),
                                  QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")};
const QStringList DATA_ENTRIES = {QStringLiteral("7"), QStringLiteral("8")};
const QStringList PARITY_ENTRIES = {QStringLiteral("None"), QStringLiteral("odd"), QStringLiteral("even"),
                                    QStringLiteral("mark"), QStringLiteral("space")};
const QStringList STOP_ENTRIES = {QStringLiteral("1"), QStringLiteral("2")};
const QStringList FLOW_ENTRIES = {QStringLiteral("None"), QStringLiteral("hardware"), QStringLiteral("Xon/Xoff")};

// A stored setting as its picker spells it: the line takes parity and flow
// control in any case, so "Odd" in the unit's file shows as "odd".
QString pickerEntry(const QStringList& entries, const QString& value)
{
    // Blanks around the stored value are ignored as well as its case, so " Even " gives "even"
    // from PARITY_ENTRIES.
    for (const QString& entry : entries) {
        if (entry.compare(value.trimmed(), Qt::CaseInsensitive) == 0)
            return entry;
    }
    // A value that matches no entry goes back unchanged and untrimmed, so the picker is handed
    // what the unit really holds.
    return value;
}

// Both ends are included: numbers(1, 8) gives "1" to "8", eight entries. A from greater than to
// gives an empty list.
QStringList numbers(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list << QString::number(i);
    return list;
}

} // namespace

bool canonicalIPv4(const QString& text, QString* canonical)
{
    // The keyboard's mask leaves blanks in short groups.
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    compact.remove(QLatin1Char('_'));
    return VNModel::VNSystemInterface::plainIPv4(compact, canonical);
}

// ---- Applying the communication settings ---------------------------------------------------

bool VNSettingsScreen::applyCommsSettings(const QString& previousMode, const QString& previousProtocol)
{
    // A remote unit leaves remote mode before the new settings are tried, so an outcome below that
    // ends in remote mode has to enter it again itself.
    if (isRemoteUnit())
        exitRemoteMode(true);
    switch (VNStartup::applyCommsSettings(m_unit, previousMode, previousProtocol)) {
    case VNStartup::COMMS_LOCAL:
        exitRemoteMode(true);
        return true;
    case VNStartup::COMMS_OPENED:
        enterRemoteMode();
        return true;
    // A failed opening ends in local mode, and the remote access picker is set to the second entry
    // of REMOTE_COMM_TYPES before the message appears.
    case VNStartup::COMMS_OPEN_FAILED:
        m_remoteAccess->setCurrentValue(REMOTE_COMM_TYPES.at(1));
        exitRemoteMode(true);
        VNErrorDialog::displayErrorMessage(this, REMOTE_ERROR_TITLE, REMOTE_INIT_ERROR_MSG);
        return false;
    case VNStartup::COMMS_PROTOCOL_SET:
        enterRemoteMode();
        return true;
    // Unlike a failed opening, a failed protocol change still enters remote mode and leaves the
    // picker alone; only the message and the false result report it.
    case VNStartup::COMMS_PROTOCOL_FAILED:
        enterRemoteMode();
        VNErrorDialog::displayErrorMessage(this, REMOTE_ERROR_TITLE, REMOTE_INIT_ERROR_MSG);
        return false;
    }
    // Reached only by a value outside the cases above, which counts as a failure.
    return false;
}

// ---- RS232 ---------------------------------------------------------------------------------

void VNSettingsScreen::setupSerialSubScreen()
{
    try {
        // Each row ties a picker to its layout, its entries and the attribute behind it. A new
        // serial setting needs a row here and a line in both serial update methods below.
        const struct {
            VNComboBoxWidget* picker;
            QHBoxLayout* layout;
            const QStringList entries;
            const QString key;
        } rows[] = {
            {m_baud, ui.hBaudLayout, BAUD_ENTRIES, VNModel::COMMS_RS232_BAUD},
            {m_data, ui.hDataLayout, DATA_ENTRIES, VNModel::COMMS_RS232_DATA},
            {m_parity, ui.hParityLayout, PARITY_ENTRIES, VNModel::COMMS_RS232_PARITY},
            {m_stop, ui.hStopLayout, STOP_ENTRIES, VNModel::COMMS_RS232_STOP_BIT},
            {m_flow, ui.hFlowControlLayout, FLOW_ENTRIES, VNModel::COMMS_RS232_FLOW},
            {m_daxBus, ui.hDaxBusLayout, numbers(1, 8), VNModel::COMMS_DAXBUS_ADDR},
        };
        for (const auto& row : rows) {
            row.picker->setFixedSize(SETTINGS_COMBO_WIDTH, SETTINGS_COMBO_HEIGHT);
            row.layout->addWidget(row.picker);
            row.picker->setSelectionList(row.entries,
                                         m_unit ? pickerEntry(row.entries, m_unit->getAttribute(row.key)) : QString());
        }
    } catch (...) {
        VN_DEBUG(DBG_ERROR, "Exception in VNSettingsScreen::setupSerialSubScreen \n");
    }
}

// Puts the stored values back into the pickers; updateSerialInterfaceConfig calls it after a
// refusal, so the tab shows what the unit holds and not what was picked. Parity and flow control
// go through pickerEntry because their stored case may differ from the entries.
void VNSettingsScreen::updateSerialTabWithLatestConfig()
{
    if (!m_unit)
        return;
    m_baud->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_RS232_BAUD));
    m_data->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_RS232_DATA));
    m_parity->setCurrentValue(pickerEntry(PARITY_ENTRIES, m_unit->getAttribute(VNModel::COMMS_RS232_PARITY)));
    m_stop->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_RS232_STOP_BIT));
    m_flow->setCurrentValue(pickerEntry(FLOW_ENTRIES, m_unit->getAttribute(VNModel::COMMS_RS232_FLOW)));
    m_daxBus->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_DAXBUS_ADDR));
}

namespace {

// Stores each (key, text) pair; false when the attribute set refused one
// (the ones before it stay stored).
bool storeAll(VNModel::VNAbstractUnit* unit, const QList<QPair<QString, QString>>& values)
{
    // A refusal is found by reading the value back: anything but the exact text just set counts as
    // refused. The loop stops there, so later pairs are not tried.
    for (const auto& kv : values) {
        unit->setAttribute(kv.first, kv.second);
        if (unit->getAttribute(kv.first) != kv.second)
            return false;
    }
    return true;
}

} // namespace

// Returns false without a unit, after a refused value, or when the parser could not update the
// interface. In the last case the new values stay stored and saved.
bool VNSettingsScreen::updateSerialInterfaceConfig()
{
    if (!m_unit)
        return false;
    const bool stored = storeAll(m_unit, {{VNModel::COMMS_RS232_BAUD, m_baud->currentText()},
                                          {VNModel::COMMS_RS232_DATA, m_data->currentText()},
                                          {VNModel::COMMS_RS232_PARITY, m_parity->currentText()},
                                          {VNModel::COMMS_RS232_STOP_BIT, m_stop->currentText()},
                                          {VNModel::COMMS_RS232_FLOW, m_flow->currentText()},
                                          {VNModel::COMMS_DAXBUS_ADDR, m_daxBus->currentText()}});
    // Runs after a refusal too. If parity were refused, the new baud and data values in front of
    // it would be saved all the same.
    saveUnitSettings();
    if (!stored) {
        VNErrorDialog::displayErrorMessage(this, ERROR_TITLE, QStringLiteral("A serial setting was refused."));
        updateSerialTabWithLatestConfig();
        return false;
    }
    QHash<QString, QString> parameters = m_unit->createServerParameters();
    if (!VNModel::VNCommParser::getInstance()->updateCommInterface(4,
                                                                   &parameters)) {
        VNErrorDialog::displayErrorMessage(this, REMOTE_ERROR_TITLE, REMOTE_INIT_ERROR_MSG);
        return false;
    }
    return true;
}

// ---- GPIB ----------------------------------------------------------------------------------

void VNSettingsScreen::setupGpibSubScreen()
{
    try {
        m_gpibAddr->setFixedSize(SETTINGS_COMBO_WIDTH, SETTINGS_COMBO_HEIGHT);
        ui.hGpibAddrLayout->addWidget(m_gpibAddr);
        // The list starts at 0, so an entry's index is its address: index 5 is address 5. The
        // index test in onGpibAddrChanged depends on this order.
        m_gpibAddr->setSelectionList(numbers(0, MAX_GPIB_ADDR),
                                     m_unit ? m_unit->getAttribute(VNModel::COMMS_GPIB_ADDR) : QString());
        ui.labelGpibStatus->hide();
    } catch (...) {
        VN_DEBUG(DBG_ERROR, "Exception in VNSettingsScreen::setupGpibSubScreen \n");
    }
}

// The tab can be opened only if an interface was detected at the time of this call; nothing here
// watches for later changes.
void VNSettingsScreen::probeGpibCard()
{
    ui.tabWidget->setTabEnabled(TAB_GPIB, VNModel::VNGPIBInterface::detectInterface());
}

// A new choice has not been applied yet, so the applied label goes. The status label shows only
// for the entry at GPIB_ADDR_ZERO.
void VNSettingsScreen::onGpibAddrChanged(int index)
{
    ui.labelApplied->hide();
    ui.labelGpibStatus->setVisible(index == GPIB_ADDR_ZERO);
}

// Here a refused address is put back in the picker and nothing is saved, unlike on the serial tab.
// An accepted one is saved before the interface is updated, so it stays stored even when that
// update fails and false is returned.
bool VNSettingsScreen::updateGPIBInterfaceConfig()
{
    if (!m_unit)
        return false;
    // The attribute's own range decides: "0" (disabled) is refused by it.
    if (!storeAll(m_unit, {{VNModel::COMMS_GPIB_ADDR, m_gpibAddr->currentText()}})) {
        VNErrorDialog::displayErrorMessage(this, ERROR_TITLE, QStringLiteral("Invalid GPIB address entered."));
        m_gpibAddr->setCurrentValue(m_unit->getAttribute(VNModel::COMMS_GPIB_ADDR));
        return false;
    }
    saveUnitSettings();
    QHash<QString, QString> parameters = m_unit->createServerParameters();
    if (!VNModel::VNCommParser::getInstance()->updateCommInterface(6,
                                                                   &parameters)) {
        VNErrorDialog::displayErrorMessage(this, REMOTE_ERROR_TITLE, REMOTE_INIT_ERROR_MSG);
        return false;
    }
    return true;
}

// ---- Ethernet ------------------------------------------------------------------------------

void VNSettingsScreen::setupEthernetSubScreen()
{
    const struct {
        VNLineEditWidget* field;
        QHBoxLayout* layout;
        const char* name;
    } rows[] = {{m_ip, ui.hEthernetLayout, "EthernetLineEdit"},
                {m_subnet, ui.hSubnetLayout, "SubnetLineEdit"},
                {m_gateway, ui.hGatewayLayout, "GatewayLineEdit"}};
    for (const auto& row : rows) {
        row.field->setObjectName(QLatin1String(row.name));
        row.field->setFixedSize(SETTINGS_LINEEDIT_WIDTH, SETTINGS_LINEEDIT_HEIGHT);
        row.layout->addWidget(row.field);
    }
    m_mac->setObjectName(QStringLiteral("MacLineEdit"));
    m_mac->setFixedSize(155, SETTINGS_LINEEDIT_HEIGHT);
    m_mac->setAlignment(Qt::AlignCenter);
    m_mac->setEnabled(false);
    ui.hMacLayout->addWidget(m_mac);
    // This only ever switches the button on; updateEthernetTabWithLatestConfig sets either state.
    if (m_unit && m_unit->getAttributes()->value(VNModel::COMMS_ETHER_DHCP) == G_ON)
        ui.btnDhcp->setChecked(true);
    ui.hMacLayout->setEnabled(!isPcVersion);
}

void VNSettingsScreen::updateEthernetTabWithLatestConfig()
{
    if (!m_unit)
        return;
    ui.btnDhcp->setChecked(m_unit->getAttributes()->value(VNModel::COMMS_ETHER_DHCP) == G_ON);
    // Called directly because setChecked emits no toggle when the state stays the same; the
    // caption and the locked fields then still match the button.
    onDhcpChecked(ui.btnDhcp->isChecked());
    ui.labelApplied->hide();
    m_mac->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_MAC));
    m_ip->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_IP));
    m_subnet->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_SUBNET));
    m_gateway->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_GATEWAY));
}

// With DHCP on the address fields are locked, since updateEthernetInterfaceConfig does not read
// them then but refills them from the unit. The MAC field is left alone; setup has disabled it.
void VNSettingsScreen::onDhcpChecked(bool on)
{
    ui.labelApplied->hide();
    ui.btnDhcp->setText(on ? G_ON : G_OFF);
    m_ip->setEnabled(!on);
    m_subnet->setEnabled(!on);
    m_gateway->setEnabled(!on);
}

void VNSettingsScreen::onIpClicked()
{
    ui.labelApplied->hide();
    openKeyboardFor(m_ip, true, IP_INPUT_MASK);
}

void VNSettingsScreen::onSubnetClicked()
{
    ui.labelApplied->hide();
    openKeyboardFor(m_subnet, true, IP_INPUT_MASK);
}

void VNSettingsScreen::onGatewayClicked()
{
    ui.labelApplied->hide();
    openKeyboardFor(m_gateway, true, IP_INPUT_MASK);
}

bool VNSettingsScreen::verifyEthernetAddress()
{
    // The same rules as the web form and the remote commands: an address a
    // host can have under the mask, a mask that leaves room for hosts, a
    // gateway inside the subnet (or 0.0.0.0, none).
    QString canonical, mask;
    // The mask is worked out first because the address check needs it, but its own message waits.
    // With a bad mask the address is judged without one, so when both are wrong the address is
    // reported first.
    const bool maskOk = canonicalIPv4(m_subnet->text(), &mask) && VNModel::netmaskFault(mask).isEmpty();
    if (!canonicalIPv4(m_ip->text(), &canonical) ||
        !VNModel::hostAddressFault(canonical, maskOk ? mask : QString()).isEmpty()) {
        VNErrorDialog::displayErrorMessage(this, ERROR_TITLE, QStringLiteral("Invalid IP address entered."));
        return false;
    }
    if (!maskOk) {
        VNErrorDialog::displayErrorMessage(this, ERROR_TITLE, QStringLiteral("Invalid Subnet address entered."));
        return false;
    }
    QString gateway;
    if (!canonicalIPv4(m_gateway->text(), &gateway) || !VNModel::gatewayFault(gateway, canonical, mask).isEmpty()) {
        VNErrorDialog::displayErrorMessage(this, ERROR_TITLE, QStringLiteral("Invalid gateway address entered."));
        return false;
    }
    return true;
}

// The two modes run in opposite directions. With DHCP on, the settings are put in force first and
// the fields are then read from the unit; with DHCP off, the typed values are checked, stored,
// saved and then applied.
bool VNSettingsScreen::updateEthernetInterfaceConfig()
{
    if (!m_unit)
        return false;
    const bool dhcp = ui.btnDhcp->isChecked();
    m_mac->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_MAC));
    // Null when the unit is not a VNDataManager; the settings are then saved on the unit, and
    // applyEthernetSettings is not called.
    auto* local = qobject_cast<VNModel::VNDataManager*>(m_unit.data());
    if (dhcp) {
        m_unit->getAttributes()->insert(VNModel::COMMS_ETHER_DHCP, G_ON);
        if (local)
            runAside(QStringLiteral("Applying Ethernet settings"), [local] {
                local->applyEthernetSettings();
                return true;
            });
        else
            saveUnitSettings();
        // Read after the work above, so the fields show the addresses the unit holds now and not
        // those typed before DHCP was switched on.
        m_ip->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_IP));
        m_subnet->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_SUBNET));
        m_gateway->setText(m_unit->getAttribute(VNModel::COMMS_ETHER_GATEWAY));
    } else {
        // A refused address stores nothing and reconfigures nothing.
        if (!verifyEthernetAddress())
            return false;
        QString ip, subnet, gateway;
        // The results need no test here: verifyEthernetAddress has just accepted the same texts
        // through the same conversion.
        canonicalIPv4(m_ip->text(), &ip);
        canonicalIPv4(m_subnet->text(), &subnet);
        canonicalIPv4(m_gateway->text(), &gateway);
        m_unit->getAttributes()->insert(VNModel::COMMS_ETHER_DHCP, G_OFF);
        m_unit->setAttribute(VNModel::COMMS_ETHER_IP, ip);
        m_unit->setAttribute(VNModel::COMMS_ETHER_SUBNET, subnet);
        m_unit->setAttribute(VNModel::COMMS_ETHER_GATEWAY, gateway);
        m_ip->setText(ip);
        m_subnet->setText(subnet);
        m_gateway->setText(gateway);
        // Saved before the settings are applied, and for every kind of unit; with DHCP on, this
        // method saves only when the unit is not a VNDataManager.
        saveUnitSettings();
        if (local)
            runAside(QStringLiteral("Applying Ethernet settings"), [local] {
                local->applyEthernetSettings();
                return true;
            });
    }
    QHash<QString, QString> parameters = m_unit->createServerParameters();
    if (!VNModel::VNCommParser::getInstance()->updateCommInterface(
            11, &parameters)) {
        VNErrorDialog::displayErrorMessage(this, REMOTE_ERROR_TITLE, REMOTE_INIT_ERROR_MSG);
        return false;
    }
    return true;
}

} // namespace VNGui
