// The small number editor that the graph lays over a legend's value: a spin
// box that keeps the format of the value it edits and reports every change
// (onChange(false)) and the end of the entry (onChange(true)).
//
// This build edits plain numbers only; unit lists, date and list faces and
// the on-screen keyboard are not part of it.
#pragma once

#include <QColor>
#include <QDoubleSpinBox>
#include <QPointer>

namespace VNModel {

class VNFormat;

class VNDoubleComboSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    VNDoubleComboSpinBox(QWidget* parent, const QString& title);

    void setFormat(VNFormat* format);
    VNFormat* getFormat() const;
    void setColor(const QColor& color) { m_color = color; }
    QColor getColor() const { return m_color; }
    QString getTitle() const { return m_title; }

signals:
    void onChange(bool done);

private:
    QString m_title;
    QColor m_color{Qt::black};
    QPointer<VNFormat> m_format;
};

} // namespace VNModel
