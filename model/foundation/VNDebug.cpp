/*
 * Keeps one on/off switch per debug block, sends Qt messages to syslog and prints call stacks.
 * Names for the blocks are filled in on first use. A message enters at the handler, is folded with
 * its repeats under a lock, and the resulting lines are tagged by severity and passed to syslog;
 * fatal messages skip the folding and end the process. The stack printer shares no state with the
 * rest.
 */
#include "VNDebug.h"
#include "VNLogFolder.h"
#include "VNUTFCodec.h"

#include <QElapsedTimer>

#include <cxxabi.h>
#include <execinfo.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

bool isDebug[DBG_BLOCK_COUNT] = {};

const char* CDebugBlockNames::sm_pcBlockNamesArray[DBG_BLOCK_COUNT] = {};
const char* const CDebugBlockNames::sm_pcUnknown = "<Unknown>";

void CDebugBlockNames::init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A block added to the enum without a text here leaves a null entry, which name() reports
        // as unknown.
        static const char* const names[DBG_BLOCK_COUNT] = {
            "generic", "error", "automation", "HAL out", "HAL in", "comms", "DB", "update",
            "extended", "file processing", "tests", "scripts", "threads", "GPIB",
            "PID control", "Shims"};
        for (int i = 0; i < DBG_BLOCK_COUNT; ++i)
            sm_pcBlockNamesArray[i] = names[i];
    });
}

const char* CDebugBlockNames::name(unsigned block)
{
    init();
    if (block >= DBG_BLOCK_COUNT || !sm_pcBlockNamesArray[block])
        return sm_pcUnknown;
    return sm_pcBlockNamesArray[block];
}

void setDebugBlock(unsigned block, bool on)
{
    if (block >= DBG_BLOCK_COUNT)
        return;
    isDebug[block] = on;
    if (on)
        qDebug("[Debug enabled for '%s'.]", CDebugBlockNames::name(block));
}

void setAllDebugBlocks(bool on)
{
    for (unsigned block = 0; block < DBG_BLOCK_COUNT; ++block)
        setDebugBlock(block, on);
}

void printDebugBlockList(FILE* out)
{
    std::fprintf(out, "calvane debug options:\n");
    for (unsigned block = 0; block < DBG_BLOCK_COUNT; ++block)
        std::fprintf(out, " %i - %s\n", int(block), CDebugBlockNames::name(block));
    std::fflush(out);
}

// Folds runs of equal messages; type and text must both match. The same text at 0, 10000 and 61000
// ms gives the text, nothing, then "repeated 2 times", and counting restarts at 61000. No timer
// runs here: a pending count comes out with a later message, ahead of a differing text.
QStringList VNLogFolder::take(QtMsgType type, const QString& text, qint64 nowMs)
{
    static const qint64 SummaryMs = 60000;
    QStringList lines;
    if (m_haveLast && type == m_lastType && text == m_lastText) {
        ++m_repeats;
        if (nowMs - m_summaryMs >= SummaryMs) {
            lines << QStringLiteral("last message repeated %1 times").arg(m_repeats);
            m_repeats = 0;
            m_summaryMs = nowMs;
        }
        return lines;
    }
    if (m_repeats > 0)
        lines << QStringLiteral("last message repeated %1 times").arg(m_repeats);
    lines << text;
    m_haveLast = true;
    m_lastType = type;
    m_lastText = text;
    m_repeats = 0;
    m_summaryMs = nowMs;
    return lines;
}

namespace {

void writeLine(QtMsgType type, const QString& text)
{
    // The text goes in as a %s argument, so percent signs inside a message are not read as format
    // codes.
    const QByteArray bytes = VNUTFCodec::toBytes(text);
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        syslog(LOG_DEBUG, "<INFO> %s", bytes.constData());
        break;
    case QtWarningMsg:
        syslog(LOG_WARNING, "<WARNING> %s", bytes.constData());
        break;
    case QtCriticalMsg:
        syslog(LOG_CRIT, "<CRITICAL> %s", bytes.constData());
        break;
    case QtFatalMsg:
        syslog(LOG_EMERG, "<FATAL> %s", bytes.constData());
        break;
    }
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Handled before the lock is taken, so a fatal message gets out even while another thread is
    // logging.
    if (type == QtFatalMsg) {
        writeLine(type, text);
        std::abort();
    }
    static std::mutex lock;
    static VNLogFolder folder;
    static QElapsedTimer clock;
    std::lock_guard<std::mutex> guard(lock);
    if (!clock.isValid())
        clock.start();
    for (const QString& line : folder.take(type, text, clock.elapsed()))
        writeLine(type, line);
}

void printStackTrace(FILE* out)
{
    std::fprintf(out, "stack trace:\n");

    void* addresses[64];
    const int count = backtrace(addresses, 64);
    if (count <= 0) {
        std::fprintf(out, "  <empty, possibly corrupt>\n");
        return;
    }

    char** symbols = backtrace_symbols(addresses, count);
    if (!symbols) {
        std::fprintf(out, "  <empty, possibly corrupt>\n");
        return;
    }

    size_t nameSize = 256;
    char* demangled = static_cast<char*>(std::malloc(nameSize));

    // Line 0 is this function itself.
    for (int i = 1; i < count; ++i) {
        char* line = symbols[i];
        char* open = nullptr;
        char* plus = nullptr;
        char* close = nullptr;
        // Expects the shape "app(_Z3foov+0x1f) [0x4011]". A plus sign in the file name is
        // overwritten by the later one before the offset; if there is no later one, the open <
        // plus test below fails and the line is printed unchanged.
        for (char* p = line; *p; ++p) {
            if (*p == '(')
                open = p;
            else if (*p == '+')
                plus = p;
            else if (*p == ')' && plus) {
                close = p;
                break;
            }
        }

        if (open && plus && close && open < plus) {
            *open++ = '\0';
            *plus++ = '\0';
            *close = '\0';
            int status = 0;
            // The buffer must come from malloc because __cxa_demangle may reallocate it, hence the
            // returned pointer is kept. A name it cannot demangle, an empty one included, is
            // printed as it stands.
            char* result = demangled ? abi::__cxa_demangle(open, demangled, &nameSize, &status) : nullptr;
            if (status == 0 && result) {
                demangled = result;
                std::fprintf(out, "  %s : %s+%s\n", line, demangled, plus);
            } else {
                std::fprintf(out, "  %s : %s()+%s\n", line, open, plus);
            }
        } else {
            std::fprintf(out, "  %s\n", line);
        }
    }
    std::fflush(out);

    std::free(demangled);
    // backtrace_symbols returns one block holding the array and its strings, so a single free
    // releases both.
    std::free(symbols);
}
