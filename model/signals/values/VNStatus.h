// Status words: the 32-bit word of faults and states that every device and
// the alarm manager carry, with the names, severity classes, alarm
// priorities, equations and troubleshooting steps of its bits.
//
// The bits are described by a status-bit list file in the working
// directory, "status" TYPE ".txt", or "status" TYPE "." NUMBER ".txt" when
// that file exists. Its lines, tested in this order:
//   <...>                           script tags: version, hash, sections (a
//                                   section counts when it is a filter)
//   +troubleshoot=STEP,STEP         steps of the bit of the last bit line
//   +troubleshoot@NAME=STEP,...     steps of the bit NAME (an empty list
//                                   removes them)
//   [-]NAME(MASK[|[W|F|C][PRIO]])[=EQUATION]
//                                   a bit: hexadecimal mask, class letter,
//                                   decimal alarm priority, equation
//   NAME, MASK                      a bit named by a hexadecimal mask
// Anything else is a comment. After the list the masks of class C form the
// critical mask and those of class F the fault mask.
//
// logErrors() turns the bits changed since its last call into alarm-log
// entries: raised (with the bit's priority) when set, restored when
// cleared. The entries go to the object's alarm receiver: the receiver
// installed with setAlarmReceiver() unless a derived class gives its own.
//
// Threads: the word, the masks and the maps of one object are guarded by
// that object's lock, the registry of all status objects by the class lock
// ms_mutex. The alarm receiver is called with no lock held.
#pragma once

#include "MutexTryLocker.h"
#include "VNScript.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNAbstractUnit;
class VNAdvancedTerm;

// Receiver of the alarm-log entries of status objects (the alarm manager).
class VNAlarmReceiver
{
public:
    virtual ~VNAlarmReceiver() = default;
    // A bit of uid's status word was set.
    virtual void saveLog(const QString& uid, const QString& text, int priority) = 0;
    // A bit of uid's status word went back to 0.
    virtual void restoreLog(const QString& uid, const QString& text) = 0;
};

class VNStatus : public VNScript
{
    Q_OBJECT

public:
    // The class letter of a bit.
    enum VNPriorities_t {
        PRIORITY_WARNING = 0,  // "W"
        PRIORITY_FAULT = 1,    // "F"
        PRIORITY_CRITICAL = 2  // "C"
    };

    // options, when not empty, is cut at "," into the section filters of the
    // list file. Loads the list of type and enters the registry.
    VNStatus(const QString& uid, const QString& type, int number, const QString& options);
    ~VNStatus() override;

    unsigned int getStatusWord() const;
    void setStatusWord(unsigned int word);
    // The word at the last logErrors().
    unsigned int getLoggedWord() const;
    void setCriticalBits(int critical, int fault);
    unsigned int getCriticalMask() const;
    unsigned int getFaultMask() const;

    // Bits by name; a name without a mask changes and finds nothing.
    bool getStatusBit(const QString& name) const;
    void setStatusBit(const QString& name);
    void clearStatusBit(const QString& name);
    // Gives mask the name, replacing its old one.
    void mapStatus(const QString& name, unsigned int mask);
    // The mask of the name (the lowest when several share it), 0 when none.
    unsigned int mapStatusRead(const QString& name) const;

    // The names of the set bits (in mask order) joined by separator; "None"
    // when none is set.
    QString listErrors(const QString& separator) const;
    // Logs the bits changed since the last call (list, when given, receives
    // each name, "Restored: " before the names of cleared bits) and returns
    // the status word, which becomes the logged word.
    unsigned int logErrors(QStringList* list);

    // The troubleshooting steps of a bit; empty when it has none.
    QStringList getTroubleshootingList(const QString& name) const;

    // Bit tables, for display and tests.
    QMap<unsigned int, QString> getBitNames() const;
    // The class of a mask; -1 when it has none.
    int getBitClass(unsigned int mask) const;
    // The alarm priority of a mask; 0 when it has none.
    int getBitPriority(unsigned int mask) const;
    bool hasBitEquation(unsigned int mask) const;

    QString getDeviceType() const;
    int getNumber() const { return m_number; }
    void setDeviceType(const QString& type);
    void loadStatusBitList(const QString& type);
    // Reads a status-bit list from text (names replaced, the other tables
    // added to and overwritten entry by entry).
    void populate(const QString& text);

    // The first registered status object whose getUID(true) is uid, or null.
    static VNStatus* getStatus(const QString& uid);
    void registerStatus();
    void unregisterStatus();

    virtual QString getUID(bool full);
    virtual QString getDeviceUID();
    virtual void runFailsafe();
    virtual VNAbstractUnit* getUnit();

    // Where logErrors() sends its entries: the installed receiver. Units
    // give their own alarm manager here.
    virtual VNAlarmReceiver* getAlarmReceiver();
    // The program's alarm receiver (not owned; null: entries are dropped).
    static void setAlarmReceiver(VNAlarmReceiver* receiver);
    static VNAlarmReceiver* alarmReceiver();

    // The class lock: the registry and the program's alarm receiver.
    static QSmartMutex ms_mutex;
    // Patterns of the bit lines and the troubleshooting lines.
    static const QString ms_statusDecoder;
    static const QString ms_troubleShootingDecoder;

private:
    void clearTables();

    const QString m_uid;
    QString m_deviceType;
    const int m_number;

    mutable QRecursiveMutex m_statusLock;
    unsigned int m_statusWord = 0;
    unsigned int m_loggedWord = 0;
    unsigned int m_criticalMask = 0;
    unsigned int m_faultMask = 0;
    QMap<unsigned int, QString> m_bitNames;
    QMap<unsigned int, VNPriorities_t> m_classes;
    QMap<unsigned int, int> m_priorities;
    QMap<unsigned int, VNAdvancedTerm*> m_equations;
    QMap<QString, QStringList> m_troubleshooting;

    static QList<VNStatus*> ms_statusObjList;
    static VNAlarmReceiver* ms_alarmReceiver;
};

} // namespace VNModel
