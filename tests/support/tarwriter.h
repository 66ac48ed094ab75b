// Writes tar archives member by member (libarchive) for the update tests:
// regular files, directories, links and special files as the test names them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

namespace vntest {

struct TarMember {
    QByteArray name;
    int type = AE_IFREG;
    QByteArray content;
    QByteArray link;  // hard link target (regular) or symbolic link target
    int mode = 0;     // permission bits; 0: 0755 for a directory, else 0644
};

inline bool writeTar(const QString& path, const QList<TarMember>& members)
{
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const TarMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.constData());
        archive_entry_set_filetype(e, m.type);
        archive_entry_set_perm(e, m.mode ? m.mode : m.type == AE_IFDIR ? 0755 : 0644);
        if (m.type == AE_IFLNK)
            archive_entry_set_symlink(e, m.link.constData());
        else if (!m.link.isEmpty())
            archive_entry_set_hardlink(e, m.link.constData());
        if (m.type == AE_IFCHR)
            archive_entry_set_rdev(e, makedev(1, 3));
        archive_entry_set_size(e, m.type == AE_IFREG && m.link.isEmpty() ? m.content.size() : 0);
        archive_write_header(a, e);
        if (m.type == AE_IFREG && m.link.isEmpty())
            archive_write_data(a, m.content.constData(), m.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

} // namespace vntest
