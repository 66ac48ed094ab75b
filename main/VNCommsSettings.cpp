#include "VNCommsSettings.h"

#include "VNAbstractUnit.h"
#include "VNCommParser.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

namespace VNStartup {

bool applyCommsSettings(VNModel::VNAbstractUnit* unit, const QString& previousMode,
                        const QString& previousProtocol)
{
    if (!unit)
        return false;
    VNModel::VNCommParser* dispatcher = VNModel::VNCommParser::getInstance();
    const QString mode = unit->getAttribute(VNModel::COMMS_MODE);
    const QString protocolName = unit->getAttribute(VNModel::COMMS_PROTOCOL);
    const int protocol = qMax(0, REMOTE_PROTOCOL.indexOf(protocolName));

    if (mode == REMOTE_COMM_TYPES.at(0) || mode == REMOTE_COMM_TYPES.at(1)) {
        dispatcher->goLocal();
        return true;
    }
    const bool protocolChanged = protocolName != previousProtocol;
    if (mode != previousMode || (protocolChanged && mode == REMOTE_COMM_TYPES.at(5))) {
        dispatcher->stop(false);
        QHash<QString, QString> parameters = unit->createServerParameters();
        if (dispatcher->initializeCommInterface(protocol, &parameters)) {
            dispatcher->start();
            qInfo("Remote interface %s (%s) open", VN_CSTR(mode), VN_CSTR(REMOTE_PROTOCOL.at(protocol)));
            return true;
        }
        dispatcher->stop(false);
        unit->setAttribute(VNModel::COMMS_MODE, REMOTE_COMM_TYPES.at(1));
        qWarning("Unable to open the remote interface %s; the unit stays local", VN_CSTR(mode));
        return false;
    }
    if (protocolChanged)
        dispatcher->changeProtocol(protocol);
    return true;
}

} // namespace VNStartup
