// Loading the local instrument: template devices named in the mode, the
// final configuration pass, the device list, the mapping of a UID to its
// configuration file, the channels, and the unit's shutdown.
#include "VNAbstractUnit.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNChannel.h"
#include "VNControlLoopCfg.h"
#include "VNSensor.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDaughterCard.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNFileWrite.h"
#include "VNLevelMeterSensor.h"
#include "VNGlobals.h"
#include "VNMotherBoard.h"
#include "VNOperatorPrompts.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSplashScreen>

#include <memory>

namespace VNModel {

namespace {

// Whether a file is text a user could read: no NUL or other control byte
// but tab and line ends, and every byte sequence valid in the text codec.
bool isReadableText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F)
            return false;
    }
    return !VNUTFCodec::fromBytes(bytes).contains(QChar::ReplacementCharacter);
}

} // namespace


bool VNAbstractUnit::load(QSplashScreen* splash)
{
    // A first start: no system chosen yet.
    if (m_attributes.value(GUI_CFG_MODE) == G_NONE)
        changeMode(splash);

    // Cards: the daughter cards, then the mother board. When a slot
    // directory cannot be made, every card goes and the load fails.
    bool result = VNDaughterCard::loadDaughterBoards(this, m_devCfgDir, splash);
    if (result) {
        VNMotherBoard::loadMotherBoard(this, m_devCfgDir, splash);
    } else {
        deleteCards();
    }

    if (splash)
        splash->showMessage(QStringLiteral("Configuring devices"), Qt::AlignLeft, Qt::black);

    // Template devices: "+name" words of the mode.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = m_attributes.value(GUI_CFG_MODE).split(blanks, Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (!word.startsWith(QLatin1Char('+')))
            continue;
        QString name = word;
        name.remove(QLatin1Char('+'));
        // The name becomes part of file names.
        if (!VNDataManager::isValidOptionName(name)) {
            VN_WARNING("[MODEL] Mode word %s skipped: not a plain name", VN_CSTR(word));
            continue;
        }
        QString file = VNFileManager::TEMPLATE_STORAGE_DIR + QLatin1Char('/') + name;
        if (!QFileInfo(file).isFile())
            file = VNFileManager::TEMPLATE_STORAGE_DIR + QStringLiteral("/guis/") + name;
        if (!QFileInfo(file).isFile())
            continue;
        // Template devices are acquired by the tick like the cards' devices.
        addDevice(VNAbstractDevice::getInstance(this, name, m_hal.data(), -1, QStringLiteral("X"),
                                                name + QStringLiteral("_cfg"), true));
        if (isReadableText(file)) {
            replaceFileWithCopy(file, QStringLiteral("custom.txt"));
        } else {
            VN_WARNING("[MODEL] Template %s is not readable text: not copied to custom.txt", VN_CSTR(file));
        }
    }

    loadMagnetPsu(splash);
    configureDevices();
    refreshChannels();
    return result;
}

void VNAbstractUnit::addCard(VNDaughterCard* card)
{
    if (card && !m_cards.contains(card))
        m_cards << card;
}

void VNAbstractUnit::deleteCards()
{
    while (!m_cards.isEmpty())
        delete m_cards.last();
}

bool VNAbstractUnit::revertConfiguration(const QDir& source)
{
    if (!source.exists())
        return false;
    // A stored system is a partial tree laid over the working folder (it may
    // hold only "model_cfg", "templates" or "hardware"): it is no restore
    // point, whose checked swap the settings screen runs itself.
    if (!VNFileManager::copyDirectory(source, QDir::current(), false))
        return false;
    stop();
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        if (!device)
            continue;
        device->configure(device->getDeviceFile());
        device->getAttributes()->refresh();
    }
    start();
    return true;
}

namespace {

QString askForSystem(QWidget* parent, const QStringList& options)
{
    // Where nobody can answer (offscreen, headless) nothing is chosen.
    VNOperatorPrompts* prompts = VNOperatorPrompts::get();
    if (!prompts->answerable()) {
        VN_WARNING("[MODEL] Select System: nobody can answer, no system chosen");
        return QString();
    }
    return prompts->pick(parent, QStringLiteral("Select System"), options);
}

VNAbstractUnit::SystemChooser s_systemChooser = &askForSystem;

// Entries of a database directory as the unit lists them: hidden ones
// included, links and "." and ".." left out, by name without regard to case.
QStringList listEntries(const QDir& dir, QDir::Filters kind)
{
    return dir.entryList(kind | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                         QDir::Name | QDir::IgnoreCase);
}

} // namespace

void VNAbstractUnit::setSystemChooser(SystemChooser chooser)
{
    s_systemChooser = chooser ? chooser : &askForSystem;
}

QStringList VNAbstractUnit::systemOptions() const
{
    QStringList options = listEntries(getDBDir(VNFileManager::SYSTEM_STORAGE_DIR), QDir::Dirs);
    options << MODE_TEMPERATURE << MODE_MAGNET;
    if (isPcVersion)
        options << QStringLiteral("remote");
    options.removeDuplicates();
    return options;
}

bool VNAbstractUnit::changeMode(QWidget* parent)
{
    const QStringList options = systemOptions();
    const QString choice = s_systemChooser(parent, options);
    if (choice.isEmpty() || !options.contains(choice))
        return false;
    m_attributes.insert(GUI_CFG_MODE, choice);
    saveConfig(false);
    revertConfiguration(QDir(getDBDir(VNFileManager::SYSTEM_STORAGE_DIR).filePath(choice)));
    return true;
}

void VNAbstractUnit::loadScripts()
{
    const QDir dir = getDBDir(VNFileManager::SCRIPT_STORAGE_DIR);
    const QString prefix = objectName().isEmpty() ? QString() : objectName() + QLatin1Char('.');
    for (const QString& name : listEntries(dir, QDir::Files))
        VNSignalFactory::asyncLoadFile(dir.absoluteFilePath(name), prefix, nullptr, nullptr);
}

void VNAbstractUnit::configureDevices()
{
    refreshChannels();
    saveConfig(false);
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        if (device)
            device->getAttributes()->endAllUpdates();
    }
    // Loops pair their outputs (Manual, 0 %); the sensors learn the tick.
    const int period = getHeartbeat();
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        // A level meter's refill output may sit on a card loaded after it.
        if (auto* meter = qobject_cast<VNLevelMeterSensor*>(device.data()))
            meter->connectRefill();
        auto* sensor = qobject_cast<VNPIDSensor*>(device.data());
        if (!sensor)
            continue;
        if (VNControlLoopCfg* loop = sensor->getControlLoop())
            loop->configureDevices();
        sensor->setDataRate(period / 100);
    }
}

void VNAbstractUnit::addDevice(VNAbstractDevice* device)
{
    if (!device)
        return;
    QMutexLocker lock(&m_devicesLock);
    if (!m_devices.contains(device))
        m_devices << device;
}

void VNAbstractUnit::addDevices(const QList<VNAbstractDevice*>& devices)
{
    for (VNAbstractDevice* device : devices)
        addDevice(device);
}

void VNAbstractUnit::removeDevice(VNAbstractDevice* device)
{
    removeDevices({device});
}

void VNAbstractUnit::removeDevices(const QList<VNAbstractDevice*>& devices)
{
    bool removed = false;
    {
        QMutexLocker lock(&m_devicesLock);
        for (VNAbstractDevice* device : devices)
            removed = m_devices.removeAll(QPointer<VNAbstractDevice>(device)) > 0 || removed;
    }
    // A pass that started before the removal may still be calling them: the
    // caller deletes them next, so this waits for that pass to end, however
    // long (a pass waits for a board no longer than its time-out). The pass
    // waits only for value locks, for the device locks it tries and for
    // set-ups, which wait for a device lock only while their thread holds no
    // other lock: a caller holding no lock closes no cycle.
    if (!removed || QThread::currentThread() == this)
        return;
    if (m_passLock.tryLock(PassWaitMs)) {
        m_passLock.unlock();
        return;
    }
    VN_WARNING("[MODEL] %s: a pass still runs on a device being removed: waiting for it", VN_CSTR(objectName()));
    if (MutexTryLocker::holdsValueLock() || MutexTryLocker::holdsOtherLock())
        VN_WARNING("[MODEL] %s: the removal waits holding a lock", VN_CSTR(objectName()));
    QMutexLocker pass(&m_passLock);
}

QList<QPointer<VNAbstractDevice>> VNAbstractUnit::getDevices() const
{
    // A list of the caller's own, not a shared copy: the unit thread walks it
    // while another thread adds or removes devices, and a shared list would
    // be changed in place once the walker let go of it, ordered only by a
    // count that Qt reads without a barrier.
    QMutexLocker lock(&m_devicesLock);
    return QList<QPointer<VNAbstractDevice>>(m_devices.cbegin(), m_devices.cend());
}

QString VNAbstractUnit::deviceToCard(const QString& uid)
{
    static const QRegularExpression cardForm(QStringLiteral("([MD])B(\\d).(\\w)(\\d)(\\..*)?"));
    const QRegularExpressionMatch m = cardForm.match(uid);
    if (!m.hasMatch())
        return QString();
    const QString dir = m.captured(1) == QLatin1String("M")
                            ? QStringLiteral("motherboard/")
                            : DATA_CARD_TOKEN + QLatin1Char('_') + m.captured(2) + QLatin1Char('/');
    QString file;
    if (m.captured(5) == QLatin1String(".LOOP"))
        file = QStringLiteral("control_");
    else if (QStringLiteral("TLP").contains(m.captured(3)))
        file = DATA_SENSOR_TOKEN + QLatin1Char('_');
    else
        file = DATA_CONTROLLER_TOKEN + QLatin1Char('_');
    return dir + file + m.captured(4);
}

void VNAbstractUnit::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    exit(0);
    // The devices go only once the unit's thread has left its pass: a pass
    // still running would read a sensor or loop being deleted. One that has
    // not ended within the wait (the program is ending) keeps them: they are
    // left to the end of the process, not deleted under it.
    if (isRunning() && QThread::currentThread() != this && !wait(2000)) {
        VN_WARNING("[MODEL] %s: the unit's pass still runs at shutdown: its devices are left as they are",
                   VN_CSTR(objectName()));
        return;
    }
    for (;;) {
        QPointer<VNAbstractDevice> device;
        {
            QMutexLocker lock(&m_devicesLock);
            if (m_devices.isEmpty())
                break;
            device = m_devices.takeFirst();
        }
        delete device.data();
    }
    while (!m_channels.isEmpty())
        delete m_channels.take(m_channels.firstKey());
    deleteCards();
}

// ---- Channels --------------------------------------------------------------------------------

VNChannel* VNAbstractUnit::getChannel(int n)
{
    if (VNChannel* channel = m_channels.value(n))
        return channel;

    // An old channel file is converted into the channel attribute once.
    const QString old = hasInterface() ? getDBFilePath(QString()) + QStringLiteral("/channel_") + QString::number(n)
                                       : QStringLiteral("model_cfg/gui_cfg/channel_") + QString::number(n);
    if (QFileInfo::exists(old)) {
        std::unique_ptr<VNAttributes> set(VNAttributes::getAttributesFromFile(old));
        if (set)
            m_attributes.insert(GUI_CFG_CHAN + QString::number(n), set->value(SIGNAL_WORD));
        QFile::remove(old);
        QFile::remove(old + QStringLiteral(".old"));
    }

    // Storing the attribute above may already have made a channel of n.
    delete m_channels.take(n);
    auto* channel = new VNChannel(n);
    m_channels.insert(n, channel);
    if (VNValue* attribute = m_attributes.getAttribute(GUI_CFG_CHAN + QString::number(n)))
        attribute->refresh();
    return channel;
}

void VNAbstractUnit::onChannelChanged(const QString& text)
{
    auto* value = qobject_cast<VNValue*>(sender());
    if (!value || value->objectName().isEmpty())
        return;
    QString number = value->objectName();
    number.remove(GUI_CFG_CHAN);
    bool ok = false;
    int n = number.toInt(&ok);
    if (!ok)
        n = 0;
    if (n < 0 || n >= UNIT_CHANNEL_COUNT)
        return;
    VNChannel* channel = m_channels.value(n);
    if (!channel)
        channel = getChannel(n);

    const QString unitName = objectName();
    const QString prefix =
        unitName.isEmpty() || text.startsWith(unitName) ? QString() : unitName + QLatin1Char('.');
    if (text == G_NONE) {
        channel->configureChannel(nullptr, nullptr);
        return;
    }
    VNAbstractDevice* device = nullptr;
    VNAbstractSignal* signal = VNAbstractSignal::getSignal(prefix + text);
    if (signal) {
        device = qobject_cast<VNAbstractDevice*>(signal->parent());
        if (!device)
            device = VNAbstractDevice::getDevice(this, signal->getName(NF_DEVICE_NAME));
    } else {
        device = VNAbstractDevice::getDevice(this, text);
    }
    channel->configureChannel(device, signal);
}

void VNAbstractUnit::refreshChannels()
{
    for (const QPointer<VNValue>& attribute : std::as_const(m_channelAttributes)) {
        if (attribute)
            attribute->refresh();
    }
}

void VNAbstractUnit::clearDeviceFromChannels(const QString& name)
{
    for (const QPointer<VNValue>& attribute : std::as_const(m_channelAttributes)) {
        if (attribute && attribute->getData(false).startsWith(name))
            attribute->setData(G_NONE, 1);
    }
}

} // namespace VNModel
