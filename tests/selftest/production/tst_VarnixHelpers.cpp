// The production tests' conversions and reply handling as tables: card-file
// floats, catalogue entries, the ranking of reply tokens, card directories
// and the supply board's register pairs.
#include "testmain.h"

#include "VNDeviceSelfTest.h"
#include "VNSignalFactory.h"
#include "VNVarnixTest.h"

#include <QTest>

#include <cmath>
#include <cstring>

// Checks the production tests' text and number conversions one table row at a time, with no card
// or supply connected. Qt Test pairs slots by name: a slot ending in _data fills a table, then the
// slot without that ending runs once per row and fetches the columns by name and type. A new
// column must therefore be added, filled in every row and fetched under the same name and type.
// The rows share no state except the signal factory, which is created before the first of them.
// The last slot has no table and checks its few values directly.
class tst_VarnixHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name, once, before any table is built, so the formats exist
    // by the time numbers() parses "62.5000A".
    void initTestCase()
    {
        // The units of the readings ("A", "mV") are the factory's formats.
        VNModel::VNSignalFactory::getInstance();
    }

    void cardFloats_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("one") << "1065353216" << 1.0;
        QTest::newRow("forty volts") << "1109393408" << 40.0;
        // 3221225472 is 0xC0000000, above the signed 32-bit maximum, so the text has to be parsed
        // as unsigned for the sign bit to survive.
        QTest::newRow("minus two") << "3221225472" << -2.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("not a number") << "INVALID" << 0.0;
        QTest::newRow("negative text") << "-1" << 0.0;
        // This is 2 to the power 32, one more than a 32-bit word can hold; it must give 0 and not
        // wrap.
        QTest::newRow("beyond 32 bits") << "4294967296" << 0.0;
        QTest::newRow("hex") << "0x3f800000" << 0.0;
    }
    // A card word as the float its bits hold; what is no 32-bit decimal is 0.
    void cardFloats()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(fconv(text), value);
    }

    void floatRoundTrip_data()
    {
        QTest::addColumn<double>("value");
        // 3.4e38 lies just below the largest finite float, about 3.4028e38; a larger value could
        // become infinite in single precision.
        for (double v : {0.0, 1.0, 12.5, -62.5, 119.99, 1e-3, 3.4e38})
            QTest::newRow(qPrintable(QString::number(v))) << v;
    }
    // The word written for a value reads back as that value in single
    // precision.
    void floatRoundTrip()
    {
        QFETCH(double, value);
        const float single = invertedFCONV(value);
        quint32 bits = 0;
        // Copying the bytes gives the float's bit pattern; a cast to quint32 would convert the
        // value instead, turning 12.5 into 12.
        std::memcpy(&bits, &single, sizeof bits);
        QCOMPARE(fconv(QString::number(bits)), double(single));
        // Rounding to single precision costs at most about 6e-8 of a normal value, so 1e-7 leaves
        // a little room. For 0.0 the bound is 0 and the result must be exact.
        QVERIFY(std::fabs(fconv(QString::number(bits)) - value) <= std::fabs(value) * 1e-7);
    }

    void catalogue_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("aux");
        QTest::addColumn<int>("pair");
        QTest::newRow("head, sensor, level meter")
            << "STAT:SYS:CAT:DEV:MB1.T1:TEMP:DEV:DB5.L1:LVL" << QStringList{"MB1.T1:TEMP", "DB5.L1:LVL"} << "DB5.L1"
            << QString() << -1;
        QTest::newRow("last of each wins")
            << "STAT:SYS:CAT:DEV:DB4.G1:AUX:DEV:DB5.L1:LVL:DEV:DB7.G1:AUX:DEV:DB8.L1:LVL"
            << QStringList{"DB4.G1:AUX", "DB5.L1:LVL", "DB7.G1:AUX", "DB8.L1:LVL"} << "DB8.L1" << "DB7.G1" << -1;
        QTest::newRow("no cards") << "STAT:SYS:CAT:DEV:MB1.T1:TEMP:DEV:GRPZ:PSU"
                                  << QStringList{"MB1.T1:TEMP", "GRPZ:PSU"} << QString() << QString() << -1;
        QTest::newRow("no devices") << "STAT:SYS:CAT:NONE" << QStringList{} << QString() << QString() << -1;
        QTest::newRow("failure token") << "INVALID" << QStringList{"INVALID"} << QString() << QString() << -1;
        QTest::newRow("empty parts kept") << "STAT:SYS:CAT:DEV::DEV:DB5.L1:LVL" << QStringList{"", "DB5.L1:LVL"}
                                          << "DB5.L1" << QString() << -1;
        // DB2's heater is listed before DB1's, so list order decides and not board number. Rows
        // without a heater expect -1.
        QTest::newRow("first daughter heater") << "STAT:SYS:CAT:DEV:DB6.T1:TEMP:DEV:DB2.H1:HTR:DEV:DB1.H1:HTR"
                                               << QStringList{"DB6.T1:TEMP", "DB2.H1:HTR", "DB1.H1:HTR"} << QString()
                                               << QString() << 1;
    }
    // The catalogue split into entries, the head dropped; the level meter
    // and auxiliary card taken from the last entries that name them, the
    // daughter-board pair from the first heater.
    void catalogue()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, entries);
        QFETCH(QString, level);
        QFETCH(QString, aux);
        QFETCH(int, pair);
        const QStringList found = VNVarnix::splitCatalogue(reply);
        QCOMPARE(found, entries);
        QCOMPARE(VNVarnix::lastEntryWith(found, ":LVL"), level);
        QCOMPARE(VNVarnix::lastEntryWith(found, ":AUX"), aux);
        // QString equality treats a null and an empty string as the same, so the comparisons above
        // can't tell them apart. A missing card must come back null.
        QCOMPARE(VNVarnix::lastEntryWith(found, ":LVL").isNull(), level.isNull());
        QCOMPARE(VNVarnix::daughterPair(found), pair);
    }

    void replyStatus_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("status");
        QTest::newRow("valid") << "STAT:SET:DEV:MB0.H1:HTR:VLIM:20:VALID" << "VALID";
        // VALID comes later in the text and is also contained in INVALID, yet INVALID must win:
        // rank decides, not position.
        QTest::newRow("invalid beside valid") << "STAT:SET:DEV:X:INVALID:VALID" << "INVALID";
        QTest::newRow("not available ranks last") << "STAT:DEV:X:INVALID:N/A" << "N/A";
        QTest::newRow("denied after not found") << "NOT_FOUND:DENIED" << "DENIED";
        QTest::newRow("unknown") << "STAT:READ:UNKNOWN" << "UNKNOWN";
        QTest::newRow("value only") << "STAT:SYS:TIME:12:30:00" << "VALID";
        QTest::newRow("lower case is no token") << "invalid" << "VALID";
    }
    // A reply ranks as the last failure token it holds, in the tokens' order.
    void replyStatus()
    {
        QFETCH(QString, reply);
        QFETCH(QString, status);
        QCOMPARE(VNVarnix::replyStatus(reply), status);
    }

    void cardDirs_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("dir");
        QTest::newRow("DB8.T1") << "DB8.T1" << "/hw/atmel_spi.1/spi1.9/";
        QTest::newRow("MB1.T1") << "MB1.T1" << "/hw/atmel_spi.1/spi1.1/";
        QTest::newRow("MB0.H1 with type") << "MB0.H1:HTR" << "/hw/atmel_spi.1/spi1.0/";
        QTest::newRow("DB1.H1") << "DB1.H1" << "/hw/atmel_spi.1/spi1.2/";
        QTest::newRow("no card") << "GRPZ" << "/hw/atmel_spi.1/";
        // Both keys add their directory, so a uid naming two cards gives a nested path.
        QTest::newRow("two keys") << "MB0DB8" << "/hw/atmel_spi.1/spi1.0/spi1.9/";
        QTest::newRow("dots") << "../DB2" << "/hw/atmel_spi.1/spi1.3/";
    }
    void cardDirs()
    {
        QFETCH(QString, uid);
        QFETCH(QString, dir);
        QCOMPARE(VNVarnix::cardDir("/hw/atmel_spi.1/", uid), dir);
    }

    void registerPairs_data()
    {
        QTest::addColumn<quint16>("high");
        QTest::addColumn<quint16>("low");
        QTest::addColumn<double>("amperes");
        QTest::newRow("60 A/min") << quint16(0x0393) << quint16(0x8700) << 60.0;
        // 0xEA60 is 60000, or 0.06 after the division. Its top bit is set, so the low word must be
        // joined unsigned; sign extension would make the pair negative.
        QTest::newRow("0.06 A/min") << quint16(0x0000) << quint16(0xEA60) << 0.06;
        // 0xFF676980 is -10000000 as a signed 32-bit number, which gives -10.0.
        QTest::newRow("-10 A") << quint16(0xFF67) << quint16(0x6980) << -10.0;
        QTest::newRow("-62.5 A") << quint16(0xFC46) << quint16(0x5360) << -62.5;
        QTest::newRow("62.5 A") << quint16(0x03B9) << quint16(0xACA0) << 62.5;
    }
    // Pairs read high word first, as signed 32-bit millionths.
    void registerPairs()
    {
        QFETCH(quint16, high);
        QFETCH(quint16, low);
        QFETCH(double, amperes);
        QCOMPARE(VNVarnix::signedPair(high, low) / 1000000.0, amperes);
        // The cast comes before the shift because a quint16 is promoted to int, and 0xFF67 shifted
        // by 16 would not fit a signed int.
        QCOMPARE(VNVarnix::signedPair((quint32(high) << 16) | low), VNVarnix::signedPair(high, low));
    }

    void dampingToInductance_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<double>("henries");
        // Inductance falls as the register rises, and not linearly: from 10000 down to 9950 it
        // gains 0.9 H, over the next 50 counts 9 H.
        QTest::newRow("9950") << 9950 << 1.0;
        QTest::newRow("9900") << 9900 << 10.0;
        QTest::newRow("10000") << 10000 << 0.1;
        QTest::newRow("100") << 100 << 1000.0;
        // 999.06 is 0.06 H from the 999 H set, inside the 0.1 H limit.
        QTest::newRow("102 (999 H set)") << 102 << 999.06;
    }
    // The damping register the supply writes for an inductance reads back
    // as it (the two-sided 0.1 H check of the log-in test's 999 H).
    void dampingToInductance()
    {
        QFETCH(int, reg);
        QFETCH(double, henries);
        QVERIFY2(std::fabs(convertDampVoltToInd(quint16(reg)) - henries) < 0.01,
                 qPrintable(QString::number(convertDampVoltToInd(quint16(reg)))));
    }

    void numbers()
    {
        QCOMPARE(VNVarnix::number(60.0), QString("60"));
        QCOMPARE(VNVarnix::number(-62.5), QString("-62.5"));
        // Six significant digits are kept, and trailing zeros are dropped, as 60.0 giving "60"
        // shows.
        QCOMPARE(VNVarnix::number(28.284271247), QString("28.2843"));
        // Text without a number gives NaN and not 0, so it can't be mistaken for a reading of
        // zero.
        QVERIFY(std::isnan(VNVarnix::valueOf("N/A")));
        QCOMPARE(VNVarnix::valueOf("62.5000A"), 62.5);
    }
};

// The .moc include below has to stay, because a Q_OBJECT class defined in a source file needs its
// generated meta-object code compiled in with it.
VN_TEST(tst_VarnixHelpers)
#include "tst_VarnixHelpers.moc"
