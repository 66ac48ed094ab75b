// The pieces of start-up that are worth having apart from main(): reading the
// command line and the default colours of the style sheet.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <cstdio>

class QSplashScreen;

namespace VNModel {
class VNAbstractUnit;
class VNDataManager;
}

extern QColor defaultBackgroundColor;
extern QColor defaultForegroundColor;

namespace VNStartup {

// The size of the flash test of "-testFlash": 128 MiB.
constexpr qint64 FLASH_TEST_SIZE = 0x8000000;

// "-h" is honoured only as the single argument.
bool isHelpRequest(const QStringList& args);
// What "-h" prints: every option, then the debug blocks.
void printUsage(FILE* out, const char* program);

// The blocks "-debug" switches on, in the order they are met; *all is set
// when the last "-debug" had no number after it (every block on).
QList<unsigned> debugBlocks(const QStringList& args, bool* all);
// Switches every block off silently, then on as "-debug" asks.
void applyDebugOption(const QStringList& args);

struct Action {
    enum Kind { TestFlash, Dev, Sim, Warp, Test, Html, Eng, PsuLine };
    explicit Action(Kind k) : kind(k) {}
    Kind kind;
    qint64 number = 0;       // TestFlash: count; Warp: factor when hasNumber
    bool hasNumber = false;
    QStringList names;       // Test: names that followed it
};

// The largest warp factor "-warp" takes: the signal clock moves on by ten
// times it in ms at each 10 ms tick (1000 s of model time at most).
constexpr qint64 MAX_WARP_FACTOR = 100000;
// Why the command line cannot be run as it stands, or empty: a "-warp"
// followed by an argument that is no option and no whole number from 1 to
// MAX_WARP_FACTOR ("-warp abc", "-warp 1e9" would run at another factor
// than asked for).
QString commandLineError(const QStringList& args);

// The first argument that begins with "-" and is no option of the program
// ("--help", "-help", "-x"), or empty. The arguments of "-debug" (block
// numbers), "-testFlash" (the next one, whatever it is) and "-warp" (a
// number) are theirs; words without a dash are not looked at.
QString unknownOption(const QStringList& args);

// The first pass: "-testFlash", "-dev", "-sim", "-psuLine", "-warp"; it ends at
// "-warp".
QList<Action> firstPass(const QStringList& args);
// The second pass: "-warp", "-test", "-html", "-eng".
QList<Action> secondPass(const QStringList& args);

// The colours of the "*" rule of a style sheet; unchanged when it has none.
void deriveDefaultColours(const QString& styleSheet, QColor* background, QColor* foreground);

// The name of the file in the unit folder that a running program holds an
// advisory lock on.
extern const char* const UNIT_LOCK_FILE;
// Claims the unit folder (the working directory) for this process: a lock
// on UNIT_LOCK_FILE in it that the kernel lets go when the process ends,
// however it ends (a killed run leaves nothing that blocks the next start),
// and that the programs the process starts do not inherit. Empty when it is
// claimed (or the file cannot be made: the unit then runs as before, with a
// warning); otherwise why not, naming the process that holds the folder.
QString claimUnitFolder(const QString& folder);

// A start-up message on the splash screen (when there is one), also logged.
void showProgress(QSplashScreen* splash, const QString& text);

// ---- Building the data model (steps 11 to 15 of start-up) ----------------------------
// Who answers a "Fatal Failure" box. Tests put their own in place; null
// restores the default, which shows the box (see fatalFailure).
using FatalAnswerer = QMessageBox::StandardButton (*)(const QString& message);
void setFatalAnswerer(FatalAnswerer answerer);
// Whether a user can answer a box: not on the offscreen platform and not
// while the unit runs headless for remote use ("mode" is "remote").
bool canAskUser();
// A fatal condition of start-up: the box is answered (Abort and Retry end
// the program fatally) and any other answer is returned. Where nobody can
// answer, the text is logged and the answer is Abort.
QMessageBox::StandardButton fatalFailure(const QString& message);
// Gets the data manager, applies its style sheet and colours, places the
// splash screen, checks the SPI controller of the HAL manager and loads the
// data model. Returns -1 to go on, else the exit code for main (the data
// model failed and the box was answered with neither Abort nor Retry).
int buildDataModel(QSplashScreen* splash);

// Step 18: the condition events of every signal of the model go to the
// unit's alarm manager (each a unique connection).
void connectConditions(VNModel::VNAbstractUnit* unit);

// After the event loop: the threads of the units (the data manager's last)
// end once their pass is over, then the threads of the interfaces. The
// program's objects go after main returns, and a pass or an interface's
// timer still running then would use them.
void endThreads(VNModel::VNDataManager* manager);

} // namespace VNStartup

// Plain parent of the fatal message boxes of start-up.
class VNFatalDialog : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;
};

// The "Fatal Failure" box with Abort and Retry. Abort and Retry end the
// program; any other answer is returned.
QMessageBox::StandardButton showFatalFailure(const QString& message);
