// The generic device screen on a template device of the sample ("Probe",
// added by its mode): its signals and attributes in the two tables, a cell
// edit reaching the device, the full UID as title, the file rewritten whole
// on leaving. And the sample's tiles: a tap opens each device's own screen,
// and a visit without input leaves every file as it was.
#include "testmain.h"
#include "../PanelInput.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNChannelSummaryWidget.h"
#include "VNConfigurationTable.h"
#include "VNDeviceCfgScreen.h"
#include "VNHomeScreen.h"
#include "VNIODetailsScreen.h"
#include "VNLevelSensorDetailsScreen.h"
#include "VNLineEditWidget.h"
#include "VNSensorDetailsScreen.h"

#include <QPushButton>

using namespace VNGui;
using namespace paneltest;

namespace {

const QString PROBE_MODE = QStringLiteral("temperature +Probe");

// A template device with one signal and two attributes, and the tiles of
// the first page on one device each.
void addProbeAndTiles(const QString& dir)
{
    writeInCopy(dir, QStringLiteral("templates/Probe"),
                "<attributes>\ngain(Float|RW{0,10})=2.5\nlabel(String|RW)=probe\n</attributes>\n"
                "<signals>\n__.Level(Float):=1\n</signals>\n");
    QFile cfg(dir + QStringLiteral("/calvane.cfg"));
    QString text = cfg.open(QIODevice::ReadOnly) ? QString::fromUtf8(cfg.readAll()) : QString();
    cfg.close();
    text.replace(QStringLiteral("channel.1=MB0.H1.Percentage"), QStringLiteral("channel.1=DB1.T1.Temperature"));
    text += QStringLiteral("channel.2=DB3.P1.Pressure\nchannel.3=DB5.L1.He Level\nchannel.4=DB6.D1.I0\n"
                           "channel.5=Probe.Level\n");
    writeInCopy(dir, QStringLiteral("calvane.cfg"), text.toUtf8());
}

int rowOf(VNConfigurationTable* t, const QString& name)
{
    return int(t->names().indexOf(name));
}

} // namespace

class tst_DeviceCfgScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase()
    {
        m_style.reset(new SampleStyle);
        VNChannelSummaryWidget::setDoubleTapInterval(30);
    }
    void cleanupTestCase()
    {
        VNChannelSummaryWidget::setDoubleTapInterval(0);
        m_style.reset();
    }

    // The template device: signals left, attributes right, the UID as
    // title; a number typed into an attribute cell reaches the device;
    // leaving rewrites the file.
    void templateDevice()
    {
        PopupsOn on;
        SampleBench b(QString(), PROBE_MODE, QString(), addProbeAndTiles);
        QVERIFY(b.loaded);
        VNModel::VNAbstractDevice* probe = b.device(QStringLiteral("Probe"));
        QVERIFY(probe);
        VNScreenManager* m = b.panel();
        m->displaySpecialDeviceCfgScreen(probe);
        auto* s = qobject_cast<VNDeviceCfgScreen*>(m->currentScreen());
        QVERIFY(s);
        QCOMPARE(s->form().labelTitle->text(), probe->getUID(true));
        QVERIFY(!s->form().btnControl->isVisible());
        QVERIFY2(rowOf(s->signalTable(), QStringLiteral("Level")) >= 0, qPrintable(s->signalTable()->names().join(',')));
        QVERIFY(rowOf(s->attributeTable(), QStringLiteral("gain")) >= 0);
        QVERIFY(rowOf(s->attributeTable(), QStringLiteral("label")) >= 0);
        // Each row named as a technician reads it, not by its file key.
        const auto caption = [](VNConfigurationTable* t, const QString& name) {
            const int row = rowOf(t, name);
            return row >= 0 && t->verticalHeaderItem(row) ? t->verticalHeaderItem(row)->text() : QString();
        };
        QCOMPARE(caption(s->attributeTable(), QStringLiteral("gain")), QStringLiteral("Gain"));
        QCOMPARE(caption(s->attributeTable(), QStringLiteral("label")), QStringLiteral("Label"));
        QCOMPARE(caption(s->attributeTable(), QStringLiteral("nickname")), QStringLiteral("Nickname"));
        QCOMPARE(caption(s->signalTable(), QStringLiteral("Level")), QStringLiteral("Level"));
        QVERIFY(s->signalTable()->geometry().right() < s->attributeTable()->geometry().left());
        QVERIFY(s->attributeTable()->geometry().bottom() < s->form().btnHome->geometry().top());
        QVERIFY(screenShot(m, DEVICE_CFG_SCREEN_NAME, QStringLiteral("template")));

        VNConfigurationTable* t = s->attributeTable();
        const int row = rowOf(t, QStringLiteral("gain"));
        tap(t->viewport(), t->visualItemRect(t->item(row, 0)).center());
        VNKeyboardWidget* k = openedKeyboard();
        QVERIFY(k);
        tap(k->key(KEY_4));
        tap(k->key(KEY_RET));
        QCOMPARE(probe->getAttributeValue(QStringLiteral("gain")), 4.0);

        const QString file = probe->getDeviceFile();
        QFile::remove(file);
        tap(s->form().btnHome);
        QCOMPARE(m->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("gain=4"));
    }

    // A single tap on a tile of the first page opens its device's screen
    // showing that device; leaving it without input changes no file.
    void tileOpensDevice_data()
    {
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("screen");
        QTest::newRow("ptc") << 0 << "MB1.T1" << SENSOR_DETAILS_SCREEN_NAME;
        QTest::newRow("thermocouple") << 1 << "DB1.T1" << SENSOR_DETAILS_SCREEN_NAME;
        QTest::newRow("pressure") << 2 << "DB3.P1" << SENSOR_DETAILS_SCREEN_NAME;
        QTest::newRow("level-meter") << 3 << "DB5.L1" << LEVEL_SENSOR_DETAILS_SCREEN_NAME;
        QTest::newRow("digital-io") << 4 << "DB6.D1" << IO_DETAILS_SCREEN_NAME;
        QTest::newRow("template") << 5 << "Probe" << DEVICE_CFG_SCREEN_NAME;
    }
    void tileOpensDevice()
    {
        QFETCH(int, tile);
        QFETCH(QString, uid);
        QFETCH(QString, screen);
        Answerer answers;
        PopupsOn on;
        // A unit whose mode names the template shows the template's graph on
        // its first page instead of the tiles: the template's own tile is
        // reached through its action, the others by a finger on the plain
        // temperature unit.
        const bool templateTile = uid == QStringLiteral("Probe");
        SampleBench b(QString(), templateTile ? PROBE_MODE : QString(), QString(), addProbeAndTiles);
        VNScreenManager* m = b.panel();
        b.tick(2);
        const QMap<QString, QByteArray> before = b.snapshot();
        auto* home = qobject_cast<VNHomeScreen*>(m->currentScreen());
        QVERIFY(home);
        QVERIFY(home->tile(tile));
        if (templateTile) {
            // The tile's single-tap action (its double-tap window over).
            QVERIFY(QMetaObject::invokeMethod(home->tile(tile), "onMouseClickTimeout"));
        } else {
            QVERIFY(home->tile(tile)->isVisible());
            tap(home->tile(tile));
        }
        QTRY_COMPARE(m->currentScreen()->getName(), screen);
        VNAbstractScreen* s = m->currentScreen();
        VNModel::VNAbstractDevice* shown = nullptr;
        if (auto* details = qobject_cast<VNSensorDetailsScreen*>(s))
            shown = details->sensor();
        else if (auto* level = qobject_cast<VNLevelSensorDetailsScreen*>(s))
            shown = level->field(VNLevelSensorDetailsScreen::MIN_RESISTANCE)->text() ==
                            b.device(uid)->getAttributes()->value(LEVEL_METER_RESISTANCE_ZERO)
                        ? b.device(uid)
                        : nullptr;
        else if (auto* board = qobject_cast<VNIODetailsScreen*>(s))
            shown = board->form().labelTitle->text().endsWith(uid) ? b.device(uid) : nullptr;
        else if (auto* generic = qobject_cast<VNDeviceCfgScreen*>(s))
            shown = generic->form().labelTitle->text() == b.device(uid)->getUID(true) ? b.device(uid) : nullptr;
        QCOMPARE(shown, b.device(uid));
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(m->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        // The generic screen rewrites its device's file on leaving: the same
        // bytes, beside the writer's backup of them.
        QStringList changed = changedFiles(before, b.snapshot());
        if (screen == DEVICE_CFG_SCREEN_NAME)
            changed.removeAll(b.device(uid)->getDeviceFile().section(QLatin1Char('/'), -1) + QStringLiteral(".old"));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char(' '))));
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(QLatin1Char('\n'))));
    }
};

VN_TEST(tst_DeviceCfgScreen)
#include "tst_DeviceCfgScreen.moc"
