// Folds repeated log lines: a line identical to the one before (same kind,
// same text) is counted instead of logged; the count is logged as "last
// message repeated N times" before the next different line, or once a
// minute while the repeats go on. The message handler keeps one folder for
// the whole program, under its own lock.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class VNLogFolder
{
public:
    // The lines to log for a message at time nowMs (none while it repeats).
    QStringList take(QtMsgType type, const QString& text, qint64 nowMs);

private:
    bool m_haveLast = false;
    QtMsgType m_lastType = QtDebugMsg;
    QString m_lastText;
    int m_repeats = 0;
    qint64 m_summaryMs = 0;
};
