// Shim power supply: construction, signals and attributes, requests and
// modes, the per-shim records, the automatic dump and the pulse timer. The
// sequences and the dump are in VNShimSequences.cpp.
#include "VNShimPsuGroup.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNSwitchController.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QTimerEvent>

#include <cmath>

namespace VNModel {

// These texts are the object names under which addShimProperties() looks up or creates the signals
// and files them in m_attributes, so a renamed one no longer matches an entry saved under the old
// name.
const QString SPSU_ACT_SHIM = QStringLiteral("Active Shim");
const QString SPSU_SEL_SHIM = QStringLiteral("Selected Shim");
const QString SPSU_ACT_MODE = QStringLiteral("Shim Mode");
const QString SPSU_REQ_MODE = QStringLiteral("Shim Mode Req");
const QString SPSU_REQ_GRP = QStringLiteral("Shim Group Req");
// Kept as text because it is spliced into the attribute definitions in addShimProperties().
const QString DEFAULT_SPSU_CURRENT_LIMIT = QStringLiteral("25.0");

namespace {

// Tolerance for doubles that carry discrete values, such as the magnet mode and the main switch
// state.
constexpr double kEps = 1e-11;

// A request value as an integer: not-a-number is "no value" (its own code).
int truncated(double value, int nanCode)
{
    // The test comes first because converting not-a-number to int is undefined. The conversion
    // drops the fraction towards zero: 12.9 gives 12 and -0.5 gives 0, so range checks made on the
    // result accept both.
    return std::isnan(value) ? nanCode : int(value);
}

} // namespace

// ---- Construction --------------------------------------------------------------------------

VNShimPsuGroup::VNShimPsuGroup(VNAbstractUnit* unit, const QString& uid, VNHalInterface* hal, const QString& file)
    : VNMagnetGroup(unit, uid, hal, file, -1, SPSU_GROUP_TOKEN, SPSU_GROUP_FLAG)
{
    construct();
    // The shim definitions reload attributes the file may have set.
    if (!file.isEmpty() && QFileInfo::exists(file))
        m_attributes.loadFromFile(file, false);
}

// Without a file there is nothing to reload, so the defaults set by construct() stand.
VNShimPsuGroup::VNShimPsuGroup(VNAbstractUnit* unit, MagnetAxis_t axis)
    : VNMagnetGroup(unit, axis, -1, SPSU_GROUP_TOKEN, SPSU_GROUP_FLAG)
{
    construct();
}

// Shared by both constructors. Virtual calls made while the base constructor runs do not reach
// this class, so the shim records and signals have to be set up here.
void VNShimPsuGroup::construct()
{
    // The records come first, when "current_limit" may not be defined yet. The last step therefore
    // hands the limit to the controllers again, once the attribute exists.
    rebuildShimConfig();
    // The new records are announced by the next tick, not from the constructor, where no receiver
    // can be connected yet.
    m_configPending = true;
    addShimProperties();
    onCurrentLimitChanged(shimCurrentLimit());
}

VNShimPsuGroup::~VNShimPsuGroup()
{
    // Stopped first, so that no tick arrives while the records are being torn down.
    m_pulseTimer.stop();
    qDeleteAll(m_configs);
    m_configs.clear();
    // A QObject must not be deleted directly while another thread may be delivering events to it.
    // Shims living in another thread are left to that thread's event loop.
    for (VNShim* shim : std::as_const(m_shims)) {
        if (shim->thread() == QThread::currentThread())
            delete shim;
        else
            shim->deleteLater();
    }
    m_shims.clear();
    // The screen records are separate copies made by emitShimConfigChanged(), so freeing them as
    // well as m_configs deletes nothing twice.
    qDeleteAll(m_screenConfig);
    m_screenConfig.clear();
}

VNAbstractDevice* VNShimPsuGroup::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                       const QString& type, const QString& file, const QString&)
{
    // An index above zero makes the UID from card, type and number: card "A", type "B" and index 2
    // give "A.B2". With index 0 the card name alone is the UID.
    const QString uid = index > 0 ? card + QLatin1Char('.') + type + QString::number(index) : card;
    return new VNShimPsuGroup(unit, uid, hal, file);
}

// addShimProperties() may already have run from construct(). It can be repeated because it reuses
// existing signals and makes unique connections.
void VNShimPsuGroup::initializeDefaultProperties()
{
    VNMagnetGroup::initializeDefaultProperties();
    addShimProperties();
}

void VNShimPsuGroup::configureSignals()
{
    VNMagnetGroup::configureSignals();
}

void VNShimPsuGroup::addShimProperties()
{
    // One row per signal: its definition, the remote keyword, the slot that follows it and the
    // member that remembers it. The name is a reference to a constant above, and the slot is text
    // because the string form of connect() takes it from a table.
    struct Def {
        const QString& name;
        const char* format;
        double min;
        double max;
        const char* keyword;
        const char* description;
        const char* slot;
        QPointer<VNAbstractSignal>* member;
    };
    const Def defs[] = {
        {SPSU_ACT_SHIM, "|RA", 0, 13, ":PSU:SIG:ASHM",
         "Numeric index (0..13) of the active shim. Zero means 'none', 13 means 'many shims'. Read only.",
         SLOT(onActiveShimSignalChanged(double)), &m_activeShimSignal},
        {SPSU_SEL_SHIM, "|A", 0, 12, ":PSU:SSHM",
         "Numeric index (0..12) of the selected shim (single shim to operate on). Zero means 'none'. 1 means "
         "DB1.S1 .. 12 means DB3.S4. Writable.",
         SLOT(onSelectedShimSignalChanged(double)), &m_selectedShimSignal},
        {SPSU_ACT_MODE, "|RA", 0, 11, ":PSU:SIG:ASEQ",
         "Numeric index (0..7) of current shim PSU mode (STBY|IDLE|ACTV|RAMP|CYCL|CLEAR|DUMP). Read only.",
         SLOT(onShimPsuModeSignalChanged(double)), &m_modeSignal},
        {SPSU_REQ_MODE, "|A", 0, 11, ":PSU:RSEQ",
         "Numeric index (0..7) the of the requested shim PSU mode. (STBY|IDLE|ACTV|RAMP|CYCL|CLEAR|DUMP). Writable.",
         SLOT(onShimPsuRequestedModeSignalChanged(double)), &m_requestedModeSignal},
        {SPSU_REQ_GRP, "|A", 0, 13, ":PSU:SGRP",
         "Numeric index (0..13) of the requested shim group (group to operate on). Zero means 'none'. 13 means "
         "'all groups'. Writable.",
         SLOT(onRequestedShimGroupSignalChanged(double)), &m_requestedGroupSignal},
    };
    // A signal that can be neither found nor created is skipped and its member stays null, which
    // is why the setters test the pointer before they write.
    for (const Def& d : defs) {
        VNAbstractSignal* s = ownSignal(this, d.name);
        if (!s)
            s = createSignal(d.name, QLatin1String(d.format), QStringLiteral("0"), true, QString());
        if (!s)
            continue;
        s->setRange(d.min, d.max);
        s->setItemDescription(QLatin1String(d.description));
        s->Continue();
        addExtraKey(s, d.keyword);
        *d.member = s;
        // The signal itself, not a plain value a saved file left under its name.
        if (m_attributes.getAttribute(s->objectName()) != s)
            m_attributes.add(s);
        // Direct, so the slot has run in the writer's thread by the time the write returns.
        // Unique, so a second pass through this method does not make the slot run twice per
        // change.
        connect(s, SIGNAL(onChange(double)), this, d.slot,
                Qt::ConnectionType(Qt::UniqueConnection | Qt::DirectConnection));
    }

    // "Shim PSU" is no item of the magnets' type list, which would refuse
    // it and leave the type empty: the shim supply keeps it as text.
    m_attributes.add(QStringLiteral("magnet_type(String|0)=") + SHIMPSU_TYPE, nullptr, true);
    // A remote supply ties the limit to its own ":PSU:CLIM" key, built from the device UID; a
    // local one holds a plain number. Both start from the same default.
    if (isRemote())
        m_attributes.add(QStringLiteral("current_limit(Float{0,630})<DEV:") + getDeviceUID() +
                             QStringLiteral(":PSU:CLIM>=") + DEFAULT_SPSU_CURRENT_LIMIT,
                         nullptr, true);
    else
        m_attributes.add(QStringLiteral("current_limit(Float|3{0,630})=") + DEFAULT_SPSU_CURRENT_LIMIT, nullptr,
                         true);
    // Later changes of the limit go straight on to the switch controllers.
    m_attributes.connectAttributeValue(MAGNET_PSU_CURRENT_LIMIT, this, SLOT(onCurrentLimitChanged(double)), true);
}

double VNShimPsuGroup::shimCurrentLimit()
{
    // Never beyond what a shim carries, whatever the file says.
    const double limit = m_attributes.floatValue(MAGNET_PSU_CURRENT_LIMIT, false, std::nan(""));
    // A value that is not finite is passed on unchanged, so that a missing limit stays
    // recognisable as NaN instead of turning into a real number of amperes.
    return std::isfinite(limit) ? std::min(limit, VNSwitchController::MaxShimCurrent) : limit;
}

void VNShimPsuGroup::onCurrentLimitChanged(double amperes)
{
    // Entries are null for shims without a controller, and become null when a controller is
    // destroyed, so each is tested before use.
    for (const QPointer<VNSwitchController>& c : std::as_const(m_controllers)) {
        if (c)
            c->limitTargetCurrent(amperes);
    }
}

bool VNShimPsuGroup::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "SPSU",
                           {QStringLiteral("DEV(Device){UID{PSU{RSEQ'Enter value 0 to 7'(ShimPsuRequestedMode):"
                                           "SGRP'Enter value 0 to 13'(RequestedShimGroup)}}}")});
}

bool VNShimPsuGroup::isRemoteGroup()
{
    // The unit's interface decides when there is a unit; the group's own flag is the fallback. The
    // tick and the automatic dump both use this answer to leave the sequences to the hardware.
    if (VNAbstractUnit* unit = getUnit())
        return unit->hasInterface();
    return isRemote();
}

// ---- The tick ----------------------------------------------------------------------------------

void VNShimPsuGroup::processGroupMode()
{
    // Reading and clearing the flag is one atomic step, so a rebuild that sets it again during the
    // announcement is picked up by the next tick. This tick ends here, without a sequence step or
    // the base class's work.
    if (m_configPending.exchange(false)) {
        emitShimConfigChanged();
        return;
    }
    // With a remote unit none of the shim sequences run here and just the base step below is
    // carried out.
    if (!isRemoteGroup()) {
        const double current = sig("Current");
        // The branch of the mode read here; a request that changes the mode
        // runs one step of it with the new mode.
        switch (getShimPsuMode()) {
        // The mode is read again after the request is evaluated, because the request may just have
        // left STBY. The output is clamped only if the supply is still in standby, holding, and
        // its current is within m_currentEpsilon of zero.
        case STBY:
            evaluateModeChangeRequest();
            if (getShimPsuMode() == STBY && std::fabs(sig("Mode") - ACT_HOLD) < kEps &&
                std::fabs(current) < m_currentEpsilon)
                setClamp();
            break;
        case IDLE:
            evaluateModeChangeRequest();
            break;
        case DUMP:
        case AUTO_DUMP:
            // Done before the request and the sequence step, so that both work with the current
            // the open shims carry now.
            updateAllShimsPersitentCurrent(current);
            evaluateModeChangeRequest();
            progressDumpSequence();
            break;
        // DUMP2 and AUTO_DUMP2 belong here and not with DUMP and AUTO_DUMP: these second dump
        // modes are stepped by progressShimSequence().
        case ACTV:
        case RAMP:
        case CYCL:
        case CLEAR:
        case LATCH:
        case DUMP2:
        case AUTO_DUMP2:
            updateAllShimsPersitentCurrent(current);
            evaluateModeChangeRequest();
            progressShimSequence(current);
            break;
        default:
            break;
        }
    }
    // Runs after the shim step, so the base class acts in the same tick on whatever that step has
    // set.
    VNMagnetGroup::processGroupMode();
}

// Runs in the tick and compares the stored request with the current mode. A request that cannot
// start yet is left stored and tried again at the next tick. The list and the stage are set before
// the mode, so a sequence starts from stage 0 with its own shims.
void VNShimPsuGroup::evaluateModeChangeRequest()
{
    const unsigned requested = m_requestedMode.load();
    switch (getShimPsuMode()) {
    case STBY:
    case IDLE:
        switch (requested) {
        case STBY:
        case IDLE:
        case ACTV:
            setShimPsuMode(VNShimPsuMode(requested));
            break;
        case RAMP:
        case CYCL:
        case CLEAR:
            // With RAMP requested and no group chosen, nothing changes and RAMP stays pending; it
            // starts at the first tick after a group arrives.
            if (getRequestedGroup() == GROUP_NONE)
                break;  // waits for a group
            buildListOfShimsToProcess(getRequestedGroup(), true);
            m_sequenceStage = 0;
            setShimPsuMode(VNShimPsuMode(requested));
            break;
        // LATCH works on one shim, so it needs a selected shim within SHIM_FIRST to SHIM_LAST and
        // otherwise stays pending, as the group sequences do without a group.
        case LATCH: {
            const VNShimId selected = getSelectedShim();
            if (selected < SHIM_FIRST || selected > SHIM_LAST)
                break;
            buildSingleShimListToProcess(selected);
            m_sequenceStage = 0;
            setShimPsuMode(LATCH);
            break;
        }
        case DUMP:
            m_dumpStage = 0;
            setShimPsuMode(DUMP);
            break;
        case NO_REQUEST:
            break;
        // Replacing the bad request with NO_REQUEST keeps the warning from being repeated at every
        // tick.
        default:
            VN_WARNING("Invalid requested mode value (%d) will be ignored.", int(requested));
            m_requestedMode = NO_REQUEST;
            break;
        }
        break;
    // While a sequence runs, DUMP is the one request acted on here. It restarts the dump from
    // stage 0.
    case ACTV:
    case RAMP:
    case CYCL:
    case CLEAR:
    case LATCH:
        // A stop is honoured by the sequence itself.
        if (requested == DUMP) {
            m_dumpStage = 0;
            setShimPsuMode(DUMP);
        }
        break;
    // In the dump modes no request is acted on; it stays stored until the mode has changed.
    default:
        break;
    }
}

// ---- Requests and reports --------------------------------------------------------------------

void VNShimPsuGroup::onRequestedShimGroupSignalChanged(double value)
{
    // A bad group clears the earlier choice, so a waiting sequence cannot start on an outdated
    // group. The slots for mode and selected shim keep their previous value instead. Not-a-number
    // passes both comparisons and is stored as 0, no group.
    if (value < 0 || value > GROUP_ALL) {
        VN_WARNING("Invalid shim group index (%d): ignored.", int(value));
        m_requestedGroup = GROUP_NONE;
        return;
    }
    m_requestedGroup = unsigned(truncated(value, 0));
}

// Stores the request and announces it; the mode itself changes when the tick next evaluates the
// request.
void VNShimPsuGroup::onShimPsuRequestedModeSignalChanged(double value)
{
    const int m = truncated(value, NO_REQUEST);
    if (m < 0 || m > int(DUMP)) {
        VN_WARNING("Bad value of ShimPsu Requested Mode: %d", m);
        return;
    }
    m_requestedMode = unsigned(m);
    emit ShimPsuRequestedModeChanged(VNShimPsuMode(m));
}

void VNShimPsuGroup::onSelectedShimSignalChanged(double value)
{
    // Not-a-number counts as 0, no shim. The check works on the truncated number, so 12.9 selects
    // shim 12 while 13 is refused and the old selection stays.
    const int s = truncated(value, 0);
    if (s < 0 || s > int(SHIM_LAST)) {
        VN_WARNING("Bad value of Selected Shim Index: %d", s);
        return;
    }
    m_selectedShim = unsigned(s);
    emit ShimPsuSelectedShimChanged(VNShimId(s));
}

// Announces the value but does not store it: m_activeShim is changed by setActiveShim(), which
// stores before it writes this signal.
void VNShimPsuGroup::onActiveShimSignalChanged(double value)
{
    const int a = truncated(value, 0);
    if (a < 0 || a > int(SHIM_MANY)) {
        VN_WARNING("Bad value of Active Shim Index: %d", a);
        return;
    }
    emit ShimPsuActiveShimChanged(VNShimId(a));
}

// As with the active shim, a write of the signal is announced but leaves m_mode alone;
// setShimPsuMode() is what changes the mode.
void VNShimPsuGroup::onShimPsuModeSignalChanged(double value)
{
    const int m = truncated(value, NO_REQUEST);
    if (m < 0 || m > int(AUTO_DUMP2)) {
        VN_WARNING("Bad value of ShimPsu Mode: %d", m);
        return;
    }
    emit ShimPsuModeChanged(VNShimPsuMode(m));
}

void VNShimPsuGroup::setShimPsuRequestedMode(VNShimPsuMode mode)
{
    // An unchanged request writes no signal, so nothing is announced twice. The atomic is set
    // before the signal is written, so the request holds even if the signal does not exist.
    if (m_requestedMode.load() == unsigned(mode))
        return;
    m_requestedMode = mode;
    if (m_requestedModeSignal)
        m_requestedModeSignal->setValue(double(mode), 0);
}

void VNShimPsuGroup::setSelectedShim(VNShimId id)
{
    if (m_selectedShim.load() == unsigned(id))
        return;
    m_selectedShim = id;
    if (m_selectedShimSignal)
        m_selectedShimSignal->setValue(double(id), 0);
}

void VNShimPsuGroup::setShimPsuMode(VNShimPsuMode mode)
{
    if (m_mode.load() == unsigned(mode))
        return;
    // Stored before the signals are written, so that slots called by those writes already read the
    // new mode.
    m_mode = mode;
    // Through the connections: the mode is announced, and a mode 0..7 also
    // counts as the served request.
    if (m_modeSignal)
        m_modeSignal->setValue(double(mode), 0);
    if (m_requestedModeSignal)
        m_requestedModeSignal->setValue(double(mode), 0);
}

// Changing to SHIM_NONE also empties the process list, which the tick uses too, so the caller must
// hold the group's lock. If the active shim is already SHIM_NONE the call returns early and leaves
// the list alone.
void VNShimPsuGroup::setActiveShim(VNShimId id)
{
    if (m_activeShim.load() == unsigned(id))
        return;
    m_activeShim = id;
    if (id == SHIM_NONE)
        m_processList.clear();
    if (m_activeShimSignal)
        m_activeShimSignal->setValue(double(id), 0);
}

// ---- Automatic dump ------------------------------------------------------------------------------

void VNShimPsuGroup::onMainMagnetSwitchHeaterStateChanged(double value)
{
    // Called as the main magnet's "Switch" publishes, under its lock: the
    // group's lock below is waited for once that is let go.
    if (MutexTryLocker::laterWithoutValueLocks(
            this, [value](VNShimPsuGroup* g) { g->onMainMagnetSwitchHeaterStateChanged(value); }))
        return;
    const bool open = value > kEps;
    // Recorded before the tests below, so the flag follows the switch even on a remote unit or
    // with the automatic dump disabled.
    mainSwitchOpen = open;
    if (isRemoteGroup() || !open)
        return;
    if (!autoDumpEnabled.load()) {
        VN_WARNING("SPSU: GroupZ switch is opening but Auto-dump is DISABLED! Magnet is in DANGER of being "
                   "quenched!");
        return;
    }
    // Never in the middle of a tick.
    QMutexLocker lock(&m_mutex);
    // A requested dump already under way is turned into its automatic counterpart with its stage
    // kept, so it goes on from where it is. From any other mode a new dump starts at stage 0 with
    // SHIM_MANY as the active shim.
    switch (getShimPsuMode()) {
    case AUTO_DUMP:
    case AUTO_DUMP2:
        break;
    case DUMP:
        setShimPsuMode(AUTO_DUMP);
        break;
    case DUMP2:
        setShimPsuMode(AUTO_DUMP2);
        break;
    default:
        setActiveShim(SHIM_MANY);
        m_dumpStage = 0;
        setShimPsuMode(AUTO_DUMP);
        break;
    }
}

// ---- Shim records ----------------------------------------------------------------------------------

void VNShimPsuGroup::rebuildShimConfig()
{
    QMutexLocker lock(&m_mutex);
    static const QString letter = SWITCH_CONTROLLER_FLAG;
    const QList<QPointer<VNAbstractDevice>> devices = getDeviceList(getUnit(), &letter);
    for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
        const VNShimId id = VNShimId(i);
        VNSwitchController* found = nullptr;
        // The search does not stop at the first match: if two controllers map to the same shim,
        // the later one in the list is used.
        for (const QPointer<VNAbstractDevice>& d : devices) {
            auto* c = qobject_cast<VNSwitchController*>(d.data());
            if (c && VNSwitchController::getShimIdFromDeviceIdentifier(c->getDeviceUID()) == id)
                found = c;
        }
        auto* config = new VNShimConfig(id);
        auto* shim = new VNShim(id);
        config->controller = found;
        if (found) {
            VNAttributes* a = found->getAttributes();
            // The lower bound of 0 keeps a negative number from becoming a huge unsigned group. It
            // also turns not-a-number into 0, because std::max returns its first argument when the
            // comparison fails.
            config->group = VNShimGroupId(unsigned(std::max(0.0, a->floatValue(SHIM_GROUP_IDX, false, 0))));
            // Without a sequence number the shim's own index is used, so unnumbered shims keep
            // their natural order within a group.
            config->sequenceNumber = qint32(a->floatValue(SHIM_SEQ_NUMBER, false, double(i)));
            config->closelyCoupled = a->floatValue(SHIM_CLOSE_COUPLED, false, 0) > 0;
            config->pulseTime = qint32(a->floatValue(SHIM_PULSE_TIME, false, 0));
        }
        // Only a shim with both a controller and a group is wired to live values. The others keep
        // their record but get a target rate of 0.
        if (found && config->group != GROUP_NONE) {
            shim->m_demandedState = found->getDemandedState();
            shim->m_actualState = found->getActualState();
            connect(found, &VNSwitchController::SwHtrStateChanged, shim, &VNShim::onSwHtrStateChanged,
                    Qt::UniqueConnection);
            // The present value is copied before connecting, because the connection reports later
            // changes only. The connections end by themselves when the shim object is deleted at
            // the next rebuild.
            if (VNAbstractSignal* s = ownSignal(found, QStringLiteral("SetPoint"))) {
                shim->m_targetCurrent = s->getValue();
                connect(s, SIGNAL(onChange(double)), shim, SLOT(onTargetCurrentChanged(double)));
            }
            if (VNAbstractSignal* s = ownSignal(found, QStringLiteral("Target rate"))) {
                shim->m_targetRate = s->getValue();
                connect(s, SIGNAL(onChange(double)), shim, SLOT(onTargetRateChanged(double)));
            }
            if (VNAbstractSignal* s = ownSignal(found, QStringLiteral("Magnet Current"))) {
                // Unknown stays unknown (NaN): the sequences never open
                // the switch of such a shim.
                shim->m_persistentCurrent = s->getValue();
                // A current declared on the controller later must reach the
                // sequences too: the leads are brought to it before the
                // switch opens.
                connect(s, SIGNAL(onChange(double)), shim, SLOT(onPersistentCurrentChanged(double)));
            }
        } else {
            shim->m_targetRate = 0.0;
        }
        // Inserting into the hash replaces the pointer without freeing what it pointed to, so the
        // old record and the old shim are deleted explicitly.
        delete m_configs.value(i, nullptr);
        m_configs.insert(i, config);
        if (VNShim* old = m_shims.value(i, nullptr)) {
            if (old->thread() == QThread::currentThread())
                delete old;
            else
                old->deleteLater();
        }
        m_shims.insert(i, shim);
        m_controllers.insert(i, found);
        if (found)
            found->limitTargetCurrent(shimCurrentLimit());
    }
}

void VNShimPsuGroup::onRebuildShimConfig()
{
    rebuildShimConfig();
    // Set after the rebuild, so the tick that sees the flag finds the new records.
    m_configPending = true;
    // The automatic dump depends on this connection to the Z group's switch, which initialise()
    // does not make. Being unique, it stays single however often the records are rebuilt.
    VNAbstractUnit* unit = getUnit();
    VNMagnetGroup* z = unit ? unit->getMagnetChannel(AXIS_Z) : nullptr;
    VNAbstractSignal* sw = z ? ownSignal(z, QStringLiteral("Switch")) : nullptr;
    if (!sw) {
        VN_WARNING("SPSU: Cannot get GroupZ switch heater state: auto-dump function will not work.");
        return;
    }
    connect(sw, SIGNAL(onChange(double)), this, SLOT(onMainMagnetSwitchHeaterStateChanged(double)),
            Qt::UniqueConnection);
}

void VNShimPsuGroup::initialise()
{
    rebuildShimConfig();
    m_configPending = true;
}

void VNShimPsuGroup::emitShimConfigChanged()
{
    QMap<int, VNShimConfig*> byKey;
    for (unsigned g = GROUP_FIRST; g <= GROUP_LAST; ++g) {
        for (unsigned j = SHIM_FIRST; j <= SHIM_LAST; ++j) {
            VNShimConfig* c = m_configs.value(j, nullptr);
            // The key sorts by group and then by sequence number: group 2, number 5 gives 205.
            // Shims outside the group range are left out. Two shims with the same group and number
            // share a key, and the one with the higher index takes the entry.
            if (c && c->group == g)
                byKey.insert(int(g) * 100 + c->sequenceNumber, c);
        }
    }
    qDeleteAll(m_screenConfig);
    m_screenConfig.clear();
    // Receivers get a pointer to m_screenConfig, so it holds copies that outlast a rebuild of
    // m_configs. They are valid until the next announcement or the destruction of the group.
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        auto* copy = new VNShimConfig(it.value()->shimId);
        copy->group = it.value()->group;
        copy->sequenceNumber = it.value()->sequenceNumber;
        copy->controller = it.value()->controller;
        m_screenConfig.insert(it.key(), copy);
    }
    emit ShimConfigChanged(&m_screenConfig);
}

void VNShimPsuGroup::updateAllShimsPersitentCurrent(double current)
{
    for (unsigned i = SHIM_FIRST; i <= SHIM_LAST; ++i) {
        VNShim* shim = m_shims.value(i, nullptr);
        // A shim follows the lead current only while its switch state is both demanded and
        // reached. With 12 A on the leads and just shim 3 in that state, shim 3 is recorded at 12
        // A and the others keep their last value.
        if (!shim || !isEnabled(VNShimId(i)) || !shim->m_demandedState.load() || !shim->m_actualState.load())
            continue;
        shim->m_persistentCurrent = current;
        // The controller's own signal is updated too, so it shows the same current as the shim
        // record.
        if (VNSwitchController* c = controller(VNShimId(i))) {
            if (VNAbstractSignal* s = ownSignal(c, QStringLiteral("Magnet Current"))) {
                s->Continue();
                s->updateValue(current);
            }
        }
    }
}

// ---- Pulse timer -----------------------------------------------------------------------------------

void VNShimPsuGroup::startPulseTimer(int ms)
{
    int first;
    // Under a second there is still one counted tick: 1 is reported after 100 ms and 0 a second
    // later.
    if (ms < 1000) {
        m_pulseCount = 1;
        first = 100;
    } else {
        m_pulseCount = ms / 1000;
        // A first interval below 100 ms is raised to 100, so 2000 ms ends after 2100 ms.
        first = std::max(100, ms % 1000);
    }
    m_pulseTimer.start(first, this);
}

void VNShimPsuGroup::timerEvent(QTimerEvent* event)
{
    // Timer events that are not from the running pulse timer belong to the base class, which has
    // timers of its own to serve through this handler.
    if (!event || m_pulseTimer.timerId() == 0 || event->timerId() != m_pulseTimer.timerId()) {
        VNMagnetGroup::timerEvent(event);
        return;
    }
    const int count = m_pulseCount.load();
    if (count >= 1) {
        emit SwHtrDelayTimerTicked(2, count);
        m_pulseCount = count - 1;
        // Started again with a full second, because the first interval was usually shorter.
        m_pulseTimer.start(1000, this);
        return;
    }
    // The closing 0 is sent once, when the count has run out, and tells receivers that the pulse
    // is over.
    emit SwHtrDelayTimerTicked(2, 0);
    m_pulseTimer.stop();
}

} // namespace VNModel
