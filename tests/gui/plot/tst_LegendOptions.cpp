// Legend options: reading a legend's option text (name choice, display and
// control words, short words, the "&"/"-"/"None" grammar, styles behind
// option words), writing bit sets back as text and reading them again, the
// formatter list, base font sizes and the lists of option texts.
#include "testmain.h"

#include "VNLegendOptions.h"

#include <QTest>

using namespace VNModel;

// Checks VNLegendOptions in both directions: option text read into display bits, control bits, a
// name choice and styles, and bit sets written back as text. Table rows pin single cases of the
// grammar, and a sweep over the ten low bits then proves that writing followed by reading loses
// nothing. The later tests cover what hangs on those bits, namely which formatter serves which
// option, how font sizes reach it, and the lists of texts offered. Each test builds its own
// options objects, so the tests do not depend on one another's order.
class tst_LegendOptions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data to fill the table, then runs the slot of the same name
    // once per row, so the two names must stay paired.
    void readOptionText_data();
    void readOptionText();
    void modeBits_data();
    void modeBits();
    void controlOptionsShowTheirItems();
    void writeOptionText_data();
    void writeOptionText();
    void everyBitSetReadsBack();
    void stylesBehindOptionWords();
    void baseFontSizes();
    void optionLists();
};

// The first two columns are the state before the text is read, the last four the state expected
// after it. Name type 0 is the unchanged default, 1 a device name, 2 a signal name and 4 a custom
// name taken from the first word.
void tst_LegendOptions::readOptionText_data()
{
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("displayAfter");
    QTest::addColumn<int>("controlAfter");
    QTest::addColumn<int>("nameType");
    QTest::addColumn<QString>("customName");

    QTest::newRow("words") << 1 << 0 << "Legend&Value" << 0x5 << 0 << 0 << "";
    QTest::newRow("short word") << 1 << 0 << "Monitor" << 0x5 << 0 << 0 << "";
    QTest::newRow("Supervise") << 1 << 0 << "Supervise" << 0x7 << 0 << 0 << "";
    QTest::newRow("add to present") << 0x5 << 0 << "&Value" << 0x5 << 0 << 4 << "";
    // The leading "&" leaves the first word empty. That gives a custom name of no characters (type
    // 4) and adds to the present bits instead of replacing them: 0x1 | 0x4 = 0x5.
    QTest::newRow("add") << 0x1 << 0 << "&Value" << 0x5 << 0 << 4 << "";
    QTest::newRow("remove") << 0x5 << 0 << "-&Legend" << 0x4 << 0 << 4 << "-";
    // Without the "&" the whole of "-Legend" is the first word, so it becomes the name and bit 0x1
    // is not taken away.
    QTest::newRow("remove needs the further &") << 0x5 << 0 << "-Legend" << 0x5 << 0 << 4 << "-Legend";
    QTest::newRow("None shows nothing and keeps the name choice") << 0x5 << 0 << "None" << 0 << 0 << 0 << "";
    QTest::newRow("name type before None shows no name") << 0x5 << 0 << "Device Name&None" << 0 << 0 << 1 << "";
    // Value alone would give 0x4; choosing a name type also turns on the name itself, 0x4 | 0x1 =
    // 0x5.
    QTest::newRow("name type adds Legend") << 1 << 0 << "Signal Name&Value" << 0x5 << 0 << 2 << "";
    QTest::newRow("custom name") << 1 << 0 << "Heater&Legend&Value" << 0x5 << 0 << 4 << "Heater";
    QTest::newRow("control words") << 1 << 0 << "Legend&Value&Change" << 0x5 << 0x4 << 0 << "";
    QTest::newRow("no control words keep the control options") << 1 << 0x4 << "Legend&Value" << 0x5 << 0x4 << 0 << "";
    QTest::newRow("short control word") << 1 << 0 << "Legend&Manipulate" << 0x5 << 0x14 << 0 << "";
    // Sample sets control bit 0x40 and also the display bit of Time, so the display becomes 0x1 |
    // 0x40 = 0x41.
    QTest::newRow("Sample shows Time") << 1 << 0 << "Legend&Sample" << 0x41 << 0x40 << 0 << "";
    // Editor begins with the short word Edit, which sets control bits 0x5 in the next row; here
    // the control bits must stay 0.
    QTest::newRow("a short word inside a name is part of the name")
        << 1 << 0 << "Editor&Legend" << 0x1 << 0 << 4 << "Editor";
    // The styled first word counts twice: it is kept whole as the custom name and still expands to
    // the bits 0x5.
    QTest::newRow("a styled short word expands")
        << 1 << 0 << "Monitor(red)&Edit" << 0x5 << 0x5 << 4 << "Monitor(red)";
    QTest::newRow("unknown words are ignored") << 1 << 0 << "Value&Lgend&Chnge" << 0x4 << 0 << 0 << "";
    QTest::newRow("brackets that do not pair are no name")
        << 1 << 0 << ")x(&Legend" << 0x1 << 0 << 0 << "";
    QTest::newRow("a styled first word is a name")
        << 1 << 0 << "Value(red Right)&Legend" << 0x5 << 0 << 4 << "Value(red Right)";
    // No option word stands for bit 0x1000, yet adding keeps it: 0x1001 | 0x4 = 0x1005.
    QTest::newRow("bits without a word stay only by mode") << 0x1001 << 0 << "&Value" << 0x1005 << 0 << 4 << "";
}

// The starting bits must be set before the text, because add, remove and missing control words all
// work on what is already there.
void tst_LegendOptions::readOptionText()
{
    QFETCH(int, display);
    QFETCH(int, control);
    QFETCH(QString, text);
    VNLegendOptions options;
    options.setDisplayFlags(display);
    options.setControlOptions(control);
    options.setDisplayOptions(text);
    QTEST(options.getDisplayFlags(), "displayAfter");
    QTEST(options.getControlFlags(), "controlAfter");
    QTEST(options.getNameType(), "nameType");
    QTEST(options.getCustomName(), "customName");
}

void tst_LegendOptions::modeBits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("control");
    QTest::addColumn<int>("flags");
    QTest::newRow("replace") << "Value" << false << 0x4;
    // The result carries the mode beside the option bits, so a caller can tell adding from
    // replacing; 0x84 is Value 0x4 with Hide 0x80.
    QTest::newRow("add") << "&Value&Hide" << false << (VNLegendOptions::FLAGS_ADD | 0x84);
    QTest::newRow("remove") << "-&Value" << false << (VNLegendOptions::FLAGS_REMOVE | 0x4);
    QTest::newRow("None") << "None" << false << 0;
    QTest::newRow("None inside a text is a plain word") << "None&Value" << false << 0x4;
    // Only control words count here: Push 0x200 | Setup 0x7 = 0x207, and Value adds nothing.
    QTest::newRow("control kind") << "Value&Push&Setup" << true << 0x207;
    QTest::newRow("display kind ignores control words") << "Push&Setup" << false << 0;
    QTest::newRow("a short word in a style is no option") << "Value(Monitor)&Log" << true << 0x20;
    // If Monitor were expanded inside the name, the result would be 0x5 instead of 0x1.
    QTest::newRow("nor in a name") << "Tank Monitor(A)&Legend" << false << 0x1;
}

void tst_LegendOptions::modeBits()
{
    QFETCH(QString, text);
    QFETCH(bool, control);
    QTEST(VNLegendOptions::getOptionFlags(text, control, nullptr, nullptr), "flags");
}

// Control options turn on the display items they need, but the link runs one way: taking a control
// option away leaves its item shown.
void tst_LegendOptions::controlOptionsShowTheirItems()
{
    VNLegendOptions options(QStringLiteral("Legend"));
    options.setControlOptions(QStringLiteral("Sample&Change"));
    // Legend 0x1, plus Time 0x40 for Sample and Value 0x4 for Change.
    QCOMPARE(options.getDisplayFlags(), 0x45);
    options.setControlOptions(VNLegendOptions::FLAGS_REMOVE | VNLegendOptions::CONTROL_SAMPLE);
    QCOMPARE(options.getControlFlags(), 0x4);
    QCOMPARE(options.getDisplayFlags(), 0x45); // never removes a display bit
    options.setControlOptions(QStringLiteral("Log"));
    // A plain text replaces the control bits, so the earlier 0x4 is gone.
    QCOMPARE(options.getControlFlags(), 0x20);
    options.setControlOptions(QStringLiteral("None"));
    QCOMPARE(options.getControlFlags(), 0); // even when 0
    options.setDisplayFlags(0x7FFFFFF);
    QCOMPARE(options.getDisplayFlags(), 0xFFFFFF); // low 24 bits kept

    // The empty text is read as a text (a null one is not).
    QCOMPARE(VNLegendOptions(QString()).getNameType(), 0);
    const VNLegendOptions empty{QString(QLatin1String(""))};
    QCOMPARE(empty.getNameType(), 4);
    QCOMPARE(empty.getDisplayFlags(), 0);
}

void tst_LegendOptions::writeOptionText_data()
{
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("text");
    QTest::newRow("short words") << 0x7 << 0x44 << "Supervise&Change&Sample";
    // Short words are preferred where all their bits are set: Monitor takes 0x5 and Audit the
    // remaining 0x60.
    QTest::newRow("two short words") << 0x65 << 0 << "Monitor&Audit";
    QTest::newRow("nothing") << 0 << 0 << "None";
    QTest::newRow("value and change") << 0x4 << 0x4 << "Value&Change";
    // Manipulate covers 0x14, so bit 0x1 has to come from Configure.
    QTest::newRow("the order decides overlaps") << 0 << 0x15 << "Configure&Manipulate";
    QTest::newRow("Setup") << 0 << 0x7 << "Setup";
    QTest::newRow("bits without a word") << 0x1000 << 0 << "None";
    QTest::newRow("all display words")
        << 0x3FF << 0 << "Supervise&Demand&Control&Audit&Hide&Displace&Action";
}

void tst_LegendOptions::writeOptionText()
{
    QFETCH(int, display);
    QFETCH(int, control);
    QTEST(VNLegendOptions::getOptionFlags(display, control, nullptr), "text");
    // getDisplayOptions() writes display words only, so it can match the expected text only in
    // rows without control bits.
    if (control == 0) {
        VNLegendOptions options;
        options.setDisplayFlags(display);
        QTEST(options.getDisplayOptions(), "text");
    }
}

// Tries all 1024 sets of the ten low bits for each kind, including 0, which passes through "None".
// A new option word or a changed writing order must keep this round trip exact.
void tst_LegendOptions::everyBitSetReadsBack()
{
    for (int bits = 0; bits < 0x400; ++bits) {
        const QString display = VNLegendOptions::getOptionFlags(bits, 0, nullptr);
        QCOMPARE(VNLegendOptions::getOptionFlags(display, false, nullptr, nullptr), bits);
        const QString control = VNLegendOptions::getOptionFlags(0, bits, nullptr);
        QCOMPARE(VNLegendOptions::getOptionFlags(control, true, nullptr, nullptr), bits);
        if (bits % 37 == 0) {
            // For every 37th set, display and control words share one text, with complementary
            // bits such as 0x25 and 0x3DA, so a word read as the wrong kind would show up.
            const QString both = VNLegendOptions::getOptionFlags(bits, 0x3FF - bits, nullptr);
            QCOMPARE(VNLegendOptions::getOptionFlags(both, false, nullptr, nullptr), bits);
            QCOMPARE(VNLegendOptions::getOptionFlags(both, true, nullptr, nullptr), 0x3FF - bits);
        }
    }
}

void tst_LegendOptions::stylesBehindOptionWords()
{
    VNLegendOptions options(QStringLiteral("Value(red Right)&Legend"));
    QCOMPARE(options.getFormatters().size(), 1);
    // getStyle() finds the formatter whose option bits include the one asked for and falls back to
    // the default formatter, as the checks for Legend and 0 show.
    VNLegendFormatter* value = options.getStyle(VNLegendOptions::DISPLAY_VALUE);
    QCOMPARE(value->getStyle().m_color, QColor(Qt::red));
    QCOMPARE(value->getStyle().m_alignment, int(Qt::AlignRight));
    QCOMPARE(value->getStyle().m_options, 0x4);
    QCOMPARE(options.getStyle(VNLegendOptions::DISPLAY_LEGEND), options.getDefaultFormatter());
    QCOMPARE(options.getStyle(0), options.getDefaultFormatter());

    // Equal styles share one formatter; the percent flag is not compared.
    VNLegendOptions merged(QStringLiteral("Signal Name&Legend(blue <2>)&Value(blue <2%>)&Status(green)"));
    QCOMPARE(merged.getNameType(), 2);
    // Three styled words make two formatters: Legend and Value share one, whose option bits become
    // 0x1 | 0x4 = 0x5, and Status has its own.
    QCOMPARE(merged.getFormatters().size(), 2);
    QCOMPARE(merged.getStyle(0x4), merged.getStyle(0x1));
    QCOMPARE(merged.getStyle(0x4)->getStyle().m_options, 0x5);
    QCOMPARE(merged.getStyle(0x4)->getStyle().m_size, qint16(2));
    // The colour name "green" is #008000, unlike Qt::green, which is #00ff00.
    QCOMPARE(merged.getStyle(0x2)->getStyle().m_color.name(), QStringLiteral("#008000"));

    // A style behind an ignored word is not read; an unclosed one runs to the end.
    VNLegendOptions ignored(QStringLiteral("Legend&Vlue(red)&Time(blue"));
    QCOMPARE(ignored.getFormatters().size(), 1);
    // The last character is consumed as if it were the closing bracket, leaving "blu", which is no
    // colour name and is taken as the font family.
    QCOMPARE(ignored.getStyle(0x40)->getStyle().m_fontFamily, QStringLiteral("blu"));

    // A style bound to no option replaces the default formatter.
    VNLegendStyle plain;
    plain.m_color = Qt::yellow;
    plain.m_size = 3;
    options.addStyle(plain);
    QCOMPARE(options.getDefaultFormatter()->getStyle().m_color, QColor(Qt::yellow));
    QCOMPARE(options.getDefaultFormatter()->getPen().width(), 3);
    // The count stays at the one Value formatter, since the default formatter is not part of this
    // list.
    QCOMPARE(options.getFormatters().size(), 1);

    // With a locator the styles are only read, not stored.
    QList<VNLegendFormatter*> list;
    VNScriptLocator locator(100);
    VNLegendOptions::getOptionFlags(QStringLiteral("Value(red)"), false, &list, &locator);
    QVERIFY(list.isEmpty());
}

void tst_LegendOptions::baseFontSizes()
{
    VNLegendOptions options(QStringLiteral("Monitor"));
    // The first base size of the name makes a Legend formatter from the
    // default style; the value falls back to the default formatter.
    options.changeFontSize(VNLegendOptions::DISPLAY_LEGEND, 9);
    options.changeFontSize(VNLegendOptions::DISPLAY_VALUE, 16);
    QCOMPARE(options.getFormatters().size(), 1);
    QCOMPARE(options.getStyle(0x1)->getFont().pixelSize(), 9);
    QCOMPARE(options.getStyle(0x4)->getFont().pixelSize(), 16);
    options.changeFontSize(VNLegendOptions::DISPLAY_LEGEND, 11);
    QCOMPARE(options.getFormatters().size(), 1);
    QCOMPARE(options.getStyle(0x1)->getFont().pixelSize(), 11);
    // Option 0 addresses the default formatter, which also serves options without a formatter of
    // their own.
    options.changeFontSize(0, 20);
    QCOMPARE(options.getDefaultFormatter()->getFont().pixelSize(), 20);

    // A merged Legend and Value style serves both sizes.
    VNLegendOptions shared(QStringLiteral("Legend(Sans <50%>)&Value(Sans <50%>)"));
    shared.changeFontSize(0x4, 30);
    // The size was given for Value but is read through Legend: 50 % of 30 is 15.
    QCOMPARE(shared.getStyle(0x1)->getFont().pixelSize(), 15);
}

void tst_LegendOptions::optionLists()
{
    QCOMPARE(VNLegendOptions::getOptions(false, false),
             QStringList({"None", "Supervise", "Monitor", "Supervise&Audit", "Monitor&Edit",
                          "Supervise&Manipulate", "Supervise&Audit&Setup"}));

    const QStringList display = VNLegendOptions::getOptions(true, false);
    QCOMPARE(display.mid(0, 5), QStringList({"None", "Legend", "Legend&Status", "Supervise", "Supervise&Demand"}));
    QVERIFY(display.contains(QStringLiteral("Monitor")));
    QVERIFY(display.contains(QStringLiteral("Audit")));
    QCOMPARE(display.last(), QStringLiteral("Action"));

    const QStringList control = VNLegendOptions::getOptions(false, true);
    QCOMPARE(control.mid(0, 4), QStringList({"None", "Configure", "Configure&Override", "Setup"}));
    QVERIFY(control.contains(QStringLiteral("Manipulate")));

    const QStringList both = VNLegendOptions::getOptions(true, true);
    // "None" stands once by itself; every other display text is paired with each control text,
    // where the control "None" leaves the display text alone. Hence Legend comes before
    // Legend&Configure at index 2.
    QCOMPARE(both.size(), 1 + (display.size() - 1) * control.size());
    QCOMPARE(both.at(2), QStringLiteral("Legend&Configure"));
    // Every text offered reads back to some display bits.
    for (const QString& text : display.mid(1))
        QVERIFY2(VNLegendOptions::getOptionFlags(text, false, nullptr, nullptr) > 0, qPrintable(text));
}

VN_TEST(tst_LegendOptions)
#include "tst_LegendOptions.moc"
