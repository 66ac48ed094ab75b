/*
 * Builds a tree of command nodes from text descriptions and walks received commands through it,
 * token by token, to make the reply. createBranch cuts a description into node texts, and
 * createNode binds each to handlers of the API object. parse then lets parseVerb choose the action
 * and check the session's level, and hands the following tokens to parseNoun, which steps down the
 * tree or runs a handler. The walk lives in members (tokens, index, current node, reply), so one
 * parser runs one command at a time under its lock.
 */
#include "VNScpiParser.h"

#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNFormat.h"
#include "VNGlobals.h"
#include "VNPatterns.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFile>

namespace VNModel {

const QString SCPI_TOKEN_SEPARATOR = QStringLiteral(":");
const QString SCPI_READ_TOKEN = QStringLiteral("READ");
const QString SCPI_SET_TOKEN = QStringLiteral("SET");
const QString SCPI_STAT_TOKEN = QStringLiteral("STAT");
const QString SCPI_TEST_TOKEN = QStringLiteral("TEST");
const QString SCPI_VALID_TOKEN = QStringLiteral("VALID");
const QString SCPI_INVALID_TOKEN = QStringLiteral("INVALID");
const QString SCPI_NOT_FOUND_TOKEN = QStringLiteral("NOT_FOUND");
const QString SCPI_NOT_READY_TOKEN = QStringLiteral("NOT_RDY");
const QString SCPI_DENIED_TOKEN = QStringLiteral("DENIED");
const QString SCPI_INVALID_SAMPLE = QStringLiteral("GgcpZgylyei");

const QStringList VNScpiParser::ms_actions = {QStringLiteral("SET"), QStringLiteral("READ"),
                                              QStringLiteral("TEST"), QStringLiteral("STAT"),
                                              QStringLiteral("INVALID")};

// Matched at a position of a node's text (matchAt).
const QRegularExpression VNScpiParser::ms_branchNameDecoder =
    positionPattern(QStringLiteral("([^\\(\\']*)(?:\\'?)([^\\'\\(]*)(?:\\'?)"));
// Groups: one level digit, the function name, the bar and the flags. "3SignalName|R" gives 3,
// "SignalName", "|" and "R"; the name ends at "|", "@" or ")".
const QRegularExpression VNScpiParser::ms_branchFunctionDecoder =
    positionPattern(QStringLiteral("(\\d?)([^\\|@\\)]*)(\\|?)([^@\\)]*)"));
// Groups after the "@": the value count, the attribute text, and a format in its own parentheses.
// "@3SCPI" gives 3 and "SCPI"; "@display.auto_dim" has no count.
const QRegularExpression VNScpiParser::ms_branchAttributeDecoder =
    positionPattern(QStringLiteral("(@)(\\-?\\d*)([^\\(\\)]*)(\\(?)([^\\)]*)"));

namespace {

const QString ROOT_NAME = QStringLiteral("ROOT");
const QString UID_NAME = QStringLiteral("UID");
const QString USER_NAME = QStringLiteral("USER");
const QString IDN_TOKEN = QStringLiteral("*IDN?");

// While a parser runs, its API object acts on that parser (a handler that
// changes the verb or adds branches reaches the parser running the command).
class ApiScope
{
public:
    ApiScope(VNAPIManager* api, VNScpiParser* parser) : m_api(api)
    {
        if (m_api) {
            // Kept because runs nest: the test parser runs inside another parser's parse on the
            // same API object, which must point at the outer parser again afterwards.
            m_previous = m_api->parser();
            m_api->setParser(parser);
        }
    }
    ~ApiScope()
    {
        if (m_api)
            m_api->setParser(m_previous);
    }

private:
    VNAPIManager* m_api;
    VNScpiParser* m_previous = nullptr;
};

} // namespace

QStringList VNScpiParser::systemDescriptions()
{
    // Many entries start with the same "SYS{": createNode returns a node that exists already, so
    // they all grow one SYS branch.
    QStringList d;
    d << QStringLiteral("SYS{MAN{HVER(MainBoardRevision|R):FVER(SoftwareVersion|R):"
                        "SERL(UnitSerialNumber|R)}}")
      << QStringLiteral("SYS{TIME'Time hh mm ss'(Time@3SCPI):DATE'Date yyyy mm dd'(Date@3SCPI):"
                        "USER(0User@[NORM]){UID(0UserName@0)}:PASS'Enter password'(Password@SCPI):"
                        "FLSH(FreeDiskSpace):RAM(FreeDiskSpace@RAM):RST(Reset@0):RUN(Command):"
                        "ALRM(Alarms):UPD(Update):CAT(Catalog@-1):"
                        "LOCK(3ScreenLock@List[OFF,SOFT,ON])}")
      << QStringLiteral("SYS{DISP{DIMA'Enter 0 OFF, 1 ON'(ScreenAttribute@display.auto_dim):"
                        "DIMT'Enter seconds'(ScreenAttribute@display.auto_dim.time):"
                        "BRIG(ScreenAttribute@display.brightness)}}")
      << QStringLiteral("SYS{RS232{ADDR(ScreenAttribute@addr.daxBus):BAUD(ScreenAttribute@rs232.baud):"
                        "DATA(ScreenAttribute@rs232.data):PAR(ScreenAttribute@rs232.parity):"
                        "STOP(ScreenAttribute@rs232.stop):FLOW(ScreenAttribute@rs232.flow)}}")
      << QStringLiteral("SYS{TCP{ADDR(ScreenAttribute@ethernet.ip):SUBN(ScreenAttribute@ethernet.subnet):"
                        "GATE(ScreenAttribute@ethernet.gateway):DHCP(ScreenAttribute@ethernet.dhcp)}}")
      << QStringLiteral("SYS{GPIB{ADDR(ScreenAttribute@addr.gpib)}}")
      << QStringLiteral("SYS{SPIH(3ScreenAttribute@spi.acq.ms)}")
      << QStringLiteral("SYS{UNIT(ScreenAttribute@system.units)}");
    QString channels = QStringLiteral("SYS{GUI{CHAN{");
    for (int i = 0; i < 18; ++i)
        channels += QStringLiteral("C%1(ScreenAttribute@channel.%1):").arg(i);
    // Drops the colon after the last channel. With it, "}}}" would be a part of its own, and
    // createBranch would take it as a node name instead of closing three levels.
    channels.chop(1);
    channels += QStringLiteral("}}}");
    d << channels;
    d << QStringLiteral("FILE'Select file name'(Filename){UID{ADD(FileAddress@SCPI):"
                        "DATA(File|RS@SCPI):CDAT(CompressedFile@SCPI):LIST(FileList@SCPI)}}");
    if (isDevVersion)
        d << QStringLiteral("SIG(Signal){UID{NAME(3SignalName|R):DESC(3SignalDesc):"
                            "Value(3SignalValue)}");
    return d;
}

VNScpiParser::VNScpiParser(VNInterface* interface, const QString& description, const QString& separator)
    : m_interface(interface),
      m_api(VNAPIManager::getInstance(interface, this)),
      m_separator(separator),
      m_invalidText(SCPI_INVALID_TOKEN),
      m_deniedText(SCPI_DENIED_TOKEN)
{
    if (!description.isEmpty())
        createBranch(description);
    else
        buildSystemTrees();
}

// Works on an API object that another parser uses too, so both see the same session and user
// level.
VNScpiParser::VNScpiParser(VNAPIManager& api, const QString& description)
    : m_interface(api.interface()),
      m_api(&api),
      m_separator(SCPI_TOKEN_SEPARATOR),
      m_invalidText(SCPI_INVALID_TOKEN),
      m_deniedText(SCPI_DENIED_TOKEN)
{
    if (!description.isEmpty())
        createBranch(description);
    else
        buildSystemTrees();
}

VNScpiParser::~VNScpiParser()
{
    delete m_testParser;
    delete m_root;
    // Another parser may be the one the API object points to by now; only a link to this one is
    // cleared.
    if (m_api && m_api->parser() == this)
        m_api->setParser(nullptr);
}

void VNScpiParser::buildSystemTrees()
{
    for (const QString& d : systemDescriptions())
        createBranch(d);
    createBranchesForDevicesPresent();
}

bool VNScpiParser::split(const QString& text)
{
    m_tokens = text.split(m_separator);
    return true;
}

void VNScpiParser::changeInterface(VNInterface* interface)
{
    // The tree is kept: its nodes hold pointers to member functions, which are called on whatever
    // API object is passed in, so they work with the new one.
    m_interface = interface;
    m_api = VNAPIManager::getInstance(interface, this);
}

void VNScpiParser::createBranchesForDevicesPresent()
{
    if (!m_api)
        changeInterface(m_interface);
    ApiScope scope(m_api, this);
    m_api->createDeviceBranches();
}

void VNScpiParser::resetAllDevicesShortFormGetInfo()
{
    if (m_api)
        m_api->clearDevicesSynchedInfo();
}

// --- tree building ---------------------------------------------------------

void VNScpiParser::createBranch(const QString& description)
{
    // A tree edit takes no other lock: it waits for a parse under way.
    MutexTryLocker locker(&m_lock, this, 200, MutexTryLocker::OnTimeout::WaitOn);
    // The first description makes the root; later ones are grafted onto it.
    if (!m_root)
        m_root = new VNScpiItem(ROOT_NAME, nullptr, NORM);
    m_grammarError.clear();
    VNScpiItem* current = m_root;
    // Cut at each separator first, then at braces. "SYS{MAN{HVER(..):FVER(..):SERL(..)}}" gives
    // three parts: the first enters SYS and MAN and makes HVER, the second adds FVER beside it,
    // and the two braces of the third climb back to the root. Quotes are not looked at, so a
    // prompt must not contain the separator or a brace.
    const QStringList parts = description.split(m_separator);
    // Where each node text starts in the description, for error reports.
    int partStart = 0;
    for (const QString& part : parts) {
        const QStringList pieces = part.split(QLatin1Char('{'));
        m_nodeOffset = partStart;
        for (int i = 0; i + 1 < pieces.size() && current; ++i) {
            current = createNode(current, pieces.at(i));
            // One more than the piece, for the "{" that split took out.
            m_nodeOffset += int(pieces.at(i).size()) + 1;
        }
        // A branch that was refused ends the description, as its children would otherwise land
        // under the wrong parent. Nodes made before it stay.
        if (!current)
            break;
        const QString& last = pieces.last();
        const int brace = last.indexOf(QLatin1Char('}'));
        if (brace <= 0) {
            // The result is not looked at: a refused leaf is just left out, and its siblings are
            // still made under the same parent.
            createNode(current, last);
            partStart += int(part.size()) + int(m_separator.size());
            continue;
        }
        createNode(current, last.left(brace));
        // Climbs one level for each character from the first brace to the end, whatever it is, so
        // only closing braces may follow there. createBranches removes line breaks and indents for
        // this reason.
        for (int i = brace; i < last.size() && current; ++i)
            current = current->parent();
        // More braces than open levels lead past the root, and the rest of the description is
        // dropped.
        if (!current)
            break;
        partStart += int(part.size()) + int(m_separator.size());
    }
    m_nodeOffset = 0;
}

// Returns the node for one text such as "TIME'Time hh mm ss'(Time@3SCPI)", new or already present,
// or null when it is refused. The node joins its parent only at the end, so a refused one can be
// deleted without unlinking it.
VNScpiItem* VNScpiParser::createNode(VNScpiItem* parent, QString text)
{
    if (!parent)
        return nullptr;
    const QRegularExpressionMatch nameMatch = matchAt(ms_branchNameDecoder, text, 0);
    const QString name = nameMatch.captured(1);
    if (name.isEmpty())
        return nullptr;
    // The first description that names a node fixes its prompt, level and handlers; whatever a
    // later text says about them is ignored.
    if (VNScpiItem* existing = parent->child(name))
        return existing;

    // Just past the name and the prompt with its quotes: in "TIME'Time hh mm ss'(Time@3SCPI)" 4 +
    // 15 = 19, the place of the "(".
    const int p = nameMatch.capturedLength(0);
    bool functionPart = false;
    if (p < text.size() && text.at(p) == QLatin1Char('(')) {
        // Counts nested parentheses, since a format has its own pair inside the outer one. Without
        // a matching end the function part is not read, and the node becomes a plain branch.
        int depth = 0;
        for (int i = p; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('('))
                ++depth;
            else if (text.at(i) == QLatin1Char(')') && --depth == 0) {
                functionPart = true;
                break;
            }
        }
    }

    // NORM unless the function part starts with a level digit; saveNode relies on this default
    // when it leaves the digit out.
    auto* node = new VNScpiItem(name, parent, NORM);
    const QString comment = nameMatch.captured(2);
    if (!comment.isEmpty())
        node->setComment(comment);

    if (functionPart) {
        const QRegularExpressionMatch fm = matchAt(ms_branchFunctionDecoder, text, p + 1);
        QString function = fm.captured(2);
        if (!fm.captured(1).isEmpty()) {
            const int level = fm.captured(1).toInt();
            if (level > ENG) {
                // No session could ever set such a node, and the level
                // would not fit the tree when it is written back.
                m_grammarError = QStringLiteral("user level %1 above ENG at position %2 (node \"%3\")")
                                     .arg(level)
                                     .arg(m_nodeOffset + p + 1)
                                     .arg(text);
                VN_WARNING("SCPI description: %s", VN_CSTR(m_grammarError));
                delete node;
                return nullptr;
            }
            node->m_userLevel = VNUserLevel_t(level);
        }
        const QRegularExpressionMatch am =
            matchAt(ms_branchAttributeDecoder, text, p + 1 + fm.capturedLength(0));
        // "_" stands for an attribute without handlers. An attribute text with no function name at
        // all means DeviceAttribute, while a bare count, as in "(@3)", leaves the function empty.
        if (am.hasMatch()) {
            if (function == QLatin1String("_"))
                function.clear();
            else if (function.isEmpty() && !am.captured(3).isEmpty())
                function = QStringLiteral("DeviceAttribute");
        }
        if (!function.isEmpty() && m_api) {
            // Works before the node is in the tree, because the path is built through the parent
            // link only.
            const QString path = node->getCommand();
            const QString readPath = SCPI_READ_TOKEN + m_separator + path;
            const QString setPath = SCPI_SET_TOKEN + m_separator + path;
            const QString idName = QStringLiteral("id") + function;
            const QString getName = QStringLiteral("get") + function;
            const QString setName = QStringLiteral("set") + function;
            auto bindGet = [&] {
                node->m_getFunction = m_api->findGetFunct(getName, &readPath);
                if (node->m_getFunction)
                    node->m_getName = getName;
            };
            auto bindSet = [&] {
                node->m_setFunction = m_api->findSetFunct(setName, &setPath);
                if (node->m_setFunction)
                    node->m_setName = setName;
            };
            auto bindId = [&] {
                node->m_idFunction = m_api->findIDFunct(idName);
                if (node->m_idFunction)
                    node->m_idName = idName;
            };
            // With a bar only the listed handlers are looked up: "File|RS" asks for a get and a
            // set without echo. Without one, "Time" tries getTime, setTime and idTime and keeps
            // those that are found.
            if (!fm.captured(3).isEmpty()) {
                const QString flags = fm.captured(4);
                if (flags.contains(QLatin1Char('R')))
                    bindGet();
                if (flags.contains(QLatin1Char('W')))
                    bindSet();
                if (flags.contains(QLatin1Char('I')))
                    bindId();
                if (flags.contains(QLatin1Char('S'))) {
                    bindSet();
                    // Read by the SET step for nodes of at most one value; a value of several
                    // tokens is put in the reply regardless.
                    node->m_echo = false;
                }
            } else {
                bindGet();
                bindSet();
                bindId();
            }
            node->m_statFunction = m_api->findStatFunct(QStringLiteral("stat") + function, nullptr);
            // A function name that yields no identifier, get or set handler refuses the node; a
            // stat handler alone does not keep it.
            if (!node->m_idFunction && !node->m_getFunction && !node->m_setFunction) {
                delete node;
                return nullptr;
            }
        } else if (!function.isEmpty()) {
            delete node;  // nothing to bind through
            return nullptr;
        }
        if (am.hasMatch()) {
            // How many tokens one value spans: "@3SCPI" lets a time such as 12:30:00 arrive as
            // three tokens. Without digits it stays 1.
            if (!am.captured(2).isEmpty())
                node->m_valueCount = am.captured(2).toInt();
            if (!am.captured(3).isEmpty())
                node->m_attributeName = am.captured(3);
            if (!am.captured(5).isEmpty())
                node->m_format = VNFormat::getFormat(am.captured(5), nullptr);
        }
    }
    parent->addChild(node);
    return node;
}

void VNScpiParser::createBranches(const QString& text)
{
    // A line break starts a new description only when a name follows directly; lines that begin
    // with white space or a brace continue the current one. This is the layout saveTree writes, so
    // "SYS", "{", "  TIME(Time@3SCPI)", "}" on four lines become "SYS{TIME(Time@3SCPI)}".
    static const QRegularExpression splitter(QStringLiteral("\\n(?![\\s\\{\\}])"));
    static const QRegularExpression joiner(QStringLiteral("\\r?\\n\\s*"));
    const QStringList pieces = text.split(splitter, Qt::SkipEmptyParts);
    for (QString piece : pieces) {
        piece.replace(joiner, QString());
        if (!piece.isEmpty())
            createBranch(piece);
    }
}

// Takes a path as getCommand gives it, such as "SYS:TIME". An empty path or an unknown name gives
// null; the root cannot be asked for. The node stays owned by the tree and is gone once its branch
// is removed.
VNScpiItem* VNScpiParser::getNode(const QString& path) const
{
    if (path.isEmpty() || !m_root)
        return nullptr;
    VNScpiItem* node = m_root;
    for (const QString& name : path.split(m_separator)) {
        node = node->child(name);
        if (!node)
            return nullptr;
    }
    return node;
}

void VNScpiParser::removeBranch(VNScpiItem* node)
{
    if (!node || node == m_root || !node->parent())
        return;
    // A tree edit takes no other lock: it waits for a parse under way.
    MutexTryLocker locker(&m_lock, this, 200, MutexTryLocker::OnTimeout::WaitOn);
    // Must come before the delete: a node does not unlink itself when destroyed, and its parent
    // would later destroy it a second time.
    node->parent()->takeChild(node);
    if (m_current == node)
        m_current = nullptr;
    delete node;
}

QString VNScpiParser::saveTree(bool descriptionForm, VNScpiItem* node, int depth)
{
    // A tree edit takes no other lock: it waits for a parse under way.
    MutexTryLocker locker(&m_lock, this, 200, MutexTryLocker::OnTimeout::WaitOn);
    QString text;
    if (node && node != m_root) {
        saveNode(descriptionForm, node, depth, text);
        return text;
    }
    // The whole tree: each top branch is a description of its own.
    if (m_root)
        for (VNScpiItem* child : m_root->children())
            saveNode(descriptionForm, child, depth, text);
    return text;
}

// Appends the node and its branches to text: each level writes into the one
// string, so a deep branch is not copied again into every level above it.
void VNScpiParser::saveNode(bool descriptionForm, VNScpiItem* node, int depth, QString& text)
{
    if (descriptionForm) {
        const QString indent(depth * 2, QLatin1Char(' '));
        text += QLatin1Char('\n') + indent + node->name();
        if (!node->comment().isEmpty())
            text += QLatin1Char('\'') + node->comment() + QLatin1Char('\'');
        QString f = node->getFunctionName(m_api);
        // An attribute without handlers reads back only with "_" before it
        // (alone it would mean DeviceAttribute).
        if (f.startsWith(QLatin1Char('@')))
            f.prepend(QLatin1Char('_'));
        if (!f.isEmpty()) {
            text += QLatin1Char('(');
            // createNode starts each node at NORM, so only another level needs its digit.
            if (node->userLevel() != NORM)
                text += QString::number(int(node->userLevel()));
            text += f + QLatin1Char(')');
        }
        if (node->hasChildren()) {
            text += QLatin1Char('\n') + indent + QLatin1Char('{');
            bool first = true;
            for (VNScpiItem* child : node->children()) {
                if (!first)
                    text += m_separator;
                first = false;
                saveNode(true, child, depth + 1, text);
            }
            text += QLatin1Char('\n') + indent + QLatin1Char('}');
        }
        return;
    }
    // The table form lists only nodes that can be read or set, and leaves out the top branches
    // themselves; their children are still visited below.
    if ((node->hasGet() || node->hasSet()) && node->parent() && node->parent() != m_root) {
        QStringList fields = node->getCommand().split(m_separator);
        // Pads the path to six columns so that the access letters line up: SYS:TIME with both
        // handlers gives "SYS,TIME, , , , ,RW". A longer path is not cut.
        while (fields.size() < 6)
            fields << QStringLiteral(" ");
        text += fields.join(QLatin1Char(',')) + QLatin1Char(',');
        if (node->hasGet())
            text += QLatin1Char('R');
        if (node->hasSet())
            text += QLatin1Char('W');
        text += QLatin1Char('\n');
    }
    for (VNScpiItem* child : node->children())
        saveNode(false, child, depth + 1, text);
}

bool VNScpiParser::writeReference(const QString& directory)
{
    const QDir dir(directory);
    bool written = true;
    // A failed file is remembered but does not stop the next one; the method returns true only
    // when both were written whole.
    const auto write = [&dir, &written](const QString& name, const QString& text) {
        if (replaceFileContent(dir.filePath(name), VNUTFCodec::toBytes(text)))
            return;
        VN_WARNING("%s could not be written whole", VN_CSTR(dir.filePath(name)));
        written = false;
    };
    createBranchesForDevicesPresent();
    write(QStringLiteral("scpi commands.csv"),
          QStringLiteral("Calvane v") + versionNumber + QStringLiteral(" Scpi Command Set\n") + saveTree(false));
    createBranchesForDevicesPresent();
    write(QStringLiteral("scpi commands.code"), saveTree(true));
    return written;
}

// --- the walk --------------------------------------------------------------

QString VNScpiParser::parse(const QString& text, int access)
{
    MutexTryLocker locker(&m_lock, this, 200);
    // A parse reaches every lock of the model: it does not wait for another
    // parse of this parser (in another thread) but refuses the command.
    if (!locker.isLocked())
        return SCPI_STAT_TOKEN + m_separator + text + m_separator + SCPI_NOT_READY_TOKEN;
    ApiScope scope(m_api, this);
    try {
        m_action = INVALID;
        m_current = m_root;
        m_reply.clear();
        // Replacement characters mark bytes that could not be decoded as text. The whole command
        // is looked at once here, and the SET step later refuses to set anything from it.
        m_undecodable = text.contains(QChar::ReplacementCharacter);
        m_tokens = text.split(m_separator);
        const QString first = m_tokens.first();
        // With low access any first token but READ is refused here, before the verb is looked at,
        // so even "*IDN?" and STAT get DENIED.
        if (access < 2 && first != SCPI_READ_TOKEN) {
            m_reply = SCPI_STAT_TOKEN + m_separator + first + m_separator + m_deniedText;
            return m_reply;
        }
        m_tokenIndex = 0;
        bool ok = parseVerb(first);
        if (m_api)
            m_api->clear();
        // The index is shared with the steps: takeValues moves it over the tokens it uses. In
        // "SET:SYS:TIME:12:30:00" the loop hands over SYS, TIME and 12; the last call also takes
        // 30 and 00, and the loop ends.
        for (++m_tokenIndex; m_tokenIndex < m_tokens.size() && ok; ++m_tokenIndex)
            ok = parseNoun(m_tokens.at(m_tokenIndex));
    } catch (...) {
        // Whatever reply had been built is replaced; the scope and the lock are released on the
        // way out as usual.
        VN_DEBUG(DBG_ERROR, "Error parsing SCPI command %s", VN_CSTR(text));
        m_reply = SCPI_INVALID_TOKEN;
    }
    return m_reply;
}

// Picks the action and starts the reply. False means that no noun is to be walked, and the reply
// is then final as it stands: a refusal, an identification or an unknown verb.
bool VNScpiParser::parseVerb(const QString& token)
{
    const int level = m_api ? m_api->userLevel() : NONE;
    if (token == SCPI_READ_TOKEN) {
        // The question mark may close the whole command: "READ:SYS:TIME?" must look up "TIME".
        QString& last = m_tokens.last();
        if (last.endsWith(QLatin1Char('?')))
            last.chop(1);
        if (level < GUEST) {
            m_reply = SCPI_STAT_TOKEN + m_separator + SCPI_READ_TOKEN + m_separator + m_deniedText;
            return false;
        }
        m_reply = SCPI_STAT_TOKEN;
        m_action = READ;
        return true;
    }
    if (token == SCPI_SET_TOKEN) {
        // A session below NORM has to be able to log in, so "SET:SYS:USER:.." passes this point.
        // Only the third token is compared; maySet still decides at the node, and below NORM it
        // lets only nodes of level NONE through.
        const bool login = m_tokens.size() >= 3 && m_tokens.at(2) == USER_NAME;
        if (level < NORM && !login) {
            m_reply = SCPI_STAT_TOKEN + m_separator + SCPI_SET_TOKEN + m_separator + m_deniedText;
            return false;
        }
        m_reply = SCPI_STAT_TOKEN + m_separator + SCPI_SET_TOKEN;
        m_action = SET;
        return true;
    }
    if (token == SCPI_STAT_TOKEN) {
        if (!m_statAccepted) {
            m_reply = SCPI_STAT_TOKEN + m_separator + SCPI_STAT_TOKEN + m_separator + m_deniedText;
            return false;
        }
        m_action = STAT;
        // Skips the SET in an answer such as "STAT:SET:SYS:..", so that the walk starts at SYS.
        if (m_tokens.size() > 1 && m_tokens.at(1) == SCPI_SET_TOKEN)
            ++m_tokenIndex;
        // VALID is neither a node name nor part of a value, so it is taken out before the walk.
        // Going backwards keeps the remaining indexes right while tokens are removed.
        for (int i = m_tokens.size() - 1; i > m_tokenIndex; --i)
            if (m_tokens.at(i) == SCPI_VALID_TOKEN)
                m_tokens.removeAt(i);
        // An answer that reports a refusal or an error changes nothing here: the walk does not
        // start.
        return !m_tokens.contains(m_invalidText) && !m_tokens.contains(m_deniedText);
    }
    if (token == SCPI_TEST_TOKEN) {
        if (level < GUEST) {
            m_reply = SCPI_STAT_TOKEN + m_separator + SCPI_TEST_TOKEN + m_separator + m_deniedText;
            return false;
        }
        m_action = TEST;
        return true;
    }
    if (token == IDN_TOKEN) {
        if (m_api)
            m_reply += m_api->idSystem(m_separator);
        return false;
    }
    // Not a verb: nothing is walked or run.
    m_action = STAT;
    m_reply = token + m_separator + m_invalidText;
    return false;
}

// Joins first with the tokens after it, up to count in all, or to the end when count is negative:
// "12" with count 3 and 30, 00 to follow gives "12:30:00". Too few tokens give a shorter value.
// The index stops on the last token used, so the loop in parse goes on behind it.
QString VNScpiParser::takeValues(const QString& first, int count)
{
    QString value = first;
    for (int i = 1; (count < 0 || i < count) && m_tokenIndex + 1 < m_tokens.size(); ++i)
        value += m_separator + m_tokens.at(++m_tokenIndex);
    return value;
}

// Handles one token at the current node, trying in order an identifier, a child's name, and the
// action itself with the token as its value. An empty token skips the first two and runs the
// action on the current node at once. Returns whether the walk may go on.
bool VNScpiParser::parseNoun(const QString& token)
{
    VNScpiItem* n = m_current;
    if (!n) {
        m_reply += SCPI_NOT_FOUND_TOKEN;
        return false;
    }

    // Identifier step.
    if (n->hasId() && !token.isEmpty()) {
        // The handler gets a copy it may change; the child is looked up below with the token as
        // received.
        QString id = token;
        appendField(n->execUIDFunction(m_api, &id));
        VNScpiItem* next = n->child(token);
        // After an identifier the walk goes to a child of that very name, else to the UID child
        // that stands for any identifier, else back up to the parent.
        if (!next)
            next = n->child(UID_NAME);
        if (!next)
            next = n->parent();
        m_current = next;
        if (!m_api->idValid())
            return false;
        if (!isLast())
            return true;
        // The command ended with the identifier, so the action runs now, provided the node reached
        // has the handler for it.
        if (m_current && ((m_action == READ && m_current->hasGet()) ||
                          ((m_action == SET || m_action == TEST) && m_current->hasSet())))
            return parseNoun(QString());
        appendField(m_invalidText);
        return false;
    }

    // Child step.
    if (!token.isEmpty()) {
        if (VNScpiItem* child = n->child(token)) {
            m_current = child;
            appendField(token);
            if (!isLast())
                return true;
            // A leaf at the end of the command acts at once; for SET this means that its handler
            // gets an empty value.
            if (!child->hasChildren())
                return parseNoun(QString());
            if (m_action != READ) {
                appendField(m_invalidText);
                return false;
            }
            // A branch with a get handler answers for itself; one without is read child by child.
            if (!child->hasGet())
                return traverseTree();
            return parseNoun(QString());
        }
    }

    // Action step.
    switch (m_action) {
    case SET: {
        if (!n->hasSet()) {
            appendField(m_invalidText);
            return false;
        }
        // Nothing is set from bytes that are no text, nor from a free text
        // (a password, a file block) that the separator has cut in pieces.
        const bool freeText = n->valueCount() <= 1 && n->attributeName().startsWith(QLatin1String("SCPI"));
        if (m_undecodable || (freeText && m_tokenIndex + 1 < m_tokens.size())) {
            m_reply += m_separator + takeValues(token, -1) + m_separator + m_invalidText;
            return false;
        }
        if (n->valueCount() <= 1) {
            if (!token.isEmpty() && n->echo())
                appendField(token);
            appendField(n->execSetFunction(m_api, token));
        } else {
            // Appended as one field; the tokens joined here are used up and are not walked as
            // nouns.
            const QString value = takeValues(token, n->valueCount());
            appendField(value);
            appendField(n->execSetFunction(m_api, value));
        }
        break;
    }
    case READ:
        if (n->hasGet()) {
            appendField(n->execGetFunction(m_api));
            // Back to the parent, so that one command can read several nodes. With plain get
            // handlers, "READ:SYS:TIME:DATE" appends the time when DATE arrives, finds DATE under
            // SYS and reads it too.
            m_current = n->parent();
            if (token.isEmpty())
                return true;
            if (!findUpperBranch(token))
                return false;
            return parseNoun(token);
        }
        m_reply += m_separator + token + m_separator + m_invalidText;
        return false;
    case TEST:
        if (n->hasSet()) {
            if (m_api->userLevel() < GUEST) {
                appendField(m_deniedText);
                return false;
            }
            // Such a node has free text and no list of options, so its present value serves as the
            // sample.
            if (n->hasGet() && n->attributeName().startsWith(QLatin1String("SCPI"))) {
                if (!token.isEmpty()) {
                    m_reply = SCPI_INVALID_SAMPLE;
                    return true;
                }
                // A parser of its own is needed, because parse would overwrite the tokens, current
                // node and reply of the walk under way here. It is made once and kept for later
                // tests.
                if (!m_testParser)
                    m_testParser = new VNScpiParser(*m_api);
                QString command = m_tokens.join(m_separator);
                command.replace(SCPI_TEST_TOKEN + m_separator, SCPI_READ_TOKEN + m_separator);
                const int length = command.size();
                // Cuts the echoed path off the reply. "READ:SYS:TIME" has 13 characters, as has
                // "STAT:SYS:TIME" in the answer because both verbs are four long, so the value
                // starts at 14, behind the separator.
                m_reply = m_testParser->parse(command, 3).mid(length + 1);
                return true;
            }
            // Replaces the path collected so far: the reply is the list alone. The token FAIL
            // turns the second argument to false.
            m_reply = m_api->getOptionsList(n->attributeName(), token != QLatin1String("FAIL"),
                                            n->format())
                          .join(SCPI_TOKEN_SEPARATOR);
            return true;
        }
        goto otherVerb;
    case STAT: {
        // An answer from the peer gets no answer in turn, so the path collected by the child steps
        // is dropped.
        m_reply.clear();
        if (!m_statAccepted) {
            m_reply = SCPI_STAT_TOKEN + m_separator + SCPI_STAT_TOKEN + m_separator + m_deniedText;
            return false;
        }
        if (!n->hasStat())
            return false;
        const int count = n->valueCount();
        // Counts 0 and 1 take this token alone; a negative count takes all that follow.
        const QString value = count <= 1 && count >= 0 ? token : takeValues(token, count);
        n->execStatFunction(m_api, value);
        break;
    }
    default:
    otherVerb:
        if (findUpperBranch(token)) {
            m_current = nullptr;
            return true;
        }
        return false;
    }

    // Tail of SET and STAT.
    m_current = n->parent();
    // More nouns may follow a value: in "SET:SYS:DISP:DIMA:1:DIMT:60" the walk is back at DISP
    // after the 1 and finds DIMT there. If no node on the way up knows the next token,
    // findUpperBranch has already added INVALID to the reply.
    if (m_tokenIndex < m_tokens.size() - 1 && !findUpperBranch(m_tokens.at(m_tokenIndex + 1)))
        return false;
    return m_api->idValid();
}

// Looks for a node with a child of this name, from the current node up to the root; the nearest
// one wins and becomes current. The child itself is not entered: that is left to the parseNoun
// call for the token. On failure the reply gets the token with INVALID, and the walk is set back
// to the root.
bool VNScpiParser::findUpperBranch(const QString& token)
{
    for (VNScpiItem* node = m_current; node; node = node->parent()) {
        if (node->child(token)) {
            m_current = node;
            return true;
        }
    }
    m_reply += m_separator + token + m_separator + m_invalidText;
    m_current = m_root;
    return false;
}

// Reads what lies below the current branch: "READ:SYS:TCP" goes through ADDR, SUBN, GATE and DHCP.
// parseNoun comes back here for branches without a get handler, so deeper levels are read the same
// way. This relies on the index standing on the last token.
bool VNScpiParser::traverseTree()
{
    VNScpiItem* node = m_current;
    if (m_action != READ || !node)
        return true;
    bool result = true;
    // The list is copied: a handler may add branches while the walk runs.
    const QList<VNScpiItem*> children = node->children();
    for (VNScpiItem* child : children) {
        // UID stands for an identifier that the command did not give, and a leaf without a get
        // handler has nothing to read.
        if (child->name() == UID_NAME || (!child->hasChildren() && !child->hasGet()))
            continue;
        // Set again for each child, because reading the one before has moved it.
        m_current = node;
        // A child that fails does not stop the others; the result returned is that of the last one
        // read.
        result = parseNoun(child->name());
    }
    m_current = node->parent();
    return result;
}

// --- VNAdvancedParser ------------------------------------------------------

VNAdvancedParser::VNAdvancedParser(const QString& expression, VNInterface* interface,
                                   const QString& description, const QString& separator)
    : VNScpiParser(interface, description, separator), m_expression(expression)
{
    createBranch(description);
}

bool VNAdvancedParser::split(const QString& text)
{
    const QRegularExpressionMatch m = m_expression.match(text);
    if (!m.hasMatch())
        return false;
    // Token 0 is the whole matched text and the groups follow from 1. Without a match the tokens
    // stay as they were.
    m_tokens = m.capturedTexts();
    return true;
}

} // namespace VNModel
