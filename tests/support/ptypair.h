// A pseudo-terminal pair for serial-line tests: the code under test opens
// the slave path, the test plays the peer on the master side.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace vntest {

struct PtyPair {
    PtyPair()
    {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLatin1(name);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // Not handed to the programs a test starts: a copy there would keep
        // the terminal open after the test closes it.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~PtyPair()
    {
        ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // What the peer receives up to and including end, or what came within waitMs.
    QByteArray readPeer(int waitMs = 1000, char end = '\n')
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, int(n));
                if (got.endsWith(end))
                    break;
            } else {
                QTest::qWait(5);
            }
        }
        return got;
    }
    // Lets the slave go: the program under test is then the only one that
    // has the terminal open (it leaves alone a terminal another program
    // has open). Until it opens it, the master reads nothing.
    void releaseSlave()
    {
        ::close(slave);
        slave = -1;
    }
    bool writePeer(const QByteArray& bytes)
    {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }

    int master = -1;
    int slave = -1;  // kept open (until released) so the master never sees a hang-up
    QString path;
};

} // namespace vntest
