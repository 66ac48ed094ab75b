// The device base: construction, configuration from the attribute files and
// template files, the HAL built from a template, acquisition, alarms, saving
// and destruction.
#include "VNAbstractDevice.h"

#include "VNCommsHal.h"

#include "VNAbstractSignal.h"
#include "VNCommsHal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNHalInterface.h"
#include "VNSignalFactory.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"
#include "VNUnitFiles.h"
#include "VNValue.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cmath>

namespace VNModel {

const QString DEVICE_NICKNAME = QStringLiteral("nickname");
const QString DEVICE_ENABLE = QStringLiteral("enabled");

namespace {

QString unitMode(VNAbstractUnit* unit)
{
    return unit ? unit->getAttributes()->value(GUI_CFG_MODE) : QString();
}

} // namespace

// Sets the device up as far as its name and HAL; configure does the rest. m_stopped starts true,
// so passes read nothing until it is cleared. A null unit leaves the parent unset and the unit
// name empty, although m_unit then points to the data manager.
VNAbstractDevice::VNAbstractDevice(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                   const QString& templateName, const QString& typeFlag)
    : VNStatus(card, typeFlag, index, unitMode(unit)),
      m_attributes(nullptr, QStringLiteral("Unamed"), false),
      m_unitName(unit ? unit->objectName() : QString()),
      m_templateName(templateName),
      m_typeFlag(typeFlag),
      m_card(card),
      m_index(index),
      m_unit(unit),
      m_hal(hal)
{
    // 3. Parent and the device's own timer (nothing starts it).
    if (unit)
        setParent(unit);
    connect(&m_timer, &QTimer::timeout, this, &VNAbstractDevice::executeAcquisition, Qt::DirectConnection);

    // 4. A device without a unit belongs to the data manager.
    if (!m_unit)
        m_unit = VNDataManager::getInstance();

    // 5. Name.
    const QString uid = getUID(true);
    VNCollection::setObjectName(uid);
    VN_DEBUG(DBG_GENERIC, "Creating device: %s", VN_CSTR(uid));

    // 6-7. Attribute set and HAL.
    m_attributes.setObjectName(uid);
    // m_hal keeps the signal HAL found for the argument, not the argument itself. When there is
    // none, configureHal tries the template; called from a constructor, this class's version runs
    // even when a derived class overrides it.
    VNSignalHal* sigHal = VNSignalFactory::getSignalHal(hal);
    m_attributes.setHal(sigHal);
    m_hal = sigHal;
    if (!m_hal)
        configureHal();
}

// The attributes are saved while the device is still whole; the signals, the registry entry and
// the adopted HAL go after that. Virtual calls made here, such as the save, reach this class's
// versions because the derived part is already gone. A signal deleted elsewhere reads as null, and
// deleting null does nothing.
VNAbstractDevice::~VNAbstractDevice()
{
    // Out of the unit's passes before its signals go (a deleter that knows
    // the unit thread may call a derived device removes it before deleting).
    if (m_unit)
        m_unit->removeDevice(this);
    saveToFile();
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_signals))
        delete signal.data();
    m_signals.clear();
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_hiddenSignals))
        delete signal.data();
    m_hiddenSignals.clear();
    unregisterDevice();
    delete m_ownedHal.data();
}

QStringList VNAbstractDevice::loaderOptions(const QString& section) const
{
    const bool remote = m_unit && m_unit->hasInterface();
    return {remote ? QStringLiteral("remote") : QStringLiteral("local"), section};
}

QString VNAbstractDevice::templateFile(const QString& templateName, const QString& subdirectory)
{
    const QString direct = VNFileManager::TEMPLATE_STORAGE_DIR + QLatin1Char('/') + templateName;
    if (QFileInfo(direct).isFile())
        return direct;
    // Returned unchecked, so callers test it with isFile. The sub-directory brings its own
    // slashes, as in "/signals/". An empty template name leaves a directory path, which isFile
    // rejects.
    return VNFileManager::TEMPLATE_STORAGE_DIR + subdirectory + templateName;
}

QString VNAbstractDevice::templateFile(const QString& subdirectory) const
{
    // A mirror device is the other instrument's: its template is the one
    // fetched from there into the unit's database directory, when it came.
    if (m_unit && m_unit->hasInterface() && !m_templateName.isEmpty()) {
        const QString fetched = m_unit->getDBFilePath(VNFileManager::TEMPLATE_STORAGE_DIR) + QLatin1Char('/') +
                                m_templateName;
        if (QFileInfo(fetched).isFile())
            return fetched;
    }
    return templateFile(m_templateName, subdirectory);
}

// Attribute sources are applied from weakest to strongest: built-in definitions, template
// defaults, the attribute file, then the pending update. A later one overrides an earlier one, so
// the order must stay. beginUpdate opens a batch that is released once all of them are in.
int VNAbstractDevice::configure(const QString& file)
{
    m_attributes.beginUpdate();

    // 2. Common attributes.
    const QString fullUid = getUID(true);
    if (isRemote()) {
        const QString typeName = devTypeMap ? devTypeMap->value(m_typeFlag) : QString();
        // For a device UID of MB1.T1 and a type name of TEMP this is DEV:MB1.T1:TEMP, and the
        // nickname is bound to DEV:MB1.T1:TEMP:NICK.
        const QString path = QStringLiteral("DEV:") + getDeviceUID() + QLatin1Char(':') + typeName;
        if (VNValue* nick = m_attributes.add(DEVICE_NICKNAME + QStringLiteral("(String)<") + path +
                                                 QStringLiteral(":NICK>=") + fullUid,
                                             nullptr, true))
            nick->setItemDescription(QStringLiteral(
                "Alternative name for the device.  The nickname must be alphanumeric, contain no special "
                "characters, and must start with a letter or underscore."));
        // Added here for remote devices only; while the pointer is null, executeAcquisition skips
        // the enable test.
        m_enableAttribute =
            m_attributes.add(DEVICE_ENABLE + QStringLiteral("(Switch)<") + path + QStringLiteral(":ENA>=ON"),
                             nullptr, true);
        if (m_enableAttribute)
            m_enableAttribute->setItemDescription(QStringLiteral("Enable/disables acquisition"));
    } else {
        m_attributes.add(DEVICE_NICKNAME + QStringLiteral("(String)=") + fullUid, nullptr, true);
    }

    // 3. Template defaults.
    initializeDefaultProperties();

    // 4. Nickname listeners.
    m_attributes.connectAttribute(DEVICE_NICKNAME, this, SLOT(configureNickname(QString)));
    m_attributes.connectAttributeVerify(DEVICE_NICKNAME, this, SLOT(verifyNickname(QString, QString, QString, bool*)));

    // 5. The attribute file, created from the defaults when it cannot be read.
    if (!file.isEmpty() && !loadFromFile(file, true))
        saveToFile();

    // 6. A pending update: merged, saved, and removed in any case.
    if (!file.isEmpty()) {
        // For "T1.dev" the update is "T1.dev.upd". It is removed even when the merge fails, so an
        // unreadable one is not tried again at the next configure.
        const QString update = file + QStringLiteral(".upd");
        if (QFileInfo::exists(update)) {
            if (VNUnitFiles::mergeUpdateFile(m_attributes, update))
                m_attributes.saveToFile(file, false);
            QFile::remove(update);
        }
    }

    // 7. Release the batch and write the hardware.
    m_attributes.endAllUpdates();
    if (!isRemote())
        m_attributes.download();

    registerDevice();
    m_stopped = false;
    return 0;
}

void VNAbstractDevice::initializeDefaultProperties()
{
    const QString path = templateFile(QStringLiteral("/Attributes/"));
    if (QFileInfo(path).isFile())
        m_attributes.loadFromFile(path, false);
}

// The path is remembered before the read, so that after a failed load configure can still create
// the file through saveToFile(). The result is that of loadFinalizer: an override returning false
// makes configure write the current values over the file.
bool VNAbstractDevice::loadFromFile(const QString& path, bool remember)
{
    if (remember)
        m_deviceFile = path;
    if (!m_attributes.loadFromFile(path, false))
        return false;
    return loadFinalizer();
}

bool VNAbstractDevice::loadFromFile(const QFile& file)
{
    return loadFromFile(file.fileName(), true);
}

// Without a remembered file the path is empty and nothing is written, so destroying a device that
// was never given a file leaves no file behind.
bool VNAbstractDevice::saveToFile()
{
    return saveToFile(m_deviceFile);
}

bool VNAbstractDevice::saveToFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    VNThreadWork work("a file save");
    MutexTryLocker lock(&m_mutex, this);
    return m_attributes.saveToFile(path, false);
}

bool VNAbstractDevice::loadFinalizer()
{
    configureHardware();
    m_stopped = false;
    return true;
}

void VNAbstractDevice::configureHardware()
{
    m_attributes.download();
}

// Reads the template's "hal" section and binds the VNSignalHal it makes. If several are made, the
// last in the list wins; without a template file the device keeps the HAL it had, or none.
void VNAbstractDevice::configureHal()
{
    QStringList options = loaderOptions(QStringLiteral("hal"));
    const QString path = templateFile(QStringLiteral("/signals/"));
    if (!QFileInfo(path).isFile())
        return;
    const QList<QPointer<QObject>> created =
        VNSignalFactory::loadFile(path, getUID(true), nullptr, &options, nullptr);
    for (const QPointer<QObject>& object : created) {
        if (auto* hal = qobject_cast<VNSignalHal*>(object.data())) {
            m_attributes.setHal(hal);
            m_hal = hal;
        } else if (object && !object->parent()) {
            // Lines outside every section are read with the "hal" section
            // too; what they make belongs to the device like its signals.
            object->setParent(this);
        }
    }
}

void VNAbstractDevice::setHal(VNHalInterface* hal)
{
    m_hal = hal;
    m_attributes.setHal(VNSignalFactory::getSignalHal(hal));
}

void VNAbstractDevice::adoptHal(VNHalInterface* hal)
{
    if (m_ownedHal && m_ownedHal != hal)
        delete m_ownedHal.data();
    m_ownedHal = hal;
}

bool VNAbstractDevice::isRemote() const
{
    return qobject_cast<VNCommsHal*>(m_hal.data()) != nullptr;
}

VNAbstractUnit* VNAbstractDevice::getUnit()
{
    return m_unit.data();
}

// A stopped or disabled device, or one whose mutex cannot be taken in time, skips the pass instead
// of holding up the devices after it in the unit's tick.
void VNAbstractDevice::executeAcquisition()
{
    // Sent on every pass, skipped ones too. No false follows at the end of a pass, so a true lasts
    // until the next pass begins.
    emit acquiring(false);
    if (m_stopped)
        return;
    if (m_enableAttribute && m_enableAttribute->getValue(0) < 0.5)
        return;
    MutexTryLocker lock(&m_mutex, this);
    if (!lock.isLocked())
        return;
    emit acquiring(true);
    // A remote device polled in short form: one request, whose replies
    // update the values; no signal is read by itself.
    const QString poll = getRemotePollText();
    if (!poll.isEmpty()) {
        if (auto* remote = qobject_cast<VNCommsHal*>(m_hal.data())) {
            remote->readData(poll);
            return;
        }
    }
    for (const QPointer<VNAbstractSignal>& signal : std::as_const(m_signals)) {
        if (signal)
            signal->readHardware();
    }
}

QString VNAbstractDevice::remoteNode(const QString& node)
{
    return QStringLiteral("DEV:") + getDeviceUID() + node;
}

VNValue* VNAbstractDevice::addDefinition(const QString& definition, const QString& help)
{
    VNValue* value = m_attributes.add(definition, nullptr, true);
    if (value && !help.isEmpty())
        value->setItemDescription(help);
    return value;
}

// With word TEMP on device MB1.T1, the first row binds board_revision to DEV:MB1.T1:TEMP:MAN:HVER;
// with part "sensor" its help text ends in "containing the sensor."
void VNAbstractDevice::addRemoteCardIdentity(const QString& word, const QString& part)
{
    const struct {
        const char* key;
        const char* node;
        const char* help;
    } identity[] = {{"board_revision", ":MAN:HVER", "Board revision number of the daughter card containing the "},
                    {"firmware_revision", ":MAN:FVER", "Firmware version of the daughter card containing the "},
                    {"serial_num", ":MAN:SERL", "Serial Number of the daughter card containing the "}};
    const QString path = remoteNode(QLatin1Char(':') + word);
    for (const auto& item : identity) {
        VNValue* value = addDefinition(QStringLiteral("&") + QLatin1String(item.key) + QStringLiteral("(String|1)<") +
                                           path + QLatin1String(item.node) + QStringLiteral(",>=?"),
                                       QLatin1String(item.help) + part + QLatin1Char('.'));
        if (value)
            value->getData(true);
    }
}

unsigned int VNAbstractDevice::getStatus()
{
    // A remote device's word comes with the reply to its status path.
    const QString key = isRemote() ? getRemoteStatusPath() : QStringLiteral("status");
    if (m_hal && !key.isEmpty()) {
        const double word = m_hal->getValue(key, 0x100);
        // NaN leaves the last word in place. The step through qint64 keeps negative values
        // defined: -1.0 becomes 0xFFFFFFFF, while casting a negative double straight to unsigned
        // is undefined behaviour.
        if (!std::isnan(word))
            setStatusWord(static_cast<unsigned int>(static_cast<qint64>(word)));
    }
    return getStatusWord();
}

// The value 0xFFFFFFFF asks for the status to be read; any other value is taken as the word
// itself. A fault bit stops acquisition, but the unit's tick goes on calling this method, so the
// device resumes on the first call whose word has no fault bit.
void VNAbstractDevice::processAlarms(unsigned int word)
{
    if (word == 0xFFFFFFFFu)
        getStatus();
    else
        setStatusWord(word);
    logErrors(nullptr);
    const unsigned int status = getStatusWord();
    const bool stop = (status & getFaultMask()) != 0;
    m_stopped = stop;
    if (stop)
        return;
    if (status & getCriticalMask()) {
        MutexTryLocker lock(&m_mutex, this);
        runFailsafe();
    }
}

// The loop in run() has no event loop, so m_stopped ends it, not quit. The flag is seen only after
// the current sleep and pass, which can take over 3 seconds; with a shorter time the result can be
// false while the thread still runs.
bool VNAbstractDevice::stop(unsigned long time)
{
    m_stopped = true;
    quit();
    return wait(time);
}

void VNAbstractDevice::run()
{
    VN_WARNING("starting thread:%s", VN_CSTR(objectName()));
    m_stopped = false;
    while (!m_stopped) {
        QThread::msleep(3000);
        executeAcquisition();
    }
    VN_WARNING("finishing thread:%s", VN_CSTR(objectName()));
}

} // namespace VNModel
