/*
 * Builds vantorctl's subcommands from the command catalog and turns their parsed text into calls
 * on a TVantor. Commands() makes the definitions once, and AddCommands binds each to a CLI11
 * subcommand whose options write straight into that command's TArgs. After parsing, PrepareArgs
 * has to run before the definition's run function: it fills `given`, by which RunRow tells a typed
 * value from a default, and it puts an encoded picture where RunRow looks for it. Values stay text
 * throughout; S, L and B convert on reading.
 */
#include "cli/Commands.h"

#include <CLI/CLI.hpp>
#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <climits>
#include <deque>

#include "client/PictureFile.h"
#include "client/RecordListing.h"
#include "client/Vantor.h"
#include "core/Codec.h"
#include "core/Text.h"
#include "core/TimeConv.h"

namespace vantor::cli {

namespace {

// DownloadImg's file on the terminal: --ASourceFile, or the URL's last part.
std::string DownloadSource(const TArgs& a) {
    return a.Given("ASourceFile") ? a.S("ASourceFile") : EntryFileName(a.S("ftpUrl"));
}

using K = TParamKind;

// The empty option name makes Option() fall back to `name`, so there is no alias. The flags start
// out false.
TParam Text(std::string name, std::string def, std::string help) {
    return {std::move(name), {}, K::Text, std::move(def), std::move(help)};
}
TParam Required(TParam p) {
    p.required = true;
    return p;
}
TParam FollowsTarget(TParam p) {
    p.followsTarget = true;
    return p;
}

// Letter case is ignored but blanks are not trimmed, so "Yes" is true and " yes" is refused. `out`
// keeps its value on refusal.
bool ParseBool(const std::string& text, bool& out) {
    const std::string t = AsciiLower(text);
    if (t == "true" || t == "1" || t == "yes" || t == "on") {
        out = true;
        return true;
    }
    if (t == "false" || t == "0" || t == "no" || t == "off") {
        out = false;
        return true;
    }
    return false;
}

// The picture as the window's picture box keeps it: the file's own bytes, when the extension names JPEG or
// BMP and the bytes decode as that.
bool ReadPicture(const std::string& path, QByteArray& bytes, std::string& error) {
    using TFault = TPictureFile::TFault;
    TPictureFile picture = LoadPictureFile(QString::fromStdString(path));
    switch (picture.fault) {
        case TFault::Extension:
            error = "'" + path + "' is neither .jpg, .jpeg nor .bmp";
            return false;
        case TFault::Open:
            error = "cannot open '" + path + "': " + picture.systemError.toStdString();
            return false;
        case TFault::Read:
            error = "cannot read '" + path + "': " + picture.systemError.toStdString();
            return false;
        case TFault::Decode:
            error = "'" + path + "' is not a valid " + picture.decoder + " picture";
            return false;
        case TFault::None:
            break;
    }
    bytes = std::move(picture.bytes);
    return true;
}

// The two kinds differ here only in the Base64 form that PrepareArgs produces.
bool IsPicture(K kind) {
    return kind == K::PictureFlat || kind == K::PictureWrapped;
}

// The options of a catalog row: one per parameter as the row has it; a picture as a file (--picture) or, as
// its alternative, the Base64 text itself.
std::vector<TParam> OptionsOf(const TLanCommand& lan) {
    std::vector<TParam> params;
    for (const TCommandParam& p : lan.params) {
        // An internal parameter gets no option, yet RunRow still visits it, so it can take a value
        // from FollowingValue.
        if (p.internal) continue;
        if (IsPicture(p.kind)) {
            // This option holds a path under the fixed name "picture"; the next one, under the
            // row's own parameter name, holds the text that is sent. PrepareArgs writes the
            // encoded file to "imgBase64", so a picture parameter in the catalog has to bear that
            // name.
            params.push_back(
                {"picture",
                 {},
                 p.kind,
                 "",
                 std::string(p.help) + " picture file (.jpg, .jpeg or .bmp), sent as the window sends it"});
            params.push_back(Text(std::string(p.name), "", "the Base64 text itself instead of --picture"));
            continue;
        }
        TParam option{std::string(p.name), std::string(p.option), p.kind, std::string(p.def),
                      std::string(p.help)};
        option.required = p.required;
        option.followsTarget = p.follows != TFollows::Default;
        option.key = p.key;
        params.push_back(std::move(option));
    }
    return params;
}

std::string HelpOf(const TLanCommand& lan) {
    std::string help(lan.help);
    if (lan.captions.empty()) return help;
    help += " (";
    // The inner += appends the separator and yields `help`, to which the caption is then added:
    // captions A and B give "(A, B)".
    for (std::size_t i = 0; i < lan.captions.size(); ++i) (help += i ? ", " : "") += lan.captions[i];
    return help + ")";
}

// Runs the row with what was given; what was not given follows the target, the clock or the window.
bool RunRow(const TLanCommand& lan, TVantor& v, const TArgs& a, const TTarget& t, std::string& reData) {
    std::vector<TArgView> args;
    // A deque leaves existing strings in place when it grows, so whatever `args` refers to stays
    // valid until RunLan returns. A vector could move them.
    std::deque<std::string> texts;  // numbers and truths as the typed commands write them
    for (const TCommandParam& p : lan.params) {
        const std::string name(p.name);
        // AddCommands gives each option an entry in `values`, typed or not. An untyped parameter
        // that follows something must therefore skip this branch, or its placeholder default would
        // be sent. An encoded picture file comes through the second condition, because "imgBase64"
        // is then set but not given.
        if (a.Given(name) || (p.follows == TFollows::Default && a.values.count(name))) {
            switch (p.kind) {
                case K::Int:
                case K::Int64:
                    // Going through the number normalizes the text: " 7 " is sent as "7".
                    args.emplace_back(p.name, texts.emplace_back(std::to_string(a.L(name))));
                    break;
                case K::Bool:
                    args.emplace_back(p.name, a.B(name) ? "true" : "false");
                    break;
                default:
                    args.emplace_back(p.name, a.S(name));
            }
            continue;
        }
        // What was not given follows the target or the clock, else stays the row's own value.
        if (const auto value = FollowingValue(p, t.ip, t.pass, texts)) args.emplace_back(p.name, *value);
    }
    // Sized in full before the addresses are taken, since growing the vector later would
    // invalidate the pointers in `outs`.
    std::vector<std::string> received(lan.outs.size());
    std::vector<std::string*> outs;
    for (std::string& one : received) outs.push_back(&one);
    const bool ok = v.RunLan(lan, args, outs);
    // Only the last output is handed back, even when the call failed. A row without outputs leaves
    // `reData` as it was.
    if (!received.empty()) reData = std::move(received.back());
    return ok;
}

std::vector<TCommandDef> MakeCommands() {
    std::vector<TCommandDef> c;
    // Both the definition and its lambda keep the row's address, so the catalog rows must outlive
    // the definitions.
    for (const TLanCommand& lan : LanCommands())
        c.push_back({&lan, std::string(lan.name), HelpOf(lan), lan.print, lan.listing, OptionsOf(lan),
                     [&lan](TVantor& v, const TArgs& a, const TTarget& t, std::string& reData) {
                         return RunRow(lan, v, a, t, reData);
                     }});
    c.push_back(
        {nullptr,
         "DownloadImg",
         "Fetch one picture over FTP",
         TPrintRule::Download,
         TListKind::None,
         {Required(Text("ftpUrl", "", "the picture's URL as the terminal gives it")),
          FollowsTarget(Text("ASourceFile", "", "file name on the terminal (default: the URL's last part)")),
          FollowsTarget(Text("ADestFile", "", "local file (default: the source file's name, here)"))},
         [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
             const std::string source = DownloadSource(a);
             // `out` is set before the download starts, so the caller learns the local path even
             // if the download fails.
             out = a.Given("ADestFile") ? a.S("ADestFile") : source;
             return v.Offline_DownloadImg(a.S("ftpUrl"), source, out);
         }});
    return c;
}

// In CLI11 an empty result means the value is accepted, any other text is the error. Both bounds
// are inclusive: with the INT limits 2147483647 passes and 2147483648 is refused with the
// "(32-bit)" note.
CLI::Validator WholeNumber(std::int64_t lo, std::int64_t hi) {
    return CLI::Validator(
        [lo, hi](std::string& value) -> std::string {
            std::int64_t ignored = 0;
            if (ParseWhole(value, ignored, lo, hi)) return {};
            return "'" + value + "' is not a whole number" +
                   (lo == INT_MIN ? std::string(" (32-bit)") : std::string());
        },
        "");
}

// Uses the same parser as TArgs::B, so a typed value that passes here cannot later fail to parse
// and silently read as false.
const CLI::Validator kTruth(
    [](std::string& value) -> std::string {
        bool ignored = false;
        return ParseBool(value, ignored) ? std::string() : "'" + value + "' is neither true nor false";
    },
    "");

}  // namespace

// Strips blanks at both ends, then parses what is between: for " 42 " b ends at 1 and e at 3,
// leaving two characters. `out` is written only on success.
bool ParseWhole(const std::string& text, std::int64_t& out, std::int64_t lo, std::int64_t hi) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    const auto v = ParseDecimal<std::int64_t>(std::string_view(text.data() + b, e - b));
    if (!v || *v < lo || *v > hi) return false;
    out = *v;
    return true;
}

// An unknown name yields a shared empty string, so the returned reference is valid either way; for
// a known name it lives as long as the map entry.
const std::string& TArgs::S(const std::string& name) const {
    static const std::string kEmpty;
    const auto it = values.find(name);
    return it == values.end() ? kEmpty : it->second;
}

// Missing or unreadable text gives 0 without a message. Typed text has passed WholeNumber by then,
// but defaults do not go through the validators, so the catalog's must be well formed.
std::int64_t TArgs::L(const std::string& name) const {
    std::int64_t v = 0;
    ParseWhole(S(name), v, INT64_MIN, INT64_MAX);
    return v;
}

bool TArgs::B(const std::string& name) const {
    bool v = false;
    ParseBool(S(name), v);
    return v;
}

// Built on the first call and never changed afterwards, which keeps the `def` pointers in
// TBoundCommand valid.
const std::vector<TCommandDef>& Commands() {
    static const std::vector<TCommandDef> commands = MakeCommands();
    return commands;
}

// CLI11 keeps references to the argument slots and to `downloadDir`. Each command is therefore
// allocated on its own, so that the vector can grow without moving it, and the result must stay
// alive until parsing is over.
std::vector<std::unique_ptr<TBoundCommand>> AddCommands(CLI::App& parent, bool withDownload) {
    std::vector<std::unique_ptr<TBoundCommand>> bound;
    for (const TCommandDef& def : Commands()) {
        auto b = std::make_unique<TBoundCommand>();
        b->def = &def;
        b->app = parent.add_subcommand(def.name, def.help);
        for (const TParam& p : def.params) {
            // References into a std::map survive later insertions, so this slot stays good while
            // further options are added.
            std::string& slot = b->args.values[p.name];
            slot = p.def;
            const std::string names = "--" + p.Option() + (p.option.empty() ? "" : ",--" + p.name);
            CLI::Option* o =
                b->app->add_option(names, slot, p.key ? p.help + " (needed unless --defaults)" : p.help);
            // Captures the slot's present content for the help text, so the default must already
            // be in it. An option that follows the target shows none, as its stored default is not
            // what would be sent.
            if (!p.followsTarget && !p.def.empty()) o->capture_default_str();
            if (p.required) o->required();
            switch (p.kind) {
                case K::Int:
                    o->check(WholeNumber(INT_MIN, INT_MAX))->type_name("INT");
                    break;
                case K::Int64:
                    o->check(WholeNumber(INT64_MIN, INT64_MAX))->type_name("INT");
                    break;
                case K::Bool:
                    o->check(kTruth)->type_name("BOOL");
                    break;
                case K::PictureFlat:
                case K::PictureWrapped:
                    o->type_name("FILE");
                    break;
                case K::Text:
                    o->type_name("TEXT");
                    break;
            }
        }
        if (withDownload && def.listing != TListKind::None)
            b->app->add_option("--download", b->downloadDir, "fetch every picture into this folder")
                ->type_name("DIR");
        bound.push_back(std::move(b));
    }
    return bound;
}

bool PrepareArgs(TBoundCommand& bound, std::string& error) {
    TArgs& args = bound.args;
    for (const TParam& p : bound.def->params)
        if (bound.app->count("--" + p.Option()) > 0) args.given.insert(p.name);
    // Key options are checked here and not marked required in CLI11, because --defaults may waive
    // them.
    if (!bound.defaults) {
        std::string missing;
        for (const TParam& p : bound.def->params)
            if (p.key && !args.Given(p.name)) missing += (missing.empty() ? "--" : ", --") + p.Option();
        if (!missing.empty()) {
            error = bound.def->name + " changes what the terminal keeps: give " + missing +
                    " (or --defaults to take the window's values)";
            return false;
        }
    }
    for (const TParam& p : bound.def->params) {
        if (!IsPicture(p.kind)) continue;
        const bool file = args.Given(p.name), text = args.Given("imgBase64");
        if (file && text) {
            error = "--picture and --imgBase64 exclude each other";
            return false;
        }
        if (!file && !text) {
            error = bound.def->name + " needs --picture FILE or --imgBase64 TEXT";
            return false;
        }
        if (!file) continue;
        QByteArray bytes;
        std::string why;
        if (!ReadPicture(args.S(p.name), bytes, why)) {
            error = "--picture: " + why;
            return false;
        }
        // Only a view of `bytes`, so the encoding has to happen before this iteration ends.
        const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
        args.values["imgBase64"] = p.kind == K::PictureFlat ? Base64Flat(view) : Base64Wrapped(view);
    }
    // Applies to whichever command has an "info" parameter, and to its default as well as to typed
    // text.
    if (args.values.count("info")) args.values["info"] = CrLfLines(args.values["info"]);
    if (bound.def->name == "DownloadImg") {
        const std::string source = DownloadSource(args);
        // Without --ADestFile the run function uses the source name as the local path too, so it
        // has to be a plain file name. With --ADestFile the source name is not checked.
        if (!args.Given("ADestFile") && !PlainFileName(source)) {
            error = "--ftpUrl names no file; give --ASourceFile and --ADestFile";
            return false;
        }
    }
    return true;
}

}  // namespace vantor::cli
