// Value definition text from untrusted input: an attribute line is read, its
// description printed and read back; the definition must print the same
// again, the HAL part (commands, data pattern, interval, HAL, HAL format)
// must come back the same, and the whole description must settle. The code editor's scan and the static readers run on
// the same text at a few positions. Nothing may crash, loop or grow without
// bound; a mismatch aborts.
#include "VNAttribute.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNFullFormat.h"
#include "VNFullHal.h"
#include "VNScriptLocator.h"
#include "VNSignalHal.h"
#include "fuzzsupport.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

using namespace VNModel;

namespace {

// A registered HAL that keeps nothing: names that it contains find it.
class QuietHal : public VNSignalHal
{
public:
    QuietHal() : VNSignalHal(nullptr, SIGNAL_HAL_NONE)
    {
        setObjectName(QStringLiteral("fuzzhal"));
        registerHal();
    }
    double getValue(const QString&, SignalHalFormat_t) override { return 42; }
    bool setValue(const QString&, double, SignalHalFormat_t) override { return true; }
    QString getValueString(const QString&, SignalHalFormat_t) override { return QStringLiteral("42"); }
    bool setValueString(const QString&, const QString&, SignalHalFormat_t) override { return true; }
};

// The smallest concrete value, for decodeDescription.
class PlainValue : public VNValue
{
public:
    PlainValue() : VNValue(nullptr, QString(), nullptr, true, 0) {}
};

void expect(bool ok, const char* what, const QString& input, const QString& first, const QString& second)
{
    if (ok)
        return;
    std::fprintf(stderr, "%s\n  input:  %s\n  first:  %s\n  second: %s\n", what, VN_CSTR(input), VN_CSTR(first),
                 VN_CSTR(second));
    std::abort();
}

QString nameOf(const VNFormat* format)
{
    return format ? QStringLiteral("(") + format->getName() + QLatin1Char(')') : QString();
}

QString patternOf(const VNValue& v)
{
    return v.getDataPattern() ? v.getDataPattern()->pattern() : QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 2048)
        return 0;
    static QuietHal* hal = new QuietHal;
    (void)hal;
    const QString input = vnfuzz::text(data, size);

    VNAttribute first(nullptr, QString());
    first.Implement(input, 0);
    const QString printed = first.getDescription(false);
    (void)first.getDescription(true);
    (void)first.getMask();
    (void)first.getRWFlags();
    (void)first.getOptionsList(true, nullptr);
    (void)first.getOptionsList(false, nullptr);

    // The print reads back without a fault, up to its "=".
    VNAttribute second(nullptr, QString());
    const int result = second.Implement(printed, 0);
    const int equals = int(printed.size() - first.toString(nullptr).size()) - 1;
    expect(result == equals, "the print does not read back", input, printed, QString::number(result));

    // The definition reads back exactly. The value text after "=" goes
    // through the format, which need not give the same text back for text
    // it does not hold (a date pattern reads "nan" as a date): it must
    // settle after one round.
    const QString again = second.getDescription(false);
    expect(again.left(equals) == printed.left(equals), "the definition is not stable", input, printed, again);
    VNAttribute third(nullptr, QString());
    third.Implement(again, 0);
    const QString settled = third.getDescription(false);
    expect(settled == again, "the description does not settle", input, again, settled);

    expect(second.getReadCommand() == first.getReadCommand(), "read command", input, first.getReadCommand(),
           second.getReadCommand());
    expect(second.getWriteCommand() == first.getWriteCommand(), "write command", input, first.getWriteCommand(),
           second.getWriteCommand());
    expect(patternOf(second) == patternOf(first), "data pattern", input, patternOf(first), patternOf(second));
    expect(second.getInterval() == first.getInterval(), "interval", input, printed, again);
    expect(second.getRWFlags() == first.getRWFlags(), "access", input, first.getRWFlags(), second.getRWFlags());
    if (first.getInterval() != 0)
        expect(second.getHal() == first.getHal(), "HAL", input, printed, again);
    // A derived HAL format belongs to its value: the same name is the same
    // format.
    if (!first.encodeHalCommands(true, false).isEmpty())
        expect(nameOf(second.getHalFormat()) == nameOf(first.getHalFormat()), "HAL format", input, printed, again);

    // The same text as a signal head, and the readers on their own.
    PlainValue value;
    value.decodeDescription(input, 0);
    (void)value.getDescription();
    const int at = int(size % 7);
    QObject owner; // of the formats the readers derive
    VNFullFormat head;
    VNValue::decodeFormat(&owner, input, int(input.indexOf(QLatin1Char('('))), head, nullptr, nullptr);
    VNFullHal part;
    VNValue::decodeHalCommands(&owner, input, int(input.indexOf(QLatin1Char('<'))), part, nullptr);

    // The code editor's scan, to the end and stopping at a cursor.
    VNScriptLocator all(int(input.size()) + 1);
    VNAttribute::getScriptType(input, at, &all);
    VNScriptLocator cursor(int(input.size()) / 2);
    VNAttribute::getScriptType(input, 0, &cursor);
    return 0;
}
