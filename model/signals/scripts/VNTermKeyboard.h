// The operator prompts of equations: the number entry of "user" and the
// confirmation of "display".
//
// Both are asked on the GUI thread, never from the evaluation: the request is
// posted to the application (a queued call) and the dialog opens without a
// modal loop. The answer resumes the waiting node through the delay queue
// (an entry due at once), so the chain goes on in the signal clock's next
// tick under the class lock, like a delay that ran out.
//
// VNTermKeyboard is the object through which the number entry answers; one
// instance, termKeyboard, serves the whole program. Its node is guarded by
// the class lock VNValue::ms_mutex.
#pragma once

#include <QString>

namespace VNModel {

class VNAdvancedTerm;

class VNTermKeyboard
{
public:
    VNTermKeyboard() = default;
    virtual ~VNTermKeyboard();
    VNTermKeyboard(const VNTermKeyboard&) = delete;
    VNTermKeyboard& operator=(const VNTermKeyboard&) = delete;

    // The entered text, read as a number in base units (NaN when it is not one).
    virtual void setCurrentValue(const QString& text);
    virtual void setCurrentValue(int value);
    virtual void setCurrentValue(double value, int precision);
    // The node is forgotten and not resumed: it keeps waiting for good.
    virtual void cancelInput();

    // Makes node the waiting node and posts the entry to the GUI thread; a
    // node that waited before is forgotten. False without a GUI (the node is
    // then forgotten at once).
    bool open(VNAdvancedTerm* node);
    // Forgets node when it is the waiting node.
    void forget(VNAdvancedTerm* node);
    // The waiting node, or null.
    VNAdvancedTerm* node() const;

    // Object names of the dialogs, for whoever looks for them on screen.
    static const char* const EntryObjectName;
    static const char* const DisplayObjectName;

    // "display": the confirmation of node on the GUI thread. message is shown
    // when picture is empty, else the picture file. "OK" resumes the chain
    // with resumeValue through the delay queue, "Cancel" stops the owning
    // signal. False without a GUI.
    static bool confirm(VNAdvancedTerm* node, const QString& title, const QString& message,
                        const QString& picture, double resumeValue);
    // Withdraws a pending confirmation of node (its answer is then ignored).
    static void withdrawConfirmation(VNAdvancedTerm* node);

private:
    // Resumes the waiting node with v (through the queue) and forgets it.
    void answer(double v);

    // GUI thread: opens the entry of request (nothing when it is stale).
    static void showEntry(quint64 request, const QString& title);
    // GUI thread: the entry of request was answered (text null: cancelled).
    static void entryAnswered(quint64 request, const QString* text);

    VNAdvancedTerm* m_node = nullptr;
    quint64 m_request = 0;
};

extern VNTermKeyboard termKeyboard;

} // namespace VNModel
