// User and password handlers: the connection's user level, log-in and the
// password of the level.
//
// No password is ever answered (the store keeps hashes only) or logged.
// After MaxLoginFailures wrong passwords in a row from one peer, that
// peer's log-ins are refused unchecked for LoginLockoutMs (VNAPI.h).
#include "VNAPI.h"

#include "VNAbstractInterface.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNInterface.h"
#include "VNPasswordManager.h"
#include "VNUTFCodec.h"

#include <chrono>

namespace VNModel {

namespace {
const QString UID_PREFIX = QStringLiteral("UID:");
const QString CHALLENGE_NAME = QStringLiteral("RQST");
// The sample the TEST verb hands out for free-text nodes.
const QString TEST_SAMPLE_TEXT = QStringLiteral("GgcpZgylyei");
// The shortest password a connection may set.
constexpr int MinPasswordLength = 4;
} // namespace

// A steady clock: setting the system time does not shorten or stretch a lockout.
std::function<qint64()> VNAPI::ms_loginClock = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
};

QString VNAPI::loginPeer() const
{
    if (!m_loginPeer.isNull())
        return m_loginPeer;
    VNAbstractInterface* bytes = m_interface ? m_interface->interface() : nullptr;
    return bytes ? bytes->peerName() : QString();
}

bool VNAPI::loginRefusedNow() const
{
    return loginRefused(loginPeer(), ms_loginClock());
}

bool VNAPI::loginRefused(const QString& peer, qint64 now) const
{
    const auto known = m_loginFailures.constFind(peer);
    if (known != m_loginFailures.constEnd())
        return now < known->lockedUntil;
    // A peer not counted yet needs a place; forgetting one still in force
    // would give that peer its guesses again.
    if (m_loginFailures.size() < MaxLoginPeers)
        return false;
    for (const LoginFailures& failures : m_loginFailures)
        if (!failures.inForce(now))
            return false;
    return true;
}

void VNAPI::countLogin(const QString& peer, bool matched)
{
    if (matched) {
        m_loginFailures.remove(peer);
        return;
    }
    const qint64 now = ms_loginClock();
    auto failures = m_loginFailures.find(peer);
    if (failures == m_loginFailures.end()) {
        if (m_loginFailures.size() >= MaxLoginPeers) {
            // The places of counts that lapsed and lockouts that ended.
            for (auto it = m_loginFailures.begin(); it != m_loginFailures.end();)
                it = it->inForce(now) ? std::next(it) : m_loginFailures.erase(it);
        }
        if (m_loginFailures.size() >= MaxLoginPeers) {
            qWarning("[%s:%s] no place to count a wrong password from %s", __FILE__, __func__, VN_CSTR(peer));
            return;
        }
        failures = m_loginFailures.insert(peer, LoginFailures());
    }
    if (!failures->inForce(now))
        *failures = LoginFailures();  // a lockout that ended or a count that lapsed starts again
    if (failures->lockedUntil)
        return;
    failures->last = now;
    if (++failures->count >= MaxLoginFailures) {
        failures->lockedUntil = now + LoginLockoutMs;
        qWarning("[%s:%s] %d wrong passwords in a row from %s: its log-ins refused for %d s", __FILE__, __func__,
                 failures->count, VN_CSTR(peer.isEmpty() ? QStringLiteral("this line") : peer),
                 LoginLockoutMs / 1000);
    }
}

QString VNAPI::idUser(QString* id)
{
    if (id && id->startsWith(UID_PREFIX))
        return VNPasswordManager::M_userLevels.join(QLatin1Char(':'));
    m_currentId = id ? *id : QString();
    m_currentDevice = nullptr;
    m_currentSignal = nullptr;
    m_currentGroup = nullptr;
    VNPasswordManager::getInstance();
    m_idValid = VNPasswordManager::M_userLevels.contains(m_currentId);
    // A name that is no level (a challenge's "RQST" among them: none is
    // handed out here) ends the command with its verdict, as every refused
    // identifier does.
    if (!m_idValid && id)
        return m_currentId + QLatin1Char(':') + INVALID_TOKEN;
    return m_currentId;
}

QString VNAPI::getUser(QString* id)
{
    Q_UNUSED(id)
    return VNPasswordManager::M_userLevels.value(m_userLevel);
}

QString VNAPI::setUserName(QString* id, const QString& value)
{
    if (id)
        m_currentId = *id;
    else if (m_currentId.isEmpty())
        return NOT_FOUND_TOKEN;
    const QString name = m_currentId;
    if (name == CHALLENGE_NAME)
        return INVALID_TOKEN;  // challenges need a plain secret, which is not kept
    const int level = VNPasswordManager::M_userLevels.indexOf(name);
    if (level < 0)
        return INVALID_TOKEN;
    if (level > m_userLevel || !value.isEmpty()) {
        // An empty password raises no level, whatever the level's password
        // (a level without one would otherwise take "NORM:" where "NORM" is
        // refused).
        if (value.isEmpty())
            return DENIED_TOKEN;
        const QString peer = loginPeer();
        if (loginRefused(peer, ms_loginClock())) {
            if (!m_loginFailures.contains(peer) && !m_loginTableFullTold) {
                m_loginTableFullTold = true;
                qWarning("[%s:%s] %d addresses are locked out or counting wrong passwords: log-ins from others "
                         "(%s) refused until a place frees",
                         __FILE__, __func__, int(m_loginFailures.size()),
                         VN_CSTR(peer.isEmpty() ? QStringLiteral("this line") : peer));
            }
            return DENIED_TOKEN;
        }
        if (!m_loginFailures.contains(peer))
            m_loginTableFullTold = false;
        const bool matched = VNPasswordManager::getInstance()->validate(value, static_cast<VNUserLevel_t>(level));
        countLogin(peer, matched);
        if (!matched)
            return DENIED_TOKEN;
        if (level == ENG && value == DEFAULT_ENG_PASSWORD)
            qWarning("[%s:%s] Log-in with the factory engineering password from %s: change it", __FILE__, __func__,
                     VN_CSTR(peer.isEmpty() ? QStringLiteral("this line") : peer));
    }
    m_userLevel = level;
    // The remote units log in with the password typed here, and only while
    // this instrument stays in engineering mode.
    if (level != ENG)
        VNAbstractUnit::setEngineeringPassword(QString());
    else if (!value.isEmpty())
        VNAbstractUnit::setEngineeringPassword(value);
    if (VNAbstractUnit* unit = localUnit())
        unit->getAttributes()->insert(GUI_CFG_ENG_MODE,
                                      level == ENG ? QStringLiteral("ON") : QStringLiteral("OFF"));
    return VALID_TOKEN;
}

QString VNAPI::getPassword(QString* id)
{
    Q_UNUSED(id)
    return QString();
}

QString VNAPI::setPassword(QString* id, const QString& value)
{
    Q_UNUSED(id)
    if (value == TEST_SAMPLE_TEXT)
        return INVALID_TOKEN;
    // The engineering password is the one a connection may set: one set at
    // a lower level would only be written into the password file, where it
    // lets anyone in at that level.
    if (m_userLevel < ENG) {
        qWarning("[%s:%s] A password change at level %s refused: it takes the engineering level", __FILE__,
                 __func__, VN_CSTR(VNPasswordManager::M_userLevels.value(m_userLevel)));
        return DENIED_TOKEN;
    }
    // An empty or very short one would let any host in as engineer.
    if (value.size() < MinPasswordLength) {
        qWarning("[%s:%s] A new engineering password refused: %s, at least %d characters are needed", __FILE__,
                 __func__, value.isEmpty() ? "empty" : "too short", MinPasswordLength);
        return INVALID_TOKEN;
    }
    if (!VNPasswordManager::getInstance()->replacePassword(value, ENG)) {
        qWarning("[%s:%s] The new engineering password was not taken: the password file could not be written",
                 __FILE__, __func__);
        return NOT_READY_TOKEN;
    }
    return VALID_TOKEN;
}

} // namespace VNModel
