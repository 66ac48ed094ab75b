/*
 * Draws a fixed-size lamp from four pixmaps that the constructor renders once from the icon
 * resources. The setters record state and ask for a repaint only when the lit or unlit colour they
 * touch is the one in use. paintEvent then takes its picture from shownPixmap, which decides by
 * the enabled flag, the on state and the two colours.
 */
#include "VNLed.h"

#include <QIcon>
#include <QPainter>

// Stays outside the namespace because Q_INIT_RESOURCE declares an external function, which would
// get the wrong scope inside VNGui.
static void initLedPictures()
{
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(pics);
        done = true;
    }
}

namespace VNGui {

VNLed::VNLed(QWidget* parent, int size) : QWidget(parent)
{
    initLedPictures();
    setObjectName(QStringLiteral("VNLed"));
    static const char* const files[4] = {":/pics/ClearLed.ico", ":/pics/RedLed.ico", ":/pics/GreenLed.ico",
                                         ":/pics/BlueLed.ico"};
    // The order of the files fixes the indexes that generateStaticPixmaps reads: 0 clear, 1 red, 2
    // green, 3 blue.
    for (int i = 0; i < 4; ++i)
        m_icons[i] = QIcon(QString::fromLatin1(files[i]));
    m_size = qBound(8, size, 64);
    generateStaticPixmaps(m_size);
    setGeometry(0, 0, m_size, m_size);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(m_size, m_size);
    setMaximumSize(m_size, m_size);
}

void VNLed::generateStaticPixmaps(int size)
{
    m_clear = m_icons[0].pixmap(size, size, QIcon::Normal, QIcon::Off);
    m_red = m_icons[1].pixmap(size, size, QIcon::Normal, QIcon::Off);
    m_green = m_icons[2].pixmap(size, size, QIcon::Normal, QIcon::Off);
    m_blue = m_icons[3].pixmap(size, size, QIcon::Normal, QIcon::Off);
}

void VNLed::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void VNLed::setOnColor(VNLedColor colour)
{
    if (colour == m_onColor)
        return;
    m_onColor = colour;
    if (m_on)
        update();
}

void VNLed::setOffColor(VNLedColor colour)
{
    if (colour == m_offColor)
        return;
    m_offColor = colour;
    if (!m_on)
        update();
}

const QPixmap& VNLed::shownPixmap() const
{
    // A disabled lamp looks unlit whatever its on state, and gets its colour back once enabled.
    if (!isEnabled())
        return m_clear;
    switch (m_on ? m_onColor : m_offColor) {
    case LED_RED:
        return m_red;
    case LED_GREEN:
        return m_green;
    case LED_BLUE:
        return m_blue;
    default:
        return m_clear;
    }
}

void VNLed::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    ++m_paints;
    QPainter p(this);
    p.drawPixmap(QRect(0, 0, m_size, m_size), shownPixmap());
}

} // namespace VNGui
