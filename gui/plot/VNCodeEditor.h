// The script code editor of a graph: every item of the graph (traces,
// legends, signals, attributes, table structures, formats) written as one line of
// script text, coloured by the "Scripts.css" style sheet that each line
// links; elements picked from lists are inserted into the text, and update()
// turns the edited text back into items of the graph through the script
// interpreter.
//
// The editor does not follow the text cursor: the section being edited
// stays at the start of the text, so "Change" inserts the chosen option
// there, the format frame stays hidden and the value picker never opens.
//
// The items are not owned: the graph empties the list before it deletes
// what the list points at, and an item destroyed elsewhere leaves the list.
// GUI thread only.
#pragma once

#include "VNScriptLocator.h"

#include <QButtonGroup>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QListWidgetItem;
class Ui_VNCodeEditor;

namespace VNModel {

class VNScript;

class VNCodeEditor : public QWidget
{
    Q_OBJECT

public:
    explicit VNCodeEditor(QWidget* parent = nullptr);
    ~VNCodeEditor() override;

    // The line head that links the colouring style sheet.
    static const QString ms_htmlHead;

    // ---- Items ------------------------------------------------------------------------
    void addItem(QObject* item);
    void removeItem(QObject* item);
    void addItems(QList<QObject*>* items);
    void removeItems(QList<QObject*>* items);
    // Replaces the list, then refresh().
    void loadItems(QList<QObject*>* items);
    // Empties the list; the text stays.
    void clear();
    // Whether a value (signal or attribute) is listed.
    bool hasSignals() const;
    // Takes every value out of the list, then refresh().
    void removeSignals();
    const QList<QObject*>& items() const { return m_items; }

    // Writes the text view from the items.
    void refresh();
    // Runs every line of the text through the script interpreter, into the
    // parent graph.
    void update();

    void setSectionOptions(scriptOptions_t kind, QObject* exclude);
    void setInsertTypes();

    void setScriptRemainder(const QString& text) { m_scriptRemainder = text; }
    QString getScriptRemainder() const { return m_scriptRemainder; }
    void setHtml(bool on) { m_html = on; }
    bool getHtml() const { return m_html; }
    void setValues(bool on) { m_values = on; }
    bool getValues() const { return m_values; }
    void setShowText(bool on) { m_showText = on; }
    bool getShowText() const { return m_showText; }
    QStringList optionChoices() const { return m_options; }
    VNScriptLocator* locator() { return &m_locator; }
    Ui_VNCodeEditor* form() const { return m_ui.get(); }
    QTimer* refreshTimer() { return &m_timer; }

public slots:
    void onInsertNewElement();
    void onScriptTypeSelect(QListWidgetItem* item);
    void onScriptOptionSelect(QListWidgetItem* item);
    void onOptionChanged();
    void onCursorChanged() {}
    void onTimeout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // A listed item that is being destroyed leaves the list.
    void forget(QObject* item);

private:
    // The item's line text (after the head).
    QString describe(QObject* item) const;
    void selectSection();

    std::unique_ptr<Ui_VNCodeEditor> m_ui;
    QPointer<VNScript> m_script;
    QTimer m_timer;
    QButtonGroup m_encodingGroup;
    QButtonGroup m_sizeGroup;
    QButtonGroup m_displayFlagsA;
    QButtonGroup m_displayFlagsB;
    QList<QObject*> m_items;
    QStringList m_options;
    QString m_scriptRemainder;
    VNScriptLocator m_locator;
    bool m_html = true;
    bool m_values = false;
    bool m_showText = false;
    scriptOptions_t m_sectionKind = SCRIPT_NONE;
    int m_itemIndex = 0;
    int m_savedPosition = 0;
    int m_sectionStart = 0;
    int m_sectionLength = 0;
};

} // namespace VNModel
