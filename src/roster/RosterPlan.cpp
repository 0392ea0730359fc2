/*
 * Works out the steps that bring one terminal's persons and faces in line with a roster. The two
 * readers turn the terminal's JSON lists into one THoldings, which PlanTerminal compares with the
 * roster and with the hashes of photos sent before. Nothing is sent here: the result is an ordered
 * list of steps, and faces whose id another person holds go to `conflicts` instead. Both lists
 * have to be read before planning, since whatever THoldings lacks is taken as absent from the
 * terminal.
 */
#include "roster/RosterPlan.h"

#include <QSet>

#include "core/JsonText.h"

namespace vantor {

namespace {

// Ids may come as JSON strings or numbers, so 12 and "12" both give "12". A missing, null or
// otherwise typed value gives an empty string, which the readers refuse for an id.
QString Q(const Json& j, const char* name) {
    const auto it = j.find(name);
    if (it == j.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number()) return QString::fromStdString(it->dump());
    return {};
}

// With exceptions off, malformed input gives a discarded value that is neither object nor array,
// so both readers return false on it.
Json Parse(const QByteArray& data) {
    return Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
}

}  // namespace

// Takes an array of persons or a single person object. On false, entries before the bad one are
// already in `into`.
bool ReadHeldPersons(const QByteArray& data, THoldings& into) {
    const Json j = Parse(data);
    const auto take = [&into](const Json& p) {
        if (!p.is_object()) return false;
        const QString id = Q(p, "id");
        if (id.isEmpty()) return false;
        into.persons.insert(id, {Q(p, "name"), Q(p, "idcardNum")});
        return true;
    };
    if (j.is_object()) return take(j);
    if (!j.is_array()) return false;
    for (const Json& p : j)
        if (!take(p)) return false;
    return true;
}

bool ReadHeldFaces(const QByteArray& data, THoldings& into) {
    const Json j = Parse(data);
    if (!j.is_array()) return false;
    for (const Json& f : j) {
        if (!f.is_object()) return false;
        const QString faceId = Q(f, "faceId");
        if (faceId.isEmpty()) return false;
        // A missing personId is kept as an empty owner, which PlanTerminal reports as a conflict
        // for any roster person with a nonempty id.
        into.faces.insert(faceId, Q(f, "personId"));
    }
    return true;
}

QString RosterActionText(TRosterAction action) {
    switch (action) {
        case TRosterAction::DeletePerson:
            return QStringLiteral("删除人员");
        case TRosterAction::CreatePerson:
            return QStringLiteral("新建人员");
        case TRosterAction::UpdatePerson:
            return QStringLiteral("更新人员");
        case TRosterAction::CreateFace:
            return QStringLiteral("新建人脸");
        case TRosterAction::UpdateFace:
            return QStringLiteral("更新人脸");
    }
    return {};
}

// Steps point into `roster`, which must outlive them unchanged. Deletions come first, and a
// person's own step precedes its faces.
QList<TRosterStep> PlanTerminal(const TRoster& roster, const THoldings& held,
                                const QHash<QString, QByteArray>& sent, bool deleteExtra,
                                QList<TRosterProblem>& conflicts) {
    QList<TRosterStep> steps;
    if (deleteExtra) {
        QSet<QString> wanted;
        // A person whose rows were all left out by ReadRoster is not in here and counts as extra;
        // an empty roster gives a deletion for every held person.
        for (const TRosterPerson& p : roster.persons) wanted.insert(p.personId);
        for (auto it = held.persons.constBegin(); it != held.persons.constEnd(); ++it)
            if (!wanted.contains(it.key()))
                steps.append({TRosterAction::DeletePerson,
                              it.key(),
                              {},
                              nullptr,
                              nullptr,
                              QStringLiteral("名单里没有")});
    }
    for (const TRosterPerson& p : roster.persons) {
        const auto h = held.persons.constFind(p.personId);
        if (h == held.persons.constEnd()) {
            steps.append({TRosterAction::CreatePerson, p.personId, {}, &p, nullptr, {}});
        } else if (h->name != p.name || h->idcardNum != p.idcardNum) {
            steps.append({TRosterAction::UpdatePerson,
                          p.personId,
                          {},
                          &p,
                          nullptr,
                          h->name != p.name ? QStringLiteral("姓名不同") : QStringLiteral("证件号不同")});
        }
        const bool personIsNew = h == held.persons.constEnd();
        for (const TRosterFace& f : p.faces) {
            const auto owner = held.faces.constFind(f.faceId);
            if (owner == held.faces.constEnd() || personIsNew) {
                // A new person has no faces; a face id held for a person that does not exist is stale.
                if (owner != held.faces.constEnd() && *owner != p.personId) {
                    conflicts.append({p.line, p.personId, f.faceId,
                                      QStringLiteral("人脸ID已属于终端上的人员“%1”，未发送").arg(*owner),
                                      true});
                    continue;
                }
                // Also reached when the terminal lists face "7" for person "7" but no such person:
                // CreatePerson, then CreateFace.
                steps.append({TRosterAction::CreateFace, p.personId, f.faceId, &p, &f, {}});
                continue;
            }
            if (*owner != p.personId) {
                conflicts.append({p.line, p.personId, f.faceId,
                                  QStringLiteral("人脸ID已属于终端上的人员“%1”，未发送").arg(*owner), true});
                continue;
            }
            // `f.sha256` covers the bytes as sent, after any shrinking, so `sent` must hold hashes
            // of the same bytes. Equal hashes add no step.
            const auto last = sent.constFind(f.faceId);
            if (last == sent.constEnd())
                steps.append({TRosterAction::UpdateFace, p.personId, f.faceId, &p, &f,
                              QStringLiteral("不知终端上是哪张照片")});
            else if (*last != f.sha256)
                steps.append(
                    {TRosterAction::UpdateFace, p.personId, f.faceId, &p, &f, QStringLiteral("照片已变")});
        }
    }
    return steps;
}

}  // namespace vantor
