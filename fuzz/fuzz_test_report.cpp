// The self-test reports from any result and warning texts: the HTML report
// parses as XML and each info cell reads back as its text less the prefix
// words; the text report's lines are the texts themselves.
#include "fuzzsupport.h"

#include "VNGlobals.h"
#include "VNTestMaster.h"

#include <QXmlStreamReader>

#include <cstdlib>

namespace {

// The text a cell holds: the line less its prefix words, with what XML
// cannot carry as U+FFFD.
QString cellText(QString line, const char* prefix)
{
    line.remove(QLatin1String(prefix));
    QString out;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            out += c;
            out += line.at(++i);
            continue;
        }
        const ushort u = c.unicode();
        const bool xml = u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0xD800) || (u >= 0xE000 && u <= 0xFFFD);
        out += xml ? c : QChar(0xFFFD);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Texts separated by NUL; the first byte of each says what it is.
    const QList<QByteArray> pieces = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\0');
    VNTestMaster master;
    QStringList expectedCells;
    QStringList lines;
    for (const QByteArray& piece : pieces) {
        if (piece.isEmpty())
            continue;
        const QString text = vnfuzz::text(reinterpret_cast<const unsigned char*>(piece.constData()) + 1,
                                          size_t(piece.size() - 1));
        switch (piece.at(0) % 3) {
        case 0:
            master.verifyTest(true, text);
            break;
        case 1:
            master.verifyTest(false, text);
            break;
        default:
            master.reportWarning(text);
            break;
        }
    }
    const QStringList results = master.results();
    const QStringList warnings = master.warnings();
    const QStringList errors = master.errors();

    // Text: the version line, then the lines as recorded.
    QString text = QStringLiteral("Test report calvane version ") + versionNumber + QLatin1Char('\n');
    for (const QString& r : results)
        text += r + QLatin1Char('\n');
    text += QStringLiteral("\nWarnings: %1\n").arg(warnings.size());
    for (const QString& w : warnings)
        text += w + QLatin1Char('\n');
    text += QStringLiteral("\nErrors: %1\n").arg(errors.size());
    for (const QString& e : errors)
        text += e + QLatin1Char('\n');
    if (VNTestMaster::textReport(results, warnings, errors) != VNUTFCodec::toBytes(text))
        abort();

    // HTML: well-formed, and the info cells in order.
    for (const QString& r : results)
        expectedCells << cellText(r, r.startsWith(QLatin1String("FAILED")) ? "FAILED:" : "PASSED:");
    for (const QString& w : warnings)
        expectedCells << cellText(w, "WARNING:");
    for (const QString& e : errors)
        expectedCells << cellText(e, "FAILED:");
    const QByteArray html = VNTestMaster::htmlReport(results, warnings, errors);
    QXmlStreamReader xml(html);
    QStringList cells;
    int column = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("tr"))
            column = 0;
        if (xml.isStartElement() && xml.name() == QLatin1String("td")) {
            const QString cell = xml.readElementText();
            if (column++ == 1)
                cells << cell;
        }
    }
    if (xml.hasError())
        abort();
    if (cells != expectedCells)
        abort();
    return 0;
}
