// What the configuration-screen tests share: a helper that answers every
// question and every message (keeping their titles and texts), and the local
// unit's engineering mode for a test's length.
#pragma once

#include "paneltestkit.h"

#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace paneltest {

// Answers every question with ok (or Cancel) and every message with OK, and
// keeps their titles and texts, while it lives; the popups' watchdog stays
// still meanwhile.
struct Answerer {
    WatchdogHold hold;
    QTimer timer;
    QStringList seen;
    bool ok = true;
    Answerer()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (anyInputLockShown())
                return;
            VNGui::VNConfirmDialog* question = VNGui::VNConfirmDialog::instance(false);
            if (question && question->isVisible()) {
                seen << question->ui.labelTitle->text() + QStringLiteral(" | ") + question->ui.labelText->text();
                (ok ? question->ui.btnOk : question->ui.btnCancel)->click();
                return;
            }
            VNGui::VNErrorDialog* message = VNGui::VNErrorDialog::instance();
            if (message && message->isVisible()) {
                seen << message->ui.labelTitle->text() + QStringLiteral(" | ") + message->ui.labelText->text();
                message->ui.btnOk->click();
            }
        });
        timer.start(10);
    }
    bool saw(const QString& part) const { return !seen.filter(part).isEmpty(); }
};

// The local unit's engineering mode for the life of the object.
struct EngMode {
    QString before;
    explicit EngMode(const QString& value)
        : before(VNModel::VNDataManager::getInstance()->getAttribute(VNModel::GUI_CFG_ENG_MODE))
    {
        VNModel::VNDataManager::getInstance()->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, value);
    }
    ~EngMode()
    {
        VNModel::VNDataManager::getInstance()->getAttributes()->insert(
            VNModel::GUI_CFG_ENG_MODE, before.isEmpty() ? QStringLiteral("OFF") : before);
    }
};

} // namespace paneltest
