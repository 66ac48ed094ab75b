/*
 * Joins the model to the screens: registration hands the model its prompt, trend-window and
 * brightness implementations, and the panel installation adds the termination message and a dialog
 * for file errors. Each step has its own guard, so the panel installation can call the
 * registration whether or not it has already run.
 */
#include "VNPanelHooks.h"

#include "VNDisplayPanel.h"
#include "VNErrorDialog.h"
#include "VNFile.h"
#include "VNGraphWindows.h"
#include "VNPanelPrompts.h"
#include "VNPopupPolicy.h"
#include "VNProcessSignals.h"
#include "VNScreenManager.h"
#include "VNUTFCodec.h"

#include <QEventLoop>
#include <QTimer>

namespace VNGui {

namespace {

// The local panel follows its unit's display settings.
class PanelDisplay : public VNModel::VNDisplayPanel
{
public:
    void brightnessChanged(VNModel::VNAbstractUnit* unit) override
    {
        // A unit without a screen manager leaves the backlight alone.
        if (!VNScreenManager::existingInstance(unit))
            return;
        VNAbstractScreen::applyLcdBrightness(
            VNAbstractScreen::wholeSetting(unit, VNModel::GUI_CFG_BRIGHTNESS, DEFAULT_PERCENT_UPPER_LIMIT));
    }
};

} // namespace

void showTermMessage(const QString& title, const QString& text)
{
    if (!popupsAnswerable()) {
        qWarning("%s: %s", VN_CSTR(title), VN_CSTR(text));
        return;
    }
    VNErrorDialog::displayErrorLater(nullptr, title, text);
    // The program ends after this: the message stays up for two seconds.
    QEventLoop pause;
    // The local loop keeps events running while this function waits, so the message can be
    // painted; the timer's quit is what ends the wait.
    QTimer::singleShot(2000, &pause, &QEventLoop::quit);
    pause.exec();
    VNErrorDialog::closeDialog();
}

void registerWithModel()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // They live as long as the process: the model may ask until its end.
    VNModel::VNOperatorPrompts::install(new VNPanelPrompts);
    VNModel::VNTrendWindows::install(new VNModel::VNGraphWindows);
    VNModel::VNDisplayPanel::install(new PanelDisplay);
}

void installPanelHooks()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    registerWithModel();
    VNProcessSignals::setTermDialogHook(&showTermMessage);
    // The notifier is also the context object, so an error emitted from another thread is queued
    // to the notifier's own thread.
    QObject::connect(VNModel::VNFileErrorNotifier::instance(), &VNModel::VNFileErrorNotifier::fileError,
                     VNModel::VNFileErrorNotifier::instance(), [](const QString& title, const QString& message) {
                         VNErrorDialog::displayErrorLater(nullptr, title, message);
                     });
}

} // namespace VNGui
