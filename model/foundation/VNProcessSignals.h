// Handling of process signals. The handler itself only does async-signal-safe
// work: it puts the signal back to its default action and hands the signal
// number to the main thread through a pipe; the main thread then reports and
// ends the program. A segmentation fault is reported from the handler itself.
#pragma once

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

// The action record installed by start-up.
extern struct sigaction vnAction;

// The handler of every installed signal.
void vnSignalHandler(int sig);

class VNProcessSignals : public QObject
{
    Q_OBJECT
public:
    // Creates the pipe and records the identifier for raw system-log lines;
    // call before installing the handlers.
    static void prepare(const char* logIdent);
    // Starts serving the pipe in the calling (main) thread; needs the
    // application object.
    static VNProcessSignals* getInstance();

    // Hooks of later services. usbHook gets true for an inserted stick and
    // returns whether the recorded state changed; refreshHook runs in the
    // main thread after a mount that changed it and after every removal;
    // termDialogHook shows the closing message before the program ends.
    static void setUsbHooks(std::function<bool(bool)> usbHook, std::function<void()> refreshHook);
    static void setTermDialogHook(std::function<void(const QString&, const QString&)> hook);
    // A program that ends in order when asked to terminate (the desktop
    // front end) sets what it does instead of the fatal path.
    static void setTermHook(std::function<void()> hook);

    // What the main thread does for a received signal.
    void handle(int sig);

private:
    VNProcessSignals();
    void readPipe();

    QSocketNotifier* m_notifier;
};
