#pragma once
// vantorctl's side of the site store: the site's terminals (site add, list, remove, import, export), the
// stored callbacks (events), and the site's terminals as targets of a command (--targets @TAG, @all).
// The store's refusals are printed as the store words them, naming the file; they exit 1 (refused), a
// value the store does not take exits 64 (usage).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Targets.h"

namespace vantor::cli {

// Qt SQL's drivers and the keyring need a QCoreApplication; commands that use the site make one for
// their run.
class TQtForSite {
public:
    TQtForSite();
    ~TQtForSite();
    TQtForSite(const TQtForSite&) = delete;
    TQtForSite& operator=(const TQtForSite&) = delete;

private:
    struct TApp;
    TApp* app_;
};

struct TSiteAdd {
    std::string name, address, location, tag;
    std::optional<std::string> password;  // kept in the keyring when given
};
// Asks on the terminal without echo (or reads a line from a pipe); nothing when the input ended first.
std::optional<std::string> PromptPassword(const std::string& name);
int RunSiteAdd(const std::string& site, const TSiteAdd& add);
int RunSiteList(const std::string& site, const std::string& tag, bool json);
int RunSiteRemove(const std::string& site, const std::string& name);
// What `site edit` changes; what is not given stays.
struct TSiteEdit {
    std::string name;
    std::optional<std::string> newName, address, location, tag;
    std::optional<std::string> password;  // kept in the keyring when given
};
int RunSiteEdit(const std::string& site, const TSiteEdit& edit);
int RunSiteImport(const std::string& site, const std::string& file);
int RunSiteExport(const std::string& site, const std::string& file);

struct TEventsOptions {
    std::string since, until;          // as ParseWhen reads them
    std::vector<std::string> devices;  // terminal names, @TAG, addresses or device keys
    std::string person;
    std::string kind;  // heartbeat, attendance (recognition), imgreg (registration), with or without "/"
    int limit = 100;
    std::string before;  // "MS:ID" of a previous run's "more before" hint
    bool csv = false;
};
int RunEvents(const std::string& site, const TEventsOptions& options);

// True for "@all" and "@TAG".
bool IsSiteSelector(const std::string& targets);
// The registered terminals of the site with that tag (every one for @all), as targets: `base` with each
// terminal's address and name. The password is `pass` when given, else the keyring's for the terminal,
// else `fallbackPass` (VANTOR_PASS) when given; a terminal left without one is a problem, not a target.
// False with `error` and the exit code it stands for when the store cannot be read (refused) or no
// terminal has the tag (usage).
bool SiteTargets(const std::string& site, const std::string& selector, const TTarget& base,
                 const std::optional<std::string>& pass, const std::optional<std::string>& fallbackPass,
                 TTargetList& out, std::string& error, int& exit);

// A point in time for --since and --until, in ms since the epoch: "now"; an age such as 90s, 15m, 2h, 7d
// (that long before `nowMs`); a local date 2024-05-01 (its midnight) or date and time 2024-05-01T08:30[:15]
// (also with a blank for T), a Z or +08:00 making it that zone's. False with `problem` otherwise.
bool ParseWhen(const std::string& text, std::int64_t nowMs, std::int64_t& ms, std::string& problem);

}  // namespace vantor::cli
