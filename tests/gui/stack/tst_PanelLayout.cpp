// Every screen of the sample unit and its systems, each tab of it, read as
// a technician reads the panel: no text wider or taller than its widget, no
// widget outside the 480 x 272 panel or sticking out of its parent, and
// every button, tab, field and row at least about a finger wide.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenWalk.h"

using namespace VNGui;
using namespace paneltest;

class tst_PanelLayout : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    void everyScreenFits_data()
    {
        QTest::addColumn<QString>("system");
        QTest::newRow("temperature") << QString();
        QTest::newRow("gas-jet") << QStringLiteral("Drovane");
        QTest::newRow("helium-3") << QStringLiteral("Brisel");
        QTest::newRow("dilution") << QStringLiteral("MorvelHe3");
    }
    void everyScreenFits()
    {
        QFETCH(QString, system);
        SampleBench b(system);
        QVERIFY(b.loaded);
        b.tick(2);
        const QStringList problems = auditAllScreens(b.panel());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

VN_TEST(tst_PanelLayout)
#include "tst_PanelLayout.moc"
