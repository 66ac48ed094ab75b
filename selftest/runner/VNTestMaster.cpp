#include "VNTestMaster.h"

#include "VNAPIManager.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAsciiRun.h"
#include "VNCommsSettings.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNConstants.h"
#include "VNGlobals.h"
#include "VNPasswordManager.h"
#include "VNRunSnapshot.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <memory>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringBuilder>
#include <QThread>
#include <QWidget>

#include <algorithm>

VNTestMaster* VNTestMaster::ms_pInstance = nullptr;
std::atomic<bool> VNTestMaster::s_clockHeld{false};

namespace {

const QString PassedPrefix = QStringLiteral("PASSED: ");
const QString FailedPrefix = QStringLiteral("FAILED: ");
const QString WarningPrefix = QStringLiteral("WARNING: ");

// Runs work in the thread the program's objects live in and waits for it.
void inMainThread(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

} // namespace

VNTestMaster* VNTestMaster::getInstance()
{
    // The first call comes from static initialisation, in one thread.
    if (!ms_pInstance)
        ms_pInstance = new VNTestMaster;
    return ms_pInstance;
}

VNTestMaster::VNTestMaster(QObject* parent) : QObject(parent)
{
}

// ---- Recording --------------------------------------------------------------------------

void VNTestMaster::setCurrentName(const QString& name)
{
    QMutexLocker lock(&m_lock);
    m_currentName = name;
}

QString VNTestMaster::currentTestName() const
{
    QMutexLocker lock(&m_lock);
    return m_currentName;
}

void VNTestMaster::record(const QString& line, bool failed)
{
    QMutexLocker lock(&m_lock);
    m_results << line;
    if (failed)
        m_errors << line;
}

void VNTestMaster::verifyTest(bool result, const QString& message)
{
    const QString text = maskPasswords(message);
    QString line;
    {
        QMutexLocker lock(&m_lock);
        line = (result ? PassedPrefix : FailedPrefix) % m_currentName % text;
        m_results << line;
        if (!result)
            m_errors << line;
    }
    if (!result)
        VN_DEBUG(DBG_TESTS, "Error test %s", VN_CSTR(text));
}

void VNTestMaster::reportWarning(const QString& text)
{
    QMutexLocker lock(&m_lock);
    m_warnings << WarningPrefix + m_currentName + maskPasswords(text);
}

void VNTestMaster::testDebug(const QString& text)
{
    static QMutex fileLock;
    QMutexLocker lock(&fileLock);
    QFile file(QStringLiteral("mydebug.dat"));
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    file.write(VNUTFCodec::toBytes(maskPasswords(text)) + '\n');
}

namespace {

// A character of a level or password field: neither ":" nor a blank (the
// blanks of plain ASCII text: space, tab, line feed, vertical tab, form
// feed, carriage return).
bool isFieldChar(QChar c)
{
    const char16_t u = c.unicode();
    return u != u':' && u != u' ' && (u < u'\t' || u > u'\r');
}

char16_t lowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// The first place from "from" on where ASCII text holds head (lower-case
// ASCII), in any case.
qsizetype findHead(const QString& text, QLatin1String head, qsizetype from)
{
    const QChar* chars = text.constData();
    const char* wanted = head.data();
    const qsizetype n = head.size();
    for (qsizetype at = from; at + n <= text.size(); ++at) {
        if (lowerAscii(chars[at].unicode()) != char16_t(wanted[0]))
            continue;
        qsizetype k = 1;
        while (k < n && lowerAscii(chars[at + k].unicode()) == char16_t(wanted[k]))
            ++k;
        if (k == n)
            return at;
    }
    return -1;
}

// For text of ASCII characters only: every head (any case), followed, with
// a level, by a level field and ":", then by a non-empty password field, the
// password shown as "****"; leftmost first, each search going on after the
// last password, as a global replacement of "(head[^:\s]*:)[^:\s]+" (with
// a level) or "(head)[^:\s]+" does.
QString maskFields(const QString& text, QLatin1String head, bool withLevel)
{
    QString masked;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    for (qsizetype at = findHead(text, head, 0); at >= 0;) {
        qsizetype field = at + head.size();
        bool found = true;
        if (withLevel) {
            while (field < n && isFieldChar(text.at(field)))
                ++field;
            found = field < n && text.at(field) == QLatin1Char(':');
            ++field;
        }
        qsizetype end = field;
        while (found && end < n && isFieldChar(text.at(end)))
            ++end;
        if (!found || end == field) {
            at = findHead(text, head, at + 1);
            continue;
        }
        if (masked.isNull())
            masked.reserve(n);
        masked.append(QStringView(text).mid(copied, field - copied)).append(QLatin1String("****"));
        copied = end;
        at = findHead(text, head, end);
    }
    if (masked.isNull())
        return text;
    return masked.append(QStringView(text).mid(copied));
}

bool isAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

QString VNTestMaster::maskPasswords(const QString& text)
{
    // The password runs to a blank, a ":" or the end of the text.
    if (isAscii(text)) {
        // Every check's text passes here: the same masking without the
        // regular expressions' cost.
        return maskFields(maskFields(text, QLatin1String("sys:user:"), true), QLatin1String("sys:pass:"), false);
    }
    if (!text.contains(QLatin1String("SYS:"), Qt::CaseInsensitive))
        return text;
    static const QRegularExpression userRx(QStringLiteral("(SYS:USER:[^:\\s]*:)[^:\\s]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression passRx(QStringLiteral("(SYS:PASS:)[^:\\s]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(userRx, QStringLiteral("\\1****"));
    masked.replace(passRx, QStringLiteral("\\1****"));
    return masked;
}

bool VNTestMaster::engineeringPassword(QString* password)
{
    QString found;
    bool known = false;
    auto check = [&] {
        VNModel::VNPasswordManager* store = VNModel::VNPasswordManager::getInstance();
        if (store->isValid(QString(QLatin1String("")), VNModel::ENG)) {
            found = QString(QLatin1String(""));
            known = true;
        } else if (store->engineeringPasswordIsDefault()) {
            found = DEFAULT_ENG_PASSWORD;
            known = true;
        }
    };
    if (!qApp || QThread::currentThread() == qApp->thread())
        check();
    else
        QMetaObject::invokeMethod(qApp, check, Qt::BlockingQueuedConnection);
    if (!known) {
        reportWarning(QStringLiteral("No engineering password for the self-tests"));
        return false;
    }
    *password = found;
    return true;
}

QStringList VNTestMaster::results() const
{
    QMutexLocker lock(&m_lock);
    return m_results;
}

void VNTestMaster::clearResults()
{
    QMutexLocker lock(&m_lock);
    m_results.clear();
    m_warnings.clear();
    m_errors.clear();
}

QStringList VNTestMaster::warnings() const
{
    QMutexLocker lock(&m_lock);
    return m_warnings;
}

QStringList VNTestMaster::errors() const
{
    QMutexLocker lock(&m_lock);
    return m_errors;
}

QList<QObject*> VNTestMaster::testObjects() const
{
    QMutexLocker lock(&m_lock);
    return m_testObjects;
}

QWidget* VNTestMaster::queryInterface() const
{
    QMutexLocker lock(&m_lock);
    return m_queryInterface.data();
}

// ---- Registration -------------------------------------------------------------------------

void VNTestMaster::setTestSelection(const QStringList& names)
{
    QMutexLocker lock(&m_lock);
    m_selection = names;
}

QStringList VNTestMaster::getTestSelection() const
{
    QMutexLocker lock(&m_lock);
    return m_selection;
}

QStringList VNTestMaster::getTestOptions() const
{
    QMutexLocker lock(&m_lock);
    QStringList names;
    for (const Registration& r : m_registered)
        names << QString::fromLatin1(r.meta->className());
    return names;
}

void VNTestMaster::registerTest(QObject* test)
{
    QMutexLocker lock(&m_lock);
    m_testObjects << test;
}

void VNTestMaster::registerObject(const QMetaObject& object)
{
    registerObject(object, UnrankedOrder);
}

void VNTestMaster::registerObject(const QMetaObject& object, int order)
{
    QMutexLocker lock(&m_lock);
    auto at = std::upper_bound(m_registered.begin(), m_registered.end(), order,
                               [](int o, const Registration& r) { return o < r.order; });
    m_registered.insert(at, Registration{&object, order});
}

QObject* VNTestMaster::create(const QMetaObject* meta, QObject* argument)
{
    if (argument)
        return meta->newInstance(Q_ARG(QObject*, argument));
    return meta->newInstance();
}

void VNTestMaster::registerTests()
{
    QList<Registration> registered;
    QStringList selection;
    {
        QMutexLocker lock(&m_lock);
        registered = m_registered;
        selection = m_selection;
    }
    QStringList names;
    for (const Registration& r : registered) {
        names << QString::fromLatin1(r.meta->className());
        if (!selection.isEmpty() && !selection.contains(names.last()))
            continue;
        QObject* test = create(r.meta, nullptr);
        QMutexLocker lock(&m_lock);
        m_testObjects << test;
    }
    // A name asked for that no self-test has ran nothing: an error of the
    // run, or a report of a misspelt suite would read "Errors: 0".
    selection.removeDuplicates();
    for (const QString& name : std::as_const(selection)) {
        if (names.contains(name))
            continue;
        VN_WARNING("No self-test is named \"%s\" (the names: %s)", VN_CSTR(name.left(200)),
                   VN_CSTR(names.join(QStringLiteral(", "))));
        setCurrentName(QStringLiteral("VNTestMaster::registerTests()::"));
        verifyTest(false, QStringLiteral("No self-test is named \"") + name + QStringLiteral("\""));
    }
}

// ---- Running ------------------------------------------------------------------------------

void VNTestMaster::call(QObject* test, const std::function<void()>& work)
{
    if (test->isWidgetType() && test->thread() != QThread::currentThread())
        QMetaObject::invokeMethod(test, work, Qt::BlockingQueuedConnection);
    else
        work();
}

void VNTestMaster::runTest(QObject* test, QString Parent)
{
    if (!test)
        return;
    const QMetaObject* meta = test->metaObject();
    QString prefix = QString::fromLatin1(meta->className()) + QLatin1String("::");
    if (!Parent.isEmpty())
        prefix = Parent + QLatin1String("::") + prefix;
    setCurrentName(prefix);

    const int initIndex = meta->indexOfMethod("init()");
    const int cleanupIndex = meta->indexOfMethod("cleanup()");
    const int initTestCaseIndex = meta->indexOfMethod("initTestCase()");
    auto invoke = [test, meta](int index) {
        meta->method(index).invoke(test, Qt::DirectConnection);
    };

    if (initTestCaseIndex >= 0)
        call(test, [&] { invoke(initTestCaseIndex); });

    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0 || i == initIndex || i == cleanupIndex || i == initTestCaseIndex)
            continue;
        setCurrentName(prefix + QString::fromLatin1(method.methodSignature()) + QLatin1String("::"));
        call(test, [&] {
            if (initIndex >= 0)
                invoke(initIndex);
            invoke(i);
            if (cleanupIndex >= 0)
                invoke(cleanupIndex);
        });
    }
}

void VNTestMaster::runChildTest(QString Parent, QObject* test, const QMetaObject* testObject)
{
    if (!test)
        return;
    QList<Registration> registered;
    {
        QMutexLocker lock(&m_lock);
        if (m_testObjects.contains(test) && testObject == test->metaObject())
            return;
        registered = m_registered;
    }
    if (!testObject)
        testObject = test->metaObject();
    for (const Registration& r : registered) {
        if (r.meta->superClass() != testObject)
            continue;
        // A child test lives for its run only: it holds the object it tests,
        // and nothing keeps it (it is not among the registered tests). Made
        // and deleted in the GUI thread as every test object is: what it
        // makes in its constructor may take a parent living there.
        QObject* child = nullptr;
        inMainThread([&] { child = create(r.meta, test); });
        if (child)
            runTest(child, Parent);
        inMainThread([child] { delete child; });
        return;
    }
}

void VNTestMaster::runTests(const QString& testReportFile, QWidget* pQueryInterface)
{
    {
        QMutexLocker lock(&m_lock);
        m_queryInterface = m_selection.isEmpty() ? nullptr : pQueryInterface;
    }

    // What a run must not leave behind: the user level of the API object of
    // no interface, engineering mode and the remote interface (the screen
    // and parser sweeps apply every mode and protocol they offer: left as
    // the last one set, the unit would start without SCPI).
    VNModel::VNAPIManager* api = VNModel::VNAPIManager::getInstance(nullptr, nullptr);
    const int level = api ? api->userLevel() : -1;
    VNModel::VNDataManager* unit = VNModel::VNDataManager::getInstance();
    const QString engMode = unit ? unit->getAttribute(VNModel::GUI_CFG_ENG_MODE) : QString();
    QList<QPair<QString, QString>> remote;
    if (unit)
        for (const QString& key : remoteInterfaceKeys())
            remote.append({key, unit->getAttribute(key)});
    // Every other setting of the unit and its devices, and their files.
    std::unique_ptr<VNRunSnapshot> snapshot;
    inMainThread([&] {
        snapshot = std::make_unique<VNRunSnapshot>(unit, remoteInterfaceKeys() << VNModel::GUI_CFG_ENG_MODE);
    });
    // On disk before anything changes: a run that does not end (the program
    // killed, the power cut) is undone at the next start. A unit that could
    // not be put back then is not tested.
    QString notKept;
    const bool kept = snapshot->saveToDisk(&notKept);
    if (kept) {
        QMutexLocker lock(&m_lock);
        m_snapshot = snapshot.get();
    } else {
        setCurrentName(QStringLiteral("VNTestMaster::runTests()::"));
        verifyTest(false, QStringLiteral("Not run: the unit could not be kept to put back (%1)").arg(notKept));
    }

    // The test objects are made in the runner's thread (the GUI thread).
    if (kept && thread() == QThread::currentThread())
        registerTests();
    else if (kept)
        QMetaObject::invokeMethod(this, "registerTests", Qt::BlockingQueuedConnection);

    // On simulated time the run moves the signal clock itself: every wait
    // of a test is then exactly that long on it.
    holdSignalClock(true);
    for (QObject* test : kept ? testObjects() : QList<QObject*>())
        runTest(test);
    holdSignalClock(false);

    if (api && level >= 0)
        api->setUserLevel(level);
    if (unit && unit->getAttribute(VNModel::GUI_CFG_ENG_MODE) != engMode)
        unit->setAttribute(VNModel::GUI_CFG_ENG_MODE, engMode);
    if (unit)
        restoreRemoteInterface(unit, remote);
    // After the remote interface is applied again (queued to the same
    // thread), so that the files are left as they were, byte for byte.
    QStringList notRestored;
    QStringList restored;
    {
        QMutexLocker lock(&m_lock);
        m_snapshot = nullptr;
    }
    inMainThread([&] { restored = snapshot->restore(&notRestored); });
    // The unit is back: nothing is left to undo at the next start.
    VNRunSnapshot::discardDisk();
    if (!restored.isEmpty())
        qInfo("Self-test: settings and files restored: %s", VN_CSTR(restored.join(QStringLiteral(", "))));
    if (!notRestored.isEmpty()) {
        setCurrentName(QStringLiteral("VNTestMaster::runTests()::"));
        reportWarning(QStringLiteral("Not restored: ") + notRestored.join(QStringLiteral(", ")));
    }

    // The program runs on as the unit it is; this line (and the HTML
    // report, written last) tells a station script that the run is over.
    // A report that cannot be written (the disk full) leaves none: one of an
    // earlier run in its place would be read as this run's.
    const QString htmlReportFile = testReportFile + QLatin1String(".html");
    if (writeResultsToTextFile(testReportFile) && writeResultsToHtmlFile(htmlReportFile)) {
        qInfo("Self-test run finished: %d errors, %d warnings (%s)", int(errors().size()), int(warnings().size()),
              VN_CSTR(testReportFile));
    } else {
        QFile::remove(testReportFile);
        QFile::remove(htmlReportFile);
        qWarning("Self-test run finished: %d errors, %d warnings (the report %s could not be written, and no "
                 "earlier one is left in its place)",
                 int(errors().size()), int(warnings().size()), VN_CSTR(testReportFile));
    }

    VN_DEBUG(DBG_TESTS, "\n\n\n\n\n *** Finished VNTestMaster::runTests() *** \n\n\n\n\n");
}

void VNTestMaster::keepWorkingFile(const QString& path)
{
    keepWorking([&path](VNRunSnapshot* snapshot) { return snapshot->keepWorkingFile(path); });
}

void VNTestMaster::keepWorkingDirectory(const QString& path)
{
    keepWorking([&path](VNRunSnapshot* snapshot) { return snapshot->keepWorkingDirectory(path); });
}

void VNTestMaster::keepWorking(const std::function<bool(VNRunSnapshot*)>& keep)
{
    QString notKept;
    {
        QMutexLocker lock(&m_lock);
        // On disk too before the test writes what it names.
        if (!m_snapshot || !keep(m_snapshot) || m_snapshot->saveToDisk(&notKept))
            return;
    }
    reportWarning(QStringLiteral("Working files not kept to put back at the next start (%1)").arg(notKept));
}

QStringList VNTestMaster::remoteInterfaceKeys()
{
    using namespace VNModel;
    return {COMMS_MODE,          COMMS_PROTOCOL,    COMMS_ETHER_PORT,     COMMS_ETHER_IP,
            COMMS_ETHER_SUBNET,  COMMS_ETHER_GATEWAY, COMMS_ETHER_DHCP,   COMMS_RS232_BAUD,
            COMMS_RS232_DATA,    COMMS_RS232_PARITY, COMMS_RS232_STOP_BIT, COMMS_RS232_FLOW,
            COMMS_DAXBUS_ADDR,   COMMS_GPIB_ADDR};
}

void VNTestMaster::restoreRemoteInterface(VNModel::VNAbstractUnit* unit,
                                          const QList<QPair<QString, QString>>& settings)
{
    const QString mode = unit->getAttribute(VNModel::COMMS_MODE);
    const QString protocol = unit->getAttribute(VNModel::COMMS_PROTOCOL);
    QStringList restored;
    for (const auto& setting : settings) {
        if (unit->getAttribute(setting.first) == setting.second)
            continue;
        unit->setAttribute(setting.first, setting.second);
        restored << setting.first + QLatin1Char('=') + setting.second;
    }
    if (restored.isEmpty())
        return;
    qInfo("Self-test: remote interface settings restored: %s", VN_CSTR(restored.join(QStringLiteral(", "))));
    unit->saveConfig(false);
    // The interface is reopened where the dispatcher lives.
    auto apply = [unit, mode, protocol] { VNStartup::applyCommsSettings(unit, mode, protocol); };
    if (QCoreApplication::instance() && QCoreApplication::instance()->thread() != QThread::currentThread())
        QMetaObject::invokeMethod(QCoreApplication::instance(), apply, Qt::QueuedConnection);
    else
        apply();
}

// ---- Waiting ------------------------------------------------------------------------------

void VNTestMaster::holdSignalClock(bool hold)
{
    if (!s_warp || hold == s_clockHeld.load())
        return;
    VNModel::VNSignalFactory* factory = VNModel::VNSignalFactory::getInstance();
    if (hold)
        factory->holdClock();
    else
        factory->resumeClock();
    s_clockHeld = hold;
}

void VNTestMaster::wait(qint64 ms)
{
    if (ms <= 0)
        return;
    // The unit's passes that fall into the wait on its own period (one at
    // least): the wait ends only once they have run, however busy the
    // machine, so that what a test reads after it the unit has acted on. A
    // unit whose passes are further apart than a pass is waited for (a
    // period a test has set) is not waited for.
    VNModel::VNAbstractUnit* unit = VNModel::VNDataManager::existingInstance();
    if (unit && unit->getTimerInterval() > VNModel::VNAbstractUnit::PassWaitMs)
        unit = nullptr;
    const int period = unit ? std::max(1, unit->getHeartbeat()) : 1;
    const quint64 passes = unit ? unit->passesBegun() + quint64(std::max<qint64>(1, (ms + period - 1) / period)) : 0;
    waitOnClock(ms);
    while (unit && unit->passesEnded() < passes)
        if (!unit->waitForNextPass())
            break;  // the unit makes no passes (paused, or this is its thread)
}

void VNTestMaster::waitOnClock(qint64 ms)
{
    if (!s_warp) {
        // The signal clock is the wall clock.
        QThread::usleep(ms * 1000);
        return;
    }
    const qint64 scale = std::max<qint64>(1, s_warpScale);
    if (s_clockHeld) {
        // Simulated time held by the run: the wait moves it on by exactly
        // ms, tick by tick, while the threads that keep wall time (units,
        // Modbus poll) get the warp-shortened wall time of each tick.
        VNModel::VNSignalFactory* factory = VNModel::VNSignalFactory::getInstance();
        const qint64 tick = qint64(s_scanInterval) * scale;
        for (qint64 left = ms; left > 0; left -= tick) {
            const qint64 step = std::min(left, tick);
            QMetaObject::invokeMethod(
                factory, [step] { VNModel::VNAbstractSignal::advanceSimulatedTime(step); },
                QThread::currentThread() == factory->thread() ? Qt::DirectConnection
                                                              : Qt::BlockingQueuedConnection);
            QThread::usleep(std::max<qint64>(1, step * 1000 / scale));
        }
        return;
    }
    if (!qApp || QThread::currentThread() == qApp->thread()) {
        // The clock ticks in this thread: it cannot move while we wait here.
        QThread::usleep(std::max<qint64>(1, ms * 1000 / scale));
        return;
    }
    // A free-running simulated clock: the wait ends when it has moved on by
    // ms, so that samples taken before and after it carry different times.
    // A clock held up longer than a second beyond the wall-time length of
    // the wait is waited for no more.
    const qint64 start = VNModel::VNAbstractSignal::getCurrentMSecs();
    QElapsedTimer wall;
    wall.start();
    while (VNModel::VNAbstractSignal::getCurrentMSecs() - start < ms && wall.elapsed() < ms + 1000)
        QThread::usleep(500);
}

// ---- Reports ------------------------------------------------------------------------------

namespace {

using VNAscii::anyLane;
using VNAscii::Block;
using VNAscii::loadUnits;
using VNAscii::Mask8;
using VNAscii::storeBytes;
using VNAscii::Units8;

// Whether eight units stand in the HTML page as they are: printable ASCII,
// tab or line feed, and none of "&<>\"".
bool plainHtmlBlock(Units8 v)
{
    auto is = [&v](char c) -> Mask8 { return v == quint16(c); };
    return !anyLane((v >= quint16(0x7F)) | ((v < quint16(0x20)) & ~is('\t') & ~is('\n')) | is('&') | is('<') | is('>')
                    | is('"'));
}

// Appends text as it stands in the HTML page, in UTF-8: mark-up characters
// escaped, characters XML cannot carry replaced by U+FFFD.
void appendHtml(QByteArray* out, QStringView text)
{
    const qsizetype n = text.size();
    const char16_t* in = text.utf16();
    const qsizetype start = out->size();
    out->resize(start + 6 * n);  // "&quot;" is the longest form of a unit
    char* c = out->data() + start;
    auto put = [&c](const char* s) {
        while (*s)
            *c++ = *s++;
    };
    qsizetype i = 0;
    for (; i + Block <= n; i += Block, c += Block) {
        const Units8 v = loadUnits(in + i);
        if (!plainHtmlBlock(v))
            break;
        storeBytes(c, v);
    }
    for (; i < n; ++i) {
        const char16_t u = in[i];
        if (u < 0x80) {
            if ((u >= 0x20 && u != '&' && u != '<' && u != '>' && u != '"') || u == '\t' || u == '\n') {
                *c++ = char(u);
                continue;
            }
            switch (u) {
            case '&': put("&amp;"); break;
            case '<': put("&lt;"); break;
            case '>': put("&gt;"); break;
            case '"': put("&quot;"); break;
            case '\r': put("&#13;"); break;
            default: put("\xEF\xBF\xBD"); break;
            }
        } else if (u < 0x800) {
            *c++ = char(0xC0 | (u >> 6));
            *c++ = char(0x80 | (u & 0x3F));
        } else if (u < 0xD800 || (u >= 0xE000 && u <= 0xFFFD)) {
            *c++ = char(0xE0 | (u >> 12));
            *c++ = char(0x80 | ((u >> 6) & 0x3F));
            *c++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t v = QChar::surrogateToUcs4(u, in[i + 1]);
            *c++ = char(0xF0 | (v >> 18));
            *c++ = char(0x80 | ((v >> 12) & 0x3F));
            *c++ = char(0x80 | ((v >> 6) & 0x3F));
            *c++ = char(0x80 | (v & 0x3F));
            ++i;
        } else {
            put("\xEF\xBF\xBD");
        }
    }
    out->truncate(c - out->constData());
}

// A report's bytes. With a file they go to it in pieces of about 64 KiB, so
// that a long report is never held in memory whole; without one they are
// kept for take().
class ReportBytes
{
public:
    explicit ReportBytes(QIODevice* file = nullptr) : m_file(file)
    {
        if (file)
            m_bytes.reserve(PieceBytes + 4096);
    }
    void markup(QLatin1String text)
    {
        m_bytes.append(text.data(), text.size());
        spill();
    }
    void number(qsizetype n) { m_bytes += QByteArray::number(n); }
    // A line in the program's codec (plain ASCII, as most lines are, is
    // copied as it stands).
    void line(const QString& text)
    {
        const qsizetype n = text.size();
        const char16_t* in = QStringView(text).utf16();
        const qsizetype start = m_bytes.size();
        m_bytes.resize(start + n + 1);
        char* c = m_bytes.data() + start;
        if (VNAscii::copyRun(in, n, c) < n) {
            m_bytes.resize(start);
            m_bytes += VNUTFCodec::toBytes(text);
            m_bytes += '\n';
        } else {
            c[n] = '\n';
        }
        spill();
    }
    void html(QStringView text)
    {
        appendHtml(&m_bytes, text);
        spill();
    }
    // Whether every byte reached the file.
    bool finish()
    {
        if (m_file && !m_bytes.isEmpty())
            write();
        return m_ok;
    }
    QByteArray take() { return std::move(m_bytes); }

private:
    static constexpr qsizetype PieceBytes = 64 * 1024;
    void spill()
    {
        if (m_file && m_bytes.size() >= PieceBytes)
            write();
    }
    void write()
    {
        m_ok = m_file->write(m_bytes) == m_bytes.size() && m_ok;
        m_bytes.resize(0);  // keeps its room
    }

    QIODevice* m_file;
    QByteArray m_bytes;
    bool m_ok = true;
};

void writeText(ReportBytes& out, const QStringList& results, const QStringList& warnings,
               const QStringList& errors)
{
    out.line(QStringLiteral("Test report calvane version ") + versionNumber);
    for (const QString& line : results)
        out.line(line);
    out.markup(QLatin1String("\nWarnings: "));
    out.number(warnings.size());
    out.markup(QLatin1String("\n"));
    for (const QString& line : warnings)
        out.line(line);
    out.markup(QLatin1String("\nErrors: "));
    out.number(errors.size());
    out.markup(QLatin1String("\n"));
    for (const QString& line : errors)
        out.line(line);
}

// Where the ASCII word stands in text from from on, or -1 (eight places are
// looked at at once for the word's first letter).
qsizetype indexOfWord(QStringView text, QLatin1String word, qsizetype from)
{
    const qsizetype last = text.size() - word.size();
    const char16_t* in = text.utf16();
    const char* w = word.data();
    const quint16 first = uchar(w[0]);
    auto matchesAt = [&](qsizetype i) {
        qsizetype k = 1;
        while (k < word.size() && in[i + k] == char16_t(uchar(w[k])))
            ++k;
        return k == word.size();
    };
    qsizetype i = from;
    for (; i + Block - 1 <= last; i += Block) {
        if (!anyLane(loadUnits(in + i) == first))
            continue;
        for (qsizetype k = 0; k < Block; ++k) {
            if (in[i + k] == first && matchesAt(i + k))
                return i + k;
        }
    }
    for (; i <= last; ++i) {
        if (in[i] == first && matchesAt(i))
            return i;
    }
    return -1;
}

void writeTable(ReportBytes& out, const QStringList& lines, QLatin1String onlyLabel)
{
    if (lines.isEmpty())
        return;
    const QLatin1String passed("<td style=\"color:green\"> PASSED: </td>");
    const QLatin1String failed("<td style=\"color:red\"> FAILED: </td>");
    out.markup(QLatin1String("<table border=\"1\">\n<tr><th scope=\"col\"><b>Result</b></th>"
                             "<th scope=\"col\"><b>Info</b></th></tr>"));
    for (const QString& line : lines) {
        QLatin1String label = passed;
        QLatin1String drop("PASSED:");
        if (!onlyLabel.isEmpty()) {
            label = onlyLabel;
            drop = QLatin1String("WARNING:");
        } else if (line.startsWith(QLatin1String("FAILED"))) {
            label = failed;
            drop = QLatin1String("FAILED:");
        }
        out.markup(QLatin1String("\n<tr>"));
        out.markup(label);
        out.markup(QLatin1String("<td >"));
        // The cell holds the line less every occurrence of the label's word,
        // taken piece by piece from the line itself.
        const QStringView text(line);
        qsizetype from = 0;
        for (qsizetype at = indexOfWord(text, drop, 0); at >= 0; at = indexOfWord(text, drop, from)) {
            out.html(text.mid(from, at - from));
            from = at + drop.size();
        }
        out.html(text.mid(from));
        out.markup(QLatin1String("</td></tr>"));
    }
    out.markup(QLatin1String("</table>\n"));
}

void writeHtml(ReportBytes& out, const QStringList& results, const QStringList& warnings,
               const QStringList& errors)
{
    out.markup(QLatin1String(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
        "<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
        "<title>Test Results</title>\n"
        "</head>\n"
        "<body>\n"));
    out.markup(QLatin1String("<br/><br/><p>Test report calvane version "));
    out.html(versionNumber);
    out.markup(QLatin1String("</p>"));
    writeTable(out, results, QLatin1String());
    out.markup(QLatin1String("<br/><br/><p>Warnings:  "));
    out.number(warnings.size());
    out.markup(QLatin1String("</p>"));
    writeTable(out, warnings, QLatin1String("<td style=\"color:orange\"> WARNING: </td>"));
    out.markup(QLatin1String("<br/><br/><p>Errors:  "));
    out.number(errors.size());
    out.markup(QLatin1String("</p>"));
    writeTable(out, errors, QLatin1String());
    out.markup(QLatin1String("</body>\n</html>\n\n"));
}

} // namespace

QByteArray VNTestMaster::textReport(const QStringList& results, const QStringList& warnings,
                                    const QStringList& errors)
{
    ReportBytes out;
    writeText(out, results, warnings, errors);
    return out.take();
}

// Reports are written beside and renamed over whole, unbuffered so that a
// full disk shows at the write: a failed one leaves the last report.
bool VNTestMaster::writeResultsToTextFile(const QString& file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    ReportBytes bytes(&out);
    writeText(bytes, results(), warnings(), errors());
    if (!bytes.finish()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

QString VNTestMaster::htmlText(const QString& text)
{
    QByteArray bytes;
    appendHtml(&bytes, text);
    return QString::fromUtf8(bytes);
}

QByteArray VNTestMaster::htmlReport(const QStringList& results, const QStringList& warnings,
                                    const QStringList& errors)
{
    ReportBytes out;
    writeHtml(out, results, warnings, errors);
    return out.take();
}

bool VNTestMaster::writeResultsToHtmlFile(const QString& file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    ReportBytes bytes(&out);
    writeHtml(bytes, results(), warnings(), errors());
    if (!bytes.finish()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
