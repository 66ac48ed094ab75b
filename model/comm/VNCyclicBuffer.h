// Byte queue of a remote interface (received bytes, bytes to send): written
// at the back, looked at and consumed at the front. No lock of its own: the
// owning interface holds its lock around every call. Storage grows when the
// unread bytes need more room than there is after them and before them (what
// was consumed at the front is given up first), and starts again at the front
// whenever the last unread byte is consumed.
#pragma once

#include <QByteArray>

namespace VNModel {

class VNCyclicBuffer
{
public:
    VNCyclicBuffer();
    ~VNCyclicBuffer();
    VNCyclicBuffer(const VNCyclicBuffer&) = delete;
    VNCyclicBuffer& operator=(const VNCyclicBuffer&) = delete;

    void clear();
    // Once nothing is unread, gives storage above limit bytes back (the
    // buffer starts again at its first 1024 bytes); keeps it otherwise.
    void release(int limit);
    // Room for count more bytes after the fill (1 true, 0 false); may move
    // the unread bytes to the front.
    int reserve(int count);
    int append(const char* data, int len);
    // Commits len bytes written straight into the storage after the fill.
    int add(int len);
    // The first len unread bytes, or null; valid until the buffer changes.
    char* peek(char* data, int len);
    // The first len unread bytes as an array (null when fewer are there;
    // the array then holds those).
    QByteArray* peekArray(int len);
    int remove(int len);
    // Length up to and including the nth occurrence of needle, or -1. A
    // scan that fails resumes where it stopped the next time.
    int find(const char* needle, int count, int nth = 1);

    // The array that peekArray fills.
    const QByteArray& result() const { return m_result; }
    int unread() const { return m_fill - m_readOffset; }
    int capacity() const { return m_capacity; }
    // Free space after the fill, for add().
    char* writePointer() { return m_storage + m_fill; }
    int freeSpace() const { return m_capacity - m_fill; }

private:
    void forgetScan() { m_scanValid = false; }
    void movedToFront();

    char* m_storage;
    int m_capacity;
    int m_fill = 0;
    int m_readOffset = 0;
    QByteArray m_result;
    // Where the last failed scan stopped.
    bool m_scanValid = false;
    QByteArray m_scanNeedle;
    int m_scanNext = 0;    // storage position to go on from
    int m_scanFound = 0;   // occurrences found before it
};

} // namespace VNModel
