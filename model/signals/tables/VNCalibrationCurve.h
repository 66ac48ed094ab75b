// Calibration curves: the tables that turn a sensor's raw reading (ohms,
// millivolts) into its quantity (kelvin, millibar).
//
// A curve lives in calibration_tables/<type>/Specific/<name> (tables of one
// sensor) or calibration_tables/<type>/Generic/<name> (tables shipped with the
// system) of the unit's database; the Specific copy wins. Curve names come from
// users and remote peers, so a name must be a plain file name and the path
// built from it must stay inside the type's directory.
//
// A curve file holds one point a line: the output first, then the input,
// separated by blanks, a tab, a comma or a semicolon; lines before the first
// point that are not points are headers, and lines starting with "#" are
// comments wherever they stand. A curve is checked before it
// replaces the one in force: at least two points, every number finite,
// inputs strictly rising or strictly falling (outputs may repeat), no
// unreadable line after the first point, and the table loader must read
// every point. A refused curve leaves the signal's table as it was.
#pragma once

#include <QDir>
#include <QString>
#include <QVector>

struct VNPoint;

namespace VNModel {

class VNAbstractSignal;
class VNProfileStructure;

class VNCalibrationCurve
{
public:
    // Whether name can name a curve file: not empty, no "/", "\", NUL or
    // "..", not absolute. reason receives why not.
    static bool isPlainName(const QString& name, QString* reason = nullptr);

    // The path of curve name for sensor type under tablesDir (the unit's
    // "calibration_tables" directory): Specific, else Generic. Empty, with
    // error set, when the name is refused, the file is in neither place or
    // its real path leaves tablesDir/type.
    static QString resolve(const QDir& tablesDir, const QString& type, const QString& name,
                           QString* error = nullptr);
    // The candidate path in tablesDir/type/sub (no existence check); empty
    // for a refused name or type.
    static QString candidate(const QDir& tablesDir, const QString& type, const QString& sub, const QString& name,
                             QString* error = nullptr);
    // Whether path (existing) lies inside directory once links are resolved.
    static bool isInside(const QString& path, const QDir& directory);

    // Checks curve text as the file fileName (used in messages). points
    // receives (input, output) in file order. error: "file:line: reason".
    static bool checkText(const QString& text, const QString& fileName, QString* error,
                          QVector<VNPoint>* points = nullptr);
    // Reads and checks a curve file, then loads it as the table loader would
    // with structure (null: the default layout) and compares.
    static bool checkFile(const QString& path, VNProfileStructure* structure, QString* error,
                          QVector<VNPoint>* points = nullptr);

    // Checks path and, when it is sound, loads it into the calibration table
    // of signal (customSignal empty) or into the table of the custom term
    // of signal's equation that refers to customSignal. A refused curve
    // logs a warning naming file, line and reason and changes nothing.
    static bool apply(VNAbstractSignal* signal, const QString& path, VNProfileStructure* structure,
                      const QString& customSignal = QString(), QString* error = nullptr);
};

} // namespace VNModel
