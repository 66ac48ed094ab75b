// Synchronised attribute sets: one device's configuration and readings as a
// single line of text, for the remote commands that read, set and take back
// all attributes of a device.
//
// The line holds the attribute values (fields joined by sep), then sub and
// the signal values, then sub and the device's status word in upper-case
// hexadecimal. retrieve() writes it complete ("name=value" fields, the word
// as "=WORD") or compact: positional, with an empty field for every
// attribute whose text has not changed since the last line, and no attribute
// part at all when none has. update() reads either form back.
//
// An incoming line reaches only the values configured for this set: the
// listed attributes and signals, the members of the bound attribute set and
// the signals of the bound device. Names outside these are ignored and never
// added to the set.
//
// Threads: used from the thread that handles remote commands. Only
// getAttribute takes the set's recursive lock; the values lock themselves.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNAttributes;
class VNStatus;
class VNValue;

class VNSynchedAttributes : public QObject
{
    Q_OBJECT

public:
    explicit VNSynchedAttributes(QObject* parent = nullptr);
    ~VNSynchedAttributes() override;

    // The device whose status word travels with the values. A device that
    // has an invokable processAlarms(uint) receives incoming words through
    // it; any other status object takes them with setStatusWord and logs
    // them with logErrors.
    void setDevice(VNStatus* device) { m_device = device; }
    VNStatus* getDevice() const { return m_device.data(); }
    VNAttributes* getSourceSet() const { return m_sourceSet.data(); }

    // Binds set; names are resolved in the set, then among the registered
    // signals, and inserted (unknown names skipped). Without names every
    // member of the set is inserted.
    bool configure(VNAttributes* set, QStringList* names);
    // Signals are listed as signals, any other value as an attribute whose
    // changes are tracked.
    void insert(VNValue* value);
    // The listed value of that name, else the member of the bound set, the
    // bound device's signal or the registered signal of that name (inserted
    // before it is returned); null when none.
    VNValue* getAttribute(const QString& name);
    void remove(const QString& name);
    void clear();

    // The line of values (see above); all: the complete form with names.
    QString retrieve(const QString& sep, const QString& sub, bool all);
    // Applies a line written by retrieve (either form); false for a line it
    // cannot take (fields already applied stay applied).
    bool update(const QString& text, const QString& sep, const QString& sub);

    QStringList attributeNames() const { return m_attributes.keys(); }
    QStringList signalNames() const { return m_signals.keys(); }

public slots:
    void onChange(const QString& text);

private:
    struct Entry
    {
        QPointer<VNValue> value;
        bool sent = false;
    };

    // The value of name among the listed ones, the bound set's members and
    // the device's signals (the registry only with registry set); nothing is
    // inserted.
    VNValue* lookup(const QString& name, bool registry);
    // The device's signal of name (its own name or the part after the last ".").
    VNValue* deviceSignal(const QString& name) const;
    // A listed entry's value, resolved again by name when it is gone (through
    // the signal registry too only with registry).
    VNValue* resolve(const QString& name, bool isSignal, bool registry);
    static QString valueText(VNValue* value);
    // Reads text as a status word and hands it to the device; false when it
    // does not read or there is no device.
    bool processStatus(const QString& text);
    bool updateNamed(QStringList fields, const QString& sub);

    QPointer<VNStatus> m_device;
    QPointer<VNAttributes> m_sourceSet;
    QMap<QString, Entry> m_attributes;
    QMap<QString, QPointer<VNValue>> m_signals;
    bool m_allSent = false;
    QRecursiveMutex m_mutex;
};

} // namespace VNModel
