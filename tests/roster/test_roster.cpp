// Rosters read from real CSV files and photo folders, and the plans made of them against holdings.
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "roster/Roster.h"
#include "roster/RosterPlan.h"

using namespace vantor;

namespace {

// Writes CSV rosters and generated photos into a temporary folder, runs the roster reader on them,
// and compares the persons, faces and problem rows that come back with literal expectations.
// Photos are then loaded again from disk, as they would be for sending, to see that the check
// still holds. The planning and holdings tests work on values in memory and touch no files. The
// tests share one temporary directory but use different names inside it, so none depends on
// another having run. Problems and plan steps are flattened to short strings, so one comparison
// covers content and order together.
QByteArray Jpeg(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Replaces whatever the file held and writes the bytes without newline translation, so CRLF and
// cut data stay exact. The file is closed when `f` goes out of scope, so a caller can read it
// straight after. QVERIFY here returns from this helper only: a failed open marks the test as
// failed, but the caller goes on.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives "line left text" for a row that was dropped and "line note text" for one that was kept
// with a remark. The two strings go into one `arg` call, so a percent sign followed by a digit in
// the problem's text is not taken for a placeholder.
QStringList Texts(const QList<TRosterProblem>& problems) {
    QStringList out;
    for (const TRosterProblem& p : problems)
        out << QStringLiteral("%1 %2 %3").arg(p.line).arg(p.leftOut ? "left" : "note", p.text);
    return out;
}

// "action person/face" for each step.
QStringList Steps(const QList<TRosterStep>& steps) {
    // Steps without a face id end after the person, as in "新建人员 P1"; face steps add the id, as in
    // "新建人脸 P1/F1".
    QStringList out;
    for (const TRosterStep& s : steps)
        out << RosterActionText(s.action) + u' ' + s.personId +
                   (s.faceId.isEmpty() ? QString() : u'/' + s.faceId);
    return out;
}

}  // namespace

// QtTest runs the private slots in the order declared, and a slot ending in `_data` supplies the
// rows for the slot of the same name. `dir` lives as long as the test object and is removed with
// it, so files written by one row are still there for the next.
class TestRoster : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // The same roster as UTF-8, UTF-8 with a BOM and GB18030, its columns in another order, in English or
    // in Chinese: the same persons.
    void readsEncodingsAndHeaders_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QString english = QStringLiteral("name,personId,idcardNum\r\n张三,P1,110\r\n李四,P2,\r\n");
        // The id column comes first here, one id is quoted and the other has spaces around it.
        // Both must be accepted, so the spaces have to be trimmed before the id is checked: a
        // space inside an id is refused in checksRowsAndPhotos.
        const QString chinese = QStringLiteral("人员ID,姓名,证件号\n\"P1\",张三,110\n P2 ,李四,\n");
        QTest::newRow("utf-8") << english.toUtf8();
        QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF") + english.toUtf8();
        // GB18030 is not one of Qt's built-in converters; asking for it by name needs a Qt built
        // with ICU.
        QStringEncoder gb("GB18030");
        QTest::newRow("gb18030") << QByteArray(gb.encode(english));
        QTest::newRow("chinese headers") << chinese.toUtf8();
    }
    void readsEncodingsAndHeaders() {
        QFETCH(QByteArray, bytes);
        // Each data row gets its own folder, named after its tag, because the roster and the photo
        // have the same file names in all of them.
        const QString folder = dir.filePath(QString("enc-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        Write(folder + "/roster.csv", bytes);
        Write(folder + "/P1.JPG", Jpeg(200, 240));  // found whatever the letter case
        // No photo folder is passed, so photos are looked for beside the CSV.
        const TRoster roster = ReadRoster(folder + "/roster.csv", {});
        QCOMPARE(roster.fileError, QString());
        QCOMPARE(roster.persons.size(), 2);
        QCOMPARE(roster.persons[0].personId, "P1");
        QCOMPARE(roster.persons[0].name, "张三");
        QCOMPARE(roster.persons[0].idcardNum, "110");
        QCOMPARE(roster.persons[0].faces.size(), 1);
        QCOMPARE(roster.persons[0].faces[0].faceId, "P1");
        QCOMPARE(roster.persons[0].faces[0].photoFile, "P1.JPG");
        QCOMPARE(roster.persons[1].name, "李四");
        QCOMPARE(roster.persons[1].faces.size(), 0);
        QCOMPARE(Texts(roster.problems), QStringList{"3 note 没有照片：只登记人员"});
    }

    // Files that cannot be a roster at all.
    void refusesFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("photos");
        QTest::addColumn<QString>("says");
        // The length is given because the text holds NUL bytes: without it the array would end
        // after the "p".
        QTest::newRow("utf-16") << QByteArray("\xFF\xFE") + QByteArray("p\0e\0", 4) << ""
                                << "无法识别名单的编码";
        QTest::newRow("no personId column") << QByteArray("id,name\n1,a\n") << ""
                                            << "至少有 personId 和 name";
        QTest::newRow("unclosed quote") << QByteArray("personId,name\n\"1,a\n") << ""
                                        << "引号";
        // The CSV itself is good; the name becomes a path inside `dir` that is never created, so
        // only the folder can be the cause.
        QTest::newRow("missing photo folder") << QByteArray("personId,name\n1,a\n") << "no-such-folder"
                                              << "照片文件夹不存在";
    }
    void refusesFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, photos);
        QFETCH(QString, says);
        const QString file = dir.filePath(QString("bad-%1.csv").arg(QTest::currentDataTag()));
        Write(file, bytes);
        const TRoster roster = ReadRoster(file, photos.isEmpty() ? QString() : dir.filePath(photos));
        // Only a telling part of the message is compared, so the rest of the wording can change
        // without breaking this test.
        QVERIFY2(roster.fileError.contains(says), qPrintable(roster.fileError));
        QVERIFY(roster.persons.isEmpty());
    }

    // Every bad row and photo is a row of its own; the good rows go on.
    void checksRowsAndPhotos() {
        const QString folder = dir.filePath("rows");
        QVERIFY(QDir().mkpath(folder));
        Write(folder + "/ok.jpg", Jpeg(300, 400));
        Write(folder + "/second.jpg", Jpeg(320, 200));
        // The name says JPEG but the content does not, so this row fails unless the bytes
        // themselves are examined.
        Write(folder + "/paper.jpg", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");  // a renamed PDF
        Write(folder + "/tiny.jpg", Jpeg(40, 40));
        // A 100-megapixel photo: read at its reduced size, sent as a JPEG of the cloud shrink's size.
        Write(folder + "/huge.jpg", Jpeg(12000, 8400, QImage::Format_Grayscale8));
        // The row for P8 names no photo, so this file has to be found by the person id. It is
        // small enough to send, and is converted only because of its format.
        QImage png(500, 300, QImage::Format_RGB32);
        png.fill(Qt::blue);
        QVERIFY(png.save(folder + "/P8.png"));
        const QString csv = QStringLiteral(
                                "personId,name,idcardNum,faceId,photo\n"
                                "P1,甲,,,ok.jpg\n"
                                "P1,甲,,P1b,second.jpg\n"  // the same person with a second face
                                "P1,乙,,P1c,\n"            // the same id, another name
                                ",无名,,,\n"
                                "a/b,斜杠,,,\n"
                                "a b,空格,,,\n"
                                "-1,全部,,,\n"
                                "P3,丙,,P1,ok.jpg\n"  // a face id taken above
                                "P4,丁,,,paper.jpg\n"
                                "P5,戊,,,tiny.jpg\n"
                                "P6,己,,,huge.jpg\n"
                                "P7,庚,,,missing.jpg\n"
                                "P8,辛,,,\n"  // P8.png, sent as JPEG
                                "P9,壬,,,../ok.jpg\n"
                                "P10,%1,,,\n"         // 43 characters, 129 bytes
                                "P11,癸,%2,,\n"       // a 200-digit number
                                "P12,%3,,,ok.jpg\n")  // 42 characters, 126 bytes
                                .arg(QString(43, u'长'), QString(200, u'9'), QString(42, u'长'));
        Write(folder + "/roster.csv", csv.toUtf8());
        const TRoster roster = ReadRoster(folder + "/roster.csv", {});
        QCOMPARE(roster.fileError, QString());
        QStringList ids;
        for (const TRosterPerson& p : roster.persons) ids << p.personId;
        QCOMPARE(ids, (QStringList{"P1", "P6", "P8", "P12"}));
        QCOMPARE(roster.persons[0].faces.size(), 2);
        // Two faces for P1 and one each for P6, P8 and P12. P1 and P12 both use ok.jpg: a photo
        // file may serve two persons, while a face id may not.
        QCOMPARE(roster.faceCount(), 5);
        const QStringList problems = Texts(roster.problems);
        const QStringList expected{
            "4 left 人员ID与第 2 行重复，姓名或证件号不同",
            "5 left 人员ID为空",
            "6 left 人员ID“a/b”终端不接受（须为 1 到 64 个字母、数字、_ 或 -，且不是 -1）",
            "7 left 人员ID“a b”终端不接受（须为 1 到 64 个字母、数字、_ 或 -，且不是 -1）",
            "8 left 人员ID“-1”终端不接受（须为 1 到 64 个字母、数字、_ 或 -，且不是 -1）",
            "9 left 人脸ID“P1”与第 2 行重复",
            "10 left paper.jpg：照片无法解码（不是图片文件）",
            "11 left tiny.jpg：照片太小（40×40），至少要 100×100 像素才放得下一张脸",
            "12 note huge.jpg：照片过大或不是 JPEG/BMP，已转为缩小的 JPEG",
            "13 left 照片文件夹里没有“missing.jpg”",
            "14 note P8.png：照片过大或不是 JPEG/BMP，已转为缩小的 JPEG",
            "15 left 照片“../ok.jpg”须是照片文件夹里的文件名",
            "16 left 姓名过长（129 字节），终端只收 128 字节以内",
            "17 left 证件号过长（200 字节），终端只收 128 字节以内"};
        QCOMPARE(problems, expected);

        // Kept photos are the file's own bytes; shrunk ones are JPEG at the cloud shrink's size. Neither is
        // held: each is read again as it is sent, and must be what was checked.
        const auto load = [&](const TRosterFace& face) {
            QByteArray bytes;
            QString problem;
            // A failure is logged and the empty array returned, so the comparison in the caller
            // fails with the reason in the test's output.
            if (!LoadPhoto(face, roster.limits, bytes, problem)) qWarning() << problem;
            return bytes;
        };
        const TRosterFace& kept = roster.persons[0].faces[0];
        QFile ok(folder + "/ok.jpg");
        QVERIFY(ok.open(QIODevice::ReadOnly));
        const QByteArray okBytes = ok.readAll();
        QCOMPARE(load(kept), okBytes);
        // The hash and size recorded by the check are those of the file on disk, which is what
        // lets a later load notice a change.
        QCOMPARE(kept.sha256, QCryptographicHash::hash(okBytes, QCryptographicHash::Sha256));
        QCOMPARE(kept.size, okBytes.size());
        const TRosterFace& huge = roster.persons[1].faces[0];
        QVERIFY(huge.shrunk);
        QBuffer buffer;
        buffer.setData(load(huge));
        // The reader opens the buffer itself and recognises the format from the content, so this
        // tests the bytes that would be sent and not a file name.
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // Both sides are divided by 18.75: 12000 becomes 640 and 8400 becomes 448, so the
        // proportions are kept.
        QCOMPARE(reader.size(), QSize(640, 448));
        QBuffer png8Buffer;
        png8Buffer.setData(load(roster.persons[2].faces[0]));
        QImageReader png8(&png8Buffer);
        QCOMPARE(png8.format(), QByteArray("jpeg"));
        QCOMPARE(png8.size(), QSize(500, 300));

        // A photo changed or gone after the check is not sent.
        Write(folder + "/ok.jpg", Jpeg(301, 400));
        QVERIFY(QFile::remove(folder + "/P8.png"));
        // Both faces still carry what the check recorded. ok.jpg is now 301 pixels wide instead of
        // 300, so its bytes no longer match; P8.png cannot be opened at all, and its earlier
        // conversion does not stand in for it. In both cases the output must stay empty, so that
        // nothing can be sent by mistake.
        for (const TRosterFace* face : {&kept, &roster.persons[2].faces[0]}) {
            QByteArray bytes;
            QString problem;
            QVERIFY(!LoadPhoto(*face, roster.limits, bytes, problem));
            QVERIFY(bytes.isEmpty());
            QVERIFY2(problem.contains(face == &kept ? "照片在检查之后改动过" : "照片无法打开"),
                     qPrintable(problem));
        }
    }

    // Values a spreadsheet rewrote are left out, naming the cause and the fix: a long number in
    // scientific notation, a number shorter than the rest of its column (its leading zeros dropped). A
    // column of numbers of many lengths is not taken for one that lost zeros.
    void spreadsheetDamage() {
        const QString folder = dir.filePath("excel");
        QVERIFY(QDir().mkpath(folder));
        Write(folder + "/roster.csv",
              "personId,name,idcardNum\n"
              "000101,甲,110101199003077777\n"
              "000102,乙,1.10101E+17\n"
              "000103,丙,110101199003078888\n"
              "104,丁,110101199003079999\n"
              "000105,戊,110101900307666\n"  // a 15-digit card number is a right one
              "000106,己,110101199003075555\n"
              "1.2E+5,辛,\n"
              "12E3,壬,\n");  // an id, not a number: no sign in its exponent
        const TRoster roster = ReadRoster(folder + "/roster.csv", {});
        QStringList left;
        // No photos are in this folder, so the kept persons produce notes as well; only the
        // dropped rows matter here.
        for (const QString& t : Texts(roster.problems))
            if (t.contains(" left ")) left << t;
        const QString fix = "：把该列设为“文本”格式，重新填入原来的号码后另存为 CSV";
        QCOMPARE(
            left,
            (QStringList{
                "3 left 证件号“1.10101E+17”是科学计数法，表格软件把长数字改写了，原来的数字已经丢失" + fix,
                "5 left 人员ID“104”比同列其他号码（6 位）短，开头的 0 可能被表格软件去掉了" + fix,
                "8 left 人员ID“1.2E+5”是科学计数法，表格软件把长数字改写了，原来的数字已经丢失" + fix}));
        QCOMPARE(roster.persons.back().personId, QString("12E3"));

        QString plain = "personId,name\n";
        // 9 ids have one digit, 90 have two and 21 have three. Most are shorter than the longest,
        // yet none may be dropped.
        for (int i = 1; i <= 120; ++i) plain += QStringLiteral("%1,人%1\n").arg(i);
        Write(folder + "/plain.csv", plain.toUtf8());
        const TRoster numbered = ReadRoster(folder + "/plain.csv", {});
        QCOMPARE(numbered.persons.size(), 120);
    }

    // A photo cut short still decodes (the rest grey or missing): it is a problem row, not a face sent.
    void refusesCutPhotos_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("cut");
        for (const char* format : {"JPG", "PNG", "BMP"}) {
            QTest::addRow("%s whole", format) << QByteArray(format) << false;
            QTest::addRow("%s cut", format) << QByteArray(format) << true;
        }
    }
    void refusesCutPhotos() {
        QFETCH(QByteArray, format);
        QFETCH(bool, cut);
        // Pixel values change across the picture, so the compressed formats have image data
        // running through the file, and the cut falls inside that data instead of after it.
        QImage image(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, format.constData()));
        // The first two thirds remain, header included, so the file is still recognised as its
        // format and only the end is missing.
        if (cut) bytes.truncate(bytes.size() * 2 / 3);
        const QString path = dir.filePath(QString("cut-%1.%2").arg(cut).arg(format.toLower()));
        Write(path, bytes);
        TRosterFace face;
        QString problem;
        QCOMPARE(PreparePhoto(path, {}, face, problem), !cut);
        // The cause is worded differently by format: a cut PNG is reported as not decodable, a cut
        // JPEG or BMP as incomplete.
        if (cut)
            QVERIFY2(problem.startsWith(format == "PNG" ? "照片无法解码" : "照片不完整"),
                     qPrintable(problem));
    }

    // Files in a photo folder that are not photos: a FIFO is not waited on, a device not read without end,
    // a link leading out of the folder not followed unless asked for.
    void specialFiles() {
        const QString folder = dir.filePath("special");
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(outside));
        Write(outside + "/elsewhere.jpg", Jpeg(200, 200));
        Write(folder + "/real.jpg", Jpeg(200, 200));
        // Opening a FIFO for reading normally blocks until a writer appears, and there is none
        // here: code that opened it that way would hang this test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe.jpg").constData(), 0600), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/P2.jpg").constData(), 0600), 0);  // found by its id
        // These devices never reach an end of file, so a read to the end would not finish.
        QVERIFY(QFile::link("/dev/zero", folder + "/zero.jpg"));
        QVERIFY(QFile::link("/dev/urandom", folder + "/P4.jpg"));
        QVERIFY(QFile::link(outside + "/elsewhere.jpg", folder + "/away.jpg"));
        // A relative target is resolved from the link's own folder, so this one leads to real.jpg
        // beside it.
        QVERIFY(QFile::link("real.jpg", folder + "/inside.jpg"));  // stays in the folder
        // The pipes and the devices each appear twice, once named in the photo column and once
        // found by person id, so both ways of finding a photo must make the same checks.
        Write(folder + "/roster.csv",
              "personId,name,idcardNum,faceId,photo\n"
              "P1,a,,,pipe.jpg\n"
              "P2,b,,,\n"
              "P3,c,,,zero.jpg\n"
              "P4,d,,,\n"
              "P5,e,,,away.jpg\n"
              "P6,f,,,inside.jpg\n");
        const QString notRegular = QStringLiteral("照片不是普通文件（是管道、设备、文件夹或链接），未读取");
        const auto away = [](const QString& target) {
            return QStringLiteral("照片是指向照片文件夹以外的链接（") + target + QStringLiteral("），未读取");
        };
        // Following links lifts only the rule about leaving the folder. The device links are then
        // refused for what they point to, and the pipes are refused with the same words either
        // way.
        for (const bool follow : {false, true}) {
            const TRoster roster = ReadRoster(folder + "/roster.csv", {}, {}, follow);
            QCOMPARE(roster.fileError, QString());
            const QStringList expected{
                "2 left pipe.jpg：" + notRegular,
                "3 left P2.jpg：" + notRegular,
                "4 left zero.jpg：" + (follow ? notRegular : away("/dev/zero")),
                "5 left P4.jpg：" + (follow ? notRegular : away("/dev/urandom")),
            };
            QStringList got = Texts(roster.problems);
            if (!follow) {
                QCOMPARE(got.size(), expected.size() + 1);
                QCOMPARE(got.takeLast(), "6 left away.jpg：" +
                                             away(QFileInfo(outside).canonicalFilePath() + "/elsewhere.jpg"));
            }
            QCOMPARE(got, expected);
            QStringList read;
            for (const TRosterPerson& p : roster.persons)
                for (const TRosterFace& f : p.faces) read << p.personId + u' ' + f.photoFile;
            // The photo is listed under the link's name, not the target's.
            const QStringList expectedRead =
                follow ? QStringList{"P5 away.jpg", "P6 inside.jpg"} : QStringList{"P6 inside.jpg"};
            QCOMPARE(read, expectedRead);
        }
    }

    // A roster written out reads back the same.
    void writesAndReadsBack() {
        const QString folder = dir.filePath("back");
        QVERIFY(QDir().mkpath(folder));
        Write(folder + "/f1.jpg", Jpeg(200, 200));
        Write(folder + "/f2.jpg", Jpeg(220, 200));
        // The comma and the quotes in the name only survive if the writer quotes the field and
        // doubles the quotes inside it.
        TRosterPerson a{0, "A1", "名,字\"引号\"", "9", {}};
        // Hash and size are left empty: reading back takes them from the photo files, which lie
        // beside the CSV.
        a.faces = {TRosterFace{"f1", "f1.jpg", {}, {}, 0, false},
                   TRosterFace{"f2", "f2.jpg", {}, {}, 0, false}};
        const TRosterPerson b{0, "B2", "乙", "", {}};
        Write(folder + "/roster.csv", WriteRosterCsv({a, b}));
        const TRoster roster = ReadRoster(folder + "/roster.csv", {});
        QCOMPARE(roster.persons.size(), 2);
        QCOMPARE(roster.persons[0].name, a.name);
        // Two faces of one person must come back as one person with two faces, not as two persons.
        QCOMPARE(roster.persons[0].faces.size(), 2);
        QCOMPARE(roster.persons[0].faces[1].faceId, "f2");
        QCOMPARE(roster.persons[1].faces.size(), 0);
    }

    // What a terminal is sent, from what it holds and what was sent to it before.
    void plans() {
        TRoster roster;
        const auto face = [](const char* id, char content) {
            TRosterFace f;
            f.faceId = id;
            // 32 bytes is the length of a SHA-256 hash. Planning only needs to see whether two
            // hashes are equal, so a repeated letter will do.
            f.sha256 = QByteArray(32, content);
            return f;
        };
        roster.persons = {TRosterPerson{1, "P1", "甲", "1", {face("F1", 'a')}},
                          TRosterPerson{2, "P2", "乙", "2", {face("F2", 'b')}},
                          TRosterPerson{3, "P3", "丙", "3", {face("F3", 'c'), face("F3b", 'd')}},
                          TRosterPerson{4, "P4", "丁", "4", {face("F4", 'e')}}};
        THoldings held;
        // P1 and P3 match the roster, P2 has another card number, P4 is missing and OLD is not in
        // the roster. F4 is held, but by OLD, while the roster gives it to P4.
        held.persons = {{"P1", {"甲", "1"}}, {"P2", {"乙", "2x"}}, {"P3", {"丙", "3"}}, {"OLD", {"旧", ""}}};
        held.faces = {{"F1", "P1"}, {"F2", "P2"}, {"F3", "P3"}, {"F4", "OLD"}};
        // The last photo sent, by face id: F1 equals the roster's hash, F2 differs and F3 has no
        // entry. A held face without an entry is planned as an update, since nothing shows that
        // its photo is the right one.
        const QHash<QString, QByteArray> sent{{"F1", QByteArray(32, 'a')}, {"F2", QByteArray(32, 'x')}};

        struct TCase {
            const char* name;
            THoldings held;
            QHash<QString, QByteArray> sent;
            bool deleteExtra;
            QStringList steps;
            int conflicts;
        };
        // A person's step comes before the steps for that person's faces, and deletions come
        // first. F4 counts as a conflict even when OLD is being deleted: the plan goes by what was
        // held at the start, so it has no step for F4.
        const QList<TCase> cases{
            {"empty terminal",
             {},
             {},
             false,
             {"新建人员 P1", "新建人脸 P1/F1", "新建人员 P2", "新建人脸 P2/F2", "新建人员 P3",
              "新建人脸 P3/F3", "新建人脸 P3/F3b", "新建人员 P4", "新建人脸 P4/F4"},
             0},
            // F1 unchanged; P2's number and F2's photo changed; F3 held, no record of what was sent; F4 held
            // for another person: left alone.
            {"half filled",
             held,
             sent,
             false,
             {"更新人员 P2", "更新人脸 P2/F2", "更新人脸 P3/F3", "新建人脸 P3/F3b", "新建人员 P4"},
             1},
            {"delete extra",
             held,
             sent,
             true,
             {"删除人员 OLD", "更新人员 P2", "更新人脸 P2/F2", "更新人脸 P3/F3", "新建人脸 P3/F3b",
              "新建人员 P4"},
             1},
        };
        for (const TCase& c : cases) {
            // A fresh list for each case, so the count below belongs to that case alone.
            QList<TRosterProblem> conflicts;
            const QList<TRosterStep> steps = PlanTerminal(roster, c.held, c.sent, c.deleteExtra, conflicts);
            QVERIFY2(Steps(steps) == c.steps, qPrintable(QString(c.name) + ": " + Steps(steps).join(", ")));
            QCOMPARE(conflicts.size(), c.conflicts);
        }
    }

    // Holdings read from the person and face queries' data.
    void readsHoldings() {
        THoldings held;
        // The second entry has a number for its id and no card number; both are accepted.
        QVERIFY(ReadHeldPersons(
            "[{\"id\":\"1\",\"name\":\"a\",\"idcardNum\":\"\"},{\"id\":2,\"name\":\"b\"}]", held));
        // A single object is read like a list of one, and is added to the persons already in
        // `held` instead of replacing them.
        QVERIFY(ReadHeldPersons("{\"id\":\"3\",\"name\":\"c\",\"idcardNum\":\"9\"}", held));
        QCOMPARE(held.persons.keys(), (QStringList{"1", "2", "3"}));
        QCOMPARE(held.persons["3"].idcardNum, "9");
        QVERIFY(ReadHeldFaces("[{\"personId\":\"1\",\"faceId\":\"f1\"}]", held));
        QCOMPARE(held.faces.value("f1"), "1");
        // Broken text, JSON of the wrong shape and an entry without an id must return false, so
        // that the caller can tell them from an answer that was read.
        for (const char* bad : {"", "null", "\"text\"", "[1]", "[{\"name\":\"no id\"}]"}) {
            THoldings none;
            QVERIFY2(!ReadHeldPersons(bad, none), bad);
        }
        QVERIFY(!ReadHeldFaces("{}", held));
    }
};

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// after it or its meta-object code would be missing at link time.
QTEST_MAIN(TestRoster)
#include "test_roster.moc"
