// Styles of legend buttons: how a name, a value or a mark is drawn (line
// style, colour, alignment, line width, font and size, or an image of the
// "Styles" directory), as read from and written back to the words of a
// graph script, and the formatter that turns a style into the font, pen and
// image that painting uses. Also the table that names a colour by its SVG
// keyword when a colour is written as text. GUI thread only.
#pragma once

#include "VNScriptLocator.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPen>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class QPixmap;

namespace VNModel {

class VNLegendStyle
{
public:
    // A new style: solid line, width 1, percentage sizes, white, no image,
    // the default font at 100 % of the base size, no alignment, and bound to
    // no option (a legend's default style).
    int m_lineStyle = 1;        // Qt pen style: index in getLineStyle()
    qint16 m_size = 1;          // line width in pixels
    bool m_percent = true;      // the last size word carried a "%"
    QColor m_color = Qt::white;
    QString m_pixmap;           // image file name in the "Styles" directory
    QString m_fontFamily;       // empty: the application's default font
    int m_fontSize = 100;       // pixels, or percent of a base size
    int m_alignment = 0;        // Qt alignment flags (0x1000 word wrap)
    int m_options = 0;          // display option bits this style serves

    // "None", "Solid", "Dash", "Dot", "DashDot", "DashDotDot".
    static const QStringList& getLineStyle();
    // "None", "Left", "HCenter", "Right", "Justified".
    static const QStringList& getHorzAlignment();
    // "None", "Top", "VCenter", "Bottom", "Wrapped".
    static const QStringList& getVertAlignment();

    // A size word: "<", digits, an optional "%", ">" (begins the word).
    static const QRegularExpression ms_styleSizeDecoder;
    // Colour as "#RRGGBB" (upper case) -> SVG keyword (lower case).
    static const QHash<QString, QString> ms_colorMap;

    // The SVG keyword of a colour, else "#rrggbb"; transparency is dropped.
    static QString colorName(const QColor& color);
    // The alignment flag of a horizontal or vertical alignment word; 0 when
    // the word is none ("None" included).
    static int alignmentFlag(const QString& word);
    // Whether a file of that exact name lies in the "Styles" directory.
    static bool isStyleImage(const QString& word);

    // The class of one word of a style text, tried in this order: line style
    // (SCRIPT_PEN), colour (SCRIPT_COLOR), alignment (SCRIPT_ALIGNMENT),
    // size (SCRIPT_SIZE), image file (SCRIPT_IMAGE), else font (SCRIPT_FONT).
    static scriptOptions_t wordKind(const QString& word);
    // Applies one word of the given class (from wordKind) to this style.
    void applyWord(const QString& word, scriptOptions_t kind);

    // Reads a style text (blank-separated words) into this style; words that
    // are absent leave their fields alone, alignment words add their flags.
    // Returns the position reached (the text's length when all was read).
    // With a locator every word and blank is recorded, and reading stops at
    // the span holding the locator's cursor.
    int decodeStyle(const QString& text, VNScriptLocator* locator = nullptr);
    // The style as text; html writes the size brackets as entities and
    // escapes the words a user chose (colour, image, font family).
    QString describe(bool html) const;
};

class VNLegendFormatter
{
public:
    explicit VNLegendFormatter(const VNLegendStyle& style = VNLegendStyle());
    VNLegendFormatter(const VNLegendFormatter& other);
    VNLegendFormatter& operator=(const VNLegendFormatter& other);
    ~VNLegendFormatter();

    const VNLegendStyle& getStyle() const { return m_style; }
    VNLegendStyle& style() { return m_style; }
    const QFont& getFont() const { return m_font; }
    const QPen& getPen() const { return m_pen; }
    // The style's image; null when it names none or it could not be read.
    QPixmap* getPixmap() const { return m_pixmap; }

    // The style's colour and the pen's colour.
    void setPenColor(const QColor& color);
    // With a percentage size and base > 0: pixel size = base x size / 100.
    void changeFontSize(int base);

private:
    VNLegendStyle m_style;
    QFont m_font;
    QPen m_pen;
    QPixmap* m_pixmap = nullptr; // owned
};

} // namespace VNModel
