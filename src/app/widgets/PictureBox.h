#pragma once
// A picture box that keeps the picture exactly as its file held it (JPEG data or a BMP file) and draws
// it stretched over its whole area.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

class TPictureBox : public QWidget {
    Q_OBJECT
public:
    enum class TFormat { None, Jpeg, Bitmap };

    explicit TPictureBox(QWidget* parent = nullptr);

    // The type follows the extension (.jpg/.jpeg JPEG, .bmp bitmap). On failure the box keeps its
    // picture and `error` says why.
    bool LoadFromFile(const QString& path, QString* error = nullptr);

    bool Empty() const { return format_ == TFormat::None; }
    TFormat Format() const { return format_; }
    // The picture in the format it was loaded in: the file's own bytes.
    const QByteArray& EncodedBytes() const { return bytes_; }
    const QImage& Picture() const { return image_; }
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TFormat format_ = TFormat::None;
    QByteArray bytes_;
    QImage image_;
};
