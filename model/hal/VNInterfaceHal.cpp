#include "VNInterfaceHal.h"

#include "VNCommsHal.h"
#include "VNInterface.h"
#include "VNUTFCodec.h"

#include <cmath>
#include <limits>

namespace VNModel {

VNInterfaceHal::VNInterfaceHal(QObject* parent, VNInterface* interface)
    : VNSignalHal(parent, SIGNAL_HAL_INTERFACE)
{
    if (interface)
        setObjectName(interface->objectName());
    registerHal();
    setInterface(interface);
}

VNInterfaceHal::~VNInterfaceHal() = default;

void VNInterfaceHal::setInterface(VNInterface* interface)
{
    if (m_interface == interface)
        return;
    // The old interface's lines are no longer ours: a reply from the
    // instrument that was behind it must not reach this HAL's parser.
    if (m_interface)
        disconnect(m_interface.data(), &VNInterface::onRead, this, &VNInterfaceHal::onPacketAvailable);
    m_interface = interface;
    if (interface)
        connect(interface, &VNInterface::onRead, this, &VNInterfaceHal::onPacketAvailable,
                Qt::UniqueConnection);
}

VNInterface* VNInterfaceHal::getInterface()
{
    return m_interface;
}

VNAbstractInterface* VNInterfaceHal::transport() const
{
    return m_interface ? m_interface->interface() : nullptr;
}

bool VNInterfaceHal::isActive()
{
    VNAbstractInterface* t = transport();
    return t && t->isOpen();
}

int VNInterfaceHal::replyLineCount(const QString& key, const QByteArray& terminator)
{
    int lines = 1;
    if (terminator.isEmpty())
        return lines;
    const QByteArray bytes = VNUTFCodec::toBytes(key);
    for (qsizetype at = bytes.indexOf(terminator, 1); at >= 1; at = bytes.indexOf(terminator, at + terminator.size()))
        ++lines;
    return lines;
}

bool VNInterfaceHal::query(const QString& key)
{
    VNAbstractInterface* t = transport();
    if (!t)
        return false;
    return t->requestQuery(key, this, replyLineCount(key, t->eol()));
}

double VNInterfaceHal::getValue(const QString& key, SignalHalFormat_t)
{
    query(key);
    return std::numeric_limits<double>::quiet_NaN();
}

bool VNInterfaceHal::setValue(const QString& key, double value, SignalHalFormat_t format)
{
    return setValueString(key, QString::number(value, 'f', 6), format);
}

QString VNInterfaceHal::getValueString(const QString& key, SignalHalFormat_t)
{
    query(key);
    return QString();
}

bool VNInterfaceHal::setValueString(const QString& key, const QString& text, SignalHalFormat_t)
{
    // True when the bytes went out on an open transport: a signal takes
    // false for a refused write and goes back to its old value.
    VNAbstractInterface* t = transport();
    if (!t)
        return false;
    const QByteArray bytes = VNUTFCodec::toBytes(key + text);
    return t->writeBuffer(bytes.constData(), int(bytes.size()));
}

bool VNInterfaceHal::compare(VNSignalHal* other)
{
    auto* hal = qobject_cast<VNInterfaceHal*>(other);
    return hal && hal->m_interface == m_interface;
}

void VNInterfaceHal::QueryResult(QByteArray* reply)
{
    if (!reply)
        return;
    const qsizetype zero = reply->indexOf('\0');
    const QString text = VNUTFCodec::fromBytes(zero < 0 ? *reply : reply->left(zero));
    // The transport's thread delivers the reply; the values hear it in the
    // HAL's thread.
    QMetaObject::invokeMethod(this, [this, text] {
        QString copy = text;
        emit received(copy);
    });
}

// Nothing in this system queues values for unasked packets; replies reach
// the values through QueryResult.
void VNInterfaceHal::onPacketAvailable(QByteArray) {}

VNInterfaceHal* VNInterfaceHal::getHal(VNInterface* interface)
{
    for (VNSignalHal* hal : registeredHals()) {
        auto* ih = qobject_cast<VNInterfaceHal*>(hal);
        if (ih && ih->m_interface == interface)
            return ih;
    }
    return nullptr;
}

} // namespace VNModel
