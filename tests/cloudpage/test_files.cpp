// The page's two working files: "照片注册" sending Photo2.jpg as wrapped Base64, and "调整照片大小"
// turning photo.bmp into photo2.jpg at 640 x 480 or 480 x 640.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "PageFixture.h"

using namespace pagetest;
using testsupport::FakeServer;
using testsupport::Loopback;

namespace {

// Byte i is (i * 37 + 250) mod 256, so the content starts 250, 31, 68 and is the same on every
// run. NUL first appears at index 14 and 0xFF at index 97, so of the sizes used here 114 is the
// one that reaches both.
QByteArray Pattern(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((i * 37 + 250) & 0xFF);  // NUL and 0xFF included
    return bytes;
}

// QVERIFY and QCOMPARE leave a function with a bare return, so this helper has to return void. The
// file is closed by the QFile destructor, before the caller clicks anything.
void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An unreadable file and an empty one both give an empty array, so compare the result with
// non-empty content when the file's presence matters.
QByteArray ReadFile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns names as the folder stores them, so a caller sees both the spelling that survived and a
// second copy differing in case. Folders are not listed.
QStringList Photo2Copies() {
    QStringList out;
    for (const QString& f : QDir::current().entryList(QDir::Files))
        if (f.compare("photo2.jpg", Qt::CaseInsensitive) == 0) out << f;
    return out;
}

}  // namespace

// Every test row works in a temporary folder made the current directory, because the page finds
// its photos by bare name. A click is followed directly by checks on what it left behind: requests
// at the fake server, lines in the page's memo and errors, and files in the folder.
class CloudPageFilesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> cloud;
    std::unique_ptr<QTemporaryDir> dir;
    QString home;
    Page page;

private slots:
    void init() {
        cloud = std::make_unique<FakeServer>(Loopback(72), 0);
        page = Page{};
        // Both roots lead to the same fake server, so a request count of zero rules out calls to
        // either. They are set after the page is replaced, which would otherwise discard them.
        page.settings.cloudRoot = cloud->url();
        page.settings.deviceAuthRoot = cloud->url();
        home = QDir::currentPath();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
    }
    // The working directory is restored before the temporary folder is deleted; the other order
    // would leave the process in a folder that is gone, or keep it from being removed where a
    // current directory is locked.
    void cleanup() {
        QDir::setCurrent(home);
        dir.reset();
        cloud.reset();
    }

    void photoRegistration_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("size");
        // 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters; with CR LF that makes
        // 78.
        QTest::newRow("57 bytes: one full line and its CR LF") << "Photo2.jpg" << 57;
        // The 58th byte stands alone in its group and becomes two characters plus "==", so the
        // total is 76 + 2 + 4 = 82.
        QTest::newRow("58 bytes: a second line of four") << "Photo2.jpg" << 58;
        QTest::newRow("lower case, as the conversion writes it") << "photo2.jpg" << 3;
        QTest::newRow("any letter case") << "PHOTO2.JPG" << 114;
        // The file exists with no content, which still leads to a request; a missing file, tested
        // separately, leads to none.
        QTest::newRow("empty file: no img field") << "Photo2.jpg" << 0;
    }
    void photoRegistration() {
        QFETCH(QString, fileName);
        QFETCH(int, size);
        const QByteArray bytes = Pattern(size);
        WriteFile(fileName, bytes);
        page.click(TCloudButton::BitBtn8);

        QCOMPARE(cloud->requestCount(), size_t(1));
        const auto req = cloud->last();
        QCOMPARE(QString::fromStdString(req.method), QString("POST"));
        QCOMPARE(QString::fromStdString(req.target),
                 "/v1/APP/person/" + QString::fromUtf8(kP6.data()) + "/face");
        QByteArrayList names{"versionNo", "appId", "guid", "type"};
        if (size > 0) names << "img";
        QCOMPARE(FormNames(req.body), names);
        QCOMPARE(FormValue(req.body, "guid"), QByteArray(kP6.data()));
        QCOMPARE(FormValue(req.body, "type"), QByteArray("1"));

        // Lines of exactly 76 characters, each full line closed by CR LF, the last partial one not.
        const QByteArray img = FormValue(req.body, "img");
        // Splitting at LF leaves the CR on each full line, hence 77 below. For 57 bytes the parts
        // are one full line and an empty rest; for an empty img there is a single empty part, so
        // last() is valid.
        const QByteArrayList lines = img.split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) QCOMPARE(lines[i].size(), qsizetype(77));  // 76 + CR
        QVERIFY(!lines.last().contains('\r') && lines.last().size() < 76);
        QCOMPARE(QByteArray::fromBase64(QByteArray(img).replace("\r\n", "")), bytes);
        if (size == 57) QCOMPARE(img.size(), qsizetype(78));
        if (size == 58) {
            QCOMPARE(img.size(), qsizetype(82));
            QVERIFY(img.endsWith("=="));
        }
        // FormValue yields the decoded text, so the raw body is searched to see the line breaks
        // percent-encoded. Below 57 bytes there is no full line and so no break to find.
        if (size >= 57)
            QVERIFY(QByteArray::fromStdString(req.body).contains("%0D%0A"));  // travels form-encoded
        QCOMPARE(page.memo.size(), 4);
    }

    void photoRegistrationWithoutFile() {
        WriteFile("Photo2.jpeg", "near miss");
        page.click(TCloudButton::BitBtn8);
        QCOMPARE(cloud->requestCount(), size_t(0));
        QCOMPARE(page.errors.size(), 1);
        QVERIFY2(page.errors[0].contains("Photo2.jpg"), qPrintable(page.errors[0]));
        QVERIFY(page.memo.isEmpty());
    }

    void resize_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("out");
        QTest::newRow("landscape shrinks")
            << "photo.bmp" << QSize(800, 600) << QByteArray("BMP") << QSize(640, 480);
        QTest::newRow("portrait shrinks")
            << "photo.bmp" << QSize(600, 800) << QByteArray("BMP") << QSize(480, 640);
        QTest::newRow("square counts as portrait")
            << "photo.bmp" << QSize(500, 500) << QByteArray("BMP") << QSize(480, 640);
        QTest::newRow("small landscape enlarged, proportions changed")
            << "photo.bmp" << QSize(100, 50) << QByteArray("BMP") << QSize(640, 480);
        // PNG data under a .bmp name: the row passes only if the conversion looks at the bytes and
        // not at the extension.
        QTest::newRow("format told by content")
            << "photo.bmp" << QSize(30, 40) << QByteArray("PNG") << QSize(480, 640);
        QTest::newRow("any letter case")
            << "Photo.BMP" << QSize(9, 3) << QByteArray("BMP") << QSize(640, 480);
    }
    void resize() {
        QFETCH(QString, source);
        QFETCH(QSize, in);
        QFETCH(QByteArray, format);
        QFETCH(QSize, out);
        QImage picture(in, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(source, format.constData()));
        const QByteArray original = ReadFile(source);

        page.click(TCloudButton::BitBtn19);
        QVERIFY2(page.silent(), qPrintable(page.errors.join('|')));
        QCOMPARE(cloud->requestCount(), size_t(0));
        QImageReader written("photo2.jpg");
        // Without this the reader could go by the .jpg extension, and a picture stored in another
        // format might go unnoticed.
        written.setDecideFormatFromContent(true);
        QCOMPARE(written.format(), QByteArray("jpeg"));
        QCOMPARE(written.size(), out);
        QCOMPARE(ReadFile(source), original);  // the source is left alone
    }

    // Two pixels, black and white, become two flat halves: no blending as smooth scaling would give.
    void resizeIsNearestNeighbour() {
        QImage picture(2, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(0, 0, 0));
        picture.setPixel(1, 0, qRgb(255, 255, 255));
        QVERIFY(picture.save("photo.bmp", "BMP"));
        page.click(TCloudButton::BitBtn19);
        const QImage result("photo2.jpg");
        QCOMPARE(result.size(), QSize(640, 480));
        // The source pixels meet at x = 320. Linear blending would give about 112 at x = 300 and
        // 144 at x = 340, far from the limits of 24 and 231, which leave some room for JPEG loss.
        for (int x : {8, 150, 300})
            QVERIFY2(qGray(result.pixel(x, 240)) < 24, qPrintable(QString::number(x)));
        for (int x : {340, 490, 630})
            QVERIFY2(qGray(result.pixel(x, 240)) > 231, qPrintable(QString::number(x)));
    }

    // The conversion writes over the one existing photo2.jpg whatever its case, and "照片注册" sends it.
    void resizeThenRegister() {
        WriteFile("PHOTO2.JPG", "old");
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(Qt::yellow);
        QVERIFY(picture.save("photo.bmp", "BMP"));
        page.click(TCloudButton::BitBtn19);
        QCOMPARE(Photo2Copies(), QStringList{"PHOTO2.JPG"});
        const QByteArray jpeg = ReadFile("PHOTO2.JPG");
        QCOMPARE(QImage::fromData(jpeg).size(), QSize(640, 480));

        page.click(TCloudButton::BitBtn8);
        QCOMPARE(QByteArray::fromBase64(FormValue(cloud->last().body, "img").replace("\r\n", "")), jpeg);
    }

    void resizeFailures_data() {
        QTest::addColumn<QByteArray>("source");  // empty: no photo.bmp
        QTest::addColumn<bool>("targetIsFolder");
        QTest::newRow("missing photo.bmp") << QByteArray() << false;
        QTest::newRow("undecodable photo.bmp") << QByteArray("BM this is no picture") << false;
        // Here the empty source does not mean a missing photo: the test saves a valid 20 x 10 one
        // itself, so that writing the target is the step that fails.
        QTest::newRow("photo2.jpg not writable") << QByteArray() << true;
    }
    void resizeFailures() {
        QFETCH(QByteArray, source);
        QFETCH(bool, targetIsFolder);
        // A folder bearing the target's name cannot be opened as a file, whatever rights the user
        // running the tests has.
        if (targetIsFolder) {
            QVERIFY(QDir::current().mkdir("photo2.jpg"));
            QImage picture(20, 10, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save("photo.bmp", "BMP"));
        } else {
            WriteFile("photo2.jpg", "earlier");
            if (!source.isEmpty()) WriteFile("photo.bmp", source);
        }
        page.click(TCloudButton::BitBtn19);
        QCOMPARE(page.errors.size(), 1);
        QVERIFY2(page.errors[0].contains(targetIsFolder ? "photo2.jpg" : "photo.bmp"),
                 qPrintable(page.errors[0]));
        QVERIFY(page.memo.isEmpty() && page.boxes.isEmpty());
        if (!targetIsFolder) QCOMPARE(ReadFile("photo2.jpg"), QByteArray("earlier"));
        // Folders are not listed, so the blocked target counts 0 and the earlier file counts 1.
        // Hidden files are included so that a leftover with a leading dot shows up too.
        QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Hidden).filter("photo2").size(),
                 targetIsFolder ? 0 : 1);  // no stray temporary file left behind
    }
};

QTEST_GUILESS_MAIN(CloudPageFilesTest)
#include "test_files.moc"
