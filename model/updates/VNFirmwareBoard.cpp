// The firmware update of one board (a card on the SPI bus or a magnet
// power-supply board on Modbus), the start-up search of "update/", and the
// device information log written before updates.
#include "VNFirmwareUpdater.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNDebug.h"
#include "VNFileManager.h"
#include "VNHalInterface.h"
#include "VNHalManager.h"
#include "VNHostPaths.h"
#include "VNMagnetGroup.h"
#include "VNMagnetPowerSupply.h"
#include "VNModbusHal.h"
#include "VNSensor.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <cmath>
#include <memory>

namespace VNModel {

namespace {

// The script path can be set under this key in the HAL configuration; halSetting() supplies the
// default when the manager is absent. Only restartDriver() reads it.
const QString DRIVER_INIT_KEY = QStringLiteral("driver_init");
const QString DRIVER_INIT_DEFAULT = QStringLiteral("/etc/init.d/S50vndbDrivers");
const QString DEVICE_INFO_FILE = QStringLiteral("deviceInfo");

// Why a board update must wait: the unit's passes stop for the whole
// update, and with them every magnet group's quench handling. A magnet
// whose leads carry current (on the boards that answer), whose switch is
// open, or that holds a persistent current (or one not known) needs it: a
// quench unseen would leave the unit showing a current the magnet has lost;
// empty when none does.
QString energisedMagnet(VNAbstractUnit* unit)
{
    static const QString groupFlag = QStringLiteral("V");
    for (const QPointer<VNAbstractDevice>& d : VNAbstractDevice::getDeviceList(unit, &groupFlag)) {
        auto* g = qobject_cast<VNMagnetGroup*>(d.data());
        // The cast also gives null for a device already deleted, so this one test drops dead
        // pointers along with remote and invalid groups.
        if (!g || g->isRemote() || !g->isValid())
            continue;
        // Magnitudes are summed so that opposed supplies do not cancel: +5 A and -5 A count as 10
        // A. A non-finite reading is left out, because one NaN would make the sum NaN and the
        // comparison below false.
        double leads = 0;
        for (VNMagnetPowerSupply* p : g->allSupplies()) {
            const double i = p->isReachable() ? double(p->getCurrent()) : 0.0;
            if (std::isfinite(i))
                leads += std::fabs(i);
        }
        if (leads > g->getCurrentEpsilon())
            return QStringLiteral("%1: the leads carry %2 A").arg(g->getUID(true)).arg(leads, 0, 'f', 3);
        VNAbstractSignal* sw = VNMagnetGroup::ownSignal(g, QStringLiteral("Switch"));
        VNAbstractSignal* state = VNMagnetGroup::ownSignal(g, QStringLiteral("Switch State"));
        // Either signal above 0.5 is enough to count as open, so a switch that is commanded but
        // not yet reported, or the reverse, still blocks the update. Groups without a heater skip
        // the test.
        if (g->hasSwitchHeater() && ((sw && sw->getValue() > 0.5) || (state && state->getValue() > 0.5)))
            return QStringLiteral("%1: the switch is open").arg(g->getUID(true));
        VNAbstractSignal* magnet = VNMagnetGroup::ownSignal(g, QStringLiteral("Magnet Current"));
        const double persistent = magnet ? magnet->getValue() : 0.0;
        // NaN has to be caught here: fabs(NaN) compares false with the epsilon below, and the
        // magnet would pass as carrying nothing. A group without the signal counts as 0 A.
        if (g->persistentCurrentUnknown() || std::isnan(persistent))
            return QStringLiteral("%1: the magnet's persistent current is unknown").arg(g->getUID(true));
        if (std::fabs(persistent) > g->getCurrentEpsilon())
            return QStringLiteral("%1: the magnet is persistent at %2 A").arg(g->getUID(true)).arg(persistent, 0, 'f', 3);
    }
    return QString();
}
const QString FIRMWARE_ATTRIBUTE = QStringLiteral("firmware_revision");

// The version text a value reports now: its text, or, for a value held as a
// number (a power-supply board's major and minor in one register pair), the
// number as its format shows it.
QString reportedVersion(VNValue* value)
{
    if (!value)
        return QString();
    const QString data = value->getData(true);
    // Text that already holds a dot is returned as it is, as is text with no format to apply. Only
    // a dotless value goes through its format, since getVersionValue() needs major and minor
    // apart.
    if (data.contains(QLatin1Char('.')) || !value->getFormat())
        return data;
    return value->toString(value->getFormat());
}

QString halSetting(const QString& key, const QString& fallback)
{
    VNHalManager* manager = VNHalManager::getInstance(HAL_CONFIG_FILE);
    return manager ? manager->setting(key, fallback) : fallback;
}

} // namespace

// Blocks the calling thread, so on the application thread it would freeze the screen; runAside()
// moves the work to another thread for this reason. Zero or negative times return at once.
void VNFirmwareUpdater::pause(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

namespace {
// One thread of its own, so that a busy global pool never delays an update.
QThreadPool* updatePool()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return &pool;
}
} // namespace

// Claims m_busy before queuing, so a second request is refused rather than lined up behind the
// first. The refusal is a default-constructed future, which runAside() recognises by isValid().
// The lambda captures this, so the updater must outlive the work.
QFuture<bool> VNFirmwareUpdater::startAside(const std::function<bool()>& work)
{
    bool expected = false;
    if (!m_busy.compare_exchange_strong(expected, true)) {
        VN_WARNING("another update is running");
        return QFuture<bool>();
    }
    return QtConcurrent::run(updatePool(), [this, work] {
        const bool result = work();
        // The flag is released on the worker as soon as the work ends, whether or not the caller
        // has fetched the result yet.
        m_busy = false;
        return result;
    });
}

bool VNFirmwareUpdater::runAside(const std::function<bool()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Away from the application thread, or without an application, there is no screen to keep
    // alive, so the work runs directly on the caller's thread. It takes the same m_busy flag, so
    // both routes exclude each other.
    if (!app || QThread::currentThread() != app->thread()) {
        bool expected = false;
        if (!m_busy.compare_exchange_strong(expected, true)) {
            VN_WARNING("another update is running");
            return false;
        }
        const bool result = work();
        m_busy = false;
        return result;
    }
    const QFuture<bool> future = startAside(work);
    if (!future.isValid())
        return false;
    QFutureWatcher<bool> watcher;
    // The nested loop keeps handling events while the worker runs, so the call still returns a
    // plain result. Other code can therefore be entered meanwhile, and m_busy is what stops it
    // from starting a second update.
    QEventLoop loop;
    // Connected before setFuture(), since work that ends quickly could otherwise signal before
    // anyone listens.
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

// ---- the board -----------------------------------------------------------------------

QStringList VNFirmwareUpdater::getBoardList(VNAbstractUnit* unit)
{
    QStringList boards;
    // Cards without a HAL are left out because findHal() would fail on them. The list order, cards
    // first and then the supplies, is the order in which searchUpdates() works through the boards.
    for (VNDaughterCard* card : VNDaughterCard::getCardList(nullptr, false))
        if (card->getHal())
            boards << card->getUID();
    const QString psu = QStringLiteral("M");
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(unit, &psu))
        if (device)
            boards << device->getUID(true);
    return boards;
}

// Sets up the m_board... fields and both versions that the other steps rely on, so it has to run
// before any of them. Everything is cleared first, so a failed search leaves nothing of the
// previous board behind.
bool VNFirmwareUpdater::findHal(VNAbstractUnit* unit, const QString& name)
{
    m_unit = unit;
    m_boardDevice = nullptr;
    m_boardHal = nullptr;
    m_boardType.clear();
    m_currentVersion = 0;
    // Cards are looked up first, so a card wins over a device of the same name.
    if (VNDaughterCard* card = VNDaughterCard::getCard(name)) {
        m_boardHal = card->getHal();
        // What the card reports now, not what it reported when it was loaded.
        m_currentVersion = getVersionValue(reportedVersion(card->getAttributePointer(FIRMWARE_ATTRIBUTE)));
        m_boardType = card->getAttribute(DAUGHTER_BOARD_TYPE);
        // searchUpdates() matches files by this text as a prefix, and an empty prefix would match
        // every file name.
        if (m_boardType.isEmpty())
            m_boardType = QStringLiteral("None");
        QList<VNAbstractDevice*> devices = card->getSensors() + card->getControllers();
        // A card may carry no sensor or controller. m_boardDevice is then null while m_boardHal is
        // valid, which is why the later steps test the device before using it.
        m_boardDevice = devices.isEmpty() ? nullptr : devices.first();
    } else if (VNAbstractDevice* device = VNAbstractDevice::getDevice(unit, name)) {
        m_boardDevice = device;
        m_boardHal = device->getHal();
        m_currentVersion = getVersionValue(reportedVersion(device->getAttributes()->getAttribute(FIRMWARE_ATTRIBUTE)));
        m_boardType = MAGNET_PSU_TOKEN;
    }
    // Until updateBoardFirmware() puts the file's version here, the expected version is simply the
    // one found on the board.
    m_expectedVersion = m_currentVersion;
    if (m_boardHal)
        return true;
    VN_WARNING("Unable to find the hardware: %s", VN_CSTR(name));
    status(QStringLiteral("Unable to find the hardware: ") + name);
    pause(ms_stepMs * 2);
    return false;
}

// The minor number counts as hundredths: "2.05" gives 2.05, and "1.5" gives 1.05, which sorts
// below "1.12". This ordering relies on minors below 100. Text without a match gives 0, so an
// unreadable version ranks below any real one.
double VNFirmwareUpdater::getVersionValue(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("([0-9]+).([0-9]+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toDouble() + m.captured(2).toDouble() * 0.01;
}

// Adds up only the data bytes of an S-record, leaving out count, address and the record's own
// checksum. The address takes kind + 1 bytes. For "S1051000AB0C33" with kind 1, n is 5, from is 8
// and bytes is 2, so the result is 0xAB + 0x0C = 183.
int VNFirmwareUpdater::calcLineChecksum(const QString& line, int kind)
{
    bool ok = false;
    const int n = line.mid(2, 2).toInt(&ok, 16);
    if (!ok)
        return 0;
    int sum = 0;
    const int from = 2 * kind + 6;
    const int bytes = n - kind - 2;
    for (int i = 0; i < bytes; ++i) {
        // mid() past the end of the line gives an empty string, which fails to convert, so a short
        // line ends the sum instead of reading beyond it.
        const int v = line.mid(from + 2 * i, 2).toInt(&ok, 16);
        if (!ok)
            break;
        sum += v;
    }
    return sum;
}

bool VNFirmwareUpdater::isPsuBoard() const
{
    // A null device casts to null, so a card without devices counts as an SPI board. This answer
    // selects the Modbus or SPI route in the erase and restart steps.
    return dynamic_cast<VNMagnetPowerSupply*>(m_boardDevice) != nullptr;
}

QString VNFirmwareUpdater::prefix() const
{
    return m_boardDevice ? m_boardDevice->objectName() + QStringLiteral(": ") : QString();
}

QString VNFirmwareUpdater::boardName() const
{
    return m_boardDevice ? m_boardDevice->objectName() : QStringLiteral("NULL");
}

void VNFirmwareUpdater::status(const QString& text)
{
    // May be emitted from the worker thread; an automatic connection, as searchUpdates() makes,
    // then queues the text to the screen's own thread.
    emit onStatusChange(text);
}

// Waits count times ms_stepMs while showing a percentage. The figure follows elapsed waiting, not
// anything the board reports: 20 steps of 5 show 0 to 95, and 25 steps of 4 show 0 to 96.
void VNFirmwareUpdater::steps(const QString& text, int count, int increment)
{
    for (int i = 0; i < count; ++i) {
        status(text + QStringLiteral(" [% ") + QString::number(i * increment) + QLatin1Char(']'));
        pause(ms_stepMs);
    }
}

// Returns false so that callers can write "return fail(true)". It only ever sets m_wrongFile;
// updateBoardFirmware() clears it at its start, and searchUpdates() reads it to tell a bad file
// from a failed board.
bool VNFirmwareUpdater::fail(bool wrongFile)
{
    if (wrongFile)
        m_wrongFile = true;
    return false;
}

void VNFirmwareUpdater::stopUnit()
{
    if (!m_unit)
        return;
    // The order matters: stop first so that no new pass begins, then wait for the current one, and
    // only then mark the readings, or a pass still running could replace the marks with values.
    m_unit->stop();
    // No acquisition pass may still be reading the board while it changes.
    m_unit->waitForPass();
    // Nothing is read until the unit runs again: no reading stays shown as
    // live meanwhile (nor a value from before the first pass).
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(m_unit, nullptr))
        if (auto* sensor = qobject_cast<VNSensor*>(device.data()); sensor && sensor->getUnit() == m_unit)
            sensor->markReadingsMissing();
}

void VNFirmwareUpdater::startUnit()
{
    if (m_unit)
        m_unit->start();
}

bool VNFirmwareUpdater::isUpdated()
{
    if (!m_boardDevice)
        return false;
    VNValue* value = m_boardDevice->getAttributes()->getAttribute(FIRMWARE_ATTRIBUTE);
    // Exact comparison of doubles works here because both sides come from getVersionValue(), which
    // gives the same number for the same digits.
    return value && getVersionValue(reportedVersion(value)) == m_expectedVersion;
}

void VNFirmwareUpdater::restoreCommsWithSpiDevices()
{
    // Covers all cards with a HAL, not just the updated one. restartBoard() calls it after the
    // driver restart and before it reads the board type.
    for (VNDaughterCard* card : VNDaughterCard::getCardList(nullptr, false))
        if (card->getHal())
            card->getHal()->clear();
}

bool VNFirmwareUpdater::refuseFile(const QString& path, const VNFirmwareImage& image)
{
    // value(0) gives an empty string when no line was read, where an index would be out of range.
    const QString first = image.lines.value(0);
    switch (image.fault) {
    case VNFirmwareImage::NotSRecords:
        if (image.badLine == 0)
            VN_WARNING("Could not open file %s", VN_CSTR(path));
        else
            VN_WARNING("File of incorrect type %s, first line = %s", VN_CSTR(path), VN_CSTR(first));
        break;
    case VNFirmwareImage::OtherBoard:
        VN_WARNING("File is not of same type as device %s(%s)", VN_CSTR(m_boardType), VN_CSTR(path));
        status(prefix() + QStringLiteral("File is not of same type as device"));
        break;
    case VNFirmwareImage::EarlyEnd:
        VN_WARNING("Wrong firmware file %s, line 2: %s", VN_CSTR(path), VN_CSTR(image.reason));
        status(prefix() + QStringLiteral("Early end of file detected, at line 2"));
        break;
    case VNFirmwareImage::NoTermination:
        VN_WARNING("Last lineof file not correctly detected: %s, line %d: %s", VN_CSTR(path), image.badLine,
                   VN_CSTR(image.reason));
        status(prefix() + QStringLiteral("Wrong firmware file, line ") + QString::number(image.badLine));
        break;
    default:
        VN_WARNING("Wrong firmware file %s, line %d: %s", VN_CSTR(path), image.badLine, VN_CSTR(image.reason));
        status(prefix() + QStringLiteral("Wrong firmware file, line ") + QString::number(image.badLine));
        break;
    }
    return fail(true);
}

bool VNFirmwareUpdater::updateBoardFirmware(VNAbstractUnit* unit, const QString& board, const QString& filePath,
                                            bool checkHeader)
{
    // Both flags describe the latest call only, so a caller has to read them before it tries
    // again.
    m_wrongFile = false;
    m_leftInBootLoader = false;
    if (!findHal(unit, board))
        return fail(true);
    VN_DEBUG(DBG_UPDATE, "Updating %s", VN_CSTR(board));
    status(prefix() + QStringLiteral("Downloading update file"));

    // The whole file is checked before the unit stops or the board hears of it.
    VNFirmwareImage image;
    if (!readFirmwareFile(filePath, m_boardType, isPsuBoard(), &image))
        return refuseFile(filePath, image);
    const double fileVersion = getVersionValue(image.versionText);
    // With the check on, a file that is not newer counts as success: 2.05 over 2.05 returns true
    // with nothing sent, so searchUpdates() does not retry it. A board whose version reads as 0
    // accepts any file version above 0.
    if (checkHeader && fileVersion <= m_currentVersion) {
        const QString how = fileVersion == m_currentVersion ? QStringLiteral("same as") : QStringLiteral("older than");
        status(prefix() + QStringLiteral("Update version is ") + how + QStringLiteral("\nthe current version"));
        VN_DEBUG(DBG_UPDATE, "Update version(%f) is %s current version(%f)", fileVersion, VN_CSTR(how),
                 m_currentVersion);
        return true;
    }
    // What the board must report afterwards; without the header check a
    // file may also go back to an older version.
    m_expectedVersion = fileVersion;
    // No quench goes unhandled while the unit stands for the update.
    const QString energised = energisedMagnet(unit ? unit : (m_boardDevice ? m_boardDevice->getUnit() : nullptr));
    if (!energised.isEmpty()) {
        VN_WARNING("Update of %s refused: %s - no quench would be handled during the update", VN_CSTR(board),
                   VN_CSTR(energised));
        status(prefix() + QStringLiteral("Update refused: ") + energised +
               QStringLiteral("\n(bring the magnet to zero first)"));
        // Returned without fail(), because the file itself is good and must not be treated as a
        // wrong one.
        return false;
    }

    // From here on, every way out has to start the unit again and lift the under-update mark, or
    // acquisition stays stopped and the board stays cut off. On success restartBoard() has already
    // lifted the mark.
    stopUnit();
    if (m_boardDevice)
        m_boardDevice->setPercentage(0.0);
    // From here until the board has restarted, nothing but the update
    // speaks to it (the driver's poll and recovery leave it alone).
    setBoardUnderUpdate(true);
    // The first line is the header record. It goes out here, as the request that drops the board
    // into its boot loader, and transfer() therefore starts at the second line.
    if (!eraseBoardFirmware(image.lines.first() + QLatin1Char('\n'))) {
        setBoardUnderUpdate(false);
        status(prefix() + QStringLiteral("Failed to erase memory") + failureReason());
        startUnit();
        return false;
    }
    if (!transfer(image)) {
        // Needed for a refused data record, where restartBoard() was never reached and the mark is
        // still set.
        setBoardUnderUpdate(false);
        startUnit();
        return false;
    }
    // A version that does not match is only logged and shown; the update still goes on to
    // calibration and returns true.
    verifyVersion();
    bool calibrated = false;
    // Up to five tries with a pause after a failed one. A board that never calibrates gets a
    // warning, and the update still counts as done because the firmware is already in place.
    for (int attempt = 0; attempt < 5 && !calibrated; ++attempt) {
        calibrated = calibrateBoardFirmware();
        if (!calibrated)
            pause(ms_stepMs * 4);
    }
    if (!calibrated)
        VN_WARNING("%s not calibrated after its update", VN_CSTR(boardName()));
    // Configured after calibration and before the unit restarts, so that acquisition resumes on a
    // configured device.
    if (m_boardDevice)
        m_boardDevice->configureHardware();
    status(prefix() + QStringLiteral("Finished"));
    startUnit();
    return true;
}

// The data records, then the termination record with the data sum, and the
// board's restart.
bool VNFirmwareUpdater::transfer(const VNFirmwareImage& image)
{
    status(prefix() + QStringLiteral("Writing data to memory "));
    QCoreApplication::processEvents();
    // At least 1, since the progress figure divides by it.
    const quint64 size = quint64(qMax<qint64>(image.fileSize, 1));
    pause(ms_paceMs);
    quint32 dataSum = 0;
    quint64 bytesRead = 0;
    quint16 lineCount = 0;
    const int last = int(image.lines.size()) - 1;
    // Index 0 was sent by the erase step and the last line is held back, because the termination
    // record can be completed only once all data has been summed.
    for (int i = 1; i < last; ++i) {
        const QString& line = image.lines[i];
        const int lineSum = calcLineChecksum(line, image.kind);
        pause(ms_paceMs);
        if (!m_boardHal->setBoardTextStr(line + QLatin1Char('\n'))) {
            VN_WARNING("%s refused line %d of the firmware file: %s", VN_CSTR(boardName()), i + 1,
                       VN_CSTR(failureReason().trimmed()));
            status(prefix() + QStringLiteral("Failed to write data to memory") + failureReason());
            // The old firmware is already erased and the new one incomplete, so the board cannot
            // run an application. searchUpdates() uses this flag to decide whether the update
            // directory must stay.
            m_leftInBootLoader = true;
            return false;
        }
        bytesRead += quint64(image.sizes.value(i + 1));
        // Reports on the first record and then on every 140th, so that status signals and event
        // handling do not slow the transfer.
        if (lineCount % 140 == 0) {
            status(prefix() + QStringLiteral("Writing data to memory [% ") + QString::number(bytesRead * 100 / size) +
                   QLatin1Char(']'));
            QCoreApplication::processEvents();
        }
        dataSum += quint32(lineSum);
        ++lineCount;
    }
    // The sum of all data bytes is appended as eight upper-case hex digits; a sum of 183 becomes
    // "000000B7". toUpper() applies to these digits only, not to the record before them.
    const QString termination =
        image.lines[last] + QStringLiteral("%1").arg(dataSum, 8, 16, QLatin1Char('0')).toUpper();
    pause(ms_paceMs * 2 / 5);
    if (!restartBoard(termination)) {
        m_leftInBootLoader = true;
        return false;
    }
    return true;
}

void VNFirmwareUpdater::verifyVersion()
{
    VNValue* value = m_boardDevice ? m_boardDevice->getAttributes()->getAttribute(FIRMWARE_ATTRIBUTE) : nullptr;
    if (!value) {
        VN_DEBUG(DBG_UPDATE, "Firmware version info not available");
        return;
    }
    pause(ms_stepMs * 2);
    QString text = reportedVersion(value);
    // The restarted board may take a while to report its new version, so after the first read
    // there are up to five more, each after a wait of two steps.
    for (int i = 0; i < 5 && getVersionValue(text) != m_expectedVersion; ++i) {
        status(QStringLiteral("Verifying version"));
        pause(ms_stepMs * 2);
        text = reportedVersion(value);
    }
    if (getVersionValue(text) == m_expectedVersion)
        VN_DEBUG(DBG_UPDATE, "Version number updated");
    else
        VN_WARNING("%s reports firmware version %s, the file carried %.2f", VN_CSTR(boardName()), VN_CSTR(text),
                   m_expectedVersion);
    status(prefix() + QStringLiteral("New firmware version = ") + text);
    VN_DEBUG(DBG_UPDATE, "New firmware version %s", VN_CSTR(value->getData(false)));
    pause(ms_stepMs * 2);
}

// True means there is nothing left to do, which includes a board without a device and one with
// nothing to calibrate. False makes updateBoardFirmware() try again.
bool VNFirmwareUpdater::calibrateBoardFirmware()
{
    if (!m_boardDevice)
        return true;
    const QString name = boardName();
    bool active = false;
    // Calibration may not show as active at once, so each of the two starts is watched for up to
    // five looks before it is given up.
    for (int start = 0; start < 2 && !active; ++start) {
        if (!m_boardDevice->startCalibration())
            return true;  // nothing to calibrate
        for (int wait = 0; wait < 5; ++wait) {
            active = m_boardDevice->calibrationActive();
            if (active)
                break;
            status(name + QStringLiteral(": Starting Calibration"));
            pause(ms_stepMs * 2);
        }
    }
    if (!active) {
        status(name + QStringLiteral(": Error Starting Calibration"));
        return false;
    }
    // Bounded at 240 waits of two steps, so a calibration that never ends cannot hold the update
    // for good. The test after the loop tells a finished one from one that ran out of time.
    for (int i = 0; i < 240 && m_boardDevice->calibrationActive(); ++i) {
        status(name + QStringLiteral(": Calibrating"));
        pause(ms_stepMs * 2);
    }
    if (m_boardDevice->calibrationActive()) {
        status(name + QStringLiteral(": Error Calibrating"));
        return false;
    }
    return true;
}

bool VNFirmwareUpdater::restartDriver()
{
    VN_DEBUG(DBG_UPDATE, "Restarting the vndbDriver");
    // The callers ignore the result; whether the restart helped is judged by the board type they
    // read next.
    return VNSystemInterface::runSystemChange(
        {QStringLiteral("sh"), halSetting(DRIVER_INIT_KEY, DRIVER_INIT_DEFAULT), QStringLiteral("restart")});
}

void VNFirmwareUpdater::setBoardUnderUpdate(bool on)
{
    // For an SPI card the cast gives null, so the mark has no effect there.
    if (auto* modbus = dynamic_cast<VNModbusHal*>(m_boardHal))
        modbus->setUnderUpdate(on);
    // Its cache keeps the last readings until it is read again.
    if (auto* psu = dynamic_cast<VNMagnetPowerSupply*>(m_boardDevice); psu && on)
        psu->markReadingsMissing();
}

QString VNFirmwareUpdater::failureReason() const
{
    const auto* modbus = dynamic_cast<const VNModbusHal*>(m_boardHal);
    const QString why = modbus ? modbus->boardTextError() : QString();
    // The leading line break lets the reason be appended straight to a status text; log messages
    // trim it off. Boards that are not on Modbus give an empty string.
    return why.isEmpty() ? QString() : QStringLiteral("\n") + why;
}

bool VNFirmwareUpdater::eraseBoardFirmware(const QString& headerLine)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        VN_DEBUG(DBG_UPDATE, "Erasing %s memory", VN_CSTR(boardName()));
        // A refused header is only logged. The board type read after the waits decides, since the
        // board may have entered its boot loader all the same.
        if (!m_boardHal->setBoardTextStr(headerLine))
            VN_WARNING("%s did not take the header line", VN_CSTR(boardName()));
        steps(QStringLiteral("Erasing ") + boardName() + QStringLiteral(" memory"), 20, 5);
        if (isPsuBoard()) {
            VN_DEBUG(DBG_UPDATE, "Waiting for Modbus bootloader");
            pause(ms_stepMs);
        } else {
            // An SPI board is seen through the driver, so the driver is restarted before the type
            // is read; a Modbus board only needs a short wait.
            restartDriver();
            steps(QStringLiteral("Restarting Drivers"), 20, 5);
        }
        // Only a readable 0 shows the boot loader.
        if (m_boardHal->getBoardType() == 0)
            return true;
        VN_WARNING("Attempt %d to drop %s into %s bootloader failed", attempt, VN_CSTR(boardName()),
                   isPsuBoard() ? "Modbus" : "SPI");
    }
    VN_CRITICAL("Failed to erase %s memory - giving up", VN_CSTR(boardName()));
    return false;
}

// Sends the completed termination record and waits for the application to answer, shown by a board
// type above 0, as 0 means the boot loader. The whole sequence is tried twice, record included.
bool VNFirmwareUpdater::restartBoard(const QString& terminationLine)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        VN_DEBUG(DBG_UPDATE, "Restarting %s", VN_CSTR(boardName()));
        if (!m_boardHal->setBoardTextStr(terminationLine))
            VN_WARNING("%s did not take the termination record: %s", VN_CSTR(boardName()),
                       VN_CSTR(failureReason().trimmed()));
        // The transfer is over: the board rejoins as any restarted board
        // does, once it answers with its application.
        setBoardUnderUpdate(false);
        bool back;
        if (isPsuBoard()) {
            steps(QStringLiteral("Restarting ") + boardName(), 25, 4);
            // The board restarts at 127 and needs its address again; the
            // driver's boot-loader flag alone says nothing of that. Each
            // look for it is brief: a busy line gets several.
            back = false;
            for (int look = 0; look < 32 && !back; ++look)
                back = m_boardHal->reactivate() && m_boardHal->getBoardType() > 0;
        } else {
            steps(QStringLiteral("Restarting ") + boardName(), 20, 5);
            restartDriver();
            steps(QStringLiteral("Restarting Drivers"), 20, 5);
            // The order is fixed: the board restarts, then the driver, then the cards' HALs are
            // cleared, and only then is the type read.
            restoreCommsWithSpiDevices();
            back = m_boardHal->getBoardType() > 0;
        }
        if (back)
            return true;
        VN_WARNING("Attempt %d to restart %s device %s failed", attempt, isPsuBoard() ? "Modbus" : "SPI",
                   VN_CSTR(boardName()));
    }
    VN_CRITICAL("Failed to restart %s - giving up", VN_CSTR(boardName()));
    auto* modbus = dynamic_cast<VNModbusHal*>(m_boardHal);
    // Only a Modbus board that still answers from its boot loader gives grounds to blame the
    // checksum; a silent board just counts as failed.
    if (modbus && modbus->bootLoaderAnswers()) {
        // The boot loader acknowledged every record but did not start the
        // firmware: what it holds is not what the file's sum says.
        VN_WARNING("%s stays in its boot loader: the transfer does not match the file's checksum",
                   VN_CSTR(boardName()));
        modbus->noteInBootLoader();
        status(prefix() + QStringLiteral("Failed to restart\nthe checksum does not match"));
    }
    return false;
}

// ---- device information log and start-up search ---------------------------------------

bool VNFirmwareUpdater::saveAllDeviceInfo(VNAbstractUnit* unit, const QString& occasion)
{
    // "install_dir" as every service places it (in the unit's folder under
    // "-sim" when "hal_cfg" names none).
    QFile file(VNHostPaths::installDir() + DEVICE_INFO_FILE);
    // Appending keeps the entries of earlier updates, so the file is a running history; the line
    // break that opens the text sets the blocks apart.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        VN_WARNING("Cannot append to %s", VN_CSTR(file.fileName()));
        return false;
    }
    QString text = QStringLiteral("\nId, SerNo, HwRev, FwVer, # before updating ") + occasion + QStringLiteral(" on ") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('\n');
    const QString sep = QStringLiteral(", ");
    // Cards without a HAL are listed too, unlike in getBoardList(), so the log also shows boards
    // that cannot be updated.
    for (VNDaughterCard* card : VNDaughterCard::getCardList(nullptr, false))
        text += card->getUID() + sep + card->getAttribute(DAUGHTER_BOARD_SERIAL_NUM) + sep +
                card->getAttribute(DAUGHTER_BOARD_REVISION) + sep + card->getAttribute(FIRMWARE_ATTRIBUTE) +
                QLatin1Char('\n');
    const QString psu = QStringLiteral("M");
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(unit, &psu)) {
        if (!device)
            continue;
        text += device->getUID(true) + sep + device->getAttribute(DAUGHTER_BOARD_SERIAL_NUM, nullptr, QString()) + sep +
                device->getAttribute(DAUGHTER_BOARD_REVISION, nullptr, QString()) + sep +
                device->getAttribute(FIRMWARE_ATTRIBUTE, nullptr, QString()) + QLatin1Char('\n');
    }
    const QByteArray bytes = VNUTFCodec::toBytes(text);
    // A short write or a failed flush gives false, so success means the whole block left the
    // application's buffer.
    return file.write(bytes) == bytes.size() && file.flush();
}

bool VNFirmwareUpdater::searchUpdates(VNAbstractUnit* unit, QObject* screen)
{
    QDir dir(TARBALL_FIRMWARE_UPDATE_DIR);
    const QStringList files = getFirmwareFileList(dir, false, 0, true);
    if (files.isEmpty())
        return true;
    saveAllDeviceInfo(unit, QStringLiteral("ALL_DEV"));
    // The slot is looked up first because a connection by name to a screen without it would fail
    // at run time. UniqueConnection keeps a repeated search from showing each text twice.
    if (screen && screen->metaObject()->indexOfSlot("refreshProgressLabelScreen(QString)") >= 0)
        connect(this, SIGNAL(onStatusChange(QString)), screen, SLOT(refreshProgressLabelScreen(QString)),
                Qt::UniqueConnection);

    // A wrong file is refused whatever board it names: nothing is sent from
    // a directory that holds one.
    bool keep = false;
    auto refuseAll = [&](const QString& path) {
        if (keep) {
            // A board waits in its boot loader for a good file from here.
            QFile::remove(path);
            VN_CRITICAL("Wrong firmware file %s removed; %s kept for the board left in its boot loader",
                        VN_CSTR(path), VN_CSTR(TARBALL_FIRMWARE_UPDATE_DIR));
        } else {
            VNFileManager::removeDirectory(dir);
        }
        return false;
    };
    // All files are checked before any board is touched. No board is chosen yet, so the type is
    // passed empty; a file meant for a different board is caught later by updateBoardFirmware().
    for (const QString& file : files) {
        VNFirmwareImage image;
        if (!readFirmwareFile(TARBALL_FIRMWARE_UPDATE_DIR + file, QString(), false, &image)) {
            // Clears what an earlier update may have left, so that refuseFile() does not put
            // another board's name in front of its message.
            m_boardDevice = nullptr;
            m_boardType.clear();
            refuseFile(TARBALL_FIRMWARE_UPDATE_DIR + file, image);
            return refuseAll(TARBALL_FIRMWARE_UPDATE_DIR + file);
        }
    }

    for (const QString& board : getBoardList(unit)) {
        if (!findHal(unit, board))
            continue;
        // Copied because updateBoardFirmware() calls findHal() again, which clears and refills
        // m_boardType while this loop still needs it.
        const QString token = m_boardType;
        bool matched = false;
        for (const QString& file : files) {
            if (!file.startsWith(token, Qt::CaseInsensitive))
                continue;
            matched = true;
            const QString path = TARBALL_FIRMWARE_UPDATE_DIR + file;
            for (int attempt = 0; attempt < 4; ++attempt) {
                // Each call reads the board's version afresh, so several files for one board do
                // not take it backwards: once 1.12 is in place and reported, a 1.10 file is
                // skipped as older.
                if (updateBoardFirmware(unit, board, path, true))
                    break;
                if (m_wrongFile)
                    return refuseAll(path);
                // Only the last of the four attempts counts, as an earlier one may still be put
                // right by a retry. Once set, keep holds for the remaining boards too, and a wrong
                // file is then removed alone instead of with the directory.
                if (attempt == 3 && m_leftInBootLoader) {
                    keep = true;
                    VN_CRITICAL("%s left in its boot loader by %s", VN_CSTR(board), VN_CSTR(path));
                }
            }
        }
        if (!matched)
            VN_DEBUG(DBG_UPDATE, "Update file not found for %s.  Skipping update.", VN_CSTR(board));
    }
    if (keep)
        VN_CRITICAL("%s kept: a board waits in its boot loader", VN_CSTR(TARBALL_FIRMWARE_UPDATE_DIR));
    else
        VNFileManager::removeDirectory(dir);
    // True even if some board could not be updated; false is returned only for a wrong file.
    return true;
}

} // namespace VNModel
