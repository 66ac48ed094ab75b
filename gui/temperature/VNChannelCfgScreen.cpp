/*
 * Ties one display channel to a signal of a device, or to nothing. The three lists depend on each
 * other: a channel choice fills in that channel's device and signal, a device choice refills the
 * signal list, and a signal choice decides whether Assign can be pressed. The choice is held in
 * m_number, m_device and m_signal until Assign stores it; the buttons that leave the screen drop
 * device and signal first. initializeComboBoxes has to fill the lists before setChannel can select
 * entries in them.
 */
#include "VNChannelCfgScreen.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNFormKit.h"
#include "VNHomeScreen.h"
#include "VNLineEdit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace VNGui {

const QString CHANNEL_CFG_SCREEN_NAME = QStringLiteral("Channel Cfg");
const QString AVAIL_CHAN_TITLE = QStringLiteral("Channel options");
const QString AVAIL_DEV_TITLE = QStringLiteral("Available Devices");
const QString AVAIL_SIG_TITLE = QStringLiteral("Available Signals");

void Ui_VNChannelCfgScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNChannelCfgScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    label = new QLabel(QStringLiteral("Channel Display Configuration"), screen);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(0, 2, SCREEN_WIDTH, 36);
    label->setAlignment(Qt::AlignCenter);
    QFont title = label->font();
    title.setPointSize(16);
    title.setUnderline(true);
    label->setFont(title);
    labelChannel = formLabel(screen, "labelChannel", QStringLiteral("Channel "), QRect(40, 44, 150, 50), 14);
    frameChan = formFrame(screen, "frameChan", "hLayoutChan", QRect(200, 44, 200, 50), &hLayoutChan);
    label_2 = formLabel(screen, "label_2", QStringLiteral("Device"), QRect(40, 100, 150, 50), 14);
    frameDev = formFrame(screen, "frameDev", "hLayoutDev", QRect(200, 100, 200, 50), &hLayoutDev);
    label_3 = formLabel(screen, "label_3", QStringLiteral("Signal"), QRect(40, 156, 150, 50), 14);
    frameDevSig = formFrame(screen, "frameDevSig", "hLayoutDevSig", QRect(200, 156, 200, 50), &hLayoutDevSig);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(40, 216, 90, 50), 16);
    btnPair = formButton(screen, "btnPair", QStringLiteral("Pair"), QRect(195, 216, 90, 50), 16);
    btnAssign = formButton(screen, "btnAssign", QStringLiteral("Assign"), QRect(350, 216, 90, 50), 16);
}

VNChannelCfgScreen::VNChannelCfgScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, CHANNEL_CFG_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    auto list = [this](const QString& title, QHBoxLayout* layout) {
        auto* l = new VNComboBoxWidget(this, title, COMBO_LIST);
        l->setFixedSize(200, 50);
        layout->addWidget(l);
        // A Qt event filter sees only the events of the object it is installed on, so each list
        // needs it besides the screen itself.
        l->installEventFilter(this);
        return l;
    };
    m_channels = list(AVAIL_CHAN_TITLE, ui.hLayoutChan);
    m_devices = list(AVAIL_DEV_TITLE, ui.hLayoutDev);
    m_signals = list(AVAIL_SIG_TITLE, ui.hLayoutDevSig);
    connect(ui.btnHome, &QPushButton::released, this, &VNChannelCfgScreen::onBtnHomeScreenClicked);
    connect(ui.btnPair, &QPushButton::released, this, &VNChannelCfgScreen::onBtnPairClicked);
    connect(ui.btnAssign, &QPushButton::released, this, &VNChannelCfgScreen::onBtnAssignClicked);
    installEventFilter(this);
    markKestrixStyle(this);
    // Qt stacks siblings in the order they are made, so the cover is raised last to lie above the
    // widgets added here.
    m_remoteCover->raise();
}

VNChannelCfgScreen::~VNChannelCfgScreen() = default;

// Drops the kept connections before making new ones, so a second call with true still leaves one
// handler per list.
void VNChannelCfgScreen::connectLists(bool on)
{
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (!on)
        return;
    const auto follow = [this](VNComboBoxWidget* list, void (VNChannelCfgScreen::*slot)(const QString&)) {
        // The handle is kept because a connection to a lambda cannot be named again in a later
        // disconnect.
        m_connections << connect(list, &QComboBox::currentIndexChanged, this,
                                 [this, list, slot](int) { (this->*slot)(list->currentText()); });
    };
    follow(m_channels, &VNChannelCfgScreen::channelChanged);
    // The cast picks the slot that takes a text; the private overload takes a device pointer.
    follow(m_devices, qOverload<const QString&>(&VNChannelCfgScreen::deviceChanged));
    follow(m_signals, &VNChannelCfgScreen::signalChanged);
}

void VNChannelCfgScreen::initializeComboBoxes()
{
    if (!m_unit)
        qWarning("[%s:%s] Pointer to Data Manager is NULL in %s", __FILE__, "initializeComboBoxes",
                 "initializeComboBoxes");
    // The handlers stay off while the lists are filled, otherwise each new selection would run
    // them on half-filled lists.
    connectLists(false);
    QStringList numbers;
    for (int i = 0; i < DISPLAY_CHANNELS; ++i)
        numbers << QString::number(i);
    // Offers "0" to "17" for the 18 channels and starts on "0".
    m_channels->setSelectionList(numbers, numbers.first());
    VNModel::VNAbstractUnit* u = unit();
    m_devices->setSelectionList(u ? VNModel::VNAbstractDevice::getNicknames(u, true, nullptr) : QStringList{G_NONE},
                                G_NONE);
    m_signals->setSelectionList({G_NONE}, G_NONE);
    connectLists(true);
}

void VNChannelCfgScreen::setComboSelection(VNComboBoxWidget* list, const QString& text)
{
    list->setCurrentValue(text.isEmpty() ? G_NONE : text);
}

void VNChannelCfgScreen::setChannel(VNModel::VNChannel* channel)
{
    if (!channel) {
        qWarning("[%s:%s] Pointer to VNChannel is NULL in %s", __FILE__, "setChannel", "setChannel");
        return;
    }
    m_channel = channel;
    m_number = channel->getNumber();
    setComboSelection(m_channels, QString::number(m_number));
    VNModel::VNAbstractDevice* device = channel->getDevice();
    // Called directly because the device list emits nothing when it already stands on this device.
    // It also resets the signal list and m_signal, so the channel's own signal has to be set after
    // it.
    deviceChanged(device);
    setComboSelection(m_devices, device ? device->getNickname(false) : QString());
    m_signal = channel->getSense();
    setComboSelection(m_signals, m_signal ? m_signal->getName(VNModel::NF_SIGNAL_NAME) : QString());
}

void VNChannelCfgScreen::channelChanged(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // A text that is no number selects 0 and leaves the shown channel as it is.
    m_number = ok ? n : 0;
    VNModel::VNAbstractUnit* u = m_unit ? m_unit.data() : unit();
    if (ok && u)
        setChannel(u->getChannel(n));
}

void VNChannelCfgScreen::deviceChanged(const QString& text)
{
    VNModel::VNAbstractUnit* u = unit();
    // The conditional has the type of a device pointer, even for nullptr, so this calls the
    // pointer overload and not itself.
    deviceChanged(text == G_NONE || !u ? nullptr : VNModel::VNAbstractDevice::getDevice(u, text));
}

void VNChannelCfgScreen::deviceChanged(VNModel::VNAbstractDevice* device)
{
    m_device = device;
    initializeDeviceSignalList(device, m_signals);
    // The signal list was refilled with its signals blocked, so the handler is run by hand to
    // bring m_signal and the Assign button up to date.
    signalChanged(m_signals->currentText());
}

void VNChannelCfgScreen::initializeDeviceSignalList(VNModel::VNAbstractDevice* device, VNComboBoxWidget* list)
{
    QStringList names;
    if (device) {
        for (const QPointer<VNModel::VNAbstractSignal>& s : device->getSignalList(false))
            if (s)
                names << s->getName(VNModel::NF_SIGNAL_NAME);
        // Sorted before G_NONE is put in front, which keeps that entry first. The order is by
        // character code: "T10" comes before "T2".
        std::sort(names.begin(), names.end());
    }
    const bool blocked = list->blockSignals(true);
    list->setSelectionList(QStringList{G_NONE} + names, G_NONE);
    list->blockSignals(blocked);
}

// Assign is enabled with no device, with a device and one of its signals, or with a device alone
// if its index is 0 or less and the channel number is a multiple of TILES_PER_PAGE, as channel 0
// is.
void VNChannelCfgScreen::signalChanged(const QString& name)
{
    m_signal = m_device ? m_device->getSignalByName(name) : nullptr;
    const bool wholeCard = m_device && !m_signal && m_device->getIndex() <= 0 && m_number % TILES_PER_PAGE == 0;
    ui.btnAssign->setEnabled(!m_device || m_signal || wholeCard);
}

QString VNChannelCfgScreen::assignedValue(const QString& path, const QString& unitName)
{
    // Only the leading unit name goes: a device or signal name that holds
    // it further on stays whole.
    const QString prefix = unitName + G_DOT;
    // For the unit "U1", "U1.Dev.Sig" becomes "Dev.Sig", while "U10.Dev.Sig" stays whole because
    // the dot belongs to the prefix.
    if (!unitName.isEmpty() && path.startsWith(prefix))
        return path.mid(prefix.size());
    return path;
}

void VNChannelCfgScreen::clearSelection()
{
    m_device = nullptr;
    m_signal = nullptr;
}

void VNChannelCfgScreen::onBtnAssignClicked()
{
    if (!m_channel) {
        qWarning("[%s:%s] Pointer to VNChannel is NULL in %s", __FILE__, "onBtnAssignClicked", "onBtnAssignClicked");
        return;
    }
    if (m_unit) {
        // With a unit set, the choice goes into its attributes and is saved at once; without a
        // signal the stored value is G_NONE. Without a unit, the channel is configured directly.
        const QString value = m_signal ? assignedValue(m_signal->getUID(VNModel::NF_FULL_NAME), m_unit->objectName())
                                       : G_NONE;
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_CHAN + QString::number(m_number), value);
        m_unit->saveConfig();
    } else {
        m_channel->configureChannel(m_device.data(), m_signal.data());
    }
    // Must come after the store above, which still reads m_device and m_signal.
    clearSelection();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

void VNChannelCfgScreen::onBtnHomeScreenClicked()
{
    clearSelection();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

void VNChannelCfgScreen::onBtnPairClicked()
{
    clearSelection();
    if (m_selector)
        m_selector->displayPairingScreen();
}

} // namespace VNGui
