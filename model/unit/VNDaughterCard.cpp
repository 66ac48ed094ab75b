// The daughter-card model: one card's configuration file, its identity bound
// to the card's driver directory, the check against the card really present
// (asking the user when it differs), the device counts by card type, the
// devices on the card, and the registry of cards by UID.
#include "VNDaughterCard.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFormat.h"
#include "VNHalInterface.h"
#include "VNHalManager.h"
#include "VNOperatorPrompts.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSplashScreen>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <exception>

namespace VNModel {

// Holds one card for each UID and does not own them: cards enter in their constructor and leave in
// their destructor.
QMap<QString, VNDaughterCard*> VNDaughterCard::ms_cards;
// With these values verifyWithHal() sleeps at most 5 times 2 ms, 10 ms in all, before it accepts
// that a value differs.
int VNDaughterCard::ms_verifyRetries = 5;
int VNDaughterCard::ms_verifyRetryMs = 2;

namespace {

bool askUser(QWidget* parent, const QString& title, const QString& text)
{
    // Where nobody can answer (offscreen, headless) the change is taken.
    VNOperatorPrompts* prompts = VNOperatorPrompts::get();
    if (!prompts->answerable()) {
        qWarning("%s: %s (accepted)", VN_CSTR(title), VN_CSTR(text));
        return true;
    }
    return prompts->confirm(parent, title, text);
}

} // namespace

// The question goes through a function pointer, so another function with the same signature can
// answer in place of the prompts.
VNDaughterCard::Confirm VNDaughterCard::ms_confirm = askUser;

// The card is in the registry from here on, before its file is read, so a lookup during loading
// finds it with default values.
VNDaughterCard::VNDaughterCard(VNAbstractUnit* unit, int number, const QString& flag)
    : m_number(number),
      m_flag(flag),
      m_attributes(new VNAttributes(nullptr, flag + QString::number(number), false)),
      m_unit(unit)
{
    registerCard();
    initializeDefaultProperties();
}

// The order matters: first the card leaves the registry and the unit, then its devices leave the
// unit, and only then is anything deleted.
VNDaughterCard::~VNDaughterCard()
{
    unregisterCard();
    if (m_unit) {
        m_unit->removeCard(this);
        // Out of the unit's passes first: its thread may be calling them.
        QList<VNAbstractDevice*> devices;
        for (const auto& list : {m_sensors, m_controllers})
            for (const QPointer<VNAbstractDevice>& device : list)
                if (device)
                    devices << device.data();
        m_unit->removeDevices(devices);
    }
    // Devices a unit has already deleted are gone from the guarded lists.
    while (!m_sensors.isEmpty())
        delete m_sensors.takeLast().data();
    while (!m_controllers.isEmpty())
        delete m_controllers.takeLast().data();
    // The HAL goes after the devices, since they were created with a pointer to it. The guarded
    // pointer is null if something else has deleted it already, and the delete then does nothing.
    delete m_hal.data();
    delete m_attributes;
}

// Runs in the constructor and again from verifyWithHal() when a known card has vanished from its
// slot.
void VNDaughterCard::initializeDefaultProperties()
{
    {
        // The inner block limits the lock on the board types to the building of the list; it is
        // released before the attributes are added.
        VNBoardTypes* types = VNBoardTypes::getInstance();
        QMutexLocker lock(&types->m_mutex);
        VNFormat::createList(QStringLiteral("Board Type"), types);
    }
    const QString uid = getUID();
    // Each line gives a name, a type in parentheses and, after the last "=", a starting value. The
    // nickname starts as the UID, so a card has a readable name before anyone sets one.
    const QString lines[] = {
        DAUGHTER_BOARD_TYPE + QStringLiteral("(Board Type|R)<board_type,>=") + G_NONE,
        DAUGHTER_BOARD_REVISION + QStringLiteral("(String|R)<board_rev,>=0"),
        DAUGHTER_BOARD_FIRMWARE + QStringLiteral("(String|R)<version,>=0"),
        DAUGHTER_BOARD_SERIAL_NUM + QStringLiteral("(String|R)<board_serial_num,>=") + G_NONE,
        DAUGHTER_BOARD_NICK + QStringLiteral("(String)=") + uid,
        DAUGHTER_BOARD_SENSOR_NUM + QStringLiteral("(Integer)=0"),
        DAUGHTER_BOARD_CONTROLLER_NUM + QStringLiteral("(Integer)=0"),
    };
    for (const QString& line : lines)
        m_attributes->add(line, nullptr, true);
}

// ---- Loading ----------------------------------------------------------------------------------

bool VNDaughterCard::loadDaughterBoards(VNAbstractUnit* unit, const QDir& dir, QSplashScreen* splash)
{
    if (splash)
        splash->showMessage(QStringLiteral("Loading daughter boards"), Qt::AlignLeft, Qt::black);
    // Slots are numbered from 1 to 8. The loop stops early only when a slot's directory cannot be
    // created; a card that fails to load does not keep the later slots from loading.
    for (int n = 1; n <= 8; ++n) {
        if (!loadDaughterBoard(unit, dir, n, splash))
            return false;
    }
    return true;
}

bool VNDaughterCard::loadDaughterBoard(VNAbstractUnit* unit, const QDir& dir, int number, QWidget* parent)
{
    QDir slot(dir.absoluteFilePath(DATA_CARD_TOKEN + QLatin1Char('_') + QString::number(number)));
    if (!slot.exists()) {
        VN_WARNING("[MODEL] %s does not exist, creating...", VN_CSTR(slot.absolutePath()));
        if (!QDir().mkpath(slot.absolutePath())) {
            VN_CRITICAL("[MODEL] Failed to create %s", VN_CSTR(slot.absolutePath()));
            return false;
        }
    }
    auto* card = new VNDaughterCard(unit, number, DAUGHTER_BOARD_FLAG);
    // A card that fails to load or is refused by the user is dropped, yet the result is true: the
    // slot simply stays without a card.
    if (!card->loadCard(&slot, parent)) {
        delete card;
        return true;
    }
    // Without a unit nothing here holds the card except the registry, where getCard() still finds
    // it.
    if (unit)
        unit->addCard(card);
    return true;
}

bool VNDaughterCard::loadCard(QDir* dir, QWidget* parent)
{
    // The steps build on each other: the HAL must be bound and the file read before the two can be
    // compared, and the devices come last because the comparison may change their counts. An
    // exception in any step is logged and ends as false, so the caller deletes the card.
    try {
        // Daughter cards have a directory each and share one plain file name. Other cards get
        // their number appended, as in "_2", so that several can lie in one directory.
        const QString file = m_flag == DAUGHTER_BOARD_FLAG
                                 ? dir->absoluteFilePath(DATA_CONFIG_FILE)
                                 : dir->absoluteFilePath(DATA_CONFIG_FILE + QLatin1Char('_') + QString::number(m_number));
        initializeHal();
        loadFromFile(file, true);
        m_attributes->setObjectName(getUID());
        if (!verifyWithHal(parent))
            return false;
        // The sensor and controller counts are read here, after verifyWithHal() may have had
        // configureCardType() rewrite them.
        createDevices(*dir, DATA_SENSOR_TOKEN, DAUGHTER_BOARD_SENSOR_NUM, m_sensors);
        createDevices(*dir, DATA_CONTROLLER_TOKEN, DAUGHTER_BOARD_CONTROLLER_NUM, m_controllers);
        return true;
    } catch (const std::exception& e) {
        VN_WARNING("[MODEL] Loading %s failed: %s", VN_CSTR(getUID()), e.what());
    } catch (...) {
        VN_WARNING("[MODEL] Loading %s failed", VN_CSTR(getUID()));
    }
    return false;
}

// Makes devices 1 to count from the files named by the token, and hands each to the guarded list
// and, if there is one, the unit.
void VNDaughterCard::createDevices(const QDir& dir, const QString& token, const QString& countKey,
                                   QList<QPointer<VNAbstractDevice>>& into)
{
    const QString letter = getDeviceType();
    // A device's index is the one digit after its letter in the UID
    // ("DB3.H1") and in its file ("controller_1"): a larger count comes from a
    // damaged file, and the devices it asked for (thousands) stalled the load
    // for minutes.
    const int MaxDevices = 9;
    const QString asked = m_attributes->value(countKey, QStringLiteral("0"));
    // A stored count of 4000 becomes 9. Text that is no number reads as 0, and a zero or negative
    // count makes no device because the loop starts at 1.
    const int count = std::min(MaxDevices, asked.toInt());
    if (count < asked.toInt())
        VN_WARNING("[MODEL] %s: %s=%s is more than a card holds, %d devices made", VN_CSTR(getUID()),
                   VN_CSTR(countKey), VN_CSTR(asked), MaxDevices);
    for (int i = 1; i <= count; ++i) {
        const QString path = dir.absoluteFilePath(token + QLatin1Char('_') + QString::number(i));
        VNAbstractDevice* device = VNAbstractDevice::getInstance(VNDataManager::getInstance(), getUID(),
                                                                 m_hal.data(), i, letter, path, false);
        // A device that cannot be made leaves a gap: the ones after it keep their own index and
        // file.
        if (!device)
            continue;
        // Read-only copies of the card's identity.
        VNAttributes* attributes = device->getAttributes();
        // The copies are taken once, after verification, so they show the identity that was
        // accepted for this load.
        for (const QString& key : {DAUGHTER_BOARD_TYPE, DAUGHTER_BOARD_REVISION, DAUGHTER_BOARD_SERIAL_NUM})
            attributes->add(QStringLiteral("&") + key + QStringLiteral("(String|R1)=") + getAttribute(key), nullptr,
                            true);
        attributes->add(QStringLiteral("&") + DAUGHTER_BOARD_FIRMWARE + QStringLiteral("(String|R1)<version,>=") +
                            getAttribute(DAUGHTER_BOARD_FIRMWARE),
                        nullptr, true);
        into << device;
        if (m_unit)
            m_unit->addDevice(device);
    }
}

// Deletes the previous HAL only when the manager returns a different one; getting the same object
// again leaves it in place. An inactive HAL is kept in m_hal but not attached to the attributes.
void VNDaughterCard::initializeHal()
{
    VNHalInterface* hal =
        VNHalManager::getInstance(HAL_CONFIG_FILE)->getSpiBoardDeviceHal(m_flag != DAUGHTER_BOARD_FLAG, m_number);
    if (m_hal && m_hal != hal)
        delete m_hal.data();
    m_hal = hal;
    if (hal && hal->isActive())
        m_attributes->setHal(VNSignalFactory::getSignalHal(hal));
}

// Settles differences between the stored card and the one in the slot. False means the user
// refused the change; loadCard() then fails and the card is dropped.
bool VNDaughterCard::verifyWithHal(QWidget* parent)
{
    // The result has three meanings: null when everything matches, the attributes object itself
    // when no card answers, and otherwise the value that differs.
    QObject* differs = m_attributes->verify(true);
    // Only a differing value is read again, as it may match on a later try. A missing card ends
    // the loop at once, so empty slots cost no waiting.
    for (int retry = 0; differs && differs != m_attributes && retry < ms_verifyRetries; ++retry) {
        QThread::msleep(ulong(ms_verifyRetryMs));
        differs = m_attributes->verify(true);
    }
    const QString uid = getUID();
    VN_DEBUG(DBG_GENERIC, "Loading card %s %s", VN_CSTR(uid), VN_CSTR(getAttribute(DAUGHTER_BOARD_TYPE)));
    if (!differs)
        return true;

    if (differs != m_attributes) {
        // Another card, or other values, in the slot.
        auto* changed = qobject_cast<VNValue*>(differs);
        // verify() hands back just one differing value, so the type is tested separately. A
        // changed type takes precedence, because it alone makes the devices and channels invalid.
        const bool typeChanged = !m_attributes->verifyAttribute(DAUGHTER_BOARD_TYPE);
        QString name = typeChanged || !changed ? DAUGHTER_BOARD_TYPE : changed->objectName();
        // Must come before the question, whose text reads the attribute to show the new value.
        m_attributes->upload(true);
        // Without a parent widget no question is asked and the change is accepted.
        if (parent &&
            !ms_confirm(parent, QStringLiteral("Configuration Changed"),
                        uid + QStringLiteral(" has changed to ") + name + QLatin1Char('=') + getAttribute(name) +
                            QStringLiteral(". Do you wish to accept the change?")))
            return false;
        // A new type discards the old configuration file, takes the card's devices off the
        // channels and sets new device counts. Any other change, such as a new serial number,
        // keeps all of that and is only saved.
        if (name == DAUGHTER_BOARD_TYPE) {
            clearConfiguration(false);
            if (m_unit)
                m_unit->clearDeviceFromChannels(uid);
            configureCardType();
        }
        saveToFile();
        return true;
    }

    // No card in the slot.
    if (getAttribute(DAUGHTER_BOARD_TYPE) == G_NONE) {
        clearConfiguration(false);
        return true;
    }
    if (parent && !ms_confirm(parent, QStringLiteral("Card not found"),
                              uid + QStringLiteral(" not found. Do you wish to accept the change?")))
        return false;
    initializeDefaultProperties();
    clearConfiguration(false);
    if (m_unit)
        m_unit->clearDeviceFromChannels(uid);
    configureCardType();
    // Saving comes after clearConfiguration(), which deletes the file; in the other order the new
    // settings would be lost.
    saveToFile();
    return true;
}

// Only sets the two counts; createDevices() later acts on them. A switch card, for example, gets 0
// sensors and 4 controllers. An unknown type, including "None", gets 0 of both and a warning.
void VNDaughterCard::configureCardType()
{
    const QString type = getAttribute(DAUGHTER_BOARD_TYPE);
    int sensors = 0;
    int controllers = 0;
    if (type == TEMPERATURE_SENSOR_TOKEN || type == LEVEL_METER_SENSOR_TOKEN || type == PRESSURE_SENSOR_TOKEN ||
        type == TEMP_PRESSURE_SENSOR_TOKEN) {
        sensors = 1;
    } else if (type == HEATER_CONTROLLER_TOKEN || type == HEATER_PLUS_CONTROLLER_TOKEN ||
               type == GASFLOW_CONTROLLER_TOKEN || type == DIGIO_CONTROLLER_TOKEN) {
        controllers = 1;
    } else if (type == SWITCH_CONTROLLER_TOKEN) {
        controllers = 4;
    } else {
        VN_WARNING("[MODEL] Unknown daughter card type");
    }
    m_attributes->insert(DAUGHTER_BOARD_SENSOR_NUM, QString::number(sensors));
    m_attributes->insert(DAUGHTER_BOARD_CONTROLLER_NUM, QString::number(controllers));
}

// Finds the device letter in up to three steps: the type map, then a replacement that depends on
// the mode, or else an override file.
QString VNDaughterCard::getDeviceType() const
{
    const QString type = getAttribute(DAUGHTER_BOARD_TYPE);
    QString letter = deviceTypeMap ? deviceTypeMap->value(type) : QString();
    VNDataManager* local = VNDataManager::getInstance();
    const QString mode = local ? local->getAttribute(GUI_CFG_MODE) : QString();
    // In this mode only daughter cards 1 and 3 with the heater letter are changed. The early
    // return means the override file is not consulted at all.
    if (mode.contains(QLatin1String("Drovane"))) {
        if (m_flag == DAUGHTER_BOARD_FLAG && (m_number == 1 || m_number == 3) && letter == HEATER_CONTROLLER_FLAG)
            letter = HEATER_GASFLOW_CONTROLLER_FLAG;
        return letter;
    }
    // The name is relative, so the file is looked for in the working directory; if it is absent,
    // the letter from the map stands.
    QFile config(QStringLiteral("heaterControllerConfig.txt"));
    if (config.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString uid = getUID();
        for (const QString& line : VNUTFCodec::fromBytes(config.readAll()).split(QLatin1Char('\n'))) {
            const int space = line.indexOf(QLatin1Char(' '));
            // The letter is whatever follows the first space in a line that contains the UID: for
            // the card "DB3", the line "DB3 X" gives "X". With several matching lines the last one
            // wins.
            if (line.contains(uid) && space >= 0)
                letter = line.mid(space + 1).trimmed();
        }
    }
    return letter;
}

// Deletes the file on disk and leaves the attributes in memory as they are. The name is built as
// in loadCard(), so the two must change together. Before a file has been remembered there is
// nothing to delete.
void VNDaughterCard::clearConfiguration(bool)
{
    if (m_configFile.isEmpty())
        return;
    const QString dir = QFileInfo(m_configFile).absolutePath();
    const QString name = m_flag == DAUGHTER_BOARD_FLAG ? DATA_CONFIG_FILE
                                                       : DATA_CONFIG_FILE + QLatin1Char('_') + QString::number(m_number);
    QFile::remove(dir + QLatin1Char('/') + name);
}

// ---- Attributes and files ------------------------------------------------------------------------

QString VNDaughterCard::getAttribute(const QString& name) const
{
    return m_attributes->value(name, QString());
}

VNValue* VNDaughterCard::getAttributePointer(const QString& name) const
{
    return m_attributes->getAttribute(name);
}

bool VNDaughterCard::loadFromFile(const QFile& file)
{
    return loadFromFile(file.fileName(), true);
}

bool VNDaughterCard::loadFromFile(const QString& name, bool remember)
{
    // Remembered before the load and whatever its outcome, so that saveToFile() has a target even
    // when the file does not exist yet.
    if (remember)
        m_configFile = name;
    return m_attributes->loadFromFile(name, false);
}

bool VNDaughterCard::saveToFile()
{
    return saveToFile(m_configFile);
}

bool VNDaughterCard::saveToFile(const QString& name)
{
    return m_attributes->saveToFile(name, false);
}

bool VNDaughterCard::saveToFile(const QFile& file)
{
    // Only the name of the QFile is used; the object itself is neither opened nor written through.
    return saveToFile(file.fileName());
}

VNHalInterface* VNDaughterCard::getHal() const
{
    return m_hal.data();
}

// Devices deleted elsewhere leave null entries in the guarded list. They are skipped, so a
// position in the result need not match the device index.
QList<VNAbstractDevice*> VNDaughterCard::getSensors() const
{
    QList<VNAbstractDevice*> list;
    for (const QPointer<VNAbstractDevice>& d : m_sensors)
        if (d)
            list << d.data();
    return list;
}

QList<VNAbstractDevice*> VNDaughterCard::getControllers() const
{
    QList<VNAbstractDevice*> list;
    for (const QPointer<VNAbstractDevice>& d : m_controllers)
        if (d)
            list << d.data();
    return list;
}

// ---- Registry ---------------------------------------------------------------------------------------

void VNDaughterCard::registerCard()
{
    // A card with a UID already present takes over the entry; the earlier card stays alive but is
    // no longer found.
    ms_cards.insert(getUID(), this);
}

void VNDaughterCard::unregisterCard()
{
    auto it = ms_cards.find(getUID());
    // The entry is erased only if it still points to this card, so destroying an older card does
    // not remove a newer one with the same UID.
    if (it != ms_cards.end() && it.value() == this)
        ms_cards.erase(it);
}

VNDaughterCard* VNDaughterCard::getCard(const QString& text)
{
    if (text.isEmpty())
        return nullptr;
    // A UID match wins over a nickname. Only when no UID fits are the nicknames searched, in UID
    // order, and the first match is returned even if several cards share the name.
    if (VNDaughterCard* card = ms_cards.value(text))
        return card;
    for (VNDaughterCard* card : std::as_const(ms_cards)) {
        const QString nickname = card->getAttribute(DAUGHTER_BOARD_NICK);
        if (card->getUID() == text || (nickname.isEmpty() ? card->getUID() : nickname) == text)
            return card;
    }
    return nullptr;
}

QList<VNDaughterCard*> VNDaughterCard::getCardList(QString* filter, bool onlyDaughterCards)
{
    QList<VNDaughterCard*> list;
    for (VNDaughterCard* card : std::as_const(ms_cards)) {
        if (filter) {
            const QString type = card->getAttribute(DAUGHTER_BOARD_TYPE);
            // The filter is one text that may name several types; a card passes when its type
            // occurs anywhere in it. Cards with an empty type are left out, since an empty string
            // is contained in every text. Without a filter every registered card is returned.
            if (type.isEmpty() || !filter->contains(type))
                continue;
            if (onlyDaughterCards && card->m_flag != DAUGHTER_BOARD_FLAG)
                continue;
        }
        list << card;
    }
    return list;
}

QStringList VNDaughterCard::getNicknames(bool leadWithNone, QString* filter)
{
    QStringList list;
    if (leadWithNone)
        list << G_NONE;
    for (VNDaughterCard* card : getCardList(filter, false)) {
        const QString nickname = card->getAttribute(DAUGHTER_BOARD_NICK);
        list << (nickname.isEmpty() ? card->getUID() : nickname);
    }
    return list;
}

// Goes through the same list as getNicknames(), so with equal arguments and an unchanged registry
// the same index means the same card in both.
QStringList VNDaughterCard::getUIDs(bool leadWithNone, QString* filter)
{
    QStringList list;
    if (leadWithNone)
        list << G_NONE;
    for (VNDaughterCard* card : getCardList(filter, false))
        list << card->getUID();
    return list;
}

} // namespace VNModel
