/*
 * Turns the words of a style text into a legend style, writes a style back as words, and builds
 * the font, pen and image that drawing uses. Reading goes word by word: decodeStyle splits the
 * text, wordKind picks a class, and applyWord stores the word in the matching field. Word order
 * matters, because a size word sets the line width until a font family has been read and the font
 * size after that; describe writes its words in an order that respects this. A formatter derives
 * its font, pen and image at construction, after which setPenColor and changeFontSize adjust the
 * pen and font.
 */
#include "VNLegendStyle.h"

#include "VNConstants.h"
#include "VNLegendOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>

namespace VNModel {

namespace {

// The colour keywords of SVG 1.1 in alphabetical order, without the seven
// spelt with "grey". Where two keywords share a colour the later one names
// it: "cyan" (not "aqua") and "magenta" (not "fuchsia").
const char* const s_svgColorKeywords[] = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black",
    "blanchedalmond", "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse",
    "chocolate", "coral", "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue", "darkcyan",
    "darkgoldenrod", "darkgray", "darkgreen", "darkkhaki", "darkmagenta", "darkolivegreen",
    "darkorange", "darkorchid", "darkred", "darksalmon", "darkseagreen", "darkslateblue",
    "darkslategray", "darkturquoise", "darkviolet", "deeppink", "deepskyblue", "dimgray",
    "dodgerblue", "firebrick", "floralwhite", "forestgreen", "fuchsia", "gainsboro", "ghostwhite",
    "gold", "goldenrod", "gray", "green", "greenyellow", "honeydew", "hotpink", "indianred",
    "indigo", "ivory", "khaki", "lavender", "lavenderblush", "lawngreen", "lemonchiffon",
    "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray", "lightgreen",
    "lightpink", "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray",
    "lightsteelblue", "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon",
    "mediumaquamarine", "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen",
    "mediumslateblue", "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue",
    "mintcream", "mistyrose", "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab",
    "orange", "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise",
    "palevioletred", "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple",
    "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen",
    "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "snow", "springgreen",
    "steelblue", "tan", "teal", "thistle", "tomato", "turquoise", "violet", "wheat", "white",
    "whitesmoke", "yellow", "yellowgreen"};

QHash<QString, QString> buildColorMap()
{
    QHash<QString, QString> map;
    for (const char* keyword : s_svgColorKeywords) {
        const QString name = QString::fromLatin1(keyword);
        // Inserting under an existing key replaces its value, so the order of the keyword table
        // decides which of two names wins: #00FFFF is stored as "aqua" first and ends as "cyan".
        // Keys are upper case, and colorName must look them up the same way.
        map.insert(QColor::fromString(name).name().toUpper(), name);
    }
    return map;
}

// Horizontal words in the order the writer tries them, with their flags.
// The largest font size a style word sets, in pixels or in percent of the
// base size (a legend fits a 480 x 272 screen), and the largest pixel size a
// font is given.
constexpr int MaxFontSize = 999;
// Comes to 3996 pixels, which the largest percentage, 999, reaches at a base of 400.
constexpr qint64 MaxFontPixels = 4 * MaxFontSize;

// Pixels of a font size (percent of base when percent is set), within
// 0 .. MaxFontPixels whatever the numbers.
int fontPixels(int fontSize, bool percent, int base)
{
    // The product is taken in 64 bits because a large base times the size could overflow an int.
    // Division drops the fraction: 150 % of 12 gives 18, but 5 % of 12 gives 0.
    const qint64 pixels = percent ? qint64(base) * fontSize / 100 : qint64(fontSize);
    // A result of 0 tells both callers to leave the font's pixel size alone.
    return int(qBound<qint64>(0, pixels, MaxFontPixels));
}

// The spellings must match those in getHorzAlignment, and likewise for the vertical table and
// getVertAlignment, since words are compared exactly, case included.
const struct { const char* word; int flag; } s_horzFlags[] = {
    {"Left", Qt::AlignLeft}, {"HCenter", Qt::AlignHCenter},
    {"Right", Qt::AlignRight}, {"Justified", Qt::AlignJustify}};
const struct { const char* word; int flag; } s_vertFlags[] = {
    {"Top", Qt::AlignTop}, {"VCenter", Qt::AlignVCenter},
    {"Bottom", Qt::AlignBottom}, {"Wrapped", Qt::TextWordWrap}};

QString sizeWord(int n, bool percent, bool html)
{
    const QString open = html ? QStringLiteral("&lt;") : QStringLiteral("<");
    const QString close = html ? QStringLiteral("&gt;") : QStringLiteral(">");
    return open + QString::number(n) + (percent ? QStringLiteral("%") : QString()) + close;
}

} // namespace

// Group 1 holds the digits and group 2 the "%" or nothing. No sign is accepted, so "<-3>" is not a
// size word.
const QRegularExpression VNLegendStyle::ms_styleSizeDecoder(QStringLiteral("^\\<(\\d+)(\\%?)\\>"));
const QHash<QString, QString> VNLegendStyle::ms_colorMap = buildColorMap();

// A word's position is cast straight to Qt::PenStyle by the formatter, so the order must stay that
// of Qt's enum: 0 is no pen, 1 solid, up to 5 for dash-dot-dot.
const QStringList& VNLegendStyle::getLineStyle()
{
    static const QStringList list{G_NONE, QStringLiteral("Solid"), QStringLiteral("Dash"),
                                  QStringLiteral("Dot"), QStringLiteral("DashDot"),
                                  QStringLiteral("DashDotDot")};
    return list;
}

// Unlike the line styles, positions in this list are not Qt values; alignmentFlag does that
// translation.
const QStringList& VNLegendStyle::getHorzAlignment()
{
    static const QStringList list{G_NONE, QStringLiteral("Left"), QStringLiteral("HCenter"),
                                  QStringLiteral("Right"), QStringLiteral("Justified")};
    return list;
}

const QStringList& VNLegendStyle::getVertAlignment()
{
    static const QStringList list{G_NONE, QStringLiteral("Top"), QStringLiteral("VCenter"),
                                  QStringLiteral("Bottom"), QStringLiteral("Wrapped")};
    return list;
}

QString VNLegendStyle::colorName(const QColor& color)
{
    const QString hex = color.name(); // "#rrggbb", no alpha
    // A colour without a keyword falls back to the lower-case hex form, so 1, 2, 3 gives
    // "#010203", which QColor can read again.
    return ms_colorMap.value(hex.toUpper(), hex);
}

int VNLegendStyle::alignmentFlag(const QString& word)
{
    for (const auto& h : s_horzFlags)
        if (word == QLatin1String(h.word))
            return h.flag;
    for (const auto& v : s_vertFlags)
        if (word == QLatin1String(v.word))
            return v.flag;
    return 0;
}

bool VNLegendStyle::isStyleImage(const QString& word)
{
    if (word.isEmpty())
        return false;
    const QDir dir(STYLES_DIR);
    const QStringList files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    // Comparing with the listed names, instead of testing a path, means a word containing a
    // directory separator never matches, and that case counts even where the file system ignores
    // it.
    return files.contains(word, Qt::CaseSensitive);
}

// The first match wins, so "None" is a line style although the alignment lists hold it too, and an
// image or font named like a colour is read as the colour. The image test reads the directory and
// therefore runs only for words that no earlier test claimed.
scriptOptions_t VNLegendStyle::wordKind(const QString& word)
{
    if (getLineStyle().contains(word, Qt::CaseSensitive))
        return SCRIPT_PEN;
    if (QColor::isValidColorName(word))
        return SCRIPT_COLOR;
    if (alignmentFlag(word) != 0)
        return SCRIPT_ALIGNMENT;
    if (ms_styleSizeDecoder.match(word).hasMatch())
        return SCRIPT_SIZE;
    if (isStyleImage(word))
        return SCRIPT_IMAGE;
    return SCRIPT_FONT;
}

void VNLegendStyle::applyWord(const QString& word, scriptOptions_t kind)
{
    switch (kind) {
    case SCRIPT_PEN:
        m_lineStyle = getLineStyle().indexOf(word);
        break;
    case SCRIPT_COLOR:
        m_color = QColor::fromString(word);
        break;
    case SCRIPT_ALIGNMENT:
        // Flags accumulate, so "Right" followed by "Top" keeps both.
        m_alignment |= alignmentFlag(word);
        break;
    case SCRIPT_SIZE: {
        const QRegularExpressionMatch m = ms_styleSizeDecoder.match(word);
        bool ok = false;
        int n = m.captured(1).toInt(&ok);
        if (!ok)
            n = 0; // too large for an integer
        // The family read so far decides the target: in "<2> Arial <14>" the first size becomes
        // the line width and the second the font size. A font size above 999 is cut to 999.
        if (!m_fontFamily.isEmpty()) {
            m_fontSize = qMin(n, MaxFontSize);
        } else {
            // The line width is a 16-bit field: a width it cannot hold reads
            // as 0 like a number too large for an integer, never as a wrapped
            // (possibly negative) width.
            m_size = n <= 0x7fff ? qint16(n) : qint16(0);
        }
        // One flag serves both uses of a size word, so the last size word read decides it.
        m_percent = !m.captured(2).isEmpty();
        break;
    }
    case SCRIPT_IMAGE:
        m_pixmap = word;
        break;
    default:
        m_fontFamily = word;
        break;
    }
}

int VNLegendStyle::decodeStyle(const QString& text, VNScriptLocator* locator)
{
    // Empty parts are kept, so consecutive blanks yield empty words and each blank still advances
    // the position. For "red <2>" the position goes 3, 4, 7.
    const QStringList words = text.split(QLatin1Char(' '));
    int pos = 0;
    for (int i = 0; i < words.size(); ++i) {
        if (i > 0) {
            pos += 1;
            if (locator && locator->processItem(1, SCRIPT_NONE))
                return pos;
        }
        const QString& word = words.at(i);
        if (word.isEmpty())
            continue;
        const scriptOptions_t kind = wordKind(word);
        pos += word.size();
        // Words of the other classes are applied before the locator is asked, so they take effect
        // even when reading stops at them.
        if (kind != SCRIPT_ALIGNMENT)
            applyWord(word, kind);
        // An alignment word under the editor's cursor is not applied.
        if (locator && locator->processItem(word.size(), kind))
            return pos;
        if (kind == SCRIPT_ALIGNMENT)
            applyWord(word, kind);
    }
    return pos;
}

QString VNLegendStyle::describe(bool html) const
{
    // The HTML form is markup: every word the user chose is escaped first.
    const auto word = [html](const QString& w) { return html ? w.toHtmlEscaped() : w; };
    QString text;
    if (m_options != 0)
        text += VNLegendOptions::getOptionFlags(m_options, 0, nullptr) + QLatin1Char(' ');
    // Solid is the default and is left out; the range test keeps an index outside the list from
    // reaching at().
    if (m_lineStyle != 1 && m_lineStyle >= 0 && m_lineStyle < getLineStyle().size())
        text += getLineStyle().at(m_lineStyle) + QLatin1Char(' ');
    // The colour is written even when it is the default, so a default style reads "white".
    text += word(colorName(m_color));
    if (!m_pixmap.isEmpty())
        text += QLatin1Char(' ') + word(m_pixmap);
    // Without a font family the size word is the line width; a percentage
    // one keeps its "%" so that it reads back as one.
    if (m_size > 1)
        text += QLatin1Char(' ') + sizeWord(m_size, m_percent && m_fontFamily.isEmpty(), html);
    if (m_alignment != 0) {
        for (const auto& h : s_horzFlags) {
            if (m_alignment & h.flag) {
                text += QLatin1Char(' ') + QLatin1String(h.word);
                break;
            }
        }
        for (const auto& v : s_vertFlags) {
            if (m_alignment & v.flag) {
                text += QLatin1Char(' ') + QLatin1String(v.word);
                break;
            }
        }
    }
    // A percentage font size keeps its "%" so that it reads back as one.
    if (!m_fontFamily.isEmpty())
        text += QLatin1Char(' ') + word(m_fontFamily) + QLatin1Char(' ')
              + sizeWord(m_fontSize, m_percent, html);
    return text;
}

VNLegendFormatter::VNLegendFormatter(const VNLegendStyle& style)
    : m_style(style)
{
    if (!m_style.m_fontFamily.isEmpty()) {
        // A family with size 0, as after "Arial <0>", falls back to 12.
        if (m_style.m_fontSize <= 0)
            m_style.m_fontSize = 12;
        // Until changeFontSize supplies the real base, a percentage is taken of 12 pixels: 150 %
        // starts at 18.
        const int pixels = fontPixels(m_style.m_fontSize, m_style.m_percent, 12);
        m_font = QFont(m_style.m_fontFamily);
        if (pixels > 0)
            m_font.setPixelSize(pixels);
        m_font.setWeight(QFont::Normal);
        // The application font can be asked for only once a GUI application exists; a formatter
        // built earlier keeps a default-constructed font.
        m_font.setItalic(false);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_font = QGuiApplication::font();
    }
    // The pen starts with an empty brush and not the style's colour; setPenColor puts a solid
    // colour in its place.
    m_pen = QPen(QBrush(Qt::NoBrush), m_style.m_size, Qt::PenStyle(m_style.m_lineStyle),
                 Qt::SquareCap, Qt::BevelJoin);
    if (!m_style.m_pixmap.isEmpty()) {
        const QString path = QDir(STYLES_DIR).filePath(m_style.m_pixmap);
        if (QFileInfo(path).isFile())
            m_pixmap = new QPixmap(path, nullptr, Qt::AutoColor);
    }
}

// Each formatter deletes its own image, so the copy needs its own QPixmap object; sharing the
// pointer would delete it twice.
VNLegendFormatter::VNLegendFormatter(const VNLegendFormatter& other)
    : m_style(other.m_style), m_font(other.m_font), m_pen(other.m_pen),
      m_pixmap(other.m_pixmap ? new QPixmap(*other.m_pixmap) : nullptr)
{
}

VNLegendFormatter& VNLegendFormatter::operator=(const VNLegendFormatter& other)
{
    if (this != &other) {
        // The new image is made before the old one is deleted, so a failed allocation leaves this
        // formatter unchanged.
        QPixmap* pixmap = other.m_pixmap ? new QPixmap(*other.m_pixmap) : nullptr;
        delete m_pixmap;
        m_pixmap = pixmap;
        m_style = other.m_style;
        m_font = other.m_font;
        m_pen = other.m_pen;
    }
    return *this;
}

VNLegendFormatter::~VNLegendFormatter()
{
    delete m_pixmap;
}

void VNLegendFormatter::setPenColor(const QColor& color)
{
    m_style.m_color = color;
    m_pen.setColor(color);
}

// Works from the percentage in the style, not from the font's present size, so repeated calls do
// not compound: 150 % gives 27 pixels for a base of 18 each time. Fixed pixel sizes stay as they
// are.
void VNLegendFormatter::changeFontSize(int base)
{
    if (!m_style.m_percent || base <= 0)
        return;
    const int pixels = fontPixels(m_style.m_fontSize, true, base);
    if (pixels > 0)
        m_font.setPixelSize(pixels);
}

} // namespace VNModel
