// The serial byte interface of the kinds "RS232" (3), "Daxbus" (4, a
// multi-drop line on which instruments answer to a one-character address)
// and "USB" (5, the board's USB serial gadget). Polled every 10 ms in the
// main thread; the line settings live in one termios record shared by the
// process; Daxbus interfaces on one device share one descriptor. A line whose
// far end hangs up (a USB host unplugged, an adapter gone) is closed and
// opened again every few seconds until it comes back, once a terminal is
// there again (another kind of file at the path is left alone).
//
// A peer that does not read its replies holds no memory: past MaxUnsentBytes
// of replies waiting, the line is read no further (its commands wait in the
// terminal, and its own flow control holds it back) until half of them have
// gone; replies that could not be sent for StallTimeoutMs (a peer gone
// silent, a line held by its flow control) are dropped, with a log line,
// whole replies only (the rest of the one the peer has begun to read is
// kept for it). While the line is held, a command that arrived in part
// waits for its rest, and a hang-up is still noticed.
#pragma once

#include "VNAbstractInterface.h"

#include <QElapsedTimer>
#include <QTimer>

#include <termios.h>

namespace VNModel {

class VNSerialInterface : public VNAbstractInterface
{
    Q_OBJECT
public:
    static const QString DefaultSerialDevice;  // "//dev//ttyS1"
    static const QString DefaultUsbDevice;     // "//dev//ttyGS0"
    // How often a line that hung up is tried again.
    static constexpr int ReopenIntervalMs = 2000;
    // Replies waiting before the line is read no further (as on TCP).
    static constexpr int MaxUnsentBytes = 256 * 1024;
    // Replies the line has taken nothing of this long are dropped (whole
    // replies: the rest of one the peer has begun to read stays).
    static constexpr int StallTimeoutMs = 60000;
    // The time-out in force: StallTimeoutMs unless a test shortens it.
    static int stallTimeoutMs;
    // The line settings of every serial interface of the process.
    static struct termios serialSettings;

    VNSerialInterface(const QString& name, InterfaceType_t kind);
    ~VNSerialInterface() override;

    static VNSerialInterface* getInstance(const QString& name);
    // The line settings a search tries, in order: a USB line only 115200 8N1
    // without flow control, an RS-232 line every rate, frame and flow control.
    static QList<QHash<QString, QString>> settingTries(bool usb);
    // The rates the port is offered at (14400 is run as 115200).
    static const QList<int>& portRates();
    // The one reading of a rate text, wherever it is set or applied: a whole
    // number in decimal digits (a "+" and leading zeros allowed, blanks
    // around it ignored) that is one of the port's rates. "9600.0" and
    // "9.6e3" are no rate. The rate goes to *rate.
    static bool parseBaudRate(const QString& text, int* rate);

    bool writeBuffer(const char* data, int len) override;
    double mSecsPerByte() override { return m_mSecsPerByte; }
    void transmit() override;
    bool initializeInterface();

    void setBaudRate(int baud);
    void setDataBit(const QString& text);
    void setStopBit(const QString& text);
    void setParityBit(const QString& text);
    void setFlowControl(const QString& text);

    int descriptor() const { return m_fd; }
    const QString& devicePath() const { return m_devicePath; }
    VNAbstractInterface* master() const { return m_master; }
    // Whether the line hung up and is waiting to be opened again.
    bool waitingForLine() const { return m_reopenTimer.isActive(); }
    // Replies waiting to be sent on the line (its holder's, for a Daxbus
    // interface borrowing another's descriptor).
    int unsentBytes();

public slots:
    bool openInterface() override;
    bool closeInterface() override;
    bool receive(int timeout) override;
    void configureInterface(QHash<QString, QString>* parameters, bool* bPtr) override;
    void autoConfigure(QString query, const QRegularExpression* filter, QRegularExpression* alternateFilter,
                       bool* status) override;

private slots:
    void lineHungUp(const QString& why);
    void reopenLine();

protected:
    bool inputHeld() override;

private:
    void updateTiming();
    void applyFlowControl();
    // Why the line counts as hung up after a read that gave got, or empty.
    QString hangUpReason(ssize_t got) const;
    // Hands a hang-up to the holder of the descriptor (queued).
    void reportHangUp(const QString& why);
    // Puts fd into the sharers that borrow this interface's descriptor.
    void lendDescriptor(int fd);

    int m_fd = -1;
    int m_ownFd = -1;  // a descriptor this interface opened while it borrows its master's
    double m_mSecsPerByte = 0.08;
    int m_baudRate = 115200;
    int m_dataBits = 8;
    int m_stopBits = 2;
    int m_parityBits = 0;
    QString m_flowControl;
    QString m_devicePath;
    QTimer m_reopenTimer;  // runs while a line that hung up is away
    bool m_readPaused = false;   // past MaxUnsentBytes, until half has gone
    QString m_notTheLine;        // why the file at the path was last left alone
    QElapsedTimer m_sendStalled; // valid while replies wait and none goes out
    bool m_midReply = false;     // the last byte written was not a reply's end

    static VNSerialInterface* m_instance;
};

} // namespace VNModel
