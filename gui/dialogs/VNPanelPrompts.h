// The panel's answerer of the model's prompts: questions in the question
// popup, picks in the list picker, values on the on-screen keyboard. Each
// popup answers as it does for the screens (nobody can answer offscreen or
// while the unit runs headless).
#pragma once

#include "VNOperatorPrompts.h"

namespace VNGui {

class VNPanelPrompts : public VNModel::VNOperatorPrompts
{
public:
    bool hasPanel() const override;
    bool answerable() const override;
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    bool askPage(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                 const QString& rejectText, const QPixmap* picture) override;
    void confirmLater(const QString& title, const QString& text, const QPixmap* picture,
                      std::function<void(bool)> answered) override;
    QString pick(QWidget* parent, const QString& title, const QStringList& options) override;
    void enterValue(VNModel::VNValueEntry* entry) override;
};

} // namespace VNGui
