// The helium-3 insert's configuration screen on the sample Brisel system:
// opened by the home page's Config it binds a field to each parameter on
// six tabs ("LPX" drops the gas tab); a visit writes nothing; the
// auto-condense toggle writes "condense_mode" at once and the file on
// leaving; typed values are clamped into the parameter's range.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNBriselCfgScreen.h"
#include "VNHelium3Units.h"
#include "VNHomeScreen.h"
#include "VNLineEditWidget.h"

#include <QPushButton>
#include <QTabWidget>

using namespace VNGui;
using namespace paneltest;

namespace {

VNBriselCfgScreen* fromHome(SampleBench& b)
{
    VNScreenManager* m = b.panel();
    auto* home = qobject_cast<VNHomeScreen*>(m->currentScreen());
    if (!home)
        return nullptr;
    tap(home->form().btnPlot);
    return qobject_cast<VNBriselCfgScreen*>(m->currentScreen());
}

QStringList tabNames(VNBriselCfgScreen* s)
{
    QStringList names;
    for (int i = 0; i < s->form().tabWidgetBrisel->count(); ++i)
        names << s->form().tabWidgetBrisel->tabText(i);
    return names;
}

} // namespace

class tst_BriselScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // "LPX" (that case only) takes the gas tab away.
    void tabs_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("tabs");
        const QStringList five = {"Stability", "Temperature", "Maximums", "Condense 1", "Condense 2"};
        QTest::newRow("plain") << "Brisel" << (five + QStringList{"Gas"});
        QTest::newRow("LPX") << "temperature LPX Brisel" << five;
        QTest::newRow("lpx") << "temperature lpx Brisel" << (five + QStringList{"Gas"});
    }
    void tabs()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, tabs);
        SampleBench b(QStringLiteral("Brisel"), mode);
        QVERIFY(b.loaded);
        VNBriselCfgScreen* s = fromHome(b);
        QVERIFY(s);
        QCOMPARE(tabNames(s), tabs);
        if (tabs.size() == 5)
            QVERIFY(screenShot(b.manager, BRISEL_SCREEN_NAME, QStringLiteral("lpx")));
    }

    // Each field shows its parameter; the pot-rate row and Optimize stay
    // hidden; Home and the time-out leave the file as it was.
    void fieldsAndVisits()
    {
        SampleBench b(QStringLiteral("Brisel"));
        QVERIFY(b.loaded);
        VNModel::VNBrisel* insert = VNModel::VNBrisel::getInstance(b.unit.get());
        QVERIFY(insert);
        b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNBriselCfgScreen* s = fromHome(b);
        QVERIFY(s);
        QCOMPARE(s->insert(), insert);
        // One look for every number: the temperatures kept as plain numbers
        // as their Kelvin neighbours, the others as the number.
        const QList<QPair<const QString*, QString>> shown = {
            {&VNModel::BRISEL_POT_TARGET, QStringLiteral("1.2000K")},
            {&VNModel::BRISEL_MAX_TEMP, QStringLiteral("100.000K")},
            {&VNModel::BRISEL_LOW_TEMP_HYST, QStringLiteral("0.2000K")},
            {&VNModel::BRISEL_SORB_CON_TAR_TEMP, QStringLiteral("35.0000K")},
            {&VNModel::BRISEL_RETRIES, QStringLiteral("2")},
            {&VNModel::BRISEL_DEAD_TIME, QStringLiteral("3600")},
            {&VNModel::BRISEL_SORB_GAS_INC, QStringLiteral("1")},
        };
        for (const auto& [key, text] : shown) {
            VNLineEditWidget* f = s->field(*key);
            QVERIFY2(f, qPrintable(*key));
            QCOMPARE(f->value(), insert->getAttributes()->getAttribute(*key));
            QCOMPARE(f->text(), text);
        }
        QVERIFY(!s->field(VNModel::BRISEL_POT_RATE_BELOW));
        QVERIFY(!s->form().btnOptimize->isVisible());
        QCOMPARE(s->form().btnAutoCondense->text(), QStringLiteral("Manual\nCondense"));
        QVERIFY(screenShot(b.manager, BRISEL_SCREEN_NAME, QStringLiteral("stability")));
        s->form().tabWidgetBrisel->setCurrentIndex(3);
        QVERIFY(screenShot(b.manager, BRISEL_SCREEN_NAME, QStringLiteral("condense-1")));
        s->form().tabWidgetBrisel->setCurrentIndex(4);
        QVERIFY(screenShot(b.manager, BRISEL_SCREEN_NAME, QStringLiteral("condense-2")));
        tap(s->form().btnHome);
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        s = fromHome(b);
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        const QMap<QString, QByteArray> after = b.snapshot();
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    // The toggle writes 1 and 0 at once; the file follows on leaving. A
    // typed value is clamped into its range.
    void autoCondenseAndTypedValues()
    {
        PopupsOn on;
        SampleBench b(QStringLiteral("Brisel"));
        VNModel::VNBrisel* insert = VNModel::VNBrisel::getInstance(b.unit.get());
        VNBriselCfgScreen* s = fromHome(b);
        QVERIFY(s);
        tap(s->form().btnAutoCondense);
        QCOMPARE(insert->getAttributes()->value(VNModel::BRISEL_CONDENSE_MODE), QStringLiteral("Auto"));
        QCOMPARE(s->form().btnAutoCondense->text(), QStringLiteral("Auto\nCondense"));
        QVERIFY(screenShot(b.manager, BRISEL_SCREEN_NAME, QStringLiteral("auto-condense")));
        tap(s->form().btnAutoCondense);
        QCOMPARE(insert->getAttributes()->value(VNModel::BRISEL_CONDENSE_MODE), QStringLiteral("Manual"));
        tap(s->form().btnAutoCondense);

        VNLineEditWidget* maxTemp = s->field(VNModel::BRISEL_MAX_TEMP);
        maxTemp->setCurrentValue(900.0, 1);
        QCOMPARE(insert->getAttributes()->floatValue(VNModel::BRISEL_MAX_TEMP, false, 0), 320.0);
        maxTemp->setCurrentValue(42.5, 1);
        QCOMPARE(insert->getAttributes()->floatValue(VNModel::BRISEL_MAX_TEMP, false, 0), 42.5);
        // A typed number keeps its look whatever digits it came with.
        VNLineEditWidget* sorbTarget = s->field(VNModel::BRISEL_SORB_CON_TAR_TEMP);
        sorbTarget->setCurrentValue(QStringLiteral("36.50"));
        QCOMPARE(insert->getAttributes()->floatValue(VNModel::BRISEL_SORB_CON_TAR_TEMP, false, 0), 36.5);
        QCOMPARE(sorbTarget->text(), QStringLiteral("36.5000K"));
        VNLineEditWidget* retries = s->field(VNModel::BRISEL_RETRIES);
        retries->setCurrentValue(QStringLiteral("3.0"));
        QCOMPARE(retries->text(), QStringLiteral("3"));
        tap(s->form().btnControl);
        QCOMPARE(b.manager->currentScreen()->getName(), QStringLiteral("Control"));
        QFile saved(insert->getDeviceFile());
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(insert->getDeviceFile()));
        const QByteArray text = saved.readAll();
        QVERIFY2(text.contains("condense_mode=Auto"), text.constData());
        QVERIFY2(text.contains("max_temp=42.5"), text.constData());
        // Shown again, the toggle follows the stored mode without writing.
        b.manager->displayBriselCfgScreen();
        QVERIFY(s->form().btnAutoCondense->isChecked());
    }
};

VN_TEST(tst_BriselScreen)
#include "tst_BriselScreen.moc"
