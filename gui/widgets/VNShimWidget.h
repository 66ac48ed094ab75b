// The touch button of a shim coil or of the main magnet on the shim screens:
// a short nickname over a live value, with a switch-heater lamp in its
// top-left corner. It follows a value signal, a device's nickname and a
// switch-heater source (a shim's switch controller or a magnet group) and
// reports a press with its identifier.
#pragma once

#include "VNLed.h"

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace VNModel {
class VNAbstractDevice;
class VNAbstractSignal;
class VNMagnetGroup;
class VNSwitchController;
} // namespace VNModel

namespace VNGui {

class VNLed;

enum VNShimWidgetId { SHIM_WIDGET_NONE = 0, SHIM_WIDGET_MAIN_MAGNET = 13 };

struct Ui_VNShimWidget {
    QPushButton* btnShim = nullptr;
    void setupUi(QWidget* widget);
};

class VNShimWidget : public QWidget
{
    Q_OBJECT

public:
    VNShimWidget(QWidget* parent, int id);
    ~VNShimWidget() override;

    int id() const { return m_id; }
    void connectValueSender(VNModel::VNAbstractSignal* signal);
    void disconnectValueSender();
    void connectNickNameSender(VNModel::VNAbstractDevice* device);
    void disconnectNickNameSender();
    void connectSwHtrStateSender(VNModel::VNSwitchController* controller);
    void connectHeaterStateSender(VNModel::VNMagnetGroup* group);
    void disconnectSwHtrStateSender();
    void disconnectAllSenders();
    void markSelected(bool selected);
    void markHighlighted(bool highlighted);
    void setSwHtrLedState(bool on);
    void setSwHtrLedOnColor(int colour);
    QSize sizeHint() const override { return QSize(80, 48); }
    QSize minimumSizeHint() const override { return QSize(80, 48); }

    QString caption() const;
    VNLed* lamp() const { return m_led.data(); }
    QPushButton* button() const { return m_ui->btnShim; }

public slots:
    void onValueChanged(double value);
    void onNickNameChanged(QString name);
    void onSwHtrStateChanged(bool demanded, bool reached);
    void on_btnShim_clicked();

signals:
    void ShimWidgetClicked(int id);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateShimBtnText();
    void refreshStyle();

    int m_id;
    Ui_VNShimWidget* m_ui;
    QPointer<VNLed> m_led;
    QPointer<VNModel::VNAbstractSignal> m_valueSource;
    QPointer<VNModel::VNAbstractDevice> m_nickSource;
    QPointer<QObject> m_heaterSource;
    QString m_nickname = QStringLiteral("none");
    QString m_value = QStringLiteral("-.----");
    bool m_highlighted = false;
    bool m_selected = false;
    bool m_refreshPending = false;
};

} // namespace VNGui
