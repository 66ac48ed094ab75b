// bootvars: dumps, queries, toggles and sets the boot loader's environment
// variables in flash. Results go to standard output, errors and the trace
// (-e) to standard error; the exit status is the result code.
#include "BootEnvStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <new>
#include <string>
#include <vector>

using namespace bootvars;

namespace {

const char* const kVersion = "1.2";
// Toggling switches between the offset and the offset plus one, so the highest pair is 254 and
// 255.
const int kMaxToggleOffset = 254;
const char* const kMacAddressName = "ethaddr";

enum Mode_t { MODE_UNSET = 0, MODE_USAGE, MODE_DUMP, MODE_QUERY, MODE_TOGGLE, MODE_SET };

// Both flags are set while the options are parsed and only read after that.
bool gs_bTrace = false;
bool gs_bAllowMACAddrMods = false;

// In set mode values[i] belongs to names[i] and both lists have the same length; in the other
// modes values stays empty.
struct Request
{
    int mode = MODE_UNSET;
    int toggleOffset = 0;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

const char* ModeName(int mode)
{
    // Indexed by Mode_t, so the order has to follow the enum.
    static const char* const names[] = {"Unset", "Usage", "Dump", "Query", "Toggle", "Set"};
    return mode >= MODE_UNSET && mode <= MODE_SET ? names[mode] : "Unrecognised";
}

void ShowUsage(const char* program)
{
    std::printf("\n");
    std::printf("bootvars version %s.\n", kVersion);
    std::printf("\n");
    std::printf("%s [-h|-d|-t -o <ToggleOffset> <EnvVarNameList>|-q <EnvVarNameList>|"
                "-s <EnvVarNameValuePairList>] (-e)\n",
                program);
    std::printf("-h    - This usage.\n");
    std::printf("-d    - Dump a list of all current env vars.\n");
    std::printf("-q    - Query the values of the listed env vars.\n");
    std::printf("-t    - Toggle the values of the listed Boolean env vars.\n");
    std::printf("-o    - Apply offset to toggled values. eg -o2 toggles values between 2 and 3.\n");
    std::printf("-s    - Set env var values as listed.\n");
    std::printf("-e    - Enable engineering/development trace.\n");
    std::printf("<EnvVarNameList> has the form: Name1 (Name2 (...))\n");
    std::printf("<EnvVarNameValuePairList> has the form: Name1 Value1 (Name2 Value2 (...))\n");
    std::printf("<ToggleOffset> is an integer between 0 and %i.\n", kMaxToggleOffset);
    std::printf("\n");
}

void TraceList(const char* title, const std::vector<std::string>& list)
{
    if (list.empty()) {
        std::fprintf(stderr, "%s list not set.\n", title);
        return;
    }
    std::fprintf(stderr, "%s list:\n", title);
    for (const std::string& item : list)
        std::fprintf(stderr, "\t%s\n", item.c_str());
}

// A mode option while a mode is set is a conflict.
bool SetModeIfUnset(Request& request, int mode)
{
    // The same option given twice is refused as well, as in "-d -d".
    if (request.mode != MODE_UNSET)
        return false;
    request.mode = mode;
    return true;
}

// Toggle offset: an integer in C notation (sign, 0x, leading 0), 0 to 254.
bool ParseToggleOffset(const char* text, int& offset)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would look like a
    // failure. Base 0 reads "0x10" as 16 and "010" as 8; end == text means no digits were found.
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (end == text || errno != 0 || value < 0 || value > kMaxToggleOffset)
        return false;
    offset = int(value);
    return true;
}

// Names that are empty or hold "=" cannot be stored as name=value: the entry
// would read back under another name.
bool CheckWritableName(const std::string& name)
{
    if (!name.empty() && name.find('=') == std::string::npos)
        return true;
    std::fprintf(stderr, "\nError: Environment variable name (%s) is not valid.\n", name.c_str());
    return false;
}

int ProcessNameList(Request& request, int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        // Toggle may add the name as a new entry, so it has to be storable. A query only looks
        // names up and takes them as they are.
        if (request.mode == MODE_TOGGLE && !CheckWritableName(argv[i]))
            return RC_USAGE;
        request.names.emplace_back(argv[i]);
    }
    if (request.names.empty()) {
        std::fprintf(stderr, "\nError: No environment variable names specified.\n");
        return RC_USAGE;
    }
    return RC_OK;
}

int ProcessNameValueList(Request& request, int argc, char** argv, int first)
{
    // Checked before the loop, which would otherwise drop a last name without a value: "a 1 b" has
    // three words and is refused.
    if ((argc - first) % 2 != 0) {
        std::fprintf(stderr,
                     "\nError: Environment variable names and values must be specified in pairs.\n");
        return RC_USAGE;
    }
    for (int i = first; i + 1 < argc; i += 2) {
        if (!CheckWritableName(argv[i]))
            return RC_USAGE;
        request.names.emplace_back(argv[i]);
        // An empty value is kept, because Set takes it as the order to remove the variable.
        request.values.emplace_back(argv[i + 1]);
    }
    if (request.names.empty()) {
        std::fprintf(stderr, "\nError: No environment variables specified.\n");
        return RC_USAGE;
    }
    return RC_OK;
}

// Collects the options first and judges them afterwards; the words from optind on are then read
// according to the mode. Errors are printed here, and main adds the usage text.
int ProcessCLPs(int argc, char** argv, Request& request)
{
    bool conflict = false;
    int rc = RC_OK;
    bool done = false;
    int option;
    while (!done && (option = getopt(argc, argv, "hdqto:sez")) != -1) {
        switch (option) {
        case 'h':
            // Help replaces a mode already set and ends parsing, so "-d -h" shows the usage and is
            // no conflict.
            request.mode = MODE_USAGE;
            done = true;
            break;
        case 'd':
        case 'q':
        case 't':
        case 's': {
            const int mode = option == 'd' ? MODE_DUMP
                           : option == 'q' ? MODE_QUERY
                           : option == 't' ? MODE_TOGGLE
                                           : MODE_SET;
            if (!SetModeIfUnset(request, mode)) {
                conflict = true;
                done = true;
            }
            break;
        }
        case 'o':
            // The offset is accepted in any mode and at any place among the options, but only
            // Toggle uses it.
            if (!ParseToggleOffset(optarg, request.toggleOffset)) {
                std::fprintf(stderr, "\nError: Specified toggle offset (%s) is not valid.\n", optarg);
                rc = RC_USAGE;
                done = true;
            }
            break;
        case 'e':
            gs_bTrace = true;
            break;
        case 'z':
            gs_bAllowMACAddrMods = true;
            break;
        case '?': // getopt has said what was wrong
            rc = RC_USAGE;
            done = true;
            break;
        default:
            std::fprintf(stderr, "\nError: getopt() returned unexpected value: %i ('%c').\n",
                         option, option);
            rc = RC_ALLOC;
            done = true;
            break;
        }
    }
    if (conflict) {
        std::fprintf(stderr, "\nError: Conflicting usage modes specified.\n");
        return RC_USAGE;
    }
    if (rc != RC_OK)
        return rc;
    switch (request.mode) {
    case MODE_UNSET:
        std::fprintf(stderr, "\nError: No usage mode specified.\n");
        return RC_USAGE;
    case MODE_QUERY:
    case MODE_TOGGLE:
        return ProcessNameList(request, argc, argv, optind);
    case MODE_SET:
        return ProcessNameValueList(request, argc, argv, optind);
    // Dump and usage take no operands, so words left on the command line are not looked at.
    default:
        return RC_OK;
    }
}

bool IsMacAddressName(const std::string& name)
{
    // Compares the first seven characters only, so "ethaddr2" counts as well as "ethaddr", while
    // "eth" does not.
    return name.compare(0, std::strlen(kMacAddressName), kMacAddressName) == 0;
}

int Dump(const EnvList& env)
{
    for (const std::string& entry : env)
        std::printf("%s\n", entry.c_str());
    return RC_OK;
}

int Query(const EnvList& env, const Request& request)
{
    for (const std::string& name : request.names) {
        const int index = FindEnvVar(env, name);
        // A name that is not found still prints an empty line, so output lines match the names in
        // number and order. An absent variable and an empty one look the same.
        std::printf("%s\n", index < 0 ? "" : EnvValue(env, index).c_str());
    }
    return RC_OK;
}

// Prints one line per name and changes env in memory only. A name listed twice is toggled twice,
// since the second round finds the new value.
int Toggle(EnvList& env, const Request& request)
{
    const long offset = request.toggleOffset;
    for (const std::string& name : request.names) {
        const int index = FindEnvVar(env, name);
        // These variables are shown and left unchanged, whatever gs_bAllowMACAddrMods says.
        if (IsMacAddressName(name)) {
            std::printf("%s\n", index < 0 ? "" : EnvValue(env, index).c_str());
            continue;
        }
        long value = offset + 1;
        if (index >= 0) {
            // With offset 2, "3" is above the offset and becomes 2, while "2" becomes 3. Text
            // without a leading number reads as 0 and so also becomes 3; a variable that is absent
            // starts at 3.
            const long current = std::strtol(EnvValue(env, index).c_str(), nullptr, 10);
            value = current > offset ? offset : offset + 1;
            // Replacing the entry in place keeps the order of the environment.
            env[size_t(index)] = name + "=" + std::to_string(value);
        } else {
            env.push_back(name + "=" + std::to_string(value));
        }
        std::printf("%ld\n", value);
    }
    return RC_OK;
}

int Set(EnvList& env, const Request& request)
{
    for (size_t i = 0; i < request.names.size(); ++i) {
        const std::string& name = request.names[i];
        const std::string& value = request.values[i];
        // Looked up afresh for each pair, because an erase moves the later entries and an earlier
        // pair may have added this name.
        const int index = FindEnvVar(env, name);
        // This test has to precede the ones that overwrite or erase. It protects only a variable
        // that exists; an absent one can be added without the flag.
        if (index >= 0 && IsMacAddressName(name) && !gs_bAllowMACAddrMods) {
            std::printf("%s\n", EnvValue(env, index).c_str());
        } else if (index >= 0 && !value.empty()) {
            env[size_t(index)] = name + "=" + value;
            std::printf("%s\n", value.c_str());
        } else if (index >= 0) {
            // An existing variable with an empty value is removed, not stored as "name=".
            env.erase(env.begin() + index);
            std::printf("\n");
        } else if (!value.empty()) {
            env.push_back(name + "=" + value);
            std::printf("%s\n", value.c_str());
        } else {
            // Removing a variable that is absent changes nothing, but the line keeps the output in
            // step with the pairs.
            std::printf("\n");
        }
    }
    return RC_OK;
}

// Each request starts by reading the flash. Dump and query return straight after printing; toggle
// and set edit the list and go on to the store.
int ProcessWellFormedRequest(BootEnvStore& store, const Request& request)
{
    EnvList env;
    uint8_t age = 0;
    uint32_t offset = 0;
    bool otherUsable = false;
    int rc = store.RetrieveCurrentEnv(env, age, offset, otherUsable);
    if (rc != RC_OK)
        return rc;
    if (gs_bTrace)
        TraceList("Existing environment", env);

    switch (request.mode) {
    case MODE_DUMP:
        return Dump(env);
    case MODE_QUERY:
        return Query(env, request);
    case MODE_TOGGLE:
        rc = Toggle(env, request);
        break;
    case MODE_SET:
        rc = Set(env, request);
        break;
    default:
        return RC_OK;
    }
    // Brings the new values out before the store can write messages to standard error. They are
    // therefore printed even if storing then fails.
    std::fflush(stdout);
    if (rc != RC_OK)
        return rc;
    if (gs_bTrace)
        TraceList("New environment", env);
    // age, offset and otherUsable come from the retrieval above and describe the copy that env was
    // read from.
    return store.StoreNewEnv(env, age, offset, otherUsable);
}

} // namespace

int main(int argc, char** argv)
{
    Request request;
    int rc = RC_OK;
    try {
        rc = ProcessCLPs(argc, argv, request);
        // Bad usage prints the help too but keeps its error code, while -h returns 0. Neither gets
        // as far as opening the flash.
        if (rc != RC_OK || request.mode == MODE_USAGE) {
            ShowUsage(argv[0]);
            return rc;
        }
        if (gs_bTrace) {
            std::fprintf(stderr, "\nMode         : %s\n", ModeName(request.mode));
            std::fprintf(stderr, "Toggle offset: %i\n", request.toggleOffset);
            TraceList("Name", request.names);
            TraceList("Value", request.values);
        }
        BootEnvStore store;
        store.setTrace(gs_bTrace);
        rc = ProcessWellFormedRequest(store, request);
    } catch (const std::bad_alloc&) {
        // Results printed before memory ran out should appear ahead of the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "\nError: malloc() failure.\n");
        rc = RC_ALLOC;
    }
    std::fflush(stdout);
    return rc;
}
