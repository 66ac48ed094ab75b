// Configuration script text from untrusted input: the loader and its line
// interpreter must not crash, loop or grow without bound. What a load
// creates is deleted after it.
#include "VNScript.h"
#include "fuzzsupport.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size > 4096)
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.cfg"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QStringList filters{QStringLiteral("engineering"), QStringLiteral("attributes")};
    VNModel::VNScript script;
    script.setFilters(&filters);
    const QList<QPointer<QObject>> created =
        script.loadFile(nullptr, path, true, QStringLiteral("fz"), nullptr);
    (void)script.getErrorReport();
    (void)script.validate(QByteArray("x"), 0, false);
    for (const QPointer<QObject>& object : created)
        delete object.data();
    return 0;
}
