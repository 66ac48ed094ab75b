// The data manager: the local instrument. It is the unit the program runs
// on (empty name, configuration file "calvane.cfg"), reached everywhere
// through getInstance(), and adds to a plain unit the "+name" option words
// of the unit mode, the Ethernet and MAC settings of the board, and the
// scripts whose loading waits for a remote unit.
//
// getInstance() makes the instance on its first call; while the unit base is
// being built it returns null, so code the construction reaches sees no half
// made manager.
#pragma once

#include "VNAbstractUnit.h"

#include <QMutex>
#include <QStringList>

namespace VNModel {

class VNInterface;

class VNDataManager : public VNAbstractUnit
{
    Q_OBJECT

public:
    static VNDataManager* getInstance();
    // The instance when it has been made, else null; never makes it.
    static VNDataManager* existingInstance();

    // The interface definitions of "remote", the local instrument, then in
    // remote mode the remote units.
    bool load(QSplashScreen* screen) override;
    // The first and last of those steps.
    void loadInterfaces();
    void createRemoteUnits();
    // The local unit's thread, then every remote unit's.
    void start();
    void stop();

    // ---- Remote units -----------------------------------------------------------------
    // The remote unit of that name (letter case counts), never the manager.
    VNAbstractUnit* getUnit(const QString& name) const;
    // The remote unit reached through an interface (by its name), or null.
    static VNAbstractUnit* remoteUnitFor(VNInterface* interface);
    QList<VNAbstractUnit*> getUnits() const { return m_units; }
    QList<VNInterface*> getInterfaces() const { return m_interfaces; }
    // Makes, starts and registers a remote unit for the interface of that
    // name (registered, or defined by the file "remote/<name>").
    void addUnit(const QString& name);
    // Takes a remote unit out and deletes it with its interface (when the
    // manager holds that interface).
    void removeUnit(VNAbstractUnit* unit);
    void removeUnit(const QString& name);
    // Deletes what was stored for a remote unit: its database directory,
    // its interface definition and its ".vnc" file.
    void removeUnitDataFiles(const QString& name);
    // A script whose loading waits until a remote unit is connected.
    void addDeferredScript(const QString& file);

    // The words of the mode that begin with "+", without it.
    QStringList getModeOptions() const;
    // Adds " +option" to the mode and saves; false when present or when the
    // option is not a plain name (letters, digits, "_", "-").
    bool addOption(const QString& option);
    // Removes every " +option" from the mode and saves; false when absent.
    bool removeOption(const QString& option);

    // "None" and the file names of the "templates" directory.
    QStringList getTemplateNames() const { return m_templateNames; }
    QStringList& deferredScripts() { return m_deferredScripts; }

    // Whether a text is a valid option word of the mode.
    static bool isValidOptionName(const QString& option);

    // ---- Ethernet ----------------------------------------------------------------------
    // The placeholder addresses, saved.
    void resetEthernetAddress();
    // The placeholders, then the live address, mask and gateway of eth0
    // where they can be read.
    void getEthernetAddress();
    // eth0 down, two seconds, then DHCP ("ethernet.dhcp" exactly "ON") or
    // the static address of the settings. Commands run as argument vectors
    // and are only logged with "-sim".
    void applyEthernetSettings();
    // The MAC address of eth0 into "ethernet.mac" (six hex pairs only), then
    // applyEthernetSettings().
    void getMacAddress();
    // Whether the instance starts getMacAddress() in the thread pool when
    // it is made: yes in the instrument, unless the environment holds
    // CALVANE_NETWORK=off; never in the desktop front end
    // (test and benchmark programs set it, so that neither they nor the
    // programs they start touch the machine's network).
    static bool managesNetwork();
    // How long applyEthernetSettings() waits after taking eth0 down (2000
    // ms; tests shorten it).
    static void setEthernetSettleTime(int ms) { s_ethernetSettleMs = ms; }

public slots:
    void onBrightnessChange(const QString& text) override;
    // Loads the deferred scripts when a unit reaches Connected.
    void unitAvailable(VNAbstractUnit* unit, int state);
    void setDefaultFormats(const QString& text);
    void setDefaultStructures() override;

private:
    VNDataManager();

    // A unit being deleted by its own destructor is only taken out.
    void forgetUnit(VNAbstractUnit* unit);
    friend class VNAbstractUnit;

    QList<VNInterface*> m_interfaces;
    QList<VNAbstractUnit*> m_units;
    QStringList m_deferredScripts;
    QMutex m_deferredLock;
    QStringList m_templateNames;

    static VNDataManager* m_instance;
    static bool m_creating;
    static int s_ethernetSettleMs;
};

} // namespace VNModel
