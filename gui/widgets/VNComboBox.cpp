/*
 * Replaces the drop-down list of a combo box with a dialog, opened when the mouse is released. The
 * entries are held twice, as QComboBox items and in m_entries, which feeds the list dialog, so
 * changes have to go through the methods here that update both. executeComboDialog returns the
 * chosen text and leaves selecting it to the caller.
 */
#include "VNComboBox.h"

#include "VNComboBoxDialog.h"
#include "VNPopupPolicy.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace VNGui {

VNComboBox::VNComboBox(QWidget* parent, const QString& title, VNComboBoxTypes_t type)
    : QComboBox(parent), m_title(title), m_entries({QString()}), m_type(type)
{
    setObjectName(QStringLiteral("VNComboBox"));
    setEditable(false);
}

// Case matters, and the first of several equal entries wins. The -1 for no match clears the
// selection when passed to setCurrentIndex.
int VNComboBox::findExact(const QString& text) const
{
    for (int i = 0; i < count(); ++i)
        if (itemText(i) == text)
            return i;
    return -1;
}

// QComboBox opens its own list on a press, so the event is not passed on.
void VNComboBox::mousePressEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
}

void VNComboBox::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (!m_pickerEnabled)
        return;
    // The combo box may be deleted while the dialog is open.
    QPointer<VNComboBox> guard(this);
    const QString picked = executeComboDialog();
    if (guard)
        setCurrentIndex(findExact(picked));
}

QString VNComboBox::executeComboDialog()
{
    if (m_type == COMBO_FILE) {
        if (!popupsAnswerable())
            return currentText();
        const QString file = QFileDialog::getOpenFileName(this, m_title, m_startFolder, m_fileFilter);
        if (file.isEmpty())
            return currentText();
        const QString relative = QDir::current().relativeFilePath(file);
        addOneItem(relative);
        const QString folder = QFileInfo(relative).path();
        // "cfg/a.txt" makes the next dialog start in "cfg"; a file in the working directory gives
        // ".", kept as "./".
        m_startFolder = folder == QLatin1String(".") ? QStringLiteral("./") : folder;
        return relative;
    }
    if (m_type == COMBO_FOLDER) {
        if (!popupsAnswerable())
            return QString();
        const QString chosen = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Select Folder "), m_startFolder,
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        if (chosen.isEmpty())
            return QString();
        addOneItem(chosen);
        return chosen;
    }
    VNComboBoxDialog* picker = VNComboBoxDialog::getStringComboBox(this, m_title, m_entries, currentText(), false,
                                                                   QAbstractItemView::SingleSelection);
    m_lastPicker = picker;
    picker->setEnabled(true);
    QPointer<VNComboBoxDialog> guard(picker);
    picker->exec();
    return guard ? guard->result() : QString();
}

void VNComboBox::setCurrentValue(const QString& text)
{
    setCurrentIndex(findExact(text));
    update();
}

void VNComboBox::addOneItem(const QString& text)
{
    m_entries.append(text);
    addItem(text);
}

void VNComboBox::removeOneItem(const QString& text)
{
    const int i = findExact(text);
    if (i < 0)
        return;
    removeItem(i);
    if (i < m_entries.size())
        m_entries.removeAt(i);
}

void VNComboBox::setSelectionList(const QStringList& list, const QString& selection)
{
    // Listeners do not see the passing states of clear and addItems. The old text is read before
    // clear, and signals are back on for the final selection.
    const bool blocked = blockSignals(true);
    m_entries = list;
    const QString previous = currentText();
    clear();
    addItems(list);
    blockSignals(blocked);
    if (!selection.isEmpty()) {
        m_requestedSelection = selection;
        setCurrentIndex(findExact(selection));
    } else {
        setCurrentIndex(findExact(previous));
    }
}

void VNComboBox::startTest()
{
    for (int i = 0; i < m_entries.size(); ++i) {
        // Directly connected slots finish with this entry before the next is selected.
        setCurrentIndex(i);
        emit testReady(m_title);
    }
}

} // namespace VNGui
