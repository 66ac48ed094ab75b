#include "VNLegendOptions.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"

namespace VNModel {

namespace {

const int FLAG_MASK = 0xFFFFFF;

// Composite and short word, in the order the writer substitutes them.
const char* const s_shortOptions[][2] = {
    {"Change&Activate", "Manipulate"},
    {"Configure&Override&Change", "Setup"},
    {"Configure&Change", "Edit"},
    {"Legend&Status&Value", "Supervise"},
    {"Legend&Value", "Monitor"},
    {"Record&Time", "Audit"},
    {"Log&Sample", "Manage"}};

QHash<QString, QString>* buildShortOptions()
{
    auto* hash = new QHash<QString, QString>;
    for (const auto& pair : s_shortOptions)
        hash->insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
    return hash;
}

// The composite a short word stands for; null for any other word.
const char* compositeOf(QStringView word)
{
    for (const auto& pair : s_shortOptions)
        if (word == QLatin1String(pair[1]))
            return pair[0];
    return nullptr;
}

// The words of an option text, a word whose name (the part before its
// style) is a short word replaced by the composite's words, the style kept
// on the last of them. A short word inside a longer word is no option: a
// custom name such as "Editor" or "Monitor tank" stays a name, and a name
// written back reads back without options it never had.
QStringList expandedWords(const QString& text)
{
    QStringList words;
    for (const QString& word : text.split(QLatin1Char('&'))) {
        const qsizetype paren = word.indexOf(QLatin1Char('('));
        const char* composite = compositeOf(QStringView(word).left(paren < 0 ? word.size() : paren));
        if (!composite) {
            words.append(word);
            continue;
        }
        QStringList parts = QString::fromLatin1(composite).split(QLatin1Char('&'));
        if (paren >= 0)
            parts.last() += QStringView(word).mid(paren);
        words += parts;
    }
    return words;
}

// Every composite in text replaced by its short word, in table order.
QString substituteShortWords(QString text)
{
    for (const auto& pair : s_shortOptions)
        text.replace(QLatin1String(pair[0]), QLatin1String(pair[1]));
    return text;
}

bool sameLook(const VNLegendStyle& a, const VNLegendStyle& b)
{
    return a.m_fontFamily == b.m_fontFamily && a.m_alignment == b.m_alignment
        && a.m_fontSize == b.m_fontSize && a.m_pixmap == b.m_pixmap
        && a.m_color.name() == b.m_color.name() && a.m_size == b.m_size
        && a.m_lineStyle == b.m_lineStyle;
}

// Each word of words alone, followed by its runs of later words (word i,
// then "&" and words j..k for every j > i and k >= j), short words
// substituted after each extension.
QStringList wordRuns(const QStringList& words)
{
    QStringList runs;
    for (int i = 0; i < words.size(); ++i) {
        runs.append(words.at(i));
        for (int j = i + 1; j < words.size(); ++j) {
            QString text = words.at(i);
            for (int k = j; k < words.size(); ++k) {
                text = substituteShortWords(text + QLatin1Char('&') + words.at(k));
                runs.append(text);
            }
        }
    }
    return runs;
}

} // namespace

const QStringList VNLegendOptions::ms_legendLayout = {
    QStringLiteral("Bar"), QStringLiteral("Framed Value"), QStringLiteral("Button"),
    QStringLiteral("Framed Button"), QStringLiteral("Full Button")};

const QStringList VNLegendOptions::ms_legendOptions = {
    QStringLiteral("Legend"), QStringLiteral("Status"), QStringLiteral("Value"),
    QStringLiteral("Demand"), QStringLiteral("Control"), QStringLiteral("Record"),
    QStringLiteral("Time"), QStringLiteral("Hide"), QStringLiteral("Displace"),
    QStringLiteral("Action")};

const QStringList VNLegendOptions::ms_legendControlOptions = {
    QStringLiteral("Configure"), QStringLiteral("Override"), QStringLiteral("Change"),
    QStringLiteral("Request"), QStringLiteral("Activate"), QStringLiteral("Log"),
    QStringLiteral("Sample"), QStringLiteral("Discard"), QStringLiteral("Arrange"),
    QStringLiteral("Push")};

const QHash<QString, QString>* VNLegendOptions::ms_legendShortOptions = buildShortOptions();

const QStringList& VNLegendOptions::shortOptionOrder()
{
    static const QStringList order = [] {
        QStringList list;
        for (const auto& pair : s_shortOptions)
            list.append(QString::fromLatin1(pair[0]));
        return list;
    }();
    return order;
}

VNLegendOptions::VNLegendOptions(const QString& text)
{
    if (!text.isNull())
        setDisplayOptions(text);
}

VNLegendOptions::~VNLegendOptions()
{
    qDeleteAll(m_formatters);
    m_formatters.clear();
}

int VNLegendOptions::updateFlags(int current, int flags)
{
    int value;
    if (flags & FLAGS_ADD)
        value = current | (flags & FLAG_MASK);
    else if (flags & FLAGS_REMOVE)
        value = current & ~flags;
    else
        value = flags;
    return value & FLAG_MASK;
}

void VNLegendOptions::setDisplayFlags(int flags)
{
    m_displayFlags = updateFlags(m_displayFlags, flags);
}

void VNLegendOptions::setControlOptions(int flags)
{
    m_controlOptions = updateFlags(m_controlOptions, flags);
    int shown = 0;
    if (m_controlOptions & CONTROL_CHANGE)
        shown |= DISPLAY_VALUE;
    if (m_controlOptions & CONTROL_SAMPLE)
        shown |= DISPLAY_TIME;
    // Only ever adds; goes through the virtual update so that a painter lays
    // the legend out again for the newly shown item.
    if ((m_displayFlags & shown) != shown)
        setDisplayFlags(FLAGS_ADD | shown);
}

void VNLegendOptions::setControlOptions(const QString& text)
{
    setControlOptions(getOptionFlags(text, true, nullptr, nullptr));
}

void VNLegendOptions::setDisplayOptions(const QString& text, bool whole)
{
    const int amp = text.indexOf(QLatin1Char('&'));
    const QString first = amp < 0 ? text : text.left(amp);
    const int nameType = VNAbstractSignal::ms_signalNameTypes.indexOf(first);
    const int modes = whole ? FLAGS_ADD | FLAGS_REMOVE : 0;

    // "None" is the writer's word for no flags: after a name type it shows
    // no name, and as the first word it is no name (a legend whose items
    // were all hidden is written "None", or its name type and "&None").
    const bool noFlags = amp >= 0 && QStringView(text).mid(amp + 1) == G_NONE;
    int flags = getOptionFlags(text, false, &m_formatters, nullptr) & ~modes;
    if (nameType >= 0 && !noFlags)
        flags |= DISPLAY_LEGEND;
    setDisplayFlags(flags);

    if (nameType >= 0) {
        m_nameType = nameType;
    } else {
        const bool optionWord = first == G_NONE || ms_legendOptions.contains(first)
            || ms_legendControlOptions.contains(first) || compositeOf(first);
        // A name whose brackets do not pair up (")x(" as well as "x(")
        // would end the option group it is written in: it is no name.
        if (!optionWord && isOneWord(first)) {
            m_customName = first;
            m_nameType = CUSTOM_NAME;
        }
    }

    const int control = getOptionFlags(text, true, nullptr, nullptr) & ~modes;
    if (control != 0)
        setControlOptions(control);
}

int VNLegendOptions::getOptionFlags(QString text, bool control,
                                    QList<VNLegendFormatter*>* formatters,
                                    VNScriptLocator* locator)
{
    if (text == G_NONE)
        return 0;
    int result = 0;
    if (text.startsWith(QLatin1Char('&')))
        result = FLAGS_ADD;
    else if (text.startsWith(QLatin1Char('-')))
        result = FLAGS_REMOVE;

    const QStringList& list = control ? ms_legendControlOptions : ms_legendOptions;
    for (const QString& word : expandedWords(text)) {
        const int paren = word.indexOf(QLatin1Char('('));
        const QString name = paren < 0 ? word : word.left(paren);
        const int index = list.indexOf(name);
        if (index < 0)
            continue;
        const int bit = 1 << index;
        result |= bit;
        if (paren > 0) {
            // The style runs to the word's end; its closing parenthesis is
            // taken as given and dropped.
            VNLegendStyle style;
            style.m_options = bit;
            style.decodeStyle(word.mid(paren + 1, qMax(0, word.size() - paren - 2)));
            if (formatters && !locator)
                addStyle(style, formatters);
        }
    }
    return result;
}

QString VNLegendOptions::getOptionFlags(int display, int control, QList<VNLegendFormatter*>*)
{
    QString text = G_NONE;
    for (int i = 0; i < ms_legendOptions.size(); ++i)
        if (display & (1 << i))
            text += QLatin1Char('&') + ms_legendOptions.at(i);
    if (control != 0)
        for (int i = 0; i < ms_legendControlOptions.size(); ++i)
            if (control & (1 << i))
                text += QLatin1Char('&') + ms_legendControlOptions.at(i);
    if (text.size() == G_NONE.size())
        return G_NONE;
    return substituteShortWords(text).mid(G_NONE.size() + 1);
}

QStringList VNLegendOptions::getOptions(bool display, bool control)
{
    QStringList list{G_NONE};
    if (!display && !control) {
        list << QStringLiteral("Supervise") << QStringLiteral("Monitor")
             << QStringLiteral("Supervise&Audit") << QStringLiteral("Monitor&Edit")
             << QStringLiteral("Supervise&Manipulate") << QStringLiteral("Supervise&Audit&Setup");
        return list;
    }
    const QStringList controls = control ? wordRuns(ms_legendControlOptions) : QStringList();
    if (!display)
        return list + controls; // the control combinations alone
    for (const QString& text : wordRuns(ms_legendOptions)) {
        list.append(text);
        for (const QString& c : controls)
            list.append(text + QLatin1Char('&') + c);
    }
    return list;
}

bool VNLegendOptions::isOneWord(const QString& text)
{
    int depth = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth < 0)
            return false;
        else if (c == QLatin1Char('&') && depth == 0)
            return false;
    }
    return depth == 0;
}

QString VNLegendOptions::getDisplayOptions() const
{
    return getOptionFlags(m_displayFlags, 0, nullptr);
}

QString VNLegendOptions::getControlOptions() const
{
    return getOptionFlags(0, m_controlOptions, nullptr);
}

VNLegendFormatter* VNLegendOptions::getStyle(int bits)
{
    if (bits != 0)
        for (VNLegendFormatter* f : qAsConst(m_formatters))
            if (f->getStyle().m_options & bits)
                return f;
    return &m_defaultFormatter;
}

void VNLegendOptions::addStyle(VNLegendStyle& style, QList<VNLegendFormatter*>* formatters)
{
    if (!formatters)
        return;
    for (VNLegendFormatter* f : qAsConst(*formatters)) {
        if (sameLook(f->getStyle(), style)) {
            f->style().m_options |= style.m_options;
            return;
        }
    }
    formatters->append(new VNLegendFormatter(style));
}

void VNLegendOptions::addStyle(VNLegendStyle& style)
{
    if (style.m_options != 0)
        addStyle(style, &m_formatters);
    else
        m_defaultFormatter = VNLegendFormatter(style);
}

void VNLegendOptions::changeFontSize(int bits, int base)
{
    if (bits == 0) {
        m_defaultFormatter.changeFontSize(base);
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (VNLegendFormatter* f : qAsConst(m_formatters)) {
            if ((f->getStyle().m_options & bits) == bits) {
                f->changeFontSize(base);
                return;
            }
        }
        if (bits == DISPLAY_VALUE) {
            m_defaultFormatter.changeFontSize(base);
            return;
        }
        VNLegendStyle style = m_defaultFormatter.getStyle();
        style.m_pixmap.clear();
        style.m_options = bits;
        addStyle(style);
    }
}

} // namespace VNModel
