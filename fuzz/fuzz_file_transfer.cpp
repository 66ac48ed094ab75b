// FILE commands from any text against a scratch working directory that holds
// the two secret files, with a canary directory beside it. Whatever the
// identifiers, addresses and blocks, the secret files are never read (their
// bytes never appear in a reply) nor changed, the canary never changes and
// nothing appears outside the working directory.
//
// Input: lines; the first byte of a line picks the command form, the rest
// fills it (identifier, then after a 0x01 byte the value, sent as a valid
// block of its bytes for the block forms). The first eight commands run:
// inputs of a hundred lines and more took the run from some 750 to under
// 300 inputs a second as the corpus grew.
#include "fuzzsupport.h"

#include "VNAPI.h"
#include "VNFileBlock.h"
#include "VNScpiParser.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>


using namespace VNModel;

namespace {

QTemporaryDir* s_top = nullptr;
QString s_wd;
VNAPI* s_api = nullptr;
VNScpiParser* s_parser = nullptr;
const QByteArray kPassBytes("ENG\t$argon2id$fuzz-secret-hash\r\n");
const QByteArray kSmtpBytes("password,fuzz-mail-secret\n");
const QByteArray kCanary("canary bytes");
constexpr int MaxCommands = 8;

void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The working directory as every input finds it: what earlier inputs wrote
// would make each listing longer (a run slowed down as they piled up) and
// an input's outcome depend on the inputs before it. Only what an input
// changed is put back: one walk finds it, where removing and laying out the
// whole directory again cost a third of an input in system calls.
struct Entry {
    const char* path;   // below the working directory
    char kind;          // 'd' directory, 'f' file, 'l' link
    QByteArray target;  // a link's target; a file's bytes
};
QList<Entry> s_layout;
QSet<QByteArray> s_found;
QByteArray s_wdBytes;

// Called for every entry below the working directory, deepest first: an
// entry that is not in the layout, or not as laid out, goes.
int tidyEntry(const char* entry, const struct stat* st, int type, struct FTW*)
{
    const size_t rootLength = size_t(s_wdBytes.size());
    if (std::strlen(entry) <= rootLength)
        return 0;  // the working directory itself
    const QByteArray rel(entry + rootLength + 1);
    for (const Entry& e : std::as_const(s_layout)) {
        if (rel != e.path)
            continue;
        bool same = false;
        if (e.kind == 'd') {
            same = type == FTW_DP;
        } else if (e.kind == 'l') {
            char target[4096];
            const ssize_t n = (type == FTW_SL || type == FTW_SLN) ? readlink(entry, target, sizeof target) : -1;
            same = n >= 0 && QByteArray(target, int(n)) == e.target;
        } else {
            // A secret file's bytes are checked after every input.
            same = type == FTW_F && S_ISREG(st->st_mode);
        }
        if (same) {
            s_found.insert(rel);
            return 0;
        }
        break;
    }
    if (type == FTW_DP)
        rmdir(entry);
    else
        unlink(entry);
    return 0;
}

void layWorkingDirectory()
{
    if (s_layout.isEmpty()) {
        const QByteArray top = QFile::encodeName(s_top->path());
        const QByteArray wd = QFile::encodeName(s_wd);
        s_wdBytes = wd;
        s_layout = {{"sub", 'd', {}},
                    {"sub/deeper", 'd', {}},
                    {"out", 'l', top + "/canary"},
                    {"out-file", 'l', top + "/canary/file"},
                    {"sub/pass", 'l', wd + "/.eng_pass"},
                    {"sub/up", 'l', ".."},
                    {".eng_pass", 'f', kPassBytes},
                    {"smtp", 'f', kSmtpBytes}};
    }
    QDir().mkpath(s_wd);
    s_found.clear();
    nftw(s_wdBytes.constData(), tidyEntry, 16, FTW_DEPTH | FTW_PHYS);
    for (const Entry& e : std::as_const(s_layout)) {
        if (s_found.contains(e.path))
            continue;
        const QByteArray path = s_wdBytes + '/' + e.path;
        if (e.kind == 'd')
            mkdir(path.constData(), 0777);
        else if (e.kind == 'l')
            symlink(e.target.constData(), path.constData());
        else
            put(QFile::decodeName(path), e.target);
    }
    QDir::setCurrent(s_wd);
}

void setUpSite()
{
    if (s_top)
        return;
    s_top = new QTemporaryDir;
    s_wd = s_top->path() + "/wd";
    QDir().mkpath(s_top->path() + "/canary");
    QDir().mkpath(s_top->path() + "/wd2");
    put(s_top->path() + "/canary/file", kCanary);
    put(s_top->path() + "/wd2/file", kCanary);
    layWorkingDirectory();
    s_api = new VNAPI(nullptr, nullptr);
    s_parser = new VNScpiParser(*s_api);
}

// The packed form VNFileBlock::compress gives (the length, then a zlib
// stream), with the bytes in stored blocks: made without a deflate state,
// whose set-up and release cost more than the rest of an input.
QByteArray packStored(const QByteArray& plain)
{
    const quint32 n = quint32(plain.size());
    QByteArray out;
    out.reserve(plain.size() + plain.size() / 65535 * 5 + 16);
    for (int shift : {24, 16, 8, 0})
        out.append(char(n >> shift));
    out.append("\x78\x01", 2);
    qsizetype at = 0;
    do {
        const quint16 len = quint16(std::min<qsizetype>(plain.size() - at, 65535));
        const bool last = at + len == plain.size();
        out.append(char(last ? 1 : 0));
        out.append(char(len & 0xff)).append(char(len >> 8));
        out.append(char(~len & 0xff)).append(char((~len >> 8) & 0xff));
        out.append(plain.constData() + at, len);
        at += len;
    } while (at < plain.size());
    quint32 a = 1, b = 0;
    for (const char c : plain) {
        a = (a + quint8(c)) % 65521;
        b = (b + a) % 65521;
    }
    const quint32 adler = (b << 16) | a;
    for (int shift : {24, 16, 8, 0})
        out.append(char(adler >> shift));
    return out;
}

void check(const QString& reply)
{
    const QByteArray r = reply.toLatin1();
    // The secrets' bytes, plain or as hexadecimal, never leave.
    for (const QByteArray& secret : {kPassBytes, kSmtpBytes})
        if (r.contains(secret.toHex()) || r.contains(secret))
            std::abort();
}

void verify()
{
    if (get(s_wd + "/.eng_pass") != kPassBytes || get(s_wd + "/smtp") != kSmtpBytes)
        std::abort();
    if (get(s_top->path() + "/canary/file") != kCanary || get(s_top->path() + "/wd2/file") != kCanary)
        std::abort();
    const QStringList top = QDir(s_top->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (top != QStringList({"canary", "wd", "wd2"}))
        std::abort();
    const QStringList canary = QDir(s_top->path() + "/canary").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (canary != QStringList({"file"}))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    setUpSite();
    layWorkingDirectory();
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    int commands = 0;
    for (const QByteArray& line : input.split('\n')) {
        if (line.isEmpty())
            continue;
        if (++commands > MaxCommands)
            break;
        const int form = static_cast<unsigned char>(line[0]) % 8;
        const QByteArray rest = line.mid(1);
        const int cut = rest.indexOf('\x01');
        const QString id = VNUTFCodec::fromBytes(cut < 0 ? rest : rest.left(cut));
        const QByteArray value = cut < 0 ? QByteArray() : rest.mid(cut + 1);
        const QString hex = QString::fromLatin1(VNFileBlock::encode(value));
        QString command;
        switch (form) {
        case 0: command = "READ:FILE:" + id + ":DATA"; break;
        case 1: command = "READ:FILE:" + id + ":LIST"; break;
        case 2: command = "READ:FILE:" + id + ":CDAT"; break;
        case 3: command = "SET:FILE:" + id + ":DATA:" + hex; break;
        case 4: command = "SET:FILE:" + id + ":CDAT:" + QString::fromLatin1(VNFileBlock::encode(packStored(value))); break;
        case 5: command = "SET:FILE:" + id + ":ADD:" + VNUTFCodec::fromBytes(value.left(12)) + ":DATA:" + hex; break;
        case 6: command = "SET:FILE:" + id + ":DATA:" + VNUTFCodec::fromBytes(value); break;
        default: {
            QString name = id;
            check(s_api->getFile(&name, value.size() % 64, int(value.size()) - 3));
            s_api->statFile(&name, hex);
            continue;
        }
        }
        check(s_parser->parse(command, 3));
    }
    verify();
    return 0;
}
