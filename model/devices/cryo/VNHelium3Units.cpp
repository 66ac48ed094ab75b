#include "VNHelium3Units.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNList.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"
#include "VNUnitTypeDevice.h"

#include <QMutexLocker>

#include <cmath>

namespace VNModel {

const QString BRISEL_CONDENSE_MODE = QStringLiteral("condense_mode");
const QString BRISEL_LOW_TEMP_THRES = QStringLiteral("temp_threshold");
const QString BRISEL_MAX_TEMP = QStringLiteral("max_temp");
const QString BRISEL_MAX_SORB_TEMP = QStringLiteral("max_sorb_temp");
const QString BRISEL_USE_HE3_BELOW_THRES = QStringLiteral("use_he3_below_threshold");
const QString BRISEL_SORB_GAS_LOW_SETPOINT = QStringLiteral("sorb_gas_low_set_point");
const QString BRISEL_SORB_GAS_HIGH_SETPOINT = QStringLiteral("sorb_gas_high_set_point");
const QString BRISEL_STABILITY_THRES = QStringLiteral("stability_threshold");
const QString BRISEL_SAMPLING_PERIOD = QStringLiteral("sampling_period");
const QString BRISEL_POT_TARGET = QStringLiteral("he3_pot_target");
const QString BRISEL_TEMP_SORB_BELOW = QStringLiteral("temperature_sorb_below");
const QString BRISEL_TEMP_POT_ABOVE = QStringLiteral("temperature_he3_pot_above");
const QString BRISEL_POT_TEMP_POS_ERROR = QStringLiteral("pot_temp_pos_error");
const QString BRISEL_DEAD_TIME = QStringLiteral("recondense_dead_time");
const QString BRISEL_TIMEOUT = QStringLiteral("recondense_time_out");
const QString BRISEL_SORB_CON_TAR_TEMP = QStringLiteral("sorb_condense_target_temp");
const QString BRISEL_RETRIES = QStringLiteral("number_of_retries");
const QString BRISEL_FINAL_SORB_TEMP = QStringLiteral("final_sorb_temp");
const QString BRISEL_SORB_HIGH_MODE_TEMP = QStringLiteral("high_mode_sorb_temp");
const QString BRISEL_POT_RATE_BELOW = QStringLiteral("pot_rate_below");
const QString BRISEL_SORB_GAS_INC = QStringLiteral("sorb_gas_inc");
const QString BRISEL_LOW_TEMP_HYST = QStringLiteral("low_temp_hyst");

namespace {

const QString DEFAULT_BRISEL_CONDENSE_MODE = QStringLiteral("Manual");
const QString DEFAULT_BRISEL_LOW_TEMP_THRES = QStringLiteral("6.5");
const QString DEFAULT_BRISEL_MAX_TEMP = QStringLiteral("100");
const QString DEFAULT_BRISEL_MAX_SORB_TEMP = QStringLiteral("80");
const QString DEFAULT_BRISEL_USE_HE3_BELOW = QStringLiteral("1.6");
const QString DEFAULT_BRISEL_SORB_LOW_GAS = QStringLiteral("10");
const QString DEFAULT_BRISEL_SORB_HIGH_GAS = QStringLiteral("10");
const QString DEFAULT_BRISEL_STABILITY_THRES = QStringLiteral("0.01");
const QString DEFAULT_BRISEL_SAMPLING_PERIOD = QStringLiteral("1200");
const QString DEFAULT_BRISEL_POT_TARGET = QStringLiteral("1.2");
const QString DEFAULT_BRISEL_TEMP_SORB_BELOW = QStringLiteral("10.0");
const QString DEFAULT_BRISEL_TEMP_POT_ABOVE = QStringLiteral("2.00");
const QString DEFAULT_BRISEL_POT_TEMP_POS_ERROR = QStringLiteral("0.5");
const QString DEFAULT_BRISEL_DEAD_TIME = QStringLiteral("3600");
const QString DEFAULT_BRISEL_TIMEOUT = QStringLiteral("1800");
const QString DEFAULT_BRISEL_SORB_CON_TAR_TEMP = QStringLiteral("35.0");
const QString DEFAULT_BRISEL_RETRIES = QStringLiteral("2");
const QString DEFAULT_BRISEL_FINAL_SORB_TEMP = QStringLiteral("30");
const QString DEFAULT_BRISEL_SORB_HIGH_MODE_TEMP = QStringLiteral("15");
const QString DEFAULT_BRISEL_POT_RATE_BELOW = QStringLiteral("1.0");
const QString DEFAULT_BRISEL_SORB_GAS_INC = QStringLiteral("1");
const QString DEFAULT_BRISEL_LOW_TEMP_HYST = QStringLiteral("0.2");

const QString BriselToken = QStringLiteral("Brisel");
const QString MorvelToken = QStringLiteral("MorvelHe3");
const QString UnitTypeFlag = QStringLiteral("X");
// The unit-type index of a helium-3 unit.
constexpr int Helium3UnitType = 3;
// A state below this is off.
constexpr double StateEpsilon = 1e-11;

// The device's attribute file: inside the database of a named unit, else in
// the working directory.
QString unitFile(VNAbstractUnit* unit, const QString& name, const QString& file)
{
    if (unit && !name.isEmpty())
        return unit->getDBFilePath(QString()) + QLatin1Char('/') + file;
    return file;
}

} // namespace

// ---- VNBrisel ---------------------------------------------------------------------------------

const QStringList VNBrisel::BriselState = {QStringLiteral("Shutdown"),   QStringLiteral("Low Temp"),
                                           QStringLiteral("High Temp"),  QStringLiteral("Optimise"),
                                           QStringLiteral("Condensing"), QStringLiteral("F. Condense")};
QMutex VNBrisel::ms_lock;
QMap<VNAbstractUnit*, VNBrisel*> VNBrisel::m_instances;

VNBrisel* VNBrisel::getInstance(VNAbstractUnit* unit)
{
    if (!unit) {
        VN_WARNING("[MODEL] No helium-3 insert without a unit");
        return nullptr;
    }
    {
        QMutexLocker lock(&ms_lock);
        if (VNBrisel* device = m_instances.value(unit))
            return device;
    }
    VNBrisel* made = nullptr;
    if (makeInMainThread(unit, &made))
        return made;
    QMutexLocker lock(&ms_lock);
    if (VNBrisel* device = m_instances.value(unit))
        return device;
    // The token is the mode from its first "Brisel" on.
    const QString mode = unit->getAttributes()->value(GUI_CFG_MODE, QString());
    const int at = mode.indexOf(BriselToken);
    auto* device = new VNBrisel(unit, at < 0 ? mode : mode.mid(at));
    m_instances.insert(unit, device);
    return device;
}

VNBrisel::VNBrisel(VNAbstractUnit* unit, const QString& token)
    : VNAbstractDevice(unit, BriselToken, nullptr, -1, token, UnitTypeFlag)
{
    markUnitType(unit, Helium3UnitType);
    // The list keeps a pointer to its items, which live as long as the
    // program.
    static QMutex formatLock;
    {
        QMutexLocker lock(&formatLock);
        if (!VNFormat::getFormat(QStringLiteral("Brisel State"), nullptr))
            VNList::addList(VT_STATE, QStringLiteral("Brisel State"), QString(), &BriselState);
    }
    if (!unit || !unit->hasInterface())
        create(QString());
}

VNBrisel::~VNBrisel()
{
    QMutexLocker lock(&ms_lock);
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if (it.value() == this)
            it = m_instances.erase(it);
        else
            ++it;
    }
}

void VNBrisel::create(const QString& name)
{
    if (!name.isEmpty()) {
        m_unitName = name;
        m_attributes.setObjectName(getUID(true));
    }
    // A unit reached through an interface: the insert speaks through the
    // remote HAL of the unit's sample sensor.
    VNAbstractUnit* unit = getUnit();
    VNAbstractDevice* sample = unit ? getDevice(unit, QStringLiteral("MB1.T1")) : nullptr;
    if (auto* remote = sample ? qobject_cast<VNCommsHal*>(sample->getHal()) : nullptr) {
        setHal(remote);
        m_attributes.setHal(VNSignalFactory::getSignalHal(remote));
        createBranch(remote->parser());
    }
    configure(unitFile(unit, name, QStringLiteral("brisel_cfg")));
    configureSignals();

    const QString prefix = getUID(true) + QLatin1Char('.');
    m_state = VNAbstractSignal::getSignal(prefix + QStringLiteral("State"));
    m_dumpValve = VNAbstractSignal::getSignal(prefix + QStringLiteral("Dump Valve"));
    VNAbstractSignal* condenseTime = VNAbstractSignal::getSignal(prefix + QStringLiteral("Condense Time"));
    if (m_state) {
        addSignal(m_state);
        connect(m_state.data(), qOverload<double>(&VNValue::onChange), this, &VNBrisel::onModeChanged,
                Qt::DirectConnection);
    }
    if (condenseTime)
        addSignal(condenseTime);
    if (auto* remote = qobject_cast<VNCommsHal*>(getHal())) {
        VNSignalHal* hal = VNSignalFactory::getSignalHal(remote);
        for (VNAbstractSignal* signal : {m_state.data(), condenseTime}) {
            if (signal)
                signal->setHal(hal);
        }
    }
}

void VNBrisel::initializeDefaultProperties()
{
    // Key, format, path of the remote command set, default; in the order of
    // the file.
    struct Definition {
        const QString& key;
        const char* format;
        const char* path;
        const QString& value;
    };
    const Definition definitions[] = {
        {BRISEL_CONDENSE_MODE, "Auto", "HEL:COND:MODE", DEFAULT_BRISEL_CONDENSE_MODE},
        {BRISEL_LOW_TEMP_THRES, "Kelvin{.5,10}", "HEL:LOWT", DEFAULT_BRISEL_LOW_TEMP_THRES},
        {BRISEL_MAX_TEMP, "Kelvin{0,320}", "HEL:MAXP", DEFAULT_BRISEL_MAX_TEMP},
        {BRISEL_MAX_SORB_TEMP, "Kelvin{0,320}", "HEL:MAXS", DEFAULT_BRISEL_MAX_SORB_TEMP},
        {BRISEL_USE_HE3_BELOW_THRES, "Kelvin{0,10}", "HEL:LMT", DEFAULT_BRISEL_USE_HE3_BELOW},
        {BRISEL_SORB_GAS_LOW_SETPOINT, "Float{0,100}", "HEL:GASL", DEFAULT_BRISEL_SORB_LOW_GAS},
        {BRISEL_SORB_GAS_HIGH_SETPOINT, "Float{0,100}", "HEL:GASH", DEFAULT_BRISEL_SORB_HIGH_GAS},
        {BRISEL_STABILITY_THRES, "Float{0,1}", "HEL:STAB", DEFAULT_BRISEL_STABILITY_THRES},
        {BRISEL_SAMPLING_PERIOD, "Integer{10,9999}", "HEL:SP", DEFAULT_BRISEL_SAMPLING_PERIOD},
        {BRISEL_POT_TARGET, "Float{0,20}", "HEL:COND:TPOT", DEFAULT_BRISEL_POT_TARGET},
        {BRISEL_TEMP_SORB_BELOW, "Kelvin{0,60}", "HEL:COND:SORBL", DEFAULT_BRISEL_TEMP_SORB_BELOW},
        {BRISEL_TEMP_POT_ABOVE, "Kelvin{0,60}", "HEL:COND:POTH", DEFAULT_BRISEL_TEMP_POT_ABOVE},
        {BRISEL_POT_TEMP_POS_ERROR, "Float{0,10}", "HEL:COND:ERR", DEFAULT_BRISEL_POT_TEMP_POS_ERROR},
        {BRISEL_DEAD_TIME, "Float{0,9999}", "HEL:COND:DEAD", DEFAULT_BRISEL_DEAD_TIME},
        {BRISEL_TIMEOUT, "Float{0,9999}", "HEL:COND:TOUT", DEFAULT_BRISEL_TIMEOUT},
        {BRISEL_SORB_CON_TAR_TEMP, "Float{0,100}", "HEL:COND:TSORB", DEFAULT_BRISEL_SORB_CON_TAR_TEMP},
        {BRISEL_RETRIES, "Float{0,10}", "HEL:COND:RET", DEFAULT_BRISEL_RETRIES},
        {BRISEL_FINAL_SORB_TEMP, "Kelvin{0,100}", "HEL:FST", DEFAULT_BRISEL_FINAL_SORB_TEMP},
        {BRISEL_SORB_HIGH_MODE_TEMP, "Kelvin{0,100}", "HEL:TSORB", DEFAULT_BRISEL_SORB_HIGH_MODE_TEMP},
        {BRISEL_POT_RATE_BELOW, "Float{0,1}", "HEL:COND:RATE", DEFAULT_BRISEL_POT_RATE_BELOW},
        {BRISEL_SORB_GAS_INC, "Float{1,10}", "HEL:SGI", DEFAULT_BRISEL_SORB_GAS_INC},
        {BRISEL_LOW_TEMP_HYST, "Float{0.01,1}", "HEL:HYST", DEFAULT_BRISEL_LOW_TEMP_HYST},
    };
    if (!isRemote()) {
        for (const Definition& d : definitions)
            m_attributes.add(d.key + QLatin1Char('(') + QLatin1String(d.format) + QStringLiteral(")=") + d.value,
                             nullptr, true);
        return;
    }
    // Reached through an interface: each attribute is read and written at
    // its remote path; the sorb target while condensing is a temperature
    // there, and the retries follow the sorb temperature of the high mode.
    const QString prefix = QStringLiteral("<DEV:") + getDeviceUID() + QLatin1Char(':');
    auto add = [this, &prefix](const Definition& d, const char* format) {
        m_attributes.add(d.key + QLatin1Char('(') + QLatin1String(format) + QLatin1Char(')') + prefix +
                             QLatin1String(d.path) + QStringLiteral(">=") + d.value,
                         nullptr, true);
    };
    const Definition* retries = nullptr;
    for (const Definition& d : definitions) {
        if (&d.key == &BRISEL_RETRIES) {
            retries = &d;
            continue;
        }
        add(d, &d.key == &BRISEL_SORB_CON_TAR_TEMP ? "Kelvin{0,100}" : d.format);
        if (&d.key == &BRISEL_SORB_HIGH_MODE_TEMP && retries)
            add(*retries, retries->format);
    }
}

bool VNBrisel::startStop(int mode)
{
    VNAbstractSignal* state = m_state.data();
    if (mode < 0)
        mode = state && std::fabs(state->getValue()) < StateEpsilon ? LowTemp : Shutdown;
    if (!state)
        return false;
    state->setValue(mode, 0);
    return state->getValue() != 0;
}

void VNBrisel::setMode(int mode)
{
    if (VNAbstractSignal* state = m_state.data())
        state->setValue(mode, 0);
}

void VNBrisel::configureScreen()
{
    VNAbstractUnit* unit = getUnit();
    if (!unit || !unit->hasInterface())
        setMode(Shutdown);
}

void VNBrisel::onModeChanged(double mode)
{
    emit onShutdown(mode == 0);
}

void VNBrisel::switchDumpValve(bool open)
{
    if (VNAbstractSignal* valve = m_dumpValve.data())
        valve->setValue(open ? 1 : 0, 0);
}

// ---- VNMorvelHe3 ------------------------------------------------------------------------------

QMutex VNMorvelHe3::ms_lock;
QMap<VNAbstractUnit*, QPointer<VNMorvelHe3>> VNMorvelHe3::m_instances;

VNMorvelHe3* VNMorvelHe3::getInstance(VNAbstractUnit* unit)
{
    {
        QMutexLocker lock(&ms_lock);
        if (VNMorvelHe3* device = m_instances.value(unit).data())
            return device;
    }
    VNMorvelHe3* made = nullptr;
    if (makeInMainThread(unit, &made))
        return made;
    QMutexLocker lock(&ms_lock);
    if (VNMorvelHe3* device = m_instances.value(unit).data())
        return device;
    auto* device = new VNMorvelHe3(unit);
    m_instances.insert(unit, device);
    return device;
}

VNMorvelHe3::VNMorvelHe3(VNAbstractUnit* unit)
    : VNAbstractDevice(unit, MorvelToken, unit ? unit->getHal() : nullptr, -1, MorvelToken, UnitTypeFlag)
{
    markUnitType(unit, Helium3UnitType);
    create(QString());
    if (!isRemote())
        startStop(0);
}

void VNMorvelHe3::create(const QString& name)
{
    if (!name.isEmpty()) {
        m_unitName = name;
        m_attributes.setObjectName(getUID(true));
    }
    configure(unitFile(getUnit(), name, QStringLiteral("MorvelHe3_cfg")));
    configureSignals();
    if (auto* remote = qobject_cast<VNCommsHal*>(getHal()))
        createBranch(remote->parser());
    m_state = VNAbstractSignal::getSignal(getUID(true) + QStringLiteral(".State"));
    if (m_state)
        connect(m_state.data(), qOverload<double>(&VNValue::onChange), this, &VNMorvelHe3::onModeChanged,
                Qt::DirectConnection);
}

bool VNMorvelHe3::startStop(int mode)
{
    VNAbstractSignal* state = m_state.data();
    if (!state)
        return false;
    if (mode < 0)
        mode = state->getValue() < StateEpsilon ? 1 : 0;
    state->setValue(mode, 0);
    state->Continue();
    return std::fabs(state->getValue()) > StateEpsilon;
}

void VNMorvelHe3::onModeChanged(double mode)
{
    if (VNAbstractUnit* unit = getUnit())
        unit->refreshChannels();
    emit onShutdown(mode == 0);
}

} // namespace VNModel
