// The GPIB byte interface: the instrument as a device (talker and listener)
// on the board "gpib0". Opening configures the board; a thread of its own
// then polls the board every 100 microseconds, reads whenever the controller
// addresses the instrument to listen, writes the queued reply whenever it is
// addressed to talk, and empties both buffers on a device clear. The
// secondary address also picks the framing: -1 goes with the legacy
// protocol (carriage return, no secondary address), any other with SCPI
// (line feed, secondary address + 96 on the bus).
#pragma once

#include "VNAbstractInterface.h"

#include <atomic>

namespace VNModel {

class VNGPIBInterface : public VNAbstractInterface
{
    Q_OBJECT
public:
    explicit VNGPIBInterface(const QString& name);
    ~VNGPIBInterface() override;

    // Whether a usable board is present (it answers and is no controller).
    static bool detectInterface();

    // Opens at once in the caller's thread.
    bool requestOpenInterface(int n) override;

    int primaryAddress() const { return m_primaryAddress; }
    int secondaryAddress() const { return m_secondaryAddress; }
    char eosChar() const { return m_eosChar; }

    // Keeps a call's status word and this thread's count and error.
    void updateState(int status);
    // The status debug line (GPIB block): when forced, or on an error other
    // than an aborted read that brought nothing.
    void printStatus(const QString& context, bool force);
    // Data for a debug line with control bytes written as escapes.
    const char* escape(const QByteArray& data, int length);

public slots:
    bool openInterface() override;
    bool closeInterface() override;
    void configureInterface(QHash<QString, QString>* parameters, bool* bPtr) override;

protected:
    void run() override;

private:
    void busLoop();

    std::atomic<int> m_direction{0};  // 0 idle, 1 reading, 2 writing
    int m_primaryAddress = 1;
    int m_secondaryAddress = 1;
    char m_eosChar = '\n';
    int m_ibsta = 0;
    int m_ibcnt = 0;
    int m_iberr = -1;
    QByteArray m_text;
};

} // namespace VNModel
