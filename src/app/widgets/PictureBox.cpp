#include "app/widgets/PictureBox.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>

TPictureBox::TPictureBox(QWidget* parent) : QWidget(parent) {}

bool TPictureBox::LoadFromFile(const QString& path, QString* error) {
    const QString ext = QFileInfo(path).suffix().toLower();
    TFormat format = TFormat::None;
    const char* decoder = nullptr;
    if (ext == "jpg" || ext == "jpeg") {
        format = TFormat::Jpeg;
        decoder = "JPEG";
    } else if (ext == "bmp") {
        format = TFormat::Bitmap;
        decoder = "BMP";
    }
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (format == TFormat::None) return fail(QStringLiteral("未知的图片文件扩展名 (.%1)").arg(ext));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法打开文件 %1：%2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
    QImage image;
    if (!image.loadFromData(bytes, decoder))
        return fail(QStringLiteral("无法加载图片 %1：不是有效的%2图片").arg(path, decoder));

    format_ = format;
    bytes_ = std::move(bytes);
    image_ = std::move(image);
    update();
    return true;
}

void TPictureBox::Clear() {
    format_ = TFormat::None;
    bytes_.clear();
    image_ = QImage();
    update();
}

void TPictureBox::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}
