// The equation tokenizer's readers against the token patterns they follow:
// at every position of a text, each reader finds a token exactly where its
// pattern matches, of the same length and with the same groups.
#include "testmain.h"

#include "VNBasicTerm.h"
#include "VNTermScanner.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace VNModel;

namespace {

// Checks two ways of finding equation tokens against each other: the regular expressions that
// VNBasicTerm holds as text, and the member functions of VNTermScanner. readers() pairs them in
// one table, firstDifference() runs each pair at every offset of a text and turns the first
// mismatch into a message, and the test slots feed it fixed and random texts. The expressions act
// as the reference, so no expected tokens are written out, and another token kind is covered by
// one more table row.
struct TokenReader {
    const char* name;
    QRegularExpression pattern;
    VNTermToken (VNTermScanner::*read)(qsizetype) const;
    // Limits which captures are compared: with 0, as for blanks, only the presence and the length
    // of the match count. The failure message prints captures 1 and 2 whatever this says.
    int groups; // the groups the parser reads
};

const QList<TokenReader>& readers()
{
    // Built on the first call and kept, because firstDifference() asks for the table at every
    // offset of every text and would otherwise construct all nine expressions each time.
    static const QList<TokenReader> all = {
        {"blanks", QRegularExpression(VNBasicTerm::ms_emptyDecoder), &VNTermScanner::blanks, 0},
        {"operators", QRegularExpression(VNBasicTerm::ms_headerDecoder), &VNTermScanner::operators, 1},
        {"number", QRegularExpression(VNBasicTerm::ms_coefficientDecoder), &VNTermScanner::number, 2},
        {"name", QRegularExpression(VNBasicTerm::ms_signalNameDecoder), &VNTermScanner::name, 1},
        {"open", QRegularExpression(VNBasicTerm::ms_openDecoder), &VNTermScanner::open, 1},
        {"close", QRegularExpression(VNBasicTerm::ms_closeDecoder), &VNTermScanner::close, 1},
        {"openShift", QRegularExpression(VNBasicTerm::ms_openShiftDecoder), &VNTermScanner::openShift, 1},
        {"closeShift", QRegularExpression(VNBasicTerm::ms_closeShiftDecoder), &VNTermScanner::closeShift, 1},
        {"power", QRegularExpression(VNBasicTerm::ms_powerDecoder), &VNTermScanner::power, 2},
    };
    return all;
}

// The first difference between the readers and the patterns over text, or
// an empty string.
QString firstDifference(const QString& text)
{
    const VNTermScanner scanner(text);
    // The end of the text is an offset too: "2*x" is tried at 0 to 3, and an empty text once.
    // Offsets count UTF-16 units, so one of them falls between the halves of a surrogate pair.
    for (qsizetype p = 0; p <= text.size(); ++p) {
        for (const TokenReader& kind : readers()) {
            // The pattern sees only the text from p on, while the reader gets the whole text and
            // the offset. Start positions would therefore differ by p, which is why lengths and
            // captures are compared instead.
            const QRegularExpressionMatch m = kind.pattern.match(QStringView(text).mid(p));
            const VNTermToken t = (scanner.*kind.read)(p);
            bool same = m.hasMatch() == t.hasMatch();
            if (same && m.hasMatch()) {
                same = m.capturedLength(0) == t.capturedLength(0);
                for (int g = 1; same && g <= kind.groups; ++g)
                    same = m.captured(g) == t.captured(g);
            }
            if (!same) {
                // The text is also given as hexadecimal bytes, since blanks, nul and look-alike
                // characters cannot be told apart in the printed form.
                return QStringLiteral("%1 at %2 of \"%3\" (%4): pattern %5/%6/\"%7\"/\"%8\", reader %9/%10/\"%11\"/\"%12\"")
                    .arg(QLatin1String(kind.name))
                    .arg(p)
                    .arg(text, QString::fromLatin1(text.toUtf8().toHex(' ')))
                    .arg(m.hasMatch())
                    .arg(m.capturedLength(0))
                    .arg(m.captured(1), m.captured(2))
                    .arg(t.hasMatch())
                    .arg(t.capturedLength(0))
                    .arg(t.captured(1), t.captured(2));
            }
        }
    }
    return QString();
}

} // namespace

class tst_TermScanner : public QObject
{
    Q_OBJECT

private slots:
    void readsAsThePatterns_data();
    void readsAsThePatterns();
    void readsRandomTextsAsThePatterns();
};

void tst_TermScanner::readsAsThePatterns_data()
{
    QTest::addColumn<QString>("text");
    // The two UTF-16 halves of U+1F600, kept apart so that the rows can use the pair, one half
    // alone, or a half at either end of the text.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    QTest::newRow("empty") << QString();
    QTest::newRow("equation") << QStringLiteral("2*x + 3.5e-2*T1.Temp^2 - (A{-1} / 4)");
    QTest::newRow("blank kinds") << QStringLiteral(" \t\r\n\v\f x \r\n");
    QTest::newRow("no-break space") << QStringLiteral("a\u00a0b \u2003c");
    QTest::newRow("operator runs") << QStringLiteral("a>=-b<>c&&d||~e!:f?g");
    QTest::newRow("numbers") << QStringLiteral("1 -1 +.5 1e5 1e 1E+ 1e-3x . - -. 1.2.3e4.5");
    QTest::newRow("infinities") << QStringLiteral("inf -inf +inf infinity -in in");
    QTest::newRow("names with blanks") << QStringLiteral("  a b  +   +x,y z)");
    QTest::newRow("blanks alone before an operator") << QStringLiteral("   +");
    QTest::newRow("brackets") << QStringLiteral("( x ) , { y } ^ 2 ^x ^ -1.5e3 ^");
    QTest::newRow("calls") << QStringLiteral("max(T1.Temp=3, T2.Temp = 4)");
    QTest::newRow("outside ASCII") << QStringLiteral("\u00e9t\u00e9 + \u03a9 * 2\u00b2");
    // A reader that took nul for the end of the text would miss "b+" behind it.
    QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b+") + QChar(0));
    QTest::newRow("surrogate pair") << QString(QStringLiteral("x+") + high + low + QStringLiteral("*2"));
    QTest::newRow("high surrogate alone") << QString(QStringLiteral("x+") + high + QStringLiteral("*2"));
    QTest::newRow("high surrogate at the end") << QString(QStringLiteral("x+2") + high);
    QTest::newRow("low surrogate alone") << QString(QStringLiteral("x+") + low + QStringLiteral("*2"));
    QTest::newRow("low surrogate first") << QString(low + QStringLiteral("1+2"));
}

void tst_TermScanner::readsAsThePatterns()
{
    QFETCH(QString, text);
    const QString difference = firstDifference(text);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Short texts of the characters the tokens turn on, drawn with a fixed seed.
void tst_TermScanner::readsRandomTextsAsThePatterns()
{
    const QString alphabet = QStringLiteral(" \t\n\r+-*?!:/><&|=~^(){},.0123456789eEinfax\u00e9") + QChar(0) +
                             QChar(0xD83D) + QChar(0xDE00);
    // The fixed seed gives the same 3000 texts in each run, so a failure can be repeated. Sizes
    // run from 0 to 12.
    QRandomGenerator random(20261216);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        const int size = random.bounded(13);
        for (int k = 0; k < size; ++k)
            text += alphabet.at(random.bounded(int(alphabet.size())));
        const QString difference = firstDifference(text);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

VN_TEST(tst_TermScanner)
#include "tst_TermScanner.moc"
