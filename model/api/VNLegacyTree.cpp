/*
 * Builds the command tree in which a command's letter, and for "R" and "U" the text after it,
 * leads to a leaf with one VNLegacyMessage member function per unit family. The first getInstance
 * call creates the tree through createCmdTree, which fills in the letters and then hangs the read
 * and unlock subtrees under the root; later calls return the same tree. Leaves hold member
 * pointers and no message object, so one tree can serve many messages. A null handler marks a
 * command that the family does not have, so a caller must test the pointer before using it.
 */
#include "VNLegacyTree.h"

#include "VNLegacyMessage.h"

namespace VNModel {

// These texts become leaf names when the tree is built. getInstance must therefore not run from a
// static initialiser in another source file, where they might not be constructed yet.
const QString LEGACY_LOCK_CODE = QStringLiteral("0");
const QString LEGACY_UNLOCK_CODE = QStringLiteral("1");
const QString LEGACY_SERVICE_CODE = QStringLiteral("8063");

VNLegacyTree* VNLegacyTree::m_instance = nullptr;

VNLegacyNode::VNLegacyNode(const QString& name, VNLegacyNode* parent) : m_name(name), m_parent(parent) {}

VNLegacyNode::~VNLegacyNode() = default;

// The child is filed under the name it has now, so changing m_name later would not move it. Its
// m_parent is not set here; it must have been given to the constructor.
void VNLegacyNode::appendChild(VNLegacyNode* child)
{
    if (child)
        m_children.insert(child->m_name, child);
}

namespace {

using M = VNLegacyMessage;
using H = VNLegacyLeaf::Handler;

// Both links are made here: the constructor sets the way up to parent, appendChild the way down.
// The handler order is temperature controller, magnet supply, shim supply, and the tables below
// rely on it.
void leaf(VNLegacyNode* parent, const QString& name, H tc, H psu, H spsu)
{
    auto* l = new VNLegacyLeaf(name, parent);
    l->m_tcHandler = tc;
    l->m_psuHandler = psu;
    l->m_spsuHandler = spsu;
    parent->appendChild(l);
}

} // namespace

VNLegacyTree::VNLegacyTree() : m_root(createCmdTree()) {}

VNLegacyTree* VNLegacyTree::getInstance()
{
    if (!m_instance)
        m_instance = new VNLegacyTree;
    return m_instance;
}

// Each call builds a new, separate tree; the shared one comes from getInstance.
VNLegacyNode* VNLegacyTree::createCmdTree()
{
    auto* root = new VNLegacyNode(QStringLiteral("ROOT"), nullptr);
    const auto L = [root](const char* name, H tc, H psu, H spsu) { leaf(root, QLatin1String(name), tc, psu, spsu); };
    L("A", &M::setAutoSetting, &M::psu_setActivity, nullptr);
    L("C", &M::setCommandStatus, &M::setCommandStatus, &M::setCommandStatus);
    L("D", &M::setLoopDParam, nullptr, nullptr);
    L("E", &M::setDrovaneMode, nullptr, nullptr);
    L("F", nullptr, nullptr, &M::spsu_setDummyAction);
    L("G", &M::setSignalPercentOpen, nullptr, nullptr);
    L("H", &M::setHeaterSensors, &M::psu_setSwitchHeater, &M::spsu_setMainSwitchAndDumpStatus);
    L("I", &M::setLoopIParam, &M::psu_setTargetCurrent, &M::spsu_setShimTargetCurrent);
    // A letter does not have one meaning for all families: for the shim supply "J", "S" and "T"
    // lead to get handlers, while "J" and "T" set values in the other two columns.
    L("J", &M::setShieldFlow, &M::psu_setTargetField, &M::spsu_getShimCurrent);
    L("K", &M::setSampleFlow, nullptr, nullptr);
    L("L", &M::setLoopPIDMode, nullptr, &M::spsu_setShimPersistentCurrent);
    L("M", &M::setHtrVoltageLimit, &M::setMagnetMode, &M::spsu_setMode);
    L("O", &M::setVoltageSignal, nullptr, nullptr);
    L("P", &M::setLoopPParam, &M::setMagnetSetPolarity, &M::spsu_setChannelPointer);
    L("Q", &M::setCommsOptions, &M::setCommsOptions, &M::setCommsOptions);
    L("S", nullptr, &M::psu_setRampRateCurrent, &M::spsu_getStackedShims);
    L("T", &M::setLoopSetPoint, &M::psu_setRampRateField, &M::spsu_getDummyState);
    L("V", &M::getFirmwareVersion, &M::getFirmwareVersion, &M::getFirmwareVersion);
    L("W", nullptr, nullptr, &M::spsu_setDummyAction);
    L("X", &M::getSysExamination, &M::psu_getSysExamination, &M::spsu_getSysExamination);
    L("!", &M::setDaxBusAddress, &M::setDaxBusAddress, &M::setDaxBusAddress);
    // Names are case-sensitive keys, so this "o" is a different command from the "O" above.
    L("o", &M::getVolveScale, nullptr, nullptr);
    // Passing root only sets the subtree's parent; without appendChild no lookup from the root
    // would reach it.
    root->appendChild(createReadTree(root));
    root->appendChild(createUnlockSysCmdTree(root));
    return root;
}

VNLegacyNode* VNLegacyTree::createReadTree(VNLegacyNode* parent)
{
    auto* r = new VNLegacyNode(QStringLiteral("R"), parent);
    // The key is the number in plain decimal, compared as whole text: "1" and "10" are separate
    // leaves, and "01" finds none.
    const auto L = [r](int index, H tc, H psu, H spsu) { leaf(r, QString::number(index), tc, psu, spsu); };
    L(0, &M::getLoopSetPoint, &M::psu_getCurrentSignal, &M::spsu_getCurrentSignal);
    L(1, &M::getTempSensors, &M::psu_getVoltageSignal, &M::spsu_getVoltageSignal);
    L(2, &M::getTempSensors, &M::psu_getCurrentSignal, &M::spsu_getCurrentSignal);
    L(3, &M::getTempSensors, nullptr, &M::spsu_getDummyInt);
    L(4, nullptr, &M::psu_getCurrentSignal, &M::spsu_getSetPointCurrent);
    L(5, &M::getHeaterPercent, &M::psu_getSetPointCurrent, &M::spsu_getLeadRate);
    L(6, &M::getVoltageSignal, &M::psu_getRampRateCurrent, &M::spsu_getRampRateCurrent);
    L(7, &M::getSignalPercentOpen, &M::psu_getTeslaSignal, &M::spsu_getTripCurrent);
    L(8, &M::getLoopPParam, &M::psu_getSetPointTesla, &M::spsu_getDummyValue);
    L(9, &M::getLoopIParam, &M::psu_getRampRateTesla, &M::spsu_getDummyInt);
    L(10, &M::getLoopDParam, &M::getLoopSensors, &M::spsu_getDummyValue);
    L(11, &M::getN2Level, &M::getN2Level, &M::spsu_getDummyValue);
    L(12, &M::getHeLevel, &M::getHeLevel, &M::spsu_getDummyValue);
    L(13, &M::getSignalPercentOpen, &M::getSignalPercentOpen, &M::spsu_getDummyValue);
    L(14, nullptr, &M::psu_getCurrentSignal, &M::spsu_getDummyInt);
    L(15, nullptr, &M::psu_getVoltageLimit, &M::spsu_getDummyInt);
    // From here on the shim supply has no reads, and the temperature controller only 18 and 19.
    L(16, nullptr, &M::psu_getPersistentCurrent, nullptr);
    L(17, nullptr, &M::psu_getTripCurrent, nullptr);
    L(18, &M::getShieldFlow, &M::psu_getPersistentField, nullptr);
    L(19, &M::getSampleFlow, &M::psu_getTripField, nullptr);
    L(20, nullptr, &M::psu_getSwitchHeaterCurrent, nullptr);
    L(21, nullptr, &M::psu_getNegCurrentLimit, nullptr);
    L(22, nullptr, &M::psu_getCurrentLimit, nullptr);
    L(23, nullptr, &M::psu_getLeadResistance, nullptr);
    L(24, nullptr, &M::psu_getInductance, nullptr);
    return r;
}

// The code typed after "U" is itself the leaf's name, so checking a code is a plain lookup and an
// unlisted one finds no leaf. A listed code may still have no handler for a family, as the service
// code has none for the magnet supply.
VNLegacyNode* VNLegacyTree::createUnlockSysCmdTree(VNLegacyNode* parent)
{
    auto* u = new VNLegacyNode(QStringLiteral("U"), parent);
    leaf(u, LEGACY_LOCK_CODE, &M::setLocked, &M::setLocked, &M::setLocked);
    leaf(u, LEGACY_UNLOCK_CODE, &M::setUnlocked, &M::setUnlocked, &M::setUnlocked);
    leaf(u, QStringLiteral("5817"), nullptr, nullptr, &M::spsu_setDummyAction);
    leaf(u, QStringLiteral("6039"), nullptr, nullptr, &M::spsu_setDummyAction);
    leaf(u, LEGACY_SERVICE_CODE, &M::setUnlockedService, nullptr, &M::setUnlockedService);
    return u;
}

} // namespace VNModel
