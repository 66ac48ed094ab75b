// Passwords of the four user levels, kept hashed (Argon2id) in the password
// file ".eng_pass" of the working directory: one line per level, NONE to ENG,
// "LEVEL", a tab, the hash (empty: no password) and CR LF, then a final LF.
// No operation hands out a stored password or its hash.
#pragma once

#include "VNUserLevel.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace VNModel {

class VNPasswordManager
{
public:
    // Level names; a name's position is its level.
    static const QStringList M_userLevels;  // "NONE", "GUEST", "NORM", "ENG"

    // Cost of one password hash (and so of every check), sized for the
    // board's one ARM core and 64 MB: raise them to make guessing dearer;
    // stored hashes are renewed at their next good check.
    static constexpr unsigned long long HashOpsLimit = 3;
    static constexpr std::size_t HashMemLimit = 8u * 1024u * 1024u;

    // One password check that may run away from the main thread: made by
    // prepareCheck (main thread), run by runCheck (any thread, touches no
    // manager), handed back with acceptCheck (main thread). The next
    // isValid of the same text and level then takes its outcome without
    // hashing again.
    struct Check {
        int level = NONE;
        QString text;
        QByteArray stored;   // the hash the text was checked against
        bool matches = false;
        QByteArray renewed;  // a hash of the text at today's cost, when the stored one is dearer or cheaper
    };

    // The program's instance on ".eng_pass", loaded on first use.
    static VNPasswordManager* getInstance();

    // A manager on another file (tools and tests); loads it.
    explicit VNPasswordManager(const QString& path);

    // Whether text is the level's password. A null text never is; a level
    // without a password takes only the empty text.
    bool isValid(const QString& text, VNUserLevel_t level);
    // Challenges need the plain secret, which is not kept: always empty.
    QString getChallenge();
    // Accepts the level's plain password only.
    bool validate(const QString& text, VNUserLevel_t level);
    // Sets (empty: removes) the level's password and rewrites the file;
    // false when the file could not be written (the change stays in memory).
    bool changePassword(const QString& text, VNUserLevel_t level);
    // The same, all or nothing: when the file cannot be written the level
    // keeps its old password, in memory as in the file.
    bool replacePassword(const QString& text, VNUserLevel_t level);
    // The lowest level whose password the text is; NONE when none.
    VNUserLevel_t getUserLevel(const QString& password);
    // Whether the engineering password is still the factory default (one
    // check, remembered until the password changes).
    bool engineeringPasswordIsDefault();

    Check prepareCheck(const QString& text, VNUserLevel_t level) const;
    static void runCheck(Check& check);
    void acceptCheck(const Check& check);

    bool loadPasswordsFromFile();
    bool savePasswordsToFile();

    const QString& path() const { return m_path; }
    static QByteArray hash(const QString& password);

private:
    QString m_path;
    // Whether text matches stored: a check handed back for them, else a
    // hash here and now (a good one also renews a stored hash of another cost).
    bool checkAgainst(const QString& text, int level, const QByteArray& stored);

    QHash<int, QByteArray> m_hashes;  // level -> hash text; absent or empty: no password
    Check m_accepted;                 // the last check handed back, not yet used
    bool m_hasAccepted = false;
    int m_defaultEngineering = -1;    // -1 not known yet, else 0 or 1
};

} // namespace VNModel
