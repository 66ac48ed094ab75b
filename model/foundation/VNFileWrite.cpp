/*
 * Both functions take a QSaveFile through the same steps: unbuffered open, write, fsync, commit.
 * Permissions are set on the open descriptor, so the file already has them when commit renames it
 * into place.
 */
#include "VNFileWrite.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace VNModel {

bool replaceFileContent(const QString& path, const QByteArray& bytes, bool ownerOnly)
{
    // One write of the whole content: no buffer of the file's own between.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // The order matters: the mode is narrowed before the first byte goes out, so private content
    // never sits in a file that others may open.
    if ((ownerOnly && ::fchmod(out.handle(), S_IRUSR | S_IWUSR) != 0) || out.write(bytes) != bytes.size() ||
        ::fsync(out.handle()) != 0) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool replaceFileWithCopy(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    qint64 copied = 0;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty chunk alone is no failure; it ends the copy only when the read also set an
        // error.
        if ((chunk.isEmpty() && in.error() != QFileDevice::NoError) || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
        copied += chunk.size();
    }
    struct stat st;
    // A source cut short or extended during the copy fails the size comparison. The mask drops the
    // file type: 0100640 becomes 0640.
    if (copied != in.size() || ::fstat(in.handle(), &st) != 0 || ::fchmod(out.handle(), st.st_mode & 07777) != 0 ||
        ::fsync(out.handle()) != 0) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace VNModel
