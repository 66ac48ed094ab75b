// Any command at any user level and access against the system trees (with
// the development tree and a few device-like branches): nothing may crash or
// loop, refusals must hold.
#include "VNAPIManager.h"
#include "VNGlobals.h"
#include "VNScpiParser.h"
#include "fuzzsupport.h"

#include <cstdlib>

using namespace VNModel;

namespace {

struct Setup {
    VNAPIManager api{nullptr, nullptr};
    VNScpiParser* parser;
    VNScpiParser* statParser;
    Setup()
    {
        isDevVersion = true;
        parser = new VNScpiParser(api);
        statParser = new VNScpiParser(api);
        statParser->setStatAccepted(true);
        for (VNScpiParser* p : {parser, statParser}) {
            p->createBranch(QStringLiteral("DEV(Device){UID{SIG{TEMP(SignalValue):VOLT(SignalValue@2)}:"
                                           "ACT(Action){UID{VAL(DeviceAttribute@v)}}:"
                                           "LIST(AllAttributes@-1)}}"));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    static Setup s;
    const int level = data[0] & 3;
    const int access = (data[1] & 1) ? 3 : 1;
    VNScpiParser* parser = (data[1] & 2) ? s.statParser : s.parser;
    const QString command = vnfuzz::text(data + 2, size - 2);
    s.api.setUserLevel(level);
    s.api.setIdValid(true);
    const QString reply = parser->parse(command, access);
    const QString verb = command.section(QLatin1Char(':'), 0, 0);
    if (access < 2 && verb != QLatin1String("READ") && !reply.endsWith(QLatin1String("DENIED")))
        std::abort();
    if (level == NONE && (verb == QLatin1String("READ") || verb == QLatin1String("TEST")) &&
        reply != QStringLiteral("STAT:") + verb + QStringLiteral(":DENIED") && access >= 2)
        std::abort();
    if (s.api.userLevel() != level)
        std::abort();  // default handlers never change it
    return 0;
}
