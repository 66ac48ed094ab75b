/*
 * Runs the application update and the remote board update, and finds the files both can use.
 * updateCalvane() unpacks an archive on a local unit and resets the system, or hands over to
 * sendUpdate() when the unit has an interface; sendBoardUpdate() does the same kind of transfer
 * for one board's firmware file. Both remote paths queue the file between a stop and a start of
 * the unit, wait in waitForTransfer(), and only then send the command that installs it. Progress
 * leaves through the two signals, and failures here end in failUpdate(). The selected board, its
 * expected version and the last remote reply are members shared between calls, so one update must
 * end before another begins.
 */
#include "VNFirmwareUpdater.h"

#include "VNAbstractDevice.h"
#include "VNAPIManager.h"
#include "VNAbstractUnit.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNHalInterface.h"
#include "VNModBusDriver.h"
#include "VNSystemInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace VNModel {

// A const at namespace scope is private to its file by default; the extern declarations in the
// header give these four external linkage, so the header must stay included above.
const QString ALL_FIRMWARE_FILES_GLOB = QStringLiteral("*.a43");
const QString CALVANE_UPDATE_FILES_GLOB = QStringLiteral("*calvane_update*.tar");
const QString MAGNET_PSU_TOKEN = QStringLiteral("magnet");

const QString TARBALL_FIRMWARE_UPDATE_DIR = QStringLiteral("update/");

// These settings are plain statics read without a lock, and an update may run on another thread:
// change them only while none is running.
QString VNFirmwareUpdater::ms_root = QStringLiteral("/");
int VNFirmwareUpdater::ms_stepMs = 500;
int VNFirmwareUpdater::ms_paceMs = 50;
qint64 VNFirmwareUpdater::ms_reserveBytes = 1024 * 1024;
int VNFirmwareUpdater::ms_transferTimeoutMs = 30000;
int VNFirmwareUpdater::ms_remoteUpdateTimeoutMs = 120000;
int VNFirmwareUpdater::ms_remoteReplyTimeoutMs = 20000;

namespace {
void sleepMs(int ms)
{
    // Zero or less means no wait, and a negative value must not reach the cast, where it would
    // become an enormous unsigned delay.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

VNFirmwareUpdater* VNFirmwareUpdater::getInstance()
{
    static QMutex mutex;
    static VNFirmwareUpdater* instance = nullptr;
    // The lock covers the test and the creation together, so two threads calling first cannot
    // build two updaters. The instance is never deleted.
    QMutexLocker lock(&mutex);
    if (!instance)
        instance = new VNFirmwareUpdater;
    return instance;
}

QStringList VNFirmwareUpdater::getFirmwareFileList(const QDir& dir, bool withArchives, int retries,
                                                   bool withoutBootLoader)
{
    if (!dir.exists())
        return {};
    QStringList filters{ALL_FIRMWARE_FILES_GLOB};
    if (withArchives)
        filters << CALVANE_UPDATE_FILES_GLOB;
    QStringList skipped;
    auto listOnce = [&] {
        QStringList names;
        // Cleared on each pass, so a name skipped in several retries is warned about once, from
        // the last listing.
        skipped.clear();
        for (const QFileInfo& f : dir.entryInfoList(filters, QDir::Files | QDir::Hidden | QDir::System,
                                                    QDir::Name | QDir::IgnoreCase)) {
            // Plain files only: a FIFO or device would block whoever reads it.
            struct stat st;
            // lstat() looks at the link itself, so a symbolic link is skipped even when it points
            // to a plain file.
            if (::lstat(QFile::encodeName(f.filePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
                skipped << f.fileName();
                continue;
            }
            names << f.fileName();
        }
        return names;
    };
    QStringList names = listOnce();
    // The first listing is not counted: retries of 3 gives up to four listings and 300 ms of
    // waiting, and 0 lists once. Boot loader names are removed only afterwards, so a directory
    // holding nothing else ends the retries and still returns an empty list.
    for (int i = 0; names.isEmpty() && i < retries; ++i) {
        sleepMs(100);
        names = listOnce();
    }
    for (const QString& name : skipped)
        VN_WARNING("%s skipped: not a regular file", VN_CSTR(dir.filePath(name)));
    if (withoutBootLoader)
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& n) { return n.contains(QLatin1String("bootLoader"), Qt::CaseInsensitive); }),
                    names.end());
    return names;
}

QStringList VNFirmwareUpdater::getGlobMatches(const QStringList& names, const QString& pattern)
{
    // Names carry no "/", so the path-aware conversion matches them whole.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    QStringList out;
    for (const QString& n : names)
        if (re.match(n).hasMatch())
            out << n;
    return out;
}

bool VNFirmwareUpdater::connectReportScreen(QObject* screen)
{
    if (!screen)
        return false;
    // The connections are made by name at run time, so the screen must declare both slots with
    // exactly these signatures. A repeated call for the same screen returns false, because a
    // unique connection is not made twice.
    bool ok = static_cast<bool>(connect(this, SIGNAL(onStatusChange(QString)), screen,
                                        SLOT(refreshProgressLabelScreen(QString)), Qt::UniqueConnection));
    if (ok)
        ok = static_cast<bool>(connect(this, SIGNAL(onReport(QString,bool)), screen,
                                       SLOT(displayProgressLabelScreen(QString,bool)), Qt::UniqueConnection));
    return ok;
}

// Holds the calling thread for two steps, 1000 ms with ms_stepMs at 500, so that the text can be
// read before the next one replaces it. Progress that must not delay the work is emitted directly
// instead.
void VNFirmwareUpdater::report(const QString& text)
{
    emit onReport(text, true);
    sleepMs(ms_stepMs * 2);
}

void VNFirmwareUpdater::wrapUp()
{
    emit onReport(QString(), false);
}

bool VNFirmwareUpdater::updateCalvane(VNAbstractUnit* unit, QWidget* screen, const QString& directory,
                                      const QString& archiveName, bool removeArchive, bool disconnectAfter)
{
    if (screen)
        connectReportScreen(screen);
    // The archive's name is one path component and names an update.
    if (archiveName.contains(QLatin1Char('/')) || archiveName == QLatin1String("..") ||
        getGlobMatches({archiveName}, CALVANE_UPDATE_FILES_GLOB).isEmpty()) {
        VN_WARNING("not an update archive name: %s", VN_CSTR(archiveName));
        return failUpdate();
    }
    // Joined without a separator, so directory must end in "/".
    const QString path = directory + archiveName;
    if (unit && unit->hasInterface()) {
        VNCommsHal* hal = unit->getCommsHal();
        return hal ? sendUpdate(unit, hal, path, archiveName, disconnectAfter) : true;
    }
    qDebug("[%s:%s] Updating Calvane", __FILE__, __func__);
    // The result is not looked at: a device log that cannot be written does not stop the update.
    saveAllDeviceInfo(unit, QStringLiteral("APP"));
    if (!QFileInfo(path).isFile()) {
        VN_WARNING("no update archive %s", VN_CSTR(path));
        return failUpdate();
    }
    emit onReport(QStringLiteral("Uncompressing Update Files"), true);
    QString why;
    bool ok;
    if (isHardwareSim) {
        ok = checkArchive(path, &why);
        if (ok)
            qInfo("[%s:%s] simulated: unpack %s into %s", __FILE__, __func__, qPrintable(path), qPrintable(ms_root));
    } else {
        ok = extractArchive(path, ms_root, &why);
    }
    if (!ok) {
        VN_WARNING("update archive %s refused: %s", VN_CSTR(path), VN_CSTR(why));
        return failUpdate();
    }
    emit onStatusChange(QStringLiteral("Rebooting System"));
    // Reached only after the archive was accepted, so a refused one stays in place; it has to
    // precede the reset, after which nothing here can be relied on to run.
    if (removeArchive)
        QFile::remove(path);
    VNSystemInterface::getInstance()->resetSystem();
    return true;
}

// Shows the failure for the length of report(), then hides the message. The result is always
// false, so callers can return it directly.
bool VNFirmwareUpdater::failUpdate()
{
    report(QStringLiteral("Update failed"));
    wrapUp();
    return false;
}

bool VNFirmwareUpdater::sendUpdate(VNAbstractUnit* unit, VNCommsHal* hal, const QString& path,
                                   const QString& archiveName, bool disconnectAfter)
{
    if (!QFileInfo(path).isFile()) {
        VN_WARNING("no update archive %s", VN_CSTR(path));
        return failUpdate();
    }
    unit->stop();
    hal->clearPending();
    emit onReport(QStringLiteral("Transfering Update Files"), true);
    const bool queued = hal->setLargeFile(UPDATE_DIRECTORY + archiveName, path, 100000);
    // Started again before queued is examined, so a file that could not be queued does not leave
    // the unit stopped.
    unit->start();
    if (!queued) {
        VN_WARNING("update archive %s could not be queued", VN_CSTR(path));
        return failUpdate();
    }
    // The install command may go out only once the queue has drained; sent earlier, it could reach
    // the instrument before the whole archive has.
    if (!waitForTransfer(unit, hal))
        return failUpdate();
    // The instrument answers before it restarts: VALID, or why it will not
    // (NOT_RDY, DENIED...), and then it keeps running.
    const QString command = QStringLiteral("SYS:UPD:APP");
    // A reply left from an earlier update would end the loop below before the instrument has
    // answered this one.
    m_remoteReply.clear();
    hal->setData(command);
    QElapsedTimer waited;
    waited.start();
    // Each turn runs this thread's events for about 50 ms and then asks for the reply. The time is
    // tested before a turn, so with a limit of 20000 ms a turn begun at 19990 still finishes and
    // its reply counts.
    while (m_remoteReply.isEmpty() && waited.elapsed() < ms_remoteReplyTimeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        m_remoteReply = hal->takeSystemReply(command);
    }
    if (m_remoteReply != VALID_TOKEN) {
        VN_WARNING("%s refused the application update: %s", VN_CSTR(unit->objectName()),
                   m_remoteReply.isEmpty() ? "no answer" : VN_CSTR(m_remoteReply));
        return failUpdate();
    }
    wrapUp();
    // Only an accepted update disconnects; after any failure the unit stays connected.
    if (disconnectAfter)
        unit->disconnectUnit();
    return true;
}

// The queued pieces must keep going: no progress for ms_transferTimeoutMs
// ends the wait with false.
bool VNFirmwareUpdater::waitForTransfer(VNAbstractUnit* unit, VNCommsHal* hal)
{
    const bool sent = hal->drain(ms_transferTimeoutMs, [this](int left) {
        emit onStatusChange(QStringLiteral("Transfering Update Files \n Packets in Queue: ") + QString::number(left) +
                            QStringLiteral(" \n "));
    });
    if (!sent)
        VN_WARNING("update transfer to %s stalled with %d pieces left", VN_CSTR(unit->objectName()), hal->pending(0));
    return sent;
}

bool VNFirmwareUpdater::sendBoardUpdate(VNAbstractUnit* unit, VNCommsHal* hal, const QString& board,
                                        const QString& filePath)
{
    // Reset first, so that wrongFile() does not repeat the verdict on an earlier file.
    m_wrongFile = false;
    // The board must be selected before the file is read, because the expected board type and the
    // line limit come from the selection.
    if (!unit || !hal || !findHal(unit, board))
        return failUpdate();
    // The version the board must report once programmed.
    VNFirmwareImage image;
    // The file is checked here, before the unit stops and before anything is queued, so a bad one
    // costs the instrument nothing.
    if (!readFirmwareFile(filePath, m_boardType, isPsuBoard(), &image)) {
        refuseFile(filePath, image);
        return failUpdate();
    }
    emit onReport(QStringLiteral("Transfering Update Files"), true);
    unit->stop();
    const bool queued = hal->setFile(UPDATE_DIRECTORY + QFileInfo(filePath).fileName(), filePath, -1, -1);
    unit->start();
    // The order matters: the wait makes sense only for a queued file, and the board is selected
    // anew after the restart and transfer because isUpdated() below asks the selected board's
    // device.
    if (!queued || !waitForTransfer(unit, hal) || !findHal(unit, board))
        return failUpdate();
    // Set before the command goes out, since this is the value the loop below waits for the board
    // to report.
    m_expectedVersion = getVersionValue(image.versionText);
    hal->setData(QStringLiteral("SYS:UPD:") + board);
    emit onStatusChange(QStringLiteral("Programming Card"));
    // The instrument answers the command at once and programs the board
    // after; its device reports the new version when done. The GUI goes on
    // meanwhile.
    QElapsedTimer waited;
    waited.start();
    while (!isUpdated()) {
        // Tested after isUpdated(), so a version that arrives during the last 100 ms turn still
        // counts as success even when the limit has passed by then.
        if (waited.elapsed() >= ms_remoteUpdateTimeoutMs) {
            VN_WARNING("%s of %s did not report version %s in time", VN_CSTR(board), VN_CSTR(unit->objectName()),
                       VN_CSTR(image.versionText));
            return failUpdate();
        }
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    wrapUp();
    return true;
}

} // namespace VNModel
