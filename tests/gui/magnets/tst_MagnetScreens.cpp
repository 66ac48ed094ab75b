// The magnet screens of the sample magnet, the way the instrument meets
// them: three supplies of the Z axis on the board simulator behind a real
// pseudo-terminal line, the driver's poll thread, the unit's passes on a
// thread of their own, the screen manager of a "magnet" unit, taps and the
// on-screen keyboard, and SCPI over TCP on loopback for the read-back.
#include "testmain.h"
#include "paneltestkit.h"
#include "../ScreenWalk.h"
#include "scpiclient.h"
#include "../../model/devices/UnitFixture.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNCommParser.h"
#include "VNComboBox.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNEngConfigScreen.h"
#include "VNModbusScreen.h"
#include "VNErrorDialog.h"
#include "VNHalManager.h"
#include "VNKeyboardWidget.h"
#include "VNMagnetGroup.h"
#include "VNMagnetHomeScreen.h"
#include "VNMagnetPowerSupply.h"
#include "VNMagnetVectorHomeScreen.h"
#include "VNModBusDriver.h"
#include "VNPsuRegisters.h"
#include "VNPsuSimulator.h"
#include "VNRampRateItemAdapter.h"
#include "VNScpiParser.h"
#include "VNRampRateScreen.h"
#include "VNScreenManager.h"
#include "VNSetPointSetRateScreen.h"
#include "VNSettingsScreen.h"
#include "VNSignalFactory.h"
#include "VNSignalReadingWidget.h"
#include "VNSlaveConfigScreen.h"

#include <QHeaderView>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QLineEdit>
#include <QTcpSocket>

#include <cmath>
#include <memory>
#include <thread>

using namespace VNGui;
using namespace paneltest;
using VNModel::VNMagnetGroup;

namespace {

VNKeyboardWidget* openedKeyboard()
{
    VNKeyboardWidget* k = VNKeyboardWidget::instance();
    if (!k || !k->isVisible())
        return nullptr;
    waitOutLock();
    return k;
}

// A tap on a cell of a table, where the table shows it now: a table just
// filled or shown lays its rows and columns out later, from the event loop,
// so that layout is done first (a fixed wait missed it on a loaded machine).
void tapCell(QTableWidget* t, int row, int column)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    t->doItemsLayout();
    t->scrollToItem(t->item(row, column));
    tap(t->viewport(), t->visualItemRect(t->item(row, column)).center());
}

// Whether the focus of w's window (where a text cursor blinks) is in w.
bool keepsFocus(QWidget* w)
{
    QWidget* focus = w->window()->focusWidget();
    return focus && (focus == w || w->isAncestorOf(focus));
}

// The colour a push button's face is drawn in, inside its border.
QColor faceOf(QPushButton* b)
{
    return b->grab().toImage().pixelColor(4, 4);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_MagnetScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void readingsWaitForTheFirstPoll();
    void typedSetPointRampsWithinTheTable();
    void typedValuesTakeTheNearerBound_data();
    void typedValuesTakeTheNearerBound();
    void rateAboveTheLimitIsNoticed();
    void heaterQuestion_data();
    void heaterQuestion();
    void tapWhileActivatingCancels();
    void quenchBlinks();
    void rampRateEditorLockedOutsideEngineeringMode();
    void rampRateEditorEditsACopy();
    void badRowsNeverReachTheGroup_data();
    void badRowsNeverReachTheGroup();
    void rowsAddedAndRemoved();
    void slaveConfigOutsideEngineeringModeWritesNothing();
    void slaveConfigEditsInEngineeringMode();
    void engConfigPlacesBoards();
    void modbusStatusShowsTheBoardsRegisters();
    void vectorRotateGivesTheVectorHome();
    void everyScreenFits();

private:
    // One tick of the unit over the magnet system, on a worker thread, then
    // the queued group signals delivered.
    void pass()
    {
        std::thread worker([this] {
            for (VNModel::VNMagnetPowerSupply* p : m_supplies) {
                p->executeAcquisition();
                p->processAlarms(0xFFFFFFFFu);
            }
            m_z->executeAcquisition();
            m_z->processAlarms(0xFFFFFFFFu);
        });
        worker.join();
        QTest::qWait(20);
    }
    template <class F>
    bool until(F done, int limit = 200)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            pass();
        }
        return done();
    }
    double sig(const char* name) { return m_z->signal(QLatin1String(name))->getValue(); }
    void setEngMode(bool on)
    {
        m_unit->getAttributes()->insert(VNModel::GUI_CFG_ENG_MODE, on ? G_ON : G_OFF);
    }
    VNMagnetHomeScreen* home() { return qobject_cast<VNMagnetHomeScreen*>(m_manager->findScreen(MAGNET_SCREEN_NAME)); }
    VNSetPointSetRateScreen* setPointScreen()
    {
        return qobject_cast<VNSetPointSetRateScreen*>(m_manager->findScreen(SET_POINT_SCREEN_NAME));
    }
    VNRampRateScreen* openRampRate()
    {
        m_manager->displayRampRateScreen(m_z);
        return qobject_cast<VNRampRateScreen*>(m_manager->currentScreen());
    }
    QString limitFile() { return m_dir->filePath(QStringLiteral("magcfg_tables/Z axis_rrlimits.cfg")); }
    // A number typed into a cell of the ramp-rate table.
    void typeIntoCell(VNRampRateScreen* s, int row, int column, const QString& text)
    {
        tapCell(s->ui.tableWidget, row, column);
        typeOnNumericKeyboard(text);
    }

    std::unique_ptr<vntest::WorkDir> m_dir;
    std::unique_ptr<VNPsuSimulator> m_sim;
    std::unique_ptr<VNModel::VNHalManager> m_hal;
    std::unique_ptr<VNModel::VNModBusDriver> m_driver;
    std::unique_ptr<SampleStyle> m_style;
    std::unique_ptr<PopupsOn> m_popups;
    VNModel::VNDataManager* m_unit = nullptr;
    VNScreenManager* m_manager = nullptr;
    VNMagnetGroup* m_z = nullptr;
    QList<VNModel::VNMagnetPowerSupply*> m_supplies;
    quint16 m_port = 0;
    // The data manager's settings as the other test classes left them.
    QMap<QString, QString> m_saved;
    int m_unitType = 0;
};

void tst_MagnetScreens::initTestCase()
{
    VNModel::VNSignalFactory::getInstance();
    m_dir = std::make_unique<vntest::WorkDir>();
    QVERIFY(vntest::copyTree(vntest::sourcePath(QStringLiteral("sample/magnet/magcfg_tables")),
                             m_dir->filePath(QStringLiteral("magcfg_tables"))));
    m_sim = std::make_unique<VNPsuSimulator>();
    for (int address = 1; address <= 3; ++address)
        QVERIFY(m_sim->setMagnet(m_sim->addBoard(address), 2.0, 0, 0));
    m_sim->setSpeed(600);  // ten model minutes a second
    QVERIFY(m_sim->setPowerChain(m_dir->filePath("clk").toStdString(), m_dir->filePath("data").toStdString()));
    QVERIFY(m_sim->start(m_dir->filePath("line").toStdString()));
    QVERIFY(m_dir->write(QStringLiteral("line_cfg"), "!hal_manager!\nmodbus_device=" + m_dir->filePath("line").toUtf8() +
                                                         "\nmagnet_remote_pwr_clk=" + m_dir->filePath("clk").toUtf8() +
                                                         "\nmagnet_remote_pwr_data=" + m_dir->filePath("data").toUtf8() +
                                                         "\n"));
    m_hal = std::make_unique<VNModel::VNHalManager>(m_dir->filePath(QStringLiteral("line_cfg")));
    VNModel::VNModBusDriver::setSleeper([](int) {});
    VNModel::VNModBusDriver::Settings s;
    s.halManager = m_hal.get();
    s.responseTimeoutMs = 200;
    s.recoveryTimeoutMs = 30;
    m_driver = std::make_unique<VNModel::VNModBusDriver>(50, nullptr, s);
    VNModel::VNModBusDriver::m_instance = m_driver.get();

    m_unit = VNModel::VNDataManager::getInstance();
    for (const QString& key : {VNModel::GUI_CFG_MODE, VNModel::GUI_CFG_HOME_MODE, VNModel::GUI_CFG_ENG_MODE,
                               VNModel::COMMS_ETHER_PORT, VNModel::COMMS_MODE, VNModel::COMMS_PROTOCOL,
                               VNModel::COMMS_LOCK})
        m_saved.insert(key, m_unit->getAttribute(key));
    m_unitType = m_unit->getUnitType();
    // A manager another class left would be of another kind of unit.
    VNScreenManager::removeInstance(m_unit);
    m_unit->getAttributes()->insert(VNModel::GUI_CFG_MODE, MODE_MAGNET);
    m_unit->loadMagnetPsu(nullptr);
    m_z = m_unit->getMagnetChannel(VNModel::AXIS_Z);
    QVERIFY(m_z);
    QCOMPARE(m_z->numberPSU(), 3);
    m_supplies = m_z->allSupplies();
    m_z->getAttributes()->insert(QStringLiteral("switch_on_time"), QStringLiteral("0"));
    m_z->getAttributes()->insert(QStringLiteral("switch_off_time"), QStringLiteral("0"));

    m_style = std::make_unique<SampleStyle>();
    m_manager = VNScreenManager::getInstance(m_unit);
    m_manager->move(0, 0);
    m_manager->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_manager));
    m_popups = std::make_unique<PopupsOn>();

    // SCPI over TCP on a free loopback port.
    m_port = vntest::freeTcpPort();
    m_unit->getAttributes()->insert(VNModel::COMMS_ETHER_PORT, QString::number(m_port));
    m_unit->getAttributes()->insert(VNModel::COMMS_MODE, QStringLiteral("Ethernet"));
    m_unit->getAttributes()->insert(VNModel::COMMS_PROTOCOL, QStringLiteral("SCPI"));
    m_unit->getAttributes()->insert(VNModel::COMMS_LOCK, G_OFF);
}

void tst_MagnetScreens::cleanupTestCase()
{
    m_popups.reset();
    VNModel::VNCommParser::getInstance()->goLocal();
    VNScreenManager::removeInstance(m_unit);
    m_style.reset();
    m_driver->stop();
    m_driver->wait();
    for (const char* uid : {"GRPX", "GRPY", "GRPZ", "GRPS"})
        delete VNModel::VNAbstractDevice::getDevice(nullptr, QLatin1String(uid));
    qDeleteAll(m_supplies);
    VNModel::VNModBusDriver::m_instance = nullptr;
    m_driver.reset();
    VNModel::VNModBusDriver::setSleeper(nullptr);
    m_sim->stop();
    m_hal.reset();
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
        m_unit->getAttributes()->insert(it.key(), it.value());
    m_unit->setUnitType(m_unitType);
    m_dir.reset();
}

// Every test after the first starts on the magnet home with the magnet
// holding at zero, engineering mode off.
void tst_MagnetScreens::init()
{
    setEngMode(false);
    if (!m_driver->isRunning())
        return;
    for (int b = 0; b < 3; ++b)
        m_sim->injectQuench(b, false);
    QVERIFY(until([this] { return !m_z->isQuenchActive(); }));
    m_z->setHeater(false);
    if (m_z->isClamped() || m_z->getState() != VNMagnetGroup::ST_HOLDING)
        m_z->setHold();
    if (std::fabs(sig("Current")) > 0.05) {
        m_z->rampToZero();
        QVERIFY(until([this] { return std::fabs(sig("Current")) < 0.05; }, 400));
        m_z->setHold();
    }
    QVERIFY(until([this] { return !m_z->isClamped() && m_z->getState() == VNMagnetGroup::ST_HOLDING; }));
    m_manager->displayHomeScreen();
    QCOMPARE(m_manager->currentScreen(), home());
}

// Until the boards are polled the readings show "---", not the 0 A the
// model holds; the first poll brings the numbers. The home starts clamped.
void tst_MagnetScreens::readingsWaitForTheFirstPoll()
{
    m_manager->displayHomeScreen();
    VNMagnetHomeScreen* h = home();
    QVERIFY(h);
    QCOMPARE(m_manager->currentScreen(), h);
    QCOMPARE(h->magnetGroup(), m_z);
    QCOMPARE(h->currentReading()->valueLabel()->text(), QStringLiteral("---"));
    QCOMPARE(h->voltageReading()->valueLabel()->text(), QStringLiteral("---"));
    pass();
    QCOMPARE(h->currentReading()->valueLabel()->text(), QStringLiteral("---"));
    QVERIFY(!h->ui.btnSetPoint->isEnabled());
    QCOMPARE(h->ui.labelClamp->styleSheet(), QStringLiteral("color: red;"));
    QVERIFY(h->ui.btnHeater->text().startsWith(QStringLiteral("Heater\nOFF")));
    shot(QStringLiteral("magnet-home-unpolled"), {m_manager});

    m_driver->start();
    QVERIFY(until([&] { return h->currentReading()->valueLabel()->text() != QStringLiteral("---"); }));
    QVERIFY(std::fabs(h->currentReading()->valueLabel()->text().toDouble()) < 0.01);
    QVERIFY(h->persistentReading()->titleLabel()->text().startsWith(QStringLiteral("Magnet")));
    // Hold releases the clamp.
    tap(h->ui.btnHold);
    QVERIFY(until([this] { return !m_z->isClamped() && m_z->getState() == VNMagnetGroup::ST_HOLDING; }));
    QTRY_VERIFY(h->ui.btnSetPoint->isEnabled());
    QVERIFY(h->ui.btnHold->isChecked());
    QCOMPARE(h->ui.labelClamp->styleSheet(), QStringLiteral("color: gray;"));
    shot(QStringLiteral("magnet-home-holding"), {m_manager});
}

// Type 20 on the set point screen, Home, To Set: the group's set point is
// 20 A and reads back so over TCP, the boards ramp there never faster than
// the limit table allows, and Hold holds. The fields do not open while the
// magnet ramps to its set point.
void tst_MagnetScreens::typedSetPointRampsWithinTheTable()
{
    PopupAnswerer answers;
    VNMagnetHomeScreen* h = home();
    tap(h->currentReading());
    VNSetPointSetRateScreen* sp = setPointScreen();
    QVERIFY(sp);
    QCOMPARE(m_manager->currentScreen(), sp);
    QCOMPARE(sp->ui.labelScreenTitle->text(), QStringLiteral("Set Point / Set Rate (Z axis)"));
    QCOMPARE(sp->ui.labelSetPoint->text(), QStringLiteral("Set Point (A)"));
    QCOMPARE(sp->setPointField()->inputMask(), QStringLiteral("#0000.0000;_"));
    // The sample's current limit of 60 A bounds the field.
    QCOMPARE(sp->setPointField()->maximum(), 60.0);
    QCOMPARE(sp->setPointField()->minimum(), -60.0);
    tap(sp->setPointField()->editor());
    typeOnNumericKeyboard(QStringLiteral("20"));
    QCOMPARE(sig("SetPoint"), 20.0);
    // The entry leaves no text cursor in the field.
    QTRY_VERIFY(!keepsFocus(sp->setPointField()));
    // Without the focus the fields still read as fields, framed as the
    // panel's other fields are, their values no smaller than their captions.
    QLineEdit panelField(QStringLiteral("0"));
    panelField.setObjectName(QStringLiteral("VNLineEditWidget"));
    panelField.resize(sp->setPointField()->size());
    const QImage reference = panelField.grab().toImage();
    for (VNSetPointField* field : {sp->setPointField(), sp->rateField()}) {
        QVERIFY(!keepsFocus(field));
        const QImage look = field->grab().toImage();
        QCOMPARE(look.pixelColor(0, look.height() / 2), reference.pixelColor(0, reference.height() / 2));
        QCOMPARE(look.pixelColor(look.width() / 2, 0), reference.pixelColor(reference.width() / 2, 0));
        QVERIFY2(QFontInfo(field->editor()->font()).pixelSize() >= QFontInfo(sp->ui.labelSetPoint->font()).pixelSize(),
                 qPrintable(QString::number(QFontInfo(field->editor()->font()).pixelSize())));
    }
    shot(QStringLiteral("set-point-typed"), {m_manager});
    tap(sp->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), h);
    QCOMPARE(sig("SetPoint"), 20.0);

    QTcpSocket client;
    QVERIFY(m_manager->getSettingsInstance()->applyCommsSettings(QStringLiteral("None"), QStringLiteral("SCPI")));
    QVERIFY(vntest::waitServing(m_port, 5000));
    // The dispatcher lives for the whole test program: its command tree may
    // predate this class's magnet devices.
    VNModel::VNCommParser::getInstance()->getScpiParser()->createBranchesForDevicesPresent();
    client.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(client.waitForConnected(3000));
    const QByteArray reply = vntest::scpiAsk(client, "READ:DEV:GRPZ:PSU:SIG:CSET");
    QVERIFY2(reply.startsWith("STAT:DEV:GRPZ:PSU:SIG:CSET:20"), reply.constData());
    client.disconnectFromHost();
    m_manager->getSettingsInstance()->exitRemoteMode(true);
    m_manager->displayHomeScreen();

    // The leads ramp with the switch closed: the lead limit of the table
    // (6 A/min below 60 A), shared by the three boards side by side.
    const float limit = m_z->getRampRateTable()->getRateLimit(VNModel::RRL_LRMZ, 1.0f);
    QCOMPARE(limit, 6.0f);
    m_sim->takeWrites();
    tap(h->ui.btnSetPoint);
    QVERIFY(h->ui.btnSetPoint->isChecked());
    QVERIFY(!h->ui.btnHold->isChecked());
    double fastest = 0;
    auto sample = [&] {
        for (int a = 1; a <= 3; ++a)
            for (int reg : {int(MPS_REG_HOLD_RAMP_RATE), int(MPS_REG_HOLD_LEAD_RAMP_RATE)})
                fastest = std::max(fastest, m_driver->getLongHoldingRegister(a, reg) / 1e6);
    };
    QVERIFY(until([&] {
        sample();
        return m_z->getState() == VNMagnetGroup::ST_TO_SET;
    }));
    // While ramping the fields say so and stay shut.
    m_manager->displaySetPointSetRateScreen(m_z, AMPS);
    tap(sp->setPointField()->editor());
    QTRY_VERIFY(answers.saw(QStringLiteral("Unit is ramping. Press hold to change the set point.")));
    QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
    shot(QStringLiteral("set-point-ramping"), {m_manager});
    tap(sp->ui.btnHome);
    shot(QStringLiteral("magnet-home-to-set"), {m_manager});
    // The mode in force reads at a glance: To Set has the checked look of
    // the panel's other toggles, Hold and To Zero the look of a plain
    // button; the numbers are as large as a reading on a home tile.
    QVERIFY(h->ui.btnSetPoint->isChecked() && !h->ui.btnSetZero->isChecked() && !h->ui.btnHold->isChecked());
    const QColor checked = faceOf(h->ui.btnSetPoint);
    QVERIFY2(checked != faceOf(h->ui.btnSetZero), qPrintable(checked.name()));
    QCOMPARE(faceOf(h->ui.btnHold), faceOf(h->ui.btnSetZero));
    QPushButton remoteToggle(QStringLiteral("E"));
    remoteToggle.setObjectName(QStringLiteral("btnPrev"));
    remoteToggle.setCheckable(true);
    remoteToggle.setChecked(true);
    remoteToggle.resize(h->ui.btnSetPoint->size());
    QCOMPARE(checked, faceOf(&remoteToggle));
    QLabel tileReading(QStringLiteral("0.0000"));
    tileReading.setObjectName(QStringLiteral("SenseReading"));
    tileReading.ensurePolished();
    for (VNSignalReadingWidget* r : {h->currentReading(), h->persistentReading(), h->voltageReading()}) {
        QCOMPARE(QFontInfo(r->valueLabel()->font()).pixelSize(), QFontInfo(tileReading.font()).pixelSize());
        QVERIFY(r->valueLabel()->font().bold());
    }
    QVERIFY(until(
        [&] {
            sample();
            return std::fabs(sig("Current") - 20.0) < 0.05;
        },
        600));
    QVERIFY2(fastest > 0 && fastest <= limit / 3 + 1e-3, qPrintable(QString::number(fastest)));
    tap(h->ui.btnHold);
    QVERIFY(until([this] { return m_z->getState() == VNMagnetGroup::ST_HOLDING; }));
    QTRY_VERIFY(h->ui.btnHold->isChecked());
    QVERIFY(!h->ui.btnSetPoint->isChecked());
    QVERIFY(std::fabs(sig("Current") - 20.0) < 0.05);
}

// Values outside a field's range are written as the nearer bound and shown
// so; a supply that is not bipolar takes no negative set point; tesla
// values are converted by the group's conversion factor.
void tst_MagnetScreens::typedValuesTakeTheNearerBound_data()
{
    QTest::addColumn<QString>("powerMode");
    QTest::addColumn<int>("units");
    QTest::addColumn<double>("typed");
    QTest::addColumn<double>("shown");
    QTest::addColumn<double>("amps");
    QTest::newRow("above the current limit") << "Bipolar" << 0 << 700.0 << 60.0 << 60.0;
    QTest::newRow("negative, bipolar") << "Bipolar" << 0 << -5.0 << -5.0 << -5.0;
    QTest::newRow("negative, unipolar") << "Unipolar" << 0 << -5.0 << 0.0 << 0.0;
    QTest::newRow("tesla at 10 A/T") << "Bipolar" << 1 << 1.5 << 1.5 << 15.0;
    QTest::newRow("tesla above the limit") << "Bipolar" << 1 << 9.0 << 6.0 << 60.0;
}

void tst_MagnetScreens::typedValuesTakeTheNearerBound()
{
    QFETCH(QString, powerMode);
    QFETCH(int, units);
    QFETCH(double, typed);
    QFETCH(double, shown);
    QFETCH(double, amps);
    const QString before = m_z->getAttributes()->value(MAGNET_PSU_POWER_MODE);
    m_z->getAttributes()->insert(MAGNET_PSU_POWER_MODE, powerMode);
    m_manager->displaySetPointSetRateScreen(m_z, AmpsTesla_t(units));
    VNSetPointSetRateScreen* sp = setPointScreen();
    QCOMPARE(sp->ui.labelSetPoint->text(), units ? QStringLiteral("Set Point (T)") : QStringLiteral("Set Point (A)"));
    // What the keyboard delivers for the typed number.
    sp->setPointField()->setCurrentValue(typed, units ? 5 : 4);
    QCOMPARE(sp->setPointField()->value(), shown);
    tap(sp->ui.btnHome);
    QCOMPARE(float(sig("SetPoint")), float(amps));
    m_z->getAttributes()->insert(MAGNET_PSU_POWER_MODE, before);
    m_z->signal(QStringLiteral("SetPoint"))->setValue(0.0, 1);
}

// A rate faster than the table allows now is taken (the group never ramps
// faster) and the user is told the limit.
void tst_MagnetScreens::rateAboveTheLimitIsNoticed()
{
    PopupAnswerer answers;
    m_manager->displaySetPointSetRateScreen(m_z, AMPS);
    VNSetPointSetRateScreen* sp = setPointScreen();
    tap(sp->rateField()->editor());
    typeOnNumericKeyboard(QStringLiteral("4"));
    QCOMPARE(sig("Target rate"), 4.0);
    QTest::qWait(100);
    QVERIFY(!answers.saw(QStringLiteral("Limited to")));
    QVERIFY(!sp->ui.labelRateInEffect->isVisibleTo(sp));
    tap(sp->rateField()->editor());
    typeOnNumericKeyboard(QStringLiteral("100"));
    QCOMPARE(sig("Target rate"), 100.0);
    QTRY_VERIFY(answers.saw(QStringLiteral("Limited to 6 A/min by the ramp-rate table")));
    // The screen shows the rate the magnet ramps at beside the one typed.
    QVERIFY(sp->ui.labelRateInEffect->isVisibleTo(sp));
    QCOMPARE(sp->ui.labelRateInEffect->text(), QStringLiteral("Ramps at 6.0000 A/min: the ramp-rate table's limit"));
    shot(QStringLiteral("set-point-rate-limited"), {m_manager});
    // Slow/Fast chooses the group's fast or slow limit rows.
    QVERIFY(sp->ui.btnSlowFast->isChecked());
    QCOMPARE(sp->ui.btnSlowFast->text(), QStringLiteral("Fast"));
    tap(sp->ui.btnSlowFast);
    QCOMPARE(sp->ui.btnSlowFast->text(), QStringLiteral("Slow"));
    // Shown again, the choice is the group's.
    m_manager->displaySetPointSetRateScreen(m_z, AMPS);
    QVERIFY(!sp->ui.btnSlowFast->isChecked());
    QCOMPARE(sp->ui.btnSlowFast->text(), QStringLiteral("Slow"));
    tap(sp->ui.btnSlowFast);
    QCOMPARE(sp->ui.btnSlowFast->text(), QStringLiteral("Fast"));
}

// The switch heater asks before opening when the output and the magnet's
// last known current differ by 0.1 A or more.
void tst_MagnetScreens::heaterQuestion_data()
{
    QTest::addColumn<double>("magnetCurrent");
    QTest::addColumn<bool>("asked");
    QTest::newRow("0.1 A apart") << 0.1000001 << true;
    QTest::newRow("0.09 A apart") << 0.09 << false;
}

void tst_MagnetScreens::heaterQuestion()
{
    QFETCH(double, magnetCurrent);
    QFETCH(bool, asked);
    PopupAnswerer answers;
    answers.ok = false;
    VNMagnetHomeScreen* h = home();
    QVERIFY(h->ui.btnHeater->isEnabled());
    m_z->signal(QStringLiteral("Magnet Current"))->setValue(sig("Current") + magnetCurrent, 0);
    tap(h->ui.btnHeater);
    // Asked: the question is declined and the heater stays off; else it is
    // on, unasked.
    if (asked)
        QTRY_VERIFY(answers.saw(QStringLiteral("Enabling Magnet switch")));
    else
        QTRY_VERIFY(sig("Switch") > 0.5);
    QCOMPARE(answers.saw(QStringLiteral("Enabling Magnet switch")), asked);
    if (asked) {
        // A warning, and it looks like one.
        const QImage warning = h->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(50, 50).toImage();
        QCOMPARE(VNConfirmDialog::instance(false)->ui.labelIcon->pixmap().toImage(), warning);
    }
    QCOMPARE(sig("Switch") > 0.5, !asked);
    m_z->setHeater(false);
    m_z->signal(QStringLiteral("Magnet Current"))->setValue(sig("Current"), 0);
    pass();
}

// A tap while the heater is on its way to open commands it off.
void tst_MagnetScreens::tapWhileActivatingCancels()
{
    m_z->getAttributes()->insert(QStringLiteral("switch_on_time"), QStringLiteral("60000"));
    VNMagnetHomeScreen* h = home();
    m_z->signal(QStringLiteral("Magnet Current"))->setValue(sig("Current"), 0);
    tap(h->ui.btnHeater);
    QVERIFY(sig("Switch") > 0.5);
    pass();
    QVERIFY(h->ui.btnHeater->text().startsWith(QStringLiteral("Heater\nActivating")));
    shot(QStringLiteral("magnet-home-activating"), {m_manager});
    tap(h->ui.btnHeater);
    QVERIFY(sig("Switch") <= 0.5);
    QVERIFY(!VNConfirmDialog::instance(false) || !VNConfirmDialog::instance(false)->isVisible());
    m_z->getAttributes()->insert(QStringLiteral("switch_on_time"), QStringLiteral("0"));
    pass();
    QVERIFY(h->ui.btnHeater->text().startsWith(QStringLiteral("Heater\nOFF")));
}

// A quench shows "Quench" in red, blinking every 500 ms though the group
// reports it on every pass; cleared, it is grey and still.
void tst_MagnetScreens::quenchBlinks()
{
    VNMagnetHomeScreen* h = home();
    m_sim->injectQuench(0, true);
    QVERIFY(until([this] { return m_z->isQuenchActive(); }));
    pass();
    QCOMPARE(h->ui.labelQuench->text(), QStringLiteral("Quench"));
    QCOMPARE(h->ui.labelQuench->styleSheet(), QStringLiteral("color: red;"));
    QVERIFY(h->quenchTimer()->isActive());
    shot(QStringLiteral("magnet-home-quench"), {m_manager});
    // Passes every 20 ms do not hold the blink back.
    int flips = 0;
    bool visible = h->ui.labelQuench->isVisible();
    for (int i = 0; i < 60 && flips < 2; ++i) {
        pass();
        if (h->ui.labelQuench->isVisible() != visible) {
            visible = !visible;
            ++flips;
        }
    }
    QVERIFY2(flips >= 2, qPrintable(QString::number(flips)));
    m_sim->injectQuench(0, false);
    m_z->setHold();
    QVERIFY(until([this] { return !m_z->isQuenchActive(); }));
    pass();
    QTRY_COMPARE(h->ui.labelQuench->styleSheet(), QStringLiteral("color: gray;"));
    QVERIFY(!h->quenchTimer()->isActive());
    QVERIFY(h->ui.labelQuench->isVisible());
}

// Outside engineering mode the editor is covered, "+" and "-" are off and
// taps reach no cell; Home leaves without writing.
void tst_MagnetScreens::rampRateEditorLockedOutsideEngineeringMode()
{
    const QByteArray file = readFile(limitFile());
    m_manager->displaySetPointSetRateScreen(m_z, AMPS);
    tap(setPointScreen()->ui.btnRateLimits);
    auto* rr = qobject_cast<VNRampRateScreen*>(m_manager->currentScreen());
    QVERIFY(rr);
    QVERIFY(rr->engModeCover()->isVisible());
    QVERIFY(rr->engModeNote()->isVisible());
    QCOMPARE(rr->engModeNote()->text(), ENG_MODE_MSG);
    QVERIFY(!rr->ui.btnAdd->isEnabled());
    QVERIFY(!rr->ui.btnRemove->isEnabled());
    QCOMPARE(rr->ui.tableWidget->rowCount(), 6);
    QCOMPARE(rr->ui.labelTable->text(), QStringLiteral("[Z axis_rrlimits.cfg]"));
    shot(QStringLiteral("ramp-rate-locked"), {m_manager});
    QTableWidget* t = rr->ui.tableWidget;
    tapCell(t, 2, 3);
    QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
    QVERIFY(!rr->isModified());
    // The cover follows engineering mode.
    setEngMode(true);
    QTRY_VERIFY(!rr->engModeCover()->isVisible());
    QVERIFY(!rr->engModeNote()->isVisible());
    setEngMode(false);
    QTRY_VERIFY(rr->engModeCover()->isVisible());
    tap(rr->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
    QCOMPARE(readFile(limitFile()), file);
}

// The editor changes a copy: the group keeps its limits until the user
// leaves; then the file is written in the table format and the group takes
// the rows at once. The written file reads back equal.
void tst_MagnetScreens::rampRateEditorEditsACopy()
{
    const QList<VNModel::VNRampRateItem> before = m_z->getRampRateTable()->rows();
    const QByteArray beforeFile = readFile(limitFile());
    setEngMode(true);
    VNRampRateScreen* rr = openRampRate();
    QVERIFY(rr);
    QVERIFY(!rr->engModeCover()->isVisible());
    // Pressing a cell and quitting writes nothing.
    QTableWidget* t = rr->ui.tableWidget;
    tapCell(t, 2, 3);
    VNKeyboardWidget* k = openedKeyboard();
    QVERIFY(k);
    tap(k->key(KEY_QUIT));
    QVERIFY(!rr->isModified());

    typeIntoCell(rr, 2, 3, QStringLiteral("9"));
    QVERIFY(rr->isModified());
    QCOMPARE(t->item(2, 3)->text(), QStringLiteral("9"));
    QCOMPARE(m_z->getRampRateTable()->getRateLimit(VNModel::RRL_MRFA, 10.0f), 3.0f);
    shot(QStringLiteral("ramp-rate-edited"), {m_manager});
    tap(rr->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
    QCOMPARE(m_z->getRampRateTable()->getRateLimit(VNModel::RRL_MRFA, 10.0f), 9.0f);
    const QByteArray written = readFile(limitFile());
    QCOMPARE(written, QByteArray("6\n1: 1 0 60 6\n2: 2 0 60 6\n3: 3 0 30 9\n4: 3 30 60 1.5\n5: 4 0 30 1\n6: 4 30 60 0.5\n"));
    VNModel::VNRampRateItemTableModel reloaded;
    QVERIFY(reloaded.loadFromFile(QFileInfo(limitFile()).dir(), QFileInfo(limitFile()).fileName()));
    QCOMPARE(reloaded.rows(), m_z->getRampRateTable()->rows());

    // Back as it was, table and file.
    m_z->getRampRateTable()->setRows(before);
    QFile file(limitFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(beforeFile) == beforeFile.size());
    file.close();
    QCOMPARE(m_z->getRampRateTable()->getRateLimit(VNModel::RRL_MRFA, 10.0f), 3.0f);
}

// A row whose To is not above its From or whose rate is negative is named
// and neither the group's table nor the file changes; the screen keeps the
// edit. A table that cannot be written stays modified.
void tst_MagnetScreens::badRowsNeverReachTheGroup_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message");
    QTest::newRow("To equal to From") << 2 << "0" << "" << "Row 2 is not stored: To is not greater than From";
    QTest::newRow("To below From") << 1 << "70" << "" << "Row 2 is not stored: To is not greater than From";
    QTest::newRow("negative rate") << 3 << "-1" << "" << "Row 2 is not stored: its rate is negative";
    QTest::newRow("unwritable file") << 3 << "7" << "missing/limits.cfg" << "Unable to access file.";
}

void tst_MagnetScreens::badRowsNeverReachTheGroup()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    PopupAnswerer answers;
    setEngMode(true);
    const QByteArray file = readFile(limitFile());
    const QList<VNModel::VNRampRateItem> before = m_z->getRampRateTable()->rows();
    const QString previousName = m_z->getAttributes()->value(MAG_GRP_RR_FILE);
    if (!fileName.isEmpty())
        m_z->getAttributes()->insert(MAG_GRP_RR_FILE, fileName);
    VNRampRateScreen* rr = openRampRate();
    // As the keyboard delivers it to the pressed cell.
    rr->ui.tableWidget->setCurrentCell(1, column);
    rr->setCurrentValue(text);
    QVERIFY(rr->isModified());
    tap(rr->ui.btnHome);
    QTRY_VERIFY2(answers.saw(message), qPrintable(answers.seen.join(QLatin1Char('\n'))));
    QCOMPARE(m_manager->currentScreen(), rr);
    QVERIFY(rr->isModified());
    QCOMPARE(m_z->getRampRateTable()->rows(), before);
    QCOMPARE(readFile(limitFile()), file);
    if (fileName.isEmpty())
        shot(QStringLiteral("ramp-rate-refused"), {m_manager});
    m_z->getAttributes()->insert(MAG_GRP_RR_FILE, previousName);
    // Shown again, the screen starts from the group's rows.
    rr = openRampRate();
    QCOMPARE(rr->rows(), before);
    QVERIFY(!rr->isModified());
    tap(rr->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

// "+" continues the last row's type from its To; a new row with an empty
// range is refused; "-" needs a tapped row number and asks first.
void tst_MagnetScreens::rowsAddedAndRemoved()
{
    PopupAnswerer answers;
    setEngMode(true);
    VNRampRateScreen* rr = openRampRate();
    QTableWidget* t = rr->ui.tableWidget;
    tap(rr->ui.btnAdd);
    QCOMPARE(t->rowCount(), 7);
    QCOMPARE(t->item(6, 0)->text(), QStringLiteral("MRSl"));
    QCOMPARE(rr->rows().last().m_from, float(60.0 + 0.0001));
    QVERIFY(!rr->isModified());
    tap(rr->ui.btnAdd);
    QTRY_VERIFY(answers.saw(QStringLiteral("Invalid Cell | To value should be greater than from value")));
    QCOMPARE(t->rowCount(), 7);
    QCOMPARE(t->item(6, 0)->background().color(), QColor(Qt::red));

    // The type from its pick list.
    whenShown(&VNComboBoxDialog::instance, [] {
        QListWidget* list = VNComboBoxDialog::instance()->ui.listWidget;
        QCOMPARE(list->count(), 4);
        QListWidgetItem* item = list->findItems(QStringLiteral("LRMF"), Qt::MatchExactly).value(0);
        QVERIFY(item);
        list->scrollToItem(item);
        tap(list->viewport(), list->visualItemRect(item).center());
        tap(VNComboBoxDialog::instance()->ui.btnOk);
    });
    tapCell(t, 6, 0);
    QTRY_COMPARE(t->item(6, 0)->text(), QStringLiteral("LRMF"));
    QVERIFY(rr->isModified());

    answers.seen.clear();
    tap(rr->ui.btnRemove);
    QTRY_VERIFY(answers.saw(QStringLiteral("Invalid table row index")));
    QHeaderView* rowsHeader = t->verticalHeader();
    tap(rowsHeader->viewport(), QPoint(rowsHeader->width() / 2, rowsHeader->sectionViewportPosition(6) + 10));
    QCOMPARE(rr->selectedRow(), 6);
    tap(rr->ui.btnRemove);
    QTRY_VERIFY(answers.saw(QStringLiteral("Remove table row | Are you sure you want to remove row 7?")));
    QCOMPARE(t->rowCount(), 6);
    tap(rr->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
    QCOMPARE(m_z->getRampRateTable()->rowCount(), 6);
}

// Showing the master/slave screen, pressing its cells and leaving it
// outside engineering mode leave every file as it was; each press warns.
void tst_MagnetScreens::slaveConfigOutsideEngineeringModeWritesNothing()
{
    PopupAnswerer answers;
    const QStringList files{QStringLiteral("magcfg_tables/Z axis"), QStringLiteral("magcfg_tables/PSU_1"),
                            QStringLiteral("magcfg_tables/PSU_2"), QStringLiteral("calvane.cfg")};
    QList<QByteArray> before;
    for (const QString& f : files)
        before << readFile(m_dir->filePath(f));
    tap(home()->ui.btnConfig);
    auto* slave = qobject_cast<VNSlaveConfigScreen*>(m_manager->currentScreen());
    QVERIFY(slave);
    QCOMPARE(slave->ui.labelNumSlaves->text(), QStringLiteral("2"));
    QCOMPARE(slave->ui.tableWidget->rowCount(), 1);
    QCOMPARE(slave->ui.tableWidget->item(0, 1)->text().toDouble(), 60.0);
    QVERIFY(!slave->magnetTypePicker()->isEnabled());
    QVERIFY(!slave->ui.btnAdd->isEnabled());
    shot(QStringLiteral("slave-config-locked"), {m_manager});
    QTableWidget* t = slave->ui.tableWidget;
    for (int column : {1, 8}) {
        answers.seen.clear();
        tapCell(t, 0, column);
        QTRY_VERIFY(answers.saw(QStringLiteral("WARNING!")));
        QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
    }
    tap(slave->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
    for (int i = 0; i < files.size(); ++i)
        QVERIFY2(readFile(m_dir->filePath(files[i])) == before[i], qPrintable(files[i]));
}

// In engineering mode a number beyond an attribute's range (the current
// limit: what the group's boards carry) is written as the nearer bound and
// the group takes it; a picked magnet type sets the
// rows, the groups' types and the unit's home mode.
void tst_MagnetScreens::slaveConfigEditsInEngineeringMode()
{
    setEngMode(true);
    m_manager->displaySlaveConfigScreen();
    auto* slave = qobject_cast<VNSlaveConfigScreen*>(m_manager->currentScreen());
    QVERIFY(slave);
    QVERIFY(slave->magnetTypePicker()->isEnabled());
    QCOMPARE(slave->magnetTypePicker()->currentText(), QStringLiteral("Solenoid"));
    QTableWidget* t = slave->ui.tableWidget;
    tapCell(t, 0, 1);
    typeOnNumericKeyboard(QStringLiteral("700"));
    // The limit's range is what the three boards side by side carry.
    QCOMPARE(m_z->getAttributes()->floatValue(QStringLiteral("current_limit")), 3 * 63.0);
    QCOMPARE(m_z->signal(QStringLiteral("SetPoint"))->getMaximum(), 3 * 63.0);
    tapCell(t, 0, 1);
    typeOnNumericKeyboard(QStringLiteral("60"));
    QCOMPARE(m_z->getAttributes()->floatValue(QStringLiteral("current_limit")), 60.0);
    QCOMPARE(m_z->signal(QStringLiteral("SetPoint"))->getMaximum(), 60.0);

    slave->magnetTypePicker()->setCurrentValue(VNModel::SHIMMED_TYPE);
    QCOMPARE(t->rowCount(), 4);
    QVERIFY(t->isRowHidden(1) && t->isRowHidden(2) && !t->isRowHidden(3));
    QCOMPARE(t->verticalHeaderItem(3)->text(), QStringLiteral("SPSU"));
    // Each column shows its numbers with its own decimals, whatever text the
    // files hold ("5", "10.00", "25.0").
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("60.0000"));
    QCOMPARE(t->item(0, 2)->text(), QStringLiteral("5.0000"));
    QCOMPARE(t->item(3, 2)->text(), QStringLiteral("10.0000"));
    QCOMPARE(t->item(3, 1)->text(), QStringLiteral("25.0000"));
    QCOMPARE(t->item(0, 5)->text(), QStringLiteral("500"));
    QCOMPARE(m_unit->getAttribute(VNModel::GUI_CFG_HOME_MODE), VNModel::SHIMMED_TYPE);
    QCOMPARE(m_z->getAttributes()->value(MAG_GRP_MAGNET_TYPE), VNModel::SHIMMED_TYPE);
    shot(QStringLiteral("slave-config-shimmed"), {m_manager});
    slave->magnetTypePicker()->setCurrentValue(QStringLiteral("Solenoid"));
    QCOMPARE(t->rowCount(), 1);
    QCOMPARE(m_unit->getAttribute(VNModel::GUI_CFG_HOME_MODE), QStringLiteral("Solenoid"));
    QVERIFY(readFile(m_dir->filePath(QStringLiteral("magcfg_tables/Z axis"))).contains("magnet_type=Solenoid"));
    tap(slave->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

// The boards of the Z axis side by side, with a free place; "None" takes a
// board out, a board of another axis is refused naming it; the moves reach
// the group at once and its file on leaving.
// The layout check over the magnet's screens, in engineering mode and
// outside it: the engineering and slave configurations, the ramp-rate
// table, the set point and Modbus screens and the home.
void tst_MagnetScreens::everyScreenFits()
{
    QStringList problems;
    for (bool eng : {false, true}) {
        setEngMode(eng);
        m_manager->displayEngConfigScreen(m_z);
        m_manager->displayRampRateScreen(m_z);
        problems << auditAllScreens(m_manager);
    }
    setEngMode(false);
    m_manager->displayHomeScreen();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void tst_MagnetScreens::engConfigPlacesBoards()
{
    PopupAnswerer answers;
    setEngMode(true);
    m_manager->displayEngConfigScreen(m_z);
    auto* eng = qobject_cast<VNEngConfigScreen*>(m_manager->currentScreen());
    QVERIFY(eng);
    QTableWidget* t = eng->ui.tableWidget;
    QCOMPARE(eng->ui.labelScreenTitle->text(), QStringLiteral("Engineering Configuration (Z axis)"));
    QCOMPARE(t->rowCount(), 1);
    QCOMPARE(t->columnCount(), 4);
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("PSU.M1"));
    QCOMPARE(t->item(0, 3)->text(), QString());
    QVERIFY(!eng->engModeCover()->isVisible());
    QVERIFY(eng->ui.btnMonitor->isVisible());
    shot(QStringLiteral("eng-config-z"), {m_manager});

    // Picks the entry of the PSU list when the place at column is tapped.
    auto pick = [&](int column, const QString& entry) {
        whenShown(&VNComboBoxDialog::instance, [entry] {
            QListWidget* list = VNComboBoxDialog::instance()->ui.listWidget;
            QListWidgetItem* item = list->findItems(entry, Qt::MatchExactly).value(0);
            QVERIFY(item);
            list->scrollToItem(item);
            tap(list->viewport(), list->visualItemRect(item).center());
            tap(VNComboBoxDialog::instance()->ui.btnOk);
        });
        t = eng->ui.tableWidget;
        tapCell(t, 0, column);
    };
    const QString third = t->item(0, 2)->text();
    pick(2, QStringLiteral("None"));
    QCOMPARE(m_z->numberPSU(), 2);
    QCOMPARE(eng->ui.tableWidget->columnCount(), 3);

    // The board goes to the X axis; the Z axis may not take it back then.
    tap(eng->ui.btnNext);
    QCOMPARE(eng->magnetGroup(), m_unit->getMagnetChannel(VNModel::AXIS_X));
    QCOMPARE(eng->ui.tableWidget->columnCount(), 1);
    pick(0, third);
    QCOMPARE(m_unit->getMagnetChannel(VNModel::AXIS_X)->numberPSU(), 1);
    // "<" from X comes round to Z.
    tap(eng->ui.btnPrev);
    QCOMPARE(eng->magnetGroup(), m_z);
    pick(2, third);
    QTRY_VERIFY2(answers.saw(third + QStringLiteral(" drives the X axis")), qPrintable(answers.seen.join('\n')));
    QCOMPARE(m_z->numberPSU(), 2);

    // Back where it was.
    tap(eng->ui.btnNext);
    pick(0, QStringLiteral("None"));
    QCOMPARE(m_unit->getMagnetChannel(VNModel::AXIS_X)->numberPSU(), 0);
    tap(eng->ui.btnPrev);
    pick(2, third);
    QCOMPARE(m_z->numberPSU(), 3);
    QCOMPARE(m_z->allSupplies(), m_supplies);
    tap(eng->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

// Monitor shows every board's registers as the last poll read them: a full
// read is "26:27", and two-register values read high word first.
void tst_MagnetScreens::modbusStatusShowsTheBoardsRegisters()
{
    setEngMode(true);
    m_manager->displayEngConfigScreen(m_z);
    auto* eng = qobject_cast<VNEngConfigScreen*>(m_manager->currentScreen());
    QVERIFY(eng);
    tap(eng->ui.btnMonitor);
    auto* status = qobject_cast<VNModbusScreen*>(m_manager->currentScreen());
    QVERIFY(status);
    QTableWidget* t = status->ui.tableWidget;
    QTRY_COMPARE(t->columnCount(), 3);
    QCOMPARE(t->rowCount(), 38);
    QTRY_COMPARE(t->horizontalHeaderItem(0)->text(), QStringLiteral("26:27"));
    QCOMPARE(t->verticalHeaderItem(15)->text(), QStringLiteral("Curr Lim"));
    QCOMPARE(t->verticalHeaderItem(21)->text(), QStringLiteral("Ser Num"));
    for (int board = 0; board < 3; ++board) {
        const quint32 limit = (quint32(m_sim->holding(board, 21)) << 16) | m_sim->holding(board, 22);
        const quint32 serial = (quint32(m_sim->input(board, 4)) << 16) | m_sim->input(board, 5);
        QTRY_COMPARE(t->item(15, board)->text(), QString::number(limit, 16));
        QCOMPARE(t->item(21, board)->text(), QString::number(serial, 16));
    }
    shot(QStringLiteral("modbus-status"), {m_manager});
    tap(status->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

// "Vector Rotate" makes the vector home the unit's home: one panel per
// axis, the axes without boards shut; To Set on an axis asks its group to
// hold and then to ramp; amps/tesla switches the three panels.
void tst_MagnetScreens::vectorRotateGivesTheVectorHome()
{
    setEngMode(true);
    m_manager->displaySlaveConfigScreen();
    auto* slave = qobject_cast<VNSlaveConfigScreen*>(m_manager->currentScreen());
    QVERIFY(slave);
    slave->magnetTypePicker()->setCurrentValue(VNModel::VECT_ROT_TYPE);
    QCOMPARE(slave->ui.tableWidget->rowCount(), 3);
    tap(slave->ui.btnHome);
    auto* vector = qobject_cast<VNMagnetVectorHomeScreen*>(m_manager->currentScreen());
    QVERIFY(vector);
    QCOMPARE(vector->panel(2)->magnetGroup(), m_z);
    QCOMPARE(vector->panel(0)->magnetGroup(), m_unit->getMagnetChannel(VNModel::AXIS_X));
    QVERIFY(!vector->panel(0)->holdButton()->isEnabled());
    QVERIFY(!vector->panel(0)->toSetButton()->isEnabled());
    QVERIFY(vector->panel(2)->toSetButton()->isEnabled());
    QVERIFY(vector->panel(2)->holdButton()->isChecked());
    // An axis without a board has no reading: "---", never a number.
    for (VNSignalReadingWidget* r : {vector->panel(0)->currentReading(), vector->panel(0)->voltageReading()})
        QCOMPARE(r->valueLabel()->text(), QStringLiteral("---"));
    shot(QStringLiteral("vector-home"), {m_manager});

    QList<int> states;
    const QMetaObject::Connection watch = connect(
        m_z, &VNMagnetGroup::modeChanged, this, [&] { states << m_z->getState(); }, Qt::DirectConnection);
    tap(vector->panel(2)->toSetButton());
    disconnect(watch);
    // The hold asked first changes nothing of a holding group; the ramp
    // request is the last word and reaches this axis only.
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.last(), int(VNMagnetGroup::ST_SET_REQ));
    QVERIFY(!states.contains(VNMagnetGroup::ST_ZERO_REQ));
    QCOMPARE(m_unit->getMagnetChannel(VNModel::AXIS_X)->getState(), int(VNMagnetGroup::ST_HOLDING));
    tap(vector->panel(2)->holdButton());
    QVERIFY(until([this] { return m_z->getState() == VNMagnetGroup::ST_HOLDING; }));

    tap(vector->ui.btnAmpTesla);
    QCOMPARE(vector->ui.btnAmpTesla->text(), QStringLiteral("Tesla"));
    QCOMPARE(vector->panel(2)->currentReading()->signal(), m_z->signal(QStringLiteral("Field")));
    tap(vector->panel(2)->currentReading());
    QCOMPARE(m_manager->currentScreen(), setPointScreen());
    QCOMPARE(setPointScreen()->displayUnits(), TESLA);
    tap(setPointScreen()->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), vector);
    tap(vector->ui.btnAmpTesla);
    QCOMPARE(vector->panel(2)->currentReading()->signal(), m_z->signal(QStringLiteral("Current")));
    tap(vector->ui.btnNext);
    QCOMPARE(m_manager->currentScreen(), home());

    m_manager->displaySlaveConfigScreen();
    slave->magnetTypePicker()->setCurrentValue(QStringLiteral("Solenoid"));
    tap(slave->ui.btnHome);
    QCOMPARE(m_manager->currentScreen(), home());
}

VN_TEST(tst_MagnetScreens)
#include "tst_MagnetScreens.moc"
