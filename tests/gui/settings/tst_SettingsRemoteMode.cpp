// The settings screen of the running sample in remote mode, reached as a
// technician reaches it: the home page's remote toggle tapped (the
// dispatcher serving on a free port), Settings tapped, each page's tab
// tapped. A page that remote mode disables says why on the title line, and
// each of its controls looks disabled: drawn otherwise than when the same
// page is enabled again after the toggle is tapped off.
#include "testmain.h"
#include "../SampleFixture.h"
#include "layoutaudit.h"
#include "scpiclient.h"

#include "VNCommParser.h"
#include "VNCommsSettings.h"
#include "VNHomeScreen.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNSettingsScreen.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using namespace VNGui;
using namespace paneltest;

namespace {

VNHomeScreen* firstPage(VNScreenManager* m)
{
    return qobject_cast<VNHomeScreen*>(m->getHomeInstance(0));
}

// Taps a page's tab, scrolling the tab bar with its arrow first when the
// tab lies beyond its end.
void tapTab(QTabWidget* tabs, int index)
{
    QTabBar* bar = tabs->tabBar();
    QToolButton* forward = nullptr;
    QToolButton* back = nullptr;
    for (QToolButton* b : bar->findChildren<QToolButton*>())
        (b->arrowType() == Qt::RightArrow ? forward : back) = b;
    // The arrows stand over the bar's right end.
    auto shown = [&] {
        QRect room = bar->rect();
        for (QToolButton* arrow : {forward, back})
            if (arrow && arrow->isVisible())
                room.setRight(qMin(room.right(), arrow->x() - 1));
        return room.contains(bar->tabRect(index));
    };
    for (int i = 0; i < 20 && !shown(); ++i) {
        QToolButton* arrow = bar->tabRect(index).left() < 0 ? back : forward;
        QVERIFY(arrow && arrow->isVisible() && arrow->isEnabled());
        tap(arrow);
    }
    QVERIFY2(shown(), qPrintable(bar->tabText(index)));
    tap(bar, bar->tabRect(index).center());
    QCOMPARE(tabs->currentIndex(), index);
}

// The controls a technician would tap on a page, each with its picture
// and its text.
struct Look {
    QImage picture;
    QString text;
};

QString textOf(QWidget* w)
{
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        return spin->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    return QString();
}

QMap<QWidget*, Look> controlsOf(QWidget* page)
{
    // Drawn without a text cursor (the Access Level page gives its field
    // the focus): a cursor alone would tell two pictures apart.
    if (QWidget* focus = page->window()->focusWidget())
        focus->clearFocus();
    QMap<QWidget*, Look> shown;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || w->size().isEmpty())
            continue;
        const bool inner = qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
                           qobject_cast<QComboBox*>(w->parentWidget());
        if ((qobject_cast<QLineEdit*>(w) && !inner) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QPushButton*>(w))
            shown.insert(w, Look{w->grab().toImage(), textOf(w)});
    }
    return shown;
}

QString nameOf(const QWidget* w)
{
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
}

} // namespace

class tst_SettingsRemoteMode : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void disabledPagesLookDisabledAndSayWhy()
    {
        const quint16 port = vntest::freeTcpPort();
        SampleBench b(QString(), QString(), QStringLiteral("ethernet.port=%1\ncomms.lock=ON\n").arg(port));
        QVERIFY(b.loaded);
        b.tick(2);
        VNScreenManager* m = b.panel();
        VNHomeScreen* home = firstPage(m);
        QVERIFY(home);
        QCOMPARE(VNStartup::applyCommsSettings(b.unit.get(), QStringLiteral("None"), QStringLiteral("SCPI")),
                 VNStartup::COMMS_OPENED);
        QVERIFY(vntest::waitServing(port, 5000));
        VNSettingsScreen* settings = m->getSettingsInstance();
        QVERIFY(settings);
        QTabWidget* tabs = settings->form().tabWidget;

        // Remote on from the home page's toggle; Settings stays in reach.
        tap(home->previousButton());
        QVERIFY(home->previousButton()->isChecked());
        QVERIFY(VNModel::VNCommParser::getInstance()->isRunning());
        b.tick();
        tap(home->form().btnSettings);
        QCOMPARE(m->currentScreen(), settings);
        QCOMPARE(tabs->currentIndex(), int(TAB_GENERAL));
        // The General page changes the remote settings: no note there.
        QVERIFY(!settings->remoteNote()->isVisible());

        const QList<int> pages = {TAB_DISPLAY, TAB_RS232, TAB_ETHERNET, TAB_CLOCK, TAB_ACCESS, TAB_FACTORY};
        QMap<int, QMap<QWidget*, Look>> disabled;
        for (int index : pages) {
            tapTab(tabs, index);
            b.tick();
            QWidget* page = tabs->widget(index);
            QVERIFY(!page->isEnabled());
            QVERIFY2(settings->remoteNote()->isVisible(), qPrintable(tabs->tabText(index)));
            QCOMPARE(settings->remoteNote()->text(),
                     QStringLiteral("Remote control: switch Remote off to change settings"));
            const QStringList problems = layoutProblems(m);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
            disabled.insert(index, controlsOf(page));
            QVERIFY2(!disabled.value(index).isEmpty(), qPrintable(tabs->tabText(index)));
            QVERIFY(shot(QStringLiteral("settings-remote-") + QString::number(index) + QLatin1Char('-') +
                             tabs->tabText(index).replace(QLatin1Char(' '), QLatin1Char('_')),
                         {m}));
        }
        // The engineering log-in does not open: its field is disabled.
        tapTab(tabs, TAB_ACCESS);
        tap(settings->passwordField());
        QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
        // The devices table under its cover says so too.
        tapTab(tabs, TAB_DEVICES);
        QVERIFY(settings->remoteNote()->isVisible());
        tapTab(tabs, TAB_GENERAL);
        QVERIFY(!settings->remoteNote()->isVisible());

        // Remote off from the toggle: the pages come back and every control
        // that is enabled then is drawn otherwise than it was.
        tap(settings->form().btnHome);
        QCOMPARE(m->currentScreen(), home);
        tap(home->previousButton());
        QVERIFY(!home->previousButton()->isChecked());
        b.tick();
        tap(home->form().btnSettings);
        QCOMPARE(m->currentScreen(), settings);
        QStringList same;
        int compared = 0;
        for (int index : pages) {
            tapTab(tabs, index);
            b.tick();
            QVERIFY(tabs->widget(index)->isEnabled());
            QVERIFY(!settings->remoteNote()->isVisible());
            const QMap<QWidget*, Look> before = disabled.value(index);
            const QMap<QWidget*, Look> now = controlsOf(tabs->widget(index));
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                // The clock's time moved on: its picture tells nothing.
                if (!it.key()->isEnabled() || !before.contains(it.key()) ||
                    before.value(it.key()).text != it.value().text)
                    continue;
                ++compared;
                if (before.value(it.key()).picture == it.value().picture)
                    same << tabs->tabText(index) + QStringLiteral(": ") + nameOf(it.key());
            }
        }
        QVERIFY(compared > 0);
        QVERIFY2(same.isEmpty(), qPrintable(QStringLiteral("looked the same disabled:\n") + same.join(QLatin1Char('\n'))));
        tap(settings->form().btnHome);
        VNModel::VNCommParser::getInstance()->stop(false);
    }
};

VN_TEST(tst_SettingsRemoteMode)
#include "tst_SettingsRemoteMode.moc"
