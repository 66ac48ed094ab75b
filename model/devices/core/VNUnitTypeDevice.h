// Shared helpers of the unit-type devices (the gas jet and the two helium-3
// units): devices without hardware of their own, one per unit, made by
// their class's getInstance.
#pragma once

#include "VNAbstractUnit.h"
#include "VNDataManager.h"

#include <QCoreApplication>
#include <QThread>

namespace VNModel {

// The model's objects live in the main thread (the signals a script loads
// are moved there), so a device first asked for from another thread is made
// there: the caller waits, holding no lock, while the main thread looks up
// or makes the device through Device::getInstance. False (nothing done) when
// the caller is the main thread or there is no application.
template <class Device>
bool makeInMainThread(VNAbstractUnit* unit, Device** device)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return false;
    QMetaObject::invokeMethod(
        app, [unit, device] { *device = Device::getInstance(unit); }, Qt::BlockingQueuedConnection);
    return true;
}

// Runs work in the main thread, where the model's objects live: at once
// when called there (or without an application), else queued there while
// the caller waits.
template <class Work>
void runInMainThread(Work work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

// Sets the unit's type index; without a unit, the data manager's.
inline void markUnitType(VNAbstractUnit* unit, int type)
{
    if (!unit)
        unit = VNDataManager::getInstance();
    if (unit)
        unit->setUnitType(type);
}

} // namespace VNModel
