#include "VNWorkingDirectory.h"

#include <QDir>
#include <QFileInfo>

namespace VNModel {

const QStringList VNWorkingDirectory::ms_secretNames = {QStringLiteral(".eng_pass"), QStringLiteral("smtp")};

bool VNWorkingDirectory::isProgramFile(const QString& name)
{
    // The passwords (and the file they are written to first), the lock that
    // keeps a second program off the folder, an update's journal and its
    // staged and kept-aside files (".calvane-..."), a self-test run's
    // snapshot.
    return ms_secretNames.contains(name) || name.startsWith(QLatin1String(".eng_pass")) ||
           name.startsWith(QLatin1String(".calvane")) || name.startsWith(QLatin1String("selftest.snapshot"));
}

VNWorkingDirectory::VNWorkingDirectory(const QString& root)
    : m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
    m_realRoot = QFileInfo(m_root).canonicalFilePath();
    if (m_realRoot.isEmpty())
        m_realRoot = m_root;
}

bool VNWorkingDirectory::contains(const QString& absolutePath) const
{
    if (absolutePath == m_realRoot)
        return true;
    // A whole path component: "/data/wd2" is not inside "/data/wd".
    const QString prefix = m_realRoot.endsWith(QLatin1Char('/')) ? m_realRoot : m_realRoot + QLatin1Char('/');
    return absolutePath.startsWith(prefix);
}

VNWorkingDirectory::Verdict VNWorkingDirectory::resolve(const QString& name, QString* path) const
{
    if (name.isEmpty())
        return Invalid;
    if (QDir::isAbsolutePath(name) || name.contains(QChar(0)))
        return Refused;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& p : parts)
        if (p == QLatin1String("..") || isProgramFile(p))
            return Refused;
    // Walk the components from the root, resolving every link met on the
    // way; a name below a missing directory stays as written.
    QString current = m_realRoot;
    for (const QString& p : parts) {
        if (p == QLatin1String("."))
            continue;
        const QString next = current == QLatin1String("/") ? QLatin1Char('/') + p : current + QLatin1Char('/') + p;
        const QFileInfo info(next);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty())
                return Refused;  // a dangling link would create its target
            current = target;
        } else {
            current = next;
        }
        if (!contains(current) || isProgramFile(QFileInfo(current).fileName()))
            return Refused;
    }
    if (path)
        *path = current;
    return Allowed;
}

bool VNWorkingDirectory::hasSubdirectories(const QString& directory)
{
    const QFileInfoList dirs = QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& d : dirs)
        if (!d.isSymLink())
            return true;
    return false;
}

QStringList VNWorkingDirectory::list(const QString& directory, bool recursive) const
{
    QStringList names;
    listInto(directory, QString(), 0, recursive, &names);
    return names;
}

void VNWorkingDirectory::listInto(const QString& directory, const QString& prefix, int depth, bool recursive,
                                  QStringList* names) const
{
    const QDir dir(directory);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::System, QDir::Name | QDir::IgnoreCase)) {
        if (names->size() >= MaxEntries)
            return;
        if (!f.isSymLink() && !isProgramFile(f.fileName()))
            names->append(prefix + f.fileName());
    }
    if (!recursive || depth + 1 >= MaxDepth)
        return;
    for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        if (names->size() >= MaxEntries)
            return;
        if (d.isSymLink() || isProgramFile(d.fileName()))
            continue;
        listInto(d.filePath(), prefix + d.fileName() + QLatin1Char('/'), depth + 1, recursive, names);
    }
}

} // namespace VNModel
