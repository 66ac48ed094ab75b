// Unit construction: the system attributes, the configuration file and its
// update file, the database tree, the board serial number, the heartbeats,
// the style sheet, the identifier lists and the parameters of the
// instrument's own remote interface.
#include "VNAbstractUnit.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAlarmManager.h"
#include "VNAttribute.h"
#include "VNChannel.h"
#include "VNInterface.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNSerialInterface.h"
#include "VNWholeNumber.h"
#include "VNFileManager.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNList.h"
#include "VNModBusDriver.h"
#include "VNSensor.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"
#include "VNUnitFiles.h"
#include "VNValue.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace VNModel {


#define VN_UNIT_TEXT(name, text) const QString name = QStringLiteral(text)

VN_UNIT_TEXT(GUI_CFG_CSS_FILE, "stylesheet.file");
VN_UNIT_TEXT(GUI_CFG_X_POS, "pos.x");
VN_UNIT_TEXT(GUI_CFG_Y_POS, "pos.y");
VN_UNIT_TEXT(GUI_CFG_VER, "version");
VN_UNIT_TEXT(GUI_CFG_MODE, "mode");
VN_UNIT_TEXT(GUI_CFG_LOG_FILE_SIZE_MB, "general.log_file_size");
VN_UNIT_TEXT(GUI_CFG_HOME_MODE, "mode.home");
VN_UNIT_TEXT(GUI_CFG_START, "autostart");
VN_UNIT_TEXT(GUI_CFG_BASE_DIR, "dir.base");
VN_UNIT_TEXT(GUI_CFG_LOG_CFG_FILE, "dir.log");
VN_UNIT_TEXT(GUI_CFG_DEBUG_MODE, "general.debug_mode");
VN_UNIT_TEXT(GUI_CFG_ENG_MODE, "general.eng_mode");
VN_UNIT_TEXT(GUI_CFG_HOME_REVERT, "display.home_revert");
VN_UNIT_TEXT(GUI_CFG_LOG_MODE, "general.log");
VN_UNIT_TEXT(GUI_CFG_AUTO_DIM, "display.auto_dim");
VN_UNIT_TEXT(GUI_CFG_AUTO_DIM_TIME, "display.auto_dim.time");
VN_UNIT_TEXT(GUI_CFG_AUTO_DIM_LEVEL, "display.auto_dim.level");
VN_UNIT_TEXT(GUI_CFG_BRIGHTNESS, "display.brightness");
VN_UNIT_TEXT(COMMS_RS232_BAUD, "rs232.baud");
VN_UNIT_TEXT(COMMS_RS232_DATA, "rs232.data");
VN_UNIT_TEXT(COMMS_RS232_PARITY, "rs232.parity");
VN_UNIT_TEXT(COMMS_RS232_STOP_BIT, "rs232.stop");
VN_UNIT_TEXT(COMMS_RS232_FLOW, "rs232.flow");
VN_UNIT_TEXT(COMMS_ETHER_IP, "ethernet.ip");
VN_UNIT_TEXT(COMMS_ETHER_SUBNET, "ethernet.subnet");
VN_UNIT_TEXT(COMMS_ETHER_GATEWAY, "ethernet.gateway");
VN_UNIT_TEXT(COMMS_ETHER_DHCP, "ethernet.dhcp");
VN_UNIT_TEXT(COMMS_ETHER_MAC, "ethernet.mac");
VN_UNIT_TEXT(COMMS_ETHER_PORT, "ethernet.port");
VN_UNIT_TEXT(COMMS_DAXBUS_ADDR, "addr.daxBus");
VN_UNIT_TEXT(COMMS_GPIB_ADDR, "addr.gpib");
VN_UNIT_TEXT(COMMS_MODE, "comms.mode");
VN_UNIT_TEXT(COMMS_PROTOCOL, "comms.protocol");
VN_UNIT_TEXT(COMMS_LOCK, "comms.lock");
VN_UNIT_TEXT(USER_DEFINED_PARAMS, "user_defined_parameters");
VN_UNIT_TEXT(SYSTEM_UNITS, "system.units");
VN_UNIT_TEXT(MODBUS_HEARTBEAT_MS, "modbus.acq.ms");
VN_UNIT_TEXT(SPI_HEARTBEAT_MS, "spi.acq.ms");
VN_UNIT_TEXT(FILTER_HEARTBEAT_MS, "filter.ms");
VN_UNIT_TEXT(GUI_CFG_SHORT_FORM_POLLING, "general.short_form_polling");
VN_UNIT_TEXT(GUI_CFG_CHAN, "channel.");
VN_UNIT_TEXT(GUI_CFG_COMMENT, "#");
VN_UNIT_TEXT(GUI_CFG_LUX, "display.lux");
VN_UNIT_TEXT(SERIAL_NUMBER_KEY, "Serial Number");
VN_UNIT_TEXT(DATA_CARD_TOKEN, "card");
VN_UNIT_TEXT(DATA_SENSOR_TOKEN, "sensor");
VN_UNIT_TEXT(DATA_CONTROLLER_TOKEN, "controller");

bool useBackgroundImage = false;

const QStringList VNAbstractUnit::ms_connectionStates = {
    QStringLiteral("Disconnected"),      QStringLiteral("Discovering"),
    QStringLiteral("Unit not responding"), QStringLiteral("Connecting"),
    QStringLiteral("Loading Configuration"), QStringLiteral("Loading Database"),
    QStringLiteral("Connected"),
};

namespace {

// Format name and list of one identifier list.
struct UidList {
    const char* name;
    QStringList VNAbstractUnit::*member;
};

QStringList numberedUids(const QString& prefix, int first, int last, const QString& suffix)
{
    QStringList list;
    for (int n = first; n <= last; ++n)
        list << prefix + QString::number(n) + suffix;
    return list;
}

// The serial port's settings the port driver knows, as the settings screen
// offers them; the port takes parity and flow control in any case.
const QStringList SerialParities = {QStringLiteral("None"), QStringLiteral("odd"), QStringLiteral("even"),
                                    QStringLiteral("mark"), QStringLiteral("space")};
const QStringList SerialFlows = {QStringLiteral("None"), QStringLiteral("hardware"), QStringLiteral("Xon/Xoff")};

// Whether a text is a setting the unit can work with: a serial rate,
// parity or flow control it knows, a period within the bounds the cards
// and the line can follow.
bool usableSetting(const QString& key, const QString& text)
{
    if (key == COMMS_RS232_PARITY)
        return SerialParities.contains(text, Qt::CaseInsensitive);
    if (key == COMMS_RS232_FLOW)
        return SerialFlows.contains(text, Qt::CaseInsensitive);
    if (key == COMMS_RS232_BAUD)
        return VNSerialInterface::parseBaudRate(text, nullptr);
    bool ok = false;
    const double ms = text.trimmed().toDouble(&ok);
    return ok && ms >= VNAbstractUnit::HeartbeatMinMs && ms <= VNAbstractUnit::HeartbeatMaxMs;
}

// Whether a "system.units" text names only formats the program knows
// (comma-separated), or is "None".
bool knownUnits(const QString& text)
{
    if (text == G_NONE)
        return true;
    const QStringList names = text.split(QLatin1Char(','));
    for (const QString& name : names)
        if (name.isEmpty() || !VNFormat::getFormat(name, nullptr))
            return false;
    return true;
}

} // namespace

VNAbstractUnit::VNAbstractUnit(VNAbstractUnit* parent, const QString& name, const QString& configFile,
                               VNSignalHal* hal)
    : QThread(nullptr),
      m_attributes(nullptr, QStringLiteral("Unamed"), false),
      m_configFile(configFile),
      m_version(versionNumber),
      m_parentUnit(parent),
      m_hal(hal),
      m_interface(hal ? hal->getInterface() : nullptr),
      m_commsHal(qobject_cast<VNCommsHal*>(hal))
{
    // 1. The unit's alarms.
    VNAlarmManager::attach(this, name);

    // 2. Database tree.
    if (parent)
        m_dbDirPath = parent->getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') + name;
    m_modelDir = QDir(VNFileManager::MODEL_STORAGE_DIR);
    m_devCfgDir = QDir(m_modelDir.absoluteFilePath(QStringLiteral("dev_cfg")));
    m_guiCfgDir = QDir(m_modelDir.absoluteFilePath(QStringLiteral("gui_cfg")));

    // 3. The timer ticks in the unit thread.
    m_acquisitionTimer.moveToThread(this);
    VNFileManager::checkDir(m_guiCfgDir.absolutePath());

    // 4. Names.
    if (configFile != MANAGER_CONFIG_FILE)
        QObject::setObjectName(name);
    m_attributes.setObjectName(configFile);
    m_attributes.setHal(nullptr);

    // 5. System and channel attributes.
    addSystemAttributes();
    for (int n = 0; n < UNIT_CHANNEL_COUNT; ++n) {
        const QString key = GUI_CFG_CHAN + QString::number(n);
        VNValue* value = m_attributes.add(key + QStringLiteral("<SYS:GUI:CHAN:C") + QString::number(n) +
                                              QStringLiteral(">=None"),
                                          nullptr, true);
        m_channelAttributes << QPointer<VNValue>(value);
        m_attributes.connectAttribute(key, this, SLOT(onChannelChanged(QString)));
    }

    // 6. Board serial number.
    const QString serial = readBoardSerial(VNUnitFiles::boardSerialFile());
    if (!serial.isEmpty())
        m_attributes.add(QStringLiteral("%") + SERIAL_NUMBER_KEY + QStringLiteral("=") + serial, nullptr, true);

    // 7. Connections. A setting the unit cannot work with is refused on
    // every path (remote command, screen, the file at load: the loader logs
    // it and keeps the value in use).
    for (const QString& key :
         {COMMS_RS232_BAUD, COMMS_RS232_PARITY, COMMS_RS232_FLOW, MODBUS_HEARTBEAT_MS, SPI_HEARTBEAT_MS}) {
        if (auto* attribute = qobject_cast<VNAttribute*>(m_attributes.getAttribute(key)))
            connect(
                attribute, &VNAttribute::verifyChange, this,
                [key](const QString&, const QString&, const QString& text, bool* refuse) {
                    if (refuse && !usableSetting(key, text))
                        *refuse = true;
                },
                Qt::DirectConnection);
    }
    // A channel of this instrument shows a signal or a device of the unit,
    // or nothing ("None"). While the unit loads its devices are not made
    // yet: a stored name is taken as it is. A remote unit's channels are the
    // other instrument's to check.
    for (const QPointer<VNValue>& channel : std::as_const(m_channelAttributes)) {
        if (auto* attribute = qobject_cast<VNAttribute*>(channel.data()))
            connect(
                attribute, &VNAttribute::verifyChange, this,
                [this](const QString&, const QString&, const QString& text, bool* refuse) {
                    if (!refuse || !m_constructed || hasInterface() || text == G_NONE)
                        return;
                    if (!VNAbstractSignal::getSignal(text) && !VNAbstractDevice::getDevice(this, text))
                        *refuse = true;
                },
                Qt::DirectConnection);
    }
    // The default units name formats the program knows, "None" for none.
    // They are applied when the instrument starts, not while it runs.
    if (auto* units = qobject_cast<VNAttribute*>(m_attributes.getAttribute(SYSTEM_UNITS)))
        connect(
            units, &VNAttribute::verifyChange, this,
            [this](const QString&, const QString& oldText, const QString& text, bool* refuse) {
                if (!refuse || hasInterface())
                    return;
                if (!knownUnits(text)) {
                    *refuse = true;
                    return;
                }
                if (m_constructed && text != oldText)
                    VN_WARNING("%s=%s takes effect at the next start", VN_CSTR(SYSTEM_UNITS), VN_CSTR(text));
            },
            Qt::DirectConnection);
    m_attributes.connectAttribute(GUI_CFG_ENG_MODE, this, SLOT(onUserChanged(QString)));
    m_attributes.connectAttributeValue(SPI_HEARTBEAT_MS, this, SLOT(configureHeartbeat(double)));
    m_attributes.connectAttributeValue(MODBUS_HEARTBEAT_MS, this, SLOT(configureModbusHeartbeat(double)));
    m_attributes.connectAttribute(GUI_CFG_CSS_FILE, this, SLOT(loadStyleSheet(QString)));
    m_attributes.connectAttribute(GUI_CFG_BASE_DIR, this, SLOT(onWorkingDirChanged(QString)));
    m_attributes.connectAttribute(GUI_CFG_BRIGHTNESS, this, SLOT(onBrightnessChange(QString)));

    // 8. Acquisition timer; the tick runs in the thread the timer lives in.
    setTimerInterval(wallPeriod(truncatedInt(m_attributes.floatValue(SPI_HEARTBEAT_MS, false, 250), 250)));
    connect(&m_acquisitionTimer, &QTimer::timeout, this, &VNAbstractUnit::tick, Qt::DirectConnection);
    configureHeartbeat(m_attributes.floatValue(SPI_HEARTBEAT_MS, false, 250));
    m_attributes.connectAttribute(COMMS_ETHER_MAC, this, SLOT(macAddressChanged(QString)));

    // 9. Identifier lists and their list formats.
    m_sensorUIDs << G_NONE << QStringLiteral("MB1.T1") << numberedUids(QStringLiteral("DB"), 1, 8, QStringLiteral(".T1"));
    m_heaterUIDs << G_NONE << QStringLiteral("MB0.H1") << numberedUids(QStringLiteral("DB"), 1, 3, QStringLiteral(".H1"))
                 << numberedUids(QStringLiteral("PSU.M"), 1, 8, QString())
                 << numberedUids(QStringLiteral("DB"), 4, 8, QStringLiteral(".H1"));
    m_flowUIDs << G_NONE << numberedUids(QStringLiteral("DB"), 1, 8, QStringLiteral(".G1"))
               << QStringLiteral("DB1.F1") << QStringLiteral("DB3.F1");
    const QString formatPrefix = configFile == MANAGER_CONFIG_FILE ? QString() : name + QLatin1Char(' ');
    const UidList lists[] = {{"Temp Sensors", &VNAbstractUnit::m_sensorUIDs},
                             {"Heaters", &VNAbstractUnit::m_heaterUIDs},
                             {"Flows", &VNAbstractUnit::m_flowUIDs}};
    for (const UidList& list : lists) {
        const QString formatName = formatPrefix + QLatin1String(list.name);
        // A format already registered under the name (another unit of the
        // same name) is left alone; ours goes with the unit.
        if (VNFormat::getFormat(formatName, nullptr))
            continue;
        m_uidFormats << new VNList(this, VariableTypes_t(4), formatName, QString(), &(this->*list.member), nullptr);
    }

    // 10. Configuration file.
    loadConfig();

    // 11. Version.
    if (m_attributes.value(GUI_CFG_VER) != versionNumber) {
        m_attributes.add(GUI_CFG_VER + QStringLiteral("=") + versionNumber, nullptr, true);
        saveConfig(true);
    }

    // 12. Style property on the unit and its children.
    setProperty(VN_CSTR(cssKestrixStyle), true);
    for (QObject* child : children())
        child->setProperty(VN_CSTR(cssKestrixStyle), true);

    // 13. Style sheet, structures, engineering mode off.
    loadStyleSheet(m_attributes.value(GUI_CFG_CSS_FILE));
    VNAbstractUnit::setDefaultStructures();
    m_attributes.insert(GUI_CFG_ENG_MODE, G_OFF);
    bindCommsHal();
    m_constructed = true;
}

void VNAbstractUnit::addSystemAttributes()
{
    struct Definition {
        const QString& key;
        const char* head;
        QString deflt;
    };
    const Definition definitions[] = {
        {GUI_CFG_CSS_FILE, "", QStringLiteral("vn_style.css")},
        {GUI_CFG_X_POS, "", QStringLiteral("0")},
        {GUI_CFG_Y_POS, "", QStringLiteral("0")},
        {GUI_CFG_VER, "", versionNumber},
        {GUI_CFG_MODE, "", G_NONE},
        {GUI_CFG_LOG_FILE_SIZE_MB, "", QStringLiteral("100")},
        {GUI_CFG_HOME_MODE, "", QStringLiteral("default")},
        {GUI_CFG_START, "(Switch)", G_OFF},
        {GUI_CFG_BASE_DIR, "", QString()},
        {GUI_CFG_LOG_CFG_FILE, "", isPcVersion ? QStringLiteral("logs") : QStringLiteral("/mnt/usb")},
        {GUI_CFG_DEBUG_MODE, "(Switch)", G_OFF},
        {GUI_CFG_ENG_MODE, "(Switch)", G_OFF},
        {GUI_CFG_HOME_REVERT, "(Switch)", G_OFF},
        {GUI_CFG_LOG_MODE, "(Switch)", G_OFF},
        {GUI_CFG_AUTO_DIM, "(Switch)<SYS:DISP:DIMA>", G_OFF},
        {GUI_CFG_AUTO_DIM_TIME, "(Float{5,1800})<SYS:DISP:DIMT>", QStringLiteral("5")},
        {GUI_CFG_AUTO_DIM_LEVEL, "(Integer{0,100})", QStringLiteral("70")},
        {GUI_CFG_BRIGHTNESS, "(Integer{0,100})<SYS:DISP:BRIG>", QStringLiteral("100")},
        {COMMS_RS232_BAUD, "(Integer{0,115200})<SYS:RS232:BAUD>", QStringLiteral("115200")},
        {COMMS_RS232_DATA, "(Integer{7,8})<SYS:RS232:DATA>", QStringLiteral("8")},
        {COMMS_RS232_PARITY, "<SYS:RS232:PAR>", G_NONE},
        {COMMS_RS232_STOP_BIT, "(Integer{1,2})<SYS:RS232:STOP>", QStringLiteral("1")},
        {COMMS_RS232_FLOW, "<SYS:RS232:FLOW>", G_NONE},
        {COMMS_ETHER_IP, "<SYS:TCP:ADDR>", QStringLiteral("255.255.255.255")},
        {COMMS_ETHER_SUBNET, "<SYS:TCP:SUBN>", QStringLiteral("255.255.255.0")},
        {COMMS_ETHER_GATEWAY, "<SYS:TCP:GATE>", QStringLiteral("255.255.255.255")},
        {COMMS_ETHER_DHCP, "(Switch)<SYS:TCP:DHCP>", G_ON},
        {COMMS_ETHER_MAC, "", QStringLiteral("FF:FF:FF:FF:FF:FF")},
        {COMMS_ETHER_PORT, "", QStringLiteral("7020")},
        {COMMS_DAXBUS_ADDR, "(Integer{1,255})<SYS:RS232:ADDR>", QStringLiteral("1")},
        {COMMS_GPIB_ADDR, "(Integer{1,31})<SYS:GPIB:ADDR>", QStringLiteral("1")},
        {COMMS_MODE, "", QStringLiteral("Local")},
        {COMMS_PROTOCOL, "", QStringLiteral("SCPI")},
        {COMMS_LOCK, "(Switch)<(Switch){SYS:LOCK}>", G_ON},
        {USER_DEFINED_PARAMS, "(Switch)", G_OFF},
        {SYSTEM_UNITS, "", G_NONE},
        {MODBUS_HEARTBEAT_MS, "(Float)", QStringLiteral("250")},
        {SPI_HEARTBEAT_MS, "(Float)", QStringLiteral("250")},
        {FILTER_HEARTBEAT_MS, "(Float)", QStringLiteral("0")},
        {GUI_CFG_SHORT_FORM_POLLING, "(Switch)", G_ON},
    };
    for (const Definition& d : definitions)
        m_attributes.add(d.key + QLatin1String(d.head) + QStringLiteral("=") + d.deflt, nullptr, true);
}

VNAbstractUnit::~VNAbstractUnit()
{
    waitForConnectWork();
    shutdown();
    if (isRunning()) {
        quit();
        wait(2000);
    }
    waitForConnectWork();
    // A remote unit's HAL goes after the devices bound to it and the tick,
    // then the data manager forgets the unit and deletes its interface.
    delete m_commsHal.data();
    if (m_parentUnit && m_interface && !m_removing) {
        if (VNDataManager* manager = VNDataManager::getInstance(); manager && manager != this)
            manager->forgetUnit(this);
    }
    // The identifier formats reference this unit's lists.
    for (const QPointer<VNList>& format : std::as_const(m_uidFormats))
        delete format.data();
    VNAlarmManager::detach(this);
}

QString VNAbstractUnit::readBoardSerial(const QString& path)
{
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QByteArray bytes = file.read(9);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return VNUTFCodec::fromBytes(bytes);
}

void VNAbstractUnit::loadConfig()
{
    if (!m_attributes.loadFromFile(m_configFile, false)) {
        qWarning("Failed to open GUI Configuration File [%s] - creating default.", VN_CSTR(m_configFile));
        saveConfig(true);
    }
    const QString update = m_configFile + QStringLiteral(".upd");
    if (QFileInfo::exists(update)) {
        if (VNUnitFiles::mergeUpdateFile(m_attributes, update))
            saveConfig(false);
        QFile::remove(update);
    }
    if (QFileInfo::exists(QStringLiteral("briselConfig.txt"))) {
        const QString mode = m_attributes.value(GUI_CFG_MODE);
        if (!mode.contains(QLatin1String("Brisel")))
            m_attributes.insert(GUI_CFG_MODE, mode + QStringLiteral(" Brisel"));
    }
    if (!m_dbDirPath.isEmpty())
        VNFileManager::checkDir(getDBFilePath(QString()));
    VNFileManager::checkDir(getDBFilePath(VNFileManager::INTERFACE_STORAGE_DIR));
    const QString logDir = m_attributes.value(GUI_CFG_LOG_CFG_FILE);
    if (!logDir.isEmpty())
        VNFileManager::checkDir(logDir);
}

bool VNAbstractUnit::saveConfig(bool full)
{
    return m_attributes.saveToFile(m_configFile, full);
}

QString VNAbstractUnit::getAttribute(const QString& key, VNFormat* format, const QString& deflt) const
{
    VNValue* value = m_attributes.getAttribute(key);
    if (!value)
        return deflt;
    if (format)
        return format->toString(value->getValue(0), false);
    return value->toString(nullptr);
}

int VNAbstractUnit::setAttribute(const QString& key, const QString& value)
{
    return m_attributes.insert(key, value);
}

QStringList VNAbstractUnit::getAttributeOptionsList(const QString& key, bool valid, VNFormat* format) const
{
    if (key.isEmpty())
        return {};
    return m_attributes.getOptionsList(key, valid, format);
}

QDir VNAbstractUnit::getDBDir(const QString& subdirectory) const
{
    if (subdirectory.isEmpty())
        return QDir(m_dbDirPath.isEmpty() ? QStringLiteral(".") : m_dbDirPath);
    return QDir(getDBFilePath(subdirectory));
}

QString VNAbstractUnit::getDBFilePath(const QString& name) const
{
    if (m_dbDirPath.isEmpty())
        return name;
    const QString absolute = QDir(m_dbDirPath).absoluteFilePath(name);
    return QDir::current().relativeFilePath(absolute);
}

VNHalInterface* VNAbstractUnit::getHal() const
{
    return m_hal.data();
}

void VNAbstractUnit::loadStyleSheet(const QString& file)
{
    QFile sheet(file);
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    m_styleSheet = VNUTFCodec::fromBytes(sheet.readAll());
    useBackgroundImage = file.contains(QLatin1String("vn_style"));
}

QString VNAbstractUnit::getStyleProperty(const QString& selector, const QString& property) const
{
    // The block of the selector: its name, optional blanks, then "{".
    int at = 0;
    while ((at = m_styleSheet.indexOf(selector, at)) >= 0) {
        int open = at + selector.size();
        while (open < m_styleSheet.size() && m_styleSheet.at(open).isSpace())
            ++open;
        if (open >= m_styleSheet.size() || m_styleSheet.at(open) != QLatin1Char('{')) {
            at += selector.size();
            continue;
        }
        const int close = VNValue::findEnclosedTerm(m_styleSheet, open, QLatin1Char('{'), QLatin1Char('}'));
        const QString block = m_styleSheet.mid(open + 1, (close < 0 ? m_styleSheet.size() : close - 1) - open - 1);
        const int p = block.indexOf(property + QLatin1Char(':'));
        if (p < 0)
            return QString();
        const int start = p + property.size() + 1;
        const int end = block.indexOf(QLatin1Char(';'), start);
        return block.mid(start, end < 0 ? -1 : end - start);
    }
    return QString();
}

void VNAbstractUnit::configureHeartbeat(double ms)
{
    // A period comes from a remote client or a file as any number: one that
    // is no number changes nothing, one beyond the int range is held at its
    // end.
    if (std::isnan(ms))
        return;
    m_heartbeat.store(truncatedInt(ms));
    // The setting holds the number the unit uses, whatever way it was
    // written ("2.5e2", " 300 "): whoever reads it as text (the sensors'
    // spike filter, a client) reads that number.
    if (auto* period = qobject_cast<VNAttribute*>(m_attributes.getAttribute(SPI_HEARTBEAT_MS))) {
        const QString used = QString::number(m_heartbeat.load());
        if (period->getData(false) != used && std::fabs(period->getValue() - ms) < 1e-9)
            period->cacheData(used);
    }
    // At once, not at the end of the period running: the new period counts
    // from the last pass, in the timer's own thread (a paused unit keeps it
    // stopped). Started again from now, a period changed faster than it
    // runs would hold off every pass.
    m_timerInterval.store(wallPeriod(m_heartbeat.load()));
    if (QThread::currentThread() == m_acquisitionTimer.thread())
        applyNewPeriod();
    else
        QMetaObject::invokeMethod(&m_acquisitionTimer, [this] { applyNewPeriod(); }, Qt::QueuedConnection);
    // The poll follows a faster tick, as far as the line can serve it; the
    // stored "modbus.acq.ms" stays as it was written.
    configureModbusHeartbeat(VNNaN);
    // The cards sample at a rate that follows the tick.
    for (const QPointer<VNAbstractDevice>& device : getDevices()) {
        if (auto* sensor = qobject_cast<VNPIDSensor*>(device.data()))
            sensor->setDataRate(m_heartbeat.load() / 100);
    }
}

int VNAbstractUnit::modbusPollPeriod() const
{
    const double stored = m_attributes.floatValue(MODBUS_HEARTBEAT_MS, false, 250);
    const double tick = m_heartbeat.load();
    double period = std::isnan(stored) ? 250.0 : stored;
    if (tick < period)
        period = tick;
    return std::max(ModbusFloorMs, truncatedInt(period, 250));
}

void VNAbstractUnit::configureModbusHeartbeat(double)
{
    // The driver polls this instrument's own line: a unit mirroring another
    // instrument only shows that instrument's period.
    if (hasInterface() || !VNModBusDriver::m_instance)
        return;
    VNModBusDriver::m_instance->setPollPeriod(modbusPollPeriod());
}

void VNAbstractUnit::onBrightnessChange(const QString& text)
{
    Q_UNUSED(text);
}

void VNAbstractUnit::onWorkingDirChanged(const QString& directory)
{
    QString dir = directory;
    if (hasInterface() && m_parentUnit)
        dir = m_parentUnit->getDBFilePath(VNFileManager::REMOTE_STORAGE_DIR) + QLatin1Char('/') + objectName();
    const QString log = m_attributes.value(GUI_CFG_LOG_CFG_FILE);
    m_attributes.insert(GUI_CFG_LOG_CFG_FILE, dir + QLatin1Char('/') + log.section(QLatin1Char('/'), -1));
    m_dbDirPath = dir;
    m_modelDir = QDir(dir + QLatin1Char('/') + VNFileManager::MODEL_STORAGE_DIR);
    m_devCfgDir = QDir(m_modelDir.absoluteFilePath(QStringLiteral("dev_cfg")));
    m_guiCfgDir = QDir(m_modelDir.absoluteFilePath(QStringLiteral("gui_cfg")));
}

QHash<QString, QString> VNAbstractUnit::createServerParameters() const
{
    QHash<QString, QString> params;
    const QString mode = getAttribute(COMMS_MODE);
    const int modeIndex = REMOTE_COMM_TYPES.indexOf(mode);
    const int protocol = REMOTE_PROTOCOL.indexOf(getAttribute(COMMS_PROTOCOL));
    params.insert(QStringLiteral("interface"), mode);
    params.insert(QStringLiteral("eol"), protocol == 0 ? QStringLiteral("\n") : QStringLiteral("\r"));
    params.insert(QStringLiteral("timeout"), QStringLiteral("1000"));
    switch (modeIndex) {
    case 3:
        params.insert(QStringLiteral("port"), getAttribute(COMMS_ETHER_PORT));
        break;
    case 5:
        params.insert(QStringLiteral("address"), getAttribute(COMMS_GPIB_ADDR));
        params.insert(QStringLiteral("secondaryAddress"), protocol == 1 ? QStringLiteral("-1") : QStringLiteral("1"));
        break;
    case 2:
        params.insert(QStringLiteral("baudrate"), getAttribute(COMMS_RS232_BAUD));
        params.insert(QStringLiteral("databits"), getAttribute(COMMS_RS232_DATA));
        params.insert(QStringLiteral("stopbits"), getAttribute(COMMS_RS232_STOP_BIT));
        params.insert(QStringLiteral("parity"), getAttribute(COMMS_RS232_PARITY));
        params.insert(QStringLiteral("flowcontrol"), getAttribute(COMMS_RS232_FLOW));
        params.insert(QStringLiteral("address"), getAttribute(COMMS_DAXBUS_ADDR));
        break;
    default:
        break;
    }
    return params;
}

} // namespace VNModel
