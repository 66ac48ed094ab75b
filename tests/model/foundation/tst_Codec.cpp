/*
 * Checks a text codec that is UTF-8 except for a few characters: small mu travels as the single
 * byte B5 and omega as the letter R. The whole-text calls keep no state, while the stream calls
 * pass one ConverterState from piece to piece, which carries a split character, the count of
 * invalid ones and whether the byte-order mark has been dealt with. Data tables feed most of the
 * tests, and a final round trip ties both ways of converting and both directions together. Inputs
 * are built from raw code units and hex bytes, so malformed text can be written down exactly.
 */
#include "testmain.h"

#include "VNUTFCodec.h"

#include <QTest>

namespace {

// Takes UTF-16 code units one by one, so lone surrogates and non-characters get into the string
// unaltered, which a string literal would not allow.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// The decoder's replacement for invalid input. Being a QString, it lets the expected texts be
// joined with + and plain literals.
const QString kFFFD = QString(QChar(QChar::ReplacementCharacter));

} // namespace

class tst_Codec : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void encodeStream_data();
    void encodeStream();
    void decodeStream_data();
    void decodeStream();
    void convertInvalidToNull();
    void roundTrip_data();
    void roundTrip();
    void identityAndHelpers();
};

// Whole-text encoding (no state).
void tst_Codec::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ascii") << QStringLiteral("4.2K") << QByteArray("4.2K");
    // A lone B5 can never begin a character in UTF-8, so the decoder can tell it from the micro
    // sign, which keeps its regular form C2 B5.
    QTest::newRow("small mu is one byte") << units({0x03BC}) << bytes("b5");
    QTest::newRow("micro sign is two bytes") << units({0x00B5}) << bytes("c2b5");
    // This goes one way only: a decoded R stays R, so omega does not survive a round trip.
    QTest::newRow("omega is R") << units({'1', 0x03A9}) << QByteArray("1R");
    QTest::newRow("two-byte limits") << units({0x0080, 0x07FF}) << bytes("c280dfbf");
    QTest::newRow("euro") << units({0x20AC}) << bytes("e282ac");
    QTest::newRow("three-byte limits") << units({0x0800, 0xFFFD}) << bytes("e0a080efbfbd");
    // D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
    QTest::newRow("surrogate pair") << units({0xD83D, 0xDE00}) << bytes("f09f9880");
    QTest::newRow("largest code point") << units({0xDBFF, 0xDFFD}) << bytes("f48fbfbd");
    QTest::newRow("lone low surrogate") << units({'a', 0xDC00, 'b'}) << QByteArray("a?b");
    // Only the lone surrogate is replaced. The unit after it is looked at afresh, so a letter, a
    // mu or a complete pair behind it is not lost.
    QTest::newRow("high surrogate then letter keeps the letter") << units({0xD800, 'A'}) << QByteArray("?A");
    QTest::newRow("high surrogate then mu") << units({0xD800, 0x03BC}) << bytes("3fb5");
    QTest::newRow("high surrogate then pair") << units({0xD800, 0xD83D, 0xDE00}) << bytes("3ff09f9880");
    QTest::newRow("high surrogate at end") << units({'x', 0xD800}) << QByteArray("x?");
    QTest::newRow("non-character FDD0") << units({0xFDD0}) << QByteArray("?");
    QTest::newRow("non-character FDEF") << units({0xFDEF}) << QByteArray("?");
    QTest::newRow("around the FDD0 block") << units({0xFDCF, 0xFDF0}) << bytes("efb78fefb7b0");
    QTest::newRow("non-character FFFE FFFF") << units({0xFFFE, 0xFFFF}) << QByteArray("??");
    // A pair forming a non-character is well-formed UTF-16 but still refused, and gives one
    // question mark for the two units.
    QTest::newRow("non-character 1FFFE") << units({0xD83F, 0xDFFE}) << QByteArray("?");
    QTest::newRow("non-character 10FFFF") << units({0xDBFF, 0xDFFF}) << QByteArray("?");
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_Codec::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    // Comparing hex text makes a failure show the differing bytes in readable form.
    QCOMPARE(VNUTFCodec::toBytes(text).toHex(' '), expected.toHex(' '));
}

// Whole-text decoding (no state).
void tst_Codec::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ascii") << QByteArray("4.2K") << QStringLiteral("4.2K");
    QTest::newRow("B5 alone is small mu") << bytes("b5") << units({0x03BC});
    QTest::newRow("C2 B5 is micro sign") << bytes("c2b5") << units({0x00B5});
    QTest::newRow("R stays R") << QByteArray("R") << QStringLiteral("R");
    QTest::newRow("euro") << bytes("e282ac") << units({0x20AC});
    QTest::newRow("four bytes to pair") << bytes("f09f9880") << units({0xD83D, 0xDE00});
    // One mark at the very start is dropped. A second one, or one after other text, is an ordinary
    // U+FEFF and is kept.
    QTest::newRow("BOM skipped") << bytes("efbbbf41") << QStringLiteral("A");
    QTest::newRow("BOM alone") << bytes("efbbbf") << QString();
    QTest::newRow("BOM after text kept") << bytes("41efbbbf") << units({'A', 0xFEFF});
    QTest::newRow("second BOM kept") << bytes("efbbbfefbbbf") << units({0xFEFF});
    QTest::newRow("broken two-byte") << bytes("c328") << kFFFD + "(";
    // After a broken sequence decoding resumes one byte after the lead: E2 gives one replacement,
    // the stray 82 a second, and 41 is read as A.
    QTest::newRow("broken three-byte resumes after lead") << bytes("e28241") << kFFFD + kFFFD + "A";
    // A sequence that has all its bytes but encodes something forbidden is replaced as a whole, so
    // it gives one replacement whatever its length.
    QTest::newRow("overlong two-byte") << bytes("c080") << kFFFD;
    QTest::newRow("overlong three-byte") << bytes("e08080") << kFFFD;
    QTest::newRow("overlong four-byte") << bytes("f08080bf") << kFFFD;
    QTest::newRow("surrogate") << bytes("eda080") << kFFFD;
    QTest::newRow("non-character FFFE") << bytes("efbfbe") << kFFFD;
    QTest::newRow("non-character FDD0") << bytes("efb790") << kFFFD;
    QTest::newRow("non-character 1FFFF") << bytes("f09fbfbf") << kFFFD;
    QTest::newRow("above 10FFFF") << bytes("f4908080") << kFFFD;
    QTest::newRow("stray continuation") << bytes("80") << kFFFD;
    QTest::newRow("invalid lead bytes") << bytes("f8ff") << kFFFD + kFFFD;
    // Without a state no later piece can complete the character, so every byte left over is
    // replaced on its own. The stream calls hold such bytes back instead.
    QTest::newRow("truncated at end") << bytes("e282") << kFFFD + kFFFD;
    QTest::newRow("truncated four-byte at end") << bytes("41f09f98") << "A" + kFFFD + kFFFD + kFFFD;
}

void tst_Codec::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(VNUTFCodec::fromBytes(input), expected);
}

// Encoding in pieces with one state; freshState false starts with the header
// already ignored.
void tst_Codec::encodeStream_data()
{
    QTest::addColumn<QList<QString>>("chunks");
    QTest::addColumn<bool>("freshState");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<int>("invalid");
    QTest::addColumn<int>("remaining");

    QTest::newRow("BOM on first call only")
        << QList<QString>{"A", "B"} << true << QList<QByteArray>{bytes("efbbbf41"), bytes("42")} << 0 << 0;
    QTest::newRow("BOM even for empty first call")
        << QList<QString>{QString(), "B"} << true << QList<QByteArray>{bytes("efbbbf"), bytes("42")} << 0 << 0;
    QTest::newRow("no BOM when header ignored")
        << QList<QString>{"A"} << false << QList<QByteArray>{bytes("41")} << 0 << 0;
    // The first call returns only the a. The high surrogate waits in the state, and the second
    // call joins it with its partner into four bytes.
    QTest::newRow("pair split across calls")
        << QList<QString>{units({'a', 0xD83D}), units({0xDE00})} << false
        << QList<QByteArray>{bytes("61"), bytes("f09f9880")} << 0 << 0;
    QTest::newRow("high surrogate carried")
        << QList<QString>{units({0xD83D})} << false << QList<QByteArray>{QByteArray()} << 0 << 1;
    // The carried surrogate turns out to be lone only when the next piece arrives, so its question
    // mark and its count of 1 belong to the second call.
    QTest::newRow("carried high then letter")
        << QList<QString>{units({0xD83D}), units({'A'})} << false
        << QList<QByteArray>{QByteArray(), bytes("3f41")} << 1 << 0;
    QTest::newRow("carried high then three-byte unit")
        << QList<QString>{units({0xD83D}), units({0x20AC})} << false
        << QList<QByteArray>{QByteArray(), bytes("3fe282ac")} << 1 << 0;
    // DC00 and FFFF in the first piece and FDD0 in the second make 3; the count runs over all
    // calls with the same state.
    QTest::newRow("invalid counts add up")
        << QList<QString>{units({0xDC00, 0xFFFF}), units({0xFDD0, 'x'})} << false
        << QList<QByteArray>{QByteArray("??"), QByteArray("?x")} << 3 << 0;
}

void tst_Codec::encodeStream()
{
    QFETCH(QList<QString>, chunks);
    QFETCH(bool, freshState);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(int, invalid);
    QFETCH(int, remaining);

    VNUTFCodec::ConverterState state(freshState ? VNUTFCodec::DefaultConversion : VNUTFCodec::IgnoreHeader);
    for (int i = 0; i < chunks.size(); ++i) {
        const QByteArray out = customCodec.convertFromUnicode(chunks[i].constData(), int(chunks[i].size()), &state);
        QCOMPARE(out.toHex(' '), expected[i].toHex(' '));
        // The flag is set after the first call, even an empty one, which is what keeps the mark
        // from being written again.
        QVERIFY(state.flags & VNUTFCodec::IgnoreHeader);
    }
    QCOMPARE(state.invalidChars, invalid);
    QCOMPARE(state.remainingChars, remaining);
}

// Decoding in pieces with one fresh state.
void tst_Codec::decodeStream_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QString>>("expected");
    QTest::addColumn<int>("invalid");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("headerDone");

    QTest::newRow("euro split 2+1")
        << QList<QByteArray>{bytes("e282"), bytes("ac")} << QList<QString>{QString(), units({0x20AC})} << 0 << 0
        << true;
    // remaining is 1 although two bytes are held, since it counts the open character. The header
    // is still undecided, because no first character is complete.
    QTest::newRow("euro open after first call")
        << QList<QByteArray>{bytes("e282")} << QList<QString>{QString()} << 0 << 1 << false;
    QTest::newRow("pair split 1+1+2")
        << QList<QByteArray>{bytes("f0"), bytes("9f"), bytes("9880")}
        << QList<QString>{QString(), QString(), units({0xD83D, 0xDE00})} << 0 << 0 << true;
    QTest::newRow("BOM as whole first call")
        << QList<QByteArray>{bytes("efbbbf"), bytes("41")} << QList<QString>{QString(), "A"} << 0 << 0 << true;
    QTest::newRow("BOM split across calls")
        << QList<QByteArray>{bytes("efbb"), bytes("bf41")} << QList<QString>{QString(), "A"} << 0 << 0 << true;
    QTest::newRow("BOM only at start of stream")
        << QList<QByteArray>{bytes("41"), bytes("efbbbf41")} << QList<QString>{"A", units({0xFEFF, 'A'})} << 0
        << 0 << true;
    // The first B5 completes the C2 carried over and gives the micro sign; the second stands alone
    // and is small mu. The meaning of the byte depends on the state.
    QTest::newRow("mu byte in later call")
        << QList<QByteArray>{bytes("c2"), bytes("b5b5")} << QList<QString>{QString(), units({0x00B5, 0x03BC})}
        << 0 << 0 << true;
    // A carried sequence that breaks off gives one replacement for all its held bytes. The same
    // bytes within one call give two, as the last row shows.
    QTest::newRow("carried sequence breaks off")
        << QList<QByteArray>{bytes("e282"), bytes("41")} << QList<QString>{QString(), kFFFD + "A"} << 1 << 0
        << true;
    QTest::newRow("carried sequence breaks off on new lead")
        << QList<QByteArray>{bytes("f09f"), bytes("e282ac")} << QList<QString>{QString(), kFFFD + units({0x20AC})}
        << 1 << 0 << true;
    // C3 and C0 80 make two in the first piece, ED A0 80 and FF two more in the second, 4 in all.
    QTest::newRow("invalid counts add up")
        << QList<QByteArray>{bytes("c328c080"), bytes("eda080ff")}
        << QList<QString>{kFFFD + "(" + kFFFD, kFFFD + kFFFD} << 4 << 0 << true;
    QTest::newRow("broken sequence counted once per replacement")
        << QList<QByteArray>{bytes("e28241")} << QList<QString>{kFFFD + kFFFD + "A"} << 2 << 0 << true;
}

void tst_Codec::decodeStream()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QString>, expected);
    QFETCH(int, invalid);
    QFETCH(int, remaining);
    QFETCH(bool, headerDone);

    VNUTFCodec::ConverterState state;
    for (int i = 0; i < chunks.size(); ++i)
        QCOMPARE(customCodec.convertToUnicode(chunks[i].constData(), int(chunks[i].size()), &state), expected[i]);
    QCOMPARE(state.invalidChars, invalid);
    QCOMPARE(state.remainingChars, remaining);
    QCOMPARE(bool(state.flags & VNUTFCodec::IgnoreHeader), headerDone);
    // With no character open, no bits of a finished one may be left in the state, or they would
    // leak into the next character.
    if (remaining == 0) {
        QCOMPARE(state.state_data[0], 0u);
        QCOMPARE(state.state_data[1], 0u);
    }
}

void tst_Codec::convertInvalidToNull()
{
    // The header is ignored so that the result holds nothing but the text. An invalid character
    // becomes a zero byte instead of a question mark and is still counted.
    VNUTFCodec::ConverterState enc(VNUTFCodec::ConvertInvalidToNull | VNUTFCodec::IgnoreHeader);
    const QString text = units({'a', 0xDC00, 0xFFFE, 'b'});
    // The length of 4 is given because the expected bytes contain zeros, at which a plain C string
    // would end.
    QCOMPARE(customCodec.convertFromUnicode(text.constData(), int(text.size()), &enc), QByteArray("a\0\0b", 4));
    QCOMPARE(enc.invalidChars, 2);

    VNUTFCodec::ConverterState dec(VNUTFCodec::ConvertInvalidToNull);
    // C0 80 is one overlong sequence and FF one bad lead byte, so the three bytes give two nulls
    // and a count of 2.
    const QByteArray in = bytes("61c080ff62");
    QCOMPARE(customCodec.convertToUnicode(in.constData(), int(in.size()), &dec), units({'a', 0, 0, 'b'}));
    QCOMPARE(dec.invalidChars, 2);
}

// Ordinary text survives whole and piecewise conversion unchanged; decoding
// one byte per call must give the same text as decoding it whole.
void tst_Codec::roundTrip_data()
{
    QTest::addColumn<QString>("text");

    // Omega is left out of the rows because it would come back as R.
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("set T1 4.2000K; ramp 0.5K/min\r\n");
    QTest::newRow("both mu") << units({'5', 0x03BC, 'A', ' ', '5', 0x00B5, 'A'});
    QTest::newRow("latin") << QStringLiteral("Grüße aus Zürich, déjà vu");
    QTest::newRow("euro and cjk") << units({0x20AC, '1', '0', ' ', 0x6E29, 0x5EA6});
    QTest::newRow("astral") << units({'x', 0xD83D, 0xDE00, 0xD800, 0xDC00, 'y'});
    QTest::newRow("leading BOM char") << units({0xFEFF, 'A'});
}

void tst_Codec::roundTrip()
{
    QFETCH(QString, text);

    const QByteArray encoded = VNUTFCodec::toBytes(text);
    // A U+FEFF at the very start would be taken for a byte-order mark.
    const QString expected = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    QCOMPARE(VNUTFCodec::fromBytes(encoded), expected);

    // Encode one unit per call with a state: BOM first, then the same bytes.
    VNUTFCodec::ConverterState encState;
    QByteArray pieces;
    for (const QChar& c : text)
        pieces += customCodec.convertFromUnicode(&c, 1, &encState);
    // For empty text the loop above makes no call, yet the mark is written only by a call, so one
    // empty call is needed.
    if (text.isEmpty())
        pieces += customCodec.convertFromUnicode(nullptr, 0, &encState);
    QCOMPARE(pieces, bytes("efbbbf") + encoded);
    QCOMPARE(encState.invalidChars, 0);

    // Decode that stream one byte per call, appending to one target.
    VNUTFCodec::ConverterState decState;
    QString decoded;
    for (char b : pieces)
        customCodec.convertToUnicode(&decoded, &b, 1, &decState);
    // Compared with the full text, not with the shortened one: the stream begins with its own
    // mark, and only that is dropped, so a U+FEFF belonging to the text survives here.
    QCOMPARE(decoded, text);
    QCOMPARE(decState.invalidChars, 0);
    QCOMPARE(decState.remainingChars, 0);
}

void tst_Codec::identityAndHelpers()
{
    QCOMPARE(&VNUTFCodec::instance(), &customCodec);
    QCOMPARE(customCodec.name(), QByteArray("VN-UTF-8"));
    // 106 is the registered number of UTF-8, although the name differs.
    QCOMPARE(customCodec.mibEnum(), 106);
    QVERIFY(customCodec.aliases().isEmpty());

    // The C-string helpers stop at the terminator unless given a length.
    const char raw[] = "\xb5" "A\0B";
    // The array holds B5, A, a zero and B. Without a length reading ends at the zero; with length
    // 4 the zero becomes a character and B follows. In the literal the A is a separate piece, or
    // it would be read as part of the hex escape.
    QCOMPARE(VNUTFCodec::fromBytes(raw), units({0x03BC, 'A'}));
    QCOMPARE(VNUTFCodec::fromBytes(raw, 4), units({0x03BC, 'A', 0, 'B'}));
    QCOMPARE(VNUTFCodec::fromBytes(static_cast<const char*>(nullptr)), QString());
    // The macro goes through the same encoding: omega becomes 52, the letter R, and mu becomes B5.
    QCOMPARE(QByteArray(VN_CSTR(units({0x03A9, 0x03BC}))), bytes("52b5"));
}

VN_TEST(tst_Codec)
#include "tst_Codec.moc"
