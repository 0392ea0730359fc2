#pragma once
// Reading and rewriting picture files: one place for the limits and the replace-safely rule that the
// client's resizePhoto and the cloud page's conversion share.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace vantor {

// Loads a picture, its format told by content. Photos from phones run to 50 megapixels and more, beyond
// Qt's default 128 MB decode limit; the limit is raised to 1 GB, so absurd sizes are still refused.
QImage ReadPicture(const QString& path, QString* error = nullptr);

// A picture file as the page's picture boxes take it: the file's own bytes, when the extension names JPEG or
// BMP (any letter case) and the bytes decode as that. The caller words the fault.
struct TPictureFile {
    enum class TFormat { Jpeg, Bitmap };
    enum class TFault { None, Extension, Open, Read, Decode };
    TFault fault = TFault::None;
    TFormat format = TFormat::Jpeg;
    const char* decoder = nullptr;  // "JPEG" or "BMP"; null for an unknown extension
    QString extension;              // lower case, without the dot
    QString systemError;            // for Open and Read
    QByteArray bytes;
    QImage image;
};
TPictureFile LoadPictureFile(const QString& path);

// The size a photo is shrunk to: landscape pictures limited to 640 wide, portrait and square ones to 480
// high, the ratio kept (halves rounded to even); a picture within its limit keeps its size.
QSize ShrunkPhotoSize(int w, int h);

// Nearest-neighbour scaling to exactly `size`.
QImage ScaleNearest(const QImage& picture, QSize size);

// Writes `picture` as JPEG with the encoder's defaults over `path`. The new picture is written beside
// the old one and renamed over it, so a failed write leaves the old picture; where the folder cannot
// take a new file, the file itself is rewritten in place, as a plain overwrite would.
bool WriteJpeg(const QString& path, const QImage& picture, QString* error = nullptr);

}  // namespace vantor
