#include "VNLongTasks.h"

#include <QThread>
#include <QThreadPool>

namespace VNModel {

QThreadPool* longTaskPool()
{
    // The tasks mostly wait (for files, boards, peers): a few run side by
    // side however few the cores.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(qMax(4, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

} // namespace VNModel
