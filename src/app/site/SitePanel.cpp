/*
 * Shows the site's terminals in a sortable, filterable table and carries out what is done to them:
 * adding, changing, removing, adopting, moving, importing, exporting, running one command on many,
 * and opening a roster sync. Work on the store goes through the site service as two functions, one
 * that gets the store and one that gets its result and updates the widgets. After a change the
 * panel calls Refresh, which reads all terminals and hands them to the model, so the table follows
 * the store and not the form. Passwords are kept apart from the store: PasswordOf tries the
 * keyring, then what was typed in this run, then asks. Commands get a client and a runner per
 * terminal, and their outcome is shown at once and then recorded in the store.
 */
#include "app/site/SitePanel.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "app/CommandRunner.h"
#include "app/Console.h"
#include "app/DialogService.h"
#include "app/site/RosterWindow.h"
#include "app/site/SiteService.h"
#include "client/Catalog.h"
#include "client/Vantor.h"
#include "core/JsonText.h"
#include "core/Text.h"
#include "core/TimeConv.h"
#include "site/Keyring.h"

using vantor::TSiteResult;
using vantor::TSiteTerminal;

namespace {

// How often the ages and states are brought up to date without a callback.
constexpr int kClockMs = 10000;

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The catalog's commands a site can be given at once: those that need nothing but the window's values
// (no picture, no list, nothing that names what it deletes or redirects).
bool RunsOnSite(const vantor::TLanCommand& command) {
    // One unsuitable parameter rules the command out; a command with no parameters at all, or only
    // optional plain ones, passes.
    if (command.listing != vantor::TListKind::None) return false;
    for (const vantor::TCommandParam& p : command.params) {
        if (p.required || p.key) return false;
        if (p.kind == vantor::TParamKind::PictureFlat || p.kind == vantor::TParamKind::PictureWrapped)
            return false;
    }
    return true;
}

// Takes the first caption, or the command's name when it has none. The length is passed along
// because a string_view need not end in a null character.
QString Caption(const vantor::TLanCommand& command) {
    const std::string_view text = command.captions.empty() ? command.name : command.captions.front();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// How a command ended on one terminal, in a few words: "成功", the terminal's own reason for a refusal, or
// the transport's error.
QString SiteOutcome(const TVantor& v, bool ok) {
    if (ok) return vantor::Verdict(true);
    // Only a refusal has a reply with a reason in it. A reply that is not JSON, or one with an
    // empty `msg`, falls back to the general failure text.
    if (v.lastExchangeEnd == vantor::TExchangeEnd::Refused) {
        vantor::Json reply;
        std::string error;
        if (vantor::ParseJson(v.Response, reply, error)) {
            const std::string msg = vantor::ReadText(reply, "msg");
            if (!msg.empty()) return QString::fromStdString(msg);
        }
        return vantor::Verdict(false);
    }
    return v.rltMsg.empty() ? vantor::Verdict(false) : QString::fromStdString(v.rltMsg);
}

// What a command that returns data returned (a serial number, settings), on the row's one line: the whole
// reply is in the activity view.
QString DataText(const std::vector<std::string>& received) {
    // The limit counts UTF-16 units: a text of 250 is cut to 200 plus the ellipsis, one of 200
    // stays whole.
    constexpr qsizetype kShown = 200;
    QStringList parts;
    // simplified turns line breaks and runs of blanks into single spaces, which keeps a multi-line
    // reply on one row.
    for (const std::string& one : received)
        if (!one.empty()) parts << QString::fromStdString(one).simplified();
    QString text = parts.join(u' ');
    if (text.isEmpty()) return {};
    if (text.size() > kShown) text = text.left(kShown) + u'…';
    // The leading space parts the data from the outcome it is appended to; with no data nothing is
    // added, not even the space.
    return u' ' + text;
}

}  // namespace

// Zero or less stands for never heard from. A time ahead of the clock counts as 0 seconds, so it
// reads as just now. Divisions round down: 59 seconds is just now, 7199 seconds is 1 hour, 7200 is
// 2.
QString SinceText(qint64 thenMs, qint64 nowMs) {
    if (thenMs <= 0) return QStringLiteral("从未");
    const qint64 seconds = std::max<qint64>(0, (nowMs - thenMs) / 1000);
    if (seconds < 60) return QStringLiteral("刚刚");
    if (seconds < 3600) return QStringLiteral("%1 分钟前").arg(seconds / 60);
    if (seconds < 86400) return QStringLiteral("%1 小时前").arg(seconds / 3600);
    return QStringLiteral("%1 天前").arg(seconds / 86400);
}

// ---- model ----

void TSiteTerminalModel::SetTerminals(QList<TSiteTerminal> terminals, qint64 nowMs) {
    // Set before any signal goes out, because the view may call data at once and the states and
    // ages are worked out from this time.
    now_ = nowMs;
    // The same terminals in the same order (every heartbeat): the rows change in place, so the selection
    // and the view's place stay.
    const bool same = std::equal(rows_.cbegin(), rows_.cend(), terminals.cbegin(), terminals.cend(),
                                 [](const TSiteTerminal& a, const TSiteTerminal& b) { return a.id == b.id; });
    if (same) {
        rows_ = std::move(terminals);
        // With no rows there is no valid index to name, and nothing to repaint either.
        if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return;
    }
    // A terminal more, fewer or in another place: the view forgets its selection with the reset,
    // and Refresh puts it back by id.
    beginResetModel();
    rows_ = std::move(terminals);
    endResetModel();
}

// Moves only the clock, without reading the store. The signal spans the columns from State to
// LastSeen, so a time-dependent column placed elsewhere would not be repainted.
void TSiteTerminalModel::SetNow(qint64 nowMs) {
    now_ = nowMs;
    if (!rows_.isEmpty()) emit dataChanged(index(0, State), index(rowCount() - 1, LastSeen));
}

void TSiteTerminalModel::SetRunning(std::int64_t id, const QString& text) {
    // Kept by terminal id and not by row, so the text survives a reset and is there even if the
    // terminal is not in the table at the moment. It takes precedence over the stored outcome in
    // data.
    running_[id] = text;
    if (const int row = RowOf(id); row >= 0)
        emit dataChanged(index(row, LastCommand), index(row, LastCommand));
}

// Gives the row in this model, not in the sorted and filtered view, or -1 for an id that is not
// listed.
int TSiteTerminalModel::RowOf(std::int64_t id) const {
    for (int row = 0; row < rows_.size(); ++row)
        if (rows_[row].id == id) return row;
    return -1;
}

// The list is flat: a valid parent is one of its own rows, which has no children.
int TSiteTerminalModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TSiteTerminalModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSiteTerminalModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TSiteTerminal& t = rows_[index.row()];
    // The state is worked out at each call from the last clock value rather than stored, which is
    // why SetNow alone can change it.
    const vantor::TTerminalState state = vantor::StateOf(t, now_);
    if (role == Qt::ForegroundRole && index.column() == State) {
        switch (state) {
            case vantor::TTerminalState::Online:
                return QColor(0, 128, 0);
            case vantor::TTerminalState::Offline:
                return QColor(Qt::darkGray);
            case vantor::TTerminalState::Unregistered:
                return QColor(200, 100, 0);
            case vantor::TTerminalState::Moved:
                return QColor(200, 0, 0);
        }
    }
    if (role == Qt::ToolTipRole && state == vantor::TTerminalState::Moved &&
        (index.column() == State || index.column() == Address))
        return QStringLiteral(
                   "登记地址 %1，它的回调却来自 %2（%3）。回调可以伪造：确认终端真的换了地址后，"
                   "再用“移到新地址”改过去。")
            .arg(t.address, t.movedHost,
                 QDateTime::fromMSecsSinceEpoch(t.movedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Sorting by age, persons or faces goes by the numbers, not the texts.
    if (role == Qt::UserRole) {
        // Unknown counts become -1 and so sort below a real 0. The other columns sort by the text
        // they show.
        switch (index.column()) {
            case LastSeen:
                return QVariant::fromValue<qint64>(t.lastSeenMs);
            case Persons:
                return t.personCount.value_or(-1);
            case Faces:
                return t.faceCount.value_or(-1);
            default:
                return data(index, Qt::DisplayRole);
        }
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Name:
            // An unregistered terminal has no name to show, so its device key stands in for it.
            return t.registered ? t.name : t.deviceKey;
        case Address:
            // Both addresses while its key is heard from elsewhere; commands still go to the first.
            return state == vantor::TTerminalState::Moved
                       ? t.address + QStringLiteral("（回调来自 ") + t.movedHost + u'）'
                       : t.address;
        case Location:
            return t.location;
        case Tag:
            return t.tag;
        case State:
            return vantor::StateText(state);
        case LastSeen:
            return SinceText(t.lastSeenMs, now_);
        case Persons:
            // An unknown count leaves the cell blank, which tells it apart from a terminal that
            // reported 0.
            return t.personCount ? QVariant(*t.personCount) : QVariant();
        case Faces:
            return t.faceCount ? QVariant(*t.faceCount) : QVariant();
        case LastCommand: {
            // What this run set goes first; the stored outcome shows again once the entry has been
            // dropped.
            if (const auto r = running_.find(t.id); r != running_.end()) return r->second;
            return t.lastOutcome;
        }
        default:
            return {};
    }
}

QVariant TSiteTerminalModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The heads must stand in the order of the model's column enum, as the section number picks
    // them directly.
    static const char* const kHeads[ColumnCount] = {"名称",     "地址", "位置", "标签",    "状态",
                                                    "最后联系", "人员", "人脸", "最近命令"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeads[section]) : QVariant();
}

// ---- panel ----

TSitePanel::TSitePanel(TSiteService& site, TConsole& console, QWidget* parent)
    : QWidget(parent),
      site_(site),
      console_(console),
      keyring_(std::make_unique<vantor::TKeyring>()),
      model_(new TSiteTerminalModel(this)),
      filter_(new QSortFilterProxyModel(this)),
      clock_(new QTimer(this)),
      edtFilter_(new QLineEdit(this)),
      table_(new QTableView(this)),
      edtName_(new QLineEdit(this)),
      edtAddress_(new QLineEdit(this)),
      edtLocation_(new QLineEdit(this)),
      edtTag_(new QLineEdit(this)),
      edtPass_(new QLineEdit(this)),
      btnAdd_(new QPushButton(QStringLiteral("添加"), this)),
      btnRemove_(new QPushButton(QStringLiteral("删除"), this)),
      btnEdit_(new QPushButton(QStringLiteral("修改"), this)),
      btnAdopt_(new QPushButton(QStringLiteral("登记"), this)),
      btnMove_(new QPushButton(QStringLiteral("移到新地址"), this)),
      btnImport_(new QPushButton(QStringLiteral("导入…"), this)),
      btnExport_(new QPushButton(QStringLiteral("导出…"), this)),
      cboCommand_(new QComboBox(this)),
      btnRun_(new QPushButton(QStringLiteral("执行"), this)),
      btnRoster_(new QPushButton(QStringLiteral("名单同步"), this)),
      lblStatus_(new QLabel(this)) {
    const std::pair<QWidget*, const char*> names[] = {
        {edtFilter_, "edtSiteFilter"},     {table_, "tblSite"},
        {edtName_, "edtSiteName"},         {edtAddress_, "edtSiteAddress"},
        {edtLocation_, "edtSiteLocation"}, {edtTag_, "edtSiteTag"},
        {edtPass_, "edtSitePass"},         {btnAdd_, "btnSiteAdd"},
        {btnRemove_, "btnSiteRemove"},     {btnEdit_, "btnSiteEdit"},
        {btnAdopt_, "btnSiteAdopt"},       {btnMove_, "btnSiteMove"},
        {btnImport_, "btnSiteImport"},     {btnExport_, "btnSiteExport"},
        {cboCommand_, "cboSiteCommand"},   {btnRun_, "btnSiteRun"},
        {btnRoster_, "btnSiteRoster"},     {lblStatus_, "lblSiteStatus"}};
    for (const auto& [widget, name] : names) widget->setObjectName(QString::fromLatin1(name));
    edtFilter_->setPlaceholderText(QStringLiteral("筛选"));
    edtFilter_->setClearButtonEnabled(true);
    edtName_->setPlaceholderText(QStringLiteral("名称"));
    edtAddress_->setPlaceholderText(QStringLiteral("地址（IP 或 IP:端口）"));
    edtLocation_->setPlaceholderText(QStringLiteral("位置"));
    edtTag_->setPlaceholderText(QStringLiteral("标签"));
    edtPass_->setPlaceholderText(QStringLiteral("密码"));
    edtPass_->setEchoMode(QLineEdit::Password);
    btnAdopt_->setToolTip(QStringLiteral("以填写的名称登记选中的未登记终端"));
    btnEdit_->setToolTip(
        QStringLiteral("把选中终端的名称、地址、位置、标签改为填写的值；填了密码则换成新密码"));
    btnMove_->setToolTip(QStringLiteral("把选中的“地址变化?”终端的地址改为它的回调所来自的地址"));
    btnRoster_->setToolTip(QStringLiteral("把一份人员名单和照片同步到选中的终端"));
    // Each entry shows the caption and carries the command's name as its data. RunOnSelection
    // finds the command again by that name, so captions can be worded freely.
    for (const vantor::TLanCommand& command : vantor::LanCommands())
        if (RunsOnSite(command))
            cboCommand_->addItem(
                Caption(command),
                QString::fromUtf8(command.name.data(), static_cast<qsizetype>(command.name.size())));

    filter_->setSourceModel(model_);
    filter_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Key column -1 makes the filter look at all columns, so a typed place, tag or state finds its
    // rows as well as a name does.
    filter_->setFilterKeyColumn(-1);
    // Sorting asks the model for the UserRole values, where ages and counts are numbers: by text,
    // 10 would come before 9.
    filter_->setSortRole(Qt::UserRole);
    table_->setModel(filter_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(TSiteTerminalModel::Name, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* top = new QHBoxLayout;
    top->addWidget(edtFilter_, 1);
    top->addWidget(cboCommand_);
    top->addWidget(btnRun_);
    top->addWidget(btnRoster_);
    top->addWidget(btnImport_);
    top->addWidget(btnExport_);
    auto* form = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(edtName_), static_cast<QWidget*>(edtAddress_),
                       static_cast<QWidget*>(edtLocation_), static_cast<QWidget*>(edtTag_),
                       static_cast<QWidget*>(edtPass_), static_cast<QWidget*>(btnAdd_),
                       static_cast<QWidget*>(btnEdit_), static_cast<QWidget*>(btnAdopt_),
                       static_cast<QWidget*>(btnMove_), static_cast<QWidget*>(btnRemove_)})
        form->addWidget(w);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(form);
    layout->addWidget(lblStatus_);

    // The typed text is taken literally, so a dot in an address is a dot and not a pattern.
    connect(edtFilter_, &QLineEdit::textChanged, filter_, &QSortFilterProxyModel::setFilterFixedString);
    connect(btnAdd_, &QPushButton::clicked, this, &TSitePanel::Add);
    connect(btnRemove_, &QPushButton::clicked, this, &TSitePanel::Remove);
    connect(btnAdopt_, &QPushButton::clicked, this, &TSitePanel::Adopt);
    connect(btnEdit_, &QPushButton::clicked, this, &TSitePanel::Edit);
    // Has to come after setModel, which gives the table a new selection model; a connection made
    // earlier would hang on the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TSitePanel::FillForm);
    connect(btnMove_, &QPushButton::clicked, this, &TSitePanel::Move);
    connect(btnImport_, &QPushButton::clicked, this, &TSitePanel::Import);
    connect(btnExport_, &QPushButton::clicked, this, &TSitePanel::Export);
    connect(btnRun_, &QPushButton::clicked, this, &TSitePanel::RunOnSelection);
    connect(btnRoster_, &QPushButton::clicked, this, &TSitePanel::OpenRoster);
    connect(table_, &QTableView::doubleClicked, this, &TSitePanel::OpenRow);
    // A store change announced by the service brings the table up to date too, not only what this
    // panel did itself.
    connect(&site_, &TSiteService::stored, this, &TSitePanel::Refresh);
    connect(&site_, &TSiteService::storeFailed, this, [this](const QString& text) { Status(text); });
    connect(keyring_.get(), &vantor::TKeyring::keyringUnavailable, this, [this](const QString& text) {
        // Once: a plain line here, what the bus said in the activity view.
        Status(QStringLiteral("没有密钥环：密码只在本次运行中保留"));
        vantor::TActivity note;
        note.startedMs = NowMs();
        note.source = QStringLiteral("密钥环");
        note.outcome = text;
        // The hook may be empty, and calling an empty std::function would throw.
        if (const vantor::TActivityHook hook = console_.ActivityHook()) hook(note);
    });
    // The tick only lets ages and states grow older between reads; the terminals themselves come
    // from Refresh.
    clock_->setInterval(kClockMs);
    connect(clock_, &QTimer::timeout, this, [this] { model_->SetNow(NowMs()); });
    clock_->start();
    Refresh();
}

// Defined here, where the included headers make the keyring and the command runner complete types,
// which destroying them requires.
TSitePanel::~TSitePanel() = default;

void TSitePanel::Status(const QString& text) {
    lblStatus_->setText(text);
}

// The text stays in the status line after the dialog is closed.
void TSitePanel::Fail(const TSiteResult& result) {
    Status(result.text);
    Dialogs().ShowError(window(), result.text);
}

// At most one read is under way. Calls that arrive meanwhile only set a flag, so five changes
// during one read lead to one more read, not five, and that read starts after the last of them.
void TSitePanel::Refresh() {
    if (refreshing_) {  // one more read once this one is in
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    using TRead = std::pair<TSiteResult, QList<TSiteTerminal>>;
    site_.Run<TRead>(
        [](vantor::TSiteStore& store, const TSiteResult& opened) {
            // Starts out with the result of opening the store; if that failed, the error travels
            // on in the pair and the list stays empty.
            TRead read{opened, {}};
            if (opened) read.first = store.Terminals(read.second);
            return read;
        },
        [this](TRead read) {
            // Cleared before anything else, since the Refresh at the end of this function would
            // otherwise take itself for a call during a read.
            refreshing_ = false;
            if (!read.first) {
                Status(read.first.text);
            } else {
                // A terminal added or gone: the rows are new, the selected terminals stay selected.
                std::set<std::int64_t> selected;
                // The ids are gathered from the old rows, so this must come before SetTerminals
                // replaces them.
                for (const TSiteTerminal& t : SelectedTerminals()) selected.insert(t.id);
                model_->SetTerminals(std::move(read.second), NowMs());
                // After an update in place the rows are still selected and are passed over; only a
                // reset leaves something to select again.
                for (int row = 0; row < model_->rowCount(); ++row)
                    if (selected.count(model_->Terminal(row).id) &&
                        !table_->selectionModel()->isRowSelected(
                            filter_->mapFromSource(model_->index(row, 0)).row()))
                        table_->selectionModel()->select(
                            filter_->mapFromSource(model_->index(row, 0)),
                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            emit refreshed();
            // The flag is taken and cleared in one go, before the next read starts, so a call
            // during that read can set it anew.
            if (std::exchange(refreshAgain_, false)) Refresh();
        });
}

// Gives copies, so the caller may keep them across dialogs and later reads. Each row of the view
// is mapped back to the model, as sorting and filtering give the two different row numbers.
QList<TSiteTerminal> TSitePanel::SelectedTerminals() const {
    QList<TSiteTerminal> chosen;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        chosen << model_->Terminal(filter_->mapToSource(index).row());
    return chosen;
}

void TSitePanel::Add() {
    TSiteTerminal t;
    t.name = edtName_->text().trimmed();
    t.address = edtAddress_->text().trimmed();
    t.location = edtLocation_->text().trimmed();
    t.tag = edtTag_->text().trimmed();
    t.registered = true;
    // Not trimmed like the other fields, because blanks can be part of a password.
    const QString password = edtPass_->text();
    site_.Run<TSiteResult>([t](vantor::TSiteStore& store,
                               const TSiteResult& opened) { return opened ? store.AddTerminal(t) : opened; },
                           [this, name = t.name, password](TSiteResult added) {
                               // The fields are cleared only on success; after a failure what was
                               // typed is still there to correct.
                               if (!added) return Fail(added);
                               edtName_->clear();
                               edtAddress_->clear();
                               edtLocation_->clear();
                               edtTag_->clear();
                               edtPass_->clear();
                               Status(QStringLiteral("已添加 %1").arg(name));
                               Refresh();
                               // Written only after the store has taken the terminal, so a
                               // rejected name leaves no password behind in the keyring.
                               KeepPassword(name, password);
                           });
}

void TSitePanel::KeepPassword(const QString& name, const QString& password) {
    // An empty field means no password was given, and an entry already in the keyring is left as
    // it is.
    if (password.isEmpty()) return;
    keyring_->WriteAsync(name, password, [this, name](const vantor::TKeyringResult& r) {
        if (!r) Status(QStringLiteral("%1 的密码未保存：%2").arg(name, r.text));
    });
}

// Shows one question for the whole selection, then removes all of it in a single store step.
// Registered terminals go by name, the key their passwords are kept under; unregistered ones have
// only their row id.
void TSitePanel::Remove() {
    // Any row: a registered terminal with its kept password, an unregistered one by its row.
    QStringList names, shown;
    std::vector<std::int64_t> unregistered;
    for (const TSiteTerminal& t : SelectedTerminals()) {
        if (t.registered) {
            names << t.name;
            shown << t.name;
        } else {
            unregistered.push_back(t.id);
            // Falls back to the address when the device key is empty, so the question never names
            // a blank.
            shown << QStringLiteral("未登记的 %1").arg(t.deviceKey.isEmpty() ? t.address : t.deviceKey);
        }
    }
    if (shown.isEmpty()) return;
    if (!Dialogs().Ask(window(), QStringLiteral("从站点删除 %1 吗？").arg(shown.join(QStringLiteral("、")))))
        return;
    site_.Run<TSiteResult>(
        [names, unregistered](vantor::TSiteStore& store, const TSiteResult& opened) {
            if (!opened) return opened;
            // The first removal that fails ends the step, and the terminals after it are not
            // tried.
            for (const QString& name : names)
                if (TSiteResult r = store.RemoveTerminal(name); !r) return r;
            for (const std::int64_t id : unregistered)
                if (TSiteResult r = store.RemoveTerminalById(id); !r) return r;
            return TSiteResult{};
        },
        [this, names](TSiteResult removed) {
            if (!removed) Fail(removed);
            for (const QString& name : names)
                keyring_->RemoveAsync(name, [](const vantor::TKeyringResult&) {});
            // Done after a failure as well, since terminals before the failing one may already be
            // gone.
            Refresh();
        });
}

void TSitePanel::FillForm() {
    const QList<TSiteTerminal> chosen = SelectedTerminals();
    if (chosen.size() != 1 || !chosen.front().registered) {
        // 0 stands for no terminal. Resetting it means that selecting the same terminal later
        // fills the form again.
        filledFor_ = 0;
        return;
    }
    const TSiteTerminal& t = chosen.front();
    // The same terminal selected again (the table read anew): what is typed stays.
    if (t.id == filledFor_) return;
    filledFor_ = t.id;
    edtName_->setText(t.name);
    edtAddress_->setText(t.address);
    edtLocation_->setText(t.location);
    edtTag_->setText(t.tag);
    // The stored password is not shown; an empty field tells Edit to leave it as it is.
    edtPass_->clear();
}

// Changes the store first and the passwords only after it has succeeded, as these are kept by name
// and must follow a rename.
void TSitePanel::Edit() {
    const QList<TSiteTerminal> chosen = SelectedTerminals();
    if (chosen.size() != 1 || !chosen.front().registered) {
        Status(QStringLiteral("请选中一个已登记的终端"));
        return;
    }
    const QString oldName = chosen.front().name;
    TSiteTerminal changed = chosen.front();
    // An empty name or address keeps the old one, as a terminal cannot do without them. Location
    // and tag are taken as they stand, so emptying the field clears the value.
    if (!edtName_->text().trimmed().isEmpty()) changed.name = edtName_->text().trimmed();
    if (!edtAddress_->text().trimmed().isEmpty()) changed.address = edtAddress_->text().trimmed();
    changed.location = edtLocation_->text().trimmed();
    changed.tag = edtTag_->text().trimmed();
    site_.Run<TSiteResult>(
        [oldName, changed](vantor::TSiteStore& store, const TSiteResult& opened) {
            return opened ? store.UpdateTerminal(oldName, changed) : opened;
        },
        [this, oldName, name = changed.name, password = edtPass_->text()](TSiteResult updated) {
            if (!updated) return Fail(updated);
            edtPass_->clear();
            Status(QStringLiteral("已修改 %1").arg(name));
            Refresh();
            // A password typed in this run follows the name too.
            if (const auto typed = typed_.find(oldName); typed != typed_.end()) {
                // Copied out first, because erasing the entry destroys the text. With an unchanged
                // name this puts back the same entry.
                const QString kept = typed->second;
                typed_.erase(typed);
                typed_[name] = kept;
            }
            // Comes after the move above, so that a new password replaces the old one under the
            // new name.
            if (!password.isEmpty()) typed_[name] = password;
            // Does nothing when the name stayed the same: the old entry is then the very one just
            // written.
            const auto removeOld = [this, oldName, name] {
                if (name != oldName) keyring_->RemoveAsync(oldName, [](const vantor::TKeyringResult&) {});
            };
            if (!password.isEmpty()) {
                // The old entry goes only once the new one is kept.
                keyring_->WriteAsync(
                    name, password, [this, name, removeOld](const vantor::TKeyringResult& w) {
                        if (!w) return Status(QStringLiteral("%1 的密码未保存：%2").arg(name, w.text));
                        removeOld();
                    });
            } else if (name != oldName) {
                // The kept password goes along with the name.
                keyring_->ReadAsync(oldName, [this, name, removeOld](const vantor::TKeyringResult& kept) {
                    // No entry under the old name is the usual case for passwords that were never
                    // kept, and passes silently. Only a refusal by the keyring is reported.
                    if (!kept) {
                        if (kept.fault == vantor::TKeyringResult::TFault::Refused)
                            Status(QStringLiteral("%1 的密码未随名称移动：%2").arg(name, kept.text));
                        return;
                    }
                    // For a rename from A to B the order is read A, write B, remove A. If the
                    // write fails, the password is still under A.
                    keyring_->WriteAsync(
                        name, kept.password, [this, name, removeOld](const vantor::TKeyringResult& w) {
                            if (!w)
                                return Status(QStringLiteral("%1 的密码未随名称移动：%2").arg(name, w.text));
                            removeOld();
                        });
                });
            }
        });
}

// Registers a terminal known so far only from its own contact. Name, location and tag come from
// the form; the address field is not used, as the row already has one.
void TSitePanel::Adopt() {
    const QList<TSiteTerminal> chosen = SelectedTerminals();
    const QString name = edtName_->text().trimmed();
    if (chosen.size() != 1 || chosen.front().registered) {
        Status(QStringLiteral("请选中一个未登记的终端"));
        return;
    }
    if (name.isEmpty()) {
        Status(QStringLiteral("请填写登记的名称"));
        return;
    }
    site_.Run<TSiteResult>(
        [id = chosen.front().id, name, location = edtLocation_->text().trimmed(),
         tag = edtTag_->text().trimmed()](vantor::TSiteStore& store, const TSiteResult& opened) {
            return opened ? store.Adopt(id, name, location, tag) : opened;
        },
        [this, name, password = edtPass_->text()](TSiteResult adopted) {
            if (!adopted) return Fail(adopted);
            edtName_->clear();
            edtPass_->clear();
            Status(QStringLiteral("已登记 %1").arg(name));
            Refresh();
            // Comes after Adopt has succeeded, since only then is there a registered name to keep
            // the password under.
            KeepPassword(name, password);
        });
}

void TSitePanel::Move() {
    const QList<TSiteTerminal> chosen = SelectedTerminals();
    if (chosen.size() != 1 || !chosen.front().registered || chosen.front().movedHost.isEmpty()) {
        Status(QStringLiteral("请选中一个“地址变化?”的终端"));
        return;
    }
    // A copy, so only the address changes and the remaining values go back to the store as they
    // were read.
    TSiteTerminal t = chosen.front();
    const QString from = t.address;
    // Only the host comes from the callback; the port stays the registered one, so a terminal
    // reached on port 9000 is still reached on 9000 after the move.
    t.address = vantor::SiteAddressJoin(t.movedHost, vantor::SiteAddressPort(from));
    // Its password will go to the new address from now on: a person says so, never a callback.
    if (!Dialogs().Ask(window(), QStringLiteral("把终端 %1 的地址从 %2 改为 %3 吗？以后它的密码发往新地址。")
                                     .arg(t.name, from, t.address)))
        return;
    site_.Run<TSiteResult>(
        [t](vantor::TSiteStore& store, const TSiteResult& opened) {
            // The name stays, so unlike Edit nothing has to be moved in the keyring.
            return opened ? store.UpdateTerminal(t.name, t) : opened;
        },
        [this, name = t.name, to = t.address](TSiteResult moved) {
            if (!moved) return Fail(moved);
            Status(QStringLiteral("%1 的地址已改为 %2").arg(name, to));
            Refresh();
        });
}

void TSitePanel::Import() {
    const QString path = Dialogs().OpenFile(window(), QStringLiteral("CSV|*.csv"));
    if (path.isEmpty()) return;
    // The file is read inside the store step, and only once the store is known to be open.
    site_.Run<vantor::TTerminalImport>(
        [path](vantor::TSiteStore& store, const TSiteResult& opened) {
            vantor::TTerminalImport import;
            if (!opened) {
                import.result = opened;
                return import;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                import.result = {vantor::TSiteFault::Other,
                                 QStringLiteral("无法打开 %1：%2").arg(path, file.errorString())};
                return import;
            }
            return store.ImportTerminalsCsv(file.readAll());
        },
        [this, path](vantor::TTerminalImport import) {
            if (!import.result) {
                // The errors of single rows go below the general one, a line each, so that the
                // person sees which rows to correct.
                QString text = import.result.text;
                if (!import.rowErrors.isEmpty()) text += u'\n' + import.rowErrors.join(u'\n');
                return Fail({import.result.fault, text});
            }
            Status(QStringLiteral("从 %1 导入了 %2 台终端").arg(path).arg(import.imported));
            Refresh();
        });
}

void TSitePanel::Export() {
    QString path = Dialogs().SaveFile(window(), QStringLiteral("CSV|*.csv"));
    if (path.isEmpty()) return;
    if (!path.contains(u'.')) path += QStringLiteral(".csv");
    using TExport = std::pair<TSiteResult, QByteArray>;
    // The table is turned into bytes first and the file opened only afterwards, so a store error
    // never touches an existing file.
    site_.Run<TExport>(
        [](vantor::TSiteStore& store, const TSiteResult& opened) {
            TExport out{opened, {}};
            if (opened) out.first = store.ExportTerminalsCsv(out.second);
            return out;
        },
        [this, path](TExport out) {
            if (!out.first) return Fail(out.first);
            QSaveFile file(path);
            // The conditions run from left to right: a short write counts as a failure, and then
            // commit is not reached, so an old file of that name stays as it was.
            if (!file.open(QIODevice::WriteOnly) || file.write(out.second) != out.second.size() ||
                !file.commit())
                return Fail({vantor::TSiteFault::Other,
                             QStringLiteral("无法写入 %1：%2").arg(path, file.errorString())});
            Status(QStringLiteral("已导出到 %1").arg(path));
        });
}

// Calls `done` with the password, or with nothing when the person gives none. The keyring comes
// first; without an entry the request joins the queue of questions. `batch` holds the names asked
// for together, to which one typed answer may be applied.
void TSitePanel::PasswordOf(const QString& name, std::function<void(std::optional<QString>)> done,
                            const QStringList& batch) {
    keyring_->ReadAsync(name,
                        [this, name, batch, done = std::move(done)](const vantor::TKeyringResult& r) mutable {
                            if (r) return done(r.password);
                            // A refusal by the keyring is mentioned, but the password is still
                            // asked for.
                            if (r.fault == vantor::TKeyringResult::TFault::Refused) Status(r.text);
                            questions_.push_back({name, batch, std::move(done)});
                            NextQuestion();
                        });
}

void TSitePanel::NextQuestion() {
    // One box at a time: the keyring's answers for several terminals come while a box is open.
    while (!asking_ && !questions_.empty()) {
        // Taken off the queue before its callback runs, since that callback may ask for another
        // password and come back here.
        TQuestion q = std::move(questions_.front());
        questions_.pop_front();
        // Looked up at the last moment, not when the question was queued. If five terminals wait
        // and the first answer is given for all, the other four are served from here without a
        // box.
        if (const auto known = typed_.find(q.name); known != typed_.end()) {
            q.done(known->second);
            continue;
        }
        // The dialog runs an event loop of its own, in which another keyring answer can call this
        // method. That call finds the flag and returns; its question waits in the queue for this
        // loop.
        asking_ = true;
        bool forAll = false;
        const std::optional<QString> password = Dialogs().AskPassword(
            window(), QStringLiteral("终端 %1 的密码").arg(q.name), q.batch.size() > 1 ? &forAll : nullptr);
        asking_ = false;
        if (password) {
            // Remembered for this run only; nothing here writes it to the keyring. The keyring is
            // still asked first, so an entry there goes before a typed one.
            typed_[q.name] = *password;
            if (forAll)
                for (const QString& other : q.batch) typed_[other] = *password;
        }
        // Without a password the callback is still called, with nothing, so whoever waits can go
        // on or say so. The next terminals are asked about as usual.
        q.done(password);
    }
}

void TSitePanel::OpenRow(const QModelIndex& index) {
    // A copy, because the password may arrive after the table has been read anew and the row has
    // changed.
    const TSiteTerminal t = model_->Terminal(filter_->mapToSource(index).row());
    const QString host = vantor::SiteAddressHost(t.address);
    // An unregistered terminal has no name to look up a password by, so it is opened with an empty
    // one and nobody is asked.
    if (!t.registered) {
        emit makeCurrent(host, QString());
        return;
    }
    if (vantor::SiteAddressPort(t.address) != 8090)
        Status(QStringLiteral("%1 的端口不是 8090：页面按 8090 连接").arg(t.name));
    PasswordOf(t.name, [this, host](std::optional<QString> password) {
        // With no password given the current terminal stays the one it was.
        if (password) emit makeCurrent(host, *password);
    });
}

void TSitePanel::OpenRoster() {
    QList<TSiteTerminal> chosen;
    // Unregistered rows in a mixed selection are left out without a word; the message appears only
    // when nothing is left.
    for (const TSiteTerminal& t : SelectedTerminals())
        if (t.registered) chosen << t;
    if (chosen.isEmpty()) {
        Status(QStringLiteral("请先选中要同步名单的已登记终端"));
        return;
    }
    QStringList batch;
    for (const TSiteTerminal& t : chosen) batch << t.name;
    // The window gets copies of the chosen terminals, so later changes in the table do not reach
    // it. Its passwords come through PasswordOf with the whole batch, so one typed answer can
    // serve all of them.
    auto* roster = new TRosterWindow(
        chosen, site_.Path(),
        [this, batch](const QString& name, std::function<void(std::optional<QString>)> done) {
            PasswordOf(name, std::move(done), batch);
        },
        console_, this);
    // Each click opens a new window, which deletes itself when closed, so no pointer is kept.
    roster->setAttribute(Qt::WA_DeleteOnClose);
    roster->show();
    roster->raise();
}

// Starts the chosen command on each selected terminal independently: a missing password or a
// failure on one does not hold up the others.
void TSitePanel::RunOnSelection() {
    if (cboCommand_->currentIndex() < 0) return;
    // The steps below hold this reference and use it later from a runner, so the command has to
    // stay in place in the catalog.
    const vantor::TLanCommand& command =
        vantor::LanCommand(cboCommand_->currentData().toString().toStdString());
    QList<TSiteTerminal> targets;
    // A terminal that still has a runner is passed over, so a new command cannot replace a runner
    // at work.
    for (const TSiteTerminal& t : SelectedTerminals())
        if (t.registered && !runners_.count(t.id)) targets << t;
    if (targets.isEmpty()) {
        Status(QStringLiteral("请选中已登记且空闲的终端"));
        return;
    }
    const QString caption = Caption(command);
    if (command.drastic &&
        !Dialogs().Ask(window(),
                       QStringLiteral("在 %1 台终端上执行“%2”吗？").arg(targets.size()).arg(caption)))
        return;
    // The batch names all targets, even those whose password will come from the keyring, since it
    // is not yet known which will need a question.
    QStringList batch;
    for (const TSiteTerminal& t : targets) batch << t.name;
    for (const TSiteTerminal& t : targets) {
        // Shown at once, since with several terminals the question for this one may have to wait
        // its turn.
        model_->SetRunning(t.id, caption + QStringLiteral("：等待密码"));
        PasswordOf(
            t.name,
            [this, t, &command, caption](std::optional<QString> password) {
                if (!password) {
                    model_->SetRunning(t.id, caption + QStringLiteral("：未执行（没有密码）"));
                    return;
                }
                // Each terminal has a client of its own, which the runner then owns, so hosts and
                // passwords do not mix.
                auto client = std::make_unique<TVantor>();
                const std::string host = vantor::SiteAddressHost(t.address).toStdString();
                client->Offline_initialize(host, password->toStdString());
                // Set after the initialization, which gets only the host, so that the terminal's
                // own port is used.
                client->OfflineUrl =
                    "http://" + vantor::HostPort(host, vantor::SiteAddressPort(t.address)) + "/";
                client->OnActivity = console_.ActivityHook();
                client->ReportStarts = true;
                client->ActivityCaption = caption;
                // Its presence in the map is what marks the terminal as busy, from here until the
                // outcome is in.
                auto& runner = runners_[t.id] = std::make_unique<TCommandRunner>(std::move(client));
                model_->SetRunning(t.id, caption + QStringLiteral("：进行中"));
                // The step gets the client, sends the command and returns a second function with
                // the work for the GUI. No widget or member is touched until that one runs.
                runner->Queue(
                    caption,
                    [this, id = t.id, name = t.name, &command, caption, host,
                     pass = password->toStdString()](TVantor& v) -> TCommandRunner::TGuiStep {
                        // A deque leaves its elements where they are when more are appended, so an
                        // argument that views a text in it stays valid; a vector might move them.
                        std::deque<std::string> texts;
                        std::vector<vantor::TArgView> args;
                        for (const vantor::TCommandParam& p : command.params)
                            if (const auto value = vantor::FollowingValue(p, host, pass, texts))
                                args.emplace_back(p.name, *value);
                        // Given its full size before pointers to the strings are taken, as growing
                        // it afterwards would leave them dangling.
                        std::vector<std::string> received(command.outs.size());
                        std::vector<std::string*> outs;
                        for (std::string& one : received) outs.push_back(&one);
                        const bool ok = v.RunLan(command, args, outs);
                        QString outcome = caption + u'：' + SiteOutcome(v, ok);
                        if (ok) outcome += DataText(received);
                        // Worked out while the client is at hand; the function returned below
                        // takes plain values and no reference to the client.
                        const bool refused = !ok && v.lastExchangeEnd == vantor::TExchangeEnd::Refused;
                        return [this, id, name, outcome, refused] {
                            // A password typed in this run that the terminal refuses is asked again.
                            if (refused && outcome.contains(QStringLiteral("密码"))) typed_.erase(name);
                            // Shown before it is stored, so the row tells the outcome even if the
                            // store fails.
                            model_->SetRunning(id, outcome);
                            // The runner goes once this step has returned.
                            QTimer::singleShot(0, this, [this, id] { runners_.erase(id); });
                            site_.Run<TSiteResult>(
                                [name, outcome](vantor::TSiteStore& store, const TSiteResult& opened) {
                                    return opened ? store.RecordOutcome(name, outcome,
                                                                        QDateTime::currentMSecsSinceEpoch())
                                                  : opened;
                                },
                                [this, id](TSiteResult recorded) {
                                    // If recording fails, the text set above stays on the row,
                                    // since the store has no such outcome to show in its place.
                                    if (!recorded) return Status(recorded.text);
                                    model_->Settle(id);  // the store has the outcome now
                                    Refresh();
                                });
                        };
                    });
            },
            batch);
    }
}
