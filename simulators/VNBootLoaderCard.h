// The boot loaders of daughter cards in a VNFakeCardTree, for tests of the
// firmware update of cards.
//
// Each card added here has a FIFO as its "board_text" file, read by the
// simulator's own thread; lines end at a line feed, and a line longer than 60
// bytes is dropped whole, as the driver ignores such a write. The restart
// script (restartScript(), run as "sh SCRIPT restart" in place of the
// driver's init script) has every slot probed again once all lines written
// before it have been read:
//   - after an "S0" header a card runs its boot loader: "board_type" reads 0;
//   - after data records and a termination record whose checksums are right
//     and which carries the sum of the data bytes as eight hex digits, the
//     card runs its firmware again: its own type, and in "version" the
//     version text of the header;
//   - anything else leaves it in its boot loader (0).
// Faults per card: it never enters its boot loader, never leaves it, or
// refuses data record n (1-based; its "board_text" becomes a directory as
// record n - 1 arrives, so the write of record n fails; give the updater a
// line pace so that record n - 1 is read before record n is written).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

class VNFakeCardTree;

class VNBootLoaderCard
{
public:
    enum Fault { FaultNone = 0, FaultNeverEnters = 1, FaultNeverLeaves = 2, FaultRefusesRecord = 4 };

    explicit VNBootLoaderCard(VNFakeCardTree& tree);
    ~VNBootLoaderCard();
    VNBootLoaderCard(const VNBootLoaderCard&) = delete;
    VNBootLoaderCard& operator=(const VNBootLoaderCard&) = delete;

    // Adds a card of the type to a slot (VNFakeCardTree::addDaughterCard)
    // with a FIFO as "board_text". Call before start().
    bool addCard(int slot, int boardType, const QMap<QString, QString>& files = {}, unsigned faults = FaultNone,
                 int refusedRecord = 0);
    // Writes the restart script and starts reading; false when that fails.
    bool start();
    void stop();

    QString restartScript() const { return m_script; }
    // The lines a card took, in order (termination record with its sum).
    QStringList lines(int slot) const;
    // Restarts of the driver so far.
    int restarts() const { return m_restarts.load(); }

private:
    struct Card;
    void serve();
    void take(Card& card, const QByteArray& line);
    void reprobe();
    static void drain(Card& card);
    static void refuseWrites(Card& card);

    VNFakeCardTree& m_tree;
    mutable std::mutex m_mutex;
    QMap<int, Card*> m_cards;
    QString m_script;
    QString m_control;
    QString m_ack;
    int m_controlFd = -1;
    int m_controlKeep = -1;
    int m_ackFd = -1;    // the answers' writer end
    int m_ackKeep = -1;  // a reader end held open so an answer waits for its script
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_restarts{0};
};
