/*
 * Keeps a list of graph objects and shows each as script text in a rich text box, with pick lists
 * for putting new pieces into that text. addItem() and removeItem() change only m_items; refresh()
 * rebuilds the whole box from describe(), and update() goes the other way, handing the plain text
 * line by line to the interpreter. Picking a type fills m_options through setSectionOptions(), and
 * onOptionChanged() writes the picked option over the section given by m_sectionStart and
 * m_sectionLength. A refresh() discards typed text that has not gone through update().
 */
#include "VNCodeEditor.h"

#include "ui_VNCodeEditor.h"

#include "VNAbstractSignal.h"
#include "VNAttribute.h"
#include "VNAttributes.h"
#include "VNBasicTerm.h"
#include "VNConstants.h"
#include "VNComboBoxDialog.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendOptions.h"
#include "VNLegendStyle.h"
#include "VNProfileStructure.h"
#include "VNScript.h"
#include "VNSignalHal.h"
#include "VNTrace.h"

#include <QTextCursor>

namespace VNModel {

namespace {

// The trace layouts, in value order (traceLayout_t).
const QStringList TRACE_LAYOUTS = {QStringLiteral("Invisible"), QStringLiteral("No Axis"),
                                   QStringLiteral("Locked Axis"), QStringLiteral("Overlayed Axis"),
                                   QStringLiteral("Full Axis")};

// The element types offered before anything narrows them.
const QStringList INITIAL_TYPES = {QStringLiteral("Signal"), QStringLiteral("Attribute"), QStringLiteral("Format"),
                                   QStringLiteral("Function"), QStringLiteral("Operator")};

// Each kind is looked up by its numeric value, so s_scriptTypes has to stay in the order of the
// scriptOptions_t values; onScriptTypeSelect() relies on the same order to get from a name back to
// a kind.
QStringList typeNames(std::initializer_list<scriptOptions_t> kinds)
{
    QStringList names;
    for (scriptOptions_t kind : kinds)
        names << s_scriptTypes.value(kind);
    return names;
}

} // namespace

const QString VNCodeEditor::ms_htmlHead = QStringLiteral(
    "<HEAD><LINK REL=\"STYLESHEET\" HREF=\"Scripts.css\" CHARSET=\"UTF-8\" TYPE=\"text/css\"></HEAD>\n");

VNCodeEditor::VNCodeEditor(QWidget* parent)
    : QWidget(parent), m_ui(new Ui_VNCodeEditor), m_script(new VNScript(this, QString()))
{
    m_ui->setupUi(this);
    // This sets the interval without starting the timer. onTimeout() stops it again, so one start
    // gives one timeout.
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &VNCodeEditor::onTimeout);

    // The encodings exclude one another, as do the sizes below: checking one button releases the
    // others of its group.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{(m_ui->btnFloatEncode), m_ui->btnExpEncode,
                               m_ui->btnDecimalEncode, m_ui->btnGeneralEncode, m_ui->btnTimeEncode})
        m_encodingGroup.addButton(b);
    m_encodingGroup.setExclusive(true);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{(m_ui->btnSize32), m_ui->btnSize16, m_ui->btnSize8})
        m_sizeGroup.addButton(b);
    m_sizeGroup.setExclusive(true);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{(m_ui->LegendFlag), m_ui->statusFlag, m_ui->valueFlag,
                               m_ui->demandFlag, m_ui->controlFlag, m_ui->recordFlag, m_ui->timeFlag, m_ui->hideFlag,
                               m_ui->displaceFlag})
        m_displayFlagsA.addButton(b);
    // Display flags can be combined, so both flag groups leave their buttons independent of each
    // other.
    m_displayFlagsA.setExclusive(false);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{(m_ui->configureFlag), m_ui->overrideFlag,
                               m_ui->changeFlag, m_ui->requestFlag, m_ui->activateFlag, m_ui->logFlag,
                               m_ui->sampleFlag, m_ui->discardFlag})
        m_displayFlagsB.addButton(b);
    m_displayFlagsB.setExclusive(false);

    m_ui->typesList->hide();
    m_ui->FormatFrame->hide();
    m_ui->DisplayOptionsFrame->hide();
    // A clicked name is looked up in s_scriptTypes by its exact text, so a spelling that differs
    // from that list would make the click do nothing.
    m_ui->typesList->addItems(INITIAL_TYPES);
    m_ui->textEdit->setStyleSheet(QStringLiteral("Scripts.css"));
    m_ui->textEdit->setReadOnly(false);

    connect(m_ui->btnInsert, &QPushButton::pressed, this, &VNCodeEditor::onInsertNewElement);
    connect(m_ui->btnChange, &QPushButton::pressed, this, &VNCodeEditor::onOptionChanged);
    connect(m_ui->textEdit, &QTextEdit::cursorPositionChanged, this, &VNCodeEditor::onCursorChanged);
    connect(m_ui->typesList, &QListWidget::itemClicked, this, &VNCodeEditor::onScriptTypeSelect);
    connect(m_ui->optionList, &QListWidget::itemClicked, this, &VNCodeEditor::onScriptOptionSelect);
    m_ui->textEdit->installEventFilter(this);
}

// The destructor is defined here because the unique_ptr can delete the form only where
// Ui_VNCodeEditor is a complete type, and the header merely declares it.
VNCodeEditor::~VNCodeEditor() = default;

bool VNCodeEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The base class filters nothing, so events of the text box go on to it unchanged.
    return QWidget::eventFilter(watched, event);
}

// ---- Items ----------------------------------------------------------------------------------------

void VNCodeEditor::addItem(QObject* item)
{
    // Refusing null and duplicates here lets the other methods use each entry without a null check
    // and gives an object one line at most.
    if (!item || m_items.contains(item))
        return;
    m_items.append(item);
    // An item deleted elsewhere (a trace removed by its legend, a signal of
    // a device that went) leaves the list at once.
    connect(item, &QObject::destroyed, this, &VNCodeEditor::forget, Qt::UniqueConnection);
}

void VNCodeEditor::forget(QObject* item)
{
    // When destroyed() arrives, the object's derived parts are already gone, so the pointer may
    // only be compared here, not cast or asked for its description.
    m_items.removeAll(item);
}

void VNCodeEditor::removeItem(QObject* item)
{
    // The destroyed() connection stays in place; should the item be added again, the unique
    // connection in addItem() keeps it from being made twice. The item's line stays in the text
    // until the next refresh().
    m_items.removeAll(item);
}

void VNCodeEditor::addItems(QList<QObject*>* items)
{
    if (!items)
        return;
    for (QObject* item : std::as_const(*items))
        addItem(item);
}

void VNCodeEditor::removeItems(QList<QObject*>* items)
{
    if (!items)
        return;
    for (QObject* item : std::as_const(*items))
        removeItem(item);
}

void VNCodeEditor::loadItems(QList<QObject*>* items)
{
    // Clearing comes before the null check in addItems(), so a null list leaves the editor without
    // items and refresh() then shows none.
    m_items.clear();
    addItems(items);
    refresh();
}

void VNCodeEditor::clear()
{
    m_items.clear();
}

bool VNCodeEditor::hasSignals() const
{
    for (QObject* item : m_items)
        if (qobject_cast<VNValue*>(item))
            return true;
    return false;
}

void VNCodeEditor::removeSignals()
{
    // The remaining items keep their order, and with it the order of their lines. The values
    // themselves are not deleted, only dropped from the list.
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [](QObject* item) { return qobject_cast<VNValue*>(item) != nullptr; }),
                  m_items.end());
    refresh();
}

// ---- Text ---------------------------------------------------------------------------------------

QString VNCodeEditor::describe(QObject* item) const
{
    // The first cast that succeeds decides the text. An object of none of these types gives an
    // empty string, for which refresh() still appends a line.
    QString text;
    // This is set only for the types whose script text can be added below; table structures and
    // formats leave it null and so show their description alone.
    VNScriptItem* own = nullptr;
    if (auto* signal = qobject_cast<VNAbstractSignal*>(item)) {
        // Signals are the one type that takes m_values into account; the setting changes nothing
        // for the others.
        text = signal->getEquation(true, m_html, m_values);
        own = signal;
    } else if (auto* attribute = qobject_cast<VNAttribute*>(item)) {
        text = attribute->getDescription(m_html);
        own = attribute;
    } else if (auto* trace = qobject_cast<VNTrace*>(item)) {
        text = trace->getDescription(m_html);
        own = trace;
    } else if (auto* legend = qobject_cast<VNLegend*>(item)) {
        text = legend->getDescription(m_html);
        own = legend;
    } else if (auto* structure = qobject_cast<VNProfileStructure*>(item)) {
        text = structure->getDescription(m_html);
    } else if (auto* format = qobject_cast<VNFormat*>(item)) {
        // A format's description is plain text, so it is escaped in HTML mode; otherwise a
        // character such as "<" would be read as the start of a tag.
        const QString plain = format->getDescription(true);
        text = m_html ? plain.toHtmlEscaped() : plain;
    }
    // With m_showText on, the item's script follows its description after a line break. That break
    // makes two lines of one item, and update() passes them to the interpreter separately.
    if (m_showText && own) {
        const QString script = own->getItemDescription();
        text += (m_html ? QStringLiteral("<BR>\n") : QStringLiteral("\n")) +
                (m_html ? script.toHtmlEscaped() : script);
    }
    return text;
}

void VNCodeEditor::refresh()
{
    m_ui->textEdit->clear();
    for (QObject* item : std::as_const(m_items)) {
        // Every line is rich text (it links the style sheet): a plain
        // description is shown as the text it is.
        QString line = describe(item);
        // Escaping has to come before the line breaks are put in, or the break tags would be
        // escaped too and appear as text.
        if (!m_html)
            line = line.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<BR>\n"));
        m_ui->textEdit->append(ms_htmlHead + line);
    }
    // What the graph's script loader could not use, shown as written.
    QString remainder = m_scriptRemainder;
    // A remainder set on the editor itself takes precedence; the graph's is read only when the
    // editor has none and its direct parent is a VNGraph.
    if (remainder.isEmpty())
        if (auto* graph = qobject_cast<VNGraph*>(parentWidget()))
            remainder = graph->getScriptRemainder();
    if (!remainder.isEmpty()) {
        // Empty lines are dropped: "a", an empty line and "b" give two lines in the view.
        const QStringList lines = remainder.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines)
            m_ui->textEdit->append(ms_htmlHead + line.toHtmlEscaped());
    }
    m_ui->textEdit->append(ms_htmlHead);
}

// This hides QWidget::update(). A call through a VNCodeEditor pointer runs the script, while one
// through a QWidget pointer schedules a repaint.
void VNCodeEditor::update()
{
    // The target graph is set before any line runs. It is null when the editor's direct parent is
    // not a VNGraph.
    m_script->setCurrentWindow(qobject_cast<VNGraph*>(parentWidget()));
    // toPlainText() leaves out the style sheet head and the colours, and turns break tags into
    // newlines, so the interpreter gets what the user reads.
    const QStringList lines = m_ui->textEdit->toPlainText().split(QLatin1Char('\n'));
    // The same variable is passed for every line and is not reset between them.
    QObject* created = nullptr;
    for (const QString& line : lines)
        m_script->create(line, QString(), created, QString());
}

// ---- Inserting --------------------------------------------------------------------------------

void VNCodeEditor::onInsertNewElement()
{
    m_ui->typesList->show();
}

void VNCodeEditor::onScriptTypeSelect(QListWidgetItem* item)
{
    // With the length at zero the next change inserts at the section start instead of replacing
    // text there.
    m_sectionLength = 0;
    if (!item)
        return;
    // An unknown name gives -1, and index 0 is refused as well, so only a positive index is turned
    // into a kind.
    const int kind = int(s_scriptTypes.indexOf(item->text()));
    if (kind > 0)
        setSectionOptions(scriptOptions_t(kind), nullptr);
}

void VNCodeEditor::selectSection()
{
    // Moving the cursor would emit cursorPositionChanged. The former blocking state is put back,
    // so a caller that had already blocked the signals keeps them blocked.
    const bool blocked = m_ui->textEdit->blockSignals(true);
    QTextCursor cursor = m_ui->textEdit->textCursor();
    // The first call moves both ends of the cursor; the second moves only the position and leaves
    // the anchor. Start 10 and length 4 select the characters from 10 up to 14, and length 0
    // selects nothing.
    cursor.setPosition(m_sectionStart);
    cursor.setPosition(m_sectionStart + m_sectionLength, QTextCursor::KeepAnchor);
    m_ui->textEdit->setTextCursor(cursor);
    m_ui->textEdit->blockSignals(blocked);
}

void VNCodeEditor::onScriptOptionSelect(QListWidgetItem*)
{
    selectSection();
}

void VNCodeEditor::onOptionChanged()
{
    QListWidgetItem* current = m_ui->optionList->currentItem();
    if (!current)
        return;
    QString text = current->text();
    if (m_ui->optionList->selectionMode() == QAbstractItemView::MultiSelection &&
        m_sectionKind == SCRIPT_CONTROL_OPTIONS) {
        const QList<QListWidgetItem*> selected = m_ui->optionList->selectedItems();
        for (QListWidgetItem* other : selected)
            if (other != current)
                text += QLatin1Char('&') + other->text();
    }
    selectSection();
    // textCursor() returns a copy, so it is fetched after selectSection() has set the selection.
    // Editing through the copy still changes the document.
    QTextCursor cursor = m_ui->textEdit->textCursor();
    cursor.removeSelectedText();
    cursor.insertText(text);
}

void VNCodeEditor::setSectionOptions(scriptOptions_t kind, QObject* exclude)
{
    m_options.clear();
    m_ui->optionList->clear();
    // The mode is reset on each call, since SCRIPT_CONTROL_OPTIONS switches the list to multiple
    // selection and the next kind would otherwise inherit that.
    m_ui->optionList->setSelectionMode(QAbstractItemView::SingleSelection);

    // Collects the full names of the signals behind the listed legends or, with false, the listed
    // traces. Items without a signal are passed over, and two legends of one signal give its name
    // twice. A null exclude leaves out nothing, since the list holds no null.
    auto parentsOf = [&](bool legends) {
        for (QObject* item : std::as_const(m_items)) {
            if (item == exclude)
                continue;
            VNAbstractSignal* signal = nullptr;
            if (auto* legend = qobject_cast<VNLegend*>(item))
                signal = legends ? legend->getSignal() : nullptr;
            else if (auto* trace = qobject_cast<VNTrace*>(item))
                signal = legends ? nullptr : trace->getSignal();
            if (signal)
                m_options << signal->getName(NF_FULL_NAME);
        }
    };

    switch (kind) {
    case SCRIPT_LEGEND:
        m_options = VNLegendOptions::ms_legendLayout;
        break;
    case SCRIPT_TRACE:
        m_options = TRACE_LAYOUTS;
        break;
    case SCRIPT_LEGEND_PARENT:
        parentsOf(true);
        break;
    case SCRIPT_TRACE_PARENT:
        parentsOf(false);
        break;
    case SCRIPT_PEN:
        m_options = VNLegendStyle::getLineStyle();
        break;
    case SCRIPT_ALIGNMENT:
        m_options = VNLegendStyle::getHorzAlignment() + VNLegendStyle::getVertAlignment();
        break;
    case SCRIPT_COLOR:
        m_options = VNLegendStyle::ms_colorMap.values();
        break;
    case SCRIPT_SIGNAL: {
        // These come from the signal class and not from m_items, so a signal that has no line in
        // the editor can be picked as well.
        const QList<VNAbstractSignal*> all = VNAbstractSignal::getSignals();
        for (VNAbstractSignal* signal : all)
            m_options << signal->getName(NF_FULL_NAME);
        break;
    }
    case SCRIPT_ATTRIBUTE:
        m_options = VNAttributes::getAttributeSignalList();
        break;
    case SCRIPT_FUNCTION:
        m_options = VNBasicTerm::ms_functionEnums.keys();
        break;
    case SCRIPT_OPERATOR:
        m_options = VNBasicTerm::ms_operatorEnums.keys();
        break;
    case SCRIPT_FORMAT:
        m_options = VNFormat::getFormatNamesByType(QString());
        break;
    case SCRIPT_NAME_FORMAT:
        m_options = VNAbstractSignal::ms_signalNameTypes;
        break;
    case SCRIPT_CONTROL_OPTIONS:
        m_options = VNLegendOptions::ms_legendOptions + VNLegendOptions::ms_legendControlOptions;
        m_ui->optionList->setSelectionMode(QAbstractItemView::MultiSelection);
        break;
    case SCRIPT_HAL:
        for (VNSignalHal* hal : VNSignalHal::registeredHals())
            m_options << hal->objectName();
        break;
    // Kinds without a case, such as SCRIPT_NUMBER or SCRIPT_FONT, leave the option list empty.
    default:
        break;
    }
    m_ui->optionList->addItems(m_options);
    // Only the visible list is sorted; m_options keeps the order of its source, and the value
    // picker gets it that way.
    m_ui->optionList->sortItems(Qt::AscendingOrder);
    m_ui->FormatFrame->setVisible(m_sectionKind == SCRIPT_FORMAT);
}

void VNCodeEditor::setInsertTypes()
{
    // The list is cleared first, so every path that finds nothing to offer leaves it empty instead
    // of showing the types of an earlier call.
    m_ui->typesList->clear();
    const QList<scriptOptions_t>& kinds = m_locator.m_kinds;
    if (kinds.size() < 2)
        return;
    scriptOptions_t reference = SCRIPT_NONE;
    // The last kind is skipped, and the nearest one before it that is not SCRIPT_NONE decides. For
    // SCRIPT_TRACE, SCRIPT_NONE, SCRIPT_PEN the search starts at index 1, passes over it and takes
    // SCRIPT_TRACE.
    for (qsizetype i = kinds.size() - 2; i >= 0; --i) {
        if (kinds.at(i) != SCRIPT_NONE) {
            reference = kinds.at(i);
            break;
        }
    }
    // The range check covers an empty item list. The item is then null, both casts fail, and the
    // signal and format cases below offer nothing.
    QObject* item = m_itemIndex >= 0 && m_itemIndex < m_items.size() ? m_items.at(m_itemIndex) : nullptr;
    const bool isSignal = qobject_cast<VNAbstractSignal*>(item) != nullptr;
    const bool isGraphItem = qobject_cast<VNLegend*>(item) || qobject_cast<VNTrace*>(item);
    QStringList types;
    switch (reference) {
    case SCRIPT_LEGEND:
        types = typeNames({SCRIPT_LEGEND_PARENT});
        break;
    case SCRIPT_TRACE:
        types = typeNames({SCRIPT_TRACE_PARENT});
        break;
    case SCRIPT_PEN:
    case SCRIPT_FONT:
    case SCRIPT_ALIGNMENT:
    case SCRIPT_IMAGE:
    case SCRIPT_COLOR:
    case SCRIPT_DIMENSIONS:
        types = typeNames({SCRIPT_COLOR, SCRIPT_PEN, SCRIPT_IMAGE, SCRIPT_FONT, SCRIPT_ALIGNMENT});
        break;
    case SCRIPT_SIGNAL:
    case SCRIPT_ATTRIBUTE:
        // The same reference leads to different types depending on the item: within a signal an
        // operator can follow, within a legend or trace the display settings can.
        if (isSignal)
            types = typeNames({SCRIPT_OPERATOR});
        else if (isGraphItem)
            types = typeNames({SCRIPT_FORMAT, SCRIPT_NAME_FORMAT, SCRIPT_CONTROL_OPTIONS});
        break;
    case SCRIPT_OPERATOR:
    case SCRIPT_POLYNOMIAL:
        types = typeNames({SCRIPT_SIGNAL, SCRIPT_ATTRIBUTE, SCRIPT_FUNCTION, SCRIPT_NUMBER});
        break;
    case SCRIPT_FORMAT:
        // In a legend or trace the format is no longer offered once it is the reference, only what
        // comes after it.
        if (isSignal)
            types = typeNames({SCRIPT_HAL});
        else if (isGraphItem)
            types = typeNames({SCRIPT_NAME_FORMAT, SCRIPT_CONTROL_OPTIONS});
        break;
    default:
        break;
    }
    m_ui->typesList->addItems(types);
}

void VNCodeEditor::onTimeout()
{
    if (m_sectionStart == m_savedPosition) {
        selectSection();
        const QString current = m_ui->textEdit->textCursor().selectedText();
        VNGui::VNComboBoxDialog* picker = VNGui::VNComboBoxDialog::getStringComboBox(
            this, QStringLiteral("Select New Value"), m_options, current, false, QAbstractItemView::SingleSelection);
        // exec() runs its own event loop, in which the picker may be deleted; the guard is then
        // null and the result is not read.
        QPointer<VNGui::VNComboBoxDialog> guard(picker);
        picker->setEnabled(true);
        if (picker->exec() == QDialog::Accepted && guard)
            m_ui->textEdit->textCursor().insertText(guard->result());
    }
    m_timer.stop();
}

} // namespace VNModel
