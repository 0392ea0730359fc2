/*
 * Loads a picture file into three fields that change together, the format, the file's bytes and
 * the decoded image, and paints that image. Loading and clearing both end with update(), which
 * schedules the repaint.
 */
#include "app/widgets/PictureBox.h"

#include <QPainter>

#include "client/PictureFile.h"

TPictureBox::TPictureBox(QWidget* parent) : QWidget(parent) {}

bool TPictureBox::LoadFromFile(const QString& path, QString* error) {
    using TFault = vantor::TPictureFile::TFault;
    vantor::TPictureFile picture = vantor::LoadPictureFile(path);
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Each fault returns before a field has been touched, so a failed load cannot leave the format
    // of one picture beside the bytes of another.
    switch (picture.fault) {
        case TFault::Extension:
            return fail(QStringLiteral("未知的图片文件扩展名 (.%1)").arg(picture.extension));
        case TFault::Open:
            return fail(QStringLiteral("无法打开文件 %1：%2").arg(path, picture.systemError));
        case TFault::Read:
            return fail(QStringLiteral("无法读取文件 %1：%2").arg(path, picture.systemError));
        case TFault::Decode:
            return fail(QStringLiteral("无法加载图片 %1：不是有效的%2图片").arg(path, picture.decoder));
        case TFault::None:
            break;
    }
    format_ = picture.format == vantor::TPictureFile::TFormat::Jpeg ? TFormat::Jpeg : TFormat::Bitmap;
    bytes_ = std::move(picture.bytes);
    image_ = std::move(picture.image);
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
    // The image is scaled to the widget's rectangle, so its proportions follow the box and not the
    // picture.
    painter.drawImage(rect(), image_);
}
