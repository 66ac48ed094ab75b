/*
 * Keeps a program-wide registry of formats that turn numbers into text and back, for plain
 * numbers, scaled units, dates and named lists. Formats come from constructors, from definition
 * lines that getInstance decodes, or on demand, when findFormat meets a name with a spec in
 * brackets and derives a copy of the base format. A stored value is shown as value * scale +
 * offset; reading text undoes this with the unit named in the text or, failing that, the format
 * given. Formats of one type can be chained into a family. Registry, family links and palettes sit
 * behind one nestable class lock, and a change counter tells the name index when to rebuild.
 */
#include "VNFormat.h"
#include "VNLifetime.h"

#include "ScaleParameters.h"
#include "VNConstants.h"
#include "VNList.h"
#include "VNUTFCodec.h"
#include "VNUnits.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QPixmap>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#if defined(__GNUC__)
// Objects with a lower priority number are built earlier, and those of equal priority in one file
// follow their order of definition. Moving a marked definition below one that uses it would
// therefore break program start.
#define VN_FORMAT_INIT [[gnu::init_priority(102)]]
#else
#define VN_FORMAT_INIT
#endif

namespace VNModel {

// ---------------------------------------------------------------------------
// Class state. The registries and the lock are built before the no-format,
// and ahead of the ordinary static initialisers of other files, so that those
// may already look formats up.
// ---------------------------------------------------------------------------
// Formats, the item lists of the variable types and the formats made from
// unit texts live for the whole program: their containers are never
// destroyed.
namespace {
VN_FORMAT_INIT VNProgramLifetime<QList<VNFormat*>> s_formats;
VN_FORMAT_INIT VNProgramLifetime<QMap<VariableTypes_t, QStringList*>> s_variableTypeLists;
// The key is the whole text asked for, such as "Name[#f2]", so a repeated request finds the format
// made the first time.
VN_FORMAT_INIT VNProgramLifetime<QHash<QString, VNFormat*>> s_derivedRequests;
// The name each format of the derived requests was made for: a format that
// goes leaves its request by that name. Walking all the requests for it
// took a tenth of the time of loading graph scripts once many derived formats
// had been made.
VN_FORMAT_INIT VNProgramLifetime<QHash<const VNFormat*, QString>> s_requestNames;

// The registered formats by name, the first of a name in the registry's
// order winning as in a walk of the registry. A lookup rebuilds it when the
// registry, or the name of a format in it, has changed since it was built:
// walking the registry copied the name of every format, a sixth of the time
// of reading an attribute file.
struct FormatNameIndex {
    QMutex lock;
    QHash<QString, VNFormat*> byName;
    // The change counter starts at 1, so 0 can't match it and the first lookup builds the index.
    quint64 builtFor = 0;
};
VN_FORMAT_INIT VNProgramLifetime<FormatNameIndex> s_nameIndex;
VN_FORMAT_INIT std::atomic<quint64> s_registryChanges{1};

void noteRegistryChange()
{
    // The counter only has to differ from the value the index was built for. The contents of the
    // list itself are ordered by the class lock, which the callers here hold when they append or
    // remove.
    s_registryChanges.fetch_add(1, std::memory_order_relaxed);
}

// Adds format to the registry; its new names reach the index (whoever
// renames it).
void enterRegistry(QList<VNFormat*>& registry, VNFormat* format)
{
    registry.append(format);
    noteRegistryChange();
    // The direct connection runs inside the renaming call, so the count has risen before
    // setObjectName returns. A queued one would let the index answer for the old name until an
    // event loop ran. With the format as context, the connection ends when the format does.
    QObject::connect(format, &QObject::objectNameChanged, format, [] { noteRegistryChange(); },
                     Qt::DirectConnection);
}
} // namespace
QList<VNFormat*>& VNFormat::ms_formats = s_formats.value;
QMap<QString, VNFormat*> VNFormat::ms_formatAbbreviations;
QMap<QString, VariableTypes_t> VNFormat::VariableTypes;
QMap<VariableTypes_t, QString> VNFormat::VariableTypeAbbr;
QMap<VariableTypes_t, QStringList*>& VNFormat::ms_variableTypeLists = s_variableTypeLists.value;
QMap<VariableTypes_t, VNFormat*> VNFormat::ms_defaultFormats;
QHash<QString, VNFormat*>& VNFormat::ms_derivedRequests = s_derivedRequests.value;
int VNFormat::ms_derivedFromText = 0;
VN_FORMAT_INIT QReadWriteLock VNFormat::ms_mutex;

// Group 2 is the name and group 4 the type: "+Speed@Velocity(..." gives "Speed" and "Velocity".
// All parts may be empty, so the pattern matches whatever the line holds, and it is the type
// lookup in getInstance that turns lines away.
VN_FORMAT_INIT const QString VNFormat::ms_nameDecoder =
    QStringLiteral(R"re(^(\+?)([^@\(\<\=]*)(@?)([^\(\<\=]*))re");
// Group 1 is the type and group 5 the spec without its brackets: "(Length[#f2]{-3,3}" gives
// "Length" and "#f2" and stops before the brace. The closing parenthesis is left for getInstance
// to check.
VN_FORMAT_INIT const QString VNFormat::ms_formatDecoder =
    QStringLiteral(R"re(^(?:\()([^\[\{\*\+\)\|]*)(\|?)([^\[\{\*\+\)]*)(\[?)([^\]\{\*\+\)]*)\]?)re");
VN_FORMAT_INIT const QString VNFormat::ms_limitsDecoder = QStringLiteral(R"re(^\{([^,\}]*),([^\}]*)\})re");
// Group 2 is the scale and group 4 the offset. The scale ends at the first plus sign, and a
// negative offset still needs that sign: "*2+-5" gives 2 and -5.
VN_FORMAT_INIT const QString VNFormat::ms_scalingDecoder =
    QStringLiteral(R"re(^([\*\s]*)([^\+\)]*)([\+\s]*)([^\)]*))re");
// Unlike the patterns above this one has no anchor, so it searches forward for the first equals
// sign from where the match starts.
VN_FORMAT_INIT const QString VNFormat::ms_listDecoder = QStringLiteral(R"re(=([^\{]*)(\{?)([^\}]*))re");

// Null is set by constant initialisation, before any constructor runs, so these definitions can't
// wipe what BuiltInFormats stores here.
VNFormat* VNFormat::s_noFormat = nullptr;
VNFormat* VNFormat::s_integerFormat = nullptr;

namespace {
// Builds the no-format and the integer format at program start.
struct BuiltInFormats {
    BuiltInFormats()
    {
        VNFormat::s_noFormat =
            new VNFormat(nullptr, VT_NEUTRAL, QString(), QString(), VNFormat::FT_LIST, QString(), 1, 0);
        // setFormat strips the brackets and reads "#f0" as fixed notation without decimals, so 3.7
        // prints as "4".
        VNFormat::s_integerFormat = new VNFormat(nullptr, VT_NEUTRAL, QStringLiteral("Integer"), QString(),
                                                 VNFormat::FT_NUMBER, QStringLiteral("[#f0]"), 1, 0);
    }
};
VN_FORMAT_INIT BuiltInFormats s_builtInFormats;
} // namespace

// ---------------------------------------------------------------------------
// Class lock. One QReadWriteLock; each thread counts its own nesting so that
// a read inside a write section (or inside another read section) does not
// lock again, and a write inside a read section gives the read lock up for
// its duration instead of deadlocking on an upgrade.
// ---------------------------------------------------------------------------
namespace {
// While the write depth is above zero this thread holds the lock for writing, whatever the read
// depth says. Otherwise a read depth above zero means it holds it for reading. The counts only
// work if lockers are released in the reverse order of their making, as scopes do.
thread_local int t_readDepth = 0;
thread_local int t_writeDepth = 0;
} // namespace

VNFormat::RegistryReadLocker::RegistryReadLocker()
{
    if (t_readDepth == 0 && t_writeDepth == 0)
        ms_mutex.lockForRead();
    ++t_readDepth;
}

VNFormat::RegistryReadLocker::~RegistryReadLocker()
{
    --t_readDepth;
    // Inside a write section the count falls without an unlock, because the lock held at that
    // moment belongs to the writer.
    if (t_readDepth == 0 && t_writeDepth == 0)
        ms_mutex.unlock();
}

VNFormat::RegistryWriteLocker::RegistryWriteLocker()
{
    if (t_writeDepth == 0) {
        if (t_readDepth > 0) {
            m_suspendedReads = t_readDepth;
            // Between this unlock and the write lock another thread may change the registry. Code
            // that opens a write section inside a read section must look up again what it read
            // before.
            ms_mutex.unlock();
        }
        ms_mutex.lockForWrite();
    }
    ++t_writeDepth;
}

VNFormat::RegistryWriteLocker::~RegistryWriteLocker()
{
    if (--t_writeDepth == 0) {
        ms_mutex.unlock();
        // The read depth was left alone during the write section, so the outer read lockers still
        // balance once the lock is taken back. Here too another writer can slip in between.
        if (m_suspendedReads > 0)
            ms_mutex.lockForRead();
    }
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
VNFormat::VNFormat(QObject* parent, VariableTypes_t type, const QString& name, const QString& abbr,
                   FormatType_t formatType, const QString& spec, double scale, double offset)
    : QObject(parent),
      m_abbr(abbr),
      m_type(type),
      m_formatType(formatType),
      m_scale(scale),
      m_offset(offset)
{
    setObjectName(name);
    if (!abbr.isEmpty()) {
        // Passes the abbreviation through the codec and back. If it comes back changed, the
        // changed text is kept as a second key, so text that went through the same conversion
        // still finds the format. This has to happen before registerFormat, which enters both
        // keys.
        const QString back = VNUTFCodec::fromBytes(VNUTFCodec::toBytes(abbr));
        if (back != abbr)
            m_asciiAbbr = back;
    }
    registerFormat();
    setFormat(spec, formatType);
}

VNFormat::VNFormat(QObject* parent, VNFormat* base, const QString& spec)
    : QObject(parent)
{
    m_precision = 0;
    m_derived = true;
    if (base)
        copyFormat(*base);
    // Without a spec the result is a copy under the base's own name that stays out of the
    // registry. findFormat enters such a copy itself when asked for "Name[]".
    if (spec.isEmpty())
        return;
    if (base)
        setObjectName(base->objectName() + QLatin1Char('[') + spec + QLatin1Char(']'));
    // A format with a parent is deleted by that parent and isn't entered, so lookups by name don't
    // find it.
    if (!parent) {
        RegistryWriteLocker lock;
        enterRegistry(ms_formats, this);
    }
    FormatType_t formatType = m_formatType;
    // A spec without "#" is a date pattern such as "hh:mm", and setFormat keeps the type passed in
    // for those. For a "#" spec it picks the number type itself.
    if (!spec.startsWith(QLatin1Char('#')))
        formatType = FT_DATE_TIME;
    setFormat(spec, formatType);
}

VNFormat::VNFormat(const VNFormat& other)
    : QObject(nullptr)
{
    // The copy isn't registered; it shares the palette of the other format and points into its
    // family without being linked there.
    m_derived = true;
    copyFormat(other);
}

VNFormat::~VNFormat()
{
    // Has to come first: the registry, the abbreviations and the family still hold pointers to
    // this object.
    unregisterFormat();
    // The maps are this format's own only if addColor or addImage made them. Maps taken over by
    // copyFormat or changePalette belong to someone else.
    if (m_ownsPalette) {
        delete m_colors;
        delete m_images;
    }
}

void VNFormat::registerFormat()
{
    RegistryWriteLocker lock;
    enterRegistry(ms_formats, this);
    // A later format takes over an abbreviation already in use, whereas for names the first one
    // wins. Formats without an abbreviation share the empty key, which findFormat doesn't look up
    // because it returns early on an empty name.
    ms_formatAbbreviations.insert(m_abbr, this);
    if (!m_asciiAbbr.isEmpty())
        ms_formatAbbreviations.insert(m_asciiAbbr, this);
}

void VNFormat::unregisterFormat()
{
    RegistryWriteLocker lock;
    // Copies and owned formats were never registered: the index stands.
    if (ms_formats.removeAll(this) > 0)
        noteRegistryChange();
    // Its family closes the gap it leaves.
    if (m_previous && m_previous->m_next == this)
        m_previous->m_next = m_next;
    // The neighbour has to point back. A copy holds the same links as its original, and deleting
    // the copy must not cut the original out of the family.
    if (m_next && m_next->m_previous == this)
        m_next->m_previous = m_previous;
    auto it = ms_formatAbbreviations.find(m_abbr);
    // A format registered later may hold this abbreviation by now, and then its entry stays.
    if (it != ms_formatAbbreviations.end() && it.value() == this) {
        ms_formatAbbreviations.erase(it);
        if (!m_asciiAbbr.isEmpty()) {
            auto ascii = ms_formatAbbreviations.find(m_asciiAbbr);
            if (ascii != ms_formatAbbreviations.end() && ascii.value() == this)
                ms_formatAbbreviations.erase(ascii);
        }
    }
    const auto request = s_requestNames.value.constFind(this);
    if (request != s_requestNames.value.cend()) {
        const auto d = ms_derivedRequests.constFind(request.value());
        if (d != ms_derivedRequests.cend() && d.value() == this)
            ms_derivedRequests.erase(d);
        s_requestNames.value.erase(request);
    }
    // A default left behind would make getDefaultFormat hand out a deleted format. Erasing
    // invalidates the iterator, so the walk goes on from the one erase returns.
    for (auto d = ms_defaultFormats.begin(); d != ms_defaultFormats.end();) {
        if (d.value() == this)
            d = ms_defaultFormats.erase(d);
        else
            ++d;
    }
}

void VNFormat::copyFormat(const VNFormat& other)
{
    // Copying onto itself would delete an owned palette below and then keep pointing at it.
    if (&other == this)
        return;
    RegistryWriteLocker lock;
    setObjectName(other.objectName());
    m_asciiAbbr = other.m_asciiAbbr;
    m_abbr = other.m_abbr;
    m_spec = other.m_spec;
    m_scale = other.m_scale;
    m_offset = other.m_offset;
    m_exponent = other.m_exponent;
    m_type = other.m_type;
    m_formatType = other.m_formatType;
    m_conversion = other.m_conversion;
    m_showUnits = other.m_showUnits;
    m_precision = other.m_precision;
    m_minPrecision = other.m_minPrecision;
    // Has to come before the pointers are overwritten, which would otherwise lose the maps this
    // format made.
    if (m_ownsPalette) {
        delete m_colors;
        delete m_images;
    }
    // The maps are borrowed, not duplicated. Colours added to them later show in both formats, and
    // the maps must outlive their use here.
    m_colors = other.m_colors;
    m_images = other.m_images;
    m_ownsPalette = false;
    m_previous = other.m_previous;
    m_next = other.m_next;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
VNFormat* VNFormat::findByName(const QString& name)
{
    // Readers share the registry lock, so the index has a lock of its own.
    FormatNameIndex& index = s_nameIndex.value;
    // The caller must hold the class lock, at least for reading, because a rebuild walks the
    // registry.
    QMutexLocker locker(&index.lock);
    // The count is read before the walk. If a format is renamed during the walk, builtFor ends up
    // behind the counter and the next lookup builds again; reading the count afterwards would hide
    // that change.
    const quint64 changes = s_registryChanges.load(std::memory_order_relaxed);
    if (index.builtFor != changes) {
        index.byName.clear();
        for (VNFormat* f : std::as_const(ms_formats)) {
            const QString n = f->objectName();
            if (!index.byName.contains(n))
                index.byName.insert(n, f);
        }
        index.builtFor = changes;
    }
    return index.byName.value(name, nullptr);
}

VNFormat* VNFormat::getFormat(const QString& name, VNFormat* defaultFormat)
{
    // Names may come from any text (scripts, tables, remote commands): the
    // formats they derive are bounded like those of parsed values.
    return findFormat(name, defaultFormat, DerivedPolicy::CreateBounded);
}

VNFormat* VNFormat::findFormat(const QString& name, VNFormat* defaultFormat, DerivedPolicy policy,
                               bool* refused)
{
    // The flag separates a name that leads to no format from one whose base exists but whose
    // derived format the policy or the limit turned down.
    if (refused)
        *refused = false;
    if (name.isEmpty())
        return defaultFormat;

    // The order decides which format wins when a text fits several: abbreviation first, then name,
    // then an earlier derived request. It runs twice, under the read lock for the common case and
    // again under the write lock before anything is made.
    auto existing = [&name]() -> VNFormat* {
        if (VNFormat* f = ms_formatAbbreviations.value(name, nullptr))
            return f;
        if (VNFormat* f = findByName(name))
            return f;
        return ms_derivedRequests.value(name, nullptr);
    };

    {
        RegistryReadLocker lock;
        if (VNFormat* f = existing())
            return f;
    }

    const int p = name.indexOf(QLatin1Char('['));
    // A bracket in first place leaves no base name, so position 0 is turned down like a missing
    // bracket.
    if (p <= 0)
        return defaultFormat;
    // The part before the first bracket holds no bracket itself, so this recursion goes one level
    // deep at most.
    VNFormat* base = findFormat(name.left(p), nullptr, policy, nullptr);
    if (!base)
        return defaultFormat;
    // "Temp[#f2]" gives the base "Temp" and the spec "#f2". Text after the closing bracket is
    // ignored, and a missing closing bracket is accepted.
    QString spec = name.mid(p + 1);
    const int close = spec.indexOf(QLatin1Char(']'));
    if (close >= 0)
        spec.truncate(close);

    if (policy == DerivedPolicy::Never) {
        if (refused)
            *refused = true;
        return defaultFormat;
    }

    RegistryWriteLocker lock;
    if (VNFormat* f = existing()) // made by another thread meanwhile
        return f;
    if (policy == DerivedPolicy::CreateBounded) {
        // Counts the formats made, not those alive: unregisterFormat doesn't lower it.
        if (ms_derivedFromText >= MaxDerivedFormatsFromText) {
            if (refused)
                *refused = true;
            return defaultFormat;
        }
        ++ms_derivedFromText;
    }
    VNFormat* derived = new VNFormat(nullptr, base, spec);
    // The constructor enters a format that has a spec but leaves out one with an empty spec. The
    // test covers that case without entering the others twice.
    if (!ms_formats.contains(derived))
        enterRegistry(ms_formats, derived);
    // Stored by request because the name can differ. "m[#f2]" asked by abbreviation makes a format
    // named after its base, such as "Metre[#f2]", and a search by name for "m[#f2]" would miss it
    // and make another one each time.
    ms_derivedRequests.insert(name, derived);
    s_requestNames.value.insert(derived, name);
    return derived;
}

VNFormat* VNFormat::getAbbreviatedFormat(const QString& abbr, const QString& typeName)
{
    RegistryReadLocker lock;
    VNFormat* f = ms_formatAbbreviations.value(abbr, nullptr);
    if (!f)
        return nullptr;
    // An abbreviation that belongs to another type counts as not found. An empty type name takes
    // whichever format holds the abbreviation.
    if (!typeName.isEmpty() && f->getType() != typeName)
        return nullptr;
    return f;
}

QList<VNFormat*> VNFormat::getFormatsByType(const QString& typeName)
{
    RegistryReadLocker lock;
    // No type name means no filter. The result is a list of its own, so callers can walk it after
    // the lock is gone, though it still points to the registered formats.
    if (typeName.isEmpty())
        return ms_formats;
    const VariableTypes_t type = getVariableType(typeName);
    QList<VNFormat*> result;
    if (type == VT_NEUTRAL)
        return result;
    for (VNFormat* f : std::as_const(ms_formats)) {
        if (f->m_type == type)
            result.append(f);
    }
    return result;
}

QStringList VNFormat::getFormatNamesByType(const QString& typeName)
{
    // Held across both steps so that no writer gets in between collecting the formats and reading
    // their names. The locker inside getFormatsByType then merely counts one deeper.
    RegistryReadLocker lock;
    QStringList names;
    const QList<VNFormat*> formats = getFormatsByType(typeName);
    names.reserve(formats.size());
    for (VNFormat* f : formats)
        names.append(f->objectName());
    return names;
}

void VNFormat::addVariableType(VariableTypes_t type, const QString& name, const QString& abbr,
                               QStringList* items)
{
    // A name or type entered before is replaced. The item list is kept by pointer, not copied, so
    // it must stay alive as long as getVariableTypeItems may return it.
    RegistryWriteLocker lock;
    VariableTypes.insert(name, type);
    VariableTypeAbbr.insert(type, abbr);
    if (items)
        ms_variableTypeLists.insert(type, items);
}

VariableTypes_t VNFormat::getVariableType(const QString& name)
{
    if (name.isEmpty())
        return VT_NONE;
    RegistryReadLocker lock;
    return VariableTypes.value(name, VT_NONE);
}

QStringList VNFormat::getVariableTypeList()
{
    RegistryReadLocker lock;
    return VariableTypes.keys();
}

QString VNFormat::getVariableTypeAbbr(VariableTypes_t type)
{
    RegistryReadLocker lock;
    return VariableTypeAbbr.value(type);
}

const QStringList* VNFormat::getVariableTypeItems(VariableTypes_t type)
{
    RegistryReadLocker lock;
    return ms_variableTypeLists.value(type, nullptr);
}

QString VNFormat::typeNameOf(VariableTypes_t type)
{
    RegistryReadLocker lock;
    // If several names were entered for one type, the first in the map's sorted order is returned.
    // A type without a name gives an empty string, which getAbbreviatedFormat reads as no
    // restriction.
    for (auto it = VariableTypes.cbegin(); it != VariableTypes.cend(); ++it) {
        if (it.value() == type)
            return it.key();
    }
    return QString();
}

void VNFormat::setDefaultFormats(const QString& names)
{
    RegistryWriteLocker lock;
    ms_defaultFormats.clear();
    const QStringList parts = names.split(QLatin1Char(','));
    for (const QString& part : parts) {
        // A part that finds nothing, the empty one included, gives the no-format, which is then
        // stored as the default of the neutral type. Two formats of one type in the list leave the
        // later one as default.
        VNFormat* f = getFormat(part, s_noFormat);
        if (f)
            ms_defaultFormats.insert(f->m_type, f);
    }
}

QString VNFormat::getDefaultFormats()
{
    RegistryReadLocker lock;
    QStringList names;
    // The names come out in the order of their types, not in the order setDefaultFormats was given
    // them.
    for (VNFormat* f : std::as_const(ms_defaultFormats))
        names.append(f->objectName());
    return names.join(QLatin1Char(','));
}

VNFormat* VNFormat::getDefaultFormat(VariableTypes_t type)
{
    RegistryReadLocker lock;
    return ms_defaultFormats.value(type, nullptr);
}

VNFormat* VNFormat::createList(const QString& name, const QStringList* items)
{
    // The write lock spans the lookup and the creation, so two threads asking for the same name
    // can't both make a list.
    RegistryWriteLocker lock;
    // The item lists are compared by address. A format of this name with another list, even one of
    // equal texts, gives null instead of a second format of the same name.
    if (VNFormat* f = getFormat(name, nullptr))
        return f->getList() == items ? f : nullptr;
    return new VNList(nullptr, VT_STATE, name, QString(), items, nullptr);
}

// ---------------------------------------------------------------------------
// Per format
// ---------------------------------------------------------------------------
QString VNFormat::getType() const
{
    return typeNameOf(m_type);
}

QString VNFormat::getTypeAbbr() const
{
    return getVariableTypeAbbr(m_type);
}

QString VNFormat::getAsciiAbbr() const
{
    return VNUTFCodec::fromBytes(VNUTFCodec::toBytes(m_abbr));
}

VNFormat* VNFormat::getPrevious() const
{
    RegistryReadLocker lock;
    return m_previous;
}

VNFormat* VNFormat::getNext() const
{
    RegistryReadLocker lock;
    return m_next;
}

bool VNFormat::isCompatible(VNFormat* other) const
{
    if (!other)
        return true;
    // A neutral type fits both of two formats that don't fit each other, so compatibility can't be
    // passed along a chain of formats.
    return m_type == VT_NEUTRAL || other->m_type == VT_NEUTRAL || m_type == other->m_type;
}

bool VNFormat::isValid(double x) const
{
    return !std::isnan(x);
}

bool VNFormat::Link(VNFormat* other)
{
    if (!other || other->m_type != m_type)
        return false;
    RegistryWriteLocker lock;
    if (isLinked(other))
        return true;
    // The end of this family is joined to the front of the other one, wherever in their chains the
    // two formats stand. With A-B and C-D, A->Link(D) gives A-B-C-D.
    VNFormat* last = this;
    while (last->m_next)
        last = last->m_next;
    VNFormat* first = other;
    while (first->m_previous)
        first = first->m_previous;
    // A copy points into a family that does not point back to it: joining it
    // with that same family would close the chain into a ring.
    for (const VNFormat* f = first; f; f = f->m_next) {
        if (f == last)
            return false;
    }
    last->m_next = first;
    first->m_previous = last;
    return true;
}

bool VNFormat::isLinked(VNFormat* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    RegistryReadLocker lock;
    // Walks from this side alone. A copy reaches the family of its original, but the family
    // doesn't reach the copy, so swapping the two can change the answer.
    for (const VNFormat* f = m_next; f; f = f->m_next) {
        if (f == other)
            return true;
    }
    for (const VNFormat* f = m_previous; f; f = f->m_previous) {
        if (f == other)
            return true;
    }
    return false;
}

VNFormat* VNFormat::getScaledFormat(double, double) const
{
    // Getting the same format back tells toString that there is no other unit to switch to, and it
    // prints with the format's own scale.
    return const_cast<VNFormat*>(this);
}

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------
void VNFormat::addColor(double threshold, QColor color)
{
    if (std::isnan(threshold)) // a NaN key would break the ordered palette
        return;
    RegistryWriteLocker lock;
    if (!m_colors) {
        // One flag covers both maps. Making a colour map next to borrowed images would mark those
        // images as owned too, and the destructor would delete a map that belongs to another
        // format.
        if (m_images && !m_ownsPalette)
            return;
        m_colors = new QMap<double, QColor>();
        m_ownsPalette = true;
    }
    // The first colour given for a threshold stays. If the map is borrowed, the new colour shows
    // in the other formats that share it.
    if (!m_colors->contains(threshold))
        m_colors->insert(threshold, color);
}

QColor VNFormat::getColor(double x, QColor* fallback) const
{
    {
        RegistryReadLocker lock;
        if (m_colors && !m_colors->isEmpty()) {
            // upperBound finds the first threshold above x, and the step back gives the last one
            // at or below it. With 0 red and 10 blue, 5 is red, 10 is blue and -1 gets the
            // fallback. NaN starts from the end and so takes the colour of the highest threshold.
            auto it = std::isnan(x) ? m_colors->cend() : m_colors->upperBound(x);
            if (it != m_colors->cbegin()) {
                --it;
                if (it.value().isValid())
                    return it.value();
            }
        }
    }
    return fallback ? *fallback : QColor(Qt::black);
}

void VNFormat::addImage(double threshold, QPixmap* image)
{
    if (std::isnan(threshold))
        return;
    RegistryWriteLocker lock;
    if (!m_images) {
        // The same rule as in addColor: with borrowed colours, a new image map would claim
        // ownership of both.
        if (m_colors && !m_ownsPalette)
            return;
        m_images = new QMap<double, QPixmap*>();
        m_ownsPalette = true;
    }
    if (!m_images->contains(threshold))
        m_images->insert(threshold, image);
}

QPixmap* VNFormat::getImage(double x) const
{
    RegistryReadLocker lock;
    if (!m_images || m_images->isEmpty())
        return nullptr;
    auto it = std::isnan(x) ? m_images->cend() : m_images->upperBound(x);
    // A value below the lowest threshold has no image. The pointer returned further down stays in
    // the palette, so the caller must not delete it.
    if (it == m_images->cbegin())
        return nullptr;
    --it;
    return it.value();
}

void VNFormat::addVisuals(double threshold, const QString& visuals)
{
    // One text can carry both kinds: "red|stop.png" sets a colour and an image for the same
    // threshold.
    const QStringList parts = visuals.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // The colour test comes first, so an image file named like a colour isn't loaded.
        if (QColor::isValidColorName(part)) {
            addColor(threshold, QColor(part));
            continue;
        }
        const QString path = STYLES_DIR + QLatin1Char('/') + part;
        if (!QFile::exists(path))
            continue;
        // A QPixmap needs a running QGuiApplication, so definitions that name images have to be
        // read after it has been created. A file that can't be decoded gives a null pixmap and is
        // dropped without a message.
        auto* image = new QPixmap(path);
        if (image->isNull()) {
            delete image;
            continue;
        }
        addImage(threshold, image);
    }
}

void VNFormat::changePalette(QMap<double, QColor>* colors, QMap<double, QPixmap*>* images)
{
    RegistryWriteLocker lock;
    if (m_ownsPalette) {
        // A map passed back in is kept, since the same pointer is stored again below and would
        // otherwise point to freed memory.
        if (m_colors != colors)
            delete m_colors;
        if (m_images != images)
            delete m_images;
    }
    m_colors = colors;
    m_images = images;
    m_ownsPalette = false;
}

void VNFormat::changePalette(VNFormat* other)
{
    // Taking its own palette would merely clear the ownership flag, and the destructor would then
    // leave the maps undeleted.
    if (other == this)
        return;
    RegistryWriteLocker lock;
    if (other)
        changePalette(other->m_colors, other->m_images);
    else
        changePalette(nullptr, nullptr);
}

QString VNFormat::getDescription(bool full) const
{
    if (!full) {
        if (m_derived)
            return objectName() + QLatin1Char('[') + m_spec + QLatin1Char(']');
        return objectName();
    }
    // Scale 2, offset 5 and spec "#f1" give a text like "Speed(v*2+5)<m/s>=#f1". A scale of 1 and
    // an offset of 0 are left out.
    QString text = objectName() + QLatin1Char('(') + getTypeAbbr();
    if (m_scale != 1)
        text += QLatin1Char('*') + QString::number(m_scale, 'g', 6);
    if (m_offset != 0)
        text += QLatin1Char('+') + QString::number(m_offset, 'g', 6);
    text += QStringLiteral(")<") + m_abbr + QStringLiteral(">=") + m_spec;
    return text;
}

// ---------------------------------------------------------------------------
// Number text and precision
// ---------------------------------------------------------------------------
void VNFormat::setFormat(QString spec, FormatType_t formatType)
{
    m_formatType = formatType;
    // A spec given in its brackets ("[#f3]") loses them; a lone "[" is the
    // spec's own (cutting it and the last letter changed the spec each time
    // it was read back).
    if (spec.size() >= 2 && spec.startsWith(QLatin1Char('[')) && spec.endsWith(QLatin1Char(']')))
        spec = spec.mid(1, spec.size() - 2);
    m_spec = spec;
    // An empty spec changes the type and clears the stored spec, but conversion and precision stay
    // as they were.
    if (spec.isEmpty())
        return;

    // The letters may stand anywhere after the "#": "#f3u" means fixed notation, three decimals
    // and the unit shown. If several conversion letters occur, the first in the order f, e, d, g
    // wins; with none, the earlier conversion stays.
    if (spec.startsWith(QLatin1Char('#'))) {
        m_formatType = FT_NUMBER;
        if (spec.contains(QLatin1Char('f')))
            m_conversion = 'f';
        else if (spec.contains(QLatin1Char('e')))
            m_conversion = 'e';
        else if (spec.contains(QLatin1Char('d')))
            m_conversion = 'd';
        else if (spec.contains(QLatin1Char('g')))
            m_conversion = 'g';
        if (spec.contains(QLatin1Char('s')))
            m_formatType = FT_SCALED;
        m_showUnits = spec.contains(QLatin1Char('u'));
        static const QRegularExpression digits(QStringLiteral("\\d+"));
        // The first run of digits is the precision, capped at MaxPrecision. Without digits "g"
        // gets 3 and the other conversions keep the minimum they had.
        const QRegularExpressionMatch m = digits.match(spec);
        if (m.hasMatch())
            m_minPrecision = std::min(m.captured(0).toInt(nullptr, 10), MaxPrecision);
        else if (m_conversion == 'g')
            m_minPrecision = 3;
        m_precision = m_minPrecision;
    } else {
        // For a date pattern the precision is simply the length of the pattern, so "hh:mm" gives
        // 5.
        m_minPrecision = m_precision = int(spec.size());
    }

    const QString name = objectName();
    const int p = name.indexOf(QLatin1Char('['));
    // A name with brackets follows its spec: "Temp[#f2]" given "#f3" becomes "Temp[#f3]". The key
    // in the derived requests keeps the old text, which is why s_requestNames has to remember it
    // for unregisterFormat.
    if (p > 0) {
        RegistryWriteLocker lock;
        setObjectName(name.left(p) + QLatin1Char('[') + spec + QLatin1Char(']'));
    }
}

bool VNFormat::setPrecision(int p)
{
    // The precision of the spec is the lower bound: after "#f2", asking for 0 still gives 2.
    m_precision = std::min(std::max(p, m_minPrecision), MaxPrecision);
    return true;
}

int VNFormat::findPrecisionOffset(VNFormat* other) const
{
    return other ? m_exponent - other->m_exponent : 0;
}

void VNFormat::rescale(VNFormat* other)
{
    if (!other)
        return;
    // Must be taken before the exponent is overwritten below. Going from exponent 0 to -3 gives a
    // shift of 3, so a precision of 1 becomes 4 and the smaller numbers keep their digits.
    const int shift = m_exponent - other->m_exponent;
    m_precision += shift;
    m_minPrecision += shift;
    // Digits can't be carried between a date and a number, so the other format's spec is taken
    // over, and setFormat sets the precision anew from it unless it is empty.
    if (m_formatType == FT_DATE_TIME || other->m_formatType == FT_DATE_TIME)
        setFormat(other->m_spec, other->m_formatType);
    m_asciiAbbr = other->m_asciiAbbr;
    m_abbr = other->m_abbr;
    m_type = other->m_type;
    m_scale = other->m_scale;
    m_offset = other->m_offset;
    m_exponent = other->m_exponent;
}

double VNFormat::getResolution(double x) const
{
    // Half a unit of the last place shown: fixed notation with 2 decimals gives 0.005. The other
    // conversions show digits relative to the size of the value, so there the result is multiplied
    // by x, and outside "e" it is held to at most 1.
    double r = 0.5;
    for (int i = 0; i < m_precision; ++i)
        r *= 0.1;
    switch (m_conversion) {
    case 'f':
        return r;
    case 'e':
        return r * x;
    default: {
        const double res = r * x;
        return res > 1 ? 1 : res;
    }
    }
}

namespace {

// Whether a date-time pattern has a year field ("y" outside quoted text).
bool hasYearField(const QString& pattern)
{
    bool quoted = false;
    for (const QChar c : pattern) {
        // A doubled quote, which stands for a quote sign in Qt patterns, flips the state twice and
        // so leaves it unchanged.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('y'))
            return true;
    }
    return false;
}

} // namespace

QString VNFormat::printNumber(double x, char conversion, int digits) const
{
    // As in QString::number, digits means decimals for 'f' and 'e' but significant digits for 'g'.
    return QString::number(x, conversion, std::max(0, digits));
}

QString VNFormat::toStringWithMinLength(double x, int decimals, int maxDigits)
{
    const int d = std::max(0, decimals);
    QString text = QString::number(x, 'f', d);
    // Counts the digits without the point and the sign, then takes decimals away until maxDigits
    // fits. 1234.5678 with 4 decimals has 8 digits; a limit of 6 leaves 6 - (8 - 4) = 2 decimals,
    // "1234.57". Digits before the point are not cut.
    int count = int(text.size()) - 1;
    if (text.contains(QLatin1Char('-')))
        --count;
    if (count > maxDigits)
        text = QString::number(x, 'f', std::max(0, maxDigits - (count - d)));
    return text;
}

QString VNFormat::toString(double x, bool full) const
{
    char c;
    int p;
    if (full) {
        c = 'g';
        p = 8;
    } else {
        c = m_conversion;
        p = std::max(0, m_precision);
    }

    if (m_formatType == FT_SCALED) {
        // If the scaled format is this one, the code falls through to the plain number output
        // below.
        const VNFormat* u = getScaledFormat(x, x);
        if (u && u != this) {
            const double y = x * u->m_scale + u->m_offset;
            QString text;
            if (c == 'd') {
                text = toStringWithMinLength(y, p - 1, 6);
            } else {
                int n = p;
                // The decimals move with the exponent so that the last place keeps its weight in
                // the new unit. Precision 1 going from exponent 0 to -6 would ask for 7 decimals,
                // and the cap of three extra leaves 4.
                if (c == 'f')
                    n = std::max(0, m_precision + m_exponent - u->m_exponent);
                n = std::min(n, m_precision + 3);
                text = printNumber(y, c, n);
            }
            // A scaled value carries its unit whether or not the spec has "u", because the reader
            // couldn't tell otherwise which unit was picked.
            return text + u->m_abbr;
        }
    } else if (m_formatType == FT_DATE_TIME) {
        // Whole seconds only; a value that is no time prints as a number.
        const double seconds = std::trunc(x / 1000);
        // The bound keeps the cast to a 64-bit integer in range, since converting a larger double
        // would be undefined. NaN and the infinities are caught by the first test.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15)
            return QString::number(x);
        return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(m_spec);
    }

    const double y = x * m_scale + m_offset;
    QString text;
    if (c != 'd') {
        text = printNumber(y, c, p);
    } else {
        // P is 10 to the power of p. With p = 3, values under 1000 get two decimals (12.3 prints
        // as "12.30"), values up to 1000000 are rounded to whole numbers (45678.9 as "45679"), and
        // larger ones use three significant digits (2500000 as "2.5e+06").
        double P = 1;
        for (int i = 0; i < p; ++i)
            P *= 10;
        if (std::fabs(y) < P)
            text = toStringWithMinLength(y, p - 1, 6);
        else if (y > P * P)
            text = printNumber(y, 'g', p);
        else
            text = printNumber(y, 'f', 0);
    }
    if (m_showUnits)
        text += m_abbr;
    return text;
}

double VNFormat::toNumber(const QString& text) const
{
    if (m_formatType == FT_DATE_TIME) {
        // What a value that is no time prints as ("nan", "inf") is no date,
        // although a pattern's time-zone field takes any word as a zone.
        bool number = false;
        const double plain = text.toDouble(&number);
        if (number && !std::isfinite(plain))
            return VNNaN;
        // A pattern without a year reads its date in 1970, as toString
        // prints it: the time "01:02" is 1 h 2 min, not a time in 1900 (the
        // year the date-time class takes when the text has none). The year
        // goes in before the text is read, not after: a weekday picks its
        // day in the year read ("Sun" is 4 January 1970), and moving a day of
        // 1900 to 1970 changed it ("Sun" printed back as "Wed").
        const QDateTime dt = hasYearField(m_spec)
                                 ? QDateTime::fromString(text, m_spec)
                                 : QDateTime::fromString(QStringLiteral("1970 ") + text,
                                                         QStringLiteral("yyyy ") + m_spec);
        if (!dt.isValid())
            return VNNaN;
        // Values are in milliseconds, and toString divides by 1000 again.
        return double(dt.toSecsSinceEpoch()) * 1000;
    }
    // The two functions call each other: getUnscaledValue sends lists and date formats to
    // toNumber. A class that reports itself as a list therefore needs a toNumber of its own, or
    // the calls would not end.
    return getUnscaledValue(text, const_cast<VNFormat*>(this));
}

double VNFormat::getUnscaledValue(const QString& text, VNFormat* format)
{
    if (text.isEmpty())
        return VNNaN;
    if (format && (format->isList() || format->m_formatType == FT_DATE_TIME))
        return format->toNumber(text);

    // An optional "~", "#" or "=", the number, then the unit: everything up
    // to a blank, line end or backspace.
    static const QRegularExpression numberWithUnit(QStringLiteral("^([~#=]?)") + NUMBER_PATTERN +
                                                   QStringLiteral("([^ \\t\\r\\n\\x08]*)"));
    const QRegularExpressionMatch m = numberWithUnit.match(text);
    bool refused = false;
    if (!m.hasMatch()) {
        // "List.item"
        const int dot = text.indexOf(QLatin1Char('.'));
        const QString listName = dot < 0 ? text : text.left(dot);
        VNFormat* list = findFormat(listName, nullptr, DerivedPolicy::CreateBounded, &refused);
        if (!list || !list->isList())
            return VNNaN;
        return list->toNumber(dot < 0 ? QString() : text.mid(dot + 1));
    }

    // The number is group 2 and the unit group 4, so NUMBER_PATTERN has to bring exactly two
    // groups of its own.
    const QString numberText = m.captured(2);
    double number;
    if (numberText == QLatin1String("inf")) {
        number = VNInfinity;
    } else if (numberText == QLatin1String("-inf")) {
        number = -VNInfinity;
    } else {
        bool ok = false;
        number = numberText.toDouble(&ok);
        if (!ok)
            return VNNaN;
    }

    const QString unitText = m.captured(4);
    if (unitText.isEmpty()) {
        if (!format)
            return number;
        // Undoes what toString does: with scale 2 and offset 5, "25" gives (25 - 5) / 2 = 10, and
        // 10 prints as 25 again.
        return (number - format->m_offset) / format->m_scale;
    }
    // A unit in the text overrides the scale of the format passed in. The abbreviation is tried
    // first within that format's type; after that findFormat accepts an abbreviation, a full name
    // or a name with a spec, of whatever type.
    VNFormat* unit = getAbbreviatedFormat(unitText, format ? format->getType() : QString());
    if (!unit)
        unit = findFormat(unitText, nullptr, DerivedPolicy::CreateBounded, &refused);
    if (!unit)
        return VNNaN;
    return (number - unit->m_offset) / unit->m_scale;
}

// ---------------------------------------------------------------------------
// Format definition line:
// [+]NAME@TYPE[(TYPE[|ANY][[SPEC]][{MIN,MAX}][*SCALE][+OFFSET])][=ABBR[{ITEM,...}]]
// ---------------------------------------------------------------------------
VNFormat* VNFormat::getInstance(const QString& line)
{
    static const QRegularExpression nameDecoder(ms_nameDecoder);
    static const QRegularExpression formatDecoder(ms_formatDecoder);
    static const QRegularExpression limitsDecoder(ms_limitsDecoder);
    static const QRegularExpression scalingDecoder(ms_scalingDecoder);
    static const QRegularExpression listDecoder(ms_listDecoder);
    static const QRegularExpression itemSeparator(QStringLiteral("\\s*>?,\\s*"));

    // One line is one registry change: hold the lock throughout.
    RegistryWriteLocker lock;

    QRegularExpressionMatch m = nameDecoder.match(line);
    if (!m.hasMatch())
        return nullptr;
    const QString name = m.captured(2);
    const QString typeName = m.captured(4);
    // From here the line is used up from left to right: each optional part is matched against the
    // rest, and pos moves on by the length it took.
    qsizetype pos = m.capturedEnd(0);

    // Only a line with "@TYPE" defines a format; a column or condition named
    // like a unit ("+T<0>(Kelvin)=x") is none, even though its name exists.
    const VariableTypes_t type = getVariableType(typeName);
    if (type <= 0)
        return nullptr;
    // The first definition of a name stands, and the rest of a repeated line isn't read.
    if (VNFormat* existing = getFormat(name, nullptr))
        return existing;

    QString spec;
    int minExponent = 0;
    int maxExponent = 0;
    double scale = 1;
    double offset = 0;
    m = formatDecoder.match(line.mid(pos));
    if (m.hasMatch()) {
        // The type has to be repeated inside the parentheses exactly as after the "@".
        if (m.captured(1) != typeName)
            return nullptr;
        spec = m.captured(5);
        pos += m.capturedEnd(0);

        m = limitsDecoder.match(line.mid(pos));
        if (m.hasMatch()) {
            // A limit that isn't a number reads as 0. Without limits both stay 0 and no family is
            // made.
            minExponent = m.captured(1).toInt(nullptr, 10);
            maxExponent = m.captured(2).toInt(nullptr, 10);
            pos += m.capturedEnd(0);
        }

        m = scalingDecoder.match(line.mid(pos));
        if (m.hasMatch()) {
            // The pattern matches even an empty text, so it is the number conversion that decides:
            // a part that doesn't convert leaves the scale at 1 or the offset at 0.
            bool ok = false;
            const double s = m.captured(2).toDouble(&ok);
            if (ok)
                scale = s;
            const double o = m.captured(4).toDouble(&ok);
            if (ok)
                offset = o;
            pos += m.capturedEnd(0);
        }

        // Text the decoders couldn't use up shows here, as pos then doesn't stand on the closing
        // parenthesis, and the line is refused before anything has been created.
        if (pos >= line.size() || line.at(pos) != QLatin1Char(')'))
            return nullptr;
        ++pos;
    }
    // A unit's exponent and its family are worked out from a positive scale.
    if (!std::isfinite(scale) || scale <= 0)
        return nullptr;

    QString abbr;
    QStringList items;
    bool hasItems = false;
    m = listDecoder.match(line, pos);
    if (m.hasMatch()) {
        abbr = m.captured(1);
        // The separator takes the ">" before a comma with it, and the last item loses its own
        // below: "0<red>, 5<blue>" gives "0<red" and "5<blue". Empty parts are kept because an
        // item's position counts in a list, and they also ensure that first and last exist.
        items = m.captured(3).split(itemSeparator, Qt::KeepEmptyParts);
        if (items.last().endsWith(QLatin1Char('>')))
            items.last().chop(1);
        hasItems = true;
    }

    bool isUnit = !hasItems;
    if (hasItems) {
        // The first item decides for the whole line. A number before "<", as in "0<red", makes a
        // unit whose items are thresholds; a word, as in "On<green", makes a list.
        const QString& first = items.first();
        const int lt = first.indexOf(QLatin1Char('<'));
        bool ok = false;
        (lt < 0 ? first : first.left(lt)).toDouble(&ok);
        isUnit = ok;
    }

    if (!isUnit) {
        // The item lists of script lists live as long as the program.
        auto* texts = new QStringList();
        QStringList visuals;
        // Also decided by the first item alone: if it has no "<", later items keep theirs as part
        // of their text.
        const bool withVisuals = items.first().contains(QLatin1Char('<'));
        for (const QString& item : std::as_const(items)) {
            const int lt = item.indexOf(QLatin1Char('<'));
            if (withVisuals && lt > 0) {
                texts->append(item.left(lt));
                visuals.append(item.mid(lt + 1));
            } else {
                texts->append(item);
                // An empty entry keeps both lists in step, so that one index serves both.
                visuals.append(QString());
            }
        }
        auto* list = new VNList(nullptr, type, name, abbr, texts, nullptr);
        if (withVisuals) {
            for (int i = 0; i < visuals.size(); ++i) {
                // The threshold is the item's index. An item without visuals adds none, so a
                // palette lookup for it lands on the nearest earlier item that has one.
                if (!visuals.at(i).isEmpty())
                    list->addVisuals(i, visuals.at(i));
            }
        }
        return list;
    }

    auto* unit = new VNUnits(nullptr, type, name, abbr, scale, offset, FT_NUMBER);
    // The date type applies to a pattern without "#"; for a "#" spec setFormat switches back to a
    // number type.
    if (!spec.isEmpty())
        unit->setFormat(spec, FT_DATE_TIME);
    for (const QString& item : std::as_const(items)) {
        const int lt = item.indexOf(QLatin1Char('<'));
        if (lt < 0)
            continue;
        bool ok = false;
        double threshold = item.left(lt).toDouble(&ok);
        // An unreadable threshold counts as 0, and since the first colour of a threshold stays, it
        // can't replace one already set for 0.
        if (!ok)
            threshold = 0;
        unit->addVisuals(threshold, item.mid(lt + 1));
    }

    if (minExponent < maxExponent) {
        // Only exponents of the prefix table (and 0, the unit itself) make
        // members, so the walk is limited to the table's span.
        int lowest = 0;
        int highest = 0;
        ScaleParameters::getExponentRange(&lowest, &highest);
        const int from = std::max(minExponent, lowest);
        const int to = std::min(maxExponent, highest);
        VNFormat* last = nullptr;
        for (int e = from; e <= to; ++e) {
            VNUnits* member = nullptr;
            // Exponent 0 stands for the unit made above, so it takes its place in the walk without
            // being created twice.
            if (e == 0) {
                member = unit;
            } else if (const ScaleParameters* prefix = ScaleParameters::getScale(e)) {
                // The prefix goes before both name and abbreviation, and its factor multiplies the
                // scale, while the offset is the same for the whole family.
                member = VNUnits::addUnits(type, prefix->m_name + name, prefix->m_abbr + abbr,
                                           prefix->m_factor * scale, offset);
            }
            if (member && member->Link(last))
                last = member;
        }
    }
    // The caller gets the unprefixed unit.
    return unit;
}

} // namespace VNModel
