/*
 * Turns uploaded base64 text into checked picture bytes, and paints small JPEG cards. Decoding
 * goes from the cheapest test to the dearest: whitespace, Base64, byte size, format, dimensions,
 * then the pixels, so a bad upload is turned away before the costlier work. The card is painted in
 * layers on one image, where the face picture decides how much room the text gets. The two
 * functions share no state.
 */
#include "simulator/Pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>

#include "core/Codec.h"

namespace vantor::sim {

bool DecodePicture(std::string_view base64, std::size_t maxBytes, int maxWidth, int maxHeight,
                   std::string& bytes, std::string& ext, std::string& error) {
    std::string text;
    text.reserve(base64.size());
    for (const char c : base64)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') text += c;
    if (text.empty()) {
        error = "图片数据为空";
        return false;
    }
    std::optional<std::string> decoded = FromBase64(text);
    if (!decoded) {
        error = "图片数据不是有效的Base64编码";
        return false;
    }
    // fromRawData copies nothing, so `decoded` has to stay untouched while the buffer and reader
    // use it; it is moved out only after the last read.
    const QByteArray raw = QByteArray::fromRawData(decoded->data(), static_cast<qsizetype>(decoded->size()));
    if (maxBytes && static_cast<std::size_t>(raw.size()) > maxBytes) {
        error = "图片过大: " + std::to_string(raw.size()) + " 字节";
        return false;
    }
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "jpg" && format != "bmp" && format != "png") {
        error = "数据不是JPEG、BMP或PNG图片";
        return false;
    }
    // Read from the picture's header, so an oversized picture is refused without its pixels being
    // decoded.
    const QSize size = reader.size();
    if ((maxWidth && size.width() > maxWidth) || (maxHeight && size.height() > maxHeight)) {
        error = "图片尺寸过大: " + std::to_string(size.width()) + "x" + std::to_string(size.height());
        return false;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        error = "图片无法解码: " + reader.errorString().toStdString();
        return false;
    }
    // `bytes` and `ext` are set only on success, and `bytes` is the uploaded encoding, not a
    // re-encoded picture.
    bytes = std::move(*decoded);
    ext = format == "bmp" ? "bmp" : format == "png" ? "png" : "jpg";
    return true;
}

std::string DrawCard(const std::string& title, const std::string& line2, std::string_view face,
                     unsigned colourSeed) {
    QImage card(320, 240, QImage::Format_RGB32);
    card.fill(QColor(245, 245, 240));
    QPainter p(&card);
    // Equal seeds give equal colours: 725 % 360 is hue 5.
    const QColor band = QColor::fromHsv(static_cast<int>(colourSeed % 360), 140, 200);
    p.fillRect(0, 0, 320, 48, band);
    int textLeft = 16;
    if (!face.empty()) {
        QImage picture;
        if (picture.loadFromData(reinterpret_cast<const uchar*>(face.data()),
                                 static_cast<int>(face.size()))) {
            // A 400x600 face becomes 120x180, so the text starts at 138 and its box is 174 wide. A
            // face that cannot be loaded leaves the text at 16.
            const QImage scaled = picture.scaled(150, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            p.drawImage(8, 54, scaled);
            textLeft = 8 + scaled.width() + 10;
        }
    }
    // Fonts need the GUI application; the terminal-simulator program makes one on the offscreen platform.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QFont font = p.font();
        font.setPixelSize(22);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(12, 0, 300, 48), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(title));
        font.setPixelSize(16);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(textLeft, 60, 320 - textLeft - 8, 170),
                   Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, QString::fromStdString(line2));
    } else {
        // Without fonts a bar marks where the text would start; at textLeft 138 it is 166 wide.
        p.fillRect(textLeft, 70, 320 - textLeft - 16, 12, band.darker(150));
    }
    // Painting has to finish before the image is encoded.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    card.save(&buffer, "JPG", 85);
    return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

}  // namespace vantor::sim
