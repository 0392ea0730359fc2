/*
 * Gives callers the site store while the SQL, the connection and its kept statements stay in one
 * TSiteDb that the store owns. Most calls pass straight through, and the results and `out` values
 * come back as TSiteDb left them. The work done here is choosing the file, turning the lookups
 * into a condition with bound values, and fetching one sent photo through the call that can also
 * list them all.
 */
#include "site/SiteStore.h"

#include <QStandardPaths>

#include "Version.h"
#include "site/SiteDb.h"

namespace vantor {

// --- The public face

QString TSiteStore::DefaultPath() {
    // GenericDataLocation carries no application name, so the folder is added by hand and does not
    // depend on the name the running program gave Qt. Nothing is created here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/") +
           QStringLiteral(VANTOR_APP_ID) + QStringLiteral("/site.sqlite");
}

// TSiteDb gets `path_`, not `path`, which may already be moved from; `path_` must therefore stay
// declared before `state_`.
TSiteStore::TSiteStore(QString path)
    : path_(path.isEmpty() ? DefaultPath() : std::move(path)), state_(std::make_unique<TSiteDb>(path_)) {}

// Defaulted here because unique_ptr needs the complete TSiteDb to delete it.
TSiteStore::~TSiteStore() = default;

TSiteResult TSiteStore::Open() {
    return state_->Open();
}
TSiteResult TSiteStore::OpenForReading() {
    return state_->OpenForReading();
}
bool TSiteStore::IsOpen() const {
    return state_->IsOpen();
}
int TSiteStore::FoundVersion() const {
    return state_->FoundVersion();
}

TSiteResult TSiteStore::AddTerminal(const TSiteTerminal& terminal) {
    return state_->AddTerminal(terminal);
}
TSiteResult TSiteStore::UpdateTerminal(const QString& name, const TSiteTerminal& changed) {
    return state_->UpdateTerminal(name, changed);
}
// Reaches unregistered terminals too: their name is NULL, so no name can select them.
TSiteResult TSiteStore::RemoveTerminalById(std::int64_t id) {
    return state_->RemoveTerminalById(id);
}
TSiteResult TSiteStore::RemoveTerminal(const QString& name) {
    return state_->RemoveTerminal(name);
}
TSiteResult TSiteStore::Adopt(std::int64_t id, const QString& name, const QString& location,
                              const QString& tag) {
    return state_->Adopt(id, name, location, tag);
}
TSiteResult TSiteStore::Terminals(QList<TSiteTerminal>& out, const QString& tag) {
    return state_->Terminals(out, tag);
}
TSiteResult TSiteStore::FindByName(const QString& name, std::optional<TSiteTerminal>& out) {
    return state_->FindOne(QStringLiteral("name = ?"), {name}, out);
}
TSiteResult TSiteStore::FindByAddress(const QString& address, std::optional<TSiteTerminal>& out) {
    QString canonical, problem;
    // Text that is no address matches no terminal: `out` is emptied and no query runs, so the
    // caller is not told why. Otherwise the canonical spelling is compared. Addresses are unique
    // only among registered terminals, so an unregistered one may match as well.
    if (!SiteAddress(address, canonical, problem)) {
        out.reset();
        return {};
    }
    return state_->FindOne(QStringLiteral("address = ?"), {canonical}, out);
}
TSiteResult TSiteStore::FindByDeviceKey(const QString& deviceKey, std::optional<TSiteTerminal>& out) {
    return state_->FindOne(QStringLiteral("device_key = ?"), {deviceKey}, out);
}
TSiteResult TSiteStore::RecordOutcome(const QString& name, const QString& outcome, std::int64_t atMs) {
    return state_->RecordOutcome(name, outcome, atMs);
}
TSiteResult TSiteStore::SetHeartbeatInterval(const QString& name, int seconds) {
    return state_->SetHeartbeatInterval(name, seconds);
}

TSiteResult TSiteStore::AddEvents(const QList<TSiteEvent>& events) {
    return state_->AddEvents(events);
}
TSiteResult TSiteStore::SearchEvents(const TEventQuery& query, TEventPage& out) {
    return state_->SearchEvents(query, out);
}
TSiteResult TSiteStore::ExplainSearch(const TEventQuery& query, QStringList& plan) {
    return state_->ExplainSearch(query, plan);
}
TSiteResult TSiteStore::RecognitionsPerHour(const TEventQuery& terminals, std::int64_t sinceMs,
                                            std::int64_t untilMs, QList<THourCount>& out) {
    return state_->RecognitionsPerHour(terminals, sinceMs, untilMs, out);
}
TSiteResult TSiteStore::DeleteEventsBefore(std::int64_t cutoffMs, int batchRows, std::int64_t* deleted,
                                           int maxBatches) {
    return state_->DeleteEventsBefore(cutoffMs, batchRows, deleted, maxBatches);
}

TSiteResult TSiteStore::RecordSentPhoto(const TSentPhoto& photo) {
    return state_->RecordSentPhoto(photo);
}
TSiteResult TSiteStore::SentPhoto(const TPhotoHolder& terminal, const QString& faceId,
                                  std::optional<TSentPhoto>& out) {
    out.reset();
    QList<TSentPhoto> list;
    // A null `faceId` would ask TSiteDb for every photo of the terminal, and the first of them
    // would pass for the answer. Made empty but not null, it still asks for one face.
    const TSiteResult r = state_->SentPhotos(terminal, faceId.isNull() ? QStringLiteral("") : faceId, list);
    if (r && !list.isEmpty()) out = list.front();
    return r;
}
TSiteResult TSiteStore::SentPhotos(const TPhotoHolder& terminal, QList<TSentPhoto>& out) {
    // The null QString is what selects all faces.
    return state_->SentPhotos(terminal, QString(), out);
}
TSiteResult TSiteStore::ForgetSentPhoto(const TPhotoHolder& terminal, const QString& faceId) {
    // Unlike in SentPhoto(), a null `faceId` is handed on as null.
    return state_->ForgetSentPhoto(terminal, faceId);
}

TTerminalImport TSiteStore::ImportTerminalsCsv(QByteArrayView bytes) {
    return state_->ImportTerminalsCsv(bytes);
}

TSiteResult TSiteStore::ExportTerminalsCsv(QByteArray& out) {
    return state_->ExportTerminalsCsv(out);
}

}  // namespace vantor
