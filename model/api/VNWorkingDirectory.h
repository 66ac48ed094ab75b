// The directory that remote file commands may reach: names are taken
// relative to it, and a name that is absolute, holds a ".." segment, or
// leads outside it (symbolic links followed, a dangling link refused) is
// refused. The program's own files (the password file ".eng_pass", the
// alarm-mail definition "smtp", the folder's lock ".calvane.lock", an
// update's journal and staged files, a self-test run's snapshot) are never
// reachable, not even through a link, and never listed.
// Listings follow no directory links and stop at MaxDepth levels or
// MaxEntries names.
#pragma once

#include <QString>
#include <QStringList>

namespace VNModel {

class VNWorkingDirectory
{
public:
    static const QStringList ms_secretNames;  // ".eng_pass", "smtp"
    // Whether a file name is one of the program's own files, which remote
    // file commands neither read, write nor list.
    static bool isProgramFile(const QString& name);
    static constexpr int MaxDepth = 16;
    static constexpr int MaxEntries = 10000;

    enum Verdict { Allowed, Refused, Invalid };

    // The root as given (made absolute); the checks use its real path.
    explicit VNWorkingDirectory(const QString& root);

    const QString& root() const { return m_root; }

    // Where a name leads: Invalid for an empty name, Refused when it may not
    // be reached, else Allowed with the absolute path (links resolved) stored.
    Verdict resolve(const QString& name, QString* path) const;
    // Whether an absolute path, links resolved, is the root or inside it.
    bool contains(const QString& absolutePath) const;

    // The plain files of a directory (no hidden ones, no links), by name
    // with case ignored; with recursive also those of its subdirectories,
    // prefixed with their path relative to the directory, depth first.
    QStringList list(const QString& directory, bool recursive) const;
    // Whether the directory holds a subdirectory (hidden ones and links not
    // counted).
    static bool hasSubdirectories(const QString& directory);

private:
    void listInto(const QString& directory, const QString& prefix, int depth, bool recursive,
                  QStringList* names) const;

    QString m_root;
    QString m_realRoot;
};

} // namespace VNModel
