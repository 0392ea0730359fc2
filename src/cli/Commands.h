#pragma once
// The terminal's LAN commands as vantorctl subcommands: one per row of the command catalog, named after it,
// one option per parameter named as the row says (the parameter's own spelling an alias where it differs),
// every default the window's; and the FTP download.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/Catalog.h"
#include "client/HttpClient.h"
#include "client/PrintRule.h"
#include "core/Ports.h"

class TVantor;

namespace CLI {
class App;
}

namespace vantor::cli {

using vantor::TListKind;
using vantor::TParamKind;

struct TParam {
    std::string name;  // the parameter's, the key of its value
    // The option's name when it is not `name`, which then stays an alias (--id of --personId).
    std::string option;
    TParamKind kind = TParamKind::Text;
    std::string def;  // the window's value, as text
    std::string help;
    bool required = false;
    bool followsTarget = false;  // no fixed default: the target's address or password stands in
    // The value says what a command that deletes or redirects acts on: it must be given on the command
    // line, or --defaults asks for the window's value on purpose.
    bool key = false;

    const std::string& Option() const { return option.empty() ? name : option; }
};

// A terminal and how it is reached.
struct TTarget {
    std::string ip;  // the host: an IP address (IPv6 without brackets) or a name
    std::string pass;
    std::string name;
    unsigned short httpPort = kTerminalHttpPort;
    unsigned short ftpPort = kTerminalFtpPort;
    int readTimeoutMs = kReadTimeoutMs;
};

// The values of one call, as given or defaulted; pictures already encoded into `imgBase64`.
class TArgs {
public:
    std::map<std::string, std::string> values;
    std::set<std::string> given;

    const std::string& S(const std::string& name) const;
    std::int64_t L(const std::string& name) const;
    bool B(const std::string& name) const;
    bool Given(const std::string& name) const { return given.count(name) > 0; }
};

using TRun = std::function<bool(TVantor& v, const TArgs& args, const TTarget& target, std::string& reData)>;

struct TCommandDef {
    const vantor::TLanCommand* lan = nullptr;  // the catalog's row; none for the FTP download
    std::string name;
    std::string help;
    TPrintRule print;
    TListKind listing;
    std::vector<TParam> params;
    TRun run;
};

const std::vector<TCommandDef>& Commands();

// One command registered as a subcommand of some parent (the program itself, or batch).
struct TBoundCommand {
    const TCommandDef* def = nullptr;
    CLI::App* app = nullptr;
    TArgs args;
    std::string downloadDir;  // listings only
    bool defaults = false;    // --defaults: key options left out take the window's values
    bool dryRun = false;      // --dry-run: show the request, send nothing
};

// Adds every command below `parent`; `withDownload` adds --download DIR to the listings.
std::vector<std::unique_ptr<TBoundCommand>> AddCommands(CLI::App& parent, bool withDownload);

// After parsing: records which options were given, checks that the key options are there (or --defaults),
// checks the picture options, reads and encodes the picture files, and converts multi-line texts as the
// window does. False with a message naming the option when a value cannot be used.
bool PrepareArgs(TBoundCommand& bound, std::string& error);

// Whole numbers as the window's boxes take them: optional blanks around an optional sign and decimal digits.
bool ParseWhole(const std::string& text, std::int64_t& out, std::int64_t lo, std::int64_t hi);

}  // namespace vantor::cli
