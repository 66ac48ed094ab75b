// calvane -sim serving SCPI on a serial line, the USB gadget port or the
// RS-232 port with Daxbus addressing, played by a pseudo-terminal behind a
// link at the path the unit's hal_cfg names. The far end goes away (a USB
// host unplugged, an adapter pulled: the terminal closes and its path goes)
// and comes back at the same path: the unit answers there again.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "ptypair.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using vntest::ChildProcess;
using vntest::PtyPair;

class tst_SerialRemote : public QObject
{
    Q_OBJECT

private slots:
    void lineTakenUpAgain_data();
    void lineTakenUpAgain();

private:
    // The reply to one line from the unit, up to its line feed.
    static QByteArray ask(PtyPair& pty, const QByteArray& line)
    {
        if (!pty.writePeer(line + "\n"))
            return QByteArray("(not written)");
        return pty.readPeer(5000).trimmed();
    }
};

void tst_SerialRemote::lineTakenUpAgain_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("halKey");
    QTest::addColumn<QByteArray>("prefix");  // before each command
    QTest::newRow("USB") << QByteArray("USB") << QByteArray("usb_serial_device") << QByteArray();
    QTest::newRow("Daxbus") << QByteArray("Daxbus") << QByteArray("serial_device") << QByteArray("@1");
}

void tst_SerialRemote::lineTakenUpAgain()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, halKey);
    QFETCH(QByteArray, prefix);
    QTemporaryDir dir;
    const QString line = dir.filePath(QStringLiteral("line"));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(pty->path, line));
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(dir.path(), &port, {}, {{"comms.mode=Ethernet", "comms.mode=" + mode}}));
    QFile hal(dir.filePath(QStringLiteral("hal_cfg")));
    QVERIFY(hal.open(QIODevice::Append));
    QVERIFY(hal.write("\n" + halKey + "=" + QFile::encodeName(line) + "\n") > 0);
    hal.close();

    ChildProcess calvane;
    QVERIFY(calvane.start(vntest::binPath("calvane"), {"-sim"}, dir.path()));
    QVERIFY2(calvane.waitForError("Remote interface " + mode + " (SCPI) open", 40000),
             calvane.standardError().constData());
    const QByteArray identity = "IDN:VELNOR INSTRUMENTS:";
    QVERIFY(ask(*pty, prefix + "*IDN?").startsWith(identity));

    // Gone, path and all (its terminal's number may go to another meanwhile).
    pty.reset();
    QVERIFY(QFile::remove(line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " hung up", 10000), calvane.standardError().constData());
    pty = std::make_unique<PtyPair>();
    QVERIFY(QFile::link(pty->path, line));
    QVERIFY2(calvane.waitForError(QFile::encodeName(line) + " is back: open again", 10000),
             calvane.standardError().constData());
    QVERIFY(ask(*pty, prefix + "*IDN?").startsWith(identity));
    QVERIFY(calvane.signal(SIGINT));
    QVERIFY(calvane.wait(10000));
}

VN_TEST(tst_SerialRemote)
#include "tst_SerialRemote.moc"
