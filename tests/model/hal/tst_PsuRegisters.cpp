// The power-supply register map's conversions: signed pairs, offset counts of
// current and voltage, damping from inductance and back, S-record packing,
// and the register descriptions the monitor and service tools show.
#include "testmain.h"

#include "VNPsuRegisters.h"

#include <QTest>

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. The tests share no members, so they do
// not depend on their order.
class tst_PsuRegisters : public QObject
{
    Q_OBJECT

private slots:
    void signedTargetCurrent();
    void offsetCounts_data();
    void offsetCounts();
    void damping_data();
    void damping();
    void recordPacking();
    void descriptions();
};

void tst_PsuRegisters::signedTargetCurrent()
{
    // In two's complement -1500000 is 0xFFE91CA0, so the high word is 0xFFE9 and the low word
    // 0x1CA0. The sign lives in the high word alone: a low word read by itself says nothing about
    // it.
    const uint32_t pair = uint32_t(int32_t(-1500000));  // -1.5 A in uA
    QCOMPARE(mpsHighWord(pair), uint16_t(0xFFE9));
    QCOMPARE(mpsLowWord(pair), uint16_t(0x1CA0));
    QCOMPARE(mpsSignedPair(mpsJoinWords(0xFFE9, 0x1CA0)), -1500000);
    QCOMPARE(mpsSignedPair(0x7FFFFFFFu), 2147483647);
    QCOMPARE(int(mpsSignedWord(0xFFFF)), -1);
}

void tst_PsuRegisters::offsetCounts_data()
{
    QTest::addColumn<uint16_t>("high");
    QTest::addColumn<uint16_t>("low");
    QTest::addColumn<double>("amps");
    QTest::addColumn<double>("volts");
    // Zero sits in the middle of a 24-bit range, at 0x800000 = 8388608.
    QTest::newRow("zero") << uint16_t(0x0080) << uint16_t(0x0000) << 0.0 << 0.0;
    // 0xFFFFFF lies 8388607 counts above zero, one fewer than the bottom row lies below it. That
    // count is worth about 9 uA or 4 uV, well inside the 1e-3 tolerance of the test.
    QTest::newRow("full scale") << uint16_t(0x00FF) << uint16_t(0xFFFF) << 75.0 << 35.833;
    QTest::newRow("bottom") << uint16_t(0x0000) << uint16_t(0x0000) << -75.0 << -35.833;
}

void tst_PsuRegisters::offsetCounts()
{
    QFETCH(uint16_t, high);
    QFETCH(uint16_t, low);
    QFETCH(double, amps);
    QFETCH(double, volts);
    const uint32_t count = mpsJoinWords(high, low);
    QVERIFY(qAbs(mpsCurrentAmps(count) - amps) < 1e-3);
    QVERIFY(qAbs(mpsVoltageVolts(count) - volts) < 1e-3);
    // The current count round-trips to within one count.
    QVERIFY(qAbs(double(mpsCurrentCount(mpsCurrentAmps(count))) - double(count)) <= 1);
    QCOMPARE(mpsVoltageCountFromMillivolts(0), MPS_OFFSET_ZERO);
    // With 35.833 V over 8388608 counts, 1 V is about 234102.87 counts; the expected 234102 shows
    // that the fraction is dropped, not rounded.
    QCOMPARE(mpsVoltageCountFromMillivolts(1000), uint32_t(8388608 + 234102));
    QCOMPARE(mpsCurrentCount(1000), MPS_OFFSET_MAX);  // clamped
}

void tst_PsuRegisters::damping_data()
{
    QTest::addColumn<double>("henries");
    QTest::addColumn<int>("counts");
    QTest::newRow("100 H") << 100.0 << 5000;
    QTest::newRow("1 H") << 1.0 << 9950;
    QTest::newRow("10 H") << 10.0 << 9900;
    // Between 1 H and 10 H the counts fall linearly with log10 of the inductance: 9950 - 50 *
    // 0.30103 = 9934.95, cut to 9934.
    QTest::newRow("2 H truncated") << 2.0 << 9934;
    QTest::newRow("500 H") << 500.0 << 1575;
    // The logarithm has no value at zero or below, so such input gives the upper limit of 10000
    // counts.
    QTest::newRow("0 H") << 0.0 << 10000;
    QTest::newRow("negative") << -3.0 << 10000;
    QTest::newRow("huge") << 1e9 << 0;
}

void tst_PsuRegisters::damping()
{
    QFETCH(double, henries);
    QFETCH(int, counts);
    QCOMPARE(mpsDampingFromInductance(henries), counts);
    // The limits 0 and 10000 stand for whole ranges of inductance and cannot be turned back into
    // one; the condition also keeps the division away from zero.
    if (henries > 0 && counts > 0 && counts < 10000)
        // One count of truncation is at most 5 % of the inductance (below 10 H).
        QVERIFY(qAbs(mpsInductanceFromDamping(counts) / henries - 1) < 0.05);
}

void tst_PsuRegisters::recordPacking()
{
    const char record[] = "S9030000FC";
    uint16_t regs[8] = {};
    QCOMPARE(mpsPackRecord(record, 10, regs), 5);
    // 'S' is 0x53 and '9' is 0x39, so the register holds 0x3953.
    QCOMPARE(regs[0], uint16_t('S' | ('9' << 8)));  // first character in the low byte
    // Ten characters plus the terminating zero, which the initializer already supplies.
    char back[11] = {};
    mpsUnpackRecord(regs, 5, back);
    QCOMPARE(QByteArray(back), QByteArray(record));
    QCOMPARE(mpsPackRecord("S1A", 3, regs), 1);  // an odd last character is not sent
}

void tst_PsuRegisters::descriptions()
{
    QCOMPARE(QByteArray(mpsRegisterLabel(true, MPS_REG_HOLD_CATCH_ENABLE)), QByteArray("Catch Ena."));
    QCOMPARE(QByteArray(mpsRegisterLabel(false, MPS_REG_INPUT_SWITCH_HTR_VOLTAGE)), QByteArray("SW volt"));
    bool low = false;
    // Register 3 is the low half of a pair: the lookup returns the description of the pair, under
    // its first register's number, and reports the half through the flag. The label of a low half
    // is empty.
    const MpsRegisterInfo* r = mpsRegisterInfo(true, 3, &low);
    QVERIFY(r && low && r->isSigned && r->number == MPS_REG_HOLD_TGT_MAG_CURRENT);
    QCOMPARE(QByteArray(mpsRegisterLabel(true, 3)), QByteArray(""));
    // Register numbers start at 1; the holding block ends at 26 and the input block at 27.
    QVERIFY(!mpsRegisterInfo(true, 27));
    QVERIFY(!mpsRegisterInfo(false, 28));
    QVERIFY(!mpsRegisterInfo(false, 0));
    // Every register of both blocks is described, pairs included.
    for (int n = 1; n <= MPS_HOLDING_REG_COUNT; ++n)
        QVERIFY2(mpsRegisterInfo(true, n), qPrintable(QString::number(n)));
    for (int n = 1; n <= MPS_INPUT_REG_COUNT; ++n)
        QVERIFY2(mpsRegisterInfo(false, n), qPrintable(QString::number(n)));
}

VN_TEST(tst_PsuRegisters)
#include "tst_PsuRegisters.moc"
