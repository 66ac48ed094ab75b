/*
 * Default parser behaviour: any command gets a null reply.
 */
#include "VNRemoteMessage.h"

namespace VNModel {

QString VNRemoteMessage::parse(const QString&, int)
{
    return QString();
}

} // namespace VNModel
