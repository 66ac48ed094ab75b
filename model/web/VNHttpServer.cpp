#include "VNHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace VNModel {

namespace {

const QByteArray NOT_FOUND_PAGE = QByteArrayLiteral("<html><body>Not Found</body></html>");
const QByteArray TOO_LARGE_PAGE = QByteArrayLiteral("<html><body>Request too large</body></html>");
const QByteArray NOT_ALLOWED_PAGE = QByteArrayLiteral("<html><body>Method not allowed</body></html>");
const QByteArray BAD_REQUEST_PAGE = QByteArrayLiteral("<html><body>Bad request</body></html>");
const QByteArray REPEATED_FIELD_PAGE = QByteArrayLiteral("<html><body>A form field was sent twice</body></html>");
// Static files larger than this are not served.
constexpr qint64 MAX_FILE = 16 * 1024 * 1024;

QByteArray contentTypeOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("css"))
        return "text/css";
    if (suffix == QLatin1String("js"))
        return "text/javascript";
    if (suffix == QLatin1String("txt"))
        return "text/plain";
    return "application/octet-stream";
}

// What one connection collects until its request is complete.
struct Pending {
    VNHttpRequest* request = nullptr;
    MHD_PostProcessor* post = nullptr;
    qint64 received = 0;
    bool tooLarge = false;
};

// Percent-decodes a URL in place, as the library would; a decoded NUL
// becomes another control character, which the server refuses (a NUL would
// end the text early and "/index.html%00.png" would name "/index.html").
size_t unescapeUrl(void*, MHD_Connection*, char* text)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    char* out = text;
    for (const char* in = text; *in; ++out) {
        if (in[0] == '%' && hex(in[1]) >= 0 && hex(in[2]) >= 0) {
            const char c = char(hex(in[1]) * 16 + hex(in[2]));
            *out = c == 0 ? '\x01' : c;
            in += 3;
        } else {
            *out = *in++;
        }
    }
    *out = 0;
    return size_t(out - text);
}

bool hasControlCharacter(const QByteArray& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

int connectionSocket(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? int(info->connect_fd) : -1;
}

} // namespace

namespace {
std::atomic<int> s_requestTimeMs{60000};
std::atomic<int> s_headTimeMs{10000};
std::atomic<int> s_bodyTimeMs{10000};
} // namespace

void VNHttpServer::setHeadTimeMs(int ms)
{
    s_headTimeMs = ms;
}

int VNHttpServer::headTimeMs()
{
    return s_headTimeMs.load();
}

void VNHttpServer::setBodyTimeMs(int ms)
{
    s_bodyTimeMs = ms;
}

int VNHttpServer::bodyTimeMs()
{
    return s_bodyTimeMs.load();
}

void VNHttpServer::setRequestTimeMs(int ms)
{
    s_requestTimeMs = ms;
}

int VNHttpServer::requestTimeMs()
{
    return s_requestTimeMs.load();
}

// Every open connection's socket, what it waits for and since when; a
// connection over its limit is shut down (the library then closes it).
// A connection waits for its request's head (from its opening, or from the
// moment its last answer has gone out), then for the request's body (from
// the head's end); while its answer goes out it has no limit here (only the
// library's idle time), so a long download is not cut for its length. Only
// when every place is taken and no request is still coming does the
// slowest answer (the fewest bytes taken by its reader per second, among
// those going out for SlowestAfter at least) give its place to a
// newcomer: slow readers cannot keep everyone else out.
struct VNHttpServer::Watch {
    using Clock = std::chrono::steady_clock;
    enum Phase { Head, Body, Answer };
    struct Request {
        Clock::time_point begun;  // its request began
        Clock::time_point since;  // its phase began
        Phase phase = Head;
        bool cut = false;
        quint64 ackedAtAnswer = 0;  // bytes its reader had taken when its answer began
    };
    static constexpr std::chrono::seconds SlowestAfter{5};
    // Bytes of the connection the reader has taken (acknowledged), or
    // nothing known.
    static bool acked(int socket, quint64* bytes)
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
            size < socklen_t(offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked))
            return false;
        *bytes = info.tcpi_bytes_acked;
        return true;
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, Request> open;
    bool stopping = false;
    std::thread thread;

    Watch() : thread([this] { run(); }) {}
    ~Watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void cut(int socket, Request& request)
    {
        request.cut = true;
        ::shutdown(socket, SHUT_RDWR);
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            const std::chrono::milliseconds limit(s_requestTimeMs.load());
            const std::chrono::milliseconds headLimit(s_headTimeMs.load());
            const std::chrono::milliseconds bodyLimit(s_bodyTimeMs.load());
            const auto step = std::min<std::chrono::milliseconds>(
                std::chrono::milliseconds(250),
                std::min({limit, headLimit, bodyLimit}) / 4 + std::chrono::milliseconds(1));
            const Clock::time_point now = Clock::now();
            for (auto& entry : open) {
                const Request& r = entry.second;
                const bool over = r.phase == Head   ? now - r.since > headLimit
                                  : r.phase == Body ? now - r.since > bodyLimit || now - r.begun > limit
                                                    : false;
                if (!r.cut && over)
                    cut(entry.first, entry.second);
            }
            wake.wait_for(lock, step);
        }
    }
    // A new connection: with every place taken, the oldest request whose
    // head or body is still coming gives way; with none, the slowest answer
    // going out for SlowestAfter; with none of those either, the newcomer.
    void arrived(int socket)
    {
        if (socket < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        const Clock::time_point now = Clock::now();
        open[socket] = Request{now, now};
        size_t held = 0;
        for (const auto& entry : open)
            held += !entry.second.cut;
        if (held <= VNHttpServer::MaxConnections)
            return;
        auto oldest = open.end();
        for (auto it = open.begin(); it != open.end(); ++it)
            if (it->first != socket && it->second.phase != Answer && !it->second.cut &&
                (oldest == open.end() || it->second.begun < oldest->second.begun))
                oldest = it;
        if (oldest == open.end()) {
            double slowest = 0;
            for (auto it = open.begin(); it != open.end(); ++it) {
                quint64 bytes = 0;
                if (it->first == socket || it->second.phase != Answer || it->second.cut ||
                    now - it->second.since < SlowestAfter || !acked(it->first, &bytes))
                    continue;
                const double seconds = std::chrono::duration<double>(now - it->second.since).count();
                const double rate = double(bytes - qMin(bytes, it->second.ackedAtAnswer)) / seconds;
                if (oldest == open.end() || rate < slowest) {
                    oldest = it;
                    slowest = rate;
                }
            }
        }
        if (oldest == open.end())
            oldest = open.find(socket);
        cut(oldest->first, oldest->second);
    }
    // The connection's request moves on: its head came whole (Body), its
    // answer was queued (Answer), or its answer has gone out and the next
    // request's head may come (Head).
    void enter(int socket, Phase phase)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = open.find(socket);
        if (it == open.end())
            return;
        const Clock::time_point now = Clock::now();
        it->second.since = now;
        if (phase == Head)
            it->second.begun = now;
        if (phase == Answer && !acked(socket, &it->second.ackedAtAnswer))
            it->second.ackedAtAnswer = 0;
        it->second.phase = phase;
    }
    void forget(int socket)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(socket);
    }
};

bool VNHttpRequest::field(const QByteArray& name, QByteArray* value) const
{
    const auto it = m_fields.constFind(name);
    if (it == m_fields.cend())
        return false;
    if (value)
        *value = it.value();
    return true;
}

// The library's callbacks.
struct VNHttpServerAccess {
    static MHD_Result collectField(void* cls, MHD_ValueKind, const char* key, const char*, const char*,
                                   const char*, const char* data, uint64_t offset, size_t size)
    {
        auto* pending = static_cast<Pending*>(cls);
        VNHttpRequest* request = pending->request;
        const QByteArray name(key);
        // A field's value may come in pieces (offset above 0); a second
        // field of the same name starts again at 0.
        if (offset == 0 && request->m_fields.contains(name)) {
            request->m_repeatedField = true;
            return MHD_YES;
        }
        QByteArray& value = request->m_fields[name];
        if (data && size > 0)
            value.append(data, qsizetype(size));
        return MHD_YES;
    }

    static MHD_Result send(MHD_Connection* connection, const VNHttpServer::Answer& answer)
    {
        MHD_Response* response;
        if (answer.fd >= 0) {
            // The library reads the file as it sends it, and closes it.
            response = MHD_create_response_from_fd64(uint64_t(answer.fileSize), answer.fd);
            if (!response)
                ::close(answer.fd);
        } else {
            response = MHD_create_response_from_buffer(size_t(answer.body.size()),
                                                       const_cast<char*>(answer.body.constData()),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.constData());
        const MHD_Result result = MHD_queue_response(connection, answer.status, response);
        MHD_destroy_response(response);
        return result;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* uploadData, size_t* uploadSize, void** state)
    {
        auto* server = static_cast<VNHttpServer*>(cls);
        auto* pending = static_cast<Pending*>(*state);
        if (!pending) {
            pending = new Pending;
            pending->request = new VNHttpRequest;
            pending->request->m_method = QByteArray(method);
            pending->request->m_path = QByteArray(url);
            *state = pending;
            // The library calls here once the request's head is whole.
            if (server->m_watch)
                server->m_watch->enter(connectionSocket(connection), VNHttpServer::Watch::Body);
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                             MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && QByteArray(length).toLongLong() > VNHttpServer::MAX_BODY)
                pending->tooLarge = true;
            else if (std::strcmp(method, MHD_HTTP_METHOD_POST) == 0)
                pending->post = MHD_create_post_processor(connection, 4096, &collectField, pending);
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            pending->received += qint64(*uploadSize);
            if (pending->received > VNHttpServer::MAX_BODY)
                pending->tooLarge = true;
            else if (pending->post)
                MHD_post_process(pending->post, uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // The answer goes out without a time limit of its own (the
        // library's idle time still ends a reader that stopped reading).
        if (server->m_watch)
            server->m_watch->enter(connectionSocket(connection), VNHttpServer::Watch::Answer);
        if (pending->tooLarge)
            return send(connection, {MHD_HTTP_CONTENT_TOO_LARGE, "text/html", TOO_LARGE_PAGE});
        return send(connection, server->answer(*pending->request));
    }

    static void notify(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<VNHttpServer*>(cls);
        if (!server->m_watch)
            return;
        const int socket = connectionSocket(connection);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            server->m_watch->arrived(socket);
        else
            server->m_watch->forget(socket);
    }

    static void completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code)
    {
        // The answer has gone out whole: the next request's head may take
        // its time from now.
        auto* server = static_cast<VNHttpServer*>(cls);
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && server->m_watch)
            server->m_watch->enter(connectionSocket(connection), VNHttpServer::Watch::Head);
        auto* pending = static_cast<Pending*>(*state);
        if (!pending)
            return;
        if (pending->post)
            MHD_destroy_post_processor(pending->post);
        delete pending->request;
        delete pending;
        *state = nullptr;
    }
};

VNHttpServer::VNHttpServer(const QString& documentRoot)
    : m_root(QFileInfo(documentRoot).absoluteFilePath()), m_indexFile(QStringLiteral("index.html"))
{
}

VNHttpServer::~VNHttpServer()
{
    stop();
}

bool VNHttpServer::addHandler(Method method, const QString& uri, const QString& contentType, Handler handler)
{
    const QByteArray key = uri.toUtf8();
    if (!key.startsWith('/') || m_routes.contains(key) || !handler)
        return false;
    m_routes.insert(key, {method, contentType.toUtf8(), std::move(handler)});
    return true;
}

bool VNHttpServer::start(quint16 port, const QHostAddress& address)
{
    if (m_daemon)
        return false;
    bool ok = false;
    const quint32 ip = address.toIPv4Address(&ok);
    if (!ok)
        return false;
    sockaddr_in socketAddress;
    std::memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = htonl(ip);
    m_watch = std::make_unique<Watch>();
    m_daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD, port, nullptr, nullptr, &VNHttpServerAccess::access, this,
        MHD_OPTION_SOCK_ADDR, &socketAddress, MHD_OPTION_NOTIFY_COMPLETED, &VNHttpServerAccess::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &VNHttpServerAccess::notify, this, MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections + 1, MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress,
        MHD_OPTION_THREAD_POOL_SIZE, PoolThreads, MHD_OPTION_THREAD_STACK_SIZE, ThreadStackBytes,
        MHD_OPTION_UNESCAPE_CALLBACK, &unescapeUrl, nullptr, MHD_OPTION_END);
    if (!m_daemon) {
        m_watch.reset();
        return false;
    }
    m_port = port;
    if (const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT))
        m_port = info->port;
    return true;
}

int VNHttpServer::connections() const
{
    if (!m_daemon)
        return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info ? int(info->num_connections) : 0;
}

void VNHttpServer::stop()
{
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    m_watch.reset();
}

VNHttpServer::Answer VNHttpServer::answer(VNHttpRequest& request) const
{
    const bool get = request.m_method == MHD_HTTP_METHOD_GET || request.m_method == MHD_HTTP_METHOD_HEAD;
    const bool post = request.m_method == MHD_HTTP_METHOD_POST;
    if (hasControlCharacter(request.m_path))
        return {MHD_HTTP_BAD_REQUEST, "text/html", BAD_REQUEST_PAGE};
    if (request.m_repeatedField)
        return {MHD_HTTP_BAD_REQUEST, "text/html", REPEATED_FIELD_PAGE};
    const auto route = m_routes.constFind(request.m_path);
    if (route != m_routes.cend()) {
        if (!(route->method == Get ? get : post))
            return {MHD_HTTP_METHOD_NOT_ALLOWED, "text/html", NOT_ALLOWED_PAGE};
        VNHttpOutput output;
        const int result = route->handler(request, output);
        return {result == 0 ? unsigned(MHD_HTTP_OK) : unsigned(MHD_HTTP_BAD_REQUEST), route->contentType,
                output.body()};
    }
    if (!get)
        return {MHD_HTTP_NOT_FOUND, "text/html", NOT_FOUND_PAGE};
    return fileAnswer(request.m_path);
}

VNHttpServer::Answer VNHttpServer::fileAnswer(const QByteArray& path) const
{
    const Answer notFound{MHD_HTTP_NOT_FOUND, "text/html", NOT_FOUND_PAGE};
    QString relative = QString::fromUtf8(path);
    if (relative.contains(QChar(0)) || relative.contains(QLatin1Char('\\')))
        return notFound;
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.contains(QStringLiteral("..")))
        return notFound;
    relative = segments.join(QLatin1Char('/'));
    if (relative.isEmpty())
        relative = m_indexFile;

    // Whatever links there are, the file itself must lie inside the root.
    const QString root = QFileInfo(m_root).canonicalFilePath();
    const QFileInfo target(QDir(m_root).filePath(relative));
    const QString canonical = target.canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return notFound;
    // Opened without blocking (a FIFO would hold the thread), then checked
    // on the open file itself.
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return notFound;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE) {
        ::close(fd);
        return notFound;
    }
    Answer file{MHD_HTTP_OK, contentTypeOf(canonical), QByteArray()};
    file.fd = fd;
    file.fileSize = qint64(st.st_size);
    return file;
}

} // namespace VNModel
