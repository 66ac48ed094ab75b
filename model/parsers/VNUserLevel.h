// User levels of remote sessions and screens, lowest first.
#pragma once

namespace VNModel {

enum VNUserLevel_t {
    NONE = 0,   // may only log in
    GUEST = 1,  // reads everything, sets only the login
    NORM = 2,   // reads everything, sets nodes of level NORM and below
    ENG = 3     // reads and sets everything
};

} // namespace VNModel
