// A temporary working directory for unit and device tests: the test runs
// inside it (units read "calvane.cfg" and the "templates" tree relative to
// the working directory) and the previous directory comes back afterwards.
#pragma once

#include "VNUTFCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <thread>

namespace vntest {

class WorkDir
{
public:
    WorkDir() : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
        // Logs stay inside the directory.
        write(QStringLiteral("calvane.cfg"), QStringLiteral("dir.log=logs\n"));
    }
    ~WorkDir() { QDir::setCurrent(m_previous); }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Writes a file (directories made as needed) relative to the directory.
    bool write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return f.write(bytes) == bytes.size();
    }
    bool write(const QString& name, const QString& text) const { return write(name, VNUTFCodec::toBytes(text)); }
    QString read(const QString& name) const
    {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return VNUTFCodec::fromBytes(f.readAll());
    }
    bool exists(const QString& name) const { return QFileInfo::exists(m_dir.filePath(name)); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

// Compares a listing with a reviewed file of the source tree (a path relative
// to it); with VN_WRITE_GOLDEN set the listing is written there first.
inline void compareGolden(const QString& listing, const QString& relative)
{
    QFile golden(QStringLiteral(VN_SOURCE_DIR "/") + relative);
    if (qEnvironmentVariableIsSet("VN_WRITE_GOLDEN") && golden.open(QIODevice::WriteOnly)) {
        golden.write(listing.toUtf8());
        golden.close();
    }
    QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(relative));
    QCOMPARE(listing, QString::fromUtf8(golden.readAll()));
}

// Two threads ask at the same moment for a device that `make` returns (a
// unit type's getInstance); the main thread keeps its event loop running,
// since such devices are made there. Returns what each thread got.
template <typename Device, typename Make>
std::array<Device*, 2> askFromTwoThreads(Make make)
{
    std::atomic<bool> go{false};
    std::array<Device*, 2> seen{nullptr, nullptr};
    auto ask = [&](int i) {
        while (!go)
            std::this_thread::yield();
        seen[i] = make();
    };
    std::thread first(ask, 0);
    std::thread second(ask, 1);
    go = true;
    for (int i = 0; i < 500 && !(seen[0] && seen[1]); ++i)
        QTest::qWait(10);
    first.join();
    second.join();
    return seen;
}

// Copies the files of a directory tree (a sample's, say) into another.
inline bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(path, target))
            return false;
    }
    return true;
}

} // namespace vntest
