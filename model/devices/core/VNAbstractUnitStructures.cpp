// The built-in table and log-file structures of a unit: calibration and
// target tables, sweep and PID tables, and the layout of signal history logs.
// Temperature columns follow the default temperature format at the time the
// structures are made.
#include "VNAbstractUnit.h"

#include "VNConstants.h"
#include "VNFormat.h"
#include "VNProfileStructure.h"
#include "VNFileManager.h"

namespace VNModel {


namespace {

// One row of the table in makeStructures. The rows are filled by position and nearly all fields
// are strings, so reordering the fields would misplace texts without a compile error. The name is
// held by reference and must outlive the row.
struct StructureText {
    const QString& name;
    QString format;
    QString columns;
    // Has to be the separator that the row's columns text is written with. Titles that contain a
    // line break of their own, as in the local sweep table, therefore need the caret.
    QString split;
    QString directory;  // empty: no directory
    QString filters;
};

} // namespace

// The prefix keeps the tables of several units apart: a unit named "U1" registers its names as
// "U1." plus the name, an unnamed one the bare names. getStructure builds the same key, so the
// object name has to be set before this runs.
void VNAbstractUnit::setDefaultStructures()
{
    makeStructures(this, objectName().isEmpty() ? QString() : objectName() + QLatin1Char('.'));
}

void VNAbstractUnit::makeStructures(QObject* parent, const QString& prefix)
{
    // Temperature format name T and abbreviation A.
    VNFormat* kelvin = VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr);
    // Kelvin serves here only to find the variable type of temperatures; the default format of
    // that type may be another one.
    const VariableTypes_t type = kelvin ? kelvin->getVariableTypeValue() : VariableTypes_t(1);
    VNFormat* format = VNFormat::getDefaultFormat(type);
    // Falls back to Kelvin itself, and if that is not registered either, to the literal texts
    // below.
    if (!format)
        format = kelvin;
    // T goes into the column's format and A into its title: with the fallback texts the legacy
    // sweep's first column reads "FinalT (K)<0>(Kelvin[#sf2]-1)=y".
    const QString T = format ? format->objectName() : QStringLiteral("Kelvin");
    const QString A = format ? format->getAbbr() : QStringLiteral("K");

    const QString caret = QStringLiteral("^");
    const QString lf = QStringLiteral("\n");
    // THERM_STRUCT and INV_THERM_STRUCT differ only in their =x and =y marks, so a change to one's
    // columns normally belongs in the other too.
    const StructureText texts[] = {
        {THT_STRUCT, QStringLiteral("^# #^\n^\n"),
         QStringLiteral("Temperature<0>(") + T +
             QStringLiteral("[#sf2])=x^Voltage<1>(Volts[#sf2])=y^n<2>=n^"),
         caret, VNFileManager::HTT_STORAGE_DIR, QStringLiteral("*.htt;*.HTT")},
        {TFT_STRUCT, QStringLiteral("^# #^\n^\n"),
         QStringLiteral("Temperature<0>(") + T +
             QStringLiteral("[#sf2])=x^Flow<1>(Litres per minute[#sf2])=y^n<2>=n^"),
         caret, VNFileManager::HTT_STORAGE_DIR, QStringLiteral("*.ftt;*.FTT")},
        {LOG_STRUCT, QStringLiteral("^#,#^\n^\n"),
         QStringLiteral("Time<0>(d_ms[yyyy/MM/dd hh:mm:ss.zzz])=x\nvalue<1>([#e7])=y\n<2>=n\n"), lf, QString(),
         QString()},
        {LEGACY_SWEEP_STRUCT, QStringLiteral("^R#:#^^"),
         QStringLiteral("FinalT (") + A + QStringLiteral(")<0>(") + T +
             QStringLiteral("[#sf2]-1)=y\nTime To Final T (mins)<1>(Minutes[#f3]-1)+=x\n"
                            "Hold At Final T (mins)<2>(Minutes[#f3])+=x\n<3>=n\n"),
         lf, QString(), QString()},
        {LOCAL_SWEEP_STRUCT, QStringLiteral("^R:# #^\n(\r?\n?)^"),
         QStringLiteral("FinalT \r\n (") + A + QStringLiteral(")<0>(") + T +
             QStringLiteral("[#sf2]-1)=y^Time To Final T \r\n(mins)<1>(Minutes[#f3]-1)+=x^"
                            "Hold At Final T \r\n(mins)<2>(Minutes[#f3])+=x^n<3>=n^"),
         caret, VNFileManager::SWEEP_STORAGE_DIR, QString()},
        {CSV_SWEEP_STRUCT, QStringLiteral("^#,#^\n^"),
         QStringLiteral("FinalT \r\n (") + A + QStringLiteral(")<0>(") + T +
             QStringLiteral("[#sf2]-1)=y^Time To Final T \r\n(mins)<1>(Minutes[#f3]-1)+=x^"
                            "Hold At Final T \r\n(mins)<2>(Minutes[#f3])+=x^count<3>=n^"),
         caret, QString(), QString()},
        {THERM_STRUCT, QStringLiteral("^# (?:\\s+)#^\n^\n"),
         QStringLiteral("Temperature<0>(") + T +
             QStringLiteral("[#sf2])=y^Voltage<1>(milliVolts[#sf4])=x^n<2>=n^"),
         caret, QString(), QString()},
        {INV_THERM_STRUCT, QStringLiteral("^# (?:\\s+)#^\n^\n"),
         QStringLiteral("Temperature<0>(") + T +
             QStringLiteral("[#sf2])=x^Voltage<1>(milliVolts[#sf4])=y^n<2>=n^"),
         caret, QString(), QString()},
        {PRESS_STRUCT, QStringLiteral("^# (?:\\s+)#^\n^\n"),
         QStringLiteral("Pressure<0>(milliBar[#sf4])=y^Voltage<1>(milliVolts[#sf4])=x^n<2>=n^"), caret,
         QString(), QString()},
        {PID_STRUCT, QStringLiteral("^# (?:\\s+)#^\n^"),
         QStringLiteral("Temperature(") + A + QStringLiteral(")<0>(") + T + QStringLiteral("[#d5])=x^To(") + A +
             QStringLiteral(")<1>(") + T +
             QStringLiteral("[#d5])=y^P<2>(None[#d4])=y^I (min)<3>(Minutes[#d4])=y^D (min)<4>(Minutes[#d4])=y"),
         caret, VNFileManager::PID_STORAGE_DIR, QStringLiteral("*.pid;*.PID")},
    };
    for (const StructureText& t : texts) {
        // The pointer is not kept here; getStructure finds the structure again by its prefixed
        // name.
        auto* structure = new VNProfileStructure(parent, prefix + t.name, t.format, 0, t.columns,
                                                 QStringLiteral(","), t.split);
        // The directory is this unit's, whatever parent was passed. The local sweep row has a
        // directory but passes empty filters.
        if (!t.directory.isEmpty())
            structure->setDirectory(getDBDir(t.directory), t.filters);
    }
}

// The unit's own structure wins over one registered under the bare name. The result can be null
// when neither exists.
VNProfileStructure* VNAbstractUnit::getStructure(const QString& name) const
{
    // Without a name the key would begin with a bare dot, which setDefaultStructures never
    // registers.
    if (!objectName().isEmpty()) {
        if (VNProfileStructure* own = VNProfileStructure::getStructure(objectName() + QLatin1Char('.') + name))
            return own;
    }
    return VNProfileStructure::getStructure(name);
}

} // namespace VNModel
