// The format a reply writes a signal's numbers in: a base format with a
// spec of its own, made once per base and spec as a child of the base.
#pragma once

#include "VNFormat.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QPointer>
#include <QThread>

namespace VNModel {

// Made in the thread the base lives in: handlers run in the GUI thread, a
// self-test's parser in a thread of its own, and a child must live where its
// parent does.
inline VNFormat* replyFormat(VNFormat* base, const QString& spec)
{
    static QMutex lock;
    static QHash<QPair<VNFormat*, QString>, QPointer<VNFormat>> made;
    if (!base)
        return nullptr;
    QMutexLocker locker(&lock);
    QPointer<VNFormat>& format = made[qMakePair(base, spec)];
    if (!format) {
        auto make = [&] { format = new VNFormat(base, base, spec); };
        if (base->thread() == QThread::currentThread())
            make();
        else
            QMetaObject::invokeMethod(base, make, Qt::BlockingQueuedConnection);
    }
    return format.data();
}

} // namespace VNModel
