// The logo and background pictures: choosing files, what is kept on a bad file, the two Base64 forms of
// the file's own bytes, and the messages when no picture is loaded.
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "GuiTestBase.h"
#include "app/widgets/PictureBox.h"

using namespace testsupport;

namespace {
const std::string kTerminal = Loopback(33);

// A 1 x 1 bitmap with the short (12-byte) header, padded with trailing bytes to `size`.
QByteArray TinyBitmap(int size) {
    // The header and the single pixel row take 14 + 12 + 4 = 30 bytes, the smallest size that may
    // be asked for. A smaller one would still return 30 bytes, with a header that claims fewer.
    QByteArray b;
    // Bitmap numbers are stored low byte first, so 58 is appended as 3A 00. u32 builds on this by
    // writing its low half first.
    auto u16 = [&](int v) { b.append(char(v & 255)).append(char((v >> 8) & 255)); };
    auto u32 = [&](int v) {
        u16(v & 0xffff);
        u16((v >> 16) & 0xffff);
    };
    b.append("BM");
    u32(size);
    u16(0);
    u16(0);
    // The pixel data starts at offset 26, behind the 14-byte file header and the 12-byte info
    // header.
    u32(26);
    u32(12);
    u16(1);
    u16(1);
    u16(1);
    u16(24);
    // The row has three colour bytes and one padding byte, because bitmap rows are filled up to a
    // multiple of four. The explicit length keeps the final zero byte, at which a plain string
    // literal would end.
    b.append(QByteArray("\x10\x20\x30\x00", 4));
    while (b.size() < size) b.append(char(b.size() & 0x7f));
    return b;
}

// Writes into the current directory, replacing an older file of that name, and returns the path
// for the file dialog. The QFile closes on return, so the bytes are written out before the caller
// uses the path. A failure ends the test program.
QString Write(const QString& name, const QByteArray& bytes) {
    QFile file(QDir::current().filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
    return file.fileName();
}

// A 2 x 2 picture: red, green / blue, white.
QImage Quadrants() {
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(0, 1, qRgb(0, 0, 255));
    image.setPixel(1, 1, qRgb(255, 255, 255));
    return image;
}

QString SentPicture(const FakeServer& terminal) {
    return FormField(terminal.last().body, "imgBase64");
}
}  // namespace

// Paths queued in dialogs->files stand in for the user's choice of file. BitBtn45 and BitBtn75
// load the logo and the background, BitBtn36 and BitBtn76 send them, and the tests compare what
// arrives with the bytes on disk.
class DevicePicturesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    void init() { terminal->clear(); }

    // Logo: flat form; background: wrapped form (CR LF after every 76 characters, the last full line too).
    void encodings_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("wrappedShape");  // line lengths of the wrapped form, each ended by CR LF
        // Base64 turns 3 bytes into 4 characters, so 57 bytes fill exactly one line of 76, which
        // still gets its CR LF.
        QTest::newRow("57 bytes") << 57 << "76\r\n";
        // The 58th byte starts a new group of 4 characters, and that unfinished line has no CR LF
        // behind it.
        QTest::newRow("58 bytes") << 58 << "76\r\n4";
        QTest::newRow("114 bytes") << 114 << "76\r\n76\r\n";
        QTest::newRow("30 bytes") << 30 << "40";
    }
    void encodings() {
        QFETCH(int, size);
        QFETCH(QString, wrappedShape);
        const QByteArray bytes = TinyBitmap(size);
        QCOMPARE(bytes.size(), size);
        const QString path = Write(QString("pic%1.bmp").arg(size), bytes);

        TWindowFixture f;
        f.connectTo(kTerminal);
        // The path is queued twice because each of the two load buttons takes one entry.
        f.dialogs->files << path << path;
        f.click("BitBtn45");
        f.click("BitBtn75");
        QVERIFY(f.dialogs->errors.isEmpty());

        f.click("BitBtn36");
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(QString::fromStdString(terminal->last().target), QString("/changeLogo"));
        const QString flat = SentPicture(*terminal);
        QCOMPARE(flat, QString::fromLatin1(bytes.toBase64()));

        f.click("BitBtn76");
        QVERIFY(terminal->waitForRequests(2));
        QCOMPARE(QString::fromStdString(terminal->last().target), QString("/device/setActScreenImg"));
        const QString wrapped = SentPicture(*terminal);
        // Without its line breaks the wrapped form must equal the flat one, so the two differ in
        // layout alone.
        QCOMPARE(QString(wrapped).remove("\r\n"), flat);
        QString shape;
        // Rebuilds the line lengths from the text sent. For 58 bytes the first pass finds CR LF at
        // 76 and adds "76" with a line break; the second finds none, adds "4" and empties the
        // rest, which ends the loop.
        for (QString rest = wrapped; !rest.isEmpty();) {
            const int end = rest.indexOf("\r\n");
            shape += QString::number(end < 0 ? rest.size() : end) + (end < 0 ? "" : "\r\n");
            rest = end < 0 ? QString() : rest.mid(end + 2);
        }
        QCOMPARE(shape, wrappedShape);
    }

    // A JPEG travels as its own data, byte for byte: no decoding and re-encoding on the way.
    void jpegSentAsLoaded() {
        const QString path = QDir::current().filePath("quadrants.jpg");
        // The unusual quality of 37 makes it unlikely that a picture decoded and encoded again
        // would give the same bytes.
        QVERIFY(Quadrants().scaled(64, 48).save(path, "JPEG", 37));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        TWindowFixture f;
        f.connectTo(kTerminal);
        f.dialogs->files << path;
        f.click("BitBtn45");
        f.click("BitBtn36");
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(SentPicture(*terminal), QString::fromLatin1(bytes.toBase64()));
        QCOMPARE(f.find<TPictureBox>("imgLogo")->Format(), TPictureBox::TFormat::Jpeg);
    }

    // The picture fills its box, stretched.
    void shownStretched() {
        const QString path = QDir::current().filePath("quadrants.bmp");
        QVERIFY(Quadrants().save(path, "BMP"));
        TWindowFixture f;
        // No terminal is connected, since loading and showing a picture does not need one.
        f.dialogs->files << path;
        f.click("BitBtn45");
        auto* box = f.find<TPictureBox>("imgLogo");
        const QImage shown = box->grab().toImage();
        QCOMPARE(shown.size(), QSize(105, 105));
        // The four points lie 10 pixels in from the edges (94 = 104 - 10), well away from the
        // middle, where the stretched colours meet and could blend.
        QCOMPARE(QColor(shown.pixel(10, 10)), QColor(255, 0, 0));
        QCOMPARE(QColor(shown.pixel(94, 10)), QColor(0, 255, 0));
        QCOMPARE(QColor(shown.pixel(10, 94)), QColor(0, 0, 255));
        QCOMPARE(QColor(shown.pixel(94, 94)), QColor(255, 255, 255));
    }

    // A file that cannot be loaded is reported and the previous picture stays; cancel changes nothing.
    void badFileKeepsPrevious_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text named .jpg") << "notes.jpg" << QByteArray("not a picture");
        // The bytes are a valid bitmap, so this row fails to load just because of the name: the
        // extension decides the format, not the content.
        QTest::newRow("bitmap named .jpeg") << "small.jpeg" << TinyBitmap(58);
        QTest::newRow("unknown extension") << "pic.png" << TinyBitmap(58);
        // An empty name makes the test use the path of absent.bmp without writing it.
        QTest::newRow("missing file") << "" << QByteArray();
    }
    void badFileKeepsPrevious() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QByteArray good = TinyBitmap(60);
        const QString goodPath = Write("good.bmp", good);
        const QString badPath = name.isEmpty() ? QDir::current().filePath("absent.bmp") : Write(name, bytes);

        TWindowFixture f;
        f.connectTo(kTerminal);
        // Two paths serve three clicks: the first loads the good file, the second fails, and the
        // third finds the list empty, which counts as a cancelled dialog.
        f.dialogs->files << goodPath << badPath;
        f.click("BitBtn75");
        f.click("BitBtn75");
        QCOMPARE(f.dialogs->errors.size(), 1);
        f.click("BitBtn75");  // cancelled
        QCOMPARE(f.dialogs->errors.size(), 1);
        f.click("BitBtn76");
        QVERIFY(terminal->waitForRequests(1));
        // 60 bytes give 80 characters, so the background form has a line break that must be
        // removed before comparing. A match shows that the good picture outlived both the error
        // and the cancel.
        QCOMPARE(SentPicture(*terminal).remove("\r\n"), QString::fromLatin1(good.toBase64()));
    }

    void missingPictures() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.click("BitBtn36");
        f.click("BitBtn76");
        // Each button gives its own message, in click order, and the checks below show that
        // neither one logged or sent anything.
        QCOMPARE(f.dialogs->messages, (QStringList{"请加载Logo图片！", "请先选择背景图片！"}));
        QVERIFY(f.logText().isEmpty());
        QCOMPARE(SentUpToMarker(f, *terminal), QStringList{kMarkerTarget});
        QCOMPARE(f.logLines().size(), 1);
    }

    // "清除Logo" sends -1 whatever the logo box holds.
    void clearLogoIgnoresPicture() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        f.dialogs->files << Write("logo.bmp", TinyBitmap(57));
        f.click("BitBtn45");
        f.click("btnClearLogo");
        QVERIFY(terminal->waitForRequests(1));
        // The complete field list is compared, so picture data sent along in any further field
        // would fail the test.
        QCOMPARE(FormFields(terminal->last().body),
                 (std::vector<std::pair<QString, QString>>{{"pass", "12345678"}, {"imgBase64", "-1"}}));
        // Clearing the logo on the terminal leaves the loaded picture in the window.
        QVERIFY(!f.find<TPictureBox>("imgLogo")->Empty());
    }
};

QTEST_MAIN(DevicePicturesTest)
#include "test_device_pictures.moc"
