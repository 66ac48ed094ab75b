// The pairing screen on the sample unit given a second loop and an I/O card
// (MB1.T1 with MB0.H1 and the cut-off DB6.D1.I0, DB1.T1 with DB2.H1 and the
// valve DB4.G1): one row per PID sensor showing the live
// pairing and limits; the heater picker leaves out the other rows' heaters;
// presses write nothing; columns 3 to 8 need engineering mode; a refused
// pairing is reported and the cell keeps the value in force; leaving saves
// what changed and nothing else.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNHeaterController.h"
#include "VNIOController.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNPairingScreen.h"

#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTableWidget>

using namespace VNGui;
using namespace paneltest;

namespace {

VNPairingScreen* pairing(SampleBench& b)
{
    b.panel()->displayPairingScreen();
    return qobject_cast<VNPairingScreen*>(b.manager->currentScreen());
}

// The row of a sensor's nickname.
int rowOf(VNPairingScreen* s, const QString& name)
{
    for (int r = 0; r < s->form().tableWidget->rowCount(); ++r)
        if (s->form().tableWidget->item(r, PAIR_SENSOR)->text() == name)
            return r;
    return -1;
}

void press(VNPairingScreen* s, int row, int column)
{
    QTableWidget* t = s->form().tableWidget;
    t->scrollToItem(t->item(row, column));
    tap(t->viewport(), t->visualItemRect(t->item(row, column)).center());
}

// The colours a scroll bar shows a user: its handle's and its groove's
// (the middle of the longer page beside the handle).
QPair<QColor, QColor> barColours(QScrollBar* bar)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    if (bar->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    const QImage image = bar->grab().toImage();
    QStyle* style = bar->style();
    const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    const QRect add = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage, bar);
    const QRect sub = style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubPage, bar);
    const QRect page = add.width() * add.height() >= sub.width() * sub.height() ? add : sub;
    return {image.pixelColor(handle.center()), image.pixelColor(page.center())};
}

} // namespace

class tst_PairingScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // The table scrolls sideways through its columns: its scroll bar looks
    // as the panel's vertical ones do, a handle on a groove (its handle
    // looked like an empty text field).
    void sidewaysScrollBar()
    {
        SampleBench b;
        VNPairingScreen* s = pairing(b);
        QVERIFY(s);
        QScrollBar* across = s->form().tableWidget->horizontalScrollBar();
        QVERIFY(across->isVisible());
        QScrollBar upright(Qt::Vertical, s);
        upright.setRange(0, 100);
        upright.setPageStep(40);
        upright.setGeometry(0, 0, 30, 200);
        upright.show();
        const auto wanted = barColours(&upright);
        QVERIFY(wanted.first != wanted.second);
        const auto shown = barColours(across);
        QCOMPARE(shown.first.name(), wanted.first.name());
        QCOMPARE(shown.second.name(), wanted.second.name());
    }

    // Rows show the model; the heater picker of each row leaves out the
    // heater of the other; "None" frees it for both; presses and the visit
    // write nothing, a change is saved on leaving.
    void pairHeaters()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        QVERIFY(b.loaded);
        b.panel();
        const QMap<QString, QByteArray> before = b.snapshot();
        VNPairingScreen* s = pairing(b);
        QVERIFY(s);
        QTableWidget* t = s->form().tableWidget;
        QCOMPARE(t->columnCount(), int(PAIR_COLUMNS));
        QCOMPARE(t->horizontalHeaderItem(PAIR_HOT_ACTION)->text(), QStringLiteral("Hot Action"));
        const int stage = rowOf(s, QStringLiteral("MB1.T1"));
        const int second = rowOf(s, QStringLiteral("DB1.T1"));
        QVERIFY(stage >= 0 && second >= 0);
        QVERIFY(rowOf(s, QStringLiteral("DB3.P1")) >= 0);
        QCOMPARE(t->item(stage, PAIR_HEATER)->text(), QStringLiteral("MB0.H1"));
        QCOMPARE(t->item(second, PAIR_HEATER)->text(), QStringLiteral("DB2.H1"));
        QCOMPARE(t->item(second, PAIR_FLOW)->text(), QStringLiteral("DB4.G1"));
        QCOMPARE(t->item(stage, PAIR_HOT_LIMIT)->text(), QStringLiteral("320.000K"));
        QVERIFY(screenShot(b.manager, PAIRING_SCREEN_NAME, QStringLiteral("table")));

        const QStringList stageHeaters = s->choices(stage, PAIR_HEATER);
        QCOMPARE(stageHeaters.first(), QStringLiteral("None"));
        QVERIFY(stageHeaters.contains(QStringLiteral("MB0.H1")));
        QVERIFY(!stageHeaters.contains(QStringLiteral("DB2.H1")));
        QVERIFY(!s->choices(second, PAIR_HEATER).contains(QStringLiteral("MB0.H1")));

        // Presses on cells open editors and write nothing.
        press(s, stage, PAIR_SENSOR);
        QTRY_VERIFY(VNKeyboardWidget::instance() && VNKeyboardWidget::instance()->isVisible());
        VNKeyboardWidget::closeKeyboard();
        {
            Pick cancel(QStringLiteral("no such entry"));
            press(s, second, PAIR_HEATER);
            QVERIFY(cancel.shown());
            QCOMPARE(cancel.entries(), s->choices(second, PAIR_HEATER));
        }
        tap(s->form().btnHome);
        const QMap<QString, QByteArray> visited = b.snapshot();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(visited.value(it.key()) == it.value(), qPrintable(it.key()));

        // "None" unpairs the stage's loop and frees its heater.
        s = pairing(b);
        {
            Pick none(QStringLiteral("None"));
            press(s, stage, PAIR_HEATER);
            QVERIFY(none.shown());
        }
        QCOMPARE(b.loopOf(QStringLiteral("MB1.T1"))->getHeaterUID(), QStringLiteral("None"));
        QCOMPARE(t->item(stage, PAIR_HEATER)->text(), QStringLiteral("None"));
        QVERIFY(s->choices(second, PAIR_HEATER).contains(QStringLiteral("MB0.H1")));
        // A heater paired with another loop is refused, with its reason; the
        // cell keeps the pairing in force.
        t->setCurrentCell(second, PAIR_HEATER);
        s->cellEditor()->setCurrentValue(QStringLiteral("MB0.H1"));
        QCOMPARE(t->item(second, PAIR_HEATER)->text(), QStringLiteral("MB0.H1"));
        b.loopOf(QStringLiteral("DB1.T1"))->setHeaterUID(QStringLiteral("DB2.H1"));
        b.loopOf(QStringLiteral("MB1.T1"))->setHeaterUID(QStringLiteral("MB0.H1"));
        t->setCurrentCell(stage, PAIR_HEATER);
        s->cellEditor()->setCurrentValue(QStringLiteral("DB2.H1"));
        QTRY_VERIFY(answers.saw(QStringLiteral("Invalid Value Entered | MB1.T1 refused \"DB2.H1\"")));
        QCOMPARE(t->item(stage, PAIR_HEATER)->text(), QStringLiteral("MB0.H1"));
        // A nickname that starts with a digit is never stored.
        t->setCurrentCell(stage, PAIR_SENSOR);
        s->cellEditor()->setCurrentValue(QStringLiteral("42"));
        QCOMPARE(b.device(QStringLiteral("MB1.T1"))->getNickname(false), QStringLiteral("MB1.T1"));
        tap(s->form().btnHome);
        QVERIFY(b.dir.read(QStringLiteral("model_cfg/dev_cfg/card_1/control_1")).contains(QStringLiteral("DB2.H1")));
    }

    // Columns 3 to 8 open only with "general.eng_mode" exactly "ON"; then a
    // typed hot limit reaches the loop (clamped into its range), "Cut All
    // Htrs" stores "AOFF", and leaving by the time-out saves like Home.
    void engineeringColumns_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("OFF") << "OFF" << false;
        QTest::newRow("on") << "on" << false;
        QTest::newRow("ON") << "ON" << true;
    }
    void engineeringColumns()
    {
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        Answerer answers;
        PopupsOn on;
        EngMode eng(mode);
        SampleBench b;
        VNPairingScreen* s = pairing(b);
        QVERIFY(s);
        const int stage = rowOf(s, QStringLiteral("MB1.T1"));
        VNModel::VNControlLoopCfg* loop = b.loopOf(QStringLiteral("MB1.T1"));
        press(s, stage, PAIR_HOT_LIMIT);
        if (!opens) {
            QTRY_VERIFY(answers.saw(QStringLiteral("WARNING!")));
            QVERIFY(!VNKeyboardWidget::instance() || !VNKeyboardWidget::instance()->isVisible());
            Pick pick(QStringLiteral("Cut All Htrs"));
            press(s, stage, PAIR_HOT_ACTION);
            QTRY_COMPARE(answers.seen.filter(QStringLiteral("WARNING!")).size(), 2);
            QVERIFY(!pick.shown());
            return;
        }
        QTRY_VERIFY(VNKeyboardWidget::instance() && VNKeyboardWidget::instance()->isVisible());
        VNKeyboardWidget::closeKeyboard();
        s->cellEditor()->setCurrentValue(330.0, 1);
        QCOMPARE(loop->getAttributes()->floatValue(CL_MAX_TEMPERATURE, false, 0), 330.0);
        s->cellEditor()->setCurrentValue(1e9, 1);
        VNModel::VNValue* limit = loop->getAttributes()->getAttribute(CL_MAX_TEMPERATURE);
        QCOMPARE(loop->getAttributes()->floatValue(CL_MAX_TEMPERATURE, false, 0), limit->getMaximum());
        s->cellEditor()->setCurrentValue(330.0, 1);
        {
            Pick pick(QStringLiteral("Cut All Htrs"));
            press(s, stage, PAIR_HOT_ACTION);
            QVERIFY(pick.shown());
            QCOMPARE(pick.entries(), QStringList({QStringLiteral("Cut This Htr"), QStringLiteral("Cut All Htrs")}));
        }
        QCOMPARE(loop->getAttributes()->value(CL_MAX_TEMP_ACTION), QStringLiteral("AOFF"));
        QCOMPARE(s->form().tableWidget->item(stage, PAIR_HOT_ACTION)->text(), QStringLiteral("Cut All Htrs"));
        QVERIFY(screenShot(b.manager, PAIRING_SCREEN_NAME, QStringLiteral("cut-all")));
        QMetaObject::invokeMethod(s->inactivityTimer(), "timeout");
        QCOMPARE(b.manager->currentScreen()->getName(), HOME_SCREEN_NAMES[0]);
        const QString saved = b.dir.read(QStringLiteral("model_cfg/dev_cfg/motherboard/control_1"));
        QVERIFY2(saved.contains(QStringLiteral("max_temp_action=AOFF")), qPrintable(saved));
        QVERIFY2(saved.contains(QStringLiteral("max_temperature=330")), qPrintable(saved));
    }

    // The cut-off picker offers "None" and the inputs of the I/O devices
    // (the valve card's and the I/O card's). The stage's loop is cut off by
    // the I/O card's first input, although that card loads after the
    // stage's sensor: with the input set the manual heat goes to 0 %.
    void cutoff()
    {
        SampleBench b;
        QVERIFY(b.loaded);
        VNPairingScreen* s = pairing(b);
        QVERIFY(s);
        const int stage = rowOf(s, QStringLiteral("MB1.T1"));
        const QStringList inputs = s->choices(stage, PAIR_CUTOFF);
        QCOMPARE(inputs.first(), QStringLiteral("None"));
        for (const char* uid : {"DB4.G1", "DB6.D1"}) {
            auto* io = qobject_cast<VNModel::VNIOController*>(b.device(QLatin1String(uid)));
            QVERIFY2(io, uid);
            for (VNModel::VNAbstractSignal* input : io->getInputs())
                QVERIFY2(inputs.contains(input->getUID(VNModel::NF_FULL_NAME)),
                         qPrintable(inputs.join(QLatin1Char(','))));
        }
        QCOMPARE(s->form().tableWidget->item(stage, PAIR_CUTOFF)->text(), QStringLiteral("DB6.D1.I0"));

        VNModel::VNControlLoopCfg* loop = b.loopOf(QStringLiteral("MB1.T1"));
        auto* heater = qobject_cast<VNModel::VNHeaterController*>(loop->getHeater());
        QVERIFY(heater);
        loop->setHeat(40);
        QVERIFY(b.tickUntil([heater] { return heater->getOutputPercentage() > 0; }));
        b.dir.write(QStringLiteral("hardware/atmel_spi.1/spi1.7/input_state"), QStringLiteral("1"));
        QVERIFY(b.tickUntil([heater] { return heater->getOutputPercentage() == 0; }));
        // The cut-off set the heat to 0 %: it stays there when the input
        // clears, and heat asked for again reaches the heater.
        b.dir.write(QStringLiteral("hardware/atmel_spi.1/spi1.7/input_state"), QStringLiteral("0"));
        for (int i = 0; i < 5; ++i)
            b.tick();
        QCOMPARE(heater->getOutputPercentage(), 0.0);
        loop->setHeat(40);
        QVERIFY(b.tickUntil([heater] { return heater->getOutputPercentage() > 0; }));
    }
};

VN_TEST(tst_PairingScreen)
#include "tst_PairingScreen.moc"
