// Bytes arriving in pieces of any size on a remote interface: the buffer, the
// cutting into messages and the dispatcher hand every message to the SCPI
// parser; nothing may crash, loop or grow without bound, and every reply
// goes out with its terminator.
#include "VNCommParser.h"
#include "VNInterface.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

using namespace VNModel;

namespace {

// A line in memory: bytes fed in, replies collected.
class Line : public VNAbstractInterface
{
public:
    Line() : VNAbstractInterface(QStringLiteral("line"), false, false) {}
    QByteArray sent;
    void feed(const char* bytes, int n)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_input.append(bytes, n);
        }
        readyRead();
    }
    bool openInterface() override
    {
        setOpen(true);
        return true;
    }
    void transmit() override
    {
        QMutexLocker locker(&m_mutex);
        const int n = m_output.unread();
        if (n > 0) {
            sent.append(m_output.peek(nullptr, n), n);
            m_output.remove(n);
        }
    }
    int unread() { return bytesAvailable(); }
};

// The commands may write the unit's files (a changed password writes
// ".eng_pass"): they go to a scratch folder, made the working folder before
// anything else is, never to the folder the fuzzer was started in, where the
// next run would read them.
struct Scratch {
    QTemporaryDir dir;
    Scratch() { QDir::setCurrent(dir.path()); }
};

struct Setup {
    Scratch scratch;
    VNCommParser dispatcher;
    Setup() { dispatcher.changeProtocol(SCPI_PROTOCOL); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    static Setup s;
    static const char* kinds[] = {"RS232", "Daxbus", "USB", "Ethernet"};
    auto* line = new Line;
    VNInterface wrapper(line);
    QHash<QString, QString> p{{QStringLiteral("interface"), QString::fromLatin1(kinds[data[0] & 3])},
                              {QStringLiteral("eol"), (data[0] & 4) ? QStringLiteral("\r\n") : QStringLiteral("\n")}};
    line->configureInterface(&p, nullptr);
    line->openInterface();
    QObject::connect(&wrapper, SIGNAL(onRead(QByteArray)), &s.dispatcher, SLOT(onMessageAvailable(QByteArray)));
    size_t at = 1;
    while (at < size) {
        // The first byte of a piece gives its length.
        const size_t from = at + 1;
        const size_t len = std::min<size_t>(size_t(data[at] % 64) + 1, size - std::min(from, size));
        if (len > 0)
            line->feed(reinterpret_cast<const char*>(data + from), int(len));
        at = from + len;
    }
    if (!line->sent.isEmpty() && !line->sent.endsWith(line->eol()))
        std::abort();
    if (line->unread() > VNAbstractInterface::MaxMessageBytes)
        std::abort();
    return 0;
}
