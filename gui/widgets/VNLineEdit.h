// The touch line edit of every screen: a press never places a cursor but is
// reported as a tap (lineEditClicked); it takes the on-screen keyboard's
// results, clamping numbers to an optional range, and checks free-text names.
#pragma once

#include "VNKeyboardWidgetInvoker.h"

#include <QLineEdit>
#include <QStringList>

namespace VNGui {

enum VNLineEditWidget_t { LINE_EDIT_TEXT = 0, LINE_EDIT_FOLDER = 1 };

constexpr double DEFAULT_UPPER_LIMIT = 100;
constexpr double DEFAULT_LOWER_LIMIT = 0;

class VNLineEdit : public QLineEdit, public VNKeyboardWidgetInvoker
{
    Q_OBJECT

public:
    explicit VNLineEdit(QWidget* parent = nullptr, VNLineEditWidget_t type = LINE_EDIT_TEXT);
    ~VNLineEdit() override;

    QString getCurrentValue() override;
    void setCurrentValue(const QString& value) override;
    // With the range on, clamped inward to the whole numbers of the range.
    void setCurrentValue(int value) override;
    // With the range on, clamped; then shown with exactly decimals digits.
    void setCurrentValue(double value, int decimals) override;
    virtual void setRange(double lower, double upper);
    double verifyInput(double value) const;
    bool isRangeOn() const { return m_rangeOn; }
    double lowerLimit() const { return m_lower; }
    double upperLimit() const { return m_upper; }
    VNLineEditWidget_t entryType() const { return m_type; }
    QString folder() const { return m_folder; }

    void setInvalidCharacters(const QStringList& list) { m_invalid = list; }
    // The first forbidden entry found is reported and removed.
    bool isInvalidCharacterPresent();
    // A leading run of digits is reported and removed.
    bool startsWithNumber();

public slots:
    virtual void onClick();
    virtual void onLoad(const QString& text);
    virtual void onLoad(double value);
    virtual void onLoad(int value);

signals:
    void lineEditClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void runFolderPicker();
    // The limits as whole numbers, inward.
    int clampWhole(int value) const;

    bool m_rangeOn = false;
    double m_upper = DEFAULT_UPPER_LIMIT;
    double m_lower = DEFAULT_LOWER_LIMIT;
    VNLineEditWidget_t m_type;
    QString m_folder;
    QStringList m_invalid;
};

// Sets the style property that marks touch controls on widget and each of its
// direct children.
void markKestrixStyle(QWidget* widget);

} // namespace VNGui
