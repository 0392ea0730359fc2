#pragma once
// Reading and rewriting picture files: one place for the limits and the replace-safely rule that the
// client's resizePhoto and the cloud page's conversion share.
#include <QImage>
#include <QString>

namespace vantor {

// Loads a picture, its format told by content. Photos from phones run to 50 megapixels and more, beyond
// Qt's default 128 MB decode limit; the limit is raised to 1 GB, so absurd sizes are still refused.
QImage ReadPicture(const QString& path, QString* error = nullptr);

// Nearest-neighbour scaling to exactly `size`.
QImage ScaleNearest(const QImage& picture, QSize size);

// Writes `picture` as JPEG with the encoder's defaults over `path`. The new picture is written beside
// the old one and renamed over it, so a failed write leaves the old picture; where the folder cannot
// take a new file, the file itself is rewritten in place, as a plain overwrite would.
bool WriteJpeg(const QString& path, const QImage& picture, QString* error = nullptr);

}  // namespace vantor
