// The connection manager of the desktop front end: edits one connection
// definition (a text file of "key,value" lines named after the definition in
// the definitions directory) or, opened as "Interface Manager", creates and
// registers definitions. Definitions are rebuilt from the form on OK, so keys
// another part of the system stored in the file are dropped.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>

class Ui_VNCommManager;

namespace VNModel {
class VNInterface;
}

class VNCommManager : public QMainWindow
{
    Q_OBJECT

public:
    VNCommManager(QWidget* parent, const QString& name, const QString& directory);
    ~VNCommManager() override;

    // Writes the definition of name (an empty set writes nothing); the old
    // file stays until the new one is complete. False when the name is not
    // a plain name or the file cannot be written.
    static bool saveInterfaceAttributes(const QHash<QString, QString>& attributes, const QString& name);
    // Reads the definition of name ("key,value" or "key=value" lines, "\n"
    // and "\r" escapes); true when it held at least one attribute.
    static bool loadInterfaceAttributesFromFile(QHash<QString, QString>& attributes, const QString& name);
    // Why a name cannot name an instrument or a definition, or empty when it
    // can: letters, digits, "_" and "-" only, not starting with a digit.
    static QString nameProblem(const QString& name);
    static QString directory() { return ms_directory; }
    // Points the static operations at a definitions directory without
    // opening a window (an instrument window does it before it reads or
    // writes its definition; until then they use "commands").
    static void setDirectory(const QString& directory) { ms_directory = directory; }

    VNModel::VNInterface* createInterface();
    void addInstrumentToMenu();
    void deleteInterfaceFile();

    void loadInterface();
    void updateUiSettings();
    void showInterfaceDependentUi();
    void setDefaultUiValues();
    void clearUi();
    void configureParameters();
    bool hasInterfaceChanged();
    bool isInterfaceMatchingString(const QString& type);
    void blockUiSignals(bool block);
    void arrangeUi();

    QString currentName() const { return m_name; }
    const QHash<QString, QString>& attributes() const { return m_attributes; }
    Ui_VNCommManager* form() const { return ui; }

    // Who answers "Load From File..." (file true: a file path) and "New
    // Interface..." (a name); tests answer themselves. The default shows a
    // file dialog or an input dialog.
    using NameAsker = QString (*)(QWidget* parent, bool file);
    static void setNameAsker(NameAsker asker);

signals:
    void interfaceChanged(const QString& name);

private slots:
    void on_visaCheckBox_toggled(bool checked);
    void on_btnOk_clicked();
    void on_btnCancel_clicked();
    void on_address_box_valueChanged(int value);
    void on_board_box_valueChanged(int value);
    void on_tcp_address_box_textChanged(const QString& text);
    void on_interface_name_box_currentIndexChanged(int index);
    void on_interface_type_box_currentIndexChanged(int index);
    void on_comm_box_valueChanged(int value);
    void on_comm_box_editingFinished();

private:
    void onNameChosen(const QString& text);
    static QString filePath(const QString& name);

    QString m_name;
    Ui_VNCommManager* ui;
    QHash<QString, QString> m_attributes;

    static QString ms_directory;
    static NameAsker ms_nameAsker;
};
