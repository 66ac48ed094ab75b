/*
 * Plays back stored command records one at a time, driven by two timers. run() resets the cursor,
 * delay() reads the header at the cursor and starts the object's own timer, and onTimeout() cuts
 * out the record, sends it and calls delay() for the next one. A "?" record sent to an interface
 * interrupts this loop: m_expected and the reply timer hold it until onRead() or onReplyTimeout()
 * verifies and moves on. The cursor, terminator and current interface carry over from record to
 * record, so a header must be handled before its command is searched for.
 */
#include "VNCommandSequence.h"

#include "VNAbstractInterface.h"
#include "VNCommParser.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNFormat.h"
#include "VNInterface.h"
#include "VNRemoteMessage.h"
#include "VNScpiParser.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>

using namespace VNModel;

QMap<QString, QPointer<VNCommandSequence>> VNCommandSequence::ms_commands;
QPointer<VNRemoteMessage> VNCommandSequence::ms_pParser;

namespace {

const QByteArray kDefaultTerminator("\r\n");
const QByteArray kDelay("DELAY");

// Loaded sequences live for the whole program, children of one owner that is
// never destroyed (the registry itself only watches them).
QObject* sequenceOwner()
{
    static QObject* owner = new QObject;
    return owner;
}

} // namespace

VNCommandSequence::VNCommandSequence(QObject* parent) : QTimer(parent), m_terminator(kDefaultTerminator)
{
    // Single shot, because each record schedules the next one only after it has been dealt with.
    setSingleShot(true);
    connect(this, &QTimer::timeout, this, &VNCommandSequence::onTimeout);
    stop();
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &VNCommandSequence::onReplyTimeout);
}

VNCommandSequence::~VNCommandSequence() = default;

void VNCommandSequence::loadCommands(const QString& directory)
{
    const QFileInfoList files = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        auto* sequence = new VNCommandSequence(sequenceOwner());
        sequence->loadFile(file.filePath());
        // Reloading deletes the former sequence of that name even if it is running, so a pointer
        // from getSequence() does not outlive a reload. Names whose files have gone from the
        // directory stay registered.
        if (QPointer<VNCommandSequence> old = ms_commands.value(file.fileName()))
            delete old.data();
        ms_commands.insert(file.fileName(), sequence);
    }
}

bool VNCommandSequence::execute(const QString& name, int level)
{
    VNCommandSequence* sequence = ms_commands.value(name).data();
    if (!sequence)
        return false;
    qWarning("Start Command: %s", VN_CSTR(name));
    sequence->run(level);
    return true;
}

VNCommandSequence* VNCommandSequence::getSequence(const QString& name)
{
    return ms_commands.value(name).data();
}

QStringList VNCommandSequence::getNames()
{
    return ms_commands.keys();
}

void VNCommandSequence::setParser(VNRemoteMessage* parser)
{
    ms_pParser = parser;
}

void VNCommandSequence::loadFile(const QString& path)
{
    m_fileName = path;
    setObjectName(path.section(QLatin1Char('/'), -1));
    QFile file(path);
    // A file that cannot be opened leaves the former content in place.
    if (file.open(QIODevice::ReadOnly))
        m_content = file.readAll();
}

void VNCommandSequence::saveFile(const QString& path)
{
    if (!replaceFileContent(path, m_content))
        VN_WARNING("Command sequence %s not saved: the file could not be written whole", VN_CSTR(path));
}

void VNCommandSequence::addCommand(VNInterface* interface, const QString& command, double seconds)
{
    // Without an interface the record keeps whichever one is current when it is reached. For
    // example, a null interface, "SET:X 1\r\n" and 0.5 append "{DELAY:0.5}SET:X 1\r\n".
    const QString name = interface ? interface->objectName() : QString::fromLatin1(kDelay);
    m_content += VNUTFCodec::toBytes(QLatin1Char('{') + name + QLatin1Char(':') + QString::number(seconds, 'g', 6) +
                                     QLatin1Char('}') + command);
}

VNInterface* VNCommandSequence::getInterface() const
{
    return m_interface.data();
}

void VNCommandSequence::setInterface(VNInterface* interface)
{
    if (m_interface)
        disconnect(m_interface.data(), nullptr, this, nullptr);
    m_interface = interface;
    if (!interface) {
        m_terminator = kDefaultTerminator;
        return;
    }
    // Unique, so that selecting the same interface again does not deliver each reply twice.
    connect(interface, &VNInterface::onRead, this, &VNCommandSequence::onRead, Qt::UniqueConnection);
    // An interface without a terminator of its own keeps the previous one.
    if (interface->interface() && !interface->interface()->eol().isEmpty())
        m_terminator = interface->interface()->eol();
}

void VNCommandSequence::run()
{
    run(m_level);
}

void VNCommandSequence::run(int level)
{
    m_level = level;
    m_cursor = 0;
    // Dropping a pending check makes a late reply to the former run harmless to this one.
    m_expected.clear();
    m_replyTimer.stop();
    // A sequence with a file is read again at each run, so edits on disk take effect, and content
    // set in memory is replaced once the file opens. Without a file name the content is used as it
    // stands.
    if (!m_fileName.isEmpty())
        loadFile(m_fileName);
    m_running = true;
    delay();
}

void VNCommandSequence::delay()
{
    // The end of the content also goes through the timer; onTimeout() then finishes the run.
    if (m_cursor >= m_content.size() || m_content.at(m_cursor) != '{') {
        start(1);
        return;
    }
    const int colon = m_content.indexOf(':', m_cursor + 1);
    const int close = m_content.indexOf('}', m_cursor + 1);
    if (colon < 0 || close < 0 || close < colon) {
        VN_WARNING("Stop Command: %s: a header without \":\" or \"}\"", VN_CSTR(objectName()));
        finish(true);
        return;
    }
    const QByteArray name = m_content.mid(m_cursor + 1, colon - m_cursor - 1);
    if (name != kDelay) {
        VNInterface* interface = VNInterface::getInterface(VNUTFCodec::fromBytes(name));
        // A null interface is always passed on: if the former one was destroyed, both sides are
        // null, yet the terminator must still return to the default.
        if (interface != m_interface || !interface)
            setInterface(interface);
    }
    bool ok = false;
    const double seconds = m_content.mid(colon + 1, close - colon - 1).trimmed().toDouble(&ok);
    m_cursor = close + 1;
    // Unreadable, non-finite and negative waits count as 0, and long ones are capped at the
    // largest int: "0.5" gives 500 ms.
    const double ms = ok && std::isfinite(seconds) && seconds > 0 ? seconds * 1000 : 0;
    start(ms > 2147483647.0 ? 2147483647 : int(ms));
}

void VNCommandSequence::finish(bool stopped)
{
    if (!stopped)
        qWarning("Stop Command: %s", VN_CSTR(objectName()));
    // Cleared before the signal, so that a slot on finished() can start a new run.
    m_running = false;
    emit finished();
}

void VNCommandSequence::onTimeout()
{
    if (!m_running)
        return;
    int end = m_content.indexOf(m_terminator, m_cursor);
    if (end < 0) {
        if (m_cursor >= m_content.size()) {
            finish(false);
            return;
        }
        // Completes a last record that lacks its terminator, so that it is cut and sent like the
        // others.
        m_content += m_terminator;
        end = m_content.indexOf(m_terminator, m_cursor);
    }
    end += m_terminator.size();
    QByteArray record = m_content.mid(m_cursor, end - m_cursor);
    m_cursor = end;

    // "?READ:T? 5\r\n" has its second "?" at index 7. The command becomes "READ:T\r\n" and the
    // expected text "?STAT:T 5\r\n", whose leading "?" anchors the replacements and is skipped
    // when comparing. Without a second "?" the record is sent unchanged.
    const int second = record.startsWith('?') ? record.indexOf('?', 1) : -1;
    if (second < 0) {
        writeCommand(record);
        delay();
        return;
    }
    QByteArray command = record.mid(1, second - 1) + m_terminator;
    QByteArray expected = record;
    expected.remove(second, 1);
    expected.replace("?READ", "?STAT");
    expected.replace("?SET", "?STAT:SET");
    if (m_interface) {
        // Verified against the first reply after the send.
        m_lastReply.clear();
        m_expected = expected;
        writeCommand(command);
        // Tested again, since slots on onWrite run inside writeCommand() and may have removed the
        // interface.
        const VNAbstractInterface* bytes = m_interface ? m_interface->interface() : nullptr;
        m_replyTimer.start(bytes ? qMax(1, bytes->timeout()) : 1000);
        return;
    }
    writeCommand(command);
    // The own parser answers within writeCommand(), so the check needs no waiting.
    verifyResponse(expected);
    delay();
}

void VNCommandSequence::onRead(QByteArray data)
{
    // Kept even when no check is pending, for getLastReply().
    m_lastReply = data;
    if (m_expected.isEmpty() || !m_replyTimer.isActive())
        return;
    m_replyTimer.stop();
    verifyResponse(m_expected);
    m_expected.clear();
    delay();
}

void VNCommandSequence::onReplyTimeout()
{
    if (m_expected.isEmpty())
        return;
    // An empty reply cannot match, as the expected text holds at least the terminator; a time-out
    // is thus reported as a failed verification.
    m_lastReply.clear();
    verifyResponse(m_expected);
    m_expected.clear();
    delay();
}

void VNCommandSequence::writeCommand(const QByteArray& command)
{
    QByteArray text = command;
    if (m_interface) {
        if (VNAbstractInterface* bytes = m_interface->interface())
            bytes->writeBuffer(text.constData(), int(text.size()));
        // The interface gets the terminator, the listeners of onWrite do not.
        text.chop(m_terminator.size());
        emit onWrite(text);
        return;
    }
    text.chop(m_terminator.size());
    if (!ms_pParser)
        ms_pParser = VNCommParser::getInstance()->getScpiParser();
    if (!ms_pParser) {
        emit onWrite(text);
        return;
    }
    // The terminator is added because the expected text ends with one too.
    m_lastReply = VNUTFCodec::toBytes(ms_pParser->parse(VNUTFCodec::fromBytes(text), m_level)) + m_terminator;
    emit onWrite(text);
}

bool VNCommandSequence::checkOptions(const QByteArray& options, const QByteArray& segment, bool member)
{
    const QList<QByteArray> items = options.split(';');
    // A range must be the first item, and items after it are ignored. Both bounds belong to the
    // range: "{1,5}" accepts 5. An unreadable bound fails for either kind of bracket, while an
    // unreadable segment counts as outside and so passes a reversed group.
    if (!items.isEmpty() && items.first().startsWith('{')) {
        const QList<QByteArray> bounds = items.first().mid(1, items.first().size() - 2).split(',');
        if (bounds.size() < 2)
            return false;
        const double low = VNFormat::getUnscaledValue(VNUTFCodec::fromBytes(bounds.at(0)), nullptr);
        const double high = VNFormat::getUnscaledValue(VNUTFCodec::fromBytes(bounds.at(1)), nullptr);
        if (std::isnan(low) || std::isnan(high))
            return false;
        const double value = VNFormat::getUnscaledValue(VNUTFCodec::fromBytes(segment), nullptr);
        const bool inRange = !std::isnan(value) && low <= value && value <= high;
        return inRange ? member : !member;
    }
    // Options are compared byte for byte, spaces included.
    return items.contains(segment) ? member : !member;
}

bool VNCommandSequence::verifyResponse(const QByteArray& expected)
{
    const QString pattern = VNUTFCodec::fromBytes(expected);
    const QString reply = VNUTFCodec::fromBytes(m_lastReply);
    int p = 1;
    int r = 0;
    bool ok = true;
    while (p < pattern.size() && r < reply.size()) {
        const QChar c = pattern.at(p);
        // Brackets always open a group here, so an expected text cannot ask for a literal one.
        if (c == QLatin1Char('[') || c == QLatin1Char(']')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('[');
            const int after = VNValue::findEnclosedTerm(pattern, p, c, close);
            if (after < 0 || after - p <= 2) {
                ok = false;
                break;
            }
            const QString options = pattern.mid(p + 1, after - p - 2);
            // The segment ends at the first occurrence of the character that follows the group, so
            // a value cannot contain that character. With "?STAT:T [20;21]\r\n" and the reply
            // "STAT:T 21\r\n", the group ends before "\r", which is found at index 9, and the
            // segment from index 7 is "21".
            int segmentEnd = reply.size();
            if (after < pattern.size()) {
                const int next = reply.indexOf(pattern.at(after), r);
                if (next >= 0)
                    segmentEnd = next;
            }
            if (!checkOptions(VNUTFCodec::toBytes(options), VNUTFCodec::toBytes(reply.mid(r, segmentEnd - r)),
                              c == QLatin1Char('['))) {
                ok = false;
                break;
            }
            p = after;
            r = segmentEnd;
            continue;
        }
        if (c != reply.at(r)) {
            ok = false;
            break;
        }
        ++p;
        ++r;
    }
    // Both texts must be used up, so a reply that is cut short or has extra text fails.
    if (ok && p == pattern.size() && r == reply.size())
        return true;
    QString shownExpected = pattern;
    QString shownReply = reply;
    shownExpected.chop(m_terminator.size());
    if (shownReply.endsWith(VNUTFCodec::fromBytes(m_terminator)))
        shownReply.chop(m_terminator.size());
    // The signal carries the full texts, with the leading "?" and terminators; only the warning
    // shows them shortened.
    emit onError(pattern, reply);
    VN_WARNING("Error verifying response.\n expected: %s, received: %s", VN_CSTR(shownExpected),
               VN_CSTR(shownReply));
    return false;
}
