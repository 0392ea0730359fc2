#pragma once
// What one terminal must be sent to hold a roster: the difference between the roster and what the terminal
// holds (read with the person and face queries), with the photos the site store remembers sending it.
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include "roster/Roster.h"

namespace vantor {

struct THeldPerson {
    QString name, idcardNum;
};

// What a terminal holds, by person id and by face id (the face's person).
struct THoldings {
    QMap<QString, THeldPerson> persons;
    QMap<QString, QString> faces;
};

// Reads the data of a person query for "-1" (every person) or for one person (an object, or an array of
// them); false for a reply that holds no person objects.
bool ReadHeldPersons(const QByteArray& data, THoldings& into);
// Reads the data of a face query (an array of faces with personId and faceId).
bool ReadHeldFaces(const QByteArray& data, THoldings& into);

enum class TRosterAction { DeletePerson, CreatePerson, UpdatePerson, CreateFace, UpdateFace };
QString RosterActionText(TRosterAction action);  // "新建人员", "更新人脸", …

struct TRosterStep {
    TRosterAction action = TRosterAction::CreatePerson;
    QString personId;
    QString faceId;                         // for face steps
    const TRosterPerson* person = nullptr;  // for person and face steps: the roster's
    const TRosterFace* face = nullptr;      // for face steps
    QString why;                            // "姓名不同", "照片已变", …
};

// The steps in the order they are sent: deletions first (they make room), then each person followed by its
// faces. A face the terminal holds is sent again when the store remembers another photo for it, or none
// (`sent` maps face id to the SHA-256 of the photo last sent to this terminal). A face id that the terminal
// holds for another person is not touched: `conflicts` gets a line for it. Persons the roster lacks are
// deleted only with `deleteExtra`.
QList<TRosterStep> PlanTerminal(const TRoster& roster, const THoldings& held,
                                const QHash<QString, QByteArray>& sent, bool deleteExtra,
                                QList<TRosterProblem>& conflicts);

}  // namespace vantor
