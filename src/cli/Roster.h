#pragma once
// vantorctl roster: check a roster file and its photos, plan it against terminals, sync it onto them, or
// export a terminal's persons and face pictures as a roster.
#include <string>

#include "cli/Batch.h"

namespace vantor::cli {

struct TRosterOptions {
    std::string roster;        // the CSV file
    std::string photos;        // the photo folder; empty: the roster's own
    bool followLinks = false;  // photos may be links leading out of the folder
    TBatchOptions targets;
    bool single = false;  // one terminal given with --ip (in targets.base)
    bool deleteExtra = false;
    unsigned jobs = 8;
    unsigned lanes = 1;  // requests in flight per terminal
    std::string report;  // a CSV report of every row
    std::string folder;  // export: where the roster goes
};

// 0 every row usable; 1 some rows were left out; 64 the file or folder cannot be used.
int RunRosterCheck(const TRosterOptions& o);
// Plans (apply false) or syncs. 0 every terminal done; 1 something was refused; 2 a terminal could not be
// reached or a request got no usable answer; 64 usage; 130 stopped by Ctrl+C.
int RunRosterSync(const TRosterOptions& o, bool apply);
// 0 the roster written with every picture; 1 some pictures could not be fetched; 2 the terminal could not
// be read.
int RunRosterExport(const TRosterOptions& o);

}  // namespace vantor::cli
