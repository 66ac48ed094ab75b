// The one implementation of an interface of the model that a higher layer
// (the screens) provides: registered at start, null until then.
#pragma once

#include <atomic>

template <class Interface>
class VNRegistered
{
public:
    // The registered implementation, or null.
    static Interface* get() { return slot().load(); }
    // Registers implementation (null: none); the caller keeps it alive.
    static void install(Interface* implementation) { slot().store(implementation); }

private:
    static std::atomic<Interface*>& slot()
    {
        static std::atomic<Interface*> registered{nullptr};
        return registered;
    }
};
