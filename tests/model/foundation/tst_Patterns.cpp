// Patterns matched at a position: the match begins exactly there, for every
// alternative of the pattern, a leading "^" of the line grammar means the
// position, and patterns built without positionPattern stay anchored too.
#include "testmain.h"

#include "VNPatterns.h"

#include <QTest>

using namespace VNModel;

namespace {

// Built while the program starts, before or after the library's own
// constants, as a class's static decoder is.
const QRegularExpression s_builtAtStart = positionPattern(QStringLiteral("(\\d+)"));

} // namespace

class tst_Patterns : public QObject
{
    Q_OBJECT

private slots:
    void matchBeginsAtThePosition_data();
    void matchBeginsAtThePosition();
    void patternBuiltAtStart();
};

void tst_Patterns::matchBeginsAtThePosition_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("viaPositionPattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    // The whole match, or a null text when there is none.
    QTest::addColumn<QString>("expected");

    QTest::newRow("at the position") << "(\\d+)" << true << "ab12cd" << 2 << "12";
    QTest::newRow("not later") << "(\\d+)" << true << "ab12cd" << 1 << QString();
    QTest::newRow("caret means the position") << "^(\\d+)" << true << "ab12cd" << 2 << "12";
    QTest::newRow("first alternative later") << "x|y" << true << "abyx" << 1 << QString();
    QTest::newRow("second alternative later") << "x|yz" << true << "ayzx" << 0 << QString();
    QTest::newRow("second alternative here") << "x|yz" << true << "ayzx" << 1 << "yz";
    QTest::newRow("position at the end") << "(\\d*)" << true << "ab" << 2 << "";
    QTest::newRow("plain pattern at the position") << "(\\d+)" << false << "ab12cd" << 2 << "12";
    QTest::newRow("plain pattern not later") << "x|y" << false << "abyx" << 1 << QString();
}

void tst_Patterns::matchBeginsAtThePosition()
{
    QFETCH(QString, pattern);
    QFETCH(bool, viaPositionPattern);
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QString, expected);

    const QRegularExpression re = viaPositionPattern ? positionPattern(pattern) : QRegularExpression(pattern);
    QVERIFY(re.isValid());
    const QRegularExpressionMatch m = matchAt(re, text, position);
    QCOMPARE(m.hasMatch(), !expected.isNull());
    if (m.hasMatch()) {
        QCOMPARE(m.capturedStart(0), qsizetype(position));
        QCOMPARE(m.captured(0), expected);
    }
}

void tst_Patterns::patternBuiltAtStart()
{
    QVERIFY2(s_builtAtStart.isValid(), qPrintable(s_builtAtStart.pattern()));
    QCOMPARE(matchAt(s_builtAtStart, QStringLiteral("ab12cd"), 2).captured(0), QStringLiteral("12"));
    QVERIFY(!matchAt(s_builtAtStart, QStringLiteral("ab12cd"), 1).hasMatch());
}

VN_TEST(tst_Patterns)
#include "tst_Patterns.moc"
