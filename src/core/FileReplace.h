#pragma once
// Reading a file whole, and replacing a file whole: the new bytes go to a temporary file beside it, which is
// flushed and renamed over it. A reader sees the old file or the new one, never half of either, and a
// failure leaves the old one.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vantor {

struct TFileReplaced {
    enum class TFault {
        None,
        Create,   // no file could be made beside the target (a folder that takes no new file, no folder)
        Write,    // the bytes did not all go into the temporary file
        Replace,  // flushing or renaming it over the target failed
    };
    TFault fault = TFault::None;
    QString reason;  // the system's words, when it failed
    explicit operator bool() const { return fault == TFault::None; }
};

// Where the target cannot be replaced by a rename without harm.
enum class TInPlace {
    Never,        // fail instead; the old file stays whole
    WhereNeeded,  // write into the file itself, as a plain overwrite would: when its folder takes no new
                  // file, and when the file has other (hard-linked) names that must see the new bytes too
};

TFileReplaced WriteFileReplacing(const QString& path, QByteArrayView bytes,
                                 TInPlace inPlace = TInPlace::Never);

struct TFileRead {
    enum class TFault {
        None,
        Open,  // the file could not be opened
        Read,  // reading it failed part way
    };
    TFault fault = TFault::None;
    QString reason;  // the system's words, when it failed
    QByteArray bytes;
    explicit operator bool() const { return fault == TFault::None; }
};

TFileRead ReadWholeFile(const QString& path);

}  // namespace vantor
