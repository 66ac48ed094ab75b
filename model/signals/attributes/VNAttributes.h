// Attribute sets: the attributes of one owner (a unit, a device, a daughter
// card, a HAL or another model service), kept by name, created from
// definition lines, loaded from and saved to an attribute file, bound to one
// HAL, changed in batches, and reachable program-wide through the registry
// of sets by name ("set.member").
//
// Attribute files: one line per member, read and written through the
// program's text codec.
//   !NAME!               the set's name (first line written)
//   DEFINITION           name(head)<hal>=value: creates or re-defines a member
//   NAME=VALUE           sets the value of a member (or creates a String one)
//   ~DEFINITION          binds the registered signal of that name (or makes one)
//   'TEXT                description of the member of the line before
//   #TEXT                comment
//   <TAG>                script tags and sections
//   (empty line)         ends the description binding
// Every ".__." and then every "__" of a definition line is replaced by the
// set's name. Saving keeps the previous file under its name followed by
// ".old" and replaces the file only once the new one is complete on disk.
// Values are written with "\\", line feeds and carriage returns escaped
// ("\\\\", "\\n", "\\r"), so a text never spans lines.
//
// Locking: the set takes no lock of its own; owners that share a set between
// threads guard it themselves. Each member guards its own state.
#pragma once

#include <atomic>

#include "VNRange.h"
#include "VNScript.h"
#include "VNSignalHal.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

class QFile;
class QIODevice;
class QSettings;

namespace VNModel {

class VNFormat;
class VNValue;

class VNAttributes : public VNScript
{
    Q_OBJECT

public:
    // Registers the set under name. With useSettings, changed values are
    // mirrored into the settings store (group: the set's name).
    VNAttributes(VNSignalHal* hal, const QString& name, bool useSettings);
    // A set with the other's HAL and name (it takes over the registry entry)
    // whose members are re-created from the other's definition lines.
    VNAttributes(const VNAttributes& other);
    ~VNAttributes() override;

    VNAttributes& operator=(const VNAttributes&) = delete;

    // Renames the set, moves its registry entry and its settings group.
    void setObjectName(const QString& name);

    // ---- Members -----------------------------------------------------------------
    // Creates or re-defines a member from a definition line; null for an
    // empty line. With full an existing member is implemented again from
    // the line, otherwise it only takes the value after the first "=".
    VNValue* add(const QString& definition, VNFormat* halFormat, bool full);
    // Enters an existing value under its name (replacing a member of that
    // name); it keeps its parent and the set is not marked modified.
    void add(VNValue* value);
    // Takes the member out of the set (it is not deleted); emits onRebuild().
    void remove(const QString& name);
    void clear();
    VNValue* getAttribute(const QString& name) const;
    // first = -1: every member name; otherwise the names of the members whose
    // list level lies strictly between first and last.
    QStringList getAttributeList(int first = -1, int last = 0) const;
    // The live members in name order.
    QList<VNValue*> members() const;

    // ---- Values (a missing member gives the default and changes nothing) -----------
    // setData(text); a missing member is created as a String attribute (1).
    int insert(const QString& name, const QString& text);
    // refreshData(text); a missing member is created as for insert (1).
    int update(const QString& name, const QString& text);
    // setValue(x, 1); -1 when missing.
    int insertValue(const QString& name, double x);
    // refreshValue(x); -1 when missing.
    int updateValue(const QString& name, double x);
    QString value(const QString& name, const QString& deflt = QString()) const;
    // With pull the member reads its HAL first.
    double floatValue(const QString& name, bool pull = false, double deflt = 0) const;
    // Minimum and maximum; with display mapped through the member's format.
    VNRange range(const QString& name, bool display = false) const;
    void setRange(const QString& name, double min, double max);
    void installConverter(const QString& name, VNFormat* format);
    QStringList getOptionsList(const QString& name, bool valid, VNFormat* format) const;
    void refresh(const QString& name);
    bool verifyAttribute(const QString& name);
    bool connectAttribute(const QString& name, const QObject* receiver, const char* slot, bool direct = false);
    bool connectAttributeValue(const QString& name, const QObject* receiver, const char* slot,
                               bool direct = false);
    bool connectAttributeVerify(const QString& name, const QObject* receiver, const char* slot,
                                bool direct = true);

    // ---- Files ---------------------------------------------------------------------
    // True when the file opened. With full the name line renames the set and
    // definition lines re-implement existing members.
    bool loadFromFile(const QString& path, bool full);
    // With full each member's definition, otherwise name "=" value; members
    // defined with a prefix character are left out. False on an empty path
    // or when the file cannot be written (the old file is then unchanged).
    bool saveToFile(const QString& path, bool full);
    // Takes the first non-empty piece between "!" as the set's name.
    void readNameMember(const QString& line);
    // "!NAME!\n", the first line of the set's file.
    QString nameMemberLine() const;
    // A new set "Unamed" loaded from the file; null when it does not open.
    static VNAttributes* getAttributesFromFile(const QString& path);

    // ---- HAL and batches -------------------------------------------------------------
    void setHal(VNSignalHal* hal);
    VNSignalHal* getHal() const { return m_setHal.data(); }
    // Reads the members from the HAL: all, or the read-only ones.
    void upload(bool all);
    // Writes every member to its HAL (not while a batch is open).
    void download();
    // The first attribute whose HAL disagrees, or null; without a HAL null,
    // or the set itself with failWithoutHal.
    QObject* verify(bool failWithoutHal);
    // Opens a batch: members stop writing and announcing.
    void beginUpdate();
    // Closes a batch; the outermost releases the members, each announcing
    // its value once.
    void endUpdate();
    void endAllUpdates();
    // Every member announces its value (not while a batch is open).
    void refresh();
    int getUpdateDepth() const { return m_updateDepth; }

    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    QString getNickname() const { return m_nickname; }
    void setNickname(const QString& nickname) { m_nickname = nickname; }
    QSettings* getSettings() const { return m_settings; }

    // ---- Paths across sets ------------------------------------------------------------
    // The member named by "set.member" (both parts may hold points), or null.
    static VNValue* getAttributeSignal(const QString& path);
    // "set.member" for every member of every registered set.
    static QStringList getAttributeSignalList();
    // The set registered under name, or null.
    static VNAttributes* getSet(const QString& name);

    // Value escapes of attribute files.
    static QString escapeValue(const QString& text);
    static QString unescapeValue(const QString& text);

signals:
    // A member was removed.
    void onRebuild();

private:
    void registerSet(const QString& name);
    void unregisterSet();
    void mirror(const QString& name, const QString& text);
    // The file line of a member (no line end).
    QString fileLine(VNValue* member, bool full) const;
    // A read definition line with its value escapes decoded.
    static QString decodeLine(const QString& line);

    // Guarded: a value added from outside may be destroyed before the set.
    QMap<QString, QPointer<VNValue>> m_members;
    QSettings* m_settings = nullptr;
    QPointer<VNSignalHal> m_setHal;
    QString m_nickname;
    quint8 m_updateDepth = 0;
    std::atomic<bool> m_modified{false};  // set by whichever thread changes a member
    // Whether the settings group of the name is open.
    bool m_inGroup = false;

    static QMap<QString, VNAttributes*> ms_attributes;
};

} // namespace VNModel
