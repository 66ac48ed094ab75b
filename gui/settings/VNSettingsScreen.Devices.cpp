// The settings screen's Devices tab: the cards, magnet supplies, options and
// driver of the unit; "+" and "-" add and remove options in engineering
// mode.
#include "VNSettingsScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNDataManager.h"
#include "VNHeaterController.h"
#include "VNIOController.h"
#include "VNLevelMeterSensor.h"
#include "VNMagnetPowerSupply.h"
#include "VNSensor.h"
#include "VNValue.h"

#include <QTableWidget>

namespace VNGui {

namespace {

// Shown wherever a device, an attribute or a version is absent, so a cell says so instead of
// staying blank.
const QString NA = QStringLiteral("N/A");
// Columns after the name: serial number, revision, firmware.
constexpr int COL_ID = 0, COL_TYPE = 1, COL_NAME = 2;

QString deviceAttribute(VNModel::VNAbstractDevice* device, const QString& name)
{
    return device ? device->getAttribute(name, nullptr, QString()) : NA;
}

// Fills one row from left to right. A column with no text gets "Invalid", so six texts in a
// seven-column table leave "Invalid" in the last cell; texts beyond the last column are dropped.
void fillRow(QTableWidget* table, int row, const QStringList& texts)
{
    // The table takes no item beyond its rows (nor frees it).
    if (row < 0 || row >= table->rowCount())
        return;
    for (int column = 0; column < table->columnCount(); ++column) {
        auto* item = new QTableWidgetItem(column < texts.size() ? texts.at(column) : QStringLiteral("Invalid"));
        item->setTextAlignment(Qt::AlignCenter);
        // The table takes ownership of the item and deletes the one it replaces, so a row can be
        // filled again without freeing anything here.
        table->setItem(row, column, item);
    }
}

} // namespace

// Rebuilds the whole table, and is run again after an attribute change or an added or removed
// option. For a local unit the rows run cards, magnets, options, driver: 3 cards, 2 magnets, 1
// option and a driver give 7 rows, with magnets at 3 and 4, the option at 5 and the driver at 6.
void VNSettingsScreen::setupCardSubScreen()
{
    QTableWidget* table = ui.tableWidget;
    const QList<VNModel::VNDaughterCard*> cards = VNModel::VNDaughterCard::getCardList(nullptr, false);
    const QString magnetFlag = MAGNET_PSU_FLAG;
    const QList<QPointer<VNModel::VNAbstractDevice>> magnets =
        VNModel::VNAbstractDevice::getDeviceList(m_unit, &magnetFlag);
    table->clearContents();
    const QStringList options = VNModel::VNDataManager::getInstance()->getModeOptions();
    // Decided once, so that the row count below and the call that fills the driver row agree.
    const bool driverRow = m_unit && !m_unit->getDriverVersion().isEmpty();
    // Must come before any populate call, because fillRow silently skips a row the table does not
    // have yet.
    table->setRowCount(cards.size() + magnets.size() + options.size() + (driverRow ? 1 : 0));
    for (const QPointer<VNModel::VNAbstractDevice>& device : VNModel::VNAbstractDevice::getDeviceList(m_unit, nullptr)) {
        if (!device)
            continue;
        // A change to any of these three attributes leads back here through onCardFirmwareChanged.
        // SLOT names the slot as text, so renaming it or changing its parameter still compiles but
        // breaks the link.
        for (const QString& key : {DAUGHTER_BOARD_REVISION, DAUGHTER_BOARD_FIRMWARE, DAUGHTER_BOARD_SERIAL_NUM})
            device->getAttributes()->connectAttribute(key, this, SLOT(onCardFirmwareChanged(QString)), false);
    }
    // This method runs many times, and without the flag each run would add a connection, making
    // one press call onCardRowClicked repeatedly.
    if (!m_cellConnected) {
        connect(table, &QTableWidget::cellPressed, this, &VNSettingsScreen::onCardRowClicked);
        m_cellConnected = true;
    }
    if (isRemoteUnit()) {
        QList<QPointer<VNModel::VNAbstractDevice>> devices = VNModel::VNAbstractDevice::getDeviceList(m_unit, nullptr);
        // A remote unit's boards are counted by what it reports, not by the
        // local cards: the table grows to hold each row.
        int k = 0;
        // Captures k by reference, so both passes below share one counter and their rows follow
        // each other without gaps. With 2 rows and k at 2, the table grows to 3 before the row is
        // filled.
        auto place = [&](VNModel::VNAbstractDevice* device, bool asCard) {
            if (k >= table->rowCount())
                table->setRowCount(k + 1);
            populateDeviceRow(device, k++, asCard);
        };
        const QStringList prefixes = {QStringLiteral("DB1"), QStringLiteral("DB2"), QStringLiteral("DB3"),
                                      QStringLiteral("DB4"), QStringLiteral("DB5"), QStringLiteral("DB6"),
                                      QStringLiteral("DB7"), QStringLiteral("DB8"), QStringLiteral("MB0"),
                                      QStringLiteral("MB1")};
        // The order of the prefixes sets the order of the rows. Each prefix takes at most one
        // device, the first that matches, and a prefix without a match leaves no empty row.
        for (const QString& prefix : prefixes) {
            for (int i = 0; i < devices.size(); ++i) {
                if (devices.at(i) && devices.at(i)->getDeviceUID().startsWith(prefix)) {
                    place(devices.takeAt(i), true);
                    // takeAt has just shortened the list and shifted its indexes, so the inner
                    // loop must stop here.
                    break;
                }
            }
        }
        // Only devices not taken above are left, so a magnet supply already shown as a board is
        // not listed twice.
        for (const QPointer<VNModel::VNAbstractDevice>& device : std::as_const(devices))
            if (qobject_cast<VNModel::VNMagnetPowerSupply*>(device.data()))
                place(device, false);
        return;
    }
    // A null card still gets a placeholder row, which keeps the later row numbers right, but only
    // a real card is saved.
    for (int j = 0; j < cards.size(); ++j) {
        populateCardRow(cards.at(j), j);
        if (cards.at(j))
            cards.at(j)->saveToFile();
    }
    // The cast gives null for a device that is gone or of another type, and populateMagnetRow then
    // writes a placeholder.
    for (int k = 0; k < magnets.size(); ++k)
        populateMagnetRow(qobject_cast<VNModel::VNMagnetPowerSupply*>(magnets.at(k).data()), k);
    for (int k = 0; k < options.size(); ++k)
        populateOptionsRow(options.at(k), cards.size() + magnets.size() + k);
    if (driverRow)
        populateDriverRow();
}

void VNSettingsScreen::populateCardRow(VNModel::VNDaughterCard* card, int row)
{
    if (!card) {
        fillRow(ui.tableWidget, row, {NA, G_NONE, NA, NA, NA, NA});
        return;
    }
    QStringList names;
    for (VNModel::VNAbstractDevice* d : card->getSensors() + card->getControllers())
        if (d)
            names << d->getNickname(false);
    VNModel::VNValue* firmware = card->getAttributePointer(DAUGHTER_BOARD_FIRMWARE);
    fillRow(ui.tableWidget, row,
            {card->getUID(), card->getAttribute(DAUGHTER_BOARD_TYPE),
             names.isEmpty() ? NA : names.join(QStringLiteral(", ")), card->getAttribute(DAUGHTER_BOARD_SERIAL_NUM),
             card->getAttribute(DAUGHTER_BOARD_REVISION), firmware ? firmware->getData(true) : NA});
}

void VNSettingsScreen::populateMagnetRow(VNModel::VNMagnetPowerSupply* psu, int index)
{
    // The index counts magnets only. The card list must be requested with the same arguments as in
    // setupCardSubScreen, or the magnets land on the wrong rows.
    const int row = VNModel::VNDaughterCard::getCardList(nullptr, false).size() + index;
    if (!psu) {
        fillRow(ui.tableWidget, row, {NA, G_NONE, NA, NA, NA, NA});
        return;
    }
    fillRow(ui.tableWidget, row,
            {psu->getUID(true), MAGNET_PSU_TOKEN, psu->getNickname(false),
             deviceAttribute(psu, DAUGHTER_BOARD_SERIAL_NUM), deviceAttribute(psu, DAUGHTER_BOARD_REVISION),
             deviceAttribute(psu, DAUGHTER_BOARD_FIRMWARE)});
}

// The first cell must hold the plain option name, since onSubButtonClicked passes that text to
// removeOption.
void VNSettingsScreen::populateOptionsRow(const QString& option, int row)
{
    VNModel::VNAbstractDevice* device = VNModel::VNAbstractDevice::getDevice(m_unit, option);
    const QString version = device ? device->getAttribute(QStringLiteral("version"), nullptr, NA) : NA;
    fillRow(ui.tableWidget, row, {option, option, option, NA, NA, version.isEmpty() ? NA : version});
}

void VNSettingsScreen::populateDriverRow()
{
    // Relies on setupCardSubScreen having counted the driver as the last row; otherwise this would
    // overwrite another entry.
    fillRow(ui.tableWidget, ui.tableWidget->rowCount() - 1,
            {QString(), QStringLiteral("driver"), QString(), NA, NA, m_unit ? m_unit->getDriverVersion() : NA});
}

void VNSettingsScreen::populateDeviceRow(VNModel::VNAbstractDevice* device, int row, bool asCard)
{
    if (!device) {
        fillRow(ui.tableWidget, row, {NA, G_NONE, NA, NA, NA, NA});
        return;
    }
    // A board is identified by its parent's UID, a magnet supply by its own.
    fillRow(ui.tableWidget, row,
            {asCard ? device->getParentUID() : device->getDeviceUID(), device->getTemplateName(),
             device->getNickname(false), deviceAttribute(device, DAUGHTER_BOARD_SERIAL_NUM),
             deviceAttribute(device, DAUGHTER_BOARD_REVISION), deviceAttribute(device, DAUGHTER_BOARD_FIRMWARE)});
}

void VNSettingsScreen::onCardFirmwareChanged(QString text)
{
    Q_UNUSED(text);
    setupCardSubScreen();
}

// Finds the device by the text of the name cell, so what the populate methods write there decides
// what opens.
void VNSettingsScreen::onCardRowClicked(int row, int column)
{
    Q_UNUSED(column);
    if (ui.tableWidget->currentColumn() == COL_TYPE || !m_selector)
        return;
    QTableWidgetItem* name = ui.tableWidget->item(row, COL_NAME);
    VNModel::VNAbstractDevice* device =
        name ? VNModel::VNAbstractDevice::getDevice(m_unit, name->text()) : nullptr;
    if (!device)
        return;
    // The first matching type wins, and the index is tested only for devices that match none of
    // them.
    if (qobject_cast<VNModel::VNPIDSensor*>(device))
        m_selector->displaySensorDetailsScreen(device);
    else if (qobject_cast<VNModel::VNLevelMeterSensor*>(device))
        m_selector->displayLevelSensorDetailsScreen(device);
    else if (qobject_cast<VNModel::VNIOController*>(device))
        m_selector->displayDigitalIODetailsScreen(device);
    else if (qobject_cast<VNModel::VNHeaterController*>(device))
        m_selector->displayHeaterCfgScreen();
    else if (device->getIndex() < 0)
        m_selector->displayDeviceCfgScreen(device);
}

void VNSettingsScreen::onAddButtonClicked()
{
    if (ui.tabWidget->currentIndex() != TAB_DEVICES)
        return;
    VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
    VNComboBoxDialog* picker = VNComboBoxDialog::getStringComboBox(
        this, QStringLiteral("Select Template"), manager->getTemplateNames(), G_NONE, false,
        QAbstractItemView::SingleSelection);
    if (picker->exec() != QDialog::Accepted)
        return;
    const QString chosen = picker->result();
    // No template chosen, "None" or a name that is no plain word adds nothing.
    if (chosen.isEmpty() || chosen == G_NONE || !VNModel::VNDataManager::isValidOptionName(chosen))
        return;
    // A refused option ends here, with no redraw and no restart message.
    if (!manager->addOption(chosen))
        return;
    setupCardSubScreen();
    VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Kestrix"),
                                           QStringLiteral("You must restart the unit for the changes to take effect"));
}

void VNSettingsScreen::onSubButtonClicked()
{
    // currentRow is -1 when no cell is current.
    if (ui.tabWidget->currentIndex() != TAB_DEVICES || ui.tableWidget->currentRow() < 0)
        return;
    QTableWidgetItem* id = ui.tableWidget->item(ui.tableWidget->currentRow(), COL_ID);
    // Rows other than options pass their own first cell here too; a false result leaves the table
    // as it is.
    if (!id || !VNModel::VNDataManager::getInstance()->removeOption(id->text()))
        return;
    // The rebuild deletes the table's items, so id must not be used after this call.
    setupCardSubScreen();
    VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Kestrix"),
                                           QStringLiteral("You must restart the unit for the changes to take effect"));
}

} // namespace VNGui
