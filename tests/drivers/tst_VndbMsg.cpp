// The daughter-board frame library: CRC, the message catalogue built and
// parsed back, and the order in which a bad frame is judged.
#include "testmain.h"
#include "vndbMsg.h"

#include <QtTest>
#include <functional>
#include <vector>

namespace {

using Frame = std::vector<u8>;

// One expected payload value, checked twice: big-endian after the build and in host order after
// the parse. Both readers return a zero-extended u32, so a negative value is written as the bit
// pattern of its own width: -40 in two bytes is 0xFFD8, not 0xFFFFFFD8.
struct Field {
    int offset; // payload offset
    int size;   // 1, 2 or 4
    u32 value;
};

// One message with its builder and parser. The length is that of the whole frame: 9 header bytes,
// the payload and 2 CRC bytes, so 11 means an empty payload. The field list may name only some of
// the payload; bytes it leaves out are not compared.
struct CatalogueRow {
    const char* name;
    u16 type;
    int length;
    // Takes only the output buffer; a lambda fixes the other arguments, so one test body can drive
    // builders with different signatures.
    std::function<int(u8*)> build;
    std::function<int(u8*, u16)> parse;
    std::vector<Field> fields;
};

// Reads a multi-byte field as the machine stores it, so it gives the expected value only after the
// parser has converted the frame in place.
u32 hostField(const u8* payload, const Field& f)
{
    if (f.size == 4)
        return vndbMsg_hostU32(payload + f.offset);
    if (f.size == 2)
        return vndbMsg_hostU16(payload + f.offset);
    return payload[f.offset];
}

// Reads the same field before parsing, independently of the machine's byte order.
u32 wireField(const u8* payload, const Field& f)
{
    u32 v = 0;
    // The most significant byte comes first: the bytes 01 02 03 04 take v through 0x01, 0x0102 and
    // 0x010203 to 0x01020304.
    for (int i = 0; i < f.size; ++i)
        v = (v << 8) | payload[f.offset + i];
    return v;
}

// The table is built once, on the first call, and both the data function and the test index this
// same vector, so a row number means the same message in each.
const std::vector<CatalogueRow>& catalogue()
{
    // These inputs are static so that the lambdas below can use them without a capture and they
    // stay alive as long as the table.
    static const vndbMsg_femtoV2 femto = {1000, 2000, 30, 40, 5, 0x01020304, 7, 8, 9, 10, 11, 12};
    static const vndbMsg_htrPlus hp = {500000, 250000, -3, 77, 1234, 2, 0x40, 9, 0xDEADBEEF, 6};
    // The first four values share the first payload byte: 0x15 shifted left by 3 is 0xA8, and the
    // bits 101 below it make the expected 0xAD. The rest start at offset 2, after the 0x80 that
    // marks a configuration record.
    static const vndbMsg_auxConfig auxCfg = {1, 0, 1, 0x15, 12, 0x0102, 300, 400, 123456};
    // The two arrays go out interleaved, four bytes per index: 1 and 5 at offsets 0 and 2, and so
    // on up to 4 and 8 at offsets 12 and 14.
    static const vndbMsg_htrS4 s4 = {{1, 2, 3, 4}, {5, 6, 7, 8}, 9, 10, 3, 0x11223344, 12, 13, 14, 15};
    // The array has nine bytes with its terminator, but the row passes 8, so the terminator is not
    // sent: 11 + 8 gives the frame length 19.
    static const u8 text[] = "S0abcdef";
    static const std::vector<CatalogueRow> rows = {
        {"id cmd", 1, 11, vndbMsg_buildIDCmd, vndbMsg_parseIDCmd, {}},
        {"id reply", 1, 25, [](u8* d) { return vndbMsg_buildIDReply(d, 4, 2, 9, 3, 7, 0xA1B2C3D4, 4242, 5); },
         vndbMsg_parseIDReply, {{0, 1, 4}, {1, 1, 2}, {2, 1, 9}, {3, 1, 3}, {4, 1, 7}, {5, 4, 0xA1B2C3D4}, {9, 4, 4242}, {13, 1, 5}}},
        {"cal cmd", 2, 20, [](u8* d) { return vndbMsg_buildCalCmd(d, 1700000000, 77, 3); }, vndbMsg_parseCalCmd,
         {{0, 4, 1700000000}, {4, 4, 77}, {8, 1, 3}}},
        {"cal reply", 2, 11, vndbMsg_buildCalReply, vndbMsg_parseCalReply, {}},
        {"board text cmd", 3, 19, [](u8* d) { return vndbMsg_buildBoardTextCmd(d, text, 8); }, vndbMsg_parseBoardTextCmd,
         {{0, 1, 'S'}, {1, 1, '0'}, {7, 1, 'f'}}},
        {"board text reply", 3, 11, vndbMsg_buildBoardTextReply, vndbMsg_parseBoardTextReply, {}},
        {"temp conf", 17, 18, [](u8* d) { return vndbMsg_buildTempSensorConfCmd(d, 1, 2, 100000, 10); },
         vndbMsg_parseTempSensorConfCmd, {{0, 1, 1}, {1, 1, 2}, {2, 4, 100000}, {6, 1, 10}}},
        {"tps conf", 17, 18, [](u8* d) { return vndbMsg_buildTPSConfCmd(d, 0, 0, 0, 200); }, vndbMsg_parseTPSConfCmd,
         {{6, 1, 200}}},
        {"femto conf", 17, 18, [](u8* d) { return vndbMsg_buildFemtoConfCmd(d, 0, 0, 0x01000000, 0); },
         vndbMsg_parseFemtoConfCmd, {{2, 4, 0x01000000}}},
        {"pressure conf", 17, 18, [](u8* d) { return vndbMsg_buildPressureConfCmd(d, 3, 4, 0, 9); },
         vndbMsg_parsePressureConfCmd, {{0, 1, 3}, {1, 1, 4}, {6, 1, 9}}},
        {"pressure conf reply", 17, 11, vndbMsg_buildPressureConfReply, vndbMsg_parsePressureConfReply, {}},
        {"temp data", 16, 28, [](u8* d) { return vndbMsg_buildTempSensorDataReply(d, 123456, 1500, -40, 99, 2, 0x40000001); },
         vndbMsg_parseTempSensorDataReply,
         {{0, 4, 123456}, {4, 2, 1500}, {6, 2, 0xFFD8}, {8, 4, 99}, {12, 1, 2}, {13, 4, 0x40000001}}},
        {"tps data", 16, 28, [](u8* d) { return vndbMsg_buildTPSDataReply(d, 7, 8, 9, 10, 11, 12); }, vndbMsg_parseTPSDataReply,
         {{0, 4, 7}, {13, 4, 12}}},
        {"femto data", 16, 28, [](u8* d) { return vndbMsg_buildFemtoDataReply(d, 7, 8, 0, 10, 11, 12); },
         vndbMsg_parseFemtoDataReply, {{4, 2, 8}}},
        {"pressure data", 16, 28, [](u8* d) { return vndbMsg_buildPressureDataReply(d, 70000, 8, 9, 10, 11, 12); },
         vndbMsg_parsePressureDataReply, {{0, 4, 70000}}},
        {"femto data v2", 16, 44, [](u8* d) { return vndbMsg_buildFemtoDDR_v2(d, &femto); }, vndbMsg_parseFemtoDDR_v2,
         {{0, 4, 1000}, {4, 4, 2000}, {8, 2, 30}, {10, 4, 40}, {14, 1, 5}, {15, 4, 0x01020304}, {19, 4, 7}, {23, 4, 8},
          {27, 2, 9}, {29, 2, 10}, {31, 1, 11}, {32, 1, 12}}},
        {"heater data", 48, 32, [](u8* d) { return vndbMsg_buildHtrDataReply(d, 1000000, 20000, -5, 300, 1, 2, 3); },
         vndbMsg_parseHtrDataReply, {{0, 4, 1000000}, {4, 4, 20000}, {8, 2, 0xFFFB}, {10, 2, 300}, {12, 4, 1}, {16, 1, 2}, {17, 4, 3}}},
        {"heater-plus data", 48, 40, [](u8* d) { return vndbMsg_buildHtrPlusDDR(d, &hp); }, vndbMsg_parseHtrPlusDDR,
         {{0, 4, 500000}, {4, 4, 250000}, {8, 2, 0xFFFD}, {10, 2, 77}, {12, 4, 1234}, {16, 1, 2}, {17, 4, 0x40}, {21, 2, 9},
          {23, 4, 0xDEADBEEF}, {27, 2, 6}}},
        {"level data", 32, 24, [](u8* d) { return vndbMsg_buildLvlDataReply(d, 4321, 8765, 1, 2); }, vndbMsg_parseLvlDataReply,
         {{0, 4, 4321}, {4, 4, 8765}, {8, 1, 1}, {9, 4, 2}}},
        {"level helium conf", 33, 23, [](u8* d) { return vndbMsg_buildLvlHeliumConfCmd(d, 1, 2, 3, 4, 5, 500); },
         vndbMsg_parseLvlHeliumConfCmd, {{0, 2, 1}, {2, 2, 2}, {4, 2, 3}, {6, 2, 4}, {8, 2, 5}, {10, 2, 500}}},
        {"level nitrogen conf", 34, 13, [](u8* d) { return vndbMsg_buildLvlNitrogenConfCmd(d, 65535); },
         vndbMsg_parseLvlNitrogenConfCmd, {{0, 2, 65535}}},
        {"level reset trips", 35, 11, vndbMsg_buildLvlResetTripsCmd, vndbMsg_parseLvlResetTripsCmd, {}},
        {"aux v1 data", 64, 17, [](u8* d) { return vndbMsg_buildAuxDataReply(d, 0xA5, 1, 7); }, vndbMsg_parseAuxDataReply,
         {{0, 1, 0xA5}, {1, 1, 1}, {2, 4, 7}}},
        {"aux v2 data", 64, 21,
         [](u8* d) {
             // This payload has a builder of its own, so the frame is assembled in two steps. The
             // size must be the frame length less 11, here 21 - 11 = 10, and p has to live until
             // the outer call has copied it.
             u8 p[10];
             return vndbMsg_buildAnyMsg(d, 21, 64, vndbMsg_buildAuxDataReplyV2Payload(p, 1, 2, 300, 65535, 9), 10);
         },
         vndbMsg_parseAuxDataReplyV2, {{2, 2, 300}, {4, 2, 65535}, {6, 4, 9}}},
        {"aux v4 data", 64, 25,
         [](u8* d) {
             // The two values at offsets 2 and 6 take four bytes each here, not two as in the v2
             // row, which brings the payload to 14 bytes. The value -100 is expected as
             // 0xFFFFFF9C.
             u8 p[14];
             return vndbMsg_buildAnyMsg(d, 25, 64, vndbMsg_buildAuxDDRV4Payload(p, 1, 2, -100, 200000, 9), 14);
         },
         vndbMsg_parseAuxDDRV4Reply, {{2, 4, u32(-100)}, {6, 4, 200000}, {10, 4, 9}}},
        {"aux v5 data", 64, 26,
         [](u8* d) {
             // This has the same type and length as the configuration row below; the byte at
             // payload offset 1 tells them apart, 5 here and 0x80 there.
             u8 p[15];
             return vndbMsg_buildAnyMsg(d, 26, 64, vndbMsg_buildAuxDDRV5DataPayload(p, 1, 5, -7, 8, 9, 0x3C), 15);
         },
         vndbMsg_parseAuxDDRV5DataReply, {{1, 1, 5}, {2, 4, u32(-7)}, {6, 4, 8}, {10, 4, 9}, {14, 1, 0x3C}}},
        {"aux v5 config", 64, 26,
         [](u8* d) {
             u8 p[15];
             return vndbMsg_buildAnyMsg(d, 26, 64, vndbMsg_buildAuxDDRV5ConfigPayload(p, &auxCfg), 15);
         },
         vndbMsg_parseAuxDDRV5ConfigReply,
         {{0, 1, 0xAD}, {1, 1, 0x80}, {2, 1, 12}, {3, 2, 0x0102}, {5, 2, 300}, {7, 2, 400}, {9, 4, 123456}}},
        {"stepper move v1", 66, 16, [](u8* d) { return vndbMsg_buildSMMoveRelV1Cmd(d, -250, 1); },
         vndbMsg_parseSMMoveRelativeV1Cmd, {{0, 4, u32(-250)}, {4, 1, 1}}},
        {"switch heater data", 96, 42, [](u8* d) { return vndbMsg_buildHtrS4DDR(d, &s4); }, vndbMsg_parseHtrS4DDR,
         {{0, 2, 1}, {2, 2, 5}, {12, 2, 4}, {14, 2, 8}, {16, 2, 9}, {18, 2, 10}, {20, 1, 3}, {21, 4, 0x11223344},
          {25, 2, 12}, {27, 2, 13}, {29, 1, 14}, {30, 1, 15}}},
        {"word msg", 52, 13, [](u8* d) { return vndbMsg_buildWordMsg(d, 13, 52, 0xBEEF); },
         [](u8* f, u16 l) { return vndbMsg_parseWordMsg(f, l, 52); }, {{0, 2, 0xBEEF}}},
        {"dword msg", 4, 15, [](u8* d) { return vndbMsg_buildDwordMsg(d, 15, 4, u32(-5)); },
         [](u8* f, u16 l) { return vndbMsg_parseDwordMsg(f, l, 4); }, {{0, 4, u32(-5)}}},
    };
    return rows;
}

// A frame with any payload and a correct CRC, built by hand.
Frame wireFrame(const std::vector<u8>& head, u16 totalLength)
{
    // Bytes not given by head stay zero. The head must fit in front of the CRC, that is in
    // totalLength - 2 bytes. The length field comes from head and not from totalLength, which lets
    // a caller build a frame whose length field disagrees with its size.
    Frame f(totalLength, 0);
    std::copy(head.begin(), head.end(), f.begin());
    // The CRC covers everything before it, header included, and is stored high byte first.
    u16 crc = vndbMsg_crc16(0, f.data(), totalLength - 2);
    f[totalLength - 2] = u8(crc >> 8);
    f[totalLength - 1] = u8(crc);
    return f;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without the suffix.
class tst_VndbMsg : public QObject
{
    Q_OBJECT
private slots:
    void crcVector();
    void catalogue_data();
    void catalogue();
    void validationOrder_data();
    void validationOrder();
    void buildAnyMsgBounds();
    void interfaceVersionZeroReadsAsOne();
    void auxV5RecordKinds_data();
    void auxV5RecordKinds();
    void ageUpdateKeepsFrameValid();
    void texts();
};

// Pins the CRC variant with the usual check string: 0xBB3D is the published result of CRC-16/ARC,
// which starts from 0. The length 9 leaves out the string's terminator.
void tst_VndbMsg::crcVector()
{
    const char* digits = "123456789";
    QCOMPARE(vndbMsg_crc16(0, reinterpret_cast<const u8*>(digits), 9), u16(0xBB3D));
}

// Passes only the row number, as the builders and parsers are no types for a test column. The
// leading :: is needed because the member function of the same name hides the table function.
void tst_VndbMsg::catalogue_data()
{
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < ::catalogue().size(); ++i)
        QTest::newRow(::catalogue()[i].name) << int(i);
}

// Takes one message through build, wire check, parse and host check on the same buffer. The order
// matters, since parsing overwrites the big-endian bytes that the wire check reads.
void tst_VndbMsg::catalogue()
{
    QFETCH(int, row);
    const CatalogueRow& r = ::catalogue()[size_t(row)];
    // Must be larger than the longest row, 44 bytes, because the byte just after the frame is read
    // too.
    u8 buf[80];
    // A known filler makes a write past the end visible: the byte at r.length must still be 0xEE
    // after the build.
    memset(buf, 0xEE, sizeof buf);
    QCOMPARE(r.build(buf), 0);
    // Wire order: preamble, length, version, type, fields big-endian.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 4).toHex(), QByteArray("cafeace5"));
    QCOMPARE(int((buf[4] << 8) | buf[5]), r.length);
    QCOMPARE(int(buf[6]), 1);
    QCOMPARE(u16((buf[7] << 8) | buf[8]), r.type);
    QCOMPARE(buf[r.length], u8(0xEE)); // nothing beyond the frame
    for (const Field& f : r.fields)
        QCOMPARE(wireField(buf + 9, f), f.value);

    // The parser converts the header as well as the payload, so preamble, length and type are read
    // again below in host order.
    QCOMPARE(r.parse(buf, u16(r.length)), 0);
    QCOMPARE(vndbMsg_hostU32(buf), 0xCAFEACE5u);
    QCOMPARE(int(vndbMsg_hostU16(buf + 4)), r.length);
    QCOMPARE(vndbMsg_hostU16(buf + 7), r.type);
    for (const Field& f : r.fields)
        QCOMPARE(hostField(buf + 9, f), f.value);

    // One byte short of the catalogue length is refused before anything else.
    u8 again[80];
    // A fresh build is needed because buf is now in host order and no longer a valid wire frame.
    QCOMPARE(r.build(again), 0);
    // Frames of 11 bytes are left out: they have no payload byte to lose. The check asks only for
    // a negative result; the exact codes are pinned in validationOrder.
    if (r.length > 11)
        QVERIFY(r.parse(again, u16(r.length - 1)) < 0);
}

// Each row shows which check speaks first. The frames show the order CRC (-2), preamble (-3),
// length field (-4), version (-5), type (-6), with the length argument (-1) and then the null
// pointer (-7) judged before the content.
void tst_VndbMsg::validationOrder_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("parser"); // null (type given), word (13 bytes), text (any length, type 3)
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("result");

    auto bytes = [](const Frame& f) { return QByteArray(reinterpret_cast<const char*>(f.data()), int(f.size())); };
    // The smallest frame: 9 header bytes with length 11, version 1 and type 3, then the CRC.
    Frame good = wireFrame({0xCA, 0xFE, 0xAC, 0xE5, 0, 11, 1, 0, 3}, 11);
    Frame badCrcAndPreamble = good;
    badCrcAndPreamble[0] = 0x00;
    // Byte 10 is the low CRC byte. With the preamble broken too, the result -2 instead of -3
    // proves that the CRC is judged first.
    badCrcAndPreamble[10] ^= 1;
    QTest::newRow("valid") << bytes(good) << 11 << "null" << 3 << 0;
    QTest::newRow("bad CRC beats bad preamble") << bytes(badCrcAndPreamble) << 11 << "null" << 3 << -2;
    // The CRC is computed over the wrong preamble and therefore matches, which is the only way to
    // get as far as the preamble check.
    QTest::newRow("bad preamble, CRC over it")
        << bytes(wireFrame({0xCA, 0xFE, 0xAC, 0xE6, 0, 11, 1, 0, 3}, 11)) << 11 << "null" << 3 << -3;
    // The field says 12 while the frame and the length argument are 11.
    QTest::newRow("length field differs")
        << bytes(wireFrame({0xCA, 0xFE, 0xAC, 0xE5, 0, 12, 1, 0, 3}, 11)) << 11 << "null" << 3 << -4;
    QTest::newRow("version 2") << bytes(wireFrame({0xCA, 0xFE, 0xAC, 0xE5, 0, 11, 2, 0, 3}, 11)) << 11 << "null" << 3
                               << -5;
    // The frame itself is valid; only the type the caller asks for differs, 4 against 3.
    QTest::newRow("other type") << bytes(good) << 11 << "null" << 4 << -6;
    // The word parser wants exactly 13 bytes, so 11 fails on length although the frame is sound.
    QTest::newRow("other expected length") << bytes(good) << 11 << "word" << 3 << -1;
    QTest::newRow("any length accepted") << bytes(good) << 11 << "text" << 3 << 0;
    // This row and the next use a null frame with lengths just outside the accepted 11 to 71. They
    // get -1, not -7, so the range is tested before the pointer.
    QTest::newRow("length 10 before null check") << QByteArray() << 10 << "text" << 3 << -1;
    QTest::newRow("length 72 before null check") << QByteArray() << 72 << "text" << 3 << -1;
    QTest::newRow("length 11, null frame") << QByteArray() << 11 << "text" << 3 << -7;
    // The upper limit itself is accepted: 71 bytes carry 60 bytes of text.
    QTest::newRow("71 bytes") << bytes(wireFrame({0xCA, 0xFE, 0xAC, 0xE5, 0, 71, 1, 0, 3}, 71)) << 71 << "text" << 3
                              << 0;
}

void tst_VndbMsg::validationOrder()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, length);
    QFETCH(QString, parser);
    QFETCH(int, type);
    QFETCH(int, result);
    // The data() of an empty QByteArray is not a null pointer, so null has to be passed
    // explicitly. For the other rows the non-const data() gives the parser a private copy to
    // convert in place.
    u8* data = frame.isEmpty() ? nullptr : reinterpret_cast<u8*>(frame.data());
    if (parser == "null")
        QCOMPARE(vndbMsg_parseNullMsg(data, u16(length), u16(type)), result);
    else if (parser == "word")
        QCOMPARE(vndbMsg_parseWordMsg(data, u16(length), u16(type)), result);
    else
        QCOMPARE(vndbMsg_parseBoardTextCmd(data, u16(length)), result);
}

// Checks the generic builder at its limits: the frame length must be the payload size plus 11, and
// a null pointer is refused unless there is no payload to copy.
void tst_VndbMsg::buildAnyMsgBounds()
{
    u8 buf[80];
    QCOMPARE(vndbMsg_buildAnyMsg(buf, 11, 9, nullptr, 0), 0);
    QCOMPARE(vndbMsg_parseNullMsg(buf, 11, 9), 0);
    // The length is wrong as well, 20 instead of 12, yet the result is -7: pointers are checked
    // before lengths.
    QCOMPARE(vndbMsg_buildAnyMsg(buf, 20, 9, nullptr, 1), -7);
    QCOMPARE(vndbMsg_buildAnyMsg(nullptr, 20, 9, buf, 1), -7);
    // An 11-byte frame has no room for one payload byte; the next line needs 12. The source at buf
    // + 40 lies clear of the frame being written.
    QCOMPARE(vndbMsg_buildAnyMsg(buf, 11, 9, buf + 40, 1), -1);
    QCOMPARE(vndbMsg_buildAnyMsg(buf, 12, 9, buf + 40, 1), 0);
    // Only the caller's buffer bounds a frame.
    std::vector<u8> big(100), payload(80, 0x55);
    // Building has no upper limit of 71: 80 + 11 = 91 bytes succeed here, and the text parser then
    // refuses the same frame by its length.
    QCOMPARE(vndbMsg_buildAnyMsg(big.data(), 91, 3, payload.data(), 80), 0);
    QCOMPARE(vndbMsg_parseBoardTextCmd(big.data(), 91), -1);

    // The word-field update stays inside the payload.
    QCOMPARE(vndbMsg_buildWordMsg(buf, 13, 5, 1), 0);
    // The payload is bytes 9 and 10, room for one word at position 0. Position 1 would reach into
    // the CRC at bytes 11 and 12.
    QCOMPARE(vndbMsg_updatePayloadWordField(buf, 13, 0x1234, 1), -1);
    // A length of 10 is less than the 11 bytes that every frame needs.
    QCOMPARE(vndbMsg_updatePayloadWordField(buf, 10, 0x1234, 0), -1);
    QCOMPARE(vndbMsg_updatePayloadWordField(nullptr, 13, 0x1234, 0), -7);
    QCOMPARE(vndbMsg_updatePayloadWordField(buf, 13, 0x1234, 0), 0);
    // The parser accepts the frame only if the update also renewed the CRC, as the word changed
    // from 1 to 0x1234.
    QCOMPARE(vndbMsg_parseWordMsg(buf, 13, 5), 0);
    QCOMPARE(vndbMsg_hostU16(buf + 9), u16(0x1234));
}

// Version 1 has a special form on the wire: the builder writes it as 0 and the parser turns 0 back
// into 1 in the buffer. Version 2 comes back as 2, and the catalogue shows 3 going out unchanged.
void tst_VndbMsg::interfaceVersionZeroReadsAsOne()
{
    u8 buf[25];
    QCOMPARE(vndbMsg_buildIDReply(buf, 1, 1, 0, 1, 0, 0, 0, 0), 0);
    QCOMPARE(int(buf[9 + 3]), 0); // version 1 goes out as 0
    QCOMPARE(vndbMsg_parseIDReply(buf, 25), 0);
    QCOMPARE(int(buf[9 + 3]), 1);
    QCOMPARE(vndbMsg_buildIDReply(buf, 1, 1, 0, 2, 0, 0, 0, 0), 0);
    QCOMPARE(vndbMsg_parseIDReply(buf, 25), 0);
    QCOMPARE(int(buf[9 + 3]), 2);
}

void tst_VndbMsg::auxV5RecordKinds_data()
{
    QTest::addColumn<int>("byte1");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("mode");
    QTest::newRow("configuration") << 0x80 << 1 << 0x80;
    QTest::newRow("data, mode 5") << 0x05 << 0 << 5;
}

// The combined parser tells the record kind by its result: 1 for configuration, 0 for data,
// negative for an error. A caller must therefore not take every nonzero result as a failure.
void tst_VndbMsg::auxV5RecordKinds()
{
    QFETCH(int, byte1);
    QFETCH(int, result);
    QFETCH(int, mode);
    // Only the second byte selects the kind; elements not listed are zero. It lands at buf[10],
    // one past the 9 header bytes.
    u8 payload[15] = {0, u8(byte1), 0, 0, 1, 0};
    u8 buf[26];
    QCOMPARE(vndbMsg_buildAnyMsg(buf, 26, 64, payload, 15), 0);
    QCOMPARE(vndbMsg_parseAuxDDRV5Reply(buf, 26), result);
    QCOMPARE(int(buf[10]), mode);
    // A bad frame reports its error, whichever record it claims to be.
    QCOMPARE(vndbMsg_buildAnyMsg(buf, 26, 64, payload, 15), 0);
    // Inverts the low CRC byte of a freshly built frame, so the result must be -2 for both kinds,
    // not 0 or 1.
    buf[25] ^= 0xFF;
    QCOMPARE(vndbMsg_parseAuxDDRV5Reply(buf, 26), -2);
}

// Checks that a finished frame can have one word changed without being rebuilt: the other bytes
// stay as they were and the CRC is renewed.
void tst_VndbMsg::ageUpdateKeepsFrameValid()
{
    u8 buf[28], before[28];
    QCOMPARE(vndbMsg_buildTempSensorDataReply(buf, 1, 40, 2, 3, 4, 5), 0);
    memcpy(before, buf, sizeof buf);
    QCOMPARE(vndbMsg_updateTempSensorDataReply(buf, 0x0102), 0);
    // Compares everything before the CRC at bytes 26 and 27, except the updated word: payload
    // offset 4 is frame byte 9 + 4 = 13.
    for (int i = 0; i < 26; ++i) {
        if (i == 13 || i == 14)
            continue;
        QCOMPARE(buf[i], before[i]);
    }
    QCOMPARE(int(buf[13]), 1);
    QCOMPARE(int(buf[14]), 2);
    // The CRC is bound to differ: a 16-bit CRC detects any change confined to 16 adjacent bits,
    // and here 40 became 0x0102.
    QVERIFY(memcmp(buf + 26, before + 26, 2) != 0);
    QCOMPARE(vndbMsg_parseTempSensorDataReply(buf, 28), 0);
    QCOMPARE(vndbMsg_hostU16(buf + 9 + 4), u16(0x0102));

    vndbMsg_femtoV2 f = {};
    u8 v2[44];
    QCOMPARE(vndbMsg_buildFemtoDDR_v2(v2, &f), 0);
    // In this layout the updated word sits at payload offset 8, after two four-byte fields, and
    // not at 4 as above.
    QCOMPARE(vndbMsg_updateFemtoDDR_v2(v2, 999), 0);
    QCOMPARE(vndbMsg_parseFemtoDDR_v2(v2, 44), 0);
    QCOMPARE(vndbMsg_hostU16(v2 + 9 + 8), u16(999));
}

// Probes the edges of the known codes: 1 and -9 lie on either side of 0 to -8, and board type 12
// follows the known 11. The QByteArray wrapping makes the comparison one of text, not of pointers.
void tst_VndbMsg::texts()
{
    QCOMPARE(QByteArray(vndbMsg_decodeMsgErrCode(0)), QByteArray("No error"));
    QCOMPARE(QByteArray(vndbMsg_decodeMsgErrCode(-2)), QByteArray("CRC error"));
    QCOMPARE(QByteArray(vndbMsg_decodeMsgErrCode(-8)), QByteArray("Invalid data"));
    QCOMPARE(QByteArray(vndbMsg_decodeMsgErrCode(-9)), QByteArray("Error code not recognised"));
    QCOMPARE(QByteArray(vndbMsg_decodeMsgErrCode(1)), QByteArray("Error code not recognised"));
    QCOMPARE(QByteArray(vndbMsg_decodeBoardType(6)), QByteArray("TempPressure Sensor"));
    QCOMPARE(QByteArray(vndbMsg_decodeBoardType(11)), QByteArray("HeaterS4"));
    QCOMPARE(QByteArray(vndbMsg_decodeBoardType(12)), QByteArray("<unrecognised board type>"));
}

VN_TEST(tst_VndbMsg)
#include "tst_VndbMsg.moc"
