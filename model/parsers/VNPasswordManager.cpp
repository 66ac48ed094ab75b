/*
 * Keeps one password hash per user level in m_hashes, mirrors them in a tab-separated file and
 * checks typed passwords against them. A check is split so that its slow part can run in another
 * thread: prepareCheck copies what is needed, the static runCheck works on that copy alone,
 * acceptCheck stores the result, and the next matching isValid uses it up. m_hashes and m_accepted
 * have no lock, so the other methods must stay in one thread. An empty stored value means that the
 * level has no password.
 */
#include "VNPasswordManager.h"

#include "VNConstants.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VNModel {

// The position is the VNUserLevel_t value, and loops from NONE to ENG index this list. The names
// also stand in the password file: after a rename, the loader would skip the old lines.
const QStringList VNPasswordManager::M_userLevels = {QStringLiteral("NONE"), QStringLiteral("GUEST"),
                                                     QStringLiteral("NORM"), QStringLiteral("ENG")};

namespace {

bool isStoredHash(const QByteArray& field)
{
    return field.startsWith("$argon2");
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // write may take only part: of 200 bytes it takes 150, p moves on by 150 and the loop
        // writes the other 50. An interrupted call is repeated; a result of 0 counts as failure,
        // so the loop cannot spin.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

VNPasswordManager* VNPasswordManager::getInstance()
{
    static VNPasswordManager* instance = new VNPasswordManager(ENG_PASSWORD_FILE);
    return instance;
}

VNPasswordManager::VNPasswordManager(const QString& path) : m_path(path)
{
    // Needed before other libsodium calls. A repeated initialisation returns 1, so only a negative
    // result is an error.
    if (sodium_init() < 0)
        qFatal("Password hashing is not available");
    loadPasswordsFromFile();
}

QByteArray VNPasswordManager::hash(const QString& password)
{
    // No password is stored as an empty value, not as the hash of an empty string.
    if (password.isEmpty())
        return QByteArray();
    const QByteArray plain = VNUTFCodec::toBytes(password);
    char out[crypto_pwhash_STRBYTES];
    // The salt is random, so one password gives a different string each time; stored hashes can
    // only be verified, not compared with a new one.
    if (crypto_pwhash_str(out, plain.constData(), quint64(plain.size()), HashOpsLimit, HashMemLimit) != 0)
        qFatal("Out of memory while hashing a password");
    return QByteArray(out);
}

bool VNPasswordManager::isValid(const QString& text, VNUserLevel_t level)
{
    // Null text is refused even where no password is set. Empty text passes only there, and other
    // text fails there.
    if (text.isNull())
        return false;
    const QByteArray stored = m_hashes.value(level);
    if (stored.isEmpty())
        return text.isEmpty();
    if (text.isEmpty())
        return false;
    return checkAgainst(text, level, stored);
}

bool VNPasswordManager::checkAgainst(const QString& text, int level, const QByteArray& stored)
{
    Check check;
    // A finished check is reused only if level, text and stored hash all agree; otherwise the hash
    // is computed here, and the caller waits for it.
    if (m_hasAccepted && m_accepted.level == level && m_accepted.text == text && m_accepted.stored == stored) {
        check = m_accepted;
    } else {
        check = prepareCheck(text, VNUserLevel_t(level));
        runCheck(check);
    }
    // Used once at most: whatever the outcome, the result and the plain text in it are dropped.
    m_hasAccepted = false;
    m_accepted = Check();
    if (!check.matches)
        return false;
    // The hash was made with other cost limits; the new one replaces it in memory and in the file.
    if (!check.renewed.isEmpty()) {
        m_hashes.insert(level, check.renewed);
        savePasswordsToFile();
    }
    return true;
}

VNPasswordManager::Check VNPasswordManager::prepareCheck(const QString& text, VNUserLevel_t level) const
{
    Check check;
    check.level = level;
    check.text = text;
    check.stored = m_hashes.value(level);
    return check;
}

void VNPasswordManager::runCheck(Check& check)
{
    check.matches = false;
    check.renewed.clear();
    if (check.stored.isEmpty() || check.text.isEmpty()) {
        // The same rule for empty and null text as in isValid.
        check.matches = check.stored.isEmpty() && check.text.isEmpty() && !check.text.isNull();
        return;
    }
    const QByteArray plain = VNUTFCodec::toBytes(check.text);
    if (crypto_pwhash_str_verify(check.stored.constData(), plain.constData(), quint64(plain.size())) != 0)
        return;
    check.matches = true;
    // Only now is the plain text at hand and known to be right, so this is the moment to hash it
    // with the current limits.
    if (crypto_pwhash_str_needs_rehash(check.stored.constData(), HashOpsLimit, HashMemLimit) != 0)
        check.renewed = hash(check.text);
}

void VNPasswordManager::acceptCheck(const Check& check)
{
    // Only while the password it was made against is still the one in force.
    m_hasAccepted = m_hashes.value(check.level) == check.stored;
    m_accepted = m_hasAccepted ? check : Check();
}

bool VNPasswordManager::engineeringPasswordIsDefault()
{
    // Below 0 means unknown. The answer is kept because finding it costs a slow hash, and that
    // check also uses up a result left by acceptCheck.
    if (m_defaultEngineering < 0)
        m_defaultEngineering = isValid(DEFAULT_ENG_PASSWORD, ENG) ? 1 : 0;
    return m_defaultEngineering == 1;
}

QString VNPasswordManager::getChallenge()
{
    return QString();
}

bool VNPasswordManager::validate(const QString& text, VNUserLevel_t level)
{
    return isValid(text, level);
}

bool VNPasswordManager::changePassword(const QString& text, VNUserLevel_t level)
{
    // A result obtained against the old password must not outlive it.
    m_hasAccepted = false;
    m_accepted = Check();
    if (level == ENG)
        m_defaultEngineering = text == DEFAULT_ENG_PASSWORD ? 1 : 0;
    m_hashes.insert(level, hash(text));
    // False means that the file was not replaced; the new password is in force in memory all the
    // same. replacePassword undoes that.
    return savePasswordsToFile();
}

bool VNPasswordManager::replacePassword(const QString& text, VNUserLevel_t level)
{
    // Tells a level without an entry from one with an empty entry, so that the table is restored
    // exactly.
    const bool had = m_hashes.contains(level);
    const QByteArray old = m_hashes.value(level);
    const int oldDefault = m_defaultEngineering;
    if (changePassword(text, level))
        return true;
    if (had)
        m_hashes.insert(level, old);
    else
        m_hashes.remove(level);
    m_defaultEngineering = oldDefault;
    return false;
}

VNUserLevel_t VNPasswordManager::getUserLevel(const QString& password)
{
    // The lowest matching level wins. NONE is also the answer when nothing matches, and each level
    // with a password may cost a slow hash.
    for (int level = NONE; level <= ENG; ++level)
        if (isValid(password, VNUserLevel_t(level)))
            return VNUserLevel_t(level);
    return NONE;
}

bool VNPasswordManager::loadPasswordsFromFile()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        VN_WARNING("Failed to load password, reseting to default");
        m_hashes.clear();
        changePassword(DEFAULT_ENG_PASSWORD, ENG);
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();

    // Collected apart and assigned as a whole at the end. Lines without a tab or with an unknown
    // level name are skipped, the blank last line among them.
    QHash<int, QByteArray> hashes;
    bool plainFound = false;
    for (QByteArray line : content.split('\n')) {
        line.replace('\r', QByteArray());
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 2)
            continue;
        const int level = M_userLevels.indexOf(VNUTFCodec::fromBytes(fields.at(0)));
        if (level < 0)
            continue;
        const QByteArray& field = fields.at(1);
        if (field.isEmpty() || isStoredHash(field)) {
            hashes.insert(level, field);
        } else {
            // A password from a file written before passwords were hashed.
            hashes.insert(level, hash(VNUTFCodec::fromBytes(field)));
            plainFound = true;
        }
    }
    if (!hashes.contains(ENG))
        hashes.insert(ENG, hash(DEFAULT_ENG_PASSWORD));
    m_hashes = hashes;
    m_hasAccepted = false;
    m_defaultEngineering = -1;
    // Replaces the plain passwords in the file by their hashes. It has to follow the assignment to
    // m_hashes, which is what gets written.
    if (plainFound)
        savePasswordsToFile();
    return true;
}

bool VNPasswordManager::savePasswordsToFile()
{
    QByteArray content;
    // Every level gets a line, "GUEST", a tab and nothing more if it has no password; the loader
    // reads that back as an empty value.
    for (int level = NONE; level <= ENG; ++level)
        content += VNUTFCodec::toBytes(M_userLevels.at(level)) + '\t' + m_hashes.value(level) + "\r\n";
    content += '\n';

    const QByteArray target = QFile::encodeName(m_path);
    // Written beside the target and renamed over it, so an interruption leaves the old file or the
    // new one, not half of one.
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        // The mode given to open does not apply to a file that already exists, hence fchmod. The
        // data is synced before the rename, or a power cut could leave the new name on an
        // incomplete file.
        ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
        // close stands first in the expression so that it runs even after an earlier step failed.
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
        if (!ok)
            ::unlink(temporary.constData());
    }
    if (!ok) {
        VN_WARNING("Unable to save new Engineering Mode password");
        return false;
    }
    // Make the rename itself durable.
    const QByteArray dir = QFile::encodeName(QFileInfo(m_path).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a failure here does not change the result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace VNModel
