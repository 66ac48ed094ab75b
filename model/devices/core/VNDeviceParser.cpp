// The command subtree of a device: two fixed nodes for the whole attribute
// set and the subtree of the device's parse file (else the class's own).
#include "VNAbstractDevice.h"

#include "VNDebug.h"
#include "VNScpiParser.h"
#include "VNScript.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace VNModel {

// Feeds a command parser with the branches of one device. createBranch adds two fixed nodes, then
// has ProcessParseFile turn the template's file into a single branch text, and falls back to
// AddDefaultDeviceSubTree only if that file is missing or cannot be opened. A null parser gives
// false before anything is added.
bool VNAbstractDevice::createBranch(VNScpiParser* parser)
{
    if (!parser)
        return false;
    // A reported line is the rest of the reply: values may hold ":" (times,
    // paths, nicknames).
    parser->createBranch(getDeviceUID() + QStringLiteral("(AllAttributes@-1)"));
    parser->createBranch(getDeviceUID() + QStringLiteral("*(AllAttributes@-1)"));
    QString name = m_templateName;
    bool result = ProcessParseFile(name, *parser);
    if (!result)
        result = AddDefaultDeviceSubTree(parser);
    return result;
}

bool VNAbstractDevice::addSubTreeTexts(VNScpiParser* parser, const char* word, const QStringList& texts)
{
    VN_DEBUG(DBG_FILE, "Adding default %s sub-tree.", word);
    if (!parser)
        return false;
    for (const QString& text : texts)
        parser->createBranch(text);
    return true;
}

// Returns true once the file is open, even if no line of it was kept, and the default tree is then
// not added.
bool VNAbstractDevice::ProcessParseFile(QString& templateName, VNScpiParser& parser)
{
    QFile file(templateFile(templateName, QStringLiteral("/parsers/")));
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    VN_DEBUG(DBG_FILE, "Processing parser file: %s", VN_CSTR(file.fileName()));

    VNScript sections(nullptr);
    const QStringList filters{QStringLiteral("parser")};
    sections.setFilters(&filters);
    QStringList open;
    QString branch;
    while (!file.atEnd()) {
        QByteArray bytes = file.readLine();
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        QString line = VNUTFCodec::fromBytes(bytes).trimmed();
        if (line.isEmpty() || LineIsComment(line))
            continue;
        if (line.startsWith(QLatin1Char('<'))) {
            sections.decodeTag(line, open);
            ProcessFileMetaDataEntry(line);
            continue;
        }
        // Kept lines are joined with nothing between them, so one branch may span several lines of
        // the file.
        if (sections.isActive())
            branch += line;
    }
    // The dots belong to the placeholder: with the UID "MB1.T1", "a.__.b" becomes "aMB1.T1b".
    branch.replace(QStringLiteral(".__."), getDeviceUID());
    parser.createBranch(branch);
    return true;
}

// The version is only logged and the caller ignores the result, so a file is processed whatever
// version it reports.
bool VNAbstractDevice::ProcessFileMetaDataEntry(QString& line)
{
    static const QRegularExpression version(QStringLiteral("^\\s*<VERSION\\s*=\\s*([^>]*)>.*"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = version.match(line);
    if (!m.hasMatch())
        return false;
    VN_DEBUG(DBG_FILE, "Parser file reports version: %s", VN_CSTR(m.captured(1).trimmed()));
    return true;
}

// The caller passes trimmed lines, so an indented apostrophe also starts a comment.
bool VNAbstractDevice::LineIsComment(QString& line)
{
    return line.startsWith(QLatin1Char('\''));
}

} // namespace VNModel
