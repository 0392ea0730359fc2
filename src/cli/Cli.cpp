/*
 * Turns the vantorctl command line into one call of the function that does the work and returns
 * its exit code. Run declares the options and subcommands with CLI11, parses, answers unknown
 * words with a suggestion, then goes through the subcommands in turn until one matches. The parser
 * writes straight into Run's local variables, which the branches then check and complete. Mistakes
 * in usage go through Usage, which names the fitting help, before a terminal is contacted.
 */
#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <QFile>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Version.h"
#include "cli/Batch.h"
#include "cli/Call.h"
#include "cli/Listing.h"
#include "cli/Roster.h"
#include "cli/Site.h"
#include "cli/Targets.h"
#include "core/Ports.h"
#include "core/Text.h"

namespace vantor::cli {

namespace {

// What --help says below the options: the shapes of the output, the exit status, the environment (help2man
// makes the manual page's ENVIRONMENT section of the last).
constexpr const char* kFooter =
    "Output: on success the reply's data when it has some (a text as it is, any other JSON value compact on\n"
    "one line), else its message, else nothing. A listing prints one JSON line per entry, --dry-run the\n"
    "requests, --json one object per call. On stderr, a refusal as \"vantorctl: refused: MESSAGE\" (the\n"
    "whole reply when it has no message), any other failure as \"vantorctl: TEXT\".\n"
    "Texts from terminals, callbacks and files show control and bidi characters as escapes (\\x1b,\n"
    "\\t, \\u202e); JSON output keeps their exact value as JSON escapes. CSV written for spreadsheets\n"
    "puts a ' before a cell that starts with =, +, -, @, a tab or a CR; vantorctl reads its own back.\n"
    "\n"
    "Exit status: 0 success, 1 the terminal (or the site store) refused, 2 no usable answer (connection,\n"
    "time-out, HTTP status, unreadable reply, a picture that did not download), 64 usage error, 130 a batch\n"
    "stopped by Ctrl+C before every target ran. 'vantorctl help COMMAND' is COMMAND --help.\n"
    "\n"
    "The site store (--site FILE, default ~/.local/share/org.faceopen.console/site.sqlite) keeps the site's\n"
    "terminals and every callback 'listen --site' answered; terminal passwords live in the desktop's "
    "keyring.\n"
    "\n"
    "Environment:\n"
    "  VANTOR_PASS  the terminal's password when neither --pass nor --pass-file is given; for --targets "
    "@TAG\n"
    "               the password of a terminal the keyring has none for; for 'site add' kept in the keyring\n"
    "  http_proxy, all_proxy, no_proxy  not read, nor any proxy variable: vantorctl connects directly";

constexpr const char* kCommandFooter =
    "The terminal: --ip HOST[:PORT], --port, --ftp-port, --timeout, --pass, --pass-file (or VANTOR_PASS);\n"
    "or --targets FILE|@TAG|@all for many at once, as batch runs them; --json, --dry-run, --defaults. They\n"
    "stand before or after the command; output, exit status and environment: vantorctl --help.";

constexpr const char* kBatchCommandFooter =
    "Each terminal's address and password come from batch --targets; --port, --ftp-port, --timeout, --json,\n"
    "--dry-run and --defaults apply to every one (vantorctl --help).";

constexpr const char* kBatchFooter =
    "Targets: one line HOST[:PORT],PASSWORD[,NAME] each; a line without a port takes --port. Or @TAG: the\n"
    "site's terminals with that tag (@all: every one), each with its password from the keyring, else\n"
    "VANTOR_PASS; --pass or --pass-file gives all of them one. The table shows each target's time, outcome\n"
    "and data (what the command alone prints on success).\n"
    "Exit status: 0 every target succeeded, 1 some refused and none failed otherwise, 2 some failed,\n"
    "64 usage error, 130 stopped by Ctrl+C before every target ran.";

constexpr const char* kListenFooter =
    "With --site every callback answered is also stored in the site store (events). A recognition or a\n"
    "registration is answered once it is stored or on disk in the store's spool beside it (FILE-spool-*),\n"
    "which the next start replays into the store; heartbeats are answered at once. The listener answers\n"
    "whatever the store does (locked, damaged, not a store, the disk full): callbacks it could not store\n"
    "are counted and reported on standard error.\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM, 2 the address or port cannot be listened on, 64 usage\n"
    "error.";

constexpr const char* kRosterFooter =
    "The terminals: --targets FILE|@TAG|@all as batch takes them, or one with --ip HOST[:PORT] and --pass\n"
    "(export: --ip only). Photos sent are remembered in the site store (a site terminal's by its name, any\n"
    "other's by its device key), so an unchanged photo is not sent again. Rows go to stdout as they happen,\n"
    "tab-separated: terminal, action, person, face, outcome, detail (export: person, face, file); the\n"
    "summary and, on a terminal, a progress line to stderr. --report FILE (checked before anything is\n"
    "sent) gets every row, the roster's left-out rows too. Photos must be regular files in the photo\n"
    "folder; one that is a link leading out of it is left out unless --follow-links.\n"
    "Exit status: 0 done, 1 rows left out or refused, 2 a terminal could not be reached, 64 usage error,\n"
    "130 stopped by Ctrl+C (what was sent stays; the next sync sends the rest).";

constexpr const char* kSiteFooter =
    "The site store: --site FILE (before or after the command), default\n"
    "~/.local/share/org.faceopen.console/site.sqlite. Store refusals exit 1, values it does not take 64.";

constexpr const char* kEventsFooter =
    "Times: now, an age (90s, 15m, 2h, 7d before now) or a local date and time (2024-05-01, "
    "2024-05-01T08:30,\n"
    "'2024-05-01 08:30:15+08:00'). Output: one JSON line per event, newest first: id, time, peer, path,\n"
    "deviceKey, personId, address, parameters (of two with one name, the first); --csv the same as CSV.\n"
    "When more events match than --limit, stderr names the --before value of the next page.";

// Returns the exit code as well as printing, so a caller can report and leave in one statement.
// helpFor is the command to suggest, not a help text.
int Usage(const std::string& message, const std::string& helpFor = "vantorctl --help") {
    std::fprintf(stderr, "vantorctl: %s\nRun '%s' for more information.\n", message.c_str(), helpFor.c_str());
    return kExitUsage;
}

// The nearest name, or an empty text that can be appended as it is when nothing is near enough.
std::string Suggest(const std::string& typed, const std::vector<std::string>& names) {
    std::string best;
    // The limit grows with the word: a distance of up to 2 for words of up to 8 characters, up to
    // 3 for 9 to 11. Starting one above it lets the strict comparison accept the limit itself;
    // among equals the first name wins.
    std::size_t bestDistance = std::max<std::size_t>(2, typed.size() / 3) + 1;
    for (const std::string& n : names) {
        const std::size_t d = Distance(typed, n);
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

// Climbs to the top because an option of a parent may also stand after the subcommand. CLI11 keeps
// long names without their dashes, so they are put back for comparing with the typed word.
std::vector<std::string> OptionNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (; app; app = app->get_parent())
        for (const CLI::Option* o : app->get_options())
            for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    return names;
}

// "vantorctl SUB ... --help" for the deepest command chosen on the command line, and that command.
std::string HelpFor(const CLI::App& app, const CLI::App** deepestOut = nullptr) {
    const CLI::App* deepest = &app;
    std::string help = "vantorctl";
    // Without a filter get_subcommands gives those chosen in the parse, so this follows the user's
    // path: after "site add" the result is "vantorctl site add --help".
    while (!deepest->get_subcommands().empty()) {
        deepest = deepest->get_subcommands().front();
        help += " " + deepest->get_name();
    }
    if (deepestOut) *deepestOut = deepest;
    return help + " --help";
}

// The first word of the command line that no level took: an unknown command or option, with a suggestion.
// Words a command does not know fall through to its parents, so the deepest command chosen is the context.
bool UnknownWord(const CLI::App& app, std::string& message, std::string& helpFor) {
    const CLI::App* deepest = nullptr;
    helpFor = HelpFor(app, &deepest);
    std::string word;
    // From the deepest command upwards, stopping at the first level that has a word left over; the
    // suggestion is still drawn from the deepest one.
    for (const CLI::App* level = deepest; level && word.empty(); level = level->get_parent()) {
        const auto extras = level->remaining();
        if (!extras.empty()) word = extras.front();
    }
    if (word.empty()) return false;
    if (word.rfind("-", 0) == 0) {
        // The value is cut off before comparing: "--prot=80" is looked up and reported as
        // "--prot".
        word = word.substr(0, word.find('='));
        message = "unknown option '" + word + "'" + Suggest(word, OptionNames(deepest));
        return true;
    }
    // The filter that accepts everything lists the declared subcommands; without it only the
    // chosen ones would come back, and the deepest has none.
    const auto subs = deepest->get_subcommands([](const CLI::App*) { return true; });
    // With no subcommands to choose from, the word can only be an argument too many, so no
    // suggestion is made.
    if (subs.empty()) {
        message = "unexpected argument '" + word + "'";
        return true;
    }
    std::vector<std::string> names;
    for (const CLI::App* s : subs) names.push_back(s->get_name());
    message = "unknown command '" + word + "'" + Suggest(word, names);
    return true;
}

// Reads the first line only. An empty file succeeds and gives an empty password; only a file that
// cannot be opened is an error here.
bool ReadPassFile(const std::string& path, std::string& pass, std::string& error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "--pass-file: cannot read " + path + ": " + f.errorString().toStdString();
        return false;
    }
    // Line ends of both kinds are cut, while blanks stay, since they may belong to the password.
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    pass = line.toStdString();
    return true;
}

// Data on stdout; failures, refusals and a listing's own summary on stderr, so that a pipe or $(...) only
// ever sees data. A dry run prints its requests as data. What the terminal said goes out with its control
// and bidi characters shown as escapes (JSON escapes in JSON), so a reply cannot steer the user's terminal.
int RunOne(TBoundCommand& bound, const TTarget& target, bool json) {
    const TCallResult r = RunCall(*bound.def, bound.args, target, bound.dryRun);
    const bool listing = bound.def->listing != TListKind::None;
    // A listing may replace this with an exit code of its own, which is then also the one the JSON
    // object carries.
    int exit = r.exit;
    if (r.dryRun) {
        // With --json nothing is printed here, because the object below already holds the
        // requests.
        if (!json) PrintRequests(r, stdout);
    } else if (r.ok && listing) {
        exit = ShowListing(bound, r);
    } else if (!json) {
        if (!r.ok)
            std::fprintf(stderr, "vantorctl: %s\n", VisibleText(FailureText(r)).c_str());
        else if (const std::string data = DataText(r); !data.empty())
            std::printf("%s\n", VisibleText(data).c_str());
    }
    if (json) {
        Json j = CallJson(r);
        // CallJson has filled in the exit code of the call; this puts in the one the process ends
        // with.
        j["exit"] = exit;
        // A listing's stdout holds its entries, one kind of line; the call's own object goes beside it.
        std::fprintf(listing && !r.dryRun ? stderr : stdout, "%s\n",
                     VisibleText(CompactJson(j), TVisible::InJson).c_str());
    }
    return exit;
}

// `vantorctl help [COMMAND...]`: the help COMMAND --help prints.
int ShowHelp(const CLI::App& app, const std::vector<std::string>& words) {
    // Goes down one level per word, and with no words stays at the top, so plain "help" prints the
    // main help.
    const CLI::App* level = &app;
    std::string path = app.get_name();
    for (const std::string& word : words) {
        const CLI::App* next = nullptr;
        std::vector<std::string> names;
        for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
            if (sub->get_name() == word) next = sub;
        }
        // path holds the levels matched so far, so the hint names a help that exists: "help site
        // foo" points to "vantorctl site --help".
        if (!next) return Usage("no command '" + word + "'" + Suggest(word, names), path + " --help");
        level = next;
        path += " " + word;
    }
    // As CLI11 does for --help, without passing to the command chosen on this command line (help itself).
    std::fputs(level->get_formatter()->make_help(level, path, CLI::AppFormatMode::Normal).c_str(), stdout);
    return kExitOk;
}

// A CLI11 check returns an empty text to accept a value and a message to refuse it. The parsed
// number is dropped; the option converts the text itself.
CLI::Validator Port() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            std::int64_t ignored = 0;
            return ParseWhole(value, ignored, 1, 65535) ? std::string()
                                                        : "'" + value + "' is not a port (1 to 65535)";
        },
        "");
}

// Seconds as a decimal number, to the millisecond.
bool ParseSeconds(const std::string& text, int& ms) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, seconds);
    // The range is tested in the positive and then negated so that NaN, which fails every
    // comparison, is refused too. Text after the number, as in "5s", is refused by at != end.
    if (ec != std::errc() || at != end || !(seconds >= 0.001 && seconds <= 86400)) return false;
    // "0.25" gives 250. The upper limit of 86400 seconds is 86400000 ms, which fits an int.
    ms = static_cast<int>(std::lround(seconds * 1000));
    return true;
}

}  // namespace

// The order matters: declare everything, parse, answer unknown words, then read the passwords,
// then dispatch. The branches for help and listen come before the passwords, so they never open a
// password file.
int Run(int argc, char** argv) {
    CLI::App app{"vantorctl: the terminal's commands from a shell, a headless callback listener, batch runs.",
                 "vantorctl"};
    app.set_version_flag("--version", std::string("vantorctl ") + VANTOR_VERSION);
    app.allow_extras();  // unknown words are answered below, with a suggestion
    // No command at all is let through here, so that the end of this function can answer it with
    // its own message.
    app.require_subcommand(0, 1);
    // Lets the terminal's options stand after a command as well as before it. Subcommands inherit
    // this setting when they are created, so it has to come before the first of them.
    app.fallthrough();

    // The terminal and how it is reached; every option a command takes besides its own.
    std::string ip, pass, passFile, timeout;
    // These starting values are also what --help shows as defaults, through capture_default_str.
    unsigned short httpPort = kTerminalHttpPort, ftpPort = kTerminalFtpPort;
    bool json = false, defaults = false, dryRun = false;
    const std::string terminal = "Terminal", output = "Output";
    // The options are collected so that a branch with no use for them can refuse those that were
    // typed, by name, instead of ignoring them. --site is left out of the list, because the site,
    // events and roster commands take it.
    std::vector<CLI::Option*> general{
        app.add_option("--ip", ip,
                       "the terminal's address, with its HTTP port unless --port: 192.168.1.185:8090, "
                       "[fe80::2]:8090")
            ->type_name("HOST[:PORT]")
            ->group(terminal),
        app.add_option("--port", httpPort, "the terminal's HTTP port")
            ->capture_default_str()
            ->check(Port())
            ->type_name("PORT")
            ->group(terminal),
        app.add_option("--ftp-port", ftpPort, "its FTP port, for pictures")
            ->capture_default_str()
            ->check(Port())
            ->type_name("PORT")
            ->group(terminal),
        app.add_option("--timeout", timeout,
                       "read time-out: a reply or picture silent this long fails (default 30; connecting: 5)")
            ->check(CLI::Validator(
                [](std::string& value) -> std::string {
                    // Only checks; the text is kept and converted once the parse is done, when the
                    // base target is filled in.
                    int ignored = 0;
                    return ParseSeconds(value, ignored)
                               ? std::string()
                               : "'" + value + "' is not a number of seconds from 0.001 to 86400";
                },
                ""))
            ->type_name("SECONDS")
            ->group(terminal)};
    // Kept in a variable so that --pass-file can exclude it: giving both is a parse error.
    CLI::Option* passOption =
        app.add_option("--pass", pass, "the terminal's password")->type_name("TEXT")->group(terminal);
    general.push_back(passOption);
    general.push_back(app.add_option("--pass-file", passFile, "read the password from the first line of FILE")
                          ->type_name("FILE")
                          ->excludes(passOption)
                          ->group(terminal));
    std::string targets;
    general.push_back(app.add_option("--targets", targets,
                                     "run the command on many terminals as batch does: a CSV file of "
                                     "HOST[:PORT],PASSWORD[,NAME] lines, @TAG for the site's terminals with "
                                     "that tag, @all for every one")
                          ->type_name("FILE|@TAG")
                          ->group(terminal));
    std::string site;
    app.add_option("--site", site,
                   "the site store (default: ~/.local/share/org.faceopen.console/site.sqlite)")
        ->type_name("FILE")
        ->group("Site");
    general.push_back(
        app.add_flag("--json", json,
                     "one JSON object per call: command, target, ok, exit, reply, error, duration (ms)")
            ->group(output));
    general.push_back(app.add_flag("--defaults", defaults,
                                   "let a command that deletes or redirects take the window's values for the "
                                   "key options left out")
                          ->group(output));
    general.push_back(
        app.add_flag("--dry-run", dryRun,
                     "print the request(s) a command would send (password masked), send nothing")
            ->group(output));

    // This list owns the bound commands. It has to last until the end of Run, since the dispatch
    // below works with plain pointers into it.
    auto commands = AddCommands(app, true);
    for (const auto& command : commands) command->app->footer(kCommandFooter);

    CLI::App* listen =
        app.add_subcommand("listen", "Callback listener without a window, one JSON line per callback");
    listen->footer(kListenFooter);
    std::string bind;
    // Apart from httpPort on purpose: --port after listen sets this one, --port before listen sets
    // the terminal's and is refused further down.
    unsigned short port = kCallbackPort;
    listen->add_option("--bind", bind, "listen on this address only (default: every address)")
        ->type_name("ADDRESS");
    listen->add_option("--port", port, "port")->capture_default_str();
    std::size_t bufferLines = 10000;
    listen->add_option("--buffer", bufferLines, "lines kept while the output is not read; more are dropped")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000000));
    std::size_t queueMiB = 64;
    listen
        ->add_option(
            "--queue-mib", queueMiB,
            "MiB of callbacks held in memory, for the output and for the store each; more are dropped "
            "and counted")
        ->capture_default_str()
        ->check(CLI::Range(1, 1048576));
    std::string listenSite;
    // Takes no value or one, so a bare --site counts as given while listenSite stays empty. The
    // dispatch tells those two cases apart by the option's count, hence the pointer.
    CLI::Option* listenSiteOption =
        listen
            ->add_option("--site", listenSite,
                         "also store every callback in the site store, FILE or the default one (--site FILE "
                         "before listen stores too)")
            ->expected(0, 1)
            ->type_name("[FILE]");

    CLI::App* siteApp = app.add_subcommand("site", "The site's terminals in the site store");
    siteApp->footer(kSiteFooter);
    // Exactly one of the subcommands below must be chosen, which the dispatch relies on when it
    // treats export as the remaining case.
    siteApp->require_subcommand(1);
    TSiteAdd siteAdd;
    bool passwordPrompt = false;
    CLI::App* siteAddApp = siteApp->add_subcommand(
        "add", "Add a terminal: NAME ADDRESS (an IPv4 or IPv6 address, with its port when not 8090)");
    siteAddApp->add_option("name", siteAdd.name, "its name, unique in the site")
        ->required()
        ->type_name("NAME");
    siteAddApp->add_option("address", siteAdd.address, "10.0.0.5, 10.0.0.5:18090, [fe80::2]:18090")
        ->required()
        ->type_name("ADDRESS");
    siteAddApp->add_option("--location", siteAdd.location, "where it is")->type_name("TEXT");
    siteAddApp->add_option("--tag", siteAdd.tag, "a group it belongs to, for --targets @TAG")
        ->type_name("TAG");
    siteAddApp->add_flag(
        "--password-prompt", passwordPrompt,
        "ask for its password and keep it in the keyring (VANTOR_PASS, --pass or --pass-file "
        "do the same without asking)");
    siteAddApp->footer(kSiteFooter);
    std::string siteTag;
    CLI::App* siteListApp = siteApp->add_subcommand(
        "list",
        "The site's terminals: state (在线, 离线, 未登记, 地址变化?), last seen, counts; --json one object a "
        "line");
    siteListApp->add_option("--tag", siteTag, "only those with this tag")->type_name("TAG");
    siteListApp->footer(kSiteFooter);
    std::string siteName;
    CLI::App* siteRemoveApp = siteApp->add_subcommand("remove", "Remove a terminal and its kept password");
    siteRemoveApp->add_option("name", siteName, "its name, or an unregistered terminal's device key")
        ->required()
        ->type_name("NAME");
    siteRemoveApp->footer(kSiteFooter);
    TSiteEdit siteEdit;
    CLI::App* siteEditApp = siteApp->add_subcommand(
        "edit", "Change a terminal's name, address, location, tag or password; what is not given stays");
    siteEditApp->add_option("name", siteEdit.name, "its name")->required()->type_name("NAME");
    siteEditApp->add_option("--name", siteEdit.newName, "its new name; its kept password goes along")
        ->type_name("NAME");
    bool editPasswordPrompt = false;
    siteEditApp->add_flag("--password-prompt", editPasswordPrompt,
                          "ask for its new password and keep it in the keyring (--pass or --pass-file do the "
                          "same without asking)");
    siteEditApp
        ->add_option("--address", siteEdit.address,
                     "its new address; a terminal whose callbacks come from another host ("
                     "地址变化?) moves only this way")
        ->type_name("ADDRESS");
    siteEditApp->add_option("--location", siteEdit.location, "where it is")->type_name("TEXT");
    siteEditApp->add_option("--tag", siteEdit.tag, "a group it belongs to, for --targets @TAG")
        ->type_name("TAG");
    siteEditApp->footer(kSiteFooter);
    // Shared by import and export, of which only one can be chosen in a run.
    std::string siteFile;
    CLI::App* siteImportApp = siteApp->add_subcommand(
        "import",
        "Add the terminals of a CSV file (name, address, location, tag, or 名称, 地址, "
        "位置, 标签): all of them or none");
    siteImportApp->add_option("file", siteFile, "UTF-8 (with or without BOM) or GB18030")
        ->required()
        ->type_name("FILE");
    siteImportApp->footer(kSiteFooter);
    CLI::App* siteExportApp =
        siteApp->add_subcommand("export", "Write the site's terminals as CSV (UTF-8 with BOM, for Excel)");
    siteExportApp->add_option("file", siteFile, "the file, - for standard output")
        ->required()
        ->type_name("FILE");
    siteExportApp->footer(kSiteFooter);

    CLI::App* eventsApp = app.add_subcommand("events", "The callbacks kept in the site store, newest first");
    eventsApp->footer(kEventsFooter);
    // The defaults shown in the help come from this struct's own initial values.
    TEventsOptions events;
    eventsApp->add_option("--since", events.since, "from this time on")->type_name("TIME");
    eventsApp->add_option("--until", events.until, "before this time")->type_name("TIME");
    eventsApp
        ->add_option("--device", events.devices,
                     "a terminal: its name, @TAG, its address or its device key (repeatable)")
        ->type_name("TERMINAL");
    eventsApp->add_option("--person", events.person, "only this personId")->type_name("ID");
    eventsApp
        ->add_option("--kind", events.kind, "heartbeat, attendance (recognition) or imgreg (registration)")
        ->type_name("KIND");
    eventsApp->add_option("--limit", events.limit, "at most this many")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    eventsApp->add_option("--before", events.before, "the next page, as the last run named it")
        ->type_name("MS:ID");
    eventsApp->add_flag("--csv", events.csv, "CSV with a header line instead of JSON lines");

    CLI::App* rosterApp =
        app.add_subcommand("roster", "Enrol a roster of persons and face photos onto terminals");
    rosterApp->footer(kRosterFooter);
    rosterApp->require_subcommand(1);
    // One set of options for all the roster subcommands, since a run chooses one of them.
    TRosterOptions roster;
    // Adds what check, plan and sync have in common to each of them. It captures roster by
    // reference, because the parser writes into it later.
    const auto rosterFile = [&roster](CLI::App* sub) {
        sub->add_option("roster", roster.roster,
                        "the roster: CSV with personId, name[, idcardNum, faceId, photo]")
            ->required()
            ->type_name("FILE");
        sub->add_option("--photos", roster.photos, "the photo folder (default: the roster's own)")
            ->type_name("DIR");
        sub->add_flag("--follow-links", roster.followLinks,
                      "read photos that are links to files outside the photo folder (otherwise such a row is "
                      "left out)");
        sub->footer(kRosterFooter);
    };
    CLI::App* rosterCheckApp =
        rosterApp->add_subcommand("check", "Check every row and photo of a roster; nothing is sent");
    rosterFile(rosterCheckApp);
    CLI::App* rosterPlanApp = rosterApp->add_subcommand(
        "plan", "Read what each terminal holds and print what a sync would send; nothing is written");
    CLI::App* rosterSyncApp =
        rosterApp->add_subcommand("sync", "Send each terminal what it lacks of the roster, with a report");
    // plan gets the same options as sync, so a command line can be tried with plan first and then
    // repeated with sync.
    for (CLI::App* sub : {rosterPlanApp, rosterSyncApp}) {
        rosterFile(sub);
        sub->add_flag("--delete-extra", roster.deleteExtra, "also delete the persons the roster lacks");
        sub->add_option("--jobs", roster.jobs, "terminals at a time")
            ->capture_default_str()
            ->check(CLI::Range(1, 256));
        sub->add_option(
               "--lanes", roster.lanes,
               "requests in flight per terminal: 1 sends in order, more sends that many persons at once "
               "(each person's steps in order) to terminals that take it")
            ->capture_default_str()
            ->check(CLI::Range(1, 16));
        sub->add_option("--report", roster.report,
                        "write every row as CSV (terminal, person, action, outcome)")
            ->type_name("FILE");
    }
    CLI::App* rosterExportApp = rosterApp->add_subcommand(
        "export", "Copy a terminal's persons and face pictures (over FTP) into a roster folder");
    rosterExportApp->add_option("folder", roster.folder, "the folder: roster.csv and one picture per face")
        ->required()
        ->type_name("DIR");
    rosterExportApp->footer(kRosterFooter);

    CLI::App* batch = app.add_subcommand("batch", "Run one command against every terminal of a CSV file");
    batch->footer(kBatchFooter);
    // batch has a --targets of its own, which writes here and not into the targets variable of the
    // main command.
    TBatchOptions batchOptions;
    batch
        ->add_option("--targets", batchOptions.targetsFile,
                     "CSV lines host[:port],pass[,name]; header optional; # comments")
        ->required()
        ->type_name("FILE");
    batch->add_option("--jobs", batchOptions.jobs, "targets at a time")
        ->capture_default_str()
        ->check(CLI::Range(1, 1024));
    batch->add_option("--report", batchOptions.reportFile, "write the outcome of every target as JSON")
        ->type_name("FILE");
    batch->add_flag("--strict", batchOptions.strict, "refuse the whole file when a line is malformed");
    // A second set of the same commands under batch, so "setConfig" and "batch setConfig" are
    // separate entries and each finds its own bound command.
    auto batchCommands = AddCommands(*batch, false);
    for (const auto& command : batchCommands) command->app->footer(kBatchCommandFooter);

    CLI::App* help = app.add_subcommand("help", "This help, or a command's: help COMMAND is COMMAND --help");
    help->footer("");
    // A list, so that several words can name a nested command, as in "help site add".
    std::vector<std::string> helpWords;
    help->add_option("command", helpWords, "a command, or batch and a command")->type_name("COMMAND");

    app.footer(kFooter);  // after the subcommands, which would take it over

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The help and version requests derive from CLI::ParseError, so they have to be caught
        // before it; otherwise --help would end as a usage error.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Other parse failures get the project's own message and exit code in place of CLI11's,
        // with the help of the deepest command reached.
        return Usage(e.what(), HelpFor(app));
    }
    std::string message, helpFor;
    // Before any branch, because allow_extras lets unknown words through the parse: a mistyped
    // option ends the run here and no command is carried out without it.
    if (UnknownWord(app, message, helpFor)) return Usage(message, helpFor);

    if (help->parsed()) return ShowHelp(app, helpWords);
    if (listen->parsed()) {
        // count() says whether an option was typed, so a port that merely has its default value
        // does not trip this.
        for (const CLI::Option* o : general)
            if (o->count() > 0)
                return Usage(
                    "listen takes none of the terminal's options: " + o->get_name() +
                        (o->get_name() == "--port" ? " (listen's own --port goes after listen)" : ""),
                    "vantorctl listen --help");
        // Empty means callbacks are not stored at all; an empty text inside means the default
        // store.
        std::optional<std::string> store;
        // listen's own --site comes first. "--site a listen" stores in a, "listen --site b" in b,
        // and "--site a listen --site" in a again, as the bare option leaves the choice to the one
        // before it.
        if (listenSiteOption->count() > 0)
            store = listenSite.empty() ? site : listenSite;
        else if (app.count("--site") > 0)
            store = site;
        // The option counts MiB and the listener takes bytes: 64 becomes 67108864.
        return RunListen(bind, port, bufferLines, store, queueMiB * 1024 * 1024);
    }

    // Passwords given on the command line (or in a file it names).
    std::string error;
    // Optional, so that an empty password given on purpose is told apart from none given.
    std::optional<std::string> givenPass;
    if (!passFile.empty()) {
        if (!ReadPassFile(passFile, pass, error)) return Usage(error);
        givenPass = pass;
    } else if (app.count("--pass") > 0) {
        givenPass = pass;
    }
    // Kept apart from givenPass because the two rank differently: for the site's terminals a given
    // password goes to all of them, while this one serves only where the keyring has none.
    std::optional<std::string> envPass;
    // A variable that is set but empty still counts as a password, the empty one.
    if (const char* env = std::getenv("VANTOR_PASS")) envPass = env;

    if (siteApp->parsed() || eventsApp->parsed()) {
        const CLI::App* chosenSite = siteApp->parsed() ? siteApp : eventsApp;
        for (const CLI::Option* o : general) {
            const std::string name = o->get_name();
            // --json has a meaning only for site list and a password only for site add and site
            // edit. Anything else typed is refused, so the user does not believe it had an effect.
            const bool allowed = (name == "--json" && siteListApp->parsed()) ||
                                 ((name == "--pass" || name == "--pass-file") &&
                                  (siteAddApp->parsed() || siteEditApp->parsed()));
            if (o->count() > 0 && !allowed)
                return Usage(
                    std::string(chosenSite->get_name()) + " takes none of the terminal's options: " + name,
                    HelpFor(app));
        }
        // Made once the options are accepted, and held to the end of this block, so it is there
        // for each of the Run calls and prompts below.
        const TQtForSite qt;
        if (eventsApp->parsed()) return RunEvents(site, events);
        if (siteAddApp->parsed()) {
            // The given password wins, then the prompt, then the environment. Once a prompt was
            // asked for, VANTOR_PASS is not consulted.
            if (givenPass)
                siteAdd.password = givenPass;
            else if (passwordPrompt)
                siteAdd.password = PromptPassword(siteAdd.name);
            else
                siteAdd.password = envPass;
            // A prompt that gave nothing ends the command here, before a terminal is added without
            // the password the user meant to set.
            if (passwordPrompt && !siteAdd.password) return Usage("--password-prompt: no password was typed");
            return RunSiteAdd(site, siteAdd);
        }
        if (siteListApp->parsed()) return RunSiteList(site, siteTag, json);
        if (siteRemoveApp->parsed()) return RunSiteRemove(site, siteName);
        if (siteEditApp->parsed()) {
            // Unlike add, this does not look at VANTOR_PASS; otherwise a variable left in the
            // shell would replace the kept password while only a tag was to be changed.
            if (givenPass)
                siteEdit.password = givenPass;
            else if (editPasswordPrompt)
                siteEdit.password = PromptPassword(siteEdit.name);
            if (editPasswordPrompt && !siteEdit.password)
                return Usage("--password-prompt: no password was typed");
            return RunSiteEdit(site, siteEdit);
        }
        if (siteImportApp->parsed()) return RunSiteImport(site, siteFile);
        // Only export is left: the parser has made sure that one subcommand of site was chosen.
        return RunSiteExport(site, siteFile);
    }

    // What all targets of a run share. The single-terminal branches add host and password to it,
    // the others pass it on with the list of targets.
    TTarget base;
    base.httpPort = httpPort;
    base.ftpPort = ftpPort;
    // The result needs no check, since the option's validator has already accepted the same text.
    // Without --timeout the default in TTarget stays.
    if (!timeout.empty()) ParseSeconds(timeout, base.readTimeoutMs);

    if (rosterApp->parsed()) {
        for (const CLI::Option* o : general) {
            const std::string name = o->get_name();
            // These three are refused for every roster command; check works on files alone, so it
            // refuses all the terminal's options.
            if (o->count() > 0 && (name == "--json" || name == "--dry-run" || name == "--defaults" ||
                                   (rosterCheckApp->parsed() && name != "--site")))
                return Usage("roster takes none of " + name, "vantorctl roster --help");
        }
        // Dispatched before the terminals are looked at, so a roster can be checked without an
        // address or a password.
        if (rosterCheckApp->parsed()) return RunRosterCheck(roster);
        roster.targets.site = site;
        roster.targets.base = base;
        // Tested before the branch below, which would otherwise accept a list of targets for
        // export.
        if (rosterExportApp->parsed() && !targets.empty())
            return Usage("roster export copies one terminal: --ip, not --targets",
                         "vantorctl roster export --help");
        // No list means one terminal, described in full by base: address, port and password all
        // have to be known here.
        if (targets.empty()) {
            if (ip.empty())
                return Usage("--targets or --ip is needed: the terminals", "vantorctl roster --help");
            TAddress address;
            if (!ParseAddress(ip, address, error)) return Usage("--ip: " + error, "vantorctl roster --help");
            roster.single = true;
            roster.targets.base.ip = address.host;
            roster.targets.base.httpPort = address.port.value_or(httpPort);
            // Only the absence of both counts; an empty password from either source passes.
            if (!givenPass && !envPass)
                return Usage("a password is needed: --pass, --pass-file or VANTOR_PASS",
                             "vantorctl roster --help");
            roster.targets.base.pass = givenPass ? *givenPass : *envPass;
        } else {
            if (!ip.empty())
                return Usage("--targets names the terminals; leave out --ip", "vantorctl roster --help");
            roster.targets.targetsFile = targets;
            // For @TAG and @all the passwords normally come from the keyring, so both sources are
            // handed on and the choice is made for each terminal.
            if (IsSiteSelector(targets)) {
                roster.targets.pass = givenPass;
                roster.targets.fallbackPass = envPass;
            } else if (givenPass) {
                // Each line of a targets file has its own password, so one given for all would
                // contradict it. VANTOR_PASS raises no error here; it is simply not passed on.
                return Usage(
                    "a targets file names each terminal's password; --pass and --pass-file go with @TAG",
                    "vantorctl roster --help");
            }
        }
        if (rosterExportApp->parsed()) return RunRosterExport(roster);
        // plan and sync go through the same function; the flag is true only for sync, the one that
        // writes.
        return RunRosterSync(roster, rosterSyncApp->parsed());
    }

    // At most one command of a list was parsed, so the first match is the one; null means none was
    // named.
    const auto chosen = [](const std::vector<std::unique_ptr<TBoundCommand>>& list) -> TBoundCommand* {
        for (const auto& b : list)
            if (b->app->parsed()) return b.get();
        return nullptr;
    };
    // Many terminals: batch, or a command with --targets.
    const auto runMany = [&](TBatchOptions options, TBoundCommand& command, const std::string& helpText) {
        // Shared by batch and by a single command with --targets, so both refuse the same
        // combinations. options comes by value and is completed here, which leaves the caller's
        // copy as parsed.
        if (!ip.empty()) return Usage("--targets names the terminals; leave out --ip", helpText);
        if (IsSiteSelector(options.targetsFile)) {
            options.pass = givenPass;
            options.fallbackPass = envPass;
        } else if (givenPass) {
            return Usage("a targets file names each terminal's password; --pass and --pass-file go with @TAG",
                         helpText);
        }
        // Both flags have to be set before PrepareArgs, which sees them only through the command
        // it is given.
        command.defaults = defaults;
        command.dryRun = dryRun;
        if (!PrepareArgs(command, error)) return Usage(error, helpText);
        options.json = json;
        // Set for a targets file too; there a line's own port replaces the one in base.
        options.base = base;
        options.site = site;
        return RunBatch(options, command);
    };
    if (batch->parsed()) {
        TBoundCommand* command = chosen(batchCommands);
        // batch is the only command parsed so far at this point, so a missing inner command is
        // answered with an example.
        if (!command) return Usage("batch needs a command, for example: batch --targets FILE setConfig");
        // A --targets before batch lands in the main command's variable, which batch does not
        // read; it is refused so that it is not silently ignored.
        if (!targets.empty()) return Usage("batch takes its own --targets, after batch");
        return runMany(batchOptions, *command, "vantorctl batch " + command->def->name + " --help");
    }

    TBoundCommand* command = chosen(commands);
    // Reached when the command line holds options only, or nothing: the parser was told to let
    // that pass.
    if (!command) return Usage("a command is needed");
    const std::string helpText = "vantorctl " + command->def->name + " --help";
    if (!targets.empty()) {
        // Everything but the file keeps the defaults of TBatchOptions: 8 jobs, no report,
        // malformed lines skipped. Changing these takes the batch command.
        TBatchOptions options;
        options.targetsFile = targets;
        return runMany(options, *command, helpText);
    }
    if (ip.empty()) return Usage("--ip is needed: the terminal's address", helpText);
    TAddress address;
    if (!ParseAddress(ip, address, error)) return Usage("--ip: " + error, helpText);
    // Two ports would leave it unclear which one is meant. The count is asked, not the value, so
    // that even a --port equal to the default is noticed.
    if (address.port && app.count("--port") > 0)
        return Usage("--ip " + ip + " names the port already; leave out --port", helpText);
    // A copy of base, so the FTP port and read time-out come along; host, HTTP port and password
    // are filled in for this one terminal.
    TTarget target = base;
    target.ip = address.host;
    target.httpPort = address.port.value_or(httpPort);
    if (!givenPass && !envPass)
        return Usage("a password is needed: --pass, --pass-file or VANTOR_PASS", helpText);
    // A password from the command line or its file wins over the environment. One of the two is
    // present, as checked just above.
    target.pass = givenPass ? *givenPass : *envPass;
    command->defaults = defaults;
    command->dryRun = dryRun;
    // Done last, after address and password are known to be usable. An error in the command's own
    // options still ends here, before RunOne makes a client.
    if (!PrepareArgs(*command, error)) return Usage(error, helpText);
    return RunOne(*command, target, json);
}

}  // namespace vantor::cli
