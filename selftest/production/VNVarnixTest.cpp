/*
 * Gives the production suites their commands and checks: a command goes through a private parser,
 * its reply is judged, and the result is compared with what the hardware holds. Supply values come
 * from the Modbus registers of the board at m_halAddr, heater and sensor values from files in the
 * card directories. The constructor opens the session, reads the device catalogue and selects the
 * cards; suites may then change group, address or card pair before they run checks. Parser work is
 * carried out in the parser's thread, while the waits and verdicts go through the test master.
 */
#include "VNVarnixTest.h"

#include "VNAPI.h"
#include "VNAPIManager.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNDeviceSelfTest.h"
#include "VNFileWrite.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNMagnetGroup.h"
#include "VNModBusDriver.h"
#include "VNPsuRegisters.h"
#include "VNScpiParser.h"
#include "MutexTryLocker.h"
#include "VNTestMaster.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringBuilder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace VNModel;

// ---- Free helpers ---------------------------------------------------------------------------

double fconv(QString text)
{
    // The card files store a float as the decimal text of its 32 bits: "1101004800" is 0x41A00000,
    // which is 20.0.
    bool ok = false;
    const quint32 bits = text.toUInt(&ok, 10);
    // Empty or non-numeric text, as from a file that cannot be read, becomes 0.
    if (!ok)
        return 0;
    float value = 0;
    // Copies the bits unchanged; an ordinary conversion would turn the integer into a float of
    // about 1.1e9 instead.
    std::memcpy(&value, &bits, sizeof value);
    return double(value);
}

float invertedFCONV(double value)
{
    // Just narrows to float; it does not produce the decimal bit text that fconv() reads.
    return static_cast<float>(value);
}

namespace VNVarnix {

const QString ValidToken = QStringLiteral("VALID");
// The order matters: replyStatus() keeps the last token it finds, so a later one overrides an
// earlier one. "INVALID" contains "VALID", which is why replies are searched for failures and not
// for success.
const QStringList FailureTokens = {QStringLiteral("INVALID"), QStringLiteral("NOT_FOUND"), QStringLiteral("DENIED"),
                                   QStringLiteral("UNKNOWN"), QStringLiteral("N/A")};

namespace {

// Whether text holds token (exact, case-sensitive): a plain search, cheaper
// than the general one for a short reply and a short token.
bool holds(QStringView text, QStringView token)
{
    const qsizetype n = token.size();
    // An empty token counts as found in any text.
    if (n == 0)
        return true;
    const QChar first = token.front();
    // The bound keeps the whole token inside the text, so a text shorter than the token never
    // enters the loop. The slice is compared just where the first character already fits.
    for (qsizetype at = 0; at + n <= text.size(); ++at)
        if (text[at] == first && text.mid(at, n) == token)
            return true;
    return false;
}

} // namespace

QString replyStatus(const QString& reply)
{
    // Only a failure token changes this start value, so a reply that holds none of them, an empty
    // one included, counts as VALID.
    QString status = ValidToken;
    for (const QString& token : FailureTokens)
        if (holds(reply, token))
            status = token;
    return status;
}

QStringList splitCatalogue(const QString& reply)
{
    // For example "STAT:SYS:CAT:DEV:MB0.H1:HTR:DEV:MB1.T1:TEMP" gives "STAT:SYS:CAT", "MB0.H1:HTR"
    // and "MB1.T1:TEMP". The first part is the reply's header and is dropped below.
    QStringList entries = reply.split(QStringLiteral(":DEV:"), Qt::KeepEmptyParts);
    if (!entries.isEmpty() && entries.first().contains(QLatin1String("STAT")))
        entries.removeFirst();
    return entries;
}

QString lastEntryWith(const QStringList& entries, const QString& token)
{
    // Stays null when nothing matches, which callers test with isNull(). Otherwise the last match
    // wins, with the token cut out: "DB4.L1:LVL" becomes "DB4.L1" for the token ":LVL".
    QString found;
    for (const QString& entry : entries)
        if (entry.contains(token))
            found = QString(entry).remove(token);
    return found;
}

int daughterPair(const QStringList& entries)
{
    // The index returned is also the index into the pairs of returnDBHeaterTemperaturePair(), so
    // both tables must keep the same order. The first matching catalogue entry decides, and -1
    // means that none of these heaters is listed.
    static const char* const heaters[] = {"DB1.H1", "DB2.H1", "DB3.H1"};
    for (const QString& entry : entries)
        for (int i = 0; i < 3; ++i)
            if (entry.contains(QLatin1String(heaters[i])))
                return i;
    return -1;
}

QString cardDir(const QString& halDir, const QString& uid)
{
    static const struct {
        const char* key;
        const char* dir;
    } cards[] = {{"MB0", "spi1.0/"}, {"MB1", "spi1.1/"}, {"DB1", "spi1.2/"}, {"DB2", "spi1.3/"},
                 {"DB3", "spi1.4/"}, {"DB4", "spi1.5/"}, {"DB5", "spi1.6/"}, {"DB6", "spi1.7/"},
                 {"DB7", "spi1.8/"}, {"DB8", "spi1.9/"}};
    // An unknown UID gives the base directory itself. The loop does not stop at a match, so a UID
    // should contain just one of the keys; "MB1.T1" gives the base directory followed by
    // "spi1.1/".
    QString dir = halDir;
    for (const auto& card : cards)
        if (uid.contains(QLatin1String(card.key)))
            dir += QLatin1String(card.dir);
    return dir;
}

qint32 signedPair(quint32 pair)
{
    // Reads the 32 bits as two's complement, so 0xFFFFFFFF is -1.
    return qint32(pair);
}

qint32 signedPair(quint16 high, quint16 low)
{
    // The high word comes first: 0xFC46 and 0x5360 form 0xFC465360, which is -62500000, or -62.5 A
    // in millionths. The high word is widened before the shift, as a quint16 would be promoted to
    // int and could overflow into the sign.
    return qint32((quint32(high) << 16) | low);
}

QString number(double value)
{
    // Six significant digits, used in command text as well as in reports: 62.5 stays "62.5" and
    // 30000 stays "30000", but from 1000000 on the exponent form appears.
    return QString::number(value, 'g', 6);
}

double valueOf(const QString& text)
{
    return VNFormat::getUnscaledValue(text, nullptr);
}

QString maskedCommand(const QString& command)
{
    return VNTestMaster::maskPasswords(command);
}

} // namespace VNVarnix

using VNVarnix::number;
using VNVarnix::valueOf;

namespace {

const QString LoginCommand = QStringLiteral("SET:SYS:USER:ENG:");
const QString ShownPassword = QStringLiteral("****");

VNTestMaster* master()
{
    return VNTestMaster::getInstance();
}

// Lets the calling thread handle what was posted to it during a wait.
void events()
{
    QCoreApplication::processEvents();
}

// Runs work in the thread of object and waits for it.
void inThreadOf(QObject* object, const std::function<void()>& work)
{
    // A blocking queued call into the current thread would deadlock, so there the work runs
    // directly, as it does without an object or an application. Because the caller waits, the work
    // may capture local variables by reference. The object's thread must be running an event loop,
    // or the wait does not end.
    if (!object || !qApp || object->thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(object, work, Qt::BlockingQueuedConnection);
}

} // namespace

// ---- Construction and selection -------------------------------------------------------------

bool VNVarnixTest::onTestStation()
{
    VNModel::VNDataManager* unit = VNModel::VNDataManager::getInstance();
    // Without a data manager the mark is empty and the station is refused. "ON" is accepted in any
    // case and with blanks around it, or "1"; other text is refused.
    const QString mark = unit ? unit->getAttribute(QStringLiteral("production.station")).trimmed() : QString();
    if (mark.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0 || mark == QLatin1String("1"))
        return true;
    // A suite asked for that did not run is an error: a station script that
    // checks the report's error count never takes such a run as clean.
    VNTestMaster::getInstance()->verifyTest(
        false, QStringLiteral("Refused: this unit is not a production test station (\"production.station=ON\" in "
                              "calvane.cfg); nothing was sent to its boards"));
    return false;
}

void VNVarnixTest::keepMagnetConfiguration()
{
    // Drops the snapshot of an earlier run, so that a restore cannot mix the two. If the unit is
    // absent the map stays empty, and restoring then does nothing.
    m_storedMagnetFiles.clear();
    VNDataManager* unit = VNDataManager::getInstance();
    if (!unit)
        return;
    const QDir dir = unit->getMagnetDir();
    m_magnetDir = dir.absolutePath();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened is left out of the snapshot and is therefore not written
        // back later either.
        if (file.open(QIODevice::ReadOnly))
            m_storedMagnetFiles.insert(name, file.readAll());
    }
}

void VNVarnixTest::restoreMagnetConfiguration()
{
    VNDataManager* unit = VNDataManager::getInstance();
    if (!unit || m_storedMagnetFiles.isEmpty())
        return;
    // The groups' settings first (a group hands its own to its supplies),
    // then each supply's. Readings and demands stored beside the settings
    // are not settings.
    QStringList names = m_storedMagnetFiles.keys();
    // Moves the names without "PSU_" to the front and keeps the order within both parts. The other
    // way round, a group handing down its settings would overwrite what its supplies had just got
    // back.
    std::stable_partition(names.begin(), names.end(),
                          [](const QString& name) { return !name.startsWith(QLatin1String("PSU_")); });
    for (const QString& name : std::as_const(names)) {
        QString uid;
        if (name.startsWith(QLatin1String("PSU_"))) {
            // Turns the file name into the device's UID: "PSU_1" becomes "PSU.M1".
            uid = QStringLiteral("PSU.M") + name.mid(4);
        } else {
            // A file whose name gives no axis index above 0 belongs to no group handled here; its
            // settings are not replayed, though its content is still restored below.
            const int axis = VNMagnetGroup::getAxisIndex(name);
            if (axis <= 0)
                continue;
            uid = VNMagnetGroup::getAxisUIDs().value(axis);
        }
        VNAbstractDevice* device = VNAbstractDevice::getDevice(unit, uid);
        if (!device)
            continue;
        const QString text = VNUTFCodec::fromBytes(m_storedMagnetFiles.value(name));
        // Settings are applied in the thread that also executes the commands, so they do not
        // interleave with a command being parsed.
        inThreadOf(m_parser, [&] {
            for (const QString& raw : text.split(QLatin1Char('\n'))) {
                const QString line = raw.trimmed();
                const int eq = int(line.indexOf(QLatin1Char('=')));
                // Skips lines with no "=" or nothing before it, and comment lines. The split is at
                // the first "=", so a value may contain further ones.
                if (eq <= 0 || line.startsWith(QLatin1Char('!')) || line.startsWith(QLatin1Char('#')))
                    continue;
                const QString key = line.left(eq).trimmed();
                const QString value = line.mid(eq + 1).trimmed();
                VNAttributes* attributes = device->getAttributes();
                // Leaves out signals, keys the device does not know, and values that already
                // agree, so that a restore sets just what the test changed.
                if (device->getSignalByName(key) || !attributes->getAttribute(key) || attributes->value(key) == value)
                    continue;
                device->setAttribute(key, value, false);
            }
        });
    }
    // The stored files as they were; the backups the suite's saves left
    // beside them go.
    const QDir dir(m_magnetDir);
    // Follows the attribute pass, so a file rewritten as a result of it still ends up with its
    // original bytes.
    for (auto it = m_storedMagnetFiles.constBegin(); it != m_storedMagnetFiles.constEnd(); ++it) {
        QFile now(dir.filePath(it.key()));
        // Unchanged files are left alone. The handle is closed before the replacement, as the file
        // is about to be exchanged under the same name.
        if (now.open(QIODevice::ReadOnly) && now.readAll() == it.value())
            continue;
        now.close();
        if (!VNModel::replaceFileContent(dir.filePath(it.key()), it.value()))
            master()->verifyTest(false, QStringLiteral("Restore: could not restore ") + dir.filePath(it.key()));
    }
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        // "GRPZ.old" is removed only if "GRPZ" was in the snapshot and "GRPZ.old" was not; a
        // backup that existed before the test stays.
        if (name.endsWith(QLatin1String(".old")) && !m_storedMagnetFiles.contains(name)
            && m_storedMagnetFiles.contains(name.chopped(4)))
            QFile::remove(dir.filePath(name));
    }
}

VNVarnixTest::VNVarnixTest()
{
    // The trailing slash is required, since card directories and file names are appended as plain
    // text.
    m_halDir = VNHalManager::getInstance(QStringLiteral("hal_cfg"))->spiMasterDir().absolutePath() + QLatin1Char('/');
    // A session of its own: the log-ins of the tests change no other
    // session's level (the remote port's parser shares the object of no
    // interface).
    m_api = new VNAPI(nullptr, nullptr);
    m_parser = new VNScpiParser(*m_api);
    m_halAddr = 1;
    // The poll period is in milliseconds and the ramp limit in seconds;
    // verify_ramp_current_has_been_reached() multiplies the latter by 1000.
    m_pollPeriod = 1000;
    m_rampTimeout = 360;
    m_modbus = VNModBusDriver::getInstance(-1, nullptr);
    // Under "-warp" every wait of the checks shrinks by the warp factor; the
    // supply boards are then polled as often within a settling wait as on
    // the instrument (a 1 s wait spans several polls).
    if (s_warp && s_warpScale > 1 && m_modbus) {
        // With a warp factor of 10 this gives 1000 / 10 / 2 = 50 ms, and never less than 10 ms.
        // The driver's period is shortened if it is longer, but not lengthened.
        const int period = std::max(10, int(m_pollPeriod / s_warpScale / 2));
        if (m_modbus->pollPeriod() > period)
            m_modbus->setPollPeriod(period);
    }
    m_groupUID = QStringLiteral("GRPZ");
    m_levelUID.clear();
    m_auxUID.clear();

    // Asks for the raw reply because the catalogue has to be split as a whole; the short form
    // would keep just the text after its last colon.
    m_deviceList = VNVarnix::splitCatalogue(sendReadCommand(QStringLiteral("None"), QStringLiteral("READ:SYS:CAT"), true));
    if (m_deviceList.isEmpty())
        VN_DEBUG(DBG_TESTS, "NO DEVICES FOUND");
    VN_DEBUG(DBG_TESTS, "Devices:");
    for (const QString& entry : m_deviceList)
        VN_DEBUG(DBG_TESTS, "m_deviceList[] = %s", VN_CSTR(entry));

    // The UIDs have to be set before the device lookups below, and the catalogue has to be read
    // before the search for daughter cards.
    setMBDevices();
    findDaughterCards();

    // Looked up once, for the UIDs chosen above. Selecting another pair later changes the UIDs and
    // directories but not these two pointers.
    m_sensor = VNAbstractDevice::getDevice(nullptr, m_sensorUID);
    if (!m_sensor)
        master()->reportWarning(QStringLiteral("ERROR sensor is NULL m_sensorUID = ") + m_sensorUID);
    m_heater = VNAbstractDevice::getDevice(nullptr, m_heaterUID);
    if (!m_heater)
        master()->reportWarning(QStringLiteral("ERROR heater is NULL m_heaterUID = ") + m_heaterUID);
}

VNVarnixTest::~VNVarnixTest()
{
    // The parser was built on a reference to the session object, so it goes first.
    delete m_parser;
    delete m_api;
}

void VNVarnixTest::setMBDevices()
{
    // UID and directory have to agree with the table in cardDir(), which assigns MB0 to spi1.0 and
    // MB1 to spi1.1.
    m_heaterUID = QStringLiteral("MB0.H1");
    m_sensorUID = QStringLiteral("MB1.T1");
    m_heaterDir = m_halDir + QStringLiteral("spi1.0/");
    m_sensorDir = m_halDir + QStringLiteral("spi1.1/");
}

void VNVarnixTest::findDaughterCards()
{
    VN_DEBUG(DBG_TESTS, "Finding cards:");
    if (m_deviceList.isEmpty())
        VN_DEBUG(DBG_TESTS, "NO CARDS FOUND");
    const QString level = VNVarnix::lastEntryWith(m_deviceList, QStringLiteral(":LVL"));
    // When no such card is listed the UID stays empty, as the constructor left it.
    if (!level.isNull())
        m_levelUID = level;
    const QString aux = VNVarnix::lastEntryWith(m_deviceList, QStringLiteral(":AUX"));
    if (!aux.isNull())
        m_auxUID = aux;
}

void VNVarnixTest::returnDBHeaterTemperaturePair()
{
    static const struct {
        const char* heater;
        const char* sensor;
        const char* heaterDir;
        const char* sensorDir;
    } pairs[] = {{"DB1.H1", "DB6.T1", "spi1.2/", "spi1.7/"},
                 {"DB2.H1", "DB7.T1", "spi1.3/", "spi1.8/"},
                 {"DB3.H1", "DB8.T1", "spi1.4/", "spi1.9/"}};
    // Just the heater is looked up in the catalogue; its sensor follows from the fixed pairing,
    // DB1 with DB6, DB2 with DB7 and DB3 with DB8. If none is listed, the current selection stays
    // as it is.
    const int i = VNVarnix::daughterPair(m_deviceList);
    if (i < 0)
        return;
    m_heaterUID = QLatin1String(pairs[i].heater);
    m_sensorUID = QLatin1String(pairs[i].sensor);
    m_heaterDir = m_halDir + QLatin1String(pairs[i].heaterDir);
    m_sensorDir = m_halDir + QLatin1String(pairs[i].sensorDir);
}

QString VNVarnixTest::getHalDir(QString uid)
{
    return VNVarnix::cardDir(m_halDir, uid);
}

void VNVarnixTest::setHalAddr(int address)
{
    // Decides which board the register checks read. Commands are addressed by m_groupUID, so a
    // suite that changes one normally has to change the other.
    m_halAddr = address;
}

bool VNVarnixTest::deviceExists(QString& uid)
{
    // The UID may be any part of an entry, since entries also carry the device's kind after it.
    for (const QString& entry : m_deviceList)
        if (entry.contains(uid))
            return true;
    return false;
}

QString VNVarnixTest::getFileData(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty string. Callers see it as 0 after
    // fconv(), or as a failed conversion after toInt().
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // A card file holds a few words; a longer one is not read whole.
    const QString text = VNUTFCodec::fromBytes(file.read(64 * 1024));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Just the first word is returned, without the line end that usually closes such a file.
    return text.split(blanks, Qt::SkipEmptyParts).value(0);
}

void VNVarnixTest::send_READ_SYS_CAT(QString label)
{
    sendReadCommand(label, QStringLiteral("READ:SYS:CAT"), false);
}

// ---- Commands -------------------------------------------------------------------------------

QString VNVarnixTest::ask(const QString& command)
{
    QString reply;
    // The reply can be filled in by reference because inThreadOf() returns after the work is done.
    inThreadOf(m_parser, [&] { reply = m_parser->parse(command, 3); });
    return reply;
}

namespace {
constexpr int CardLockTimeout = 10000;
}

void VNVarnixTest::underCardLocks(const std::function<void()>& work)
{
    // In the parser's thread, with the passes of the sensor and the heater
    // held off: a command, its reply and the card files read with it belong
    // to one sample. A pass may hold its device a while on a loaded
    // station: the locks are waited for well past the usual time-out (a read
    // beside a pass that rewrites the card file found it empty).
    inThreadOf(m_parser, [&] {
        // The sensor is taken before the heater, and both are released in reverse order when the
        // lambda ends. Other code that needs both should keep this order. The work should stay
        // short, as the device passes wait meanwhile.
        MutexTryLocker sensor(m_sensor ? m_sensor->getMutex() : nullptr, m_sensor, CardLockTimeout);
        MutexTryLocker heater(m_heater ? m_heater->getMutex() : nullptr, m_heater, CardLockTimeout);
        work();
    });
}

void VNVarnixTest::sendSetCommand(const QString& label, const QString& command)
{
    const QString reply = ask(command);
    // Just an action command changes the flag; rates, targets and limits leave it alone. It
    // becomes true if the latest action was RTOZ and the reply ends in ":VALID", which ":INVALID"
    // does not. A following HOLD or RTOS clears it again.
    if (command.contains(QLatin1String(":ACTN:")))
        m_zeroRampTaken = command.endsWith(QLatin1String(":ACTN:RTOZ")) && reply.endsWith(QLatin1String(":VALID"));
    judgeSet(label, command, reply);
}

void VNVarnixTest::judgeSet(const QString& label, const QString& command, const QString& reply)
{
    // One piece of text, built once.
    master()->verifyTest(VNVarnix::replyStatus(reply) == VNVarnix::ValidToken,
                         label % QLatin1String(": Sent: ") % command % QLatin1String(" -> ") % QLatin1String(" Read: ")
                             % reply);
    VN_DEBUG(DBG_TESTS, "Test: %s", VN_CSTR(label));
}

QString VNVarnixTest::sendReadCommand(const QString& label, const QString& command, bool raw)
{
    return judgeRead(label, command, ask(command), raw);
}

QString VNVarnixTest::judgeRead(const QString& label, const QString& command, const QString& reply, bool raw)
{
    VN_DEBUG(DBG_TESTS, "Test: %s", VN_CSTR(label));
    const QString status = VNVarnix::replyStatus(reply);
    const QString text = label + QStringLiteral(" Sent: ") + command + QStringLiteral(" -> Read: ") + reply;
    // "N/A" is a warning in both forms and never a failed check. Other failures are recorded just
    // for a non-raw read; with a raw one the caller has to judge the result.
    if (status == QLatin1String("N/A"))
        master()->reportWarning(text);
    else if (!raw)
        master()->verifyTest(status == VNVarnix::ValidToken, text);
    // On failure the caller gets the status word itself, such as "DENIED", and not an empty
    // string.
    if (status != VNVarnix::ValidToken)
        return status;
    // The short form is the value after the last colon: "10.0A" from a reply ending in
    // ":SIG:CURR:10.0A". Values that contain colons need the raw form.
    return raw ? reply : reply.section(QLatin1Char(':'), -1);
}

void VNVarnixTest::send_and_verify_SYS_USER_ENG_password(QString label)
{
    // The password goes to the parser only; every line shows "****".
    QString password;
    // sendSetCommand() is not used here because it would put the command, password included, into
    // the report. When no password is supplied nothing is sent, and the level check below still
    // decides.
    if (master()->engineeringPassword(&password)) {
        QString reply = ask(LoginCommand + password);
        // The reply may repeat the command behind a verb of its own, so the match starts after
        // "SET:". An empty password is skipped, as the pattern would then match the bare prefix.
        if (!password.isEmpty())
            reply.replace(LoginCommand.mid(4) + password, LoginCommand.mid(4) + ShownPassword);
        master()->verifyTest(VNVarnix::replyStatus(reply) == VNVarnix::ValidToken, label + QStringLiteral(": Sent: ") + LoginCommand + ShownPassword
                                           + QStringLiteral(" -> ") + QStringLiteral(" Read: ") + reply);
        VN_DEBUG(DBG_TESTS, "Test: %s", VN_CSTR(label));
    }
    VNTestMaster::wait(m_pollPeriod);
    // The level is read from this object's own session, the one the parser works on, and so shows
    // the effect of the login independently of the reply.
    const int level = m_api->userLevel();
    master()->verifyTest(level == ENG, label + QStringLiteral(": SET:SYS:USER:ENG :: getUserLevel() = 3 -> getUserLevel() = ")
                                           + QString::number(level));
}

void VNVarnixTest::send_and_verify_SYS_USER_NORM(QString label)
{
    sendSetCommand(label, QStringLiteral("SET:SYS:USER:NORM"));
    VNTestMaster::wait(m_pollPeriod);
    const int level = m_api->userLevel();
    master()->verifyTest(level == NORM, label + QStringLiteral(": SET:SYS:USER:NORM :: getUserLevel() = 2 -> getUserLevel() = ")
                                            + QString::number(level));
}

void VNVarnixTest::read_and_verify_MAN_HVER(QString label, QString uid)
{
    const QString version =
        sendReadCommand(label, QStringLiteral("READ:DEV:") + uid + QStringLiteral(":MAN:HVER"), false);
    // The revision of the card the UID names.
    const QString revision = getFileData(getHalDir(uid) + QStringLiteral("board_rev"));
    // The test for an empty version is needed because every string contains the empty one. The
    // file's word may be longer than the version reported.
    master()->verifyTest(!version.isEmpty() && revision.contains(version),
                         label + QStringLiteral(": READ:") + uid + QStringLiteral(":MAN:HVER = ") + version
                             + QStringLiteral(" -> ") + QStringLiteral("board_rev") + QStringLiteral(" = ") + revision);
}

// ---- Magnet supply --------------------------------------------------------------------------

QString VNVarnixTest::groupCommand(const QString& verb, const QString& suffix) const
{
    // For example "SET" and ":CLIM:62.5" give "SET:DEV:GRPZ:PSU:CLIM:62.5".
    return verb + QStringLiteral(":DEV:") + m_groupUID + QStringLiteral(":PSU") + suffix;
}

// The checks judge what the board holds, read from it once the writes
// before have gone out: the driver's cache shows a written value until its
// last read-back, also one the board refused. A board that gives no
// read-back reads 0xFFFF in each register, which no check expects.
quint16 VNVarnixTest::holding(int reg) const
{
    quint16 word = 0xFFFF;
    if (!m_modbus || !m_modbus->readHoldingFromBoard(m_halAddr, reg, 1, &word))
        return 0xFFFF;
    return word;
}

qint32 VNVarnixTest::holdingPair(int reg) const
{
    quint16 words[2] = {0xFFFF, 0xFFFF};
    // A failed read gives 0x7FFFFFFF, about 2147.5 after scaling by a million, which no check
    // expects. All ones would be -1, or -0.000001 scaled, and would pass for zero.
    if (!m_modbus || !m_modbus->readHoldingFromBoard(m_halAddr, reg, 2, words))
        return VNVarnix::signedPair(0x7FFFFFFFu);
    return VNVarnix::signedPair(words[0], words[1]);
}

quint16 VNVarnixTest::mode() const
{
    return m_modbus ? m_modbus->getInputRegister(m_halAddr, MPS_REG_INPUT_MODE) : 0;
}

void VNVarnixTest::pollMode(quint16 wanted)
{
    // Returns at once if the mode is already there, otherwise after at most 20 waits, 20 s at a
    // period of 1000 ms. It reports nothing, so callers read the mode again and judge it
    // themselves.
    for (int i = 0; i < 20 && mode() != wanted; ++i) {
        VNTestMaster::wait(m_pollPeriod);
        events();
    }
}

void VNVarnixTest::verify_SET_PSU_SIG_RCST(QString label, double rate)
{
    // The rate is held in millionths across two registers: 60 is stored as 60000000.
    const double found = holdingPair(MPS_REG_HOLD_RAMP_RATE) / 1000000.0;
    master()->verifyTest(std::fabs(found - rate) < 0.1, label + QStringLiteral(": SET:PSU:SIG:RCST = ") + number(rate)
                                                            + QStringLiteral(" -> MPS_REG_HOLD_RAMP_RATE = ") + number(found));
}

void VNVarnixTest::verify_SET_PSU_SIG_CSET(QString label, double current)
{
    // Signed, since targets may be negative: -62.5 is stored as -62500000.
    const double found = holdingPair(MPS_REG_HOLD_TGT_MAG_CURRENT) / 1000000.0;
    master()->verifyTest(std::fabs(found - current) < 0.1,
                         label + QStringLiteral(": SET:PSU:SIG:CSET = ") + number(current)
                             + QStringLiteral(" -> MPS_REG_HOLD_TGT_MAG_CURRENT = ") + number(found));
}

void VNVarnixTest::send_SET_PSU_CLIM(QString label, QString limit)
{
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":CLIM:") + limit));
}

void VNVarnixTest::verify_SET_PSU_CLIM(QString label, QString limit)
{
    // Gives the setting one poll period to reach the board before the register is read.
    VNTestMaster::wait(m_pollPeriod);
    const double found = holdingPair(MPS_REG_HOLD_CURRENT_LIMIT) / 1000000.0;
    master()->verifyTest(std::fabs(valueOf(limit) - found) < 0.1,
                         label + QStringLiteral(": SET:PSU:CLIM = ") + limit
                             + QStringLiteral(" -> MPS_REG_HOLD_CURRENT_LIMIT = ") + number(found));
}

void VNVarnixTest::verify_SET_PSU_IND(QString label, QString inductance)
{
    VNTestMaster::wait(m_pollPeriod);
    events();
    // The board holds a damping voltage and not the inductance, so the register is converted back
    // before the comparison.
    const double found = convertDampVoltToInd(holding(MPS_REG_HOLD_VOLTAGE_DAMP));
    // Both ways: a board that is not there reads as the largest inductance.
    master()->verifyTest(std::fabs(valueOf(inductance) - found) < 0.1,
                         label + QStringLiteral(": SET:PSU:IND = ") + inductance
                             + QStringLiteral(" -> Calculated from MPS_REG_HOLD_VOLTAGE_DAMP = ") + number(found));
}

void VNVarnixTest::verify_SET_DEV_PSU_SHTC(QString label, double current)
{
    VNTestMaster::wait(m_pollPeriod);
    events();
    // The register counts hundredths: 120 is expected as 12000, and the tolerance of 0.1 is 10
    // counts.
    const double found = holding(MPS_REG_HOLD_SWITCH_HTR_CURRENT) / 100.0;
    master()->verifyTest(std::fabs(current - found) < 0.1,
                         label + QStringLiteral(": SET:PSU:SHTC = ") + number(current)
                             + QStringLiteral(" -> MPS_REG_HOLD_SWITCH_HTR_CURRENT = ") + number(found));
}

void VNVarnixTest::switchHeaterChecked(const QString& label, bool on)
{
    const QString word = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    const QString wanted = on ? QStringLiteral("1") : QStringLiteral("0");
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":SIG:SWHN:") + word));
    VNTestMaster::wait(m_pollPeriod);
    // Compared with exactly 1 or 0, so the 0xFFFF of a board that gives no answer fails for both
    // states.
    const quint16 state = holding(MPS_REG_HOLD_SWITCH_HTR_STATE);
    master()->verifyTest(state == (on ? 1 : 0), label + QStringLiteral(": SET:PSU:SIG:SWHN:") + word
                                                    + QStringLiteral(" Expected: MPS_REG_HOLD_SWITCH_HTR_STATE = ") + wanted
                                                    + QStringLiteral(" -> Present: MPS_REG_HOLD_SWITCH_HTR_STATE = ")
                                                    + QString::number(state));
}

void VNVarnixTest::send_and_verify_SET_DEV_PSU_SIG_SWHN_OFF(QString label)
{
    switchHeaterChecked(label, false);
}

void VNVarnixTest::send_and_verify_SET_DEV_PSU_SIG_SWHN_ON(QString label)
{
    switchHeaterChecked(label, true);
}

void VNVarnixTest::send_and_verify_SET_PSU_ACT_HOLD(QString label)
{
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":ACTN:HOLD")));
    // Mode 0 means that the output is held, 1 that a ramp is running. The board may take several
    // polls to get there, hence the wait before the verdict.
    pollMode(0);
    const quint16 found = mode();
    master()->verifyTest(found == 0, label + QStringLiteral(": SET:PSU:ACTN:HOLD Expected: MPS_REG_HOLD_MODE = ")
                                         + QStringLiteral("0") + QStringLiteral(" -> Present: MPS_REG_HOLD_MODE = ")
                                         + QString::number(found));
}

void VNVarnixTest::verify_ramp_has_started(QString label)
{
    // A ramp must be seen running, so it has to last longer than a poll. When mode 1 never shows,
    // the full 20 waits pass before the exception below is considered.
    pollMode(1);
    const quint16 found = mode();
    QString text = label + QStringLiteral(": Expected: MPS_REG_HOLD_MODE = ") + QStringLiteral("1")
                   + QStringLiteral(" -> Present: MPS_REG_HOLD_MODE = ") + QString::number(found);
    bool started = found == 1;
    if (!started && found == 0 && m_modbus && m_zeroRampTaken) {
        // A ramp to zero from zero, which the group took, ends as it starts,
        // between two polls: its mode 1 is never seen. A board that holds at
        // zero, its target, has done what the ramp asked.
        const double target = holdingPair(MPS_REG_HOLD_TGT_MAG_CURRENT) / 1000000.0;
        const double output = mpsCurrentAmps(mpsJoinWords(m_modbus->getInputRegister(m_halAddr, MPS_REG_INPUT_CURRENT),
                                                          m_modbus->getInputRegister(m_halAddr, MPS_REG_INPUT_CURRENT + 1)));
        // Both conditions are needed: the target must be zero and the output must be at it. With
        // target 0 an output of 0.03 passes, while 0.2 counts as a ramp that did not start.
        if (std::fabs(target) < 0.1 && std::fabs(target - output) < 0.1) {
            started = true;
            text += QStringLiteral(" (at its target: MPS_REG_HOLD_TGT_MAG_CURRENT = ") + number(target)
                    + QStringLiteral(", output = ") + number(output) + QLatin1Char(')');
        }
    }
    master()->verifyTest(started, text);
}

void VNVarnixTest::verify_ramp_current_has_been_reached(QString label, double target, double tolerance)
{
    // The ramp limit is counted in the runner's waits, so it shrinks with them.
    bool ended = false;
    // Counts the waits requested, not the clock: 360 s at 1000 ms makes 360 polls. The start
    // should have been verified before, as mode 0 is taken here for the end of the ramp.
    for (qint64 waited = 0; waited < qint64(m_rampTimeout) * 1000;) {
        VNTestMaster::wait(m_pollPeriod);
        waited += m_pollPeriod;
        events();
        if (mode() == 0) {
            ended = true;
            break;
        }
    }
    // A time-out is not a failure in itself; the comparison of the current below decides.
    if (!ended)
        VN_DEBUG(DBG_TESTS, "Ramp Timed Out");
    // One more period, so that the current is read from after the end of the ramp and not from its
    // last moments.
    VNTestMaster::wait(m_pollPeriod);
    const double current = read_PSU_SIG_CURR(label);
    master()->verifyTest(std::fabs(target - current) < tolerance,
                         label + QStringLiteral(": Ramp Results: SET:") + m_groupUID + QStringLiteral(":PSU")
                             + QStringLiteral(":SIG:CURR = ") + number(target) + QStringLiteral(" -> READ:") + m_groupUID
                             + QStringLiteral(":PSU") + QStringLiteral(":SIG:CURR = ") + number(current));
}

void VNVarnixTest::send_and_verify_SET_DEV_PSU_VTRT(QString label, double period)
{
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":VTRT:") + number(period)));
    // A fixed wait, longer than the one poll period other settings get; the register is then
    // compared unscaled, 300 as 300.
    VNTestMaster::wait(5000);
    events();
    const double found = holding(MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD);
    master()->verifyTest(std::fabs(found - period) < 0.1,
                         label + QStringLiteral(": ") + QStringLiteral("voltage_transient_time") + QStringLiteral(" = ")
                             + number(period) + QStringLiteral(" -> MPS_REG_HOLD_VOLT_TRANSIENT_PERIOD = ") + number(found));
}

void VNVarnixTest::send_and_verify_SET_DEV_PSU_VLIM(QString label, double limit)
{
    sendSetCommand(label, groupCommand(QStringLiteral("SET"), QStringLiteral(":VLIM:") + number(limit)));
    // The register counts thousandths, so 5000 stands for a limit of 5.
    const double found = holding(MPS_REG_HOLD_VOLTAGE_LIMIT) * 0.001;
    master()->verifyTest(std::fabs(limit - found) < 0.1, label + QStringLiteral(": VLIM = ") + number(limit)
                                                             + QStringLiteral(" -> MPS_REG_HOLD_VOLTAGE_LIMIT = ") + number(found));
}

double VNVarnixTest::read_PSU_SIG_VOLT(QString label)
{
    return valueOf(sendReadCommand(label, groupCommand(QStringLiteral("READ"), QStringLiteral(":SIG:VOLT")), false));
}

double VNVarnixTest::read_PSU_SIG_CURR(QString label)
{
    return valueOf(sendReadCommand(label, groupCommand(QStringLiteral("READ"), QStringLiteral(":SIG:CURR")), false));
}

// ---- Heater and temperature sensor ----------------------------------------------------------

namespace {

QString heaterCommand(const QString& verb, const QString& uid, const QString& suffix)
{
    // For example "SET:DEV:MB0.H1:HTR:VLIM:20:RES:10" when two settings share one suffix.
    return verb + QStringLiteral(":DEV:") + uid + QStringLiteral(":HTR") + suffix;
}

// The sensor type a "meas_type" code stands for, and whether it matches the
// type a command word names.
QString measuredType(int code)
{
    switch (code) {
    case 0: return QStringLiteral("Dummy");
    case 1: return QStringLiteral("PTC");
    case 2: return QStringLiteral("NTC");
    // The card uses one code for both types, so the text names both.
    // set_and_verify_TEMP_TYPE_and_CAL_FILE() tells them apart by the device's "sensor_type"
    // attribute.
    case 3: return QStringLiteral("Diode") + QStringLiteral(" or ") + QStringLiteral("Thermocouple");
    default: return QStringLiteral("UNKNOWN");
    }
}

QString typeOfWord(const QString& word)
{
    if (word == QLatin1String("DUM"))
        return QStringLiteral("Dummy");
    if (word == QLatin1String("TCE"))
        return QStringLiteral("Thermocouple");
    if (word == QLatin1String("DDE"))
        return QStringLiteral("Diode");
    // "PTC" and "NTC" are already the names the checks use and pass through unchanged.
    return word;
}

bool codeMatches(int code, const QString& type)
{
    switch (code) {
    case 0: return type == QLatin1String("Dummy");
    case 1: return type == QLatin1String("PTC");
    case 2: return type == QLatin1String("NTC");
    case 3: return type == QLatin1String("Diode") || type == QLatin1String("Thermocouple");
    default: return false;
    }
}

} // namespace

void VNVarnixTest::send_and_verify_SET_HTR_VLIM_and_RES(QString label, double limit, double resistance)
{
    const QString command = heaterCommand(QStringLiteral("SET"), m_heaterUID,
                                          QStringLiteral(":VLIM:") + number(limit) + QStringLiteral(":RES:") + number(resistance));
    QString reply;
    QString word;
    // The command and the file read share one lock, so no device pass can rewrite the file between
    // them. The verdicts follow after the lock is released, which keeps the devices blocked as
    // briefly as possible.
    underCardLocks([&] {
        reply = m_parser->parse(command, 3);
        word = getFileData(m_heaterDir + QStringLiteral("voltage_limit_conf"));
    });
    judgeSet(label, command, reply);
    const double found = fconv(word);
    master()->verifyTest(std::fabs(limit - found) < 0.1, label + QStringLiteral(": VLIM = ") + number(limit) + QStringLiteral(" -> ")
                                                             + QStringLiteral("voltage_limit_conf") + QStringLiteral(" = ")
                                                             + number(found));
    // The resistance is compared with the device's attribute, not with a card file.
    const QString stored = m_heater ? m_heater->getAttribute(QStringLiteral("resistance"), nullptr, QString()) : QString();
    // Both ways: a heater that is not there has no resistance to agree.
    master()->verifyTest(std::fabs(valueOf(stored) - resistance) < 0.1,
                         label + QStringLiteral(": ") + command + QStringLiteral(" ::RES = ") + number(resistance)
                             + QStringLiteral(" -> ") + QStringLiteral("resistance") + QStringLiteral(" = ") + stored);
}

void VNVarnixTest::send_SET_HTR_SIG_VOLT(QString label, double volts)
{
    const QString command = heaterCommand(QStringLiteral("SET"), m_heaterUID, QStringLiteral(":SIG:VOLT:") + number(volts));
    QString limitWord;
    QString reply;
    QString word;
    underCardLocks([&] {
        // The limit is read under the same lock as the output it bounds.
        limitWord = getFileData(m_heaterDir + QStringLiteral("voltage_limit_conf"));
        reply = m_parser->parse(command, 3);
        word = getFileData(m_heaterDir + QStringLiteral("htr_voltage_conf"));
    });
    const double limit = fconv(limitWord);
    // A request above the limit is expected back clipped: 40 with a limit of 20 must give 20.
    const double expected = volts < limit ? volts : limit;
    judgeSet(label, command, reply);
    const double found = fconv(word);
    master()->verifyTest(std::fabs(found - expected) < 0.1, label + QStringLiteral(": ") + command + QStringLiteral(" ::VOLT = ")
                                                                + number(volts) + QStringLiteral(" -> ")
                                                                + QStringLiteral("htr_voltage_conf") + QStringLiteral(" = ")
                                                                + number(found));
}

void VNVarnixTest::verify_HSET(QString label, double percent, QString command)
{
    // Gives the control loop time to turn the new percentage into an output voltage before the
    // file is read.
    VNTestMaster::wait(2000);
    QString limitWord;
    QString word;
    underCardLocks([&] {
        limitWord = getFileData(m_heaterDir + QStringLiteral("voltage_limit_conf"));
        word = getFileData(m_heaterDir + QStringLiteral("htr_voltage_conf"));
    });
    const double limit = fconv(limitWord);
    const double found = fconv(word);
    // The percentage refers to power, which grows with the square of the voltage, so the
    // resistance cancels out. With a limit of 40 and 50 % the result is sqrt(40 * 40 * 0.5), about
    // 28.3.
    const double expected = std::sqrt(limit * limit * percent * 0.01);
    master()->verifyTest(std::fabs(found - expected) < 0.1,
                         label + QStringLiteral(": ") + command + QStringLiteral(" = ") + number(percent)
                             + QStringLiteral("% of ") + number(limit) + QStringLiteral(" gives ") + number(expected)
                             + QStringLiteral(" -> ") + QStringLiteral("htr_voltage_conf") + QStringLiteral(" = ")
                             + number(found));
}

void VNVarnixTest::set_and_verify_TEMP_TYPE_and_CAL_FILE(QString label, QString type, QString file)
{
    sendSetCommand(label, QStringLiteral("SET:DEV:") + m_sensorUID + QStringLiteral(":TEMP") + QStringLiteral(":TYPE:") + type
                              + QStringLiteral(":CAL:FILE:") + file);
    VNTestMaster::wait(100);
    if (!m_sensor) {
        // Records two failures, one for each check that would otherwise follow, so that neither
        // the type nor the calibration goes unreported.
        master()->verifyTest(false, label + QStringLiteral(": SET:TEMP:TYPE = ") + type + QStringLiteral(" -> no sensor ")
                                        + m_sensorUID);
        master()->verifyTest(false, label + QStringLiteral(": SET:TEMP:CAL:FILE = ") + file
                                        + QStringLiteral(" -> no sensor ") + m_sensorUID);
        return;
    }
    bool isNumber = false;
    int code = getFileData(m_sensorDir + QStringLiteral("meas_type")).toInt(&isNumber);
    // An unreadable code is treated as 0, which matches just the dummy type, so the check fails
    // for any real sensor.
    if (!isNumber)
        code = 0;
    const QString expected = typeOfWord(type);
    const QString attribute = m_sensor->getAttribute(QStringLiteral("sensor_type"), nullptr, QString());
    // The card and the device object both have to show the new type, which also catches a setting
    // that reached just one of them.
    const bool ok = codeMatches(code, expected) && attribute.contains(expected);
    master()->verifyTest(ok, label + QStringLiteral(": SET:TEMP:TYPE = ") + type + QStringLiteral(" -> ")
                                 + QStringLiteral("meas_type") + QStringLiteral(": ") + measuredType(code)
                                 + QStringLiteral(" and ") + QStringLiteral("sensor_type") + QStringLiteral(" = ") + attribute);
    const QString calibration = m_sensor->getAttribute(QStringLiteral("calibration"), nullptr, QString());
    master()->verifyTest(calibration.contains(file), label + QStringLiteral(": SET:TEMP:CAL:FILE = ") + file
                                                         + QStringLiteral(" -> Read from Attribute: ")
                                                         + QStringLiteral("calibration") + QStringLiteral(" = ") + calibration);
}

void VNVarnixTest::set_and_verify_TEMP_TYPE_and_MAG(QString label, QString excitation, double magnitude)
{
    sendSetCommand(label, QStringLiteral("SET:DEV:") + m_sensorUID + QStringLiteral(":TEMP:EXCT:TYPE:") + excitation
                              + QStringLiteral(":MAG:") + number(magnitude));
    QString found = getFileData(m_sensorDir + QStringLiteral("exc_type"));
    // The digit is turned into a word so that the command's short form can be found in it: code 1
    // becomes "BIPOLAR", which contains "BIP". Text without a known digit stays as read.
    if (found.contains(QLatin1Char('0')))
        found = QStringLiteral("UNIPOLAR");
    else if (found.contains(QLatin1Char('1')))
        found = QStringLiteral("BIPOLAR");
    else if (found.contains(QLatin1Char('2')))
        found = QStringLiteral("SOFTEDGE");
    master()->verifyTest(found.contains(excitation), label + QStringLiteral(": SET:TEMP:EXCT:TYPE = ") + excitation
                                                         + QStringLiteral(" -> ") + QStringLiteral("exc_type")
                                                         + QStringLiteral(" = ") + found);
    // Plain decimal text in thousandths, unlike the bit text that fconv() reads: "100000" is a
    // magnitude of 100.
    const double value = getFileData(m_sensorDir + QStringLiteral("exc_magnitude")).toDouble() / 1000;
    master()->verifyTest(std::fabs(value - magnitude) < 0.1, label + QStringLiteral(": SET:TEMP:EXCT:MAG = ") + number(magnitude)
                                                                 + QStringLiteral(" -> ") + QStringLiteral("exc_magnitude")
                                                                 + QStringLiteral(" = ") + number(value));
}

void VNVarnixTest::read_and_verify_TEMP_SIG_CURR_for_NTC(QString label)
{
    const QString reading = QStringLiteral("READ:DEV:") + m_sensorUID + QStringLiteral(":TEMP") + QStringLiteral(":SIG:CURR");
    const double current = valueOf(sendReadCommand(label, reading, false));
    const double excitation = valueOf(
        sendReadCommand(label, QStringLiteral("READ:DEV:") + m_sensorUID + QStringLiteral(":TEMP:EXCT:MAG"), false));
    const double resistance = fconv(getFileData(m_sensorDir + QStringLiteral("temp_param")));
    // A resistance of 0, as from an unreadable file, makes this infinite or not a number, and the
    // comparison then fails.
    const double calculated = excitation / (resistance * 1000);
    master()->verifyTest(std::fabs(current - calculated) < 0.1,
                         label + QStringLiteral(": ") + reading + QStringLiteral(" CURR = ") + number(current)
                             + QStringLiteral(" -> Calculated from ") + QStringLiteral("temp_param") + QStringLiteral(" = ")
                             + number(calculated));
}

void VNVarnixTest::read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QString label)
{
    // Six poll periods, 6 s at 1000 ms, so that a type or excitation set just before has reached
    // the reading.
    VNTestMaster::wait(6 * qint64(m_pollPeriod));
    const QString reading = QStringLiteral("READ:DEV:") + m_sensorUID + QStringLiteral(":TEMP") + QStringLiteral(":SIG:RES");
    QString reply;
    QString word;
    // Command and card file are read as one sample; a pass between them could change the measured
    // value and fail the comparison for no fault of the card.
    underCardLocks([&] {
        reply = m_parser->parse(reading, 3);
        word = getFileData(m_sensorDir + QStringLiteral("temp_param"));
    });
    const double resistance = valueOf(judgeRead(label, reading, reply, false));
    const double found = fconv(word.split(QLatin1Char(' ')).value(0));
    master()->verifyTest(std::fabs(resistance - found) < 0.1, label + QStringLiteral(": ") + reading + QStringLiteral(" = ")
                                                                  + number(resistance) + QStringLiteral(" -> ")
                                                                  + QStringLiteral("temp_param") + QStringLiteral(" = ")
                                                                  + number(found));
}

double VNVarnixTest::read_HTR_SIG_POWR(QString label)
{
    return valueOf(sendReadCommand(label, heaterCommand(QStringLiteral("READ"), m_heaterUID, QStringLiteral(":SIG:POWR")), false));
}

double VNVarnixTest::read_HTR_SIG_VOLT(QString label)
{
    return valueOf(sendReadCommand(label, heaterCommand(QStringLiteral("READ"), m_heaterUID, QStringLiteral(":SIG:VOLT")), false));
}

double VNVarnixTest::read_HTR_SIG_CURR(QString label)
{
    return valueOf(sendReadCommand(label, heaterCommand(QStringLiteral("READ"), m_heaterUID, QStringLiteral(":SIG:CURR")), false));
}

// ---- Shared checks of the suites ------------------------------------------------------------

void VNVarnixTest::startCalibrationOf(VNAbstractDevice* device)
{
    // Runs in the device's own thread and returns when the starting call is done, not the
    // calibration. A missing device is passed over here and reported by verifyCalibration().
    if (device)
        inThreadOf(device, [device] { device->startCalibration(); });
}

void VNVarnixTest::verifyCalibration(const QString& prefix, VNAbstractDevice* device, const QString& name, bool heater,
                                     int periodMs, int limit)
{
    if (!device) {
        master()->verifyTest(false, prefix + QStringLiteral("Calibration not started - no device ") + name);
        return;
    }
    // A calibration may need a moment before it shows as active. Without this wait the loop could
    // see it inactive and take that for the end.
    VNTestMaster::wait(10000);
    events();
    int count = 0;
    // Ends when the device is no longer active or after limit polls; 600 polls of 1000 ms allow
    // 600 s beyond the first wait.
    while (device->calibrationActive() && count < limit) {
        VNTestMaster::wait(periodMs);
        events();
        ++count;
    }
    VN_DEBUG(DBG_TESTS, "%s Calibration Finished in %d sec", VN_CSTR(prefix.section(QLatin1Char(':'), 0, 0)),
             int(qint64(count) * periodMs / 1000));
    QString outcome;
    // The time-out is tested first, so it is reported even if the status shows no failure.
    // Otherwise the status bit decides, 0x10 for a heater and 0x4 for a sensor.
    if (count >= limit)
        outcome = QStringLiteral("Calibration timed out - ") + name;
    else if (device->getStatus() & (heater ? 0x10u : 0x4u))
        outcome = (heater ? QStringLiteral("Failed to calibrate heater (") : QStringLiteral("Failed to calibrate sensor ("))
                  + name + QLatin1Char(')');
    else
        outcome = QStringLiteral("Calibration of ") + name + QStringLiteral(" succeeded");
    // The verdict is taken from the end of the text, so the wording of the success message must
    // not change without this line.
    master()->verifyTest(outcome.endsWith(QLatin1String(" succeeded")), prefix + outcome);
}

void VNVarnixTest::verifyModeNot4(const QString& label, const QString& dir, const QString& name)
{
    const QString text = getFileData(dir + QStringLiteral("mode"));
    bool isNumber = false;
    const int value = text.toInt(&isNumber);
    // A file that cannot be read, or holds no number, tells nothing.
    master()->verifyTest(isNumber && value != 4, label + QStringLiteral(": ") + name
                                                     + QStringLiteral(" mode != 4 -> mode = ") + text);
}

void VNVarnixTest::verifyLoopManual(const QString& label, const QString& separator, const QString& percent)
{
    const QString loop = QStringLiteral("DEV:") + m_sensorUID + QStringLiteral(":TEMP") + QStringLiteral(":LOOP:PIDT");
    // Switches the loop off and sets the manual output in one command, for example
    // "SET:DEV:MB1.T1:TEMP:LOOP:PIDT:OFF:HSET:50.0".
    const QString command = QStringLiteral("SET:") + loop + QStringLiteral(":OFF:HSET:") + percent;
    sendSetCommand(label, command);
    // Reads the loop's state back, since an accepted command alone does not show that the loop is
    // off. The resulting voltage is checked last, because verify_HSET() needs the heater's limit
    // and a settling time.
    const QString state = sendReadCommand(label, QStringLiteral("READ:") + loop, false);
    master()->verifyTest(state.contains(QLatin1String("OFF")),
                         label + separator + m_sensorUID + QStringLiteral(":TEMP") + QStringLiteral(":LOOP:PIDT = ") + state);
    verify_HSET(label, percent.toDouble(), command);
}
