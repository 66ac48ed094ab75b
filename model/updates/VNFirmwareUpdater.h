// Updates of the instrument: the application archive ("*calvane_update*.tar",
// unpacked over the root file system, then a reboot) and the firmware of one
// board from a Motorola S-record file ("*.a43").
//
// An application archive carries no signature, so it is read with
// libarchive and its member list checked before anything is unpacked: a
// member that is absolute, holds a ".." segment, is a device node, FIFO or
// socket, is a hard link to a name the archive does not hold or to a
// directory, or lies below a symbolic link or a file of the archive refuses
// the whole archive, as does one without its end-of-archive marker (cut
// short between two members). Before anything is written, every member's
// place on the target is found: links on the target that stand for
// directories ("/opt" -> "/data/opt") are followed while they stay inside
// the root; one that leads out of it or to nothing, or a file where a
// directory must go (or the reverse), refuses the archive. Unpacking then
// uses libarchive too (no shell, no tar command line), refusing ".." and
// writing through no link, and leaves what "tar -xvf" run as root leaves:
// names as the archive's bytes, owners, groups and modes (set-user-ID bits
// included) as the archive gives them when run as root. Every file is first
// written beside its place under a name of its own, and only once all are
// written are they renamed into place, each replaced file kept aside until
// all are in place; so an update installs whole or, when a write or a
// rename fails (a full disk, a mount point), is taken back and leaves the
// old install as it was, with nothing staged left. The mode, owner and
// times of the root itself (a "./" member) are never changed
// (VNFirmwareArchive.cpp). In hardware simulation ("-sim") the unpacking and
// the reboot are logged, not done.
//
// A board update reads its S-record file whole and checks every line before
// the unit stops or the board is touched: a file that is too large, not an
// S-record file for this board's type, malformed anywhere, or holding a line
// longer than the board takes is a wrong file and nothing is sent. The
// transfer ends at the first line the board refuses.
//
// Updates run for minutes; runAside() runs one on the updater's own thread
// while the calling thread's events go on (the settings screen's way);
// startAside() starts one there and returns at once (a remote command's way:
// its reply follows when the update ends, and nothing waits in between).
#pragma once

#include <QDir>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QWidget;

namespace VNModel {

class VNAbstractDevice;
class VNAbstractUnit;
class VNCommsHal;
class VNHalInterface;

extern const QString ALL_FIRMWARE_FILES_GLOB;     // "*.a43"
extern const QString CALVANE_UPDATE_FILES_GLOB;   // "*calvane_update*.tar"
extern const QString MAGNET_PSU_TOKEN;            // "magnet"
extern const QString TARBALL_FIRMWARE_UPDATE_DIR; // "update/"

// A firmware file read whole and checked (VNFirmwareUpdater::checkFirmwareFile).
struct VNFirmwareImage {
    // Why a file was refused.
    enum Fault {
        None,
        TooLarge,       // larger than MaxFirmwareFileSize
        NotSRecords,    // line 1 is no S0 header
        OtherBoard,     // the header names another board type
        EarlyEnd,       // the file ends after line 2
        NoTermination,  // no termination record behind the data
        BadLine         // a malformed record or one the board does not take
    };
    // The records up to the termination record, without line ends.
    QStringList lines;
    // Bytes of each of those lines in the file, line end included.
    QList<int> sizes;
    qint64 fileSize = 0;
    // Kind of the data records: 1 (S1), 2 (S2) or 3 (S3).
    int kind = 0;
    // The version text of the header.
    QString versionText;
    Fault fault = None;
    int badLine = 0;  // 1-based; 0 for the whole file
    QString reason;
};

class VNFirmwareUpdater : public QObject
{
    Q_OBJECT
public:
    static VNFirmwareUpdater* getInstance();

    // Where the application archive is unpacked: "/" on the instrument;
    // tests point it at a scratch directory.
    static QString ms_root;
    // Milliseconds of one progress step while a board enters or leaves its
    // boot loader (500 on the instrument); the one-second waits of an update
    // are two steps.
    static int ms_stepMs;
    // Milliseconds before each data line (50 on the instrument); before the
    // termination record two fifths of it.
    static int ms_paceMs;

    // Largest firmware file taken: 4 MiB.
    static constexpr qint64 MaxFirmwareFileSize = 4 * 1024 * 1024;
    // Bytes one write to a board takes, line end included: a card's driver
    // 60, a power-supply board's boot loader 50.
    static constexpr int CardLineLimit = 60;
    static constexpr int PsuLineLimit = 50;

    // Checks a whole firmware file for a board of the type token (a null
    // token: any; an empty one: none) and its line limit; a power-supply board takes only S0, S1 and
    // S9 records. False with the fault, line and reason in the image.
    static bool checkFirmwareFile(const QByteArray& bytes, const QString& token, bool psu,
                                  VNFirmwareImage* image);
    // Reads and checks the file; an unreadable one is refused as NotSRecords
    // with line 0.
    static bool readFirmwareFile(const QString& path, const QString& token, bool psu, VNFirmwareImage* image);

    // The "*.a43" files of a directory (and with withArchives the update
    // archives), plain files only, hidden ones included, no links; re-read
    // every 100 ms up to retries times while none is found; with
    // withoutBootLoader names holding "bootLoader" (any case) left out.
    static QStringList getFirmwareFileList(const QDir& dir, bool withArchives, int retries, bool withoutBootLoader);
    // The names matching the wildcard pattern as a whole, case-sensitive.
    static QStringList getGlobMatches(const QStringList& names, const QString& pattern);

    // Bytes kept free on the target beyond what an archive unpacks to.
    static qint64 ms_reserveBytes;
    // A remote transfer whose pending pieces do not fall for this long ends
    // (30000 ms).
    static int ms_transferTimeoutMs;
    // A remote board that does not report the new version this long after
    // it was told to update counts as failed (120000 ms).
    static int ms_remoteUpdateTimeoutMs;
    // The instrument's answer to an application update is waited for this
    // long (20000 ms); none counts as a refusal.
    static int ms_remoteReplyTimeoutMs;
    // The instrument's answer to the last remote application update
    // (VALID, NOT_RDY, DENIED...; empty: none came).
    QString remoteReply() const { return m_remoteReply; }

    // Whether the archive may be unpacked; why not in why; the bytes its
    // files hold in size.
    static bool checkArchive(const QString& path, QString* why, qint64* size = nullptr);
    // Checks, then unpacks the archive below root (refused when root has
    // not room for it); false with why on refusal or failure.
    static bool extractArchive(const QString& path, const QString& root, QString* why);
    // Finishes, at start, an unpacking below root that was cut short
    // (power lost, killed) between its renames, as its journal says: every
    // file put in place, or every old file put back when it was being taken
    // back (or a file cannot be put in place); what it left beside the files
    // goes. True when there was such an update.
    static bool recoverUpdate(const QString& root);

    // Runs work on the updater's thread and waits for it while the calling
    // thread's events go on (in the GUI thread); elsewhere runs it at once.
    // False without running it while another update is running.
    bool runAside(const std::function<bool()>& work);
    // Starts work on the updater's thread and returns at once; the future
    // gives its result. An invalid future, without running it, while
    // another update is running.
    QFuture<bool> startAside(const std::function<bool()>& work);
    bool isBusy() const { return m_busy.load(); }

    bool connectReportScreen(QObject* screen);
    void report(const QString& text);
    void wrapUp();

    // The application update from directory + archiveName (a name of one
    // component matching CALVANE_UPDATE_FILES_GLOB). Local unit: checked,
    // unpacked over ms_root, the archive removed when asked, and a reboot
    // started; false (nothing unpacked, no reboot, the archive kept, "Update
    // failed" shown) when the archive is missing, refused or does not
    // unpack. Remote unit: sent to the instrument's "Updates/", which is then
    // told to install it ("SYS:UPD:APP"); false when the transfer stalls or
    // the instrument does not answer VALID (remoteReply()).
    bool updateCalvane(VNAbstractUnit* unit, QWidget* screen, const QString& directory, const QString& archiveName,
                       bool removeArchive, bool disconnectAfter);

    // The boards that can be updated: the cards with a HAL (their UIDs),
    // then the unit's magnet power-supply devices (full UIDs).
    QStringList getBoardList(VNAbstractUnit* unit);
    // Selects the board by card UID or device name; true when it has a HAL.
    bool findHal(VNAbstractUnit* unit, const QString& name);
    // Whether the selected board's device reports the expected version.
    bool isUpdated();
    // Has every card HAL drop its open files (after the driver restarted).
    void restoreCommsWithSpiDevices();
    // Runs the board device's calibration after an update; true when done
    // or when there is nothing to calibrate.
    bool calibrateBoardFirmware();
    // Appends one record to the device information log ("deviceInfo" in
    // the installation directory): serial numbers and firmware versions of
    // every card and power-supply board, before an update.
    bool saveAllDeviceInfo(VNAbstractUnit* unit, const QString& occasion);
    // The start-up search: every firmware file in "update/" goes to each
    // board whose type it names; false when a file proved wrong.
    bool searchUpdates(VNAbstractUnit* unit, QObject* screen);
    static double getVersionValue(const QString& text);
    static int calcLineChecksum(const QString& line, int kind);
    // Programs the board from the S-record file, checked whole first. With
    // checkHeader a version no newer than the board's is not sent; the
    // board type is checked always.
    bool updateBoardFirmware(VNAbstractUnit* unit, const QString& board, const QString& filePath, bool checkHeader);
    // A board of a remote unit: the file goes to the instrument's "Updates/"
    // and the instrument is told to program the board ("SYS:UPD:" + board);
    // true once the board's device reports the file's version. False when
    // the file is refused, the transfer stalls or the version is not
    // reported within ms_remoteUpdateTimeoutMs.
    bool sendBoardUpdate(VNAbstractUnit* unit, VNCommsHal* hal, const QString& board, const QString& filePath);
    bool wrongFile() const { return m_wrongFile; }
    // Set when the last update left the board in its boot loader (it went
    // in, and did not come out).
    bool leftInBootLoader() const { return m_leftInBootLoader; }
    QString boardType() const { return m_boardType; }

signals:
    void onReport(QString message, bool visible);
    void onStatusChange(QString message);

private:
    VNFirmwareUpdater() = default;
    bool eraseBoardFirmware(const QString& headerLine);
    bool restartBoard(const QString& terminationLine);
    // Leaves the board to its update (a power-supply board: out of the
    // driver's poll and recovery, its readings missing) or gives it back.
    void setBoardUnderUpdate(bool on);
    // Why the board's last line failed, on a line of its own; empty when
    // the board's HAL does not say.
    QString failureReason() const;
    bool isPsuBoard() const;
    void status(const QString& text);
    void steps(const QString& text, int count, int increment);
    QString prefix() const;
    QString boardName() const;
    bool fail(bool wrongFile);
    bool failUpdate();
    bool sendUpdate(VNAbstractUnit* unit, VNCommsHal* hal, const QString& path, const QString& archiveName,
                    bool disconnectAfter);
    bool refuseFile(const QString& path, const VNFirmwareImage& image);
    bool waitForTransfer(VNAbstractUnit* unit, VNCommsHal* hal);
    bool transfer(const VNFirmwareImage& image);
    void verifyVersion();
    void stopUnit();
    void startUnit();
    bool restartDriver();
    void pause(int ms);

    VNAbstractDevice* m_boardDevice = nullptr;
    VNHalInterface* m_boardHal = nullptr;
    QString m_boardType;
    double m_currentVersion = 0;
    double m_expectedVersion = 0;
    bool m_wrongFile = false;
    QString m_remoteReply;
    bool m_leftInBootLoader = false;
    VNAbstractUnit* m_unit = nullptr;
    std::atomic<bool> m_busy{false};
};

} // namespace VNModel
