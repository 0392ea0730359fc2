/*
 * Prints the reply of a successful listing command and, if a folder was given, fetches its
 * pictures over FTP. ShowListing parses the reply into entries and writes them to stdout, while
 * summaries, errors and progress go to stderr, so stdout carries nothing but JSON lines. Download
 * then walks the same entries, and is reached only when the whole reply could be read.
 */
#include "cli/Listing.h"

#include <QDir>
#include <cstdio>
#include <vector>

#include "cli/Progress.h"
#include "client/RecordListing.h"
#include "client/Vantor.h"
#include "core/Text.h"

namespace vantor::cli {

namespace {

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// The terminal's entry with the local file name (and for records the time as a date-time) added.
std::string EntryLine(const TListedEntry& entry, const std::string* showTime) {
    // An entry that is not an object is wrapped so that fields can be added: 5 becomes {"value":5}
    // before the file name joins it.
    Json line = entry.item.is_object() ? entry.item : Json{{"value", entry.item}};
    // Null marks an entry without a picture to fetch; a "fileName" sent by the terminal itself is
    // overwritten.
    line["fileName"] = entry.downloadable ? Json(entry.fileName) : Json();
    if (showTime) line["showTime"] = *showTime;
    return VisibleText(CompactJson(line), TVisible::InJson);
}

// A failed picture is reported and counted but does not stop the rest; a single failure is enough
// for the transport exit code.
int Download(const TBoundCommand& bound, const TCallResult& call, const std::vector<TListedEntry>& entries) {
    const QString dir = QString::fromStdString(bound.downloadDir);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "vantorctl: cannot create the folder %s\n", bound.downloadDir.c_str());
        return kExitTransport;
    }
    TVantor v;
    Bind(v, call.target);
    TProgress progress("download", entries.size());
    std::size_t done = 0, failed = 0;
    progress.Show(0, 0);
    for (const TListedEntry& entry : entries) {
        if (!entry.downloadable) {
            // Ends the progress line first, so that the message starts on a line of its own.
            progress.Break();
            std::fprintf(stderr, "vantorctl: %s: the path names no file, not downloaded\n",
                         VisibleText(entry.path).c_str());
            ++failed;
        } else {
            const std::string dest = QDir(dir).filePath(QString::fromStdString(entry.fileName)).toStdString();
            if (!v.Offline_DownloadImg(entry.path, entry.fileName, dest)) {
                progress.Break();
                std::fprintf(stderr, "vantorctl: %s: %s\n", VisibleText(entry.fileName).c_str(),
                             VisibleText(v.rltMsg).c_str());
                ++failed;
            }
        }
        // `done` counts failures too, so three entries with one failure end as 3/3, failed 1.
        progress.Show(++done, failed);
    }
    return failed ? kExitTransport : kExitOk;
}

}  // namespace

int ShowListing(const TBoundCommand& bound, const TCallResult& call) {
    const bool faces = bound.def->listing == TListKind::Faces;
    if (faces && call.reData.empty()) {
        // Nothing to list; the window shows the outcome text instead.
        if (!call.printed.empty()) std::fprintf(stderr, "%s\n", VisibleText(call.printed).c_str());
        return kExitOk;
    }
    std::vector<std::string> times;
    // The callback notes each formatted time as the listing is read. Matching times[i] to entry i
    // below relies on one call per entry, in order.
    const ::TListing listing =
        faces ? ListFaces(call.reData) : ListRecords(call.reData, [&times](TDateTime t) {
            times.push_back(FormatDateTime(t));
            return times.back();
        });
    if (!listing.summary.empty()) std::fprintf(stderr, "%s\n", VisibleText(listing.summary).c_str());
    // A `problem` ends the run before any entry is printed, whereas an `error` further down comes
    // after the entries that were read.
    if (!listing.problem.empty()) {
        std::fprintf(stderr, "vantorctl: unexpected reply: %s\n", VisibleText(listing.problem).c_str());
        return kExitTransport;
    }

    // The entries as the terminal gave them, in the order the listing read them.
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        const TListedEntry& entry = listing.entries[i];
        PrintLine(EntryLine(entry, faces || i >= times.size() ? nullptr : &times[i]));
    }
    // Flushed so that the entries are out before any message or progress on stderr.
    std::fflush(stdout);
    if (!listing.error.empty()) {
        std::fprintf(stderr, "vantorctl: unexpected record: %s\n", VisibleText(listing.error).c_str());
        return kExitTransport;
    }
    if (bound.downloadDir.empty()) return kExitOk;
    return Download(bound, call, listing.entries);
}

}  // namespace vantor::cli
