// The factory of byte interfaces and the definition files that describe them.
#include "VNAbstractInterface.h"
#include "VNGPIBInterface.h"
#include "VNSerialInterface.h"
#include "VNSmtp.h"
#include "VNTcpInterface.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QRegularExpression>

namespace VNModel {

namespace {

enum Kind { TcpServer = 1, TcpClient = 2, Ethernet = 11 };

} // namespace

QHash<QString, QString> VNAbstractInterface::parseDefinition(const QString& text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\\r?\\n"));
    static const QRegularExpression fieldSeparator(QStringLiteral("[,=]"));
    QHash<QString, QString> table;
    for (const QString& line : text.split(lineEnd)) {
        // The key ends at the first "," or "="; the value is the rest of the
        // line, separators and all (a password may hold either).
        const qsizetype separator = line.indexOf(fieldSeparator);
        if (separator < 0)
            continue;
        const QStringList fields{line.left(separator), line.mid(separator + 1)};
        QString value = fields.at(1);
        // A secret is taken as written: it may well hold "\n" or begin with "+".
        if (fields.at(0) != QLatin1String("password")) {
            value.replace(QLatin1String("\\r"), QLatin1String("\r"));
            value.replace(QLatin1String("\\n"), QLatin1String("\n"));
            if (value.startsWith(QLatin1Char('+')))
                value = value.mid(2);
        }
        table.insert(fields.at(0), value);
    }
    return table;
}

VNAbstractInterface* VNAbstractInterface::getInstance(const QString& name, QHash<QString, QString>* parameters,
                                                      VNAbstractInterface* existing)
{
    QHash<QString, QString> empty;
    if (!parameters)
        parameters = &empty;
    const QString kindName = parameters->value(QStringLiteral("interface"));
    const int kind = InterfaceTypes.indexOf(kindName);
    bool applied = false;
    if (existing) {
        if (existing->m_type == kind) {
            existing->configureInterface(parameters, &applied);
            return existing;
        }
        delete existing;
    }
    VNAbstractInterface* made = nullptr;
    switch (kind) {
    case TcpServer:
    case Ethernet:
        made = new VNTcpInterface(name, true);
        break;
    case TcpClient:
        made = new VNTcpInterface(name, false);
        break;
    case 3:
    case 4:
    case 5:
        made = new VNSerialInterface(name, kind);
        break;
    case 6:
        made = new VNGPIBInterface(name);
        break;
    case 12:
        made = new VNSmtp;  // always named "Smtp"
        break;
    default:
        // Any other name gets a bare interface, which never opens.
        made = new VNAbstractInterface(name, true, false);
        break;
    }
    // Kinds take their name in their constructor, before a thread of theirs
    // starts (the thread reads it as its own name).
    if (kind != 12 && made->objectName() != name)
        made->setObjectName(name);
    made->configureInterface(parameters, &applied);
    if (auto* tcp = qobject_cast<VNTcpInterface*>(made))
        tcp->startThread();
    return made;
}

VNAbstractInterface* VNAbstractInterface::getInstance(const QString& name, const QString& text,
                                                      VNAbstractInterface* existing)
{
    QHash<QString, QString> table = parseDefinition(text);
    return getInstance(name, &table, existing);
}

VNAbstractInterface* VNAbstractInterface::loadFromFile(const QString& path, VNAbstractInterface* existing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return existing;
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    VNAbstractInterface* made = getInstance(name, VNUTFCodec::fromBytes(file.readAll()), existing);
    if (made)
        made->setFileName(path);
    return made;
}

} // namespace VNModel
