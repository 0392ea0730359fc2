/*
 * Writing picks one of two routes: a file with several hard links, when the caller allows it, is
 * truncated and rewritten in place, and everything else goes through QSaveFile. Both routes and
 * the reader turn Qt's error string into a result whose fault names the step that failed.
 */
#include "core/FileReplace.h"

#include <QFile>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace vantor {

namespace {

// A file with more than one name: a rename would leave the other names on the old bytes.
bool HasOtherNames(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    // A path that cannot be examined, such as a file not there yet, counts as having no other
    // names and so takes the QSaveFile route.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_nlink > 1;
#else
    Q_UNUSED(path);
    return false;
#endif
}

TFileReplaced Failed(TFileReplaced::TFault fault, const QFileDevice& file) {
    return {fault, file.errorString()};
}

}  // namespace

TFileReplaced WriteFileReplacing(const QString& path, QByteArrayView bytes, TInPlace inPlace) {
    using TFault = TFileReplaced::TFault;
    const qint64 size = bytes.size();
    if (inPlace == TInPlace::WhereNeeded && HasOtherNames(path)) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Failed(TFault::Create, out);
        if (out.write(bytes.data(), size) != size) return Failed(TFault::Write, out);
        // QFile buffers writes, so a full disk may only show here; left to the destructor, the
        // error would reach nobody.
        if (!out.flush()) return Failed(TFault::Replace, out);
        return {};
    }
    QSaveFile out(path);
    out.setDirectWriteFallback(inPlace == TInPlace::WhereNeeded);
    if (!out.open(QIODevice::WriteOnly)) return Failed(TFault::Create, out);
    if (out.write(bytes.data(), size) != size) {
        TFileReplaced failed = Failed(TFault::Write, out);
        out.cancelWriting();  // would overwrite the reason
        return failed;
    }
    if (!out.commit()) return Failed(TFault::Replace, out);
    return {};
}

TFileRead ReadWholeFile(const QString& path) {
    TFileRead r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.fault = TFileRead::TFault::Open;
        r.reason = file.errorString();
        return r;
    }
    r.bytes = file.readAll();
    // readAll returns no error of its own, so this check is what tells a failed read from an empty
    // file.
    if (file.error() != QFileDevice::NoError) {
        r.fault = TFileRead::TFault::Read;
        r.reason = file.errorString();
        r.bytes.clear();
    }
    return r;
}

}  // namespace vantor
