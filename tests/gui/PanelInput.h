// Input as a user gives it on the panel: digits typed on the numeric
// keyboard that a tap on a field opens, and SCPI commands of the unit served
// on a loopback port for a client to read back what the panel set.
#pragma once

#include "paneltestkit.h"

#include "VNAPI.h"
#include "VNKeyboardWidget.h"
#include "VNScpiParser.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace paneltest {

// The keyboard when it shows (its input lock over), else null.
inline VNGui::VNKeyboardWidget* openedKeyboard()
{
    VNGui::VNKeyboardWidget* k = VNGui::VNKeyboardWidget::instance();
    if (!k || !k->isVisible())
        return nullptr;
    waitOutLock();
    return k;
}

// Taps the field and types the digits of text on the numeric keyboard,
// then OK.
inline void typeInto(QWidget* field, const QString& text)
{
    // The watchdog stays still from the tap on (see typeOnNumericKeyboard).
    WatchdogHold hold;
    tap(field);
    typeOnNumericKeyboard(text);
}

// The unit's SCPI commands served on a loopback port: each line a client
// sends is parsed and its reply written back.
struct ScpiServer {
    VNModel::VNAPI api{nullptr, nullptr};
    VNModel::VNScpiParser parser{api};
    QTcpServer server;
    ScpiServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                while (s->canReadLine()) {
                    const QString line = QString::fromUtf8(s->readLine()).trimmed();
                    s->write(parser.parse(line, 3).toUtf8() + "\n");
                }
            });
        });
    }
};

} // namespace paneltest
