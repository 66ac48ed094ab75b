/*
 * Acts out the card side of a calibration through small text files in each card's directory.
 * Adding a card writes its starting files; from then on poll(), run by the timer or called
 * directly, compares the files with the card's entry in m_cards and moves it from idle to
 * calibrating and back. Readers follow that state through the files, so the order in which poll()
 * writes them matters. There is no lock: the setters and poll() belong on one thread.
 */
#include "VNCardEmulator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstring>

VNCardEmulator::VNCardEmulator()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
}

qint64 VNCardEmulator::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The value is narrowed to single precision first, since its 32 bits are what the line carries.
// The time is in seconds and wraps every 100000 s: 1.0 ohm at 123456789 ms gives 1065353216, a tab
// and 23456.789000.
QString VNCardEmulator::readingLine(double ohms, qint64 ms)
{
    const float value = float(ohms);
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return QString::number(bits) + QLatin1Char('\t') + QString::number(double(ms % 100000000) / 1000.0, 'f', 6);
}

void VNCardEmulator::write(const QString& dir, const QString& name, const QString& text) const
{
    // In place, as the driver updates its attributes; the new text goes over
    // the old one before the file is cut to its length, so that a reader
    // never finds the file empty (a driver's attribute is never empty).
    QFile file(QDir(dir).filePath(name));
    // ReadWrite keeps the old content on opening, where WriteOnly alone would truncate it. Writing
    // 0 over 16 leaves a second line end for a moment, which resize() then drops.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return;
    const QByteArray line = text.toLatin1() + '\n';
    if (file.write(line) == line.size())
        file.resize(line.size());
}

QString VNCardEmulator::read(const QString& dir, const QString& name) const
{
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Taking the first word keeps line ends, and the tail of a longer old text not yet cut off,
    // out of the comparisons in poll().
    return QString::fromLatin1(file.read(256)).simplified().section(QLatin1Char(' '), 0, 0);
}

void VNCardEmulator::prepare(Card& card)
{
    // A 1 left over in the directory would start a calibration at the first poll.
    write(card.dir, QStringLiteral("calibrate"), QStringLiteral("0"));
    write(card.dir, QStringLiteral("mode"), QStringLiteral("0"));
    write(card.dir, QStringLiteral("status"), QStringLiteral("0"));
    write(card.dir, QStringLiteral("board_rev"), m_revision);
    if (!card.heater)
        write(card.dir, QStringLiteral("temp_param"), readingLine(card.ohms, now()));
}

void VNCardEmulator::addHeater(const QString& dir)
{
    Card card;
    card.dir = dir;
    card.heater = true;
    prepare(card);
    m_cards << card;
}

void VNCardEmulator::addSensor(const QString& dir, double ohms)
{
    Card card;
    card.dir = dir;
    card.ohms = ohms;
    prepare(card);
    m_cards << card;
}

void VNCardEmulator::setCalibration(Outcome outcome, int ms)
{
    // poll() looks at both values each time, so a calibration already running follows them too.
    m_outcome = outcome;
    m_calibrationMs = ms;
}

void VNCardEmulator::setCardOutcome(const QString& dir, Outcome outcome)
{
    for (Card& card : m_cards)
        if (QDir(card.dir) == QDir(dir))
            card.outcome = outcome;
}

void VNCardEmulator::setBoardRevision(const QString& revision)
{
    m_revision = revision;
    for (const Card& card : std::as_const(m_cards))
        write(card.dir, QStringLiteral("board_rev"), revision);
}

void VNCardEmulator::start(int periodMs)
{
    m_timer.start(periodMs);
}

void VNCardEmulator::stop()
{
    m_timer.stop();
}

void VNCardEmulator::poll()
{
    const qint64 t = now();
    for (Card& card : m_cards) {
        const QString calibrating = card.heater ? QStringLiteral("1") : QStringLiteral("4");
        const Outcome outcome = card.outcome < 0 ? m_outcome : Outcome(card.outcome);
        // "calibrate" is read only while idle: clearing it during a calibration does not stop the
        // run, and a second 1 is wiped when the run ends.
        if (card.calibratingSince < 0) {
            if (read(card.dir, QStringLiteral("calibrate")) == QLatin1String("1")) {
                card.calibratingSince = t;
                ++m_started;
                write(card.dir, QStringLiteral("status"), QStringLiteral("0"));
                write(card.dir, QStringLiteral("mode"), calibrating);
            } else if (read(card.dir, QStringLiteral("mode")) != QLatin1String("0")) {
                write(card.dir, QStringLiteral("mode"), QStringLiteral("0"));
            }
        } else if (outcome != NeverEnds && t - card.calibratingSince >= m_calibrationMs) {
            // The card counts as idle from here, so "calibrate" must be back at 0 before the next
            // poll, or the same request would start another calibration.
            card.calibratingSince = -1;
            ++m_ended;
            // The outcome is in place before the card shows its calibration
            // over: whoever sees the mode leave calibration reads it.
            const int failure = card.heater ? 0x10 : 0x4;
            write(card.dir, QStringLiteral("status"), QString::number(outcome == Fails ? failure : 0));
            write(card.dir, QStringLiteral("calibrate"), QStringLiteral("0"));
            write(card.dir, QStringLiteral("mode"), QStringLiteral("0"));
        } else if (read(card.dir, QStringLiteral("mode")) != calibrating) {
            write(card.dir, QStringLiteral("mode"), calibrating);
        }
        if (read(card.dir, QStringLiteral("board_rev")) != m_revision)
            write(card.dir, QStringLiteral("board_rev"), m_revision);
    }
}
