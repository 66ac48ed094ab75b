/*
 * Shows one device in two tables and saves it when Home is pressed. The constructor builds the
 * form and both tables without a device; setDevice then hands the same device to both and puts its
 * UID in the title. resizeEvent shares the width between the tables. The device is not owned: a
 * guarded pointer turns null when it is deleted, and Home then skips the save.
 */
#include "VNDeviceCfgScreen.h"

#include "VNValue.h"
#include "VNConfigurationTable.h"
#include "VNFormKit.h"
#include "VNLineEdit.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace VNGui {

const QString DEVICE_CFG_SCREEN_NAME = QStringLiteral("Device Config");

// The title at the top left, the tables under it, Home at the bottom right.
// "Control" has no action on this screen and stays hidden.
void Ui_VNDeviceCfgScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNDeviceCfgScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Device Configuration"), QRect(10, 2, 460, 26), 13);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);
    btnControl = formButton(screen, "btnControl", QStringLiteral("Control"), QRect(215, 214, 125, 50), 13);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(345, 214, 125, 50), 13);
}

VNDeviceCfgScreen::VNDeviceCfgScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, DEVICE_CFG_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    ui.btnControl->hide();
    // Without a selector there is no home screen to go to, so the button is not offered.
    if (!selector)
        ui.btnHome->hide();
    m_signals = new VNConfigurationTable(this, QString(), true, VNConfigurationTable::CONFIGURE_SIGNALS);
    m_signals->setObjectName(QStringLiteral("signalTable"));
    // QRect from two points includes both corners: x 10 to 239 is 230 pixels wide, and the second
    // table starts at 240 right beside it.
    m_signals->setGeometry(QRect(QPoint(10, 30), QPoint(239, 209)));
    m_attributes = new VNConfigurationTable(this, QString(), true, VNConfigurationTable::CONFIGURE_ATTRIBUTES);
    m_attributes->setObjectName(QStringLiteral("attributeTable"));
    m_attributes->setGeometry(QRect(QPoint(240, 30), QPoint(469, 209)));
    connect(ui.btnHome, &QPushButton::released, this, &VNDeviceCfgScreen::onBtnHomeScreenClicked);
    installEventFilter(this);
    // Mouse events over the cells go to a table's viewport, not to the table, so the viewport
    // needs the filter.
    m_signals->viewport()->installEventFilter(this);
    m_attributes->viewport()->installEventFilter(this);
    markKestrixStyle(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    // Raised last, so that the cover lies above the tables created after the form.
    m_remoteCover->raise();
}

VNDeviceCfgScreen::~VNDeviceCfgScreen() = default;

void VNDeviceCfgScreen::setDevice(VNModel::VNAbstractDevice* device)
{
    m_device = device;
    m_signals->loadDevice(device);
    m_attributes->loadDevice(device);
    if (device)
        ui.labelTitle->setText(device->getUID(true));
}

void VNDeviceCfgScreen::resizeEvent(QResizeEvent* event)
{
    // A resize before both tables exist has nothing to lay out and goes to the base class only.
    if (!m_signals || !m_attributes) {
        VNAbstractScreen::resizeEvent(event);
        return;
    }
    const int w = event->size().width();
    const int h = event->size().height();
    // An event of 480 x 280 gives the constructor's rectangles: signals from x 10 to 239, so 230
    // wide, and attributes from 230 + 10 = 240 to 230 - 1 + 240 = 469, both down to y 209.
    m_signals->setGeometry(QRect(QPoint(10, 30), QPoint(w / 2 - 1, h - 71)));
    m_attributes->setGeometry(QRect(QPoint(m_signals->width() + 10, 30), QPoint(m_signals->width() - 1 + w / 2, h - 71)));
    VNAbstractScreen::resizeEvent(event);
}

void VNDeviceCfgScreen::onBtnHomeScreenClicked()
{
    // The file is written on every leave (the writer replaces it whole).
    if (m_device)
        m_device->saveToFile();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

} // namespace VNGui
