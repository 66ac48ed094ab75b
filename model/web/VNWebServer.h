// The configuration web server: pages for the software version, the system
// date and time (shown, and set through a form), the Ethernet settings of
// "calvane.cfg" (shown and changed through a form) and the boards found on
// the daughter-board bus, with the plain files of "./webserver" beside them.
// The program does not start it; VNModel::VNWebServerThrd does when asked.
//
// Pages and form targets:
//   GET  /swversion.html   /ethernet.html   /date_time.html
//        /edtdatetime.html /table.html
//   POST /post_ethernet    /post_datetime
//
// There is no log-in, so the forms set only what any remote client may
// (the clock, the Ethernet settings), and every posted value is checked
// before anything changes: "dhcp" "on" or "off" in any case (stored "ON" or
// "OFF"), address octets of 1 to 3 digits up to 255 (an address whose four
// boxes are all empty stays as it was), an address a host can have under
// the mask, a valid mask, a port from 1 to 65535, fields of at most 16
// bytes. The Ethernet form is taken whole: one refused field saves nothing,
// and the page names it. Values shown on the pages are HTML-escaped.
//
// Settings go to the local unit's attribute set, which the unit saves (in
// its own thread), when the program has a local unit; otherwise
// "calvane.cfg" is rewritten through a temporary file. The Ethernet form's
// values are saved at once; when that fails (a missing "calvane.cfg" stores
// nothing, a read-only one cannot be written) the page says "Nothing was
// saved" and why.
#pragma once

#include "VNHttpServer.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class VNWebServer : public QObject
{
    Q_OBJECT

public:
    explicit VNWebServer(QObject* parent = nullptr) : QObject(parent) {}

    // The document root and its index file.
    static const QString DOCUMENT_ROOT;  // "./webserver"
    static const QString INDEX_FILE;     // "index.html"
    // The configuration file the pages read and write.
    static const QString CONFIG_FILE;    // "calvane.cfg"

    // Starts serving on the address and port: 0 on success, -1 when the
    // server cannot be made or cannot listen.
    static int initWebService(quint16 port = 80, const QHostAddress& address = QHostAddress::AnyIPv4);
    static void stopWebService();
    // The port served (the one chosen when 0 was asked for); 0 when stopped.
    static quint16 servedPort();
    // The connections the server holds now; 0 when stopped.
    static int servedConnections();

    // Pages and form targets.
    static int swversion_htm(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);
    static int ethernet_htm(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);
    static int date_time_htm(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);
    static int edit_datetime_htm(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);
    static int table_htm(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);
    static int postEthernet(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);
    static int postDateTime(const VNModel::VNHttpRequest& request, VNModel::VNHttpOutput& output);

    // The value of a key of "calvane.cfg" (the first line of the key and
    // "=", letter case ignored); "cfg file not found" without the file,
    // empty without the key.
    static QString readConfig(const QString& key);
    // Sets the key (see above).
    static void writeConfig(const QString& key, const QString& value);
    // Sets the keys in one save: through the local unit's attributes when
    // there is one (a value it refuses, or a file it cannot write, leaves
    // them as they were), else in the file itself. False, with why, when
    // nothing was saved (no "calvane.cfg", a refused value, a failed write).
    static bool writeConfig(const QList<QPair<QString, QString>>& values, QString* why = nullptr);
    // Without a local unit: replaces the line of each key (as readConfig
    // finds it) or appends one, through a temporary file; false, with why,
    // when the file is missing or cannot be written.
    static bool writeConfigFile(const QString& path, const QString& key, const QString& value);
    static bool writeConfigFile(const QString& path, const QList<QPair<QString, QString>>& values,
                                QString* why = nullptr);
    // The first line of a file, empty when it cannot be read.
    static QString readFileLine(const QString& path);
    // "checked" for the radio button of the DHCP setting, empty for the other.
    static void get_dhcp_setting(QString& on, QString& off);
    // The port of "ethernet.port" when it is a valid port, else 7020.
    static int get_port_number(QString& port);
    static QString get_sw_version();
    static void get_date_time(QString* date, QString* time);
    static QString numberCombo(int selected, int last);
    static QString monthCombo(int selected);
    static void createDateTimeForm(VNModel::VNHttpOutput& output);
    // The four octets of an address key; empty boxes for a value that is
    // empty, "not set" or longer than 15 characters.
    static void getaddr(const QString& key, QString& o1, QString& o2, QString& o3, QString& o4);
    // With refused, the form with a note naming each field that kept the
    // last post from being saved.
    static void createEthernetForm(bool error, VNModel::VNHttpOutput& output, const QStringList& refused = {});
    static bool isNum(const QString& text);
    static QString getboarddata(const QString& directory, const QString& file);
    static QString output_rows();
    // The four octets joined with dots when each is valid; false otherwise.
    static bool joinAddr(const QByteArray& o1, const QByteArray& o2, const QByteArray& o3, const QByteArray& o4,
                         QString* address);

    // The checks of posted values.
    static bool isOctet(const QByteArray& text);
    static bool isPort(const QByteArray& text);
    // "ON" or "OFF" for a DHCP value, empty when it is neither.
    static QString dhcpValue(const QByteArray& text);
    // Longest posted field taken.
    static constexpr int MAX_FIELD = 16;
};

namespace VNModel {

// The thread that starts the web server and then waits until stop().
class VNWebServerThrd : public QThread
{
    Q_OBJECT

public:
    static VNWebServerThrd* getInstance();
    // Where to listen (before start): port 80 on every address by default.
    void setListenAddress(quint16 port, const QHostAddress& address);
    // Ends the wait and the service.
    void stop();
    // initWebService's result once started (1 before).
    int startResult() const { return m_result.load(); }

protected:
    void run() override;

private:
    VNWebServerThrd() = default;

    quint16 m_port = 80;
    QHostAddress m_address = QHostAddress::AnyIPv4;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_result{1};
};

} // namespace VNModel
