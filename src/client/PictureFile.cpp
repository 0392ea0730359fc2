/*
 * Decodes, scales and writes pictures. LoadPictureFile picks its decoder by extension and keeps
 * the raw bytes beside the image, whereas ReadPicture goes by content alone. To shrink a photo,
 * the size from ShrunkPhotoSize can go to ScaleNearest and the result to WriteJpeg. Failures come
 * back as a null image, a fault or false.
 */
#include "client/PictureFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

#include "core/FileReplace.h"

namespace vantor {

namespace {
constexpr int kDecodeLimitMB = 1024;

void Say(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

QImage ReadPicture(const QString& path, QString* error) {
    // The limit is shared by the whole process, so max keeps a higher one that is already set.
    QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), kDecodeLimitMB));
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);  // the content decides, not the extension
    QImage picture = reader.read();
    if (picture.isNull()) Say(error, reader.errorString());
    return picture;
}

TPictureFile LoadPictureFile(const QString& path) {
    using TFault = TPictureFile::TFault;
    TPictureFile picture;
    picture.extension = QFileInfo(path).suffix().toLower();
    if (picture.extension == QLatin1String("jpg") || picture.extension == QLatin1String("jpeg")) {
        picture.format = TPictureFile::TFormat::Jpeg;
        picture.decoder = "JPEG";
    } else if (picture.extension == QLatin1String("bmp")) {
        picture.format = TPictureFile::TFormat::Bitmap;
        picture.decoder = "BMP";
    } else {
        picture.fault = TFault::Extension;
        // An unknown extension ends here, before the file is opened, so bytes and image stay
        // empty.
        return picture;
    }
    vantor::TFileRead read = vantor::ReadWholeFile(path);
    if (!read) {
        picture.fault = read.fault == vantor::TFileRead::TFault::Open ? TFault::Open : TFault::Read;
        picture.systemError = read.reason;
        return picture;
    }
    picture.bytes = std::move(read.bytes);
    // After a decode fault, bytes still holds what was read; only image is null.
    if (!picture.image.loadFromData(picture.bytes, picture.decoder)) picture.fault = TFault::Decode;
    return picture;
}

QImage ScaleNearest(const QImage& picture, QSize size) {
    // The aspect ratio is ignored, so a caller wanting it kept must pass a size that has it.
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool WriteJpeg(const QString& path, const QImage& picture, QString* error) {
    // Encoded in memory first: an encoder failure never touches the file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");  // the encoder's default quality
    if (!writer.write(picture)) {
        Say(error, writer.errorString());
        return false;
    }

    const TFileReplaced written = WriteFileReplacing(path, bytes, TInPlace::WhereNeeded);
    if (!written) Say(error, written.reason);
    return bool(written);
}

// 4000x3000 gives 640x480 and 3000x4000 gives 360x480; 1024x708 comes to 442.5, so 640x442. Only
// one side is tested: 600x500 stays as it is.
QSize ShrunkPhotoSize(int w, int h) {
    // The ratio is kept as a double; nearbyint under the default rounding mode sends halves to even.
    if (w > h) {
        if (w <= 640) return {w, h};
        const double ratio = static_cast<double>(h) / static_cast<double>(w);
        return {640, static_cast<int>(std::nearbyint(640 * ratio))};
    }
    if (h <= 480) return {w, h};
    const double ratio = static_cast<double>(w) / static_cast<double>(h);
    return {static_cast<int>(std::nearbyint(480 * ratio)), 480};
}

}  // namespace vantor
