#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <QFile>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Version.h"
#include "cli/Call.h"
#include "cli/Listing.h"
#include "cli/Targets.h"
#include "core/Ports.h"

namespace vantor::cli {

namespace {

// What --help says below the options: the shapes of the output, the exit status, the environment (help2man
// makes the manual page's ENVIRONMENT section of the last).
constexpr const char* kFooter =
    "Output: on success the reply's data when it has some (a text as it is, any other JSON value compact on\n"
    "one line), else its message, else nothing. A listing prints one JSON line per entry, --dry-run the\n"
    "requests, --json one object per call. On stderr, a refusal as \"vantorctl: refused: MESSAGE\" (the\n"
    "whole reply when it has no message), any other failure as \"vantorctl: TEXT\".\n"
    "\n"
    "Exit status: 0 success, 1 the terminal refused, 2 no usable answer (connection, time-out, HTTP status,\n"
    "unreadable reply, a picture that did not download), 64 usage error, 130 a batch stopped by Ctrl+C\n"
    "before every target ran. 'vantorctl help COMMAND' is COMMAND --help.\n"
    "\n"
    "Environment:\n"
    "  VANTOR_PASS  the terminal's password when neither --pass nor --pass-file is given\n"
    "  http_proxy, all_proxy, no_proxy  not read, nor any proxy variable: vantorctl connects directly";

constexpr const char* kCommandFooter =
    "The terminal: --ip HOST[:PORT], --port, --ftp-port, --timeout, --pass, --pass-file (or VANTOR_PASS);\n"
    "--json, --dry-run, --defaults. They stand before or after the command; output, exit status and\n"
    "environment: vantorctl --help.";

constexpr const char* kBatchCommandFooter =
    "Each terminal's address and password come from batch --targets; --port, --ftp-port, --timeout, --json,\n"
    "--dry-run and --defaults apply to every one (vantorctl --help).";

constexpr const char* kBatchFooter =
    "Targets: one line HOST[:PORT],PASSWORD[,NAME] each; a line without a port takes --port. The\n"
    "table shows each target's time, outcome and data (what the command alone prints on success).\n"
    "Exit status: 0 every target succeeded, 1 some refused and none failed otherwise, 2 some failed,\n"
    "64 usage error, 130 stopped by Ctrl+C before every target ran.";

constexpr const char* kListenFooter =
    "Exit status: 0 stopped by SIGINT or SIGTERM, 2 the address or port cannot be listened on, 64 usage\n"
    "error.";

int Usage(const std::string& message, const std::string& helpFor = "vantorctl --help") {
    std::fprintf(stderr, "vantorctl: %s\nRun '%s' for more information.\n", message.c_str(), helpFor.c_str());
    return kExitUsage;
}

std::string Suggest(const std::string& typed, const std::vector<std::string>& names) {
    std::string best;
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
    for (const CLI::App* level = deepest; level && word.empty(); level = level->get_parent()) {
        const auto extras = level->remaining();
        if (!extras.empty()) word = extras.front();
    }
    if (word.empty()) return false;
    if (word.rfind("-", 0) == 0) {
        word = word.substr(0, word.find('='));
        message = "unknown option '" + word + "'" + Suggest(word, OptionNames(deepest));
        return true;
    }
    const auto subs = deepest->get_subcommands([](const CLI::App*) { return true; });
    if (subs.empty()) {
        message = "unexpected argument '" + word + "'";
        return true;
    }
    std::vector<std::string> names;
    for (const CLI::App* s : subs) names.push_back(s->get_name());
    message = "unknown command '" + word + "'" + Suggest(word, names);
    return true;
}

bool ReadPassFile(const std::string& path, std::string& pass, std::string& error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "--pass-file: cannot read " + path + ": " + f.errorString().toStdString();
        return false;
    }
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    pass = line.toStdString();
    return true;
}

// Data on stdout; failures, refusals and a listing's own summary on stderr, so that a pipe or $(...) only
// ever sees data. A dry run prints its requests as data.
int RunOne(TBoundCommand& bound, const TTarget& target, bool json) {
    const TCallResult r = RunCall(*bound.def, bound.args, target, bound.dryRun);
    const bool listing = bound.def->listing != TListKind::None;
    int exit = r.exit;
    if (r.dryRun) {
        if (!json) PrintRequests(r, stdout);
    } else if (r.ok && listing) {
        exit = ShowListing(bound, r);
    } else if (!json) {
        if (!r.ok)
            std::fprintf(stderr, "vantorctl: %s\n", FailureText(r).c_str());
        else if (const std::string data = DataText(r); !data.empty())
            std::printf("%s\n", data.c_str());
    }
    if (json) {
        Json j = CallJson(r);
        j["exit"] = exit;
        // A listing's stdout holds its entries, one kind of line; the call's own object goes beside it.
        std::fprintf(listing && !r.dryRun ? stderr : stdout, "%s\n", CompactJson(j).c_str());
    }
    return exit;
}

// `vantorctl help [COMMAND...]`: the help COMMAND --help prints.
int ShowHelp(const CLI::App& app, const std::vector<std::string>& words) {
    const CLI::App* level = &app;
    std::string path = app.get_name();
    for (const std::string& word : words) {
        const CLI::App* next = nullptr;
        std::vector<std::string> names;
        for (const CLI::App* sub : level->get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
            if (sub->get_name() == word) next = sub;
        }
        if (!next) return Usage("no command '" + word + "'" + Suggest(word, names), path + " --help");
        level = next;
        path += " " + word;
    }
    // As CLI11 does for --help, without passing to the command chosen on this command line (help itself).
    std::fputs(level->get_formatter()->make_help(level, path, CLI::AppFormatMode::Normal).c_str(), stdout);
    return kExitOk;
}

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
    if (ec != std::errc() || at != end || !(seconds >= 0.001 && seconds <= 86400)) return false;
    ms = static_cast<int>(std::lround(seconds * 1000));
    return true;
}

}  // namespace

int Run(int argc, char** argv) {
    CLI::App app{"vantorctl: the terminal's commands from a shell, a headless callback listener, batch runs.",
                 "vantorctl"};
    app.set_version_flag("--version", std::string("vantorctl ") + VANTOR_VERSION);
    app.allow_extras();  // unknown words are answered below, with a suggestion
    app.require_subcommand(0, 1);
    app.fallthrough();

    // The terminal and how it is reached; every option a command takes besides its own.
    std::string ip, pass, passFile, timeout;
    unsigned short httpPort = kTerminalHttpPort, ftpPort = kTerminalFtpPort;
    bool json = false, defaults = false, dryRun = false;
    const std::string terminal = "Terminal", output = "Output";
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
                    int ignored = 0;
                    return ParseSeconds(value, ignored)
                               ? std::string()
                               : "'" + value + "' is not a number of seconds from 0.001 to 86400";
                },
                ""))
            ->type_name("SECONDS")
            ->group(terminal)};
    CLI::Option* passOption =
        app.add_option("--pass", pass, "the terminal's password")->type_name("TEXT")->group(terminal);
    general.push_back(passOption);
    general.push_back(app.add_option("--pass-file", passFile, "read the password from the first line of FILE")
                          ->type_name("FILE")
                          ->excludes(passOption)
                          ->group(terminal));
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

    auto commands = AddCommands(app, true);
    for (const auto& command : commands) command->app->footer(kCommandFooter);

    CLI::App* listen =
        app.add_subcommand("listen", "Callback listener without a window, one JSON line per callback");
    listen->footer(kListenFooter);
    std::string bind;
    unsigned short port = kCallbackPort;
    listen->add_option("--bind", bind, "listen on this address only (default: every address)")
        ->type_name("ADDRESS");
    listen->add_option("--port", port, "port")->capture_default_str();
    std::size_t bufferLines = 10000;
    listen->add_option("--buffer", bufferLines, "lines kept while the output is not read; more are dropped")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000000));

    CLI::App* batch = app.add_subcommand("batch", "Run one command against every terminal of a CSV file");
    batch->footer(kBatchFooter);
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
    auto batchCommands = AddCommands(*batch, false);
    for (const auto& command : batchCommands) command->app->footer(kBatchCommandFooter);

    CLI::App* help = app.add_subcommand("help", "This help, or a command's: help COMMAND is COMMAND --help");
    help->footer("");
    std::vector<std::string> helpWords;
    help->add_option("command", helpWords, "a command, or batch and a command")->type_name("COMMAND");

    app.footer(kFooter);  // after the subcommands, which would take it over

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Usage(e.what(), HelpFor(app));
    }
    std::string message, helpFor;
    if (UnknownWord(app, message, helpFor)) return Usage(message, helpFor);

    if (help->parsed()) return ShowHelp(app, helpWords);
    if (listen->parsed()) {
        for (const CLI::Option* o : general)
            if (o->count() > 0)
                return Usage(
                    "listen takes none of the terminal's options: " + o->get_name() +
                        (o->get_name() == "--port" ? " (listen's own --port goes after listen)" : ""),
                    "vantorctl listen --help");
        return RunListen(bind, port, bufferLines);
    }

    TTarget base;
    base.httpPort = httpPort;
    base.ftpPort = ftpPort;
    if (!timeout.empty()) ParseSeconds(timeout, base.readTimeoutMs);

    const auto chosen = [](const std::vector<std::unique_ptr<TBoundCommand>>& list) -> TBoundCommand* {
        for (const auto& b : list)
            if (b->app->parsed()) return b.get();
        return nullptr;
    };
    std::string error;
    if (batch->parsed()) {
        TBoundCommand* command = chosen(batchCommands);
        if (!command) return Usage("batch needs a command, for example: batch --targets FILE setConfig");
        if (!ip.empty() || !pass.empty() || !passFile.empty())
            return Usage("batch takes each terminal's address and password from --targets");
        command->defaults = defaults;
        command->dryRun = dryRun;
        if (!PrepareArgs(*command, error))
            return Usage(error, "vantorctl batch " + command->def->name + " --help");
        batchOptions.json = json;
        batchOptions.base = base;
        return RunBatch(batchOptions, *command);
    }

    TBoundCommand* command = chosen(commands);
    if (!command) return Usage("a command is needed");
    const std::string helpText = "vantorctl " + command->def->name + " --help";
    if (ip.empty()) return Usage("--ip is needed: the terminal's address", helpText);
    TAddress address;
    if (!ParseAddress(ip, address, error)) return Usage("--ip: " + error, helpText);
    if (address.port && app.count("--port") > 0)
        return Usage("--ip " + ip + " names the port already; leave out --port", helpText);
    TTarget target = base;
    target.ip = address.host;
    target.httpPort = address.port.value_or(httpPort);
    if (!passFile.empty()) {
        if (!ReadPassFile(passFile, pass, error)) return Usage(error, helpText);
    } else if (app.count("--pass") == 0) {
        const char* env = std::getenv("VANTOR_PASS");
        if (!env) return Usage("a password is needed: --pass, --pass-file or VANTOR_PASS", helpText);
        pass = env;
    }
    target.pass = pass;
    command->defaults = defaults;
    command->dryRun = dryRun;
    if (!PrepareArgs(*command, error)) return Usage(error, helpText);
    return RunOne(*command, target, json);
}

}  // namespace vantor::cli
