/*
 * Decides which self-tests to run and starts them without waiting for them. runCalvaneTests gets a
 * confirmation where somebody can give one, takes the registered names from the test master and
 * narrows them by the command-line names or by the chosen test type. It stores the result in the
 * test master before it calls the start function, which receives only a widget. Dialogs and start
 * go through s_hooks, where each empty member falls back on its own default.
 */
#include "VNSelfTestLauncher.h"

#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNDebug.h"
#include "VNStartup.h"
#include "VNTestMaster.h"
#include "VNUTFCodec.h"

#include <QThread>

const QString VNSelfTestLauncher::REPORT_FILE = QStringLiteral("unitTest.txt");
// The first entry is what runs when the type picker is cancelled. The texts are also matched in
// selectByType and runCalvaneTests, so a change of wording must be made there too.
const QStringList VNSelfTestLauncher::TEST_TYPES = {
    QStringLiteral("All Tests"), QStringLiteral("Only Unit Tests"), QStringLiteral("All Varnix Tests"),
    QStringLiteral("Selected Tests"), QStringLiteral("Varnix ZRV")};

namespace {

VNSelfTestLauncher::Hooks s_hooks;

// The panel's confirmation dialog.
bool screenConfirm(const QString& title, const QString& text)
{
    return VNGui::VNConfirmDialog::displayConfirmMessage(nullptr, title, text);
}

// The panel's list picker, run modally.
bool screenPick(QWidget* parent, const QString& title, const QStringList& entries, bool multiple,
                QStringList* chosen)
{
    // value(0) gives an empty string for an empty list, where at(0) would assert.
    VNGui::VNComboBoxDialog* dialog = VNGui::VNComboBoxDialog::getStringComboBox(
        parent, title, entries, multiple ? QString() : entries.value(0), false,
        multiple ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    if (!dialog || dialog->exec() != QDialog::Accepted)
        return false;
    // Several choices come from the dialog class, a single one from the dialog itself. An accepted
    // dialog with an empty result leaves *chosen empty, so callers test the list as well as the
    // return value.
    if (multiple)
        *chosen = VNGui::VNComboBoxDialog::getSelectedStrings();
    else if (!dialog->result().isEmpty())
        chosen->append(dialog->result());
    return true;
}

void poolStart(QWidget* widget)
{
    // The test master owns the selection from here on. The run gets a
    // thread of its own, not one of the global pool: it lasts minutes and
    // waits on the GUI thread, whose painting may itself wait for work it
    // hands to that pool (large fills), and a unit with one CPU has a pool
    // of one thread.
    QThread* thread = QThread::create([widget] {
        VNTestMaster::getInstance()->runTests(VNSelfTestLauncher::REPORT_FILE, widget);
    });
    // The caller owns what QThread::create returns; this frees it once the run has ended.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QStringList keepContaining(const QStringList& all, const QString& word)
{
    QStringList kept;
    for (const QString& name : all)
        if (name.contains(word))
            kept << name;
    return kept;
}

QStringList dropContaining(const QStringList& all, const QString& word)
{
    QStringList kept;
    for (const QString& name : all)
        if (!name.contains(word))
            kept << name;
    return kept;
}

} // namespace

void VNSelfTestLauncher::setHooks(const Hooks& hooks)
{
    s_hooks = hooks;
}

void VNSelfTestLauncher::resetHooks()
{
    s_hooks = Hooks{};
}

QStringList VNSelfTestLauncher::selectByNames(const QStringList& all, const QStringList& names)
{
    // The keywords count only as the first name: "Varnix" followed by "TestFormat" selects the
    // Varnix tests and drops "TestFormat".
    if (names.isEmpty())
        return all;
    const QString& first = names.first();
    if (first == QLatin1String("Varnix"))
        return keepContaining(all, QStringLiteral("TestVarnix"));
    if (first == QLatin1String("!Varnix"))
        return dropContaining(all, QStringLiteral("Varnix"));
    if (first == QLatin1String("All"))
        return all;
    // Plain names are handed on as typed, without a comparison with the registered ones.
    return names;
}

QStringList VNSelfTestLauncher::selectByType(const QStringList& all, const QString& type)
{
    // "All Varnix Tests" does not contain "All Tests", so it passes this test and reaches its own
    // branch below.
    if (type.contains(QLatin1String("All Tests")))
        return all;
    // This drops names with "Varnix" anywhere in them, while the Varnix types keep only names
    // containing "TestVarnix".
    if (type.contains(QLatin1String("Only Unit Tests")))
        return dropContaining(all, QStringLiteral("Varnix"));
    if (type.contains(QLatin1String("All Varnix Tests")))
        return keepContaining(all, QStringLiteral("TestVarnix"));
    if (type.contains(QLatin1String("Varnix ZRV"))) {
        const QStringList varnix = keepContaining(all, QStringLiteral("TestVarnix"));
        return dropContaining(dropContaining(varnix, QStringLiteral("MPSUBoard")), QStringLiteral("KWDMasterSlave"));
    }
    return {};
}

QStringList runCalvaneTests(QWidget* parent, const QStringList& names)
{
    using namespace VNSelfTestLauncher;
    // Where nobody can answer a dialog the launcher shows none: names on the
    // command line stand for the operator's confirmation.
    const bool hooked = bool(s_hooks.confirm) || bool(s_hooks.pick);
    // A confirm or pick hook counts as somebody to ask, even without a screen; a start hook alone
    // does not.
    const bool attended = hooked || VNStartup::canAskUser();
    auto confirm = s_hooks.confirm ? s_hooks.confirm : screenConfirm;
    auto pick = s_hooks.pick ? s_hooks.pick : screenPick;

    if (attended) {
        if (!confirm(QStringLiteral("Calvane Test"), QStringLiteral("Start the test?")))
            return {};
    } else if (!names.isEmpty()) {
        qInfo("Self-test started from the command line");
    }

    VNTestMaster* master = VNTestMaster::getInstance();
    const QStringList all = master->getTestOptions();
    QStringList selection;
    QWidget* widget = nullptr;

    if (!names.isEmpty()) {
        selection = selectByNames(all, names);
    } else if (attended) {
        QStringList chosen;
        // Stays in force when the picker is cancelled or returns nothing, so cancelling the type
        // list runs all tests.
        QString type = TEST_TYPES.first();
        if (pick(parent, QStringLiteral("Select Test Type"), TEST_TYPES, false, &chosen) && !chosen.isEmpty())
            type = chosen.first();
        VN_DEBUG(DBG_TESTS, "Selected Test Type = %s", VN_CSTR(type));
        if (type.contains(QLatin1String("Selected Tests"))) {
            QStringList ticked;
            // Cancelling here, or ticking nothing, leaves the selection empty and so ends in the
            // "No Tests to Run" branch.
            if (pick(parent, QStringLiteral("Select Test"), all, true, &ticked) && !ticked.isEmpty())
                selection = ticked;
        } else {
            selection = selectByType(all, type);
        }
        // The run gets the parent widget only for the remaining types; for these two, and for
        // names from the command line, it gets null.
        if (!type.contains(QLatin1String("All Tests")) && !type.contains(QLatin1String("Only Unit Tests")))
            widget = parent;
    }

    if (selection.isEmpty()) {
        if (attended)
            VN_DEBUG(DBG_TESTS, "No Tests to Run");
        else
            qInfo("No Tests to Run");
        return {};
    }
    VN_DEBUG(DBG_TESTS, "The following tests will be run:");
    for (const QString& name : selection)
        VN_DEBUG(DBG_TESTS, " -> %s", VN_CSTR(name));
    master->setTestSelection(selection);
    (s_hooks.start ? s_hooks.start : poolStart)(widget);
    return selection;
}
