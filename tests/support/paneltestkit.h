// Helpers of the panel tests: popups that can be answered with a short input
// lock, taps through the window system (so that popups route them as a
// touch would), and 480 x 272 screenshots of a screen with the popups over
// it.
#pragma once

#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNKeyboardWidget.h"
#include "VNPopupPolicy.h"
#include "VNScreenManager.h"
#include "VNTransparentLabelWidget.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace paneltest {

constexpr int LOCK_MS = 30;

// How many answerers that answer every popup live now (see WatchdogHold).
inline int& watchdogHolds()
{
    static int holds = 0;
    return holds;
}

// For the life of the object popups are shown and answered, and each locks
// its input for LOCK_MS. A watchdog closes every popup now and then, so that
// a check failing inside an answer cannot leave a modal popup waiting for
// ever; it stays still while a WatchdogHold lives. It closes only popups
// that have stood a whole round: one that a tap has just opened (a cell's
// keyboard, about to be typed on) is left to the test, however the rounds
// fall on a loaded machine.
struct PopupsOn {
    // Counts the popups shown (each of its own class of those the watchdog
    // closes).
    struct Shows : QObject {
        int count = 0;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                for (const char* popup : {"VNGui::VNKeyboardWidget", "VNGui::VNErrorDialog", "VNGui::VNFileDialog",
                                          "VNGui::VNConfirmDialog", "VNGui::VNComboBoxDialog"})
                    if (o->inherits(popup)) {
                        ++count;
                        break;
                    }
            return false;
        }
    };
    QTimer watchdog;
    Shows shows;
    int showsAtLastRound = 0;
    PopupsOn()
    {
        VNGui::setPopupsAnswerable(1);
        VNGui::VNTransparentLabelWidget::setLockDuration(LOCK_MS);
        qApp->installEventFilter(&shows);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            if (watchdogHolds() == 0 && shows.count == showsAtLastRound)
                VNGui::VNScreenManager::closeAllDialogs();
            showsAtLastRound = shows.count;
        });
        watchdog.start(5000);
    }
    ~PopupsOn()
    {
        qApp->removeEventFilter(&shows);
        VNGui::VNScreenManager::closeAllDialogs();
        VNGui::setPopupsAnswerable(-1);
        VNGui::VNTransparentLabelWidget::setLockDuration(0);
    }
};

// Held by a helper that answers every popup itself: the watchdog would
// otherwise close a question or a message between its showing and its answer
// (the answer waits out the popup's input lock), which reads as Cancel or as
// a message never shown.
struct WatchdogHold {
    WatchdogHold() { ++watchdogHolds(); }
    ~WatchdogHold() { --watchdogHolds(); }
    WatchdogHold(const WatchdogHold&) = delete;
    WatchdogHold& operator=(const WatchdogHold&) = delete;
};

// The sample unit's style sheet on the application while the object lives,
// so that screenshots show the panel as a user sees it.
struct SampleStyle {
    QString previous;
    SampleStyle() : previous(qApp->styleSheet())
    {
        QFile css(QStringLiteral(VN_SOURCE_DIR "/sample/vn_style.css"));
        if (css.open(QIODevice::ReadOnly))
            qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    }
    ~SampleStyle() { qApp->setStyleSheet(previous); }
};

// Whether the input lock of some popup is up.
inline bool anyInputLockShown()
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget* w : widgets)
        if (qobject_cast<VNGui::VNTransparentLabelWidget*>(w) && w->isVisible())
            return true;
    return false;
}

// Waits until the input lock of a popup just opened is over (a loaded
// machine may run its timer late).
inline void waitOutLock()
{
    QTest::qWait(LOCK_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!anyInputLockShown(), 5000);
}

// A press and a release on w (at pos, else at its centre), delivered through
// its window as a touch is.
inline void tap(QWidget* w, QPoint pos = QPoint(-1, -1))
{
    QVERIFY(w);
    QWidget* top = w->window();
    if (!top->windowHandle()) {
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top));
    }
    const QPoint local = pos.x() < 0 ? w->rect().center() : pos;
    const QPoint at = w->mapTo(top, local);
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
}

// A tap at a point of a window in screen coordinates.
inline void tapWindowAt(QWidget* window, QPoint global)
{
    const QPoint at = global - window->geometry().topLeft();
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
}

// Runs f after ms from the event loop (the answer to a popup that waits).
inline void later(int ms, std::function<void()> f)
{
    QTimer::singleShot(ms, f);
}

// Runs f once popup() returns a visible popup and its lock is over.
template <class Getter>
inline void whenShown(Getter popup, std::function<void()> f, int tries = 1000)
{
    QTimer::singleShot(5, [=]() mutable {
        auto* p = popup();
        if (p && p->isVisible() && !anyInputLockShown()) {
            f();
            return;
        }
        if (tries > 0)
            whenShown(popup, f, tries - 1);
    });
}

// Answers every question with ok (or Cancel) and every message with OK, and
// keeps their titles and texts ("title | text"), while it lives.
struct PopupAnswerer {
    WatchdogHold hold;
    QTimer timer;
    QStringList seen;
    // Where each question showed (its frame, in screen coordinates).
    QList<QRect> shownAt;
    bool ok = true;
    PopupAnswerer()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (anyInputLockShown())
                return;
            VNGui::VNConfirmDialog* question = VNGui::VNConfirmDialog::instance(false);
            if (question && question->isVisible()) {
                seen << question->ui.labelTitle->text() + QStringLiteral(" | ") + question->ui.labelText->text();
                shownAt << question->frameGeometry();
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

// Types digits and points on the numeric keyboard that is open, then OK.
// The watchdog stays still meanwhile: on a loaded machine its round could
// otherwise close the keyboard between two keys. A key is tapped only while
// no input lock is up (a popup that a previous edit raised late locks the
// screen too).
inline void typeOnNumericKeyboard(const QString& text)
{
    WatchdogHold hold;
    VNGui::VNKeyboardWidget* k = VNGui::VNKeyboardWidget::instance();
    QVERIFY(k && k->isVisible());
    waitOutLock();
    auto press = [k](VNGui::KeyIndex_t index) {
        QTRY_VERIFY_WITH_TIMEOUT(!anyInputLockShown(), 5000);
        QVERIFY(k->isVisible());
        tap(k->key(index));
    };
    for (QChar c : text) {
        press(c == QLatin1Char('.') ? VNGui::KEY_PERIOD : VNGui::KeyIndex_t(VNGui::KEY_0 + c.digitValue()));
        if (QTest::currentTestFailed())
            return;
    }
    press(VNGui::KEY_RET);
}

// The menu that is up: the one Qt routes the mouse to; null when none is.
inline QMenu* popupMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Chooses the entry at path ("Display", "Enable grid") of the menu that is
// up, with the mouse: each submenu opened by a click on its title, the
// entry clicked; the menus close.
inline void chooseMenuEntry(const QStringList& path)
{
    QMenu* menu = popupMenu();
    QVERIFY(menu);
    for (const QString& text : path) {
        QAction* action = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == text && a->isVisible() && a->isEnabled())
                action = a;
        }
        QVERIFY2(action, qPrintable(text + QStringLiteral(" in ") + menu->title()));
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        if (QMenu* sub = action->menu()) {
            QTRY_VERIFY(sub->isVisible());
            menu = sub;
        }
    }
    QTRY_VERIFY(!popupMenu());
}

inline QString outputDir()
{
    const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
    QDir().mkpath(dir);
    return dir;
}

// Saves <name>.png: the windows drawn in order at their screen positions on a
// 480 x 272 picture.
inline bool shot(const QString& name, const QList<QWidget*>& windows)
{
    QImage image(480, 272, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    for (QWidget* w : windows) {
        if (!w || !w->isVisible())
            continue;
        const QPoint at = w->isWindow() ? w->geometry().topLeft() : w->mapToGlobal(QPoint(0, 0));
        p.drawPixmap(at, w->grab());
    }
    p.end();
    return image.save(outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace paneltest
