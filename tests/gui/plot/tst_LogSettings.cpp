// The log settings window of a plot: a typed name lies in the unit's log
// folder, a browsed one is taken whole and a name typed over it as typed;
// intervals below 100 ms are raised with a warning; the size can be kept as
// the unit's default (and a stored default that is no positive number
// leaves 100); an existing file is replaced only when the user says so.
#include "testmain.h"
#include "paneltestkit.h"

#include "../../model/devices/UnitFixture.h"
#include "logcapture.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNConfirmDialog.h"
#include "VNErrorDialog.h"
#include "VNDataManager.h"
#include "VNGraph.h"
#include "VNLogManager.h"
#include "VNLogSettings.h"
#include "VNSignalFactory.h"
#include "VNTrace.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTest>

#include <memory>

using namespace VNModel;
using namespace paneltest;

namespace {

// A working directory whose unit keeps its logs in "logs", and a graph of
// one trace.
struct Bench {
    vntest::WorkDir dir;
    VNDataManager* unit = VNDataManager::getInstance();
    QString oldLogDir, oldSize;
    std::unique_ptr<VNAbstractSignal> signal;
    std::unique_ptr<VNGraph> graph;

    Bench()
    {
        QDir(dir.path()).mkpath(QStringLiteral("logs"));
        oldLogDir = unit->getAttribute(GUI_CFG_LOG_CFG_FILE);
        oldSize = unit->getAttribute(GUI_CFG_LOG_FILE_SIZE_MB);
        unit->setAttribute(GUI_CFG_LOG_CFG_FILE, dir.filePath(QStringLiteral("logs")));
        signal = std::make_unique<VNAbstractSignal>(nullptr, QStringLiteral("ls.A"), QStringLiteral("Kelvin"),
                                                    QStringLiteral("1"));
        graph = std::make_unique<VNGraph>(QStringLiteral("Trend"));
        new VNTrace(signal.get(), graph.get(), QPen(Qt::red), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, 0);
    }
    ~Bench()
    {
        graph->stopLogging();
        graph.reset();
        unit->setAttribute(GUI_CFG_LOG_CFG_FILE, oldLogDir);
        unit->setAttribute(GUI_CFG_LOG_FILE_SIZE_MB, oldSize);
        VNGraph::setFileChooser(nullptr);
    }
    VNLogManager* logs() const { return graph->getLogManager(); }
};

// A widget of the window's form by its object name.
template <class T>
T* field(QWidget& window, const char* name)
{
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no %s in the log settings window", name);
    return w;
}

} // namespace

class tst_LogSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }

    // "run.log" typed without browsing logs to "run.log" in the log folder;
    // the window closes and the graph logs there at the chosen interval.
    void typedName()
    {
        Bench b;
        VNLogSettings window(b.graph.get());
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Log Settings"));
        QCOMPARE(window.size(), QSize(360, 292));
        field<QLineEdit>(window, "fileNameLineEdit")->setText(QStringLiteral("run.log"));
        field<QTimeEdit>(window, "signalRateSpinBox")->setTime(QTime(0, 0, 0, 200));
        field<QPushButton>(window, "btnOk")->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(b.logs()->getLogFileName(), b.dir.filePath(QStringLiteral("logs/run.log")));
        QCOMPARE(b.logs()->getSampleRate(), 200);
        QVERIFY(b.graph->isLogging());
        QVERIFY(QFile::exists(b.dir.filePath(QStringLiteral("logs/run.log"))));
    }

    // A browsed name is taken whole; a name typed over it is taken as typed.
    void browsedThenTyped()
    {
        Bench b;
        const QString picked = b.dir.filePath(QStringLiteral("stick/a.log"));
        QDir().mkpath(b.dir.filePath(QStringLiteral("stick")));
        QString asked;
        VNGraph::setFileChooser([&](QWidget*, const QString& title, bool save) {
            asked = title;
            return save ? picked : QString();
        });
        {
            VNLogSettings window(b.graph.get());
            field<QPushButton>(window, "btnBrowse")->click();
            QCOMPARE(asked, QStringLiteral("Select File Name"));
            QCOMPARE(field<QLineEdit>(window, "fileNameLineEdit")->text(), picked);
            field<QPushButton>(window, "btnOk")->click();
            QCOMPARE(b.logs()->getLogFileName(), picked);
        }
        b.graph->stopLogging();
        VNLogSettings window(b.graph.get());
        field<QPushButton>(window, "btnBrowse")->click();
        field<QLineEdit>(window, "fileNameLineEdit")->setText(QStringLiteral(" b.log "));
        field<QPushButton>(window, "btnOk")->click();
        QCOMPARE(b.logs()->getLogFileName(), QStringLiteral("b.log"));
        QCOMPARE(window.chosenFileName(), QStringLiteral("b.log"));
    }

    // Below 100 ms the box is raised to 100 ms with a warning; 100 passes.
    void interval_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("shown");
        QTest::newRow("50 ms") << 50 << 100;
        QTest::newRow("100 ms") << 100 << 100;
        QTest::newRow("2 s") << 2000 << 2000;
    }
    void interval()
    {
        QFETCH(int, ms);
        QFETCH(int, shown);
        Bench b;
        vntest::WarningCapture warnings;
        VNLogSettings window(b.graph.get());
        field<QTimeEdit>(window, "signalRateSpinBox")->setTime(QTime(0, 0).addMSecs(ms));
        QCOMPARE(field<QTimeEdit>(window, "signalRateSpinBox")->time(), QTime(0, 0).addMSecs(shown));
        QCOMPARE(warnings.matching(QStringLiteral("Minimum value is 100 ms")).size(), ms < 100 ? 1 : 0);
    }

    // Size 250 kept as the default: stored as "250 " and in the unit's file,
    // read by the next window; the log manager splits at 250 MB.
    void sizeAsDefault()
    {
        Bench b;
        {
            VNLogSettings window(b.graph.get());
            QCOMPARE(field<QSpinBox>(window, "fileSizeSpinBox")->value(), 100);
            field<QSpinBox>(window, "fileSizeSpinBox")->setValue(250);
            field<QCheckBox>(window, "sizeCheckBox")->setChecked(true);
            QCOMPARE(b.unit->getAttribute(GUI_CFG_LOG_FILE_SIZE_MB), QStringLiteral("250 "));
            field<QLineEdit>(window, "fileNameLineEdit")->setText(QStringLiteral("size.log"));
            field<QPushButton>(window, "btnOk")->click();
            QCOMPARE(b.logs()->getLogFileSize(), 250);
        }
        QFile config(b.unit->getConfigFile());
        QVERIFY2(config.open(QIODevice::ReadOnly), qPrintable(b.unit->getConfigFile()));
        const QByteArray saved = config.readAll();
        // The file keeps the trailing blank escaped.
        QVERIFY2(saved.contains("general.log_file_size=250\\s\n"), saved.constData());
        VNLogSettings next(b.graph.get());
        QCOMPARE(field<QSpinBox>(next, "fileSizeSpinBox")->value(), 250);

        for (const char* stored : {"0", "x"}) {
            b.unit->setAttribute(GUI_CFG_LOG_FILE_SIZE_MB, QString::fromLatin1(stored));
            VNLogSettings window(b.graph.get());
            QCOMPARE(field<QSpinBox>(window, "fileSizeSpinBox")->value(), 100);
        }
    }

    // An existing file: No leaves everything as it was and the window open;
    // Yes replaces the file with the log. No name at all is refused.
    void overwrite()
    {
        PopupsOn on;
        WatchdogHold hold;
        Bench b;
        b.dir.write(QStringLiteral("logs/old.log"), QStringLiteral("keep me\n"));
        b.dir.write(QStringLiteral("logs/old.log.ev"), QStringLiteral("notes\n"));
        VNLogSettings window(b.graph.get());
        window.show();
        whenShown(&VNGui::VNErrorDialog::instance, [] { tap(VNGui::VNErrorDialog::instance()->ui.btnOk); });
        field<QPushButton>(window, "btnOk")->click();
        QVERIFY(window.isVisible());
        QVERIFY(b.logs()->getLogFileName().isEmpty());

        field<QLineEdit>(window, "fileNameLineEdit")->setText(QStringLiteral("old.log"));
        whenShown([] { return VNGui::VNConfirmDialog::instance(false); },
                  [] { tap(VNGui::VNConfirmDialog::instance(false)->ui.btnCancel); });
        field<QPushButton>(window, "btnOk")->click();
        QVERIFY(window.isVisible());
        QVERIFY(b.logs()->getLogFileName().isEmpty());
        QVERIFY(!b.graph->isLogging());
        QCOMPARE(b.dir.read(QStringLiteral("logs/old.log")), QStringLiteral("keep me\n"));

        whenShown([] { return VNGui::VNConfirmDialog::instance(false); },
                  [] { tap(VNGui::VNConfirmDialog::instance(false)->ui.btnOk); });
        field<QPushButton>(window, "btnOk")->click();
        QVERIFY(!window.isVisible());
        QVERIFY(b.graph->isLogging());
        QVERIFY2(b.dir.read(QStringLiteral("logs/old.log")).startsWith(QStringLiteral("plot(log|1000)=")),
                 qPrintable(b.dir.read(QStringLiteral("logs/old.log"))));
        QVERIFY(!b.dir.exists(QStringLiteral("logs/old.log.ev")));
    }
};

VN_TEST(tst_LogSettings)
#include "tst_LogSettings.moc"
