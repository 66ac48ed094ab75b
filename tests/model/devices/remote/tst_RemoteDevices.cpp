// Devices of a remote unit against a scripted instrument on loopback: every
// attribute and signal of a sensor, loop, heater, gas flow, valve and I/O
// card is bound to the node the instrument offers for it (or stays here
// when it offers none); replies fill the mirror, changes made here go to
// the instrument in its own tokens, and a mirror never drives the
// instrument's outputs on its own.
#include "../UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNInterface.h"
#include "VNReadingText.h"
#include "VNSensor.h"
#include "VNSignalFactory.h"
#include "VNValue.h"
#include "remotepeer.h"
#include "testmain.h"

#include <QtTest>

#include <memory>

using namespace VNModel;
using vntest::RemotePeer;

class tst_RemoteDevices : public QObject
{
    Q_OBJECT

private:
    VNAbstractDevice* device(const QString& uid) const
    {
        for (const auto& d : m_devices)
            if (d && d->getDeviceUID() == uid)
                return d.get();
        return nullptr;
    }
    // The loop of a PID sensor made here.
    VNAbstractDevice* loopOf(const QString& uid) const
    {
        auto* sensor = qobject_cast<VNPIDSensor*>(device(uid));
        return sensor ? sensor->getControlLoop() : nullptr;
    }
    // The next request the mirror sent that starts with prefix; null when
    // none came in time.
    QByteArray requestStarting(const QByteArray& prefix)
    {
        for (;;) {
            const QByteArray line = m_peer->nextRequest(3000);
            if (line.isNull() || line.startsWith(prefix))
                return line;
        }
    }

    std::unique_ptr<vntest::WorkDir> m_dir;
    // The remote unit the devices belong to; its name is the interface's,
    // which the HAL puts before the device UIDs of replies.
    std::unique_ptr<VNAbstractUnit> m_unit;
    std::unique_ptr<RemotePeer> m_peer;
    std::unique_ptr<VNInterface> m_wrapper;
    std::unique_ptr<VNCommsHal> m_hal;
    std::vector<std::unique_ptr<VNAbstractDevice>> m_devices;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void attributeBindings_data();
    void attributeBindings();
    void signalBindings_data();
    void signalBindings();
    void repliesFillTheMirror();
    void changesGoOutInTheInstrumentsTokens();
    void mirrorDrivesNothingOnItsOwn();
    void ptcCurrentIsTheExcitation();
    void pressurePassAsksForItsLoop();
    void sensorMadeAgainHasItsOwnLoop();
    void tablesGoBeforeTheirNames();
    void badTableNamesAreNotSent_data();
    void badTableNamesAreNotSent();
};

void tst_RemoteDevices::initTestCase()
{
    if (!RemotePeer::available())
        QSKIP("no /usr/bin/python3");
    VNSignalFactory::getInstance();
    m_dir = std::make_unique<vntest::WorkDir>();
    m_peer = std::make_unique<RemotePeer>();
    QVERIFY(m_peer->isReady());
    m_wrapper.reset(VNInterface::getInstance(
        QStringLiteral("RU"), QStringLiteral("interface,tcp client\naddress,127.0.0.1\nport,%1\neol,\\n\ntimeout,100")
                                     .arg(m_peer->port())));
    QVERIFY(m_wrapper);
    m_hal = std::make_unique<VNCommsHal>(m_wrapper.get());
    QTRY_VERIFY(m_wrapper->interface()->isRunning());
    m_wrapper->requestOpenInterface();
    QVERIFY(m_peer->waitFor("CONNECTED"));
    QTRY_VERIFY(m_hal->isActive());
    m_unit = std::make_unique<VNAbstractUnit>(nullptr, QStringLiteral("RU"), QStringLiteral("devices/RU/calvane.cfg"),
                                              m_hal.get());

    const struct {
        const char* card;
        const char* letter;
    } made[] = {{"DB1", "T"}, {"DB3", "P"}, {"DB5", "L"}, {"DB2", "H"}, {"DB6", "F"}, {"DB7", "G"}, {"DB4", "D"}};
    for (const auto& m : made) {
        const QString file = m_dir->filePath(QStringLiteral("%1.%2").arg(QLatin1String(m.card), QLatin1String(m.letter)));
        VNAbstractDevice* d = VNAbstractDevice::getInstance(m_unit.get(), QLatin1String(m.card), m_hal.get(), 1,
                                                            QLatin1String(m.letter), file, false);
        QVERIFY2(d, m.letter);
        QVERIFY(d->isRemote());
        d->createBranch(m_hal->parser());
        m_devices.emplace_back(d);
    }
}

void tst_RemoteDevices::cleanupTestCase()
{
    m_devices.clear();
    // The unit deletes its remote-unit HAL with it.
    m_unit.reset();
    (void)m_hal.release();
    m_wrapper.reset();
    m_peer.reset();
    m_dir.reset();
}

void tst_RemoteDevices::attributeBindings_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");

    // Temperature sensor: the tree's own paths (samples directly under TEMP).
    QTest::newRow("T type") << "DB1.T1" << false << "sensor_type" << "DEV:DB1.T1:TEMP:TYPE";
    QTest::newRow("T samples") << "DB1.T1" << false << "samples" << "DEV:DB1.T1:TEMP:RSMP";
    QTest::newRow("T control samples") << "DB1.T1" << false << "control_samples" << "DEV:DB1.T1:TEMP:CSMP";
    QTest::newRow("T curve") << "DB1.T1" << false << "calibration" << "DEV:DB1.T1:TEMP:CAL:FILE";
    QTest::newRow("T excitation") << "DB1.T1" << false << "excitation_mag" << "DEV:DB1.T1:TEMP:EXCT:MAG";
    QTest::newRow("T serial, read only") << "DB1.T1" << false << "serial_num" << "DEV:DB1.T1:TEMP:MAN:SERL,";
    QTest::newRow("T measure type stays") << "DB1.T1" << false << "measure_type" << "";
    QTest::newRow("T nickname") << "DB1.T1" << false << "nickname" << "DEV:DB1.T1:TEMP:NICK";
    // Its loop.
    QTest::newRow("loop heater") << "DB1.T1" << true << "heater_uid" << "DEV:DB1.T1:TEMP:LOOP:HTR";
    QTest::newRow("loop mode") << "DB1.T1" << true << "heater_mode" << "DEV:DB1.T1:TEMP:LOOP:ENAB";
    QTest::newRow("loop sweep mode") << "DB1.T1" << true << "sweep_mode" << "DEV:DB1.T1:TEMP:LOOP:SWMD";
    QTest::newRow("loop rate") << "DB1.T1" << true << "SetRate" << "DEV:DB1.T1:TEMP:LOOP:RSET";
    QTest::newRow("loop P") << "DB1.T1" << true << "p" << "DEV:DB1.T1:TEMP:LOOP:P";
    QTest::newRow("loop cold limit") << "DB1.T1" << true << "min_temperature" << "DEV:DB1.T1:TEMP:CAL:COLDL";
    QTest::newRow("loop hot action") << "DB1.T1" << true << "max_temp_action" << "DEV:DB1.T1:TEMP:CAL:HOTL:ACTN";
    QTest::newRow("loop ramp stays") << "DB1.T1" << true << "ramp_mode" << "";
    QTest::newRow("loop cut-off stays") << "DB1.T1" << true << "cutout_signal" << "";
    // Pressure sensor and its loop: PRES paths, LOWL and HIGL.
    QTest::newRow("P type") << "DB3.P1" << false << "sensor_type" << "DEV:DB3.P1:PRES:TYPE";
    QTest::newRow("P excitation") << "DB3.P1" << false << "excitation" << "DEV:DB3.P1:PRES:EXCT:TYPE";
    QTest::newRow("P offset") << "DB3.P1" << false << "offset" << "DEV:DB3.P1:PRES:CAL:OFFS";
    QTest::newRow("P loop P") << "DB3.P1" << true << "p" << "DEV:DB3.P1:PRES:LOOP:P";
    QTest::newRow("P loop low") << "DB3.P1" << true << "min_temperature" << "DEV:DB3.P1:PRES:CAL:LOWL";
    QTest::newRow("P loop high") << "DB3.P1" << true << "max_temperature" << "DEV:DB3.P1:PRES:CAL:HIGL";
    // Level meter.
    QTest::newRow("L pre-pulse") << "DB5.L1" << false << "helium.prepulse_duration" << "DEV:DB5.L1:LVL:HEL:PREP:TIM";
    QTest::newRow("L low mark") << "DB5.L1" << false << "nitrogen.low.level" << "DEV:DB5.L1:LVL:NIT:LOW";
    QTest::newRow("L period") << "DB5.L1" << false << "nitrogen.pulse.count.period" << "DEV:DB5.L1:LVL:NIT:PPS";
    QTest::newRow("L refill") << "DB5.L1" << false << "nitrogen.refill" << "DEV:DB5.L1:LVL:NIT:RFL";
    QTest::newRow("L slow stays") << "DB5.L1" << false << "helium.repeat.period.slow" << "";
    QTest::newRow("L firmware") << "DB5.L1" << false << "firmware_revision" << "DEV:DB5.L1:LVL:MAN:FVER,";
    // Heater and heater-driven gas flow (FLW on the instrument).
    QTest::newRow("H resistance") << "DB2.H1" << false << "resistance" << "DEV:DB2.H1:HTR:RES";
    QTest::newRow("H limit") << "DB2.H1" << false << "voltage_limit" << "DEV:DB2.H1:HTR:VLIM";
    QTest::newRow("H type stays") << "DB2.H1" << false << "type" << "";
    QTest::newRow("H demand stays") << "DB2.H1" << false << "heater_voltage" << "";
    QTest::newRow("F resistance") << "DB6.F1" << false << "resistance" << "DEV:DB6.F1:FLW:RES";
    QTest::newRow("F board") << "DB6.F1" << false << "board_revision" << "DEV:DB6.F1:FLW:MAN:HVER,";
    QTest::newRow("F scale stays") << "DB6.F1" << false << "flow_scale" << "";
    // Stepper valve.
    QTest::newRow("G minimum") << "DB7.G1" << false << "min_value" << "DEV:DB7.G1:AUX:GMIN";
    QTest::newRow("G gearing") << "DB7.G1" << false << "valve_gearing" << "DEV:DB7.G1:AUX:GEAR";
    QTest::newRow("G speed") << "DB7.G1" << false << "stepper_speed" << "DEV:DB7.G1:AUX:SPD";
    QTest::newRow("G limit switch stays") << "DB7.G1" << false << "low_limit_switch" << "";
    QTest::newRow("G pin type stays") << "DB7.G1" << false << "units_i0" << "";
    // Digital I/O: the pins' type and name nodes.
    QTest::newRow("D input type") << "DB4.D1" << false << "units_i0" << "DEV:DB4.D1:DIO:SIG:I0:TYPE";
    QTest::newRow("D output name") << "DB4.D1" << false << "O1_nickname" << "DEV:DB4.D1:DIO:SIG:O1:NICK";
    QTest::newRow("D flags stay") << "DB4.D1" << false << "o_flags" << "";
}

void tst_RemoteDevices::attributeBindings()
{
    QFETCH(QString, uid);
    QFETCH(bool, loop);
    QFETCH(QString, key);
    QFETCH(QString, path);
    VNAbstractDevice* d = device(uid);
    QVERIFY(d);
    if (loop)
        d = loopOf(uid);
    QVERIFY(d);
    VNValue* attribute = d->getAttributes()->getAttribute(key);
    QVERIFY2(attribute, qPrintable(key));
    QCOMPARE(attribute->encodeHalCommands(false, false), path);
}

void tst_RemoteDevices::signalBindings_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("path");

    QTest::newRow("T temperature, read only") << "DB1.T1" << "Temperature" << "DEV:DB1.T1:TEMP:SIG:TEMP,";
    QTest::newRow("P pressure") << "DB3.P1" << "Pressure" << "DEV:DB3.P1:PRES:SIG:PRES";
    QTest::newRow("P voltage") << "DB3.P1" << "Voltage" << "DEV:DB3.P1:PRES:SIG:VOLT";
    QTest::newRow("L helium") << "DB5.L1" << "He Level" << "DEV:DB5.L1:LVL:SIG:HEL:LEV";
    QTest::newRow("H voltage") << "DB2.H1" << "Voltage" << "DEV:DB2.H1:HTR:SIG:VOLT";
    QTest::newRow("H power") << "DB2.H1" << "Power" << "DEV:DB2.H1:HTR:SIG:POWR";
    QTest::newRow("F current") << "DB6.F1" << "Current" << "DEV:DB6.F1:FLW:SIG:CURR";
    QTest::newRow("F flow") << "DB6.F1" << "Gas flow" << "DEV:DB6.F1:FLW:SIG:FLOW";
    QTest::newRow("G step") << "DB7.G1" << "Step" << "DEV:DB7.G1:AUX:SIG:STEP";
    QTest::newRow("G opening") << "DB7.G1" << "Percentage" << "DEV:DB7.G1:AUX:SIG:PERC";
    QTest::newRow("G target") << "DB7.G1" << "Target Percent" << "DEV:DB7.G1:AUX:SIG:OPEN";
    QTest::newRow("G input") << "DB7.G1" << "I2" << "DEV:DB7.G1:AUX:SIG:I2";
    QTest::newRow("D output") << "DB4.D1" << "O3" << "DEV:DB4.D1:DIO:SIG:O3";
}

void tst_RemoteDevices::signalBindings()
{
    QFETCH(QString, uid);
    QFETCH(QString, signal);
    QFETCH(QString, path);
    VNAbstractDevice* d = device(uid);
    QVERIFY(d);
    VNAbstractSignal* s = d->getSignalByName(signal);
    QVERIFY2(s, qPrintable(signal));
    QCOMPARE(s->encodeHalCommands(false, false), path);
    // Status words come from the instrument's STAT node where it has one.
    const QString word = path.section(QLatin1Char(':'), 2, 2);
    QCOMPARE(d->getRemoteStatusPath(),
             word == QLatin1String("FLW") ? QString() : QStringLiteral("DEV:") + uid + QLatin1Char(':') + word +
                                                            QStringLiteral(":STAT"));
}

void tst_RemoteDevices::repliesFillTheMirror()
{
    VNAbstractDevice* sensor = device(QStringLiteral("DB1.T1"));
    VNAbstractDevice* loop = loopOf(QStringLiteral("DB1.T1"));
    QVERIFY(sensor && loop);
    // One pass asks for the signals, the loop asks for its branch at once.
    m_hal->clearPending();
    sensor->executeAcquisition();
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:SIG:TEMP"), QByteArray("READ:DEV:DB1.T1:TEMP:SIG:TEMP"));
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:LOOP"), QByteArray("READ:DEV:DB1.T1:TEMP:LOOP"));

    m_peer->send("STAT:DEV:DB1.T1:TEMP:SIG:TEMP:77.2500K\n");
    VNAbstractSignal* temperature = sensor->getSignalByName(QStringLiteral("Temperature"));
    QVERIFY(temperature);
    QTRY_COMPARE(temperature->getValue(), 77.25);
    // The loop's branch in one reply: numbers, ON/OFF modes and a UID.
    m_peer->send("STAT:DEV:DB1.T1:TEMP:LOOP:P:12.5:ENAB:ON:SWMD:SWP\n");
    QTRY_COMPARE(loop->getAttribute(QStringLiteral("p"), nullptr, QString()).toDouble(), 12.5);
    QTRY_COMPARE(loop->getAttribute(QStringLiteral("heater_mode"), nullptr, QString()), QStringLiteral("Auto"));
    QCOMPARE(loop->getAttribute(QStringLiteral("sweep_mode"), nullptr, QString()), QStringLiteral("ON"));

    // Attributes read once answer in the instrument's short tokens; a new
    // type rebuilds the mirror's signals on the instrument's nodes.
    sensor->getAttributes()->getAttribute(QStringLiteral("sensor_type"))->getData(true);
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:TYPE"), QByteArray("READ:DEV:DB1.T1:TEMP:TYPE"));
    m_peer->send("STAT:DEV:DB1.T1:TEMP:TYPE:TCE\n");
    QTRY_COMPARE(sensor->getAttribute(QStringLiteral("sensor_type"), nullptr, QString()),
                 QStringLiteral("Thermocouple"));
    VNAbstractSignal* reference = sensor->getSignalByName(QStringLiteral("Reference"));
    QVERIFY(reference);
    QCOMPARE(reference->encodeHalCommands(false, false), QStringLiteral("DEV:DB1.T1:TEMP:SIG:REF"));
    QCOMPARE(sensor->getSignalByName(QStringLiteral("Temperature")), temperature);
    // A thermocouple's reference changed there keeps the mirror as it is.
    QVERIFY(sensor->setAttribute(QStringLiteral("reference_type"), QStringLiteral("External"), true) >= 0);
    QCOMPARE(temperature->encodeHalCommands(false, false), QStringLiteral("DEV:DB1.T1:TEMP:SIG:TEMP,"));
    QCOMPARE(temperature->getEquation(false, false, false), QStringLiteral("x"));

    // The status word comes with its own request.
    sensor->getStatus();
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:STAT"), QByteArray("READ:DEV:DB1.T1:TEMP:STAT"));
    m_peer->send("STAT:DEV:DB1.T1:TEMP:STAT:20\n");
    QTRY_COMPARE(sensor->getStatusWord(), 0x20u);

    // Polled in short form: one line with every value and the status word,
    // then the changes; the word is no longer asked for by itself.
    sensor->setRemotePollText(QStringLiteral("DB1.T1*"));
    sensor->executeAcquisition();
    QCOMPARE(requestStarting("READ:DB1.T1"), QByteArray("READ:DB1.T1*"));
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:LOOP"), QByteArray("READ:DEV:DB1.T1:TEMP:LOOP"));
    m_peer->send("STAT:DB1.T1*:scale=1.25;sensor_type=PTC|Temperature=81.5K;Resistance=108.2R|=0\n");
    QTRY_COMPARE(sensor->getAttribute(QStringLiteral("scale"), nullptr, QString()).toDouble(), 1.25);
    QCOMPARE(sensor->getAttribute(QStringLiteral("sensor_type"), nullptr, QString()), QStringLiteral("PTC"));
    QCOMPARE(temperature->getValue(), 81.5);
    VNAbstractSignal* resistance = sensor->getSignalByName(QStringLiteral("Resistance"));
    QVERIFY(resistance);
    QCOMPARE(resistance->getValue(), 108.2);
    QCOMPARE(sensor->getRemotePollText(), QStringLiteral("DB1.T1"));
    QCOMPARE(sensor->getStatusWord(), 0u);
    QCOMPARE(sensor->getRemoteStatusPath(), QString());
    // Stored, not sent back.
    sensor->getStatus();
    QVERIFY(m_peer->quiet(200));

    // A sensor the instrument has no reading of (before its first pass): the
    // mirror shows none either ("---") and has no process value.
    sensor->executeAcquisition();
    QCOMPARE(requestStarting("READ:DB1.T1"), QByteArray("READ:DB1.T1"));
    m_peer->send("STAT:DB1.T1:|Temperature=nanK;Resistance=nanR|=1000000\n");
    QTRY_COMPARE(sensor->getStatusWord(), 0x1000000u);
    for (VNAbstractSignal* reading : {temperature, resistance})
        QCOMPARE(VNGui::readingText(reading), VNGui::NO_READING_TEXT);
    sensor->executeAcquisition();
    QVERIFY(!qobject_cast<VNPIDSensor*>(sensor)->hasProcessValue());
    sensor->setRemotePollText(QString());
}

void tst_RemoteDevices::changesGoOutInTheInstrumentsTokens()
{
    VNAbstractDevice* sensor = device(QStringLiteral("DB1.T1"));
    VNAbstractDevice* loop = loopOf(QStringLiteral("DB1.T1"));
    QVERIFY(sensor && loop);
    // A set goes out at once (the remote-unit HAL does not wait for its
    // reply, so the set itself does not report success).
    sensor->setAttribute(QStringLiteral("scale"), QStringLiteral("1.05"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:CAL:SCAL:1.05"));
    sensor->setAttribute(QStringLiteral("sensor_type"), QStringLiteral("NTC"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:TYPE:NTC"));
    sensor->setAttribute(QStringLiteral("excitation"), QStringLiteral("Bipolar"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:EXCT:TYPE:BIP"));
    loop->setAttribute(QStringLiteral("heater_mode"), QStringLiteral("Manual"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:ENAB:OFF"));
    // A curve name with a path is refused here and never sent.
    QVERIFY(sensor->setAttribute(QStringLiteral("calibration"), QStringLiteral("../x.dat"), false) < 0);
    sensor->setAttribute(QStringLiteral("calibration"), QStringLiteral("pt100.dat"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:CAL:FILE:pt100.dat"));

    // An opening set on a remote valve goes to its OPEN node, clamped.
    VNAbstractDevice* valve = device(QStringLiteral("DB7.G1"));
    QVERIFY(valve);
    valve->setPercentage(140);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB7.G1:AUX:SIG:OPEN:100"));

    // The instrument's answer to a read of OPEN is the opening demanded: the
    // mirror shows it as the valve's target.
    VNAbstractSignal* target = valve->getSignalByName(QStringLiteral("Target Percent"));
    QVERIFY(target);
    target->readHardware();
    QCOMPARE(requestStarting("READ:DEV:DB7.G1:AUX:SIG:OPEN"), QByteArray("READ:DEV:DB7.G1:AUX:SIG:OPEN"));
    m_peer->send("STAT:DEV:DB7.G1:AUX:SIG:OPEN:35.0000%\n");
    QTRY_COMPARE(target->getValue(), 35.0);
}

void tst_RemoteDevices::mirrorDrivesNothingOnItsOwn()
{
    // A gearing read from the instrument must not close its valve, and the
    // valve's feature word is the instrument's business.
    VNAbstractDevice* valve = device(QStringLiteral("DB7.G1"));
    QVERIFY(valve);
    valve->getAttributes()->getAttribute(QStringLiteral("valve_gearing"))->getData(true);
    QCOMPARE(requestStarting("READ:DEV:DB7.G1:AUX:GEAR"), QByteArray("READ:DEV:DB7.G1:AUX:GEAR"));
    m_peer->send("STAT:DEV:DB7.G1:AUX:GEAR:3\n");
    QTRY_COMPARE(valve->getAttribute(QStringLiteral("valve_gearing"), nullptr, QString()), QStringLiteral("3"));
    valve->setAttribute(QStringLiteral("type"), QStringLiteral("Rotator"), false);
    QVERIFY(m_peer->quiet(300));

    // A level meter's refill names the instrument's own output.
    VNAbstractDevice* meter = device(QStringLiteral("DB5.L1"));
    QVERIFY(meter);
    meter->setAttribute(QStringLiteral("nitrogen.refill"), QStringLiteral("DB4.D1.O0"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB5.L1:LVL:NIT:RFL:DB4.D1.O0"));
}

// The current of a PTC is the excitation magnitude the instrument reports
// for it, not a reading of its own; its node stays the instrument's.
void tst_RemoteDevices::ptcCurrentIsTheExcitation()
{
    VNAbstractDevice* sensor = device(QStringLiteral("DB1.T1"));
    QVERIFY(sensor);
    VNAttributes* attributes = sensor->getAttributes();
    attributes->getAttribute(QStringLiteral("sensor_type"))->getData(true);
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:TYPE"), QByteArray("READ:DEV:DB1.T1:TEMP:TYPE"));
    m_peer->send("STAT:DEV:DB1.T1:TEMP:TYPE:PTC\n");
    QTRY_COMPARE(sensor->getAttribute(QStringLiteral("sensor_type"), nullptr, QString()), QStringLiteral("PTC"));
    VNAbstractSignal* current = sensor->getSignalByName(QStringLiteral("Current"));
    QVERIFY(current);
    QCOMPARE(current->encodeHalCommands(false, false), QStringLiteral("DEV:DB1.T1:TEMP:SIG:CURR"));

    attributes->getAttribute(QStringLiteral("excitation_mag"))->getData(true);
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:EXCT:MAG"), QByteArray("READ:DEV:DB1.T1:TEMP:EXCT:MAG"));
    m_peer->send("STAT:DEV:DB1.T1:TEMP:EXCT:MAG:10\n");
    QTRY_COMPARE(current->getScaledValue(), 10.0);
    // Shown here only: nothing goes back to the instrument.
    QVERIFY(m_peer->quiet(200));
    // The voltage and power stay the instrument's readings.
    for (const char* name : {"Voltage", "Power"}) {
        VNAbstractSignal* s = sensor->getSignalByName(QLatin1String(name));
        QVERIFY2(s, name);
        QCOMPARE(s->getEquation(false, false, false), QStringLiteral("x"));
    }

    // An NTC's excitation voltage is what the instrument reads, whatever
    // the magnitude says.
    attributes->getAttribute(QStringLiteral("sensor_type"))->getData(true);
    QCOMPARE(requestStarting("READ:DEV:DB1.T1:TEMP:TYPE"), QByteArray("READ:DEV:DB1.T1:TEMP:TYPE"));
    m_peer->send("STAT:DEV:DB1.T1:TEMP:TYPE:NTC\n");
    QTRY_COMPARE(sensor->getAttribute(QStringLiteral("sensor_type"), nullptr, QString()), QStringLiteral("NTC"));
    VNAbstractSignal* voltage = sensor->getSignalByName(QStringLiteral("Voltage"));
    QVERIFY(voltage);
    QCOMPARE(voltage->getEquation(false, false, false), QStringLiteral("x"));
    QVERIFY(voltage->getScaledValue() != 10.0);
}

// The pressure sensor of a remote unit has its loop: a pass asks for the
// sensor's values and the loop's branch, whose reply fills the loop.
void tst_RemoteDevices::pressurePassAsksForItsLoop()
{
    VNAbstractDevice* sensor = device(QStringLiteral("DB3.P1"));
    VNAbstractDevice* loop = loopOf(QStringLiteral("DB3.P1"));
    QVERIFY(sensor && loop);
    QCOMPARE(loop->getUID(false), QStringLiteral("DB3.P1.loop"));
    m_hal->clearPending();
    sensor->executeAcquisition();
    QCOMPARE(requestStarting("READ:DEV:DB3.P1:PRES:SIG:PRES"), QByteArray("READ:DEV:DB3.P1:PRES:SIG:PRES"));
    QCOMPARE(requestStarting("READ:DEV:DB3.P1:PRES:LOOP"), QByteArray("READ:DEV:DB3.P1:PRES:LOOP"));
    m_peer->send("STAT:DEV:DB3.P1:PRES:LOOP:P:40:ENAB:ON:HSET:12.5\n");
    QTRY_COMPARE(loop->getAttribute(QStringLiteral("p"), nullptr, QString()).toDouble(), 40.0);
    QTRY_COMPARE(loop->getAttribute(QStringLiteral("heater_mode"), nullptr, QString()), QStringLiteral("Auto"));
    QCOMPARE(loop->getAttribute(QStringLiteral("heat_percent"), nullptr, QString()).toDouble(), 12.5);
    // A set point set here goes to the instrument's PRES loop.
    loop->setAttribute(QStringLiteral("SetPoint"), QStringLiteral("500"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB3.P1:PRES:LOOP:TSET:500"));
}

// A sensor made again under its name (a device back in the instrument's
// catalog) gets a loop of its own: the old loop and its signals go with the
// old sensor, nothing is written to the instrument (the left-over loop once
// sent it a set point of 0), and a flow setting goes out through the new
// loop.
void tst_RemoteDevices::sensorMadeAgainHasItsOwnLoop()
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [](const auto& d) { return d->getDeviceUID() == QLatin1String("DB1.T1"); });
    QVERIFY(it != m_devices.end());
    QPointer<VNAbstractDevice> oldLoop = loopOf(QStringLiteral("DB1.T1"));
    QVERIFY(oldLoop);
    QPointer<VNValue> oldFlow = oldLoop->getAttributes()->getAttribute(CL_FLOW);
    QVERIFY(oldFlow);
    it->reset();
    QVERIFY(oldLoop.isNull());
    QVERIFY(oldFlow.isNull());
    it->reset(VNAbstractDevice::getInstance(m_unit.get(), QStringLiteral("DB1"), m_hal.get(), 1, QStringLiteral("T"),
                                            m_dir->filePath(QStringLiteral("DB1.T")), false));
    QVERIFY(*it);

    VNAbstractDevice* loop = loopOf(QStringLiteral("DB1.T1"));
    QVERIFY(loop);
    loop->setAttribute(CL_FLOW, QStringLiteral("40"), false);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:FSET:40"));
    QCOMPARE(loop->getAttributes()->getAttribute(CL_FLOW)->getValue(), 40.0);
}

// A table named for a remote loop: the file goes first, into the same
// directory at the instrument, then the name; the same name again goes
// through "None" so the instrument reloads it; a table not held here is
// only named.
void tst_RemoteDevices::tablesGoBeforeTheirNames()
{
    auto* loop = qobject_cast<VNControlLoopCfg*>(loopOf(QStringLiteral("DB1.T1")));
    QVERIFY(loop);
    const QByteArray pid = "4.2 100 2 0.5 0\n";
    QVERIFY(m_dir->write(QStringLiteral("pid_tables/stage.pid"), pid));
    const QByteArray upload = "SET:FILE:pid_tables/stage.pid:DATA:" + VNCommsHal::encodeBytes(pid).toLatin1();
    QVERIFY(loop->setTableName(CL_PID_TABLE, QStringLiteral("stage.pid")) >= 0);
    QCOMPARE(requestStarting("SET:"), upload);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:PIDF:stage.pid"));
    QVERIFY(loop->setTableName(CL_PID_TABLE, QStringLiteral("stage.pid")) >= 0);
    QCOMPARE(requestStarting("SET:"), upload);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:PIDF:None"));
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:PIDF:stage.pid"));
    QVERIFY(loop->setTableName(CL_PID_TABLE, QStringLiteral("held_there.pid")) >= 0);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:PIDF:held_there.pid"));

    // The sweep and target-heater tables, each in its own directory.
    QVERIFY(m_dir->write(QStringLiteral("sweep_tables/warm.swp"), QByteArray("R:310 10 0\n")));
    QVERIFY(loop->updateSweepTable(QStringLiteral("warm.swp")));
    QVERIFY(requestStarting("SET:").startsWith("SET:FILE:sweep_tables/warm.swp:DATA:"));
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:SWFL:warm.swp"));
    QVERIFY(m_dir->write(QStringLiteral("calibration_tables/HTT/stage.htt"), QByteArray("4.2 1.5\n300 12\n")));
    QVERIFY(loop->setTableName(CL_THT_FILE, QStringLiteral("stage.htt")) >= 0);
    QVERIFY(requestStarting("SET:").startsWith("SET:FILE:calibration_tables/HTT/stage.htt:DATA:"));
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:THTF:stage.htt"));
    QVERIFY(loop->setTableName(CL_THT_FILE, QStringLiteral("None")) >= 0);
    QCOMPARE(requestStarting("SET:"), QByteArray("SET:DEV:DB1.T1:TEMP:LOOP:THTF:None"));
}

void tst_RemoteDevices::badTableNamesAreNotSent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "pid_table" << "../calvane.cfg";
    QTest::newRow("path") << "sweep_table" << "sub/warm.swp";
    QTest::newRow("dot dot") << "tht_file" << "..";
    QTest::newRow("field separator") << "pid_table" << "a:b.pid";
    QTest::newRow("line end") << "pid_table" << "a\nb.pid";
    QTest::newRow("empty") << "sweep_table" << "";
}

void tst_RemoteDevices::badTableNamesAreNotSent()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    auto* loop = qobject_cast<VNControlLoopCfg*>(loopOf(QStringLiteral("DB1.T1")));
    QVERIFY(loop);
    QVERIFY(m_dir->write(QStringLiteral("pid_tables/a:b.pid"), QByteArray("4.2 100 2 0.5 0\n")));
    const QString before = loop->getAttribute(key, nullptr, QString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
    QCOMPARE(loop->setTableName(key, name), -1);
    // Nor through the attribute itself.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
    QVERIFY(loop->setAttribute(key, name, false) < 0);
    QVERIFY(m_peer->quiet(200));
    QCOMPARE(loop->getAttribute(key, nullptr, QString()), before);
}

VN_TEST(tst_RemoteDevices)
#include "tst_RemoteDevices.moc"
