/*
 * Runs the commands over the site store: registering, listing, editing, removing, importing and
 * exporting terminals, searching stored events, and turning a site selector into targets with
 * their passwords. Each command opens the store itself and returns early with an exit code when
 * the store refuses; messages go to stderr. Passwords live apart from the store, in the keyring
 * under the terminal's name, so a command that touches both changes the store first and the
 * keyring second. A failure in the second step is reported but does not undo the first.
 */
#include "cli/Site.h"

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <clocale>
#include <cstdio>

#include "cli/Call.h"
#include "core/ActivityText.h"
#include "core/Csv.h"
#include "core/FileReplace.h"
#include "core/JsonText.h"
#include "core/Text.h"
#include "site/Keyring.h"
#include "site/SiteStore.h"

namespace vantor::cli {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QString& s) {
    return s.toStdString();
}

// The store's words hold names, device keys and rows of files: shown safely.
void Err(const QString& text) {
    std::fprintf(stderr, "vantorctl: %s\n", VisibleText(S(text)).c_str());
}

// A value from the store, a callback or a file as a table shows it.
QString Shown(const QString& text) {
    return Q(VisibleText(S(text)));
}

// One line of JSON output; its texts keep their exact value.
std::string JsonLine(const Json& value) {
    return VisibleText(CompactJson(value), TVisible::InJson);
}

int UsageError(const std::string& text) {
    std::fprintf(stderr, "vantorctl: %s\n", text.c_str());
    return kExitUsage;
}

// A refusal of the store, as it words it: a value it does not take is a usage error, anything else refused.
int Refused(const TSiteResult& r) {
    Err(r.text);
    return r.fault == TSiteFault::Invalid ? kExitUsage : kExitRefused;
}

// exit is written only on a refusal, so a caller returns it as it stands when this gives false.
bool Open(TSiteStore& store, int& exit) {
    const TSiteResult r = store.Open();
    if (!r) exit = Refused(r);
    return bool(r);
}

// For commands that only read: a store on a read-only mount is read as it is.
bool OpenToRead(TSiteStore& store, int& exit) {
    const TSiteResult r = store.OpenForReading();
    if (!r) exit = Refused(r);
    return bool(r);
}

// Columns on a terminal: CJK characters take two.
int Width(const QString& text) {
    int w = 0;
    // Goes by code points, not UTF-16 units, so a character beyond U+FFFF, two units in a QString,
    // is measured once. "A中" gives 1 + 2 = 3.
    for (const char32_t c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        w += wide ? 2 : 1;
    }
    return w;
}

// Works in two passes: the first finds the widest cell of each column, the second pads to it. Rows
// may differ in length.
void PrintTable(const QList<QStringList>& rows) {
    QList<int> widths;
    for (const QStringList& r : rows)
        for (qsizetype i = 0; i < r.size(); ++i) {
            // i rises from 0 by one, so widths is at most one entry short here and a single append
            // is enough.
            if (widths.size() <= i) widths << 0;
            widths[i] = std::max(widths[i], Width(r[i]));
        }
    for (const QStringList& r : rows) {
        QString line;
        for (qsizetype i = 0; i < r.size(); ++i) {
            line += r[i];
            // Padding is counted in terminal columns, not characters, plus a gap of two: in a
            // column 6 wide, "中文" takes 4 and gets 6 - 4 + 2 = 4 blanks. The last cell gets none.
            if (i + 1 < r.size()) line += QString(widths[i] - Width(r[i]) + 2, u' ');
        }
        std::printf("%s\n", line.trimmed().toUtf8().constData());
    }
}

// Zero or less stands for no time and becomes a dash; other values are shown in the local time
// zone.
QString LocalTime(std::int64_t ms) {
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                  : QStringLiteral("-");
}

// These words go into the JSON output; the table uses StateText instead. Without a default label
// the compiler can warn when a state is added and not handled, and the return after the switch
// still gives a word.
const char* StateWord(TTerminalState s) {
    switch (s) {
        case TTerminalState::Online:
            return "online";
        case TTerminalState::Offline:
            return "offline";
        case TTerminalState::Moved:
            return "moved";
        case TTerminalState::Unregistered:
            break;
    }
    return "unregistered";
}

// Keeps an unknown count apart from a count of zero: null against 0.
Json Nullable(const std::optional<int>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Uses the same limit as LocalTime, with null in place of the dash.
Json TimeJson(std::int64_t ms) {
    return ms > 0 ? Json(S(ActivityIsoTime(ms))) : Json(nullptr);
}

// The name "-" means stdout. There the flush gives the result, because a full disk may show only
// once the buffered bytes go out.
bool WriteOut(const std::string& file, const QByteArray& bytes, std::string& error) {
    if (file == "-") {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        return std::fflush(stdout) == 0;
    }
    const TFileReplaced written = WriteFileReplacing(Q(file), bytes);
    if (!written) error = S(written.reason);
    return bool(written);
}

// Maps a word or a path to the path that the event query takes. Case, surrounding blanks and one
// leading slash do not matter, so " /Recognition" becomes "/attendance". Any other word gives
// nullopt, which RunEvents turns into a usage error.
std::optional<QString> KindPath(const std::string& kind) {
    QString k = Q(kind).trimmed().toLower();
    if (k.startsWith(u'/')) k.remove(0, 1);
    if (k == QStringLiteral("heartbeat")) return QStringLiteral("/heartbeat");
    if (k == QStringLiteral("attendance") || k == QStringLiteral("recognition"))
        return QStringLiteral("/attendance");
    if (k == QStringLiteral("imgreg") || k == QStringLiteral("registration"))
        return QStringLiteral("/imgreg");
    return std::nullopt;
}

}  // namespace

// QCoreApplication keeps references to argc and argv for its whole life, so they are stored beside
// it. app is declared last and is therefore destroyed first, while both still exist.
struct TQtForSite::TApp {
    int argc = 1;
    char name[10] = "vantorctl";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
};

TQtForSite::TQtForSite() : app_(new TApp) {
    // Qt allows one application object per process. When there is one already, app stays null and
    // the locale is left alone.
    if (QCoreApplication::instance()) return;
    app_->app = std::make_unique<QCoreApplication>(app_->argc, app_->argv);
    // Qt takes the user's locale for everything; numbers printed by the C library stay as they were.
    std::setlocale(LC_NUMERIC, "C");
}

// Ends the application only if this object created it; otherwise app is null and an outer owner's
// application goes on.
TQtForSite::~TQtForSite() {
    delete app_;
}

// --- site

int RunSiteAdd(const std::string& site, const TSiteAdd& add) {
    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!Open(store, exit)) return exit;
    TSiteTerminal t;
    t.name = Q(add.name);
    t.address = Q(add.address);
    t.location = Q(add.location);
    t.tag = Q(add.tag);
    if (const TSiteResult r = store.AddTerminal(t); !r) return Refused(r);
    // Reads the terminal back so that the address printed is the stored one; the typed one is
    // printed when the lookup finds nothing.
    std::optional<TSiteTerminal> added;
    store.FindByName(t.name.trimmed(), added);
    std::printf("%s %s\n", add.name.c_str(), added ? S(added->address).c_str() : add.address.c_str());
    if (!add.password) return kExitOk;
    TKeyring keyring;
    // The key is the trimmed name, the same that the lookup above used. The terminal is already
    // stored by now, so a failure here leaves it registered without its password, and the message
    // says so.
    const TKeyringResult kept = keyring.Write(t.name.trimmed(), Q(*add.password));
    if (kept) return kExitOk;
    Err(QStringLiteral("终端“%1”已登记，但密码没有保存：%2").arg(t.name.trimmed(), kept.text));
    return kExitRefused;
}

int RunSiteList(const std::string& site, const std::string& tag, bool json) {
    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!OpenToRead(store, exit)) return exit;
    QList<TSiteTerminal> terminals;
    if (const TSiteResult r = store.Terminals(terminals, Q(tag)); !r) return Refused(r);
    // One clock reading serves the whole list, so the states of all rows are judged at the same
    // moment.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (json) {
        // Prints one object per line and no enclosing array, so a reader can take the output line
        // by line; an empty list prints nothing.
        for (const TSiteTerminal& t : terminals) {
            Json j = Json::object();
            j["name"] = t.registered ? Json(S(t.name)) : Json(nullptr);
            j["address"] = S(t.address);
            j["state"] = StateWord(StateOf(t, now));
            j["lastSeen"] = TimeJson(t.lastSeenMs);
            j["location"] = S(t.location);
            j["tag"] = S(t.tag);
            j["deviceKey"] = t.deviceKey.isEmpty() ? Json(nullptr) : Json(S(t.deviceKey));
            j["movedHost"] = t.movedHost.isEmpty() ? Json(nullptr) : Json(S(t.movedHost));
            j["movedTime"] = TimeJson(t.movedMs);
            j["personCount"] = Nullable(t.personCount);
            j["faceCount"] = Nullable(t.faceCount);
            j["heartbeatInterval"] = t.heartbeatIntervalS;
            j["lastOutcome"] = t.lastOutcome.isEmpty() ? Json(nullptr) : Json(S(t.lastOutcome));
            j["lastOutcomeTime"] = TimeJson(t.lastOutcomeMs);
            std::printf("%s\n", JsonLine(j).c_str());
        }
        return kExitOk;
    }
    // The header is a row like the others: it counts towards the column widths and is printed even
    // when no terminal matches.
    QList<QStringList> rows{
        {"NAME", "ADDRESS", "STATE", "LAST SEEN", "PERSONS", "FACES", "LOCATION", "TAG", "DEVICE KEY"}};
    const auto count = [](const std::optional<int>& v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    const auto orDash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : Shown(s); };
    for (const TSiteTerminal& t : terminals) {
        const TTerminalState state = StateOf(t, now);
        // Both addresses while its key is heard from elsewhere: `site edit --address` moves it.
        const QString address = state == TTerminalState::Moved
                                    ? t.address + QStringLiteral(" (回调来自 ") + t.movedHost + u')'
                                    : t.address;
        rows.append({t.registered ? Shown(t.name) : QStringLiteral("-"), Shown(address), StateText(state),
                     LocalTime(t.lastSeenMs), count(t.personCount), count(t.faceCount), orDash(t.location),
                     orDash(t.tag), orDash(t.deviceKey)});
    }
    PrintTable(rows);
    return kExitOk;
}

int RunSiteRemove(const std::string& site, const std::string& name) {
    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!Open(store, exit)) return exit;
    // A registered terminal by its name first; an unregistered one has none and goes by its device key.
    std::optional<TSiteTerminal> named, unregistered;
    if (const TSiteResult r = store.FindByName(Q(name), named); !r) return Refused(r);
    // The device key is tried only when the name led to no registered terminal, so a name wins
    // over an equal key.
    if (!named || !named->registered) {
        if (const TSiteResult r = store.FindByDeviceKey(Q(name), unregistered); !r) return Refused(r);
    }
    // A key that belongs to a registered terminal does not remove it: control falls through to the
    // removal by name, whose result then decides.
    if (unregistered && !unregistered->registered) {
        // Goes by the id, as there is no name to use. The keyring is left alone, because its
        // entries are kept under names.
        if (const TSiteResult r = store.RemoveTerminalById(unregistered->id); !r) return Refused(r);
        return kExitOk;
    }
    if (const TSiteResult r = store.RemoveTerminal(Q(name)); !r) return Refused(r);
    // Its password goes too; without a keyring there is none to remove.
    TKeyring keyring;
    const TKeyringResult removed = keyring.Remove(Q(name));
    // Only Refused counts as a failure. Other faults, such as NotFound, are normal for a terminal
    // whose password was never saved.
    if (removed.fault == TKeyringResult::TFault::Refused) {
        Err(QStringLiteral("终端“%1”已删除，但它的密码还在密钥环里：%2").arg(Q(name), removed.text));
        return kExitRefused;
    }
    return kExitOk;
}

int RunSiteEdit(const std::string& site, const TSiteEdit& edit) {
    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!Open(store, exit)) return exit;
    std::optional<TSiteTerminal> found;
    if (const TSiteResult r = store.FindByName(Q(edit.name), found); !r) return Refused(r);
    if (!found || !found->registered) {
        Err(QStringLiteral("没有名为“%1”的终端").arg(Q(edit.name)));
        return kExitRefused;
    }
    // Starts from the stored terminal, so a field that was not given keeps its value, while one
    // given as empty text is overwritten with it.
    TSiteTerminal changed = *found;
    if (edit.newName) changed.name = Q(*edit.newName).trimmed();
    if (edit.address) changed.address = Q(*edit.address);
    if (edit.location) changed.location = Q(*edit.location);
    if (edit.tag) changed.tag = Q(*edit.tag);
    // Copied now because the lookup after the update overwrites found, while the keyring steps
    // below still need the old name.
    const QString oldName = found->name;
    if (const TSiteResult r = store.UpdateTerminal(oldName, changed); !r) return Refused(r);
    store.FindByName(changed.name, found);
    std::printf("%s %s\n", S(Shown(changed.name)).c_str(), found ? S(found->address).c_str() : "");

    // The password is kept under the name: a new name takes it along, a new password replaces it.
    if (!edit.password && changed.name == oldName) return kExitOk;
    TKeyring keyring;
    std::optional<QString> password;
    // A given password is used as it is; otherwise the name has changed and the old entry is read
    // in order to move it. A missing entry or keyring leaves password unset and nothing is
    // written; any other fault ends the command.
    if (edit.password) {
        password = Q(*edit.password);
    } else if (const TKeyringResult kept = keyring.Read(oldName); kept) {
        password = kept.password;
    } else if (kept.fault != TKeyringResult::TFault::NotFound &&
               kept.fault != TKeyringResult::TFault::NoKeyring) {
        Err(QStringLiteral("终端已改名为“%1”，但它的密码没有随之移动：%2").arg(changed.name, kept.text));
        return kExitRefused;
    }
    // Written under the new name before the old entry is removed, so a failed write after a rename
    // leaves the password still stored under the old name.
    if (password) {
        if (const TKeyringResult written = keyring.Write(changed.name, *password); !written) {
            Err(QStringLiteral("终端“%1”已修改，但密码没有保存：%2").arg(changed.name, written.text));
            return kExitRefused;
        }
    }
    // Runs after a rename even when a new password was given. An entry left behind would be picked
    // up by a terminal later registered under the old name, since SiteTargets reads the keyring by
    // name.
    if (changed.name != oldName) {
        if (const TKeyringResult removed = keyring.Remove(oldName);
            removed.fault == TKeyringResult::TFault::Refused) {
            Err(QStringLiteral("终端已改名为“%1”，但旧名字“%2”的密码还在密钥环里：%3")
                    .arg(changed.name, oldName, removed.text));
            return kExitRefused;
        }
    }
    return kExitOk;
}

int RunSiteImport(const std::string& site, const std::string& file) {
    // The file is read before the store is opened, so an unreadable file is a usage error and
    // leaves the store untouched.
    const TFileRead read = ReadWholeFile(Q(file));
    if (!read) {
        std::fprintf(stderr, "vantorctl: cannot read %s: %s\n", file.c_str(), S(read.reason).c_str());
        return kExitUsage;
    }
    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!Open(store, exit)) return exit;
    const TTerminalImport r = store.ImportTerminalsCsv(read.bytes);
    // Row errors are printed whether or not the import succeeds, and do not change the exit code:
    // that follows r.result alone.
    for (const QString& e : r.rowErrors) Err(Q(file) + QStringLiteral(": ") + e);
    if (!r.result) {
        Err(r.result.text);
        return kExitRefused;
    }
    std::printf("%d\n", r.imported);
    return kExitOk;
}

int RunSiteExport(const std::string& site, const std::string& file) {
    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!OpenToRead(store, exit)) return exit;
    // The whole CSV is built in memory first, so a refusal by the store leaves the output file as
    // it was.
    QByteArray csv;
    if (const TSiteResult r = store.ExportTerminalsCsv(csv); !r) return Refused(r);
    std::string error;
    if (!WriteOut(file, csv, error)) {
        std::fprintf(stderr, "vantorctl: cannot write %s: %s\n", file.c_str(), error.c_str());
        return kExitRefused;
    }
    return kExitOk;
}

std::optional<std::string> PromptPassword(const std::string& name) {
    // The prompt goes to stderr, which keeps stdout free for a command's own output.
    std::fprintf(stderr, "Password for %s: ", name.c_str());
    std::fflush(stderr);
    termios saved{};
    // True only if the current settings were really read, as they are needed to bring the echo
    // back. Piped input skips the terminal calls and is read as a plain line.
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        // Only the echo is cleared; the other settings stay, so the terminal's own line editing
        // still works. Setting it with TCSAFLUSH also drops what was typed before the prompt.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool got = false;
    // got tells an empty line from the end of input: Enter alone gives an empty password, while
    // end of input with nothing read gives nullopt. A last line without a line break still counts.
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        got = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so the line break is written here.
    std::fprintf(stderr, "\n");
    // Input with CRLF line ends leaves a carriage return behind: "abc\r" becomes "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!got) return std::nullopt;
    return line;
}

// --- events

bool ParseWhen(const std::string& text, std::int64_t nowMs, std::int64_t& ms, std::string& problem) {
    // Tries the word now, then an age, then a date. ms is written only on success and problem only
    // on failure.
    const QString t = Q(text).trimmed();
    if (t == QStringLiteral("now")) {
        ms = nowMs;
        return true;
    }
    // Nine digits at most keep the product in range: 999999999d is about 8.6e16 ms, far below the
    // 64-bit limit of about 9.2e18.
    static const QRegularExpression age(QStringLiteral("^(\\d{1,9})([smhd])$"));
    if (const QRegularExpressionMatch m = age.match(t); m.hasMatch()) {
        const std::int64_t n = m.captured(1).toLongLong();
        const char unit = m.captured(2).front().toLatin1();
        const std::int64_t unitMs = unit == 's'   ? 1000
                                    : unit == 'm' ? 60'000
                                    : unit == 'h' ? 3'600'000
                                                  : 86'400'000;
        // "15m" gives 15 * 60000, so 900000 ms before nowMs.
        ms = nowMs - n * unitMs;
        return true;
    }
    QString iso = t;
    // A date takes ten characters, so the separator stands at index 10. Turning a blank into T
    // there lets both spellings share the branch below.
    if (iso.size() > 10 && iso[10] == u' ') iso[10] = u'T';
    if (iso.size() == 10) {
        const QDate day = QDate::fromString(iso, Qt::ISODate);
        if (day.isValid()) {
            // startOfDay gives the day's first moment in local time, even where a clock change
            // skips midnight.
            ms = day.startOfDay().toMSecsSinceEpoch();
            return true;
        }
    } else if (iso.size() > 10 && iso[10] == u'T') {
        // A text without an offset is taken as local time; one with an offset, such as +08:00, is
        // read by that offset.
        const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
        if (at.isValid()) {
            ms = at.toMSecsSinceEpoch();
            return true;
        }
    }
    problem = "'" + text + "' is no time: now, an age (90s, 15m, 2h, 7d) or a local date and time " +
              "(2024-05-01, 2024-05-01T08:30, 2024-05-01 08:30:15+08:00)";
    return false;
}

int RunEvents(const std::string& site, const TEventsOptions& o) {
    // Both limits are counted from one moment, so --since 2h and --until 1h lie exactly an hour
    // apart.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // The options that need parsing are checked before the store is opened, so a mistyped one is a
    // usage error whatever state the store is in. Devices come later, as names and tags need the
    // store.
    TEventQuery query;
    std::string problem;
    std::int64_t ms = 0;
    if (!o.since.empty()) {
        if (!ParseWhen(o.since, now, ms, problem)) return UsageError("--since: " + problem);
        query.sinceMs = ms;
    }
    if (!o.until.empty()) {
        // A bare date means the first moment of that day, as it does for --since, and not its end.
        if (!ParseWhen(o.until, now, ms, problem)) return UsageError("--until: " + problem);
        query.untilMs = ms;
    }
    if (!o.kind.empty()) {
        const auto path = KindPath(o.kind);
        if (!path)
            return UsageError("--kind: '" + o.kind +
                              "' is none of heartbeat, attendance (recognition), imgreg (registration)");
        query.kind = *path;
    }
    if (!o.before.empty()) {
        // The two numbers are the time and id that a previous run printed. At most 18 digits each
        // always fit in 64 bits, so the conversions below cannot overflow.
        static const QRegularExpression cursor(QStringLiteral("^(\\d{1,18}):(\\d{1,18})$"));
        const QRegularExpressionMatch m = cursor.match(Q(o.before));
        if (!m.hasMatch())
            return UsageError("--before: '" + o.before + "' is not MS:ID as a previous run printed it");
        query.before = TEventCursor{m.captured(1).toLongLong(), m.captured(2).toLongLong()};
    }
    query.personId = Q(o.person);
    query.limit = o.limit;

    TSiteStore store(Q(site));
    int exit = kExitOk;
    if (!OpenToRead(store, exit)) return exit;
    // A terminal is its device key once it sent one, else its address.
    const auto addTerminal = [&query](const TSiteTerminal& t) {
        if (!t.deviceKey.isEmpty())
            query.deviceKeys << t.deviceKey;
        else
            query.addresses << SiteAddressHost(t.address);
    };
    // Each entry is a tag after @, a terminal's name, an address or a device key, tried in that
    // order. All entries add to the same two lists of the query.
    for (const std::string& d : o.devices) {
        const QString device = Q(d).trimmed();
        if (device.startsWith(u'@')) {
            QList<TSiteTerminal> tagged;
            const QString tag = device.mid(1);
            if (const TSiteResult r = store.Terminals(tagged, tag == QStringLiteral("all") ? QString() : tag);
                !r)
                return Refused(r);
            std::size_t n = 0;
            for (const TSiteTerminal& t : tagged) {
                if (!t.registered) continue;
                addTerminal(t);
                ++n;
            }
            // An empty match has to be an error: with no key or address added, a query for this
            // tag alone would look the same as one without --device.
            if (!n) return UsageError("--device: no terminal of the site has the tag " + S(tag));
            continue;
        }
        std::optional<TSiteTerminal> named;
        if (const TSiteResult r = store.FindByName(device, named); !r) return Refused(r);
        // An entry that is no name is tested as an address, of which only the host goes into the
        // query. Whatever is no address either is taken as a device key unchecked, so events of a
        // terminal the site does not list can be searched too.
        QString canonical, ignored;
        if (named)
            addTerminal(*named);
        else if (SiteAddress(device, canonical, ignored))
            query.addresses << SiteAddressHost(canonical);
        else
            query.deviceKeys << device;
    }

    TEventPage page;
    if (const TSiteResult r = store.SearchEvents(query, page); !r) return Refused(r);
    // The header is printed even when no event follows.
    if (o.csv)
        std::printf("%s", CsvLine({"time", "peer", "path", "deviceKey", "personId", "address", "parameters"})
                              .toUtf8()
                              .constData());
    for (const TSiteEvent& e : page.events) {
        Json params = Json::object();
        for (const auto& [name, value] : e.params)
            if (!params.contains(S(name)))
                params[S(name)] = S(value);  // of two with one name, the first counts
        if (o.csv) {
            // Shown as to a terminal (where it often goes), each cell also neutralised for a spreadsheet.
            const QString line =
                CsvLine({ActivityIsoTime(e.receivedMs), Shown(e.peer), Shown(e.kind), Shown(e.deviceKey),
                         Shown(e.personId), Shown(e.address),
                         Q(VisibleText(params.dump(-1, ' ', false, Json::error_handler_t::replace),
                                       TVisible::InJson))});
            std::fputs(line.toUtf8().constData(), stdout);
            continue;
        }
        Json line = Json::object();
        line["id"] = e.id;
        line["time"] = S(ActivityIsoTime(e.receivedMs));
        line["peer"] = S(e.peer);
        line["path"] = S(e.kind);
        line["deviceKey"] = S(e.deviceKey);
        line["personId"] = S(e.personId);
        line["address"] = S(e.address);
        line["parameters"] = std::move(params);
        std::printf("%s\n", JsonLine(line).c_str());
    }
    // Flushed before the hint below, so that the rows come first when both streams go to one
    // terminal.
    std::fflush(stdout);
    // The two numbers have the MS:ID form that --before accepts, so a caller can page back by
    // passing them on. The hint goes to stderr to keep it out of the rows.
    if (page.next)
        std::fprintf(stderr, "vantorctl: more events before these: --before %lld:%lld\n",
                     static_cast<long long>(page.next->receivedMs), static_cast<long long>(page.next->id));
    return kExitOk;
}

// --- targets

bool IsSiteSelector(const std::string& targets) {
    // A lone "@" does not count, because SiteTargets takes the tag from what follows it: "@lab" is
    // a selector, "@" and "hosts.txt" are not.
    return targets.size() > 1 && targets.front() == '@';
}

// Copies base for each registered terminal that matches and fills in its host, port, name and
// password. The password is pass if given, else the keyring's, else fallbackPass; a terminal left
// without one goes into out.problems. False comes with error and exit set. True can still come
// with problems and even without targets, so a caller must look at both lists.
bool SiteTargets(const std::string& site, const std::string& selector, const TTarget& base,
                 const std::optional<std::string>& pass, const std::optional<std::string>& fallbackPass,
                 TTargetList& out, std::string& error, int& exit) {
    out = {};
    // Preset for the store failures below; an empty selection replaces it. It keeps this value on
    // success too, so it has a meaning only after false.
    exit = kExitRefused;
    TSiteStore store(Q(site));
    if (const TSiteResult r = store.Open(); !r) {
        error = S(r.text);
        return false;
    }
    // Relies on the caller having checked IsSiteSelector: substr(1) throws on an empty string.
    const QString tag = Q(selector.substr(1));
    QList<TSiteTerminal> terminals;
    if (const TSiteResult r = store.Terminals(terminals, tag == QStringLiteral("all") ? QString() : tag);
        !r) {
        error = S(r.text);
        return false;
    }
    TKeyring keyring;
    bool keyringGone = false;
    for (const TSiteTerminal& t : terminals) {
        if (!t.registered) continue;
        TTarget target = base;
        target.ip = S(SiteAddressHost(t.address));
        target.httpPort = SiteAddressPort(t.address);
        target.name = S(t.name);
        if (pass) {
            target.pass = *pass;
        } else {
            TKeyringResult kept;
            // Once the keyring proves unavailable it is not asked again for the remaining
            // terminals.
            if (!keyringGone) {
                kept = keyring.Read(t.name);
                if (keyring.TakeUnavailableNotice()) Err(keyring.UnavailableText());
                keyringGone = keyring.Unavailable();
            }
            // When the read was skipped, kept is only default-constructed and says nothing about a
            // password, so keyringGone is tested as well.
            if (kept && !keyringGone) {
                target.pass = S(kept.password);
            } else if (fallbackPass) {
                target.pass = *fallbackPass;
            } else {
                // One missing password does not stop the rest: the terminal is noted with its
                // reason and the loop goes on.
                out.problems.push_back(
                    S(t.name) + ": " +
                    (keyringGone ? std::string("no password (no keyring)") : S(kept.text)) +
                    "; give --pass, --pass-file or VANTOR_PASS");
                continue;
            }
        }
        out.targets.push_back(std::move(target));
    }
    // Fails only if nothing matched at all. Terminals that matched but lack a password have left a
    // problem each, and that case returns true.
    if (out.targets.empty() && out.problems.empty()) {
        exit = kExitUsage;
        error = tag == QStringLiteral("all") ? "the site has no terminal"
                                             : "no terminal of the site has the tag " + S(tag);
        return false;
    }
    return true;
}

}  // namespace vantor::cli
