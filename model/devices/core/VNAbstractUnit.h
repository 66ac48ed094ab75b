// Units: one instrument each, the local system (the data manager) or an
// instrument reached through an interface. A unit keeps its system attribute
// set (saved to its configuration file, "calvane.cfg" for the local unit),
// its database tree, its devices and channels, its built-in table structures
// and the acquisition timer that drives every device of the unit.
//
// Threads: the unit object lives in the thread that made it (the main
// thread); only the acquisition timer is moved to the unit thread, whose
// timeout runs the tick (executeAcquisition) there. Attribute change slots
// run where the attribute changes; configureHeartbeat then stores the new
// period and hands it to the timer's thread, which starts the timer again
// with it at once.
#pragma once

#include "VNAttributes.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QFuture>
#include <QMutex>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <functional>

class QSplashScreen;
class QWidget;

namespace VNModel {

class VNAbstractDevice;
class VNChannel;
class VNCommsHal;
class VNControlLoopCfg;
class VNDaughterCard;
class VNInterface;
class VNHalInterface;
class VNList;
class VNProfileStructure;
class VNSignalHal;
class VNValue;
class VNMagnetGroup;
enum MagnetAxis_t : int;

// System attribute keys of a unit.
extern const QString GUI_CFG_CSS_FILE;            // "stylesheet.file"
extern const QString GUI_CFG_X_POS;               // "pos.x"
extern const QString GUI_CFG_Y_POS;               // "pos.y"
extern const QString GUI_CFG_VER;                 // "version"
extern const QString GUI_CFG_MODE;                // "mode"
extern const QString GUI_CFG_LOG_FILE_SIZE_MB;    // "general.log_file_size"
extern const QString GUI_CFG_HOME_MODE;           // "mode.home"
extern const QString GUI_CFG_START;               // "autostart"
extern const QString GUI_CFG_BASE_DIR;            // "dir.base"
extern const QString GUI_CFG_LOG_CFG_FILE;        // "dir.log"
extern const QString GUI_CFG_DEBUG_MODE;          // "general.debug_mode"
extern const QString GUI_CFG_ENG_MODE;            // "general.eng_mode"
extern const QString GUI_CFG_HOME_REVERT;         // "display.home_revert"
extern const QString GUI_CFG_LOG_MODE;            // "general.log"
extern const QString GUI_CFG_AUTO_DIM;            // "display.auto_dim"
extern const QString GUI_CFG_AUTO_DIM_TIME;       // "display.auto_dim.time"
extern const QString GUI_CFG_AUTO_DIM_LEVEL;      // "display.auto_dim.level"
extern const QString GUI_CFG_BRIGHTNESS;          // "display.brightness"
extern const QString COMMS_RS232_BAUD;            // "rs232.baud"
extern const QString COMMS_RS232_DATA;            // "rs232.data"
extern const QString COMMS_RS232_PARITY;          // "rs232.parity"
extern const QString COMMS_RS232_STOP_BIT;        // "rs232.stop"
extern const QString COMMS_RS232_FLOW;            // "rs232.flow"
extern const QString COMMS_ETHER_IP;              // "ethernet.ip"
extern const QString COMMS_ETHER_SUBNET;          // "ethernet.subnet"
extern const QString COMMS_ETHER_GATEWAY;         // "ethernet.gateway"
extern const QString COMMS_ETHER_DHCP;            // "ethernet.dhcp"
extern const QString COMMS_ETHER_MAC;             // "ethernet.mac"
extern const QString COMMS_ETHER_PORT;            // "ethernet.port"
extern const QString COMMS_DAXBUS_ADDR;           // "addr.daxBus"
extern const QString COMMS_GPIB_ADDR;             // "addr.gpib"
extern const QString COMMS_MODE;                  // "comms.mode"
extern const QString COMMS_PROTOCOL;              // "comms.protocol"
extern const QString COMMS_LOCK;                  // "comms.lock"
extern const QString USER_DEFINED_PARAMS;         // "user_defined_parameters"
extern const QString SYSTEM_UNITS;                // "system.units"
extern const QString MODBUS_HEARTBEAT_MS;         // "modbus.acq.ms"
extern const QString SPI_HEARTBEAT_MS;            // "spi.acq.ms"
extern const QString FILTER_HEARTBEAT_MS;         // "filter.ms"
extern const QString GUI_CFG_SHORT_FORM_POLLING;  // "general.short_form_polling"
extern const QString GUI_CFG_CHAN;                // "channel." (followed by 0 to 17)
extern const QString GUI_CFG_COMMENT;             // "#"
extern const QString GUI_CFG_LUX;                 // "display.lux"
extern const QString SERIAL_NUMBER_KEY;           // "Serial Number"

// Directory tokens of the card tree.
extern const QString DATA_CARD_TOKEN;             // "card"
extern const QString DATA_SENSOR_TOKEN;           // "sensor"
extern const QString DATA_CONTROLLER_TOKEN;       // "controller"

// Number of channels of a unit.
constexpr int UNIT_CHANNEL_COUNT = 18;

// Set by the style-sheet loader: whether the current sheet is the default one
// with its background picture.
extern bool useBackgroundImage;

class VNAbstractUnit : public QThread
{
    Q_OBJECT

public:
    enum ConnectionState_t {
        STATE_DISCONNECTED = 0,
        STATE_DISCOVERING = 1,
        STATE_NOT_RESPONDING = 2,
        STATE_CONNECTING = 3,
        STATE_LOADING_CONFIGURATION = 4,
        STATE_LOADING_DATABASE = 5,
        STATE_CONNECTED = 6
    };

    enum UnitType_t {
        UNIT_TEMPERATURE = 0,
        UNIT_MAGNET = 1,
        UNIT_GAS_JET = 2,
        UNIT_HELIUM3 = 3,
        UNIT_SHIM_SUPPLY = 4
    };

    // parent: the unit that owns this one (null for the local unit); name:
    // the unit's name (a remote unit's interface name); configFile: path of
    // the configuration file ("calvane.cfg" for the local unit); hal: the
    // unit's HAL (none for the local unit).
    VNAbstractUnit(VNAbstractUnit* parent, const QString& name, const QString& configFile, VNSignalHal* hal);
    ~VNAbstractUnit() override;

    // ---- Configuration -------------------------------------------------------------
    // Loads the configuration file (and merges and deletes its ".upd" file);
    // creates the database directory, its "remote" directory and "dir.log".
    void loadConfig();
    // The system attribute's text: with a format, that format's text of the
    // number; the default when the attribute does not exist.
    QString getAttribute(const QString& key, VNFormat* format = nullptr, const QString& deflt = QString()) const;
    // Checked insert into the system attributes (created when missing).
    int setAttribute(const QString& key, const QString& value);
    QStringList getAttributeOptionsList(const QString& key, bool valid, VNFormat* format) const;
    VNAttributes* getAttributes() { return &m_attributes; }
    // Saves the system attributes to the configuration file (name=value
    // lines, or full definitions).
    bool saveConfig(bool full = false);
    QString getConfigFile() const { return m_configFile; }

    // The database directory, or the subdirectory of it.
    QDir getDBDir(const QString& subdirectory = QString()) const;
    // The path of name inside the database directory, relative to the
    // working directory; name unchanged for the local unit.
    QString getDBFilePath(const QString& name) const;
    QDir getModelDir() const { return m_modelDir; }
    QDir getDeviceConfigDir() const { return m_devCfgDir; }
    QDir getGuiConfigDir() const { return m_guiCfgDir; }

    QString getStyleSheet() const { return m_styleSheet; }
    // The value of a property inside the "{...}" block of selector in the
    // current style sheet ("" when not found).
    QString getStyleProperty(const QString& selector, const QString& property) const;
    QString getVersion() const { return m_version; }
    QString getDriverVersion() const { return m_driverVersion; }
    int getUnitType() const { return m_unitType; }
    void setUnitType(int type) { m_unitType = type; }
    int getHeartbeat() const { return m_heartbeat.load(); }
    // The periods "spi.acq.ms" and "modbus.acq.ms" take, in ms. A sensor
    // card is told the tick as its data rate, ms / 100, which it holds in
    // 0 to 255: the longest tick is 25.5 s. The card bus works in ticks of
    // 10 ms: nothing is read faster than that.
    static constexpr int HeartbeatMinMs = 10;
    static constexpr int HeartbeatMaxMs = 25500;
    // A faster tick takes the Modbus poll along, down to this: one poll
    // cycle of eight boards fills about 100 ms of the line at 115200 baud.
    static constexpr int ModbusFloorMs = 100;
    // The period the Modbus driver polls at: "modbus.acq.ms", no longer
    // than the tick and no shorter than ModbusFloorMs (a stored value
    // under the floor is kept as written and polled at the floor).
    int modbusPollPeriod() const;
    // The tick period the timer has, or takes at the unit thread's next start.
    int getTimerInterval() const { return m_timerInterval.load(); }
    // The timer's wall period for a heartbeat of ms: divided by the warp
    // factor under "-warp" (1 ms at least).
    static int wallPeriod(int ms);
    VNAbstractUnit* getParentUnit() const { return m_parentUnit; }
    VNHalInterface* getHal() const;
    // Whether the unit is reached through a remote interface.
    bool hasInterface() const { return !m_interface.isNull(); }
    VNInterface* getInterface() const;
    // The remote-unit HAL (the unit's HAL for a remote unit; else null).
    VNCommsHal* getCommsHal() const;

    // The identifier lists behind the "Temp Sensors", "Heaters" and "Flows"
    // formats.
    const QStringList& getSensorUIDs() const { return m_sensorUIDs; }
    const QStringList& getHeaterUIDs() const { return m_heaterUIDs; }
    const QStringList& getFlowUIDs() const { return m_flowUIDs; }

    // The parameters of the instrument's own remote interface, from
    // "comms.mode" and "comms.protocol".
    QHash<QString, QString> createServerParameters() const;

    // ---- Table structures --------------------------------------------------------------
    // The unit's own structure (name prefixed by the unit name), else the
    // global one; null when neither exists.
    VNProfileStructure* getStructure(const QString& name) const;

    // ---- Devices -----------------------------------------------------------------------
    virtual bool load(QSplashScreen* splash);
    void addDevice(VNAbstractDevice* device);
    void addDevices(const QList<VNAbstractDevice*>& devices);
    // Takes devices out of the unit's passes. From another thread it returns
    // once a pass running meanwhile has ended, so that the devices can then
    // be deleted: call it before deleting a device the unit thread may be
    // working on (the device's own destructor removes it too late, after
    // its derived parts are gone).
    void removeDevice(VNAbstractDevice* device);
    void removeDevices(const QList<VNAbstractDevice*>& devices);
    static constexpr int PassWaitMs = 5000;
    QList<QPointer<VNAbstractDevice>> getDevices() const;
    void configureDevices();
    // Starts the card calibration of every heater of the unit's heater list
    // that has a HAL, waits (blocking, events processed between waits) up
    // to 60 waits for all of them to report a running calibration and up to
    // 600 for none to. Empty on success, else "Calibration timed out" or
    // "Failed to calibrate heater (" nickname ")" for a heater whose status
    // carries the failed-calibration bit.
    // "Calibration did not start (" nickname ")" for a heater whose card
    // never showed its calibration running; each heater that went wrong,
    // joined by "; ".
    QString calibrateAllHeaters();
    static constexpr unsigned int CalibrationFailedBit = 0x10u;
    // The length of one calibration wait (1 s; tests shorten it).
    static void setCalibrationWaitMs(int ms);
    // The control loops of the unit's PID sensors.
    QList<VNControlLoopCfg*> controlLoops() const;
    // The configuration file of a device UID relative to the device
    // configuration directory ("motherboard/sensor_1", "card_3/controller_1");
    // empty when the UID has no card form.
    static QString deviceToCard(const QString& uid);
    // The unit takes over a card it loaded; shutdown deletes it.
    void addCard(VNDaughterCard* card);
    // A card going takes itself out.
    void removeCard(VNDaughterCard* card) { m_cards.removeAll(card); }
    // Deletes the cards the unit loaded (their devices with them).
    void deleteCards();
    QList<VNDaughterCard*> getCards() const { return m_cards; }
    // Copies a stored configuration over the database and reconfigures every
    // device; false when the source is missing or the copy fails.
    bool revertConfiguration(const QDir& source);
    // "Select System": the stored systems of "systems", then "temperature"
    // and "magnet". The chosen one becomes the mode, is saved and restored
    // from "systems/<name>" when stored; false when nothing was chosen.
    bool changeMode(QWidget* parent);
    // The options "Select System" offers.
    QStringList systemOptions() const;
    // Who answers "Select System": given the parent and the options, the
    // chosen text, or an empty text for no choice. Tests put their own in
    // place; null restores the default, which shows a list dialog (and
    // chooses nothing where nobody can answer).
    using SystemChooser = QString (*)(QWidget* parent, const QStringList& options);
    static void setSystemChooser(SystemChooser chooser);
    // Starts loading every file of the unit's "scripts" directory in the
    // thread pool.
    void loadScripts();
    void shutdown();

    // ---- Magnets -----------------------------------------------------------------------
    // The unit's magnet group of an axis ("Z axis" or "GRPZ"), made on first
    // use; null for an unknown name or the axis "None".
    VNMagnetGroup* getMagnetChannel(const QString& axisName);
    VNMagnetGroup* getMagnetChannel(MagnetAxis_t axis);
    // The supplies of the boards the Modbus driver found, each in the group
    // its "axis" names, then every group loaded from the magnet directory.
    // Nothing without that directory.
    void loadMagnetPsu(QSplashScreen* splash);
    QDir getMagnetDir() const;

    // ---- Channels ------------------------------------------------------------------------
    VNChannel* getChannel(int n);
    void refreshChannels();
    void clearDeviceFromChannels(const QString& name);

    // ---- Thread and tick ------------------------------------------------------------------
    // Starts the unit thread when the acquisition timer belongs to it (the
    // first time; later it resumes the tick in the running thread), otherwise
    // runs run() at once in the calling thread.
    void start();
    // Pauses the tick: no tick starts a pass from now on (a pass already
    // running goes on; waitForPass waits for it). The thread keeps running
    // until the unit goes.
    void stop();
    // Started and not paused.
    bool isAcquiring() const;
    // Returns once no device pass runs (at once in the unit's own thread).
    void waitForPass();
    // Returns once a device pass that begins after the call has ended; false
    // at once when no pass can come (paused, not connected, or called in
    // the thread that runs the passes), or after timeoutMs without one.
    bool waitForNextPass(int timeoutMs = PassWaitMs);
    // Device passes begun and ended so far.
    quint64 passesBegun() const { return m_passesBegun.load(); }
    quint64 passesEnded() const { return m_passesEnded.load(); }
    int getConnectionState() const { return m_state.load(); }
    QString getState() const;
    void log(bool on, QString directory);
    void loadHistory(QString directory);
    bool isLogging() const { return m_logging; }

    static const QStringList ms_connectionStates;

    // ---- Remote units ----------------------------------------------------------------------
    void connectUnit();
    // State 1: the next tick probes the interface for the instrument.
    void discover();
    // State 0, and the interface closed when open.
    void disconnectUnit();
    // No longer follows the interface's connection changes.
    void goOffline();
    void setInterface(VNInterface* interface);
    // true (after one flush of the HAL) while requests wait for replies.
    bool checkCommPendings();
    int retrieveRemoteFileList(const QString& dir);
    // Queues the requests for every configuration file of the remote
    // instrument; the pending count (-1 without a HAL).
    int retrieveDeviceFiles(VNCommsHal* hal, const QString& name);
    // Builds or updates the mirror devices from the catalog.
    void createRemoteDevices();
    void EnableShortFormPollingIfAppropriate();
    // The remote instrument's catalog ("SYS:CAT" split at ":").
    QStringList getRemoteCatalog() const;
    void setRemoteCatalog(const QStringList& catalog);
    // The remote instrument's version ("SYS:MAN:FVER").
    void setVersion(const QString& version);
    // Set while createRemoteDevices builds the mirror.
    bool isMirroring() const { return m_mirroring; }
    // Device identifiers and names that a peer may make us use: catalog
    // UIDs "MB1.T1", "DB8.H1", "PSU.M12", "GRPX"; plain template and unit
    // names.
    static bool isValidRemoteUid(const QString& uid);
    static bool isValidRemoteName(const QString& name);
    // The password typed to enter engineering mode on this instrument; the
    // remote units log in with it while that mode lasts. Held in memory only.
    static void setEngineeringPassword(const QString& password);
    // The clock of the connection time limits (tests replace it).
    void setConnectionClock(std::function<qint64()> clock);
    // The last connectionFailed not yet taken, and forgets it: true with
    // its reason. A failure reported before anyone listened (the connection
    // on start of a desktop whose windows come later) waits here; a new
    // connectUnit or disconnectUnit drops it.
    bool takeConnectionFailure(QString* reason);
    // false while a connected remote instrument leaves the unit's requests
    // unanswered (a hung instrument, a dead switch port: the connection
    // stays open): its readings are then missing, and the state reads "Not
    // answering" until it answers again.
    bool isAnswering() const { return !m_notAnswering.load(); }

    // Reads the board serial number: the first 9 bytes of the file, cut at
    // the first NUL; empty when the file cannot be read.
    static QString readBoardSerial(const QString& path);

signals:
    void available(VNAbstractUnit* unit, int state);
    // A connection asked for (connectUnit) could not be made or was lost
    // without disconnectUnit: reason says why (the interface's error, or
    // the instrument's silence).
    void connectionFailed(VNAbstractUnit* unit, const QString& reason);
    void acquired(int ms);
    // The connected remote instrument stopped answering, or answers again.
    void answeringChanged(VNAbstractUnit* unit, bool answering);
    void remoteTimeChanged(const QString& time);
    void remoteDateChanged(const QString& date);
    void screenLock(bool locked);

public slots:
    void onConnectChange(bool connected);
    void afterConnect();
    void configureHeartbeat(double ms);
    void configureModbusHeartbeat(double ms);
    virtual void onBrightnessChange(const QString& text);
    void onUserChanged(const QString& text);
    void onWorkingDirChanged(const QString& directory);
    void onChannelChanged(const QString& text);
    void macAddressChanged(const QString& text);
    void loadStyleSheet(const QString& file);
    void executeAcquisition();

public:
    virtual void setDefaultStructures();

protected:
    void run() override;
    // The prologue of each start in the unit's thread: state, the interface
    // that opens on start, the tick.
    void begin();
    // The timer's tick: a pass unless paused.
    void tick();
    // Sets the tick period: at once in the timer's own thread, else at the
    // unit thread's next start.
    void setTimerInterval(int ms);
    // In the timer's thread: the period m_timerInterval holds counts from
    // the last tick, not from now (a pass at once when it is overdue), so
    // that changes coming faster than the period hold off no pass.
    void applyNewPeriod();
    // The tick in states 1 to 5 of a remote unit.
    void executeRemoteState(int state);
    // In the Connected tick of a remote unit: whether the instrument answers
    // (a change is logged and announced); while it does not, one request a
    // second asks whether it is back, in place of the devices' polls.
    bool remoteAnswers();
    void bindCommsHal();
    void restartConnectionTimer();
    qint64 connectionElapsed() const;
    QStringList templateNames() const;
    QString vncFileName() const;
    void rewriteVncFile();
    void restartMirror();
    // Adds the system attributes in their order of creation.
    void addSystemAttributes();
    void makeStructures(QObject* parent, const QString& prefix);

    VNAttributes m_attributes;
    QString m_configFile;
    QString m_styleSheet;
    QString m_version;
    QString m_driverVersion;
    VNAbstractUnit* m_parentUnit;
    int m_unitType = UNIT_TEMPERATURE;
    QTimer m_acquisitionTimer;
    std::atomic<int> m_timerInterval{0};
    // In the timer's thread: since the last tick (or the start), and
    // whether the timer runs a shortened first interval after a change of
    // period (the next tick sets the period again).
    QElapsedTimer m_sinceTick;
    bool m_shortenedTick = false;
    QPointer<VNHalInterface> m_hal;
    QList<QPointer<VNValue>> m_channelAttributes;
    // Empty for the local unit (the working directory).
    QString m_dbDirPath;
    QDir m_modelDir;
    QDir m_devCfgDir;
    QDir m_guiCfgDir;
    bool m_logging = false;
    std::atomic<int> m_state{STATE_DISCONNECTED};
    std::atomic<int> m_heartbeat{1000};
    bool m_hotAllOff = false;
    bool m_coldAllOff = false;
    QList<QPointer<VNAbstractDevice>> m_devices;
    // The device list is read by the tick in the unit thread.
    mutable QRecursiveMutex m_devicesLock;
    // Held by the unit thread while its pass calls the devices.
    QRecursiveMutex m_passLock;
    QStringList m_remoteCatalog;
    QStringList m_sensorUIDs;
    QStringList m_heaterUIDs;
    QStringList m_flowUIDs;
    QList<QPointer<VNList>> m_uidFormats;
    QMap<int, VNChannel*> m_channels;
    QList<VNDaughterCard*> m_cards;
    bool m_shutDown = false;
    QMap<int, QPointer<VNMagnetGroup>> m_magnetGroups;
    // Remote units.
    QPointer<VNInterface> m_interface;
    QPointer<VNCommsHal> m_commsHal;
    std::function<qint64()> m_connectionClock;
    std::atomic<qint64> m_connectionStart{0};
    QString m_lastMac;
    // Set while the connected remote instrument does not answer.
    std::atomic<bool> m_notAnswering{false};
    // In the unit thread: since the last request asking a silent instrument
    // whether it is back.
    QElapsedTimer m_sinceProbe;
    // Cleared on connecting until afterConnect has asked for the catalog:
    // state 3 moves on only after that request.
    std::atomic<bool> m_catalogAsked{true};
    // Paused by stop(): the timer's ticks start no pass.
    std::atomic<bool> m_paused{false};
    std::atomic<quint64> m_passesBegun{0};
    std::atomic<quint64> m_passesEnded{0};
    // Set by connectUnit (and a start that opens the interface), cleared by
    // disconnectUnit: the user wants the link.
    std::atomic<bool> m_connectAsked{false};
    // Set by connectUnit and by each link made while one is asked for,
    // cleared by disconnectUnit and by the report: a close meanwhile is a
    // failure, reported once with connectionFailed. A close that the user's
    // Disconnect caused can arrive after a Connect right after it and take
    // the report; the link made next arms it again, so that its loss is
    // reported too.
    std::atomic<bool> m_connectWanted{false};
    // Work started when the link comes up (the catalogue request); the
    // destructor waits for it, as it uses the unit.
    QMutex m_connectWorkLock;
    QList<QFuture<void>> m_connectWork;
    void waitForConnectWork();
    // Why the unit itself gave up (no answer in time); guarded by
    // m_devicesLock.
    QString m_giveUpReason;
    // The reason of the last connectionFailed until taken; guarded by
    // m_devicesLock.
    bool m_failurePending = false;
    QString m_pendingFailure;
    bool m_mirroring = false;
    bool m_constructed = false;
    // Set by the data manager when it deletes the unit itself.
    bool m_removing = false;
    friend class VNDataManager;
};

} // namespace VNModel
