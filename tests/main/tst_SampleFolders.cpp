// The magnet and shim samples under "-sim" on a host whose system folders
// (/etc, /var, /opt, /mnt, /usr ...) are overlays in a mount namespace of
// their own: every write there lands in the overlay's upper layer, where
// the test sees it and the host never does. The unit, started as ./run
// starts it and without the tests' CALVANE_HOST_ROOT, raises an alarm and
// runs on: nothing may have been written outside its folder.
#include "SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNConstants.h"

#include <QtTest>

#include <csignal>

using vntest::ChildProcess;

namespace {

// Run by unshare in namespaces of its own (user, mount, process: ending
// unshare ends everything in them) with the scratch directory, the unit's
// folder, calvane and its arguments. Each system folder becomes an overlay
// (read-only when it cannot be, e.g. one holding mounts of its own); the
// places an instrument has are made, then calvane runs in the unit's folder
// until "<unit>.stop" appears; then every path written in an overlay is
// printed as "WRITTEN: <path>".
const char* const IsolatedRun = R"(
scratch=$1; unit=$2; shift 2
mount -t tmpfs scratch "$scratch" || { echo "ISOLATION FAILED: tmpfs"; exit 3; }
top() { echo "$1" | cut -d/ -f2; }
keep=" $(top "$unit") $(top "$scratch") "
for n in etc var opt mnt media srv usr home root run boot; do
  d=/$n
  [ -d "$d" ] && [ ! -L "$d" ] || continue
  case "$keep" in *" $n "*) continue;; esac
  mkdir -p "$scratch/$n/u" "$scratch/$n/w"
  mount -t overlay "isolated-$n" -o "lowerdir=$d,upperdir=$scratch/$n/u,workdir=$scratch/$n/w" "$d" 2>/dev/null ||
    { mount --rbind "$d" "$d" && mount -o remount,bind,ro "$d"; } || { echo "ISOLATION FAILED: $d"; exit 3; }
done
mkdir -p /var/log /opt/VelnorInstruments/calvane /mnt/usb 2>/dev/null
written() { (cd "$scratch" && find . -path './*/w' -prune -o -path './*/u/*' -print | sort); }
written > "$scratch/before"
(cd "$unit" && exec env -u CALVANE_HOST_ROOT HOME="$scratch/home" "$@") &
calvane=$!
echo "calvane started"
while [ ! -e "$unit.stop" ] && kill -0 $calvane 2>/dev/null; do sleep 0.1; done
kill -9 $calvane 2>/dev/null
wait
written > "$scratch/after"
comm -13 "$scratch/before" "$scratch/after" | sed 's#^\./\([^/]*\)/u#WRITTEN: /\1#'
echo "isolated run ended"
)";

} // namespace

class tst_SampleFolders : public QObject
{
    Q_OBJECT
private slots:
    void onlyTheUnitsFolderIsWritten_data();
    void onlyTheUnitsFolderIsWritten();
};

void tst_SampleFolders::onlyTheUnitsFolderIsWritten_data()
{
    QTest::addColumn<QString>("sample");
    QTest::newRow("magnet") << "sample/magnet";
    QTest::newRow("shim") << "sample/shim";
}

void tst_SampleFolders::onlyTheUnitsFolderIsWritten()
{
    QFETCH(QString, sample);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("no unshare command here");
    QTemporaryDir dir;
    const QString unit = dir.filePath(QStringLiteral("unit"));
    const QString scratch = dir.filePath(QStringLiteral("scratch"));
    QVERIFY(QDir().mkpath(unit) && QDir().mkpath(scratch));
    quint16 port = 0;
    QVERIFY(vntest::copySampleUnit(unit, &port, {sample}));

    ChildProcess run;
    QVERIFY(run.start(unshare,
                      {QStringLiteral("--map-root-user"), QStringLiteral("--mount"), QStringLiteral("--pid"),
                       QStringLiteral("--fork"), QStringLiteral("--kill-child"), QStringLiteral("--mount-proc"),
                       QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(IsolatedRun),
                       QStringLiteral("isolated"), scratch, unit, vntest::binPath("calvane"), QStringLiteral("-sim")},
                      dir.path(), {QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
    QVERIFY(QTest::qWaitFor([&run] { return run.standardOutput().contains("calvane started") || run.wait(0); },
                            20000));
    if (!run.standardOutput().contains("calvane started")) {
        // unshare itself refused: no user and mount namespaces here.
        if (run.standardError().startsWith("unshare:"))
            QSKIP(qPrintable("no namespaces here: " + QString::fromLocal8Bit(run.standardError().trimmed())));
        QFAIL(qPrintable(run.standardOutput() + run.standardError()));
    }
    QVERIFY2(vntest::waitServing(port, 40000), run.standardError().right(3000).constData());

    // An alarm: a hot limit below the stage's temperature.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(3000));
    const QByteArray password = DEFAULT_ENG_PASSWORD.toLatin1();
    QCOMPARE(vntest::scpiAsk(client, "SET:SYS:USER:ENG:" + password),
             "STAT:SET:SYS:USER:ENG:" + password + ":VALID");
    QCOMPARE(vntest::scpiAsk(client, "SET:DEV:MB1.T1:TEMP:CAL:HOTL:100"),
             QByteArray("STAT:SET:DEV:MB1.T1:TEMP:CAL:HOTL:100:VALID"));
    QTRY_VERIFY2_WITH_TIMEOUT(vntest::scpiAsk(client, "READ:SYS:ALRM").contains("Over Temperature"),
                              run.standardError().right(3000).constData(), 20000);
    // Its log line is written when it is raised.
    QTest::qWait(500);

    QFile stop(unit + QStringLiteral(".stop"));
    QVERIFY(stop.open(QIODevice::WriteOnly));
    QVERIFY(run.wait(30000));
    const QByteArray out = run.standardOutput();
    QVERIFY2(out.contains("isolated run ended"), (out + run.standardError().right(2000)).constData());
    QVERIFY2(!out.contains("WRITTEN: "), out.constData());
    // The alarm log and the USB flag are the unit's own.
    QVERIFY(QFile(QDir(unit).filePath(QStringLiteral("alarm"))).size() > 0);
    QVERIFY(QFileInfo::exists(QDir(unit).filePath(QStringLiteral("usbflag"))));
}

VN_TEST(tst_SampleFolders)
#include "tst_SampleFolders.moc"
