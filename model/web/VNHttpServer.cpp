#include "VNHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>

namespace VNModel {

namespace {

const QByteArray NOT_FOUND_PAGE = QByteArrayLiteral("<html><body>Not Found</body></html>");
const QByteArray TOO_LARGE_PAGE = QByteArrayLiteral("<html><body>Request too large</body></html>");
const QByteArray NOT_ALLOWED_PAGE = QByteArrayLiteral("<html><body>Method not allowed</body></html>");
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

} // namespace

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
                                   const char*, const char* data, uint64_t, size_t size)
    {
        auto* pending = static_cast<Pending*>(cls);
        QByteArray& value = pending->request->m_fields[QByteArray(key)];
        if (data && size > 0)
            value.append(data, qsizetype(size));
        return MHD_YES;
    }

    static MHD_Result send(MHD_Connection* connection, const VNHttpServer::Answer& answer)
    {
        MHD_Response* response = MHD_create_response_from_buffer(size_t(answer.body.size()),
                                                                  const_cast<char*>(answer.body.constData()),
                                                                  MHD_RESPMEM_MUST_COPY);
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
        if (pending->tooLarge)
            return send(connection, {MHD_HTTP_CONTENT_TOO_LARGE, "text/html", TOO_LARGE_PAGE});
        return send(connection, server->answer(*pending->request));
    }

    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
    {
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
    m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, port, nullptr,
                                nullptr, &VNHttpServerAccess::access, this, MHD_OPTION_SOCK_ADDR, &socketAddress,
                                MHD_OPTION_NOTIFY_COMPLETED, &VNHttpServerAccess::completed, nullptr,
                                MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
    if (!m_daemon)
        return false;
    m_port = port;
    if (const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT))
        m_port = info->port;
    return true;
}

void VNHttpServer::stop()
{
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

VNHttpServer::Answer VNHttpServer::answer(VNHttpRequest& request) const
{
    const bool get = request.m_method == MHD_HTTP_METHOD_GET || request.m_method == MHD_HTTP_METHOD_HEAD;
    const bool post = request.m_method == MHD_HTTP_METHOD_POST;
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
    const QFileInfo real(canonical);
    if (!real.isFile() || real.size() > MAX_FILE)
        return notFound;
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return notFound;
    return {MHD_HTTP_OK, contentTypeOf(canonical), file.readAll()};
}

} // namespace VNModel
