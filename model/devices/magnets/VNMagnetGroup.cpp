// Magnet group: construction, signals and attributes, supplies and their
// arrangement, configuration slots, files. The ramp state machine, the
// switch heater, the protection and the pass are in VNMagnetGroupRamp.cpp
// and VNMagnetGroupPass.cpp.
#include "VNMagnetGroup.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNList.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QColor>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <cmath>

namespace VNModel {

const QString SERIES_MODE_TYPE = QStringLiteral("Series");
const QString PARALLEL_MODE_TYPE = QStringLiteral("Parallel");
const QString DEFAULT_PSU_TEMP_LIMIT = QStringLiteral("999.0");
const QString DEFAULT_PSU_LVL_LIMIT = QStringLiteral("0");
const QString DEFAULT_MAGNET_RUN_MODE = QStringLiteral("HOLD");
const QString VECT_ROT_TYPE = QStringLiteral("Vector Rotate");
const QString SHIMMED_TYPE = QStringLiteral("Shimmed Mag.");
const QString SHIMPSU_TYPE = QStringLiteral("Shim PSU");

const QStringList VNMagnetGroup::ms_Modes = {QStringLiteral("HOLD"), QStringLiteral("RTOZ"), QStringLiteral("RTOS"),
                                             QStringLiteral("RTOF"), QStringLiteral("CLMP"), QStringLiteral("CATCH"),
                                             QStringLiteral("QNCH"), QStringLiteral("SWON"), QStringLiteral("SWOF")};
const QStringList VNMagnetGroup::ms_modeTypes = {
    QStringLiteral("Hold"),    QStringLiteral("To Zero"),  QStringLiteral("To Set"),
    QStringLiteral("To Field"), QStringLiteral("Clamped"), QStringLiteral("Catching"),
    QStringLiteral("Quenched"), QStringLiteral("Sw On"),   QStringLiteral("Sw Off")};
const QStringList VNMagnetGroup::ms_outputConfigTypes = {QStringLiteral("Parallel"), QStringLiteral("Series"),
                                                         QStringLiteral("Matrix")};
const QStringList VNMagnetGroup::ms_shortOutputConfigTypes = {QStringLiteral("PARA"), QStringLiteral("SERS"),
                                                              QStringLiteral("MAT")};
const QStringList VNMagnetGroup::ms_configTypes = {QStringLiteral("Solenoid"), QStringLiteral("Split Pair"),
                                                   QStringLiteral("Vector Rotate"), QStringLiteral("Shimmed Mag.")};
const QStringList VNMagnetGroup::ms_displayModes = {QStringLiteral("Amp"), QStringLiteral("Tesla")};

namespace {

QMutex s_formatLock;

void makeList(const QString& name, const QStringList& items, const QString& shortName = QString(),
              const QStringList& shortItems = QStringList())
{
    QMutexLocker guard(&s_formatLock);
    if (VNFormat::getFormat(name, nullptr))
        return;
    VNFormat* list = VNFormat::createList(name, new QStringList(items));
    if (!shortName.isEmpty()) {
        VNFormat* shortList = VNFormat::getFormat(shortName, nullptr);
        if (!shortList)
            shortList = VNFormat::createList(shortName, new QStringList(shortItems));
        if (list && shortList)
            list->Link(shortList);
    }
}

void makeStateList(const QString& name, const QStringList& items, bool colours)
{
    QMutexLocker guard(&s_formatLock);
    if (VNFormat::getFormat(name, nullptr))
        return;
    VNList* list = VNList::addList(VT_STATE, name, QString(), new QStringList(items));
    if (list && colours) {
        list->addColor(0, QColor(QStringLiteral("#1c1c74")));
        list->addColor(1, QColor(QStringLiteral("#f79448")));
        list->addColor(2, QColor(QStringLiteral("yellow")));
        list->addColor(4, QColor(QStringLiteral("red")));
    }
}

QString numberText(double x)
{
    return QString::number(x, 'g', 6);
}

} // namespace

// ---- Axis names ---------------------------------------------------------------------------

const QStringList& VNMagnetGroup::getAxisNames()
{
    static const QStringList names = {G_NONE, QStringLiteral("X axis"), QStringLiteral("Y axis"),
                                      QStringLiteral("Z axis"), QStringLiteral("S axis")};
    return names;
}

const QStringList& VNMagnetGroup::getAxisUIDs()
{
    static const QStringList uids = {QStringLiteral("GRPN"), QStringLiteral("GRPX"), QStringLiteral("GRPY"),
                                     QStringLiteral("GRPZ"), QStringLiteral("GRPS")};
    return uids;
}

int VNMagnetGroup::getAxisIndex(const QString& text)
{
    const int i = int(getAxisNames().indexOf(text));
    if (i >= 0 && i <= 3)
        return i;
    return int(getAxisUIDs().indexOf(text));
}

// ---- Construction -------------------------------------------------------------------------------

VNMagnetGroup::VNMagnetGroup(VNAbstractUnit* unit, MagnetAxis_t axis, int index, const QString& typeWord,
                             const QString& flag)
    : VNAbstractDevice(unit, getAxisUIDs().value(int(axis), QStringLiteral("GRPN")), nullptr, index, typeWord, flag)
{
    m_axis = axis;
    m_fileName = getAxisNames().value(int(axis), G_NONE);
    m_rows.append(&m_firstRow);
    configure(QString());
    construct();
}

VNMagnetGroup::VNMagnetGroup(VNAbstractUnit* unit, const QString& uid, VNHalInterface* hal, const QString& file,
                             int index, const QString& typeWord, const QString& flag)
    : VNAbstractDevice(unit, uid, hal, index, typeWord, flag)
{
    const QString last = uid.mid(uid.lastIndexOf(QLatin1Char('.')) + 1);
    const int axis = getAxisIndex(last);
    m_axis = axis >= 0 ? MagnetAxis_t(axis) : AXIS_NONE;
    m_fileName = axis >= 0 ? getAxisNames()[axis] : last;
    if (isRemote() && unit)
        m_groupDir = unit->getDBDir();
    m_rows.append(&m_firstRow);
    configure(file);
    if (isRemote()) {
        loadRateLimits();
        setRemoteStatusPath(remoteKey(":PSU:STAT"));
    }
    construct();
}

void VNMagnetGroup::construct()
{
    // A heater left on in the file is switched off here; a remote group
    // leaves the remote instrument's heater and magnet as they are.
    if (!isRemote() && !getDeviceFile().isEmpty() && sig("Switch") > 0.5) {
        loadPersistentCurrent(true);
        setHeater(false);
    }
    configureSignals();
    if (VNAbstractSignal* s = sigPtr("Switch"))
        addSignal(s);
    if (VNAbstractSignal* s = sigPtr("Switch State"))
        addSignal(s);
    m_stopped = false;
}

VNMagnetGroup::~VNMagnetGroup()
{
    for (int i = 1; i < m_rows.size(); ++i)
        delete m_rows[i];
    m_rows.clear();
}

VNAbstractDevice* VNMagnetGroup::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                      const QString& type, const QString& file, const QString&)
{
    const QString uid = index > 0 ? card + QLatin1Char('.') + type + QString::number(index) : card;
    return new VNMagnetGroup(unit, uid, hal, file, index, MAGNET_GROUP_TOKEN, QStringLiteral("V"));
}

VNAbstractDevice* VNMagnetGroup::createRemoteMirror(VNAbstractUnit* unit, VNHalInterface* hal, const QString& uid,
                                                     const QString& file)
{
    if (!unit || !hal || !VNAbstractUnit::isValidRemoteUid(uid))
        return nullptr;
    if (uid.startsWith(QLatin1String("GRP"))) {
        if (getAxisIndex(uid) <= AXIS_NONE)
            return nullptr;
        return new VNMagnetGroup(unit, uid, hal, file, -1, MAGNET_GROUP_TOKEN, QStringLiteral("V"));
    }
    static const QString prefix = QStringLiteral("PSU.M");
    bool ok = false;
    const int index = uid.startsWith(prefix) ? uid.mid(prefix.size()).toInt(&ok) : 0;
    if (!ok || index <= 0)
        return nullptr;
    auto* psu = new VNMagnetPowerSupply(unit, QStringLiteral("PSU"), hal, index, file);
    psu->loadFinalizer();
    return psu;
}

void VNMagnetGroup::assembleRemoteMirrors(VNAbstractUnit* unit)
{
    if (!unit)
        return;
    const QList<QPointer<VNAbstractDevice>> devices = unit->getDevices();
    QList<VNMagnetGroup*> groups;
    for (const QPointer<VNAbstractDevice>& d : devices) {
        if (auto* g = qobject_cast<VNMagnetGroup*>(d.data()); g && g->isRemote())
            groups << g;
    }
    for (const QPointer<VNAbstractDevice>& d : devices) {
        auto* psu = qobject_cast<VNMagnetPowerSupply*>(d.data());
        if (!psu || !psu->isRemote())
            continue;
        const int axis = getAxisIndex(psu->getAttributes()->value(MAGNET_PSU_AXIS, G_NONE));
        for (VNMagnetGroup* g : std::as_const(groups)) {
            if (axis > AXIS_NONE && g->getAxis() == axis)
                g->addPSU(psu, int(psu->getAttributes()->floatValue(MAGNET_PSU_ROW, false, 0)));
        }
    }
}

VNAbstractSignal* VNMagnetGroup::ownSignal(VNAbstractDevice* device, const QString& name)
{
    // Only the device's own signals: the device look-up would go on to
    // signals of other devices that share the name.
    if (!device)
        return nullptr;
    for (const QPointer<VNAbstractSignal>& s : device->getSignalList(true)) {
        if (s && s->getName(NF_SIGNAL_NAME) == name)
            return s.data();
    }
    return nullptr;
}

QString VNMagnetGroup::remoteKey(const char* path)
{
    return isRemote() ? QStringLiteral("DEV:") + getDeviceUID() + QLatin1String(path) : QString();
}

void VNMagnetGroup::addExtraKey(VNAbstractSignal* s, const char* path)
{
    // Read only through a comms HAL; a local group keeps it for its peers.
    if (s)
        s->decodeHalCommands(QStringLiteral("<DEV:") + getDeviceUID() + QLatin1String(path) + QStringLiteral(">"), 0);
}

VNAbstractSignal* VNMagnetGroup::sigPtr(const char* name)
{
    const QString key = QLatin1String(name);
    if (VNAbstractSignal* s = m_signals.value(key).data())
        return s;
    for (const QPointer<VNAbstractSignal>& s : std::as_const(m_hiddenSignals)) {
        if (s && s->getName(NF_SIGNAL_NAME) == key)
            return s.data();
    }
    return nullptr;
}

double VNMagnetGroup::sig(const char* name, double fallback)
{
    VNAbstractSignal* s = sigPtr(name);
    return s ? s->getValue() : fallback;
}

QString VNMagnetGroup::fullName(const char* name)
{
    VNAbstractSignal* s = sigPtr(name);
    return s ? s->getUID(NF_FULL_NAME) : QStringLiteral("0");
}

// ---- Signals and attributes --------------------------------------------------------------------

void VNMagnetGroup::initializeDefaultProperties()
{
    makeStateList(QStringLiteral("KWD Disp Mode"), ms_displayModes, false);
    makeList(QStringLiteral("Polarity"), {QStringLiteral("Unipolar"), QStringLiteral("Bipolar")},
             QStringLiteral("ShortPolarity"), {QStringLiteral("OFF"), QStringLiteral("ON")});
    makeList(QStringLiteral("Magnet Type"), ms_configTypes);
    makeList(QStringLiteral("Arrangement"), ms_outputConfigTypes, QStringLiteral("ShortArrangement"),
             ms_shortOutputConfigTypes);

    const bool remote = isRemote();
    const QString dev = QStringLiteral("DEV:") + getDeviceUID();
    auto key = [this](const char* path) { return remoteKey(path); };
    auto extra = [this](VNAbstractSignal* s, const char* path) { addExtraKey(s, path); };

    VNAbstractSignal* mc = sigPtr("Magnet Current");
    if (!mc) {
        mc = createSignal(QStringLiteral("Magnet Current"), QStringLiteral("Amperes"), QStringLiteral("0.0"), true,
                          key(":PSU:SIG:PCUR"));
        extra(mc, ":PSU:SIG:PCUR");
    }
    VNAbstractSignal* sp = sigPtr("SetPoint");
    if (!sp) {
        sp = createSignal(QStringLiteral("SetPoint"), QStringLiteral("Amperes|RWA"), QStringLiteral("0.0"), true,
                          key(":PSU:SIG:CSET"));
        if (sp)
            sp->setRange(-630, 630);
    }
    VNAbstractSignal* rate = sigPtr("Target rate");
    if (!rate) {
        rate = createSignal(QStringLiteral("Target rate"), QStringLiteral("Amperes per minute|RWA"),
                            QStringLiteral("0.0"), true, key(":PSU:SIG:RCST"));
        extra(rate, ":PSU:SIG:RCST");
        if (rate)
            rate->setRange(0, 1200);
    }
    VNAbstractSignal* sw = sigPtr("Switch");
    if (!sw)
        sw = createSignal(QStringLiteral("Switch"), QStringLiteral("Switch"), QStringLiteral("0.0"), true,
                          key(":PSU:SIG:SWHN"));
    if (!sigPtr("Switch State"))
        createSignal(QStringLiteral("Switch State"), QStringLiteral("Switch"), QStringLiteral("0.0"), true, QString());
    if (sw)
        connect(sw, SIGNAL(onChange(double)), this, SLOT(changeHeaterMode(double)), Qt::DirectConnection);
    // A remote group's values are the remote instrument's present state:
    // loading them from the fetched file would write stale values back.
    for (VNAbstractSignal* s : {mc, sp, rate, sw}) {
        if (s && !remote && !m_attributes.getAttribute(s->objectName()))
            m_attributes.add(s);
    }

    const QString axisName = getAxisNames().value(int(m_axis), G_NONE);
    struct Def {
        const char* key;
        const char* local;   // format, or null: "key=default"
        const char* remote;  // format
        const char* path;    // null: no HAL key
        QString def;
        QString remoteDef;
    };
    const QList<Def> defs = {
        {"output_mode", "Arrangement|3", "Arrangement", ":PSU:OCNF", PARALLEL_MODE_TYPE, PARALLEL_MODE_TYPE},
        {"inductance", "Float|3{0,1000}", "Float64H{0,1000}", ":PSU:IND", QStringLiteral("0"), QStringLiteral("1")},
        {"magnet_type", "Magnet Type|0", "Magnet Type|0", nullptr, QStringLiteral("Solenoid"), QStringLiteral("Solenoid")},
        {"switch_intelligence", "Switch", "Switch", ":PSU:SWIN", QStringLiteral("OFF"), QStringLiteral("OFF")},
        {"catch_enable", "Switch", "Switch", ":PSU:CENA", QStringLiteral("OFF"), QStringLiteral("OFF")},
        {"heater_psu", nullptr, "String", ":PSU:SWPR", G_NONE, G_NONE},
        {"heater_current", "milliAmperes|3{0,125}", "milliAmperes{0,125}", ":PSU:SHTC", QStringLiteral("100.0"), QStringLiteral("100.0")},
        {"switch_resistance", "Ohms|3{0,10000}", "Ohms{0,10000}", ":PSU:SWR", QStringLiteral("0"), QStringLiteral("0")},
        {"heater_resistance", "Ohms|3{0,10000}", "Ohms{0,10000}", ":PSU:SWHR", QStringLiteral("0"), QStringLiteral("0")},
        {"lead_resistance", "Ohms|3{0,100}", "Ohms{0,100}", ":PSU:LEAD", QStringLiteral("0"), QStringLiteral("0")},
        {"voltage_transient_time", "Integer|3{0,60000}", "Integer{0,60000}", ":PSU:VTRT", QStringLiteral("0"), QStringLiteral("0")},
        {"power_mode", "Polarity|3", "Polarity", ":PSU:BIPL", QStringLiteral("Bipolar"), QStringLiteral("Bipolar")},
        {"voltage_limit", "Float|3{0,100}", "Float{0,100}", ":PSU:VLIM", QStringLiteral("10.00"), QStringLiteral("10.00")},
        {"current_limit", "Float|3{0,630}", "Float{0,630}", ":PSU:CLIM", QStringLiteral("10.0"), QStringLiteral("10.0")},
        {"switch_on_time", "Integer|3{0,1000000}", "Integer{0,1000000}", ":PSU:SWONT", QStringLiteral("0"), QStringLiteral("0")},
        {"switch_off_time", "Integer|3{0,1000000}", "Integer{0,1000000}", ":PSU:SWOFT", QStringLiteral("0"), QStringLiteral("0")},
        {"conversion_factor", "Float|3{0,1000}", "Float{0,1000}", ":PSU:ATOB", QStringLiteral("1.0"), QStringLiteral("1.0")},
        {"temperature_limit", "Float|3{0,999}", "Float{0,999}", ":PSU:TLIM", DEFAULT_PSU_TEMP_LIMIT, DEFAULT_PSU_TEMP_LIMIT},
        {"level_limit", "Float|3{0,100}", "Float{0,100}", ":PSU:LLIM", DEFAULT_PSU_LVL_LIMIT, DEFAULT_PSU_LVL_LIMIT},
        {"safety_sensor", "String|3", "String|3", ":PSU:SFTY", G_NONE, G_NONE},
        {"on_indicator", "String|3", "String|3", ":PSU:ONM", G_NONE, G_NONE},
        {"ramp_rate_file", nullptr, "String|0", nullptr, axisName + QStringLiteral("_rrlimits.cfg"), axisName + QStringLiteral("_rrlimits.cfg")},
        {"display_mode", "KWD Disp Mode", "KWD Disp Mode", ":PSU:UNIT", QStringLiteral("Amp"), QStringLiteral("Amp")},
        {"current_epsilon", "Amperes|3", "Amperes|3", ":PSU:CEPS", QStringLiteral("0.1"), QStringLiteral("0.1")},
        {"voltage_epsilon", "Volts|3", "Volts|3", ":PSU:VEPS", QStringLiteral("0.005"), QStringLiteral("0.005")},
    };
    for (const Def& d : defs) {
        QString line = QLatin1String(d.key);
        if (remote) {
            line += QStringLiteral("(") + QLatin1String(d.remote) + QStringLiteral(")");
            if (d.path)
                line += QStringLiteral("<") + dev + QLatin1String(d.path) + QStringLiteral(">");
            line += QStringLiteral("=") + d.remoteDef;
        } else {
            if (d.local)
                line += QStringLiteral("(") + QLatin1String(d.local) + QStringLiteral(")");
            line += QStringLiteral("=") + d.def;
        }
        m_attributes.add(line, nullptr, true);
    }
    m_attributes.setRange(MAGNET_PSU_CUR_EPSILON, 0.005, 1);
    m_attributes.setRange(MAGNET_PSU_VOL_EPSILON, 0.005, 0.5);

    m_switchOnTime = m_attributes.getAttribute(MAGNET_PSU_SWITCH_ON_TIME);
    m_switchOffTime = m_attributes.getAttribute(MAGNET_PSU_SWITCH_OFF_TIME);
    if (!remote) {
        m_inductance = m_attributes.getAttribute(MAGNET_PSU_INDUCTANCE);
        m_switchIntelligence = m_attributes.getAttribute(MAG_GRP_SW_INTEL);
        m_catchEnable = m_attributes.getAttribute(MAGNET_PSU_CATCH_ENA);
        m_leadResistance = m_attributes.getAttribute(MAGNET_PSU_LEAD_RESISTANCE);
    }

    m_attributes.connectAttributeValue(MAGNET_PSU_VOLT_TRANS_TIME, this, SLOT(transientTimeChanged(double)));
    m_attributes.connectAttribute(MAGNET_PSU_INDUCTANCE, this, SLOT(configureInductance(QString)));
    m_attributes.connectAttribute(MAGNET_PSU_CONVERSION_FACTOR, this, SLOT(configureConversionFactor(QString)));
    m_attributes.connectAttribute(MAG_GRP_OUTPUT_TYPE, this, SLOT(configureOutputType(QString)));
    m_attributes.connectAttribute(MAGNET_PSU_POWER_MODE, this, SLOT(configurePolarity(QString)));
    m_attributes.connectAttributeValue(MAGNET_PSU_VOLT_LIMIT, this, SLOT(configureVoltLimit(double)));
    m_attributes.connectAttributeValue(MAGNET_PSU_CURRENT_LIMIT, this, SLOT(configureCurrentLimit(double)));
    m_attributes.connectAttribute(MAGNET_PSU_HEATER, this, SLOT(configureHeaterPSU(QString)));
    m_attributes.connectAttributeValue(MAGNET_PSU_HEATER_CURRENT_LIMIT, this, SLOT(configureHeaterCurrent(double)));
    m_attributes.connectAttributeValue(MAGNET_PSU_TEMP_LIMIT, this, SLOT(configureSafetyLimit(double)));
    m_attributes.connectAttributeValue(MAGNET_PSU_LVL_LIMIT, this, SLOT(configureSafetyLimit(double)));
    m_attributes.connectAttribute(MAGNET_PSU_SAFETY_SENSOR, this, SLOT(configureSafety(QString)));
    m_attributes.connectAttribute(MAGNET_PSU_ON_OUTPUT, this, SLOT(configureMonitorOutput(QString)));
    m_attributes.connectAttributeValue(MAGNET_PSU_CATCH_ENA, this, SLOT(catchEnableChanged(double)));
    m_attributes.connectAttributeValue(MAGNET_PSU_CUR_EPSILON, this, SLOT(configureCurrentEpsilon(double)));
    m_attributes.connectAttributeValue(MAGNET_PSU_VOL_EPSILON, this, SLOT(configureVoltageEpsilon(double)));
}

void VNMagnetGroup::configureSignals()
{
    makeStateList(QStringLiteral("Ramp Mode"), ms_modeTypes, true);
    const bool remote = isRemote();
    const QString dev = QStringLiteral("DEV:") + getDeviceUID();
    auto extra = [this](VNAbstractSignal* s, const char* path) { addExtraKey(s, path); };
    if (!sigPtr("Magnet Field"))
        extra(createSignal(QStringLiteral("Magnet Field"), QStringLiteral("Tesla"), fullName("Magnet Current"), true,
                           QString()),
              ":PSU:SIG:PFLD");
    if (!sigPtr("FluxSetPoint")) {
        VNAbstractSignal* s =
            createSignal(QStringLiteral("FluxSetPoint"), QStringLiteral("Tesla|A"), fullName("SetPoint"), true, QString());
        extra(s, ":PSU:SIG:FSET");
        if (s)
            s->setRange(-30, 30);
    }
    if (!sigPtr("Target Flux Rate")) {
        VNAbstractSignal* s = createSignal(QStringLiteral("Target Flux Rate"), QStringLiteral("Tesla per minute|A"),
                                           fullName("Target rate"), true, QString());
        extra(s, ":PSU:SIG:RFST");
        if (s)
            s->setRange(0, 50);
    }
    VNAbstractSignal* mode = sigPtr("Mode");
    if (!mode) {
        mode = createSignal(QStringLiteral("Mode"), QStringLiteral("Ramp Mode"), QStringLiteral("0.0"), true,
                            remote ? dev + QStringLiteral(":PSU:ACTN") : QString());
        if (mode)
            connect(mode, SIGNAL(onChange(double)), this, SLOT(changeRunMode(double)), Qt::DirectConnection);
    }
    // The conversion factor of the file applies to the tesla signals.
    configureConversionFactor(m_attributes.value(MAGNET_PSU_CONVERSION_FACTOR, QStringLiteral("1.0")));
}

void VNMagnetGroup::arrangeSupplies(int arrangement)
{
    const int kind = std::max(arrangement, 0);
    m_arrangement = kind > ARRANGE_MATRIX ? int(ARRANGE_PARALLEL) : kind;
    const bool remote = isRemote();
    const QString dev = QStringLiteral("DEV:") + getDeviceUID();
    auto key = [this](const char* path) { return remoteKey(path); };
    auto extra = [this](VNAbstractSignal* s, const char* path) { addExtraKey(s, path); };
    const QString eq = remote ? QStringLiteral("x") : QStringLiteral("0.0");
    if (!sigPtr("Voltage"))
        createSignal(QStringLiteral("Voltage"), QStringLiteral("Volts"), eq, true, key(":PSU:SIG:VOLT"));
    if (!sigPtr("Current"))
        createSignal(QStringLiteral("Current"), QStringLiteral("Amperes"), eq, true, key(":PSU:SIG:CURR"));
    if (!sigPtr("Current Rate"))
        extra(createSignal(QStringLiteral("Current Rate"), QStringLiteral("Amperes per minute"),
                           QStringLiteral("slope(") + fullName("Current") + QStringLiteral("){-10}"), true, QString()),
              ":PSU:SIG:RCUR");
    if (!sigPtr("Inductive Voltage"))
        createSignal(QStringLiteral("Inductive Voltage"), QStringLiteral("Volts"),
                     QStringLiteral("avg(") + fullName("Voltage") + QStringLiteral("-(") + fullName("Current") +
                         QStringLiteral("*") + getUID(true) + QStringLiteral(".lead_resistance)){-10}"),
                     true, QString());
    if (!sigPtr("Switch Current"))
        createSignal(QStringLiteral("Switch Current"), QStringLiteral("Amperes"), QStringLiteral("0.0"), true,
                     key(":PSU:SIG:SWCUR"));
    if (!sigPtr("Switch SetPoint")) {
        const QString u = getUID(true) + QLatin1Char('.');
        const QString text = remote ? QStringLiteral("0.0")
                                    : u + QStringLiteral("switch_intelligence? (") + u +
                                          QStringLiteral("heater_current^2-((") + fullName("Voltage") +
                                          QStringLiteral("-(") + fullName("Current") + QStringLiteral("*") + u +
                                          QStringLiteral("lead_resistance))^2/(") + u +
                                          QStringLiteral("heater_resistance*") + u +
                                          QStringLiteral("switch_resistance)))^.5 : ") + u +
                                          QStringLiteral("heater_current");
        createSignal(QStringLiteral("Switch SetPoint"), QStringLiteral("Amperes"), text, true, key(":PSU:SIG:SWSP"));
    }
    double factor = m_attributes.floatValue(MAGNET_PSU_CONVERSION_FACTOR, false, 1.0);
    if (!(factor != 0) || !std::isfinite(factor))
        factor = 1.0;
    if (!sigPtr("Field"))
        extra(createSignal(QStringLiteral("Field"), QStringLiteral("Tesla"),
                           numberText(1.0 / factor) + fullName("Current"), true, QString()),
              ":PSU:SIG:FLD");
    if (!sigPtr("Field Rate"))
        extra(createSignal(QStringLiteral("Field Rate"), QStringLiteral("Tesla per minute"),
                           numberText(1.0 / factor) + fullName("Current Rate"), true, QString()),
              ":PSU:SIG:RFLD");
    if (remote)
        return;

    const QList<QList<VNMagnetPowerSupply*>> rowList = rows();
    const QList<VNMagnetPowerSupply*>& first = rowList.first();
    const int n = int(first.size());
    const int r = numberRows();
    double c = 63.0 * n;
    double v = 10.0;
    if (m_arrangement == ARRANGE_SERIES) {
        c = n > 0 ? 63.0 : 0.0;
        v = 10.0 * n;
    } else if (m_arrangement == ARRANGE_MATRIX) {
        v = 10.0 * r;
    }
    m_attributes.setRange(MAGNET_PSU_CURRENT_LIMIT, 0, c);
    m_attributes.setRange(MAGNET_PSU_VOLT_LIMIT, 0, v);

    auto join = [](const QStringList& terms) { return terms.isEmpty() ? QStringLiteral("0") : terms.join(QLatin1Char('+')); };
    auto name = [](VNMagnetPowerSupply* p, bool voltage) {
        VNAbstractSignal* s = voltage ? p->getVoltageSignal() : p->getCurrentSignal();
        return s ? s->getUID(NF_FULL_NAME) : QStringLiteral("0");
    };
    QStringList vTerms, cTerms;
    if (!first.isEmpty()) {
        if (m_arrangement == ARRANGE_SERIES) {
            for (VNMagnetPowerSupply* p : first)
                vTerms << name(p, true);
            cTerms << name(first.first(), false);
        } else {
            vTerms << name(first.first(), true);
            for (VNMagnetPowerSupply* p : first)
                cTerms << name(p, false);
            if (m_arrangement == ARRANGE_MATRIX) {
                for (int i = 1; i < rowList.size(); ++i) {
                    if (!rowList[i].isEmpty())
                        vTerms << name(rowList[i].first(), true);
                }
            }
        }
    }
    if (VNAbstractSignal* s = sigPtr("Voltage"))
        s->Implement(join(vTerms), 0, nullptr);
    if (VNAbstractSignal* s = sigPtr("Current"))
        s->Implement(join(cTerms), 0, nullptr);
}

// ---- Supplies ----------------------------------------------------------------------------------

QList<VNMagnetPowerSupply*> VNMagnetGroup::firstRow() const
{
    QMutexLocker lock(&m_rowsLock);
    return m_firstRow;
}

QList<VNMagnetPowerSupply*> VNMagnetGroup::allSupplies() const
{
    QList<VNMagnetPowerSupply*> all;
    QMutexLocker lock(&m_rowsLock);
    for (const QList<VNMagnetPowerSupply*>* row : m_rows)
        all += *row;
    return all;
}

QList<QList<VNMagnetPowerSupply*>> VNMagnetGroup::rows() const
{
    QList<QList<VNMagnetPowerSupply*>> copy;
    QMutexLocker lock(&m_rowsLock);
    for (const QList<VNMagnetPowerSupply*>* row : m_rows)
        copy.append(*row);
    return copy;
}

void VNMagnetGroup::addPSU(VNMagnetPowerSupply* psu, int row)
{
    if (!psu || hasPSU(psu))
        return;
    // A remote instrument keeps its own supplies' settings: its group only
    // lists them. A supply leaves its old group first, outside this group's
    // lock: that group takes its own.
    if (!isRemote())
        psu->setAxis(m_axis);
    {
        // The rows are the pass's: they change under the group's lock (and
        // the signals are made outside it, below).
        QMutexLocker lock(&m_mutex);
        if (hasPSU(psu))
            return;
        QMutexLocker rowsLock(&m_rowsLock);
        QList<VNMagnetPowerSupply*>* target = &m_firstRow;
        if (m_arrangement == ARRANGE_MATRIX) {
            row = std::max(row, 0);
            while (m_rows.size() <= row)
                m_rows.append(new QList<VNMagnetPowerSupply*>);
            target = m_rows[row];
        } else {
            row = 0;
        }
        target->append(psu);
    }
    if (!isRemote()) {
        psu->getAttributes()->insert(MAGNET_PSU_ROW, QString::number(row));
        if (!m_settingsHeld) {
            psu->getAttributes()->insert(MAGNET_PSU_VOLT_LIMIT, m_attributes.value(MAGNET_PSU_VOLT_LIMIT));
            psu->getAttributes()->insert(MAGNET_PSU_VOLT_TRANS_TIME, m_attributes.value(MAGNET_PSU_VOLT_TRANS_TIME));
        }
    }
    connect(psu, &QObject::destroyed, this, [this, psu] {
        QMutexLocker gone(&m_mutex);
        QMutexLocker rowsLock(&m_rowsLock);
        for (QList<VNMagnetPowerSupply*>* r : m_rows)
            r->removeAll(psu);
    });
    arrangeSupplies(m_arrangement);
    m_attributes.refresh();
}

bool VNMagnetGroup::hasPSU(VNMagnetPowerSupply* psu)
{
    QMutexLocker lock(&m_mutex);
    for (const QList<VNMagnetPowerSupply*>* r : m_rows)
        if (r->contains(psu))
            return true;
    return false;
}

void VNMagnetGroup::removePSU(VNMagnetPowerSupply* psu)
{
    if (!psu)
        return;
    {
        QMutexLocker lock(&m_mutex);
        QMutexLocker rowsLock(&m_rowsLock);
        bool found = m_firstRow.removeAll(psu) > 0;
        for (int i = 1; !found && i < m_rows.size(); ++i) {
            if (m_rows[i]->removeAll(psu) > 0) {
                found = true;
                if (m_rows[i]->isEmpty())
                    delete m_rows.takeAt(i);
            }
        }
        if (!found)
            return;
    }
    disconnect(psu, &QObject::destroyed, this, nullptr);
    psu->getAttributes()->insert(MAGNET_PSU_AXIS, G_NONE);
    psu->getAttributes()->insert(MAGNET_PSU_ROW, QStringLiteral("0"));
    arrangeSupplies(m_arrangement);
    m_attributes.refresh();
}

void VNMagnetGroup::removePSU(const QString& uid)
{
    removePSU(qobject_cast<VNMagnetPowerSupply*>(getDevice(getUnit(), uid)));
}

void VNMagnetGroup::setPsu(const QString& uid, int row, int column)
{
    auto* psu = qobject_cast<VNMagnetPowerSupply*>(getDevice(getUnit(), uid));
    if (!psu)
        return;
    if (column < 0) {
        addPSU(psu, row);
        return;
    }
    auto moveTo = [](QList<VNMagnetPowerSupply*>& list, VNMagnetPowerSupply* p, int pos) {
        const int at = int(list.indexOf(p));
        if (at >= 0 && pos < list.size())
            list.move(at, pos);
    };
    addPSU(psu, m_arrangement == ARRANGE_PARALLEL ? 0 : row);
    {
        QMutexLocker lock(&m_mutex);
        QMutexLocker rowsLock(&m_rowsLock);
        if (m_arrangement == ARRANGE_PARALLEL)
            moveTo(m_firstRow, psu, column);
        else if (m_arrangement == ARRANGE_SERIES)
            moveTo(m_firstRow, psu, row);
        else if (row >= 0 && row < m_rows.size())
            moveTo(*m_rows[row], psu, column);
    }
    arrangeSupplies(m_arrangement);
}

void VNMagnetGroup::clearList()
{
    QMutexLocker lock(&m_mutex);
    QMutexLocker rowsLock(&m_rowsLock);
    for (QList<VNMagnetPowerSupply*>* r : m_rows)
        r->clear();
}

VNMagnetPowerSupply* VNMagnetGroup::getPsu(int row, int column) const
{
    QMutexLocker lock(&m_rowsLock);
    if (column >= 0 && m_arrangement == ARRANGE_PARALLEL)
        return m_firstRow.value(column, nullptr);
    if (column >= 0 && m_arrangement == ARRANGE_MATRIX)
        return (row >= 0 && row < m_rows.size()) ? m_rows[row]->value(column, nullptr) : nullptr;
    return m_firstRow.value(row, nullptr);
}

VNMagnetPowerSupply* VNMagnetGroup::getMaster() const
{
    QMutexLocker lock(&m_rowsLock);
    return m_firstRow.isEmpty() ? nullptr : m_firstRow.first();
}

int VNMagnetGroup::numberPSU() const
{
    QMutexLocker lock(&m_rowsLock);
    int n = int(m_firstRow.size());
    if (m_arrangement == ARRANGE_MATRIX) {
        for (int i = 1; i < m_rows.size(); ++i)
            n += int(m_rows[i]->size());
    }
    return n;
}

int VNMagnetGroup::numberRows() const
{
    QMutexLocker lock(&m_rowsLock);
    if (m_arrangement == ARRANGE_SERIES)
        return int(m_firstRow.size());
    if (m_arrangement == ARRANGE_MATRIX)
        return int(m_rows.size());
    return 1;
}

int VNMagnetGroup::numberColumns() const
{
    QMutexLocker lock(&m_rowsLock);
    return m_arrangement == ARRANGE_SERIES ? 1 : int(m_firstRow.size());
}

// ---- Configuration slots ---------------------------------------------------------------------

void VNMagnetGroup::configureOutputType(QString text)
{
    arrangeSupplies(int(ms_outputConfigTypes.indexOf(text)));
}

void VNMagnetGroup::configureVoltTransientTime(int ms)
{
    if (m_settingsHeld)
        return;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->getAttributes()->insert(MAGNET_PSU_VOLT_TRANS_TIME, QString::number(ms));
}

void VNMagnetGroup::configureInductance(QString text)
{
    if (m_settingsHeld)
        return;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->setAttribute(MAGNET_PSU_INDUCTANCE, text, false);
    m_risingL = m_fallingL = m_attributes.floatValue(MAGNET_PSU_INDUCTANCE, false, 0.0);
}

void VNMagnetGroup::configurePolarity(QString text)
{
    if (m_settingsHeld)
        return;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->getAttributes()->insert(MAGNET_PSU_POWER_MODE, text);
}

void VNMagnetGroup::configureVoltLimit(double volts)
{
    if (m_settingsHeld)
        return;
    const int n = std::max(1, int(firstRow().size()));
    const int r = std::max(1, numberRows());
    double share = volts;
    if (m_arrangement == ARRANGE_SERIES)
        share = volts / n;
    else if (m_arrangement == ARRANGE_MATRIX)
        share = volts / r;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->getAttributes()->insert(MAGNET_PSU_VOLT_LIMIT, numberText(share));
}

void VNMagnetGroup::configureCurrentLimit(double amperes)
{
    double factor = m_attributes.floatValue(MAGNET_PSU_CONVERSION_FACTOR, false, 1.0);
    if (!(factor != 0) || !std::isfinite(factor))
        factor = 1.0;
    if (VNAbstractSignal* sp = sigPtr("SetPoint")) {
        sp->setRange(-amperes, amperes);
        if (VNAbstractSignal* f = sigPtr("FluxSetPoint"))
            f->setRange(sp->getMinimum() / factor, sp->getMaximum() / factor);
        VNAbstractSignal* tr = sigPtr("Target rate");
        if (VNAbstractSignal* f = sigPtr("Target Flux Rate"); f && tr)
            f->setRange(tr->getMinimum() / factor, tr->getMaximum() / factor);
    }
    if (m_settingsHeld)
        return;
    const int n = std::max(1, int(firstRow().size()));
    const double share = m_arrangement == ARRANGE_SERIES ? amperes : amperes / n;
    for (VNMagnetPowerSupply* p : allSupplies())
        p->getAttributes()->insert(MAGNET_PSU_CURRENT_LIMIT, numberText(share));
}

void VNMagnetGroup::configureConversionFactor(QString text)
{
    bool ok = false;
    double f = text.trimmed().toDouble(&ok);
    if (!ok || f == 0 || !std::isfinite(f))
        f = 1.0;
    for (const char* name : {"Field", "Field Rate", "FluxSetPoint", "Target Flux Rate", "Magnet Field"}) {
        if (VNAbstractSignal* s = sigPtr(name)) {
            s->changeCoefficient(1.0 / f, 1, nullptr);
            s->makeInverse(QString());
        }
    }
    VNAbstractSignal* sp = sigPtr("SetPoint");
    VNAbstractSignal* tr = sigPtr("Target rate");
    if (VNAbstractSignal* s = sigPtr("FluxSetPoint"); s && sp)
        s->setRange(sp->getMinimum() / f, sp->getMaximum() / f);
    if (VNAbstractSignal* s = sigPtr("Target Flux Rate"); s && tr)
        s->setRange(tr->getMinimum() / f, tr->getMaximum() / f);
}

void VNMagnetGroup::configureCurrentEpsilon(double x)
{
    m_currentEpsilon = std::isfinite(x) ? qBound(0.005, x, 1.0) : 0.1;
}

void VNMagnetGroup::configureVoltageEpsilon(double x)
{
    m_voltageEpsilon = std::isfinite(x) ? qBound(0.005, x, 0.5) : 0.005;
}

void VNMagnetGroup::configureSafety(QString uid)
{
    QMutexLocker lock(&m_mutex);
    m_safetyDevice = getDevice(getUnit(), uid);
}

void VNMagnetGroup::configureSafetyLimit(double value)
{
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == MAGNET_PSU_TEMP_LIMIT)
        m_temperatureLimit = value;
    else if (name == MAGNET_PSU_LVL_LIMIT)
        m_levelLimit = value;
}

void VNMagnetGroup::configureMonitorOutput(QString name)
{
    QMutexLocker lock(&m_mutex);
    m_onIndicator = name == G_NONE ? nullptr : VNAbstractSignal::getSignal(name);
}

QString VNMagnetGroup::getSafetySensor()
{
    return getNickname(getUnit(), m_attributes.value(MAGNET_PSU_SAFETY_SENSOR, G_NONE));
}

void VNMagnetGroup::setActiveHeater(VNAbstractDevice* device)
{
    m_activeHeater = device;
}

// ---- Files -------------------------------------------------------------------------------------

bool VNMagnetGroup::loadRateLimits()
{
    QString file = m_attributes.value(MAG_GRP_RR_FILE);
    // A remote instrument's table is fetched under the group's UID.
    if (isRemote())
        file = getDeviceUID() + QStringLiteral("_rrlimits.cfg");
    if (file.isEmpty())
        file = m_fileName + QStringLiteral("_rrlimits.cfg");
    return m_rateTable.loadFromFile(m_groupDir, file);
}

void VNMagnetGroup::loadGroup(const QDir& dir)
{
    m_groupDir = dir;
    loadGroup();
}

void VNMagnetGroup::loadGroup()
{
    if (!m_groupDir.exists())
        QDir().mkpath(m_groupDir.absolutePath());
    configure(getGroupFile());
    {
        QMutexLocker lock(&m_mutex);
        // The copies of the safety limits follow the file from the start.
        m_temperatureLimit = m_attributes.floatValue(MAGNET_PSU_TEMP_LIMIT, false, 999.0);
        m_levelLimit = m_attributes.floatValue(MAGNET_PSU_LVL_LIMIT, false, 0.0);
        configureCurrentEpsilon(m_attributes.floatValue(MAGNET_PSU_CUR_EPSILON, false, 0.1));
        configureVoltageEpsilon(m_attributes.floatValue(MAGNET_PSU_VOL_EPSILON, false, 0.005));
        loadRateLimits();
    }
    // The signals, their equations and conditions and the switch heater are
    // set up without the group's lock: they take the class lock of values,
    // which comes before a device's lock.
    // A switch stored open is closed (never opened) at start-up: the magnet
    // keeps what the leads carry then. The file tells (setting up the
    // heater turns the demand off, a group without one holds it on).
    QString switchText;
    const bool storedOpen = storedText(getGroupFile(), QStringLiteral("Switch"), &switchText) &&
                            (switchText.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0 ||
                             switchText.toDouble() > 0.5);
    configureOutputType(m_attributes.value(MAG_GRP_OUTPUT_TYPE));
    configureHeaterPSU(m_attributes.value(MAGNET_PSU_HEATER, G_NONE));
    loadPersistentCurrent(storedOpen);
    if (storedOpen)
        setHeater(false);
    applyRateType();
    arrangeSupplies(m_arrangement);
    if (m_settingsHeld) {
        // The file is read: each board gets the stored settings once.
        m_settingsHeld = false;
        configureVoltTransientTime(int(m_attributes.floatValue(MAGNET_PSU_VOLT_TRANS_TIME, false, 0)));
        configurePolarity(m_attributes.value(MAGNET_PSU_POWER_MODE));
        configureVoltLimit(m_attributes.floatValue(MAGNET_PSU_VOLT_LIMIT, false, 0));
        configureCurrentLimit(m_attributes.floatValue(MAGNET_PSU_CURRENT_LIMIT, false, 0));
        configureInductance(m_attributes.value(MAGNET_PSU_INDUCTANCE));
        configureHeaterCurrent(0);
        configureCatch(int(m_attributes.floatValue(MAGNET_PSU_CATCH_ENA, false, 0)));
        // The heater demand: "off" here, unless the group has no switch
        // heater (its demand stays on, and no board is told so at start-up).
        const bool on = sig("Switch") > 0.5;
        m_heaterOutput = on;
        if (hasSwitchHeater())
            changeHeaterMode(on ? 1.0 : 0.0);  // the boards take the demand; the state stands
        if (VNControlLoopCfg* loop = m_heaterLoop.data(); loop && !on) {
            loop->setHeat(0.0);
            loop->setHeaterMode(false);
        }
        if (storedOpen) {
            // The switch closes from now on; the file says so.
            m_leadsAtSwitchChange = VNNaN;
            m_switchTimer.restart();
            m_switchOnPasses = 0;
            saveRecord();
        }
        applyRateType();
    }
}

bool VNMagnetGroup::storedText(const QString& path, const QString& key, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool stored = false;
    const QString start = key + QLatin1Char('=');
    while (!file.atEnd()) {
        const QString line = VNUTFCodec::fromBytes(file.readLine()).trimmed();
        if (line.startsWith(start)) {
            stored = true;
            *text = line.mid(start.size()).trimmed();
        }
    }
    return stored;
}

void VNMagnetGroup::loadPersistentCurrent(bool storedOpen)
{
    VNAbstractSignal* mc = sigPtr("Magnet Current");
    if (!mc || isRemote())
        return;
    m_persistentUnknown = false;
    m_persistentFromLeads = false;
    if (storedOpen) {
        // The magnet carries what the leads carry when the switch closes:
        // taken from their first readings (see updatePersistentCurrent).
        mc->Continue();
        mc->changeValue(VNNaN);
        m_persistentFromLeads = true;
        qInfo("[MPSU] %s: the switch was left open - the magnet's current is taken from the leads' first readings",
              VN_CSTR(getUID(true)));
        return;
    }
    // The text as the file holds it: the attribute takes only what fits it.
    QString text;
    if (!storedText(getGroupFile(), mc->objectName(), &text))
        return;  // never stored: a new magnet's 0 A
    // A current as the file writes it ("3.0000A"): a number, an SI prefix
    // and the unit at most; anything more ("3A junk") is not a current.
    static const QRegularExpression currentText(
        QStringLiteral("^[-+]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?\\s*[munpkM]?A?$"));
    const double value =
        currentText.match(text).hasMatch() ? VNFormat::getUnscaledValue(text, nullptr) : VNNaN;
    const double limit = m_attributes.floatValue(MAGNET_PSU_CURRENT_LIMIT, false, VNNaN);
    mc->Continue();
    if (std::isfinite(value) && std::isfinite(limit) && std::fabs(value) <= limit) {
        mc->updateValue(value);
        return;
    }
    mc->changeValue(VNNaN);
    m_persistentUnknown = true;
    VN_WARNING("[MPSU] %s: stored persistent current \"%s\" is %s - unknown until the switch is opened again",
               VN_CSTR(getUID(true)), VN_CSTR(text),
               std::isfinite(value) ? "beyond +-current_limit" : "not a known current");
}

void VNMagnetGroup::saveGroup(const QDir& dir)
{
    m_groupDir = dir;
    saveGroup();
}

void VNMagnetGroup::saveGroup()
{
    if (!m_groupDir.exists())
        QDir().mkpath(m_groupDir.absolutePath());
    saveToFile(getGroupFile());
    saveMagnets(m_groupDir);
}

void VNMagnetGroup::saveMagnets(QDir dir)
{
    for (VNMagnetPowerSupply* p : allSupplies())
        p->saveToDir(dir);
}

void VNMagnetGroup::setMagnetType(const QString& type)
{
    m_attributes.insert(MAG_GRP_MAGNET_TYPE, type);
}

void VNMagnetGroup::setRateLimitsFilename(const QString& name)
{
    m_attributes.insert(MAG_GRP_RR_FILE, name);
}

void VNMagnetGroup::autoDetectInductance()
{
    if (!m_inductance || m_clamped || m_inductance->getValue() != 0 || m_modeTimer.elapsed() <= 60000)
        return;
    VNAbstractSignal* current = sigPtr("Current");
    if (!current)
        return;
    const double i = current->getValue();
    if (!(i > 1.0))
        return;
    const double vl = sig("Voltage") - i * m_attributes.floatValue(MAGNET_PSU_LEAD_RESISTANCE, false, 0.0);
    VNAbstractUnit* unit = getUnit();
    const int period = unit ? unit->getTimerInterval() : 0;
    const int back = period > 0 ? -(10000 / period) : -10;
    const double old = current->getValue(back);
    const double di = (i - old) / 10.0;
    if (di > 0)
        m_risingL = vl / di;
    else if (di < 0)
        m_fallingL = vl / di;
    if (m_risingL != 0 && m_fallingL != 0) {
        m_inductance->setValue((m_risingL + m_fallingL) * 0.5, 0);
        m_attributes.saveToFile(getGroupFile(), true);
    }
}

} // namespace VNModel
