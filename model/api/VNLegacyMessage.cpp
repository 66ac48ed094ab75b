/*
 * Answers the text commands of the legacy protocol. parse cuts a command into tokens and walks the
 * command tree with parseNoun; at a leaf, processLeafNode picks the handler for the unit's type
 * and builds the reply from its result. Handlers share the selected device, the control loop and
 * the lock state, which outlast a command, so a selection must come before the commands that
 * depend on it. The helpers at the end read and write signals and attributes on that selection.
 */
#include "VNLegacyMessage.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNHeaterController.h"
#include "VNLegacyTree.h"
#include "VNReplyFormat.h"
#include "VNSignalReading.h"
#include "VNTemperatureSensor.h"
#include "VNUTFCodec.h"

#include <QHash>
#include <QPair>
#include <cmath>
#include <exception>

namespace VNModel {

namespace {

const QString DEFAULT_SENSOR = QStringLiteral("MB1.T1");

} // namespace

// Handlers return these two texts as results, and processLeafNode compares against them; any other
// text is taken as data for the reply.
const QString VNLegacyMessage::VALID = QStringLiteral("VALID");
const QString VNLegacyMessage::REFUSED = QStringLiteral("?");

// m_currentNode is initialised from m_tree, so the class has to declare m_tree first.
VNLegacyMessage::VNLegacyMessage(QObject* parent)
    : VNRemoteMessage(parent),
      m_sensorUid(DEFAULT_SENSOR),
      m_tree(VNLegacyTree::getInstance()),
      m_currentNode(m_tree->root())
{
    // Without this sensor the parser starts with no loop, and loop commands are refused until a
    // sensor with one is taken.
    if (auto* sensor = dynamic_cast<VNTemperatureSensor*>(VNAbstractDevice::getDevice(nullptr, DEFAULT_SENSOR)))
        m_controlLoop = sensor->getControlLoop();
}

VNLegacyMessage::~VNLegacyMessage() = default;

QString VNLegacyMessage::parse(const QString& text, int access)
{
    MutexTryLocker locker(&m_mutex, this, MutexTryLocker::DefaultTimeout);
    if (access < 2)
        return QString();
    // A command is not parsed beside another of this parser (in another
    // thread): refused as the protocol refuses a command it cannot take.
    if (!locker.isLocked())
        return REFUSED + text;
    m_legacyReply.clear();
    if (text.isEmpty())
        return m_legacyReply;
    try {
        // The walk starts afresh each time, so a command that failed halfway leaves nothing behind
        // for the next.
        m_tree = VNLegacyTree::getInstance();
        m_currentNode = m_tree->root();
        m_tokens.clear();
        m_tokenIndex = 0;
        // Counts the characters already cut off. "R1" gives the tokens "R" and "1"; "$R1" gives
        // "$", "R" and "1", with the walk starting at "R".
        int taken = 1;
        m_tokens << text.left(1);
        if (text.at(0) == QLatin1Char('$')) {
            if (text.size() > 1)
                m_tokens << text.mid(1, 1);
            taken = 2;
            m_tokenIndex = 1;
        }
        // Added even when empty, so a one-letter command still has an argument token.
        m_tokens << text.mid(taken);
        while (m_tokenIndex < m_tokens.size()) {
            const bool more = parseNoun(m_tokens.at(m_tokenIndex));
            ++m_tokenIndex;
            if (!more)
                break;
        }
        // A leading "$" asks for silence: the command has run, but its reply is dropped, even a
        // refusal.
        if (text.at(0) == QLatin1Char('$'))
            m_legacyReply.clear();
        return m_legacyReply;
    } catch (const std::exception&) {
    } catch (...) {
    }
    VN_DEBUG(DBG_ERROR, "Error parsing legacy message %s", qPrintable(text));
    return REFUSED;
}

// Takes one step down the tree. False ends the walk with the refusal already in m_legacyReply; an
// inner node returns true so that parse goes on with the next token.
bool VNLegacyMessage::parseNoun(const QString& token)
{
    VNLegacyNode* next = m_currentNode ? m_currentNode->child(token) : nullptr;
    if (!next) {
        m_legacyReply = REFUSED + joinedTokens();
        return false;
    }
    m_currentNode = next;
    if (!next->isLeaf())
        return true;
    return processLeafNode(static_cast<VNLegacyLeaf*>(next));
}

bool VNLegacyMessage::processLeafNode(VNLegacyLeaf* leaf)
{
    // The argument is the token after the leaf. When the leaf was matched by the last token, that
    // token is also the argument: a leaf "1" under "R" gets "1".
    if (m_tokenIndex + 1 < m_tokens.size())
        ++m_tokenIndex;
    const QString argument = m_tokens.at(m_tokenIndex);
    VNLegacyLeaf::Handler handler;
    // Every type other than the magnet and shim supplies uses the temperature handler, the gas jet
    // included.
    switch (VNDataManager::getInstance()->getUnitType()) {
    case VNAbstractUnit::UNIT_MAGNET:
        handler = leaf->m_psuHandler;
        break;
    case VNAbstractUnit::UNIT_SHIM_SUPPLY:
        handler = leaf->m_spsuHandler;
        break;
    default:
        handler = leaf->m_tcHandler;
        break;
    }
    // A leaf may have no handler for this type of unit; calling an empty member pointer would be
    // undefined.
    if (!handler) {
        m_legacyReply = REFUSED + joinedTokens();
        return false;
    }
    const QString result = (this->*handler)(argument);
    // The first token leads the reply: "R" with the result "1.234" answers "R1.234". "V" sends its
    // text bare, and an accepted "Q" sends nothing.
    const QString first = m_tokens.value(0);
    if (result == REFUSED)
        m_legacyReply = REFUSED + joinedTokens();
    else if (result == VALID)
        m_legacyReply = first == QLatin1String("Q") ? QString() : joinedTokens();
    else if (first == QLatin1String("V"))
        m_legacyReply = result;
    else
        m_legacyReply = first + result;
    m_currentNode = leaf->m_parent;
    return true;
}

// ---- Parser state ------------------------------------------------------------------

QString VNLegacyMessage::setCommandStatus(const QString& arg)
{
    VNDataManager* unit = VNDataManager::getInstance();
    // Only "2" locks; any other argument, even an empty one, unlocks.
    const bool lock = arg == QLatin1String("2");
    unit->setAttribute(COMMS_LOCK, lock ? QStringLiteral("ON") : QStringLiteral("OFF"));
    emit unit->screenLock(lock);
    // Remembers that this session set the lock, so that resetSession releases that lock and leaves
    // one made elsewhere alone.
    m_panelLocked = lock;
    // Neither VALID nor REFUSED, so the reply is the first token alone.
    return QString();
}

void VNLegacyMessage::resetSession()
{
    m_lockState = 0;
    if (m_panelLocked)
        setCommandStatus(QStringLiteral("0"));
}

// Chooses the decimals kept in m_decimals: 0 selects 3, while 4 and 6 select 4. Option 2 is
// accepted and changes nothing.
QString VNLegacyMessage::setCommsOptions(const QString& arg)
{
    bool ok = false;
    const int n = arg.toInt(&ok, 10);
    if (!ok)
        return REFUSED;
    switch (n) {
    case 0:
        m_decimals = 3;
        return VALID;
    case 2:
        return VALID;
    case 4:
    case 6:
        m_decimals = 4;
        return VALID;
    default:
        return REFUSED;
    }
}

QString VNLegacyMessage::setLocked(const QString&)
{
    m_lockState = 0;
    return VALID;
}

QString VNLegacyMessage::setUnlocked(const QString&)
{
    m_lockState = 1;
    return VALID;
}

QString VNLegacyMessage::setUnlockedService(const QString&)
{
    m_lockState = 2;
    return VALID;
}

QString VNLegacyMessage::setDaxBusAddress(const QString& arg)
{
    // Needs exactly the state left by setUnlocked; the service state 2 is refused like the locked
    // one.
    if (m_lockState != 1)
        return REFUSED;
    if (VNDataManager::getInstance()->setAttribute(COMMS_DAXBUS_ADDR, arg) < 0)
        return REFUSED;
    VN_DEBUG(DBG_GENERIC, "[Legacy] Unlocked set");
    return VALID;
}

QString VNLegacyMessage::getFirmwareVersion(const QString&)
{
    // The older instruments' identification texts; the blanks are part of them.
    switch (VNDataManager::getInstance()->getUnitType()) {
    case VNAbstractUnit::UNIT_TEMPERATURE:
        return QStringLiteral("ZRV503 Version  ") + versionNumber;
    case VNAbstractUnit::UNIT_MAGNET:
        return QStringLiteral("KWD    Version  ") + versionNumber;
    case VNAbstractUnit::UNIT_GAS_JET:
        return QStringLiteral("JET    Version  ") + versionNumber;
    case VNAbstractUnit::UNIT_SHIM_SUPPLY:
        return QStringLiteral("GDL10   Version ") + versionNumber;
    default:
        return QStringLiteral(" N/A");
    }
}

// ---- Shared handler context ----------------------------------------------------------

int VNLegacyMessage::integerArgument(const QString& text)
{
    // Text such as "1.5" or "x" gives 0, so a caller cannot tell it from a real 0 and has to make
    // 0 a harmless choice.
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

// A loop without a sensor counts as no loop, so the loop commands refuse it.
VNControlLoopCfg* VNLegacyMessage::getControlLoop() const
{
    VNControlLoopCfg* loop = m_controlLoop.data();
    return loop && loop->getSensor() ? loop : nullptr;
}

void VNLegacyMessage::selectDevice(const QString& uid)
{
    m_device = VNAbstractDevice::getDevice(nullptr, uid);
}

void VNLegacyMessage::selectSensor(const QString& number)
{
    static const QStringList sensors = {DEFAULT_SENSOR, QStringLiteral("DB6.T1"), QStringLiteral("DB7.T1")};
    // Cleared first, so that a bad number leaves no device selected instead of the previous one,
    // and later readings are refused. "2" selects DB6.T1; "0" and "4" select nothing.
    m_device = nullptr;
    bool ok = false;
    const int n = number.toInt(&ok, 10);
    if (ok && n >= 1 && n <= 3)
        selectDevice(sensors.at(n - 1));
}

// Follows the current device: if that is not a temperature sensor, the loop is cleared as well.
void VNLegacyMessage::takeLoopOfCurrentDevice()
{
    auto* sensor = dynamic_cast<VNTemperatureSensor*>(m_device.data());
    m_controlLoop = sensor ? sensor->getControlLoop() : nullptr;
}

QString VNLegacyMessage::signalText(const QString& name, const QString& spec)
{
    VNAbstractDevice* device = m_device.data();
    if (!device)
        return REFUSED;
    VNAbstractSignal* signal = device->getSignalByName(name);
    // No reading (none yet, or a missing one) has no number to answer.
    if (!signal || !hasReading(signal) || std::isnan(signal->getValue()))
        return REFUSED;
    // The reply format: the signal's own with a fixed number of decimals.
    VNFormat* format = replyFormat(signal->getFormat(), spec);
    return VNUTFCodec::fromBytes(VNUTFCodec::toBytes(signal->toString(format)));
}

QString VNLegacyMessage::getSignal(const QString& name)
{
    return signalText(name, QStringLiteral("#f3"));
}

QString VNLegacyMessage::getMagnetSignal(const QString& name)
{
    return signalText(name, QStringLiteral("#f4"));
}

QString VNLegacyMessage::getDeviceAttribute(const QString& name)
{
    if (!m_device)
        return REFUSED;
    // REFUSED is passed as the default, so a missing attribute turns into a refusal without a
    // separate test.
    return m_device->getAttribute(name, nullptr, REFUSED);
}

QString VNLegacyMessage::getLoopAttribute(const QString& name)
{
    if (!getControlLoop())
        return REFUSED;
    return getControlLoop()->getAttribute(name, nullptr, REFUSED);
}

QString VNLegacyMessage::setAttributeOn(VNAbstractDevice* target, const QString& name, const QString& value)
{
    if (!target)
        return REFUSED;
    // A positive result is followed by a save, zero is accepted without one, and a negative one is
    // a refusal. On success the value itself is returned, so the reply echoes it.
    const int result = target->setAttribute(name, value, false);
    if (result > 0)
        target->saveToFile();
    VNDataManager::getInstance()->refreshChannels();
    return result < 0 ? REFUSED : value;
}

QString VNLegacyMessage::setDeviceAttribute(const QString& name, const QString& value)
{
    return setAttributeOn(m_device.data(), name, value);
}

QString VNLegacyMessage::setLoopAttribute(const QString& name, const QString& value)
{
    return setAttributeOn(getControlLoop(), name, value);
}

// Accepts either the heater itself or a sensor, whose heater is then used. Null means neither led
// to a VNHeaterController.
VNAbstractDevice* VNLegacyMessage::getHeaterController()
{
    VNAbstractDevice* device = m_device.data();
    if (qobject_cast<VNHeaterController*>(device))
        return device;
    if (auto* sensor = dynamic_cast<VNTemperatureSensor*>(device))
        return qobject_cast<VNHeaterController*>(sensor->getHeater());
    return nullptr;
}

VNAbstractDevice* VNLegacyMessage::getTemperatureSensor()
{
    return dynamic_cast<VNTemperatureSensor*>(m_device.data());
}

// Reads the attribute that setCommandStatus writes, not m_panelLocked, so a lock made elsewhere
// shows too.
QString VNLegacyMessage::getCommandStatus()
{
    return VNDataManager::getInstance()->getAttribute(COMMS_LOCK) == QLatin1String("ON") ? QStringLiteral("C2")
                                                                                       : QStringLiteral("C1");
}

} // namespace VNModel
