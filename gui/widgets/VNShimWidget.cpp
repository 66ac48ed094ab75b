/*
 * Shows one shim as a button with a nickname above a value and a small heater lamp in its corner.
 * Three independent sources feed it: a signal for the value, a device for the nickname, and a
 * switch controller or magnet group for the lamp. Each connect method first drops the old source
 * of its kind, so at most one is followed at a time. A click is passed on as ShimWidgetClicked
 * with the widget's id. Selection and highlight are style properties that show only after the
 * button is polished again.
 */
#include "VNShimWidget.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNLed.h"
#include "VNMagnetGroup.h"
#include "VNSwitchController.h"

#include <QPushButton>
#include <QStyle>

namespace VNGui {

void Ui_VNShimWidget::setupUi(QWidget* widget)
{
    btnShim = new QPushButton(widget);
    btnShim->setObjectName(QStringLiteral("btnShim"));
    btnShim->setGeometry(0, 0, 80, 48);
    btnShim->setMinimumSize(80, 48);
    btnShim->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    QFont f = btnShim->font();
    f.setPointSize(12);
    btnShim->setFont(f);
    btnShim->setCheckable(false);
    // Wires the button to on_btnShim_clicked by matching its object name, so the name must be set
    // before this call and must agree with the slot's name.
    QMetaObject::connectSlotsByName(widget);
}

VNShimWidget::VNShimWidget(QWidget* parent, int id) : QWidget(parent), m_id(id), m_ui(new Ui_VNShimWidget)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("VNShimWidget"));
    resize(80, 48);
    setMinimumSize(80, 48);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // Has to run before updateShimBtnText, which writes to the button created here.
    m_ui->setupUi(this);
    updateShimBtnText();
    // Created after the button, so it is stacked above it and stays visible.
    m_led = new VNLed(this, 12);
    m_led->move(3, 3);
}

VNShimWidget::~VNShimWidget()
{
    delete m_led.data();
    delete m_ui;
}

QString VNShimWidget::caption() const
{
    return m_ui->btnShim->text();
}

void VNShimWidget::updateShimBtnText()
{
    // Only four characters of the nickname are shown: "Shim7" appears as "Shim".
    m_ui->btnShim->setText(m_nickname.left(4) + QLatin1Char('\n') + m_value);
}

void VNShimWidget::onValueChanged(double value)
{
    // Fewer decimals as the value grows keep the text short: 5.1234 stays "5.1234", 12.3456
    // becomes "12.346" and 123.456 becomes "123.46".
    int decimals = 4;
    if (value > 99.99)
        decimals = 2;
    else if (value > 9.999)
        decimals = 3;
    m_value = QString::number(value, 'f', decimals);
    updateShimBtnText();
}

void VNShimWidget::onNickNameChanged(QString name)
{
    m_nickname = name;
    updateShimBtnText();
}

void VNShimWidget::connectValueSender(VNModel::VNAbstractSignal* signal)
{
    disconnectValueSender();
    // A source still set here could not be disconnected; the new one is then refused, so two
    // signals never write to the same text.
    if (m_valueSource || !signal)
        return;
    if (connect(signal, SIGNAL(onChange(double)), this, SLOT(onValueChanged(double)), Qt::UniqueConnection)) {
        m_valueSource = signal;
        // onChange reports later changes only, so the present value is fetched at once.
        onValueChanged(signal->getValue());
    }
}

void VNShimWidget::disconnectValueSender()
{
    if (m_valueSource && disconnect(m_valueSource.data(), SIGNAL(onChange(double)), this, SLOT(onValueChanged(double)))) {
        m_valueSource = nullptr;
        // The placeholder replaces the last number, which would otherwise look like a live value.
        m_value = QStringLiteral("-.----");
        updateShimBtnText();
    }
}

void VNShimWidget::connectNickNameSender(VNModel::VNAbstractDevice* device)
{
    disconnectNickNameSender();
    if (m_nickSource || !device)
        return;
    if (connect(device, &VNModel::VNAbstractDevice::nicknameChanged, this, &VNShimWidget::onNickNameChanged,
                Qt::UniqueConnection)) {
        m_nickSource = device;
        // Takes the current nickname directly, since nicknameChanged tells only of later ones.
        m_nickname = device->getNickname(false);
        updateShimBtnText();
    }
}

void VNShimWidget::disconnectNickNameSender()
{
    if (m_nickSource && disconnect(m_nickSource.data(), &VNModel::VNAbstractDevice::nicknameChanged, this,
                                   &VNShimWidget::onNickNameChanged)) {
        m_nickSource = nullptr;
        m_nickname = QStringLiteral("none");
        updateShimBtnText();
    }
}

void VNShimWidget::connectSwHtrStateSender(VNModel::VNSwitchController* controller)
{
    disconnectSwHtrStateSender();
    if (m_heaterSource || !controller)
        return;
    // Sets the lamp from the present state, because the signal covers later changes only.
    onSwHtrStateChanged(controller->getDemandedState(), controller->getActualState());
    if (connect(controller, &VNModel::VNSwitchController::SwHtrStateChanged, this,
                &VNShimWidget::onSwHtrStateChanged, Qt::UniqueConnection))
        m_heaterSource = controller;
}

void VNShimWidget::connectHeaterStateSender(VNModel::VNMagnetGroup* group)
{
    // Controller and group share m_heaterSource, so connecting either one replaces the other.
    disconnectSwHtrStateSender();
    if (m_heaterSource || !group)
        return;
    if (connect(group, &VNModel::VNMagnetGroup::heaterStateChanged, this, &VNShimWidget::onSwHtrStateChanged,
                Qt::UniqueConnection))
        m_heaterSource = group;
}

void VNShimWidget::disconnectSwHtrStateSender()
{
    if (!m_heaterSource)
        return;
    bool done = false;
    // The source is kept under a common type; the cast finds out which signal has to be
    // disconnected.
    if (auto* controller = qobject_cast<VNModel::VNSwitchController*>(m_heaterSource.data()))
        done = disconnect(controller, &VNModel::VNSwitchController::SwHtrStateChanged, this,
                          &VNShimWidget::onSwHtrStateChanged);
    else if (auto* group = qobject_cast<VNModel::VNMagnetGroup*>(m_heaterSource.data()))
        done = disconnect(group, &VNModel::VNMagnetGroup::heaterStateChanged, this,
                          &VNShimWidget::onSwHtrStateChanged);
    // The source is forgotten and the lamp switched off only if the disconnect succeeded;
    // otherwise the lamp goes on following it.
    if (done) {
        m_heaterSource = nullptr;
        if (m_led)
            m_led->setOn(false);
    }
}

void VNShimWidget::disconnectAllSenders()
{
    disconnectValueSender();
    disconnectNickNameSender();
    disconnectSwHtrStateSender();
}

void VNShimWidget::onSwHtrStateChanged(bool demanded, bool reached)
{
    if (!m_led)
        return;
    if (!demanded && !reached) {
        m_led->setOn(false);
        return;
    }
    // Green means demanded and reached, red demanded but not yet reached, blue reached though no
    // longer demanded. With neither, the lamp was switched off above.
    m_led->setOnColor(demanded ? (reached ? LED_GREEN : LED_RED) : LED_BLUE);
    m_led->setOn(true);
}

void VNShimWidget::setSwHtrLedState(bool on)
{
    if (m_led)
        m_led->setOn(on);
}

void VNShimWidget::setSwHtrLedOnColor(int colour)
{
    if (m_led)
        m_led->setOnColor(VNLedColor(colour));
}

void VNShimWidget::refreshStyle()
{
    // Qt does not apply style sheet rules again when a dynamic property changes; unpolishing and
    // polishing makes it evaluate them with the new values.
    m_ui->btnShim->style()->unpolish(m_ui->btnShim);
    m_ui->btnShim->style()->polish(m_ui->btnShim);
    m_refreshPending = false;
}

void VNShimWidget::markSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_ui->btnShim->setProperty("hasYellowText", selected);
    // The new look waits for the next markHighlighted call, so a change of both marks costs one
    // polish. Callers therefore call markSelected first and markHighlighted after it, even if the
    // highlight stays the same.
    m_refreshPending = true;
}

void VNShimWidget::markHighlighted(bool highlighted)
{
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        m_ui->btnShim->setProperty("hasOrangeFrame", highlighted);
        refreshStyle();
    } else if (m_refreshPending) {
        // The highlight is unchanged, but an earlier markSelected still has to be made visible.
        refreshStyle();
    }
}

void VNShimWidget::on_btnShim_clicked()
{
    emit ShimWidgetClicked(m_id);
}

void VNShimWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the button, so it is stretched to the widget by hand; the lamp keeps its
    // place and size.
    m_ui->btnShim->resize(size());
    update();
}

} // namespace VNGui
