#include "roster/Roster.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>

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

bool PreparePhoto(const QString& path, const TPhotoLimits& limits, TRosterFace& face, QString& problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("照片无法打开：") + file.errorString();
        return false;
    }
    const QByteArray bytes = file.size() <= limits.maxBytes ? file.readAll() : QByteArray();
    file.close();

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);  // a renamed file is what its bytes say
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
    const bool sendable = format == "jpeg" || format == "bmp";
    const bool fits = !bytes.isEmpty() && size.width() <= limits.maxSide && size.height() <= limits.maxSide;
    if (sendable && fits) {
        // The file's own bytes, once they are known to decode whole.
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader check(&buffer, format);
        if (check.read().isNull()) {
            problem = QStringLiteral("照片无法解码：") + check.errorString();
            return false;
        }
        face.bytes = bytes;
        face.shrunk = false;
    } else {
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
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "jpeg");
        if (!writer.write(picture.convertToFormat(QImage::Format_RGB32))) {
            problem = QStringLiteral("照片无法转为 JPEG：") + writer.errorString();
            return false;
        }
        face.bytes = out.data();
        face.shrunk = true;
    }
    face.sha256 = QCryptographicHash::hash(face.bytes, QCryptographicHash::Sha256);
    return true;
}

TRoster ReadRoster(const QString& csvPath, const QString& photoDir, const TPhotoLimits& limits) {
    TRoster roster;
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
    QHash<QString, QString> byLowerName;
    for (const QString& name : folder.entryList(QDir::Files)) byLowerName.insert(name.toLower(), name);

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
            if (!PreparePhoto(folder.filePath(found), limits, face, problem)) {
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
