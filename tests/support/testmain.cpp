#include "testmain.h"

#include "VNPanelHooks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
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
    // Below the system's range of ports for outgoing connections: a port
    // the system hands out (bind to port 0) may be taken as the local end of
    // another test's connection before the caller listens on it ("address
    // already in use" under a parallel run). Tests that pick at the same
    // time rarely meet among some 20 000 ports picked at random.
    int first = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        if (ok && low > 12000)
            first = low;
    }
    const int lowest = 10000;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(lowest + int(QRandomGenerator::global()->bounded(first - lowest)));
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace vntest

namespace {

// Under the sanitizers (scripts/sanitize sets their options) the programs
// that tests start (calvane, vn_psu_sim, the tools, probes) write their
// reports to files here instead of a standard error nobody reads; the test
// class that was running when one appeared fails and prints it. The test
// program's own runtime read its options at start, so only children see the
// file path.
class ChildReports
{
public:
    ChildReports()
    {
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (!qEnvironmentVariableIsSet(name))
                continue;
            if (!m_dir) {
                m_dir = std::make_unique<QTemporaryDir>();
                if (!m_dir->isValid())
                    return;
            }
            QByteArray options = qgetenv(name);
            if (!options.isEmpty())
                options += ':';
            options += "log_path=" + QFile::encodeName(m_dir->filePath(QStringLiteral("report")));
            qputenv(name, options);
        }
    }

    // Reports written since the last call: printed, removed, counted.
    int take(const char* testClass, QByteArray* summary)
    {
        if (!m_dir)
            return 0;
        const QDir dir(m_dir->path());
        const QStringList files = dir.entryList({QStringLiteral("report*")}, QDir::Files, QDir::Name);
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            std::fprintf(stderr, "FAIL!  : %s: a process it started wrote a sanitizer report (%s):\n%s\n",
                         testClass, qPrintable(name), text.constData());
            *summary += QByteArray("FAIL!  : ") + testClass + ": a process it started wrote a sanitizer report (" +
                        QFile::encodeName(name) + ")\n";
            file.remove();
        }
        return int(files.size());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A program runs many classes and prints thousands of lines; a log cut to
// its head and tail (as CI shows it) would hide the one that failed. Each
// class also writes its results to a file, and the failures of all classes
// are printed again at the end. Callers that choose their own output keep it.
class FailureSummary
{
public:
    explicit FailureSummary(const QStringList& qtArgs) : m_base(qtArgs)
    {
        static const QStringList ownOutput = {QStringLiteral("-o"), QStringLiteral("-txt"), QStringLiteral("-csv"),
                                              QStringLiteral("-xml"), QStringLiteral("-junitxml"),
                                              QStringLiteral("-lightxml"), QStringLiteral("-teamcity"),
                                              QStringLiteral("-tap")};
        for (const QString& arg : qtArgs)
            if (ownOutput.contains(arg))
                return;
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            m_dir.reset();
    }

    QStringList arguments(const char* testClass)
    {
        if (!m_dir)
            return m_base;
        m_file = m_dir->filePath(QString::fromLatin1(testClass) + QStringLiteral(".txt"));
        return m_base + QStringList{QStringLiteral("-o"), QStringLiteral("-,txt"), QStringLiteral("-o"),
                                    m_file + QStringLiteral(",txt")};
    }

    // The failing lines of the class just run, with the locations under them.
    void collect()
    {
        if (!m_dir || m_file.isEmpty())
            return;
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return;
        bool inFailure = false;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith("FAIL!") || line.startsWith("XPASS")) {
                inFailure = true;
                m_failures += line;
            } else if (inFailure && line.startsWith("   ")) {
                m_failures += line;
            } else {
                inFailure = false;
            }
        }
        file.close();
        file.remove();
    }

    QByteArray* failures() { return &m_failures; }

    void print() const
    {
        if (m_failures.isEmpty())
            return;
        std::fprintf(stdout, "********* Failures of this program *********\n%s", m_failures.constData());
        std::fflush(stdout);
    }

private:
    QStringList m_base;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
    QByteArray m_failures;
};

} // namespace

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
    // The screens answer the model's prompts, as in the program.
    VNGui::registerWithModel();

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

    // Classes run in the order of their names, whatever folder holds them.
    std::vector<vntest::Entry> entries = vntest::registry();
    std::sort(entries.begin(), entries.end(),
              [](const vntest::Entry& a, const vntest::Entry& b) { return qstrcmp(a.name, b.name) < 0; });
    ChildReports childReports;
    FailureSummary summary(qtArgs);
    int failures = 0;
    for (const auto& e : entries) {
        if (!selected.isEmpty() && !selected.contains(QLatin1String(e.name)))
            continue;
        std::unique_ptr<QObject> test(e.make());
        failures += QTest::qExec(test.get(), summary.arguments(e.name));
        summary.collect();
        failures += childReports.take(e.name, summary.failures());
    }
    summary.print();
    return failures == 0 ? 0 : 1;
}
