// The I/O board screen on the sample given an I/O card (DB6.D1) and a
// stepper valve (DB4.G1): the valve's type decides the stepper and rotator
// controls, at once when it changes; a pin cell asks for engineering mode
// and writes its pin (row 1 of the outputs is output 0); a pin name the
// device refuses is reported; a nickname starting with digits is stored
// without them.
#include "testmain.h"
#include "../SampleFixture.h"
#include "../ScreenAnswers.h"

#include "VNComboBox.h"
#include "VNIODetailsScreen.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

using namespace VNGui;
using namespace paneltest;

namespace {

VNIODetailsScreen* showIo(SampleBench& b, const QString& uid)
{
    VNScreenManager* m = b.panel();
    m->displayDigitalIODetailsScreen(b.device(uid));
    return qobject_cast<VNIODetailsScreen*>(m->currentScreen());
}

VNModel::VNIOController* io(SampleBench& b, const QString& uid)
{
    return qobject_cast<VNModel::VNIOController*>(b.device(uid));
}

// Taps a cell of the current pin table.
void tapCell(VNIODetailsScreen* s, int row, int column)
{
    QTableWidget* t = s->currentTable();
    QVERIFY(t);
    tap(t->viewport(), t->visualItemRect(t->item(row, column)).center());
}

bool keyboardShown()
{
    return VNKeyboardWidget::instance() && VNKeyboardWidget::instance()->isVisible();
}

} // namespace

class tst_IODetailsScreen : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleStyle> m_style;

private slots:
    void initTestCase() { m_style.reset(new SampleStyle); }
    void cleanupTestCase() { m_style.reset(); }

    // The controls each type leaves usable; a device without a type (the
    // digital I/O card) has none.
    void typeDecidesControls_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("speed");
        QTest::addColumn<bool>("gearing");
        QTest::addColumn<bool>("rotator");
        QTest::newRow("none") << "DB4.G1" << "None" << false << false << false;
        QTest::newRow("vti") << "DB4.G1" << "VTI" << true << true << false;
        QTest::newRow("rotator") << "DB4.G1" << "Rotator" << true << false << true;
        QTest::newRow("monitored-vti") << "DB4.G1" << "Monitored VTI" << true << true << false;
        QTest::newRow("digital-io") << "DB6.D1" << QString() << false << false << false;
    }
    void typeDecidesControls()
    {
        QFETCH(QString, uid);
        QFETCH(QString, type);
        QFETCH(bool, speed);
        QFETCH(bool, gearing);
        QFETCH(bool, rotator);
        SampleBench b;
        QVERIFY(b.loaded);
        if (!type.isEmpty())
            QVERIFY(b.device(uid)->setAttribute(QStringLiteral("type"), type, false) >= 0);
        VNIODetailsScreen* s = showIo(b, uid);
        QVERIFY(s);
        QCOMPARE(s->form().labelTitle->text(), QStringLiteral("Auxiliary I/O Board Details: ") + uid);
        QCOMPARE(s->field(VNIODetailsScreen::SPEED)->isEnabled(), speed);
        QCOMPARE(s->field(VNIODetailsScreen::GEARING)->isEnabled(), gearing);
        QCOMPARE(s->field(VNIODetailsScreen::LOW_SWITCH)->isEnabled(), speed);
        QCOMPARE(s->form().tabWidget->isTabEnabled(3), rotator);
        s->form().tabWidget->setCurrentIndex(2);
        QVERIFY(screenShot(b.manager, IO_DETAILS_SCREEN_NAME,
                           QStringLiteral("stepper-") + QString::fromLatin1(QTest::currentDataTag())));
        if (rotator) {
            s->form().tabWidget->setCurrentIndex(3);
            QVERIFY(s->form().btnSynch->isVisible());
            QVERIFY(screenShot(b.manager, IO_DETAILS_SCREEN_NAME, QStringLiteral("rotator")));
        }
        // A type set while the screen shows adjusts the controls at once.
        if (!type.isEmpty()) {
            QVERIFY(b.device(uid)->setAttribute(QStringLiteral("type"), QStringLiteral("None"), false) >= 0);
            QTRY_VERIFY(!s->field(VNIODetailsScreen::SPEED)->isEnabled());
            QVERIFY(!s->form().tabWidget->isTabEnabled(3));
        }
    }

    // In engineering mode: row 1 of the outputs is output pin 0; its type
    // is picked and its name typed and written at once; a name with an
    // operator is refused with the reason and changes nothing.
    void outputPinWritten()
    {
        Answerer answers;
        PopupsOn on;
        EngMode eng(QStringLiteral("ON"));
        SampleBench b;
        VNIODetailsScreen* s = showIo(b, QStringLiteral("DB6.D1"));
        QVERIFY(s);
        s->form().tabWidget->setCurrentIndex(1);
        QCOMPARE(s->currentTable(), s->form().tableOutputs);
        QCOMPARE(s->currentTable()->item(0, 1)->text(), io(b, QStringLiteral("DB6.D1"))->getIOType(VNModel::IO_OUTPUT, 0));
        QVERIFY(screenShot(b.manager, IO_DETAILS_SCREEN_NAME, QStringLiteral("outputs")));
        {
            Pick pick(QStringLiteral("Normally Open"));
            tapCell(s, 0, 1);
            QTRY_VERIFY(pick.shown());
            QCOMPARE(pick.entries(), VNIODetailsScreen::ms_pinFormatNames);
        }
        QCOMPARE(io(b, QStringLiteral("DB6.D1"))->getIOType(VNModel::IO_OUTPUT, 0), QStringLiteral("Normally Open"));
        QCOMPARE(io(b, QStringLiteral("DB6.D1"))->getIOType(VNModel::IO_INPUT, 0), QStringLiteral("Switch"));

        tapCell(s, 0, 0);
        QTRY_VERIFY(keyboardShown());
        // The keyboard delivers the typed name to the cell's editor.
        s->cellEditor()->setCurrentValue(QStringLiteral("Valve"));
        VNKeyboardWidget::closeKeyboard();
        QCOMPARE(io(b, QStringLiteral("DB6.D1"))->getIONickname(VNModel::IO_OUTPUT, 0), QStringLiteral("Valve"));
        QCOMPARE(s->currentTable()->item(0, 0)->text(), QStringLiteral("Valve"));
        QVERIFY2(answers.seen.isEmpty(), qPrintable(answers.seen.join(QLatin1Char('\n'))));

        tapCell(s, 1, 0);
        QTRY_VERIFY(keyboardShown());
        const QString before = io(b, QStringLiteral("DB6.D1"))->getIONickname(VNModel::IO_OUTPUT, 1);
        s->cellEditor()->setCurrentValue(QStringLiteral("a+b"));
        VNKeyboardWidget::closeKeyboard();
        QTRY_VERIFY(answers.saw(QStringLiteral("refused the pin name \"a+b\"")));
        QCOMPARE(io(b, QStringLiteral("DB6.D1"))->getIONickname(VNModel::IO_OUTPUT, 1), before);
        tap(s->form().btnHome);
        QVERIFY(b.dir.read(QStringLiteral("model_cfg/dev_cfg/card_6/controller_1")).contains(QLatin1String("Valve")));
    }

    // Outside engineering mode a pin cell only warns; the stepper fields
    // still edit.
    void pinCellsNeedEngineeringMode()
    {
        Answerer answers;
        PopupsOn on;
        EngMode eng(QStringLiteral("on"));
        SampleBench b;
        VNIODetailsScreen* s = showIo(b, QStringLiteral("DB6.D1"));
        QVERIFY(s);
        QVERIFY(screenShot(b.manager, IO_DETAILS_SCREEN_NAME, QStringLiteral("inputs")));
        const QMap<QString, QByteArray> before = b.snapshot();
        tapCell(s, 0, 0);
        QTRY_VERIFY(answers.saw(QStringLiteral("WARNING!")));
        QVERIFY(!keyboardShown());
        tap(s->form().btnHome);
        QCOMPARE(changedFiles(before, b.snapshot()), QStringList());
    }

    // "3abc": the digits are reported and dropped, "abc" stored and saved
    // on leaving; "42": nothing stored and the keyboard opens again.
    void nicknameWithoutLeadingDigits()
    {
        Answerer answers;
        PopupsOn on;
        SampleBench b;
        VNIODetailsScreen* s = showIo(b, QStringLiteral("DB4.G1"));
        QVERIFY(s);
        s->nicknameField()->setCurrentValue(QStringLiteral("3abc"));
        QTRY_VERIFY(answers.saw(QStringLiteral("Name cannot start with a digit")));
        QCOMPARE(b.device(QStringLiteral("DB4.G1"))->getNickname(false), QStringLiteral("abc"));
        s->nicknameField()->setCurrentValue(QStringLiteral("42"));
        QTRY_VERIFY(keyboardShown());
        VNKeyboardWidget::closeKeyboard();
        QCOMPARE(b.device(QStringLiteral("DB4.G1"))->getNickname(false), QStringLiteral("abc"));
        tap(s->form().btnHome);
        QVERIFY(b.dir.read(QStringLiteral("model_cfg/dev_cfg/card_4/controller_1")).contains(QLatin1String("abc")));
    }
};

VN_TEST(tst_IODetailsScreen)
#include "tst_IODetailsScreen.moc"
