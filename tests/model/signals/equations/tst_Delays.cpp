// Delays, waits and operator input in equations: the delay queue on the
// signal clock ("-warp" time), "wait", "user" typed on the on-screen keyboard
// and "display" answered in the large question (offscreen platform, taps
// through the window system).
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNConfirmDialog.h"
#include "VNKeyboardWidget.h"
#include "VNSignalFactory.h"
#include "VNTermKeyboard.h"
#include "lockorderprobe.h"
#include "paneltestkit.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace VNModel;
using flowtest::FlowSignal;
using flowtest::WarpGuard;

namespace {

// The node of the chain that calls fn (the first one), or null.
VNAdvancedTerm* findCall(VNBasicTerm* chain, Function_t fn)
{
    for (VNBasicTerm* n = chain; n; n = n->m_next)
        if (n->m_function == fn)
            return static_cast<VNAdvancedTerm*>(n);
    return nullptr;
}

int queuedEntries(const VNAdvancedTerm* node)
{
    std::lock_guard<QRecursiveMutex> guard(VNBasicTerm::waitLock());
    int n = 0;
    for (const VNTimer* t : std::as_const(VNAdvancedTerm::ms_delays))
        if (t->node == node)
            ++n;
    return n;
}

// The keyboard once the queued requests of the GUI thread have run and its
// input lock is over; null when it is not up.
VNGui::VNKeyboardWidget* openKeyboard()
{
    QCoreApplication::processEvents();
    VNGui::VNKeyboardWidget* k = VNGui::VNKeyboardWidget::instance();
    if (!k || !k->isVisible())
        return nullptr;
    paneltest::waitOutLock();
    return k;
}

// The large question once it is up and takes taps; null when it is not up.
VNGui::VNConfirmDialog* openQuestion()
{
    QCoreApplication::processEvents();
    VNGui::VNConfirmDialog* d = VNGui::VNConfirmDialog::instance(true);
    if (!d || !d->isVisible())
        return nullptr;
    paneltest::waitOutLock();
    return d;
}

// Closes whatever prompt a test left open.
void closePrompts()
{
    QCoreApplication::processEvents();
    VNGui::VNKeyboardWidget::closeKeyboard();
    VNGui::VNConfirmDialog::closeDialog();
    QCoreApplication::processEvents();
}

void type(VNGui::VNKeyboardWidget* k, const QList<int>& keys)
{
    for (int key : keys)
        paneltest::tap(k->key(key));
}

} // namespace

class tst_Delays : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void delayResumesAtFirstDueTick_data();
    void delayResumesAtFirstDueTick();
    void equalDueTimesKeepRegistrationOrder_data();
    void equalDueTimesKeepRegistrationOrder();
    void delayQueuedDuringPassWaitsForNextTick();
    void disabledDelayKeptUntilEnabled();
    void delayWithoutOwnerOnlyClearsWaiting();
    void destroyedNodeLeavesQueue();
    void reachedInDevicePass_data();
    void reachedInDevicePass();
    void waitAbandonsBelowLsb_data();
    void waitAbandonsBelowLsb();
    void userAnsweredFromEntry_data();
    void userAnsweredFromEntry();
    void userCancelledWaitsForGood();
    void userWithoutAnyoneToType();
    void userNodeDestroyedBeforeAnswer();
    void displayConfirmation_data();
    void displayConfirmation();
};

// The tests tick the clock themselves (timeScan). The program's clock ticks
// whenever the event loop runs, as taps and waits run it: a tick of its own
// between a step and its check (a slow tap on a busy machine) would resume
// the queue early.
void tst_Delays::initTestCase()
{
    VNSignalFactory::getInstance()->holdClock();
}

void tst_Delays::cleanupTestCase()
{
    VNSignalFactory::getInstance()->resumeClock();
}

// Each test's signals go with it: nothing it queued may outlive them.
void tst_Delays::cleanup()
{
    closePrompts();
    termKeyboard.cancelInput();
    std::lock_guard<QRecursiveMutex> guard(VNBasicTerm::waitLock());
    qDeleteAll(VNAdvancedTerm::ms_delays);
    VNAdvancedTerm::ms_delays.clear();
}

// "Src*2 + delay(T) + 1" reached at t with Src = 3: NaN now; at the first
// tick at or after t + T the rest of the chain runs from 6 (the value when
// the delay was reached, not that of a later reach) and the signal gets 7.
void tst_Delays::delayResumesAtFirstDueTick_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("ticks"); // 200 ms ticks until the resumption
    QTest::newRow("1000 ms") << 1000 << 5;
    QTest::newRow("900 ms") << 900 << 5;
    QTest::newRow("1001 ms") << 1001 << 6;
    QTest::newRow("0 ms") << 0 << 1;
    QTest::newRow("negative") << -500 << 1;
}

void tst_Delays::delayResumesAtFirstDueTick()
{
    QFETCH(int, delay);
    QFETCH(int, ticks);
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayA.Src"));
    FlowSignal out(QStringLiteral("delayA.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayA.Src*2+delay(%1)+1").arg(delay)) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), FN_DELAY);
    QVERIFY(node);
    const double before = out.getValue();

    src.refreshValue(3);
    QCOMPARE(queuedEntries(node), 1);
    QVERIFY(node->m_flag);
    // Reached again while pending: NaN, no second entry.
    src.refreshValue(4);
    QCOMPARE(queuedEntries(node), 1);

    for (int tick = 1; tick < ticks; ++tick) {
        VNAbstractSignal::timeScan();
        QCOMPARE(out.getValue(), before);
        QCOMPARE(queuedEntries(node), 1);
    }
    VNAbstractSignal::timeScan();
    QCOMPARE(out.getValue(), 7.0);
    QCOMPARE(queuedEntries(node), 0);
    QVERIFY(!node->m_flag);

    // Idle again: the next reach queues anew.
    src.refreshValue(5);
    QCOMPARE(queuedEntries(node), 1);
}

void tst_Delays::equalDueTimesKeepRegistrationOrder_data()
{
    QTest::addColumn<bool>("aFirst");
    QTest::newRow("a first") << true;
    QTest::newRow("b first") << false;
}

void tst_Delays::equalDueTimesKeepRegistrationOrder()
{
    QFETCH(bool, aFirst);
    WarpGuard warp;
    FlowSignal srcA(QStringLiteral("delayB.SrcA"));
    FlowSignal srcB(QStringLiteral("delayB.SrcB"));
    FlowSignal a(QStringLiteral("delayB.A"));
    FlowSignal b(QStringLiteral("delayB.B"));
    QVERIFY(a.setEquation(QStringLiteral("delayB.SrcA+delay(400)+1")) > 0);
    QVERIFY(b.setEquation(QStringLiteral("delayB.SrcB+delay(400)+1")) > 0);
    QStringList order;
    connect(&a, &VNAbstractSignal::newScaledReading, this, [&order] { order << QStringLiteral("a"); });
    connect(&b, &VNAbstractSignal::newScaledReading, this, [&order] { order << QStringLiteral("b"); });

    (aFirst ? srcA : srcB).refreshValue(1);
    (aFirst ? srcB : srcA).refreshValue(1);
    VNAbstractSignal::timeScan();
    QVERIFY(order.isEmpty());
    VNAbstractSignal::timeScan();
    QCOMPARE(order, aFirst ? QStringList({"a", "b"}) : QStringList({"b", "a"}));
}

// A resumed chain whose result reaches another "delay(0)" during the pass:
// that entry waits for the next tick, so a chain of zero delays cannot hold
// the clock.
void tst_Delays::delayQueuedDuringPassWaitsForNextTick()
{
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayC.Src"));
    FlowSignal a(QStringLiteral("delayC.A"));
    FlowSignal b(QStringLiteral("delayC.B"));
    QVERIFY(a.setEquation(QStringLiteral("delayC.Src+delay(0)+1")) > 0);
    QVERIFY(b.setEquation(QStringLiteral("delayC.A+delay(0)+1")) > 0);
    const double bBefore = b.getValue();

    src.refreshValue(10);
    VNAbstractSignal::timeScan();
    QCOMPARE(a.getValue(), 11.0);
    QCOMPARE(b.getValue(), bBefore);
    QCOMPARE(queuedEntries(findCall(b.equation(), FN_DELAY)), 1);
    VNAbstractSignal::timeScan();
    QCOMPARE(b.getValue(), 12.0);
}

void tst_Delays::disabledDelayKeptUntilEnabled()
{
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayD.Src"));
    FlowSignal out(QStringLiteral("delayD.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayD.Src+delay(200)+1")) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), FN_DELAY);
    const double before = out.getValue();
    src.refreshValue(2);

    // Not a delay node: nothing changes.
    VNAdvancedTerm::enableQueuedDelay(static_cast<VNAdvancedTerm*>(out.equation()), false);
    VNAdvancedTerm::enableQueuedDelay(node, false);
    for (int i = 0; i < 3; ++i)
        VNAbstractSignal::timeScan();
    QCOMPARE(out.getValue(), before);
    QCOMPARE(queuedEntries(node), 1);

    VNAdvancedTerm::enableQueuedDelay(node, true);
    VNAbstractSignal::timeScan();
    QCOMPARE(out.getValue(), 3.0);
    QCOMPARE(queuedEntries(node), 0);
}

void tst_Delays::delayWithoutOwnerOnlyClearsWaiting()
{
    WarpGuard warp;
    VNAdvancedTerm chain(nullptr);
    QVERIFY(chain.Decode(QStringLiteral("5+delay(0)+1"), 0) > 0);
    VNAdvancedTerm* node = findCall(&chain, FN_DELAY);
    QVERIFY(std::isnan(chain.value(0, 0)));
    QCOMPARE(queuedEntries(node), 1);
    VNAbstractSignal::timeScan();
    QCOMPARE(queuedEntries(node), 0);
    QVERIFY(!node->m_flag);
}

// A signal destroyed with its equation waiting in a delay: the entry goes
// with the node and later ticks never reach it.
void tst_Delays::destroyedNodeLeavesQueue()
{
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayE.Src"));
    auto out = std::make_unique<FlowSignal>(QStringLiteral("delayE.Out"));
    QVERIFY(out->setEquation(QStringLiteral("delayE.Src+delay(400)+1")) > 0);
    VNAdvancedTerm* node = findCall(out->equation(), FN_DELAY);
    src.refreshValue(1);
    QCOMPARE(queuedEntries(node), 1);

    out.reset();
    const bool left = queuedEntries(node) == 0;
    if (!left)
        VNAdvancedTerm::unregisterDelay(node); // compares the address only; keeps the tick safe
    QVERIFY2(left, "the node's destructor must take its entry out of the delay queue");
    for (int i = 0; i < 3; ++i)
        VNAbstractSignal::timeScan();
}

// A device's pass holds the device's lock while its signals' equations run;
// a "delay" or "user" reached there waits without the class lock of values,
// which a status reply may hold while it waits for that device.
void tst_Delays::reachedInDevicePass_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("function");
    QTest::newRow("delay") << QStringLiteral("delay(400)") << int(FN_DELAY);
    QTest::newRow("user") << QStringLiteral("user(0)") << int(FN_USER);
}

void tst_Delays::reachedInDevicePass()
{
    QFETCH(QString, call);
    QFETCH(int, function);
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayL.Src"));
    FlowSignal out(QStringLiteral("delayL.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayL.Src+%1+1").arg(call)) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), Function_t(function));
    QVERIFY(node);

    QSmartMutex deviceLock;
    QMutexLocker pass(&deviceLock);
    vntest::LockOrderProbe probe(&deviceLock);
    probe.waitUntilWaiting();
    src.refreshValue(1);
    pass.unlock();
    QVERIFY2(probe.stop(), "the equation waited for the class lock under the device's lock");
    QVERIFY(node->m_flag);
}

void tst_Delays::waitAbandonsBelowLsb_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<double>("expected"); // NaN: abandoned
    QTest::newRow("at LSB") << QStringLiteral("1e-11") << 5.0 + 1e-11;
    QTest::newRow("true") << QStringLiteral("2") << 7.0;
    QTest::newRow("zero") << QStringLiteral("0") << VNNaN;
    QTest::newRow("negative") << QStringLiteral("-3") << VNNaN;
}

void tst_Delays::waitAbandonsBelowLsb()
{
    QFETCH(QString, condition);
    QFETCH(double, expected);
    FlowSignal target(QStringLiteral("delayF.Target"));
    target.refreshValue(0);
    VNAdvancedTerm chain(nullptr);
    QVERIFY(chain.Decode(QStringLiteral("wait(%1)+5->delayF.Target:=9").arg(condition), 0) > 0);
    const double v = chain.value(0, 0);
    if (std::isnan(expected)) {
        QVERIFY(std::isnan(v));
        QCOMPARE(target.getValue(), 0.0); // the rest of the chain never ran
    } else {
        QCOMPARE(findCall(&chain, FN_WAIT)->m_next->m_accumulator, expected);
        QCOMPARE(target.getValue(), 9.0);
    }
    QCOMPARE(VNAdvancedTerm::ms_delays.size(), 0);
}

// "Src + user(0) + 1": the entry opens on the GUI thread; the answer
// resumes the chain through the queue at the next tick.
void tst_Delays::userAnsweredFromEntry_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<double>("expected"); // NaN: the value stays
    QTest::newRow("number") << QList<int>{VNGui::KEY_1, VNGui::KEY_2, VNGui::KEY_PERIOD, VNGui::KEY_5} << 13.5;
    QTest::newRow("not a number") << QList<int>{VNGui::KEY_2, VNGui::KEY_2} << VNNaN;
}

void tst_Delays::userAnsweredFromEntry()
{
    QFETCH(QList<int>, keys);
    QFETCH(double, expected);
    paneltest::PopupsOn popups;
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayG.Src"));
    FlowSignal out(QStringLiteral("delayG.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayG.Src+user(0)+1")) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), FN_USER);
    const double before = out.getValue();

    src.refreshValue(2);
    QCOMPARE(termKeyboard.node(), node);
    QVERIFY(node->m_flag);
    QCOMPARE(out.getValue(), before);
    VNGui::VNKeyboardWidget* k = openKeyboard();
    QVERIFY(k);
    QCOMPARE(k->invoker(), &termKeyboard);
    QCOMPARE(k->mode(), int(VNGui::VNKeyboardWidget::MODE_TEXT));
    QVERIFY(k->display()->text().isEmpty());

    // Reached again while the keyboard is open: it stays the one request.
    src.refreshValue(3);
    QCoreApplication::processEvents();
    QCOMPARE(termKeyboard.node(), node);

    type(k, keys);
    type(k, {VNGui::KEY_RET});
    QVERIFY(!k->isVisible());
    QVERIFY(!termKeyboard.node());
    QCOMPARE(out.getValue(), before); // not in the GUI thread: at the next tick
    VNAbstractSignal::timeScan();
    if (std::isnan(expected))
        QCOMPARE(out.getValue(), before);
    else
        QCOMPARE(out.getValue(), expected);
    QVERIFY(!node->m_flag);
}

void tst_Delays::userCancelledWaitsForGood()
{
    paneltest::PopupsOn popups;
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayH.Src"));
    FlowSignal out(QStringLiteral("delayH.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayH.Src+user(0)+1")) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), FN_USER);
    src.refreshValue(2);
    VNGui::VNKeyboardWidget* k = openKeyboard();
    QVERIFY(k);
    type(k, {VNGui::KEY_4, VNGui::KEY_QUIT});
    QVERIFY(!termKeyboard.node());

    src.refreshValue(3);
    VNAbstractSignal::timeScan();
    QVERIFY(!openKeyboard());
    QVERIFY(node->m_flag);
    QCOMPARE(queuedEntries(node), 0);
}

// Where nobody can type (offscreen) the request is cancelled at once.
void tst_Delays::userWithoutAnyoneToType()
{
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayK.Src"));
    FlowSignal out(QStringLiteral("delayK.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayK.Src+user(0)+1")) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), FN_USER);
    src.refreshValue(2);
    QVERIFY(!openKeyboard());
    QVERIFY(!termKeyboard.node());
    QVERIFY(node->m_flag);
    QCOMPARE(queuedEntries(node), 0);
}

// The answer to an entry whose node is gone resumes nothing.
void tst_Delays::userNodeDestroyedBeforeAnswer()
{
    paneltest::PopupsOn popups;
    WarpGuard warp;
    FlowSignal src(QStringLiteral("delayI.Src"));
    auto out = std::make_unique<FlowSignal>(QStringLiteral("delayI.Out"));
    QVERIFY(out->setEquation(QStringLiteral("delayI.Src+user(0)+1")) > 0);
    VNAdvancedTerm* node = findCall(out->equation(), FN_USER);
    src.refreshValue(2);
    VNGui::VNKeyboardWidget* k = openKeyboard();
    QVERIFY(k);

    out.reset();
    if (termKeyboard.node() == node)
        VNAdvancedTerm::unregisterDelay(node); // compares the address only
    type(k, {VNGui::KEY_4, VNGui::KEY_RET});
    QCOMPARE(queuedEntries(node), 0);
    VNAbstractSignal::timeScan();
}

// "Src + display(FILE) + 1" with Src = 3: "OK" resumes the chain with what
// display's 0 makes of it (3 + 1); "Cancel" stops the signal.
void tst_Delays::displayConfirmation_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content"); // empty: the file does not exist
    QTest::addColumn<bool>("ok");
    QTest::newRow("text, OK") << QStringLiteral("note.txt") << QStringLiteral("Check the valve") << true;
    QTest::newRow("missing, OK") << QStringLiteral("note.txt") << QString() << true;
    QTest::newRow("text, Cancel") << QStringLiteral("note.txt") << QStringLiteral("Check the valve") << false;
}

void tst_Delays::displayConfirmation()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(bool, ok);
    paneltest::PopupsOn popups;
    WarpGuard warp;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    struct Restore {
        QString path;
        ~Restore() { QDir::setCurrent(path); }
    } restore{previous};
    if (!content.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
    }

    FlowSignal src(QStringLiteral("delayJ.Src"));
    FlowSignal out(QStringLiteral("delayJ.Out"));
    QVERIFY(out.setEquation(QStringLiteral("delayJ.Src+display(%1)+1").arg(file)) > 0);
    VNAdvancedTerm* node = findCall(out.equation(), FN_DISPLAY);
    QVERIFY(node);
    QVERIFY(out.isActive());
    const double before = out.getValue();

    src.refreshValue(3);
    QVERIFY(node->m_flag);
    VNGui::VNConfirmDialog* question = openQuestion();
    QVERIFY(question);
    QCOMPARE(question->ui.labelText->text(), content.isEmpty() ? file : content);
    QCOMPARE(question->ui.labelTitle->text(), out.objectName());
    QCOMPARE(question->geometry(), QRect(0, 0, 480, 272));

    // While it is up, another reach asks nothing more.
    src.refreshValue(3);
    QCoreApplication::processEvents();
    QVERIFY(question->isVisible());

    paneltest::tap(ok ? question->ui.btnOk : question->ui.btnCancel);
    QVERIFY(!question->isVisible());
    QTest::qWait(1);
    QVERIFY(!question->isVisible());
    VNAbstractSignal::timeScan();
    QVERIFY(!node->m_flag);
    if (ok) {
        QCOMPARE(out.getValue(), 4.0);
        QVERIFY(out.isActive());
    } else {
        QCOMPARE(out.getValue(), before);
        QVERIFY(!out.isActive());
    }
}

VN_TEST(tst_Delays)
#include "tst_Delays.moc"
