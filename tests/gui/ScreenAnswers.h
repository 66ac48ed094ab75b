// What the configuration-screen tests share: a helper that answers every
// question and every message (keeping their titles and texts), and the local
// unit's engineering mode for a test's length, and a pick from the list
// picker as a finger makes it.
#pragma once

#include "paneltestkit.h"

#include "VNAbstractUnit.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNErrorDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace paneltest {

// The configuration-screen tests answer popups as every panel test does.
using Answerer = PopupAnswerer;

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

// Once the list picker shows, keeps its entries, taps the entry and then OK
// when the picker is still open; an entry it lacks is cancelled. A picker that
// shows after the object is gone is left alone.
class Pick
{
public:
    explicit Pick(const QString& entry) : m_state(std::make_shared<State>())
    {
        std::shared_ptr<State> state = m_state;
        whenShown(&VNGui::VNComboBoxDialog::instance, [state, entry] {
            if (!state->active)
                return;
            VNGui::VNComboBoxDialog* d = VNGui::VNComboBoxDialog::instance();
            state->shown = true;
            QListWidget* list = d->ui.listWidget;
            for (int i = 0; i < list->count(); ++i)
                state->entries << list->item(i)->text();
            const QList<QListWidgetItem*> found = list->findItems(entry, Qt::MatchExactly);
            if (found.isEmpty()) {
                tap(d->ui.btnCancel);
                return;
            }
            list->scrollToItem(found.first());
            tap(list->viewport(), list->visualItemRect(found.first()).center());
            // A list that does not close on a tap takes OK.
            if (d->isVisible())
                tap(d->ui.btnOk);
        });
    }
    ~Pick() { m_state->active = false; }
    Pick(const Pick&) = delete;
    Pick& operator=(const Pick&) = delete;

    bool shown() const { return m_state->shown; }
    QStringList entries() const { return m_state->entries; }

private:
    struct State {
        bool active = true;
        bool shown = false;
        QStringList entries;
    };
    std::shared_ptr<State> m_state;
};

} // namespace paneltest
