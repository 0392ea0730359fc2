// resizePhoto: shrinks a picture file in place and rewrites it as JPEG.
#include <QFile>

#include "client/PictureFile.h"
#include "client/Vantor.h"

bool TVantor::resizePhoto(const std::string& imgFile) {
    try {
        const QString path = QFile::decodeName(QByteArray::fromStdString(imgFile));
        if (path.isEmpty()) return false;
        const QImage picture = vantor::ReadPicture(path);
        if (picture.isNull()) return false;

        // ShrunkPhotoSize may yield a side below 1, for which no picture can be made, so the call
        // ends here with the file still untouched.
        const QSize size = vantor::ShrunkPhotoSize(picture.width(), picture.height());
        if (size.width() < 1 || size.height() < 1) return false;
        const QImage scaled = vantor::ScaleNearest(picture, size);
        if (scaled.isNull()) return false;
        // The file is overwritten only at this point, after decoding and scaling have succeeded.
        return vantor::WriteJpeg(path, scaled);
    } catch (...) {
        return false;
    }
}
