// The list picker: a full-screen popup with a title, the current choice, a
// list and OK / Cancel. One instance for the program; callers get it set up
// by a get function, run exec() and read result() or getSelectedStrings().
#pragma once

#include "VNPopupDialog.h"

#include <QAbstractItemView>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace VNGui {

struct Ui_VNComboBoxDialog {
    QLabel* labelTitle = nullptr;
    QLabel* labelCurrent = nullptr;
    QListWidget* listWidget = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    void setupUi(QDialog* dialog);
};

class VNComboBoxDialog : public VNPopupDialog
{
    Q_OBJECT

public:
    ~VNComboBoxDialog() override;

    static VNComboBoxDialog* getInstance(QWidget* parent, const QString& title);
    static VNComboBoxDialog* getStringComboBox(QWidget* parent, const QString& title, const QList<QString>& items,
                                               const QString& current, bool closeOnClick,
                                               QAbstractItemView::SelectionMode mode);
    static VNComboBoxDialog* getIntegerComboBox(QWidget* parent, const QString& title, const QList<int>& items,
                                                const QString& current, bool closeOnClick);
    static QStringList getSelectedStrings();
    static void closeDialog();
    static VNComboBoxDialog* instance();

    // The picked text of the latest showing.
    QString result() const { return m_result; }

    Ui_VNComboBoxDialog ui;

public slots:
    void onBtnOkClicked();
    void onBtnCancelClicked();
    void onItemClicked(QListWidgetItem* item);

protected:
    QVariant currentAnswer() const override;
    void applyAnswer(const QVariant& answer) override;
    void cancelShowing() override;
    QString describe() const override;

private:
    explicit VNComboBoxDialog(QWidget* parent);
    void fill(const QStringList& rows, const QString& current);

    QString m_result;
    QString m_initialChoice;
    bool m_hasInitialChoice = false;
    bool m_closeOnClick = false;
    int m_textRequest = 1;
    QStringList m_selected;
    static QPointer<VNComboBoxDialog> m_instance;
};

} // namespace VNGui
