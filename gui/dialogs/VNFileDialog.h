// The touch file browser: a full-screen popup that lists the files (or
// folders) of one folder to load one, type a name to save, or delete an
// entry. Callers learn only whether the user accepted and then ask for the
// name or the path.
//
// Names are single entries of the folder: a name holding "/", "\" or NUL is
// invalid, and a path to save to or delete must resolve inside the folder
// (a link that leads out of it is refused).
#pragma once

#include "VNPopupDialog.h"

#include <QDir>
#include <QPointer>
#include <QString>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QHBoxLayout;

namespace VNGui {

class VNLineEdit;

extern const QString DIR_ERROR_MSG_TITLE;
extern const QString DIR_ERROR_MSG;
extern const QString INVALID_FILENAME_TITLE;
extern const QString INVALID_FILENAME_MSG;

struct Ui_VNFileDialog {
    QLabel* labelTitle = nullptr;
    QListWidget* fileListWidget = nullptr;
    QHBoxLayout* hFileFieldLayout = nullptr;
    QLabel* labelFile = nullptr;
    QPushButton* btnSaveLoad = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnCancel = nullptr;
    void setupUi(QDialog* dialog);
};

class VNFileDialog : public VNPopupDialog
{
    Q_OBJECT

public:
    enum Mode_t { MODE_NONE = 0, MODE_SAVE = 1, MODE_LOAD = 2 };

    ~VNFileDialog() override;

    static int getSaveFileDialog(QWidget* parent, const QString& title, const QDir& folder);
    static int getLoadFileDialog(QWidget* parent, const QString& title, const QDir& folder);
    static int getSaveDirDialog(QWidget* parent, const QString& title, const QDir& folder);
    static int getLoadDirDialog(QWidget* parent, const QString& title, const QDir& folder);
    static QString getFileName();
    // The name in the folder of the mode; empty in mode 0, for an invalid
    // name, and for a path that does not resolve inside the folder.
    static QString getFilePath();
    static VNFileDialog* getInstance(QWidget* parent, const QString& title);
    static void closeDialog();
    static VNFileDialog* instance();

    // The name rules: not empty, not starting with '@', a first character
    // other than a letter or digit only before a letter or digit; no "/",
    // "\" or NUL anywhere.
    static bool isValidFileName(const QString& name);
    // The path of name in folder when it resolves inside the folder; else
    // empty.
    static QString pathInside(const QDir& folder, const QString& name);

    void setFileEditVisible(bool visible);
    bool verifyFileName() const;
    int mode() const { return m_mode; }
    VNLineEdit* nameField() const { return m_nameField; }

    Ui_VNFileDialog ui;

public slots:
    void onBtnSaveLoadClicked();
    void onBtnCancelClicked();
    void onBtnDeleteClicked();
    void onItemClicked(QListWidgetItem* item);
    void onlineEditClicked();

protected:
    QVariant currentAnswer() const override { return m_result; }
    void applyAnswer(const QVariant& answer) override { m_result = answer.toInt(); }
    void cancelShowing() override { m_result = 0; }
    QString describe() const override;

private:
    explicit VNFileDialog(QWidget* parent);
    static int run(QWidget* parent, const QString& title, const QDir& folder, Mode_t mode, QDir::Filters filters);
    QDir& modeFolder() { return m_mode == MODE_LOAD ? m_loadFolder : m_saveFolder; }

    int m_mode = MODE_NONE;
    VNLineEdit* m_nameField = nullptr;
    int m_result = 0;
    QDir m_saveFolder;
    QDir m_loadFolder;
    QPointer<QWidget> m_parent;
    static QPointer<VNFileDialog> m_instance;
};

} // namespace VNGui

// The name prompt of the desktop front end: a label, a text field and OK /
// Cancel; returns the entered text.
class VNNameDialog : public QDialog
{
    Q_OBJECT

public:
    ~VNNameDialog() override;

    static QString& getName(QWidget* parent, const QString& labelText, const QString& windowTitle);
    static VNNameDialog* getInstance(QWidget* parent);
    static VNNameDialog* instance();
    void setLabelName(const QString& text);

    QLabel* label() const { return m_label; }
    class QLineEdit* lineEdit() const { return m_lineEdit; }
    class QDialogButtonBox* buttonBox() const { return m_buttons; }

public slots:
    void acceptButton();
    void enableOKButton(const QString& text);

private:
    explicit VNNameDialog(QWidget* parent);

    QLabel* m_label;
    class QLineEdit* m_lineEdit;
    class QDialogButtonBox* m_buttons;
    static QPointer<VNNameDialog> m_instance;
    static QString m_string;
};
