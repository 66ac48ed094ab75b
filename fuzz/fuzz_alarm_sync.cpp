// Raises, clears and peer lists into an alarm manager: every raise and clear
// writes exactly one whole log line, and after a peer's list the active
// tails are that list (entries with a TAB, line breaks as blanks, once
// each). Input lines: "R<uid>\t<type>" raises, "C<uid>\t<type>" clears,
// "S<entry>;<entry>..." syncs (entries "<uid>\t<type>"). The harness aborts
// on a violation.
#include "VNAlarmManager.h"
#include "VNHalManager.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>

using namespace VNModel;

namespace {

struct Setup {
    QTemporaryDir dir;
    VNAlarmManager* alarms = nullptr;
    Setup()
    {
        QFile cfg(dir.filePath(QStringLiteral("hal_cfg")));
        cfg.open(QIODevice::WriteOnly);
        cfg.write("!hal_manager!\nalarm_log=" + QFile::encodeName(logPath()) + "\nbuzzer=" +
                  QFile::encodeName(dir.filePath(QStringLiteral("gpio162"))) + "\n");
        cfg.close();
        delete VNHalManager::replaceInstance(new VNHalManager(dir.filePath(QStringLiteral("hal_cfg"))));
        alarms = new VNAlarmManager(QStringLiteral("Fuzz"));
    }
    QString logPath() const { return dir.filePath(QStringLiteral("alarm")); }
};

QByteArray logBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

QString clean(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    VNAlarmManager* alarms = setup.alarms;
    alarms->syncAlarms({});
    QFile::remove(setup.logPath());

    // Lines at "\n"; a "\r" inside a UID or type stays in it. The log as
    // the last line left it.
    QByteArray before;
    const QString input = vnfuzz::text(data, size);
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const QString rest = line.mid(1);
        const qsizetype tab = rest.indexOf(QLatin1Char('\t'));
        const QString uid = tab < 0 ? rest : rest.left(tab);
        const QString type = tab < 0 ? QString() : rest.mid(tab + 1);
        const QChar op = line.at(0);
        if (op == QLatin1Char('R') || op == QLatin1Char('C')) {
            if (op == QLatin1Char('R'))
                alarms->saveLog(uid, type, int(rest.size() % 9) - 2);
            else
                alarms->restoreLog(uid, type);
            const QByteArray after = logBytes(setup.logPath());
            check(after.startsWith(before));
            const QByteArray added = after.mid(before.size());
            before = after;
            check(added.count('\n') == 1 && added.endsWith('\n'));
            check(added.count('\t') >= 2 && !added.contains('\r'));
            if (op == QLatin1Char('R'))
                check(alarms->getActiveTails().contains(clean(uid) + QLatin1Char('\t') + clean(type)));
        } else if (op == QLatin1Char('S')) {
            const QStringList list = rest.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            alarms->syncAlarms(list);
            before = logBytes(setup.logPath());
            QSet<QString> wanted;
            for (const QString& entry : list)
                if (entry.contains(QLatin1Char('\t')))
                    wanted.insert(clean(entry));
            const QStringList tails = alarms->getActiveTails();
            check(QSet<QString>(tails.cbegin(), tails.cend()) == wanted);
            check(tails.size() == wanted.size());
        }
    }
    return 0;
}
