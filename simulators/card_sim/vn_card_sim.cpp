// vn_card_sim: plays the firmware of heater and temperature cards on a card
// tree, beside a running calvane.
//
//   vn_card_sim [--heater DIR]... [--sensor DIR[,OHMS]]...
//               [--calibration ok|fail|never] [--calibration-ms MS]
//               [--speed FACTOR] [--board-rev TEXT]
//
//   --heater DIR        a heater card's directory ("hardware/atmel_spi.1/spi1.0")
//   --sensor DIR,OHMS   a temperature card's directory and the resistance its
//                       reading line shows (default 100 ohm)
//   --calibration       how a calibration ("calibrate" written 1) ends: cleared
//                       after its time (ok, the default), cleared with the
//                       card's calibration-failure bit in "status" (fail), or
//                       never (never)
//   --calibration-ms MS how long a calibration takes (default 2000)
//   --speed FACTOR      divides every time by FACTOR (a calvane under -warp N)
//   --board-rev TEXT    the revision every card's "board_rev" keeps (default 1)
//
// It prints "vn_card_sim ready" once the files are written and runs until
// SIGTERM or SIGINT. Exit status 0, or 2 for a bad command line.
#include "VNCardEmulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int s_quitPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 'q';
    [[maybe_unused]] const ssize_t n = ::write(s_quitPipe[1], &byte, 1);
}

int usage()
{
    std::fprintf(stderr, "usage: vn_card_sim [--heater DIR]... [--sensor DIR[,OHMS]]... [--calibration ok|fail|never]"
                         " [--calibration-ms MS] [--speed FACTOR] [--board-rev TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList heaters;
    QList<QPair<QString, double>> sensors;
    VNCardEmulator::Outcome outcome = VNCardEmulator::Succeeds;
    double ms = 2000;
    double speed = 1;
    QString revision = QStringLiteral("1");
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& option = args.at(i);
        if (i + 1 >= args.size())
            return usage();
        const QString value = args.at(++i);
        bool ok = true;
        if (option == QLatin1String("--heater")) {
            heaters << value;
        } else if (option == QLatin1String("--sensor")) {
            const double ohms = value.contains(QLatin1Char(',')) ? value.section(QLatin1Char(','), 1).toDouble(&ok) : 100.0;
            sensors.append({value.section(QLatin1Char(','), 0, 0), ohms});
        } else if (option == QLatin1String("--calibration")) {
            if (value == QLatin1String("ok"))
                outcome = VNCardEmulator::Succeeds;
            else if (value == QLatin1String("fail"))
                outcome = VNCardEmulator::Fails;
            else if (value == QLatin1String("never"))
                outcome = VNCardEmulator::NeverEnds;
            else
                ok = false;
        } else if (option == QLatin1String("--calibration-ms")) {
            ms = value.toDouble(&ok);
        } else if (option == QLatin1String("--speed")) {
            speed = value.toDouble(&ok);
            ok = ok && speed > 0;
        } else if (option == QLatin1String("--board-rev")) {
            revision = value;
        } else {
            ok = false;
        }
        if (!ok)
            return usage();
    }

    if (::pipe(s_quitPipe) != 0)
        return 1;
    QSocketNotifier quit(s_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    VNCardEmulator cards;
    cards.setBoardRevision(revision);
    cards.setCalibration(outcome, int(ms / speed));
    for (const QString& dir : heaters)
        cards.addHeater(dir);
    for (const auto& sensor : sensors)
        cards.addSensor(sensor.first, sensor.second);
    cards.start();
    std::printf("vn_card_sim ready\n");
    std::fflush(stdout);
    const int code = app.exec();
    std::printf("calibrations started %d, ended %d\n", cards.started(), cards.ended());
    return code;
}
