// FILE commands from any text against a scratch working directory that holds
// the two secret files, with a canary directory beside it. Whatever the
// identifiers, addresses and blocks, the secret files are never read (their
// bytes never appear in a reply) nor changed, the canary never changes and
// nothing appears outside the working directory.
//
// Input: lines; the first byte of a line picks the command form, the rest
// fills it (identifier, then after a 0x01 byte the value, sent as a valid
// block of its bytes for the block forms). The first eight commands run: a
// command costs about a tenth of what laying the directory out does, and
// inputs of a hundred lines and more took the run from some 750 to under
// 300 inputs a second as the corpus grew.
#include "fuzzsupport.h"

#include "VNAPI.h"
#include "VNFileBlock.h"
#include "VNScpiParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>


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

// The working directory is laid out afresh for every input: what earlier
// inputs wrote would make each listing longer (a run slowed down as they
// piled up) and an input's outcome depend on the inputs before it.
void layWorkingDirectory()
{
    vnfuzz::removeTree(s_wd);
    QDir().mkpath(s_wd + "/sub/deeper");
    QFile::link(s_top->path() + "/canary", s_wd + "/out");
    QFile::link(s_top->path() + "/canary/file", s_wd + "/out-file");
    QFile::link(s_wd + "/.eng_pass", s_wd + "/sub/pass");
    QFile::link("..", s_wd + "/sub/up");
    put(s_wd + "/.eng_pass", kPassBytes);
    put(s_wd + "/smtp", kSmtpBytes);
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
