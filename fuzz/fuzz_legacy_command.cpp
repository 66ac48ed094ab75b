// Any legacy command for each unit family (the first byte chooses it) on a
// unit without devices: nothing may crash, and every reply is empty, "?" with
// the command, the command itself, the identification text or a letter with
// a value.
#include "VNDataManager.h"
#include "VNLegacyMessage.h"
#include "fuzzsupport.h"

#include <QTemporaryDir>
#include <cstdlib>

using namespace VNModel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    static QTemporaryDir dir;
    static bool entered = QDir::setCurrent(dir.path());
    (void)entered;
    static VNLegacyMessage parser;
    static const int types[] = {0, 1, 4, 2, 3};
    VNDataManager::getInstance()->setUnitType(types[data[0] % 5]);
    const QString command = vnfuzz::text(data + 1, size - 1);
    const QString reply = parser.parse(command, 3);
    if (reply.isEmpty() || reply == QLatin1String("?") || reply == QLatin1String("?") + command ||
        reply == command || reply == parser.getFirmwareVersion())
        return 0;
    if (command.startsWith(QLatin1Char('$')))
        std::abort();  // "$" commands are never answered
    if (!reply.startsWith(command.left(1)))
        std::abort();
    return 0;
}
