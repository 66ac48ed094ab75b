// The serial byte interface of the kinds "RS232" (3), "Daxbus" (4, a
// multi-drop line on which instruments answer to a one-character address)
// and "USB" (5, the board's USB serial gadget). Polled every 10 ms in the
// main thread; the line settings live in one termios record shared by the
// process; Daxbus interfaces on one device share one descriptor. A line whose
// far end hangs up (a USB host unplugged, an adapter gone) is closed and
// opened again every few seconds until it comes back.
#pragma once

#include "VNAbstractInterface.h"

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
    // The line settings of every serial interface of the process.
    static struct termios serialSettings;

    VNSerialInterface(const QString& name, InterfaceType_t kind);
    ~VNSerialInterface() override;

    static VNSerialInterface* getInstance(const QString& name);
    // The line settings a search tries, in order: a USB line only 115200 8N1
    // without flow control, an RS-232 line every rate, frame and flow control.
    static QList<QHash<QString, QString>> settingTries(bool usb);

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

private:
    void updateTiming();
    void applyFlowControl();
    // Why the line counts as hung up after a read that gave got, or empty.
    QString hangUpReason(ssize_t got) const;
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

    static VNSerialInterface* m_instance;
};

} // namespace VNModel
