// Signal equations: conditions with interlocks and alarms, the percentage
// scale, the inverse that carries a set point to the source, and ranges.
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNCondition.h"
#include "VNSignalFactory.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace VNModel;
using namespace flowtest;

class tst_SignalEquations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(VNSignalFactory::getInstance()); }

    // An equation in a device script means what the evaluator makes of the
    // same text: strictly left to right, parentheses grouping. The line is
    // read by the real loader, with the device prefix put in for "__".
    void scriptLineReadsAsTheEvaluator_data()
    {
        QTest::addColumn<QString>("equation");
        QTest::addColumn<double>("expected");
        // S = 20.
        QTest::newRow("100+0.39083*S") << "100+0.39083*__.S" << 100.39083 * 20;
        QTest::newRow("S*0.39083+100") << "__.S*0.39083+100" << 20 * 0.39083 + 100;
        QTest::newRow("100+(0.39083*S)") << "100+(0.39083*__.S)" << 100 + 0.39083 * 20;
        QTest::newRow("100 + 0.39083 S") << "100 + 0.39083 __.S" << 100 + 0.39083 * 20;
        QTest::newRow("PT100 polynomial") << "100*(1+0.0039083*__.S-0.0000005775*__.S^2)"
                                          << 100 * ((1.0039083 * 20 - 0.0000005775) * 400);
    }
    void scriptLineReadsAsTheEvaluator()
    {
        QFETCH(QString, equation);
        QFETCH(double, expected);
        QTemporaryDir dir;
        QFile script(dir.filePath(QStringLiteral("Stage")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(("<version=1.0>\n__.S(Float):=x\n__.R(Number|WIF):=" + equation + "\n").toUtf8());
        script.close();
        const QList<QPointer<QObject>> created =
            VNSignalFactory::loadFile(script.fileName(), QStringLiteral("Eq.Stage"), nullptr, nullptr, nullptr);
        auto cleanup = qScopeGuard([&created] {
            for (const QPointer<QObject>& object : created)
                delete object.data();
        });
        VNAbstractSignal* s = VNAbstractSignal::getSignal(QStringLiteral("Eq.Stage.S"));
        VNAbstractSignal* r = VNAbstractSignal::getSignal(QStringLiteral("Eq.Stage.R"));
        QVERIFY(s && r);
        s->setValue(20, 0);
        r->readHardware();
        QString direct = equation;
        direct.replace(QStringLiteral("__"), QStringLiteral("Eq.Stage"));
        VNAbstractSignal evaluated(nullptr, QStringLiteral("Eq.Direct"), QStringLiteral("Float"), direct);
        QCOMPARE(r->getValue(), evaluated.getValue());
        QVERIFY2(qAbs(r->getValue() - expected) < 1e-9 * qMax(1.0, qAbs(expected)),
                 qPrintable(QStringLiteral("%1 gave %2").arg(equation).arg(r->getValue(), 0, 'g', 12)));
    }

    // The heater holds 0 above the limit, raises and clears its alarm.
    void hotLimit()
    {
        FlowSignal t(QStringLiteral("Se.T"));
        FlowSignal heater(QStringLiteral("Se.Heat"));
        QSignalSpy raised(&heater, &VNAbstractSignal::generateCondition);
        QSignalSpy restored(&heater, &VNAbstractSignal::restoreCondition);
        t.refreshValue(20);
        QVERIFY(heater.addCondition(QStringLiteral("Hot Limit"), QStringLiteral("Hot Limit"),
                                    QStringLiteral("Se.T > 300"), QStringLiteral("0")) > 0);
        heater.history();
        heater.refreshValue(5);
        QCOMPARE(heater.getValue(), 5.0);

        t.refreshValue(350);
        QCOMPARE(heater.getValue(), 0.0);
        QVERIFY(heater.isInterlocked());
        QVERIFY(heater.isAlarmed());
        QCOMPARE(heater.getStatus(), QStringLiteral("Hot Limit"));
        QCOMPARE(raised.count(), 1);
        QCOMPARE(raised.at(0).at(0).toString(), QStringLiteral("Hot Limit"));
        QVERIFY(heater.getHistory(false)->getEventMap().values().contains(QStringLiteral("Hot Limit")));
        heater.refreshValue(7);
        QCOMPARE(heater.getValue(), 0.0);

        // A limit moved past the reading takes effect at once, not at the
        // reading's next change: the alarm clears, and rises again when the
        // limit comes back.
        QVERIFY(heater.addCondition(QStringLiteral("Hot Limit"), QStringLiteral("Hot Limit"),
                                    QStringLiteral("Se.T > 400"), QStringLiteral("0")) > 0);
        QCOMPARE(restored.count(), 1);
        QVERIFY(!heater.isInterlocked());
        QVERIFY(heater.addCondition(QStringLiteral("Hot Limit"), QStringLiteral("Hot Limit"),
                                    QStringLiteral("Se.T > 300"), QStringLiteral("0")) > 0);
        QCOMPARE(raised.count(), 2);
        QVERIFY(heater.isInterlocked());
        QCOMPARE(heater.getValue(), 0.0);

        t.refreshValue(250);
        QVERIFY(!heater.isInterlocked());
        QCOMPARE(restored.count(), 2);
        heater.refreshValue(7);
        QCOMPARE(heater.getValue(), 7.0);
        // Printed with the signal.
        QVERIFY(heater.getEquation(false, false, false).contains(QStringLiteral("+Hot Limit[Hot Limit]@Se.Heat(")));
    }

    // The interlock state follows the condition at the change itself: a limit
    // already exceeded when the value changes interlocks at once, a limit
    // released frees it at once.
    void interlockAtTheChange()
    {
        FlowSignal t(QStringLiteral("Se.Tx"));
        FlowSignal heater(QStringLiteral("Se.HeatX"));
        t.refreshValue(350);
        QVERIFY(heater.addCondition(QStringLiteral("Limit"), QString(), QStringLiteral("Se.Tx > 300"),
                                    QStringLiteral("0")) > 0);
        heater.refreshValue(5);
        QCOMPARE(heater.getValue(), 0.0);
        QVERIFY(heater.isInterlocked());
        QCOMPARE(heater.getStatus(), QStringLiteral("Limit"));
        heater.clearConditions();
        QVERIFY(heater.addCondition(QStringLiteral("Limit"), QString(), QStringLiteral("Se.Tx > 400"),
                                    QStringLiteral("0")) > 0);
        heater.refreshValue(6);
        QCOMPARE(heater.getValue(), 6.0);
        QVERIFY(!heater.isInterlocked());
    }

    // derivate replaces the equation by its derivative, which still follows
    // its sources.
    void derivativeFollowsItsSources()
    {
        FlowSignal a(QStringLiteral("Se.DA"));
        FlowSignal s(QStringLiteral("Se.DS"));
        a.refreshValue(2);
        QVERIFY(s.Implement(QStringLiteral("~Se.DS(Float):=Se.DA^3"), 0, nullptr) > 0);
        s.derivate(&a);
        a.refreshValue(3);
        QCOMPARE(s.getValue(), 27.0);
    }

    // The later true condition wins; one without alarm raises nothing.
    void priorityAndSilentCondition()
    {
        FlowSignal t(QStringLiteral("Se.T2"));
        FlowSignal s(QStringLiteral("Se.Out"));
        QSignalSpy raised(&s, &VNAbstractSignal::generateCondition);
        QVERIFY(s.addCondition(QStringLiteral("A"), QString(), QStringLiteral("Se.T2 > 100"), QStringLiteral("1")) >
                0);
        QVERIFY(s.addCondition(QStringLiteral("B"), QString(), QStringLiteral("Se.T2 > 200"), QStringLiteral("2")) >
                0);
        t.refreshValue(250);
        s.refreshValue(9);
        QCOMPARE(s.getValue(), 2.0);
        QCOMPARE(s.getActiveCondition(), 1);
        QVERIFY(s.isInterlocked());
        QVERIFY(!s.isAlarmed());
        QCOMPARE(raised.count(), 0);
        QCOMPARE(t.getListeners().size(), 2);
        s.clearConditions();
        QVERIFY(t.getListeners().isEmpty());
    }

    // Same name: parsed again, not added twice; a failed parse removes it
    // from the list and from the listeners.
    void reparse()
    {
        FlowSignal t(QStringLiteral("Se.T3"));
        FlowSignal s(QStringLiteral("Se.R"));
        QVERIFY(s.addCondition(QStringLiteral("C"), QString(), QStringLiteral("Se.T3 > 1"), QString()) > 0);
        QVERIFY(s.addCondition(QStringLiteral("C"), QString(), QStringLiteral("Se.T3 > 2"), QString()) > 0);
        QCOMPARE(s.getConditions().size(), 1);
        QCOMPARE(t.getListeners().size(), 1);
        QVERIFY(s.addCondition(QStringLiteral("C"), QString(), QStringLiteral("Se.T3 > + )"), QString()) <= 0);
        QVERIFY(s.getConditions().isEmpty());
        QVERIFY(!s.findCondition(QStringLiteral("C")));
        QVERIFY(t.getListeners().isEmpty());
        t.refreshValue(5); // no listener left to call
    }

    // 0 at min, 100 at max; equal points change nothing.
    void percentage()
    {
        FlowSignal src(QStringLiteral("Se.Level"));
        FlowSignal s(QStringLiteral("Se.Pct"));
        QVERIFY(s.setEquation(QStringLiteral("Se.Level")) > 0);
        s.setPercentage(0, 50);
        src.refreshValue(0);
        QCOMPARE(s.getValue(), 0.0);
        src.refreshValue(50);
        QCOMPARE(s.getValue(), 100.0);
        src.refreshValue(25);
        QCOMPARE(s.getValue(), 50.0);
        s.setPercentage(10, 10);
        QCOMPARE(s.getCoefficient(1, nullptr), 2.0);
        src.refreshValue(30);
        QCOMPARE(s.getValue(), 60.0);
    }

    // A set point on the computed signal reaches its source.
    void inverse()
    {
        FlowSignal src(QStringLiteral("Se.Src"));
        FlowSignal s(QStringLiteral("Se.Double"));
        QVERIFY(s.setEquation(QStringLiteral("Se.Src * 2")) > 0);
        QCOMPARE(s.makeInverse(QString()), 1);
        QVERIFY(!s.getInverse().isEmpty());
        s.setValue(10);
        QCOMPARE(src.getValue(), 5.0);
        QCOMPARE(s.getValue(), 10.0);

        FlowSignal bare(QStringLiteral("Se.Bare"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No Inverse found")));
        QCOMPARE(bare.makeInverse(QString()), -1);
        QVERIFY(bare.getInverse().isEmpty());
        QVERIFY(bare.makeInverse(QStringLiteral("(x + ")) < 0);
        QVERIFY(!bare.getInverseTerm());
    }

    // A set point or a run command that an inverse or a link carries back to
    // the signal it started from (an equation that reads the signal itself,
    // two signals that read or link each other) is refused, and nothing
    // changes.
    void setPointRoundACycleIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("equation of itself") << "self";
        QTest::newRow("equations of each other") << "pair";
        QTest::newRow("links to each other") << "links";
    }
    void setPointRoundACycleIsRefused()
    {
        QFETCH(QString, kind);
        FlowSignal a(QStringLiteral("Se.CycA"));
        FlowSignal b(QStringLiteral("Se.CycB"));
        a.refreshValue(1);
        b.refreshValue(1);
        if (kind == "self") {
            QVERIFY(a.setEquation(QStringLiteral("Se.CycA * 2")) > 0);
            QCOMPARE(a.makeInverse(QString()), 1);
        } else if (kind == "pair") {
            QVERIFY(a.setEquation(QStringLiteral("Se.CycB * 2")) > 0);
            QVERIFY(b.setEquation(QStringLiteral("Se.CycA + 1")) > 0);
            QCOMPARE(a.makeInverse(QString()), 1);
            QCOMPARE(b.makeInverse(QString()), 1);
        } else {
            a.setLink(&b);
            b.setLink(&a);
        }
        const double before = a.getValue();
        QCOMPARE(a.setValue(10), 0);
        QCOMPARE(a.getValue(), before);
        if (kind != "self")
            QCOMPARE(b.setValue(10), 0);
        if (kind != "links") {
            // Run commands go through the inverse to the source as well.
            QCOMPARE(a.Continue(), 0);
            a.Stop(false);
            QCOMPARE(a.Reset(1), 0);
        }
        // The marks are gone: a signal outside the cycle is set as before.
        FlowSignal src(QStringLiteral("Se.CycSrc"));
        FlowSignal c(QStringLiteral("Se.CycC"));
        QVERIFY(c.setEquation(QStringLiteral("Se.CycSrc * 2")) > 0);
        QCOMPARE(c.makeInverse(QString()), 1);
        QCOMPARE(c.setValue(10), 1);
        QCOMPARE(src.getValue(), 5.0);
    }

    void fullRangeAndCalibration()
    {
        FlowSignal s(QStringLiteral("Se.Cal"));
        s.setRange(0, 300);
        auto* table = new VNProfile(&s, 0u);
        table->insertSample(1.5, 0);
        table->insertSample(273, 10);
        s.setCalibration(table);
        QCOMPARE(s.getFullRange().min, 1.5);
        QCOMPARE(s.getFullRange().max, 273.0);
        QCOMPARE(s.updateCalibration(QString(), nullptr, QString(), QString()), 0);
        QCOMPARE(s.getFullRange().min, 0.0);
        QCOMPARE(s.getFullRange().max, 300.0);
    }
};

VN_TEST(tst_SignalEquations)
#include "tst_SignalEquations.moc"
