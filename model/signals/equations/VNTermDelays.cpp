// The delay queue of equations, and the functions that suspend a chain:
// "delay", "wait", "user" and "display", with the operator prompts of the
// last two.
#include "VNAdvancedTerm.h"
#include "VNTermKeyboard.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNFunctions.h"
#include "VNOperatorPrompts.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPixmap>
#include <QPair>
#include <QPointer>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace VNModel {

namespace {

// Everything here is guarded by VNBasicTerm::waitLock(), which is taken
// last: a pass that reaches a delay may hold its device's lock.
typedef std::lock_guard<QRecursiveMutex> WaitLock;

// Serial of the next queue entry.
quint64 s_nextSerial = 0;

// The nodes processDelays is resuming, with the thread of each: the chain
// goes on without the lock, and a node is not deleted under its feet
// (unregisterDelay waits, on another thread, for its resumption to end).
QList<QPair<VNAdvancedTerm*, Qt::HANDLE>> s_resuming;
std::condition_variable_any s_resumed;

bool resumingElsewhere(VNAdvancedTerm* node)
{
    for (const auto& r : std::as_const(s_resuming))
        if (r.first == node && r.second != QThread::currentThreadId())
            return true;
    return false;
}

// Pending confirmations of "display": node -> request. An answer counts
// only while its request is still the node's entry here.
QHash<VNAdvancedTerm*, quint64> s_confirmations;
quint64 s_nextConfirmation = 0;

// The application, when it has a panel that shows the prompts.
QCoreApplication* panelApplication()
{
    return VNOperatorPrompts::get()->hasPanel() ? QCoreApplication::instance() : nullptr;
}

// Model time plus delay ms, truncated toward zero; out-of-range delays are
// held at the ends of qint64 and a delay that is no number counts as 0.
qint64 dueTime(double delay)
{
    double due = double(VNAbstractSignal::getCurrentMSecs());
    if (!std::isnan(delay))
        due += delay;
    due = std::trunc(due);
    if (due >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (due <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(due);
}

// The title of a prompt: the owning signal's object name.
QString ownerTitle(VNAdvancedTerm* node)
{
    VNAbstractSignal* s = node->owner();
    return s ? s->objectName() : QString();
}

} // namespace

QList<VNTimer*> VNAdvancedTerm::ms_delays;

// ---- Delay queue ------------------------------------------------------------------------------------

void VNAdvancedTerm::registerDelay(VNAdvancedTerm* node, double delay, double value)
{
    if (!node)
        return;
    WaitLock guard(VNBasicTerm::waitLock());
    auto* timer = new VNTimer{node, dueTime(delay), value, true, s_nextSerial++};
    qsizetype i = 0;
    while (i < ms_delays.size() && ms_delays.at(i)->due <= timer->due)
        ++i;
    ms_delays.insert(i, timer);
}

void VNAdvancedTerm::unregisterDelay(VNAdvancedTerm* node)
{
    std::unique_lock<QRecursiveMutex> guard(waitLock());
    s_resumed.wait(guard, [node] { return !resumingElsewhere(node); });
    for (qsizetype i = ms_delays.size() - 1; i >= 0; --i) {
        if (ms_delays.at(i)->node == node)
            delete ms_delays.takeAt(i);
    }
    termKeyboard.forget(node);
    VNTermKeyboard::withdrawConfirmation(node);
}

void VNAdvancedTerm::processDelays(qint64 now)
{
    std::unique_lock<QRecursiveMutex> guard(waitLock());
    // Entries queued while the pass runs (a resumed chain that reaches a
    // delay again) wait for the next pass, so a "delay(0)" in a loop cannot
    // hold the tick.
    const quint64 limit = s_nextSerial;
    for (;;) {
        VNTimer* due = nullptr;
        for (VNTimer* t : std::as_const(ms_delays)) {
            if (!t->active || t->serial >= limit)
                continue;
            if (t->due > now)
                break;
            due = t;
            break;
        }
        if (!due)
            return;
        // Out of the queue before the chain runs: the resumed chain may
        // change the queue (and unregister the node's entries).
        ms_delays.removeOne(due);
        VNAdvancedTerm* node = due->node;
        const double value = due->value;
        delete due;
        // The rest of the chain runs without the lock: it reaches signals
        // and their devices' handlers.
        s_resuming.append({node, QThread::currentThreadId()});
        guard.unlock();
        node->timedOut(value);
        guard.lock();
        s_resuming.removeOne(QPair<VNAdvancedTerm*, Qt::HANDLE>(node, QThread::currentThreadId()));
        s_resumed.notify_all();
    }
}

void VNAdvancedTerm::enableQueuedDelay(VNAdvancedTerm* node, bool enable)
{
    if (!node || node->m_function != FN_DELAY)
        return;
    WaitLock guard(VNBasicTerm::waitLock());
    for (VNTimer* t : std::as_const(ms_delays))
        if (t->node == node)
            t->active = enable;
}

bool VNAdvancedTerm::isDelayQueued(const VNAdvancedTerm* node)
{
    WaitLock guard(VNBasicTerm::waitLock());
    for (const VNTimer* t : std::as_const(ms_delays))
        if (t->node == node)
            return true;
    return false;
}

// ---- Number entry -----------------------------------------------------------------------------------

VNTermKeyboard termKeyboard;

VNTermKeyboard::~VNTermKeyboard() = default;

VNAdvancedTerm* VNTermKeyboard::node() const
{
    WaitLock guard(VNBasicTerm::waitLock());
    return m_node;
}

void VNTermKeyboard::forget(VNAdvancedTerm* node)
{
    WaitLock guard(VNBasicTerm::waitLock());
    if (m_node == node)
        m_node = nullptr;
}

bool VNTermKeyboard::open(VNAdvancedTerm* node)
{
    WaitLock guard(VNBasicTerm::waitLock());
    QCoreApplication* app = panelApplication();
    if (!app) {
        VN_WARNING("user input requested without a screen: %s", VN_CSTR(ownerTitle(node)));
        m_node = nullptr;
        return false;
    }
    m_node = node;
    const quint64 request = ++m_request;
    // The title is taken now: the GUI thread never touches the node.
    const QString title = ownerTitle(node);
    QMetaObject::invokeMethod(app, [request, title] { showEntry(request, title); }, Qt::QueuedConnection);
    return true;
}

void VNTermKeyboard::showEntry(quint64 request, const QString& title)
{
    {
        WaitLock guard(VNBasicTerm::waitLock());
        if (termKeyboard.m_request != request || !termKeyboard.m_node)
            return;
    }
    VN_DEBUG(DBG_SCRIPTS, "user input for %s", VN_CSTR(title));
    // The keyboard answers through the entry operations below.
    VNOperatorPrompts::get()->enterValue(&termKeyboard);
}

void VNTermKeyboard::answer(double v)
{
    WaitLock guard(VNBasicTerm::waitLock());
    VNAdvancedTerm* node = m_node;
    m_node = nullptr;
    // The node stays waiting until the clock resumes it.
    if (node)
        VNAdvancedTerm::registerDelay(node, 0, v);
}

void VNTermKeyboard::setCurrentValue(const QString& text)
{
    answer(VNFormat::getUnscaledValue(text, nullptr));
}

void VNTermKeyboard::setCurrentValue(int value)
{
    answer(value);
}

void VNTermKeyboard::setCurrentValue(double value, int)
{
    answer(value);
}

void VNTermKeyboard::cancelInput()
{
    WaitLock guard(VNBasicTerm::waitLock());
    m_node = nullptr;
}

// ---- Confirmation -----------------------------------------------------------------------------------

bool VNTermKeyboard::confirm(VNAdvancedTerm* node, const QString& title, const QString& message,
                             const QString& picture, double resumeValue)
{
    WaitLock guard(VNBasicTerm::waitLock());
    QCoreApplication* app = panelApplication();
    if (!app) {
        VN_WARNING("display requested without a screen: %s", VN_CSTR(title));
        return false;
    }
    const quint64 request = ++s_nextConfirmation;
    s_confirmations.insert(node, request);
    auto answered = [node, request, resumeValue](bool ok) {
        QPointer<VNAbstractSignal> owner;
        {
            WaitLock guard(VNBasicTerm::waitLock());
            if (s_confirmations.value(node) != request)
                return; // withdrawn: the node may be gone
            s_confirmations.remove(node);
            if (ok) {
                VNAdvancedTerm::registerDelay(node, 0, resumeValue);
                return;
            }
            node->m_flag = false;
            owner = node->owner();
        }
        if (owner)
            owner->Stop(false);
    };
    QMetaObject::invokeMethod(
        app,
        [node, request, title, message, picture, answered] {
            {
                WaitLock guard(VNBasicTerm::waitLock());
                if (s_confirmations.value(node) != request)
                    return;
            }
            if (picture.isEmpty()) {
                VNOperatorPrompts::get()->confirmLater(title, message, nullptr, answered);
            } else {
                const QPixmap pixmap(picture);
                VNOperatorPrompts::get()->confirmLater(title, QString(), &pixmap, answered);
            }
        },
        Qt::QueuedConnection);
    return true;
}

void VNTermKeyboard::withdrawConfirmation(VNAdvancedTerm* node)
{
    WaitLock guard(VNBasicTerm::waitLock());
    s_confirmations.remove(node);
}

} // namespace VNModel
