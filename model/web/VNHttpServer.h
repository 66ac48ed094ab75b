// A small HTTP server for the configuration pages, on libmicrohttpd: a table
// of URIs with their handlers (pages answer GET, form targets POST), posted
// form fields (URL-encoded or multipart), and the plain files of a document
// root with its index file. Requests are served by a small pool of the
// library's threads (small stacks, as a 32-bit board wants), never one
// thread per connection.
//
// Limits: at most MaxConnections connections at once and
// MaxConnectionsPerAddress from one address (others are closed at once); a
// connection idle for IdleSeconds, one whose request head is not whole
// within headTimeMs() (from its opening, or from the moment its last answer
// went out), whose body is not whole within bodyTimeMs() of its head, or
// whose head and body take requestTimeMs() together (however slowly their
// bytes come), is closed. An answer that is going out has no time limit
// but the idle time: a long download is not cut for its length. With every
// place taken, a new connection takes the place of the oldest request whose
// head or body is still coming, or, when there is none, of the slowest
// answer going out for 5 s at least (the fewest bytes per second taken by
// its reader), so slow clients cannot keep others out.
//
// Files: only regular files inside the document root are served, read from
// the file as they are sent (never copied whole into memory); a path with a
// ".." segment (it arrives decoded, so "%2e%2e" is one too) or a link that
// leads outside the root answers 404; a URL holding a control character (a
// NUL among them) answers 400. Request bodies over 64 KiB are refused
// (413); a form field posted twice answers 400.
//
// A handler fills the output with the page and returns 0; any other result
// answers 400 with the output text.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

struct MHD_Daemon;

namespace VNModel {

struct VNHttpServerAccess;

class VNHttpRequest
{
public:
    // The posted field of that name: false when it was not posted.
    bool field(const QByteArray& name, QByteArray* value) const;
    QByteArray method() const { return m_method; }
    QByteArray path() const { return m_path; }

private:
    friend class VNHttpServer;
    friend struct VNHttpServerAccess;
    QByteArray m_method;
    QByteArray m_path;
    QMap<QByteArray, QByteArray> m_fields;
    bool m_repeatedField = false;
};

class VNHttpOutput
{
public:
    void print(const QString& text) { m_body += text.toUtf8(); }
    const QByteArray& body() const { return m_body; }

private:
    QByteArray m_body;
};

class VNHttpServer
{
public:
    enum Method { Post = 1, Get = 2 };
    using Handler = std::function<int(const VNHttpRequest& request, VNHttpOutput& output)>;

    // Largest request body taken.
    static constexpr qint64 MAX_BODY = 65536;
    static constexpr unsigned MaxConnections = 32;
    static constexpr unsigned MaxConnectionsPerAddress = 8;
    static constexpr unsigned IdleSeconds = 30;
    static constexpr unsigned PoolThreads = 2;
    static constexpr size_t ThreadStackBytes = 128 * 1024;

    explicit VNHttpServer(const QString& documentRoot);
    ~VNHttpServer();
    VNHttpServer(const VNHttpServer&) = delete;
    VNHttpServer& operator=(const VNHttpServer&) = delete;

    void setIndexFile(const QString& name) { m_indexFile = name; }
    // False for an empty or relative URI or one already taken.
    bool addHandler(Method method, const QString& uri, const QString& contentType, Handler handler);
    // Listens on the IPv4 address and port (0: any free port); false when
    // it cannot.
    bool start(quint16 port, const QHostAddress& address = QHostAddress::AnyIPv4);
    void stop();
    bool isRunning() const { return m_daemon != nullptr; }
    // The port listened on (the one chosen for 0).
    quint16 port() const { return m_port; }
    // The connections held now (beyond the limits, others wait unaccepted
    // or are closed at once).
    int connections() const;
    // Longest a request's head and body may take together, in milliseconds
    // (60000); for every server, from its next check on.
    static void setRequestTimeMs(int ms);
    static int requestTimeMs();
    // Longest a request's head may take to come whole, in milliseconds
    // (10000); for every server, from its next check on.
    static void setHeadTimeMs(int ms);
    static int headTimeMs();
    // Longest a request's body may take to come whole after its head, in
    // milliseconds (10000); for every server, from its next check on.
    static void setBodyTimeMs(int ms);
    static int bodyTimeMs();

private:
    struct Route {
        Method method;
        QByteArray contentType;
        Handler handler;
    };
    struct Answer {
        unsigned int status;
        QByteArray contentType;
        QByteArray body;
        int fd = -1;          // a file sent from its descriptor in place of body
        qint64 fileSize = 0;
    };
    friend struct VNHttpServerAccess;
    Answer answer(VNHttpRequest& request) const;
    Answer fileAnswer(const QByteArray& path) const;

    QString m_root;
    QString m_indexFile;
    QMap<QByteArray, Route> m_routes;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    // Closes connections over their time limits.
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace VNModel
