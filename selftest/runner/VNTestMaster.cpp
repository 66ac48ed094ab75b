#include "VNTestMaster.h"

#include "VNAPIManager.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNGlobals.h"
#include "VNSignalFactory.h"
#include "VNUTFCodec.h"

#include <memory>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <algorithm>

VNTestMaster* VNTestMaster::ms_pInstance = nullptr;
std::atomic<bool> VNTestMaster::s_clockHeld{false};

namespace {

const QString PassedPrefix = QStringLiteral("PASSED: ");
const QString FailedPrefix = QStringLiteral("FAILED: ");
const QString WarningPrefix = QStringLiteral("WARNING: ");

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
        line = (result ? PassedPrefix : FailedPrefix) + m_currentName + text;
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

QString VNTestMaster::maskPasswords(const QString& text)
{
    // The password runs to a blank, a ":" or the end of the text.
    static const QRegularExpression userRx(QStringLiteral("(SYS:USER:[^:\\s]*:)[^:\\s]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression passRx(QStringLiteral("(SYS:PASS:)[^:\\s]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!text.contains(QLatin1String("SYS:"), Qt::CaseInsensitive))
        return text;
    QString masked = text;
    masked.replace(userRx, QStringLiteral("\\1****"));
    masked.replace(passRx, QStringLiteral("\\1****"));
    return masked;
}

QStringList VNTestMaster::results() const
{
    QMutexLocker lock(&m_lock);
    return m_results;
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
    for (const Registration& r : registered) {
        if (!selection.isEmpty() && !selection.contains(QString::fromLatin1(r.meta->className())))
            continue;
        QObject* test = create(r.meta, nullptr);
        QMutexLocker lock(&m_lock);
        m_testObjects << test;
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
        // and nothing keeps it (it is not among the registered tests).
        const std::unique_ptr<QObject> child(create(r.meta, test));
        if (child)
            runTest(child.get(), Parent);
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
    // no interface, and engineering mode.
    VNModel::VNAPIManager* api = VNModel::VNAPIManager::getInstance(nullptr, nullptr);
    const int level = api ? api->userLevel() : -1;
    VNModel::VNDataManager* unit = VNModel::VNDataManager::getInstance();
    const QString engMode = unit ? unit->getAttribute(VNModel::GUI_CFG_ENG_MODE) : QString();

    // The test objects are made in the runner's thread (the GUI thread).
    if (thread() == QThread::currentThread())
        registerTests();
    else
        QMetaObject::invokeMethod(this, "registerTests", Qt::BlockingQueuedConnection);

    // On simulated time the run moves the signal clock itself: every wait
    // of a test is then exactly that long on it.
    holdSignalClock(true);
    for (QObject* test : testObjects())
        runTest(test);
    holdSignalClock(false);

    writeResultsToTextFile(testReportFile);
    writeResultsToHtmlFile(testReportFile + QLatin1String(".html"));

    if (api && level >= 0)
        api->setUserLevel(level);
    if (unit && unit->getAttribute(VNModel::GUI_CFG_ENG_MODE) != engMode)
        unit->setAttribute(VNModel::GUI_CFG_ENG_MODE, engMode);

    VN_DEBUG(DBG_TESTS, "\n\n\n\n\n *** Finished VNTestMaster::runTests() *** \n\n\n\n\n");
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

QByteArray VNTestMaster::textReport(const QStringList& results, const QStringList& warnings,
                                    const QStringList& errors)
{
    qsizetype size = 64;
    for (const QStringList* list : {&results, &warnings, &errors})
        for (const QString& line : *list)
            size += line.size() + 1;
    QString text;
    text.reserve(size);
    text += QStringLiteral("Test report calvane version ") + versionNumber + QLatin1Char('\n');
    for (const QString& line : results)
        text.append(line).append(QLatin1Char('\n'));
    text += QStringLiteral("\nWarnings: ") + QString::number(warnings.size()) + QLatin1Char('\n');
    for (const QString& line : warnings)
        text.append(line).append(QLatin1Char('\n'));
    text += QStringLiteral("\nErrors: ") + QString::number(errors.size()) + QLatin1Char('\n');
    for (const QString& line : errors)
        text.append(line).append(QLatin1Char('\n'));
    return VNUTFCodec::toBytes(text);
}

bool VNTestMaster::writeResultsToTextFile(const QString& file)
{
    QFile::remove(file);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = textReport(results(), warnings(), errors());
    return out.write(bytes) == bytes.size();
}

namespace {

// Appends text as it stands in the HTML page: mark-up characters escaped,
// characters XML cannot carry replaced by U+FFFD. Runs of plain characters
// are copied whole.
void appendHtml(QString* out, QStringView text)
{
    const qsizetype n = text.size();
    qsizetype plain = 0;  // start of the run not yet copied
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        const bool ordinary = (u >= 0x20 && u < 0xD800 && u != '&' && u != '<' && u != '>' && u != '"')
                              || (u >= 0xE000 && u <= 0xFFFD) || u == '\t' || u == '\n';
        if (ordinary)
            continue;
        if (i > plain)
            out->append(text.mid(plain, i - plain));
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out->append(text.mid(i, 2));
            ++i;
        } else {
            switch (u) {
            case '&': out->append(QLatin1String("&amp;")); break;
            case '<': out->append(QLatin1String("&lt;")); break;
            case '>': out->append(QLatin1String("&gt;")); break;
            case '"': out->append(QLatin1String("&quot;")); break;
            case '\r': out->append(QLatin1String("&#13;")); break;
            default: out->append(QChar(0xFFFD)); break;
            }
        }
        plain = i + 1;
    }
    if (n > plain)
        out->append(text.mid(plain, n - plain));
}

void appendTable(QString* html, const QStringList& lines, const QString& onlyLabel)
{
    if (lines.isEmpty())
        return;
    static const QString passed = QStringLiteral("<td style=\"color:green\"> PASSED: </td>");
    static const QString failed = QStringLiteral("<td style=\"color:red\"> FAILED: </td>");
    *html += QLatin1String("<table border=\"1\">\n<tr><th scope=\"col\"><b>Result</b></th>"
                           "<th scope=\"col\"><b>Info</b></th></tr>");
    for (const QString& line : lines) {
        const QString* label = &passed;
        QLatin1String drop("PASSED:");
        if (!onlyLabel.isEmpty()) {
            label = &onlyLabel;
            drop = QLatin1String("WARNING:");
        } else if (line.startsWith(QLatin1String("FAILED"))) {
            label = &failed;
            drop = QLatin1String("FAILED:");
        }
        // The cell holds the line less every occurrence of the label's word.
        QString info = line;
        info.remove(drop);
        html->append(QLatin1String("\n<tr>")).append(*label).append(QLatin1String("<td >"));
        appendHtml(html, info);
        html->append(QLatin1String("</td></tr>"));
    }
    *html += QLatin1String("</table>\n");
}

} // namespace

QString VNTestMaster::htmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    appendHtml(&out, text);
    return out;
}

QByteArray VNTestMaster::htmlReport(const QStringList& results, const QStringList& warnings,
                                    const QStringList& errors)
{
    qsizetype size = 1024;
    for (const QStringList* list : {&results, &warnings, &errors})
        for (const QString& line : *list)
            size += line.size() + 64;
    QString html;
    html.reserve(size);
    html += QStringLiteral(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
        "<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
        "<title>Test Results</title>\n"
        "</head>\n"
        "<body>\n");
    html += QLatin1String("<br/><br/><p>Test report calvane version ") + htmlText(versionNumber)
            + QLatin1String("</p>");
    appendTable(&html, results, QString());
    html += QLatin1String("<br/><br/><p>Warnings:  ") + QString::number(warnings.size()) + QLatin1String("</p>");
    appendTable(&html, warnings, QStringLiteral("<td style=\"color:orange\"> WARNING: </td>"));
    html += QLatin1String("<br/><br/><p>Errors:  ") + QString::number(errors.size()) + QLatin1String("</p>");
    appendTable(&html, errors, QString());
    html += QLatin1String("</body>\n</html>\n\n");
    return html.toUtf8();
}

void VNTestMaster::writeResultsToHtmlFile(const QString& file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    out.write(htmlReport(results(), warnings(), errors()));
}
