// Options of a legend button: which items it shows (display flags), which
// touch actions it allows (control options), which name it shows, and the
// styles of its items, all read from one option text of a graph script such
// as "Signal Name&Legend&Value(red <2>)&Change" and written back as text.
// Also the keyword tables of legend layouts and options. GUI thread only.
//
// Option texts join words with "&". A leading "&" adds to the current
// flags, a leading "-" removes from them (the words then follow a further
// "&": "-&Value"), and "None" stands for no flags: it is no name, and
// after a name type ("Device Name&None") it shows no name. A word may
// carry a style in parentheses ("Value(red Right)"), and a short word
// stands for its composite wherever it is a whole word ("Monitor" for
// "Legend&Value"; "Monitor(red)" styles the Value); inside a longer word
// ("Editor", "Tank Monitor") it is part of that word.
#pragma once

#include "VNLegendStyle.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNScriptLocator;

class VNLegendOptions
{
public:
    enum LegendLayout_t {
        LAYOUT_BAR = 0,
        LAYOUT_FRAMED_VALUE = 1,
        LAYOUT_BUTTON = 2,
        LAYOUT_FRAMED_BUTTON = 3,
        LAYOUT_FULL_BUTTON = 4
    };

    // Lock level of touch handlers, 0 to 5: higher permits more. A graph
    // starts at 5; moving legends and trace axes needs a level above 4.
    typedef int LockType_t;

    // Display option bits (ms_legendOptions: bit = 1 << index).
    enum DisplayOption_t {
        DISPLAY_LEGEND = 0x1,
        DISPLAY_STATUS = 0x2,
        DISPLAY_VALUE = 0x4,
        DISPLAY_DEMAND = 0x8,
        DISPLAY_CONTROL = 0x10,
        DISPLAY_RECORD = 0x20,
        DISPLAY_TIME = 0x40,
        DISPLAY_HIDE = 0x80,
        DISPLAY_DISPLACE = 0x100,
        DISPLAY_ACTION = 0x200,
        DISPLAY_EQUATION = 0x1000 // no word: the value text is the equation
    };
    // Control option bits (ms_legendControlOptions: bit = 1 << index).
    enum ControlOption_t {
        CONTROL_CONFIGURE = 0x1,
        CONTROL_OVERRIDE = 0x2,
        CONTROL_CHANGE = 0x4,
        CONTROL_REQUEST = 0x8,
        CONTROL_ACTIVATE = 0x10,
        CONTROL_LOG = 0x20,
        CONTROL_SAMPLE = 0x40,
        CONTROL_DISCARD = 0x80,
        CONTROL_ARRANGE = 0x100,
        CONTROL_PUSH = 0x200
    };
    // Mode bits of a flag update: add to or remove from the current flags
    // (neither: replace them).
    static const int FLAGS_ADD = 0x40000000;
    static const int FLAGS_REMOVE = 0x20000000;
    // Name type of a legend that shows its own (custom) name.
    static const int CUSTOM_NAME = 4;

    // "Bar", "Framed Value", "Button", "Framed Button", "Full Button".
    static const QStringList ms_legendLayout;
    // "Legend", "Status", "Value", "Demand", "Control", "Record", "Time",
    // "Hide", "Displace", "Action".
    static const QStringList ms_legendOptions;
    // "Configure", "Override", "Change", "Request", "Activate", "Log",
    // "Sample", "Discard", "Arrange", "Push".
    static const QStringList ms_legendControlOptions;
    // Composite -> short word ("Legend&Value" -> "Monitor"); see
    // shortOptionOrder() for the order in which the writer applies them.
    static const QHash<QString, QString>* ms_legendShortOptions;
    // The composites of ms_legendShortOptions in the writer's order.
    static const QStringList& shortOptionOrder();

    // Reads text with setDisplayOptions unless it is a null string.
    explicit VNLegendOptions(const QString& text = QString());
    virtual ~VNLegendOptions();

    VNLegendOptions(const VNLegendOptions&) = delete;
    VNLegendOptions& operator=(const VNLegendOptions&) = delete;

    // Name choice, display flags with their styles, control options. With
    // whole the text gives all the flags, as a written legend line does: a
    // leading "&" or "-" only begins the custom name, it is no add or remove.
    void setDisplayOptions(const QString& text, bool whole = false);
    // Control options = the control bits of text (even when 0).
    void setControlOptions(const QString& text);
    // Update the flags: with FLAGS_ADD a union, with FLAGS_REMOVE a
    // difference, else a replacement; the low 24 bits are kept.
    virtual void setDisplayFlags(int flags);
    // As setDisplayFlags; Change also shows Value, Sample also shows Time.
    virtual void setControlOptions(int flags);

    // The display (control false) or control bits of an option text with
    // its mode bit; the styles of the text join formatters when a list is
    // given and no locator.
    static int getOptionFlags(QString text, bool control,
                              QList<VNLegendFormatter*>* formatters,
                              VNScriptLocator* locator = nullptr);
    // The option text of two bit sets, short words substituted; "None" when
    // both are empty. Styles are not written.
    static QString getOptionFlags(int display, int control, QList<VNLegendFormatter*>* formatters);
    // Option texts to choose from; the first is always "None".
    static QStringList getOptions(bool display, bool control);
    // Whether text reads back as one word of an option text: every "(" is
    // closed by a later ")" and no "&" stands outside them.
    static bool isOneWord(const QString& text);

    QString getDisplayOptions() const;
    QString getControlOptions() const;

    int getDisplayFlags() const { return m_displayFlags; }
    int getControlFlags() const { return m_controlOptions; }
    int getNameType() const { return m_nameType; }
    void setNameType(int type) { m_nameType = type; }
    const QString& getCustomName() const { return m_customName; }
    void setCustomName(const QString& name) { m_customName = name; }

    // The first formatter whose style serves any of bits; the default
    // formatter when none does or bits is 0.
    VNLegendFormatter* getStyle(int bits);
    VNLegendFormatter* getDefaultFormatter() { return &m_defaultFormatter; }
    const QList<VNLegendFormatter*>& getFormatters() const { return m_formatters; }

    // Stores a style in formatters (nothing when null): merged into an equal
    // style's formatter, else as a new formatter.
    static void addStyle(VNLegendStyle& style, QList<VNLegendFormatter*>* formatters);
    // A style bound to options joins this object's list; one bound to none
    // replaces the default formatter.
    void addStyle(VNLegendStyle& style);
    // A new base font size for the formatter of bits (made from the default
    // style when bits other than Value have none yet).
    void changeFontSize(int bits, int base);

protected:
    int m_displayFlags = DISPLAY_LEGEND;
    int m_controlOptions = 0;
    int m_nameType = 0;
    QString m_customName;
    VNLegendFormatter m_defaultFormatter;
    QList<VNLegendFormatter*> m_formatters; // owned

private:
    static int updateFlags(int current, int flags);
};

} // namespace VNModel
