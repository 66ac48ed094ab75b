/*
 * Compares a unit's communication mode and protocol with those applied before and drives the
 * dispatcher to match: local, restarted on an interface, or switched to a protocol.
 */
#include "VNCommsSettings.h"

#include "VNAbstractUnit.h"
#include "VNCommParser.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

namespace VNStartup {

CommsOutcome_t applyCommsSettings(VNModel::VNAbstractUnit* unit, const QString& previousMode,
                                  const QString& previousProtocol)
{
    VNModel::VNCommParser* dispatcher = VNModel::VNCommParser::getInstance();
    if (!unit) {
        dispatcher->goLocal();
        return COMMS_LOCAL;
    }
    const QString mode = unit->getAttribute(VNModel::COMMS_MODE);
    // indexOf gives -1 for an unknown text, so this one comparison covers it together with the two
    // entries at the head of the list, whose order therefore matters.
    if (REMOTE_COMM_TYPES.indexOf(mode) <= 1) {
        dispatcher->goLocal();
        return COMMS_LOCAL;
    }
    const QString protocolName = unit->getAttribute(VNModel::COMMS_PROTOCOL);
    const int protocol = REMOTE_PROTOCOL.indexOf(protocolName);
    // With the mode unchanged, a new protocol forces a restart only for the mode at index 5; the
    // other modes switch protocol on the running interface.
    const bool restart = mode != previousMode ||
                         (protocolName != previousProtocol && previousMode == REMOTE_COMM_TYPES.at(5));
    if (restart) {
        dispatcher->stop(false);
        QHash<QString, QString> parameters = unit->createServerParameters();
        if (dispatcher->initializeCommInterface(qMax(0, protocol), &parameters)) {
            dispatcher->start();
            qInfo("Remote interface %s (%s) open", VN_CSTR(mode), VN_CSTR(REMOTE_PROTOCOL.value(qMax(0, protocol))));
            return COMMS_OPENED;
        }
        dispatcher->stop(false);
        unit->setAttribute(VNModel::COMMS_MODE, REMOTE_COMM_TYPES.at(1));
        qWarning("Unable to open the remote interface %s; the unit stays local", VN_CSTR(mode));
        return COMMS_OPEN_FAILED;
    }
    return dispatcher->changeProtocol(protocol) ? COMMS_PROTOCOL_SET : COMMS_PROTOCOL_FAILED;
}

} // namespace VNStartup
