// Value definition text: the head "(...)" and the HAL part "<...>" of a
// value's definition, read and printed back, and the texts derived from it.
//
// PLACEHOLDER: the readers and printers below are not written yet. Until
// they are, every reader finds nothing at its position (returns it
// unchanged) and every printer prints nothing. The patterns are final.
#include "VNValue.h"

#include "VNFormat.h"
#include "VNScriptLocator.h"

#include <QRegularExpression>

namespace VNModel {

const QString VNValue::ms_formatDecoder =
    QStringLiteral(R"(^(?:\()([^\[\{\*\+\)\|\d]*)(\d*)(\|?)([RWIFCHAO]*)(\d*)(\[?)([^\]\{\*\+\)]*)\]?)");
const QString VNValue::ms_limitsDecoder = QStringLiteral(R"(^\{(\<?)([^,\}\>]*),([^\}\>]*)(\>?)\})");
const QString VNValue::ms_scalingDecoder = QStringLiteral(R"(^([\*\s]*)([^\+\-\)]*)([\+\-\s]*)([^\)]*))");
const QString VNValue::ms_halDecoder = QStringLiteral(R"(^([^\(\|\{>]*))");
const QString VNValue::ms_halOptionsDecoder = QStringLiteral(R"(^(\|)([^\d\{>]*)(\d*)(\{?))");
const QString VNValue::ms_nameDecoder = QStringLiteral(R"(^([~\+\&\%\/\\]?)([^@\(\<\=\-\:]*)(@?)([^\(\<\=\-\:]*))");

int VNValue::decodeFormat(QObject*, const QString&, int pos, VNFullFormat&, VNFullHal*, VNScriptLocator*)
{
    return pos;
}

int VNValue::decodeHalCommands(QObject*, const QString&, int pos, VNFullHal&, VNScriptLocator*)
{
    return pos;
}

int VNValue::findEnclosedTerm(const QString&, int, const QChar&, const QChar&, QRegularExpression*)
{
    return -1;
}

int VNValue::decodeFormat(const QString&, int pos)
{
    return pos;
}

int VNValue::decodeHalCommands(const QString&, int pos)
{
    return pos;
}

int VNValue::decodeDescription(const QString&, int pos)
{
    return pos;
}

void VNValue::loadHalParameters(VNFullHal*) {}

QString VNValue::getFormatDescription(bool)
{
    return QString();
}

QString VNValue::encodeFormat(bool)
{
    return QString();
}

QString VNValue::encodeHalCommands(bool, bool)
{
    return QString();
}

QString VNValue::getDescription()
{
    return QString();
}

QString VNValue::getMask()
{
    return QString();
}

QString VNValue::getRWFlags()
{
    return QString();
}

const QStringList* VNValue::getDecoder()
{
    return nullptr;
}

QStringList VNValue::getOptionsList(bool, VNFormat*)
{
    return QStringList();
}

QStringList VNValue::getSampleNumbers(bool, VNFormat*, int)
{
    return QStringList();
}

void replaceEscapedCharacters(QString&) {}

} // namespace VNModel
