// Updates of the instrument: the application archive ("*calvane_update*.tar",
// unpacked over the root file system, then a reboot) and the firmware of one
// board from a Motorola S-record file ("*.a43").
//
// An application archive carries no signature, so it is read with
// libarchive and its member list checked before anything is unpacked: a
// member that is absolute, holds a ".." segment, is a device node, FIFO or
// socket, is a hard link to a name the archive does not hold, or lies below
// a symbolic link of the archive refuses the whole archive. Unpacking then
// uses libarchive too (no shell, no tar command line), refusing ".." and
// writing through no link on disk. In hardware simulation ("-sim") the
// unpacking and the reboot are logged, not done.
//
// A board update always checks the file's S0 header: its board-type token
// must be the board's, and an update to the same or an older version is not
// made.
#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace VNModel {

class VNAbstractDevice;
class VNAbstractUnit;
class VNHalInterface;

extern const QString ALL_FIRMWARE_FILES_GLOB;     // "*.a43"
extern const QString CALVANE_UPDATE_FILES_GLOB;   // "*calvane_update*.tar"
extern const QString MAGNET_PSU_TOKEN;            // "magnet"

class VNFirmwareUpdater : public QObject
{
    Q_OBJECT
public:
    static VNFirmwareUpdater* getInstance();

    // Where the application archive is unpacked: "/" on the instrument;
    // tests point it at a scratch directory.
    static QString ms_root;
    // Milliseconds of one progress step while a board enters or leaves its
    // boot loader (500 on the instrument).
    static int ms_stepMs;

    // The "*.a43" files of a directory (and with withArchives the update
    // archives), plain files only, hidden ones included, no links; re-read
    // every 100 ms up to retries times while none is found; with
    // withoutBootLoader names holding "bootLoader" (any case) left out.
    static QStringList getFirmwareFileList(const QDir& dir, bool withArchives, int retries, bool withoutBootLoader);
    // The names matching the wildcard pattern as a whole, case-sensitive.
    static QStringList getGlobMatches(const QStringList& names, const QString& pattern);

    // Whether the archive may be unpacked; why not in why.
    static bool checkArchive(const QString& path, QString* why);
    // Checks, then unpacks the archive below root; false with why on refusal
    // or failure.
    static bool extractArchive(const QString& path, const QString& root, QString* why);

    bool connectReportScreen(QObject* screen);
    void report(const QString& text);
    void wrapUp();

    // The local application update from directory + archiveName: checked,
    // unpacked over ms_root, the archive removed when asked, and a reboot
    // started. False (nothing unpacked, no reboot) when the archive is
    // missing, refused or does not unpack.
    bool updateCalvane(VNAbstractUnit* unit, QWidget* screen, const QString& directory, const QString& archiveName,
                       bool removeArchive, bool disconnectAfter);

    // Selects the board by card UID or device name; true when it has a HAL.
    bool findHal(VNAbstractUnit* unit, const QString& name);
    static double getVersionValue(const QString& text);
    static int calcLineChecksum(const QString& line, int kind);
    // Programs the board from the S-record file. The header is checked
    // whatever checkHeader says: a file for another board type or for a
    // version no newer than the board's is not sent.
    bool updateBoardFirmware(VNAbstractUnit* unit, const QString& board, const QString& filePath, bool checkHeader);
    bool wrongFile() const { return m_wrongFile; }
    QString boardType() const { return m_boardType; }

signals:
    void onReport(QString message, bool visible);
    void onStatusChange(QString message);

private:
    VNFirmwareUpdater() = default;
    bool eraseBoardFirmware(const QString& headerLine);
    bool restartBoard(const QString& terminationLine);
    bool isPsuBoard() const;
    void status(const QString& text);
    void steps(const QString& text, int count, int increment);
    QString prefix() const;
    QString boardName() const;
    bool fail(bool wrongFile);

    VNAbstractDevice* m_boardDevice = nullptr;
    VNHalInterface* m_boardHal = nullptr;
    QString m_boardType;
    double m_currentVersion = 0;
    double m_expectedVersion = 0;
    bool m_wrongFile = false;
    VNAbstractUnit* m_unit = nullptr;
};

} // namespace VNModel
