// Calibration curves: the shipped curves as tables, curve names and paths,
// and the check that refuses a bad curve while the one in force stays.
#include "testmain.h"

#include "../SignalFlowFixture.h"
#include "VNCalibrationCurve.h"
#include "VNProfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace VNModel;
using flowtest::FlowSignal;

namespace {

// Points into the source tree through a macro set at build time, so the tests read the shipped
// curves themselves and not copies of them.
const QString SampleTables = QStringLiteral(VN_SOURCE_DIR "/sample/calibration_tables");

// Creates missing parent folders and replaces an old file. The file is opened without the Text
// flag, so CRLF, lone carriage returns and NUL bytes reach the disk unchanged, which the curve
// rows below rely on. A failed QVERIFY in here leaves only this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Curve files hold the output in the first column and the input in the second, so a row "200 10"
// means that input 10 gives 200. The tests go through VNCalibrationCurve, which checks and applies
// a file, and through VNProfile, which loads and interpolates it; several cases exist to show that
// both read the same points.
class tst_CalibrationCurve : public QObject
{
    Q_OBJECT

private slots:
    // Each shipped curve through the check and the table loader: exact at
    // both ends, linear between two points, the end value outside the span
    // with one warning per excursion.
    void shippedCurves_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("input");  // a known input
        QTest::addColumn<double>("output"); // its published output
        QTest::addColumn<double>("tolerance");
        // Published table values: IEC 60751 100 C = 138.51 ohm; NIST ITS-90
        // type K 500 C = 20.644 mV; the NTC is 10 kohm at 25 C.
        QTest::newRow("PT100") << "PTC/Generic/PT100.dat" << 138.5055 << 373.15 << 0.01;
        // Temperatures come out in kelvin: 500 C + 273.15 = 773.15. The tolerance leaves room for
        // the rounding of the millivolt value and for linear interpolation on a curved
        // characteristic.
        QTest::newRow("type K") << "Thermocouple/Generic/TypeK.dat" << 20.644 << 773.15 << 0.05;
        QTest::newRow("NTC") << "NTC/Generic/NTC10K.dat" << 10000.0 << 298.15 << 0.01;
        // A straight line has no interpolation error, so the tolerance only covers floating point
        // rounding.
        QTest::newRow("pressure") << "Pressure/Generic/Linear1000mBar.dat" << 2500.0 << 250.0 << 1e-9;
    }

    void shippedCurves()
    {
        QFETCH(QString, file);
        QFETCH(double, input);
        QFETCH(double, output);
        QFETCH(double, tolerance);
        const QString path = SampleTables + QLatin1Char('/') + file;
        QString error;
        QVector<VNPoint> points;
        // The points returned by the check serve as the reference for the table that apply() loads
        // from the same file below.
        QVERIFY2(VNCalibrationCurve::checkFile(path, nullptr, &error, &points), qPrintable(error));
        // Also keeps the two middle indexes used below in range: with 10 points they are 5 and 6.
        QVERIFY(points.size() >= 10);

        FlowSignal signal(QStringLiteral("Cc.T1"));
        QVERIFY2(VNCalibrationCurve::apply(&signal, path, nullptr, QString(), &error), qPrintable(error));
        VNProfile* table = signal.getCalibrationTable();
        QVERIFY(table);
        // The check and the table must agree on the number of points; a line that only one of them
        // accepts shows up here.
        QCOMPARE(table->getCount(), unsigned(points.size()));

        const VNPoint first = points.first();
        const VNPoint last = points.last();
        QCOMPARE(table->getValue(first.x), first.y);
        QCOMPARE(table->getValue(last.x), last.y);
        const VNPoint a = points.at(points.size() / 2);
        const VNPoint b = points.at(points.size() / 2 + 1);
        // Halfway between two neighbours the result must be the mean of their outputs. The
        // tolerance scales with the outputs: for 300 and 310 the mean is 305 and the allowed error
        // 1e-9 * 610.
        QVERIFY(std::fabs(table->getValue((a.x + b.x) / 2) - (a.y + b.y) / 2) < 1e-9 * std::fabs(a.y + b.y));
        QVERIFY2(std::fabs(table->getValue(input) - output) <= tolerance,
                 qPrintable(QString::number(table->getValue(input), 'f', 6)));

        // Beyond either end the end value holds; each excursion warns once.
        const double low = std::min(first.x, last.x);
        // Points keep the order of the file, and inputs may fall as well as rise, so the first
        // point is not always the low end. With inputs running from 30 down to 10, low is 10 and
        // its output is that of the last point.
        const double high = std::max(first.x, last.x);
        const double lowOut = first.x < last.x ? first.y : last.y;
        const double highOut = first.x < last.x ? last.y : first.y;
        const QRegularExpression outside(QStringLiteral("outside the table's span"));
        // ignoreMessage also demands the message: the test fails if the warning does not come.
        // Each call covers one warning, so the second excursion needs its own.
        QTest::ignoreMessage(QtWarningMsg, outside);
        QCOMPARE(table->getValue(high + 1), highOut);
        QCOMPARE(table->getValue(high * 2 + 10), highOut); // same excursion: no second warning
        // Coming back inside ends the excursion, so the next step outside has to warn again.
        QCOMPARE(table->getValue((a.x + b.x) / 2), (a.y + b.y) / 2); // back inside
        QTest::ignoreMessage(QtWarningMsg, outside);
        QCOMPARE(table->getValue(low - 1), lowOut);
        // From here on a matching warning fails the test, which proves that going further below
        // the span stays silent.
        QTest::failOnWarning(outside);
        QCOMPARE(table->getValue(low - 2), lowOut);
    }

    // The generator script passes its check values (published references)
    // and writes the curves that ship.
    void generatorMatchesShippedCurves()
    {
        // The script gets a temporary folder as its target, and the files it makes there are
        // compared with the shipped ones.
        QTemporaryDir dir;
        QProcess script;
        script.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(VN_SOURCE_DIR "/scripts/make-curves"), dir.path()});
        // False after 30 seconds without an end, and also when the interpreter could not be
        // started; the exit code is only looked at after this.
        QVERIFY(script.waitForFinished(30000));
        QCOMPARE(script.exitCode(), 0);
        for (const char* name : {"PTC/Generic/PT100.dat", "Thermocouple/Generic/TypeK.dat", "NTC/Generic/NTC10K.dat",
                                 "Pressure/Generic/Linear1000mBar.dat"}) {
            QFile made(dir.filePath(QLatin1String(name)));
            QFile shipped(SampleTables + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(made.open(QIODevice::ReadOnly));
            QVERIFY(shipped.open(QIODevice::ReadOnly));
            // The comparison is byte for byte, so a change of number format or line ends in the
            // script needs the shipped curves regenerated too. The name in the message tells which
            // curve differs.
            QVERIFY2(made.readAll() == shipped.readAll(), name);
        }
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("file name") << "PT100.dat" << true;
        QTest::newRow("blank inside") << "my curve.dat" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "  " << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("dots alone") << ".." << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "a\\b.dat" << false;
        // A name must be a single path component; even a path that stays inside the tables is
        // refused.
        QTest::newRow("subdirectory") << "Generic/PT100.dat" << false;
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QString reason;
        QCOMPARE(VNCalibrationCurve::isPlainName(name, &reason), plain);
        // The reason is filled exactly when the name is refused.
        QCOMPARE(reason.isEmpty(), plain);
    }

    // Specific beats Generic; a missing curve, a refused name and a link
    // out of the tables are not resolved.
    void resolve()
    {
        QTemporaryDir dir;
        const QDir tables(dir.filePath(QStringLiteral("calibration_tables")));
        writeFile(tables.filePath("PTC/Generic/a.dat"), "1 1\n2 2\n");
        writeFile(tables.filePath("PTC/Generic/b.dat"), "1 1\n2 2\n");
        // The same name exists in both folders, so the returned path shows which one wins.
        writeFile(tables.filePath("PTC/Specific/b.dat"), "1 1\n2 3\n");
        // Lies beside the tables folder, not in it, as the target for the link below.
        writeFile(dir.filePath("secret.dat"), "1 1\n2 2\n");
        QVERIFY(QFile::link(dir.filePath("secret.dat"), tables.filePath("PTC/Generic/link.dat")));

        QString error;
        QCOMPARE(VNCalibrationCurve::resolve(tables, "PTC", "a.dat", &error), tables.filePath("PTC/Generic/a.dat"));
        QCOMPARE(VNCalibrationCurve::resolve(tables, "PTC", "b.dat", &error), tables.filePath("PTC/Specific/b.dat"));
        QVERIFY(VNCalibrationCurve::resolve(tables, "PTC", "c.dat", &error).isEmpty());
        QVERIFY2(error.contains("no such curve"), qPrintable(error));
        // This path would lead to an existing curve inside the tables, yet it is refused because
        // the name itself is checked.
        QVERIFY(VNCalibrationCurve::resolve(tables, "PTC", "../Generic/a.dat", &error).isEmpty());
        QVERIFY2(error.contains("not a path"), qPrintable(error));
        QVERIFY(VNCalibrationCurve::resolve(tables, "PTC", "/etc/passwd", &error).isEmpty());
        QVERIFY(VNCalibrationCurve::resolve(tables, "..", "secret.dat", &error).isEmpty());
        // The name is plain and the link sits in the right folder, so only following it to its
        // target can reveal that it leads outside.
        QVERIFY(VNCalibrationCurve::resolve(tables, "PTC", "link.dat", &error).isEmpty());
        QVERIFY2(error.contains("leaves the calibration tables"), qPrintable(error));
    }

    // Good shapes are read; bad curves are refused with file, line and
    // reason, and the signal keeps the table in force.
    void curveFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::newRow("rising inputs") << QByteArray("10 1\n20 2\n30 3\n") << "";
        // Inputs may run downwards as long as they keep one direction; outputs may repeat, here 10
        // and 10.
        QTest::newRow("falling inputs, flat outputs") << QByteArray("10 3\n10 2\n30 1\n") << "";
        // Text is skipped as a header only before the first point; the same kind of line between
        // rows is refused below. Blank lines are allowed between rows.
        QTest::newRow("header, commas, CRLF")
            << QByteArray("Temperature Resistance\r\n10,1\r\n20,2\r\n\r\n30,3\r\n") << "";
        // The table loader reads a lone carriage return as no line end.
        QTest::newRow("lone carriage returns") << QByteArray("T\r!\n15,3\r\r\n10,2\r\n\n")
                                               << "c.dat: the table loader reads 1 of 2 points";
        QTest::newRow("tabs and trailing blank lines") << QByteArray("10\t1\n20\t2\n\n\n") << "";
        QTest::newRow("one row") << QByteArray("10 1\n") << "c.dat:1: only one point";
        QTest::newRow("empty") << QByteArray("") << "c.dat: no points";
        // The inputs are 1, 2, 2: two outputs, 20 and 30, for one input leave no slope to
        // interpolate with.
        QTest::newRow("repeated input") << QByteArray("10 1\n20 2\n30 2\n") << "c.dat:3: input 2 repeats line 2";
        QTest::newRow("inputs out of order") << QByteArray("10 1\n20 3\n30 2\n") << "c.dat:3: input 2 out of order";
        QTest::newRow("nan") << QByteArray("10 1\nnan 2\n30 3\n") << "c.dat:2: not a finite number";
        QTest::newRow("inf input") << QByteArray("10 1\n20 inf\n") << "c.dat:2: not a finite number";
        QTest::newRow("garbage between rows") << QByteArray("10 1\nhello\n30 3\n") << "c.dat:2: unreadable line";
        QTest::newRow("half a row") << QByteArray("10 1\n20\n30 3\n") << "c.dat:2: unreadable line";
        // Refused although both numbers can be read: a value cut short in copying would look the
        // same.
        QTest::newRow("no last line end") << QByteArray("10 1\n20 2") << "c.dat:2: the last line has no line end";
        // Each number is finite, but the output difference of 2e308 already exceeds the range of a
        // double, even before the division by 1e-300.
        QTest::newRow("overflowing slope") << QByteArray("-1e308 0\n1e308 1e-300\n") << "c.dat:2: the slope from line 1 is too steep";
        QTest::newRow("three columns") << QByteArray("10 1 5\n20 2 5\n") << "c.dat:1: more than two columns";
        // A damaged copy: the check skipped the second line as a header
        // while the table loader read other points.
        QTest::newRow("NUL in a header line") << QByteArray("m\n4\0\n10,3\n10,2\n", 15) << "c.dat:2: NUL character";
    }

    // A good curve is applied first, so that a refusal has a table in force to preserve. Accepted
    // rows end early; the others check the message and then that file name, point count and values
    // are still those of the good curve.
    void curveFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString good = dir.filePath("good.dat");
        const QString path = dir.filePath("c.dat");
        writeFile(good, "100 0\n200 10\n");
        writeFile(path, text);

        FlowSignal signal(QStringLiteral("Cc.T2"));
        QVERIFY(VNCalibrationCurve::apply(&signal, good, nullptr));
        // Input 5 lies halfway between 0 and 10, so the output is halfway between 100 and 200.
        QCOMPARE(signal.getCalibrationTable()->getValue(5), 150.0);

        QString error;
        if (message.isEmpty()) {
            QVERIFY2(VNCalibrationCurve::apply(&signal, path, nullptr, QString(), &error), qPrintable(error));
            QCOMPARE(signal.getCalibrationFile(false), path);
            return;
        }
        // A refusal must also be logged, not just returned in error. The message is escaped
        // because its dots and other signs would act as pattern characters.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(message)));
        QVERIFY(!VNCalibrationCurve::apply(&signal, path, nullptr, QString(), &error));
        QVERIFY2(error.startsWith(message), qPrintable(error));
        QCOMPARE(signal.getCalibrationFile(false), good);
        QCOMPARE(signal.getCalibrationTable()->getCount(), 2u);
        QCOMPARE(signal.getCalibrationTable()->getValue(5), 150.0);
    }

    // The table loader alone keeps the table in force when a file cannot be
    // read whole, and a reload does not keep the old extremes.
    void failedLoadKeepsTable()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.dat"), "100 0\n200 10\n");
        writeFile(dir.filePath("b.dat"), "5 0\n6 10\n");
        // Two readable rows come before the bad one, so a loader that replaced its table row by
        // row would be caught here.
        writeFile(dir.filePath("bad.dat"), "1 0\n2 1\n(3,4)\n");
        VNProfile table(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
        QVERIFY(table.loadFile(dir.filePath("a.dat")));
        QVERIFY(!table.loadFile(dir.filePath("bad.dat")));
        QCOMPARE(table.getCount(), 2u);
        // Still the value from a.dat; the two readable rows of bad.dat hold no output above 2.
        QCOMPARE(table.getValue(5), 150.0);
        QCOMPARE(table.getFileName(false), dir.filePath("a.dat"));
        QVERIFY(!table.loadFile(dir.filePath("missing.dat")));
        QCOMPARE(table.getCount(), 2u);
        QVERIFY(table.loadFile(dir.filePath("b.dat")));
        // The extremes are taken over the outputs. Had the maximum of a.dat survived the reload,
        // this would be 200.
        QCOMPARE(table.getMaxValue(), 6.0);
    }
};

VN_TEST(tst_CalibrationCurve)
#include "tst_CalibrationCurve.moc"
