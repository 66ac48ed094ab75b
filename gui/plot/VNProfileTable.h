// The touch editor of a table of numbers: calibration, sweep, target-heater
// and PID tables and the points of a plotted profile. It shows the rows of
// one profile in the columns of one table structure, adds, deletes and edits
// rows, checks the cells against the column formats and ranges, and loads and
// saves the table as a file through the structure.
//
// The editor is a child widget laid over its owner (a screen or a graph),
// which shows and hides it. Owners that keep a pointer to the editor pass its
// address: Close then clears that pointer and deletes the editor.
//
// A tapped cell opens the shared numeric keyboard (only when the bound
// structure has a directory); the number entered reaches this editor alone,
// once, and goes into the cell that was current when the entry ended.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace VNModel {

class VNAbstractSignal;
class VNProfile;
class VNProfileStructure;

class VNProfileTable : public QWidget
{
    Q_OBJECT

public:
    // Without a structure, the registered structure named title is bound
    // (when there is one). owner may be null.
    VNProfileTable(QWidget* parent, VNProfileStructure* structure, const QString& title,
                   VNProfileTable** owner = nullptr);
    ~VNProfileTable() override;

    // Binds the structure (null unbinds) and takes its columns; a structure
    // that logs shows its reference profile.
    void configure(VNProfileStructure* structure);
    // Shows the profile's rows (null: the last profile shown).
    void load(VNProfile* profile);
    // Reads a table file through the bound structure; false when there is
    // no structure or the file cannot be read (nothing changes then).
    bool load(const QString& file);
    // Binds the signal and shows its history (history) or calibration table.
    void load(VNAbstractSignal* signal, bool history);
    // The signal's calibration file, else the structure's file relative to
    // its directory, else empty.
    QString getFilename();
    void hideButtons();
    // Checks every cell; the first failure is shown and its cell marked.
    bool validateTable();

    QTableWidget* getTable() const { return m_table; }
    VNProfileStructure* getStructure() const;
    VNProfile* getProfile() const;
    VNAbstractSignal* getSignal() const;
    // X values of the selected rows, in the order the view reports them.
    const QList<double>& getSelectedX() const { return m_selectedX; }
    bool getLiveEdit() const { return m_liveEdit; }
    void setLiveEdit(bool on) { m_liveEdit = on; }
    bool getKeyboardOnTap() const { return m_keyboardOnTap; }
    QLabel* getTitleLabel() const { return m_titleLabel; }
    QLabel* getFileLabel() const { return m_fileLabel; }
    // What the editor says over its rows while it has none.
    QLabel* getEmptyNote() const { return m_emptyNote; }
    // Captions for the columns of a table whose file names them plainly (a
    // calibration curve's x and y), in column order; an empty entry keeps
    // the column's own caption. Taken at the next load.
    void setColumnCaptions(const QStringList& captions) { m_captions = captions; }
    QPushButton* button(const QString& caption) const;

signals:
    void closing();
    void onProfileChanged(QString filename);

public slots:
    void onLoad();
    void onSave();
    void onClose();
    void onAdd();
    void onDelete();
    void onItemClicked(QTableWidgetItem* item);
    void onItemSelectionChanged();
    void onItemChanged(QTableWidgetItem* item);
    // The number with 6 significant digits into the current cell.
    void valueChanged(double value);
    void textChanged(const QString& text);

    // The columns' widths together, each as wide as its contents (the table
    // may show them narrower).
    int columnsWidth() const { return m_columnsWidth; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class CellEntry;

    // Makes sure the structure has a reference profile to read into and to
    // write from before a file is read or written.
    void referenceProfile(const QString& file);
    void markCell(int row, int column);
    void fitColumns();
    void showFileName(const QString& name);
    void showEmptyNote();
    QPushButton* makeButton(const QString& caption, void (VNProfileTable::*slot)());

    VNProfileTable** m_owner;
    QTableWidget* m_table;
    QPointer<VNProfileStructure> m_structure;
    QPointer<VNProfile> m_profile;
    QPointer<VNAbstractSignal> m_signal;
    QList<QPushButton*> m_buttons; // "Load", "Save", "Close", "+", "-"
    QLabel* m_background = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_fileLabel = nullptr;
    QLabel* m_emptyNote = nullptr;
    QStringList m_captions;
    bool m_keyboardOnTap = false;
    bool m_history = false;
    bool m_liveEdit = false;
    int m_columnsWidth = 0;
    QList<double> m_selectedX;
    std::unique_ptr<CellEntry> m_entry;
};

} // namespace VNModel
