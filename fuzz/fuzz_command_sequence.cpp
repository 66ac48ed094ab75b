// Command sequences over arbitrary content: records, headers, delays and
// reply verification, with the parser replaced by an echo and the second
// part of the input fed back as a peer's replies. The timer is not waited
// for: each record is stepped directly.
#include "fuzzsupport.h"

#include "VNCommandSequence.h"
#include "VNRemoteMessage.h"

namespace {

class EchoParser : public VNModel::VNRemoteMessage
{
public:
    QString parse(const QString& text, int) override { return text; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static EchoParser echo;
    VNCommandSequence::setParser(&echo);
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int split = input.indexOf('\x01');
    VNCommandSequence sequence;
    sequence.setContent(split < 0 ? input : input.left(split));
    const QList<QByteArray> replies = split < 0 ? QList<QByteArray>() : input.mid(split + 1).split('\x01');
    sequence.run(3);
    int reply = 0;
    for (int step = 0; step < 4096 && sequence.isRunning(); ++step) {
        if (reply < replies.size())
            sequence.onRead(replies.at(reply++));
        sequence.onTimeout();
    }
    sequence.stop();
    VNCommandSequence::checkOptions(input.left(64), input.mid(64, 64), (size & 1) != 0);
    return 0;
}
