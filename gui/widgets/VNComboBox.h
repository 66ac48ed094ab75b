// The touch combo box: it looks like a combo box showing its choice, but a
// tap opens the full-screen list picker with its title and entries instead
// of the drop-down list.
#pragma once

#include <QComboBox>
#include <QStringList>

class QDialog;

namespace VNGui {

enum VNComboBoxTypes_t { COMBO_LIST = 0, COMBO_FILE = 1, COMBO_FOLDER = 3 };

class VNComboBox : public QComboBox
{
    Q_OBJECT

public:
    VNComboBox(QWidget* parent = nullptr, const QString& title = QString(), VNComboBoxTypes_t type = COMBO_LIST);

    // Runs the picker; the text it returns (OK or Cancel).
    QString executeComboDialog();
    void setCurrentValue(const QString& text);
    void addOneItem(const QString& text);
    void removeOneItem(const QString& text);
    void setSelectionList(const QStringList& list, const QString& selection);

    QString title() const { return m_title; }
    QStringList entries() const { return m_entries; }
    QString requestedSelection() const { return m_requestedSelection; }
    void setFileFilter(const QString& filter) { m_fileFilter = filter; }
    void setStartFolder(const QString& folder) { m_startFolder = folder; }
    // The kind of picker a tap opens: the list, a file or a folder chooser.
    void setPickerType(VNComboBoxTypes_t type) { m_type = type; }
    VNComboBoxTypes_t pickerType() const { return m_type; }
    QDialog* lastPicker() const { return m_lastPicker; }

public slots:
    void startTest();

signals:
    void testReady(const QString& who);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int findExact(const QString& text) const;

    QString m_title;
    QString m_requestedSelection;
    QString m_fileFilter;
    QString m_startFolder;
    QStringList m_entries;
    bool m_pickerEnabled = true;
    VNComboBoxTypes_t m_type;
    QDialog* m_lastPicker = nullptr;
};

class VNComboBoxWidget : public VNComboBox
{
    Q_OBJECT

public:
    using VNComboBox::VNComboBox;
};

} // namespace VNGui
