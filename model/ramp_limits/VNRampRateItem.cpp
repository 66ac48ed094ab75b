/*
 * Gives one ramp-rate row a column view, so that a table can read and write its fields by number.
 * Types are stored as integers and shown as tokens; both directions go through the one array that
 * RR_LIMITS_TOKENS builds, so a token that was read out sets the same type again.
 */
#include "VNRampRateItem.h"

#include "VNConstants.h"

#include <QMutex>
#include <QMutexLocker>

namespace VNModel {

const int COL_RAMP_RATE_TYPE = 0;
const int COL_RAMP_RATE_FROM = 1;
const int COL_RAMP_RATE_TO = 2;
const int COL_RAMP_RATE_LIMIT = 3;
const int RAMP_RATE_NUM_COLS = 4;

const QString* RR_LIMITS_TOKENS()
{
    // The mutex lets two threads make the first call at once and still build one array. It is
    // never freed, so the returned pointer stays valid until the process ends.
    static QMutex mutex;
    static QString* tokens = nullptr;
    QMutexLocker lock(&mutex);
    if (!tokens) {
        tokens = new QString[RRL_COUNT]{G_NONE, QStringLiteral("LRMZ"), QStringLiteral("LRMF"),
                                        QStringLiteral("MRFa"), QStringLiteral("MRSl")};
    }
    return tokens;
}

QVariant VNRampRateItem::getByColumnId(const int& column) const
{
    switch (column) {
    case 0:
        if (m_type >= 0 && m_type < RRL_COUNT)
            return RR_LIMITS_TOKENS()[m_type];
        return QString::number(m_type);
    case 1:
        return QVariant(m_from);
    case 2:
        return QVariant(m_to);
    case 3:
        return QVariant(m_rate);
    default:
        return QVariant();
    }
}

void VNRampRateItem::setByColumnId(const int& column, const QVariant& value)
{
    switch (column) {
    case 0:
        // An int is stored unchecked: 9 is kept and reads back as "9". Text must match a token, so
        // "MRFa" stores 3 while the text "9" stores 0.
        if (value.typeId() == QMetaType::Int) {
            m_type = value.toInt();
        } else if (value.typeId() == QMetaType::QString) {
            const QString text = value.toString();
            m_type = 0;
            for (int i = 0; i < RRL_COUNT; ++i) {
                if (RR_LIMITS_TOKENS()[i] == text) {
                    m_type = i;
                    break;
                }
            }
        } else {
            m_type = 0;
        }
        break;
    case 1:
        m_from = float(value.toDouble());
        break;
    case 2:
        m_to = float(value.toDouble());
        break;
    case 3:
        m_rate = float(value.toDouble());
        break;
    default:
        break;
    }
}

} // namespace VNModel
