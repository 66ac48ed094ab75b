// One signal of the model as a title (name and unit) and its live value; a
// touch is reported. A reading not taken yet shows "---", and so does any
// reading while the sample check (when one is set) says there is none yet.
#pragma once

#include "VNAbstractSignal.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;

namespace VNModel {
class VNAbstractSignal;
}

enum LayoutMode_t { LAYOUT_STACKED = 0, LAYOUT_SIDE_BY_SIDE = 1 };

namespace VNGui {

class VNSignalReadingWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VNSignalReadingWidget(QWidget* parent = nullptr, LayoutMode_t mode = LAYOUT_STACKED);

    void setSignal(VNModel::VNAbstractSignal* signal);
    VNModel::VNAbstractSignal* signal() const { return m_signal.data(); }
    void setTitle(const QString& name, const QString& unit);
    void setTitleText(const QString& text);
    void setValueText(const QString& text);
    void setColor(const QString& colour);
    void setLabelSize(int width, int height);
    // Stacked: a title line and a value line of their own heights (a
    // large reading under a small title).
    void setLabelSize(int width, int titleHeight, int valueHeight);
    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }
    // Whether the source behind the signal has given a sample yet (for
    // example a board's first poll); empty: only the signal decides.
    void setSampleCheck(std::function<bool()> check);
    // Shows the bound signal's present value again.
    void refreshReading();
    QLabel* titleLabel() const { return m_title; }
    QLabel* valueLabel() const { return m_value; }

public slots:
    void updateSignalReading(double value);

signals:
    void signalWidgetClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QGridLayout* m_grdLayout;
    QLabel* m_title;
    QLabel* m_value;
    QPointer<VNModel::VNAbstractSignal> m_signal;
    QMetaObject::Connection m_sampleState;
    LayoutMode_t m_mode;
    int m_decimals = 4;
    std::function<bool()> m_sampleCheck;
};

} // namespace VNGui
