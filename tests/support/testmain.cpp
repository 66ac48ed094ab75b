#include "testmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace vntest {

std::vector<Entry>& registry()
{
    static std::vector<Entry> entries;
    return entries;
}

QString binPath(const QString& program) { return QDir(QStringLiteral(VN_BIN_DIR)).filePath(program); }

QString sourcePath(const QString& relative) { return QDir(QStringLiteral(VN_SOURCE_DIR)).filePath(relative); }

bool prepareUnitDirectory(const QString& dir)
{
    const QDir unit(dir);
    if (!unit.mkpath(QStringLiteral("hardware/spi")))
        return false;
    QFile cfg(unit.filePath(QStringLiteral("hal_cfg")));
    if (!cfg.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "!hal_manager!\nbase_dir=" + QFile::encodeName(unit.filePath(QStringLiteral("hardware"))) +
                            "\nspi_master=spi\nmodbus_device=" +
                            QFile::encodeName(unit.filePath(QStringLiteral("no_modbus_line"))) + "\n";
    return cfg.write(text) == text.size();
}

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace vntest

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Neither the tests nor the programs they start touch the network.
    qputenv("CALVANE_NETWORK", "off");
    // Nor the host's alarm log, installation directory or USB stick: those
    // places lie in a scratch directory unless a unit's "hal_cfg" names them.
    QTemporaryDir hostRoot;
    if (qEnvironmentVariableIsEmpty("CALVANE_HOST_ROOT"))
        qputenv("CALVANE_HOST_ROOT", QFile::encodeName(hostRoot.path()));
    QApplication app(argc, argv);

    // Leading arguments that name registered classes select them; the rest
    // goes to Qt Test.
    QStringList selected;
    QStringList qtArgs{QString::fromLocal8Bit(argv[0])};
    bool selecting = true;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool known = false;
        for (const auto& e : vntest::registry())
            known = known || arg == QLatin1String(e.name);
        if (selecting && known) {
            selected << arg;
        } else {
            selecting = false;
            qtArgs << arg;
        }
    }

    int failures = 0;
    for (const auto& e : vntest::registry()) {
        if (!selected.isEmpty() && !selected.contains(QLatin1String(e.name)))
            continue;
        std::unique_ptr<QObject> test(e.make());
        failures += QTest::qExec(test.get(), qtArgs);
    }
    return failures == 0 ? 0 : 1;
}
