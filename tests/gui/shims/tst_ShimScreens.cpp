// The shim screens of a shim supply the way the instrument meets them: five
// shim switch controllers on a fake card tree, the shim supply and the main
// magnet on the Modbus driver's simulated boards, model time (one pass is a
// unit tick of 250 ms), the screen manager of a "shim_psu" unit, taps, the
// on-screen keyboard and the pick lists, and the SCPI parser for read-back.
#include "testmain.h"
#include "paneltestkit.h"
#include "../ScreenWalk.h"
#include "../../model/devices/ShimFixture.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNCommParser.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNFormat.h"
#include "VNAttributes.h"
#include "VNKeyboardWidget.h"
#include "VNLed.h"
#include "VNLineEditWidget.h"
#include "VNMagnetHomeScreen.h"
#include "VNScpiParser.h"
#include "VNScreenManager.h"
#include "VNShimConfigScreen.h"
#include "VNShimPsuHomeScreen.h"
#include "VNShimScreen.h"
#include "VNSignalReadingWidget.h"
#include "VNSwitchConfig.h"
#include "VNCommsSettings.h"
#include "VNSettingsScreen.h"
#include "scpiclient.h"

#include <QSpacerItem>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableWidget>
#include <QTcpSocket>

#include <cmath>
#include <memory>

using namespace VNGui;
using namespace paneltest;

namespace {

// The attribute lines of a shim in a group at a position.
QByteArray shimLines(const char* nick, const char* group, int sequence, double target)
{
    return QStringLiteral("nickname=%1\nshim_grp_idx=%2\nshim_seq_no=%3\nSetPoint=%4\nTarget rate=10\n"
                          "shim_swhtr_on_time=1000\nshim_swhtr_off_time=1000\nshim_pulse_time=1000\n")
        .arg(QLatin1String(nick), QLatin1String(group))
        .arg(sequence)
        .arg(target)
        .toUtf8();
}

} // namespace

class tst_ShimScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void homeShowsShimsAndSelection();
    void remoteToggleFollowsTheInterface();
    void rampOfAGroupReachesIdle();
    void dumpAsksFirst();
    void modeDisplay_data();
    void modeDisplay();
    void detailsTargetLatchAndLamp();
    void renumbering_data();
    void renumbering();
    void unreadableGroupsLoadAsUnused();
    void configResetThenApply();
    void configReadOnly();
    void everyScreenFits();

private:
    void pass()
    {
        m_fx->pass();
        QCoreApplication::processEvents();
    }
    template <class F>
    bool until(F done, int limit = 1000)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            pass();
        }
        return done();
    }
    VNShimPsuHomeScreen* home()
    {
        return qobject_cast<VNShimPsuHomeScreen*>(m_manager->findScreen(SHIM_PSU_SCREEN_NAME));
    }
    VNShimScreen* details() { return qobject_cast<VNShimScreen*>(m_manager->findScreen(QLatin1String(SHIM_SCREEN_NAME))); }
    VNShimConfigScreen* config()
    {
        return qobject_cast<VNShimConfigScreen*>(m_manager->findScreen(QLatin1String(SHIM_CONFIG_SCREEN_NAME)));
    }
    double sig(const QString& name) { return m_fx->group->getSignalByName(name)->getValue(); }
    void setEngMode(bool on) { m_fx->unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, on ? G_ON : G_OFF); }
    // Picks the entry on the pick list a tap on the cell opens.
    void pickInCell(QTableWidget* t, int row, int column, const QString& entry)
    {
        whenShown(&VNComboBoxDialog::instance, [entry] {
            QListWidget* list = VNComboBoxDialog::instance()->ui.listWidget;
            QListWidgetItem* item = list->findItems(entry, Qt::MatchExactly).value(0);
            QVERIFY(item);
            list->scrollToItem(item);
            tap(list->viewport(), list->visualItemRect(item).center());
            tap(VNComboBoxDialog::instance()->ui.btnOk);
        });
        t->scrollToItem(t->item(row, column));
        tap(t->viewport(), t->visualItemRect(t->item(row, column)).center());
    }
    int rowOf(QTableWidget* t, int shimId)
    {
        for (int row = 0; row < t->rowCount(); ++row)
            if (t->item(row, COL_SHIM_IDX_HIDDEN) && t->item(row, COL_SHIM_IDX_HIDDEN)->text() == QString::number(shimId))
                return row;
        return -1;
    }

    std::unique_ptr<vntest::ShimSupply> m_fx;
    std::unique_ptr<SampleStyle> m_style;
    std::unique_ptr<PopupsOn> m_popups;
    VNScreenManager* m_manager = nullptr;
    VNModel::VNModBusDriver* m_previousDriver = nullptr;
};

void tst_ShimScreens::initTestCase()
{
    m_fx = std::make_unique<vntest::ShimSupply>();
    QVERIFY(m_fx->makeShim(1, shimLines("Z0", "1", 1, 0.5)));
    QVERIFY(m_fx->makeShim(2, shimLines("Z1", "1", 2, -0.25)));
    QVERIFY(m_fx->makeShim(3, shimLines("Z2", "2", 1, 0.2)));
    QVERIFY(m_fx->makeShim(4, shimLines("X", "3", 1, 0.1)));
    QVERIFY(m_fx->makeShim(5, shimLines("Y", "0", 5, 0.0)));
    m_fx->assemble();
    m_previousDriver = VNModel::VNModBusDriver::m_instance;
    VNModel::VNModBusDriver::m_instance = m_fx->driver.get();
    m_fx->unit->getAttributes()->insert(VNModel::GUI_CFG_MODE, MODE_SHIM_PSU);
    setEngMode(false);
    m_fx->passes(2);

    m_style = std::make_unique<SampleStyle>();
    m_manager = VNScreenManager::getInstance(m_fx->unit.get());
    m_manager->move(0, 0);
    m_manager->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_manager));
    m_popups = std::make_unique<PopupsOn>();
    // The supply hands its records to the shim home with its next pass.
    pass();
}

void tst_ShimScreens::cleanupTestCase()
{
    m_popups.reset();
    VNScreenManager::removeInstance(m_fx->unit.get());
    m_style.reset();
    VNModel::VNModBusDriver::m_instance = m_previousDriver;
    m_fx.reset();
}

// Every test starts on the shim home with the supply idle.
void tst_ShimScreens::init()
{
    setEngMode(false);
    if (m_fx->group->getShimPsuMode() > VNModel::IDLE) {
        m_fx->request(VNModel::SPSU_REQ_MODE, VNModel::IDLE);
        QVERIFY(until([this] { return m_fx->group->getShimPsuMode() <= VNModel::IDLE; }));
    }
    // The supply may still be ramping after the group went idle (a dump ends
    // idle before the current is down); the screens offer nothing meanwhile.
    QVERIFY(until([this] {
        const double action = sig(QStringLiteral("Mode"));
        return action == VNModel::VNMagnetGroup::ACT_HOLD || action == VNModel::VNMagnetGroup::ACT_CLMP;
    }, 3000));
    m_manager->displayHomeScreen();
    QCOMPARE(m_manager->currentScreen(), home());
}

// The shims of groups are shown (the unused shim 5 and the missing shims 6
// to 12 are not); the main magnet stands for all groups; a shim alone in
// its group gives "Shim", one of two "Group"; the summary follows.
void tst_ShimScreens::homeShowsShimsAndSelection()
{
    VNShimPsuHomeScreen* h = home();
    QVERIFY(h);
    QTRY_COMPARE(h->shimWidget(4)->isHidden(), false);
    for (int id = 1; id <= 4; ++id)
        QVERIFY2(!h->shimWidget(id)->isHidden(), qPrintable(QString::number(id)));
    for (int id = 5; id <= 12; ++id)
        QVERIFY2(h->shimWidget(id)->isHidden(), qPrintable(QString::number(id)));
    // One shim column occupied: its spacer is 6 pixels wide.
    QCOMPARE(h->ui.columnSpacers[0]->sizeHint().width(), 6);
    QCOMPARE(h->ui.columnSpacers[1]->sizeHint().width(), 0);
    QCOMPARE(h->selectedId(), int(SHIM_WIDGET_MAIN_MAGNET));
    QCOMPARE(h->ui.btnRamp->text(), QStringLiteral("Ramp\nAll"));
    QCOMPARE(h->ui.btnClear->text(), QStringLiteral("Clear\nAll"));
    QCOMPARE(h->persistentReading()->titleLabel()->text(), QStringLiteral("Magnet (A)"));
    QVERIFY(h->shimWidget(1)->caption().startsWith(QStringLiteral("Z0\n")));
    QVERIFY(until([h] { return h->currentReading()->valueLabel()->text() != QStringLiteral("---"); }, 20));
    shot(QStringLiteral("shim-home-main-magnet"), {m_manager});

    tap(h->shimWidget(3)->button());
    QCOMPARE(h->selectedId(), 3);
    QCOMPARE(h->highlightedCount(), 1);
    QCOMPARE(h->ui.btnRamp->text(), QStringLiteral("Ramp\nShim"));
    QCOMPARE(h->persistentReading()->titleLabel()->text(), QStringLiteral("Z2 (A)"));
    QCOMPARE(h->currentReading()->signal(), m_fx->group->signal(QStringLiteral("Current")));
    tap(h->shimWidget(1)->button());
    QCOMPARE(h->highlightedCount(), 2);
    QCOMPARE(h->ui.btnCycle->text(), QStringLiteral("Cycle\nGroup"));
    QCOMPARE(h->shimWidget(2)->button()->property("hasOrangeFrame").toBool(), true);
    QCOMPARE(h->shimWidget(3)->button()->property("hasOrangeFrame").toBool(), false);
    shot(QStringLiteral("shim-home-group"), {m_manager});

    // A second tap in a row opens the shim's details; on the main magnet
    // the magnet home.
    tap(h->shimWidget(1)->button());
    QCOMPARE(m_manager->currentScreen(), details());
    QCOMPARE(details()->shimId(), 1u);
    m_manager->displayHomeScreen();
    tap(h->shimWidget(SHIM_WIDGET_MAIN_MAGNET)->button());
    tap(h->shimWidget(SHIM_WIDGET_MAIN_MAGNET)->button());
    QCOMPARE(m_manager->currentScreen()->getName(), MAGNET_SCREEN_NAME);
    m_manager->displayHomeScreen();
}

// The remote interface opened as the unit's start opens it (over the
// settings screen): the shim home's toggle reads the interface's letter,
// checked, as the other homes' do; a tap on it gives local control (the
// port closes), a second one remote control again.
void tst_ShimScreens::remoteToggleFollowsTheInterface()
{
    const quint16 port = vntest::freeTcpPort();
    VNModel::VNAbstractUnit* unit = m_fx->unit.get();
    unit->setAttribute(VNModel::COMMS_MODE, REMOTE_COMM_TYPES.at(3));
    unit->setAttribute(VNModel::COMMS_PROTOCOL, QStringLiteral("SCPI"));
    unit->setAttribute(VNModel::COMMS_LOCK, G_OFF);
    unit->setAttribute(VNModel::COMMS_ETHER_PORT, QString::number(port));
    VNSettingsScreen* settings = m_manager->getSettingsInstance();
    QVERIFY(settings);
    QVERIFY(settings->applyCommsSettings(REMOTE_COMM_TYPES.at(0), QStringLiteral("SCPI")));
    QVERIFY(vntest::waitServing(port, 5000));
    QPushButton* toggle = home()->ui.btnPrev;
    QCOMPARE(toggle->text(), QStringLiteral("E"));
    QVERIFY(toggle->isChecked());
    QVERIFY(!settings->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());
    shot(QStringLiteral("shim-home-remote"), {m_manager});

    tap(toggle);
    QVERIFY(!toggle->isChecked());
    QVERIFY(settings->form().tabWidget->widget(TAB_DISPLAY)->isEnabled());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(3000));
    tap(toggle);
    QVERIFY(toggle->isChecked());
    QCOMPARE(toggle->text(), QStringLiteral("E"));
    QVERIFY(vntest::waitServing(port, 5000));

    // With Remote Lock on, the shim home and the main magnet's home are
    // covered as the other homes are, and every reading of both reads.
    unit->setAttribute(VNModel::COMMS_LOCK, G_ON);
    settings->enterRemoteMode();
    QVERIFY(home()->remoteCover()->isVisibleTo(home()));
    QVERIFY(toggle->isChecked());
    pass();
    QStringList problems = auditPlace(m_manager, QStringLiteral("Shim PSU locked"));
    shot(QStringLiteral("shim-home-locked"), {m_manager});
    m_manager->displayScreen(MAGNET_SCREEN_NAME);
    VNAbstractScreen* magnet = m_manager->currentScreen();
    QVERIFY(magnet && magnet->getName() == MAGNET_SCREEN_NAME);
    QVERIFY(magnet->remoteCover()->isVisibleTo(magnet));
    pass();
    problems << auditPlace(m_manager, QStringLiteral("Magnet locked"));
    shot(QStringLiteral("shim-magnet-home-locked"), {m_manager});
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    unit->setAttribute(VNModel::COMMS_LOCK, G_OFF);

    VNModel::VNCommParser::getInstance()->stop(false);
    settings->exitRemoteMode(false);
    unit->setAttribute(VNModel::COMMS_MODE, REMOTE_COMM_TYPES.at(1));
}

// Ramp on a shim of group 1 asks for that group and RAMP; the button says
// what runs, and the supply works through the group to IDLE, its shims at
// their targets.
void tst_ShimScreens::rampOfAGroupReachesIdle()
{
    VNShimPsuHomeScreen* h = home();
    tap(h->shimWidget(2)->button());
    QCOMPARE(h->selectedId(), 2);
    tap(h->ui.btnRamp);
    QCOMPARE(sig(VNModel::SPSU_REQ_GRP), 1.0);
    QCOMPARE(sig(VNModel::SPSU_REQ_MODE), double(VNModel::RAMP));
    QVERIFY(!h->ui.btnRamp->isEnabled());
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() == VNModel::RAMP; }));
    QCOMPARE(h->ui.btnRamp->text(), QStringLiteral("Stop\nRamp"));
    QVERIFY(h->ui.btnRamp->isChecked() && h->ui.btnRamp->isEnabled());
    QVERIFY(!h->ui.btnCycle->isEnabled());
    // The selection follows the shim the supply works on.
    QVERIFY(until([&] { return m_fx->group->getActiveShim() != VNModel::SHIM_NONE; }));
    QCOMPARE(h->selectedId(), int(m_fx->group->getActiveShim()));
    shot(QStringLiteral("shim-home-ramp"), {m_manager});
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() <= VNModel::IDLE; }, 3000));
    QVERIFY(std::fabs(m_fx->shim(1)->m_persistentCurrent.load() - 0.5) < 0.02);
    QVERIFY(std::fabs(m_fx->shim(2)->m_persistentCurrent.load() + 0.25) < 0.02);
    QVERIFY(!h->ui.btnRamp->isChecked());
    QVERIFY(h->ui.btnRamp->isEnabled());
    QCOMPARE(h->ui.btnRamp->text(), QStringLiteral("Ramp\nGroup"));
}

// Dump asks first: Cancel leaves it up and asks nothing of the supply; OK
// asks all groups to DUMP, and the button cannot be used while it runs.
void tst_ShimScreens::dumpAsksFirst()
{
    VNShimPsuHomeScreen* h = home();
    const double group = sig(VNModel::SPSU_REQ_GRP);
    {
        PopupAnswerer answers;
        answers.ok = false;
        tap(h->ui.btnDump);
        QTRY_VERIFY(answers.saw(QStringLiteral("You are about to dump all shim coil currents to zero.")));
        QTRY_VERIFY(!h->ui.btnDump->isChecked());
        QCOMPARE(sig(VNModel::SPSU_REQ_GRP), group);
        QVERIFY(sig(VNModel::SPSU_REQ_MODE) <= VNModel::IDLE);
    }
    PopupAnswerer answers;
    tap(h->ui.btnDump);
    QTRY_VERIFY(answers.saw(QStringLiteral("WARNING: This might quench some shims and/or the main magnet!")));
    QTRY_COMPARE(sig(VNModel::SPSU_REQ_MODE), double(VNModel::DUMP));
    QCOMPARE(sig(VNModel::SPSU_REQ_GRP), double(VNModel::GROUP_ALL));
    QVERIFY(!h->ui.btnDump->isEnabled());
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() == VNModel::DUMP; }));
    QVERIFY(h->ui.btnDump->isChecked());
    QCOMPARE(h->ui.btnDump->text(), QStringLiteral("User\nDump"));
    QVERIFY(!h->ui.btnDump->isEnabled());
    shot(QStringLiteral("shim-home-dump"), {m_manager});
    // The second stage goes on until it is stopped.
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() == VNModel::DUMP2; }, 1500));
    QCOMPARE(h->ui.btnDump->text(), QStringLiteral("Stop\nDump"));
    QVERIFY(h->ui.btnDump->isEnabled());
    tap(h->ui.btnDump);
    QCOMPARE(sig(VNModel::SPSU_REQ_MODE), double(VNModel::IDLE));
    QCOMPARE(h->ui.btnDump->text(), QStringLiteral("Stopping\nDump"));
    QVERIFY(!h->ui.btnDump->isEnabled());
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() <= VNModel::IDLE; }, 1500));
    QVERIFY(h->ui.btnDump->isEnabled());
    QVERIFY(!h->ui.btnDump->isChecked());
    QCOMPARE(h->ui.btnDump->text(), QStringLiteral("Dump"));
}

// What each supply mode does to the action buttons.
void tst_ShimScreens::modeDisplay_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ramp");
    QTest::addColumn<bool>("rampEnabled");
    QTest::addColumn<QString>("dump");
    QTest::addColumn<bool>("dumpEnabled");
    QTest::newRow("ramp") << 3 << "Stop\nRamp" << true << "Dump" << true;
    QTest::newRow("cycle") << 4 << "Ramp\nAll" << false << "Dump" << true;
    QTest::newRow("user dump") << 7 << "Ramp\nAll" << false << "User\nDump" << false;
    QTest::newRow("dump second stage") << 8 << "Ramp\nAll" << false << "Stop\nDump" << true;
    QTest::newRow("automatic dump") << 9 << "Ramp\nAll" << false << "Auto\nDump" << false;
    QTest::newRow("no mode") << 11 << "Ramp\nAll" << true << "Dump" << true;
}

void tst_ShimScreens::modeDisplay()
{
    QFETCH(int, mode);
    QFETCH(QString, ramp);
    QFETCH(bool, rampEnabled);
    QFETCH(QString, dump);
    QFETCH(bool, dumpEnabled);
    VNShimPsuHomeScreen* h = home();
    // Two taps on two buttons: the main magnet is selected (no second tap
    // in a row, which would open the magnet home).
    tap(h->shimWidget(1)->button());
    tap(h->shimWidget(SHIM_WIDGET_MAIN_MAGNET)->button());
    QCOMPARE(m_manager->currentScreen(), h);
    h->onShimPsuModeChanged(VNModel::VNShimPsuMode(mode));
    QCOMPARE(h->ui.btnRamp->text(), ramp);
    QCOMPARE(h->ui.btnRamp->isEnabled(), rampEnabled);
    QCOMPARE(h->ui.btnDump->text(), dump);
    QCOMPARE(h->ui.btnDump->isEnabled(), dumpEnabled);
    // Stop asked for: the button says so and waits.
    if (mode == 3) {
        h->onShimPsuRequestedModeChanged(VNModel::IDLE);
        QCOMPARE(h->ui.btnRamp->text(), QStringLiteral("Stopping\nRamp"));
        QVERIFY(!h->ui.btnRamp->isEnabled());
    }
    h->onShimPsuModeChanged(VNModel::IDLE);
    QCOMPARE(h->ui.btnRamp->text(), QStringLiteral("Ramp\nAll"));
    QVERIFY(h->ui.btnRamp->isEnabled() && !h->ui.btnRamp->isChecked());
}

// On the details of shim 1: a typed target reaches the shim's set point
// and reads back so over SCPI; Latch asks for the shim and then LATCH; the
// lamp shows the heater red while it opens, green when open, blue while it
// closes.
void tst_ShimScreens::detailsTargetLatchAndLamp()
{
    m_manager->displayShimScreen(m_fx->controllers.at(0));
    VNShimScreen* d = details();
    QCOMPARE(m_manager->currentScreen(), d);
    QCOMPARE(d->persistentReading()->titleLabel()->text(), QStringLiteral("Shim Z0 (A)"));
    QVERIFY(d->ui.lblShimPsuState->text() == QStringLiteral("Idle") ||
            d->ui.lblShimPsuState->text() == QStringLiteral("Standby"));
    QVERIFY(d->ui.btnLatch->isEnabled());
    QVERIFY(!d->targetCurrentField()->isEnabled());
    QVERIFY(!d->ui.btnStop->isEnabled());
    QCOMPARE(d->timingReading()->valueLabel()->text(), G_CLOSED);
    shot(QStringLiteral("shim-details-idle"), {m_manager});

    // Latch: the shim first, then the mode; the fields get their border.
    QStringList writes;
    auto* sel = m_fx->group->getSignalByName(VNModel::SPSU_SEL_SHIM);
    auto* req = m_fx->group->getSignalByName(VNModel::SPSU_REQ_MODE);
    QMetaObject::Connection a = connect(sel, qOverload<double>(&VNModel::VNValue::onChange), this,
                                        [&](double v) { writes << QStringLiteral("shim %1").arg(v); });
    QMetaObject::Connection b = connect(req, qOverload<double>(&VNModel::VNValue::onChange), this,
                                        [&](double v) { writes << QStringLiteral("mode %1").arg(v); });
    tap(d->ui.btnLatch);
    disconnect(a);
    disconnect(b);
    QCOMPARE(writes.value(0), QStringLiteral("shim 1"));
    QCOMPARE(writes.value(1), QStringLiteral("mode 6"));
    QCOMPARE(d->ui.lblShimPsuState->text(), QStringLiteral("Latching"));
    QVERIFY(d->ui.frmTargetCurrent->property("hasOrangeBorder").toBool());
    // Opening: red, then green once the switch is open; the fields open.
    QVERIFY(until([&] { return d->lamp()->isOn() && d->lamp()->getOnColor() == LED_RED; }, 50));
    // Open, the shim driven to its target and its pulse time over: Unlatch,
    // To Set and the fields are offered.
    QVERIFY(until(
        [&] {
            return d->heaterOpen() && d->ui.btnLatch->isEnabled() && d->ui.btnToSet->isEnabled() &&
                   d->timingReading()->valueLabel()->text() == QStringLiteral("Stable");
        },
        600));
    // The word shows under no unit of seconds.
    QCOMPARE(d->timingReading()->titleLabel()->text(), QStringLiteral("Pulse"));
    QCOMPARE(d->ui.btnLatch->text(), QStringLiteral("Unlatch"));
    QCOMPARE(d->lamp()->getOnColor(), LED_GREEN);
    QVERIFY(d->targetCurrentField()->isEnabled());
    QVERIFY(d->ui.btnToSet->isEnabled());
    QCOMPARE(d->ui.lblShimPsuState->text(), QStringLiteral("Latch\nseq."));

    // A typed target goes to the shim's set point.
    tap(d->targetCurrentField()->editor());
    typeOnNumericKeyboard(QStringLiteral("2"));
    auto* setPoint = m_fx->controllers.at(0)->getSignalByName(QStringLiteral("SetPoint"));
    QCOMPARE(setPoint->getValue(), 2.0);
    VNModel::VNScpiParser* scpi = VNModel::VNCommParser::getInstance()->getScpiParser();
    scpi->createBranchesForDevicesPresent();
    const QString reply = scpi->parse(QStringLiteral("READ:DEV:DB1.S1:SHIM:SIG:CSET"), 3);
    QVERIFY2(reply.contains(QStringLiteral("CSET:2")), qPrintable(reply));
    shot(QStringLiteral("shim-details-latched"), {m_manager});

    // Unlatch: IDLE asked for; the heater closes (blue while it does).
    tap(d->ui.btnLatch);
    QCOMPARE(d->ui.lblShimPsuState->text(), QStringLiteral("Unlatching"));
    QCOMPARE(sig(VNModel::SPSU_REQ_MODE), double(VNModel::IDLE));
    QVERIFY(until([&] { return d->lamp()->isOn() && d->lamp()->getOnColor() == LED_BLUE; }, 400));
    QVERIFY(until([&] { return !d->lamp()->isOn(); }, 400));
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() <= VNModel::IDLE; }, 400));
    QVERIFY(!d->targetCurrentField()->isEnabled());
    setPoint->setValue(0.5, 0);
    tap(d->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

// Moving shims between groups and within one, as the table offers it.
void tst_ShimScreens::renumbering_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("expected");
    // Shims 1..4 in Group1 at 1..4, shim 5 in Group2, shim 6 unused.
    QTest::newRow("last to second") << "seq 4 2" << "1:1/1 2:1/3 3:1/4 4:1/2 5:2/1 6:0/6";
    QTest::newRow("first to last") << "seq 1 4" << "1:1/4 2:1/1 3:1/2 4:1/3 5:2/1 6:0/6";
    QTest::newRow("two past the end") << "seq 2 6" << "1:1/1 2:1/4 3:1/2 4:1/3 5:2/1 6:0/6";
    QTest::newRow("to another group") << "group 2 2" << "1:1/1 2:2/2 3:1/2 4:1/3 5:2/1 6:0/6";
    QTest::newRow("to Unused") << "group 3 0" << "1:1/1 2:1/2 3:0/3 4:1/3 5:2/1 6:0/6";
    QTest::newRow("unused has no position") << "seq 6 1" << "1:1/1 2:1/2 3:1/3 4:1/4 5:2/1 6:0/6";
}

void tst_ShimScreens::renumbering()
{
    QFETCH(QString, edit);
    QFETCH(QString, expected);
    VNShimConfigSet set;
    const char* groups[] = {"Group1", "group1", "1", "GROUP1", "2", "Unused"};
    for (int id = 1; id <= 6; ++id) {
        VNSwitchConfig r;
        r.shimId = id;
        set.take(r, QLatin1String(groups[id - 1]), QString::number(id <= 4 ? id : 1));
    }
    set.finishLoading();
    const QStringList e = edit.split(QLatin1Char(' '));
    if (e[0] == QLatin1String("seq"))
        set.changeSequence(e[1].toInt(), e[2].toInt());
    else
        QVERIFY(set.changeGroup(e[1].toInt(), e[2].toInt()));
    QStringList got;
    for (const VNSwitchConfig& r : set.records())
        got << QStringLiteral("%1:%2/%3").arg(r.shimId).arg(r.groupId).arg(r.sequenceNumber);
    QCOMPARE(got.join(QLatin1Char(' ')), expected);
    // Table order: groups by position, the unused last.
    const QList<int> order = set.rowOrder();
    QCOMPARE(order.size(), 6);
    QCOMPARE(set.records().value(order.last()).groupId == 0 || set.members(0) == 0, true);
}

// Stored groups that cannot be read show as "Unused" (nothing stops), and
// every shim is listed once with its group numbered from 1.
void tst_ShimScreens::unreadableGroupsLoadAsUnused()
{
    VNShimConfigSet set;
    const char* groups[] = {"Group99", "", "Groupx", "13", "2", "2"};
    for (int id = 1; id <= 6; ++id) {
        VNSwitchConfig r;
        r.shimId = id;
        set.take(r, QLatin1String(groups[id - 1]), QStringLiteral("7"));
    }
    set.finishLoading();
    for (int id = 1; id <= 4; ++id)
        QCOMPARE(set.records().value(id).groupId, 0);
    QCOMPARE(set.records().value(5).sequenceNumber + set.records().value(6).sequenceNumber, 3);
    QCOMPARE(set.rowOrder().size(), 6);
    QCOMPARE(VNShimConfigSet::groupIdFromName(QStringLiteral(" group12 ")), 12);
    QCOMPARE(VNShimConfigSet::groupIdFromName(QStringLiteral("UNUSED")), 0);
    QCOMPARE(VNShimConfigSet::shimIdFromString(QStringLiteral("x")), 0);
}

// Through the screen in engineering mode: a group picked in the table
// renumbers, Reset gives the defaults but keeps what the shims hold, Apply
// writes only changes, and the supply rebuilds its records once.
void tst_ShimScreens::configResetThenApply()
{
    PopupAnswerer answers;
    setEngMode(true);
    VNModel::VNSwitchController* c1 = m_fx->controllers.at(0);
    c1->getSignalByName(QStringLiteral("Magnet Current"))->setValue(0.3, 0);
    const QString persistent = c1->getAttribute(QStringLiteral("Magnet Current"), nullptr, QString());
    m_manager->displayShimConfigScreen(m_fx->group);
    m_manager->displayShimConfigScreen(m_fx->group);
    VNShimConfigScreen* s = config();
    QCOMPARE(m_manager->currentScreen(), s);
    QCOMPARE(s->ui.labelTitle->text(), QStringLiteral("Shims Configuration"));
    QTableWidget* t = s->ui.tableWidget;
    QCOMPARE(t->item(0, COL_SHIM_NICKNAME)->text(), QStringLiteral("Z0"));
    QCOMPARE(t->item(1, COL_SHIM_NICKNAME)->text(), QStringLiteral("Z1"));
    QCOMPARE(t->item(4, COL_SHIM_GROUP_IDX)->text(), QStringLiteral("Unused"));
    QVERIFY(!s->ui.btnApply->isEnabled());
    shot(QStringLiteral("shim-config-loaded"), {m_manager});

    // Shim 3 (Group2, alone) joins Group1 as its third.
    pickInCell(t, rowOf(t, 3), COL_SHIM_GROUP_IDX, QStringLiteral("Group1"));
    QTRY_COMPARE(s->configuration().records().value(3).groupId, 1);
    QCOMPARE(s->configuration().records().value(3).sequenceNumber, 3);
    QCOMPARE(t->item(2, COL_SHIM_IDX_HIDDEN)->text(), QStringLiteral("3"));
    QVERIFY(s->ui.btnApply->isEnabled());

    int rebuilds = 0;
    QMetaObject::Connection counting =
        connect(s, &VNShimConfigScreen::RebuildShimConfig, this, [&rebuilds] { ++rebuilds; });
    int configs = 0;
    QMetaObject::Connection received = connect(m_fx->group, &VNModel::VNShimPsuGroup::ShimConfigChanged, this,
                                               [&configs](const QMap<int, VNModel::VNShimConfig*>*) { ++configs; });
    tap(s->ui.btnReset);
    QTRY_VERIFY(answers.saw(QStringLiteral("Reset shim configuration")));
    QTRY_COMPARE(t->item(rowOf(t, 3), COL_SHIM_GROUP_IDX)->text(), QStringLiteral("Group3"));
    QCOMPARE(t->item(rowOf(t, 4), COL_SHIM_NICKNAME)->text(), QStringLiteral("X"));
    QCOMPARE(t->item(rowOf(t, 1), COL_SHIM_PERSIST_CURR)->text(), persistent);
    // The defaults read in each attribute's own format, as loaded values do.
    for (int column : {COL_SHIM_SET_POINT, COL_SHIM_SET_RATE, COL_SHIM_CUR_STEP, COL_SHIM_SWHTR_SETPOINT}) {
        VNModel::VNValue* attribute = c1->getAttributes()->getAttribute(shimColumnKey(column));
        QVERIFY(attribute && attribute->getFormat());
        const QString shown = t->item(rowOf(t, 1), column)->text();
        QCOMPARE(shown, attribute->getFormat()->toString(attribute->getFormat()->toNumber(shown), false));
    }
    QCOMPARE(t->item(rowOf(t, 1), COL_SHIM_SET_POINT)->text(), QStringLiteral("0.0000A"));
    QVERIFY(!s->ui.btnReset->isEnabled());
    QVERIFY(s->ui.btnApply->isEnabled());
    shot(QStringLiteral("shim-config-reset"), {m_manager});
    tap(s->ui.btnApply);
    QCOMPARE(rebuilds, 1);
    QCOMPARE(c1->getAttributes()->value(SHIM_GROUP_IDX), QStringLiteral("1"));
    QCOMPARE(m_fx->controllers.at(2)->getAttributes()->value(SHIM_GROUP_IDX), QStringLiteral("3"));
    QCOMPARE(m_fx->controllers.at(4)->getAttributes()->value(SHIM_GROUP_IDX), QStringLiteral("5"));
    QCOMPARE(m_fx->controllers.at(1)->getAttributes()->value(SHIM_SEQ_NUMBER), QStringLiteral("1"));
    QVERIFY(std::fabs(c1->getSignalByName(QStringLiteral("Target rate"))->getValue() - 20.0) < 1e-9);
    QCOMPARE(c1->getAttribute(QStringLiteral("Magnet Current"), nullptr, QString()), persistent);
    QCOMPARE(c1->getSignalByName(QStringLiteral("Magnet Current"))->getValue(), 0.3);
    // The supply takes the new records with its next pass.
    pass();
    QCOMPARE(configs, 1);
    QCOMPARE(m_fx->group->getShimConfig(VNModel::VNShimId(5))->group, VNModel::VNShimGroupId(5));
    disconnect(counting);
    disconnect(received);
    // Shown again: nothing differs, Apply has nothing to write.
    m_manager->displayShimConfigScreen(m_fx->group);
    QVERIFY(!s->ui.btnApply->isEnabled());
    QVERIFY(s->configuration().changesOf(1).isEmpty());

    // Back to the groups the other tests expect.
    const int groups[] = {1, 1, 2, 3, 0};
    for (int id = 1; id <= 5; ++id) {
        VNModel::VNSwitchController* c = m_fx->controllers.at(id - 1);
        c->setAttribute(SHIM_GROUP_IDX, QString::number(groups[id - 1]), false);
        c->setAttribute(SHIM_SEQ_NUMBER, QString::number(id == 2 ? 2 : 1), false);
    }
    c1->getSignalByName(QStringLiteral("Magnet Current"))->setValue(0.0, 0);
    m_fx->group->onRebuildShimConfig();
    pass();
    tap(s->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

// Outside engineering mode, or while a sequence runs, nothing in the table
// reacts and Apply and Reset stay off; leaving asks nothing.
void tst_ShimScreens::configReadOnly()
{
    PopupAnswerer answers;
    const QString file = m_fx->controllers.at(0)->getDeviceFile();
    const QByteArray before = m_fx->dir.read(QFileInfo(file).fileName()).toUtf8();
    m_manager->displayShimConfigScreen(m_fx->group);
    VNShimConfigScreen* s = config();
    QCOMPARE(s->ui.labelTitle->text(), QStringLiteral("Shims Configuration (read only)"));
    QVERIFY(!s->ui.btnApply->isEnabled());
    QVERIFY(!s->ui.btnReset->isEnabled());
    QTableWidget* t = s->ui.tableWidget;
    t->scrollToItem(t->item(0, COL_SHIM_GROUP_IDX));
    tap(t->viewport(), t->visualItemRect(t->item(0, COL_SHIM_GROUP_IDX)).center());
    QTest::qWait(60);
    QVERIFY(!VNComboBoxDialog::instance() || !VNComboBoxDialog::instance()->isVisible());
    shot(QStringLiteral("shim-config-read-only"), {m_manager});
    tap(s->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
    QVERIFY(answers.seen.isEmpty());
    QCOMPARE(m_fx->dir.read(QFileInfo(file).fileName()).toUtf8(), before);

    // In engineering mode while a sequence runs: still read only.
    setEngMode(true);
    m_fx->request(VNModel::SPSU_REQ_GRP, 1);
    m_fx->request(VNModel::SPSU_REQ_MODE, VNModel::RAMP);
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() == VNModel::RAMP; }));
    m_manager->displayShimConfigScreen(m_fx->group);
    QVERIFY(s->isReadOnly());
    QCOMPARE(s->ui.labelTitle->text(), QStringLiteral("Shims Configuration (read only)"));
    QVERIFY(!s->ui.btnReset->isEnabled());
    m_fx->request(VNModel::SPSU_REQ_MODE, VNModel::IDLE);
    QVERIFY(until([this] { return m_fx->group->getShimPsuMode() <= VNModel::IDLE; }, 1500));
    m_manager->displayHomeScreen();
}

// The layout check over the shim screens, in engineering mode and outside
// it: the home, a shim's details and the configuration table.
void tst_ShimScreens::everyScreenFits()
{
    QStringList problems;
    for (bool eng : {false, true}) {
        setEngMode(eng);
        m_manager->displayShimConfigScreen(m_fx->group);
        problems << auditAllScreens(m_manager);
    }
    setEngMode(false);
    m_manager->displayHomeScreen();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

VN_TEST(tst_ShimScreens)
#include "tst_ShimScreens.moc"
