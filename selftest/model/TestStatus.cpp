/*
 * Sets and clears the named bits of a status object one at a time, checks the status word, and
 * collects the lines that logErrors() adds on the way. Afterwards it strikes one alarm and one
 * restore per bit off that list, so whatever remains is a line logged too often.
 */
#include "TestStatus.h"

#include "VNTestMaster.h"

using namespace VNModel;

VN_REGISTER_SELF_TEST(TestStatus, 20)

TestStatus::TestStatus(QObject* object)
    : VNStatus(QStringLiteral("TEST"), QStringLiteral("TEST"), -1, QString()),
      m_status(qobject_cast<VNStatus*>(object))
{
    // Without an object, or with one that is no VNStatus, the cast gives null and the test runs on
    // itself. A given object is not owned and must outlive the test.
    if (!m_status)
        m_status = this;
}

void TestStatus::test()
{
    VNTestMaster* master = VNTestMaster::getInstance();
    VNStatus* s = m_status;
    const QMap<unsigned int, QString> bits = s->getBitNames();
    const QString amp = QStringLiteral("&");
    QStringList logged;

    for (auto it = bits.cbegin(); it != bits.cend(); ++it) {
        // Starting from 0 lets the next check demand the bit's mask as the whole word, so a second
        // bit set by mistake fails.
        s->setStatusWord(0);
        s->setStatusBit(it.value());
        master->verifyTest(s->getStatusWord() == it.key(),
                           QStringLiteral("set: ") + it.value() + QStringLiteral(" = ") + s->listErrors(amp));
        s->logErrors(&logged);
        s->clearStatusBit(it.value());
        master->verifyTest(!s->getStatusBit(it.value()),
                           QStringLiteral("clear: ") + it.value() + QStringLiteral(" = ") + s->listErrors(amp));
    }
    // A restore is picked up by the logErrors() call after the clear, which for the last bit is
    // this one.
    s->logErrors(&logged);

    for (auto it = bits.cbegin(); it != bits.cend(); ++it) {
        const bool alarmed = logged.contains(it.value());
        master->verifyTest(alarmed, QStringLiteral("alarm: ") + it.value());
        if (alarmed)
            logged.removeOne(it.value());
        const QString restore = QStringLiteral("Restored: ") + it.value();
        const bool restored = logged.contains(restore);
        master->verifyTest(restored, QStringLiteral("Restored alarm: ") + it.value());
        if (restored)
            logged.removeOne(restore);
    }
    for (const QString& line : std::as_const(logged))
        master->verifyTest(false, QStringLiteral("repeat: ") + line);
}
