// resizePhoto: shrinks a picture file in place and rewrites it as JPEG.
#include <QFile>

#include <cmath>

#include "client/PictureFile.h"
#include "client/Vantor.h"

namespace {

// Landscape pictures are limited in width, portrait and square ones in height; not fitted into a box.
QSize ShrunkSize(int w, int h) {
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

}  // namespace

bool TVantor::resizePhoto(const std::string& imgFile) {
    try {
        const QString path = QFile::decodeName(QByteArray::fromStdString(imgFile));
        if (path.isEmpty()) return false;
        const QImage picture = vantor::ReadPicture(path);
        if (picture.isNull()) return false;

        const QSize size = ShrunkSize(picture.width(), picture.height());
        if (size.width() < 1 || size.height() < 1) return false;
        const QImage scaled = vantor::ScaleNearest(picture, size);
        if (scaled.isNull()) return false;
        return vantor::WriteJpeg(path, scaled);
    } catch (...) {
        return false;
    }
}
