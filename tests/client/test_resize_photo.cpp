// resizePhoto on generated pictures: the size rules, JPEG output under the same name, nearest-neighbour
// scaling, and failures that leave the file alone.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/Vantor.h"

namespace {

// A picture whose columns alternate black and white, one pixel each: scaling it down by an even factor
// with nearest-neighbour keeps a single colour, any smoothing turns it grey.
QImage Stripes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = (x % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return img;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the file holds, judged by its content.
QByteArray FormatOf(const QString& path) {
    QImageReader r(path);
    r.setDecideFormatFromContent(true);
    return r.format();
}

}  // namespace

class ResizePhotoTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString Path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void sizes_data() {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<QByteArray>("format");  // the format the picture is written in first
        QTest::addColumn<QSize>("output");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QByteArray("jpeg") << QSize(640, 360);
        QTest::newRow("1000x750") << QSize(1000, 750) << QByteArray("jpeg") << QSize(640, 480);
        QTest::newRow("3000x4000") << QSize(3000, 4000) << QByteArray("jpeg") << QSize(360, 480);
        QTest::newRow("1000x1000 square") << QSize(1000, 1000) << QByteArray("png") << QSize(480, 480);
        QTest::newRow("641x640 just landscape") << QSize(641, 640) << QByteArray("png") << QSize(640, 639);
        QTest::newRow("640x640 square") << QSize(640, 640) << QByteArray("bmp") << QSize(480, 480);
        QTest::newRow("700x600 not boxed") << QSize(700, 600) << QByteArray("jpeg") << QSize(640, 549);
        QTest::newRow("640x400 stays") << QSize(640, 400) << QByteArray("png") << QSize(640, 400);
        QTest::newRow("480x480 stays") << QSize(480, 480) << QByteArray("bmp") << QSize(480, 480);
        QTest::newRow("300x600 portrait") << QSize(300, 600) << QByteArray("jpeg") << QSize(240, 480);
        QTest::newRow("2048x40 half to even") << QSize(2048, 40) << QByteArray("png") << QSize(640, 12);
        QTest::newRow("48x1024 half to even") << QSize(48, 1024) << QByteArray("png") << QSize(22, 480);
        QTest::newRow("2048x24 half up to even") << QSize(2048, 24) << QByteArray("png") << QSize(640, 8);
    }
    void sizes() {
        QFETCH(QSize, input);
        QFETCH(QByteArray, format);
        QFETCH(QSize, output);
        const QString path =
            Path(QString("size_%1x%2.%3").arg(input.width()).arg(input.height()).arg(QString(format)));
        QVERIFY(Stripes(input.width(), input.height()).save(path, format.constData()));

        QVERIFY(TVantor::resizePhoto(QFile::encodeName(path).toStdString()));
        QCOMPARE(FormatOf(path), QByteArray("jpeg"));
        const QImage result(path);
        QCOMPARE(result.size(), output);
        QVERIFY(QFile::remove(path));
    }

    // A PNG comes back as JPEG content under its old name, with nothing left beside it.
    void pngRewrittenAsJpeg() {
        QDir sub(Path("png"));
        QVERIFY(sub.mkpath("."));
        const QString path = sub.filePath("\xE7\x85\xA7\xE7\x89\x87.png");
        QVERIFY(Stripes(800, 600).save(path, "png"));
        QVERIFY(TVantor::resizePhoto(QFile::encodeName(path).toStdString()));
        QVERIFY(ReadAll(path).startsWith("\xFF\xD8\xFF"));
        QCOMPARE(sub.entryList(QDir::Files | QDir::Hidden), QStringList{"\xE7\x85\xA7\xE7\x89\x87.png"});
    }

    // Nearest-neighbour: halving one-pixel stripes leaves one colour, where smoothing would give grey.
    void nearestNeighbour() {
        const QString path = Path("stripes.png");
        QVERIFY(Stripes(1280, 720).save(path, "png"));
        QVERIFY(TVantor::resizePhoto(QFile::encodeName(path).toStdString()));
        const QImage result = QImage(path).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(result.size(), QSize(640, 360));
        long long sum = 0;
        for (int y = 0; y < result.height(); ++y)
            for (int x = 0; x < result.width(); ++x) sum += result.constScanLine(y)[x];
        const double mean = double(sum) / (result.width() * result.height());
        QVERIFY2(mean < 20 || mean > 235, qPrintable(QString::number(mean)));
    }

    // A phone photo of 8000 x 6000 is beyond Qt's default decode limit; it still shrinks. An absurd size
    // announced by a picture's header is refused cleanly.
    void bigPhotos() {
        const QString path = Path("phone.jpg");
        QImage big(8000, 6000, QImage::Format_RGB32);
        big.fill(qRgb(10, 120, 200));
        QVERIFY(big.save(path, "jpeg"));
        big = QImage();
        QVERIFY(TVantor::resizePhoto(QFile::encodeName(path).toStdString()));
        QCOMPARE(QImage(path).size(), QSize(640, 480));

        // A BMP header that claims 60000 x 60000 pixels of 32 bits (14 GB) and holds nothing.
        QByteArray bmp("BM", 2);
        auto put32 = [&](quint32 v) {
            for (int i = 0; i < 4; ++i) bmp.append(char((v >> (8 * i)) & 0xFF));
        };
        auto put16 = [&](quint16 v) { bmp.append(char(v & 0xFF)).append(char(v >> 8)); };
        put32(54), put32(0), put32(54), put32(40), put32(60000), put32(60000), put16(1), put16(32);
        put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
        const QString absurd = Path("absurd.bmp");
        QFile f(absurd);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bmp);
        f.close();
        QVERIFY(!TVantor::resizePhoto(QFile::encodeName(absurd).toStdString()));
        QCOMPARE(ReadAll(absurd), bmp);
    }

    // Where a new file cannot be made beside the picture (a folder the user cannot write), the picture is
    // rewritten in place as a plain overwrite would; a second hard-linked name sees the new picture too.
    void writesInPlaceWhereItMust() {
        QDir sub(Path("locked"));
        QVERIFY(sub.mkpath("."));
        const QString path = sub.filePath("p.png");
        const QString other = Path("other-name.png");
        QVERIFY(Stripes(800, 600).save(path, "png"));
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(sub.path()).constData(), 0555) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir_.path()).constData(), 0777) == 0);  // reachable for the child

        // Root writes any folder: the resize then runs as another user in a child process.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
            _exit(TVantor::resizePhoto(QFile::encodeName(path).toStdString()) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::chmod(QFile::encodeName(sub.path()).constData(), 0755);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QImage(path).size(), QSize(640, 480));
        QCOMPARE(ReadAll(other), ReadAll(path));
        QCOMPARE(sub.entryList(QDir::Files | QDir::Hidden), QStringList{"p.png"});
    }

    // Failures return false and leave the file as it was, or absent.
    void failures() {
        const QString missing = Path("missing.jpg");
        QVERIFY(!TVantor::resizePhoto(QFile::encodeName(missing).toStdString()));
        QVERIFY(!QFile::exists(missing));

        const QString text = Path("notes.jpg");
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a picture at all");
        }
        QVERIFY(!TVantor::resizePhoto(QFile::encodeName(text).toStdString()));
        QCOMPARE(ReadAll(text), QByteArray("not a picture at all"));

        // 6400 x 1 would shrink to a height of 0: nothing can be written, the original stays whole.
        const QString thin = Path("thin.png");
        QVERIFY(Stripes(6400, 1).save(thin, "png"));
        const QByteArray before = ReadAll(thin);
        QVERIFY(!TVantor::resizePhoto(QFile::encodeName(thin).toStdString()));
        QCOMPARE(ReadAll(thin), before);

        QVERIFY(!TVantor::resizePhoto(QFile::encodeName(dir_.path()).toStdString()));
        QVERIFY(!TVantor::resizePhoto(""));
    }
};

QTEST_GUILESS_MAIN(ResizePhotoTest)
#include "test_resize_photo.moc"
