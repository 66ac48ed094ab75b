/*
 * Holds the answers given when no panel is registered, and the lookup that chooses between them
 * and the registered answerer. Callers go through get(), which falls back to a plain
 * VNOperatorPrompts, so the virtual bodies here serve both that fallback and an answerer that
 * leaves one of them out.
 */
#include "VNOperatorPrompts.h"

#include "VNUTFCodec.h"

#include <QtGlobal>

#include <atomic>

namespace VNModel {

namespace {

std::atomic<VNValueEntry::GoneHook> s_goneHook{nullptr};

} // namespace

VNValueEntry::~VNValueEntry()
{
    // Loaded once, so the hook tested is the one called. The derived part of the entry is already
    // destroyed here: a virtual call from the hook would reach only the empty defaults.
    if (GoneHook hook = s_goneHook.load())
        hook(this);
}

void VNValueEntry::setGoneHook(GoneHook hook)
{
    s_goneHook.store(hook);
}

VNOperatorPrompts::~VNOperatorPrompts() = default;

VNOperatorPrompts* VNOperatorPrompts::get()
{
    static VNOperatorPrompts nobody;
    VNOperatorPrompts* prompts = VNRegistered::get();
    return prompts ? prompts : &nobody;
}

bool VNOperatorPrompts::hasPanel() const
{
    return false;
}

bool VNOperatorPrompts::answerable() const
{
    return false;
}

bool VNOperatorPrompts::confirm(QWidget*, const QString& title, const QString& text)
{
    qInfo("%s: %s (nobody can answer: Cancel)", VN_CSTR(title), VN_CSTR(text));
    return false;
}

bool VNOperatorPrompts::askPage(QWidget*, const QString& title, const QString& text, const QString&,
                                const QString& rejectText, const QPixmap*)
{
    qInfo("%s: %s (nobody can answer: %s)", VN_CSTR(title), VN_CSTR(text), VN_CSTR(rejectText));
    return false;
}

void VNOperatorPrompts::confirmLater(const QString& title, const QString& text, const QPixmap*,
                                     std::function<void(bool)> answered)
{
    qInfo("%s: %s (nobody can answer: Cancel)", VN_CSTR(title), VN_CSTR(text));
    // The answer comes before confirmLater returns, so callers must have their state ready first.
    if (answered)
        answered(false);
}

QString VNOperatorPrompts::pick(QWidget*, const QString& title, const QStringList& options)
{
    qInfo("%s: %s (nobody can answer, cancelled)", VN_CSTR(title), VN_CSTR(options.join(QLatin1Char(','))));
    return QString();
}

void VNOperatorPrompts::enterValue(VNValueEntry* entry)
{
    if (entry)
        entry->cancelInput();
}

} // namespace VNModel
