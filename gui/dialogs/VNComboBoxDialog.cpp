/*
 * Shows a list of texts or numbers and hands back the row the user settled on. One dialog, held in
 * m_instance, is reused: getInstance() waits for its turn and wipes the last request, fill() adds
 * the rows and marks the current value, and the caller then shows it. A click puts the row's text
 * in labelCurrent, OK copies that label to m_result, and Cancel puts the starting value back.
 * currentAnswer() packs the result with the selected rows and applyAnswer() unpacks them, after
 * which getSelectedStrings() can read the stored copy.
 */
#include "VNComboBoxDialog.h"
#include "VNPopupPolicy.h"

#include "VNTransparentLabelWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace VNGui {

namespace {
// Stands in labelCurrent while nothing is chosen. onBtnOkClicked() compares against it, so no list
// row may carry this text: OK would return an empty result for it.
const QString PLACEHOLDER = QStringLiteral("[current selection]");
}

// A QPointer turns null by itself when the dialog is destroyed along with its parent, and
// getInstance() then builds a new one.
QPointer<VNComboBoxDialog> VNComboBoxDialog::m_instance;

void Ui_VNComboBoxDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("VNComboBoxDialog"));
    dialog->setWindowTitle(QStringLiteral("Combo box widget"));
    dialog->resize(480, 270);
    dialog->setMinimumSize(480, 266);
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(6);

    auto* top = new QHBoxLayout;
    QFont f12;
    f12.setPointSize(12);
    labelTitle = new QLabel(QStringLiteral("LabelTitle: "), dialog);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setFont(f12);
    labelCurrent = new QLabel(dialog);
    labelCurrent->setObjectName(QStringLiteral("labelCurrent"));
    QFont bold = f12;
    bold.setBold(true);
    labelCurrent->setFont(bold);
    labelCurrent->setFixedHeight(18);
    top->addWidget(labelTitle);
    top->addWidget(labelCurrent, 1);
    v->addLayout(top);

    listWidget = new QListWidget(dialog);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    QFont f14;
    f14.setPointSize(14);
    listWidget->setFont(f14);
    // The style sheet makes each row 50 pixels high, so 150 to 160 pixels show about three rows at
    // a time.
    listWidget->setMinimumHeight(150);
    listWidget->setMaximumHeight(160);
    listWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The 47-pixel margins keep the slider's track clear of the 45-pixel arrow buttons at both
    // ends, so margin and button height must change together.
    listWidget->setStyleSheet(QStringLiteral(
        "QListWidget::item { height: 50px; }"
        "QScrollBar:vertical { width: 50px; margin: 47px 0 47px 0; }"
        "QScrollBar::add-line:vertical { height: 45px; subcontrol-position: bottom; }"
        "QScrollBar::sub-line:vertical { height: 45px; subcontrol-position: top; }"));
    v->addWidget(listWidget);

    auto* buttons = new QHBoxLayout;
    QFont f18;
    f18.setPointSize(18);
    btnOk = new QPushButton(QStringLiteral("OK"), dialog);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {btnOk, btnCancel}) {
        b->setMinimumSize(120, 50);
        b->setFont(f18);
        b->setFocusPolicy(Qt::NoFocus);
    }
    buttons->addWidget(btnOk);
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    v->addLayout(buttons);
}

VNComboBoxDialog::VNComboBoxDialog(QWidget* parent) : VNPopupDialog(parent)
{
    ui.setupUi(this);
    // At the panel's top left, whole on the 272-pixel panel.
    setGeometry(0, 2, 480, 270);
    m_inputLock = new VNTransparentLabelWidget(this);
    ui.listWidget->setFocusPolicy(Qt::NoFocus);
    ui.listWidget->setDragEnabled(false);
    ui.labelCurrent->setText(PLACEHOLDER);
    connect(ui.btnOk, &QPushButton::released, this, &VNComboBoxDialog::onBtnOkClicked);
    connect(ui.btnCancel, &QPushButton::released, this, &VNComboBoxDialog::onBtnCancelClicked);
    connect(ui.listWidget, &QListWidget::itemClicked, this, &VNComboBoxDialog::onItemClicked);
}

VNComboBoxDialog::~VNComboBoxDialog() = default;

VNComboBoxDialog* VNComboBoxDialog::instance()
{
    return m_instance.data();
}

QString VNComboBoxDialog::describe() const
{
    return ui.labelTitle->text();
}

// Returns the dialog emptied of the previous request. When waitForTurn() reports false, the old
// dialog is only let go, not deleted here, and a new one takes its place.
VNComboBoxDialog* VNComboBoxDialog::getInstance(QWidget* parent, const QString& title)
{
    if (m_instance && !waitForTurn(m_instance))
        m_instance = nullptr;
    if (!m_instance)
        m_instance = new VNComboBoxDialog(parent);
    VNComboBoxDialog* d = m_instance.data();
    if (d->parentWidget() != parent) {
        // Changing the parent can move a window, so the geometry is saved before and put back
        // after.
        const QRect geometry = d->geometry();
        d->setParent(parent, POPUP_WINDOW_FLAGS);
        d->setGeometry(geometry);
    }
    d->ui.labelTitle->setText(title);
    d->ui.listWidget->clear();
    d->ui.labelCurrent->setText(PLACEHOLDER);
    // Without this reset, a request whose current value is not in the list would report the
    // previous caller's choice.
    d->m_result.clear();
    d->m_selected.clear();
    d->m_hasInitialChoice = false;
    d->m_initialChoice.clear();
    return d;
}

// Expects a list already cleared by getInstance(). With rows 10, 20, 30 and current "20", the
// second row is selected and both m_result and the Cancel value become "20". With current "25" or
// an empty text nothing is selected, the placeholder stays and Cancel gives an empty text. If
// several rows equal the current value, the last one is selected.
void VNComboBoxDialog::fill(const QStringList& rows, const QString& current)
{
    QListWidgetItem* preselected = nullptr;
    for (const QString& text : rows) {
        auto* item = new QListWidgetItem(text, ui.listWidget);
        if (!current.isEmpty() && text == current) {
            preselected = item;
            m_result = current;
            ui.labelCurrent->setText(current);
            m_initialChoice = current;
            m_hasInitialChoice = true;
        }
    }
    if (preselected) {
        ui.listWidget->setCurrentItem(preselected);
        preselected->setSelected(true);
        // Scrolls only as far as needed to bring the preselected row into view.
        ui.listWidget->scrollToItem(preselected, QAbstractItemView::EnsureVisible);
    }
}

VNComboBoxDialog* VNComboBoxDialog::getStringComboBox(QWidget* parent, const QString& title,
                                                      const QList<QString>& items, const QString& current,
                                                      bool closeOnClick, QAbstractItemView::SelectionMode mode)
{
    VNComboBoxDialog* d = getInstance(parent, title);
    d->m_textRequest = 1;
    d->m_closeOnClick = closeOnClick;
    d->fill(items, current);
    d->ui.listWidget->setSelectionRectVisible(false);
    d->ui.listWidget->setSelectionMode(mode);
    d->m_inputLock->activateLabel();
    return d;
}

// The numbers are listed as plain decimal text and compared as text, so current must be written
// the same way: "10" matches 10, "010" does not.
VNComboBoxDialog* VNComboBoxDialog::getIntegerComboBox(QWidget* parent, const QString& title,
                                                       const QList<int>& items, const QString& current,
                                                       bool closeOnClick)
{
    VNComboBoxDialog* d = getInstance(parent, title);
    d->m_textRequest = 0;
    d->m_closeOnClick = closeOnClick;
    QStringList rows;
    for (int i : items)
        rows << QString::number(i);
    d->fill(rows, current);
    d->ui.listWidget->setSelectionRectVisible(false);
    d->m_inputLock->activateLabel();
    return d;
}

// While the dialog is visible or busy, the selection is read live from the list; afterwards it
// comes from the copy applyAnswer() stored. Without a dialog the list is empty.
QStringList VNComboBoxDialog::getSelectedStrings()
{
    if (!m_instance)
        return {};
    if (m_instance->isVisible() || m_instance->isBusy()) {
        QStringList texts;
        for (QListWidgetItem* item : m_instance->ui.listWidget->selectedItems())
            texts << item->text();
        return texts;
    }
    return m_instance->m_selected;
}

// Goes through the Cancel path, so the result falls back to the starting value. A hidden dialog is
// left alone.
void VNComboBoxDialog::closeDialog()
{
    if (m_instance && m_instance->isVisible())
        m_instance->onBtnCancelClicked();
}

void VNComboBoxDialog::onItemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    // The label must be set before the OK path runs, since onBtnOkClicked() takes its result from
    // the label, not from the list. With several rows selected it holds the last one clicked.
    ui.labelCurrent->setText(item->text());
    if (m_closeOnClick)
        onBtnOkClicked();
}

void VNComboBoxDialog::onBtnOkClicked()
{
    m_result = ui.labelCurrent->text() == PLACEHOLDER ? QString() : ui.labelCurrent->text();
    accept();
}

void VNComboBoxDialog::onBtnCancelClicked()
{
    m_result = m_hasInitialChoice ? m_initialChoice : QString();
    reject();
}

// Sets the same result as the Cancel button but does not close the dialog.
void VNComboBoxDialog::cancelShowing()
{
    m_result = m_hasInitialChoice ? m_initialChoice : QString();
}

// The order, result text first and selected rows second, is what applyAnswer() relies on.
QVariant VNComboBoxDialog::currentAnswer() const
{
    QStringList selected;
    for (QListWidgetItem* item : ui.listWidget->selectedItems())
        selected << item->text();
    return QVariantList{m_result, selected};
}

void VNComboBoxDialog::applyAnswer(const QVariant& answer)
{
    const QVariantList parts = answer.toList();
    // An answer of another shape changes nothing, and the earlier result and selection stay.
    if (parts.size() != 2)
        return;
    m_result = parts.at(0).toString();
    m_selected = parts.at(1).toStringList();
}

} // namespace VNGui
