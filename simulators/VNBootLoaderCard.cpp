#include "VNBootLoaderCard.h"

#include "VNFakeCardTree.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct VNBootLoaderCard::Card {
    int slot = 0;
    int type = 0;
    unsigned faults = FaultNone;
    int refusedRecord = 0;
    QString fifo;
    int fd = -1;
    int keep = -1;  // a writer end held open so the reader never sees end of file
    QByteArray buffer;
    QStringList lines;
    bool entering = false;   // an S0 header took it into its boot loader
    bool good = true;        // every record since the header was right
    bool finished = false;   // a right termination record with the right sum
    quint32 sum = 0;
    int records = 0;
    QString version;
};

namespace {

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of a well-formed record (count, address, data, checksum); empty
// when the record's hex, count or checksum is wrong.
QByteArray recordBytes(const QByteArray& line)
{
    if (line.size() < 4 || line[0] != 'S' || (line.size() % 2) != 0)
        return {};
    QByteArray bytes;
    int sum = 0;
    for (int i = 2; i < line.size(); i += 2) {
        const int h = hex(line[i]), l = hex(line[i + 1]);
        if (h < 0 || l < 0)
            return {};
        bytes.append(char(h * 16 + l));
        sum += h * 16 + l;
    }
    if (quint8(bytes[0]) != bytes.size() - 1 || (sum & 0xFF) != 0xFF)
        return {};
    return bytes;
}

int addressWidth(char kind)
{
    return kind == '2' || kind == '8' ? 3 : kind == '3' || kind == '7' ? 4 : 2;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

VNBootLoaderCard::VNBootLoaderCard(VNFakeCardTree& tree) : m_tree(tree) {}

VNBootLoaderCard::~VNBootLoaderCard()
{
    stop();
    qDeleteAll(m_cards);
}

bool VNBootLoaderCard::addCard(int slot, int boardType, const QMap<QString, QString>& files, unsigned faults,
                               int refusedRecord)
{
    const QString dir = m_tree.addDaughterCard(slot, boardType, files);
    if (dir.isEmpty())
        return false;
    auto* card = new Card;
    card->slot = slot;
    card->type = boardType;
    card->faults = faults;
    card->refusedRecord = refusedRecord;
    card->fifo = dir + QStringLiteral("/board_text");
    const QByteArray path = QFile::encodeName(card->fifo);
    ::unlink(path.constData());
    if (::mkfifo(path.constData(), 0600) != 0) {
        delete card;
        return false;
    }
    card->fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    card->keep = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    std::lock_guard<std::mutex> lock(m_mutex);
    delete m_cards.value(slot);
    m_cards.insert(slot, card);
    return card->fd >= 0 && card->keep >= 0;
}

bool VNBootLoaderCard::start()
{
    const QString base = m_tree.basePath();
    m_control = base + QStringLiteral("/driver_restart");
    m_ack = base + QStringLiteral("/driver_restarted");
    m_script = base + QStringLiteral("/S50vndbDrivers");
    for (const QString& fifo : {m_control, m_ack}) {
        const QByteArray path = QFile::encodeName(fifo);
        ::unlink(path.constData());
        if (::mkfifo(path.constData(), 0600) != 0)
            return false;
    }
    QFile script(m_script);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The script names itself in its request and reads the answer FIFO up
    // to the line that names it. The simulator holds both ends of that FIFO
    // open throughout: an answer waits there for its script, and a script
    // never sees the FIFO close between two answers (it would read that as
    // an empty answer, or miss its own answer while it opens the FIFO anew).
    const QByteArray control = QFile::encodeName(m_control);
    const QByteArray ack = QFile::encodeName(m_ack);
    script.write("#!/bin/sh\n# Stand-in for the daughter-board driver's init script.\necho \"$1 $$\" > '" +
                 control + "'\nwhile read answer; do\n    [ \"$answer\" = \"$$\" ] && exit 0\ndone < '" + ack +
                 "'\nexit 1\n");
    script.close();
    m_controlFd = ::open(control.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_controlKeep = ::open(control.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    m_ackKeep = ::open(ack.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_ackFd = ::open(ack.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_controlFd < 0 || m_controlKeep < 0 || m_ackKeep < 0 || m_ackFd < 0 ||
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void VNBootLoaderCard::stop()
{
    m_stop = true;
    if (m_wake[1] >= 0) {
        const char c = 'q';
        (void)!::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int* fd : {&m_controlFd, &m_controlKeep, &m_ackFd, &m_ackKeep, &m_wake[0], &m_wake[1]})
        closeFd(*fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Card* card : std::as_const(m_cards)) {
        closeFd(card->fd);
        closeFd(card->keep);
    }
}

QStringList VNBootLoaderCard::lines(int slot) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Card* card = m_cards.value(slot);
    return card ? card->lines : QStringList();
}

void VNBootLoaderCard::serve()
{
    while (!m_stop) {
        std::vector<pollfd> fds;
        std::vector<Card*> owners;
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_controlFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Card* card : std::as_const(m_cards)) {
                if (card->fd >= 0) {
                    fds.push_back({card->fd, POLLIN, 0});
                    owners.push_back(card);
                }
            }
        }
        if (::poll(fds.data(), nfds_t(fds.size()), 100) < 0 || m_stop)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < owners.size(); ++i)
                if (fds[i + 2].revents & POLLIN)
                    drain(*owners[i]);
            for (Card* card : std::as_const(m_cards)) {
                while (true) {
                    const int end = card->buffer.indexOf('\n');
                    if (end < 0)
                        break;
                    const QByteArray line = card->buffer.left(end);
                    card->buffer.remove(0, end + 1);
                    take(*card, line + '\n');
                }
            }
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        char bytes[64];
        QByteArray requests;
        ssize_t got;
        while ((got = ::read(m_controlFd, bytes, sizeof bytes)) > 0)
            requests.append(bytes, int(got));
        reprobe();
        m_restarts++;
        // Each script waits for the line that holds its process number (the
        // last word of its request) before it ends.
        for (const QByteArray& request : requests.split('\n')) {
            const QByteArray pid = request.mid(request.lastIndexOf(' ') + 1);
            if (!request.isEmpty())
                (void)!::write(m_ackFd, (pid + '\n').constData(), size_t(pid.size() + 1));
        }
    }
}

void VNBootLoaderCard::drain(Card& card)
{
    char bytes[512];
    ssize_t got;
    while (card.fd >= 0 && (got = ::read(card.fd, bytes, sizeof bytes)) > 0)
        card.buffer.append(bytes, int(got));
}

void VNBootLoaderCard::take(Card& card, const QByteArray& written)
{
    // The driver ignores a write of more than 60 bytes.
    if (written.size() > 60)
        return;
    const QByteArray line = written.endsWith('\n') ? written.left(written.size() - 1) : written;
    card.lines << QString::fromLatin1(line);
    if (line.startsWith("S0")) {
        if (card.faults & FaultNeverEnters)
            return;
        const QByteArray bytes = recordBytes(line);
        card.entering = true;
        card.good = !bytes.isEmpty();
        card.finished = false;
        card.sum = 0;
        card.records = 0;
        // The header's data: the board type token, a blank, the version.
        const QString text = QString::fromLatin1(bytes.mid(3, bytes.size() - 4));
        card.version = text.section(QLatin1Char(' '), 1).trimmed();
        if (card.faults & FaultRefusesRecord && card.refusedRecord == 1)
            refuseWrites(card);
        return;
    }
    if (!card.entering || line.size() < 2)
        return;
    const char kind = line[1];
    if (kind == '1' || kind == '2' || kind == '3') {
        const QByteArray bytes = recordBytes(line);
        card.good = card.good && !bytes.isEmpty();
        for (int i = 1 + addressWidth(kind); i < bytes.size() - 1; ++i)
            card.sum += quint8(bytes[i]);
        ++card.records;
        if ((card.faults & FaultRefusesRecord) && card.records == card.refusedRecord - 1)
            refuseWrites(card);
    } else if (kind == '7' || kind == '8' || kind == '9') {
        bool ok = line.size() > 8;
        const quint32 sent = line.right(8).toUInt(&ok, 16);
        card.finished = card.good && ok && !recordBytes(line.left(line.size() - 8)).isEmpty() && sent == card.sum;
    } else {
        card.good = false;
    }
}

void VNBootLoaderCard::refuseWrites(Card& card)
{
    // From the refused record on, the attribute cannot be written.
    closeFd(card.fd);
    closeFd(card.keep);
    QFile::rename(card.fifo, card.fifo + QStringLiteral(".refused"));
    QDir().mkdir(card.fifo);
}

void VNBootLoaderCard::reprobe()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Card* card : std::as_const(m_cards)) {
        drain(*card);
        // Everything written before the restart has been read: a rest
        // without a line end is the termination record.
        while (!card->buffer.isEmpty()) {
            const int end = card->buffer.indexOf('\n');
            const QByteArray line = end < 0 ? card->buffer : card->buffer.left(end + 1);
            card->buffer.remove(0, line.size());
            take(*card, line);
        }
        QString type = QString::number(card->type);
        if (card->entering) {
            if (card->finished && !(card->faults & FaultNeverLeaves)) {
                card->entering = false;
                card->finished = false;
                m_tree.setSlotFile(card->slot, QStringLiteral("version"), card->version);
            } else {
                type = QStringLiteral("0");
            }
        }
        m_tree.setSlotFile(card->slot, QStringLiteral("board_type"), type);
    }
}
