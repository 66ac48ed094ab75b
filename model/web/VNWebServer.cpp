/*
 * Serves an instrument's status pages and two settings forms over HTTP and applies what the forms
 * post. Handlers registered at start fill the output they are given; a posted form is checked in
 * full before anything is stored. Configuration values go through the unit's own thread when a
 * local unit exists, otherwise straight into the file. The one server instance is shared by all
 * callers behind a mutex, and a waiting thread at the end of the file brackets its start and stop.
 */
#include "VNWebServer.h"

#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFileWrite.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNLocalUnit.h"
#include "VNSettingCheck.h"
#include "VNSystemInterface.h"
#include "VNUTFCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>

#include <atomic>
#include <ctime>
#include <memory>

using VNModel::VNHttpOutput;
using VNModel::VNHttpRequest;
using VNModel::VNHttpServer;

// All three are relative: the root and the configuration file are looked up from the process's
// working directory, so starting the program elsewhere changes which files are served and edited.
const QString VNWebServer::DOCUMENT_ROOT = QStringLiteral("./webserver");
const QString VNWebServer::INDEX_FILE = QStringLiteral("index.html");
const QString VNWebServer::CONFIG_FILE = QStringLiteral("calvane.cfg");

namespace {

// Returned by readConfig in place of a value when the file cannot be opened. The readers here all
// turn it into a default: it is no port, has no "on" in it, and at 18 characters is longer than
// any dotted address.
const QString CFG_NOT_FOUND = QStringLiteral("cfg file not found");
const QString DEFAULT_PORT = QStringLiteral("7020");
const QString DOCTYPE_401 =
    QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                   "\"http://www.w3.org/TR/html4/loose.dtd\">\n");
const QString DOCTYPE_40 = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n");
const QString HEAD_H2 = QStringLiteral(
    "<html>\n<head>\n<style type=\"text/css\">\nh2 {color: white; font-size: 10pt; letter-spacing: 0.5px; "
    "font-family: Tahoma;}\n</style>\n</head>\n");
// How long a form's setting may wait for the unit's thread.
constexpr int UNIT_WAIT_MS = 5000;

// Guards s_server. A null s_server means that no service is running, and the start, stop and query
// functions all rely on that.
QMutex s_serverMutex;
std::unique_ptr<VNHttpServer> s_server;

// Text from files, the clock or a posted form passes through here before it enters a page, so that
// characters such as < and & are shown and not read as markup.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The '=' belongs to the match, so key "port" finds "PORT=7020" but not "port2=1". A line with
// blanks before the key or before the '=' does not match.
bool keyLine(const QString& line, const QString& key)
{
    return line.startsWith(key + QLatin1Char('='), Qt::CaseInsensitive);
}

// A posted field: false when missing. Longer than MAX_FIELD bytes comes back
// empty, which no check accepts.
bool postedField(const VNHttpRequest& request, const char* name, QByteArray* value)
{
    if (!request.field(QByteArray(name), value))
        return false;
    // Emptying the value keeps "too long" apart from "missing": the function still returns true,
    // and the handler refuses the field by its content.
    if (value->size() > VNWebServer::MAX_FIELD)
        value->clear();
    return true;
}

// Accepts ASCII digits only, with a length in bytes from minimum to maximum, both included. The
// length limit also keeps a later toInt within range: five digits give at most 99999.
bool allDigits(const QByteArray& text, int minimum, int maximum)
{
    if (text.size() < minimum || text.size() > maximum)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

// ---- Service -----------------------------------------------------------------------------------

int VNWebServer::initWebService(quint16 port, const QHostAddress& address)
{
    QMutexLocker lock(&s_serverMutex);
    if (s_server)
        return -1;
    auto server = std::make_unique<VNHttpServer>(DOCUMENT_ROOT);
    server->setIndexFile(INDEX_FILE);
    const struct {
        VNHttpServer::Method method;
        const char* uri;
        VNHttpServer::Handler handler;
    } routes[] = {
        {VNHttpServer::Get, "/swversion.html", &VNWebServer::swversion_htm},
        {VNHttpServer::Get, "/ethernet.html", &VNWebServer::ethernet_htm},
        {VNHttpServer::Get, "/date_time.html", &VNWebServer::date_time_htm},
        {VNHttpServer::Get, "/edtdatetime.html", &VNWebServer::edit_datetime_htm},
        {VNHttpServer::Get, "/table.html", &VNWebServer::table_htm},
        {VNHttpServer::Post, "/post_ethernet", &VNWebServer::postEthernet},
        {VNHttpServer::Post, "/post_datetime", &VNWebServer::postDateTime},
    };
    // The routes are added before start(), so no request can arrive while a page still lacks its
    // handler.
    for (const auto& route : routes) {
        if (!server->addHandler(route.method, QLatin1String(route.uri), QStringLiteral("text/html"), route.handler))
            return -1;
    }
    if (!server->start(port, address))
        return -1;
    // Published only after a successful start; servedPort and servedConnections therefore never
    // see a server that is half set up.
    s_server = std::move(server);
    return 0;
}

void VNWebServer::stopWebService()
{
    std::unique_ptr<VNHttpServer> server;
    {
        QMutexLocker lock(&s_serverMutex);
        // The move leaves s_server null while the lock is held, so a second stop finds nothing to
        // do and the queries answer 0 from here on.
        server = std::move(s_server);
    }
    // Stopped outside the lock: a request may still be finishing.
    server.reset();
}

quint16 VNWebServer::servedPort()
{
    QMutexLocker lock(&s_serverMutex);
    return s_server ? s_server->port() : 0;
}

int VNWebServer::servedConnections()
{
    QMutexLocker lock(&s_serverMutex);
    return s_server ? s_server->connections() : 0;
}

// ---- Configuration file ------------------------------------------------------------------------

QString VNWebServer::readConfig(const QString& key)
{
    QFile file(CONFIG_FILE);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return CFG_NOT_FOUND;
    const QStringList lines = VNUTFCodec::fromBytes(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (keyLine(line, key))
            return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return QString();
}

// Reports nothing back; a caller that must know whether the value was stored uses the list form
// below.
void VNWebServer::writeConfig(const QString& key, const QString& value)
{
    writeConfig(QList<QPair<QString, QString>>{{key, value}});
}

// Stores all the values as one change and returns true only when they are saved. On failure the
// reason goes to why, which may be null. The caller may be blocked while the unit's thread does
// the work.
bool VNWebServer::writeConfig(const QList<QPair<QString, QString>>& values, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    // The file is never created here: without an existing one, the call fails before the unit is
    // touched.
    if (!QFile::exists(CONFIG_FILE))
        return fail(CONFIG_FILE + QStringLiteral(" not found"));
    // With no unit there is nobody else keeping these values, so the calling thread edits the file
    // itself.
    VNModel::VNDataManager* unit = VNModel::existingLocalUnit();
    if (!unit) {
        QString error;
        if (!writeConfigFile(CONFIG_FILE, values, &error))
            return fail(CONFIG_FILE + QStringLiteral(" could not be written: ") + error);
        return true;
    }
    // The unit keeps the file: the values go into its attributes and the
    // unit writes them all at once, in its thread. A value the unit refuses,
    // or a file it cannot write, leaves its attributes as they were.
    struct Job {
        std::atomic<int> state{0};  // 0 waiting, 1 taken by the unit, 2 given up
        QSemaphore done;
        QString fault;
    };
    auto job = std::make_shared<Job>();
    // Captures values and job by copy: the caller's list may be gone by the time the unit's thread
    // runs this.
    auto apply = [unit, values, job] {
        int waiting = 0;
        // Only one side can move state away from 0. If the caller has already set it to 2, the
        // exchange fails and the call ends without changing a setting that was reported as failed.
        if (!job->state.compare_exchange_strong(waiting, 1))
            return;
        QList<QPair<QString, QString>> before;
        // All old values are read before the first one is set, so restore() can bring back the
        // full set whichever value is refused. With three values and the second refused, the first
        // returns to its old text and the third is merely set to what it already was.
        for (const auto& value : values)
            before << qMakePair(value.first, unit->getAttribute(value.first));
        auto restore = [unit, &before] {
            for (const auto& value : std::as_const(before))
                unit->setAttribute(value.first, value.second);
        };
        for (const auto& value : values) {
            if (unit->setAttribute(value.first, value.second) < 0) {
                restore();
                // The fault is written before release() and read by the caller only after
                // acquiring, so the semaphore also orders the access to this string.
                job->fault = value.first + QStringLiteral(" refused by the unit");
                job->done.release();
                return;
            }
        }
        if (!unit->saveConfig()) {
            restore();
            job->fault = CONFIG_FILE + QStringLiteral(" could not be written");
        }
        job->done.release();
    };
    // In the unit's own thread the work is done directly. Queued, it could not start until this
    // function returned, and the wait below would hold up the very thread it waits for.
    if (QThread::currentThread() == unit->thread()) {
        apply();
    } else {
        QMetaObject::invokeMethod(unit, apply, Qt::QueuedConnection);
        // Three outcomes: finished within 5000 ms; not begun by then, so state goes from 0 to 2
        // and the queued call will do nothing; or begun, so state is 1 and the wait goes on
        // without a limit. Returning early in the last case would report a failure for values that
        // may still be saved.
        if (!job->done.tryAcquire(1, UNIT_WAIT_MS)) {
            // Given up only while the unit has not begun; once it has, its
            // result is waited for (a save ends).
            int waiting = 0;
            if (job->state.compare_exchange_strong(waiting, 2))
                return fail(QStringLiteral("the unit did not answer in time"));
            job->done.acquire();
        }
    }
    // An empty fault means success. Otherwise fail() passes the text on and its false becomes the
    // result.
    return job->fault.isEmpty() || fail(job->fault);
}

bool VNWebServer::writeConfigFile(const QString& path, const QString& key, const QString& value)
{
    return writeConfigFile(path, {{key, value}});
}

// Reads the whole file, changes or appends the given keys in memory, then replaces the content in
// one call. Other lines keep their order and text, comments included. A file that cannot be opened
// for reading is an error, so a missing file is not created.
bool VNWebServer::writeConfigFile(const QString& path, const QList<QPair<QString, QString>>& values, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(file.errorString());
    QStringList lines = VNUTFCodec::fromBytes(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    // A file ending in a newline splits into one empty piece too many: "a=1\nb=2\n" gives "a=1",
    // "b=2" and "". Without dropping it, a blank line would come before appended keys and each
    // save would add another, since the join below puts the final newline back.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (const auto& value : values) {
        const QString line = value.first + QLatin1Char('=') + value.second;
        bool replaced = false;
        for (QString& existing : lines) {
            // Only the first match is replaced, the same line that readConfig would return. The
            // new line takes the key's spelling from the caller, even where the old one differed
            // in case.
            if (keyLine(existing, value.first)) {
                existing = line;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            lines << line;
    }
    if (!VNModel::replaceFileContent(path, VNUTFCodec::toBytes(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'))))
        return fail(QStringLiteral("the file could not be written whole (disk full?)"));
    return true;
}

// Gives the first line without surrounding blanks, or an empty string if the file cannot be
// opened; callers cannot tell an empty file from a missing one.
QString VNWebServer::readFileLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return VNUTFCodec::fromBytes(file.readLine()).trimmed();
}

// ---- Values ------------------------------------------------------------------------------------

bool VNWebServer::isNum(const QString& text)
{
    // The upper limit is the text's own length, so any number of digits passes. The result says
    // nothing about whether the number fits an int.
    return !text.isEmpty() && allDigits(text.toLatin1(), 1, int(text.size()));
}

// Leading zeros are accepted, so "007" passes and stays as typed; "256" and "1000" fail, the first
// by value, the second by length.
bool VNWebServer::isOctet(const QByteArray& text)
{
    return allDigits(text, 1, 3) && text.toInt() <= 255;
}

bool VNWebServer::isPort(const QByteArray& text)
{
    return allDigits(text, 1, 5) && text.toInt() >= 1 && text.toInt() <= 65535;
}

// Turns the posted word, in any case, into the constant that is stored. Anything else gives an
// empty string, which postEthernet takes as a refusal.
QString VNWebServer::dhcpValue(const QByteArray& text)
{
    if (text.compare("on", Qt::CaseInsensitive) == 0)
        return G_ON;
    if (text.compare("off", Qt::CaseInsensitive) == 0)
        return G_OFF;
    return QString();
}

// Exactly one of the two comes back as "checked", ready to be put into its radio button. A missing
// key or file counts as off.
void VNWebServer::get_dhcp_setting(QString& on, QString& off)
{
    const bool dhcp = readConfig(VNModel::COMMS_ETHER_DHCP).contains(QLatin1String("on"), Qt::CaseInsensitive);
    on = dhcp ? QStringLiteral("checked") : QString();
    off = dhcp ? QString() : QStringLiteral("checked");
}

// A missing, unreadable or out of range entry falls back to the default, in the text and in the
// returned number alike, so the form always has a valid port to show.
int VNWebServer::get_port_number(QString& port)
{
    const QString value = readConfig(VNModel::COMMS_ETHER_PORT);
    if (isPort(value.toLatin1())) {
        port = value;
        return value.toInt();
    }
    port = DEFAULT_PORT;
    return DEFAULT_PORT.toInt();
}

QString VNWebServer::get_sw_version()
{
    return versionNumber;
}

// Either pointer may be null if only the other part is wanted. Both parts come from a single
// reading of the clock, so they cannot fall on different sides of midnight.
void VNWebServer::get_date_time(QString* date, QString* time)
{
    const std::time_t now = std::time(nullptr);
    std::tm local;
    // The reentrant form fills a local structure; plain localtime would share one static buffer
    // between threads.
    localtime_r(&now, &local);
    char buffer[128];
    if (date) {
        std::strftime(buffer, sizeof buffer, "%a %d %b %Y", &local);
        *date = QString::fromLocal8Bit(buffer);
    }
    if (time) {
        std::strftime(buffer, sizeof buffer, "%X", &local);
        *time = QString::fromLocal8Bit(buffer);
    }
}

void VNWebServer::getaddr(const QString& key, QString& o1, QString& o2, QString& o3, QString& o4)
{
    o1.clear();
    o2.clear();
    o3.clear();
    o4.clear();
    const QString value = readConfig(key);
    // Fifteen characters is the longest dotted address, as in 255.255.255.255. Anything longer,
    // and an address marked "not set", leaves all four boxes empty.
    if (value.isEmpty() || value.contains(QLatin1String("not set"), Qt::CaseInsensitive) || value.size() > 15)
        return;
    const QStringList parts = value.split(G_DOT);
    // value(i) gives an empty string past the end of the list, so an entry with fewer than four
    // parts fills the first boxes and leaves the rest blank.
    o1 = parts.value(0);
    o2 = parts.value(1);
    o3 = parts.value(2);
    o4 = parts.value(3);
}

// The address is written only when all four parts are octets; on false the caller's string is
// untouched. postEthernet relies on this to leave a refused group's address empty.
bool VNWebServer::joinAddr(const QByteArray& o1, const QByteArray& o2, const QByteArray& o3, const QByteArray& o4,
                           QString* address)
{
    if (!isOctet(o1) || !isOctet(o2) || !isOctet(o3) || !isOctet(o4))
        return false;
    *address = QString::fromLatin1(o1 + '.' + o2 + '.' + o3 + '.' + o4);
    return true;
}

QString VNWebServer::getboarddata(const QString& directory, const QString& file)
{
    return readFileLine(QDir(directory).filePath(file));
}

// Builds one table row for each of the slots 0 to 9 that holds a known board. A slot without a
// readable type file yields an empty type, which is not in the map, so empty and unknown slots are
// skipped alike.
QString VNWebServer::output_rows()
{
    static const QMap<QString, QString> names = {{QStringLiteral("1"), QStringLiteral("Temperature Sensor")},
                                                 {QStringLiteral("2"), QStringLiteral("Heater")},
                                                 {QStringLiteral("3"), QStringLiteral("Level Meter")},
                                                 {QStringLiteral("4"), QStringLiteral("Auxiliary")}};
    const VNModel::VNHalManager* hal = VNModel::VNHalManager::getInstance(HAL_CONFIG_FILE);
    const QDir master = hal->spiMasterDir();
    QString rows;
    for (int n = 0; n <= 9; ++n) {
        const QString dir = master.filePath(hal->spiPrefix() + QString::number(n));
        const QString type = getboarddata(dir, QStringLiteral("board_type"));
        if (!names.contains(type))
            continue;
        // The three texts go into one arg() call, which replaces their places in a single pass. In
        // separate calls, a "%4" inside a board's revision would be taken as a placeholder and
        // filled with the serial number.
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                    .arg(n)
                    .arg(names.value(type), escaped(getboarddata(dir, QStringLiteral("board_rev"))),
                         escaped(getboarddata(dir, QStringLiteral("board_serial_num"))));
    }
    return rows;
}

// ---- Pages -------------------------------------------------------------------------------------

int VNWebServer::swversion_htm(const VNHttpRequest&, VNHttpOutput& output)
{
    output.print(DOCTYPE_401 + HEAD_H2);
    output.print(QStringLiteral("<body>\n<div style=\"position: absolute; left: 0px; top: 0px;\">"
                                "<img src=\"VelnorBackgnd.png\" width=\"245\" height=\"45\" alt=\"\"></div>\n"
                                "<div style=\"position: absolute; left: 10px; top: 5px;\">"
                                "<h2>Software Version %1</h2></div>\n</body>\n</html>\n")
                     .arg(escaped(get_sw_version())));
    return 0;
}

int VNWebServer::date_time_htm(const VNHttpRequest&, VNHttpOutput& output)
{
    QString date, time;
    get_date_time(&date, &time);
    const QString style = QStringLiteral("style=\"font-family: Verdana; color: blue; font-size: 20px;\"");
    output.print(DOCTYPE_401 + HEAD_H2);
    output.print(QStringLiteral("<body>\n<p %1>System Date: %2</p>\n<p %1>System Time: %3</p>\n</body>\n</html>\n")
                     .arg(style, escaped(date), escaped(time)));
    return 0;
}

// Offers 0 to last, both included, so 59 gives 60 entries. If selected lies outside that range no
// option is marked and the browser chooses.
QString VNWebServer::numberCombo(int selected, int last)
{
    QString options;
    for (int n = 0; n <= last; ++n) {
        options += QStringLiteral("<option value=\"%1\"%2>%1</option>\n")
                       .arg(n)
                       .arg(n == selected ? QStringLiteral(" selected=\"selected\"") : QString());
    }
    return options;
}

// The option shows the month's name in the current locale but posts its number, so postDateTime
// can read the answer whatever the language.
QString VNWebServer::monthCombo(int selected)
{
    QString options;
    const QLocale locale;
    for (int m = 1; m <= 12; ++m) {
        options += QStringLiteral("<option value=\"%1\"%2>%3</option>\n")
                       .arg(m)
                       .arg(m == selected ? QStringLiteral(" selected=\"selected\"") : QString(),
                            escaped(locale.monthName(m, QLocale::LongFormat)));
    }
    return options;
}

// Fills the fields from the current clock. After a successful post the same form is sent again and
// so shows the time just set. The field names must stay equal to the list in postDateTime, which
// rejects the post if one is absent.
void VNWebServer::createDateTimeForm(VNHttpOutput& output)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString label = QStringLiteral("<td><b><font color=\"white\">%1</font></b><br>\n");
    output.print(DOCTYPE_40);
    output.print(QStringLiteral("<html>\n<head>\n<style type=\"text/css\">\nbody {background-color: #000080;}\n"
                                "</style>\n</head>\n<body>\n"
                                "<form id=\"date_time\" name=\"datetime\" action=\"post_datetime\" "
                                "accept-charset=\"UTF-8\" method=\"post\" target=\"_self\" "
                                "enctype=\"multipart/form-data\">\n<table>\n<tr>\n"));
    output.print(label.arg(QStringLiteral("Day")) + QStringLiteral("<select id=\"day_combo\" name=\"DayOfMonth\">\n") +
                 numberCombo(now.date().day(), 31) + QStringLiteral("</select></td>\n"));
    output.print(label.arg(QStringLiteral("Month")) + QStringLiteral("<select id=\"month_combo\" name=\"Month\">\n") +
                 monthCombo(now.date().month()) + QStringLiteral("</select></td>\n"));
    output.print(label.arg(QStringLiteral("Year")) +
                 QStringLiteral("<input type=\"text\" name=\"year\" value=\"%1\" maxlength=\"4\" size=\"3\"></td>\n")
                     .arg(now.date().year(), 4, 10, QLatin1Char('0')));
    output.print(label.arg(QStringLiteral("Hour")) + QStringLiteral("<select id=\"hour_combo\" name=\"hour\">\n") +
                 numberCombo(now.time().hour(), 24) + QStringLiteral("</select></td>\n"));
    output.print(label.arg(QStringLiteral("Minute")) + QStringLiteral("<select id=\"min_combo\" name=\"minute\">\n") +
                 numberCombo(now.time().minute(), 59) + QStringLiteral("</select></td>\n"));
    output.print(QStringLiteral("<td><input type=\"submit\" id=\"submit_btn\" name=\"submit_dt\" value=\"Set\"></td>\n"
                                "</tr>\n</table>\n</form>\n</body>\n</html>\n"));
}

int VNWebServer::edit_datetime_htm(const VNHttpRequest&, VNHttpOutput& output)
{
    createDateTimeForm(output);
    return 0;
}

// With error set, the page ends after one word and no form. Otherwise the boxes are filled from
// the configuration file and not from what was posted, so refused entries are named in the red
// lines but do not stay in the boxes.
void VNWebServer::createEthernetForm(bool error, VNHttpOutput& output, const QStringList& refused)
{
    output.print(DOCTYPE_401);
    output.print(QStringLiteral("<html>\n<head>\n<style type=\"text/css\">\nh3 {color: black; font-size: 10pt; "
                                "font-family: Tahoma;}\n</style>\n</head>\n<body>\n"));
    if (error) {
        output.print(QStringLiteral("Error\n</body>\n</html>\n"));
        return;
    }
    QString on, off, port;
    get_dhcp_setting(on, off);
    get_port_number(port);
    auto boxes = [](const QString& caption, const QString& name, const QString& key) {
        QString o[4];
        getaddr(key, o[0], o[1], o[2], o[3]);
        QString text = QStringLiteral("<h3>%1</h3>\n").arg(caption);
        // The number is part of the field name: "ipaddr" with i = 0 gives "ipaddr1". postEthernet
        // looks for these exact names. The dot follows the first three boxes only.
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("<input type=\"text\" name=\"%1%2\" maxlength=\"3\" size=\"3\" value=\"%3\">%4\n")
                        .arg(name)
                        .arg(i + 1)
                        .arg(escaped(o[i]), i < 3 ? QStringLiteral(".") : QString());
        return text;
    };
    if (!refused.isEmpty()) {
        output.print(QStringLiteral("<p><font color=\"red\">Nothing was saved:"));
        for (const QString& line : refused)
            output.print(QStringLiteral("<br>\n") + escaped(line));
        output.print(QStringLiteral("</font></p>\n"));
    }
    output.print(QStringLiteral("<form action=\"post_ethernet\" method=\"post\">\n<h3>DHCP:</h3>\n"
                                "<input type=\"radio\" name=\"dhcp\" value=\"on\" %1>On\n"
                                "<input type=\"radio\" name=\"dhcp\" value=\"off\" %2>Off\n")
                     .arg(on, off));
    output.print(boxes(QStringLiteral("IP Address:"), QStringLiteral("ipaddr"), VNModel::COMMS_ETHER_IP));
    output.print(boxes(QStringLiteral("Subnet Mask:"), QStringLiteral("subnet"), VNModel::COMMS_ETHER_SUBNET));
    output.print(boxes(QStringLiteral("Gateway:"), QStringLiteral("gateway"), VNModel::COMMS_ETHER_GATEWAY));
    output.print(QStringLiteral("<h3>Port Number:</h3>\n<input type=\"text\" name=\"port\" maxlength=\"5\" size=\"5\" "
                                "value=\"%1\">\n<br><br>\n<input type=\"submit\" name=\"submit\" value=\"Submit\">\n"
                                "<p><font color=\"red\">Reset Kestrix to activate changes</font></p>\n"
                                "</form>\n</body>\n</html>\n")
                     .arg(escaped(port)));
}

int VNWebServer::ethernet_htm(const VNHttpRequest&, VNHttpOutput& output)
{
    createEthernetForm(false, output);
    return 0;
}

int VNWebServer::table_htm(const VNHttpRequest&, VNHttpOutput& output)
{
    output.print(DOCTYPE_401);
    output.print(QStringLiteral("<html>\n<head>\n</head>\n<body>\n<table border=\"1\" cellpadding=\"4\">\n"
                                "<caption><h3>Board Information</h3></caption>\n"
                                "<tr><th> Slot Number </th><th> Board Type </th><th> Board Revision </th>"
                                "<th> Board Serial Number </th></tr>\n"));
    output.print(output_rows());
    output.print(QStringLiteral("</table>\n</body>\n</html>\n"));
    return 0;
}

// ---- Form targets ------------------------------------------------------------------------------

int VNWebServer::postEthernet(const VNHttpRequest& request, VNHttpOutput& output)
{
    // The order is fixed by the index arithmetic below: 0 is DHCP, 1 to 12 are three groups of
    // four octets, 13 is the port. A new field means changing the array size, the loop limit and
    // those indexes together.
    static const char* const names[] = {"dhcp",     "ipaddr1",  "ipaddr2",  "ipaddr3",  "ipaddr4",
                                        "subnet1",  "subnet2",  "subnet3",  "subnet4",  "gateway1",
                                        "gateway2", "gateway3", "gateway4", "port"};
    QByteArray values[14];
    for (int i = 0; i < 14; ++i) {
        // A field that is absent altogether means the post did not come from the whole form, so
        // the error page is sent. A field that is present but empty goes on to the checks.
        if (!postedField(request, names[i], &values[i])) {
            createEthernetForm(true, output);
            return 0;
        }
    }
    // The form is one setting: each field is checked first, and one refused
    // field saves nothing (the page names it), so the instrument never
    // starts with half of a new address.
    QStringList refused;
    const QString dhcp = dhcpValue(values[0]);
    if (dhcp.isEmpty())
        refused << QStringLiteral("DHCP: neither on nor off");
    static const char* const captions[] = {"IP Address", "Subnet Mask", "Gateway"};
    static const QString keys[] = {VNModel::COMMS_ETHER_IP, VNModel::COMMS_ETHER_SUBNET, VNModel::COMMS_ETHER_GATEWAY};
    QString addresses[3];  // empty: all four boxes empty, the setting stays
    bool posted[3];
    for (int g = 0; g < 3; ++g) {
        // Points at the group's first octet: g = 1 gives values[5], which is subnet1, and g = 2
        // gives values[9], gateway1.
        const QByteArray* o = values + 1 + 4 * g;
        // One filled box is enough to count as posted, so a partly filled address is refused by
        // joinAddr and not mistaken for "leave it as it is".
        posted[g] = !(o[0].isEmpty() && o[1].isEmpty() && o[2].isEmpty() && o[3].isEmpty());
        if (posted[g] && !joinAddr(o[0], o[1], o[2], o[3], &addresses[g]))
            refused << QLatin1String(captions[g]) + QStringLiteral(": not an address");
    }
    // Each address is checked against the others as they will be in force.
    const VNModel::VNSettingLookup inForce = [&](const QString& key) {
        for (int g = 0; g < 3; ++g)
            if (key == keys[g])
                return posted[g] ? addresses[g] : readConfig(key);
        return readConfig(key);
    };
    QString plain[3];
    // A mask posted together with an IP address gets an empty lookup. The pair is not left out by
    // that: the address, at g = 0, is checked with inForce, which already answers with the new
    // mask. Groups that failed to join are skipped, as they are in the refused list already.
    for (int g = 0; g < 3; ++g) {
        QString why;
        if (posted[g] && !addresses[g].isEmpty() &&
            !VNModel::isAcceptableSetting(keys[g], addresses[g], &plain[g], g == 1 && posted[0] ? VNModel::VNSettingLookup() : inForce, &why))
            refused << QLatin1String(captions[g]) + QStringLiteral(" ") + addresses[g] + QStringLiteral(": ") + why;
    }
    QString port;
    if (!VNModel::isAcceptableSetting(VNModel::COMMS_ETHER_PORT, QString::fromLatin1(values[13]), &port))
        refused << QStringLiteral("Port Number: not a port from 1 to 65535");
    if (refused.isEmpty()) {
        // One save: the form's values are in the file together or not at all.
        QList<QPair<QString, QString>> values{{VNModel::COMMS_ETHER_DHCP, dhcp}};
        for (int g = 0; g < 3; ++g)
            if (posted[g])
                values << qMakePair(keys[g], plain[g]);
        values << qMakePair(VNModel::COMMS_ETHER_PORT, port);
        QString why;
        // A failed save joins the same list as the refused fields, so the page reports it in the
        // same way and again says that nothing was saved.
        if (!writeConfig(values, &why))
            refused << why;
    }
    createEthernetForm(false, output, refused);
    return 0;
}

// Returns 0 when a page was produced, also for an unreadable date, and 1 when a field is missing
// or a clock could not be set. The steps run from harmless to lasting: read, check the range, set
// the system clock, then copy it to the board's clock.
int VNWebServer::postDateTime(const VNHttpRequest& request, VNHttpOutput& output)
{
    static const char* const names[] = {"DayOfMonth", "Month", "year", "hour", "minute"};
    QStringList parts;
    for (const char* name : names) {
        QByteArray value;
        if (!postedField(request, name, &value)) {
            output.print(QStringLiteral("error reading submitted information"));
            return 1;
        }
        // Line ends around a posted value are dropped first, since the digit check would otherwise
        // empty the field.
        value.replace('\r', QByteArray()).replace('\n', QByteArray());
        // Digits only: the date reader would take signs and blanks.
        if (!allDigits(value, 1, name == names[2] ? 4 : 2))
            value.clear();
        parts << QString::fromLatin1(value);
    }
    // The parts are joined in the order of names, for example "5.3.2024.14.7" for 5 March 2024,
    // 14:07. Digits alone are not enough: "31.2.2024.14.7" passes the field checks but is no valid
    // date.
    const QDateTime when = QDateTime::fromString(parts.join(QLatin1Char('.')), QStringLiteral("d.M.yyyy.H.m"));
    // contains(QString()) also matches fields emptied above. Such a post is answered with a page
    // that sends the browser on at once, and no clock is touched.
    if (!when.isValid() || parts.contains(QString())) {
        output.print(DOCTYPE_40);
        output.print(QStringLiteral("<html>\n<head>\n<title>Your Page Title</title>\n"
                                    "<meta http-equiv=\"REFRESH\" content=\"0;url=/updatedatetimemsg.html\">\n"
                                    "</head>\n<body>\n</body>\n</html>\n"));
        return 0;
    }
    // The clock holds 1970 to 2037 only; a date it refuses, or a set that
    // fails, is reported (each for what it is), never answered as done.
    VNModel::VNSystemInterface* system = VNModel::VNSystemInterface::getInstance();
    // Month, day, hour, minute, year, then seconds: the date above becomes "030514072024.00". The
    // seconds are always zero, as the form has no field for them.
    const QString argument = when.toString(QStringLiteral("MMddhhmmyyyy")) + QStringLiteral(".00");
    if (!VNModel::VNSystemInterface::isClockArgument(argument)) {
        output.print(QStringLiteral("The clock could not be set to that date (years %1 to %2)")
                         .arg(VNModel::VNSystemInterface::FirstClockYear)
                         .arg(VNModel::VNSystemInterface::LastClockYear));
        return 1;
    }
    if (!system->setSystemClock(argument)) {
        output.print(QStringLiteral("The system clock could not be set: the date command failed, "
                                    "the clock is unchanged"));
        return 1;
    }
    // The date itself was fine: only the copy into the board's clock failed,
    // and the next start will read the old date from it.
    if (!system->updateHWClock()) {
        output.print(QStringLiteral("The system clock was set, but the board's clock could not be set: "
                                    "the date is lost at the next start"));
        return 1;
    }
    createDateTimeForm(output);
    return 0;
}

// ---- Thread ------------------------------------------------------------------------------------

namespace VNModel {

// Created at the first call and kept until the process ends; later calls return the same object.
VNWebServerThrd* VNWebServerThrd::getInstance()
{
    static VNWebServerThrd* instance = new VNWebServerThrd;
    return instance;
}

// Has to be called before the thread is started, because run() reads both values once at its
// beginning. A later call takes effect only at the next start.
void VNWebServerThrd::setListenAddress(quint16 port, const QHostAddress& address)
{
    m_port = port;
    m_address = address;
}

// Keeps the result of the start in m_result and then polls every 50 ms, also when the start
// failed, so the thread ends only through stop(). Stopping a service that never started does
// nothing.
void VNWebServerThrd::run()
{
    m_stop = false;
    m_result = VNWebServer::initWebService(m_port, m_address);
    // The library serves meanwhile; this thread only waits for stop().
    while (!m_stop.load())
        QThread::msleep(50);
    VNWebServer::stopWebService();
}

// Blocks until run() has closed the service, so on return the port can be used again. It must be
// called from another thread, since a thread cannot wait for itself. m_result is set after the
// wait, when run() can no longer write to it.
void VNWebServerThrd::stop()
{
    m_stop = true;
    wait();
    m_result = 1;
}

} // namespace VNModel
