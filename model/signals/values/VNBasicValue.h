// Tag interface shared by values (VNValue) and equation term nodes, so that
// code pairing ranges with values can hold either; the two are told apart by
// their dynamic type.
#pragma once

namespace VNModel {

class VNBasicValue
{
public:
    virtual ~VNBasicValue();
    // Does nothing; gives the interface its virtual table.
    virtual void fake();
};

} // namespace VNModel
