// A plug-in card of the daughter-board bus: its configuration file
// ("card_N/config"), its identity attributes bound to the card's driver
// directory, the check at start-up that the configured card is the card
// present (asking the user when it is not), the numbers of sensors and
// controllers by card type, and the devices on the card. Cards are found by
// UID ("DB1".."DB8", "MB0", "MB1") in a registry; a card leaves it only when
// the entry is its own. A card holds guarded pointers to its devices, so a
// device its unit has deleted is not deleted again.
//
// The card-type vocabulary shared by the cards, the settings screen, the
// remote update command and the firmware updater:
//
//   VNBoardTypes       the board-type tokens in board-type number order (the
//                      number a card's "board_type" file reports indexes it;
//                      12 entries, 0 "None" .. 11 "shim")
//   VNBootLoaderFiles  token -> firmware file pattern ("*.a43" S-record
//                      files), no entry for "None"
//
// Both are created once, on first use, under their class's static mutex,
// and only read afterwards.
#pragma once

#include <QDir>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>

class QFile;
class QSplashScreen;
class QWidget;

namespace VNModel {

class VNAbstractDevice;
class VNAbstractUnit;
class VNAttributes;
class VNHalInterface;
class VNValue;

class VNDaughterCard
{
public:
    class VNBoardTypes : public QStringList
    {
    public:
        static VNBoardTypes* getInstance();
        // The token of a board-type number; empty outside 0..11.
        static QString token(int number);

        static VNBoardTypes* ms_pInstance;
        static QMutex ms_consMutex;
        QMutex m_mutex;

    private:
        VNBoardTypes();
    };

    class VNBootLoaderFiles : public QHash<QString, QString>
    {
    public:
        static VNBootLoaderFiles* getInstance();

        static VNBootLoaderFiles* ms_pInstance;
        static QMutex ms_consMutex;
        QMutex m_mutex;

    private:
        VNBootLoaderFiles();
    };

    // The firmware file pattern of a board-type token (case-sensitive); empty
    // for "None" and for any other text.
    static QString getBootFile(const QString& token);

    // ---- The card ------------------------------------------------------------------
    // Creates the card (no configuration file, no HAL), registers it under
    // its UID and declares its attributes.
    VNDaughterCard(VNAbstractUnit* unit, int number, const QString& flag);
    // Unregisters the UID (when it is still this card's), deletes the
    // devices still there (sensors, then controllers, last first) and the HAL.
    virtual ~VNDaughterCard();
    VNDaughterCard(const VNDaughterCard&) = delete;
    VNDaughterCard& operator=(const VNDaughterCard&) = delete;

    // Creates and loads the cards of slots 1 to 8 ("card_N" in dir); a card
    // that does not load is deleted. False only when a slot directory cannot
    // be created. The cards made are added to the unit's cards.
    static bool loadDaughterBoards(VNAbstractUnit* unit, const QDir& dir, QSplashScreen* splash);
    // The same for the card of one slot (1 to 8); parent parents the
    // questions (none: every change is accepted).
    static bool loadDaughterBoard(VNAbstractUnit* unit, const QDir& dir, int number, QWidget* parent);
    // Loads the card from its directory; parent parents the questions (none:
    // every change is accepted). True when the card is in use.
    bool loadCard(QDir* dir, QWidget* parent);
    // Compares the configured card with the card present; true when accepted.
    // A card that differs is read again up to five times, 2 ms apart (what
    // setVerifyRetries sets): its identity files may still be settling.
    bool verifyWithHal(QWidget* parent);
    static void setVerifyRetries(int count, int ms)
    {
        ms_verifyRetries = count;
        ms_verifyRetryMs = ms;
    }
    // num_sensor and num_controller from the board type.
    void configureCardType();
    // Binds the card to its driver directory through the HAL manager.
    void initializeHal();
    virtual void initializeDefaultProperties();
    // The type letter of the card's devices.
    QString getDeviceType() const;
    // Removes the configuration file ("config", or "config_N" on the mother board).
    void clearConfiguration(bool);

    QString getAttribute(const QString& name) const;
    VNValue* getAttributePointer(const QString& name) const;
    bool loadFromFile(const QFile& file);
    bool loadFromFile(const QString& name, bool remember);
    bool saveToFile();
    bool saveToFile(const QString& name);
    bool saveToFile(const QFile& file);

    void registerCard();
    void unregisterCard();
    QString getUID() const { return m_flag + QString::number(m_number); }
    int getNumber() const { return m_number; }
    QString getFlag() const { return m_flag; }
    VNHalInterface* getHal() const;
    VNAttributes* getAttributes() { return m_attributes; }
    VNAbstractUnit* getUnit() const { return m_unit; }
    QList<VNAbstractDevice*> getSensors() const;
    QList<VNAbstractDevice*> getControllers() const;
    bool isLoaded() const { return m_loaded; }
    void setLoaded(bool loaded) { m_loaded = loaded; }

    // The card of a UID, else the first whose UID or nickname is text.
    static VNDaughterCard* getCard(const QString& text);
    static QList<VNDaughterCard*> getCardList(QString* filter, bool onlyDaughterCards);
    static QStringList getNicknames(bool leadWithNone, QString* filter);
    static QStringList getUIDs(bool leadWithNone, QString* filter);

    // Asks the user to accept a change of the card; replaceable where no one
    // can answer a dialog. The default shows an OK/Cancel question over parent.
    using Confirm = bool (*)(QWidget* parent, const QString& title, const QString& text);
    static Confirm ms_confirm;
    static int ms_verifyRetries;
    static int ms_verifyRetryMs;

protected:
    int m_number;
    QString m_flag;
    QString m_configFile;
    VNAttributes* m_attributes;
    QPointer<VNHalInterface> m_hal;
    VNAbstractUnit* m_unit;
    QList<QPointer<VNAbstractDevice>> m_sensors;
    QList<QPointer<VNAbstractDevice>> m_controllers;
    bool m_loaded = false;

private:
    // Creates the devices of one kind ("sensor" or "controller") from the
    // count attribute.
    void createDevices(const QDir& dir, const QString& token, const QString& countKey,
                       QList<QPointer<VNAbstractDevice>>& into);

    static QMap<QString, VNDaughterCard*> ms_cards;
};

} // namespace VNModel
