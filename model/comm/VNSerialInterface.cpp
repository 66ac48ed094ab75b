#include "VNSerialInterface.h"

#include "VNDebug.h"
#include "VNHostPaths.h"
#include "VNTimerThread.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace VNModel {

const QString VNSerialInterface::DefaultSerialDevice = QStringLiteral("//dev//ttyS1");
const QString VNSerialInterface::DefaultUsbDevice = QStringLiteral("//dev//ttyGS0");
struct termios VNSerialInterface::serialSettings = {};
int VNSerialInterface::stallTimeoutMs = VNSerialInterface::StallTimeoutMs;
VNSerialInterface* VNSerialInterface::m_instance = nullptr;

namespace {

constexpr int Rs232 = 3;
constexpr int Daxbus = 4;
constexpr int Usb = 5;
constexpr int RegistryTimeout = 10000;

const char* errorText()
{
    return std::strerror(errno);
}

int openDevice(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whether the terminal device is the controlling terminal of a process
// (the "tty_nr" of its /proc/<pid>/stat).
bool controlsAProcess(dev_t device)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* d = ::readdir(proc)) {
        if (d->d_name[0] < '1' || d->d_name[0] > '9')
            continue;
        QFile stat(QStringLiteral("/proc/") + QLatin1String(d->d_name) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.read(1024);
        // After the name in brackets: state ppid pgrp session tty_nr ...
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 5)
            continue;
        const unsigned tty = fields.at(4).toUInt();
        if (tty != 0 && major(device) == ((tty >> 8) & 0xfff) && minor(device) == ((tty & 0xff) | ((tty >> 12) & 0xfff00))) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Whether another process has the terminal device open (a data logger
// holding a USB adapter): one of its descriptors in /proc/<pid>/fd is it.
// Processes whose descriptors cannot be looked at (another user's, when
// not run as root) are passed over.
bool openElsewhere(dev_t device)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const pid_t self = ::getpid();
    bool found = false;
    while (!found) {
        const dirent* d = ::readdir(proc);
        if (!d)
            break;
        if (d->d_name[0] < '1' || d->d_name[0] > '9' || ::atoi(d->d_name) == self)
            continue;
        const QByteArray dir = QByteArray("/proc/") + d->d_name + "/fd";
        DIR* fds = ::opendir(dir.constData());
        if (!fds)
            continue;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            struct stat st;
            if (::stat((dir + '/' + f->d_name).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == device) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// Why what was opened at the line's path is not the line: no terminal
// ("/dev/null", a plain file), the controlling terminal of a program's
// session (a shell's, a login's), one another program has open (a data
// logger on a USB adapter), or one another program holds locked. Empty
// when it may be taken; it is then locked for this program.
QString notTheLine(int fd)
{
    struct termios settings;
    struct stat st;
    if (!::isatty(fd) || ::tcgetattr(fd, &settings) != 0 || ::fstat(fd, &st) != 0)
        return QStringLiteral("no terminal");
    if (controlsAProcess(st.st_rdev))
        return QStringLiteral("the terminal of another program's session");
    if (openElsewhere(st.st_rdev))
        return QStringLiteral("a terminal another program has open");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return QStringLiteral("a terminal another program holds");
    return QString();
}

} // namespace

VNSerialInterface::VNSerialInterface(const QString& name, InterfaceType_t kind)
    : VNAbstractInterface(name, false, true, nullptr, nullptr),
      m_devicePath(kind == Usb ? DefaultUsbDevice : DefaultSerialDevice)
{
    m_type = kind;
    m_reopenTimer.setInterval(ReopenIntervalMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, &VNSerialInterface::reopenLine);
}

VNSerialInterface::~VNSerialInterface()
{
    requestCloseInterface(0);
    if (m_ownFd >= 0)
        ::close(m_ownFd);
    QMutexLocker locker(&m_locker);
    for (VNAbstractInterface* sharer : std::as_const(m_sharers)) {
        if (sharer == this)
            continue;
        auto* serial = qobject_cast<VNSerialInterface*>(sharer);
        if (!serial)
            continue;
        serial->m_sharers.removeAll(this);
        if (serial->m_master == this)
            serial->m_master = nullptr;
    }
    if (m_instance == this)
        m_instance = nullptr;
}

VNSerialInterface* VNSerialInterface::getInstance(const QString& name)
{
    if (!m_instance) {
        m_instance = new VNSerialInterface(name, Daxbus);
        m_instance->configureInterface(nullptr, nullptr);
    }
    return m_instance;
}

const QList<int>& VNSerialInterface::portRates()
{
    static const QList<int> rates{9600, 14400, 19200, 38400, 57600, 115200};
    return rates;
}

bool VNSerialInterface::parseBaudRate(const QString& text, int* rate)
{
    QStringView digits = QStringView(text).trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    if (digits.isEmpty() || digits.size() > 12)
        return false;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // Compared as the whole number it is: a number past the range of int
    // is no rate, whatever its low bits.
    const qint64 number = digits.toLongLong();
    if (number > std::numeric_limits<int>::max() || !portRates().contains(int(number)))
        return false;
    const int value = int(number);
    if (rate)
        *rate = value;
    return true;
}

void VNSerialInterface::updateTiming()
{
    // A baud rate of 0 (a setting that is no number) is timed as 115200.
    const int baud = m_baudRate > 0 ? m_baudRate : 115200;
    m_mSecsPerByte = double(m_dataBits + m_stopBits + m_parityBits) * 1000.0 / baud;
}

void VNSerialInterface::setBaudRate(int baud)
{
    m_baudRate = baud;
    speed_t speed = B115200;
    switch (baud) {
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 14400:  // a rate the settings offer, run as 115200
    case 115200: break;
    default:
        VN_WARNING("[RS232] %d baud is no rate of the port: the line runs at 115200", baud);
        break;
    }
    cfsetospeed(&serialSettings, speed);
    cfsetispeed(&serialSettings, speed);
    updateTiming();
}

void VNSerialInterface::setDataBit(const QString& text)
{
    m_dataBits = text == QLatin1String("7") ? 7 : 8;
    if (text != QLatin1String("7") && text != QLatin1String("8"))
        VN_WARNING("[RS232] data bits \"%s\" unknown: the line runs with 8", VN_CSTR(text));
    serialSettings.c_cflag &= ~tcflag_t(CSIZE);
    serialSettings.c_cflag |= m_dataBits == 7 ? CS7 : CS8;
    updateTiming();
}

void VNSerialInterface::setStopBit(const QString& text)
{
    m_stopBits = text == QLatin1String("2") ? 2 : 1;
    if (text != QLatin1String("1") && text != QLatin1String("2"))
        VN_WARNING("[RS232] stop bits \"%s\" unknown: the line runs with 1", VN_CSTR(text));
    if (m_stopBits == 2)
        serialSettings.c_cflag |= CSTOPB;
    else
        serialSettings.c_cflag &= ~tcflag_t(CSTOPB);
    updateTiming();
}

void VNSerialInterface::setParityBit(const QString& text)
{
    const QString p = text.toLower();
    m_parityBits = 1;
    serialSettings.c_cflag |= PARENB;
    serialSettings.c_cflag &= ~tcflag_t(CMSPAR);
    if (p == QLatin1String("even")) {
        serialSettings.c_cflag &= ~tcflag_t(PARODD);
    } else if (p == QLatin1String("odd")) {
        serialSettings.c_cflag |= PARODD;
    } else if (p == QLatin1String("mark")) {
        serialSettings.c_cflag |= CMSPAR | PARODD;
    } else if (p == QLatin1String("space")) {
        serialSettings.c_cflag |= CMSPAR;
        serialSettings.c_cflag &= ~tcflag_t(PARODD);
    } else {
        if (p != QLatin1String("none"))
            VN_WARNING("[RS232] parity \"%s\" unknown: the line runs without parity", VN_CSTR(text));
        serialSettings.c_cflag &= ~tcflag_t(PARENB);
        m_parityBits = 0;
    }
    updateTiming();
}

void VNSerialInterface::setFlowControl(const QString& text)
{
    m_flowControl = text.toLower();
    if (m_flowControl != QLatin1String("none") && m_flowControl != QLatin1String("hardware") &&
        m_flowControl != QLatin1String("xon/xoff"))
        VN_WARNING("[RS232] flow control \"%s\" unknown: the line runs without", VN_CSTR(text));
    applyFlowControl();
}

void VNSerialInterface::applyFlowControl()
{
    serialSettings.c_cflag &= ~tcflag_t(CRTSCTS);
    serialSettings.c_iflag &= ~tcflag_t(IXON | IXANY | IXOFF);
    if (m_flowControl == QLatin1String("hardware"))
        serialSettings.c_cflag |= CRTSCTS;
    else if (m_flowControl == QLatin1String("xon/xoff"))
        serialSettings.c_iflag |= IXON | IXANY | IXOFF;
}

void VNSerialInterface::configureInterface(QHash<QString, QString>* parameters, bool* bPtr)
{
    QHash<QString, QString>* table = parameters ? parameters : &m_parameters;
    bool applied = false;
    VNAbstractInterface::configureInterface(table, &applied);
    const int kind = m_type;
    // Without a line of its own the interface takes the unit's ("hal_cfg").
    const QString lineKey = QStringLiteral("comm");
    m_devicePath = table->contains(lineKey) ? table->value(lineKey)
                   : kind == Usb            ? VNHostPaths::usbSerialDevice()
                                            : VNHostPaths::serialDevice();
    // The rate read as it is checked where it is set: a text that is no rate
    // of the port runs 115200, said so.
    const QString rateText = table->value(QStringLiteral("baudrate"), QStringLiteral("115200"));
    int rate = 115200;
    if (!parseBaudRate(rateText, &rate))
        VN_WARNING("[RS232] %s baud is no rate of the port: the line runs at 115200", VN_CSTR(rateText));
    setBaudRate(rate);
    if (kind == Rs232 || kind == Daxbus) {
        setDataBit(table->value(QStringLiteral("databits"), QStringLiteral("8")));
        setStopBit(table->value(QStringLiteral("stopbits"), QStringLiteral("1")));
        setParityBit(table->value(QStringLiteral("parity"), QStringLiteral("none")));
        setFlowControl(table->value(QStringLiteral("flowcontrol"), QStringLiteral("none")));
    }
    if (kind == Daxbus && m_locker.tryLock(RegistryTimeout)) {
        const QString comm = m_parameters.value(QStringLiteral("comm"));
        for (VNAbstractInterface* x : std::as_const(ms_interfaces)) {
            if (x->type() != Daxbus || m_sharers.contains(x) || !qobject_cast<VNSerialInterface*>(x))
                continue;
            if (x->parameters().value(QStringLiteral("comm")) != comm)
                continue;
            auto* other = static_cast<VNSerialInterface*>(x);
            m_sharers.append(other);
            if (!other->m_sharers.contains(this))
                other->m_sharers.append(this);
            m_master = other->m_master ? other->m_master : other;
            if (m_master == this)
                m_master = nullptr;
        }
        m_locker.unlock();
    }
    const bool ok = initializeInterface();
    if (bPtr)
        *bPtr = ok && applied;
}

bool VNSerialInterface::initializeInterface()
{
    if (m_fd < 0) {
        m_fd = openDevice(m_devicePath);
        if (m_fd < 0)
            return true;  // reported when the interface is opened
    }
    if (m_type == Rs232 || m_type == Daxbus) {
        serialSettings.c_iflag &= ~tcflag_t(IGNPAR | PARMRK | INPCK | ISTRIP | IXON | IXANY | IXOFF);
        serialSettings.c_oflag &= ~tcflag_t(OPOST | OCRNL);
        serialSettings.c_cflag |= CLOCAL | CREAD;
        serialSettings.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | FLUSHO);
        serialSettings.c_lflag |= NOFLSH;
        // Flow control after the raw-mode flags, so Xon/Xoff stays on.
        applyFlowControl();
    }
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (::fcntl(m_fd, F_SETOWN, ::getpid()) < 0 || flags < 0 ||
        ::fcntl(m_fd, F_SETFL, flags | O_ASYNC | O_NONBLOCK) < 0) {
        VN_WARNING("[RS232] fcntl() failed (%s)", errorText());
        return false;
    }
    return true;
}

bool VNSerialInterface::openInterface()
{
    QMutexLocker locker(&m_mutex);
    stopInItsThread(&m_reopenTimer);
    if (isOpen()) {
        emitConnect(true);
        return true;
    }
    VNAbstractInterface* master = getMaster();
    auto* serialMaster = qobject_cast<VNSerialInterface*>(master);
    if (serialMaster && serialMaster->isOpen()) {
        m_master = serialMaster;
        // The descriptor this interface's own configuration opened is not needed.
        if (m_fd >= 0 && m_fd != serialMaster->m_fd)
            ::close(m_fd);
        m_fd = serialMaster->m_fd;
        setOpen(true);
        m_openRequested = true;
        emit startTimer();
        emitConnect(true);
        return true;
    }
    m_master = nullptr;
    if (m_fd < 0) {
        m_fd = openDevice(m_devicePath);
        if (m_fd < 0) {
            VN_WARNING("[RS232] failure to initialize (%s)", errorText());
            setOpen(false);
            m_openRequested = false;
            emitConnect(false);
            return false;
        }
    }
    // The same check as when the line comes back after a hang-up: what sits
    // at the path is taken only when it is the line. Otherwise it is left
    // alone and the line is looked for, as after a hang-up; the interface
    // is set up (true) but not open until the line is there.
    if (const QString why = notTheLine(m_fd); !why.isEmpty()) {
        VN_WARNING("[RS232] %s is %s: left alone, the line is looked for every %d s", VN_CSTR(m_devicePath),
                   VN_CSTR(why), ReopenIntervalMs / 1000);
        m_notTheLine = why;
        ::close(m_fd);
        m_fd = -1;
        setOpen(false);
        m_openRequested = true;
        m_reopenTimer.start();
        return true;
    }
    m_notTheLine.clear();
    setOpen(true);
    m_openRequested = true;
    qDebug("[RS232] enabled");
    initializeInterface();
    QThread::msleep(10);
    ::tcsetattr(m_fd, TCSANOW, &serialSettings);
    ::tcflush(m_fd, TCIFLUSH);
    emit startTimer();
    emitConnect(true);
    return true;
}

bool VNSerialInterface::closeInterface()
{
    QMutexLocker locker(&m_mutex);
    stopInItsThread(&m_reopenTimer);
    VNAbstractInterface* master = getMaster();
    if (master && master != this && master->isOpen()) {
        m_fd = -1;  // borrowed
        setOpen(false);
        m_openRequested = false;
        stopPolling();
        return VNAbstractInterface::closeInterface();
    }
    VNSerialInterface* heir = nullptr;
    for (VNAbstractInterface* x : std::as_const(m_sharers)) {
        if (x != this && x->isOpen()) {
            heir = qobject_cast<VNSerialInterface*>(x);
            break;
        }
    }
    if (heir) {
        if (heir->m_master == this) {
            heir->m_fd = m_fd;
            heir->m_master = nullptr;
            for (VNAbstractInterface* x : std::as_const(m_sharers))
                if (x != heir)
                    if (auto* s = qobject_cast<VNSerialInterface*>(x))
                        s->m_master = heir;
            m_master = heir;
        }
        m_fd = -1;
        setOpen(false);
        m_openRequested = false;
        stopPolling();
        emitConnect(false);
        return VNAbstractInterface::closeInterface();
    }
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCIFLUSH);
        if (::close(m_fd) != 0)
            VN_WARNING("[RS232] close() failed (%s)", errorText());
        else
            qDebug("[RS232] closed");
        m_fd = -1;
    }
    setOpen(false);
    m_openRequested = false;
    stopPolling();
    emitConnect(false);
    return VNAbstractInterface::closeInterface();
}

bool VNSerialInterface::writeBuffer(const char* data, int len)
{
    QMutexLocker locker(&m_mutex);
    auto* master = qobject_cast<VNSerialInterface*>(m_master);
    if (isOpen() && len > 0) {
        VNCyclicBuffer& target = master ? master->m_output : m_output;
        {
            QMutexLocker masterLocker(master ? &master->m_mutex : nullptr);
            if (m_type == Daxbus && !m_addressPrefix.isEmpty())
                target.append(m_addressPrefix.constData(), int(m_addressPrefix.size()));
            target.append(data, len);
        }
        emitWrite(data, len);
    }
    if (master)
        master->transmit();
    else
        transmit();
    return isOpen();
}

void VNSerialInterface::transmit()
{
    if (!m_mutex.tryLock(m_timeout))
        return;
    bool progress = false;
    while (m_fd >= 0) {
        const int n = m_output.unread();
        if (n <= 0)
            break;
        const char* front = m_output.peek(nullptr, n);
        const ssize_t written = ::write(m_fd, front, size_t(n));
        if (written <= 0)
            break;
        // Whether the line now stands inside a reply: the peer has its head,
        // and only its rest makes that line whole.
        m_midReply = m_eol.isEmpty() || front[written - 1] != m_eol.back();
        m_output.remove(int(written));
        progress = true;
    }
    if (m_output.unread() == 0 || progress) {
        m_sendStalled.invalidate();
    } else if (!m_sendStalled.isValid()) {
        m_sendStalled.start();
    } else if (m_sendStalled.elapsed() > stallTimeoutMs) {
        // The peer takes nothing (gone silent, or its flow control holds
        // the line): the replies it left unread go, and it is read again.
        // Whole replies only: the rest of one whose head it already has
        // stays, so the next line it reads is still one reply, never the
        // head of one glued to another.
        QByteArray rest;
        if (m_midReply && !m_eol.isEmpty()) {
            const int n = m_output.find(m_eol.constData(), int(m_eol.size()));
            if (n > 0)
                rest = QByteArray(m_output.peek(nullptr, n), n);
        }
        const int dropped = m_output.unread() - int(rest.size());
        if (dropped > 0) {
            VN_WARNING("[RS232] %s: %d bytes of replies not taken for %d s: dropped", VN_CSTR(m_devicePath),
                       dropped, stallTimeoutMs / 1000);
            m_output.clear();
            if (!rest.isEmpty())
                m_output.append(rest.constData(), int(rest.size()));
        }
        m_sendStalled.invalidate();
    }
    if (m_output.unread() == 0)
        m_output.release(MaxUnsentBytes);
    m_mutex.unlock();
}

int VNSerialInterface::unsentBytes()
{
    QMutexLocker locker(&m_mutex);
    auto* holder = qobject_cast<VNSerialInterface*>(m_master);
    if (!holder)
        return m_output.unread();
    QMutexLocker holderLocker(&holder->m_mutex);
    return holder->m_output.unread();
}

bool VNSerialInterface::inputHeld()
{
    // Under the own lock; a borrower's replies wait in its holder's output,
    // whose lock comes after the own one, as in writeBuffer.
    const int unsent = unsentBytes();
    if (unsent > MaxUnsentBytes)
        m_readPaused = true;
    else if (unsent <= MaxUnsentBytes / 2)
        m_readPaused = false;
    return m_readPaused;
}

bool VNSerialInterface::receive(int timeout)
{
    bool locked = timeout < 0 ? (m_mutex.lock(), true) : m_mutex.tryLock(timeout);
    if (!locked)
        return false;
    for (;;) {
        if (timeout > 0) {
            QThread::msleep(unsigned(qMin(timeout, 10)));
            timeout -= 10;
        }
        bool delivered = false;
        // Past the backlog of replies nothing more is read: the commands
        // wait in the terminal. A hang-up is looked for all the same (a
        // USB host unplugged in the middle of a large transfer).
        if (m_fd >= 0 && inputHeld()) {
            if (const QString why = hangUpReason(0); !why.isEmpty())
                reportHangUp(why);
            break;
        } else if (m_fd >= 0) {
            m_input.reserve(4096);
            const ssize_t got = ::read(m_fd, m_input.writePointer(), size_t(m_input.freeSpace()));
            if (got > 0) {
                m_input.add(int(got));
                delivered = readyRead();
            } else if (messageLength() > 0) {
                delivered = readyRead();  // messages that waited while the line was held
            } else if (const QString why = hangUpReason(got); !why.isEmpty()) {
                reportHangUp(why);
                break;
            }
        }
        if (delivered || timeout <= 0)
            break;
    }
    m_mutex.unlock();
    return true;
}

void VNSerialInterface::reportHangUp(const QString& why)
{
    // Handled by the holder of the descriptor, once this read and the locks
    // around it are done.
    auto* holder = qobject_cast<VNSerialInterface*>(m_master);
    QMetaObject::invokeMethod(holder ? holder : this, "lineHungUp", Qt::QueuedConnection, Q_ARG(QString, why));
}

QString VNSerialInterface::hangUpReason(ssize_t got) const
{
    if (got < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return QString();
        return QString::fromLocal8Bit(std::strerror(error));
    }
    // A raw line without a minimum count reads 0 bytes whenever nothing
    // came; only the descriptor's state tells a hang-up from a quiet line.
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return QString();
    if (p.revents & POLLNVAL)
        return QStringLiteral("descriptor no longer valid");
    if (p.revents & (POLLHUP | POLLERR))
        return QStringLiteral("the line reports a hang-up");
    return QString();
}

void VNSerialInterface::lendDescriptor(int fd)
{
    QList<VNSerialInterface*> borrowers;
    {
        QMutexLocker registry(&m_locker);
        for (VNAbstractInterface* x : std::as_const(m_sharers)) {
            auto* serial = qobject_cast<VNSerialInterface*>(x);
            if (serial && serial != this && serial->m_master == this && serial->isOpen())
                borrowers << serial;
        }
    }
    for (VNSerialInterface* serial : std::as_const(borrowers)) {
        QMutexLocker locker(&serial->m_mutex);
        serial->m_fd = fd;
    }
}

void VNSerialInterface::lineHungUp(const QString& why)
{
    {
        QMutexLocker locker(&m_mutex);
        // Reported twice (a borrower read it too), or closed meanwhile.
        if (!isOpen() || m_fd < 0 || m_master)
            return;
    }
    // Borrowers let go of the descriptor before it is closed.
    lendDescriptor(-1);
    QMutexLocker locker(&m_mutex);
    if (!isOpen() || m_fd < 0)
        return;
    VN_WARNING("[RS232] %s hung up (%s): closed; the port is tried again every %d s",
               VN_CSTR(m_devicePath), VN_CSTR(why), ReopenIntervalMs / 1000);
    ::close(m_fd);
    m_fd = -1;
    m_midReply = false;
    setOpen(false);
    stopPolling();
    // The peer is gone: the base empties the buffers and reports the
    // disconnection (a session's log-in ends with it).
    VNAbstractInterface::closeInterface();
    m_openRequested = true;
    m_reopenTimer.start();
}

void VNSerialInterface::reopenLine()
{
    int fd = -1;
    {
        QMutexLocker locker(&m_mutex);
        if (isOpen() || !m_openRequested) {
            m_reopenTimer.stop();
            return;
        }
        fd = openDevice(m_devicePath);
        if (fd < 0)
            return;  // still away: the next try comes
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            ::close(fd);
            return;
        }
        // Only the line itself is taken up again, never whatever else now
        // sits at its path.
        if (const QString why = notTheLine(fd); !why.isEmpty()) {
            ::close(fd);
            if (why != m_notTheLine)
                VN_WARNING("[RS232] %s is %s: left alone, the line is still looked for", VN_CSTR(m_devicePath),
                           VN_CSTR(why));
            m_notTheLine = why;
            return;
        }
        m_notTheLine.clear();
        m_reopenTimer.stop();
        m_fd = fd;
        setOpen(true);
        initializeInterface();
        ::tcsetattr(m_fd, TCSANOW, &serialSettings);
        ::tcflush(m_fd, TCIFLUSH);
        // What was queued meanwhile was meant for the peer that went.
        m_input.clear();
        m_output.clear();
        m_midReply = false;
        restartActivity();
        qInfo("[RS232] %s is back: open again", VN_CSTR(m_devicePath));
        emit startTimer();
        emitConnect(true);
    }
    lendDescriptor(fd);
}

QList<QHash<QString, QString>> VNSerialInterface::settingTries(bool usb)
{
    const QStringList bauds = usb ? QStringList{"115200"}
                                  : QStringList{"115200", "57600", "38400", "19200", "14400", "9600"};
    const QStringList dataBits = usb ? QStringList{"8"} : QStringList{"8", "7"};
    const QStringList parities = usb ? QStringList{"none"} : QStringList{"none", "even", "odd", "mark", "space"};
    const QStringList stopBits = usb ? QStringList{"1"} : QStringList{"1", "2"};
    const QStringList flows = usb ? QStringList{"none"} : QStringList{"none", "hardware", "Xon/Xoff"};
    QList<QHash<QString, QString>> tries;
    for (const QString& flow : flows)
        for (const QString& data : dataBits)
            for (const QString& parity : parities)
                for (const QString& stop : stopBits)
                    for (const QString& baud : bauds)
                        tries.append({{QStringLiteral("flowcontrol"), flow},
                                      {QStringLiteral("databits"), data},
                                      {QStringLiteral("parity"), parity},
                                      {QStringLiteral("stopbits"), stop},
                                      {QStringLiteral("baudrate"), baud}});
    return tries;
}

void VNSerialInterface::autoConfigure(QString query, const QRegularExpression* filter,
                                      QRegularExpression* alternateFilter, bool* status)
{
    if (status)
        *status = false;
    const QHash<QString, QString> saved = m_parameters;
    closeInterface();
    const int patternLength = filter ? int(filter->pattern().size()) : 0;
    for (const QHash<QString, QString>& settings : settingTries(m_type == Usb)) {
        for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
            m_parameters.insert(it.key(), it.value());
        configureInterface(&m_parameters, nullptr);
        m_timeout = int(2 * m_mSecsPerByte * (query.size() + patternLength)) + 100;
        if (seek(query, filter, alternateFilter)) {
            if (status)
                *status = true;
            return;
        }
    }
    QHash<QString, QString> copy = saved;
    configureInterface(&copy, nullptr);
}

} // namespace VNModel
