// A round indicator lamp drawn from four pictures rendered once (unlit, red,
// green, blue), with one colour for on and one for off.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace VNGui {

enum VNLedColor { LED_CLEAR = 0, LED_RED = 1, LED_GREEN = 2, LED_BLUE = 3 };

class VNLed : public QWidget
{
    Q_OBJECT

public:
    VNLed(QWidget* parent, int size);

    void setOn(bool on);
    bool isOn() const { return m_on; }
    void setOnColor(VNLedColor colour);
    void setOffColor(VNLedColor colour);
    VNLedColor getOnColor() const { return m_onColor; }
    VNLedColor getOffColor() const { return m_offColor; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    QSize minimumSizeHint() const override { return QSize(m_size, m_size); }
    void generateStaticPixmaps(int size);
    int ledSize() const { return m_size; }
    // The picture the lamp shows now.
    const QPixmap& shownPixmap() const;
    // Repaints so far (tests look at it).
    int paintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VNLedColor m_offColor = LED_CLEAR;
    VNLedColor m_onColor = LED_RED;
    bool m_on = false;
    QIcon m_icons[4];
    int m_size;
    QPixmap m_red;
    QPixmap m_green;
    QPixmap m_blue;
    QPixmap m_clear;
    int m_paints = 0;
};

} // namespace VNGui
