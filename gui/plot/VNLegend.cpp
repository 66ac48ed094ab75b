#include "VNLegend.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDoubleComboSpinBox.h"
#include "VNFileDialog.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNHalManager.h"
#include "VNProfileStructure.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace VNModel {

const QStringList VNLegend::ms_plotProfiles = {QStringLiteral("Dynamic"), QStringLiteral("Static"),
                                               QStringLiteral("Calibration"), QStringLiteral("FFT")};
const QRegularExpression VNLegend::ms_layoutDecoder(QStringLiteral(R"(^(\+?)([^\[\(=]*))"));
const QRegularExpression VNLegend::ms_parentDecoder(QStringLiteral(R"(^(@)([^\=]*))"));
const QRegularExpression VNLegend::ms_signalDecoder(QStringLiteral(R"(^(=\s*)([^\(]*))"));
const QRegularExpression VNLegend::ms_positionDecoder(QStringLiteral(R"(^(?:\s*)([.\d]+)(?:\s*,\s*)([.\d]+)(?:\s*))"));
// The zoom ratio is written in general notation, so it may carry an exponent
// ("x1e-05").
const QRegularExpression VNLegend::ms_dimensionDecoder(
    QStringLiteral(R"(^(?:\s*)([.\d]+)(?:\s*x\s*)([.\d]+)(?:\s*\]\s*)(x?)((?:[.\d]+(?:[eE][-+]?\d+)?)?))"));
const QRegularExpression VNLegend::ms_formatDecoder(QStringLiteral(R"(^([^\[]*)(\[?)([^\]]*)(\]?))"));

namespace {

// A match of a pattern that begins with "^" at pos: the text from pos on
// is matched, and the positions are those of the whole text.
struct Match {
    QRegularExpressionMatch match;
    int base = 0;
    bool hasMatch() const { return match.hasMatch(); }
    QString captured(int n) const { return match.captured(n); }
    int capturedEnd(int n) const { return base + int(match.capturedEnd(n)); }
};

Match matchAt(const QRegularExpression& pattern, const QString& text, int pos)
{
    return Match{pattern.match(text.mid(pos)), pos};
}

// The length of the parent's name in a parent part, which runs up to "=". A
// legend without a value is written with its option group right after the
// parent's name ("Bar(white)@W(Legend)"): with no "=" after it, the name ends
// at its "(", as a value's name does, so the option group reads back.
int parentNameLength(const Match& parent, const QString& text)
{
    const QString name = parent.captured(2);
    if (parent.capturedEnd(0) < text.size())
        return int(name.size());
    const qsizetype bracket = name.indexOf(QLatin1Char('('));
    return int(bracket < 0 ? name.size() : bracket);
}

// The index of the bracket that closes the one at open, nesting counted; -1
// when it is not closed.
int closingBracket(const QString& text, int open, QChar opening, QChar closing)
{
    int depth = 0;
    for (int i = open; i < text.size(); ++i) {
        if (text.at(i) == opening) {
            ++depth;
        } else if (text.at(i) == closing) {
            if (--depth == 0)
                return i;
        }
    }
    return -1;
}

// The ":" that ends an option group's format part, searched from from (just
// after the group's "("); -1 for none. A spec may hold a ":" of its own (a
// time "[hh:mm]", written "Time[hh:mm][hh:mm]"): a bracket that opens before
// the next ":" is passed over up to its "]".
int formatPartEnd(const QString& text, int from)
{
    for (;;) {
        const int colon = int(text.indexOf(QLatin1Char(':'), from));
        const int open = int(text.indexOf(QLatin1Char('['), from));
        if (colon < 0 || open < 0 || open > colon)
            return colon;
        const int close = int(text.indexOf(QLatin1Char(']'), open));
        if (close < 0)
            return colon;
        from = close + 1;
    }
}

// Whether a format spec reads back from inside an option group: no "]" (the
// reader's spec ends there) and no bracket the group's text would have to
// close.
bool specFitsOptionGroup(const QString& spec)
{
    return !spec.contains(QLatin1Char(']'))
           && closingBracket(QLatin1Char('(') + spec + QLatin1Char(')'), 0, QLatin1Char('('), QLatin1Char(')'))
                  == spec.size() + 1;
}

// The texts between the separator at the top nesting level.
QStringList splitTopLevel(const QString& text, QChar separator)
{
    QStringList parts;
    int depth = 0;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        else if (c == separator && depth == 0) {
            parts << text.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << text.mid(start);
    return parts;
}

QString wrap(bool html, const QString& marker, const QString& text)
{
    return html ? marker + text + HTM_CLOSE : text;
}

// A text the user chose (a name, a format), escaped in the HTML form so that
// it never reads as markup.
QString plain(bool html, const QString& text)
{
    return html ? text.toHtmlEscaped() : text;
}

// A size as written: no decimals above 1, two decimals otherwise.
// Up to 1 a size is a share of the graph, above it pixels. Pixels are
// written whole unless that would read back as a share (1.27 as "1").
// A share too small for two decimals keeps three significant digits: as
// "0.00" it would read back as no size at all (the default size).
QString sizeText(qreal v)
{
    if (v > 0 && v < 0.005)
        return QString::number(v, 'f', 2 - int(std::floor(std::log10(v))));
    return QString::number(v, 'f', v >= 1.5 ? 0 : 2);
}

const double ACTIVE_LIMIT = 1e-11;

// Whether a file may be replayed as a logged signal: it must resolve, links
// followed, to a regular file inside the working directory, the local unit's
// log folder ("dir.log") or the USB-stick folder. Any other name is not a
// signal, so a legend line cannot plot an arbitrary file of the system.
bool isReplayableLog(const QString& name)
{
    const QFileInfo info(name);
    if (!info.isFile())
        return false;
    const QString file = info.canonicalFilePath();
    QStringList roots{QDir::currentPath()};
    if (VNDataManager* manager = VNDataManager::existingInstance())
        roots << manager->getAttribute(GUI_CFG_LOG_CFG_FILE);
    roots << VNHalManager::getInstance(HAL_CONFIG_FILE)->setting(QStringLiteral("usb_dir"), USB_DIRECTORY);
    for (const QString& root : std::as_const(roots)) {
        if (root.isEmpty())
            continue;
        const QString dir = QFileInfo(root).canonicalFilePath();
        if (!dir.isEmpty() && file.startsWith(dir + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

// ---- Construction -------------------------------------------------------------------

VNLegend::VNLegend(QWidget* parent, VNAbstractSignal* signal, const QString& options,
                   VNLegendOptions::LegendLayout_t layout, QSizeF size, float zoomRatio)
    : VNLegendPainter(parent, false, signal, options, layout, size, zoomRatio)
{
}

VNLegend::VNLegend(QWidget* parent, const QString& text, int* position)
    : VNLegendPainter(parent, false, nullptr, QString(), LAYOUT_BAR, QSizeF(0, 0), 1.0f)
{
    m_plotProfile = PROFILE_DYNAMIC;
    const int result = Implement(text, position ? *position : 0, nullptr);
    if (position)
        *position = result;
    if (VNGraph* graph = getGraph()) {
        setContrast(getPenColor(), graph->getBackground(), graph->getForeground());
        const QSizeF size = getRequestedSize();
        if (size.width() != 0 && size.height() != 0) {
            graph->setAutoSizeButtons(false);
            graph->resize();
        }
        graph->addLegend(this);
    }
}

VNLegend::~VNLegend()
{
    if (VNGraph* graph = getGraph())
        graph->removeLegend(this);
}

VNValue* VNLegend::getValueObject() const
{
    return m_value.data();
}

VNAbstractSignal* VNLegend::getSignal() const
{
    return m_signal.data();
}

VNFormat* VNLegend::getFormatOverride() const
{
    return m_format.data();
}

QColor VNLegend::getPenColor()
{
    return getDefaultFormatter()->getStyle().m_color;
}

bool VNLegend::isButton() const
{
    return getLayout() >= LAYOUT_BUTTON;
}

// ---- Script form --------------------------------------------------------------------

int VNLegend::decodeDimensions(const QString& text, int pos, VNLegendDimensions& dimensions,
                               VNScriptLocator* locator)
{
    if (pos >= text.size() || text.at(pos) != QLatin1Char('['))
        return pos;
    if (text.indexOf(QLatin1Char(']'), pos) < 0)
        return pos;
    int p = pos + 1;
    if (locator && locator->processItem(1, SCRIPT_NONE))
        return p;
    if (p < text.size() && text.at(p) == QLatin1Char('(')) {
        const Match m = matchAt(ms_positionDecoder, text, p + 1);
        if (!m.hasMatch())
            return -pos;
        int end = m.capturedEnd(0);
        if (end >= text.size() || text.at(end) != QLatin1Char(')'))
            return -pos;
        if (locator && locator->processItem(end + 1 - p, SCRIPT_POSITION))
            return end + 1;
        p = end + 1;
    }
    const Match m = matchAt(ms_dimensionDecoder, text, p);
    if (!m.hasMatch())
        return -pos;
    bool okW = false;
    bool okH = false;
    const float width = m.captured(1).toFloat(&okW);
    const float height = m.captured(2).toFloat(&okH);
    if (!okW || !okH)
        return -pos;
    double zoom = 1;
    if (!m.captured(4).isEmpty()) {
        bool ok = false;
        // Kept as a float: a ratio beyond its range is refused like a bad one
        // (it would be written "inf").
        zoom = m.captured(4).toFloat(&ok);
        if (!ok)
            return -pos;
    }
    if (locator)
        locator->processItem(m.capturedEnd(0) - p, SCRIPT_DIMENSIONS);
    dimensions.width = width;
    dimensions.height = height;
    dimensions.zoomRatio = zoom;
    return m.capturedEnd(0);
}

int VNLegend::decodeStyle(const QString& text, VNLegendStyle& style, int& profile, VNScriptLocator* locator)
{
    int position = 0;
    const QStringList words = text.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (i > 0) {
            ++position;
            if (locator && locator->processItem(1, SCRIPT_NONE))
                return position;
        }
        if (word.isEmpty())
            continue;
        scriptOptions_t kind;
        const int option = VNLegendOptions::ms_legendOptions.indexOf(word);
        const int plot = ms_plotProfiles.indexOf(word);
        if (option >= 0) {
            style.m_options |= 1 << option;
            kind = SCRIPT_CONTROL_OPTIONS;
        } else if (VNLegendStyle::getLineStyle().contains(word)) {
            kind = SCRIPT_PEN;
            style.applyWord(word, kind);
        } else if (plot >= 0) {
            profile = plot;
            kind = SCRIPT_PEN;
        } else {
            kind = VNLegendStyle::wordKind(word);
            // A word with unbalanced brackets or a bare "&" (from a group
            // that nests oddly) is no font family or picture: written back
            // it would end the style or the style group.
            if ((kind != SCRIPT_FONT && kind != SCRIPT_IMAGE) || VNLegendOptions::isOneWord(word))
                style.applyWord(word, kind);
        }
        position += word.size();
        if (locator && locator->processItem(word.size(), kind))
            return position;
    }
    return position;
}

int VNLegend::decodeDimensions(const QString& text, int pos, bool reset, VNScriptLocator* locator)
{
    VNLegendDimensions dimensions;
    if (!reset) {
        dimensions.width = float(getRequestedSize().width());
        dimensions.height = float(getRequestedSize().height());
        dimensions.zoomRatio = getZoomRatio();
    }
    const int after = decodeDimensions(text, pos, dimensions, locator);
    if (after < 0)
        return after;
    if (after > pos || reset)
        setSize(QSizeF(dimensions.width, dimensions.height), float(dimensions.zoomRatio));
    return after;
}

int VNLegend::decodeStyle(const QString& text, int pos, bool reset, VNScriptLocator* locator)
{
    if (pos >= text.size() || text.at(pos) != QLatin1Char('('))
        return pos;
    const int close = closingBracket(text, pos, QLatin1Char('('), QLatin1Char(')'));
    if (close < 0)
        return pos;
    if (locator && locator->processItem(1, SCRIPT_NONE))
        return pos + 1;
    VNLegendFormatter* base = getDefaultFormatter();
    if (reset) {
        VNLegendStyle fresh = base->getStyle();
        fresh.m_lineStyle = 1;
        fresh.m_size = 1;
        fresh.m_alignment = 0;
        addStyle(fresh);
        base = getDefaultFormatter();
    }
    int at = pos + 1;
    const QStringList styles = splitTopLevel(text.mid(pos + 1, close - pos - 1), QLatin1Char('&'));
    for (int i = 0; i < styles.size(); ++i) {
        const QString& styleText = styles.at(i);
        if (i > 0) {
            ++at;
            if (locator && locator->processItem(1, SCRIPT_NONE))
                return at;
        }
        if (!styleText.trimmed().isEmpty()) {
            VNLegendStyle style;
            style.m_color = getBackgroundColor();
            int profile = -1;
            if (!reset) {
                style.m_lineStyle = base->getStyle().m_lineStyle;
                style.m_size = base->getStyle().m_size;
                style.m_color = base->getStyle().m_color;
                if (VNGraph* graph = getGraph())
                    profile = graph->getTraceManager()->getPlotMode();
            }
            const int reached = decodeStyle(styleText, style, profile, locator);
            addStyle(style);
            base = getDefaultFormatter();
            if (profile >= 0)
                m_plotProfile = profile;
            if (locator && locator->m_found)
                return at + reached;
        } else if (locator && !styleText.isEmpty() && locator->processItem(int(styleText.size()), SCRIPT_NONE)) {
            return at + int(styleText.size());
        }
        at += int(styleText.size());
    }
    if (locator)
        locator->processItem(1, SCRIPT_NONE);
    return close + 1;
}

int VNLegend::getScriptType(const QString& text, int position, VNScriptLocator* locator)
{
    int pos = qBound(0, position, int(text.size()));
    // Records the next span; true when the walk stops there.
    auto record = [&](int length, scriptOptions_t kind) {
        if (length <= 0)
            return false;
        pos += length;
        return locator && locator->processItem(length, kind);
    };
    auto stopped = [&] { return locator && locator->m_found; };

    const Match layout = matchAt(ms_layoutDecoder, text, pos);
    if (record(layout.capturedEnd(0) - pos, SCRIPT_LEGEND))
        return pos;

    VNLegendDimensions dimensions;
    const int afterSize = decodeDimensions(text, pos, dimensions, locator);
    if (afterSize < 0 || stopped())
        return qAbs(afterSize);
    pos = afterSize;

    // The style group; without one nothing further is recorded.
    if (pos >= text.size() || text.at(pos) != QLatin1Char('('))
        return pos;
    const int close = closingBracket(text, pos, QLatin1Char('('), QLatin1Char(')'));
    if (close < 0)
        return pos;
    if (record(1, SCRIPT_NONE))
        return pos;
    const QStringList styles = splitTopLevel(text.mid(pos, close - pos), QLatin1Char('&'));
    for (int i = 0; i < styles.size(); ++i) {
        if (i > 0 && record(1, SCRIPT_NONE))
            return pos;
        VNLegendStyle style;
        int profile = -1;
        const int reached = decodeStyle(styles.at(i), style, profile, locator);
        if (stopped())
            return pos + reached;
        pos += int(styles.at(i).size());
    }
    if (record(1, SCRIPT_NONE))
        return pos;

    const Match parent = matchAt(ms_parentDecoder, text, pos);
    if (parent.hasMatch()) {
        if (record(1, SCRIPT_NONE) || record(parentNameLength(parent, text), SCRIPT_LEGEND_PARENT))
            return pos;
    }
    if (pos >= text.size())
        return pos;

    const Match value = matchAt(ms_signalDecoder, text, pos);
    if (!value.hasMatch())
        return pos;
    if (record(int(value.captured(1).size()), SCRIPT_NONE) || record(int(value.captured(2).size()), SCRIPT_SIGNAL))
        return pos;
    if (pos >= text.size() || text.at(pos) != QLatin1Char('('))
        return pos;
    const int optionsClose = closingBracket(text, pos, QLatin1Char('('), QLatin1Char(')'));
    if (optionsClose < 0)
        return pos;
    if (record(1, SCRIPT_NONE))
        return pos;
    const int colon = formatPartEnd(text, pos);
    if (colon >= 0 && colon < optionsClose) {
        if (record(colon - pos, SCRIPT_FORMAT) || record(1, SCRIPT_NONE))
            return pos;
    }
    const QString options = text.mid(pos, optionsClose - pos);
    const int amp = int(options.indexOf(QLatin1Char('&')));
    const QString first = amp < 0 ? options : options.left(amp);
    if (VNAbstractSignal::ms_signalNameTypes.contains(first.trimmed())) {
        if (record(int(first.size()), SCRIPT_NAME_FORMAT) || (amp >= 0 && record(1, SCRIPT_NONE)))
            return pos;
    }
    if (record(optionsClose - pos, SCRIPT_CONTROL_OPTIONS))
        return pos;
    record(1, SCRIPT_NONE);
    return pos;
}

int VNLegend::Implement(const QString& text, int start, VNCollection*)
{
    int pos = qMax(0, start);

    // 1. Update mark and layout.
    const Match layoutMatch = matchAt(ms_layoutDecoder, text, pos);
    const bool update = layoutMatch.captured(1) == QLatin1String("+");
    int layout = ms_legendLayout.indexOf(layoutMatch.captured(2).trimmed());
    if (layout < 0)
        layout = LAYOUT_BAR;
    pos = layoutMatch.capturedEnd(0);

    // 2. Size part.
    const int afterSize = decodeDimensions(text, pos, !update, nullptr);
    if (afterSize < 0)
        return pos;
    pos = afterSize;

    if (!update) {
        setNameType(0);
        setCustomName(QString());
        VNLegendOptions::setControlOptions(0);
        m_format = nullptr;
    }

    // 3. Style group.
    pos = decodeStyle(text, pos, !update, nullptr);

    // 4. Parent part.
    const Match parentMatch = matchAt(ms_parentDecoder, text, pos);
    if (parentMatch.hasMatch()) {
        const int length = parentNameLength(parentMatch, text);
        VNLegendPainter* parentLegend = nullptr;
        if (VNGraph* graph = getGraph())
            parentLegend = graph->getLegend(parentMatch.captured(2).left(length).trimmed());
        setLayout(LegendLayout_t(layout), parentLegend);
        pos += 1 + length;
    } else {
        setLayout(LegendLayout_t(layout), update ? getLockParent() : nullptr);
    }

    // 5. A legend without value.
    if (pos >= text.size()) {
        if (!update)
            bindValue(nullptr);
        setObjectName(QString());
        return pos;
    }

    // 6. Value part. A legend without value is written with its option
    // group in its place; a full line reads it back.
    const Match valueMatch = matchAt(ms_signalDecoder, text, pos);
    if (!valueMatch.hasMatch()) {
        if (update || text.at(pos) != QLatin1Char('('))
            return update ? pos : -pos;
        bindValue(nullptr);
        setObjectName(QString());
    } else {
        const QString name = valueMatch.captured(2).trimmed();
        if (obtainSignal(name, getGraph())) {
            pos = valueMatch.capturedEnd(0);
        } else {
            if (valueMatch.capturedEnd(0) >= text.size())
                return text.size();
            pos = valueMatch.capturedEnd(1);
        }
    }

    // 7. The option group.
    if (pos >= text.size())
        return pos;
    if (text.at(pos) != QLatin1Char('('))
        return -pos;
    const int close = closingBracket(text, pos, QLatin1Char('('), QLatin1Char(')'));
    if (close < 0)
        return -(pos + 1);

    // 8. Format part and options.
    // Only a legend with a value has a format part; one without is written
    // with its options alone, which may hold a ":" of their own.
    int optionsStart = pos + 1;
    const int colon = getValueObject() ? formatPartEnd(text, pos + 1) : -1;
    if (colon >= 0 && colon < close) {
        QString formatText = text.mid(pos + 1, colon - pos - 1);
        // The writer closes the format part with "]"; a bare format name is
        // taken whole.
        if (formatText.endsWith(QLatin1Char(']')))
            formatText.chop(1);
        const QRegularExpressionMatch f = ms_formatDecoder.match(formatText);
        const QString formatName = f.captured(1).trimmed();
        const QString spec = f.captured(3);
        // The spec is written back inside the option group: a bracket of its
        // own that the group's text has to close would leave the written
        // line without the group's end.
        if (!specFitsOptionGroup(spec))
            return -(pos + 1);
        VNFormat* base = nullptr;
        if (!formatName.isEmpty())
            base = VNFormat::getFormat(formatName, nullptr);
        // A full line with neither name nor spec has no format of its own:
        // the legend follows its value's format, also when the value is
        // redefined later, and is written without a format part.
        const bool followValue = !update && formatName.isEmpty() && spec.isEmpty();
        if (!base && !update && m_value)
            base = m_value->getFormat();
        if (!base)
            base = m_format.data();
        // An update of a legend without a format of its own derives the
        // spec from the value's format too (a spec on no format has no unit).
        if (!base && m_value)
            base = m_value->getFormat();
        if (followValue)
            base = nullptr;
        // A spec the base format already has needs no format of its own
        // (a list stays a list).
        if (!spec.isEmpty() && (!base || spec != base->getSpec())) {
            delete m_ownFormat.data();
            m_ownFormat = new VNFormat(this, base, spec);
            base = m_ownFormat.data();
        }
        m_format = base;
        optionsStart = colon + 1;
    }
    // A full line gives all the flags: its options begin with the custom
    // name as written, so a leading "&" (an empty name) or "-" (a name such
    // as "-5 V") adds or removes nothing. Only an update changes the flags
    // it names.
    if (optionsStart <= close)
        setDisplayOptions(text.mid(optionsStart, close - optionsStart), !update);
    return optionsStart;
}

QString VNLegend::getDescription(bool html)
{
    QString line = wrap(html, HTM_LGND, ms_legendLayout.value(getLayout()));
    const QSizeF size = getRequestedSize();
    if (size.width() != 0 || size.height() != 0) {
        line += QLatin1Char('[') + wrap(html, HTM_NUMB, sizeText(size.width())) + QLatin1Char('x')
                + wrap(html, HTM_NUMB, sizeText(size.height())) + QLatin1Char(']');
        if (getZoomRatio() != 1.0f)
            line += QLatin1Char('x') + wrap(html, HTM_NUMB, QString::number(getZoomRatio(), 'g', 6));
    }
    line += QLatin1Char('(') + wrap(html, HTM_STYLE, getDefaultFormatter()->getStyle().describe(html))
            + QLatin1Char(')');
    if (auto* parentLegend = dynamic_cast<VNLegend*>(getLockParent())) {
        if (VNValue* parentValue = parentLegend->getValueObject())
            line += QLatin1Char('@') + wrap(html, HTM_LGND, plain(html, parentValue->getName(NF_FULL_NAME)));
    }
    QString options;
    if (getNameType() == CUSTOM_NAME)
        options += plain(html, getCustomName()) + QLatin1Char('&');
    else if (getNameType() >= 1 && getNameType() <= 3)
        options += VNAbstractSignal::ms_signalNameTypes.value(getNameType()) + QLatin1Char('&');
    options += getOptionFlags(getDisplayFlags(), getControlFlags(), nullptr);
    if (VNValue* value = getValueObject()) {
        line += QLatin1Char('=')
                + wrap(html, m_signal ? HTM_SIGNAL : HTM_ATTR, plain(html, value->getName(NF_FULL_NAME)))
                + QLatin1Char('(');
        // Written as its name followed by its spec in brackets; the name of
        // a derived format already ends in its spec ("Kelvin[#f1]" is
        // written "Kelvin[#f1][#f1]"). The reader takes the name up to the
        // first "[" and the spec up to the first "]": a format derived from
        // a derived one has its base's spec there ("[:=][#f1]"), so only the
        // root name is kept before the spec. A format with neither name nor
        // spec reads back as the value's own, and so does an empty format
        // part: that is written only when the options hold a ":", which the
        // reader would take for the end of a format part. Nor is a spec
        // written that the reader refuses or cuts (a bracket the option group
        // would have to close, a "]"): a value's format may have one.
        VNFormat* format = getFormatOverride();
        const QString name = format ? format->objectName() : QString();
        const QString root = name.section(QLatin1Char('['), 0, 0);
        const QString ownSpec = format ? format->getSpec() : QString();
        if (format && specFitsOptionGroup(ownSpec) && !(root.isEmpty() && ownSpec.isEmpty())) {
            const QString spec = QLatin1Char('[') + ownSpec + QLatin1Char(']');
            line += wrap(html, HTM_FORMAT, plain(html, root + (name.size() > root.size() ? spec : QString()) + spec))
                    + QLatin1Char(':');
        } else if (options.contains(QLatin1Char(':'))) {
            line += QLatin1Char(':');
        }
    } else {
        line += QLatin1Char('(');
    }
    line += wrap(html, HTM_FORMOPT, options) + QLatin1Char(')');
    return line;
}

// ---- Binding ------------------------------------------------------------------------

void VNLegend::bindValue(VNValue* value)
{
    if (m_value)
        disconnect(m_value.data(), nullptr, this, nullptr);
    m_value = value;
    m_signal = qobject_cast<VNAbstractSignal*>(value);
    if (value)
        connect(value, &QObject::destroyed, this, &QObject::deleteLater);
}

bool VNLegend::obtainSignal(const QString& name, VNGraph* graph)
{
    setObjectName(name);
    VNValue* value = nullptr;
    if (graph) {
        if (VNProfileStructure* structure = graph->getStructure()) {
            value = dynamic_cast<VNValue*>(structure->find(name));
            if (value && m_plotProfile == PROFILE_DYNAMIC)
                m_plotProfile = PROFILE_STATIC;
        }
    }
    if (!value)
        value = VNAbstractSignal::getSignal(name);
    if (!value)
        value = VNAttributes::getAttributeSignal(name);
    if (!value && !name.isEmpty() && isReplayableLog(name)) {
        // A log file: a signal of its own replays the file's history.
        auto* logged = new VNAbstractSignal(graph, name, QString(), name + QStringLiteral(":=0"));
        logged->getLogs(name);
        value = logged;
    }
    if (m_value)
        disconnect(m_value.data(), nullptr, this, nullptr);
    if (!value) {
        m_value = nullptr;
        m_signal = nullptr;
        return false;
    }
    bindValue(value);
    return true;
}

void VNLegend::changeSignal(VNAbstractSignal* signal)
{
    bindValue(signal);
}

void VNLegend::changeContainer(QWidget* widget)
{
    setGraph(qobject_cast<VNGraph*>(widget));
}

void VNLegend::setContrast(const QColor& pen, const QColor& background, const QColor& foreground)
{
    QColor colour = pen;
    getDefaultFormatter()->setPenColor(colour);
    setColours(background, foreground);
}

// ---- Actions ------------------------------------------------------------------------

bool VNLegend::isRunning(VNAbstractSignal* signal) const
{
    if (VNValue* control = signal->getActiveControl())
        return control->getValue() > ACTIVE_LIMIT;
    return signal->isActive();
}

VNLegend::Area_t VNLegend::hitArea(QPointF p) const
{
    const bool legend = getDisplayFlags() & DISPLAY_LEGEND;
    if (legend && getMarkerRect().contains(p))
        return AREA_LINE;
    if (legend && getNameRect().contains(p))
        return AREA_NAME;
    if (getControlRect().contains(p))
        return AREA_CONTROL;
    if ((getControlFlags() & CONTROL_LOG) && getRecordRect().contains(p))
        return AREA_RECORD;
    if (getValueRect().contains(p))
        return AREA_VALUE;
    if ((getControlFlags() & CONTROL_SAMPLE) && getPieRect().contains(p))
        return AREA_PIE;
    return AREA_ELSEWHERE;
}

bool VNLegend::passToLocked(QPointF point, LockType_t lock, bool doubleTap, bool pressing)
{
    for (VNLegendPainter* painter : getLockedLegends()) {
        auto* locked = dynamic_cast<VNLegend*>(painter);
        if (!locked || !locked->getRect().contains(point))
            continue;
        const bool handled = pressing ? locked->press(point, lock)
                             : doubleTap ? locked->doubleClick(point, lock)
                                         : locked->click(point, lock);
        if (handled)
            return true;
    }
    return false;
}

bool VNLegend::press(QPointF point, LockType_t lock)
{
    if (!getRect().contains(point))
        return false;
    const Area_t area = hitArea(point);
    if (area == AREA_LINE || area == AREA_NAME) {
        if (lock > 4)
            emit moveLegend(this);
        return true;
    }
    if (passToLocked(point, lock, false, true))
        return true;
    if (getLayout() == LAYOUT_FRAMED_BUTTON || getLayout() == LAYOUT_FULL_BUTTON)
        emit moveLegend(this);
    return false;
}

bool VNLegend::selectFirst()
{
    if (!isSelected() && isButton()) {
        select(true);
        return true;
    }
    if (auto* parentLegend = dynamic_cast<VNLegend*>(getLockParent())) {
        if (!parentLegend->isSelected()) {
            parentLegend->select(true);
            return true;
        }
    }
    return false;
}

bool VNLegend::click(QPointF point, LockType_t lock)
{
    if (!getRect().contains(point))
        return false;
    if (selectFirst())
        return true;
    switch (hitArea(point)) {
    case AREA_LINE:
        if (lock > 3)
            emit changeColor(this);
        return true;
    case AREA_NAME:
        changeData(lock);
        return true;
    case AREA_CONTROL:
        changeStatus(lock);
        return true;
    case AREA_RECORD:
        if (lock > 0)
            changeLogging(lock);
        return true;
    case AREA_VALUE:
        changeValue(lock);
        return true;
    case AREA_PIE:
        emit changeSampleRate(this);
        return true;
    case AREA_ELSEWHERE:
        break;
    }
    if (passToLocked(point, lock, false, false))
        return true;
    if (isSelected())
        return true;
    return changeStatus(lock);
}

bool VNLegend::doubleClick(QPointF point, LockType_t lock)
{
    if (!getRect().contains(point))
        return false;
    if (selectFirst())
        return true;
    switch (hitArea(point)) {
    case AREA_LINE:
        if (lock > 3)
            emit changeColor(this);
        return true;
    case AREA_NAME:
        if (lock > 3)
            emit changeContents(this);
        else
            changeData(lock);
        return true;
    case AREA_CONTROL:
        restartStatus(lock);
        return true;
    case AREA_RECORD:
        if (!changeLogging(lock))
            changeData(lock);
        return true;
    case AREA_VALUE:
        if (!changeValue(lock) && lock > 3)
            emit changeContents(this);
        return true;
    case AREA_PIE:
        emit changeSampleRate(this);
        return true;
    case AREA_ELSEWHERE:
        break;
    }
    if (passToLocked(point, lock, true, false))
        return true;
    if (isSelected() && getZoomRatio() != 1.0f) {
        select(false);
        return true;
    }
    return changeValue(lock);
}

void VNLegend::select(bool on)
{
    VNLegendPainter* item = this;
    while (item) {
        auto* legend = dynamic_cast<VNLegend*>(item);
        if (!legend || legend->isSelected() == on)
            break;
        legend->setSelected(on);
        if ((legend->getDisplayFlags() & DISPLAY_DISPLACE) && legend->getGraph())
            legend->getGraph()->arrangeButtons();
        else
            legend->setBoundaries(legend->getRequestedRect());
        emit legend->selected(legend, on);
        item = legend->getLockParent();
    }
}

bool VNLegend::changeData(LockType_t lock)
{
    const int control = getControlFlags();
    if (control & CONTROL_CONFIGURE) {
        if (lock <= 2)
            return false;
        QString uid;
        if (m_signal)
            uid = m_signal->getUID(NF_DEVICE_NAME);
        else if (m_value)
            uid = m_value->getName(NF_DEVICE_NAME);
        if (VNAbstractDevice* device = VNAbstractDevice::getDevice(nullptr, uid))
            emit changeConfig(device);
        return true;
    }
    if ((control & CONTROL_CHANGE) && !(getDisplayFlags() & DISPLAY_VALUE))
        return changeValue(lock);
    if (control & CONTROL_ACTIVATE)
        return changeStatus(lock);
    if (control & CONTROL_CHANGE)
        return changeValue(lock);
    if (isSelected() && getZoomRatio() != 1.0f)
        select(false);
    return true;
}

bool VNLegend::changeStatus(LockType_t lock)
{
    const int control = getControlFlags();
    if (!(control & CONTROL_ACTIVATE)) {
        if (control & CONTROL_CHANGE)
            return changeValue(lock);
        if (control & CONTROL_CONFIGURE)
            return changeData(lock);
        return true;
    }
    if (lock <= 1 || !m_signal)
        return false;
    VNAbstractSignal* signal = m_signal.data();
    if (control & CONTROL_REQUEST) {
        if (auto* forwarded = qobject_cast<VNAbstractSignal*>(signal->getLink()))
            signal = forwarded;
    }
    if (isRunning(signal))
        signal->Stop(false);
    else
        signal->Continue();
    return true;
}

bool VNLegend::restartStatus(LockType_t lock)
{
    if (!(getControlFlags() & CONTROL_ACTIVATE))
        return changeStatus(lock);
    if (lock <= 1 || !m_signal)
        return false;
    m_signal->Reset(std::numeric_limits<double>::quiet_NaN());
    return true;
}

bool VNLegend::changeValue(LockType_t lock)
{
    const int control = getControlFlags();
    if (control & CONTROL_CHANGE) {
        if (lock <= 1)
            return false;
        VNFormat* format = m_format ? m_format.data() : (m_value ? m_value->getFormat() : nullptr);
        if ((control & CONTROL_PUSH) && m_value && format && format->isList()) {
            const int count = format->getList() ? format->getList()->size() : 0;
            int index = int(m_value->getValue() + 1);
            if (index >= count || index < 0)
                index = 0;
            if (m_signal)
                m_signal->setValue(index, (control & CONTROL_REQUEST) ? 0 : 1);
            else
                m_value->setValue(index, 0);
            return true;
        }
        emit changeValue(this);
        return true;
    }
    if (control & CONTROL_CONFIGURE)
        return changeData(lock);
    if (control & CONTROL_ACTIVATE)
        return changeStatus(lock);
    if (isSelected() && getZoomRatio() != 1.0f)
        select(false);
    return true;
}

bool VNLegend::changeLogging(LockType_t lock)
{
    if (lock <= 0 || !m_signal)
        return false;
    if (m_signal->isLogging()) {
        m_signal->stopLogging();
        return true;
    }
    // A log file the signal has is taken up again.
    const QString known = m_signal->getLogFile();
    if (!known.isEmpty()) {
        const QFileInfo info(known);
        m_signal->startLogging(nullptr, info.dir(), info.fileName());
        return true;
    }
    // Otherwise the user names the file in the unit's log folder (the
    // working directory without one); where nobody can answer, nothing
    // starts.
    QDir folder;
    if (VNDataManager* manager = VNDataManager::existingInstance()) {
        const QString logs = manager->getAttribute(GUI_CFG_LOG_CFG_FILE);
        if (!logs.isEmpty() && QDir(logs).exists())
            folder = QDir(logs);
    }
    if (VNGui::VNFileDialog::getSaveFileDialog(qobject_cast<QWidget*>(parent()), QStringLiteral("Select Log File"),
                                               folder)) {
        const QString path = VNGui::VNFileDialog::getFilePath();
        if (!path.isEmpty())
            m_signal->startLogging(nullptr, folder, QFileInfo(path).fileName());
    }
    return true;
}

void VNLegend::overrideValue(double value, VNFormat* format)
{
    if (!format)
        format = m_format ? m_format.data() : (m_value ? m_value->getFormat() : nullptr);
    double v = value;
    if (format && format->getScale() != 0)
        v = (value - format->getOffset()) / format->getScale();
    if (m_signal)
        m_signal->setValue(v, (getControlFlags() & CONTROL_REQUEST) ? 0 : 1);
    else if (m_value)
        m_value->setValue(v, 0);
}

void VNLegend::styleValue(QWidget* editor)
{
    if (!editor)
        return;
    const QColor colour = (isButton() || getLockParent()) ? getPenColor() : getBackgroundColor();
    const QFont font = getStyle(DISPLAY_VALUE)->getFont();
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF());
    const QString colourName = colour.name();
    if (getLayout() == LAYOUT_FULL_BUTTON) {
        editor->setStyleSheet(QStringLiteral("QWidget{border-style:none;background-color:%1;color:%2;font: %3px}")
                                  .arg(colourName, getBackgroundColor().name())
                                  .arg(pixels));
    } else {
        editor->setStyleSheet(
            QStringLiteral("QWidget{border-style:none;color:%1;font: %2px}").arg(colourName).arg(pixels));
    }
    const QRectF control = getControlRect();
    const QRectF value = getValueBoundsRect();
    editor->setGeometry(qRound(control.left()), qRound(value.top()), qRound(value.right() - control.left()),
                        qRound(value.height()));
    editor->setFont(font);
    editor->setContentsMargins(0, 0, 0, 0);
    if (auto* box = qobject_cast<VNDoubleComboSpinBox*>(editor))
        box->setColor(colour);
}

QRectF VNLegend::findDropSpace(QPointF& pos)
{
    const QRectF b = getRect();
    const QRectF f = getFrame();
    const QRectF z = isButton() ? b.adjusted(b.width() / 4, b.height() / 4, -b.width() / 4, -b.height() / 4) : f;
    const qreal mx = f.left() - b.left();
    const qreal my = f.top() - b.top();
    if (pos.x() > z.right()) {
        pos = QPointF(1, 0);
        return QRectF(f.left() + f.width() + 1, f.top(), 2 * mx - 2, f.height());
    }
    if (pos.x() < z.left()) {
        pos = QPointF(-1, 0);
        return QRectF(b.left() - mx + 1, f.top(), 2 * mx - 2, f.height());
    }
    if (pos.y() > z.bottom()) {
        pos = QPointF(0, 1);
        return QRectF(f.left(), f.top() + f.height() + 1, f.width(), 2 * my - 2);
    }
    if (pos.y() < z.top()) {
        pos = QPointF(0, -1);
        return QRectF(f.left(), b.top() - my + 1, f.width(), 2 * my - 2);
    }
    pos = QPointF(0, 0);
    return z;
}

} // namespace VNModel
