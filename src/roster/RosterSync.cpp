#include "roster/RosterSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "client/Catalog.h"
#include "client/Vantor.h"
#include "core/Csv.h"
#include "core/JsonText.h"
#include "core/Ports.h"
#include "site/SiteStore.h"

namespace vantor {

namespace {

const QString kOk = QStringLiteral("成功");
const QString kFailed = QStringLiteral("失败");

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string S(const QString& s) {
    return s.toStdString();
}

void Bind(TVantor& v, const TRosterTarget& t) {
    v.Offline_initialize(t.host, t.pass, t.httpPort, t.ftpPort, t.readTimeoutMs);
}

// No usable answer: worth another try.
bool TransportFailed(const TVantor& v) {
    return !v.lastExchangeEnd || *v.lastExchangeEnd == TExchangeEnd::Transport ||
           *v.lastExchangeEnd == TExchangeEnd::EmptyReply || *v.lastExchangeEnd == TExchangeEnd::NotJson;
}

// The terminal's word for a refusal (its reply's msg), else the failure text.
QString FailureText(const TVantor& v) {
    if (v.lastExchangeEnd == TExchangeEnd::Refused) {
        Json reply;
        std::string ignored;
        if (ParseRepairedJson(v.Response, reply, ignored) && reply.is_object()) {
            const auto msg = reply.find("msg");
            if (msg != reply.end() && msg->is_string() && !msg->get<std::string>().empty())
                return Q(msg->get<std::string>());
        }
        return Q(v.Response);
    }
    return Q(v.rltMsg.empty() ? std::string("没有回复") : v.rltMsg);
}

// A refusal that says what was asked for is not there ("人员不存在: P1"): an answer, not a failure.
bool SaysAbsent(const TVantor& v) {
    return v.lastExchangeEnd == TExchangeEnd::Refused && FailureText(v).contains(QStringLiteral("不存在"));
}

// A refused password: asking again cannot change it.
bool PasswordRefused(const TVantor& v) {
    return v.lastExchangeEnd == TExchangeEnd::Refused && FailureText(v).contains(QStringLiteral("密码"));
}

// Pauses `ms`, waking early when stopped; false when stopped.
bool Pause(int ms, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    return false;
}

}  // namespace

QString TRosterTarget::Label() const {
    return name.isEmpty() ? Q(HostPort(host, httpPort)) : name;
}

TRosterSync::TRosterSync(const TRoster& roster, QList<TRosterTarget> targets, TRosterSyncOptions options)
    : roster_(roster), options_(std::move(options)) {
    for (TRosterTarget& t : targets) terminals_.append({std::move(t), {}, false, 0, 0, 0, {}});
}

TRosterSync::~TRosterSync() = default;

void TRosterSync::Stop() {
    stop_->store(true);
}

QList<TRosterOutcome> TRosterSync::Rows() const {
    QList<TRosterOutcome> all;
    for (const TTerminalSync& t : terminals_) all += t.rows;
    return all;
}

void TRosterSync::Run() {
    std::atomic<int> next{0};
    const int count = static_cast<int>(terminals_.size());
    const int jobs = std::clamp(options_.jobs, 1, std::max(1, count));
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(jobs));
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([this, &next, count] {
            for (int i = next++; i < count; i = next++) RunTerminal(i);
        });
    for (std::thread& w : workers) w.join();
}

namespace {

// Whether a request that got no usable answer was carried out, as a query shows.
enum class TLook { Yes, No, Unknown };

// How a step ended: carried out (answered, or found carried out), failed (refused, or no answer to the
// end), not sent (stopped, and the terminal shows it was not carried out).
enum class TEnd { Done, Failed, NotSent };

// One client of a terminal and what it needs to send: tries again on lost answers, looks whether a
// request landed before reporting it failed or sending it again, remembers the photos sent.
class TLane {
public:
    TLane(const TRosterTarget& target, const TRosterSyncOptions& options, const TPhotoLimits& limits,
          const std::atomic<bool>& stop)
        : target_(target), options_(options), limits_(limits), stop_(stop) {
        Bind(v_, target);
    }

    TVantor& Client() { return v_; }

    // Opens this lane's own connection to the site store (connections belong to their thread).
    TSiteResult OpenStore() {
        store_ = std::make_unique<TSiteStore>(options_.sitePath);
        TSiteResult r = store_->Open();
        if (!r) store_.reset();
        return r;
    }
    TSiteStore* Store() { return store_.get(); }
    // Whose photos this lane remembers.
    void RememberAs(TPhotoHolder holder) { holder_ = std::move(holder); }

    // A read tried again while it gets no usable answer or is refused ("设备忙"); false when it failed to
    // the end, was stopped, or the refusal says the thing read is absent or the password is wrong.
    bool Read(const std::function<bool()>& send) {
        int pause = options_.firstPauseMs;
        for (int tries = 0;; ++tries) {
            if (send()) return true;
            if (SaysAbsent(v_) || PasswordRefused(v_) || tries >= options_.retries || !Pause(pause, stop_))
                return false;
            pause *= 2;
        }
    }

    // A write, tried again while it gets no usable answer. A lost answer does not say the request failed:
    // after a pause (a request still being carried out is then found) `landed` looks whether it was
    // carried out, and only a request that was not is sent again, or reported failed or not sent. A look
    // without an answer leaves it at that: `unsure` is set and nothing is sent again. Without `landed`
    // (a request that is the same when repeated) a lost answer to the last try leaves `unsure` set.
    // `failure` is the last send's failure text (a look's own exchange does not replace it).
    TEnd Write(const std::function<bool()>& send, const std::function<TLook()>& landed, bool& unsure,
               QString& failure) {
        unsure = false;
        int pause = options_.firstPauseMs;
        for (int tries = 0;; ++tries) {
            if (send()) return TEnd::Done;
            failure = FailureText(v_);
            if (!TransportFailed(v_)) return TEnd::Failed;
            const bool waited = Pause(pause, stop_);
            pause *= 2;
            if (!landed) {
                if (tries < options_.retries && waited) continue;
                unsure = true;
                return TEnd::Failed;
            }
            switch (landed()) {
                case TLook::Yes:
                    return TEnd::Done;
                case TLook::Unknown:
                    unsure = true;
                    return TEnd::Failed;
                case TLook::No:
                    break;
            }
            if (!waited || stop_.load()) return TEnd::NotSent;
            if (tries >= options_.retries) return TEnd::Failed;
        }
    }

    // A look: true answered, false the terminal says it is not there, nothing when no answer told (none
    // came, or every try was refused otherwise).
    std::optional<bool> Query(const std::function<bool()>& send) {
        if (Read(send)) return true;
        if (SaysAbsent(v_)) return false;
        return std::nullopt;
    }

    // Whether the terminal now holds `personId` with this name and number (`expected`), or at all.
    TLook PersonHeld(const QString& personId, const TRosterPerson* expected) {
        std::string data;
        const std::optional<bool> answered = Query([&] { return v_.Offline_findPerson(S(personId), data); });
        if (!answered) return TLook::Unknown;
        THoldings now;
        if (!*answered || !ReadHeldPersons(QByteArray::fromStdString(data), now) ||
            !now.persons.contains(personId))
            return TLook::No;
        if (!expected) return TLook::Yes;
        const THeldPerson& p = now.persons[personId];
        return p.name == expected->name && p.idcardNum == expected->idcardNum ? TLook::Yes : TLook::No;
    }

    // Whether the terminal now holds `faceId` for `personId`.
    TLook FaceHeld(const QString& personId, const QString& faceId) {
        std::string faces;
        const std::optional<bool> answered = Query([&] { return v_.Offline_findFace(S(personId), faces); });
        if (!answered) return TLook::Unknown;
        THoldings now;
        return *answered && ReadHeldFaces(QByteArray::fromStdString(faces), now) &&
                       now.faces.value(faceId) == personId
                   ? TLook::Yes
                   : TLook::No;
    }

    // Sends one step; `error` says why it was not carried out.
    TEnd Send(const TRosterStep& s, const THoldings& held, QString& error) {
        TEnd end = TEnd::Failed;
        bool unsure = false;
        QString failure;
        std::string guid, reData;
        QString whether;  // what a lost answer leaves unknown when the look gets no answer either
        switch (s.action) {
            case TRosterAction::DeletePerson:
                whether = QStringLiteral("人员是否已删除");
                end = Write(
                    [&] { return v_.Offline_deletePerson(S(s.personId)); },
                    [&] {
                        const TLook there = PersonHeld(s.personId, nullptr);
                        return there == TLook::Unknown ? there : there == TLook::Yes ? TLook::No : TLook::Yes;
                    },
                    unsure, failure);
                if (end == TEnd::Done && store_)
                    for (auto it = held.faces.constBegin(); it != held.faces.constEnd(); ++it)
                        if (*it == s.personId) store_->ForgetSentPhoto(holder_, it.key());
                break;
            case TRosterAction::CreatePerson:
            case TRosterAction::UpdatePerson:
                whether = QStringLiteral("人员是否已写入");
                end = Write(
                    [&] {
                        return v_.Offline_createPerson(S(s.person->personId), S(s.person->name),
                                                       S(s.person->idcardNum), guid, reData);
                    },
                    [&] { return PersonHeld(s.personId, s.person); }, unsure, failure);
                break;
            case TRosterAction::CreateFace:
            case TRosterAction::UpdateFace: {
                // Read now, not held since the check: a roster of thousands of photos would not fit.
                QByteArray photo;
                QString problem;
                if (!LoadPhoto(*s.face, limits_, photo, problem)) {
                    error = s.face->photoFile + QStringLiteral("：") + problem;
                    return TEnd::Failed;
                }
                const std::string_view picture(photo.constData(), static_cast<std::size_t>(photo.size()));
                const bool create = s.action == TRosterAction::CreateFace;
                const auto send = [&] {
                    return v_.SendFacePicture(create ? kFaceCreate : kFaceUpdate, S(s.personId), S(s.faceId),
                                              picture, reData);
                };
                if (create) {
                    whether = QStringLiteral("人脸是否已建立");
                    end = Write(
                        send, [&] { return FaceHeld(s.personId, s.faceId); }, unsure, failure);
                } else {
                    // An update sent again does no harm, and what the face holds cannot be told by a query.
                    end = Write(send, {}, unsure, failure);
                    if (unsure)
                        failure = QStringLiteral("发送时连接中断，重发也没有回复，未知照片是否已更新");
                    unsure = false;
                }
                break;
            }
        }
        if (end == TEnd::NotSent)
            error = QStringLiteral("已停止");
        else if (end == TEnd::Failed)
            error = unsure ? QStringLiteral("发送时连接中断，查询也无回复，未知") + whether +
                                 QStringLiteral("，未重发")
                           : failure;
        return end;
    }

    // Remembers the photo of a face step that was carried out; false with `error` when the store refused.
    bool Remember(const TRosterStep& s, QString& error) {
        if (!s.face || !store_) return true;
        const TSiteResult r =
            store_->RecordSentPhoto({holder_.terminal, s.faceId, s.face->sha256,
                                     QDateTime::currentMSecsSinceEpoch(), holder_.deviceKey});
        if (!r) error = r.text;
        return static_cast<bool>(r);
    }

private:
    const TLanCommand& kFaceCreate = LanCommand("faceCreate");  // face/create, isEasyWay -1
    const TLanCommand& kFaceUpdate = LanCommand("faceUpdate");  // face/update, isEasyWay -1
    const TRosterTarget& target_;
    const TRosterSyncOptions& options_;
    const TPhotoLimits& limits_;
    const std::atomic<bool>& stop_;
    TVantor v_;
    std::unique_ptr<TSiteStore> store_;
    TPhotoHolder holder_;
};

// The plan cut into what must go in order: each deletion alone, then each person with its faces.
QList<QList<TRosterStep>> Units(const QList<TRosterStep>& steps) {
    QList<QList<TRosterStep>> units;
    QString person;
    for (const TRosterStep& s : steps) {
        const bool joins = !units.isEmpty() && s.action != TRosterAction::DeletePerson &&
                           units.back().front().action != TRosterAction::DeletePerson && s.personId == person;
        if (!joins) units.append(QList<TRosterStep>());
        units.back().append(s);
        person = s.personId;
    }
    return units;
}

}  // namespace

void TRosterSync::RunTerminal(int index) {
    TTerminalSync& me = terminals_[index];
    const TRosterTarget& target = me.target;
    const QString label = target.Label();
    const std::atomic<bool>& stop = *stop_;
    std::mutex meMutex;  // the terminal's counts, shared by its lanes
    const auto row = [&](const QString& personId, const QString& faceId, const QString& action,
                         const QString& outcome, const QString& error) {
        TRosterOutcome r{label, personId, faceId, action, outcome, error};
        {
            std::lock_guard lk(rowsMutex_);
            me.rows.append(r);
        }
        if (OnRow) OnRow(r);
    };
    const auto progress = [&](int done, int planned) {
        if (OnProgress) OnProgress(index, done, planned);
    };

    TLane first(target, options_, roster_.limits, stop);
    if (OnClient) OnClient(first.Client(), target);
    TVantor& v = first.Client();
    const auto giveUp = [&](const QString& personId, const QString& action) {
        me.error = FailureText(v);
        me.unreachable = TransportFailed(v);
        row(personId, {}, action, kFailed, me.error);
        progress(0, 0);
    };

    // What the terminal holds: every person and face at once where it lists them, else one by one. A read
    // refused or unanswered to the end stops its person: planned without knowing what the terminal holds,
    // it would create what is there or be sent what cannot be taken.
    THoldings held;
    QSet<QString> unread;  // persons whose holdings could not be read
    const auto readFailed = [&](const QString& personId, const QString& action) {
        unread.insert(personId);
        ++me.failed;  // the lanes have not started: nobody else counts yet
        row(personId, {}, action, kFailed, FailureText(v) + QStringLiteral("；此人员未同步"));
    };
    std::string data;
    bool listed = first.Read([&] { return v.Offline_findPerson("-1", data); });
    if (listed) listed = ReadHeldPersons(QByteArray::fromStdString(data), held);
    if (!listed) {
        if (TransportFailed(v) || PasswordRefused(v) || stop.load())
            return giveUp({}, QStringLiteral("读取终端人员"));
        held.persons.clear();
        for (const TRosterPerson& p : roster_.persons) {
            if (stop.load()) return;
            if (first.Read([&] { return v.Offline_findPerson(S(p.personId), data); }))
                ReadHeldPersons(QByteArray::fromStdString(data), held);
            else if (TransportFailed(v) || PasswordRefused(v))
                return giveUp(p.personId, QStringLiteral("读取终端人员"));
            else if (!SaysAbsent(v))
                readFailed(p.personId, QStringLiteral("读取终端人员"));
        }
    }
    bool facesListed = first.Read([&] { return v.Offline_findFace("-1", data); });
    if (facesListed) facesListed = ReadHeldFaces(QByteArray::fromStdString(data), held);
    if (!facesListed) {
        if (TransportFailed(v) || PasswordRefused(v) || stop.load())
            return giveUp({}, QStringLiteral("读取终端人脸"));
        held.faces.clear();
        for (auto it = held.persons.constBegin(); it != held.persons.constEnd(); ++it) {
            if (stop.load()) return;
            if (first.Read([&] { return v.Offline_findFace(S(it.key()), data); }))
                ReadHeldFaces(QByteArray::fromStdString(data), held);
            else if (TransportFailed(v) || PasswordRefused(v))
                return giveUp(it.key(), QStringLiteral("读取终端人脸"));
            else if (!SaysAbsent(v))
                readFailed(it.key(), QStringLiteral("读取终端人脸"));
        }
    }

    // The photos this terminal was sent before, from the site store: a site terminal's by its name, any
    // other's by the device key it answers with (a registered terminal at the same address by its name).
    bool remember = options_.remember;
    TPhotoHolder holder(target.inSite ? target.name : QString());
    if (remember && !target.inSite) {
        std::string key;
        const bool read = first.Read([&] { return v.Offline_getDeviceKey(key); });
        if (!read && (TransportFailed(v) || PasswordRefused(v) || stop.load()))
            return giveUp({}, QStringLiteral("读取设备序列号"));
        // A key is a short serial number: one empty or longer than any would be kept once per face.
        constexpr std::size_t kMaxKeyBytes = 128;
        if (!read || key.empty() || key.size() > kMaxKeyBytes) {
            const QString why = !read         ? FailureText(v)
                                : key.empty() ? QStringLiteral("终端没有给出设备序列号")
                                              : QStringLiteral("设备序列号过长（%1 字节）").arg(key.size());
            row({}, {}, QStringLiteral("读取设备序列号"), QStringLiteral("提示"),
                why + QStringLiteral("（不知道发过哪些照片，已有的人脸都会重发）"));
            remember = false;
        } else {
            holder = TPhotoHolder::ByKey(Q(key));
        }
    }
    QHash<QString, QByteArray> sent;
    if (remember) {
        QList<TSentPhoto> photos;
        TSiteResult r = first.OpenStore();
        if (r && !target.inSite) {
            std::optional<TSiteTerminal> known;
            r = first.Store()->FindByDeviceKey(holder.deviceKey, known);
            if (r && known && !known->name.isEmpty() && SiteAddressHost(known->address) == Q(target.host))
                holder = TPhotoHolder(known->name);
        }
        if (r) r = first.Store()->SentPhotos(holder, photos);
        // For a terminal that is not the site's, the store is only a help: a note, not a failure.
        if (!r)
            row({}, {}, QStringLiteral("读取已发照片"), target.inSite ? kFailed : QStringLiteral("提示"),
                r.text + QStringLiteral("（已有的人脸都会重发）"));
        for (const TSentPhoto& p : photos) sent.insert(p.faceId, p.sha256);
    }
    first.RememberAs(holder);

    QList<TRosterProblem> conflicts;
    // A roster with rows left out deletes nothing: a person on such a row (an id a spreadsheet rewrote, a
    // photo missing) is still meant to be there.
    bool leftOut = false;
    for (const TRosterProblem& p : roster_.problems) leftOut = leftOut || p.leftOut;
    const bool deleteExtra = options_.deleteExtra && !leftOut;
    if (options_.deleteExtra && leftOut)
        row({}, {}, QStringLiteral("删除名单外的人员"), QStringLiteral("跳过"),
            QStringLiteral("名单有被跳过的行：为免误删，本次不删除名单外的人员"));
    QList<TRosterStep> steps = PlanTerminal(roster_, held, sent, deleteExtra, conflicts);
    steps.removeIf([&](const TRosterStep& s) {
        return s.action != TRosterAction::DeletePerson && unread.contains(s.personId);
    });
    for (const TRosterProblem& c : conflicts)
        row(c.personId, c.faceId, QStringLiteral("人脸"), QStringLiteral("跳过"), c.text);
    me.planned = static_cast<int>(steps.size());
    progress(0, me.planned);
    if (!options_.apply) {
        for (const TRosterStep& s : steps)
            row(s.personId, s.faceId, RosterActionText(s.action), QStringLiteral("计划"), s.why);
        return;
    }

    // Deletions first, in order, so that the persons after them find the room they make; then the persons,
    // `lanes` at a time, each person's steps in order on one lane.
    const QList<QList<TRosterStep>> units = Units(steps);
    std::atomic<int> nextUnit{0};
    const auto runLane = [&](TLane& lane, int end) {
        for (;;) {
            int u = nextUnit.load();
            do {
                if (u >= end) return;
            } while (!nextUnit.compare_exchange_weak(u, u + 1));
            QString broken;  // the person's step that was not carried out: the steps after it are not sent
            for (const TRosterStep& s : units[u]) {
                const QString action = RosterActionText(s.action);
                if (stop.load() || !broken.isEmpty()) {
                    const QString why = broken.isEmpty() ? QStringLiteral("已停止")
                                                         : broken + QStringLiteral("未完成，未发送");
                    row(s.personId, s.faceId, action, QStringLiteral("未发送"), why);
                    if (!broken.isEmpty()) {
                        int done = 0;
                        {
                            std::lock_guard lk(meMutex);
                            done = ++me.done;
                        }
                        progress(done, me.planned);
                    }
                    continue;
                }
                QString error;
                const TEnd ended = lane.Send(s, held, error);
                const bool ok = ended == TEnd::Done;
                QString kept;
                if (ok && !lane.Remember(s, kept))
                    row(s.personId, s.faceId, QStringLiteral("记录已发照片"), kFailed, kept);
                int done = 0;
                {
                    std::lock_guard lk(meMutex);
                    done = ++me.done;
                    if (ended == TEnd::Failed) ++me.failed;
                }
                row(s.personId, s.faceId, action,
                    ok                       ? kOk
                    : ended == TEnd::NotSent ? QStringLiteral("未发送")
                                             : kFailed,
                    error);
                progress(done, me.planned);
                // A person not written: its faces would be refused. A face that failed stops nothing.
                if (ended == TEnd::Failed &&
                    (s.action == TRosterAction::CreatePerson || s.action == TRosterAction::UpdatePerson))
                    broken = action;
            }
        }
    };
    int deletions = 0;
    while (deletions < units.size() && units[deletions].front().action == TRosterAction::DeletePerson)
        ++deletions;
    runLane(first, deletions);
    const int count = static_cast<int>(units.size());
    const int lanes = std::clamp(options_.lanes, 1, std::max(1, count - deletions));
    std::vector<std::unique_ptr<TLane>> extra;
    std::vector<std::thread> threads;
    for (int l = 1; l < lanes; ++l) {
        extra.push_back(std::make_unique<TLane>(target, options_, roster_.limits, stop));
        if (OnClient) OnClient(extra.back()->Client(), target);
    }
    for (auto& lane : extra)
        threads.emplace_back([&, lanePtr = lane.get()] {
            lanePtr->RememberAs(holder);
            if (remember) {
                if (const TSiteResult r = lanePtr->OpenStore(); !r)
                    row({}, {}, QStringLiteral("记录已发照片"), kFailed, r.text);
            }
            runLane(*lanePtr, count);
        });
    runLane(first, count);
    for (std::thread& t : threads) t.join();
}

QList<TRosterOutcome> RosterProblemRows(const TRoster& roster) {
    QList<TRosterOutcome> rows;
    for (const TRosterProblem& p : roster.problems)
        rows.append({p.line > 0 ? QStringLiteral("名单第 %1 行").arg(p.line) : QStringLiteral("名单"),
                     p.personId, p.faceId, QStringLiteral("检查"),
                     p.leftOut ? QStringLiteral("跳过") : QStringLiteral("提示"), p.text});
    return rows;
}

QByteArray RosterReportCsv(const QList<TRosterOutcome>& rows) {
    QList<QStringList> records{{QStringLiteral("terminal"), QStringLiteral("personId"),
                                QStringLiteral("faceId"), QStringLiteral("action"), QStringLiteral("outcome"),
                                QStringLiteral("error")}};
    for (const TRosterOutcome& r : rows)
        records.append({r.terminal, r.personId, r.faceId, r.action, r.outcome, r.error});
    return WriteCsv(records);
}

QStringList RosterSummary(const QList<TTerminalSync>& terminals) {
    QStringList lines;
    QMap<QString, int> total;
    for (const TTerminalSync& t : terminals) {
        QMap<QString, int> counts;  // "action outcome" -> rows
        for (const TRosterOutcome& r : t.rows) {
            const QString key = r.action + QStringLiteral(" ") + r.outcome;
            ++counts[key];
            ++total[key];
        }
        QStringList parts;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        lines << t.target.Label() + QStringLiteral("：") +
                     (parts.isEmpty() ? QStringLiteral("无需改动") : parts.join(QStringLiteral("，")));
    }
    QStringList parts;
    for (auto it = total.constBegin(); it != total.constEnd(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    lines << QStringLiteral("合计：") +
                 (parts.isEmpty() ? QStringLiteral("无需改动") : parts.join(QStringLiteral("，")));
    return lines;
}

TRosterExport ExportTerminal(const TRosterTarget& target, const QString& folder,
                             const std::function<void(TVantor&)>& onClient, const TExportFaceHook& onFace) {
    TRosterExport out;
    TVantor v;
    Bind(v, target);
    if (onClient) onClient(v);
    std::string data;
    THoldings held;
    if (!v.Offline_findPerson("-1", data) || !ReadHeldPersons(QByteArray::fromStdString(data), held)) {
        out.error = target.Label() + QStringLiteral("：无法读取人员：") + FailureText(v);
        return out;
    }
    if (!v.Offline_findFace("-1", data)) {
        out.error = target.Label() + QStringLiteral("：无法读取人脸：") + FailureText(v);
        return out;
    }
    const Json faces = Json::parse(data, nullptr, false);
    if (!QDir().mkpath(folder)) {
        out.error = folder + QStringLiteral("：无法建立文件夹");
        return out;
    }
    const QDir dir(folder);
    QMap<QString, TRosterPerson> persons;
    for (auto it = held.persons.constBegin(); it != held.persons.constEnd(); ++it)
        persons.insert(it.key(), {0, it.key(), it->name, it->idcardNum, {}});
    if (faces.is_array())
        for (const Json& f : faces) {
            if (!f.is_object()) continue;
            const QString personId = f.contains("personId") && f["personId"].is_string()
                                         ? Q(f["personId"].get<std::string>())
                                         : QString();
            const QString faceId = f.contains("faceId") && f["faceId"].is_string()
                                       ? Q(f["faceId"].get<std::string>())
                                       : QString();
            const std::string url =
                f.contains("path") && f["path"].is_string() ? f["path"].get<std::string>() : std::string();
            if (!persons.contains(personId)) continue;
            // The face id names the file, so it must be one a terminal takes (no "/" or "..").
            const auto leave = [&](const QString& problem) {
                out.problems.append({0, personId, faceId, problem, true});
                if (onFace) onFace(personId, faceId, {}, problem);
            };
            if (!RosterIdValid(faceId) || url.empty()) {
                leave(QStringLiteral("人脸ID或图片地址不可用，未导出"));
                continue;
            }
            const QString remote = Q(url.substr(url.find_last_of('/') + 1));
            QString ext = QFileInfo(remote).suffix().toLower();
            if (ext != QStringLiteral("jpg") && ext != QStringLiteral("jpeg") &&
                ext != QStringLiteral("png") && ext != QStringLiteral("bmp"))
                ext = QStringLiteral("jpg");
            const QString file = faceId + u'.' + ext;
            if (!v.Offline_DownloadImg(url, S(remote), S(QDir::toNativeSeparators(dir.filePath(file))))) {
                leave(QStringLiteral("图片下载失败：") + Q(v.rltMsg));
                continue;
            }
            if (onFace) onFace(personId, faceId, file, {});
            TRosterFace face;
            face.faceId = faceId;
            face.photoFile = file;
            persons[personId].faces.append(face);
            ++out.faces;
        }
    out.persons = static_cast<int>(persons.size());
    QSaveFile csv(dir.filePath(QStringLiteral("roster.csv")));
    if (!csv.open(QIODevice::WriteOnly) || csv.write(WriteRosterCsv(persons.values())) < 0 || !csv.commit())
        out.error = csv.fileName() + QStringLiteral("：无法写入：") + csv.errorString();
    return out;
}

}  // namespace vantor
