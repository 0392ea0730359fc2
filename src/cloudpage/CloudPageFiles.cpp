/*
 * Resolves the page's working file names in the current folder, then reads or converts the picture
 * behind them. Both entry points go through the same name lookup, so a picture converted by one is
 * found by the other although they spell its name differently. Failures come back as false plus a
 * text naming the path tried.
 */
#include "cloudpage/CloudPageFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include "client/PictureFile.h"
#include "core/FileReplace.h"

namespace vantor::cloudpage {

namespace {

// The file `name` in the current folder, letter case disregarded as the terminals' home platform does:
// an exact match wins, then the first other spelling. With none, the path the name itself gives.
QString Locate(const QString& name) {
    const QDir dir = QDir::current();
    const QString exact = dir.absoluteFilePath(name);
    if (QFileInfo(exact).isFile()) return exact;
    // Sorted by name, so the same spelling wins on each call when several differ only in case.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& file : files)
        if (file.compare(name, Qt::CaseInsensitive) == 0) return dir.absoluteFilePath(file);
    // Still a usable path: a reader fails on it with its name in the error, a writer creates it.
    return exact;
}

std::string Failure(const char* what, const QString& path, const QString& reason) {
    return (QString::fromUtf8(what) + " \"" + QDir::toNativeSeparators(path) + "\". " + reason).toStdString();
}

}  // namespace

bool ReadPhoto2(std::string& bytes, std::string& error) {
    const QString path = Locate(QStringLiteral("Photo2.jpg"));
    const TFileRead read = ReadWholeFile(path);
    if (!read) {
        error = Failure(read.fault == TFileRead::TFault::Open ? "Cannot open file" : "Cannot read file", path,
                        read.reason);
        return false;
    }
    // The explicit length keeps zero bytes inside the JPEG.
    bytes.assign(read.bytes.constData(), static_cast<size_t>(read.bytes.size()));
    return true;
}

bool ResizeToPhoto2(std::string& error) {
    const QString source = Locate(QStringLiteral("photo.bmp"));
    QString why;
    const QImage picture = ReadPicture(source, &why);
    if (picture.isNull()) {
        error = Failure("Cannot load picture", source, why);
        return false;
    }

    // 800 x 600 gives 640 x 480; 600 x 600 is not wider than high, so it gives 480 x 640.
    const QSize size = picture.width() > picture.height() ? QSize(640, 480) : QSize(480, 640);
    const QImage scaled = ScaleNearest(picture, size);
    if (scaled.isNull()) {
        error = Failure("Cannot scale picture", source, QStringLiteral("Out of memory"));
        return false;
    }

    // An existing "Photo2.JPG" is overwritten under its own spelling instead of gaining a twin.
    const QString target = Locate(QStringLiteral("photo2.jpg"));
    if (!WriteJpeg(target, scaled, &why)) {
        error = Failure("Cannot write file", target, why);
        return false;
    }
    return true;
}

}  // namespace vantor::cloudpage
