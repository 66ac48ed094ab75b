// A scripted GPIB board in place of the system's user library, for tests.
// The test plays the controller: remote state, addressing to listen (with
// the bytes it sends, in pieces, the last with END or not), addressing to
// talk (the board takes at most a given number of bytes per write), device
// clear, and controller-in-charge for detection. Every library call except
// status polls and the count and error queries is recorded as a line
// ("ibpad 1", "ibeos 0x0C0A", "ibask EosChar", ...). While it lives it is
// the library in use.
#pragma once

#include "VNGpibLibrary.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>

class VNGpibFakeBoard : public VNModel::VNGpibLibrary
{
public:
    VNGpibFakeBoard();
    ~VNGpibFakeBoard() override;

    // --- the controller's side ---
    void setPresent(bool present);
    void setController(bool inCharge);
    void setRemote(bool remote);
    // Addresses the instrument to listen and sends the pieces, one per read
    // (a piece longer than the read is cut); the last ends with END when
    // end is true.
    void listen(const QList<QByteArray>& pieces, bool end = true);
    // Addresses the instrument to talk; the board takes at most perWrite
    // bytes of each write (0: the whole write).
    void talk(int perWrite = 0);
    // Device clear (the pending transfer is aborted).
    void deviceClear();
    // What ibask reports for option, in place of the configured value.
    void setAskValue(int option, int value);

    // --- what the instrument did ---
    QStringList calls() const;
    // Bytes of each write the board took, in order.
    QList<QByteArray> writes() const;
    int openDescriptors() const;
    int polls() const;
    bool clearPending() const;
    bool readPending() const;
    // Pieces sent by listen() that no read has taken yet.
    int piecesLeft() const;

    // --- the library ---
    int ibfind(const char* name) override;
    int ibonl(int ud, int online) override;
    int ibconfig(int ud, int option, int value) override;
    int ibask(int ud, int option, int* value) override;
    int ibpad(int ud, int pad) override;
    int ibsad(int ud, int sad) override;
    int ibeos(int ud, int eos) override;
    int ibwait(int ud, int mask) override;
    int ibrda(int ud, void* buffer, long count) override;
    int ibwrta(int ud, const void* buffer, long count) override;
    int threadIbcnt() override;
    int threadIberr() override;
    const char* errorString(int iberr) override;

private:
    int baseStatus() const;
    int finish(int status, int count, int error);
    void record(const QString& call);
    bool valid(int ud) const { return m_descriptors.contains(ud); }

    mutable QMutex m_lock;
    bool m_present = true;
    bool m_controller = false;
    bool m_remote = false;
    bool m_listening = false;
    bool m_talking = false;
    bool m_clear = false;
    bool m_lastEnd = true;
    int m_perWrite = 0;
    QList<QByteArray> m_pieces;
    QList<int> m_descriptors;
    int m_nextDescriptor = 3;
    QHash<int, int> m_settings;
    QHash<int, int> m_askOverrides;
    QStringList m_calls;
    QList<QByteArray> m_writes;
    int m_polls = 0;
    // The transfer in progress.
    enum { None, Reading, Writing } m_transfer = None;
    char* m_readBuffer = nullptr;
    long m_readCount = 0;
    QByteArray m_writeData;
    // Count and error of each thread's last call.
    QHash<Qt::HANDLE, QPair<int, int>> m_threadResults;
};
