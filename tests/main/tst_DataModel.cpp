// Building the data model at start-up, in this process and as the program:
// a missing SPI controller goes on when the box is answered otherwise, a card
// directory that cannot be made ends start-up with 1, nobody to answer the
// box ends the program fatally, and "calvane -sim" on a copy of the sample
// unit reads the temperature card on every tick.
#include "testmain.h"

#include "childprocess.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFakeCardTree.h"
#include "VNHalManager.h"
#include "VNSignalFactory.h"
#include "VNStartup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace VNModel;

namespace {

QStringList s_boxes;
QMessageBox::StandardButton ignoreBox(const QString& message)
{
    s_boxes << message;
    return QMessageBox::Ignore;
}

// Copies the sample unit into dir.
bool copySample(const QString& dir)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), vntest::sourcePath(QStringLiteral("sample")) + "/.", dir});
    return cp.waitForFinished(10000) && cp.exitCode() == 0;
}

} // namespace

class tst_DataModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingSpiControllerGoesOnAndCardFailureEnds();
    void nobodyToAnswerEndsFatally();
    void sampleUnitAcquires();
    void startupFunctionAnswers_data();
    void startupFunctionAnswers();
};

void tst_DataModel::initTestCase()
{
    VNSignalFactory::getInstance();
}

void tst_DataModel::missingSpiControllerGoesOnAndCardFailureEnds()
{
    // The data manager is made in this directory: no "hal_cfg", and a file
    // where the card tree must go.
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QFile cfg(QStringLiteral("calvane.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("dir.log=logs\nmode=temperature\n");
    cfg.close();
    QDir().mkpath(QStringLiteral("model_cfg"));
    QFile blocker(QStringLiteral("model_cfg/dev_cfg"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    VNStartup::setFatalAnswerer(ignoreBox);
    const int code = VNStartup::buildDataModel(nullptr);
    VNStartup::setFatalAnswerer(nullptr);
    QDir::setCurrent(previous);
    QCOMPARE(s_boxes, (QStringList{"Failed to detect SPI hardware interface, no SPI controller.",
                                   "Failed to load the data model from dev_cfg."}));
    QCOMPARE(code, 1);
}

void tst_DataModel::nobodyToAnswerEndsFatally()
{
    QTemporaryDir dir;
    QFile cfg(dir.filePath(QStringLiteral("calvane.cfg")));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("dir.log=logs\nmode=temperature\n");
    cfg.close();
    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath(QStringLiteral("calvane")), {QStringLiteral("-sim")}, dir.path(),
                        {QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
    QVERIFY(child.wait(20000));
    QVERIFY(child.signalled());
    QCOMPARE(child.termSignal(), SIGABRT);
    QVERIFY(child.standardError().contains("Failed to detect SPI hardware interface, no SPI controller."));
}

void tst_DataModel::sampleUnitAcquires()
{
    QTemporaryDir dir;
    QVERIFY(copySample(dir.path()));
    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath(QStringLiteral("calvane")),
                        {QStringLiteral("-sim"), QStringLiteral("-debug"), QStringLiteral("4")}, dir.path(),
                        {QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
    // Readings of the temperature card's file, tick after tick: four of
    // them, however slowly the ticks come.
    QVERIFY(child.waitForError("Data Model built", 20000));
    QVERIFY2(child.waitForError("temp_param", 120000, 4), child.standardError().right(2000).constData());
    child.signal(SIGKILL);
    child.wait(5000);
}

void tst_DataModel::startupFunctionAnswers_data()
{
    QTest::addColumn<QString>("setup");   // "nospi", "blocked" or "sample"
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");    // -1: ends fatally (SIGABRT)
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("abort ends fatally") << "nospi" << "abort" << -1 << QByteArray();
    QTest::newRow("retry ends fatally") << "nospi" << "retry" << -1 << QByteArray();
    QTest::newRow("other answer goes on") << "nospi" << "ignore" << 0 << QByteArray("started");
    QTest::newRow("card directory uncreatable") << "blocked" << "ignore" << 1 << QByteArray();
    QTest::newRow("sample unit") << "sample" << "abort" << 0 << QByteArray("started");
}

void tst_DataModel::startupFunctionAnswers()
{
    QFETCH(QString, setup);
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QTemporaryDir dir;
    if (setup == QLatin1String("sample")) {
        QVERIFY(copySample(dir.path()));
    } else {
        QFile cfg(dir.filePath(QStringLiteral("calvane.cfg")));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write("dir.log=logs\nmode=temperature\n");
        cfg.close();
        if (setup == QLatin1String("blocked")) {
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("model_cfg")));
            QFile blocker(dir.filePath(QStringLiteral("model_cfg/dev_cfg")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
    }
    vntest::ChildProcess child;
    QVERIFY(child.start(vntest::binPath(QStringLiteral("vn_startup_probe")), {QStringLiteral("answer"), answer},
                        dir.path(), {QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
    QVERIFY(child.wait(30000));
    if (exitCode < 0) {
        QVERIFY(child.signalled());
        QCOMPARE(child.termSignal(), SIGABRT);
        QVERIFY(child.standardError().contains("box: Failed to detect SPI hardware interface, no SPI controller."));
    } else {
        QVERIFY2(child.exited(), child.standardError().right(2000).constData());
        QCOMPARE(child.exitCode(), exitCode);
        QVERIFY(child.standardOutput().contains(output));
    }
}

VN_TEST(tst_DataModel)
#include "tst_DataModel.moc"
