// vn_psu_sim: the magnet power-supply boards on a simulated Modbus RTU line.
//
//   vn_psu_sim --link PATH [--boards LIST] [--new N] [--bootloader N]
//              [--old-firmware LIST] [--silent LIST] [--ignore-writes LIST]
//              [--bad-crc LIST] [--clock FIFO --data FIFO] [--pid-file PATH]
//              [--magnet HENRIES[,OPEN_MS,CLOSE_MS]] [--speed FACTOR]
//              [--never-enter LIST] [--never-leave LIST] [--refuse-record N]
//              [--late-record N,MS]... [--control FIFO] [--write-log PATH] [--pin A,R,V]...
//
//   --link PATH          where the line appears (a symbolic link to the
//                        pseudo-terminal's slave side; replaced if present);
//                        open it as a serial port (115200 8N1)
//   --boards LIST        addressed boards, e.g. "1,2" (default "1,2")
//   --new N              N further boards at the end of the power chain, not
//                        yet addressed (the first answers at 127, each next
//                        one after a clocked 1 on the power chain)
//   --bootloader N       N further boards running their boot loader (83)
//   --old-firmware LIST  addresses of boards with the older 21/22-register
//                        blocks; --silent, --ignore-writes and --bad-crc name
//                        boards that never answer, that acknowledge writes
//                        without keeping them, that answer with a bad CRC
//   --clock FIFO, --data FIFO
//                        the power chain's GPIO value files (made as FIFOs
//                        when missing; both or neither)
//   --pid-file PATH      write the process id there
//   --magnet L[,ON,OFF]  a magnet of L henries behind every addressed board,
//                        its persistent switch opening ON ms after the heater
//                        goes on and closing OFF ms after it goes off
//   --speed FACTOR       the magnets' model time runs FACTOR times faster
//   --never-enter LIST, --never-leave LIST
//                        boards whose boot loader an S0 record never starts,
//                        or a right S9 record never ends
//   --refuse-record N    every boot loader refuses data record N
//   --late-record N,MS   every boot loader answers the Nth record it receives
//                        (the header is the first) MS milliseconds late,
//                        holding the line meanwhile
//   --control FIFO       switches while serving, one per line written to the
//                        FIFO (made when missing): "silent A" and "answer A"
//                        (board at address A stops or starts answering),
//                        "bad-crc A" and "good-crc A", "quench A" and
//                        "no-quench A" (status bit 8), "line off" and
//                        "line on" (no board answers, boards stay powered),
//                        "restart A" (the board restarts without its
//                        address: it answers at 127, settings kept) and
//                        "power-cycle A" (back at 127 with its power-on
//                        settings and no output current)
//   --write-log PATH     every register write a board takes, appended as
//                        "ADDRESS REGISTER VALUE" (register from 1)
//   --pin A,R,V          the board at address A keeps holding register R
//                        (from 1) at V whatever is written there (the
//                        write is acknowledged): a wrong read-back
//
// Once the line is ready it prints "vn_psu_sim ready <link>" on standard
// output and serves until SIGTERM or SIGINT, then removes the link and
// prints "requests N" (requests received) and two lines per board: index,
// address and holding registers 1..26 ("board 0 address 1 holding ..."),
// then index, address, its output current and, with a magnet, the magnet's
// current and its switch ("board 0 address 1 output 0.000 A magnet 0.000 A
// switch closed").
// Exit status 0, or 2 for a bad command line, 1 when the line cannot be made.
#include "VNPsuSimulator.h"
#include "VNPsuRegisters.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_quit = 0;
void onSignal(int) { g_quit = 1; }

bool parseList(const char* text, std::set<int>& out)
{
    std::string s(text);
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char* end = nullptr;
        long v = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end || v < 1 || v > 127)
            return false;
        out.insert(int(v));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return true;
}

// The board index answering at an address, or -1.
int boardAt(const VNPsuSimulator& sim, int address)
{
    for (int i = 0; i < sim.boardCount(); ++i)
        if (sim.address(i) == address)
            return i;
    return -1;
}

// One control line; false for a line that names no switch.
bool control(VNPsuSimulator& sim, const std::string& line)
{
    char word[32] = {0};
    char arg[32] = {0};
    if (std::sscanf(line.c_str(), "%31s %31s", word, arg) != 2)
        return false;
    const std::string w = word;
    if (w == "line") {
        if (std::strcmp(arg, "off") && std::strcmp(arg, "on"))
            return false;
        sim.setLineSilent(std::strcmp(arg, "off") == 0);
        return true;
    }
    char* end = nullptr;
    const long address = std::strtol(arg, &end, 10);
    const int board = (*end || address < 1 || address > 127) ? -1 : boardAt(sim, int(address));
    if (board < 0)
        return false;
    auto fault = [&](unsigned f, bool on) {
        return on ? sim.faults(board) | f : sim.faults(board) & ~f;
    };
    if (w == "silent" || w == "answer")
        sim.setFaults(board, fault(VNPsuSimulator::FaultSilent, w == "silent"));
    else if (w == "bad-crc" || w == "good-crc")
        sim.setFaults(board, fault(VNPsuSimulator::FaultBadCrc, w == "bad-crc"));
    else if (w == "quench" || w == "no-quench")
        sim.injectQuench(board, w == "quench");
    else if (w == "restart")
        sim.restartBoard(board);
    else if (w == "power-cycle")
        sim.powerCycleBoard(board);
    else
        return false;
    return true;
}

const char* const kUsage =
    "usage: vn_psu_sim --link PATH [--boards LIST] [--new N] [--bootloader N]\n"
    "                  [--old-firmware LIST] [--silent LIST] [--ignore-writes LIST]\n"
    "                  [--bad-crc LIST] [--clock FIFO --data FIFO] [--pid-file PATH]\n"
    "                  [--magnet HENRIES[,OPEN_MS,CLOSE_MS]] [--speed FACTOR]\n"
    "                  [--never-enter LIST] [--never-leave LIST] [--refuse-record N]\n"
    "                  [--late-record N,MS]... [--control FIFO] [--write-log PATH] [--pin A,R,V]...\n"
    "       vn_psu_sim --help\n";

const char* const kHelp =
    "Magnet power-supply boards on a simulated Modbus RTU line (115200 8N1).\n"
    "  --link PATH          where the line appears: a symbolic link to a pseudo-terminal\n"
    "                       (replaced if present)\n"
    "  --boards LIST        addressed boards, e.g. \"1,2\" (default), addresses 1 to 10\n"
    "  --new N              N more boards at the end of the power chain, not yet addressed\n"
    "                       (the first answers at 127)\n"
    "  --bootloader N       N more boards running their boot loader (at 83)\n"
    "  --old-firmware LIST  boards with the older 21/22-register blocks\n"
    "  --silent LIST        boards that never answer\n"
    "  --ignore-writes LIST boards that acknowledge writes without keeping them\n"
    "  --bad-crc LIST       boards that answer with a bad CRC\n"
    "  --clock FIFO --data FIFO\n"
    "                       the power chain's GPIO value files (made as FIFOs when missing)\n"
    "  --pid-file PATH      write the process id there\n"
    "  --magnet L[,ON,OFF]  a magnet of L henries behind every addressed board; its switch\n"
    "                       opens ON ms after the heater goes on, closes OFF ms after it goes off\n"
    "  --speed FACTOR       the magnets' model time runs FACTOR times faster\n"
    "  --never-enter LIST, --never-leave LIST\n"
    "                       boards whose boot loader an S0 record never starts, or a right S9\n"
    "                       record never ends\n"
    "  --refuse-record N    every boot loader refuses data record N\n"
    "  --late-record N,MS   every boot loader answers the Nth record (the header is the first)\n"
    "                       MS ms late\n"
    "  --control FIFO       take switches while serving, one a line written to FIFO (made\n"
    "                       when missing), A being a board's address:\n"
    "                         silent A, answer A        the board stops or starts answering\n"
    "                         bad-crc A, good-crc A     its answers get a bad or a good CRC\n"
    "                         quench A, no-quench A     its quench status bit (8) set or cleared\n"
    "                         line off, line on         no board answers / all answer again\n"
    "                         restart A                 it restarts without its address (answers\n"
    "                                                   at 127, settings kept)\n"
    "                         power-cycle A             back at 127 with its power-on settings\n"
    "                       e.g. echo \"quench 1\" > FIFO; an unknown line is reported on stderr\n"
    "  --write-log PATH     append every register write a board takes as \"ADDRESS REGISTER VALUE\"\n"
    "  --pin A,R,V          board A keeps holding register R (from 1) at V whatever is written\n"
    "  --help               this text\n"
    "Prints \"vn_psu_sim ready <link>\" once the line is ready and serves until SIGTERM or SIGINT,\n"
    "then prints the requests received and each board's registers and currents.\n"
    "Exit status 0, 2 for a bad command line, 1 when the line cannot be made.\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string link, clock, data, pidFile, controlPath, writeLog;
    std::set<int> boards = {1, 2}, oldFw, silent, ignoreWrites, badCrc, neverEnter, neverLeave;
    int newBoards = 0, bootBoards = 0, refusedRecord = 0;
    std::vector<std::pair<int, int>> lateRecords;  // record number, milliseconds
    double henries = 0, speed = 1;
    int openMs = 0, closeMs = 0;
    struct Pin {
        int address, reg, value;
    };
    std::vector<Pin> pins;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usage();
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--link")
            link = v;
        else if (a == "--boards") {
            boards.clear();
            ok = std::strcmp(v, "") == 0 || parseList(v, boards);
        } else if (a == "--new")
            ok = (newBoards = std::atoi(v)) >= 0 && newBoards <= 10;
        else if (a == "--bootloader")
            ok = (bootBoards = std::atoi(v)) >= 0 && bootBoards <= 10;
        else if (a == "--old-firmware")
            ok = parseList(v, oldFw);
        else if (a == "--silent")
            ok = parseList(v, silent);
        else if (a == "--ignore-writes")
            ok = parseList(v, ignoreWrites);
        else if (a == "--bad-crc")
            ok = parseList(v, badCrc);
        else if (a == "--never-enter")
            ok = parseList(v, neverEnter);
        else if (a == "--never-leave")
            ok = parseList(v, neverLeave);
        else if (a == "--refuse-record")
            ok = (refusedRecord = std::atoi(v)) >= 1;
        else if (a == "--late-record") {
            int n = 0, ms = 0;
            ok = std::sscanf(v, "%d,%d", &n, &ms) == 2 && n >= 1 && ms >= 0;
            lateRecords.emplace_back(n, ms);
        }
        else if (a == "--clock")
            clock = v;
        else if (a == "--data")
            data = v;
        else if (a == "--pid-file")
            pidFile = v;
        else if (a == "--control")
            controlPath = v;
        else if (a == "--write-log")
            writeLog = v;
        else if (a == "--pin") {
            Pin p{0, 0, 0};
            ok = std::sscanf(v, "%d,%d,%d", &p.address, &p.reg, &p.value) == 3 && p.address >= 1 && p.address <= 10
                 && p.reg >= 1 && p.reg <= 26 && p.value >= 0 && p.value <= 65535;
            pins.push_back(p);
        } else if (a == "--magnet") {
            const int n = std::sscanf(v, "%lf,%d,%d", &henries, &openMs, &closeMs);
            ok = n >= 1 && henries > 0 && henries <= 1000 && openMs >= 0 && closeMs >= 0;
        } else if (a == "--speed")
            ok = (speed = std::atof(v)) > 0 && speed <= 10000;
        else
            ok = false;
        if (!ok)
            return usage();
    }
    if (link.empty() || clock.empty() != data.empty())
        return usage();
    for (int b : boards)
        if (b > 10)
            return usage();

    VNPsuSimulator sim;
    auto faultsOf = [&](int address) {
        unsigned f = 0;
        if (oldFw.count(address)) f |= VNPsuSimulator::FaultOldFirmware;
        if (silent.count(address)) f |= VNPsuSimulator::FaultSilent;
        if (ignoreWrites.count(address)) f |= VNPsuSimulator::FaultIgnoreWrites;
        if (badCrc.count(address)) f |= VNPsuSimulator::FaultBadCrc;
        if (neverEnter.count(address)) f |= VNPsuSimulator::FaultNeverEnters;
        if (neverLeave.count(address)) f |= VNPsuSimulator::FaultNeverLeaves;
        if (refusedRecord > 0) f |= VNPsuSimulator::FaultRefusesRecord;
        return f;
    };
    for (int b : boards) {
        const int index = sim.addBoard(b, faultsOf(b));
        sim.setRefusedRecord(index, refusedRecord);
        for (const auto& late : lateRecords)
            sim.setLateRecord(index, late.first, late.second);
        if (henries > 0)
            sim.setMagnet(index, henries, openMs, closeMs);
        for (const Pin& p : pins)
            if (p.address == b)
                sim.pinHolding(index, p.reg, uint16_t(p.value));
    }
    sim.setSpeed(speed);
    for (int i = 0; i < newBoards; ++i)
        sim.addBoard(127);
    for (int i = 0; i < bootBoards; ++i)
        sim.addBoard(83);
    if (!clock.empty() && !sim.setPowerChain(clock, data)) {
        std::fprintf(stderr, "vn_psu_sim: %s\n", sim.errorText().c_str());
        return 1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (!sim.start(link)) {
        std::fprintf(stderr, "vn_psu_sim: %s\n", sim.errorText().c_str());
        return 1;
    }
    if (!pidFile.empty()) {
        if (FILE* f = std::fopen(pidFile.c_str(), "w")) {
            std::fprintf(f, "%d\n", int(getpid()));
            std::fclose(f);
        }
    }
    int controlFd = -1;
    int controlKeep = -1;  // a writer end kept open so the reader never sees EOF
    if (!controlPath.empty()) {
        struct stat st;
        if (::stat(controlPath.c_str(), &st) != 0 && ::mkfifo(controlPath.c_str(), 0600) != 0) {
            std::fprintf(stderr, "vn_psu_sim: cannot make FIFO %s: %s\n", controlPath.c_str(), std::strerror(errno));
            return 1;
        }
        controlFd = ::open(controlPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        controlKeep = ::open(controlPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (controlFd < 0) {
            std::fprintf(stderr, "vn_psu_sim: cannot open %s: %s\n", controlPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    FILE* log = writeLog.empty() ? nullptr : std::fopen(writeLog.c_str(), "a");
    if (!writeLog.empty() && !log) {
        std::fprintf(stderr, "vn_psu_sim: cannot open %s: %s\n", writeLog.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("vn_psu_sim ready %s\n", link.c_str());
    std::fflush(stdout);
    std::string pending;
    while (!g_quit) {
        struct pollfd fd = {controlFd, POLLIN, 0};
        const int rc = ::poll(&fd, controlFd >= 0 ? 1 : 0, 50);
        if (rc > 0 && (fd.revents & POLLIN)) {
            char bytes[256];
            ssize_t got;
            while ((got = ::read(controlFd, bytes, sizeof bytes)) > 0)
                pending.append(bytes, size_t(got));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                const std::string line = pending.substr(0, nl);
                if (!line.empty() && !control(sim, line))
                    std::fprintf(stderr, "vn_psu_sim: unknown control line: %s\n", line.c_str());
            }
        }
        if (log) {
            const std::vector<VNPsuSimulator::Write> taken = sim.takeWrites();
            for (const VNPsuSimulator::Write& w : taken)
                std::fprintf(log, "%d %d %u\n", w.address, w.reg, unsigned(w.value));
            std::fflush(log);
        }
    }
    if (controlFd >= 0)
        ::close(controlFd);
    if (controlKeep >= 0)
        ::close(controlKeep);
    if (log)
        std::fclose(log);
    sim.stop();
    std::printf("requests %ld\n", sim.requestCount());
    for (int i = 0; i < sim.boardCount(); ++i) {
        std::printf("board %d address %d holding", i, sim.address(i));
        for (int r = 1; r <= 26; ++r)
            std::printf(" %u", unsigned(sim.holding(i, r)));
        std::printf("\n");
        const double output = mpsCurrentAmps(
            mpsJoinWords(sim.input(i, MPS_REG_INPUT_CURRENT), sim.input(i, MPS_REG_INPUT_CURRENT + 1)));
        std::printf("board %d address %d output %.3f A", i, sim.address(i), output);
        if (henries > 0)
            std::printf(" magnet %.3f A switch %s", sim.magnetCurrent(i), sim.switchOpen(i) ? "open" : "closed");
        std::printf("\n");
    }
    if (!pidFile.empty())
        unlink(pidFile.c_str());
    return 0;
}
