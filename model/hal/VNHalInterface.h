// The interface of every hardware abstraction (HAL): named value sources that
// read and write numbers and texts under keys. Every operation has a harmless
// default, so a HAL overrides only what its hardware supports: reads give NaN
// or a null text, writes report success without effect, array operations give
// nothing.
#pragma once

#include <QObject>
#include <QString>

namespace VNModel {

// The flags word of a value, passed unchanged with every HAL access:
//   bits 0-7   access width in bits (the digits after the type name)
//   bits 8-11  value type: 0 text, 1 integer, 2 floating point,
//              3 single-precision float carried as the decimal integer of its
//              IEEE-754 bits; other values (the H flag 0x400) are each HAL's
//   0x1000     read access (sampled with the read key)
//   0x2000     write access (written with the write key)
//   other bits belong to the value; no HAL reads them
typedef int SignalHalFormat_t;

// Value-type field of a flags word and its values.
constexpr SignalHalFormat_t HAL_TYPE_MASK = 0x0F00;
constexpr SignalHalFormat_t HAL_WIDTH_MASK = 0x00FF;
constexpr SignalHalFormat_t HAL_READ_ACCESS = 0x1000;
constexpr SignalHalFormat_t HAL_WRITE_ACCESS = 0x2000;
enum HalValueType_t {
    HAL_VALUE_STRING = 0,
    HAL_VALUE_INTEGER = 1,
    HAL_VALUE_FLOAT = 2,
    HAL_VALUE_FLOATINT = 3
};
// The value type (bits 8-11) of a flags word.
constexpr int halValueType(SignalHalFormat_t format) { return (format & HAL_TYPE_MASK) >> 8; }

// The kind each signal HAL records at construction. Tell kinds apart by
// class (a dynamic cast), not by this number.
enum SignalHalType_t {
    SIGNAL_HAL_NONE = 0,
    SIGNAL_HAL_FILE = 1,
    SIGNAL_HAL_INTERFACE = 2, // also the remote-unit HAL
    SIGNAL_HAL_MODBUS = 3
};

class VNHalInterface : public QObject
{
    Q_OBJECT

public:
    explicit VNHalInterface(QObject* parent = nullptr);
    ~VNHalInterface() override;

    virtual void clear();
    virtual bool isActive();
    virtual bool reactivate();
    // One firmware line to the board; whether the board's driver took it
    // whole. A HAL without a board takes nothing (false).
    virtual bool setBoardTextStr(const QString& text);
    // The board-type number; 0 while the board runs its boot loader, -1 when
    // it cannot be read.
    virtual int getBoardType();
    virtual double getValue(const QString& key, SignalHalFormat_t format);
    virtual bool setValue(const QString& key, double value, SignalHalFormat_t format);
    virtual double getValue(int key, SignalHalFormat_t format);
    virtual bool setValue(int key, double value, SignalHalFormat_t format);
    virtual QString getValueString(const QString& key, SignalHalFormat_t format);
    virtual bool setValueString(const QString& key, const QString& text);
    virtual double* getValues(const QString& key, int& count, SignalHalFormat_t format);
    virtual bool setValues(const QString& key, double* values, int count, SignalHalFormat_t format);
    virtual double* getValues(int key, int& count, SignalHalFormat_t format);
    virtual bool setValues(int key, double* values, int count, SignalHalFormat_t format);
    virtual bool canRead(const QString& key);
    virtual bool canWrite(const QString& key);
};

} // namespace VNModel
