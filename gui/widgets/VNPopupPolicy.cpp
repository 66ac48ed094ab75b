/*
 * Decides whether popups can be answered from two process-wide settings and the Qt platform: a
 * state of 0 or more settles it alone, then the headless flag, then the platform.
 */
#include "VNPopupPolicy.h"

#include <QGuiApplication>

namespace VNGui {

namespace {
int s_state = -1;
bool s_headless = false;
} // namespace

bool popupsAnswerable()
{
    if (s_state >= 0)
        return s_state == 1;
    if (s_headless)
        return false;
    return QGuiApplication::instance() && QGuiApplication::platformName() != QLatin1String("offscreen");
}

void setPopupsAnswerable(int state)
{
    s_state = state;
}

void setPanelHeadless(bool headless)
{
    s_headless = headless;
}

bool isPanelHeadless()
{
    return s_headless;
}

} // namespace VNGui
