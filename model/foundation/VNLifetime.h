// Storage for registries that live for the whole program.
#pragma once

namespace VNModel {

// Holds a T that is constructed with the program and never destroyed: what
// it refers to stays valid for lookups made while other static objects are
// destroyed, and stays reachable (it is no leak) up to the very end.
template <class T>
union VNProgramLifetime {
    T value;
    VNProgramLifetime() : value() {}
    ~VNProgramLifetime() {}
};

} // namespace VNModel
