#include "VNPanelHooks.h"

#include "VNErrorDialog.h"
#include "VNFile.h"
#include "VNGraphWindows.h"
#include "VNPanelPrompts.h"
#include "VNPopupPolicy.h"
#include "VNProcessSignals.h"
#include "VNUTFCodec.h"

#include <QEventLoop>
#include <QTimer>

namespace VNGui {

void showTermMessage(const QString& title, const QString& text)
{
    if (!popupsAnswerable()) {
        qWarning("%s: %s", VN_CSTR(title), VN_CSTR(text));
        return;
    }
    VNErrorDialog::displayErrorLater(nullptr, title, text);
    // The program ends after this: the message stays up for two seconds.
    QEventLoop pause;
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
}

void installPanelHooks()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    registerWithModel();
    VNProcessSignals::setTermDialogHook(&showTermMessage);
    QObject::connect(VNModel::VNFileErrorNotifier::instance(), &VNModel::VNFileErrorNotifier::fileError,
                     VNModel::VNFileErrorNotifier::instance(), [](const QString& title, const QString& message) {
                         VNErrorDialog::displayErrorLater(nullptr, title, message);
                     });
}

} // namespace VNGui
