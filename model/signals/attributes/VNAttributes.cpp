#include "VNAttributes.h"

#include "VNAbstractSignal.h"
#include "VNAttribute.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNFormat.h"
#include "VNHeadScanner.h"
#include "VNSignalHal.h"
#include "VNUTFCodec.h"

#include <QFile>
#include <QRecursiveMutex>
#include <QSettings>

#include <limits>

namespace VNModel {

QMap<QString, VNAttributes*> VNAttributes::ms_attributes;

namespace {
// Attribute sets are made and looked up from any thread (devices and script
// loads of unit threads): the registry has a lock of its own.
QRecursiveMutex& setRegistryMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}
} // namespace

namespace {

const char* const kSourcePath = "model/signals/src/VNAttributes";

// A name or head never spans lines in the file.
QString singleLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

// ---- Construction and identity -------------------------------------------------------

VNAttributes::VNAttributes(VNSignalHal* hal, const QString& name, bool useSettings)
    : VNScript(nullptr, QString(), false), m_setHal(hal)
{
    if (useSettings)
        m_settings = new QSettings(QStringLiteral("VN"), QStringLiteral("Calvane"), this);
    setObjectName(name);
}

VNAttributes::VNAttributes(const VNAttributes& other)
    : VNScript(nullptr, QString(), false), m_setHal(other.m_setHal)
{
    setObjectName(other.objectName());
    for (const QPointer<VNValue>& member : other.m_members) {
        if (member)
            add(member->getDescription(), member->getHalFormat(), true);
    }
}

VNAttributes::~VNAttributes()
{
    unregisterSet();
    if (m_settings) {
        if (m_inGroup)
            m_settings->endGroup();
        delete m_settings;
        m_settings = nullptr;
    }
}

void VNAttributes::registerSet(const QString& name)
{
    QMutexLocker lock(&setRegistryMutex());
    ms_attributes.insert(name, this);
}

void VNAttributes::unregisterSet()
{
    QMutexLocker lock(&setRegistryMutex());
    for (auto it = ms_attributes.begin(); it != ms_attributes.end();) {
        if (it.value() == this)
            it = ms_attributes.erase(it);
        else
            ++it;
    }
}

void VNAttributes::setObjectName(const QString& name)
{
    if (m_settings && m_inGroup)
        m_settings->endGroup();
    VNCollection::setObjectName(name);
    {
        QMutexLocker lock(&setRegistryMutex());
        unregisterSet();
        registerSet(name);
    }
    if (m_settings) {
        m_settings->beginGroup(name);
        m_inGroup = true;
    }
}

VNAttributes* VNAttributes::getSet(const QString& name)
{
    QMutexLocker lock(&setRegistryMutex());
    return ms_attributes.value(name, nullptr);
}

// ---- Members -------------------------------------------------------------------------------

VNValue* VNAttributes::add(const QString& definition, VNFormat* halFormat, bool full)
{
    if (definition.isEmpty())
        return nullptr;
    const VNHeadScanner head(definition);
    const VNHeadToken m = head.lineName(0);
    const bool isSignal = m.capturedView(1) == QLatin1String("~");
    const QString name = m.captured(2);
    // A name that starts like a comment, description or name line of an
    // attribute file would be written but never read back.
    const QString bare = name.trimmed();
    if (!bare.isEmpty() && QStringLiteral("#'!").contains(bare.at(0))) {
        VN_WARNING("[%s:%s] Refused member name %s", kSourcePath, "add", VN_CSTR(bare));
        return nullptr;
    }

    // The member is looked up under the text before the head and also under
    // the name its definition gives it (trimmed, without a prefix
    // character), so that reading the same line again re-defines the member
    // instead of making a second one.
    VNValue* existing = getAttribute(name);
    if (!existing && !isSignal)
        existing = getAttribute(head.name(0).captured(2).trimmed());
    if (existing) {
        if (halFormat)
            existing->setHalFormat(halFormat);
        existing->loadData(definition, full);
        return existing;
    }

    VNValue* member = nullptr;
    if (isSignal) {
        VNAbstractSignal* signal = VNAbstractSignal::getSignal(name.trimmed());
        if (!signal) {
            signal = new VNAbstractSignal(this, name.trimmed(), definition, nullptr);
            if (m_setHal)
                signal->setHal(m_setHal.data());
            if (m_updateDepth > 0)
                signal->setWriteEnable(false);
        }
        member = signal;
    } else {
        member = new VNAttribute(this, definition, m_setHal.data(), halFormat, m_updateDepth > 0);
    }
    m_members.insert(member->objectName(), member);
    m_modified = true;
    return member;
}

void VNAttributes::add(VNValue* value)
{
    if (value)
        m_members.insert(value->objectName(), value);
}

void VNAttributes::remove(const QString& name)
{
    m_members.remove(name);
    emit onRebuild();
}

void VNAttributes::clear()
{
    const QStringList names = m_members.keys();
    for (const QString& name : names)
        remove(name);
}

VNValue* VNAttributes::getAttribute(const QString& name) const
{
    return m_members.value(name).data();
}

QList<VNValue*> VNAttributes::members() const
{
    QList<VNValue*> list;
    for (const QPointer<VNValue>& member : m_members) {
        if (member)
            list.append(member.data());
    }
    return list;
}

QStringList VNAttributes::getAttributeList(int first, int last) const
{
    QStringList names;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        if (!it.value())
            continue;
        const int level = it.value()->getListLevel();
        if (first == -1 || (level > first && level < last))
            names.append(it.key());
    }
    return names;
}

// ---- Values ------------------------------------------------------------------------------

void VNAttributes::mirror(const QString& name, const QString& text)
{
    if (m_settings)
        m_settings->setValue(name, text);
}

int VNAttributes::insert(const QString& name, const QString& text)
{
    int code = 1;
    if (VNValue* member = getAttribute(name)) {
        code = member->setData(text, 1);
        if (code > 0)
            m_modified = true;
    } else {
        add(name + QLatin1Char('=') + text, nullptr, true);
        m_modified = true;
    }
    mirror(name, text);
    return code;
}

int VNAttributes::update(const QString& name, const QString& text)
{
    int code = 1;
    if (VNValue* member = getAttribute(name)) {
        code = member->refreshData(text);
        if (code > 0)
            m_modified = true;
    } else {
        add(name + QLatin1Char('=') + text, nullptr, true);
        m_modified = true;
    }
    mirror(name, text);
    return code;
}

int VNAttributes::insertValue(const QString& name, double x)
{
    VNValue* member = getAttribute(name);
    if (!member)
        return -1;
    const int code = member->setValue(x, 1);
    if (code > 0)
        m_modified = true;
    mirror(name, member->toString(nullptr));
    return code;
}

int VNAttributes::updateValue(const QString& name, double x)
{
    VNValue* member = getAttribute(name);
    if (!member)
        return -1;
    const int code = member->refreshValue(x);
    if (code > 0)
        m_modified = true;
    mirror(name, member->toString(nullptr));
    return code;
}

QString VNAttributes::value(const QString& name, const QString& deflt) const
{
    VNValue* member = getAttribute(name);
    return member ? member->getData(false) : deflt;
}

double VNAttributes::floatValue(const QString& name, bool pull, double deflt) const
{
    VNValue* member = getAttribute(name);
    if (!member)
        return deflt;
    return pull ? member->pullValue() : member->getValue();
}

VNRange VNAttributes::range(const QString& name, bool display) const
{
    VNValue* member = getAttribute(name);
    if (!member)
        return VNRange(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    double lo = member->getMinimum();
    double hi = member->getMaximum();
    if (display) {
        if (const VNFormat* format = member->getFormat()) {
            lo = lo * format->getScale() + format->getOffset();
            hi = hi * format->getScale() + format->getOffset();
        }
    }
    return VNRange(lo, hi);
}

void VNAttributes::setRange(const QString& name, double min, double max)
{
    if (VNValue* member = getAttribute(name)) {
        member->setRange(min, max);
        m_modified = true;
    }
}

void VNAttributes::installConverter(const QString& name, VNFormat* format)
{
    if (VNValue* member = getAttribute(name))
        member->setHalFormat(format);
}

QStringList VNAttributes::getOptionsList(const QString& name, bool valid, VNFormat* format) const
{
    VNValue* member = getAttribute(name);
    return member ? member->getOptionsList(valid, format) : QStringList();
}

void VNAttributes::refresh(const QString& name)
{
    if (VNValue* member = getAttribute(name))
        member->refresh();
}

bool VNAttributes::verifyAttribute(const QString& name)
{
    auto* attribute = qobject_cast<VNAttribute*>(getAttribute(name));
    return attribute && attribute->verifyData(false);
}

bool VNAttributes::connectAttribute(const QString& name, const QObject* receiver, const char* slot, bool direct)
{
    VNValue* member = getAttribute(name);
    return member && member->connectData(receiver, slot, direct);
}

bool VNAttributes::connectAttributeValue(const QString& name, const QObject* receiver, const char* slot,
                                         bool direct)
{
    VNValue* member = getAttribute(name);
    return member && member->connectValue(receiver, slot, direct);
}

bool VNAttributes::connectAttributeVerify(const QString& name, const QObject* receiver, const char* slot,
                                          bool direct)
{
    auto* attribute = qobject_cast<VNAttribute*>(getAttribute(name));
    return attribute && attribute->connectVerify(receiver, slot, direct);
}

// ---- Files -----------------------------------------------------------------------------------

QString VNAttributes::escapeValue(const QString& text)
{
    // Besides the backslash and line ends: "__" (which reading replaces by
    // the set's name) is written with its second "_" escaped, and a blank at
    // the very end (which reading trims) is escaped too.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool last = i + 1 == text.size();
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('_') && out.endsWith(QLatin1Char('_')))
            out += QLatin1String("\\_");
        else if (last && c == QLatin1Char(' '))
            out += QLatin1String("\\s");
        else if (last && c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

QString VNAttributes::unescapeValue(const QString& text)
{
    // Only the escapes the writer makes are decoded; any other backslash
    // stays as it is.
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const char n = text.at(i + 1).toLatin1();
            const char decoded = n == '\\' ? '\\'
                                 : n == 'n' ? '\n'
                                 : n == 'r' ? '\r'
                                 : n == '_' ? '_'
                                 : n == 's' ? ' '
                                 : n == 't' ? '\t'
                                            : 0;
            if (decoded) {
                out += QLatin1Char(decoded);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString VNAttributes::decodeLine(const QString& line)
{
    if (line.startsWith(QLatin1Char('~')) || !line.contains(QLatin1Char('\\')))
        return line;
    // The value starts after the "=" that follows the name, head and HAL part.
    const int start = VNAttribute::getScriptType(line, 0, nullptr);
    if (start <= 0 || start > line.size() || line.at(start - 1) != QLatin1Char('='))
        return line;
    return line.left(start) + unescapeValue(line.mid(start));
}

QString VNAttributes::fileLine(VNValue* member, bool full) const
{
    const QString value = member->toString(nullptr);
    if (!full)
        return singleLine(member->objectName()) + QLatin1Char('=') + escapeValue(value);
    const QString description = member->getDescription();
    if (description.endsWith(QLatin1Char('=') + value))
        return singleLine(description.left(description.size() - value.size())) + escapeValue(value);
    return singleLine(description);
}

void VNAttributes::readNameMember(const QString& line)
{
    const QStringList pieces = line.split(QLatin1Char('!'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return;
    // "__" in a definition line stands for the set's name: a name holding it
    // would put itself into the member names again at every reading of the
    // file it is saved to, and the file would grow with each save. A name
    // that begins or ends with "_" makes a new "__" beside an "_" of the line
    // ("___x" read into the set "_" gives "__x", saved so and read as "_x"):
    // the members would be renamed at each save and reading.
    const QString& name = pieces.first();
    if (name.contains(QLatin1String("__")) || name.startsWith(QLatin1Char('_')) ||
        name.endsWith(QLatin1Char('_'))) {
        VN_WARNING("[%s:%s] Refused set name %s (\"__\" stands for the name): kept %s", kSourcePath,
                   "readNameMember", VN_CSTR(name), VN_CSTR(objectName()));
        return;
    }
    setObjectName(name);
}

QString VNAttributes::nameMemberLine() const
{
    return QLatin1Char('!') + singleLine(objectName()) + QLatin1String("!\n");
}

bool VNAttributes::saveToFile(const QString& path, bool full)
{
    if (path.isEmpty())
        return false;
    if (QFile::exists(path)) {
        const QString backup = path + QLatin1String(".old");
        QFile::remove(backup);
        QFile::copy(path, backup);
    }

    QString text = nameMemberLine();
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
        VNValue* member = it.value().data();
        if (!member || member->hasPrefix())
            continue;
        text += fileLine(member, full) + QLatin1Char('\n');
    }

    // The new file is written beside the old one and only then renamed over
    // it: a failed write leaves the old file intact.
    if (!replaceFileContent(path, VNUTFCodec::toBytes(text))) {
        VN_WARNING("[%s:%s] Failed to write %s", kSourcePath, "saveToFile", VN_CSTR(path));
        return false;
    }
    m_modified = false;
    return true;
}

namespace {

// The dynamic properties that hold the count of values the last load of a
// file refused, and their names.
const char* const LoadRefusalsProperty = "loadRefusals";
const char* const LoadRefusedNamesProperty = "loadRefusedNames";

// A plain "name=value" line of a file for an attribute that set holds: the
// value is set, a refusal logged (file, line, value kept) and counted. Null
// for any other line, which the caller adds as a definition.
VNValue* loadValue(VNAttributes& set, const QString& line, const QString& path, int& refusals, QStringList& refused)
{
    const VNHeadToken m = VNHeadScanner(line).plainName(0);
    if (!m.hasMatch())
        return nullptr;
    auto* attribute = qobject_cast<VNAttribute*>(set.getAttribute(m.captured(1)));
    if (!attribute)
        return nullptr;
    const QString text = line.mid(m.capturedLength(0));
    // A number stored without a unit is in the units it was written in.
    if (attribute->setData(attribute->storedText(text), 1) < 0) {
        // The file keeps the text; the value in force is the one reported.
        ++refusals;
        refused << m.captured(1);
        VN_WARNING("%s: %s=%s refused, %s=%s in use", VN_CSTR(path), VN_CSTR(m.captured(1)), VN_CSTR(text),
                   VN_CSTR(m.captured(1)), VN_CSTR(attribute->getData(false)));
    }
    return attribute;
}

} // namespace

bool VNAttributes::loadFromFile(const QString& path, bool full)
{
    m_active = true;
    int refusals = 0;
    QStringList refused;
    if (!m_filters.contains(QLatin1String("attributes")))
        m_filters.append(QStringLiteral("attributes"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_modified = false;
        return false;
    }

    // Decoded whole, as a stream reads it, then cut at the line ends: only a
    // byte-order mark at the start of the file is dropped, never one that
    // begins a later line.
    const QString text = VNUTFCodec::fromBytes(file.readAll());
    file.close();
    QStringList sections;
    VNValue* target = nullptr;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QString line = QStringView(text).mid(start, end - start).trimmed().toString();
        start = end + 1;
        if (line.isEmpty()) {
            target = nullptr;
            continue;
        }
        const QChar first = line.at(0);
        if (first == QLatin1Char('#')) {
            target = nullptr;
        } else if (first == QLatin1Char('<')) {
            decodeTag(line, sections);
            target = nullptr;
        } else if (!m_active) {
            // a line of a section that is not among the filters
        } else if (first == QLatin1Char('\'')) {
            if (target)
                target->setItemDescription(line.mid(1));
            target = nullptr;
        } else if (first == QLatin1Char('!')) {
            if (full)
                readNameMember(line);
        } else {
            QString definition = line;
            const QString name = objectName();
            definition.replace(QLatin1String(".__."), name);
            definition.replace(QLatin1String("__"), name);
            const QString decoded = decodeLine(definition);
            target = full ? nullptr : loadValue(*this, decoded, path, refusals, refused);
            if (!target)
                target = add(decoded, nullptr, full);
        }
    }
    // Owners that write the file back at load leave it alone when values
    // were refused, so the user's text is not lost.
    setProperty(LoadRefusalsProperty, refusals);
    setProperty(LoadRefusedNamesProperty, refused);
    m_modified = false;
    return true;
}


VNAttributes* VNAttributes::getAttributesFromFile(const QString& path)
{
    auto* set = new VNAttributes(nullptr, QStringLiteral("Unamed"), false);
    if (!set->loadFromFile(path, false)) {
        delete set;
        return nullptr;
    }
    return set;
}

// ---- HAL and batches ------------------------------------------------------------------------

void VNAttributes::setHal(VNSignalHal* hal)
{
    m_setHal = hal;
    for (VNValue* member : members())
        member->setHal(hal);
}

void VNAttributes::upload(bool all)
{
    if (!m_setHal)
        return;
    for (VNValue* member : members()) {
        const int flags = member->getFlags();
        if (all || ((flags & VF_READ) && !(flags & VF_WRITE)))
            member->pullValue();
    }
}

void VNAttributes::download()
{
    if (m_updateDepth > 0 || !m_setHal)
        return;
    for (VNValue* member : members())
        member->updateHal();
}

QObject* VNAttributes::verify(bool failWithoutHal)
{
    if (!m_setHal)
        return failWithoutHal ? this : nullptr;
    for (VNValue* member : members()) {
        auto* attribute = qobject_cast<VNAttribute*>(member);
        if (attribute && !attribute->verifyData(false))
            return attribute;
    }
    return nullptr;
}

void VNAttributes::beginUpdate()
{
    // The depth is a byte: a batch nested deeper than it can count is taken
    // as the same batch.
    if (m_updateDepth < std::numeric_limits<quint8>::max())
        ++m_updateDepth;
    for (VNValue* member : members()) {
        member->setWriteEnable(false);
        member->blockSignals(true);
    }
}

void VNAttributes::endUpdate()
{
    if (m_updateDepth == 0)
        return;
    if (m_updateDepth == 1) {
        for (VNValue* member : members()) {
            member->setWriteEnable(true);
            member->blockSignals(false);
            member->refresh();
        }
    }
    --m_updateDepth;
}

void VNAttributes::endAllUpdates()
{
    if (m_updateDepth > 0) {
        m_updateDepth = 1;
        endUpdate();
    }
}

void VNAttributes::refresh()
{
    if (m_updateDepth > 0)
        return;
    for (VNValue* member : members())
        member->refresh();
}

// ---- Paths across sets -------------------------------------------------------------------------

VNValue* VNAttributes::getAttributeSignal(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return nullptr;
    const QString setName = path.left(dot);
    const QString memberName = path.mid(dot + 1);
    QMutexLocker lock(&setRegistryMutex());
    if (VNAttributes* set = ms_attributes.value(setName, nullptr))
        return set->getAttribute(memberName);
    if (!setName.isEmpty()) {
        for (VNAttributes* set : std::as_const(ms_attributes)) {
            if (set->m_nickname == setName)
                return set->getAttribute(memberName);
        }
    }
    for (int p = dot > 0 ? path.lastIndexOf(QLatin1Char('.'), dot - 1) : -1; p >= 1;
         p = path.lastIndexOf(QLatin1Char('.'), p - 1)) {
        if (VNAttributes* set = ms_attributes.value(path.left(p), nullptr))
            return set->getAttribute(path.mid(p + 1));
    }
    return nullptr;
}

QStringList VNAttributes::getAttributeSignalList()
{
    QStringList paths;
    QMutexLocker lock(&setRegistryMutex());
    for (auto it = ms_attributes.cbegin(); it != ms_attributes.cend(); ++it) {
        for (const QString& name : it.value()->getAttributeList(-1, 0))
            paths.append(it.key() + QLatin1Char('.') + name);
    }
    return paths;
}

} // namespace VNModel
