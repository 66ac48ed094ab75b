/*
 * Drives one shim's switch heater and keeps that shim's signals, settings and recorded current. A
 * demand arrives through the demanded-state signal, setSwHtrState() turns it into two flags and a
 * delay, and the timer settles the actual state when the delay has run. Local acquisition reads
 * the heater's measurements and sends the card either the configured heater current or zero,
 * depending on the demanded flag. The constructor creates the signals before it reads the
 * configuration, because the stored current is then placed in one of them. A remote controller
 * maps the same signals to instrument keys and leaves acquisition to the base class.
 */
#include "VNSwitchController.h"

#include "VNMagnetGroup.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNFormat.h"
#include "VNHalInterface.h"
#include "VNMagnetGroup.h"
#include "VNStatus.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace VNModel {

// Stem of the heater's signal names. The shim group builds the demanded signal's name from it to
// find that signal, so the suffix in demandedName() cannot change without changing the group's
// copy.
const QString VNSwitchController::SWITCH_HEATER = QStringLiteral("Switch Heater");

namespace {

constexpr SignalHalFormat_t WholeNumber = 0x3010;

QString demandedName()
{
    return VNSwitchController::SWITCH_HEATER + QStringLiteral(" State (demanded)");
}

QString actualName()
{
    return VNSwitchController::SWITCH_HEATER + QStringLiteral(" State (actual)");
}

} // namespace

// ---- Shim identifiers -----------------------------------------------------------------------

QString VNSwitchController::getDeviceIdentifierFromShimId(VNShimId id)
{
    if (id < SHIM_FIRST || id > SHIM_LAST)
        return QString();
    // Four channels per card: shim 7 gives n = 6, so slot 6 / 4 + 1 = 2 and channel 6 % 4 + 1 = 3,
    // which is DB2.S3. Ids outside 1 to 12 give an empty string.
    const int n = int(id) - 1;
    return QStringLiteral("DB") + QString::number(n / 4 + 1) + QStringLiteral(".S") + QString::number(n % 4 + 1);
}

VNShimId VNSwitchController::getShimIdFromDeviceIdentifier(const QString& uid)
{
    if (uid.endsWith(QLatin1String("UIDS.S1")))
        return VNShimId(1);
    for (unsigned id = SHIM_FIRST; id <= SHIM_LAST; ++id) {
        if (uid.endsWith(getDeviceIdentifierFromShimId(VNShimId(id))))
            return VNShimId(id);
    }
    return SHIM_NONE;
}

QString VNSwitchController::getDefaultNickname(VNShimId id)
{
    static const char* const names[] = {"Z0", "Z1", "Z2", "X", "Y", "ZX", "ZY", "C2", "S2", "Z3", "Z2X", "Z2Y"};
    if (id < SHIM_FIRST || id > SHIM_LAST)
        return QStringLiteral("Err");
    return QLatin1String(names[id - 1]);
}

// ---- Construction ------------------------------------------------------------------------------

VNSwitchController::VNSwitchController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int channel,
                                       const QString& file)
    : VNAbstractDevice(unit, card, hal, channel, SWITCH_CONTROLLER_TOKEN, SWITCH_CONTROLLER_FLAG)
{
    // An identifier that matches no shim is reported, but construction goes on with SHIM_NONE.
    // That is why make() tests the identifier before it creates an object.
    m_shimId = getShimIdFromDeviceIdentifier(getDeviceUID());
    if (m_shimId == SHIM_NONE)
        VN_CRITICAL("Cannot initialise switch controller: invalid device UID=%s", VN_CSTR(getDeviceUID()));
    // Position of the shim on its card, which selects its critical bits: shim 7 has position 2 and
    // gets 0x444. Without a valid id the channel is used instead, held at 0 or above so the index
    // stays inside the table. The extra bits go only to position 0, that is shims 1, 5 and 9.
    const int position = m_shimId != SHIM_NONE ? (int(m_shimId) - 1) % 4 : std::max(0, channel - 1) % 4;
    static const int masks[] = {0x111, 0x222, 0x444, 0x888};
    setCriticalBits(masks[position], position == 0 ? 0xF1000 : 0);

    createShimSignals();
    if (m_demandedSignal)
        connect(m_demandedSignal, SIGNAL(onChange(double)), this, SLOT(onSwHtrDemandedStateSignalChanged(double)));
    if (m_actualSignal)
        connect(m_actualSignal, SIGNAL(onChange(double)), this, SLOT(onSwHtrSignalChanged(double)));
    configure(file);
    // The recorded persistent current as the file holds it: one that is no
    // current a shim can carry is unknown (NaN, with the alarm) until the
    // user declares it ("L") - never 0, to which a sequence would bring the
    // leads before it opens the switch.
    if (m_persistentCurrent && !isRemote()) {
        QString text;
        // Only text found in the file is judged; with none stored the signal keeps the value it
        // has. A stored 12.5 A is taken over, while 30 A or something that is not a finite number
        // becomes NaN, which executeAcquisition() turns into the alarm.
        if (VNMagnetGroup::storedText(file, m_persistentCurrent->objectName(), &text)) {
            const double value = VNFormat::getUnscaledValue(text, nullptr);
            m_persistentCurrent->Continue();
            if (std::isfinite(value) && std::fabs(value) <= MaxShimCurrent) {
                m_persistentCurrent->updateValue(value);
            } else {
                m_persistentCurrent->changeValue(VNNaN);
                VN_WARNING("%s: stored persistent current \"%s\" is %s - unknown until it is declared again",
                           VN_CSTR(getUID(true)), VN_CSTR(text),
                           std::isfinite(value) ? "beyond 25 A" : "not a known current");
            }
        }
    }
    // The delays hold the configured times from the start, not only after
    // an edit.
    m_onDelay = clampDelay(m_attributes.floatValue(SHIM_SWHTR_ON_TIME, false, MinDelayMs));
    m_offDelay = clampDelay(m_attributes.floatValue(SHIM_SWHTR_OFF_TIME, false, MinDelayMs));
}

VNSwitchController::~VNSwitchController()
{
    m_delayTimer.stop();
}

VNAbstractDevice* VNSwitchController::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                           const QString&, const QString& file, const QString&)
{
    const QString uid = card + QStringLiteral(".S") + QString::number(index);
    if (getShimIdFromDeviceIdentifier(uid) == SHIM_NONE) {
        VN_CRITICAL("Cannot initialise switch controller: invalid device UID=%s", VN_CSTR(uid));
        return nullptr;
    }
    return new VNSwitchController(unit, card, hal, index, file);
}

void VNSwitchController::createShimSignals()
{
    const bool remote = isRemote();
    const QString ch = QString::number(getIndex());
    const QString dev = QStringLiteral("DEV:") + getDeviceUID() + QStringLiteral(":SHIM:SIG:");
    // Remote signals are bound to a key on the instrument, such as the device prefix followed by
    // PCUR. Local ones get the first argument, which is empty wherever this helper is used.
    auto key = [&](const char* local, const char* word) {
        return remote ? dev + QLatin1String(word) : QLatin1String(local);
    };
    auto make = [&](const QString& name, const QString& format, const QString& value, const QString& hal,
                    const char* description) {
        VNAbstractSignal* s = createSignal(name, format, value, true, hal);
        if (s && description)
            s->setItemDescription(QLatin1String(description));
        return s;
    };
    m_persistentCurrent = make(QStringLiteral("Magnet Current"), QStringLiteral("Amperes"), QStringLiteral("x"),
                               key("", "PCUR"), "Persistent current on this shim.");
    m_setPoint = make(QStringLiteral("SetPoint"), QStringLiteral("Amperes|RWA{-25,25}*1000000"),
                      QStringLiteral("0.0"), key("", "CSET"), "Shim Setpoint (target current for this shim).");
    m_rate = make(QStringLiteral("Target rate"), QStringLiteral("Amperes per minute|RWA{0,1200}"),
                  QStringLiteral("0.0"), key("", "RCST"),
                  "Desired rate of current flow for this shim. Actual rate used might be limited by the Shim PSU "
                  "rate limits table.");
    if (remote) {
        m_heaterCurrent = make(SWITCH_HEATER + QStringLiteral(" Current"), QStringLiteral("milliAmperes|RA"),
                               QStringLiteral("x"), dev + QStringLiteral("SWHC"), "Measured switch heater current.");
        m_heaterVoltage = make(SWITCH_HEATER + QStringLiteral(" Voltage"), QStringLiteral("Volts|RA"),
                               QStringLiteral("x"), dev + QStringLiteral("SWHV"), "Measured switch heater voltage.");
    } else {
        // On channel 3 these signals read ch3_current and ch3_voltage. requestHeaterCurrent()
        // writes the first of these names itself when the hardware is simulated, so the two places
        // must agree.
        m_heaterCurrent = make(SWITCH_HEATER + QStringLiteral(" Current"), QStringLiteral("milliAmperes|RA"),
                               QStringLiteral(".01x"), QStringLiteral("ch") + ch + QStringLiteral("_current"),
                               nullptr);
        m_heaterVoltage = make(SWITCH_HEATER + QStringLiteral(" Voltage"), QStringLiteral("Volts|RA"),
                               QStringLiteral(".001x"), QStringLiteral("ch") + ch + QStringLiteral("_voltage"),
                               nullptr);
    }
    m_demandedSignal = make(demandedName(), QStringLiteral("Switch"), QStringLiteral("0"), key("", "SWHN"),
                            "Demanded state of the switch heater (when read it returns last value written to it)");
    m_actualSignal = make(actualName(), QStringLiteral("Switch"), QStringLiteral("0"), key("", "SWHT"),
                          "Actual state of the switch heater (read only, value is based on the heater current and "
                          "time).");
    for (VNAbstractSignal* s : {m_setPoint.data(), m_rate.data(), m_demandedSignal.data(), m_actualSignal.data()}) {
        if (s)
            s->Continue();
    }
}

void VNSwitchController::initializeDefaultProperties()
{
    if (m_persistentCurrent) {
        m_persistentCurrent->startLogging(nullptr, QString());
        m_persistentCurrent->Continue();
    }
    for (VNAbstractSignal* s : {m_persistentCurrent.data(), m_setPoint.data(), m_rate.data()}) {
        if (s && !m_attributes.getAttribute(s->objectName()))
            m_attributes.add(s);
    }

    // The same two constants bound the attribute's text range and clampDelay(), so an edited value
    // and the delay actually used keep the same limits.
    const QString range = QStringLiteral("{") + QString::number(MinDelayMs) + QLatin1Char(',') +
                          QString::number(MaxDelayMs) + QLatin1Char('}');
    struct Def {
        const QString& name;
        QString format;
        QString value;
        const char* keyword;  // remote key, null: stays local
    };
    // By default each shim is alone in the group of its own number: shim 5 has group 5 and
    // sequence number 1. Group 0 disables the shim. The upper limit of 12 on the sequence number
    // also keeps it below the factor of 100 that the shim group uses to sort its list by group
    // first.
    const QList<Def> defs = {
        {SHIM_GROUP_IDX, QStringLiteral("Integer|0{0,12}"), QString::number(int(m_shimId)), nullptr},
        {SHIM_SEQ_NUMBER, QStringLiteral("Integer|0{0,12}"), QStringLiteral("1"), nullptr},
        {SHIM_CUR_STEP, QStringLiteral("milliAmperes{10,1000}"), QStringLiteral("100.0mA"), "SHCS"},
        {SHIM_CLOSE_COUPLED, QStringLiteral("Switch|3"), QStringLiteral("OFF"), "COUP"},
        {SHIM_SWHTR_SETPOINT, QStringLiteral("milliAmperes|3{0,125}"), QStringLiteral("50.0mA"), "SHTC"},
        {SHIM_SWHTR_ON_TIME, QStringLiteral("Integer|3") + range, QStringLiteral("2000"), "SWONT"},
        {SHIM_PULSE_TIME, QStringLiteral("Integer|3") + range, QStringLiteral("5000"), "PULS"},
        {SHIM_SWHTR_OFF_TIME, QStringLiteral("Integer|3") + range, QStringLiteral("5000"), "SWOFT"},
    };
    const bool remote = isRemote();
    const QString dev = QStringLiteral("DEV:") + getDeviceUID() + QStringLiteral(":SHIM:");
    for (const Def& d : defs) {
        // Each definition becomes one line of the form name(format)=value. On a remote controller
        // a definition with a keyword also gets its instrument key in angle brackets before the
        // equals sign; group and sequence number have none and stay local.
        QString line = d.name + QLatin1Char('(') + d.format + QLatin1Char(')');
        if (remote && d.keyword)
            line += QLatin1Char('<') + dev + QLatin1String(d.keyword) + QLatin1Char('>');
        m_attributes.add(line + QLatin1Char('=') + d.value, nullptr, true);
    }
    if (remote) {
        // The card's identity, read from the instrument.
        for (const auto& [name, word] : {std::pair<QString, const char*>{DAUGHTER_BOARD_REVISION, "MAN:HVER"},
                                         {DAUGHTER_BOARD_FIRMWARE, "MAN:FVER"},
                                         {DAUGHTER_BOARD_SERIAL_NUM, "MAN:SERL"}})
            m_attributes.add(name + QStringLiteral("(String|R)<") + dev + QLatin1String(word) + QStringLiteral(">=?"),
                             nullptr, true);
    }

    m_attributes.connectAttributeValue(SHIM_GROUP_IDX, this, SLOT(onShimGroupChanged(int)));
    m_attributes.connectAttributeValue(SHIM_SEQ_NUMBER, this, SLOT(onShimSequenceNumberChanged(int)));
    m_attributes.connectAttributeValue(SHIM_CUR_STEP, this, SLOT(onShimCurrentStepChanged(double)));
    m_attributes.connectAttributeValue(SHIM_CLOSE_COUPLED, this, SLOT(onShimCouplingChanged(int)));
    m_attributes.connectAttributeValue(SHIM_SWHTR_SETPOINT, this, SLOT(onSwHtrSetpointChanged(double)));
    m_attributes.connectAttributeValue(SHIM_SWHTR_ON_TIME, this, SLOT(onSwHtrOnDelayChanged(int)));
    m_attributes.connectAttributeValue(SHIM_PULSE_TIME, this, SLOT(onShimPulseTimeChanged(int)));
    m_attributes.connectAttributeValue(SHIM_SWHTR_OFF_TIME, this, SLOT(onSwHtrOffDelayChanged(int)));
}

bool VNSwitchController::loadFinalizer()
{
    // The card needs no configuration step of its own.
    m_stopped = false;
    return true;
}

// ---- Heater -----------------------------------------------------------------------------------

int VNSwitchController::clampDelay(double ms)
{
    // Written as a negated comparison so that NaN also ends at the minimum. The upper test one
    // below the maximum keeps the conversion to int in range; values between the limits lose their
    // fraction.
    if (!(ms >= MinDelayMs))
        return MinDelayMs;
    if (ms > MaxDelayMs - 1)
        return MaxDelayMs;
    return int(ms);
}

void VNSwitchController::onSwHtrOnDelayChanged(int ms)
{
    m_onDelay = clampDelay(ms);
}

void VNSwitchController::onSwHtrOffDelayChanged(int ms)
{
    m_offDelay = clampDelay(ms);
}

void VNSwitchController::onSwHtrDemandedStateSignalChanged(double value)
{
    emit SwHtrStateChanged(m_demanded.load(), m_actual.load());
    setSwHtrState(value > 0);
}

void VNSwitchController::onSwHtrSignalChanged(double value)
{
    // The new state is taken from the signal's value and passed on to the listeners. Saving is
    // only marked here, and the next local acquisition pass writes the file.
    emit SwHtrStateChanged(m_demanded.load(), value > 0);
    m_savePending = true;
}

VNAbstractSignal* VNSwitchController::heaterStateSignal(bool demanded) const
{
    return demanded ? m_demandedSignal.data() : m_actualSignal.data();
}

// Both flags must be set before this is called, because the slots connected to these signals emit
// them. Writing the demanded signal can lead back into setSwHtrState(), which returns at once as
// the demand is already recorded.
void VNSwitchController::writeStates(bool on)
{
    const double v = on ? 1.0 : 0.0;
    if (m_actualSignal)
        m_actualSignal->setValue(m_actual.load() ? 1.0 : 0.0, 0);
    if (m_demandedSignal)
        m_demandedSignal->setValue(v, 0);
}

void VNSwitchController::setSwHtrState(bool on)
{
    // The delay timer belongs to this thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, on] { setSwHtrState(on); }, Qt::QueuedConnection);
        return;
    }
    // A repeated demand must not restart a running delay. This test also ends the loop through the
    // demanded signal that writeStates() can cause.
    if (on == m_demanded.load())
        return;
    // A reversal during the delay is treated in the same way: if the heater is turned off halfway
    // through opening, the switch counts as open until the whole off delay has run.
    m_demanded = on;
    // The switch is taken to stay in its other state while the delay runs.
    m_actual = !on;
    writeStates(on);
    const int d = on ? m_onDelay.load() : m_offDelay.load();
    // The remainder below one second runs first and whole seconds follow: 2500 ms gives 2 seconds
    // left and a first shot of 500 ms, then ticks at 500, 1500 and 2500 ms, the last one settling
    // the state. The first shot lasts at least 100 ms, so a delay of 2000 ms takes 2100.
    m_secondsLeft = d / 1000;
    m_delayTimer.start(std::max(100, d % 1000), this);
}

void VNSwitchController::timerEvent(QTimerEvent* event)
{
    if (!event || event->timerId() != m_delayTimer.timerId() || m_delayTimer.timerId() == 0) {
        VNAbstractDevice::timerEvent(event);
        return;
    }
    const bool on = m_demanded.load();
    const int kind = on ? 1 : 3;
    if (m_secondsLeft > 0) {
        emit SwHtrDelayTimerTicked(kind, m_secondsLeft);
        --m_secondsLeft;
        m_delayTimer.start(1000, this);
        return;
    }
    emit SwHtrDelayTimerTicked(kind, 0);
    m_delayTimer.stop();
    // The actual state follows from the elapsed delay alone; the measured heater current is not
    // consulted. Writing the signals afterwards is what lets a waiting sequence see the change.
    m_actual = on;
    writeStates(on);
}

void VNSwitchController::requestHeaterCurrent()
{
    double value = 0.0;
    // With the heater not demanded the value stays 0.0 and is still sent, so each local pass
    // repeats the zero as well as the set current.
    if (m_demanded.load())
        value = m_attributes.floatValue(SHIM_SWHTR_SETPOINT, false, VNNaN) * 100000.0;
    VNHalInterface* hal = getHal();
    if (!hal)
        return;
    // A set point that is no number is never sent: the card keeps its last
    // value.
    if (!std::isfinite(value)) {
        VN_WARNING("%s: heater set point is not a number; the card keeps its last value",
                   VN_CSTR(getUID(true)));
        return;
    }
    const QString ch = QString::number(getIndex());
    hal->setValue(QStringLiteral("ch") + ch + QStringLiteral("_current_conf"), value, WholeNumber);
    // The simulated card reports the current it was told to drive.
    if (isHardwareSim)
        hal->setValue(QStringLiteral("ch") + ch + QStringLiteral("_current"), value, WholeNumber);
}

void VNSwitchController::executeAcquisition()
{
    if (isRemote()) {
        VNAbstractDevice::executeAcquisition();
        return;
    }
    for (VNAbstractSignal* s : {m_heaterCurrent.data(), m_heaterVoltage.data()}) {
        if (s)
            s->readHardware();
    }
    requestHeaterCurrent();
    // The flag is read and cleared in one step before saving, so a state change that arrives
    // during the save marks another one for the next pass.
    if (m_savePending.exchange(false))
        saveToFile();
    const bool unknown = m_persistentCurrent && std::isnan(m_persistentCurrent->getValue());
    if (unknown != m_unknownAlarm) {
        // The alarm is raised or restored only when the condition changes. The remembered state is
        // updated only if a receiver exists, so without one the change is tried again on the next
        // pass.
        if (VNAlarmReceiver* alarms = getAlarmReceiver()) {
            m_unknownAlarm = unknown;
            if (unknown)
                alarms->saveLog(getUID(true), QStringLiteral("Persistent current unknown"), 0);
            else
                alarms->restoreLog(getUID(true), QStringLiteral("Persistent current unknown"));
        }
    }
}

double VNSwitchController::getShimCurrent()
{
    return m_persistentCurrent ? m_persistentCurrent->getValue() : 0.0;
}

void VNSwitchController::setShimTargetCurrent(float x)
{
    if (!m_setPoint)
        return;
    // The limit works on the magnitude and the sign is kept: with a limit of 10 A a request for
    // -12 becomes -10. If the attribute is absent or not finite, the request goes to the signal
    // without this limit.
    const double limit = m_attributes.floatValue(MAGNET_PSU_CURRENT_LIMIT, false, VNNaN);
    double value = x;
    if (m_attributes.getAttribute(MAGNET_PSU_CURRENT_LIMIT) && std::isfinite(limit) &&
        std::fabs(value) > std::fabs(limit))
        value = x > 0 ? std::fabs(limit) : -std::fabs(limit);
    m_setPoint->setValue(value, 0);
}

void VNSwitchController::limitTargetCurrent(double amperes)
{
    if (!m_setPoint)
        return;
    // The bound can only narrow the range below MaxTargetCurrent. A negative or non-finite
    // argument means no extra bound, while 0 is accepted and leaves 0 as the sole target. The
    // range is symmetric, so 10 allows -10 to 10.
    const double bound =
        std::isfinite(amperes) && amperes >= 0 ? std::min(amperes, MaxTargetCurrent) : MaxTargetCurrent;
    m_setPoint->setRange(-bound, bound);
}

// ---- Command subtree ------------------------------------------------------------------------

QStringList VNSwitchController::defaultSubTreeTexts()
{
    // Keywords such as PCUR, CSET, PULS and SWONT are also the keys a remote controller binds its
    // signals and attributes to. Renaming one here therefore needs the same change in
    // createShimSignals() or initializeDefaultProperties(), or the remote side would ask for a key
    // that this tree does not offer.
    return {
        QStringLiteral("DEV(Device){UID{SHIM(_@S){STAT(DeviceStatus|R):MAN{HVER(DeviceAttribute|R@board_revision):"
                       "FVER(DeviceAttribute|R@firmware_revision):SERL(DeviceAttribute|R@serial_num)}}}}"),
        QStringLiteral("DEV{UID{SHIM{NICK'Enter Name'(Nickname@nickname)}}}"),
        QStringLiteral("DEV{UID{SHIM{SHTC'Enter value 1.0 to 125.0'(3DeviceAttribute@shim_swhtr_setpoint):"
                       "SHCS'Enter value .01 to 1.0'(3DeviceAttribute@shim_cur_step)}}}"),
        QStringLiteral("DEV{UID{SHIM{PULS'Enter value 1000 to 600000'(3DeviceAttribute@shim_pulse_time)}}}"),
        QStringLiteral("DEV{UID{SHIM{SWONT'Enter value 1000 to 600000'(3DeviceAttribute@shim_swhtr_on_time):"
                       "SWOFT'Enter value 1000 to 600000'(3DeviceAttribute@shim_swhtr_off_time)}}}"),
        QStringLiteral("DEV{UID{SHIM{SIG(Signal){CSET'Enter value'(ControlSignalValue):RCST'Enter value 0.0 to "
                       "1200.0'(ControlSignalValue)}}}}"),
        QStringLiteral("DEV{UID{SHIM{SIG(Signal){SWHT(MagnetSigSwitchHeaterStatus@Switch):"
                       "SWHN(MagnetSigSwitchHeaterStatusForce@Switch)}}}}"),
        QStringLiteral("DEV{UID{SHIM{SIG{PCUR(SignalValue|R):SWHC(SignalValue|R):SWHV(SignalValue|R)}}}}"),
    };
}

bool VNSwitchController::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "SHIM controller", defaultSubTreeTexts());
}

// ---- Placeholder ------------------------------------------------------------------------------

VNLambdaController::VNLambdaController(VNAbstractUnit* unit, const QString& file)
    : VNAbstractDevice(unit, QStringLiteral("Lambda Control"), unit ? unit->getHal() : nullptr, -1,
                       QStringLiteral("lambda"), QStringLiteral("X"))
{
    configure(file);
}

} // namespace VNModel
