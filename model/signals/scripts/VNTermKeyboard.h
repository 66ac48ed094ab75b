// The operator prompts of equations: the number entry of "user" and the
// confirmation of "display".
//
// Both are asked on the GUI thread, never from the evaluation: the request is
// posted to the application (a queued call) and the on-screen keyboard or the
// large question opens without a modal loop. The answer resumes the waiting node through the delay queue
// (an entry due at once), so the chain goes on in the signal clock's next
// tick, like a delay that ran out.
//
// VNTermKeyboard is the object through which the number entry answers; one
// instance, termKeyboard, serves the whole program. Its node is guarded by
// VNBasicTerm::waitLock().
#pragma once

#include "VNOperatorPrompts.h"

#include <QString>

namespace VNModel {

class VNAdvancedTerm;

class VNTermKeyboard : public VNValueEntry
{
public:
    VNTermKeyboard() = default;
    virtual ~VNTermKeyboard();
    VNTermKeyboard(const VNTermKeyboard&) = delete;
    VNTermKeyboard& operator=(const VNTermKeyboard&) = delete;

    // The entered text, read as a number in base units (NaN when it is not one).
    void setCurrentValue(const QString& text) override;
    void setCurrentValue(int value) override;
    void setCurrentValue(double value, int precision) override;
    // The node is forgotten and not resumed: it keeps waiting for good.
    void cancelInput() override;

    // Makes node the waiting node and posts the entry to the GUI thread; a
    // node that waited before is forgotten. False without a panel (the node
    // is then forgotten at once).
    bool open(VNAdvancedTerm* node);
    // Forgets node when it is the waiting node.
    void forget(VNAdvancedTerm* node);
    // The waiting node, or null.
    VNAdvancedTerm* node() const;

    // "display": the confirmation of node on the GUI thread, in the large
    // question popup. message is shown when picture is empty, else the
    // picture file. "OK" resumes the chain
    // with resumeValue through the delay queue, "Cancel" stops the owning
    // signal. False without a panel.
    static bool confirm(VNAdvancedTerm* node, const QString& title, const QString& message,
                        const QString& picture, double resumeValue);
    // Withdraws a pending confirmation of node (its answer is then ignored).
    static void withdrawConfirmation(VNAdvancedTerm* node);

private:
    // Resumes the waiting node with v (through the queue) and forgets it.
    void answer(double v);

    // GUI thread: opens the keyboard for request (nothing when it is stale).
    static void showEntry(quint64 request, const QString& title);

    VNAdvancedTerm* m_node = nullptr;
    quint64 m_request = 0;
};

extern VNTermKeyboard termKeyboard;

} // namespace VNModel
