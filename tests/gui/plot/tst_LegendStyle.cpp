// Legend styles: reading style words (every word class, sizes, images of the
// "Styles" directory, words that fit nothing), writing them back and reading
// the text again, the colour-name table, the editor's span recording, and
// the formatter's font, pen and image.
#include "testmain.h"

#include "VNLegendOptions.h"
#include "VNLegendStyle.h"
#include "VNScriptLocator.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

using namespace VNModel;

// QFETCH carries column values in a QVariant, so a style can be a table column only once its type
// is registered here. The macro has to stand at global scope and come before the first
// addColumn<VNLegendStyle>.
Q_DECLARE_METATYPE(VNModel::VNLegendStyle)

namespace {

// Runs the test inside a temporary working directory holding a "Styles"
// directory with a few image files (one hidden, one reached by a link).
class StylesDirectory
{
public:
    // The current path is saved in the initializer list, before anything changes it. The switch to
    // the temporary directory comes last, once the whole tree exists.
    StylesDirectory()
        : m_previous(QDir::currentPath())
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("Styles"));
        const QString styles = m_dir.filePath(QStringLiteral("Styles"));
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(styles + QStringLiteral("/marker.png"));
        image.save(styles + QStringLiteral("/.hidden.png"));
        image.save(m_dir.filePath(QStringLiteral("outside.png")));
        // The link points at a real, readable image, so a refusal of "link.png" can only come from
        // its being a link, not from a missing or damaged target.
        QFile::link(m_dir.filePath(QStringLiteral("outside.png")), styles + QStringLiteral("/link.png"));
        QFile broken(styles + QStringLiteral("/broken.png"));
        // The name looks like an image but the content is not one. This separates recognising a
        // word as an image, which works from the directory entry, from loading the picture.
        if (broken.open(QIODevice::WriteOnly))
            broken.write("not an image");
        QDir::setCurrent(m_dir.path());
    }
    // The destructor body runs before the members are destroyed, so the working directory is
    // restored before m_dir removes its tree. A directory that is still current cannot be deleted
    // on some platforms.
    ~StylesDirectory() { QDir::setCurrent(m_previous); }

private:
    // Removes the directory and its files when destroyed, so a test needs no cleanup of its own.
    QTemporaryDir m_dir;
    QString m_previous;
};

// Builds a style field by field, without the parser, so that describe() and the formatter are
// tested independently of decodeStyle(). The defaults equal those of a new style except percent,
// which is false here and true in a new style. The image name and the options stay as constructed.
VNLegendStyle makeStyle(int lineStyle, const QColor& color, int size, int alignment,
                        const QString& family = QString(), int fontSize = 100, bool percent = false)
{
    VNLegendStyle style;
    style.m_lineStyle = lineStyle;
    style.m_color = color;
    // The field is 16 bits wide and this cast does not check the range, so callers must pass a
    // width that fits.
    style.m_size = qint16(size);
    style.m_alignment = alignment;
    style.m_fontFamily = family;
    style.m_fontSize = fontSize;
    style.m_percent = percent;
    return style;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot named with the suffix
// "_data" first to fill the table of its partner. Because Q_OBJECT is used in a .cpp file, the
// generated .moc file has to be included after the class.
class tst_LegendStyle : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void alignmentWordsAddToPresentFlags();
    void describe_data();
    void describe();
    void describeReadsBack_data();
    void describeReadsBack();
    void colorNames();
    void imagesOfTheStylesDirectory();
    void locatorStopsAtTheCursor_data();
    void locatorStopsAtTheCursor();
    void formatterFontAndPen();
    void formatterFontSizeFollowsBase();
    void formatterFontSizeBounded();
};

// Each row streams its values in the order the columns are added, and the types must match
// exactly, or the test aborts at run time.
void tst_LegendStyle::decode_data()
{
    QTest::addColumn<QString>("text");
    // The value decodeStyle() returns: the text position where reading stopped. Without a locator
    // that is the full length, as in "Dash red" with 8.
    QTest::addColumn<int>("reached");
    QTest::addColumn<int>("lineStyle");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("percent");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("fontSize");
    // Qt alignment flags combined in one integer: 0x82 is AlignRight (0x2) with AlignVCenter
    // (0x80), and 0x1008 is AlignJustify (0x8) with TextWordWrap (0x1000).
    QTest::addColumn<int>("alignment");

    // The fields of a new style are: solid, 1, percent, white, no family,
    // font 100, no alignment.
    QTest::newRow("empty text changes nothing") << "" << 0 << 1 << 1 << true << "#ffffff" << "" << 100 << 0;
    QTest::newRow("line style and colour") << "Dash red" << 8 << 2 << 1 << true << "#ff0000" << "" << 100 << 0;
    QTest::newRow("None is no line, never an alignment") << "None" << 4 << 0 << 1 << true << "#ffffff" << "" << 100 << 0;
    // A word that matches no class falls through to the font family, so the line style stays at 1
    // and "dash" becomes the family.
    QTest::newRow("line style words are case-sensitive") << "dash" << 4 << 1 << 1 << true << "#ffffff" << "dash" << 100 << 0;
    QTest::newRow("hex colour") << "#00ff80" << 7 << 1 << 1 << true << "#00ff80" << "" << 100 << 0;
    QTest::newRow("alignments") << "Right VCenter" << 13 << 1 << 1 << true << "#ffffff" << "" << 100 << 0x82;
    QTest::newRow("wrapped") << "Justified Wrapped" << 17 << 1 << 1 << true << "#ffffff" << "" << 100 << 0x1008;
    // A size before any font word is the line width, one after it the font size. Both write the
    // same percent flag, so the last one wins: "<3>" clears it and "<20%>" sets it again.
    QTest::newRow("width, then font with a percentage")
        << "<3> Sans <20%>" << 14 << 1 << 3 << true << "#ffffff" << "Sans" << 20 << 0;
    QTest::newRow("a size after the font is the font size")
        << "Sans <3>" << 8 << 1 << 1 << false << "#ffffff" << "Sans" << 3 << 0;
    // The trailing "abc" is dropped, not read as a font, yet it counts in the position reached.
    QTest::newRow("a size form need only begin the word")
        << "<12>abc" << 7 << 1 << 12 << false << "#ffffff" << "" << 100 << 0;
    QTest::newRow("an unclosed size is a font") << "<12" << 3 << 1 << 1 << true << "#ffffff" << "<12" << 100 << 0;
    QTest::newRow("a misspelt colour becomes the font") << "rde" << 3 << 1 << 1 << true << "#ffffff" << "rde" << 100 << 0;
    QTest::newRow("a later font word replaces the family")
        << "Sans Serif" << 10 << 1 << 1 << true << "#ffffff" << "Serif" << 100 << 0;
    // The value is beyond the 32-bit limit of 2147483647. The width becomes 0 instead of keeping
    // its old 1, and the percent flag is still cleared because the word was accepted as a size.
    QTest::newRow("number too large for an integer reads as 0")
        << "<99999999999>" << 13 << 1 << 0 << false << "#ffffff" << "" << 100 << 0;
    // 40000 fits an int but not the qint16 field, whose maximum is 32767. A plain narrowing would
    // give -25536; the expected result is 0.
    QTest::newRow("width too large for its field reads as 0")
        << "<40000>" << 7 << 1 << 0 << false << "#ffffff" << "" << 100 << 0;
    // 1000000000 fits an int, so it is not read as 0 but cut to the upper limit of 999. This row
    // and the next show that the limit holds with and without a percent sign.
    QTest::newRow("a huge percentage font size is bounded")
        << "Sans <1000000000%>" << 18 << 1 << 1 << true << "#ffffff" << "Sans" << 999 << 0;
    QTest::newRow("a huge font size is bounded")
        << "Sans <1000000000>" << 17 << 1 << 1 << false << "#ffffff" << "Sans" << 999 << 0;
    // Dash takes 4, the two blanks 2, red 3 and the last blank 1, which makes 10. Positions must
    // count every character because the editor compares them with its cursor.
    QTest::newRow("repeated blanks count in the position")
        << "Dash  red " << 10 << 2 << 1 << true << "#ff0000" << "" << 100 << 0;
    QTest::newRow("the whole example")
        << "Dash red <2> Right VCenter Sans <14>" << 36 << 2 << 2 << false << "#ff0000" << "Sans" << 14 << 0x82;
}

// Every row starts from a new style, so a column that still shows a default proves that the word
// left that field alone.
void tst_LegendStyle::decode()
{
    QFETCH(QString, text);
    VNLegendStyle style;
    QTEST(style.decodeStyle(text), "reached");
    QTEST(style.m_lineStyle, "lineStyle");
    // QTEST compares values of the same type only, so the 16-bit width is widened to match its int
    // column.
    QTEST(int(style.m_size), "size");
    QTEST(style.m_percent, "percent");
    QTEST(style.m_color.name(), "color");
    QTEST(style.m_fontFamily, "family");
    QTEST(style.m_fontSize, "fontSize");
    QTEST(style.m_alignment, "alignment");
    // No row names an image, so a word that fits nothing must end up in the family and never here.
    QCOMPARE(style.m_pixmap, QString());
}

void tst_LegendStyle::alignmentWordsAddToPresentFlags()
{
    VNLegendStyle style;
    style.m_alignment = Qt::AlignLeft;
    style.m_color = Qt::blue;
    style.decodeStyle(QStringLiteral("Top"));
    // AlignLeft (0x1) was set beforehand and "Top" adds 0x20, giving 0x21. Had the word replaced
    // the flags, the result would be 0x20.
    QCOMPARE(style.m_alignment, 0x21);
    QCOMPARE(style.m_color, QColor(Qt::blue)); // absent words keep their fields
}

void tst_LegendStyle::describe_data()
{
    QTest::addColumn<VNLegendStyle>("style");
    QTest::addColumn<bool>("html");
    QTest::addColumn<QString>("text");

    // The same style as "the whole example" of decode_data(), so reading and writing are pinned to
    // one identical text.
    const VNLegendStyle example = makeStyle(2, QColor(0xFF, 0, 0), 2, 0x82, QStringLiteral("Sans"), 14);
    QTest::newRow("example") << example << false << "Dash red <2> Right VCenter Sans <14>";
    QTest::newRow("example as html") << example << true << "Dash red &lt;2&gt; Right VCenter Sans &lt;14&gt;";
    QTest::newRow("solid is never written") << makeStyle(1, Qt::white, 1, 0) << false << "white";
    QTest::newRow("no line is None") << makeStyle(0, Qt::white, 1, 0) << false << "None white";
    // Aqua and cyan are the same colour value, so one spelling must be chosen for the text to be
    // predictable. The next row does the same for fuchsia and magenta.
    QTest::newRow("cyan, not aqua") << makeStyle(1, QColor(0x00, 0xFF, 0xFF), 1, 0) << false << "cyan";
    QTest::newRow("magenta, not fuchsia") << makeStyle(1, QColor(0xFF, 0x00, 0xFF), 1, 0) << false << "magenta";
    QTest::newRow("gray keyword") << makeStyle(1, QColor(0x80, 0x80, 0x80), 1, 0) << false << "gray";
    QTest::newRow("unnamed colour in lower-case hex")
        << makeStyle(1, QColor(0xAB, 0xCD, 0xEF), 1, 0) << false << "#abcdef";
    QTest::newRow("transparency is not written")
        << makeStyle(1, QColor(0xFF, 0, 0, 0x40), 1, 0) << false << "red";
    // 0x3 holds AlignLeft and AlignRight together. One horizontal word at most is written, and
    // Left takes precedence.
    QTest::newRow("left and right write Left") << makeStyle(1, Qt::white, 1, 0x3) << false << "white Left";
    // 0x1020 is TextWordWrap with AlignTop. The two share one place in the text, and Top takes
    // precedence over Wrapped.
    QTest::newRow("top and wrapped write Top") << makeStyle(1, Qt::white, 1, 0x1020) << false << "white Top";
    QTest::newRow("width 1 is not written") << makeStyle(1, Qt::white, 1, 0) << false << "white";
    // With a family present the percent flag belongs to the font size, so the width is written as
    // "<3>" without a sign.
    QTest::newRow("percentage font keeps its %")
        << makeStyle(1, Qt::white, 3, 0, QStringLiteral("Sans"), 20, true) << false << "white <3> Sans <20%>";

    VNLegendStyle bound = makeStyle(3, Qt::yellow, 1, 0);
    bound.m_options = VNLegendOptions::DISPLAY_VALUE;
    QTest::newRow("option word first") << bound << false << "Value Dot yellow";
    // Both options together are written as the single word Monitor, not as two words.
    bound.m_options = VNLegendOptions::DISPLAY_LEGEND | VNLegendOptions::DISPLAY_VALUE;
    QTest::newRow("options as short word") << bound << false << "Monitor Dot yellow";

    VNLegendStyle image = makeStyle(1, Qt::black, 2, 0);
    image.m_pixmap = QStringLiteral("marker.png");
    QTest::newRow("image after the colour") << image << false << "black marker.png <2>";

    // A percentage line width without a font family keeps its "%".
    QTest::newRow("percentage line width") << makeStyle(1, Qt::red, 2, 0, QString(), 100, true) << false << "red <2%>";
    // The HTML form escapes the words a user chose; the plain form keeps them.
    VNLegendStyle marked = makeStyle(1, Qt::red, 1, 0, QStringLiteral("<b>Sans"), 12);
    marked.m_pixmap = QStringLiteral("a&b.png");
    QTest::newRow("family and image escaped in html")
        << marked << true << "red a&amp;b.png &lt;b&gt;Sans &lt;12&gt;";
    QTest::newRow("family and image plain") << marked << false << "red a&b.png <b>Sans <12>";
}

void tst_LegendStyle::describe()
{
    QFETCH(VNLegendStyle, style);
    QFETCH(bool, html);
    QTEST(style.describe(html), "text");
}

// Every row puts a size into the text, through a width other than 1 or through a font family.
// Without one, nothing in the text would carry the percent flag, and a style with percent false
// would read back as true, the default.
void tst_LegendStyle::describeReadsBack_data()
{
    QTest::addColumn<VNLegendStyle>("style");
    QTest::newRow("example") << makeStyle(2, QColor(0xFF, 0, 0), 2, 0x82, QStringLiteral("Sans"), 14);
    // 0x1001 is AlignLeft with TextWordWrap. With no vertical flag set, Wrapped can be written and
    // survives the trip, unlike in the "top and wrapped" row above.
    QTest::newRow("no line, hex colour") << makeStyle(0, QColor(0x12, 0x34, 0x56), 5, 0x1001);
    QTest::newRow("percentage font") << makeStyle(5, Qt::green, 1, 0x44, QStringLiteral("Serif"), 150, true);
    QTest::newRow("justified bottom") << makeStyle(4, Qt::cyan, 7, 0x48, QStringLiteral("Mono"), 9);
    QTest::newRow("percentage line width") << makeStyle(1, Qt::red, 2, 0, QString(), 100, true);
}

void tst_LegendStyle::describeReadsBack()
{
    QFETCH(VNLegendStyle, style);
    const QString text = style.describe(false);
    VNLegendStyle back;
    // Reaching the end of the text shows that no written word stopped the reader early.
    QCOMPARE(back.decodeStyle(text), text.size());
    QCOMPARE(back.m_lineStyle, style.m_lineStyle);
    QCOMPARE(back.m_color.name(), style.m_color.name());
    QCOMPARE(back.m_size, style.m_size);
    QCOMPARE(back.m_alignment, style.m_alignment);
    QCOMPARE(back.m_fontFamily, style.m_fontFamily);
    QCOMPARE(back.m_fontSize, style.m_fontSize);
    QCOMPARE(back.m_percent, style.m_percent);
    // Writing a second time must give the same text, which also covers details the field
    // comparisons leave out.
    QCOMPARE(back.describe(false), text);
}

void tst_LegendStyle::colorNames()
{
    const QHash<QString, QString>& map = VNLegendStyle::ms_colorMap;
    // Nine of Qt's names are absent from the count besides transparent: seven grey spellings, plus
    // aqua and fuchsia, which double cyan and magenta.
    QCOMPARE(map.size(), 138);
    // Keys are upper-case hex with a leading "#". QHash compares exactly, so the lower-case form
    // that QColor::name() returns has to be converted before a lookup.
    QCOMPARE(map.value(QStringLiteral("#F0F8FF")), QStringLiteral("aliceblue"));
    QCOMPARE(map.value(QStringLiteral("#00FFFF")), QStringLiteral("cyan"));
    QCOMPARE(map.value(QStringLiteral("#FF00FF")), QStringLiteral("magenta"));
    QCOMPARE(map.value(QStringLiteral("#808080")), QStringLiteral("gray"));
    QCOMPARE(map.value(QStringLiteral("#2F4F4F")), QStringLiteral("darkslategray"));

    // Every entry is keyed by its own colour, and with aqua, fuchsia and the
    // grey spellings the names are exactly the colour keywords Qt knows.
    QSet<QString> names{QStringLiteral("aqua"), QStringLiteral("fuchsia")};
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Checks the table against Qt's own colours, so a mistyped key or a name under the wrong
        // key fails here. The conversion is needed because name() gives lower-case digits.
        QCOMPARE(QColor::fromString(it.value()).name().toUpper(), it.key());
        QVERIFY2(!it.value().contains(QLatin1String("grey")), qPrintable(it.value()));
        QCOMPARE(VNLegendStyle::colorName(QColor::fromString(it.value())), it.value());
        names.insert(it.value());
    }
    QSet<QString> qtNames;
    for (const QString& name : QColor::colorNames())
        if (name != QLatin1String("transparent") && !name.contains(QLatin1String("grey")))
            qtNames.insert(name);
    // Comparing whole sets catches both a keyword the table lacks and a name Qt does not know,
    // which a check of single entries would miss.
    QCOMPARE(names, qtNames);
}

void tst_LegendStyle::imagesOfTheStylesDirectory()
{
    // Must live until the end of the test: words are matched against "Styles" in the current
    // directory, and the formatters below load their files from there.
    StylesDirectory styles;
    VNLegendStyle style;
    style.decodeStyle(QStringLiteral("marker.png"));
    QCOMPARE(style.m_pixmap, QStringLiteral("marker.png"));
    QCOMPARE(style.m_fontFamily, QString());

    // A leading dot does not exclude a file from the images.
    QCOMPARE(VNLegendStyle::wordKind(QStringLiteral(".hidden.png")), SCRIPT_IMAGE);
    QCOMPARE(VNLegendStyle::wordKind(QStringLiteral("Marker.png")), SCRIPT_FONT); // exact case
    QCOMPARE(VNLegendStyle::wordKind(QStringLiteral("link.png")), SCRIPT_FONT);   // links are not listed
    QCOMPARE(VNLegendStyle::wordKind(QStringLiteral("outside.png")), SCRIPT_FONT);
    // The directory's own entry must not count as an image.
    QCOMPARE(VNLegendStyle::wordKind(QStringLiteral(".")), SCRIPT_FONT);

    const VNLegendFormatter withImage(style);
    QVERIFY(withImage.getPixmap());
    QCOMPARE(withImage.getPixmap()->size(), QSize(20, 10));

    // A copy owns an image of its own.
    VNLegendFormatter copy(withImage);
    QVERIFY(copy.getPixmap() && copy.getPixmap() != withImage.getPixmap());
    // Assigning a formatter without an image must drop the one held before, not keep the old
    // picture.
    copy = VNLegendFormatter();
    QVERIFY(!copy.getPixmap());

    // Unreadable or vanished files leave no image (or an empty one) and no fault.
    VNLegendStyle broken;
    broken.decodeStyle(QStringLiteral("broken.png"));
    // Reading the word checks only that the file is listed, so the name is kept even though the
    // content cannot be loaded.
    QCOMPARE(broken.m_pixmap, QStringLiteral("broken.png"));
    const VNLegendFormatter brokenFormatter(broken);
    // Both outcomes are accepted: no pixmap at all, or a pixmap object that is null.
    QVERIFY(!brokenFormatter.getPixmap() || brokenFormatter.getPixmap()->isNull());
    VNLegendStyle gone;
    // Set directly because decodeStyle() would take the name of an absent file for a font family.
    // This stands for a file that disappeared after the style was read.
    gone.m_pixmap = QStringLiteral("gone.png");
    QVERIFY(!VNLegendFormatter(gone).getPixmap());
}

void tst_LegendStyle::locatorStopsAtTheCursor_data()
{
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("reached");
    // The kinds reported to the locator in text order, as numbers. In these rows 8 is the line
    // style, 0 a blank, 12 a colour, 10 an alignment and 13 a size.
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QString>("color");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("size");

    // "Dash red Right <2>": Dash 0-3, blank 4, red 5-7, blank 8, Right 9-13,
    // blank 14, <2> 15-17.
    QTest::newRow("in the line style") << 1 << 4 << QList<int>{8} << "#ffffff" << 0 << 1;
    // A blank is a span of its own. Cursor 4 is on the blank after Dash, so reading ends at 5,
    // just before red.
    QTest::newRow("on a blank") << 4 << 5 << QList<int>{8, 0} << "#ffffff" << 0 << 1;
    QTest::newRow("colour is applied before its report") << 6 << 8 << QList<int>{8, 0, 12} << "#ff0000" << 0 << 1;
    QTest::newRow("alignment under the cursor is not applied")
        << 10 << 14 << QList<int>{8, 0, 12, 0, 10} << "#ff0000" << 0 << 1;
    // Right ends before the cursor and is applied as 0x2. The size under the cursor is applied
    // too, so the width is 2; only the alignment waits until the cursor has passed it.
    QTest::newRow("past the alignment it is applied")
        << 16 << 18 << QList<int>{8, 0, 12, 0, 10, 0, 13} << "#ff0000" << 2 << 2;
    QTest::newRow("beyond the text") << 40 << 18 << QList<int>{8, 0, 12, 0, 10, 0, 13} << "#ff0000" << 2 << 2;
}

void tst_LegendStyle::locatorStopsAtTheCursor()
{
    QFETCH(int, cursor);
    QFETCH(QList<int>, kinds);
    VNScriptLocator locator(cursor);
    VNLegendStyle style;
    QTEST(style.decodeStyle(QStringLiteral("Dash red Right <2>"), &locator), "reached");
    QList<int> recorded;
    // The kinds are copied to plain ints so that they can be compared with the table column and
    // printed on failure. qAsConst keeps the loop from detaching the list.
    for (scriptOptions_t k : qAsConst(locator.m_kinds))
        recorded.append(int(k));
    QCOMPARE(recorded, kinds);
    QTEST(style.m_color.name(), "color");
    QTEST(style.m_alignment, "alignment");
    QTEST(int(style.m_size), "size");
}

void tst_LegendStyle::formatterFontAndPen()
{
    VNLegendStyle style = makeStyle(2, Qt::red, 3, 0, QStringLiteral("Sans"), 0, false);
    const VNLegendFormatter pixels(style);
    // The formatter corrects its own copy of the style; the local one keeps its font size of 0,
    // which the percentage check below relies on.
    QCOMPARE(pixels.getStyle().m_fontSize, 12); // 0 or less becomes 12
    QCOMPARE(pixels.getFont().pixelSize(), 12);
    QCOMPARE(pixels.getFont().family(), QStringLiteral("Sans"));
    QCOMPARE(pixels.getFont().weight(), QFont::Normal);
    QCOMPARE(pixels.getPen().width(), 3);
    QCOMPARE(pixels.getPen().style(), Qt::DashLine);
    QCOMPARE(pixels.getPen().capStyle(), Qt::SquareCap);
    QCOMPARE(pixels.getPen().joinStyle(), Qt::BevelJoin);
    QCOMPARE(pixels.getPen().brush().style(), Qt::NoBrush); // no colour until given one

    style.m_percent = true;
    // The size of 0 becomes 12 again, now as a percentage of the base size 12: 12 x 12 / 100 is
    // 1.44, cut to 1.
    QCOMPARE(VNLegendFormatter(style).getFont().pixelSize(), 1); // 12 x 12 / 100
    style.m_fontSize = 150;
    // 150 percent of the base size 12 gives 18 pixels.
    QCOMPARE(VNLegendFormatter(style).getFont().pixelSize(), 18);

    // Without a family: the application's font.
    QCOMPARE(VNLegendFormatter(VNLegendStyle()).getFont().family(), QGuiApplication::font().family());

    VNLegendFormatter coloured(style);
    coloured.setPenColor(QColor(Qt::blue));
    QCOMPARE(coloured.getPen().color(), QColor(Qt::blue));
    // Setting the pen colour also updates the formatter's style, so that the two cannot disagree.
    QCOMPARE(coloured.getStyle().m_color, QColor(Qt::blue));
}

void tst_LegendStyle::formatterFontSizeFollowsBase()
{
    VNLegendStyle style = makeStyle(1, Qt::white, 1, 0, QStringLiteral("Sans"), 150, true);
    VNLegendFormatter formatter(style);
    formatter.changeFontSize(40);
    // 40 x 150 / 100 gives 60.
    QCOMPARE(formatter.getFont().pixelSize(), 60);
    formatter.changeFontSize(0);
    // A base size of 0 is ignored and the font keeps its last size.
    QCOMPARE(formatter.getFont().pixelSize(), 60);

    style.m_percent = false;
    VNLegendFormatter fixed(style);
    fixed.changeFontSize(40);
    // Without the percent flag the font size is absolute, so a new base has no effect.
    QCOMPARE(fixed.getFont().pixelSize(), 150);

    // The default style (percent, 100) takes exactly the base size.
    VNLegendFormatter plain{VNLegendStyle()};
    plain.changeFontSize(17);
    QCOMPARE(plain.getFont().pixelSize(), 17);
}

// However large a style's font size or base, a font gets a pixel size it can
// hold (no product overflows on the way).
void tst_LegendStyle::formatterFontSizeBounded()
{
    // Set directly, the size bypasses the limit of 999 that decodeStyle() applies, so the
    // formatter has to bound it by itself.
    VNLegendStyle style = makeStyle(1, Qt::white, 1, 0, QStringLiteral("Sans"), 1000000000, true);
    VNLegendFormatter formatter(style);
    QVERIFY(formatter.getFont().pixelSize() > 0);
    QVERIFY(formatter.getFont().pixelSize() <= 4000);
    // Size times base is now 10 to the power of 18, far beyond a 32-bit int. An overflowed product
    // could turn negative, which is why each check also asks for a size above 0.
    formatter.changeFontSize(1000000000);
    QVERIFY(formatter.getFont().pixelSize() > 0);
    QVERIFY(formatter.getFont().pixelSize() <= 4000);

    // The absolute size takes a path without any multiplication, so it needs a check of its own.
    style.m_percent = false;
    VNLegendFormatter fixed(style);
    QVERIFY(fixed.getFont().pixelSize() > 0);
    QVERIFY(fixed.getFont().pixelSize() <= 4000);
}

VN_TEST(tst_LegendStyle)
#include "tst_LegendStyle.moc"
