// The program's text codec "VN-UTF-8": UTF-8, except that U+03A9 (capital
// omega) is written as the byte 'R' and U+03BC (small mu) as the single byte
// 0xB5, which reads back as U+03BC. Every conversion between text and bytes
// goes through the single instance, normally via toBytes() / fromBytes().
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class VNUTFCodec
{
public:
    // Conversion state for converting a stream in pieces.
    enum ConversionFlag {
        DefaultConversion = 0,
        ConvertInvalidToNull = 0x80000000,
        IgnoreHeader = 0x1
    };
    Q_DECLARE_FLAGS(ConversionFlags, ConversionFlag)

    struct ConverterState {
        ConverterState(ConversionFlags f = DefaultConversion) : flags(f) {}
        ConversionFlags flags;
        int remainingChars = 0;
        int invalidChars = 0;
        uint state_data[3] = {0, 0, 0};
    };

    // constexpr: the global instance is constant-initialised, so it may be
    // used from other static initialisers.
    constexpr VNUTFCodec() = default;
    virtual ~VNUTFCodec() = default;

    virtual QByteArray name() const;
    virtual QList<QByteArray> aliases() const;
    virtual int mibEnum() const;
    virtual QString convertToUnicode(const char* in, int length, ConverterState* state) const;
    virtual QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const;
    // Appends the decoded text to target.
    void convertToUnicode(QString* target, const char* in, int length, ConverterState* state) const;

    // The one instance of the program.
    static const VNUTFCodec& instance();

    // Whole-text conversions through the instance.
    static QByteArray toBytes(const QString& text);
    static QString fromBytes(const QByteArray& bytes);
    static QString fromBytes(const char* bytes, int length = -1);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VNUTFCodec::ConversionFlags)

// The codec instance installed by start-up.
extern VNUTFCodec customCodec;

// Text as a C string for printf-style diagnostics: VN_CSTR(name).
#define VN_CSTR(text) (VNUTFCodec::toBytes(text).constData())
