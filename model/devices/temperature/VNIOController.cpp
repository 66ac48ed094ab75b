/*
 * Runs a board of digital pins, each shown as a switch signal, whose states travel to and from the
 * card packed as bits of one input word and one output word. On a local board executeAcquisition
 * calls transferPins, which spreads the input word over the input signals and gathers the output
 * signals into the output word. On a remote unit each pin signal is bound to its own instrument
 * node, and the base class does the reading. Pin names and state texts are kept as attributes,
 * which loadFinalizer applies to the signals before it configures the hardware.
 */
#include "VNIOController.h"

#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"

#include <QRegularExpression>

#include <cmath>

namespace VNModel {

namespace {

// Makes the short pin key, such as I3 for input 3 or O0 for output 0. The same key is the signal's
// first name and the last part of its remote node, so changing it affects both.
QString pinKey(IOSignalType_t type, int n)
{
    return (type == IO_INPUT ? QStringLiteral("I") : QStringLiteral("O")) + QString::number(n);
}

QString unitKey(IOSignalType_t type, int n)
{
    return (type == IO_INPUT ? QStringLiteral("i_units") : QStringLiteral("o_units")) + QString::number(n);
}

// Reads a flag word, freshly pulled or as last held. A null attribute, NaN, infinity, zero, a
// negative value or anything from 2^32 up gives 0, and a fraction is cut off, so 5.9 becomes 5.
// The range test has to come before the cast, because converting an out-of-range double to an
// unsigned integer is undefined.
quint32 word(VNValue* value, bool pull)
{
    if (!value)
        return 0;
    const double v = pull ? value->pullValue() : value->getValue();
    return std::isfinite(v) && v > 0 && v < 4294967296.0 ? quint32(v) : 0u;
}

} // namespace

VNIOController::VNIOController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                               const QString& file, const QString& token, const QString& flag, int inputs, int outputs)
    : VNAbstractDevice(unit, card, hal, index, token, flag)
{
    setCriticalBits(0, 0x40000000);
    // The vectors get their size before the attributes are set up, because the definitions take
    // the number of pins from them. A negative count makes an empty board.
    m_inputs.resize(std::max(inputs, 0));
    m_outputs.resize(std::max(outputs, 0));
    // On a remote unit each pin mirrors the instrument's pin.
    const bool remote = isRemote();
    // For input 2 of a DIO board the node asked for is ":DIO:SIG:I2". A local pin gets an empty
    // path, as its state comes out of the flag words instead.
    const auto pinPath = [&](IOSignalType_t type, int n) {
        return remote ? remoteNode(QLatin1Char(':') + remoteWord() + QStringLiteral(":SIG:") + pinKey(type, n))
                      : QString();
    };
    for (int n = 0; n < m_inputs.size(); ++n) {
        m_inputs[n] = createSignal(pinKey(IO_INPUT, n), QStringLiteral("Switch"), QStringLiteral("0"), true,
                                   pinPath(IO_INPUT, n));
        if (m_inputs[n])
            m_inputs[n]->setItemDescription(
                QStringLiteral("Indicates the state of input %1 using the configured parameters.").arg(n));
    }
    for (int n = 0; n < m_outputs.size(); ++n) {
        m_outputs[n] = createSignal(pinKey(IO_OUTPUT, n), QStringLiteral("Switch"), QStringLiteral("0"), true,
                                    pinPath(IO_OUTPUT, n));
        if (m_outputs[n])
            m_outputs[n]->setItemDescription(
                QStringLiteral("Indicates the state of output %1 using the configured parameters.").arg(n));
    }
    configure(file);
}

VNIOController::~VNIOController() = default;

// Type and directory are not used. Token, flag and pin counts come from the constructor's
// defaults.
VNAbstractDevice* VNIOController::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                       const QString&, const QString& file, const QString&)
{
    return new VNIOController(unit, card, hal, index, file);
}

QString VNIOController::remoteWord() const
{
    return m_typeFlag == QLatin1String("D") ? QStringLiteral("DIO") : QStringLiteral("AUX");
}

void VNIOController::initializeRemoteProperties()
{
    const QString word = remoteWord();
    setRemoteStatusPath(remoteNode(QLatin1Char(':') + word + QStringLiteral(":STAT")));
    // The flag words have no node on a remote unit, since each pin signal reads its own state from
    // the instrument.
    m_inputFlags = addDefinition(QStringLiteral("&i_flags(Integer|0)=0"));
    m_outputFlags = addDefinition(QStringLiteral("&o_flags(Integer|0)=0"));
    // Pin types and names are nodes of the instrument's DIO branch only; a
    // valve card's pins keep theirs here.
    const bool bound = word == QLatin1String("DIO");
    // Gives the bracketed node part of a definition, for example the path of ":DIO:SIG:I0:TYPE"
    // for the type of input 0. For an unbound board it is empty, so the definition keeps just its
    // default value.
    const auto pin = [&](IOSignalType_t type, int n, const char* node) {
        return bound ? QLatin1Char('<') + remoteNode(QStringLiteral(":DIO:SIG:") + pinKey(type, n) +
                                                     QLatin1String(node)) +
                           QLatin1Char('>')
                     : QString();
    };
    for (const IOSignalType_t type : {IO_INPUT, IO_OUTPUT}) {
        const int count = int((type == IO_INPUT ? m_inputs : m_outputs).size());
        const QString kind = type == IO_INPUT ? QStringLiteral("input") : QStringLiteral("output");
        for (int n = 0; n < count; ++n)
            addDefinition(QStringLiteral("units_%1%2(String)").arg(type == IO_INPUT ? 'i' : 'o').arg(n) +
                              pin(type, n, ":TYPE") + QStringLiteral("=Switch"),
                          QStringLiteral("States to be used for the text representation of digital %1 No. %2")
                              .arg(kind)
                              .arg(n));
    }
    for (const IOSignalType_t type : {IO_INPUT, IO_OUTPUT}) {
        const int count = int((type == IO_INPUT ? m_inputs : m_outputs).size());
        const QString kind = type == IO_INPUT ? QStringLiteral("input") : QStringLiteral("output");
        for (int n = 0; n < count; ++n)
            addDefinition(pinKey(type, n) + QStringLiteral("_nickname(String)") + pin(type, n, ":NICK") +
                              QLatin1Char('=') + pinKey(type, n),
                          QStringLiteral("User alias for digital %1 No. %2").arg(kind).arg(n));
    }
    addRemoteCardIdentity(word, QStringLiteral("hardware elements"));
}

void VNIOController::initializeDefaultProperties()
{
    if (isRemote()) {
        initializeRemoteProperties();
        connect(&m_attributes, &VNAttributes::onRebuild, this, &VNIOController::attributesChanged,
                Qt::UniqueConnection);
        return;
    }
    // The returned pointers are kept, because transferPins and togglePin use both words directly
    // without searching the attributes each time.
    m_inputFlags = m_attributes.add(QStringLiteral("&i_flags(Integer|R0)<input_state,>=0"), nullptr, true);
    m_outputFlags = m_attributes.add(QStringLiteral("&o_flags(Integer|0)<output_state>=0"), nullptr, true);
    for (int n = 0; n < m_inputs.size(); ++n)
        m_attributes.add(QStringLiteral("units_i%1(String|3)=Switch").arg(n), nullptr, true);
    for (int n = 0; n < m_outputs.size(); ++n)
        m_attributes.add(QStringLiteral("units_o%1(String|3)=Switch").arg(n), nullptr, true);
    for (int n = 0; n < m_inputs.size(); ++n)
        m_attributes.add(QStringLiteral("I%1_nickname(String|3)=I%1").arg(n), nullptr, true);
    for (int n = 0; n < m_outputs.size(); ++n)
        m_attributes.add(QStringLiteral("O%1_nickname(String|3)=O%1").arg(n), nullptr, true);
    // Connected once even if the set-up is repeated, so one rebuild refreshes the flag pointers a
    // single time.
    connect(&m_attributes, &VNAttributes::onRebuild, this, &VNIOController::attributesChanged, Qt::UniqueConnection);
}

// A rebuild can replace the attribute objects. Without this new lookup the cached pointers could
// be lost, and transferPins would then read all inputs as off and write no outputs.
void VNIOController::attributesChanged()
{
    m_outputFlags = m_attributes.getAttribute(QStringLiteral("o_flags"));
    m_inputFlags = m_attributes.getAttribute(QStringLiteral("i_flags"));
}

bool VNIOController::isValidPinName(const QString& text)
{
    // The first word starts with a letter or underscore, while later words may start with a digit.
    // "Pump 1" passes; "1st pump", "Pump-1", a name ending in a blank and an empty name do not.
    // The expression is static, so it is compiled only once.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*( +[A-Za-z0-9_]+)*$"));
    return name.match(text).hasMatch();
}

QString VNIOController::getIONickname(IOSignalType_t type, int n)
{
    const QString key = pinKey(type, n);
    return m_attributes.value(key, key);
}

QString VNIOController::getIOType(IOSignalType_t type, int n)
{
    return m_attributes.value(unitKey(type, n), QStringLiteral("Switch"));
}

// Checks the pin number and the text before anything is stored, so a refused name leaves both
// attribute and signal as they were. The signal is renamed only after the attribute has accepted
// the text.
bool VNIOController::setIONickname(IOSignalType_t type, int n, const QString& text)
{
    const QVector<QPointer<VNAbstractSignal>>& pins = type == IO_INPUT ? m_inputs : m_outputs;
    if (n < 0 || n >= pins.size())
        return false;
    // The nickname becomes the pin signal's name, which equations read.
    if (!isValidPinName(text)) {
        VN_WARNING("%s: pin name \"%s\" refused: use letters, digits, \"_\" and inner blanks, not starting with a "
                   "digit",
                   VN_CSTR(getUID(true)), VN_CSTR(text));
        return false;
    }
    if (m_attributes.insert(pinKey(type, n), text) <= 0)
        return false;
    if (VNAbstractSignal* signal = pins.at(n).data())
        signal->changeName(text, NF_SIGNAL_NAME);
    return true;
}

bool VNIOController::setIOType(IOSignalType_t type, int n, const QString& text)
{
    const QVector<QPointer<VNAbstractSignal>>& pins = type == IO_INPUT ? m_inputs : m_outputs;
    // Guards the access by index below, which requires a valid position in the vector.
    if (n < 0 || n >= pins.size())
        return false;
    if (m_attributes.insert(unitKey(type, n), text) <= 0)
        return false;
    // The signal may be gone while its pin number is still valid; the stored text is then kept and
    // the call still succeeds.
    if (VNAbstractSignal* signal = pins.at(n).data())
        signal->changeUnits(text, false);
    return true;
}

// A pin without a signal stays in the list as a null entry, so the position in the list is always
// the pin number. Callers have to test each pointer.
QList<VNAbstractSignal*> VNIOController::getInputs() const
{
    QList<VNAbstractSignal*> list;
    for (const QPointer<VNAbstractSignal>& s : m_inputs)
        list << s.data();
    return list;
}

QList<VNAbstractSignal*> VNIOController::getOutputs() const
{
    QList<VNAbstractSignal*> list;
    for (const QPointer<VNAbstractSignal>& s : m_outputs)
        list << s.data();
    return list;
}

// Brings the name and state texts of every existing pin signal in line with the attributes, so it
// has to run after these are loaded. The work is done under the board's mutex, and pins without a
// signal are passed over.
void VNIOController::configureSignals()
{
    // Never skipped: the change that asked for it has been answered as made.
    MutexTryLocker::setUp(&m_mutex, this, "an I/O board's set-up", [this] {
        for (const IOSignalType_t type : {IO_INPUT, IO_OUTPUT}) {
            const QVector<QPointer<VNAbstractSignal>>& pins = type == IO_INPUT ? m_inputs : m_outputs;
            for (int n = 0; n < pins.size(); ++n) {
                if (VNAbstractSignal* signal = pins.at(n).data()) {
                    signal->changeName(getIONickname(type, n), NF_SIGNAL_NAME);
                    signal->changeUnits(getIOType(type, n), false);
                }
            }
        }
    });
}

bool VNIOController::loadFinalizer()
{
    m_stopped = false;
    configureSignals();
    configureHardware();
    return true;
}

// Moves all pin states in one pass, inputs first. The input word is pulled once, so all inputs of
// a pass come from the same reading.
void VNIOController::transferPins()
{
    const quint32 inputs = word(m_inputFlags.data(), true);
    // Bit n belongs to input n: a word of 5 switches I0 and I2 on and I1 off. Pins from 32 up have
    // no bit and read as off; the test also prevents a shift by 32 or more, which is undefined for
    // a 32-bit word.
    for (int n = 0; n < m_inputs.size(); ++n)
        if (VNAbstractSignal* signal = m_inputs.at(n).data())
            signal->updateValue(n < 32 && (inputs >> n) & 1u ? 1.0 : 0.0);
    // The word starts from zero in each pass, so the output signals alone decide it. With O0 and
    // O3 above 0 it becomes 1 + 8 = 9; a pin without a signal leaves its bit at 0.
    quint32 outputs = 0;
    for (int n = 0; n < m_outputs.size(); ++n) {
        if (VNAbstractSignal* signal = m_outputs.at(n).data()) {
            // Read and passed on under the output's lock: a set made in
            // between (a remote command, a screen) would otherwise be
            // overwritten by the value read before it.
            MutexTryLocker lock(signal->getMutex(), signal);
            signal->updateValue(signal->getValue());
            if (n < 32 && signal->getValue() > 0)
                outputs |= 1u << n;
        }
    }
    if (VNValue* flags = m_outputFlags.data())
        flags->setValue(double(outputs), 0);
}

void VNIOController::executeAcquisition()
{
    // A remote device's pins read the instrument's (or one poll request).
    if (isRemote()) {
        VNAbstractDevice::executeAcquisition();
        return;
    }
    // Sent before the stop test, so a stopped board also reports that it is not acquiring.
    emit acquiring(false);
    if (m_stopped)
        return;
    emit acquiring(true);
    transferPins();
}

// Sets one output bit to the given state; it does not flip it. The argument is a pin number, not
// an output index: 3, 4, 11 and 12 stand for bits 0 to 3, and other numbers are ignored.
void VNIOController::togglePin(int pin, bool on)
{
    quint32 mask = 0;
    switch (pin) {
    case 3: mask = 1; break;
    case 4: mask = 2; break;
    case 11: mask = 4; break;
    case 12: mask = 8; break;
    default: return;
    }
    VNValue* flags = m_outputFlags.data();
    if (!flags)
        return;
    // Pulls the current word first so that the other bits survive. From 5, switching pin 4 on
    // gives 5 | 2 = 7; switching pin 11 off after that clears the 4 and leaves 3.
    quint32 value = word(flags, true);
    value = on ? (value | mask) : (value & ~mask);
    flags->setValue(double(value), 0);
}

// The first text gives the DEV and DIO nodes their types and the later ones only name them, so the
// order matters. Under SIG a single UID entry describes the pins, each with a value, a type and a
// name.
QStringList VNIOController::defaultSubTreeTexts()
{
    return {
        QStringLiteral("DEV(Device){UID{DIO(_@D){STAT(DeviceStatus|R)}}}"),
        QStringLiteral("DEV{UID{DIO{MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|R@firmware_"
                       "revision):SERL(DeviceAttribute|R@serial_num)}:NICK'Enter Name'(Nickname@nickname)}}}"),
        QStringLiteral("DEV{UID{DIO{SIG(Signal){UID(SignalValue){TYPE(SignalType):NICK(SignalName)}}}}}"),
    };
}

bool VNIOController::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "DIO", defaultSubTreeTexts());
}

} // namespace VNModel
