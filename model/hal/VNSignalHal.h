// Base of every concrete HAL: the registry of HALs by name and the simulated
// value store shared by HALs that keep no values of their own.
//
// A HAL made without a parent object enters the registry under its object
// name when its constructor calls registerHal(); a later HAL of the same name
// takes its place. getHal() finds a HAL by its exact name, else the first
// name (ascending) that contains the text. The registry owns nothing: whoever
// creates a HAL deletes it, and the destructor takes it out of the registry.
//
// Values bind to a HAL and call, with their read or write key and flags word:
//   getValue(key, format), setValue(key, value, format),
//   getValueString(key, format), setValueString(key, text, format).
#pragma once

#include "MutexTryLocker.h"
#include "VNHalInterface.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

#include <atomic>

namespace VNModel {

class VNInterface;

class VNSignalHal : public VNHalInterface
{
    Q_OBJECT

public:
    VNSignalHal(QObject* parent, SignalHalType_t kind);
    ~VNSignalHal() override;

    using VNHalInterface::getValue;
    using VNHalInterface::getValues;
    using VNHalInterface::setValue;
    using VNHalInterface::setValueString;
    using VNHalInterface::setValues;

    // Enters a parentless HAL in the registry under its object name,
    // replacing whatever was entered under that name. A HAL with a parent
    // object is never registered.
    void registerHal();

    // The HAL registered under exactly this name; else the first HAL, in
    // ascending name order, whose name contains the text (case-sensitive);
    // else null.
    static VNSignalHal* getHal(const QString& text);
    // The registered HALs in ascending name order (a snapshot).
    static QList<VNSignalHal*> registeredHals();

    // Warn "[file:log] text" and hand the value back unchanged.
    static double log(const QString& text, double value);
    static int log(const QString& text, int value);
    static bool log(const QString& text, bool value);
    static QString log(const QString& text, const QString& value);

    // The simulated store (shared by all HALs that do not override these).
    void clear() override;
    bool isActive() override;
    // The stored text as a number; 0 when there is no entry or no number.
    double getValue(const QString& key, SignalHalFormat_t format) override;
    // Stores the value as text: no decimals for value type 1, else the
    // shorter of fixed and exponent form with 6 significant digits.
    bool setValue(const QString& key, double value, SignalHalFormat_t format) override;
    // The stored text, or a null text.
    QString getValueString(const QString& key, SignalHalFormat_t format) override;

    virtual bool setValueString(const QString& key, const QString& text, SignalHalFormat_t format);
    virtual QList<double> getValues(const QString& key, QList<SignalHalFormat_t>& formats);
    // Stores the texts joined with "\n".
    virtual bool setValueStrings(const QString& key, QStringList& texts);
    // The stored text split at "\n", empty parts kept; one empty text when
    // nothing is stored under the key.
    virtual QStringList getValueStrings(const QString& key);
    virtual bool setValues(const QString& key, QList<double>& values, QList<SignalHalFormat_t>& formats);
    virtual bool compare(VNSignalHal* other);
    virtual VNInterface* getInterface();

    SignalHalType_t halType() const { return m_kind; }
    // Files this HAL failed to open for writing.
    int errorCount() const { return m_errorCount; }

signals:
    // A reply text that a remote interface delivered unasked.
    void received(QString& data);

protected:
    std::atomic<int> m_errorCount{0};
    SignalHalType_t m_kind;
    QSmartMutex m_mutex;

    static QMap<QString, VNSignalHal*>& ms_halList;
    static QHash<QString, QString> ms_dummyHal;
};

} // namespace VNModel
