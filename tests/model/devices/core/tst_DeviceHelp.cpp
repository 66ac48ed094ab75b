// Device help pages: every device type described once by a device on a
// remote-unit HAL, the files written again identically on a second run, the
// trailing "," of an attribute's HAL text dropped in its cell, anchor and
// index line, no HAL index line for a signal without HAL commands, and the
// status rows with their type letters.
#include "testmain.h"

#include "../UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNCommsHal.h"
#include "VNInterface.h"
#include "VNSignalFactory.h"

#include <QTest>

#include <memory>

using namespace VNModel;

class tst_DeviceHelp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }
    void helpPagesOfRemoteDevices();
};

void tst_DeviceHelp::helpPagesOfRemoteDevices()
{
    vntest::WorkDir dir;
    dir.write(QStringLiteral("templates/Attributes/HelpProbe"),
              QByteArray("gain(Float)<gain_key,>=2.5\nplain(Float)=1\n"));
    dir.write(QStringLiteral("templates/signals/HelpProbe"),
              QByteArray("<signals>\n__.Computed(Float):=1\n</signals>\n"));
    dir.write(QStringLiteral("statusX.txt"), QByteArray("Fault(0x1|F)\nCrit(0x2|C)\nPlain(0x4)\n"));

    QScopedPointer<VNInterface> wrapper(VNInterface::getInstance(QStringLiteral("HelpPeer"),
                                                                 QStringLiteral("interface,Local")));
    QVERIFY(wrapper);
    std::unique_ptr<VNCommsHal> remote(new VNCommsHal(wrapper.data()));
    // Two remote devices of one template, and a local one of another.
    std::unique_ptr<VNAbstractDevice> first(new VNAbstractDevice(nullptr, QStringLiteral("HLPA"), remote.get(), 1,
                                                                 QStringLiteral("HelpProbe"), QStringLiteral("X")));
    std::unique_ptr<VNAbstractDevice> second(new VNAbstractDevice(nullptr, QStringLiteral("HLPB"), remote.get(), 1,
                                                                  QStringLiteral("HelpProbe"), QStringLiteral("X")));
    std::unique_ptr<VNAbstractDevice> local(new VNAbstractDevice(nullptr, QStringLiteral("HLPC"), nullptr, 1,
                                                                 QStringLiteral("LocalProbe"), QStringLiteral("X")));
    for (VNAbstractDevice* device : {first.get(), second.get(), local.get()}) {
        device->configure(QString());
        device->configureSignals();
    }
    QVERIFY(first->isRemote());
    QVERIFY(!local->isRemote());

    const QString page = VNAbstractDevice::createHelp();
    const QString signalsFile = dir.read(QStringLiteral("Device Signals.htm"));
    const QString index = dir.read(QStringLiteral("Device Index.txt"));
    QCOMPARE(signalsFile, page);
    QVERIFY(page.startsWith(QLatin1String("<!DOCTYPE HTML PUBLIC")));
    QVERIFY(page.endsWith(QLatin1String("</BODY>\n</HTML>\n")));
    QCOMPARE(page.count(QStringLiteral("<A NAME=\"HelpProbe\"></A>HelpProbe</H1>")), 1);
    QCOMPARE(page.count(QStringLiteral("Device Signals.htm#HelpProbe\" CLASS=\"XRef\"")), 1);
    QVERIFY(!page.contains(QLatin1String("LocalProbe")));

    // The attribute's HAL text without its trailing ",".
    QVERIFY(page.contains(QLatin1String("<TD><P CLASS=\"BodyText\"><A NAME=\"gain_key\"></A></P></TD>")));
    QVERIFY(page.contains(QLatin1String("<TD><P CLASS=\"BodyText\">gain_key</P></TD>")));
    QVERIFY(!page.contains(QLatin1String("gain_key,")));
    QVERIFY(index.contains(QLatin1String("<keyword name=\"gain\" ref=\"ZDK_Help/Device Signals.htm#HelpProbe.gain\"/>\n"
                           "<keyword name=\"gain_key\" ref=\"ZDK_Help/Device Signals.htm#gain_key\"/>\n")));
    // A signal without HAL commands: one index line.
    QVERIFY(index.contains(QLatin1String("<keyword name=\"Computed\" ref=\"ZDK_Help/Device Signals.htm#HelpProbe.Computed\"/>\n"
                           "<keyword name=\"enabled\"")));
    // Status rows: mask, name, type letter.
    for (const char* row : {"00000001</STRONG></P></TH>\n", "00000002</STRONG></P></TH>\n",
                            "00000004</STRONG></P></TH>\n"})
        QVERIFY2(page.contains(QLatin1String(row)), row);
    const int section = page.indexOf(QLatin1String("<A NAME=\"HelpProbe\"></A>"));
    const QString probe = page.mid(section, page.indexOf(QLatin1String("back to Top"), section) - section);
    QVERIFY(probe.contains(QLatin1String("<STRONG>Fault</STRONG></P></TH>\n<TH><P CLASS=\"BodyText\"><STRONG>"
                                         "</STRONG></P></TH>\n<TH><P CLASS=\"BodyText\"><STRONG></STRONG></P></TH>\n"
                                         "<TH><P CLASS=\"BodyText\"><STRONG>F</STRONG>")));
    QVERIFY(probe.contains(QLatin1String("<STRONG>Crit</STRONG></P></TH>\n<TH><P CLASS=\"BodyText\"><STRONG>"
                                         "</STRONG></P></TH>\n<TH><P CLASS=\"BodyText\"><STRONG></STRONG></P></TH>\n"
                                         "<TH><P CLASS=\"BodyText\"><STRONG>C</STRONG>")));
    QVERIFY(probe.contains(QLatin1String("<STRONG>Plain</STRONG></P></TH>\n<TH><P CLASS=\"BodyText\"><STRONG>"
                                         "</STRONG></P></TH>\n<TH><P CLASS=\"BodyText\"><STRONG></STRONG></P></TH>\n"
                                         "<TH><P CLASS=\"BodyText\"><STRONG>W</STRONG>")));

    // The temperature sensor's control loop has its section too: its
    // attributes with the remote loop nodes, its limit status bits.
    const int loopStart = page.indexOf(QLatin1String("<A NAME=\"temperature_loop\"></A>temperature_loop</H1>"));
    QVERIFY2(loopStart > 0, qPrintable(page.left(3000)));
    QVERIFY(page.contains(QLatin1String("Device Signals.htm#temperature_loop\" CLASS=\"XRef\"")));
    const QString loopSection = page.mid(loopStart, page.indexOf(QLatin1String("back to Top"), loopStart) - loopStart);
    QVERIFY2(loopSection.contains(QLatin1String(":TEMP:LOOP:HSET")), qPrintable(loopSection));
    QVERIFY(loopSection.contains(QLatin1String("<STRONG>Hot Limit</STRONG>")));

    // A second run writes the same files.
    QCOMPARE(VNAbstractDevice::createHelp(), page);
    QCOMPARE(dir.read(QStringLiteral("Device Signals.htm")), signalsFile);
    QCOMPARE(dir.read(QStringLiteral("Device Index.txt")), index);

    // The devices the help made stay registered: they go here, with the
    // other tests still to run in this process.
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(nullptr, nullptr)) {
        if (device && device->getUID(true).startsWith(QLatin1String("UID")))
            delete device.data();
    }
    first.reset();
    second.reset();
    local.reset();
    remote.reset();
}

VN_TEST(tst_DeviceHelp)
#include "tst_DeviceHelp.moc"
