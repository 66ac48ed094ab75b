#include "VNScript.h"
#include "VNFileWrite.h"
#include "VNPatterns.h"
#include "VNAttributes.h"

#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNFile.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNProfileStructure.h"
#include "VNScriptItem.h"
#include "VNSignalFactory.h"
#include "VNSignalHal.h"
#include "VNTrendWindows.h"
#include "VNUTFCodec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <algorithm>

#include <functional>

namespace VNModel {

const QString VNScript::ms_unavailableNote = QStringLiteral(" (not available in this build)");

namespace {

// Text of a script line for a log line: control characters, characters
// that do not print and undecodable bytes escaped, at most 80 characters.
QString printable(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (out.size() >= 80) {
            out += QStringLiteral("...");
            break;
        }
        if (c.isPrint() && c != QChar::ReplacementCharacter)
            out += c;
        else if (c.unicode() < 0x100)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

const QString WAITING_FOR_SIGNAL = QStringLiteral("waiting for signal: ");

// Names of the trace types and legend layouts that a statement without
// prefix may start with; both make plot objects.
const QStringList TRACE_TYPES = {QStringLiteral("Invisible"), QStringLiteral("No Axis"),
                                 QStringLiteral("Locked Axis"), QStringLiteral("Overlayed Axis"),
                                 QStringLiteral("Full Axis")};
const QStringList LEGEND_LAYOUTS = {QStringLiteral("Bar"), QStringLiteral("Framed Value"),
                                    QStringLiteral("Button"), QStringLiteral("Framed Button"),
                                    QStringLiteral("Full Button")};

// Column of the first non-space character; -1 for a blank line.
int indentOf(const QString& line)
{
    for (int i = 0; i < line.size(); ++i) {
        if (!line.at(i).isSpace())
            return i;
    }
    return -1;
}

// "<" followed by at least one more character that is not "-".
bool isTagLine(const QString& line, int column)
{
    return column >= 0 && line.at(column) == QLatin1Char('<') && column + 1 < line.size()
           && line.at(column + 1) != QLatin1Char('-');
}

// The signal name a failed statement's remainder begins with, trimmed.
QString leadingName(const QString& remainder)
{
    static const QRegularExpression nameDecoder(
        QStringLiteral(R"((^[^\+\-\*\?\!\:\/><\&\|\=~\(\){}]+))"));
    const QRegularExpressionMatch m = nameDecoder.match(remainder);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

} // namespace

// Longest line, and longest statement with its continuation lines, that a
// script may hold: a file without line ends must not fill the memory.
constexpr int MaxLineBytes = 1 << 20;
constexpr int MaxStatementChars = 1 << 20;

// Whether a line after the header of log is one of its rows: it starts
// with the row start of the log, or, without one, with a number.
static bool isLogRow(const VNProfileStructure* log, const QString& line)
{
    const QString start = log->getLineStart();
    if (!start.isEmpty())
        return line.startsWith(start);
    const QString t = line.trimmed();
    if (t.isEmpty())
        return false;
    const QChar c = t.at(0);
    return c.isDigit() || ((c == QLatin1Char('-') || c == QLatin1Char('.')) && t.size() > 1 && t.at(1).isDigit());
}

// Lines of a device read in chunks: the text without its end-of-line
// characters ("\n" or "\r\n"), converted with the program's codec. A line
// longer than MaxLineBytes ends the reading (tooLong()).
class VNScript::LineReader
{
public:
    explicit LineReader(QIODevice* device) : m_device(device) {}

    bool tooLong() const { return m_tooLong; }

    bool next(QString& line)
    {
        if (m_tooLong)
            return false;
        for (;;) {
            const int nl = m_buffer.indexOf('\n', m_scan);
            if (nl >= 0) {
                int end = nl;
                if (end > m_start && m_buffer.at(end - 1) == '\r')
                    --end;
                line = VNUTFCodec::fromBytes(m_buffer.mid(m_start, end - m_start));
                m_start = nl + 1;
                m_scan = m_start;
                return true;
            }
            if (m_atEnd) {
                if (m_start >= m_buffer.size())
                    return false;
                line = VNUTFCodec::fromBytes(m_buffer.mid(m_start));
                m_start = m_scan = m_buffer.size();
                return true;
            }
            m_buffer.remove(0, m_start);
            m_start = 0;
            m_scan = m_buffer.size();
            if (m_buffer.size() > MaxLineBytes) {
                m_tooLong = true;
                m_buffer.clear();
                return false;
            }
            // Read into the buffer's own room: a read that makes an array
            // of the chunk's size each time costs more than a short script.
            const qsizetype held = m_buffer.size();
            m_buffer.resize(held + ChunkBytes);
            const qint64 got = m_device->read(m_buffer.data() + held, ChunkBytes);
            m_buffer.resize(held + std::max<qint64>(got, 0));
            if (got <= 0)
                m_atEnd = true;
        }
    }

private:
    static constexpr qsizetype ChunkBytes = 16 * 1024;
    QIODevice* m_device;
    QByteArray m_buffer;
    int m_start = 0;
    int m_scan = 0;
    bool m_atEnd = false;
    bool m_tooLong = false;
};

VNScript::VNScript(QObject* parent, const QString& fileName, bool flag)
    : VNCollection(parent), m_file(new VNFile(this)), m_flag(flag)
{
    if (!fileName.isEmpty())
        m_fileName = fileName;
}

VNScript::~VNScript()
{
    m_wait.store(false);
    while (m_busy.load())
        QThread::msleep(10);
}

void VNScript::setFilters(const QStringList* filters)
{
    m_filters = filters ? *filters : QStringList();
}

QStringList VNScript::getFilters() const
{
    return m_filters;
}

void VNScript::clear()
{
    // A load in progress owns the file and the busy mark; clearing during a
    // load only forgets the results gathered so far.
    if (!m_busy.load()) {
        m_file->close();
        m_fileName.clear();
    }
    setWindow(nullptr);
    m_widget = nullptr;
    m_errorReport.clear();
    m_fileVersion.clear();
    m_version.clear();
    m_hash.clear();
    m_filters.clear();
    m_created.clear();
    m_unavailable.clear();
    m_active = true;
    m_wait.store(false);
}

QString VNScript::errorFragment(const QString& statement, int position)
{
    return HTM_UNCODED + statement.left(position) + HTM_CLOSE + HTM_ERROR + statement.mid(position) + HTM_CLOSE
           + HTM_BRK;
}

QString VNScript::unavailableFragment(const QString& statement)
{
    return HTM_UNCODED + HTM_CLOSE + HTM_ERROR + statement + HTM_CLOSE + ms_unavailableNote + HTM_BRK;
}

int VNScript::unavailable(const QString& statement)
{
    m_lastUnavailable = true;
    VN_WARNING("Statement not available in this build: %s", VN_CSTR(statement));
    return -1;
}

void VNScript::addCreated(QObject* object)
{
    if (!object)
        return;
    for (const QPointer<QObject>& p : std::as_const(m_created)) {
        if (p == object)
            return;
    }
    m_created.append(QPointer<QObject>(object));
}

void VNScript::adoptCreatedInMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QThread* mainThread = app->thread();
    QThread* here = QThread::currentThread();
    if (mainThread == here)
        return;
    for (const QPointer<QObject>& p : std::as_const(m_created)) {
        if (p && !p->parent() && p->thread() == here)
            p->moveToThread(mainThread);
    }
}

bool VNScript::decodeTag(const QString& line, QStringList& sections)
{
    static const QRegularExpression tagDecoder(QStringLiteral(R"(^(?:\s*<)(/?)([^=/>]+)(\=?\s*)([^/>,]*))"));
    const QRegularExpressionMatch m = tagDecoder.match(line);
    if (!m.hasMatch())
        return false;
    const bool closing = !m.captured(1).isEmpty();
    const QString name = m.captured(2).trimmed();
    const QString value = m.captured(4);

    if (!value.isEmpty()) {
        if (name == QLatin1String("version"))
            m_version = value;
        else if (name == QLatin1String("file version"))
            m_fileVersion = value;
        else if (name == QLatin1String("hash"))
            m_hash = value;
        return true;
    }
    if (closing) {
        if (sections.isEmpty() || sections.last() != name)
            return false;
        sections.removeLast();
        m_active = true;
        for (const QString& s : std::as_const(sections)) {
            if (!m_filters.contains(s)) {
                m_active = false;
                break;
            }
        }
        return true;
    }
    const int end = m.capturedEnd(0);
    if (end < line.size() && line.at(end) == QLatin1Char('>')) {
        sections.append(name);
        if (m_active)
            m_active = m_filters.contains(name);
    }
    return true;
}

QList<QPointer<QObject>> VNScript::loadFile(QWidget* widget, const QString& fileName, bool noWait,
                                            const QString& prefix, VNGraph* window)
{
    // One load at a time: a second load while one runs (in another thread,
    // or from inside a statement) would read the same file device.
    bool idle = false;
    if (!m_busy.compare_exchange_strong(idle, true)) {
        if (!m_wait.load())
            VN_WARNING("Script busy, %s not loaded", VN_CSTR(fileName));
        return QList<QPointer<QObject>>();
    }
    if (m_file->isOpen())
        m_file->close();

    m_wait.store(!noWait);
    m_fileName = fileName;
    setWindow(window);
    m_widget = widget;
    if (window && !noWait)
        if (VNTrendWindows* windows = VNTrendWindows::get())
            windows->followStatus(this, window);
    if (widget && widget->metaObject()->indexOfSlot("newWidget(QWidget*)") >= 0)
        connect(this, SIGNAL(newWidget(QWidget*)), widget, SLOT(newWidget(QWidget*)), Qt::UniqueConnection);

    QStringList sections;
    m_active = true;
    const QString scriptName = window ? QString() : fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);

    m_file->setFileName(fileName);
    if (m_file->open(QIODevice::ReadOnly | QIODevice::Text)) {
        VN_DEBUG(DBG_GENERIC, "Loading File %s", VN_CSTR(fileName));
        LineReader reader(m_file);
        QPointer<QObject> last;
        // The last log structure read: a plot log holds its graph's lines
        // between the structure and its rows.
        QPointer<VNProfileStructure> log;
        int failures = 0;
        QString line;
        bool more = reader.next(line);
        bool going = true;
        while (more && going) {
            const int column = indentOf(line);
            if (column < 0) {
                more = reader.next(line);
                continue;
            }
            if (isTagLine(line, column)) {
                const QString tag = line.trimmed();
                more = reader.next(line);
                if (decodeTag(tag, sections)) {
                    failures = 0;
                } else if (failures < 6) {
                    VN_WARNING("Failed to create Script: %s (%s)", VN_CSTR(printable(tag.mid(1))),
                               VN_CSTR(fileName));
                    m_errorReport += errorFragment(tag, 1);
                    ++failures;
                } else {
                    going = false;
                }
                continue;
            }
            // A statement and the lines that continue it.
            QString text = line;
            more = reader.next(line);
            while (more) {
                const int c = indentOf(line);
                if (c < 0) {
                    more = reader.next(line);
                    break;
                }
                if (c <= column)
                    break;
                if (line.at(c) != QLatin1Char('\''))
                    text += line;
                if (text.size() > MaxStatementChars)
                    break;
                more = reader.next(line);
            }
            if (text.size() > MaxStatementChars) {
                VN_WARNING("Script %s: a statement is longer than %d characters; the load stops there",
                           VN_CSTR(fileName), MaxStatementChars);
                m_errorReport += errorFragment(text.left(40) + QStringLiteral("... (statement too long)"), 0);
                break;
            }
            text.replace(QLatin1String("__"), prefix);
            if (!m_active)
                continue;
            // After a log's structure and column lines (and, in a plot log,
            // the graph's lines) come its rows (a log file read as a
            // script): they are the log's data, read below, not statements.
            if (log && isLogRow(log, text))
                continue;
            going = runStatement(text.trimmed(), prefix, last, scriptName, failures);
            if (auto* made = qobject_cast<VNProfileStructure*>(last.data()); made && made->isLog())
                log = made;
        }
        if (reader.tooLong()) {
            VN_WARNING("Script %s: a line is longer than %d bytes; the load stops there", VN_CSTR(fileName),
                       MaxLineBytes);
            m_errorReport += errorFragment(QStringLiteral("(line too long)"), 0);
        }
        m_file->close();
    }

    // Logs written into this same file follow its script lines. A
    // structure that started logging as it was read logs to a file of its
    // own: pointed at this file it would write its samples into the script.
    for (const QPointer<QObject>& p : std::as_const(m_created)) {
        if (auto* structure = qobject_cast<VNProfileStructure*>(p.data())) {
            if (structure->isLog() && !structure->isLogging())
                structure->fromFile(m_fileName);
        }
    }

    adoptCreatedInMainThread();
    // A window this script made starts unchanged: its items came from the
    // file, not from the user.
    VNTrendWindows* windows = VNTrendWindows::get();
    for (const QPointer<QObject>& p : std::as_const(m_created)) {
        VNGraph* graph = windows ? windows->window(p.data()) : nullptr;
        if (!graph || windows->source(graph) != this)
            continue;
        QObject* object = p.data();
        const QPointer<QObject> made(object);
        QMetaObject::invokeMethod(
            object, [made, windows, graph] { if (made) windows->setModified(graph, false); },
            object->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::QueuedConnection);
    }
    m_wait.store(false);
    QList<QPointer<QObject>> created = m_created;
    m_busy.store(false);
    return created;
}

bool VNScript::runStatement(const QString& statement, const QString& prefix, QPointer<QObject>& last,
                            const QString& scriptName, int& failures)
{
    QObject* object = last.data();
    m_lastUnavailable = false;
    int result = create(statement, prefix, object, scriptName);
    last = object;

    auto succeed = [&] {
        // A comment only annotates the last object; it creates nothing.
        if (!statement.startsWith(QLatin1Char('\'')))
            addCreated(last.data());
        failures = 0;
        return true;
    };
    if (result >= 0)
        return succeed();

    if (m_lastUnavailable) {
        m_unavailable.append(statement);
        m_errorReport += unavailableFragment(statement);
        return true;
    }

    QString name = leadingName(statement.mid(-result));
    if (!name.isEmpty())
        emit reportStatus(true, WAITING_FOR_SIGNAL + name);
    // A program that ends stops the wait (the pool it runs in is waited for).
    while (m_wait.load() && !name.isEmpty() && !QCoreApplication::closingDown()) {
        QThread::msleep(100);
        if (!VNAbstractSignal::getSignal(name))
            continue;
        object = last.data();
        m_lastUnavailable = false;
        const int again = create(statement, prefix, object, scriptName);
        last = object;
        if (again >= 0) {
            emit reportStatus(false, WAITING_FOR_SIGNAL + name);
            return succeed();
        }
        emit reportStatus(false, WAITING_FOR_SIGNAL + name);
        // The signal it waited for is there and the statement still fails
        // at the same place: waiting longer cannot help.
        if (again == result || m_lastUnavailable) {
            result = again;
            break;
        }
        result = again;
        name = leadingName(statement.mid(-result));
        if (!name.isEmpty())
            emit reportStatus(true, WAITING_FOR_SIGNAL + name);
    }

    if (failures >= 6)
        return false;
    const QString remainder = statement.mid(-result);
    VN_WARNING("Failed to create Script: %s (%s)", VN_CSTR(printable(remainder)), VN_CSTR(m_fileName));
    m_errorReport += errorFragment(statement, -result);
    ++failures;
    return true;
}

VNGraph* VNScript::getCurrentWindow() const
{
    VNTrendWindows* windows = VNTrendWindows::get();
    QMutexLocker guard(&m_windowLock);
    return windows ? windows->window(m_window.data()) : nullptr;
}

void VNScript::setCurrentWindow(VNGraph* window)
{
    setWindow(window);
}

void VNScript::setWindow(VNGraph* window)
{
    VNTrendWindows* windows = VNTrendWindows::get();
    QWidget* widget = window && windows ? windows->widget(window) : nullptr;
    QMutexLocker guard(&m_windowLock);
    m_window = widget;
}

void VNScript::createGraph(QString source, int mode, QString description)
{
    // A program without trend windows reads no window lines (create()
    // reports them as not available).
    VNTrendWindows* windows = VNTrendWindows::get();
    if (mode < 1 || mode > 3 || !windows)
        return;
    VNGraph* window = getCurrentWindow();
    if (!window || mode == 3) {
        const bool hadWindow = window != nullptr;
        window = windows->make(source, this);
        // Windows of plot and numeric scripts open their signal selection
        // in that kind.
        const QString scriptName = QFileInfo(m_fileName).fileName();
        if (scriptName.contains(QLatin1String("Plot")))
            windows->setScriptMode(window, 1);
        else if (scriptName.contains(QLatin1String("Numeric")))
            windows->setScriptMode(window, 2);
        m_graphItem = windows->widget(window);
        // In the desktop build a window that no widget of the loader takes
        // goes to whoever listens to the factory (the desktop's main window).
        if (isPcVersion && !isSignalConnected(QMetaMethod::fromSignal(&VNScript::newWidget)))
            emit VNSignalFactory::getInstance()->newWidget(windows->widget(window));
        else
            emit newWidget(windows->widget(window));
        if (!hadWindow) {
            setWindow(window);
            if (m_wait.load())
                windows->followStatus(this, window);
        }
    }
    if (mode == 3) {
        const int position = windows->describe(window, description, m_graphPosition);
        m_graphPosition = position;
        if (position < 0) {
            if (getCurrentWindow() == window)
                setWindow(nullptr);
            delete windows->widget(window);
            m_graphItem = nullptr;
            return;
        }
        m_graphItem = windows->widget(window);
        return;
    }
    int position = 0;
    QObject* item = nullptr;
    // A line that does not read leaves the window as it was: a trace's
    // legend with a size of its own turns off the window's sizing of buttons
    // before the trace finds that it plots no signal.
    const bool autoSizeButtons = windows->autoSizeButtons(window);
    if (mode == 1)
        item = windows->addTrace(window, description, &position);
    else
        item = windows->addLegend(window, description, &position);
    m_graphPosition = position;
    if (position < 0) {
        delete item;
        windows->setAutoSizeButtons(window, autoSizeButtons);
        m_graphItem = nullptr;
        return;
    }
    m_graphItem = item;
}

namespace {

// A script file named in a window line: a name under the working directory.
// Absolute names, ".." and links that lead out of it give an empty text.
QString scriptUnderWorkingDirectory(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('~')))
        return QString();
    if (name.split(QRegularExpression(QStringLiteral(R"([/\\])"))).contains(QStringLiteral("..")))
        return QString();
    const QString base = QDir::current().canonicalPath();
    const QFileInfo info(QDir::current().filePath(name));
    if (base.isEmpty() || !info.isFile())
        return QString();
    const QString file = info.canonicalFilePath();
    return file.startsWith(base + QLatin1Char('/')) ? file : QString();
}

// A trend window a statement works on, forgotten when the window goes.
class HeldWindow
{
public:
    HeldWindow(VNTrendWindows* windows, VNGraph* window)
        : m_window(window), m_object(window ? windows->widget(window) : nullptr)
    {
    }
    VNGraph* data() const { return m_object ? m_window : nullptr; }
    QObject* object() const { return m_object.data(); }
    explicit operator bool() const { return !m_object.isNull(); }

private:
    VNGraph* m_window;
    QPointer<QObject> m_object;
};

// Runs call in the application's thread, waiting for it from another.
void runInGuiThread(const std::function<void()>& call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        call();
    else
        QMetaObject::invokeMethod(application, call, Qt::BlockingQueuedConnection);
}

} // namespace

int VNScript::create(const QString& statement, const QString& prefix, QObject*& object, const QString& scriptName)
{
    MutexTryLocker lock(&m_mutex, this, MutexTryLocker::DefaultTimeout);

    if (statement.isEmpty())
        return 0;
    if (statement.startsWith(QLatin1Char('<')) && !statement.startsWith(QLatin1String("<-")))
        return statement.size();
    if (statement.startsWith(QLatin1Char('\''))) {
        if (auto* item = dynamic_cast<VNScriptItem*>(object))
            item->setItemDescription(statement);
        return statement.size();
    }
    VN_DEBUG(DBG_GENERIC, "Creating script: %s", VN_CSTR(statement));

    static const QRegularExpression identifierDecoder(
        QStringLiteral(R"(^(?:\s*)(<-|\\|[\+#$~\\/]?)([^\(\&\[@\{:\=\-<]+))"));
    const QRegularExpressionMatch id = identifierDecoder.match(statement);
    if (!id.hasMatch())
        return -1;
    const QString marker = id.captured(1);
    const QString written = id.captured(2).trimmed();
    QString name = written;
    if (name.startsWith(QLatin1Char('.')))
        name = prefix + name;
    const int idEnd = id.capturedEnd(0);

    // A "Window" statement: re-describes the current window or makes a new
    // one (after "=" a plot mode, or a script file loaded into it).
    auto createWindow = [&]() -> int {
        VNTrendWindows* windows = VNTrendWindows::get();
        if (!windows)
            return unavailable(statement);
        QString target = scriptName;
        int profile = -1;
        int nameAt = -1;
        const int eq = int(statement.indexOf(QLatin1Char('='), idEnd));
        if (eq >= 0) {
            const QString after = statement.mid(eq + 1).trimmed();
            if (!after.isEmpty()) {
                profile = windows->plotProfile(after);
                if (profile < 0) {
                    target = after;
                    nameAt = int(statement.indexOf(after, eq + 1));
                }
            }
        }
        const bool file = profile < 0 && nameAt >= 0;
        QString path;
        if (file) {
            path = scriptUnderWorkingDirectory(target);
            if (path.isEmpty())
                return -nameAt;
        }

        HeldWindow window(windows, getCurrentWindow());
        int position = idEnd;
        if (!file && window) {
            // A window this script made takes the new description; a graph it
            // was handed keeps its own geometry and colours.
            const int at = windows->source(window.data()) == this ? idEnd : 0;
            VNGraph* current = window.data();
            runInGuiThread([&] { position = windows->describe(current, statement, at); });
            if (!window)
                return -idEnd;
            object = window.object();
        } else {
            m_graphItem = nullptr;
            m_graphPosition = idEnd;
            runInGuiThread([&] { createGraph(target, 3, statement); });
            position = m_graphPosition;
            window = HeldWindow(windows, windows->window(m_graphItem.data()));
            object = window.object();
            if (position < 0 || !window)
                return position < 0 ? position : -idEnd;
            addCreated(window.object());
            setWindow(window.data());
            if (file) {
                VNScript nested(nullptr, path);
                nested.setFilters(m_filters.isEmpty() ? nullptr : &m_filters);
                nested.loadFile(nullptr, path, true, prefix, window.data());
                for (const QPointer<QObject>& created : nested.getCreated())
                    addCreated(created.data());
                m_errorReport += nested.getErrorReport();
                m_unavailable += nested.getUnavailable();
                if (!window)
                    return -idEnd;
                setWindow(window.data());
                VNGraph* shown = window.data();
                runInGuiThread([windows, shown] { windows->show(shown); });
                return position;
            }
        }
        if (profile > 0 && window) {
            VNGraph* current = window.data();
            runInGuiThread([windows, current, profile] { windows->setPlotMode(current, profile); });
        }
        setWindow(window.data());
        return position;
    };

    // Plot windows and their legend areas.
    if (name == QLatin1String("Window"))
        return createWindow();
    if (name == QLatin1String("Legends")) {
        VNTrendWindows* windows = VNTrendWindows::get();
        HeldWindow window(windows, windows ? getCurrentWindow() : nullptr);
        if (!window)
            return 0;
        int position = 0;
        VNGraph* current = window.data();
        runInGuiThread([&] { position = windows->describe(current, statement, 0); });
        return window ? position : -1;
    }

    // A signal NAME defined anew or redefined.
    static const QRegularExpression definitionMark(QStringLiteral(R"([\(\{<@=])"));
    auto defineSignal = [&](QObject* parent) -> int {
        int position = 0;
        // The signal's own reader takes a leading "%" (a value-only line) as
        // no part of the name, where the identifier above keeps it: "%W<...>"
        // names W, and must redefine it rather than make a second signal of
        // that name, which would take the name from the first.
        const QString signalName = name.startsWith(QLatin1Char('%')) ? name.mid(1).trimmed() : name;
        VNAbstractSignal* signal = VNAbstractSignal::getSignal(signalName);
        if (signal) {
            position = signal->Implement(statement, 0, nullptr);
        } else if (statement.contains(definitionMark)) {
            signal = new VNAbstractSignal(parent, name, statement, &position);
            if (position < 0) {
                // A line that does not read makes no signal.
                delete signal;
                object = nullptr;
                return position;
            }
        } else {
            return -1;
        }
        object = signal;
        if (signal->isNotSequence())
            signal->Continue();
        return position;
    };

    if (marker.isEmpty()) {
        const bool trace = TRACE_TYPES.contains(name);
        if (trace || LEGEND_LAYOUTS.contains(name)) {
            // Widgets are made in the GUI thread; a load in another thread
            // waits for it.
            if (!VNTrendWindows::get())
                return unavailable(statement);
            const int mode = trace ? 1 : 2;
            m_graphItem = nullptr;
            m_graphPosition = idEnd;
            runInGuiThread([&] { createGraph(scriptName, mode, statement); });
            object = m_graphItem.data();
            return m_graphPosition;
        }

        static const QRegularExpression structureDecoder(QStringLiteral(R"(\((structure|log))"));
        const QRegularExpressionMatch s = structureDecoder.match(statement, idEnd);
        if (s.hasMatch()) {
            int position = 0;
            VNProfileStructure* structure = VNProfileStructure::getStructure(name);
            if (!structure || s.captured(1) == QLatin1String("log")) {
                structure = new VNProfileStructure(nullptr, statement, &position);
                if (position < 0) {
                    delete structure;
                    object = nullptr;
                    return position;
                }
            }
            object = structure;
            return position;
        }
        if (statement.indexOf(QLatin1String("(interface)"), idEnd) >= 0)
            return unavailable(statement);
        // Signals of a plot window become its children once windows exist.
        return defineSignal(nullptr);
    }
    if (marker == QLatin1String("~"))
        return defineSignal(nullptr);

    if (marker == QLatin1String("$")) {
        VNSignalHal* hal = VNSignalHal::getHal(written);
        object = hal;
        return hal ? int(statement.size()) : -1;
    }

    if (marker == QLatin1String("+")) {
        if (VNFormat::getInstance(statement))
            return statement.size();
        static const QRegularExpression targetDecoder(QStringLiteral(R"(([^@\(=]*)(@?)([^\(=]*))"));
        const QRegularExpressionMatch t = matchAt(targetDecoder, statement, idEnd);
        if (!t.hasMatch())
            return -1;
        QObject* target = object;
        QString targetName = t.captured(3).trimmed();
        if (!targetName.isEmpty()) {
            if (targetName.startsWith(QLatin1Char('.')))
                targetName = prefix + targetName;
            target = VNProfileStructure::getStructure(targetName);
            if (!target)
                target = VNAbstractSignal::getSignal(targetName);
        }
        if (auto* signal = qobject_cast<VNAbstractSignal*>(target))
            return signal->addCondition(statement, QString(), QString(), QString());
        if (auto* structure = qobject_cast<VNProfileStructure*>(target))
            return structure->addColumn(statement, 0);
        return -1;
    }

    if (marker == QLatin1String("\\")) {
        int position = idEnd;
        if (position < statement.size() && statement.at(position) == QLatin1Char('@')) {
            static const QRegularExpression delimiter(QStringLiteral("[-=:]"));
            int end = statement.indexOf(delimiter, position + 1);
            if (end < 0)
                end = statement.size();
            object = VNAbstractSignal::getSignal(statement.mid(position + 1, end - position - 1).trimmed());
            position = end;
        }
        if (auto* signal = qobject_cast<VNAbstractSignal*>(object))
            return signal->makeInverse(statement.mid(position));
        return position;
    }

    if (marker == QLatin1String("/")) {
        if (auto* signal = qobject_cast<VNAbstractSignal*>(object))
            return signal->setSlewRate(statement.mid(idEnd), 0);
        return -1;
    }

    if (marker == QLatin1String("<-")) {
        int position = idEnd;
        if (position < statement.size() && statement.at(position) == QLatin1Char('@')) {
            object = VNAbstractSignal::getSignal(statement.mid(position + 1).trimmed());
            if (!object)
                return -(position + 1);
            position = statement.size();
        }
        if (auto* signal = qobject_cast<VNAbstractSignal*>(object)) {
            // the signal of that name, else the attribute of that path
            VNValue* target = VNAbstractSignal::getSignal(name);
            if (!target)
                target = VNAttributes::getAttributeSignal(name);
            signal->setLink(target);
            return position;
        }
        return -1;
    }

    // "#" and anything else.
    return -1;
}

bool VNScript::validate(const QByteArray& extra, int, bool write)
{
    if (m_busy.load() || m_file->isOpen())
        return false;
    m_hash.clear();
    m_file->setFileName(m_fileName);
    if (m_fileName.isEmpty() || !m_file->open(QIODevice::ReadOnly | QIODevice::Text))
        return false;

    // The tags of the file must not change what a later load runs.
    const bool active = m_active;
    QStringList sections;
    QByteArray input;
    bool hashLine = false;
    LineReader reader(m_file);
    QString line;
    while (reader.next(line)) {
        const int column = indentOf(line);
        if (column < 0)
            continue;
        if (line.at(column) == QLatin1Char('<')) {
            decodeTag(line, sections);
            if (!hashLine && !m_hash.isEmpty()) {
                hashLine = true;
                continue;
            }
        }
        input += VNUTFCodec::toBytes(line);
    }
    m_file->close();
    m_active = active;
    if (reader.tooLong())
        return false;
    input += extra;
    const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex();

    if (write && !hashLine) {
        m_hash = QString::fromLatin1(digest);
        QFile in(m_fileName);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        const QByteArray previous = in.readAll();
        in.close();
        // The file is replaced only once the new text is complete.
        return replaceFileContent(m_fileName, QByteArrayLiteral("<hash = ") + digest + QByteArrayLiteral(">\n") + previous);
    }
    if (!hashLine)
        return true;
    return VNUTFCodec::toBytes(m_hash) == digest;
}

} // namespace VNModel
