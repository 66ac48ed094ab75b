// The small editor that a graph lays over a legend's value or an axis end:
// an editable combo box holding a number editor (a spin box with the unit as
// suffix) and a date editor. The format of the edited value chooses the face:
// numbers, a date and time, or the items of an enumerated list. The combo
// box lists the units of the value's type (picking one converts the shown
// value) below any special options such as "auto", and a label may title the
// box on its left or above it.
//
// A tap opens the on-screen numeric keyboard, with a mask fitted to the range
// of the bound value, or the touch list picker; their results come back
// through the keyboard-invoker interface. onChange(false) reports a value
// changing while the arrows are held, onChange(true) a finished entry.
//
// VNAttributeBox edits one attribute of an attribute set and writes the
// finished entry back to it.
//
// GUI thread only.
#pragma once

#include "VNKeyboardWidgetInvoker.h"

#include <QColor>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>

class QLineEdit;

namespace VNModel {

class VNAttributes;
class VNFormat;
class VNValue;

class VNDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    using QDoubleSpinBox::QDoubleSpinBox;
    ~VNDoubleSpinBox() override;
    QLineEdit* editLine() const { return lineEdit(); }
};

class VNDateTimeEdit : public QDateTimeEdit
{
    Q_OBJECT

public:
    using QDateTimeEdit::QDateTimeEdit;
    ~VNDateTimeEdit() override;
    QLineEdit* editLine() const { return lineEdit(); }
};

enum VNTitlePosition_t { TITLE_NONE = 0, TITLE_LEFT = 1, TITLE_ABOVE = 2 };

class VNDoubleComboSpinBox : public QComboBox, public VNGui::VNKeyboardWidgetInvoker
{
    Q_OBJECT

public:
    explicit VNDoubleComboSpinBox(QWidget* parent);
    // A box named for its title ("High", "Low"); the title shows once a
    // position is given (setTitle).
    VNDoubleComboSpinBox(QWidget* parent, const QString& title);
    ~VNDoubleComboSpinBox() override;
    using QComboBox::show;

    // The value in the units of format (null: the box's format) with that
    // many decimals; value() reads it back (a date in the base unit).
    void setValue(double value, int decimals, VNFormat* format);
    double value() const;
    // The value in the box's units with its present decimals.
    void setValue(double value) { setValue(value, m_decimals, nullptr); }
    void setDecimals(int decimals);
    void setAlignment(Qt::Alignment alignment);
    QString getTitle() const { return m_titleText; }
    // The number editor's range (in the shown units).
    void setRange(double minimum, double maximum);

    // The unit of the shown value: its abbreviation becomes the suffix.
    void setFormat(VNFormat* format);
    VNFormat* getFormat() const;
    // The listed units as items, the box's format current.
    void loadUnits(const QList<VNFormat*>& formats, VNFormat* format);
    // All units of the type of the box's format (of every type without one).
    void loadUnits();
    // A unit picked by its abbreviation: the suffix of this box and its
    // sibling; the shown value is converted into it.
    void setSuffix(const QString& text);
    QString suffix() const;

    // Special options stand above the units in the order they were added.
    void addSpecialOption(const QString& text);
    int specialOptions() const { return m_specialOptions; }
    void clear();

    void setTitle(VNTitlePosition_t position, const QString& text);
    QLabel* titleLabel() const { return m_title; }
    void setColor(const QColor& color);
    QColor getColor() const { return m_color; }
    // Two boxes that always show the same unit.
    void setSibling(VNDoubleComboSpinBox* sibling);
    VNDoubleComboSpinBox* sibling() const { return m_sibling.data(); }

    VNValue* boundValue() const;
    QString inputMask() const { return m_inputMask; }
    int decimals() const { return m_decimals; }
    VNDoubleSpinBox* numberEditor() const { return m_spinBox; }
    VNDateTimeEdit* dateEditor() const { return m_dateEdit; }

    // Taps open the on-screen keyboard or the list picker.
    static bool m_onScreenKB;

    // The keyboard mask for a range of min..max (NaN: no bound value) with
    // that many decimals.
    static QString buildMask(double minimum, double maximum, bool bound, int decimals);

    // The invoker's whole-number entry (a keyboard with no decimals).
    void setCurrentValue(int value) override;

signals:
    void onDoubleClick(VNDoubleComboSpinBox* sender);
    void onChange(bool done);

public slots:
    virtual void changeAttribute(VNValue* value);
    void cancelInput() override;
    // Chooses the face for format (null: the box's format) and shows the box.
    virtual void show(VNFormat* format);
    QString getCurrentValue() override;
    void setCurrentValue(double value, int precision) override;
    void setCurrentValue(double value);
    void setCurrentValue(const QString& text) override;

    void textChanged(const QString& text);
    void spinBoxEditFinished();
    void dateTimeChanged(const QDateTime& dateTime);
    void onSelect();
    void valueChanged(double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QPointer<VNValue> m_value;

private:
    bool isDateFormat() const;
    QDateTime toDateTime(double shown) const;
    double fromDateTime(const QDateTime& dateTime) const;
    void clearItems();
    void autoCreateStyleSheet();
    // The largest font size, at most pixels, at which the date editor shows
    // its whole text.
    int dateFontPixels(int pixels) const;

    VNDoubleSpinBox* m_spinBox;
    VNDateTimeEdit* m_dateEdit;
    QPointer<VNDoubleComboSpinBox> m_sibling;
    QPointer<QWidget> m_listDialog;
    QPointer<QWidget> m_parent;
    QPointer<QLabel> m_title;
    QColor m_color{Qt::black};
    QPointer<VNFormat> m_format;
    int m_specialOptions = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    VNTitlePosition_t m_titlePosition = TITLE_NONE;
    QString m_inputMask;
    QString m_titleText;
    int m_decimals = 2;
    bool m_pressed = false;
};

// A box bound to one attribute of a set: it shows the attribute (its list,
// its number or its text) and writes each finished entry back.
class VNAttributeBox : public VNDoubleComboSpinBox
{
    Q_OBJECT

public:
    VNAttributeBox(QWidget* parent, VNAttributes* attributes, const QString& key);
    using QComboBox::show;
    QString key() const { return m_key; }

public slots:
    void changeAttribute(VNValue* value) override;
    void show(VNFormat* format) override;
    void removeAttribute(QObject* object);
    void updateAttribute(bool done);
    void updateBox(QString text);

private:
    QString m_key;
};

} // namespace VNModel
