// Attributes: configuration settings of units, devices, cards and HALs (a
// mode, a nickname, a limit, a calibration constant, a file name). An
// attribute is a value that keeps its current value twice, as a number and as
// text, checks every change against its format and valid range, lets
// listeners refuse a change before it takes effect (verifyChange), and may be
// bound to a HAL so that a change is written to the hardware and the hardware
// can be read back and compared (verifyData).
//
// Result codes of the setters: 1 changed, 0 nothing changed, -1 input
// rejected (the text " " or a number the format does not accept), -2 refused
// by a listener, -3 not a valid number for the attribute or outside its range.
// The attribute is left unchanged on -1, -2 and -3.
//
// Every operation except cacheData, setCache, connectVerify and the static
// ones holds the value mutex for its whole body, verifyChange included (its
// listeners run under it), but a change is announced (onChange) only once
// the attribute has let go of the mutex: a listener takes locks of its own
// (a device's slot its device's lock, a signal reading the attribute its
// signal's), and the threads that hold those read attributes under them.
#pragma once

#include "VNValue.h"

namespace VNModel {

class VNAttribute : public VNValue
{
    Q_OBJECT

public:
    // The definition line (name, head, HAL part, "=" and the initial text)
    // is implemented at once. inUpdate: made inside a batched update of its
    // set, so the write enable starts clear and the Qt signals blocked.
    VNAttribute(QObject* parent, const QString& definition, VNSignalHal* hal = nullptr,
                VNFormat* halFormat = nullptr, bool inUpdate = false);
    ~VNAttribute() override;

    using VNValue::getDescription;
    using VNValue::getOptionsList;
    using VNValue::Implement;

    // verifyData(true), then the number.
    double pullValue() override;
    // Announces the current value again: the number signal (onChange(double)
    // for Float and FloatInt, onChange(int) for String and Integer), then
    // onChange(QString).
    void refresh() override;
    // With a format, its text of the number; without, the text when not
    // empty, else the own format's text of the number.
    QString toString(VNFormat* format = nullptr) override;
    // The text, after verifyData(true) when verify is set.
    QString getData(bool verify = false) override;
    // (Re)defines the attribute from a definition line; returns the position
    // of the "=", the end of the line, or (positive) where the head or HAL
    // part failed; negative when the name does not match or something other
    // than "=" follows the definition.
    int Implement(const QString& definition, int position) override;

public slots:
    // Checked change from text, written to the HAL. The flags are not used.
    int setData(const QString& text, int flags = 1) override;
    // Change from a number, written to the HAL. The flags are not used.
    int setValue(double number, int flags = 0) override;
    // Change from a number, not written to the HAL.
    int refreshValue(double number) override;
    // Checked change from text, not written to the HAL.
    int refreshData(const QString& text) override;
    void setCache(bool enable = true) override;

public:
    // Sets the text and nothing else: no check, no signal, no HAL.
    void cacheData(const QString& text) override;

    // True when the HAL reports what the attribute holds (or there is
    // nothing to compare; a NaN or empty reading counts as agreement). With
    // apply, a differing reading is taken over. A number read from the HAL is
    // converted back as updateHal writes it: (reading - offset) / scale.
    bool verifyData(bool apply);

    // Connects verifyChange to the receiver's slot. The connection is always
    // direct, whatever `direct` says: a listener refuses by writing through
    // the pointer it is given, which is valid only during the emission. A
    // listener in another thread therefore runs in the emitting thread.
    // Connect verifyChange only through this function.
    bool connectVerify(const QObject* receiver, const char* slot, bool direct = true);

    // The definition line of the current state; with html, marked up.
    QString getDescription(bool html);

    // Sample inputs for a type text such as "Float[0,10]",
    // "Integer[0,]" or "List[a,b,c]".
    static QStringList getOptionsList(const QString& spec, bool valid);

    // Records the token kinds of an attribute definition line from position
    // for the code editor's colouring (name, head, HAL part, "=" and the
    // value). Returns the position after the "=", the end of the text, the
    // position of a fault in the head or HAL part (positive), or minus the
    // position of anything else that follows the definition; -position (-1
    // at 0) when no name matches. Once the span holding the cursor is
    // recorded the scan stops and the result has no meaning.
    static int getScriptType(const QString& text, int position, VNScriptLocator* locator);

    QString getText() const { return m_data; }
    bool isCached() const { return m_cache; }
    bool isValueOnly() const { return m_valueOnly; }

signals:
    // Asked before a change takes effect; a listener sets *refuse to veto it.
    // Only directly connected listeners can refuse (see connectVerify).
    void verifyChange(const QString& name, const QString& oldText, const QString& newText, bool* refuse);

protected:
    QString m_data;
    bool m_cache = false;
    bool m_valueOnly = false;

private:
    // Emits verifyChange; true when a listener refused.
    bool isRefused(const QString& newText);
    // Number type from bits 8 and 9 of the flags word.
    int numberType() const { return (m_flags >> 8) & 3; }
    bool isList() const;
    // The number a text gives (through format when there is one), floored for
    // integer attributes; false when it is no number or out of range.
    bool numberInRange(VNFormat* format, const QString& text, double& v) const;
};

} // namespace VNModel
