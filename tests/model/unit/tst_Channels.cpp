// Channels of a unit, set through their "channel.N" attributes as the
// screens and remote commands set them: "None", a signal path, a device
// nickname, the prefix of a named unit, re-resolving the sense signal after
// the device rebuilt its signals, the old channel file converted once, and
// clearing the channels that show a device.
#include "testmain.h"

#include "../devices/UnitFixture.h"
#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNChannel.h"
#include "VNConstants.h"
#include "VNSignalFactory.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace VNModel;

namespace {

// A unit (named or local) with a device "MB1.T1" holding the signal "T",
// nicknamed as asked.
struct ChannelBench {
    vntest::WorkDir dir;
    std::unique_ptr<VNAbstractUnit> unit;
    VNAbstractDevice* device = nullptr;

    explicit ChannelBench(const QString& unitName = QString())
    {
        unit = std::make_unique<VNAbstractUnit>(nullptr, unitName,
                                                unitName.isEmpty() ? MANAGER_CONFIG_FILE : unitName + ".cfg",
                                                nullptr);
        device = new VNAbstractDevice(unit.get(), QStringLiteral("MB1"), nullptr, 1, QStringLiteral("Chan"),
                                      QStringLiteral("T"));
        device->configure(QString());
        device->createSignal(QStringLiteral("T"), QStringLiteral("Float"), QString(), true, QString());
        unit->addDevice(device);
    }
    ~ChannelBench()
    {
        unit->shutdown();
        unit.reset();
    }
};

} // namespace

class tst_Channels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { VNSignalFactory::getInstance(); }
    void channelTexts();
    void namedUnitPrefix();
    void senseReResolved();
    void oldChannelFileConvertedOnce();
    void clearDeviceFromChannels();
};

void tst_Channels::channelTexts()
{
    ChannelBench b;
    VNChannel* channel = b.unit->getChannel(3);
    QCOMPARE(b.unit->getChannel(3), channel);
    QSignalSpy changed(channel, &VNChannel::channelChanged);

    b.unit->setAttribute(QStringLiteral("channel.3"), QStringLiteral("MB1.T1.T"));
    QCOMPARE(channel->getDevice(), b.device);
    QCOMPARE(channel->getSense(), b.device->getSignalByName(QStringLiteral("T")));
    QCOMPARE(channel->getSenseName(), QStringLiteral("MB1.T1.T"));
    QVERIFY(!changed.isEmpty());

    // A nickname alone: the device, no sense, the nickname as title.
    b.device->getAttributes()->insert(DEVICE_NICKNAME, QStringLiteral("Stage"));
    b.unit->setAttribute(QStringLiteral("channel.3"), QStringLiteral("Stage"));
    QCOMPARE(channel->getDevice(), b.device);
    QVERIFY(!channel->getSense());
    QCOMPARE(channel->getSenseTitle(), QStringLiteral("Stage"));

    b.unit->setAttribute(QStringLiteral("channel.3"), G_NONE);
    QVERIFY(!channel->getDevice());
    QVERIFY(!channel->getSense());
    QCOMPARE(channel->getSenseTitle(), G_NONE);
    QCOMPARE(channel->getHeaterName(), G_NONE);
    QCOMPARE(channel->getGasFlowName(), G_NONE);
}

void tst_Channels::namedUnitPrefix()
{
    ChannelBench b(QStringLiteral("R1"));
    // The device of a named unit carries the unit name in its signal paths.
    VNAbstractSignal* t = b.device->getSignalByName(QStringLiteral("T"));
    QVERIFY(t);
    QCOMPARE(t->getName(NF_FULL_NAME), QStringLiteral("R1.MB1.T1.T"));
    VNChannel* channel = b.unit->getChannel(1);
    b.unit->setAttribute(QStringLiteral("channel.1"), QStringLiteral("MB1.T1.T"));
    QCOMPARE(channel->getSense(), t);
    b.unit->setAttribute(QStringLiteral("channel.1"), G_NONE);
    QVERIFY(!channel->getSense());
    b.unit->setAttribute(QStringLiteral("channel.1"), QStringLiteral("R1.MB1.T1.T"));
    QCOMPARE(channel->getSense(), t);
}

void tst_Channels::senseReResolved()
{
    ChannelBench b;
    VNChannel* channel = b.unit->getChannel(2);
    b.unit->setAttribute(QStringLiteral("channel.2"), QStringLiteral("MB1.T1.T"));
    VNAbstractSignal* old = channel->getSense();
    QVERIFY(old);

    // The device rebuilds its signals: a new object of the stored name.
    delete old;
    QVERIFY(!channel->getSense());
    VNAbstractSignal* rebuilt =
        b.device->createSignal(QStringLiteral("T"), QStringLiteral("Float"), QString(), true, QString());
    channel->sensorSignalsChanged();
    QCOMPARE(channel->getSense(), rebuilt);

    // With no stored name the sense goes.
    b.unit->setAttribute(QStringLiteral("channel.2"), QStringLiteral("MB1.T1"));
    QCOMPARE(channel->getDevice(), b.device);
    channel->sensorSignalsChanged();
    QVERIFY(!channel->getSense());
}

void tst_Channels::oldChannelFileConvertedOnce()
{
    ChannelBench b;
    b.dir.write(QStringLiteral("model_cfg/gui_cfg/channel_4"), QByteArray("signal=MB1.T1.T\n"));
    b.dir.write(QStringLiteral("model_cfg/gui_cfg/channel_4.old"), QByteArray("signal=MB1.T1\n"));
    VNChannel* channel = b.unit->getChannel(4);
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.4")), QStringLiteral("MB1.T1.T"));
    QVERIFY(!b.dir.exists(QStringLiteral("model_cfg/gui_cfg/channel_4")));
    QVERIFY(!b.dir.exists(QStringLiteral("model_cfg/gui_cfg/channel_4.old")));
    QCOMPARE(channel->getSense(), b.device->getSignalByName(QStringLiteral("T")));
    // The channel made last is the one kept.
    QCOMPARE(b.unit->getChannel(4), channel);
    b.unit->setAttribute(QStringLiteral("channel.4"), G_NONE);
    QCOMPARE(b.unit->getChannel(4), channel);
    QVERIFY(!channel->getDevice());
}

void tst_Channels::clearDeviceFromChannels()
{
    ChannelBench b;
    // A second device, which a channel may show (a name of nothing is
    // refused).
    auto* second = new VNAbstractDevice(b.unit.get(), QStringLiteral("MB1"), nullptr, 2, QStringLiteral("Chan"),
                                        QStringLiteral("T"));
    second->configure(QString());
    b.unit->addDevice(second);
    b.unit->setAttribute(QStringLiteral("channel.5"), QStringLiteral("MB1.T1.T"));
    b.unit->setAttribute(QStringLiteral("channel.6"), QStringLiteral("MB1.T1"));
    QVERIFY(b.unit->setAttribute(QStringLiteral("channel.7"), QStringLiteral("MB1.T2")) >= 0);
    b.unit->clearDeviceFromChannels(QStringLiteral("MB1.T1"));
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.5")), G_NONE);
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.6")), G_NONE);
    QCOMPARE(b.unit->getAttribute(QStringLiteral("channel.7")), QStringLiteral("MB1.T2"));
    QVERIFY(!b.unit->getChannel(5)->getDevice());
}

VN_TEST(tst_Channels)
#include "tst_Channels.moc"
