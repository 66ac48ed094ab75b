/*
 * Finds out in a thread of its own whether the instrument answers on a byte interface, trying
 * serial settings one after another until a reply to the identity query is recognised. run()
 * detaches the interface's polling timer, closes the interface, then configures, opens and asks
 * once per try. Progress goes out through tried() and the single result through done(). On success
 * the interface stays open with the settings that worked; a serial search that finds nothing puts
 * the earlier parameters back.
 */
#include "VNConnectionTest.h"

#include "VNAbstractInterface.h"

#include <QTimer>

namespace VNGui {

namespace {

// The polling timer of a byte interface without a thread of its own fires
// in the GUI thread and flushes under the interface's lock, which a query of
// the test holds for seconds: the timer is kept from the interface while
// the test runs.
struct PollingTimer : VNModel::VNAbstractInterface {
    // Deriving from the interface gives access to its m_timer, and the member pointer formed here
    // applies to any interface object. PollingTimer itself is never instantiated.
    static QTimer* of(VNModel::VNAbstractInterface* transport)
    {
        return (transport->*(&PollingTimer::m_timer)).data();
    }
    // The timer keeps running; only its connection to flush() is cut and restored. Each pause
    // needs a matching resume on the way out of run(), or the interface would no longer be flushed
    // by its timer. The unique connection keeps a repeated resume from flushing twice per tick.
    static void pause(VNModel::VNAbstractInterface* transport, bool paused)
    {
        QTimer* timer = of(transport);
        if (!timer)
            return;
        auto flush = qOverload<>(&VNModel::VNAbstractInterface::flush);
        if (paused)
            QObject::disconnect(timer, &QTimer::timeout, transport, flush);
        else
            QObject::connect(timer, &QTimer::timeout, transport, flush, Qt::UniqueConnection);
    }
};

} // namespace

const QString VNConnectionTest::QUERY = QStringLiteral("*IDN?\n");
const QRegularExpression VNConnectionTest::IDENTITY(QStringLiteral("IDN:VELNOR INSTRUMENTS:KESTRIX"));
// The backslashes make "?" and "*" literal, so this looks for a question mark directly followed by
// the query's own text, anywhere in the reply.
const QRegularExpression VNConnectionTest::LEGACY_ECHO(QStringLiteral("\\?\\*IDN"));

VNConnectionTest::VNConnectionTest(VNModel::VNAbstractInterface* transport, QObject* parent)
    : QThread(parent), m_transport(transport)
{
    // done() carries this type out of the worker thread, and a queued connection can deliver only
    // registered types.
    qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
}

// A QThread must not be destroyed while it runs. The stop flag is looked at between tries, so the
// wait can last as long as the try in progress.
VNConnectionTest::~VNConnectionTest()
{
    stop();
    wait();
}

// The baud rate varies fastest and the flow control slowest, so the first six tries are 8 data
// bits, no parity, 1 stop bit and no flow control at 115200 down to 9600. That makes 3 x 2 x 5 x 2
// x 6 = 360 combinations, against a single one for USB.
QList<QHash<QString, QString>> VNConnectionTest::serialTries(bool usb)
{
    const QStringList bauds = usb ? QStringList{"115200"}
                                  : QStringList{"115200", "57600", "38400", "19200", "14400", "9600"};
    const QStringList dataBits = usb ? QStringList{"8"} : QStringList{"8", "7"};
    const QStringList parities = usb ? QStringList{"none"} : QStringList{"none", "even", "odd", "mark", "space"};
    const QStringList stopBits = usb ? QStringList{"1"} : QStringList{"1", "2"};
    const QStringList flows = usb ? QStringList{"none"} : QStringList{"none", "hardware", "Xon/Xoff"};
    QList<QHash<QString, QString>> tries;
    for (const QString& flow : flows)
        for (const QString& data : dataBits)
            for (const QString& parity : parities)
                for (const QString& stop : stopBits)
                    for (const QString& baud : bauds)
                        tries.append({{QStringLiteral("flowcontrol"), flow},
                                      {QStringLiteral("databits"), data},
                                      {QStringLiteral("parity"), parity},
                                      {QStringLiteral("stopbits"), stop},
                                      {QStringLiteral("baudrate"), baud}});
    return tries;
}

void VNConnectionTest::run()
{
    VNModel::VNAbstractInterface* transport = m_transport;
    if (!transport) {
        emit done(false, false, {});
        return;
    }
    if (transport->isThreaded()) {
        // Opens and answers in its own thread: nothing to ask here.
        emit tried(1, 1);
        emit done(true, false, transport->parameters());
        return;
    }
    const QString kind = transport->typeName();
    const bool serial = kind.contains(QLatin1String("RS232")) || kind.contains(QLatin1String("USB")) ||
                        kind.contains(QLatin1String("Daxbus"), Qt::CaseInsensitive);
    const bool usb = kind.contains(QLatin1String("USB"));
    const QHash<QString, QString> before = transport->parameters();
    // Other interfaces get one empty entry, which means one try with the parameters they already
    // have.
    const QList<QHash<QString, QString>> tries = serial ? serialTries(usb) : QList<QHash<QString, QString>>{{}};
    PollingTimer::pause(transport, true);
    transport->closeInterface();
    int number = 0;
    for (const QHash<QString, QString>& settings : tries) {
        if (m_stop.load() || !m_transport)
            break;
        ++number;
        if (!settings.isEmpty()) {
            // The try is laid over the current parameters, so entries outside the five serial
            // settings are passed on unchanged.
            QHash<QString, QString> all = transport->parameters();
            for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
                all.insert(it.key(), it.value());
            transport->configureInterface(&all, nullptr);
        }
        QString reply;
        // The short circuit keeps clear() and the query from running on an interface that failed
        // to open; the comma operator discards what clear() returns.
        const bool asked = transport->openInterface() && (transport->clear(), transport->QueryBuffer(QUERY, &reply));
        const bool identity = asked && IDENTITY.match(reply).hasMatch();
        const bool legacy = asked && !identity && LEGACY_ECHO.match(reply).hasMatch();
        emit tried(number, int(tries.size()));
        if (identity || legacy) {
            const QHash<QString, QString> found = transport->parameters();
            // The timer is reconnected before done() is emitted, so polling is already restored
            // when a receiver takes over the open interface.
            PollingTimer::pause(transport, false);
            emit done(true, legacy, found);
            return;
        }
        transport->closeInterface();
    }
    if (serial) {
        QHash<QString, QString> copy = before;
        transport->configureInterface(&copy, nullptr);
    }
    PollingTimer::pause(transport, false);
    emit done(false, false, {});
}

} // namespace VNGui
