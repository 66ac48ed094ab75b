// Formats of the signal model: how a value, stored as a double in the base
// unit of its variable type, is scaled, printed and parsed.
//
// A format carries a scale and an offset (shown value = value * scale +
// offset), a display spec ("#d5u", "#f3s", or a date/time pattern), a
// variable type, optional colour and image palettes and the links of its
// family (the SI-prefixed siblings of a unit, or lists that accept each
// other's items). The class also holds the registries of all formats, of
// formats by abbreviation, of variable types and of the default format of
// each type.
//
// Registered formats are heap objects without a parent and live until the
// program ends. The registries and the family links are shared by every
// thread that prints or parses a value; they are guarded by one class lock,
// ms_mutex, taken through the RegistryReadLocker / RegistryWriteLocker helpers
// below (never lock ms_mutex directly: the helpers let one thread nest read
// and write sections without deadlocking itself).
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

class QPixmap;
class QRegularExpression;

namespace VNModel {

// Variable type of a value. 0 is no type (what an unregistered type name
// gives); 1 is the neutral type, compatible with every other type. 7 and 27
// carry units but no registered name. Any int is a valid value (types may be
// added at run time).
enum VariableTypes_t : int {
    VT_NONE = 0,
    VT_NEUTRAL = 1,
    VT_STATE = 3,
    VT_NUMBER = 5,
    VT_TIME = 6,
    VT_FREQUENCY = 7,
    VT_PERCENTAGE = 8,
    VT_VOLTAGE = 9,
    VT_CURRENT = 10,
    VT_IMPEDANCE = 11,
    VT_RESISTANCE = 12,
    VT_INDUCTANCE = 13,
    VT_CAPACITANCE = 14,
    VT_POWER = 15,
    VT_ENERGY = 16,
    VT_TEMPERATURE = 17,
    VT_PRESSURE = 18,
    VT_FLOW = 19,
    VT_FIELD = 20,
    VT_VOLUME = 21,
    VT_SENSITIVITY = 22,
    VT_CURRENT_RATE = 23,
    VT_FLUX_RATE = 24,
    VT_TEMPERATURE_RATE = 25,
    VT_ANGLE = 26,
    VT_ANGULAR_RATE = 27,
    VT_VERSION = 28
};

class VNUnits;
class VNList;

class VNFormat : public QObject
{
    Q_OBJECT
    friend class VNUnits;
    friend class VNList;

public:
    // How a value prints.
    enum FormatType_t {
        FT_NUMBER = 0,    // plain number
        FT_SCALED = 1,    // number in the best SI-prefixed unit of its family
        FT_DATE_TIME = 2, // date/time pattern; the value is ms since 1970-01-01 UTC
        FT_LIST = 3       // enumerated list
    };

    // How many new derived formats ("Kelvin[#f3]") the parsing of user or
    // remote text may create in the whole run; text that would need one more
    // is refused (reads as NaN). Programmatic lookups are not limited.
    static constexpr int MaxDerivedFormatsFromText = 256;
    // Digits a format prints at the most: "#f999999999" must not make a
    // billion-digit text.
    static constexpr int MaxPrecision = 64;

    // A registered format.
    VNFormat(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
             FormatType_t formatType, const QString& spec, double scale, double offset);
    // A derived format: a copy of base (may be null) with its own spec, named
    // base[spec]. Without a parent and with a spec it is registered by name.
    VNFormat(QObject* parent, VNFormat* base, const QString& spec);
    // An unregistered copy; it sees the family of other, no member sees it.
    VNFormat(const VNFormat& other);
    ~VNFormat() override;

    VNFormat& operator=(const VNFormat&) = delete;

    // Copies the settings of other (palettes are shared, not owned).
    void copyFormat(const VNFormat& other);

    // ---- Registry ----------------------------------------------------------
    // Builds a unit (with its family) or a list from a format definition line.
    static VNFormat* getInstance(const QString& line);
    // Lookup by abbreviation, then name, then derived name base[spec] (made
    // and registered on demand); defaultFormat when nothing is found.
    static VNFormat* getFormat(const QString& name, VNFormat* defaultFormat);
    static VNFormat* getAbbreviatedFormat(const QString& abbr, const QString& typeName);
    static QList<VNFormat*> getFormatsByType(const QString& typeName);
    static QStringList getFormatNamesByType(const QString& typeName);

    static void addVariableType(VariableTypes_t type, const QString& name, const QString& abbr,
                                QStringList* items);
    static VariableTypes_t getVariableType(const QString& name);
    static QStringList getVariableTypeList();
    // Type abbreviation of a type value; empty when none is registered.
    static QString getVariableTypeAbbr(VariableTypes_t type);
    // Default item list of a type (not owned), or null.
    static const QStringList* getVariableTypeItems(VariableTypes_t type);

    static void setDefaultFormats(const QString& names);
    static QString getDefaultFormats();
    // The default format of a type, or null when none is set.
    static VNFormat* getDefaultFormat(VariableTypes_t type);

    static VNFormat* createList(const QString& name, const QStringList* items);

    // ---- Per format ----------------------------------------------------------
    QString getName() const { return objectName(); }
    QString getType() const;     // name of the variable type
    QString getTypeAbbr() const; // abbreviation of the variable type
    QString getAbbr() const { return m_abbr; }
    QString getAsciiAbbr() const;
    VariableTypes_t getVariableTypeValue() const { return m_type; }
    FormatType_t getFormatType() const { return m_formatType; }
    QString getSpec() const { return m_spec; }
    char getConversion() const { return m_conversion; }
    bool showsUnits() const { return m_showUnits; }
    int getMinPrecision() const { return m_minPrecision; }
    int getExponent() const { return m_exponent; }
    double getScale() const { return m_scale; }
    double getOffset() const { return m_offset; }
    bool isDerived() const { return m_derived; }
    VNFormat* getPrevious() const;
    VNFormat* getNext() const;

    bool isCompatible(VNFormat* other) const;

    virtual QString toString(double x, bool full) const;
    virtual double toNumber(const QString& text) const;
    virtual const QStringList* getList() const { return nullptr; }
    virtual bool isList() const { return false; }
    virtual bool isValid(double x) const;
    virtual bool Link(VNFormat* other);
    virtual bool isLinked(VNFormat* other) const;
    virtual VNFormat* getScaledFormat(double a, double b) const;

    // Palettes: the entry of the highest threshold not above a value applies.
    void addColor(double threshold, QColor color);
    QColor getColor(double x, QColor* fallback) const;
    void addImage(double threshold, QPixmap* image);
    QPixmap* getImage(double x) const;
    void addVisuals(double threshold, const QString& visuals);
    void changePalette(QMap<double, QColor>* colors, QMap<double, QPixmap*>* images);
    void changePalette(VNFormat* other);

    QString getDescription(bool full) const;

    // ---- Number text and precision ---------------------------------------------
    void setFormat(QString spec, FormatType_t formatType);
    int getPrecision() const { return m_precision; }
    bool setPrecision(int p);
    int findPrecisionOffset(VNFormat* other) const;
    void rescale(VNFormat* other);
    double getResolution(double x) const;
    static QString toStringWithMinLength(double x, int decimals, int maxDigits);
    // The one parser of user text: a number with an optional unit, or a list
    // item, converted to the base unit of format (or of the unit named).
    static double getUnscaledValue(const QString& text, VNFormat* format);

    // The no-format (type 1, no name, format type 3) that lookups give when
    // nothing is found, and the integer format "Integer" ("[#f0]").
    static VNFormat* s_noFormat;
    static VNFormat* s_integerFormat;

    // Section of the class lock for reading the registries or family links.
    class RegistryReadLocker
    {
    public:
        RegistryReadLocker();
        ~RegistryReadLocker();
        RegistryReadLocker(const RegistryReadLocker&) = delete;
        RegistryReadLocker& operator=(const RegistryReadLocker&) = delete;
    };

    // Section of the class lock for changing them. Inside a read section of
    // the same thread the read lock is given up for the write section and
    // taken again afterwards.
    class RegistryWriteLocker
    {
    public:
        RegistryWriteLocker();
        ~RegistryWriteLocker();
        RegistryWriteLocker(const RegistryWriteLocker&) = delete;
        RegistryWriteLocker& operator=(const RegistryWriteLocker&) = delete;

    private:
        int m_suspendedReads = 0;
    };

protected:
    // How a lookup may create a derived format.
    enum class DerivedPolicy {
        Create,        // programmatic lookups: always
        CreateBounded, // parsing of user or remote text: up to MaxDerivedFormatsFromText
        Never
    };

    // getFormat with a policy; *refused is set when a derived format was
    // needed but the policy did not allow it.
    static VNFormat* findFormat(const QString& name, VNFormat* defaultFormat, DerivedPolicy policy,
                                bool* refused = nullptr);
    // The registered format of exactly that name (the first registered of
    // it); the caller holds the lock.
    static VNFormat* findByName(const QString& name);

    QString m_abbr;
    QString m_asciiAbbr;
    QString m_spec;
    VariableTypes_t m_type = VT_NEUTRAL;
    FormatType_t m_formatType = FT_NUMBER;
    char m_conversion = 'g';
    bool m_showUnits = false;
    int m_precision = 6;
    int m_minPrecision = 0;
    int m_exponent = 0;
    double m_scale = 1;
    double m_offset = 0;
    QMap<double, QColor>* m_colors = nullptr;
    QMap<double, QPixmap*>* m_images = nullptr;
    bool m_derived = false;
    bool m_ownsPalette = false;
    VNFormat* m_previous = nullptr;
    VNFormat* m_next = nullptr;

private:
    void registerFormat();
    void unregisterFormat();
    QString printNumber(double x, char conversion, int digits) const;
    static QString typeNameOf(VariableTypes_t type);

    // Registries (guarded by ms_mutex).
    static QList<VNFormat*>& ms_formats;
    static QMap<QString, VNFormat*> ms_formatAbbreviations;
    static QMap<QString, VariableTypes_t> VariableTypes;
    static QMap<VariableTypes_t, QString> VariableTypeAbbr;
    static QMap<VariableTypes_t, QStringList*>& ms_variableTypeLists;
    static QMap<VariableTypes_t, VNFormat*> ms_defaultFormats;
    // Derived formats by the exact name they were requested under, so that a
    // name which does not print back the same ("Kelvin[#f3") is made once.
    static QHash<QString, VNFormat*>& ms_derivedRequests;
    static int ms_derivedFromText;

    static QReadWriteLock ms_mutex;

public:
    // Patterns of the format definition line.
    static const QString ms_nameDecoder;
    static const QString ms_formatDecoder;
    static const QString ms_limitsDecoder;
    static const QString ms_scalingDecoder;
    static const QString ms_listDecoder;
};

} // namespace VNModel
