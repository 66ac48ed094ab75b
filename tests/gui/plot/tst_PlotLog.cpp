// Logging a plot to the USB stick from the graph's logging entry: the log
// holds the structure of the shown traces, the graph script and one line a
// sample; the entry pressed again stops it. Without a stick or with a stick
// that cannot be written nothing runs and the user is told. A log script
// saved while a log runs leaves that log alone; read again it logs by
// itself into "logs", never into the script.
#include "testmain.h"

#include "../../model/devices/UnitFixture.h"
#include "VNAbstractSignal.h"
#include "VNGraph.h"
#include "VNHalManager.h"
#include "VNLogManager.h"
#include "VNMenu.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNScript.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"
#include "VNUsbDevice.h"

#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace VNModel;

namespace {

// The messages the graph shows (logged, as nobody answers popups here).
struct Messages {
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        lines().append(text);
        if (previous())
            previous()(type, context, text);
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }
    Messages()
    {
        lines().clear();
        previous() = qInstallMessageHandler(&Messages::handle);
    }
    ~Messages() { qInstallMessageHandler(previous()); }
    bool said(const QString& text) const { return !lines().filter(text).isEmpty(); }
};

// A working directory with a stick folder "usb" (the stick's mount point
// of the unit's hardware file), the stick in or out, and a graph of three
// traces: A shown, B invisible, C shown.
struct Stick {
    vntest::WorkDir dir;
    std::unique_ptr<VNHalManager> previous;
    std::unique_ptr<VNAbstractSignal> a, b, c;
    std::unique_ptr<VNGraph> graph;

    explicit Stick(bool mounted, bool folder = true)
    {
        dir.write(QStringLiteral("hal_cfg"), QStringLiteral("!hal_manager!\nusb_dir=%1\n").arg(dir.filePath("usb")));
        if (folder)
            QDir(dir.path()).mkpath(QStringLiteral("usb"));
        QDir(dir.path()).mkpath(QStringLiteral("logs"));
        previous.reset(VNHalManager::replaceInstance(new VNHalManager(dir.filePath("hal_cfg"))));
        VNUsbDevice::getInstance()->setUsbFlag(false);
        if (mounted)
            VNUsbDevice::getInstance()->setUsbFlag(true);
        a = signal("tl.A", "1.5");
        b = signal("tl.B", "2.5");
        c = signal("tl.C", "3.5");
        graph = std::make_unique<VNGraph>(QStringLiteral("Trend"));
        for (const char* line : {"Full Axis&Bar(red)=tl.A(Legend)", "Invisible&Bar(green)=tl.B(Legend)",
                                 "Full Axis&Bar(blue)=tl.C(Legend)"}) {
            int r = 0;
            new VNTrace(graph.get(), QString::fromLatin1(line), &r);
            if (r <= 0)
                qWarning("trace line refused: %s", line);
        }
    }
    ~Stick()
    {
        graph.reset();
        VNUsbDevice::getInstance()->setUsbFlag(false);
        delete VNHalManager::replaceInstance(previous.release());
    }
    static std::unique_ptr<VNAbstractSignal> signal(const char* name, const char* value)
    {
        return std::make_unique<VNAbstractSignal>(nullptr, QString::fromLatin1(name), QStringLiteral("Kelvin"),
                                                  QString::fromLatin1(value));
    }
    QString stickLog() const { return dir.filePath(QStringLiteral("usb/plot.log")); }
    static QStringList lines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// A sample line: the date and time, then each logged value with its unit.
const QRegularExpression SAMPLE(QStringLiteral(R"(^\d{4}-\d\d-\d\d [\d:.]+,[^,]+,[^,]+$)"));

} // namespace

class tst_PlotLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // The entry starts a log on the stick: structure (time, A as 1, C as 2,
    // B left out), the graph script, then samples at no less than 100 ms;
    // pressed again it stops, and the graph takes its name back.
    void logsToStickAndStops()
    {
        Messages messages;
        Stick stick(true);
        VNGraph* graph = stick.graph.get();
        graph->setSampleRate(50);
        graph->editLoggingSettings();
        QVERIFY(graph->isLogging());
        QCOMPARE(graph->getLogManager()->getSampleRate(), 100);
        QCOMPARE(graph->getStructure()->getInterval(), 100);
        QVERIFY2(graph->objectName().endsWith(QStringLiteral("usb/plot.log")), qPrintable(graph->objectName()));
        QTRY_VERIFY2_WITH_TIMEOUT(Stick::lines(stick.stickLog()).filter(SAMPLE).size() >= 2,
                                  qPrintable(Stick::lines(stick.stickLog()).join(QLatin1Char('\n'))), 5000);

        const QStringList lines = Stick::lines(stick.stickLog());
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("plot(log|100)=")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("+time<0>(Date_ms")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(2).startsWith(QStringLiteral("+tl.A<1>(")) && lines.at(2).endsWith(QStringLiteral("=tl.A")),
                 qPrintable(lines.at(2)));
        QVERIFY2(lines.at(3).startsWith(QStringLiteral("+tl.C<2>(")) && lines.at(3).endsWith(QStringLiteral("=tl.C")),
                 qPrintable(lines.at(3)));
        QVERIFY2(lines.at(4).startsWith(QStringLiteral("Window[(")), qPrintable(lines.at(4)));
        QCOMPARE(lines.filter(QStringLiteral("=tl.B(")).size(), 1); // B's trace line, no column
        const QStringList cells = lines.filter(SAMPLE).first().split(QLatin1Char(','));
        // Each value through its column's format (units as the format writes them).
        const QRegularExpression unit(QStringLiteral("[^0-9.eE+-]"));
        QCOMPARE(QString(cells.at(1)).remove(unit).toDouble(), 1.5);
        QCOMPARE(QString(cells.at(2)).remove(unit).toDouble(), 3.5);

        // A comment on a logged trace goes to the event file beside the log.
        graph->getTraceManager()->getTraces().first()->addEvent(100, QStringLiteral("cooled"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stick.stickLog() + QStringLiteral(".ev")), 2000);

        graph->editLoggingSettings();
        QVERIFY(!graph->isLogging());
        QVERIFY(messages.said(QStringLiteral("Logging to file has been stopped.")));
        QCOMPARE(graph->objectName(), QStringLiteral("Trend"));
        const int count = Stick::lines(stick.stickLog()).size();
        QTest::qWait(250);
        QCOMPARE(Stick::lines(stick.stickLog()).size(), count);
        QVERIFY(!graph->getLogManager()->stopLogging());

        // Read back as a script, as Open Data Log does: the rows after the
        // graph's lines are the log's data, not statements.
        Messages::lines().clear();
        VNScript receiver;
        const QList<QPointer<QObject>> made =
            VNSignalFactory::loadFile(stick.stickLog(), QString(), nullptr, nullptr, &receiver);
        auto removeMade = qScopeGuard([&] {
            // The window and its traces first, then what they show.
            for (auto it = made.crbegin(); it != made.crend(); ++it)
                delete it->data();
        });
        QVERIFY2(!messages.said(QStringLiteral("Failed to create Script")), qPrintable(Messages::lines().join(QLatin1Char('\n'))));
        QVERIFY2(receiver.getErrorReport().isEmpty(), qPrintable(receiver.getErrorReport()));
    }

    // Without a stick, or with a stick whose folder cannot be written,
    // nothing runs and the user reads why.
    void refusedStarts_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("no stick") << false << true << QStringLiteral("No USB memory stick found.");
        QTest::newRow("unwritable") << true << false << QStringLiteral("Unable to open the log file ");
    }
    void refusedStarts()
    {
        QFETCH(bool, mounted);
        QFETCH(bool, folder);
        QFETCH(QString, message);
        Messages messages;
        Stick stick(mounted, folder);
        stick.graph->editLoggingSettings();
        QVERIFY(!stick.graph->isLogging());
        QVERIFY2(messages.said(message), qPrintable(Messages::lines().join(QLatin1Char('\n'))));
        QCOMPARE(stick.graph->objectName(), QStringLiteral("Trend"));
        QVERIFY(!QFile::exists(stick.stickLog()));
    }

    // A log script saved while a log runs is built apart: the log goes on
    // under its structure. The script ends with the start column.
    void scriptSavedWhileLogging()
    {
        Stick stick(true);
        VNGraph* graph = stick.graph.get();
        graph->setSampleRate(100);
        graph->editLoggingSettings();
        QVERIFY(graph->isLogging());
        VNProfileStructure* logging = graph->getStructure();

        const QString script = stick.dir.filePath(QStringLiteral("run1.log"));
        stick.dir.write(QStringLiteral("run1.log"), QStringLiteral("older script\n"));
        VNGraph::setFileChooser([&](QWidget*, const QString& title, bool save) {
            return title == QStringLiteral("Select File Name") && save ? script : QString();
        });
        auto restore = qScopeGuard([] { VNGraph::setFileChooser(nullptr); });
        graph->saveLogStructure();
        QCOMPARE(graph->getStructure(), logging);
        QVERIFY(graph->isLogging());
        const QString text = stick.dir.read(QStringLiteral("run1.log"));
        QVERIFY2(text.startsWith(QStringLiteral("run1.log(structure|100)@logs{*.log}=")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("\n+end<3>=start\n")), qPrintable(text));
        graph->editLoggingSettings();
    }

    // A saved log script read again logs by itself under its name into
    // "logs"; the script itself is left as it was.
    void savedScriptReloaded()
    {
        Stick stick(true);
        const QString script = stick.dir.filePath(QStringLiteral("run1.log"));
        stick.graph->setSampleRate(100);
        QVERIFY(stick.graph->getLogManager()->saveLogStructure(script));
        const QString text = stick.dir.read(QStringLiteral("run1.log"));
        const QList<QPointer<QObject>> made = VNSignalFactory::loadFile(script, QString(), nullptr, nullptr, nullptr);
        VNProfileStructure* reloaded = nullptr;
        for (const QPointer<QObject>& object : made)
            if (auto* s = qobject_cast<VNProfileStructure*>(object.data()))
                reloaded = s;
        QVERIFY(reloaded);
        auto remove = qScopeGuard([&] { delete reloaded; });
        QVERIFY(reloaded->isLogging());
        QCOMPARE(reloaded->getInterval(), 100);
        const QString data = stick.dir.filePath(QStringLiteral("logs/run1.log"));
        QCOMPARE(reloaded->getFileName(false), data);
        QTRY_VERIFY_WITH_TIMEOUT(Stick::lines(data).filter(SAMPLE).size() >= 2, 5000);
        QVERIFY(Stick::lines(data).first().startsWith(QStringLiteral("run1.log(log|100)=")));
        QCOMPARE(stick.dir.read(QStringLiteral("run1.log")), text);
    }

    // Without shown traces the structure is the time column alone; a file
    // that cannot be written keeps the old one and is reported.
    void emptyAndUnwritableScripts()
    {
        Stick stick(true);
        VNGraph empty(QStringLiteral("Empty"));
        const QString script = stick.dir.filePath(QStringLiteral("t.log"));
        QVERIFY(empty.getLogManager()->saveLogStructure(script));
        QVERIFY(stick.dir.read(QStringLiteral("t.log")).endsWith(QStringLiteral("+time<0>(Date_ms)=x\n+end<1>=start\n")));
        QVERIFY(!empty.getLogManager()->saveLogStructure(stick.dir.filePath(QStringLiteral("none/t.log"))));
    }
};

VN_TEST(tst_PlotLog)
#include "tst_PlotLog.moc"
