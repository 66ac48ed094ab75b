// The pieces of start-up that are worth having apart from main(): reading the
// command line and the default colours of the style sheet.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

extern QColor defaultBackgroundColor;
extern QColor defaultForegroundColor;

namespace VNStartup {

// The size of the flash test of "-testFlash": 128 MiB.
constexpr qint64 FLASH_TEST_SIZE = 0x8000000;

// "-h" is honoured only as the single argument.
bool isHelpRequest(const QStringList& args);

// The blocks "-debug" switches on, in the order they are met; *all is set
// when the last "-debug" had no number after it (every block on).
QList<unsigned> debugBlocks(const QStringList& args, bool* all);
// Switches every block off silently, then on as "-debug" asks.
void applyDebugOption(const QStringList& args);

struct Action {
    enum Kind { TestFlash, Dev, Sim, Warp, Test, Html, Eng };
    explicit Action(Kind k) : kind(k) {}
    Kind kind;
    qint64 number = 0;       // TestFlash: count; Warp: factor when hasNumber
    bool hasNumber = false;
    QStringList names;       // Test: names that followed it
};

// The first pass: "-testFlash", "-dev", "-sim", "-warp"; it ends at "-warp".
QList<Action> firstPass(const QStringList& args);
// The second pass: "-warp", "-test", "-html", "-eng".
QList<Action> secondPass(const QStringList& args);

// The colours of the "*" rule of a style sheet; unchanged when it has none.
void deriveDefaultColours(const QString& styleSheet, QColor* background, QColor* foreground);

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
