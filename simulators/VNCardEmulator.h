// Plays the firmware of heater and temperature cards on a card tree (the
// sysfs-like directories of VNFakeCardTree or of a unit's "hardware"), for
// tests of what starts a card's calibration and reads its files.
//
// Each card directory it looks after:
//   calibrate    a 1 written here starts a calibration: "mode" goes to the
//                card's calibrating mode (heater 1, sensor 4); after the set
//                time the calibration ends with "calibrate" and "mode" 0 and
//                "status" 0, or with the card's calibration-failure bit in
//                "status" (heater 16, sensor 4); or it never ends
//   mode         kept at 0 while no calibration runs
//   board_rev    kept at the revision set
//   temp_param   (sensors) the reading line of a set resistance: the decimal
//                integer of its single-precision bits, a tab, the time;
//                written once (under "-sim" a heated sensor writes its
//                simulated stage there)
//
// The emulator polls the files on a timer of the thread that owns it (that
// thread must run an event loop) or on each poll() call. All times are wall
// milliseconds; tests on a warped clock divide them by the warp factor.
#pragma once

#include <QList>
#include <QString>
#include <QTimer>

class VNCardEmulator
{
public:
    enum Outcome { Succeeds, Fails, NeverEnds };

    VNCardEmulator();
    VNCardEmulator(const VNCardEmulator&) = delete;
    VNCardEmulator& operator=(const VNCardEmulator&) = delete;

    // Cards to play; the files are written at once.
    void addHeater(const QString& dir);
    void addSensor(const QString& dir, double ohms);
    // How every later calibration ends, and after how long; a card may end
    // its calibrations its own way.
    void setCalibration(Outcome outcome, int ms);
    void setCardOutcome(const QString& dir, Outcome outcome);
    void setBoardRevision(const QString& revision);

    void start(int periodMs = 10);
    void stop();
    // One look at every card's files.
    void poll();

    // Calibrations started, and ended (either way), since construction.
    int started() const { return m_started; }
    int ended() const { return m_ended; }

    // A reading line for temp_param.
    static QString readingLine(double ohms, qint64 ms);

private:
    struct Card {
        QString dir;
        bool heater = false;
        double ohms = 0;
        qint64 calibratingSince = -1;  // wall ms, -1 while idle
        int outcome = -1;              // -1: the emulator's
    };
    void write(const QString& dir, const QString& name, const QString& text) const;
    QString read(const QString& dir, const QString& name) const;
    void prepare(Card& card);
    static qint64 now();

    QList<Card> m_cards;
    Outcome m_outcome = Succeeds;
    int m_calibrationMs = 2000;
    QString m_revision = QStringLiteral("1");
    QTimer m_timer;
    int m_started = 0;
    int m_ended = 0;
};
