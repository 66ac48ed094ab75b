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

    // Cost of one password hash (and so of every check): raise them to make
    // guessing dearer; stored hashes are renewed at their next good check.
    static constexpr unsigned long long HashOpsLimit = 3;
    static constexpr std::size_t HashMemLimit = 32u * 1024u * 1024u;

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
    // The lowest level whose password the text is; NONE when none.
    VNUserLevel_t getUserLevel(const QString& password);

    bool loadPasswordsFromFile();
    bool savePasswordsToFile();

    const QString& path() const { return m_path; }
    static QByteArray hash(const QString& password);

private:
    QString m_path;
    QHash<int, QByteArray> m_hashes;  // level -> hash text; absent or empty: no password
};

} // namespace VNModel
