// The configuration web server on 127.0.0.1 and a free port, asked with
// curl: the five pages and the files of "./webserver", paths that lead out
// of it, the Ethernet and date posts with their checks (values through the
// local unit into "calvane.cfg", clock commands recorded), a body too large,
// and the configuration file rewritten without a unit.
#include "testmain.h"

#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNHttpServer.h"
#include "VNFakeCardTree.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"
#include "VNSystemInterface.h"
#include "VNWebServer.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

using namespace VNModel;

namespace {

struct Reply {
    int code = 0;
    QByteArray body;
};

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file served to slow readers: larger than what the sockets' buffers
// hold on the way, so a cut connection loses part of it.
constexpr qint64 BigFileSize = 15 * 1024 * 1024;

// Fetches a path over a socket with a small receive buffer, taking at most
// bytesPerSecond, on a thread of its own (the event loop goes on meanwhile),
// from the loopback address given (127.0.0.1 by default).
class SlowReader
{
public:
    SlowReader(quint16 port, const QByteArray& path, qint64 bytesPerSecond, quint32 from = INADDR_LOOPBACK)
        : m_thread([this, port, path, bytesPerSecond, from] { run(port, path, bytesPerSecond, from); })
    {
    }
    ~SlowReader()
    {
        m_stop = true;
        m_thread.join();
    }
    bool finished() const { return m_finished.load(); }
    qint64 received() const { return m_received.load(); }
    // Once finished: the status, the announced length and the body taken.
    int code = 0;
    qint64 length = -1;
    qint64 body = 0;

private:
    void run(quint16 port, const QByteArray& path, qint64 bytesPerSecond, quint32 from)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 32 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval wait{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.constData(), size_t(request.size()), 0) == request.size()) {
            QByteArray head;
            qint64 headSize = -1;
            qint64 total = 0;
            char buffer[16384];
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 120000 && !m_stop.load()) {
                const qint64 allowed = bytesPerSecond * t.elapsed() / 1000 + qint64(sizeof buffer) - total;
                if (allowed <= 0) {
                    ::usleep(5000);
                    continue;
                }
                const ssize_t n = ::recv(fd, buffer, size_t(qMin<qint64>(allowed, sizeof buffer)), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    break;
                if (n < 0)
                    continue;
                total += n;
                m_received = total;
                if (headSize < 0) {
                    head.append(buffer, n);
                    const qsizetype end = head.indexOf("\r\n\r\n");
                    if (end >= 0) {
                        headSize = end + 4;
                        code = head.mid(9, 3).toInt();
                        for (const QByteArray& line : head.left(end).split('\n'))
                            if (line.toLower().startsWith("content-length:"))
                                length = line.mid(15).trimmed().toLongLong();
                    }
                }
            }
            body = headSize < 0 ? 0 : total - headSize;
        }
        ::close(fd);
        m_finished = true;
    }

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_received{0};
    std::thread m_thread;  // last: starts once the rest is there
};

// A folder this thread cannot write while it lives: its write bits are
// taken, and so is root's right to write regardless (from this thread
// only, which is the one that saves the unit's settings).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(path), m_permissions(QFile::permissions(path))
    {
        QFile::setPermissions(path, m_permissions & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                                     QFileDevice::WriteGroup | QFileDevice::WriteOther));
        if (::syscall(SYS_capget, &m_header, m_caps) != 0)
            return;
        __user_cap_data_struct less[2] = {m_caps[0], m_caps[1]};
        less[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_dropped = ::syscall(SYS_capset, &m_header, less) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_caps);
        QFile::setPermissions(m_path, m_permissions);
    }
    // Whether a file can be made there now.
    bool writable() const
    {
        QFile probe(QDir(m_path).filePath("probe"));
        const bool made = probe.open(QIODevice::WriteOnly);
        probe.remove();
        return made;
    }

private:
    QString m_path;
    QFileDevice::Permissions m_permissions;
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_caps[2]{};
    bool m_dropped = false;
};

} // namespace

class tst_WebServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pages_data();
    void pages();
    void pathsOutOfTheRoot_data();
    void pathsOutOfTheRoot();
    void ethernetPageValues_data();
    void ethernetPageValues();
    void ethernetPosts_data();
    void ethernetPosts();
    void datePosts_data();
    void datePosts();
    void bodyTooLarge();
    void badRequests();
    void connectionLimits();
    void slowHeadsMakeRoom();
    void slowBodiesMakeRoom();
    void slowRequestEnds_data();
    void slowRequestEnds();
    void slowReaderGetsWholeFile();
    void downloadSurvivesNewcomers();
    void slowDownloadsGiveWay();
    void largeFileToManyClients();
    void nothingSavedOnAReadOnlyConfig();
    void configFileWithoutUnit_data();
    void configFileWithoutUnit();
    void stopEndsTheService();

private:
    // curl with the arguments, the event loop running meanwhile (the unit
    // saves settings in the main thread).
    Reply curl(const QString& path, const QStringList& arguments = {});
    void setDefaults();

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<VNFakeCardTree> m_tree;
    std::unique_ptr<VNHalManager> m_previousHal;
    quint16 m_port = 0;
    QMutex m_commandsLock;
    QList<QStringList> m_commands;
    // The program whose commands fail ("" for none, "*" for all).
    QString m_commandsFail;
};

Reply tst_WebServer::curl(const QString& path, const QStringList& arguments)
{
    QProcess process;
    process.start("curl", QStringList{"-s", "--path-as-is", "-w", "\n%{http_code}", "--max-time", "10"} + arguments +
                              QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)});
    if (!process.waitForStarted(5000))
        return {};
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000))
        return {};
    QByteArray out = process.readAllStandardOutput();
    const qsizetype cut = out.lastIndexOf('\n');
    return {out.mid(cut + 1).toInt(), out.left(cut)};
}

void tst_WebServer::setDefaults()
{
    VNDataManager* unit = VNDataManager::getInstance();
    unit->setAttribute(COMMS_ETHER_DHCP, G_OFF);
    unit->setAttribute(COMMS_ETHER_IP, "10.0.0.5");
    unit->setAttribute(COMMS_ETHER_SUBNET, "255.255.255.0");
    unit->setAttribute(COMMS_ETHER_GATEWAY, "10.0.0.1");
    unit->setAttribute(COMMS_ETHER_PORT, "7020");
    QVERIFY(unit->saveConfig());
}

void tst_WebServer::initTestCase()
{
    if (QStandardPaths::findExecutable("curl").isEmpty())
        QSKIP("no curl");
    // The unit's switch settings (DHCP) need the built-in state lists.
    VNSignalFactory::getInstance();
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QVERIFY(writeBytes("calvane.cfg", "dir.log=logs\n"));
    QVERIFY(writeBytes("webserver/index.html", "<html>the index</html>"));
    QVERIFY(writeBytes("webserver/sub/page.html", "<html>a page below</html>"));
    QVERIFY(writeBytes("webserver/VelnorBackgnd.png", QByteArray("\x89PNG\r\n\x1a\n", 8)));
    QVERIFY(writeBytes("webserver/big.bin", QByteArray(BigFileSize, 'z')));
    QVERIFY(writeBytes("secret.txt", "outside the root"));
    QVERIFY(QFile::link(m_dir.filePath("secret.txt"), m_dir.filePath("webserver/out.html")));
    QVERIFY(QFile::link(m_dir.filePath("webserver/sub/page.html"), m_dir.filePath("webserver/in.html")));
    VNDataManager::getInstance()->loadConfig();
    setDefaults();

    // The board table reads the tree of the HAL manager.
    m_tree = std::make_unique<VNFakeCardTree>();
    QVERIFY(m_tree->isValid());
    m_tree->addMotherBoard(0, VNFakeCardTree::Temperature);
    m_tree->addDaughterCard(2, VNFakeCardTree::Heater, {{"board_rev", "3"}, {"board_serial_num", "<b>77</b>"}});
    m_tree->addDaughterCard(4, VNFakeCardTree::Magnet);
    m_tree->addDaughterCard(8, VNFakeCardTree::DigitalIO);
    m_tree->setFile(m_tree->boardPath(9), "board_type", "4");
    QVERIFY(m_tree->writeHalConfig(m_dir.filePath("hal_cfg")));
    m_previousHal.reset(VNHalManager::replaceInstance(new VNHalManager(m_dir.filePath("hal_cfg"))));

    VNSystemInterface::setRunner([this](const QStringList& arguments) {
        QMutexLocker lock(&m_commandsLock);
        m_commands << arguments;
        return m_commandsFail != "*" && m_commandsFail != arguments.value(0);
    });

    m_port = vntest::freeTcpPort();
    VNWebServerThrd* thread = VNWebServerThrd::getInstance();
    thread->setListenAddress(m_port, QHostAddress::LocalHost);
    thread->start();
    QTRY_COMPARE(thread->startResult(), 0);
    QCOMPARE(VNWebServer::servedPort(), m_port);
}

void tst_WebServer::cleanupTestCase()
{
    VNWebServerThrd::getInstance()->stop();
    VNSystemInterface::setRunner(nullptr);
    if (m_previousHal)
        delete VNHalManager::replaceInstance(m_previousHal.release());
    if (!m_previousDir.isEmpty())
        QDir::setCurrent(m_previousDir);
}

void tst_WebServer::pages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("contains");
    QTest::newRow("software version") << "/swversion.html"
                                      << QStringList{"HTML 4.01 Transitional", "<h2>Software Version 2.4.00.002</h2>",
                                                     "VelnorBackgnd.png\" width=\"245\" height=\"45\"", "</html>"};
    QTest::newRow("ethernet") << "/ethernet.html"
                              << QStringList{"action=\"post_ethernet\"",
                                             "name=\"dhcp\" value=\"off\" checked>Off",
                                             "name=\"ipaddr1\" maxlength=\"3\" size=\"3\" value=\"10\"",
                                             "name=\"ipaddr4\" maxlength=\"3\" size=\"3\" value=\"5\"",
                                             "name=\"subnet3\" maxlength=\"3\" size=\"3\" value=\"255\"",
                                             "name=\"gateway4\" maxlength=\"3\" size=\"3\" value=\"1\"",
                                             "name=\"port\" maxlength=\"5\" size=\"5\" value=\"7020\"",
                                             "Reset Kestrix to activate changes"};
    QTest::newRow("date and time") << "/date_time.html"
                                   << QStringList{"System Date: " + QDate::currentDate().toString("ddd dd MMM yyyy"),
                                                  "System Time: "};
    QTest::newRow("date form") << "/edtdatetime.html"
                               << QStringList{"HTML 4.0 Transitional", "enctype=\"multipart/form-data\"",
                                              "<select id=\"day_combo\" name=\"DayOfMonth\">\n<option value=\"0\">0",
                                              "<option value=\"24\"", "<option value=\"12\"",
                                              ">December</option>", "name=\"year\" value=\"" +
                                                  QString::number(QDate::currentDate().year()),
                                              "selected=\"selected\"", "id=\"submit_btn\" name=\"submit_dt\" value=\"Set\""};
    QTest::newRow("board table")
        << "/table.html"
        << QStringList{"<caption><h3>Board Information</h3></caption>",
                       "<th> Slot Number </th><th> Board Type </th><th> Board Revision </th><th> Board Serial Number </th>",
                       "<tr><td>0</td><td>Temperature Sensor</td><td>1</td><td>1000</td></tr>\n"
                       "<tr><td>3</td><td>Heater</td><td>3</td><td>&lt;b&gt;77&lt;/b&gt;</td></tr>\n"
                       "<tr><td>9</td><td>Auxiliary</td><td>1</td><td>1009</td></tr>\n</table>"};
    QTest::newRow("index") << "/" << QStringList{"<html>the index</html>"};
    QTest::newRow("file below") << "/sub/page.html" << QStringList{"a page below"};
    QTest::newRow("link inside") << "/in.html" << QStringList{"a page below"};
}

void tst_WebServer::pages()
{
    QFETCH(QString, path);
    QFETCH(QStringList, contains);
    const Reply reply = curl(path);
    QCOMPARE(reply.code, 200);
    for (const QString& text : std::as_const(contains))
        QVERIFY2(reply.body.contains(text.toUtf8()), qPrintable(text + "\n---\n" + reply.body));
}

void tst_WebServer::pathsOutOfTheRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("dot dot") << "/../calvane.cfg";
    QTest::newRow("encoded dot dot") << "/%2e%2e/calvane.cfg";
    QTest::newRow("encoded slash") << "/..%2fcalvane.cfg";
    QTest::newRow("deeper") << "/sub/../../secret.txt";
    QTest::newRow("link out") << "/out.html";
    QTest::newRow("a directory") << "/sub";
    QTest::newRow("missing") << "/nothing.html";
}

void tst_WebServer::pathsOutOfTheRoot()
{
    QFETCH(QString, path);
    const Reply reply = curl(path);
    QCOMPARE(reply.code, 404);
    QVERIFY(!reply.body.contains("ethernet"));
    QVERIFY(!reply.body.contains("outside the root"));
}

void tst_WebServer::ethernetPageValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("contains");
    QTest::newRow("DHCP ON") << COMMS_ETHER_DHCP << "ON" << QStringList{"value=\"on\" checked>On", "value=\"off\" >Off"};
    QTest::newRow("DHCP 1") << COMMS_ETHER_DHCP << "1" << QStringList{"value=\"on\" >On", "value=\"off\" checked>Off"};
    QTest::newRow("address of 16 characters")
        << COMMS_ETHER_IP << "100.100.100.1000" << QStringList{"name=\"ipaddr1\" maxlength=\"3\" size=\"3\" value=\"\""};
    QTest::newRow("address not set")
        << COMMS_ETHER_IP << "Not Set" << QStringList{"name=\"ipaddr1\" maxlength=\"3\" size=\"3\" value=\"\""};
    QTest::newRow("markup in a value")
        << COMMS_ETHER_GATEWAY << "<i>.2.3.4" << QStringList{"name=\"gateway1\" maxlength=\"3\" size=\"3\" value=\"&lt;i&gt;\""};
    QTest::newRow("port not a number") << COMMS_ETHER_PORT << "x1" << QStringList{"name=\"port\" maxlength=\"5\" size=\"5\" value=\"7020\""};
}

void tst_WebServer::ethernetPageValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QStringList, contains);
    // Written as a file holds it (the unit would store its own form).
    setDefaults();
    QVERIFY(VNWebServer::writeConfigFile(VNWebServer::CONFIG_FILE, key, value));
    QCOMPARE(VNWebServer::readConfig(key), value);
    const Reply reply = curl("/ethernet.html");
    QCOMPARE(reply.code, 200);
    for (const QString& text : std::as_const(contains))
        QVERIFY2(reply.body.contains(text.toUtf8()), qPrintable(text + "\n---\n" + reply.body));
}

void tst_WebServer::ethernetPosts_data()
{
    QTest::addColumn<QByteArray>("fields");   // without the defaults' overrides
    QTest::addColumn<QStringList>("stored");  // dhcp, ip, subnet, gateway, port afterwards
    QTest::addColumn<QString>("refused");     // the field the page names as refused
    const QByteArray all = "dhcp=on&ipaddr1=1&ipaddr2=2&ipaddr3=3&ipaddr4=4&subnet1=255&subnet2=255&subnet3=0&"
                           "subnet4=0&gateway1=1&gateway2=2&gateway3=3&gateway4=254&port=7021&submit=Submit";
    const QStringList before{"OFF", "10.0.0.5", "255.255.255.0", "10.0.0.1", "7020"};
    const QStringList after{"ON", "1.2.3.4", "255.255.0.0", "1.2.3.254", "7021"};
    auto with = [&all](const QByteArray& from, const QByteArray& to) { return QByteArray(all).replace(from, to); };
    QTest::newRow("all valid") << all << after << QString();
    // The form is taken whole: one refused field saves none of the others.
    QTest::newRow("an empty box") << with("ipaddr4=4", "ipaddr4=") << before << "IP Address";
    QTest::newRow("octet 999") << with("subnet1=255", "subnet1=999") << before << "Subnet Mask";
    QTest::newRow("port abc") << with("port=7021", "port=abc") << before << "Port Number";
    QTest::newRow("port 65536") << with("port=7021", "port=65536") << before << "Port Number";
    QStringList highPort = after;
    highPort[4] = "65535";
    QTest::newRow("port 65535") << with("port=7021", "port=65535") << highPort << QString();
    QStringList dhcpOff = after;
    dhcpOff[0] = "OFF";
    QTest::newRow("dhcp OFF") << with("dhcp=on", "dhcp=OFF") << dhcpOff << QString();
    QTest::newRow("dhcp 1") << with("dhcp=on", "dhcp=1") << before << "DHCP";
    QTest::newRow("dhcp with a line break") << with("dhcp=on", "dhcp=on%0Ax") << before << "DHCP";
    QTest::newRow("field over 16 bytes") << with("port=7021", "port=00000000000000007022") << before << "Port Number";
    QByteArray missing = all;
    missing.replace("&port=7021", "");
    QTest::newRow("missing field") << missing << before << QString();
    // Leading zeros are decimal and stored as the plain number.
    QByteArray padded = with("ipaddr1=1&ipaddr2=2&ipaddr3=3&ipaddr4=4", "ipaddr1=192&ipaddr2=168&ipaddr3=001&ipaddr4=050");
    padded.replace("gateway1=1&gateway2=2&gateway3=3&", "gateway1=192&gateway2=168&gateway3=010&")
        .replace("port=7021", "port=00080");
    QTest::newRow("leading zeros") << padded << QStringList{"ON", "192.168.1.50", "255.255.0.0", "192.168.10.254", "80"}
                                   << QString();
    const QByteArray mask = "subnet1=255&subnet2=255&subnet3=0&subnet4=0";
    QTest::newRow("mask not leading ones") << with(mask, "subnet1=1&subnet2=2&subnet3=3&subnet4=4") << before
                                           << "Subnet Mask";
    QTest::newRow("mask of one address") << with(mask, "subnet1=255&subnet2=255&subnet3=255&subnet4=255") << before
                                         << "Subnet Mask";
    // Addresses no host can have.
    const QByteArray ip = "ipaddr1=1&ipaddr2=2&ipaddr3=3&ipaddr4=4";
    QTest::newRow("address 0.0.0.0") << with(ip, "ipaddr1=0&ipaddr2=0&ipaddr3=0&ipaddr4=0") << before << "IP Address";
    QTest::newRow("loopback") << with(ip, "ipaddr1=127&ipaddr2=0&ipaddr3=0&ipaddr4=1") << before << "IP Address";
    QTest::newRow("multicast") << with(ip, "ipaddr1=224&ipaddr2=0&ipaddr3=0&ipaddr4=1") << before << "IP Address";
    QTest::newRow("the subnet's broadcast")
        << with(ip, "ipaddr1=1&ipaddr2=2&ipaddr3=255&ipaddr4=255") << before << "IP Address";
    QTest::newRow("the subnet's own") << with(ip, "ipaddr1=1&ipaddr2=2&ipaddr3=0&ipaddr4=0") << before << "IP Address";
    // Four empty boxes leave that address as it was; the rest is saved.
    const QByteArray gateway = "gateway1=1&gateway2=2&gateway3=3&gateway4=254";
    QStringList kept = after;
    kept[1] = "10.0.0.5";
    kept[3] = "10.0.3.254";
    QTest::newRow("address left empty")
        << with(ip + "&" + mask + "&" + gateway,
                "ipaddr1=&ipaddr2=&ipaddr3=&ipaddr4=&" + mask + "&gateway1=10&gateway2=0&gateway3=3&gateway4=254")
        << kept << QString();
    // The gateway: an address a host can have inside the subnet of the
    // instrument's address (as posted), not that address; 0.0.0.0 for none.
    QTest::newRow("gateway multicast") << with(gateway, "gateway1=224&gateway2=0&gateway3=0&gateway4=1") << before
                                       << "Gateway";
    QTest::newRow("gateway outside the subnet")
        << with(gateway, "gateway1=1&gateway2=3&gateway3=3&gateway4=254") << before << "Gateway";
    QTest::newRow("gateway the subnet's broadcast")
        << with(gateway, "gateway1=1&gateway2=2&gateway3=255&gateway4=255") << before << "Gateway";
    QTest::newRow("gateway the instrument's own")
        << with(gateway, "gateway1=1&gateway2=2&gateway3=3&gateway4=4") << before << "Gateway";
    QStringList none = after;
    none[3] = "0.0.0.0";
    QTest::newRow("no gateway") << with(gateway, "gateway1=0&gateway2=0&gateway3=0&gateway4=0") << none << QString();
}

void tst_WebServer::ethernetPosts()
{
    QFETCH(QByteArray, fields);
    QFETCH(QStringList, stored);
    QFETCH(QString, refused);
    setDefaults();
    const Reply reply = curl("/post_ethernet", {"--data-binary", QString::fromLatin1(fields)});
    QCOMPARE(reply.code, 200);
    const QStringList keys{COMMS_ETHER_DHCP, COMMS_ETHER_IP, COMMS_ETHER_SUBNET, COMMS_ETHER_GATEWAY, COMMS_ETHER_PORT};
    QStringList values;
    for (const QString& key : keys)
        values << VNWebServer::readConfig(key);
    QCOMPARE(values, stored);
    QCOMPARE(VNDataManager::getInstance()->getAttribute(COMMS_ETHER_PORT), stored.at(4));
    if (!fields.contains("port=")) {
        QVERIFY2(reply.body.contains("<body>\nError\n"), reply.body.constData());
        return;
    }
    QVERIFY(reply.body.contains(("name=\"port\" maxlength=\"5\" size=\"5\" value=\"" + stored.at(4) + "\"").toUtf8()));
    const qsizetype note = reply.body.indexOf("Nothing was saved:");
    QCOMPARE(note >= 0, !refused.isEmpty());
    if (note >= 0)
        QVERIFY2(reply.body.indexOf(("<br>\n" + refused).toUtf8(), note) > note, reply.body.constData());
}

void tst_WebServer::datePosts_data()
{
    QTest::addColumn<QStringList>("fields");     // name=value, in curl's form syntax
    QTest::addColumn<QString>("clock");          // the date argument set, empty for none
    const QStringList valid{"DayOfMonth=24", "Month=12", "year=2026", "hour=13", "minute=5"};
    QTest::newRow("valid") << valid << "122413052026.00";
    QStringList lineEnds = valid;
    lineEnds[3] = "hour=1\r\n3";
    QTest::newRow("line breaks removed") << lineEnds << "122413052026.00";
    QStringList day0 = valid;
    day0[0] = "DayOfMonth=0";
    QTest::newRow("day 0") << day0 << QString();
    QStringList hour24 = valid;
    hour24[3] = "hour=24";
    QTest::newRow("hour 24") << hour24 << QString();
    QStringList february = valid;
    february[0] = "DayOfMonth=30";
    february[1] = "Month=2";
    QTest::newRow("30 February") << february << QString();
    QStringList sign = valid;
    sign[4] = "minute=+5";
    QTest::newRow("a sign") << sign << QString();
    QStringList missing = valid;
    missing.removeLast();
    QTest::newRow("missing field") << missing << "missing";
    // Years the board's clock cannot hold are refused; a clock command
    // that fails is reported as failed.
    QStringList early = valid;
    early[2] = "year=1969";
    QTest::newRow("year 1969") << early << "refused";
    QStringList late = valid;
    late[2] = "year=2038";
    QTest::newRow("year 2038") << late << "refused";
    QTest::newRow("command fails") << valid << "fails";
    // The date was set, only the board's clock refused it: the page says so.
    QTest::newRow("board clock fails") << valid << "hwclock fails";
}

void tst_WebServer::datePosts()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, clock);
    {
        QMutexLocker lock(&m_commandsLock);
        m_commands.clear();
    }
    QStringList arguments;
    for (const QString& field : std::as_const(fields))
        arguments << "--form-string" << field;
    m_commandsFail = clock == "fails" ? "*" : clock == "hwclock fails" ? "hwclock" : "";
    const Reply reply = curl("/post_datetime", arguments);
    m_commandsFail.clear();
    QMutexLocker lock(&m_commandsLock);
    if (clock == "refused" || clock == "fails") {
        // Each failure named for what it is.
        QCOMPARE(reply.code, 400);
        QVERIFY(!reply.body.contains("name=\"datetime\""));
        QCOMPARE(m_commands.size(), clock == "fails" ? 1 : 0);
        if (clock == "refused") {
            QVERIFY2(reply.body.contains("The clock could not be set to that date (years 1970 to 2037)"),
                     reply.body.constData());
        } else {
            QVERIFY2(reply.body.contains("The system clock could not be set: the date command failed"),
                     reply.body.constData());
            QVERIFY(!reply.body.contains("1970"));
        }
    } else if (clock == "hwclock fails") {
        QCOMPARE(reply.code, 400);
        QVERIFY2(reply.body.contains("The system clock was set, but the board's clock could not be set"),
                 reply.body.constData());
        QVERIFY(!reply.body.contains("1970"));
        QCOMPARE(m_commands.size(), 2);
    } else if (clock == "missing") {
        QCOMPARE(reply.code, 400);
        QCOMPARE(reply.body, QByteArray("error reading submitted information"));
        QVERIFY(m_commands.isEmpty());
    } else if (clock.isEmpty()) {
        QCOMPARE(reply.code, 200);
        QVERIFY(reply.body.contains("<title>Your Page Title</title>"));
        QVERIFY(reply.body.contains("content=\"0;url=/updatedatetimemsg.html\""));
        QVERIFY(m_commands.isEmpty());
    } else {
        QCOMPARE(reply.code, 200);
        QVERIFY(reply.body.contains("name=\"datetime\""));
        QCOMPARE(m_commands, (QList<QStringList>{{"date", clock}, {"hwclock", "-f", "/dev/rtc0", "-w"}}));
    }
}

void tst_WebServer::bodyTooLarge()
{
    setDefaults();
    const QByteArray body = "dhcp=on&port=7021&pad=" + QByteArray(70000, 'x');
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(body);
    file.flush();
    const Reply reply = curl("/post_ethernet", {"--data-binary", "@" + file.fileName()});
    QCOMPARE(reply.code, 413);
    QCOMPARE(VNWebServer::readConfig(COMMS_ETHER_PORT), QString("7020"));
}

void tst_WebServer::badRequests()
{
    // A NUL in the URL would cut the name short: refused, not served.
    Reply reply = curl("/index.html%00.png");
    QCOMPARE(reply.code, 400);
    QVERIFY(!reply.body.contains("the index"));
    // A field posted twice is refused and nothing is stored (joined, it
    // would have stored 7021 here).
    setDefaults();
    const QByteArray twice = "dhcp=on&ipaddr1=1&ipaddr2=2&ipaddr3=3&ipaddr4=4&subnet1=255&subnet2=255&subnet3=0&"
                             "subnet4=0&gateway1=1&gateway2=2&gateway3=3&gateway4=254&port=70&port=21&submit=Submit";
    reply = curl("/post_ethernet", {"--data-binary", QString::fromLatin1(twice)});
    QCOMPARE(reply.code, 400);
    QCOMPARE(VNWebServer::readConfig(COMMS_ETHER_PORT), QString("7020"));
    QCOMPARE(VNWebServer::readConfig(COMMS_ETHER_IP), QString("10.0.0.5"));
}

namespace {

// Connections that each begin a request (by default its head) and never
// finish it, from one local address.
struct Flood {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    Flood(const QString& from, int count, quint16 port,
          const QByteArray& start = "GET /index.html HTTP/1.1\r\nHost: x\r\n")
    {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(QHostAddress(from));
            socket->connectToHost(QHostAddress::LocalHost, port);
            socket->write(start);
            sockets.push_back(std::move(socket));
        }
    }
    int held() const
    {
        int n = 0;
        for (const auto& s : sockets)
            n += s->state() == QAbstractSocket::ConnectedState;
        return n;
    }
};

qint64 statusKiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

void tst_WebServer::connectionLimits()
{
    // One address holds at most its share; everyone else is still served.
    Flood one("127.0.0.2", 12, m_port);
    QTRY_COMPARE_WITH_TIMEOUT(one.held(), int(VNHttpServer::MaxConnectionsPerAddress), 10000);
    const Reply reply = curl("/index.html");
    QCOMPARE(reply.code, 200);
    QCOMPARE(reply.body, QByteArray("<html>the index</html>"));
    // Many addresses together: the server holds at most the overall limit
    // (a newcomer takes the place of the oldest unfinished head), never one
    // thread or buffer per connection beyond it.
    std::vector<std::unique_ptr<Flood>> many;
    for (int a = 3; a <= 6; ++a)
        many.push_back(std::make_unique<Flood>(QStringLiteral("127.0.0.%1").arg(a), 8, m_port));
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), int(VNHttpServer::MaxConnections), 10000);
    QTest::qWait(300);
    QCOMPARE(VNWebServer::servedConnections(), int(VNHttpServer::MaxConnections));
}

void tst_WebServer::slowHeadsMakeRoom()
{
    // Five addresses with eight half-sent request heads each want more
    // places than the server has; a client that sends its request whole
    // still gets in, in place of the oldest unfinished head, long before
    // any time limit.
    std::vector<std::unique_ptr<Flood>> heads;
    for (int a = 2; a <= 6; ++a)
        heads.push_back(std::make_unique<Flood>(QStringLiteral("127.0.%1.9").arg(a), 8, m_port));
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), int(VNHttpServer::MaxConnections), 30000);
    const Reply reply = curl("/index.html");
    QCOMPARE(reply.code, 200);
    QCOMPARE(reply.body, QByteArray("<html>the index</html>"));
}

void tst_WebServer::slowBodiesMakeRoom()
{
    // Four addresses with eight posts each, whose heads came whole and
    // whose bodies trickle in, take every place; a client that sends its
    // request whole still gets in, in place of the oldest of them, long
    // before the body's time limit.
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), 0, 40000);
    const QByteArray post = "POST /post_ethernet HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\ndhcp=";
    std::vector<std::unique_ptr<Flood>> bodies;
    for (int a = 2; a <= 5; ++a)
        bodies.push_back(std::make_unique<Flood>(QStringLiteral("127.0.%1.8").arg(a), 8, m_port, post));
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), int(VNHttpServer::MaxConnections), 30000);
    const Reply reply = curl("/index.html");
    QCOMPARE(reply.code, 200);
    QCOMPARE(reply.body, QByteArray("<html>the index</html>"));
}

void tst_WebServer::slowRequestEnds_data()
{
    QTest::addColumn<QByteArray>("start");     // sent at once; then one byte at a time
    QTest::addColumn<QString>("limit");        // the limit made short: head, body or request
    const QByteArray post = "POST /post_ethernet HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 60000\r\n\r\ndhcp=";
    // A head that never ends: cut by the head's own limit.
    QTest::newRow("slow head") << QByteArray("GET /index.html HTTP/1.1\r\nX-Slow: ") << "head";
    // A whole head and a body that trickles in: cut by the body's limit,
    // and by the request's when that is shorter.
    QTest::newRow("slow body") << post << "body";
    QTest::newRow("slow request") << post << "request";
}

void tst_WebServer::slowRequestEnds()
{
    QFETCH(QByteArray, start);
    QFETCH(QString, limit);
    // One byte now and then keeps a connection from ever being idle; the
    // head's, the body's or the request's time limit still ends it.
    if (limit == "head")
        VNHttpServer::setHeadTimeMs(1500);
    else if (limit == "body")
        VNHttpServer::setBodyTimeMs(1500);
    else
        VNHttpServer::setRequestTimeMs(1500);
    auto restore = qScopeGuard([] {
        VNHttpServer::setRequestTimeMs(60000);
        VNHttpServer::setHeadTimeMs(10000);
        VNHttpServer::setBodyTimeMs(10000);
    });
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(slow.waitForConnected(3000));
    slow.write(start);
    QElapsedTimer t;
    t.start();
    while (slow.state() == QAbstractSocket::ConnectedState && t.elapsed() < 20000) {
        slow.write("a");
        QTest::qWait(200);
    }
    QCOMPARE(slow.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(slow.readAll().isEmpty());
}

void tst_WebServer::slowReaderGetsWholeFile()
{
    // The next request's head gets its time only once this answer has gone
    // out: a download that takes longer than the head's limit (made short
    // here) comes whole.
    VNHttpServer::setHeadTimeMs(1500);
    auto restore = qScopeGuard([] { VNHttpServer::setHeadTimeMs(10000); });
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), 0, 40000);
    SlowReader reader(m_port, "/big.bin", 3 * 1024 * 1024);
    QVERIFY(QTest::qWaitFor([&] { return reader.finished(); }, 150000));
    QCOMPARE(reader.code, 200);
    QCOMPARE(reader.length, BigFileSize);
    QCOMPARE(reader.body, BigFileSize);
}

void tst_WebServer::downloadSurvivesNewcomers()
{
    // While a large file goes out, newcomers' half-sent heads take every
    // other place and more: they give way to each other, never to the
    // connection whose answer is going out.
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), 0, 40000);
    SlowReader reader(m_port, "/big.bin", 5 * 1024 * 1024);
    QTRY_VERIFY_WITH_TIMEOUT(reader.received() > 0, 10000);
    std::vector<std::unique_ptr<Flood>> heads;
    for (int a = 2; a <= 5; ++a)
        heads.push_back(std::make_unique<Flood>(QStringLiteral("127.0.%1.7").arg(a), 8, m_port));
    QVERIFY(QTest::qWaitFor([&] { return reader.finished(); }, 150000));
    QCOMPARE(reader.code, 200);
    QCOMPARE(reader.body, BigFileSize);
}

void tst_WebServer::slowDownloadsGiveWay()
{
    // Thirty-two downloads read at 2 kB/s (a slow link), from four other
    // addresses, hold every place with their answers going out: a newcomer
    // still gets in, in the place of the slowest of them, and is answered.
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), 0, 40000);
    std::vector<std::unique_ptr<SlowReader>> readers;
    for (quint32 a = 2; a <= 5; ++a)
        for (unsigned i = 0; i < VNHttpServer::MaxConnectionsPerAddress; ++i)
            readers.push_back(std::make_unique<SlowReader>(m_port, "/big.bin", 2048, (127u << 24) | a));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->received() > 0; }),
                             20000);
    QCOMPARE(VNWebServer::servedConnections(), int(VNHttpServer::MaxConnections));
    // Long enough for their rates to tell.
    QTest::qWait(6000);
    const Reply reply = curl("/index.html");
    QCOMPARE(reply.code, 200);
    QCOMPARE(reply.body, QByteArray("<html>the index</html>"));
}

void tst_WebServer::largeFileToManyClients()
{
    // Twenty clients fetch a 15 MB file at once: it is sent from the file,
    // not held in memory once or twice per request.
    constexpr int clients = 20;
    QFile reset("/proc/self/clear_refs");
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        QSKIP("the peak of the resident set cannot be reset here");
    reset.close();
    // Each client from an address of its own (one address gets a few
    // connections only).
    QTRY_COMPARE_WITH_TIMEOUT(VNWebServer::servedConnections(), 0, 40000);
    const qint64 before = statusKiB("VmRSS:");
    std::vector<std::unique_ptr<QProcess>> fetches;
    for (int i = 0; i < clients; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", "--max-time", "60",
                          "--interface", QStringLiteral("127.0.1.%1").arg(i + 1),
                          QStringLiteral("http://127.0.0.1:%1/big.bin").arg(m_port)});
        fetches.push_back(std::move(p));
    }
    for (auto& p : fetches) {
        QVERIFY(QTest::qWaitFor([&] { return p->state() == QProcess::NotRunning; }, 90000));
        QCOMPARE(p->readAllStandardOutput(), QByteArray("200 15728640"));
    }
    const qint64 peak = statusKiB("VmHWM:");
    QVERIFY(before > 0 && peak > 0);
    // 2 MiB per client at most; one copy of the file per client alone is 15.
    QVERIFY2(peak - before <= clients * 2 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(peak - before)));
}

void tst_WebServer::configFileWithoutUnit_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new key last") << QByteArray("a=1\nb=2\n") << "ethernet.port" << "7021"
                                  << QByteArray("a=1\nb=2\nethernet.port=7021\n");
    QTest::newRow("replaced in place") << QByteArray("a=1\nethernet.port=7021\nb=2\n") << "ethernet.port" << "80"
                                       << QByteArray("a=1\nethernet.port=80\nb=2\n");
    QTest::newRow("letter case of the key") << QByteArray("ETHERNET.PORT=7021\n") << "ethernet.port" << "81"
                                            << QByteArray("ethernet.port=81\n");
    QTest::newRow("a longer key is another key")
        << QByteArray("ethernet.portx=1\n") << "ethernet.port" << "82" << QByteArray("ethernet.portx=1\nethernet.port=82\n");
    QTest::newRow("empty file") << QByteArray() << "ethernet.dhcp" << "ON" << QByteArray("ethernet.dhcp=ON\n");
}

void tst_WebServer::configFileWithoutUnit()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    const QString path = m_dir.filePath("other.cfg");
    QVERIFY(writeBytes(path, before));
    QVERIFY(VNWebServer::writeConfigFile(path, key, value));
    QCOMPARE(readBytes(path), after);
    QVERIFY(!VNWebServer::writeConfigFile(m_dir.filePath("missing.cfg"), key, value));
    QVERIFY(!QFile::exists(m_dir.filePath("missing.cfg")));
}

void tst_WebServer::nothingSavedOnAReadOnlyConfig()
{
    // A valid form that cannot be saved says so, and why; the file and the
    // unit's settings stay as they were.
    setDefaults();
    const QByteArray before = readBytes(VNWebServer::CONFIG_FILE);
    const QByteArray form = "dhcp=on&ipaddr1=1&ipaddr2=2&ipaddr3=3&ipaddr4=4&subnet1=255&subnet2=255&subnet3=0&"
                            "subnet4=0&gateway1=1&gateway2=2&gateway3=3&gateway4=254&port=7021&submit=Submit";
    Reply reply;
    {
        ReadOnlyFolder folder(m_dir.path());
        if (folder.writable())
            QSKIP("this process can write a read-only folder here");
        reply = curl("/post_ethernet", {"--data-binary", QString::fromLatin1(form)});
    }
    QCOMPARE(reply.code, 200);
    QVERIFY2(reply.body.contains("Nothing was saved:<br>\ncalvane.cfg could not be written"), reply.body.constData());
    QCOMPARE(readBytes(VNWebServer::CONFIG_FILE), before);
    VNDataManager* unit = VNDataManager::getInstance();
    QCOMPARE(unit->getAttribute(COMMS_ETHER_IP), QString("10.0.0.5"));
    QCOMPARE(unit->getAttribute(COMMS_ETHER_DHCP), QString("OFF"));
    QCOMPARE(unit->getAttribute(COMMS_ETHER_PORT), QString("7020"));
    // Without the file nothing is saved either, and the page says so.
    QVERIFY(QFile::rename(VNWebServer::CONFIG_FILE, "moved.cfg"));
    reply = curl("/post_ethernet", {"--data-binary", QString::fromLatin1(form)});
    QVERIFY(QFile::rename("moved.cfg", VNWebServer::CONFIG_FILE));
    QVERIFY2(reply.body.contains("Nothing was saved:<br>\ncalvane.cfg not found"), reply.body.constData());
    QCOMPARE(unit->getAttribute(COMMS_ETHER_PORT), QString("7020"));
    // Writable again, the same form is saved whole.
    reply = curl("/post_ethernet", {"--data-binary", QString::fromLatin1(form)});
    QVERIFY(!reply.body.contains("Nothing was saved"));
    QCOMPARE(VNWebServer::readConfig(COMMS_ETHER_IP), QString("1.2.3.4"));
    QCOMPARE(VNWebServer::readConfig(COMMS_ETHER_PORT), QString("7021"));
}

void tst_WebServer::stopEndsTheService()
{
    VNWebServerThrd::getInstance()->stop();
    QCOMPARE(VNWebServer::servedPort(), quint16(0));
    QCOMPARE(curl("/swversion.html").code, 0);
    // And it starts again.
    VNWebServerThrd::getInstance()->start();
    QTRY_COMPARE(VNWebServerThrd::getInstance()->startResult(), 0);
    QCOMPARE(curl("/swversion.html").code, 200);
}

VN_TEST(tst_WebServer)
#include "tst_WebServer.moc"
