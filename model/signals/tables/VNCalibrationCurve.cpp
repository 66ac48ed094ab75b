/*
 * Finds a calibration curve file under a tables directory, checks its text, and loads it into a
 * signal. A sensor type and a curve name become a path by way of resolve(), which does not read
 * the curve; apply() then has checkFile() read the file, and that hands the text to checkText()
 * for the format and order rules before comparing the points with what VNProfile reads. The signal
 * is touched only after these checks pass. The functions share no state: a failure comes back as
 * false or an empty path, with its reason in the optional error string.
 */
#include "VNCalibrationCurve.h"

#include "VNAbstractSignal.h"
#include "VNDebug.h"
#include "VNProfile.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {

// Field separators of a curve line.
const QRegularExpression& separators()
{
    // A run of separators counts as one, so "1.5, 77" gives two fields, not three.
    static const QRegularExpression pattern(QStringLiteral("[\\s,;]+"));
    return pattern;
}

// Line numbers start at 1; a line of 0 means the fault belongs to the whole file, and the number
// is left out.
QString located(const QString& fileName, int line, const QString& reason)
{
    return line > 0 ? QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(reason)
                    : QStringLiteral("%1: %2").arg(fileName, reason);
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

// ---- Names and paths ------------------------------------------------------------------

bool VNCalibrationCurve::isPlainName(const QString& name, QString* reason)
{
    // The first rule broken gives the reason, and reason is written only on refusal. The ".." test
    // looks anywhere in the name, so "a..b" is refused too.
    QString why;
    if (name.trimmed().isEmpty())
        why = QStringLiteral("empty curve name");
    else if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        why = QStringLiteral("a curve name is a file name, not a path");
    else if (name.contains(QChar(0)))
        why = QStringLiteral("NUL in curve name");
    else if (name.contains(QStringLiteral("..")))
        why = QStringLiteral("\"..\" in curve name");
    else if (QDir::isAbsolutePath(name))
        why = QStringLiteral("absolute curve name");
    if (why.isEmpty())
        return true;
    setError(reason, why);
    return false;
}

// Both paths are compared with links resolved, so a link is judged by where it leads. A canonical
// path is empty when the file does not exist, which gives false here.
bool VNCalibrationCurve::isInside(const QString& path, const QDir& directory)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    QString root = QFileInfo(directory.absolutePath()).canonicalFilePath();
    if (real.isEmpty() || root.isEmpty())
        return false;
    // Without the closing slash, a file in "/tables/AB" would pass as being inside "/tables/A".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return real.startsWith(root);
}

// Checks name and type but not sub, which the caller must supply as a fixed directory name. An
// empty result means refused, with error already set; the file itself need not exist.
QString VNCalibrationCurve::candidate(const QDir& tablesDir, const QString& type, const QString& sub,
                                      const QString& name, QString* error)
{
    QString reason;
    if (!isPlainName(name, &reason)) {
        setError(error, QStringLiteral("%1: %2").arg(name, reason));
        return QString();
    }
    if (!isPlainName(type, &reason)) {
        setError(error, QStringLiteral("sensor type %1: %2").arg(type, reason));
        return QString();
    }
    return tablesDir.filePath(type + QLatin1Char('/') + sub + QLatin1Char('/') + name);
}

QString VNCalibrationCurve::resolve(const QDir& tablesDir, const QString& type, const QString& name,
                                    QString* error)
{
    // The order matters: a curve in "Specific" hides one of the same name in "Generic".
    for (const char* sub : {"Specific", "Generic"}) {
        const QString path = candidate(tablesDir, type, QLatin1String(sub), name, error);
        if (path.isEmpty())
            return QString();
        if (!QFileInfo(path).isFile())
            continue;
        // The limit is the directory of the type, so a link from its "Specific" to its "Generic"
        // is accepted. A link that leads outside ends the search with an error instead of falling
        // back to "Generic".
        if (!isInside(path, QDir(tablesDir.filePath(type)))) {
            setError(error, QStringLiteral("%1: leaves the calibration tables of %2").arg(path, type));
            return QString();
        }
        return path;
    }
    setError(error, QStringLiteral("%1: no such curve for %2 in %3").arg(name, type, tablesDir.path()));
    return QString();
}

// ---- Checking ----------------------------------------------------------------------------------

bool VNCalibrationCurve::checkText(const QString& text, const QString& fileName, QString* error,
                                   QVector<VNPoint>* points)
{
    // Points are collected here and copied to the caller only on success, so a refused text leaves
    // the caller's list as it was.
    QVector<VNPoint> found;
    // A NUL stands in no curve a user writes: the file is damaged.
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0) {
        setError(error, located(fileName, int(text.left(nul).count(QLatin1Char('\n'))) + 1,
                                QStringLiteral("NUL character")));
        return false;
    }
    // "\r\n" must come first in the pattern, or each such line end would count as two lines and
    // the reported numbers would be wrong. A text that ends with a line end yields one last empty
    // entry, which the line end check below relies on.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")));
    int firstLine = 0;
    int previousLine = 0;
    int direction = 0; // +1 rising inputs, -1 falling
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        const QString line = lines.at(i).trimmed();
        // Comment lines may stand anywhere, between the points or after them.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(separators(), Qt::SkipEmptyParts);
        bool outputOk = false;
        bool inputOk = false;
        // The output stands in the first column and the input in the second: "1.5 77" becomes the
        // point x = 77, y = 1.5. A line with one field leaves inputOk false.
        const double output = fields.value(0).toDouble(&outputOk);
        const double input = fields.size() >= 2 ? fields.at(1).toDouble(&inputOk) : 0.0;
        if (!outputOk || !inputOk) {
            // Only a line whose first field is no number passes as a header: "Volts Kelvin" is
            // skipped, but "1.5 Kelvin" is refused even before the first point.
            if (found.isEmpty() && !outputOk)
                continue; // a header before the first point
            setError(error, located(fileName, lineNumber, QStringLiteral("unreadable line \"%1\"").arg(line.left(40))));
            return false;
        }
        if (fields.size() > 2) {
            setError(error, located(fileName, lineNumber, QStringLiteral("more than two columns")));
            return false;
        }
        if (!std::isfinite(output) || !std::isfinite(input)) {
            setError(error, located(fileName, lineNumber, QStringLiteral("not a finite number")));
            return false;
        }
        if (!found.isEmpty()) {
            const double last = found.constLast().x;
            // Refused even when the outputs agree; it also keeps the slope division below from
            // dividing by zero.
            if (input == last) {
                setError(error, located(fileName, lineNumber,
                                        QStringLiteral("input %1 repeats line %2").arg(input).arg(previousLine)));
                return false;
            }
            // Finite points can still have an infinite slope: an output step of 1e300 over an
            // input step of 1e-300 overflows a double.
            if (!std::isfinite((output - found.constLast().y) / (input - last))) {
                setError(error, located(fileName, lineNumber,
                                        QStringLiteral("the slope from line %1 is too steep").arg(previousLine)));
                return false;
            }
            const int step = input > last ? 1 : -1;
            // The second point fixes the direction for the rest. Inputs 4, 10, 7 set +1 at 10 and
            // are refused at 7.
            if (direction == 0) {
                direction = step;
            } else if (step != direction) {
                setError(error, located(fileName, lineNumber,
                                        QStringLiteral("input %1 out of order after %2 (line %3)")
                                            .arg(input)
                                            .arg(last)
                                            .arg(previousLine)));
                return false;
            }
        } else {
            firstLine = lineNumber;
        }
        found.append(VNPoint{input, output});
        previousLine = lineNumber;
    }
    // The table loader reads a line only up to its line end.
    if (!found.isEmpty() && previousLine == lines.size()) {
        setError(error, located(fileName, previousLine, QStringLiteral("the last line has no line end")));
        return false;
    }
    if (found.size() < 2) {
        setError(error, located(fileName, found.isEmpty() ? 0 : firstLine,
                                found.isEmpty() ? QStringLiteral("no points") : QStringLiteral("only one point")));
        return false;
    }
    if (points)
        *points = found;
    return true;
}

bool VNCalibrationCurve::checkFile(const QString& path, VNProfileStructure* structure, QString* error,
                                   QVector<VNPoint>* points)
{
    const QString fileName = QFileInfo(path).fileName();
    QFile file(path);
    // Read as the table loader reads it (text mode).
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setError(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    const QString text = VNUTFCodec::fromBytes(file.readAll());
    file.close();
    QVector<VNPoint> found;
    if (!checkText(text, fileName, error, &found))
        return false;

    // The table loader must read the same points.
    VNProfile scratch(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    // The structure must be set before load(), so that the count is taken in the layout the curve
    // will be used with.
    if (structure)
        scratch.setStructure(structure, QString());
    const bool loaded = scratch.load(text);
    if (!loaded || scratch.getCount() != unsigned(found.size())) {
        setError(error, located(fileName, 0,
                                QStringLiteral("the table loader reads %1 of %2 points")
                                    .arg(loaded ? scratch.getCount() : 0u)
                                    .arg(found.size())));
        return false;
    }
    // Point by point (the table keeps them by rising input): a table that
    // reads the lines otherwise (a damaged header taken for a point) would
    // answer other values than those checked. A structure may scale and
    // order the columns, so the points are compared as the loader reads
    // them in the default layout.
    VNProfile plain(nullptr, nullptr, nullptr, INTERPOLATION_LINEAR, QString());
    // Needed only with a structure; without one, scratch has already read the text in the default
    // layout.
    if (structure && (!plain.load(text) || plain.getCount() != unsigned(found.size()))) {
        setError(error, located(fileName, 0, QStringLiteral("the table loader reads other lines as points")));
        return false;
    }
    VNProfile& read = structure ? plain : scratch;
    QVector<VNPoint> table(found.size());
    QVector<VNPoint> checked = found;
    // The file may list its inputs falling, so both lists are sorted before they are paired.
    // Inputs are distinct in the checked list, which makes its order unique.
    const auto byInput = [](const VNPoint& a, const VNPoint& b) { return a.x < b.x; };
    std::sort(checked.begin(), checked.end(), byInput);
    for (int i = 0; i < found.size(); ++i) {
        if (!read.getSample(i, &table[i])) {
            setError(error, located(fileName, 0, QStringLiteral("the table loader lost point %1").arg(i + 1)));
            return false;
        }
    }
    std::sort(table.begin(), table.end(), byInput);
    for (int i = 0; i < checked.size(); ++i) {
        const VNPoint& p = table.at(i);
        // The comparison is exact, without a tolerance: a point that differs in the last bit is
        // refused.
        if (p.x != checked.at(i).x || p.y != checked.at(i).y) {
            setError(error, located(fileName, 0,
                                    QStringLiteral("the table loader reads the point %1 %2 as %3 %4")
                                        .arg(checked.at(i).y)
                                        .arg(checked.at(i).x)
                                        .arg(p.y)
                                        .arg(p.x)));
            return false;
        }
    }
    if (points)
        *points = found;
    return true;
}

// With a null signal this only checks the file. Otherwise any result of updateCalibration() but 1
// counts as failure.
bool VNCalibrationCurve::apply(VNAbstractSignal* signal, const QString& path, VNProfileStructure* structure,
                               const QString& customSignal, QString* error)
{
    QString why;
    bool ok = checkFile(path, structure, &why);
    if (ok && signal && signal->updateCalibration(path, structure, QString(), customSignal) != 1) {
        ok = false;
        why = QStringLiteral("%1: the table could not be loaded").arg(path);
    }
    // The span warning is switched on only for a curve loaded without a custom signal, and only if
    // the signal then has a table.
    if (ok && signal && customSignal.isEmpty())
        if (VNProfile* table = signal->getCalibrationTable())
            table->setSpanWarning(true);
    if (!ok) {
        // Logged here as well, so a refusal leaves a trace even when the caller passes no error
        // string.
        VN_WARNING("Calibration curve refused: %s", VN_CSTR(why));
        setError(error, why);
    }
    return ok;
}

} // namespace VNModel
