#include "VNCyclicBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace VNModel {

VNCyclicBuffer::VNCyclicBuffer() : m_storage(static_cast<char*>(std::malloc(1024))), m_capacity(1024)
{
    if (!m_storage)
        throw std::bad_alloc();
}

VNCyclicBuffer::~VNCyclicBuffer()
{
    std::free(m_storage);
}

void VNCyclicBuffer::clear()
{
    m_fill = 0;
    m_readOffset = 0;
    forgetScan();
}

void VNCyclicBuffer::release(int limit)
{
    if (unread() > 0 || m_capacity <= limit)
        return;
    char* small = static_cast<char*>(std::malloc(1024));
    if (!small)
        return;
    std::free(m_storage);
    m_storage = small;
    m_capacity = 1024;
    clear();
}

// The unread bytes now start the storage: a search under way goes on from
// where it was, moved with them.
void VNCyclicBuffer::movedToFront()
{
    if (m_scanValid)
        m_scanNext -= m_readOffset;
    m_fill -= m_readOffset;
    m_readOffset = 0;
}

int VNCyclicBuffer::reserve(int count)
{
    if (count < 0)
        return 0;
    if (m_capacity - m_fill >= count)
        return 1;
    // The bytes already consumed at the front are given up first: a buffer
    // that is never quite emptied (a peer whose reads end inside a line, a
    // client that reads its replies slowly) would otherwise grow for good.
    // Only when that frees at least half of it, so that a nearly full buffer
    // is not moved for every few bytes added.
    const int kept = unread();
    if (m_readOffset > 0 && kept <= m_capacity / 2 && m_capacity - kept >= count) {
        std::memmove(m_storage, m_storage + m_readOffset, size_t(kept));
        movedToFront();
        return 1;
    }
    const qint64 size = (qint64(count) + kept) * 2;
    if (size > 0x7fffffff)
        return 0;
    char* grown = static_cast<char*>(std::malloc(size_t(size)));
    if (!grown)
        return 0;
    std::memcpy(grown, m_storage + m_readOffset, size_t(kept));
    std::free(m_storage);
    m_storage = grown;
    m_capacity = int(size);
    movedToFront();
    return 1;
}

int VNCyclicBuffer::append(const char* data, int len)
{
    if (len < 0 || !reserve(len))
        return 0;
    if (len > 0)
        std::memcpy(m_storage + m_fill, data, size_t(len));
    m_fill += len;
    return 1;
}

int VNCyclicBuffer::add(int len)
{
    if (len < 0 || len > m_capacity - m_fill)
        return 0;
    m_fill += len;
    if (m_fill == m_capacity)
        reserve(1);
    return 1;
}

char* VNCyclicBuffer::peek(char*, int len)
{
    if (len <= 0 || unread() < len)
        return nullptr;
    return m_storage + m_readOffset;
}

QByteArray* VNCyclicBuffer::peekArray(int len)
{
    m_result.clear();
    const int n = len < unread() ? len : unread();
    if (n > 0)
        m_result.append(m_storage + m_readOffset, n);
    return n == len && len > 0 ? &m_result : nullptr;
}

int VNCyclicBuffer::remove(int len)
{
    if (len <= 0)
        return 1;
    m_readOffset += len;
    forgetScan();
    if (m_readOffset >= m_fill) {
        m_fill = 0;
        m_readOffset = 0;
    }
    return 1;
}

int VNCyclicBuffer::find(const char* needle, int count, int nth)
{
    if (!needle || count < 1 || nth < 1)
        return -1;
    int p = m_readOffset;
    int found = 0;
    if (m_scanValid && m_scanFound < nth && m_scanNeedle.size() == count &&
        std::memcmp(m_scanNeedle.constData(), needle, size_t(count)) == 0) {
        p = m_scanNext;
        found = m_scanFound;
    }
    const int last = m_fill - count;  // last position where a whole needle fits
    for (; p <= last; ++p) {
        const char* at = m_storage + p;
        if (count == 1) {
            const void* hit = std::memchr(at, needle[0], size_t(last - p + 1));
            if (!hit)
                break;
            p = int(static_cast<const char*>(hit) - m_storage);
        } else if (*at != needle[0] || std::memcmp(at, needle, size_t(count)) != 0) {
            continue;
        }
        if (++found == nth) {
            forgetScan();
            return p - m_readOffset + count;
        }
    }
    m_scanValid = true;
    // The same terminator is looked for again and again: kept, not copied anew.
    if (m_scanNeedle.size() != count || std::memcmp(m_scanNeedle.constData(), needle, size_t(count)) != 0)
        m_scanNeedle = QByteArray(needle, count);
    m_scanNext = last + 1 > m_readOffset ? last + 1 : m_readOffset;
    m_scanFound = found;
    return -1;
}

} // namespace VNModel
