/*
 * Shows a profile as a table whose cells can be edited, checked, loaded from a file and saved to
 * one. A structure decides the columns and converts between cells, profile and file; the profile
 * comes from a signal, a file or the caller. configure sets the columns and load fills the rows,
 * so a structure must be in place first; loading a profile finds or builds one where none was
 * given. Numbers typed on the keyboard come back through CellEntry to the current cell. Code that
 * fills cells blocks the table's signals, so that filling is not taken for editing.
 */
#include "VNProfileTable.h"

#include "VNAbstractSignal.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFileDialog.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNKeyboardWidget.h"
#include "VNKeyboardWidgetInvoker.h"
#include "VNPopupPolicy.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNReadingText.h"
#include "VNUTFCodec.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace VNModel {

namespace {

const QString SELECT_FILE = QStringLiteral("Select File");
// The title line: as large as a screen's title.
constexpr int TITLE_POINTS = 14;
// resizeEvent keeps this height free above the table only while the title has text.
constexpr int TITLE_HEIGHT = 28;

// A bound as the messages write it: 6 significant digits, the shorter of
// fixed and exponent notation.
QString boundText(double x)
{
    return QString::number(x, 'g', 6);
}

// A cell as a technician reads it: a number the table's structure wrote in
// exponent notation for its files ("1.5000000e+00") in the shorter of fixed
// and exponent notation, to the same eight significant digits ("1.5"); any
// other text (a time, units) as it is.
QString cellText(const QString& text)
{
    // A plain "1.50" leaves here and keeps its trailing zero. A word with an "e" in it goes on,
    // fails to parse as a number and is returned unchanged too.
    if (!text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return text;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? QString::number(value, 'g', 8) : text;
}

} // namespace

// The keyboard's answer for one entry: the keyboard forgets its invoker when
// the entry ends (confirmed or cancelled), so a number reaches the editor
// that opened the keyboard, once.
class VNProfileTable::CellEntry : public VNGui::VNKeyboardWidgetInvoker
{
public:
    explicit CellEntry(VNProfileTable* table) : m_table(table) {}
    QString getCurrentValue() override
    {
        // The keyboard starts from the text of the current cell, the same cell that textChanged
        // writes to. No current cell gives an empty start.
        QTableWidgetItem* item = m_table->m_table->currentItem();
        return item ? item->text() : QString();
    }
    void setCurrentValue(double value, int) override { m_table->valueChanged(value); }
    void setCurrentValue(int value) override { m_table->valueChanged(value); }
    void setCurrentValue(const QString& value) override { m_table->textChanged(value); }

private:
    // Not owned: the table owns this entry and detaches it from the keyboard in its destructor.
    VNProfileTable* m_table;
};

// owner, when given, is the address of the caller's pointer to this editor. The editor sets that
// pointer to null when it closes or is destroyed, so the variable has to outlive an editor that
// has not been closed.
VNProfileTable::VNProfileTable(QWidget* parent, VNProfileStructure* structure, const QString& title,
                               VNProfileTable** owner)
    : QWidget(parent), m_owner(owner), m_table(new QTableWidget(this)), m_entry(new CellEntry(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    setContentsMargins(0, 0, 0, 0);

    if (!structure && !title.isEmpty())
        structure = VNProfileStructure::getStructure(title);
    // Runs before the table's signals are connected, so rows filled during construction raise no
    // handler. It also sets m_structure, which the next line reads.
    configure(structure);
    // Only a structure with a directory makes a tap on a cell open the numeric keyboard.
    m_keyboardOnTap = m_structure && m_structure->getDirectory();

    connect(m_table, &QTableWidget::itemClicked, this, &VNProfileTable::onItemClicked);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &VNProfileTable::onItemSelectionChanged);
    connect(m_table, &QTableWidget::itemChanged, this, &VNProfileTable::onItemChanged);
    m_table->verticalHeader()->hide();
    m_table->setTextElideMode(Qt::ElideLeft);
    m_table->setWordWrap(false);

    m_table->setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));
    setProperty(VN_CSTR(cssKestrixStyle), QStringLiteral("true"));

    if (!title.isEmpty()) {
        m_titleLabel = new QLabel(title, this);
        m_titleLabel->setObjectName(QStringLiteral("title"));
        QFont font = m_titleLabel->font();
        font.setPointSize(TITLE_POINTS);
        font.setBold(true);
        font.setUnderline(true);
        m_titleLabel->setFont(font);
        m_fileLabel = new QLabel(this);
        m_fileLabel->setObjectName(QStringLiteral("fileName"));
        m_fileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Over the rows while there are none: an empty table reads as one.
    m_emptyNote = new QLabel(this);
    m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
    m_emptyNote->setAlignment(Qt::AlignCenter);
    m_emptyNote->setWordWrap(true);
    // Taps pass through the note to the table beneath it.
    m_emptyNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyNote->setStyleSheet(QStringLiteral("background: transparent;"));

    m_background = new QLabel(this);
    m_background->setObjectName(QStringLiteral("background"));
    // The captions double as keys: hideButtons and resizeEvent look the buttons up by these exact
    // texts and use the result without a null test, so a caption has to be changed in all these
    // places together.
    makeButton(QStringLiteral("Load"), &VNProfileTable::onLoad);
    makeButton(QStringLiteral("Save"), &VNProfileTable::onSave);
    makeButton(QStringLiteral("Close"), &VNProfileTable::onClose);
    makeButton(QStringLiteral("+"), &VNProfileTable::onAdd);
    makeButton(QStringLiteral("-"), &VNProfileTable::onDelete);
    showEmptyNote();
    // Shown last, because resizeEvent uses the background and all five buttons and so needs them
    // to exist.
    setVisible(true);
}

VNProfileTable::~VNProfileTable()
{
    // The keyboard may still hold this editor's entry.
    VNGui::VNKeyboardWidget::detachInvoker(m_entry.get());
    // The owner's pointer is cleared only if it still points here; it may hold another editor by
    // now.
    if (m_owner && *m_owner == this)
        *m_owner = nullptr;
}

QPushButton* VNProfileTable::makeButton(const QString& caption, void (VNProfileTable::*slot)())
{
    auto* b = new QPushButton(caption, this);
    connect(b, &QPushButton::released, this, slot);
    b->setVisible(true);
    m_buttons.append(b);
    return b;
}

VNProfileStructure* VNProfileTable::getStructure() const
{
    return m_structure.data();
}

VNProfile* VNProfileTable::getProfile() const
{
    return m_profile.data();
}

VNAbstractSignal* VNProfileTable::getSignal() const
{
    return m_signal.data();
}

// Returns null for a caption no button has.
QPushButton* VNProfileTable::button(const QString& caption) const
{
    for (QPushButton* b : m_buttons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

void VNProfileTable::configure(VNProfileStructure* structure)
{
    // Going through zero columns drops the old captions and cells, so nothing of the former
    // structure remains if the new one is null.
    m_table->setColumnCount(0);
    m_structure = structure;
    if (!structure)
        return;
    m_table->setColumnCount(structure->getColumnCount());
    // Each column with its unit, as the other screens name their values;
    // the editor's own two columns by the kind of value they hold.
    QStringList captions = structure->getColumnNames();
    // True only for the structure that load builds itself: it is named "default" and has this
    // editor as its parent. A foreign structure of the same name fails the parent test.
    const bool own = structure->objectName() == QLatin1String("default") && structure->parent() == this;
    for (int c = 0; c < captions.size(); ++c) {
        VNColumnFormat* column = structure->getColumn(c);
        VNFormat* format = column ? column->m_format : nullptr;
        QString name = captions.at(c);
        // The caption is settled in steps: the column's name, for an own structure the type of its
        // format, then the unit added by captionOf. A caption set in m_captions replaces the
        // result for an own structure.
        if (own && format && !format->getType().isEmpty())
            name = format->getType();
        captions[c] = VNGui::captionOf(name, format);
        if (own && !m_captions.value(c).isEmpty())
            captions[c] = m_captions.at(c);
    }
    m_table->setHorizontalHeaderLabels(captions);
    // A log structure already refers to its data, so its rows appear at once. load calls configure
    // only while m_structure is null, so the two do not call each other endlessly.
    if (structure->isLog() && structure->getReferenceProfile())
        load(structure->getReferenceProfile());
    showEmptyNote();
}

void VNProfileTable::load(VNProfile* profile)
{
    // Null means show the last profile again, for instance after its data changed. If there is
    // none, the table stays as it is.
    if (!profile) {
        profile = m_profile;
        if (!profile)
            return;
    } else {
        m_profile = profile;
    }
    showFileName(profile->getFileName(false));

    // The structure is sought in a fixed order: the one already set, then the profile's own, then
    // one made here.
    if (!m_structure)
        configure(profile->getStructure());
    if (!m_structure) {
        // Reference, value and row number, in the profile's own formats.
        VNFormat* reference = profile->getReferenceFormatObject();
        VNFormat* value = profile->getValueFormatObject();
        const QString columns = QStringLiteral("reference<0>(") + (reference ? reference->objectName() : QString()) +
                                QStringLiteral(")=x\nvalue<1>(") + (value ? value->objectName() : QString()) +
                                QStringLiteral(")=y\nn<2>=n\n");
        // Made with the editor as parent, so it is deleted with it; the parent also marks it as
        // the editor's own in configure.
        auto* made = new VNProfileStructure(this, QStringLiteral("default"), QStringLiteral("^#,#^\\n^\\n"), 0,
                                            columns, QStringLiteral(","), QStringLiteral("\n"));
        configure(made);
        made->loadProfile(profile, QStringLiteral("value"));
    }

    const QList<QStringList*> rows = m_structure->toTable(profile);
    // Otherwise each setItem would raise itemChanged, and live editing would send the freshly read
    // cells back to the structure. The former state is restored afterwards, as the signals may
    // have been blocked already.
    const bool blocked = m_table->blockSignals(true);
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList* cells = rows.at(r);
        // A record shorter than the table is filled up with empty cells; cells beyond the last
        // column are not shown.
        for (int c = 0; c < m_table->columnCount(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(c < cells->size() ? cellText(cells->at(c)) : QString()));
    }
    m_table->blockSignals(blocked);
    fitColumns();
    showEmptyNote();
}

bool VNProfileTable::load(const QString& file)
{
    if (!m_structure) {
        VN_WARNING("Table %s: no table structure to read %s with", VN_CSTR(objectName()), VN_CSTR(file));
        return false;
    }
    // Comes before the reading, so that the structure has a profile to read into.
    referenceProfile(file);
    // On failure the rows and the file name on display stay as they were.
    if (!m_structure->fromFile(file))
        return false;
    load(m_structure->getReferenceProfile());
    // After load, which has just written the profile's own file name into the label.
    showFileName(file);
    return true;
}

void VNProfileTable::load(VNAbstractSignal* signal, bool history)
{
    m_signal = signal;
    m_history = history;
    VNProfile* profile = nullptr;
    // The flag is kept in m_history as well, because referenceProfile later has to choose between
    // the same two sources.
    if (signal)
        profile = history ? signal->getHistory(false) : signal->getCalibrationTable();
    load(profile);
    // load returns early when there is no profile at all, and the note's text depends on the
    // signal just set.
    showEmptyNote();
}

void VNProfileTable::showEmptyNote()
{
    // configure can get here from the constructor before the note exists.
    if (!m_emptyNote)
        return;
    // Without columns or a profile nothing is loaded; otherwise the table is merely empty. The
    // text is set in either case, but the note shows only while there are no rows.
    const bool none = m_table->columnCount() == 0 || !m_profile;
    m_emptyNote->setText(none ? (m_signal && !m_history ? QStringLiteral("No calibration curve in force")
                                                        : QStringLiteral("No table loaded"))
                              : QStringLiteral("The table has no rows"));
    // Under the column captions, which stay in sight.
    const int header = !m_table->horizontalHeader()->isHidden() && m_table->columnCount() > 0
                           ? m_table->horizontalHeader()->sizeHint().height()
                           : 0;
    m_emptyNote->setGeometry(m_table->geometry().adjusted(0, header + m_table->frameWidth(), 0, 0));
    m_emptyNote->setVisible(m_table->rowCount() == 0);
    m_emptyNote->raise();
}

QString VNProfileTable::getFilename()
{
    // The signal's calibration file takes precedence over the structure's file.
    if (m_signal)
        return m_signal->getCalibrationFile(true);
    if (m_structure)
        return m_structure->getFileName(true);
    return QString();
}

void VNProfileTable::hideButtons()
{
    button(QStringLiteral("Load"))->hide();
    button(QStringLiteral("Save"))->hide();
}

void VNProfileTable::showFileName(const QString& name)
{
    // Only the last part of the path is shown, and an editor without a title has no label for it.
    if (m_fileLabel)
        m_fileLabel->setText(QFileInfo(name).fileName());
}

void VNProfileTable::referenceProfile(const QString& file)
{
    if (!m_structure)
        return;
    // Without a signal the file name plays no part: an existing profile is kept, otherwise an
    // empty one is made that belongs to the editor.
    if (!m_signal) {
        if (!m_structure->getReferenceProfile())
            m_structure->loadProfile(new VNProfile(this, nullptr, nullptr, INTERPOLATION_LINEAR, QString()), QString());
        return;
    }
    // If the signal lacks the history or calibration table, it is first asked to set one up for
    // this file. The structure is then given what the signal holds, so that reading and saving
    // work on the signal's own data.
    if (m_history) {
        if (!m_signal->getHistory(false))
            m_signal->startLogging(m_structure, file);
        m_structure->loadProfile(m_signal->getHistory(false), QString());
    } else {
        if (!m_signal->getCalibrationTable())
            m_signal->updateCalibration(file, m_structure, QString(), QString());
        m_structure->loadProfile(m_signal->getCalibrationTable(), QString());
    }
}

// Checks column by column, from the top row down, and stops at the first bad cell, which it
// reports and marks. Saving needs a true result, and so does adding a row to a table that has
// some.
bool VNProfileTable::validateTable()
{
    QWidget* over = parentWidget() ? parentWidget() : this;
    if (m_table->rowCount() == 0) {
        VNGui::VNErrorDialog::displayInfoMessage(over, QStringLiteral("Unable to save table."),
                                                 QStringLiteral("Table has no data."));
        return false;
    }
    for (int c = 0; c < m_table->columnCount(); ++c) {
        VNColumnFormat* record = m_structure ? m_structure->getColumn(c) : nullptr;
        // A column the structure does not describe has no range to check against.
        if (!record)
            continue;
        // Read, but no rule ties a cell to the one of the previous record.
        (void)m_structure->getPreviousColumn(c);
        const QTableWidgetItem* header = m_table->horizontalHeaderItem(c);
        const QString title = header ? header->text() : QString();
        for (int r = 0; r < m_table->rowCount(); ++r) {
            const QTableWidgetItem* item = m_table->item(r, c);
            const QString text = item ? item->text() : QString();
            const double value = VNFormat::getUnscaledValue(text, record->m_format);
            const QString row = QString::number(r + 1);
            QString message;
            // The order of the tests matters. An empty cell gets its own message where
            // m_monotonicity is a number. NaN has to be caught before the range tests, as it
            // compares false with both bounds and would pass them. The bounds themselves are
            // allowed: with a maximum of 10, 10 passes and 10.5 is refused.
            if (!std::isnan(record->m_monotonicity) && text.isEmpty())
                message = QStringLiteral("Empty field in row:") + row +
                          QStringLiteral(". Field must be filled before continuing.");
            else if (std::isnan(value))
                message = QStringLiteral("Invalid value in row:") + row + QStringLiteral(". Field must have a valid value.");
            else if (value > record->m_range.max)
                message = QStringLiteral("Value out of range in row:") + row +
                          QStringLiteral(". Value must be less than ") + boundText(record->m_range.max);
            else if (value < record->m_range.min)
                message = QStringLiteral("Value out of range in row:") + row +
                          QStringLiteral(". Value must be greater than ") + boundText(record->m_range.min);
            if (!message.isEmpty()) {
                VNGui::VNErrorDialog::displayInfoMessage(over, title, message);
                markCell(r, c);
                return false;
            }
        }
    }
    return true;
}

void VNProfileTable::markCell(int row, int column)
{
    m_table->clearSelection();
    // Making the cell current as well as selected means that the next number from the keyboard
    // goes into it.
    m_table->setCurrentCell(row, column);
    if (QTableWidgetItem* item = m_table->item(row, column))
        item->setSelected(true);
}

void VNProfileTable::onSave()
{
    if (!validateTable())
        return;
    if (!m_structure) {
        VN_WARNING("Table %s: no table structure to save with", VN_CSTR(objectName()));
        return;
    }
    QDir* directory = m_structure->getDirectory();
    QString name;
    // A structure with a directory uses the program's own file dialog. The Qt dialog opens only
    // where somebody can answer it; otherwise the name stays empty and nothing is saved.
    if (directory) {
        if (VNGui::VNFileDialog::getSaveFileDialog(this, SELECT_FILE, *directory))
            name = VNGui::VNFileDialog::getFilePath();
    } else if (VNGui::popupsAnswerable()) {
        name = QFileDialog::getSaveFileName(this, SELECT_FILE, m_structure->getFileName(false));
    }
    if (name.isEmpty())
        return;

    referenceProfile(name);
    // The structure takes in the table here, before toFile, which is given nothing but the name.
    m_structure->toString(m_table, true);

    const QStringList filters = directory ? directory->nameFilters() : QStringList();
    if (!filters.isEmpty()) {
        bool matches = false;
        // remove works in place, so it is applied to a copy of the filter. With the filters
        // "*.csv" and "*.txt", "run.txt" matches and stays, while "run" matches neither and
        // becomes "run.csv" from the first filter.
        for (const QString& filter : filters)
            matches = matches || name.endsWith(QString(filter).remove(QLatin1Char('*')));
        const int dot = int(filters.first().lastIndexOf(QLatin1Char('.')));
        // The dot must not be the first character: for "*.csv" it is at 1, and the part from there
        // on is added.
        if (!matches && dot > 0)
            name += filters.first().mid(dot);
    }
    if (!m_structure->toFile(name)) {
        VNGui::VNErrorDialog::displayInfoMessage(parentWidget() ? parentWidget() : this,
                                                 QStringLiteral("Unable to save table."),
                                                 QStringLiteral("The file could not be written."));
        return;
    }
    showFileName(name);
    // Sent only after the file has been written; a cancelled or failed save sends nothing.
    emit onProfileChanged(name);
}

void VNProfileTable::onLoad()
{
    QString name;
    if (m_structure && m_structure->getDirectory()) {
        if (VNGui::VNFileDialog::getLoadFileDialog(this, SELECT_FILE, *m_structure->getDirectory()))
            name = VNGui::VNFileDialog::getFilePath();
    } else if (isPcVersion && m_structure && VNGui::popupsAnswerable()) {
        name = QFileDialog::getOpenFileName(this, SELECT_FILE, m_structure->getFileName(false));
    }
    if (!name.isEmpty())
        load(name);
}

void VNProfileTable::onClose()
{
    VNProfileTable** owner = m_owner;
    // Cleared before the signal, so that a receiver of closing already finds the owner without an
    // editor.
    if (owner)
        *owner = nullptr;
    emit closing();
    if (owner) {
        // The owner makes a new editor next time: this one goes.
        m_owner = nullptr;
        // m_owner is null by now, so the destructor, which runs later, does not touch the owner's
        // variable again. deleteLater is needed because this slot runs inside a signal of a button
        // that the editor owns.
        close();
        deleteLater();
    } else if (parentWidget()) {
        // Without an owner the editor is not deleted here: as a child it is hidden, as a window it
        // is closed.
        hide();
    } else {
        close();
    }
}

void VNProfileTable::onAdd()
{
    // The check would refuse an empty table for having no data, so the first row is added without
    // it.
    if (m_table->rowCount() > 0 && !validateTable())
        return;
    const int current = m_table->currentRow();
    // The new row goes below the current one: with row 2 current it becomes row 3. Without a
    // current row it goes to the top.
    const int row = current >= 0 ? current + 1 : 0;
    const bool blocked = m_table->blockSignals(true);
    m_table->insertRow(row);
    for (int c = 0; c < m_table->columnCount(); ++c)
        m_table->setItem(row, c, new QTableWidgetItem(QString()));
    m_table->blockSignals(blocked);
    showEmptyNote();
}

void VNProfileTable::onDelete()
{
    if (!VNGui::VNConfirmDialog::displayConfirmMessage(parentWidget() ? parentWidget() : this, objectName(),
                                                       QStringLiteral("Do you wish to remove the selected row?")))
        return;
    // Without a current row nothing is removed, even after a yes.
    const int row = m_table->currentRow();
    if (row >= 0)
        m_table->removeRow(row);
    showEmptyNote();
}

void VNProfileTable::onItemClicked(QTableWidgetItem* item)
{
    if (QTableWidgetItem* current = m_table->currentItem())
        current->setBackground(QBrush(Qt::transparent));
    if (item)
        item->setBackground(QBrush(Qt::transparent));
    if (!m_keyboardOnTap)
        return;
    // The answer comes later, through m_entry, and goes to the cell that is current at that time.
    VNGui::VNKeyboardWidget::getNumericKeyboard(parentWidget(), m_entry.get(), QStringLiteral("#0000.000;_"), 3, false)
        ->setVisible(true);
}

void VNProfileTable::onItemSelectionChanged()
{
    m_selectedX.clear();
    if (!m_structure)
        return;
    VNFormat* format = m_structure->getXFormat();
    const int x = m_structure->getXColumn();
    if (!format || x < 0)
        return;
    // One value is added for each selected cell, not for each row: three selected cells in one row
    // add that row's x three times.
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    for (const QTableWidgetItem* item : selected) {
        const QTableWidgetItem* cell = m_table->item(item->row(), x);
        m_selectedX.append(format->toNumber(cell ? cell->text() : QString()));
    }
}

void VNProfileTable::onItemChanged(QTableWidgetItem* item)
{
    if (!m_liveEdit || !m_structure || !item)
        return;
    // The structure counts records from 1.
    m_structure->changeItem(item->row() + 1, item->column(), item->text(), nullptr);
}

void VNProfileTable::valueChanged(double value)
{
    // Six significant digits: 12.5 stays "12.5" and 1234.5678 becomes "1234.57".
    textChanged(QString::number(value, 'g', 6));
}

void VNProfileTable::textChanged(const QString& text)
{
    if (QTableWidgetItem* item = m_table->currentItem())
        item->setText(text);
}

void VNProfileTable::resizeEvent(QResizeEvent* event)
{
    const int w = width();
    const int h = height();
    int top = 0;
    if (m_titleLabel && !m_titleLabel->text().isEmpty()) {
        m_titleLabel->setGeometry(5, 0, w / 2 - 5, TITLE_HEIGHT);
        m_fileLabel->setGeometry(w / 2, 0, w / 2 - 5, TITLE_HEIGHT);
        top = TITLE_HEIGHT;
    } else if (m_titleLabel) {
        // A label with an empty title takes no height, and the table starts at the top.
        m_titleLabel->setGeometry(0, 0, w / 2, 0);
        m_fileLabel->setGeometry(w / 2, 0, w / 2, 0);
    }
    // 65 pixels are kept free below the table: at a height of 300 it ends at 235, and the buttons
    // run from 248 to 298. The table is placed before fitColumns and showEmptyNote, which both
    // measure it.
    m_table->setGeometry(0, top, w, h - 65 - top);
    fitColumns();
    m_table->horizontalHeader()->repaint();

    m_background->setGeometry(rect());
    m_background->lower();
    showEmptyNote();

    int m = (w / 4) / 12;
    const int y = h - 2 - 50;
    int x = m;
    // Captures by reference, so it uses the smaller gap if m is reduced below, and moves x on past
    // each button.
    auto place = [&](const QString& caption, int width) {
        button(caption)->setGeometry(x, y, width, 50);
        x += width + m;
    };
    // "-" and "+" a finger wide (a sixteenth of a narrow editor was a
    // sliver); the three others share the rest, closer together on a
    // narrow editor so that their captions fit.
    const int sign = std::max(w / 16, 30);
    // Five buttons have six gaps. At a width of 480 the gap is 10 and a sign 30, which leaves (480
    // - 60 - 60) / 3 = 120 for each of the others. At 200 the gap is 4 and the result 38, so the
    // gap drops to 2 and the width becomes 42.
    int wide = (w - 2 * sign - 6 * m) / 3;
    if (wide < 44) {
        m = 2;
        wide = (w - 2 * sign - 6 * m) / 3;
    }
    wide = std::min(w / 4, wide);
    place(QStringLiteral("-"), sign);
    place(QStringLiteral("Load"), wide);
    place(QStringLiteral("Save"), wide);
    place(QStringLiteral("Close"), wide);
    place(QStringLiteral("+"), sign);
    if (event)
        QWidget::resizeEvent(event);
}

// Columns as wide as their contents where the viewport has room for them;
// where it has not, the widest give up their excess (their text shown
// without its beginning, where a time's seconds stay readable), none below
// its header's text, so that every column and its header show whole.
void VNProfileTable::fitColumns()
{
    // Starts from the full widths each time, so columns narrowed earlier grow back when there is
    // room again.
    m_table->resizeColumnsToContents();
    QHeaderView* header = m_table->horizontalHeader();
    const int n = m_table->columnCount();
    if (n == 0 || m_table->width() <= 0)
        return;
    int room = m_table->width() - 2 * m_table->frameWidth();
    if (m_table->verticalHeader()->isVisible())
        room -= m_table->verticalHeader()->width();
    // The scroll bar's width is set aside even while it is hidden, so that its appearance does not
    // cover the last column.
    if (m_table->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        room -= m_table->verticalScrollBar()->sizeHint().width();
    QList<int> widths, least;
    int total = 0;
    for (int c = 0; c < n; ++c) {
        widths << header->sectionSize(c);
        const QTableWidgetItem* item = m_table->horizontalHeaderItem(c);
        const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
        // The least width is that of the caption plus its margins; a column without a header item
        // may shrink to nothing.
        least << (item ? header->fontMetrics().horizontalAdvance(item->text()) + margin : 0);
        total += widths.last();
    }
    // Keeps the width the columns would like to have, before any narrowing.
    m_columnsWidth = total;
    // Takes one pixel at a time from the widest column that can spare it.
    while (total > room) {
        int widest = -1;
        for (int c = 0; c < n; ++c)
            if (widths.at(c) > least.at(c) && (widest < 0 || widths.at(c) > widths.at(widest)))
                widest = c;
        // Every column is down to its caption, so the rest stays wider than the viewport.
        // Otherwise widths of 150, 60 and 40 in a room of 200 end as 100, 60 and 40, if the first
        // caption needs no more than 100.
        if (widest < 0)
            break;
        --widths[widest];
        --total;
    }
    for (int c = 0; c < n; ++c)
        header->resizeSection(c, widths.at(c));
}

} // namespace VNModel
