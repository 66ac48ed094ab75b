#include "VNFileWrite.h"

#include <QSaveFile>

namespace VNModel {

bool replaceFileContent(const QString& path, const QByteArray& bytes)
{
    // One write of the whole content: no buffer of the file's own between.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace VNModel
