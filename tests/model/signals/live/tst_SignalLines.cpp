// Signal definition lines: Implement with its prefixes, the signal printed
// back, the saved-state file and the file names made from signal names.
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNProfile.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace VNModel;
using namespace flowtest;

class tst_SignalLines : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_previous;

    static void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray readFile(const QString& name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(VNSignalFactory::getInstance());
        QVERIFY(m_dir.isValid());
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_previous); }

    // Head, ":=" and equation: evaluated at once and printed back.
    void headAndEquation()
    {
        FlowSignal src(QStringLiteral("Ln.Src"));
        src.refreshValue(3);
        FlowSignal s(QStringLiteral("Ln.S"));
        const QString line = QStringLiteral("~Ln.S(Float):=Ln.Src*2");
        QCOMPARE(s.Implement(line, 0, nullptr), int(line.size()));
        QCOMPARE(s.getValue(), 6.0);
        QCOMPARE(s.getEquation(true, false, false), QStringLiteral("~Ln.S(Float|F):=Ln.Src * 2"));
        src.refreshValue(4);
        QCOMPARE(s.getValue(), 8.0);
        // Printed back and read again, it reads the same.
        const QString printed = s.getEquation(true, false, false);
        QVERIFY(s.Implement(printed, 0, nullptr) > 0);
        QCOMPARE(s.getEquation(true, false, false), printed);
    }

    // "time(N)": sampled by the clock every N ms, printed in the HAL part.
    void timePrefix()
    {
        FlowSignal s(QStringLiteral("Ln.T"));
        QVERIFY(s.Implement(QStringLiteral("time(100):x"), 0, nullptr) > 0);
        QCOMPARE(s.getInterval(), 100);
        QVERIFY(s.isTimer());
        QCOMPARE(s.getEquation(true, false, false), QStringLiteral("~Ln.T()<time|100>:=x"));
        s.unregisterTimer();
    }

    // "file(...)": the equation's result goes through the table.
    void filePrefix()
    {
        writeFile(QStringLiteral("cal.txt"), "1.5 0\n273 10\n");
        FlowSignal src(QStringLiteral("Ln.FSrc"));
        src.refreshValue(5);
        FlowSignal s(QStringLiteral("Ln.F"));
        QVERIFY(s.Implement(QStringLiteral("file(cal.txt):Ln.FSrc"), 0, nullptr) > 0);
        QCOMPARE(s.getCalibrationFile(false), QStringLiteral("cal.txt"));
        QCOMPARE(s.getValue(), 137.25);
        QCOMPARE(s.getEquation(true, false, false), QStringLiteral("~Ln.F():=cal.txt(Ln.FSrc)"));
        const VNRange r = s.getFullRange();
        QCOMPARE(r.min, 1.5);
        QCOMPARE(r.max, 273.0);

        // Behind "time(N):" the table is found as well.
        FlowSignal timed(QStringLiteral("Ln.FT"));
        QVERIFY(timed.Implement(QStringLiteral("time(200):file(cal.txt):Ln.FSrc"), 0, nullptr) > 0);
        QCOMPARE(timed.getCalibrationFile(false), QStringLiteral("cal.txt"));
        QCOMPARE(timed.getInterval(), 200);
        timed.unregisterTimer();

        // The same calibrated line implemented again, or the printed line
        // read back, applies the table once.
        QVERIFY(s.Implement(QStringLiteral("cal.txt(Ln.FSrc)"), 0, nullptr) > 0);
        QCOMPARE(s.getValue(), 137.25);
        QVERIFY(s.Implement(QStringLiteral("~Ln.F():=cal.txt(Ln.FSrc)"), 0, nullptr) > 0);
        QCOMPARE(s.getValue(), 137.25);
        QCOMPARE(s.getEquation(true, false, false), QStringLiteral("~Ln.F():=cal.txt(Ln.FSrc)"));

        // A missing table: the prefix's position negated, no table.
        FlowSignal t(QStringLiteral("Ln.G"));
        QVERIFY(t.Implement(QStringLiteral("file(missing.txt):Ln.FSrc"), 0, nullptr) < 0);
        QVERIFY(t.getCalibrationFile(false).isEmpty());
    }

    void valuesAndFailures()
    {
        FlowSignal s(QStringLiteral("Ln.V"));
        // A plain value is stored, the equation becomes x.
        QCOMPARE(s.Implement(QStringLiteral("5"), 0, nullptr), 1);
        QCOMPARE(s.getValue(), 5.0);
        // Name "=>" value.
        const QString stored = QStringLiteral("Ln.V=>7");
        QCOMPARE(s.Implement(stored, 0, nullptr), int(stored.size()));
        QCOMPARE(s.getValue(), 7.0);
        // A failing equation leaves none.
        QVERIFY(s.Implement(QStringLiteral(":=Ln.V + + )"), 0, nullptr) < 0);
        QVERIFY(!s.getEquationTerm());
    }

    // The line written truncates the file; load reads the first word.
    void savedState()
    {
        FlowSignal s(QStringLiteral("Ln.Saved"));
        writeFile(QStringLiteral("Ln.Saved.cfg"), QByteArray(400, 'z'));
        const QString line = s.save(true);
        QVERIFY(line.startsWith(QStringLiteral("Ln.Saved,Ln.Saved,")));
        QCOMPARE(readFile(QStringLiteral("Ln.Saved.cfg")), line.toUtf8());

        writeFile(QStringLiteral("Ln.Saved.cfg"), "Ln.Saved=>12 trailing words\n");
        s.load(QString());
        QCOMPARE(s.getValue(), 12.0);
        s.erase();
        QVERIFY(!QFile::exists(QStringLiteral("Ln.Saved.cfg")));
        // No file: nothing happens.
        s.load(QString());
        QCOMPARE(s.getValue(), 12.0);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Dev.T1" << "Dev.T1";
        QTest::newRow("slash") << "a/b\\c" << "a_b_c";
        QTest::newRow("parent") << "../etc/x" << "";
        QTest::newRow("dots") << ".." << "";
        QTest::newRow("empty") << "" << "";
    }
    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(VNAbstractSignal::safeFileName(name), file);
    }

    // A uid that would leave the working directory saves nothing, and the
    // visible name stays.
    void refusedStateFile()
    {
        VNAbstractSignal s(nullptr, QStringLiteral("Ln.Evil"), QStringLiteral("../evil"), QString(), QString(),
                           nullptr, 512);
        QVERIFY(s.getStateFile().isEmpty());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no saved state")));
        s.save(true);
        QVERIFY(!QFile::exists(QStringLiteral("../evil.cfg")));
        QCOMPARE(s.getName(NF_FULL_NAME), QStringLiteral("Ln.Evil"));

        VNAbstractSignal t(nullptr, QStringLiteral("Ln.Sub"), QStringLiteral("dir/x"), QString(), QString(),
                           nullptr, 512);
        QCOMPARE(t.getStateFile(), QDir::current().filePath(QStringLiteral("dir_x.cfg")));
    }
};

VN_TEST(tst_SignalLines)
#include "tst_SignalLines.moc"
