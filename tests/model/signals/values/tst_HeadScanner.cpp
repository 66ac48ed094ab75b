// The value head's readers against the patterns they follow: at every
// position of a text (negative and past the end included), each reader finds
// a part exactly where its pattern matches there, with every group starting
// and ending where the pattern's does.
#include "testmain.h"

#include "VNHeadScanner.h"
#include "VNPatterns.h"
#include "VNValue.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace VNModel;

namespace {

// Ties a reader to the pattern it has to agree with. The name serves only the failure report.
struct PartReader {
    const char* name;
    QRegularExpression pattern;
    // A pointer to a const member function, called on the scanner of the current text with the
    // position to read at.
    VNHeadToken (VNHeadScanner::*read)(qsizetype) const;
};

// The list is built on the first call and kept, so the patterns are not made anew for each
// position of the thousands of texts. A reader added here is covered by both tests.
const QList<PartReader>& readers()
{
    static const QList<PartReader> all = {
        {"format", positionPattern(VNValue::ms_formatDecoder), &VNHeadScanner::format},
        {"limits", positionPattern(VNValue::ms_limitsDecoder), &VNHeadScanner::limits},
        {"scaling", positionPattern(VNValue::ms_scalingDecoder), &VNHeadScanner::scaling},
        {"hal", positionPattern(VNValue::ms_halDecoder), &VNHeadScanner::hal},
        {"halOptions", positionPattern(VNValue::ms_halOptionsDecoder), &VNHeadScanner::halOptions},
        {"name", positionPattern(VNValue::ms_nameDecoder), &VNHeadScanner::name},
        // The attribute file's line patterns, which the readers replaced.
        {"lineName", positionPattern(QStringLiteral(R"(([\&~]?)([^\(\<\:\=]*))")), &VNHeadScanner::lineName},
        {"plainName", positionPattern(QStringLiteral(R"(([^\(\<\:\=\&~]+)=)")), &VNHeadScanner::plainName},
    };
    return all;
}

// bounds holds two entries for each text: the start of group g at 2 * g and its end at 2 * g + 1.
// A group 1 holding "R" at position 3 prints as 1:[3,4)"R". The "(null)" mark tells a null text
// from an empty one, which would print alike.
QString describe(bool matched, const QList<qsizetype>& bounds, const QStringList& texts)
{
    QString out = matched ? QStringLiteral("match") : QStringLiteral("none");
    // The captured text and the null mark go in with one arg call, so a "%5" inside the text is
    // not taken for a place marker.
    for (qsizetype g = 0; g < texts.size(); ++g)
        out += QStringLiteral(" %1:[%2,%3)\"%4\"%5")
                   .arg(g)
                   .arg(bounds.at(2 * g))
                   .arg(bounds.at(2 * g + 1))
                   .arg(texts.at(g), texts.at(g).isNull() ? QStringLiteral("(null)") : QString());
    return out;
}

// The first difference between the readers and the patterns over text, or
// an empty string.
QString firstDifference(const QString& text)
{
    const VNHeadScanner scanner(text);
    const qsizetype size = text.size();
    // For a text of three characters p runs from -5 to 5, which goes beyond both ends even if a
    // negative position is counted back from the end.
    for (qsizetype p = -size - 2; p <= size + 2; ++p) {
        for (const PartReader& kind : readers()) {
            const QRegularExpressionMatch m = matchAt(kind.pattern, text, p);
            const VNHeadToken t = (scanner.*kind.read)(p);
            // One group past the pattern's, which neither has.
            const int groups = kind.pattern.captureCount() + 1;
            QList<qsizetype> expected, actual;
            QStringList expectedTexts, actualTexts;
            // Group 0 is the whole match. For a pattern with two groups, g runs from 0 to 3, and
            // group 3 has to be absent on both sides.
            for (int g = 0; g <= groups; ++g) {
                // Qt gives -1 as start and end of a group that took no part in the match, so the
                // reader has to report absent groups the same way.
                expected << m.capturedStart(g) << m.capturedEnd(g);
                actual << t.capturedStart(g) << t.capturedEnd(g);
                expectedTexts << m.captured(g);
                actualTexts << t.captured(g);
            }
            // Equal lists are not enough: QString treats null and empty as equal, so the loop that
            // follows compares nullness, and the lengths, group by group.
            bool same = m.hasMatch() == t.hasMatch() && expected == actual && expectedTexts == actualTexts;
            for (int g = 0; same && g <= groups; ++g)
                same = m.capturedLength(g) == t.capturedLength(g) &&
                       expectedTexts.at(g).isNull() == actualTexts.at(g).isNull();
            if (!same) {
                // The hex dump gives each UTF-16 unit as two bytes in the machine's byte order, so
                // control characters and unpaired surrogates can be read from the report.
                // fromRawData() does not copy; text keeps the buffer alive meanwhile.
                return QStringLiteral("%1 at %2 of \"%3\" (%4):\n pattern %5\n reader  %6")
                    .arg(QLatin1String(kind.name))
                    .arg(p)
                    .arg(text, QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(text.utf16()),
                                                                           text.size() * 2)
                                                       .toHex(' ')))
                    .arg(describe(m.hasMatch(), expected, expectedTexts),
                         describe(t.hasMatch(), actual, actualTexts));
            }
        }
    }
    // Empty means agreement; both tests check for that.
    return QString();
}

} // namespace

// Both tests hand their texts to firstDifference(): the table brings chosen edge cases, the random
// run combinations nobody listed.
class tst_HeadScanner : public QObject
{
    Q_OBJECT

private slots:
    void readsAsThePatterns_data();
    void readsAsThePatterns();
    void readsRandomTextsAsThePatterns();
};

// There is no column for an expected result, since the patterns supply it. As every position is
// tried, one row can hold many small cases side by side.
void tst_HeadScanner::readsAsThePatterns_data()
{
    QTest::addColumn<QString>("text");
    // The two halves of one character, U+1F600. Positions count the halves singly, so some of them
    // fall inside the pair.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    // Null and empty both have size 0 and are tried at positions -2 to 2.
    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("revision") << QStringLiteral("&board_revision(Integer16|R)<3,>=?");
    QTest::newRow("scaled register") << QStringLiteral("(Float32|RW{-63,63}*1000000)<2>=0");
    QTest::newRow("value only") << QStringLiteral("%max_steps(Integer|A{0,200000000})<stepper_max_position>=131072");
    QTest::newRow("access digit") << QStringLiteral("%heater_dac(Integer|0)=0");
    QTest::newRow("timed") << QStringLiteral("x(Float{0,2000})<time|1000>:=");
    QTest::newRow("hal format") << QStringLiteral("x(tstDefSwitch)<(tstDefSwitch){SYS:LOCK}>=ON");
    QTest::newRow("hal options") << QStringLiteral("x(Float)<tstDefGpio|W100{value}>");
    QTest::newRow("quoted commands") << QStringLiteral("x(Float|R)<a,'b}>'>");
    QTest::newRow("everything") << QStringLiteral("v(Float2|RWC3[#f2]{<0,100>}*2+1)<hal|RW50{r,w}>=5");
    QTest::newRow("bracket groups") << QStringLiteral("(tstDefMilli3|R[#f2]{0,5}) (tstDefMilli[][a*b]) ([x");
    QTest::newRow("scale and offset") << QStringLiteral("(Float*1.5e10+1e-7) (Float+-5) (Float*1-5) ( * 2 - 3 )");
    QTest::newRow("limits edges")
        << QStringLiteral("{,} {<,>} {<<,>} {a,b,c} {a>,b} {,b>>} {<a,b>x} {a,b {a}b,c} {a,b>");
    QTest::newRow("name edges") << QStringLiteral("~a@b@c(x) +a -b &c=1 %d:e /f<g \\h@ @i ~~j a b\t(");
    QTest::newRow("format edges") << QStringLiteral("(|) (||) (a|rw) (9|9) (a12|R34[5]6) (F]) ([]) ({ (* (+ () (x");
    // "/" and ":" stand directly before "0" and after "9" in the code table. The two escapes are
    // digits of other scripts, where a reader with a wider idea of digits than the pattern would
    // differ.
    QTest::newRow("digit neighbours") << QStringLiteral("(a/0:9) |/0:9{ (\u0660\uff11)");
    // Tab to carriage return are the codes 9 to 13; \b and \x0e lie just outside that run, and
    // \x1f just before the space.
    QTest::newRow("blank kinds") << QStringLiteral("( \t\r\n\v\f*\b\x0e\x1f 2 \t+\v-\f3)");
    // Unicode counts these three as white space, so a reader built on QChar::isSpace() would
    // accept them.
    QTest::newRow("not blanks") << QStringLiteral("*\u00a02\u0085+\u20033");
    // The zero is added as a QChar because QString carries its length: the text goes on behind it,
    // and so must the reading.
    QTest::newRow("nul") << QString(QStringLiteral("(a") + QChar(0) + QStringLiteral("|R{") + QChar(0) +
                                    QStringLiteral(",1}") + QChar(0));
    QTest::newRow("surrogate pair") << QString(QStringLiteral("n") + high + low + QStringLiteral("(F") + high + low +
                                               QStringLiteral("|R{") + high + low + QStringLiteral(",1}*") + high +
                                               low + QStringLiteral(")<h") + high + low + QStringLiteral("|") +
                                               high + low);
    // The stray half comes after the name and the format's start, so the positions ahead of it
    // show whether it affects parts that do not contain it.
    QTest::newRow("high surrogate alone") << QString(QStringLiteral("n(F|R{0,") + high + QStringLiteral("}*2)<h>"));
    QTest::newRow("high surrogate at the end") << QString(QStringLiteral("n(F|R{0,1}*2)<h|") + high);
    QTest::newRow("low surrogate alone") << QString(QStringLiteral("n(F") + low + QStringLiteral("|R{0,1})<h|>"));
    QTest::newRow("low surrogate first") << QString(low + QStringLiteral("(F|R){0,1}|1{"));
    QTest::newRow("pair reversed") << QString(QStringLiteral("(F") + low + high + QStringLiteral("|R)"));
}

void tst_HeadScanner::readsAsThePatterns()
{
    QFETCH(QString, text);
    const QString difference = firstDifference(text);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Short texts of the characters the parts turn on, drawn with a fixed seed:
// every class's own characters and their neighbours in the code table, and
// a few pieces of real heads so that the longer parts occur.
void tst_HeadScanner::readsRandomTextsAsThePatterns()
{
    QStringList pieces;
    const QString singles =
        QStringLiteral("()[]{}<>|*+-,@=:~&%/\\ \t\n\v\f\r\b\x0e\x1f/09:RWIFCHAOrwaxZ_.e\u00a0\u0660");
    for (const QChar c : singles)
        pieces << QString(c);
    // The halves are pieces of their own as well as a pair, so they turn up alone, reversed or
    // joined by chance.
    pieces << QString(QChar(0)) << QString(QChar(0xD83D)) << QString(QChar(0xDE00))
           << QString(QChar(0xD83D)) + QChar(0xDE00) << QStringLiteral("(Float") << QStringLiteral("|RW")
           << QStringLiteral("{0,") << QStringLiteral(",1}") << QStringLiteral("[#f2]") << QStringLiteral("*10")
           << QStringLiteral("+-5") << QStringLiteral("<hal") << QStringLiteral("|100{") << QStringLiteral("12");
    // Each run draws the same texts, so a failure repeats. Adding or reordering pieces changes the
    // texts that follow from the seed.
    QRandomGenerator random(20261216);
    for (int i = 0; i < 4000; ++i) {
        QString text;
        // The bound is exclusive: 0 to 11 pieces, so empty texts occur too.
        const int count = random.bounded(12);
        for (int k = 0; k < count; ++k)
            text += pieces.at(random.bounded(int(pieces.size())));
        const QString difference = firstDifference(text);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

VN_TEST(tst_HeadScanner)
#include "tst_HeadScanner.moc"
