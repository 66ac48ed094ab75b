// The five screen self-tests in process on a copy of the sample unit (with
// its stepper valve DB4.G1), loaded as the program's local unit: the remote
// interface's serial line and USB gadget are pseudo-terminals, Ethernet
// listens on a free port, there is no GPIB card and no USB stick. The whole
// run passes; then single sweeps are run again
// on a changed instrument: a brightness the unit refuses, a stick holding a
// file already copied, and a sensor-type option the screen does not offer.
#include "testmain.h"

#include "../SelfTestReports.h"
#include "ptypair.h"
#include "simulatedtime.h"

#include "VNAbstractDevice.h"
#include "VNCommParser.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNAttributes.h"
#include "VNDataManager.h"
#include "VNFormat.h"
#include "VNLineEditWidget.h"
#include "VNFileManager.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNHostPaths.h"
#include "VNPopupPolicy.h"
#include "VNScreenManager.h"
#include "VNSettingsScreen.h"
#include "VNSignalFactory.h"
#include "VNTestMaster.h"
#include "VNUsbDevice.h"
#include "TestSettingsScreen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

const QStringList ScreenTests = {"TestSensorDetailsScreen", "TestHeaterCfgScreen", "TestGasFlowCfgScreen",
                                 "TestControlLoopCfgScreen", "TestSettingsScreen"};

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool appendFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
}

// Runs work in a pool thread, as start-up runs the self-tests, while this
// (the GUI) thread keeps its event loop going.
void inPool(const std::function<void()>& work)
{
    QFuture<void> run = QtConcurrent::run(work);
    QDeadlineTimer deadline(300000);
    while (!run.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.waitForFinished();
}

// What a part of a run added to the runner's lists.
struct Lines {
    QStringList results;
    QStringList warnings;
    QStringList failed() const { return results.filter(QRegularExpression(QStringLiteral("^FAILED: "))); }
};

} // namespace

class tst_ScreenSelfTests : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_previous;
    std::unique_ptr<vntest::SimulatedTime> m_time;
    std::unique_ptr<VNModel::VNHalManager> m_previousHal;
    vntest::PtyPair m_daxbus;
    vntest::PtyPair m_usb;
    quint16 m_port = 0;
    VNModel::VNDataManager* m_unit = nullptr;

    // A test object of one registered class, made as the runner makes them.
    QObject* make(const QString& name)
    {
        VNTestMaster* master = VNTestMaster::getInstance();
        master->setTestSelection({name});
        const int before = master->testObjects().size();
        master->registerTests();
        return master->testObjects().value(before);
    }
    // One test case of a test object, called as the runner calls it.
    Lines run(QObject* test, const char* slot)
    {
        VNTestMaster* master = VNTestMaster::getInstance();
        const int results = master->results().size();
        const int warnings = master->warnings().size();
        inPool([test, slot] {
            QMetaObject::invokeMethod(test, slot, Qt::BlockingQueuedConnection);
        });
        return {master->results().mid(results), master->warnings().mid(warnings)};
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // The five classes through the runner: no failure; what a unit without
    // GPIB card and without stick cannot do is warned about.
    void wholeRun();
    // A brightness the unit refuses: the check fails and testErrors has it.
    void brightnessMismatchFails();
    // A stick with a file that is already where the File Transfer tab puts
    // it: every destination's copy passes.
    void copiedFilePasses();
    // A sensor-type option the type list lacks: the check fails with
    // nothing after " -> ".
    void missingOptionFails();
    // What the sweeps found: a spin box dropped a whole number typed with a
    // fraction of zeros, and the valve took any scaling factor.
    void sweptFaults();
    // A headless unit: one warning per class, no check.
    void headlessUnit();
    // removeTestBackup takes only a restore point of "backups" by its plain
    // name; a missing one leaves the configuration in place; a real one is
    // reverted to and removed, the configuration before kept as ".old".
    void removeTestBackup();
};

void tst_ScreenSelfTests::initTestCase()
{
    m_previous = QDir::currentPath();
    const QString unitDir = m_dir.path();
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath(QStringLiteral("sample"))), QDir(unitDir),
                                                  false));
    // The remote interface's lines and port; the unit starts local.
    QVERIFY(!m_daxbus.path.isEmpty() && !m_usb.path.isEmpty());
    QVERIFY(appendFile(unitDir + QStringLiteral("/hal_cfg"), "serial_device=" + m_daxbus.path.toUtf8() +
                                                                 "\nusb_serial_device=" + m_usb.path.toUtf8() + "\n"));
    m_port = vntest::freeTcpPort();
    QByteArray cfg = vntest::readAll(unitDir + QStringLiteral("/calvane.cfg"));
    cfg.replace("comms.mode=Ethernet", "comms.mode=Local");
    cfg.replace("ethernet.port=7020", "ethernet.port=" + QByteArray::number(m_port));
    QVERIFY(writeFile(unitDir + QStringLiteral("/calvane.cfg"), cfg));

    QDir::setCurrent(unitDir);
    m_time.reset(new vntest::SimulatedTime);
    VNModel::VNSignalFactory::getInstance();
    m_previousHal.reset(
        VNModel::VNHalManager::replaceInstance(new VNModel::VNHalManager(unitDir + QStringLiteral("/hal_cfg"))));
    isHardwareSim = true;
    m_unit = VNModel::VNDataManager::getInstance();
    QVERIFY(m_unit->load(nullptr));
    QVERIFY(VNModel::VNAbstractDevice::getDevice(nullptr, QStringLiteral("DB4.G1")));
    VNModel::VNUsbDevice::getInstance()->setUsbFlag(false);
    VNGui::VNScreenManager::getInstance(nullptr, nullptr);
}

void tst_ScreenSelfTests::cleanupTestCase()
{
    VNModel::VNCommParser::getInstance()->goLocal();
    VNGui::setPanelHeadless(false);
    QDir::setCurrent(m_previous);
}

void tst_ScreenSelfTests::wholeRun()
{
    VNTestMaster* master = VNTestMaster::getInstance();
    master->setTestSelection(ScreenTests);
    const QString report = QDir(m_dir.path()).filePath(QStringLiteral("unitTest.txt"));
    inPool([master, report] { master->runTests(report, nullptr); });
    vntest::keepReports(m_dir.path(), QStringLiteral("screens"));
    const QString text = QString::fromUtf8(vntest::readAll(report));
    QVERIFY2(text.endsWith(QLatin1String("\nErrors: 0\n")), qPrintable(text.mid(text.lastIndexOf("\nErrors: "))));

    const QString settings = QStringLiteral("TestSettingsScreen::");
    for (const QString& line : QStringList{
             "WARNING: " + settings + "startGpibTabTest()::No GPIB card present\n",
             "WARNING: " + settings + "startGeneralTest()::No GPIB card present\n",
             "WARNING: " + settings + "startCalUpdateTest()::HTT:\tUSB Drive not found -> Test aborted\n",
             "PASSED: " + settings + "startGeneralTest()::Remote Protocol.comms.mode=Daxbus -> Daxbus\n",
             "PASSED: " + settings + "startGeneralTest()::Remote Protocol.comms.protocol=Legacy -> Legacy\n",
             "PASSED: " + settings + "startGeneralTest()::Remote Protocol.comms.mode=USB -> USB\n",
             "PASSED: " + settings + "startGeneralTest()::Remote Protocol.comms.mode=Ethernet -> Ethernet\n",
             "PASSED: " + settings + "startDisplayTabTest()::Brightness Value (%)Brightness = 100% -> 100\n",
             "PASSED: " + settings + "startSerialTabTest()::addr.daxBus=8 -> 8\n",
             "PASSED: TestSensorDetailsScreen::testExcitation()::DB1.T1.reference_type=External -> External\n",
             "PASSED: TestGasFlowCfgScreen::testAll()::nickname=DB1.T1 -> DB1.T1\n",
             "PASSED: TestGasFlowCfgScreen::testAll()::scaling=99.000000 -> 99.000000\n",
         })
        QVERIFY2(text.contains(QLatin1Char('\n') + line), qPrintable(line));
    // Every pair of interface and protocol but GPIB's was applied.
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("\nPASSED: TestSettingsScreen::startGeneralTest\\(\\)::"))),
             16);
    // Each of the 2880 serial combinations, six checks.
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("\nPASSED: TestSettingsScreen::startSerialTabTest\\(\\)::"))),
             2880 * 6);
    // The other four classes made checks of their own.
    for (const char* name : {"TestSensorDetailsScreen::testAll()", "TestSensorDetailsScreen::testNicknames()",
                             "TestSensorDetailsScreen::testExcitation()", "TestHeaterCfgScreen::testAll()",
                             "TestGasFlowCfgScreen::testAll()", "TestControlLoopCfgScreen::testAll()"})
        QVERIFY2(text.contains(QStringLiteral("\nPASSED: ") + QLatin1String(name)), name);
}

void tst_ScreenSelfTests::brightnessMismatchFails()
{
    auto* test = qobject_cast<VNGui::VNSettingsScreen*>(make(QStringLiteral("TestSettingsScreen")));
    QVERIFY(test);
    // The unit keeps brightness within 0-100: "105" is not stored.
    VNGui::VNComboBox* list = test->brightnessPicker();
    list->setSelectionList({QStringLiteral("60"), QStringLiteral("105")}, QString());
    const int errors = testErrors.size();
    const Lines lines = run(test, "startDisplayTabTest");
    QCOMPARE(lines.results.size(), 2);
    QVERIFY2(lines.results.first().endsWith(QLatin1String("::Brightness Value (%)Brightness = 60% -> 60")),
             qPrintable(lines.results.first()));
    QVERIFY2(lines.failed().value(0).endsWith(QLatin1String("::Brightness Value (%)Brightness = 105% -> 60")),
             qPrintable(lines.results.join('\n')));
    QCOMPARE(testErrors.mid(errors), QStringList{QStringLiteral("Brightness Value (%)Brightness = 105% -> Failed")});
}

void tst_ScreenSelfTests::copiedFilePasses()
{
    // The stick holds one file, which is already in every destination.
    // (Both places are the unit directory's own, named relative to it.)
    const QString stick = VNModel::VNHostPaths::usbDir();
    QVERIFY(writeFile(stick + QStringLiteral("probe.tbl"), "1 2\n"));
    const QString install = VNModel::VNHostPaths::installDir();
    const QStringList places = {"calibration_tables/Diode/Specific",  "calibration_tables/Dummy/Specific",
                                "calibration_tables/NTC/Specific",    "calibration_tables/PTC/Specific",
                                "calibration_tables/Thermocouple/Specific", "calibration_tables/HTT",
                                "calibration_tables/Pressure/Specific", "sweep_tables", "pid_tables"};
    for (const QString& place : places)
        QVERIFY(writeFile(install + place + QStringLiteral("/probe.tbl"), "1 2\n"));
    VNModel::VNUsbDevice::getInstance()->setUsbFlag(true);
    QObject* test = make(QStringLiteral("TestSettingsScreen"));
    QVERIFY(test);
    const Lines lines = run(test, "startCalUpdateTest");
    VNModel::VNUsbDevice::getInstance()->setUsbFlag(false);
    QVERIFY2(lines.warnings.isEmpty(), qPrintable(lines.warnings.join('\n')));
    QCOMPARE(lines.results.size(), places.size());
    for (int i = 0; i < places.size(); ++i) {
        const QString line = lines.results.value(i);
        QVERIFY2(line.startsWith(QLatin1String("PASSED: ")) &&
                     line.endsWith(QStringLiteral("::Copy ") + stick + QStringLiteral("probe.tbl   To   ") + install +
                                   places.at(i) + QStringLiteral("/probe.tbl")),
                 qPrintable(line));
    }
    // Both lists are left without a selection.
    auto* screen = qobject_cast<VNGui::VNSettingsScreen*>(test);
    QCOMPARE(screen->calibrationTypePicker()->currentIndex(), -1);
    QCOMPARE(screen->calibrationFilePicker()->currentIndex(), -1);
}

void tst_ScreenSelfTests::missingOptionFails()
{
    // The temperature sensors' type format offers one type more than the
    // screen's type list holds.
    VNModel::VNFormat* format = VNModel::VNFormat::getFormat(QStringLiteral("TempSensorType"), nullptr);
    QVERIFY(format && format->getList());
    auto* types = const_cast<QStringList*>(format->getList());
    types->append(QStringLiteral("Cernox"));
    QObject* test = make(QStringLiteral("TestSensorDetailsScreen"));
    QVERIFY(test);
    run(test, "init");
    const Lines lines = run(test, "testAll");
    types->removeAll(QStringLiteral("Cernox"));
    const QStringList failed = lines.failed();
    QCOMPARE(failed.size(), 2);
    QVERIFY2(failed.at(0).endsWith(QLatin1String("::DB1.T1.sensor_type=Cernox -> ")), qPrintable(failed.at(0)));
    QVERIFY2(failed.at(1).endsWith(QLatin1String("::MB1.T1.sensor_type=Cernox -> ")), qPrintable(failed.at(1)));
    // The sensors never took it.
    for (const char* uid : {"DB1.T1", "MB1.T1"})
        QVERIFY(VNModel::VNAbstractDevice::getDevice(nullptr, QLatin1String(uid))
                    ->getAttributes()
                    ->value(QStringLiteral("sensor_type"), QString()) != QLatin1String("Cernox"));
}

void tst_ScreenSelfTests::sweptFaults()
{
    // A spin box takes a whole number typed with a zero fraction.
    VNGui::VNSpinBoxWidget box(nullptr);
    box.setRange(0, 50);
    box.setCurrentValue(QStringLiteral("20.0"));
    QCOMPARE(box.value(), 20);
    box.setCurrentValue(QStringLiteral("5.5"));
    QCOMPARE(box.value(), 0);
    box.setCurrentValue(QStringLiteral("25.000000"));
    QCOMPARE(box.value(), 25);
    box.setCurrentValue(QStringLiteral("inf"));
    QCOMPARE(box.value(), 0);

    // The valve's flow scaling factor is a percentage below 100.
    VNModel::VNAbstractDevice* valve = VNModel::VNAbstractDevice::getDevice(nullptr, QStringLiteral("DB4.G1"));
    QVERIFY(valve);
    for (const char* refused : {"inf", "-1", "100", "1e308"})
        QVERIFY2(valve->setAttribute(QStringLiteral("scaling"), QLatin1String(refused), false) < 0, refused);
    QVERIFY(valve->setAttribute(QStringLiteral("scaling"), QStringLiteral("99"), false) >= 0);
    QCOMPARE(valve->getAttributes()->floatValue(QStringLiteral("scaling"), false, 0), 99.0);
}

void tst_ScreenSelfTests::headlessUnit()
{
    VNGui::setPanelHeadless(true);
    VNTestMaster* master = VNTestMaster::getInstance();
    const int results = master->results().size();
    const int warnings = master->warnings().size();
    for (const QString& name : ScreenTests) {
        QObject* test = make(name);
        QVERIFY(test);
        inPool([master, test] { master->runTest(test); });
    }
    VNGui::setPanelHeadless(false);
    QCOMPARE(master->results().mid(results), QStringList());
    QStringList expected;
    for (const QString& name : ScreenTests)
        expected << QStringLiteral("WARNING: ") + name + QStringLiteral("::No screens on a headless unit");
    QCOMPARE(master->warnings().mid(warnings), expected);
}

void tst_ScreenSelfTests::removeTestBackup()
{
    const QDir unitDir(m_dir.path());
    QVERIFY(VNModel::VNFileManager::copyDirectory(QDir(unitDir.filePath(QStringLiteral("model_cfg"))),
                                                  QDir(unitDir.filePath(QStringLiteral("backups/point1/model_cfg"))),
                                                  false));
    QVERIFY(QDir().mkpath(unitDir.filePath(QStringLiteral("elsewhere/model_cfg"))));
    auto* test = qobject_cast<TestSettingsScreen*>(make(QStringLiteral("TestSettingsScreen")));
    QVERIFY(test);
    auto removeWith = [test](const QString& name) {
        test->restorePointPicker()->setSelectionList({name}, name);
        test->removeTestBackup();
    };
    for (const QString& name : {QStringLiteral("../elsewhere"), QStringLiteral(".."), QStringLiteral("gone")}) {
        removeWith(name);
        QVERIFY2(unitDir.exists(QStringLiteral("model_cfg/dev_cfg")), qPrintable(name));
        QVERIFY2(!unitDir.exists(QStringLiteral("model_cfg.old")), qPrintable(name));
    }
    QVERIFY(unitDir.exists(QStringLiteral("elsewhere/model_cfg")));
    removeWith(QStringLiteral("point1"));
    QVERIFY(unitDir.exists(QStringLiteral("model_cfg/dev_cfg/card_4/config")));
    QVERIFY(unitDir.exists(QStringLiteral("model_cfg.old/dev_cfg")));
    QVERIFY(!unitDir.exists(QStringLiteral("backups/point1")));
    m_unit->stop();
    m_unit->quit();  // the thread ends for good
    m_unit->wait();
}

VN_TEST(tst_ScreenSelfTests)
#include "tst_ScreenSelfTests.moc"
