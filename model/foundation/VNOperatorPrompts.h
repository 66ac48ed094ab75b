// What the model asks of the operator at the panel: a question (OK or
// Cancel, or a page with answers of its own), a pick from a list, and a value
// typed on the keyboard. The screens register their answerer at start; until
// then, and in a program without screens, the prompts answer as a panel that
// nobody can answer: questions and picks answer Cancel and are logged, and a
// value entry is cancelled.
#pragma once

#include "VNRegistered.h"

#include <QString>
#include <QStringList>

#include <functional>

class QPixmap;
class QWidget;

namespace VNModel {

// The receiver of a value typed on the keyboard: the text it starts from, the
// result as text, as a whole number or as a number with decimals, and the news
// that the operator quit. Every operation does nothing by default;
// implementers override what they need.
class VNValueEntry
{
public:
    // An entry that goes while the keyboard is open for it is detached from
    // the keyboard, which then delivers nothing.
    virtual ~VNValueEntry();
    virtual QString getCurrentValue() { return QString(); }
    virtual void setCurrentValue(const QString& value) { Q_UNUSED(value); }
    virtual void setCurrentValue(int value) { Q_UNUSED(value); }
    virtual void setCurrentValue(double value, int decimals)
    {
        Q_UNUSED(value);
        Q_UNUSED(decimals);
    }
    virtual void cancelInput() {}

    // Called with every entry that goes (the keyboard forgets it).
    using GoneHook = void (*)(VNValueEntry* entry);
    static void setGoneHook(GoneHook hook);
};

class VNOperatorPrompts : private VNRegistered<VNOperatorPrompts>
{
public:
    virtual ~VNOperatorPrompts();

    // The registered answerer, else one that nobody can answer. Never null.
    static VNOperatorPrompts* get();
    // Registers prompts (null: back to nobody); the caller keeps it alive.
    using VNRegistered::install;

    // Whether there is a panel that shows prompts at all (a widget
    // application), and whether someone can answer them now.
    virtual bool hasPanel() const;
    virtual bool answerable() const;

    // A question with OK and Cancel; true for OK.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text);
    // A question over the whole panel with answers of its own and an
    // optional picture; true for acceptText.
    virtual bool askPage(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                         const QString& rejectText, const QPixmap* picture);
    // A question over the whole panel (OK or Cancel) that does not wait:
    // answered runs with the answer once given; questions already up are
    // answered first.
    virtual void confirmLater(const QString& title, const QString& text, const QPixmap* picture,
                              std::function<void(bool)> answered);
    // One of options, or an empty text for Cancel.
    virtual QString pick(QWidget* parent, const QString& title, const QStringList& options);
    // Opens the keyboard for entry, which receives the answer.
    virtual void enterValue(VNValueEntry* entry);
};

} // namespace VNModel
