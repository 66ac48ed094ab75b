// The Modbus driver's check of a reply against its request: reads of either
// block, single and multiple writes and identifications, each answered by
// its right reply, by that reply changed (a byte, its length, its CRC), by
// an exception, by bytes of any kind, or late: the reply of the exchange
// before, once or again. Nothing may be read or written outside the frame
// or the caller's registers; a right reply is taken with its registers, and
// a reply is taken only when its CRC, board, function, length and echo fit
// the request (a late one from another board or function never is).
#include "VNModBusDriver.h"
#include "VNPsuRegisters.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using VNModel::VNModBusDriver;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t byte()
    {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    bool empty() const { return size == 0; }
};

uint16_t crcOf(const std::vector<uint8_t>& frame, size_t length)
{
    return mpsFrameCrc(frame.data(), length);
}

// Appends (or, with fix, puts right) the CRC of the frame's bytes before it.
void sealFrame(std::vector<uint8_t>& frame, bool append)
{
    if (append) {
        frame.push_back(0);
        frame.push_back(0);
    }
    if (frame.size() < 2)
        return;
    const uint16_t crc = crcOf(frame, frame.size() - 2);
    frame[frame.size() - 2] = uint8_t(crc & 0xFF);
    frame[frame.size() - 1] = uint8_t(crc >> 8);
}

const uint8_t kFunctions[] = {0x03, 0x04, 0x06, 0x10, 0x11};

struct Exchange {
    std::vector<uint8_t> request;  // slave, function, data (no CRC)
    int count = 0;                 // registers read or written
};

Exchange makeRequest(Reader& in)
{
    Exchange e;
    const uint8_t pick = in.byte();
    const uint8_t function = kFunctions[pick % 5];
    const uint8_t slave = (pick & 0x80) ? 83 : uint8_t(1 + in.byte() % 12);
    const int first = in.byte();
    e.count = 1 + in.byte() % 30;
    e.request = {slave, function};
    if (function == 0x11)
        return e;
    e.request.push_back(0);
    e.request.push_back(uint8_t(first));
    if (function == 0x06) {
        e.count = 1;
        e.request.push_back(in.byte());
        e.request.push_back(in.byte());
        return e;
    }
    e.request.push_back(0);
    e.request.push_back(uint8_t(e.count));
    if (function == 0x10) {
        e.request.push_back(uint8_t(2 * e.count));
        for (int i = 0; i < 2 * e.count; ++i)
            e.request.push_back(in.byte());
    }
    return e;
}

// The reply a board that took the request sends.
std::vector<uint8_t> rightReply(const Exchange& e, Reader& in)
{
    std::vector<uint8_t> reply(e.request.begin(), e.request.begin() + 2);
    switch (e.request[1]) {
    case 0x03:
    case 0x04:
        reply.push_back(uint8_t(2 * e.count));
        for (int i = 0; i < 2 * e.count; ++i)
            reply.push_back(in.byte());
        break;
    case 0x06:
    case 0x10:
        reply.insert(reply.end(), e.request.begin() + 2, e.request.begin() + 6);
        break;
    default: {
        const int bytes = 1 + in.byte() % 8;
        reply.push_back(uint8_t(bytes));
        for (int i = 0; i < bytes; ++i)
            reply.push_back(in.byte());
        break;
    }
    }
    sealFrame(reply, true);
    return reply;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// What a taken reply must be; the result code of a refused one must be one
// of the driver's.
void checkOutcome(const Exchange& e, const std::vector<uint8_t>& reply, int rc, const uint16_t* words, int id)
{
    if (rc < 0) {
        check(rc >= VNModBusDriver::CONNECTION_CLOSED && rc <= VNModBusDriver::ILLEGAL_FUNCTION);
        check(!VNModBusDriver::errString(rc).isEmpty());
        return;
    }
    const size_t n = reply.size();
    check(n >= 5 && crcOf(reply, n - 2) == uint16_t(reply[n - 2] | (reply[n - 1] << 8)));
    check(reply[0] == e.request[0] && reply[1] == e.request[1]);
    switch (e.request[1]) {
    case 0x03:
    case 0x04:
        check(rc == e.count && n == size_t(5 + 2 * e.count));
        for (int i = 0; i < e.count; ++i)
            check(words[i] == uint16_t((reply[3 + 2 * i] << 8) | reply[4 + 2 * i]));
        break;
    case 0x06:
    case 0x10:
        check(rc == e.count && n == 8 && std::memcmp(reply.data() + 2, e.request.data() + 2, 4) == 0);
        break;
    default:
        check(rc == reply[2] && n == size_t(5 + rc) && id == reply[3]);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    std::vector<uint8_t> previous;
    for (int exchange = 0; exchange < 16 && !in.empty(); ++exchange) {
        const Exchange e = makeRequest(in);
        const uint8_t how = in.byte();
        const bool badCrc = how & 0x80;
        std::vector<uint8_t> reply;
        bool right = false;
        switch (how % 6) {
        case 0:
            reply = rightReply(e, in);
            right = !badCrc;
            break;
        case 1: {  // one byte changed
            reply = rightReply(e, in);
            reply[in.byte() % reply.size()] ^= uint8_t(in.byte() | 1);
            if (how & 0x40)
                sealFrame(reply, false);
            break;
        }
        case 2: {  // cut short or grown
            reply = rightReply(e, in);
            const size_t was = reply.size();
            const size_t length = in.byte() % (was + 8);
            reply.resize(length);
            for (size_t i = was; i < length; ++i)
                reply[i] = in.byte();
            if (how & 0x40)
                sealFrame(reply, false);
            break;
        }
        case 3:  // an exception
            reply = {e.request[0], uint8_t(e.request[1] | 0x80), in.byte()};
            sealFrame(reply, true);
            break;
        case 4:  // late: the reply of the exchange before, taken again
            reply = previous.empty() ? rightReply(e, in) : previous;
            right = previous.empty() && !badCrc;
            break;
        default: {  // any bytes
            const size_t length = in.byte() % 64;
            for (size_t i = 0; i < length; ++i)
                reply.push_back(in.byte());
            if (how & 0x40)
                sealFrame(reply, false);
            break;
        }
        }
        if (badCrc && reply.size() >= 2)
            reply[reply.size() - 2] ^= 0x5A;
        // Exactly the frame and the caller's registers: any access beyond shows.
        std::vector<uint8_t> frame(reply);
        std::vector<uint16_t> words(size_t(e.count));
        int id = -1;
        const int rc = VNModBusDriver::checkReply(e.request.data(), int(e.request.size()),
                                                  frame.empty() ? nullptr : frame.data(), int(frame.size()),
                                                  words.data(), e.count, &id);
        checkOutcome(e, reply, rc, words.data(), id);
        if (right)
            check(rc == e.count || (e.request[1] == 0x11 && rc == reply[2]));
        if ((how % 6) == 4 && previous.size() >= 2 &&
            (previous[0] != e.request[0] || (previous[1] & 0x7F) != e.request[1]))
            check(rc < 0);  // another board's or another function's reply
        previous = reply;
    }
    return 0;
}
