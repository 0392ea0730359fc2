#pragma once
// The terminal's LAN commands, one row each: how the command travels (verb, path, its parameters in wire
// order with the window's values), how its reply is read (rltMsg mode, test, out-parameters) and what the
// log prints of it. TVantor's Offline_ commands build their requests from these rows, vantorctl makes its
// subcommands, options, defaults and help from them, and the window takes its print rules from them.
// An ordinary new command is a row here, its behaviour in the simulated terminal and a row of the wire test.
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/HttpClient.h"
#include "client/PrintRule.h"

namespace vantor {

// How a LAN command differs from the common exchange.
enum class TMsgMode { Reply, Msg };    // rltMsg: the reply as compact JSON text, or only its `msg`
enum class TTest { Success, Result };  // `success` read as Boolean, or `result` read as integer == 1
enum class TOutMode { None, Data, DataReread, DataId, Reply };

struct TLanRow {
    THttpVerb verb;
    std::string_view path;  // below OfflineUrl, case as the terminal expects it
    TMsgMode msgMode = TMsgMode::Reply;
    TTest test = TTest::Success;
    bool outBeforeTest = false;  // the out-parameters are written with rltMsg, whatever the test says
};

enum class TParamKind {
    Text,
    Int,             // 32-bit whole number
    Int64,           // 64-bit whole number
    Bool,            // "true" or "false"
    PictureFlat,     // Base64 of a picture file, one line
    PictureWrapped,  // the same with CR LF after every 76 characters
};

// How a value is written where it travels.
enum class TEncoding {
    AsIs,     // the text; in a JSON object a string, a number or a Boolean after the parameter's kind
    EasyWay,  // a Boolean as "-1" (true) or "0"
    NonZero,  // a whole number as the JSON Boolean "is not 0"
    Joined,   // parameters sharing one member join with ",": the first always, the others when not empty
};

// Where a parameter's value comes from when the caller gives none (vantorctl).
enum class TFollows {
    Default,     // the window's value, `def`
    TargetPass,  // the password the terminal is reached with
    TargetIp,    // the address the terminal is reached at
    Now,         // the terminal's clock now, in ms (DateTimeToUnixMs)
};

struct TCommandParam {
    std::string_view name;  // as TVantor's method declares it (geteway, persongId, faceid)
    TParamKind kind = TParamKind::Text;
    std::string_view def;     // the window's value, as text
    std::string_view help;    // a few words for --help
    std::string_view field;   // the form or query field it travels in
    std::string_view member;  // empty: the field's own value; else a member of the JSON object in `field`
    TEncoding encoding = TEncoding::AsIs;
    TFollows follows = TFollows::Default;
    bool required = false;  // vantorctl: no default stands in
    // Says what a command that deletes or redirects acts on: vantorctl wants it given, or --defaults.
    bool key = false;
    bool internal = false;  // computed by the client itself (SetTime's clock), no option
    // vantorctl's option when `name` spells one thing differently from the other commands (id, persongId,
    // faceid, geteway); `name` then stays an alias of it.
    std::string_view option;

    std::string_view Option() const { return option.empty() ? name : option; }
};

enum class TListKind { None, Records, ICRecords, Faces };

struct TLanCommand {
    std::string_view name;  // TVantor's method without "Offline_"
    TLanRow row;
    std::vector<TCommandParam> params;  // in wire order
    std::vector<TOutMode> outs;         // the method's out-parameters in order; the last is reData
    TPrintRule print = TPrintRule::Rule;
    TListKind listing = TListKind::None;
    std::vector<std::string_view> captions;  // the window's buttons that send it
    std::string_view help;                   // one line for --help
    // Resets, restarts or changes the password or the Wi-Fi: a command to think twice about before sending it
    // again. (Commands that delete or redirect say so by their key parameters.)
    bool drastic = false;
};

// Every LAN command, in the order of the window's groups.
const std::vector<TLanCommand>& LanCommands();
// The row named `name`; a name that is no row is a programming error (it aborts).
const TLanCommand& LanCommand(std::string_view name);

// A parameter's value by name, as text (views into the caller's strings).
using TArgView = std::pair<std::string_view, std::string_view>;

// The fields after `pass` for `command`, in wire order: each parameter's value from `args` (its `def` when
// `args` has none), encoded, objects written as compact JSON. `storage` holds the texts made here.
std::vector<TArgView> CommandFields(const TLanCommand& command, std::span<const TArgView> args,
                                    std::deque<std::string>& storage);

// The value of a parameter that follows the target or the clock (TFollows other than Default): the
// password, the address, or the terminal's clock now in ms; nothing for one that takes the window's value.
// `storage` holds a text made here.
std::optional<std::string_view> FollowingValue(const TCommandParam& param, std::string_view ip,
                                               std::string_view pass, std::deque<std::string>& storage);

}  // namespace vantor
