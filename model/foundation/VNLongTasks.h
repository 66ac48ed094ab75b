// The threads for work that may take long: file copies and other work under
// the busy overlay, heater calibrations and measurements, the self-tests.
//
// Such work never goes to Qt's global pool: Qt's painter borrows that pool's
// threads to fill large areas and waits for them on the GUI thread. With the
// global pool taken (it has one thread a core, one or two on the panel's
// board), the screen stands still until the long work ends, and work that
// waits for the GUI thread itself never ends.
#pragma once

class QThreadPool;

namespace VNModel {

QThreadPool* longTaskPool();

} // namespace VNModel
