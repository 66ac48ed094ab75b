/*
 * Finds out whether an instrument answers, and with which settings. run() pauses the transport's
 * polling, closes it, then opens and queries it once per candidate; the first recognised reply
 * ends the search with the port left open unless a stop was requested. Each path emits done()
 * exactly once, which is how the owner learns the result.
 */
#include "VNConnectionTest.h"

#include "VNAbstractInterface.h"
#include "VNSerialInterface.h"


namespace VNGui {

const QString VNConnectionTest::QUERY = QStringLiteral("*IDN?\n");
const QRegularExpression VNConnectionTest::IDENTITY(QStringLiteral("IDN:VELNOR INSTRUMENTS:KESTRIX"));
const QRegularExpression VNConnectionTest::LEGACY_ECHO(QStringLiteral("\\?\\*IDN"));

VNConnectionTest::VNConnectionTest(VNModel::VNAbstractInterface* transport, QObject* parent)
    : QThread(parent), m_transport(transport)
{
    // done() carries this type across threads, and a queued signal needs it registered.
    qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");
}

VNConnectionTest::~VNConnectionTest()
{
    // A QThread must not be destroyed while it runs, so this blocks until the current try is over.
    stop();
    wait();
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
    // A kind that is not serial gets a list of one empty set: one try, with the settings left
    // alone.
    const QList<QHash<QString, QString>> tries = serial ? VNModel::VNSerialInterface::settingTries(usb) : QList<QHash<QString, QString>>{{}};
    // The polling timer of a byte interface without a thread of its own fires
    // in the GUI thread: it is kept from flushing while a query of the test
    // holds the interface's lock for seconds.
    transport->pausePolling(true);
    transport->closeInterface();
    int number = 0;
    for (const QHash<QString, QString>& settings : tries) {
        if (m_stop.load() || !m_transport)
            break;
        ++number;
        if (!settings.isEmpty()) {
            // The candidate is laid over the current parameters, so keys it does not name keep
            // their values.
            QHash<QString, QString> all = transport->parameters();
            for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
                all.insert(it.key(), it.value());
            transport->configureInterface(&all, nullptr);
        }
        QString reply;
        const bool asked = transport->openInterface() && (transport->clear(), transport->QueryBuffer(QUERY, &reply));
        const bool identity = asked && IDENTITY.match(reply).hasMatch();
        // A reply such as "?*IDN" counts as answered, but with the legacy flag set.
        const bool legacy = asked && !identity && LEGACY_ECHO.match(reply).hasMatch();
        emit tried(number, int(tries.size()));
        if (identity || legacy) {
            const QHash<QString, QString> found = transport->parameters();
            // Stopped meanwhile (Disconnect): the port is not left open.
            if (m_stop.load())
                transport->closeInterface();
            transport->pausePolling(false);
            emit done(true, legacy, found);
            return;
        }
        transport->closeInterface();
    }
    // Only serial tries changed the settings, so only they are put back.
    if (serial) {
        QHash<QString, QString> copy = before;
        transport->configureInterface(&copy, nullptr);
    }
    transport->pausePolling(false);
    emit done(false, false, {});
}

} // namespace VNGui
