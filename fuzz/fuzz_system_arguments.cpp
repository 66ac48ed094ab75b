// Any text into the system commands' argument checks and into the confined
// directory removal. Accepted clock, date, time and address arguments hold
// only their own ASCII characters; a removal never touches anything outside
// the working directory (a scratch tree the target builds, with a link to a
// directory beside it that must survive) and never the directory itself.
//
// Input: the first byte picks the check, the rest is the text.
#include "fuzzsupport.h"

#include "VNFileManager.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using VNModel::VNFileManager;
using VNModel::VNSystemInterface;

namespace {

QTemporaryDir* s_sandbox = nullptr;
QString s_root;     // the working directory while fuzzing
QString s_outside;  // beside it; must never change

void touch(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

void buildTree()
{
    QDir().mkpath(s_root + "/a/b c/d;$(x)");
    QDir().mkpath(s_root + "/e/..f");
    touch(s_root + "/a/file");
    touch(s_root + "/a/b c/d;$(x)/g");
    QFile::link(s_outside, s_root + "/out");
    QFile::link(s_outside, s_root + "/a/b c/out");
    QFile::link(s_outside + "/keep", s_root + "/e/keep-link");
    QFile::link("..", s_root + "/e/up");
}

void setUpSandbox()
{
    if (s_sandbox)
        return;
    s_sandbox = new QTemporaryDir;
    s_root = QDir(s_sandbox->filePath("root")).canonicalPath();
    QDir().mkpath(s_sandbox->filePath("root"));
    QDir().mkpath(s_sandbox->filePath("outside/inner"));
    s_root = QDir(s_sandbox->filePath("root")).canonicalPath();
    s_outside = QDir(s_sandbox->filePath("outside")).canonicalPath();
    touch(s_outside + "/keep");
    touch(s_outside + "/inner/keep");
    if (!QDir::setCurrent(s_root))
        std::abort();
}

bool onlyOf(const QString& text, const char* allowed)
{
    for (const QChar c : text)
        if (c.unicode() > 127 || !std::strchr(allowed, char(c.unicode())) || c.unicode() == 0)
            return false;
    return true;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    setUpSandbox();
    const QString text = vnfuzz::text(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        if (VNSystemInterface::isClockArgument(text))
            check(onlyOf(text, "0123456789.") && text.size() <= 15 && !text.startsWith('.'));
        break;
    case 1:
        if (VNSystemInterface::isDateArgument(text))
            check(onlyOf(text, "0123456789.-:") && text.size() == 19 && !text.startsWith('-'));
        break;
    case 2:
        if (VNSystemInterface::isTimeArgument(text))
            check(onlyOf(text, "0123456789:") && text.size() <= 8);
        break;
    case 3:
        if (VNSystemInterface::isIPv4Address(text))
            check(onlyOf(text, "0123456789.") && text.size() <= 15 && !text.startsWith('.'));
        break;
    default: {
        buildTree();
        if (VNFileManager::isRemovable(text)) {
            const QString canonical = QFileInfo(QDir::current().absoluteFilePath(text)).absoluteFilePath();
            check(!canonical.isEmpty());
        }
        VNFileManager::removeDirectory(QDir(text));
        check(QFileInfo(s_root).isDir());
        check(QFileInfo(s_outside + "/keep").isFile());
        check(QFileInfo(s_outside + "/inner/keep").isFile());
        check(QDir(s_outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 2);
        break;
    }
    }
    return 0;
}
