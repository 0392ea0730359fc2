#include "roster/Roster.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QImageReader>
#include <QImageWriter>
#include <cerrno>
#include <cstring>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/PictureFile.h"
#include "core/Csv.h"

namespace vantor {

namespace {

constexpr qint64 kMaxRosterFileBytes = 64LL * 1024 * 1024;

QString Quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// The column of each field, by its English or Chinese header.
int Column(const QHash<QString, int>& columns, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto it = columns.constFind(QString::fromUtf8(name).toLower());
        if (it != columns.constEnd()) return *it;
    }
    return -1;
}

QString Field(const QStringList& fields, int column) {
    return column >= 0 && column < fields.size() ? fields[column].trimmed() : QString();
}

// A file of the folder named `name` in any letter case (photos come from Windows machines).
QString FindInFolder(const QDir& folder, const QHash<QString, QString>& byLowerName, const QString& name) {
    if (QFileInfo::exists(folder.filePath(name))) return name;
    return byLowerName.value(name.toLower());
}

// Bytes that no spreadsheet writes as CSV text: UTF-16 or UTF-32 (a byte-order mark or NUL bytes).
bool UnknownEncoding(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.contains('\0');
}

// The rows (by index in `records`) whose value in one of `columns` (column, its name) a spreadsheet
// rewrote, each with the problem's text: a number in scientific notation ("1.10101E+17": the digits past
// the first few are gone), or a number shorter than every other number in its column (its leading zeros
// dropped: "012345" read as 12345; ids only, since card numbers of two lengths, 15 and 18 digits, are both
// right). The first column that shows it names the row's problem.
struct TDamageColumn {
    int column;
    QString name;
    bool zeros;  // look for leading zeros dropped too
};
QHash<qsizetype, QString> SpreadsheetDamage(const QList<TCsvRecord>& records,
                                            std::initializer_list<TDamageColumn> columns) {
    static const QRegularExpression scientific(QStringLiteral("^[+-]?\\d+(\\.\\d+)?[eE][+-]\\d+$"));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const QString fix = QStringLiteral("：把该列设为“文本”格式，重新填入原来的号码后另存为 CSV");
    QHash<qsizetype, QString> damage;
    for (const auto& [column, name, zeros] : columns) {
        if (column < 0) continue;
        QHash<qsizetype, qsizetype> lengths;  // length of an all-digit value -> how many
        qsizetype numbers = 0;
        for (qsizetype r = 1; r < records.size(); ++r) {
            const QString value = Field(records[r].fields, column);
            if (damage.contains(r)) continue;
            if (scientific.match(value).hasMatch()) {
                damage.insert(
                    r, name + Quoted(value) +
                           QStringLiteral("是科学计数法，表格软件把长数字改写了，原来的数字已经丢失") + fix);
            } else if (digits.match(value).hasMatch()) {
                ++lengths[value.size()];
                ++numbers;
            }
        }
        // One length for all but a few shorter ones (at most one in twenty, at least one), of three or more.
        qsizetype common = 0, most = 0;
        for (auto it = lengths.constBegin(); it != lengths.constEnd(); ++it)
            if (*it > most) common = it.key(), most = *it;
        qsizetype shorter = 0;
        bool longer = false;
        for (auto it = lengths.constBegin(); it != lengths.constEnd(); ++it) {
            if (it.key() < common) shorter += *it;
            if (it.key() > common) longer = true;
        }
        if (!zeros || most < 3 || longer || shorter == 0 || shorter > std::max<qsizetype>(1, numbers / 20))
            continue;
        for (qsizetype r = 1; r < records.size(); ++r) {
            const QString value = Field(records[r].fields, column);
            if (damage.contains(r) || !digits.match(value).hasMatch() || value.size() >= common) continue;
            damage.insert(
                r,
                name + Quoted(value) +
                    QStringLiteral("比同列其他号码（%1 位）短，开头的 0 可能被表格软件去掉了").arg(common) +
                    fix);
        }
    }
    return damage;
}

}  // namespace

int TRoster::faceCount() const {
    int n = 0;
    for (const TRosterPerson& p : persons) n += static_cast<int>(p.faces.size());
    return n;
}

bool RosterIdValid(const QString& id) {
    if (id.isEmpty() || id.size() > 64 || id == QStringLiteral("-1")) return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-';
    });
}

namespace {

// The bytes of the regular file at `path`, at most `limit` + 1 of them. Opened without waiting (a FIFO
// would block until a writer came) and without following a link, then refused unless it is a regular
// file (a device such as /dev/zero never ends).
bool ReadRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem) {
    bytes.clear();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = QStringLiteral("照片无法打开：") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        problem = QStringLiteral("照片不是普通文件（是管道、设备、文件夹或链接），未读取");
        return false;
    }
    if (st.st_size > limit) {
        ::close(fd);
        problem = QStringLiteral("照片文件过大（超过 %1 MB），未读取").arg(limit / (1024 * 1024));
        return false;
    }
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) break;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, limit + 1));  // it grew since fstat
        }
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = QStringLiteral("照片无法读取：") + QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    if (got > limit) {
        problem = QStringLiteral("照片文件过大（超过 %1 MB），未读取").arg(limit / (1024 * 1024));
        bytes.clear();
        return false;
    }
    bytes.resize(got);
    return true;
}

// Whether a JPEG runs to its end-of-image marker. A file cut short still decodes, its missing part grey,
// with no more than a warning, so the markers are walked: segments by their lengths, and the coded data of
// each scan up to the marker after it.
bool JpegEnds(QByteArrayView b) {
    const auto at = [&b](qsizetype i) { return static_cast<unsigned char>(b[i]); };
    const qsizetype n = b.size();
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8) return false;
    qsizetype i = 2;
    while (i < n) {
        if (at(i) != 0xFF) return false;
        while (i < n && at(i) == 0xFF) ++i;  // fill bytes
        if (i >= n) return false;
        const unsigned char marker = at(i++);
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (i + 2 > n) return false;
        const qsizetype length = (at(i) << 8) | at(i + 1);
        if (length < 2) return false;
        i += length;
        if (marker != 0xDA) continue;
        // Coded data: FF 00 is a stuffed FF, FF D0 to D7 restart markers; any other marker ends the scan.
        while (i + 1 < n && !(at(i) == 0xFF && at(i + 1) != 0x00 && at(i + 1) != 0xFF &&
                              !(at(i + 1) >= 0xD0 && at(i + 1) <= 0xD7)))
            ++i;
        if (i + 1 >= n) return false;
    }
    return false;
}

// Whether a BMP holds all the pixel rows its header says it has: one cut short decodes, its missing rows
// black, without a word.
bool BmpEnds(QByteArrayView b) {
    const auto u16 = [&b](qsizetype i) -> qint64 {
        return static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
    };
    const auto u32 = [&](qsizetype i) -> qint64 { return u16(i) | (u16(i + 2) << 16); };
    if (b.size() < 26) return false;
    const qint64 pixels = u32(10), header = u32(14);
    qint64 width = 0, height = 0, bits = 0, compression = 0, stored = 0;
    if (header == 12) {  // the old OS/2 header
        width = u16(18), height = u16(20), bits = u16(24);
    } else {
        if (b.size() < 38) return false;
        width = u32(18), height = u32(22), bits = u16(28), compression = u32(30), stored = u32(34);
        if (height >= 0x80000000LL) height = 0x100000000LL - height;  // rows top down
    }
    // Uncompressed rows (plain or with bit fields) have a known size; compressed ones the size stored.
    const qint64 rows = compression == 0 || compression == 3 || compression == 6
                            ? (width * bits + 31) / 32 * 4 * height
                            : stored;
    return b.size() >= pixels + rows;
}

// What is sent for a photo file's bytes: the bytes themselves, or a shrunk JPEG (`shrunk`).
bool PhotoToSend(const QByteArray& file, const TPhotoLimits& limits, QByteArray& out, bool& shrunk,
                 QString& problem) {
    QBuffer in;
    in.setData(file);
    QImageReader reader(&in);  // a renamed file is what its bytes say
    const QByteArray format = reader.format().toLower();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid()) {
        problem = QStringLiteral("照片无法解码（不是图片文件）");
        return false;
    }
    if (size.width() < limits.minSide || size.height() < limits.minSide) {
        problem = QStringLiteral("照片太小（%1×%2），至少要 %3×%3 像素才放得下一张脸")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(limits.minSide);
        return false;
    }
    if ((format == "jpeg" && !JpegEnds(file)) || (format == "bmp" && !BmpEnds(file))) {
        problem = QStringLiteral("照片不完整：文件在图像结束之前就断了");
        return false;
    }
    const bool sendable = format == "jpeg" || format == "bmp";
    const bool fits =
        file.size() <= limits.maxBytes && size.width() <= limits.maxSide && size.height() <= limits.maxSide;
    if (sendable && fits) {
        // The file's own bytes, once they are known to decode whole.
        QBuffer again;
        again.setData(file);
        QImageReader check(&again, format);
        if (check.read().isNull()) {
            problem = QStringLiteral("照片无法解码：") + check.errorString();
            return false;
        }
        out = file;
        shrunk = false;
        return true;
    }
    // Decoded at the size it is sent at: a 100-megapixel JPEG is scaled while it is read.
    const QSize target = ShrunkPhotoSize(size.width(), size.height());
    QImageReader::setAllocationLimit(std::max(QImageReader::allocationLimit(), 1024));
    if (target != size) reader.setScaledSize(target);
    QImage picture = reader.read();
    if (picture.isNull()) {
        problem = QStringLiteral("照片无法解码：") + reader.errorString();
        return false;
    }
    if (picture.size() != target) picture = ScaleNearest(picture, target);
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "jpeg");
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32))) {
        problem = QStringLiteral("照片无法转为 JPEG：") + writer.errorString();
        return false;
    }
    out = encoded.data();
    shrunk = true;
    return true;
}

}  // namespace

bool PreparePhoto(const QString& path, const TPhotoLimits& limits, TRosterFace& face, QString& problem) {
    QByteArray file, sent;
    if (!ReadRegularFile(path, limits.maxFileBytes, file, problem)) return false;
    if (!PhotoToSend(file, limits, sent, face.shrunk, problem)) return false;
    face.path = path;
    face.size = sent.size();
    face.sha256 = QCryptographicHash::hash(sent, QCryptographicHash::Sha256);
    return true;
}

bool LoadPhoto(const TRosterFace& face, const TPhotoLimits& limits, QByteArray& bytes, QString& problem) {
    QByteArray file;
    if (!ReadRegularFile(face.path, limits.maxFileBytes, file, problem)) return false;
    bool shrunk = false;
    if (face.shrunk) {
        if (!PhotoToSend(file, limits, bytes, shrunk, problem)) return false;
    } else {
        bytes = std::move(file);
    }
    if (bytes.size() != face.size ||
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != face.sha256) {
        bytes.clear();
        problem = QStringLiteral("照片在检查之后改动过，未发送（请重新检查名单）");
        return false;
    }
    return true;
}

TRoster ReadRoster(const QString& csvPath, const QString& photoDir, const TPhotoLimits& limits,
                   bool followLinks) {
    TRoster roster;
    roster.limits = limits;
    if (const QFileInfo info(csvPath); info.exists() && !info.isFile()) {  // a FIFO would never end opening
        roster.fileError = csvPath + QStringLiteral(": 名单不是普通文件");
        return roster;
    }
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly)) {
        roster.fileError = csvPath + QStringLiteral(": 无法打开名单：") + file.errorString();
        return roster;
    }
    if (file.size() > kMaxRosterFileBytes) {
        roster.fileError = csvPath + QStringLiteral(": 名单文件过大（超过 64 MB）");
        return roster;
    }
    const QByteArray bytes = file.readAll();
    if (UnknownEncoding(bytes)) {
        roster.fileError = csvPath + QStringLiteral(": 无法识别名单的编码，请存为 UTF-8 或 GB18030 的 CSV");
        return roster;
    }
    const TCsvTable table = ReadCsv(bytes);
    if (!table) {
        roster.fileError = csvPath + QStringLiteral(": ") + table.error;
        return roster;
    }
    if (table.records.isEmpty()) {
        roster.fileError = csvPath + QStringLiteral(": 名单是空的");
        return roster;
    }
    const QHash<QString, int> columns = CsvColumns(table.records.front().fields);
    const int cPerson = Column(columns, {"personid", "人员id", "人员编号"});
    const int cName = Column(columns, {"name", "姓名"});
    const int cCard = Column(columns, {"idcardnum", "证件号", "卡号"});
    const int cFace = Column(columns, {"faceid", "人脸id"});
    const int cPhoto = Column(columns, {"photo", "照片"});
    if (cPerson < 0 || cName < 0) {
        roster.fileError = csvPath + QStringLiteral(": 名单的第一行须是列名，至少有 personId 和 name");
        return roster;
    }

    const QDir folder(photoDir.isEmpty() ? QFileInfo(csvPath).absolutePath() : photoDir);
    if (!folder.exists()) {
        roster.fileError = folder.path() + QStringLiteral(": 照片文件夹不存在");
        return roster;
    }
    const QString inFolder = folder.canonicalPath() + u'/';
    QHash<QString, QString> byLowerName;
    for (const QString& name : folder.entryList(QDir::Files)) byLowerName.insert(name.toLower(), name);

    // Values a spreadsheet rewrote: long numbers in scientific notation, numbers that lost their leading
    // zeros. Either would be sent as it stands and take the place of the right value on the terminal.
    const QHash<qsizetype, QString> rewritten =
        SpreadsheetDamage(table.records, {{cPerson, QStringLiteral("人员ID"), true},
                                          {cCard, QStringLiteral("证件号"), false},
                                          {cFace, QStringLiteral("人脸ID"), true}});

    QHash<QString, qsizetype> personAt;  // person id -> index in roster.persons
    QHash<QString, int> faceLine;        // face id -> the line that took it
    for (qsizetype r = 1; r < table.records.size(); ++r) {
        const TCsvRecord& record = table.records[r];
        const QString personId = Field(record.fields, cPerson);
        const QString name = Field(record.fields, cName);
        const QString card = Field(record.fields, cCard);
        QString faceId = Field(record.fields, cFace);
        const QString photo = Field(record.fields, cPhoto);
        const auto leave = [&](const QString& text) {
            roster.problems.append({record.line, personId, faceId, text, true});
        };
        if (const auto damage = rewritten.constFind(r); damage != rewritten.constEnd()) {
            leave(*damage);
            continue;
        }
        if (personId.isEmpty()) {
            leave(QStringLiteral("人员ID为空"));
            continue;
        }
        if (!RosterIdValid(personId)) {
            leave(QStringLiteral("人员ID") + Quoted(personId) +
                  QStringLiteral("终端不接受（须为 1 到 64 个字母、数字、_ 或 -，且不是 -1）"));
            continue;
        }
        if (faceId.isEmpty()) faceId = personId;
        if (!RosterIdValid(faceId)) {
            leave(QStringLiteral("人脸ID") + Quoted(faceId) +
                  QStringLiteral("终端不接受（须为 1 到 64 个字母、数字、_ 或 -，且不是 -1）"));
            continue;
        }
        if (const qsizetype size = name.toUtf8().size(); size > kMaxPersonTextBytes) {
            leave(QStringLiteral("姓名过长（%1 字节），终端只收 %2 字节以内")
                      .arg(size)
                      .arg(kMaxPersonTextBytes));
            continue;
        }
        if (const qsizetype size = card.toUtf8().size(); size > kMaxPersonTextBytes) {
            leave(QStringLiteral("证件号过长（%1 字节），终端只收 %2 字节以内")
                      .arg(size)
                      .arg(kMaxPersonTextBytes));
            continue;
        }
        TRosterPerson* person = nullptr;
        if (const auto it = personAt.constFind(personId); it != personAt.constEnd()) {
            person = &roster.persons[*it];
            if (person->name != name || person->idcardNum != card) {
                leave(QStringLiteral("人员ID与第 %1 行重复，姓名或证件号不同").arg(person->line));
                continue;
            }
        }
        if (const auto it = faceLine.constFind(faceId); it != faceLine.constEnd()) {
            leave(QStringLiteral("人脸ID") + Quoted(faceId) + QStringLiteral("与第 %1 行重复").arg(*it));
            continue;
        }

        // The photo: the row's file, else one named after the person.
        QString found;
        if (!photo.isEmpty()) {
            if (photo.contains(u'/') || photo.contains(u'\\') || photo == QStringLiteral("..")) {
                leave(QStringLiteral("照片") + Quoted(photo) + QStringLiteral("须是照片文件夹里的文件名"));
                continue;
            }
            found = FindInFolder(folder, byLowerName, photo);
            if (found.isEmpty()) {
                leave(QStringLiteral("照片文件夹里没有") + Quoted(photo));
                continue;
            }
        } else {
            for (const char* ext : {".jpg", ".jpeg", ".png", ".bmp"}) {
                found = FindInFolder(folder, byLowerName, personId + QLatin1String(ext));
                if (!found.isEmpty()) break;
            }
        }
        TRosterFace face;
        bool hasFace = false;
        if (!found.isEmpty()) {
            face.faceId = faceId;
            face.photoFile = found;
            QString problem;
            // Read where its links lead, once that is known to be inside the folder.
            const QString real = QFileInfo(folder.filePath(found)).canonicalFilePath();
            if (real.isEmpty()) {
                leave(found + QStringLiteral("：照片是指向不存在的文件的链接"));
                continue;
            }
            if (!followLinks && !real.startsWith(inFolder)) {
                leave(found + QStringLiteral("：照片是指向照片文件夹以外的链接（") + real +
                      QStringLiteral("），未读取"));
                continue;
            }
            if (!PreparePhoto(real, limits, face, problem)) {
                leave(found + QStringLiteral("：") + problem);
                continue;
            }
            if (face.shrunk)
                roster.problems.append(
                    {record.line, personId, faceId,
                     found + QStringLiteral("：照片过大或不是 JPEG/BMP，已转为缩小的 JPEG"), false});
            hasFace = true;
        }
        if (!person) {
            personAt.insert(personId, roster.persons.size());
            roster.persons.append({record.line, personId, name, card, {}});
            person = &roster.persons.back();
            if (!hasFace)
                roster.problems.append(
                    {record.line, personId, QString(), QStringLiteral("没有照片：只登记人员"), false});
        }
        if (hasFace) {
            faceLine.insert(faceId, record.line);
            person->faces.append(std::move(face));
        }
    }
    return roster;
}

QByteArray WriteRosterCsv(const QList<TRosterPerson>& persons) {
    QList<QStringList> records{{QStringLiteral("personId"), QStringLiteral("name"),
                                QStringLiteral("idcardNum"), QStringLiteral("faceId"),
                                QStringLiteral("photo")}};
    for (const TRosterPerson& p : persons) {
        if (p.faces.isEmpty()) records.append({p.personId, p.name, p.idcardNum, QString(), QString()});
        for (const TRosterFace& f : p.faces)
            records.append({p.personId, p.name, p.idcardNum, f.faceId, f.photoFile});
    }
    return WriteCsv(records);
}

}  // namespace vantor
