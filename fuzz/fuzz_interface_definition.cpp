// Interface definition text: reading it must not crash, and a table written
// with saveToFile reads back the same whenever its texts can be written
// (no "," or "=" anywhere, no "\" and no line breaks in keys, no value
// starting with "+", nothing the codec writes differently; the password is
// kept as it stands, and one that would end its line is not written at all).
// The same text as a connection manager's definition file then goes through
// the desktop's form: what the form makes of it is written, read and shown
// again, and the form must then make the same set once more.
#define VN_FUZZ_WIDGETS
#include "fuzzsupport.h"

#include "VNAbstractInterface.h"
#include "VNCommManager.h"

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace VNModel;

namespace {

bool writable(const QHash<QString, QString>& table)
{
    const auto separated = [](const QString& t) {
        return t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('=')) || t.contains(QLatin1Char('\\'));
    };
    // The program's codec writes the ohm sign as "R".
    const auto recoded = [](const QString& t) { return VNUTFCodec::fromBytes(VNUTFCodec::toBytes(t)) != t; };
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        // The password is written and read as it stands.
        const bool password = it.key() == QLatin1String("password");
        if (separated(it.key()) || recoded(it.key()) || recoded(it.value()))
            return false;
        if (!password && (separated(it.value()) || it.value().startsWith(QLatin1Char('+'))))
            return false;
        if (it.key().contains(QLatin1Char('\n')) || it.key().contains(QLatin1Char('\r')) || it.key().isEmpty())
            return false;
    }
    return true;
}

QString show(const QHash<QString, QString>& table)
{
    QStringList lines;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        lines << it.key() + QLatin1String(" = [") + it.value() + QLatin1Char(']');
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

[[noreturn]] void fail(const char* what, const QHash<QString, QString>& a, const QHash<QString, QString>& b)
{
    std::fprintf(stderr, "%s\n--- first\n%s\n--- then\n%s\n", what, qPrintable(show(a)), qPrintable(show(b)));
    std::abort();
}

// The definition "fuzz" as the form shows it and as the form writes it back.
QHash<QString, QString> throughForm(VNCommManager* form)
{
    form->loadInterface();
    form->configureParameters();
    return form->attributes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    static QTemporaryDir dir;
    const QString input = vnfuzz::text(data, size);
    QHash<QString, QString> table = VNAbstractInterface::parseDefinition(input);
    // Only the bare kind: the others open sockets, threads or devices.
    table.insert(QStringLiteral("interface"), QStringLiteral("Local"));
    VNAbstractInterface* made = VNAbstractInterface::getInstance(QStringLiteral("fuzz"), &table);
    const QString path = dir.filePath(QStringLiteral("definition"));
    const QString password = made->parameters().value(QStringLiteral("password"));
    const bool breaksLine = password.contains(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r'));
    if (made->saveToFile(path) == breaksLine)
        std::abort();
    if (!breaksLine && writable(made->parameters())) {
        VNAbstractInterface* again = VNAbstractInterface::loadFromFile(path);
        if (!again || again->parameters() != made->parameters())
            std::abort();
        delete again;
    }
    delete made;

    // The input as the file a user keeps in the definitions directory.
    // One form serves many inputs (making it costs more than an input), and
    // is made afresh now and then: its address field's clear() keeps an undo
    // step each time, which no user piles up but a hundred thousand loads do
    // (some 1.7 KB an input).
    static VNCommManager* form = nullptr;
    static int served = 0;
    if (!form || ++served % 10000 == 0) {
        delete form;
        form = new VNCommManager(nullptr, QStringLiteral("fuzz"), dir.path());
        form->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    VNCommManager::setDirectory(dir.path());
    {
        QFile file(dir.filePath(QStringLiteral("fuzz")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QHash<QString, QString> first = throughForm(form);
    if (!VNCommManager::saveInterfaceAttributes(first, QStringLiteral("fuzz")))
        std::abort();
    QHash<QString, QString> stored;
    VNCommManager::loadInterfaceAttributesFromFile(stored, QStringLiteral("fuzz"));
    if (stored != first)
        fail("the form's set does not read back as written", first, stored);
    const QHash<QString, QString> second = throughForm(form);
    if (second != first)
        fail("the form makes another set of what it wrote", first, second);
    // No event loop runs here: what the input left to be handled or deleted
    // later would pile up from input to input.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
