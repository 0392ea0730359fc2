#pragma once
// A roster: the persons and face photos a site's terminals should hold, read from a CSV file and a folder
// of photos, every row and photo checked before anything is sent.
//
// The CSV (UTF-8 with or without a byte-order mark, or GB18030, one of them throughout) starts with a header
// naming its columns in any order: personId and name are needed, idcardNum, faceId and photo may follow
// (Chinese headers 人员ID, 姓名, 证件号, 人脸ID, 照片 too). A person's face id is its person id unless the
// row gives one; its photo is the row's file name in the photo folder, else the file named after the person
// id with .jpg, .jpeg, .png or .bmp. A person may come again on another row with another face, its name and
// number the same.
#include <QByteArray>
#include <QList>
#include <QString>

namespace vantor {

// What a terminal takes.
struct TPhotoLimits {
    int minSide = 100;                  // a face needs at least this many pixels each way
    qint64 maxBytes = 2 * 1024 * 1024;  // a larger file is shrunk
    int maxSide = 4096;                 // a picture larger either way is shrunk
    // A larger file is not read at all (a camera's photo is well under it); what is read stops one byte
    // past it, so that a file that grows while it is read cannot fill the memory.
    qint64 maxFileBytes = 64 * 1024 * 1024;
};

// The longest name or identity card number a terminal takes, in bytes of UTF-8.
inline constexpr int kMaxPersonTextBytes = 128;

// A face's photo as checked. Its bytes are not kept: they are read again when the face is sent, and must
// then be the bytes checked.
struct TRosterFace {
    QString faceId;
    QString photoFile;    // the file read, as found in the folder
    QString path;         // the file read, its links resolved
    QByteArray sha256;    // of the bytes sent, 32 bytes
    qint64 size = 0;      // of the bytes sent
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
    QString fileError;    // the file could not be used at all; empty otherwise
    TPhotoLimits limits;  // the photos were checked against
    int faceCount() const;
};

// Whether a terminal takes `id` as a person or face id: 1 to 64 letters, digits, "_" or "-", and not
// "-1" (which means "all" to the terminal).
bool RosterIdValid(const QString& id);

// Reads the roster file and checks every photo in `photoDir` (empty: the roster file's own folder). A photo
// must be a regular file; one that is a link leading out of the folder is a row's problem unless
// `followLinks`.
TRoster ReadRoster(const QString& csvPath, const QString& photoDir, const TPhotoLimits& limits = {},
                   bool followLinks = false);

// Checks the photo at `path` and fills `face`'s path, hash, size and shrunk: it is sent as the file's bytes
// when they decode as JPEG or BMP within the limits; otherwise decoded (a very large picture at a reduced
// size) and written as JPEG, landscape at most 640 wide, portrait or square at most 480 high. False with
// `problem` for a file that is not a regular file or cannot be read, does not decode to its end, or is too
// small to hold a face. A link at `path` is refused: the caller resolves links and judges where they lead.
bool PreparePhoto(const QString& path, const TPhotoLimits& limits, TRosterFace& face, QString& problem);
// The bytes of a checked face as they are sent, read again from its file; false with `problem` when the
// file cannot be read or no longer gives the bytes that were checked.
bool LoadPhoto(const TRosterFace& face, const TPhotoLimits& limits, QByteArray& bytes, QString& problem);

// The roster as a CSV file (UTF-8 with a byte-order mark), one row per face, photo names as given.
QByteArray WriteRosterCsv(const QList<TRosterPerson>& persons);

}  // namespace vantor
