#pragma once
// A roster: the persons and face photos a site's terminals should hold, read from a CSV file and a folder
// of photos, every row and photo checked before anything is sent.
//
// The CSV (UTF-8 with or without a byte-order mark, or GB18030) starts with a header naming its columns in
// any order: personId and name are needed, idcardNum, faceId and photo may follow (Chinese headers
// 人员ID, 姓名, 证件号, 人脸ID, 照片 too). A person's face id is its person id unless the row gives one; its
// photo is the row's file name in the photo folder, else the file named after the person id with .jpg,
// .jpeg, .png or .bmp. A person may come again on another row with another face, its name and number the
// same.
#include <QByteArray>
#include <QList>
#include <QString>

namespace vantor {

// What a terminal takes.
struct TPhotoLimits {
    int minSide = 100;                  // a face needs at least this many pixels each way
    qint64 maxBytes = 2 * 1024 * 1024;  // a larger file is shrunk
    int maxSide = 4096;                 // a picture larger either way is shrunk
};

struct TRosterFace {
    QString faceId;
    QString photoFile;    // the file read, as found in the folder
    QByteArray bytes;     // what is sent: the file's own bytes, or a shrunk JPEG
    QByteArray sha256;    // of `bytes`, 32 bytes
    bool shrunk = false;  // re-encoded to fit the limits
};

struct TRosterPerson {
    int line = 0;  // the CSV line of its first row
    QString personId, name, idcardNum;
    QList<TRosterFace> faces;  // none when no photo was found
};

// A row (or the whole file, line 0) that was left out or changed, for the report.
struct TRosterProblem {
    int line = 0;
    QString personId;
    QString faceId;
    QString text;
    bool leftOut = true;  // false: a warning, the row goes on (a shrunk photo, a person without a photo)
};

struct TRoster {
    QList<TRosterPerson> persons;  // in file order
    QList<TRosterProblem> problems;
    QString fileError;  // the file could not be used at all; empty otherwise
    int faceCount() const;
};

// Whether a terminal takes `id` as a person or face id: 1 to 64 letters, digits, "_" or "-", and not
// "-1" (which means "all" to the terminal).
bool RosterIdValid(const QString& id);

// Reads the roster file and checks every photo in `photoDir` (empty: the roster file's own folder).
TRoster ReadRoster(const QString& csvPath, const QString& photoDir, const TPhotoLimits& limits = {});

// The photo as it is sent: the file's bytes when they decode as JPEG or BMP within the limits; otherwise
// decoded (a very large picture at a reduced size) and written as JPEG, landscape at most 640 wide,
// portrait or square at most 480 high. False with `problem` for a file that cannot be read, does not
// decode, or is too small to hold a face.
bool PreparePhoto(const QString& path, const TPhotoLimits& limits, TRosterFace& face, QString& problem);

// The roster as a CSV file (UTF-8 with a byte-order mark), one row per face, photo names as given.
QByteArray WriteRosterCsv(const QList<TRosterPerson>& persons);

}  // namespace vantor
