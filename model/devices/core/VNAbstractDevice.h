// Devices: one addressable hardware function of a unit (a sensor, a heater, a
// valve, a power supply...) or a template device defined only by files. A
// device has a status word with named bits, an attribute set saved to its
// attribute file, visible and hidden signals, a binding to one HAL, a UID
// and a nickname, and the acquisition step that its unit's tick runs.
//
// Template files. A device finds its template files by its template name:
// "templates/<name>" when that file exists, else "templates/<sub>/<name>"
// with the sub-directory of the reader ("Attributes", "signals", "guis",
// "parsers"). One file directly in "templates" can serve every reader, each
// taking its own sections.
//
// UIDs. The bare UID is the card text when the index is 0 or less, else card
// "." type index ("MB1.T1"); the full UID puts the unit name and "." in front
// when the unit has a name. The nickname (attribute "nickname") defaults to
// the full UID.
//
// Registry. Every configured device is entered in the program-wide registry
// under its full UID; a second device of the same UID takes the entry and
// gets the nickname UID "(" N ")". The registry is guarded by a read/write
// lock; a device leaves it only when the entry still points to it.
//
// Threads: the unit thread runs executeAcquisition and processAlarms; the
// GUI thread and command handling read and change attributes and signals.
// The device mutex orders them: acquisition, failsafe and saving take it
// with the 200 ms try-lock, signal creation and configuration block on it.
#pragma once

#include "MutexTryLocker.h"
#include "VNAttributes.h"
#include "VNStatus.h"

#include <QList>
#include <QMutex>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QTimer>

class QFile;

namespace VNModel {

class VNAbstractSignal;
class VNAbstractUnit;
class VNFormat;
class VNGraph;
class VNHalInterface;
class VNScpiParser;
class VNSignalHal;
class VNValue;

extern const QString DEVICE_NICKNAME;  // "nickname"
extern const QString DEVICE_ENABLE;    // "enabled"

class VNAbstractDevice;

// The program-wide device registry: full UID to device.
class VNDeviceManager : public QObject, public QMap<QString, QPointer<VNAbstractDevice>>
{
    Q_OBJECT

public:
    VNDeviceManager() = default;

    // Enters the device under its full UID (replacing any entry) and
    // announces it.
    void registerDevice(VNAbstractDevice* device);
    // Removes the entry of uid when it points to device.
    void unregisterDevice(const QString& uid, VNAbstractDevice* device);
    // The live device of the exact key, or null.
    VNAbstractDevice* find(const QString& uid) const;
    bool contains(const QString& uid) const;
    // The live devices in key order.
    QList<QPointer<VNAbstractDevice>> devices() const;
    // Look-up by name (nickname or UID) remembered from a full search; the
    // caller checks that the device still has that name.
    VNAbstractDevice* remembered(const QString& name) const;
    void remember(const QString& name, VNAbstractDevice* device);

    mutable QReadWriteLock m_lock;

private:
    QHash<QString, QPointer<VNAbstractDevice>> m_names;

signals:
    void newDevice(VNAbstractDevice* pDevice);
};

class VNAbstractDevice : public VNStatus
{
    Q_OBJECT

public:
    // Makes one device of a factory letter: (unit, card, HAL, index, type,
    // file, device directory). Later device classes add their letters.
    using DeviceMaker = VNAbstractDevice* (*)(VNAbstractUnit*, const QString&, VNHalInterface*, int,
                                             const QString&, const QString&, const QString&);

    VNAbstractDevice(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                     const QString& templateName, const QString& typeFlag);
    ~VNAbstractDevice() override;

    // Completes the device: common attributes, template defaults, the
    // attribute file (created from the defaults when it cannot be read), a
    // pending ".upd" file, the hardware write and the registration. 0.
    int configure(const QString& file);

    bool loadFromFile(const QString& path, bool remember);
    bool loadFromFile(const QFile& file);
    bool saveToFile();
    // Writes the attribute file under the device's lock (tried), which
    // guards the set's members; a device whose members never change after
    // it is built writes it without.
    virtual bool saveToFile(const QString& path);

    void setHal(VNHalInterface* hal);
    VNHalInterface* getHal() const { return m_hal.data(); }
    // Takes over a HAL that the device alone uses (the factory's file HAL);
    // it is deleted with the device.
    void adoptHal(VNHalInterface* hal);
    bool isRemote() const;
    VNAttributes* getAttributes() { return &m_attributes; }
    QString getTemplateName() const { return m_templateName; }
    QString getTypeFlag() const { return m_typeFlag; }
    QString getDeviceFile() const { return m_deviceFile; }
    bool isStopped() const { return m_stopped.load(); }
    bool isClaimed() const { return m_claimed; }
    // Set by the control loop that holds this output (a heater or gas flow
    // serves at most one loop).
    bool isPaired() const { return m_paired.load(); }
    void setPaired(bool paired) { m_paired = paired; }
    void setClaimed(bool claimed) { m_claimed = claimed; }
    // The request a device of a remote unit sends for each acquisition
    // (empty: its signals are read one by one). Written by the handler of
    // the peer's replies, read by the acquisition thread.
    void setRemotePollText(const QString& text)
    {
        QMutexLocker locker(&m_remotePollLock);
        m_remotePollText = text;
    }
    QString getRemotePollText() const
    {
        QMutexLocker locker(&m_remotePollLock);
        return m_remotePollText;
    }
    // The path a remote device's status word is asked for at (empty: none).
    // Set by a device of a remote unit; emptied by the reply handler once
    // the word comes with the device's whole attribute line instead. Guarded
    // like the poll text.
    QString getRemoteStatusPath() const
    {
        QMutexLocker locker(&m_remotePollLock);
        return m_remoteStatusPath;
    }
    void setRemoteStatusPath(const QString& path)
    {
        QMutexLocker locker(&m_remotePollLock);
        m_remoteStatusPath = path;
    }
    QSmartMutex* getMutex() { return &m_mutex; }

    // The template file of this device for a reader's sub-directory
    // ("/Attributes/", "/signals/", "/guis/", "/parsers/").
    QString templateFile(const QString& subdirectory) const;
    static QString templateFile(const QString& templateName, const QString& subdirectory);

    bool stop(unsigned long time);

    // ---- UID and nickname ------------------------------------------------------------
    QString getUID(bool withUnit) override;
    QString getDeviceUID() override;
    QString getParentUID() const { return m_card; }
    int getIndex() const { return m_index; }
    QString getNickname(bool full);
    bool setNickname(const QString& text);
    void registerDevice();
    void unregisterDevice();

    // ---- Look-ups (a null unit means the global registry) ------------------------------
    static VNAbstractDevice* getDevice(VNAbstractUnit* unit, const QString& name);
    static QList<QPointer<VNAbstractDevice>> getDeviceList(VNAbstractUnit* unit, const QString* typeLetters);
    static QStringList getUIDs(VNAbstractUnit* unit, bool withNone, const QString* typeLetters, bool bare);
    static QStringList getNicknames(VNAbstractUnit* unit, bool withNone, const QString* typeLetters);
    static QString getUID(VNAbstractUnit* unit, const QString& name);
    static QString getNickname(VNAbstractUnit* unit, const QString& name);
    static VNValue* getAttributePointer(VNAbstractUnit* unit, const QString& path);

    // ---- Factory ----------------------------------------------------------------------
    static VNAbstractDevice* getInstance(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                         const QString& type, const QString& file, bool validate);
    static VNAbstractDevice* getInstance(VNAbstractUnit* unit, const QString& uid, VNHalInterface* hal);
    // Makes letter (the first character of a type text) known to the
    // factory; a later registration replaces an earlier one.
    static void registerDeviceMaker(QChar letter, DeviceMaker maker);

    static VNDeviceManager ms_devices;

    // ---- Signals of the device ------------------------------------------------------------
    virtual VNAbstractSignal* createSignal(const QString& name, const QString& format, const QString& equation,
                                           bool visible, const QString& halCommand);
    virtual VNAbstractSignal* modifySignal(VNAbstractSignal* signal, const QString& name, const QString& format,
                                           const QString& equation, bool visible, const QString& halCommand);
    void addSignal(VNAbstractSignal* signal);
    void clearSignalList();
    VNAbstractSignal* retrieveGhostSignal(const QString& path);
    void disableSignals();
    // Every signal that reads through a HAL (on a remote unit: from the
    // other instrument) or follows another signal becomes NaN; a value the
    // device sets itself (a diode's excitation) stays.
    void disableReadings();
    VNAbstractSignal* getSignalByName(const QString& name);
    virtual QList<QPointer<VNAbstractSignal>> getSignalList(bool all);
    virtual void configureSignals();
    // Fills a plot window with the device's GUI definitions (the template's
    // "gui" section, run with "local" or "remote" and the given options);
    // the window's automatic button sizing goes off and its lock level
    // becomes 3.
    virtual void loadGraph(VNGraph* graph, QStringList* options);
    virtual void logSignals(bool on, const QString& directory);
    void loadSignalsHistory(const QString& directory);
    int setAttribute(const QString& name, const QString& text, bool refreshOnly);
    QString getAttribute(const QString& name, VNFormat* format, const QString& defaultText);
    int setAttributeValue(const QString& name, double value);
    double getAttributeValue(const QString& name);
    virtual QStringList getAttributeOptionsList(const QString& name, bool valid, VNFormat* format);

    // ---- Behaviour of device classes ---------------------------------------------------
    VNAbstractUnit* getUnit() override;
    virtual void initializeDefaultProperties();
    virtual void configureHal();
    virtual bool startStop(int) { return true; }
    virtual unsigned int getStatus();
    virtual void processAlarms(unsigned int word);
    virtual void setPercentage(double) {}
    virtual bool loadFinalizer();
    virtual bool startCalibration() { return false; }
    virtual bool calibrationActive() { return false; }
    virtual bool endCalibration() { return false; }

    // ---- Command subtree -----------------------------------------------------------------
    // Adds the device's branch: the nodes UID and UID* for the whole
    // attribute set, then the subtree of the parse file, else the class's
    // own. True when a parse file or the class supplied the subtree.
    virtual bool createBranch(VNScpiParser* parser);
    // Reads the "parser" section of the device's parse file (lines cut at
    // NUL, joined without separators, ".__." replaced by the bare UID) and
    // adds it as one branch; false when the file is missing or unreadable.
    bool ProcessParseFile(QString& templateName, VNScpiParser& parser);
    // Whether the line is a version tag (reported with the file block on).
    bool ProcessFileMetaDataEntry(QString& line);
    bool LineIsComment(QString& line);
    bool ParseFileContentIsSane(QString&) { return true; }
    virtual bool AddDefaultDeviceSubTree(VNScpiParser*) { return false; }
    // Adds the branch texts of a device class's default subtree, in order
    // (word names the subtree in the debug line); false without a parser.
    static bool addSubTreeTexts(VNScpiParser* parser, const char* word, const QStringList& texts);

    // ---- Help pages ------------------------------------------------------------------------
    // Describes one device of each factory letter, made on a remote-unit
    // HAL, once per template name: writes "Device Signals.htm" and
    // "Device Index.txt" in the working directory and returns the page;
    // *written (when given) tells whether both were written.
    static QString createHelp(bool* written = nullptr);
    // The device's section of the page and its keyword index lines.
    QString createDeviceHelp();
    QString createDeviceHelpIndex();
    // One table cell ("TH" for a header cell, else "TD").
    static QString createHelpItem(const QString& text, bool header);

signals:
    void nicknameChanged(QString nickname);
    void acquiring(bool on);

public slots:
    virtual void executeAcquisition();
    void stop() { stop(0); }
    virtual void configureHardware();
    virtual void configureNickname(QString newValue);
    void verifyNickname(QString attribute, QString oldValue, QString newValue, bool* cancel);

protected:
    void run() override;
    // The attributes a help page lists (list levels 1 to 9).
    QList<VNValue*> helpAttributes() const;
    // "remote" or "local", then the section name.
    QStringList loaderOptions(const QString& section) const;
    // loadGraph's steps before and after filling the window: automatic
    // button sizing off, laid out, signal selection hidden, cleared; then
    // laid out again with lock level 3.
    static void prepareGraph(VNGraph* graph);
    static void finishGraph(VNGraph* graph);

    // ---- Devices of a remote unit ----------------------------------------------------------
    // The path of a node of this device on the remote instrument: "DEV:",
    // the device UID and node (":TEMP:SIG:TEMP").
    QString remoteNode(const QString& node);
    // One attribute definition with its help text (none when empty).
    VNValue* addDefinition(const QString& definition, const QString& help = QString());
    // The card's revision, firmware and serial number, bound read-only to
    // word's MAN:HVER, MAN:FVER and MAN:SERL and read once from the remote
    // instrument; part ends the help texts ("sensor", "hardware elements").
    void addRemoteCardIdentity(const QString& word, const QString& part);

    VNAttributes m_attributes;
    QString m_remotePollText;
    QString m_remoteStatusPath;
    mutable QMutex m_remotePollLock;
    std::atomic<bool> m_stopped{true};
    QString m_deviceFile;
    QString m_unitName;
    QString m_templateName;
    QString m_typeFlag;
    QString m_card;
    int m_index;
    QPointer<VNAbstractUnit> m_unit;
    QPointer<VNValue> m_enableAttribute;
    QPointer<VNHalInterface> m_hal;
    QPointer<VNHalInterface> m_ownedHal;
    bool m_claimed = false;
    std::atomic<bool> m_paired{false};
    QSmartMutex m_mutex{QSmartMutex::Timeout::GiveUp, QSmartMutex::Kind::DeviceOrClass};
    QTimer m_timer;
    QMap<QString, QPointer<VNAbstractSignal>> m_signals;
    QList<QPointer<VNAbstractSignal>> m_hiddenSignals;
};

} // namespace VNModel
