// The "-test" option: asks the operator to confirm, works out which of the
// registered self-tests to run (from the names after "-test", or from the
// test-type lists on the screen) and starts the run in the background.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace VNSelfTestLauncher {

// The report the run writes (its HTML twin adds ".html").
extern const QString REPORT_FILE;  // "unitTest.txt"
// The test types of the screen, in the order offered.
extern const QStringList TEST_TYPES;

// Who answers the launcher's dialogs and starts the run. Tests put their own
// in place; empty members keep the default (the dialogs on the screen, and
// VNTestMaster::runTests in a pool task).
struct Hooks {
    // "Start the test?": true to go on.
    std::function<bool(const QString& title, const QString& text)> confirm;
    // A list dialog: true when accepted, the chosen entries in *chosen.
    std::function<bool(QWidget* parent, const QString& title, const QStringList& entries, bool multiple,
                       QStringList* chosen)>
        pick;
    // Starts the run of the test master's selection.
    std::function<void(QWidget* widget)> start;
};
void setHooks(const Hooks& hooks);
void resetHooks();

// The tests of all that a test type keeps ("Selected Tests" and unknown
// types keep none: the caller asks for the names).
QStringList selectByType(const QStringList& all, const QString& type);
// The tests that the names after "-test" select.
QStringList selectByNames(const QStringList& all, const QStringList& names);

} // namespace VNSelfTestLauncher

// Runs the launcher; parent parents the list dialogs. Returns the selection
// handed to the test master (empty when nothing was started). Does not wait
// for the tests.
QStringList runCalvaneTests(QWidget* parent, const QStringList& names);
