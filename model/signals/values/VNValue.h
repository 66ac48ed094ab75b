// Values: the common base of signals and attributes. A value is a named
// quantity held in the base unit of its variable type, with a display format,
// a valid range, a flags word (type, precision, access), a binding to a HAL
// with a read and a write command, and Qt change signals. It reads itself from
// the hardware and writes itself to it, and prints and parses its value
// through its format. Only derived classes are instantiated.
//
// Set, update and refresh: a set carries a request (user, remote command,
// equation) that ends in a hardware write, an update carries a reading from
// the hardware, a refresh takes a value without writing the hardware. The
// base class gives the three a plain default; derived classes give them their
// meaning.
//
// Locking: every value has its own recursive mutex, taken through
// MutexTryLocker. A lock that is not had within 200 ms is a fault in the lock
// order: it is logged and the caller waits on (see MutexTryLocker.h). The
// plain readers (getValue, getScaledValue, getType) take no lock.
#pragma once

#include <atomic>

#include "MutexTryLocker.h"
#include "VNBasicValue.h"
#include "VNScriptItem.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QRegularExpression;

namespace VNModel {

class VNFormat;
class VNSignalHal;
class VNScriptLocator;
class VNFullFormat;
class VNFullHal;

// Bits of the flags word of a value (passed unchanged as the
// SignalHalFormat_t of every HAL access).
enum ValueFlags_t : int {
    VF_PRECISION = 0x00FF, // digits shown; for the HAL the access width in bits
    VF_INTEGER = 0x0100,   // "I"
    VF_FLOAT = 0x0200,     // "F"
    VF_H = 0x0400,         // "H", passed to the HAL with the type bits
    VF_TYPE = 0x0F00,      // type field; zero means a text value
    VF_READ = 0x1000,      // "R"
    VF_WRITE = 0x2000,     // "W"
    VF_SIGNAL = 0x8000     // used by signals
};

// Number types named by bits 8 and 9 of the type field (index into
// VNValue::ms_numberTypes).
enum NumberType_t {
    NT_STRING = 0,
    NT_INTEGER = 1,
    NT_FLOAT = 2,
    NT_FLOATINT = 3
};

class VNValue : public VNScriptItem, public VNBasicValue
{
    Q_OBJECT

public:
    // The object name is name trimmed; a value whose parent is a collection
    // registers itself there under that name.
    VNValue(QObject* parent, const QString& name, VNSignalHal* hal, bool writeEnable, int flags);
    ~VNValue() override;

    using VNScriptItem::Implement;

    // ---- Script item ---------------------------------------------------------
    // 0: parent name, "." and own name (the own name without a parent);
    // 1: the parent's name (empty without a parent); others: the own name.
    QString getName(NameFormat_t format) override;
    // The type field of the flags word (flags & VF_TYPE).
    int getType() override;

    // ---- Virtual operations ----------------------------------------------------
    // The head's description (format or number type, precision, "|" flags).
    virtual QString getFormatDescription(bool html);
    virtual double getValue();
    virtual double pullValue();
    virtual double getValue(int index);
    // value * format scale + format offset; the value without a format.
    virtual double getScaledValue();
    virtual void refresh();
    virtual void Stop(bool);
    virtual int Continue();
    virtual int Reset(double);
    // The value through format, or through the own format when null; without
    // any format, fixed with no decimals for integers, else "g" with 6 digits.
    virtual QString toString(VNFormat* format = nullptr);
    // The item names of the own format's list, or null.
    virtual const QStringList* getDecoder();
    virtual QString getData(bool verify = false);
    // The definition line: name, head, HAL part, "=" and the value as text.
    virtual QString getDescription();
    virtual int Implement(const QString& text, int pos);
    // Sample inputs for testing and for remote option lists (format null:
    // the own format).
    virtual QStringList getOptionsList(bool valid, VNFormat* format);

public slots:
    virtual int setData(const QString& value, int flags = 1);
    virtual int setValue(double value, int flags = 0);
    virtual int updateValue(double value);
    virtual int updateData(const QString& value);
    virtual int refreshValue(double value);
    virtual int refreshData(const QString& value);
    // Passes the first capture of the data pattern, when it matches the
    // announced text, to updateData.
    virtual void decodeHalData(QString& data);
    virtual void setCache(bool enable = true);
    // Reads the value from the HAL (in the display unit of the format).
    // Reads the value from the HAL; false when no number came (the value
    // then stays as it was).
    virtual bool readHardware();
    virtual void setInterval(int ms);

public:
    virtual void cacheData(const QString& text);

public slots:
    // From display units: (value - format offset) / format scale, then setValue.
    double setScaledValue(double value, int flags = 0);
    // Parses text in the own format; NaN when it does not parse or the set
    // was refused (negative result), else the number (changed or unchanged).
    double setScaledValue(const QString& value, int flags = 0);
    // The head printed back: "(", description, limits, scale, offset, ")".
    QString encodeFormat(bool html = false);
    // Reads a head at pos and applies it to the value.
    int decodeFormat(const QString& script, int pos);
    int getInterval();

signals:
    void onNameChange();
    void onChange(double value);
    void onChange(const QString& value);
    void onChange(int value);

public:
    // ---- Binding -----------------------------------------------------------------
    // Binds the value to hal; null keeps the current binding. Never deletes a HAL.
    void setHal(VNSignalHal* hal);
    VNSignalHal* getHal() const;

    // With implement: Implement(text, 0). Otherwise the part after the first
    // "=" (the whole text without one) goes to setData(part, 1), a bare
    // number read in the defined units (storedText); returns the text's
    // length.
    int loadData(const QString& text, bool implement);
    // A stored text as setData takes it: a number written without a unit
    // (a file, a definition's default) gets the abbreviation of the units
    // the head named, so that it keeps its meaning when the display units
    // of its type differ ("system.units=Celsius": "320" stays 320 K). Any
    // other text is returned as it is.
    QString storedText(const QString& text) const;

    // ---- Range ---------------------------------------------------------------------
    // A NaN argument leaves that bound unchanged.
    void setRange(double minimum, double maximum);
    // Parse text in the own format; text that does not parse leaves the bound.
    void setMinimum(const QString& text);
    void setMaximum(const QString& text);
    double getMinimum() const { return m_minimum; }
    double getMaximum() const { return m_maximum; }
    // The list items joined by " : ", or "min to max" when both bounds are
    // finite, else empty.
    QString getValidRange();

    // ---- Hardware ------------------------------------------------------------------
    // Writes the value to the HAL with the write command; true without a
    // HAL, with the write enable clear or without a write command.
    bool updateHal();

    // ---- Change notification ------------------------------------------------------
    // Connects onChange(QString) to the receiver's slot (unique), direct or automatic.
    bool connectData(const QObject* receiver, const char* slot, bool direct);
    // The same with onChange(double) for floating values or a slot taking
    // "(double)", else onChange(int).
    bool connectValue(const QObject* receiver, const char* slot, bool direct);

    // ---- Definition text -------------------------------------------------------------
    // Reads a head at pos into format; derived formats get parent as their Qt
    // parent. hal is left unchanged. Returns the position after the head, pos
    // when there is none, or minus the position of a fault.
    static int decodeFormat(QObject* parent, const QString& text, int pos, VNFullFormat& format,
                            VNFullHal* hal, VNScriptLocator* locator);
    // Reads a HAL part at pos into hal, which the caller fills beforehand.
    static int decodeHalCommands(QObject* parent, const QString& text, int pos, VNFullHal& hal,
                                 VNScriptLocator* locator);
    // Position after the close matching an open at pos; with a pattern and no
    // open at pos, the start of the pattern's next match; else -1.
    static int findEnclosedTerm(const QString& text, int pos, const QChar& open, const QChar& close,
                                QRegularExpression* pattern = nullptr);
    // Reads a HAL part at pos and applies it.
    int decodeHalCommands(const QString& text, int pos);
    // Reads name, head and HAL part.
    int decodeDescription(const QString& text, int pos);
    // Applies a decoded HAL part.
    void loadHalParameters(VNFullHal* hal);
    QString encodeHalCommands(bool brackets, bool html);
    // Input mask for a line edit; access letters "R", "W" or "RW".
    QString getMask();
    QString getRWFlags();
    QStringList getSampleNumbers(bool valid, VNFormat* format, int precision);

    // ---- Fields ----------------------------------------------------------------------
    int getFlags() const { return m_flags; }
    void setFlags(int flags) { m_flags = flags; }
    VNFormat* getFormat() const { return m_format; }
    void setFormat(VNFormat* format) { m_format = format; }
    // The format the head named, before the display units of its type
    // ("system.units") took its place; the numbers of the definition and
    // of stored files are in its units.
    VNFormat* getDefinedFormat() const;
    VNFormat* getHalFormat() const { return m_halFormat; }
    void setHalFormat(VNFormat* format) { m_halFormat = format; }
    double getScale() const { return m_scale; }
    void setScale(double scale) { m_scale = scale; }
    double getOffset() const { return m_offset; }
    void setOffset(double offset) { m_offset = offset; }
    bool isWriteEnabled() const { return m_writeEnable; }
    void setWriteEnable(bool enable) { m_writeEnable = enable; }
    bool hasPrefix() const { return m_prefix; }
    void setPrefix(bool prefix) { m_prefix = prefix; }
    bool isClamped() const { return m_clamp; }
    void setClamp(bool clamp) { m_clamp = clamp; }
    bool getStartState() const { return m_startState; }
    void setStartState(bool on) { m_startState = on; }
    VNValue* getCompanion() const { return m_companion; }
    void setCompanion(VNValue* value) { m_companion = value; }
    int getListLevel() const { return m_listLevel; }
    void setListLevel(int level) { m_listLevel = level; }
    QString getReadCommand() const { return m_readCommand; }
    void setReadCommand(const QString& command) { m_readCommand = command; }
    QString getWriteCommand() const { return m_writeCommand; }
    void setWriteCommand(const QString& command) { m_writeCommand = command; }
    const QRegularExpression* getDataPattern() const { return m_dataPattern; }
    QSmartMutex* getMutex() { return &m_mutex; }

    // "String", "Integer", "Float", "FloatInt".
    static const QStringList ms_numberTypes;
    // Class lock of the signal clock, slew rates and conditions.
    static QSmartMutex ms_mutex;

    // Patterns of the definition text, matched at the current position.
    static const QString ms_formatDecoder;
    static const QString ms_limitsDecoder;
    static const QString ms_scalingDecoder;
    static const QString ms_halDecoder;
    static const QString ms_halOptionsDecoder;
    static const QString ms_nameDecoder;

    // The current value read without the value mutex: one aligned double,
    // read whole (equations read their sources this way).
    double currentValue() const { return loadValue(&m_value); }
    // Where the current value is kept (for readers that keep the address;
    // read it with loadValue).
    const double* valueAddress() const { return &m_value; }
    static double loadValue(const double* p)
    {
        double v;
        __atomic_load(p, &v, __ATOMIC_RELAXED);
        return v;
    }

protected:
    double m_value;
    double m_scale = 1;
    double m_offset = 0;
    // The bounds change on the thread that configures (a screen, a command)
    // while the unit's thread reads them: whole doubles, loaded and stored
    // atomically.
    std::atomic<double> m_minimum;
    std::atomic<double> m_maximum;
    VNFormat* m_format = nullptr;
    VNFormat* m_definedFormat = nullptr;
    VNFormat* m_halFormat = nullptr;
    QPointer<VNSignalHal> m_hal;
    bool m_writeEnable;
    bool m_prefix = false;
    bool m_clamp = false;
    bool m_startState = true;
    VNValue* m_companion = nullptr;
    int m_flags;
    // Read by the signal clock without the value's lock.
    std::atomic<int> m_interval{0};
    int m_listLevel = 2;
    QString m_readCommand;
    QString m_writeCommand;
    QRegularExpression* m_dataPattern = nullptr; // owned
    // Held for every change: a caller never goes on without it.
    QSmartMutex m_mutex{QSmartMutex::Timeout::Wait};
};

// Decodes the escapes of a HAL command in place: "\\", "\n", "\r", "\x" with
// two hexadecimal digits; a backslash before any other character is dropped.
void replaceEscapedCharacters(QString& text);

} // namespace VNModel
