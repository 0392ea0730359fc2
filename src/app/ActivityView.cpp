/*
 * Shows activity events as table rows, filters them and acts on the chosen ones. A wake from the
 * feed is handed to the GUI thread, starts a short timer, and Flush then takes the batch and
 * appends it to the model; a journal file is parsed by a serial executor and ends in the same
 * Append. The table shows the filter's rows, not the model's, so a row number from it goes through
 * mapToSource before it is used on the model.
 */
#include "app/ActivityView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ActivityCompare.h"
#include "app/ActivityFeed.h"
#include "app/DialogService.h"
#include "app/Replay.h"
#include "core/Text.h"

using vantor::TKeptActivity;

namespace {

// How long events gather before they reach the view: short enough to look immediate, long enough that
// a burst becomes a few batches.
constexpr int kFlushDelayMs = 50;

// Only the haystack is folded, so `lowerNeedle` must already be in lower case: a needle "Pass"
// would not even match "Pass", while "pass" matches both spellings.
bool ContainsIgnoringCase(const QByteArray& haystack, const QByteArray& lowerNeedle) {
    if (lowerNeedle.isEmpty()) return true;
    return std::search(haystack.cbegin(), haystack.cend(), lowerNeedle.cbegin(), lowerNeedle.cend(),
                       [](char a, char b) { return vantor::AsciiLower(a) == b; }) != haystack.cend();
}

}  // namespace

// ---- model ----

void TActivityModel::Append(std::vector<TKeptActivity> events, qint64 droppedBefore) {
    dropped_ += droppedBefore;
    // Completions first: of a row already shown, or of one earlier in this batch.
    std::vector<TKeptActivity> fresh;
    fresh.reserve(events.size());
    // Maps the id of an exchange still running to its position in `fresh`. If a batch holds the
    // start and the end of id 7, the end overwrites the start and only one row is added.
    std::unordered_map<quint64, size_t> freshInFlight;
    for (auto& kept : events) {
        const vantor::TActivity& a = kept.event;
        // An id of 0 cannot be paired with anything, so such an event always becomes a row of its
        // own.
        if (a.id != 0 && !a.inFlight) {
            if (const auto f = freshInFlight.find(a.id); f != freshInFlight.end()) {
                fresh[f->second] = std::move(kept);
                freshInFlight.erase(f);
                continue;
            }
            if (const auto shown = inFlight_.find(a.id); shown != inFlight_.end()) {
                // `inFlight_` stores row numbers counted from the first row ever added, not
                // current positions, so removing rows at the front needs no update of the map. A
                // row recorded as 120 is found at 70 once `removed_` is 50.
                const int row = static_cast<int>(shown->second - removed_);
                inFlight_.erase(shown);
                // The finished event takes the place of the running one, so the exchange stays
                // where it started and the row count does not change.
                rows_[static_cast<size_t>(row)] = std::move(kept);
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
                continue;
            }
        }
        if (a.inFlight && a.id != 0) freshInFlight[a.id] = fresh.size();
        fresh.push_back(std::move(kept));
    }
    // A batch that held only completions ends here; beginInsertRows must not be given an empty
    // range.
    if (fresh.empty()) return;
    const size_t max = kMaxRows;
    size_t skip = 0;  // of the fresh rows, those that would go at once
    if (fresh.size() > max) {
        // With a limit of 5 and 8 fresh rows, the first 3 are skipped and 5 are added; 5 rows
        // already shown would then all overflow and go.
        skip = fresh.size() - max;
        dropped_ += static_cast<qint64>(skip);
    }
    const size_t adding = fresh.size() - skip;
    // The sum is compared before subtracting because these are unsigned: a plain difference would
    // wrap to a huge number while there is still room.
    const size_t overflow = rows_.size() + adding > max ? rows_.size() + adding - max : 0;
    if (overflow > 0) {
        beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
        // Rows that leave take their map entries along; otherwise a late completion would compute
        // a negative position. Without an entry it is simply appended as a new row.
        for (size_t i = 0; i < overflow; ++i)
            if (rows_[i].event.inFlight) inFlight_.erase(rows_[i].event.id);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(overflow));
        removed_ += static_cast<qint64>(overflow);
        dropped_ += static_cast<qint64>(overflow);
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(adding) - 1);
    for (size_t i = skip; i < fresh.size(); ++i) {
        // Registered before the push, when rows_.size() is still the position this row is about to
        // get. Skipped rows are never registered.
        if (fresh[i].event.inFlight && fresh[i].event.id != 0)
            inFlight_[fresh[i].event.id] = removed_ + static_cast<qint64>(rows_.size());
        rows_.push_back(std::move(fresh[i]));
    }
    endInsertRows();
}

// A valid parent means a cell is being asked for its children; a flat table has none.
int TActivityModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TActivityModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Used both for display and by the filter, so a search in the columns matches exactly the text on
// screen. A negative duration gives an empty cell.
QString TActivityModel::ColumnText(const TKeptActivity& kept, int column) {
    const vantor::TActivity& a = kept.event;
    switch (column) {
        case Time:
            return vantor::ActivityClockText(a.startedMs);
        case Source:
            return a.source;
        case Target:
            return a.target;
        case Duration:
            return a.durationMs < 0 ? QString() : QStringLiteral("%1 ms").arg(a.durationMs);
        case Outcome:
            return a.outcome;
        default:
            return {};
    }
}

QVariant TActivityModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return ColumnText(Event(index.row()), index.column());
    if (role == Qt::TextAlignmentRole && index.column() == Duration)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ForegroundRole && Event(index.row()).event.inFlight)
        return QColor(Qt::darkGray);  // still running
    return {};
}

QVariant TActivityModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Time:
            return QStringLiteral("时间");
        case Source:
            return QStringLiteral("来源");
        case Target:
            return QStringLiteral("地址");
        case Duration:
            return QStringLiteral("耗时");
        case Outcome:
            return QStringLiteral("结果");
        default:
            return {};
    }
}

// ---- filter ----

void TActivityFilter::SetText(const QString& text) {
    // The text is kept in two forms: as typed for the column texts, which are compared ignoring
    // case, and as lower-case UTF-8 for the raw bytes of requests and replies.
    text_ = text;
    needle_ = text.toUtf8();
    for (char& c : needle_) c = vantor::AsciiLower(c);
    invalidateFilter();
}

void TActivityFilter::SetShowSecrets(bool show) {
    showSecrets_ = show;
    // Without a filter text every row is accepted whatever the setting, so there is nothing to run
    // again.
    if (!text_.isEmpty()) invalidateFilter();
}

bool TActivityFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (text_.isEmpty()) return true;
    // The cast is unchecked: this filter may only be put on top of a TActivityModel.
    const auto* model = static_cast<const TActivityModel*>(sourceModel());
    const TKeptActivity& kept = model->Event(sourceRow);
    for (int column = 0; column < TActivityModel::ColumnCount; ++column)
        if (TActivityModel::ColumnText(kept, column).contains(text_, Qt::CaseInsensitive)) return true;
    const QByteArray& request = kept.event.request;
    const QByteArray& reply = kept.event.reply;
    // The raw bytes first: only a row that matches there can match once masked.
    if (!ContainsIgnoringCase(request, needle_) && !ContainsIgnoringCase(reply, needle_)) return false;
    if (showSecrets_) return true;
    // While secrets are hidden, a text that occurs only inside a masked value does not match, so
    // filtering gives no hint of what the mask covers.
    const vantor::TMaskedExchange masked = vantor::MaskSecrets(request, reply);
    return ContainsIgnoringCase(masked.request, needle_) || ContainsIgnoringCase(masked.reply, needle_);
}

// ---- panel ----

TActivityPanel::TActivityPanel(std::shared_ptr<TActivityFeed> feed, QWidget* parent)
    : QWidget(parent),
      feed_(std::move(feed)),
      model_(new TActivityModel(this)),
      filter_(new TActivityFilter(this)),
      flushTimer_(new QTimer(this)),
      edtFilter_(new QLineEdit(this)),
      chkPretty_(new QCheckBox(QStringLiteral("格式化JSON"), this)),
      chkSecrets_(new QCheckBox(QStringLiteral("显示密码"), this)),
      btnExport_(new QPushButton(QStringLiteral("导出…"), this)),
      btnOpen_(new QPushButton(QStringLiteral("打开记录…"), this)),
      btnReplay_(new QPushButton(QStringLiteral("重发"), this)),
      btnCurl_(new QPushButton(QStringLiteral("复制为 curl"), this)),
      btnCompare_(new QPushButton(QStringLiteral("比较"), this)),
      lblDropped_(new QLabel(this)),
      table_(new QTableView(this)),
      mmoRequest_(new QPlainTextEdit(this)),
      mmoReply_(new QPlainTextEdit(this)) {
    edtFilter_->setObjectName(QStringLiteral("edtActivityFilter"));
    chkPretty_->setObjectName(QStringLiteral("chkActivityPretty"));
    chkSecrets_->setObjectName(QStringLiteral("chkActivitySecrets"));
    btnExport_->setObjectName(QStringLiteral("btnActivityExport"));
    btnOpen_->setObjectName(QStringLiteral("btnActivityOpen"));
    btnReplay_->setObjectName(QStringLiteral("btnActivityReplay"));
    btnCurl_->setObjectName(QStringLiteral("btnActivityCurl"));
    btnCompare_->setObjectName(QStringLiteral("btnActivityCompare"));
    btnCompare_->setToolTip(QStringLiteral("选中两行，并排比较它们的请求和回复"));
    // Nothing is selected yet; the selectionChanged handler below enables the button only while
    // exactly two rows are selected.
    btnCompare_->setEnabled(false);
    // The replayer gets a hook into the same feed, so what it posts arrives in this table like any
    // other event.
    replayer_ = std::make_unique<TReplayer>(TActivityFeed::Hook(feed_));
    lblDropped_->setObjectName(QStringLiteral("lblActivityDropped"));
    table_->setObjectName(QStringLiteral("tblActivity"));
    mmoRequest_->setObjectName(QStringLiteral("mmoActivityRequest"));
    mmoReply_->setObjectName(QStringLiteral("mmoActivityReply"));

    edtFilter_->setPlaceholderText(QStringLiteral("筛选"));
    edtFilter_->setClearButtonEnabled(true);
    lblDropped_->setVisible(false);

    filter_->setSourceModel(model_);
    // setModel gives the table a new selection model, so the connections to selectionModel() below
    // have to come after it.
    table_->setModel(filter_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);  // two rows to compare
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setCornerButtonEnabled(false);
    table_->verticalHeader()->hide();
    // Fixed row heights and column widths: thousands of rows never get measured.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths are multiples of a digit's width, so they follow the font: at 8 pixels a digit the
    // time column gets 104.
    const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    table_->setColumnWidth(TActivityModel::Time, digit * 13);
    table_->setColumnWidth(TActivityModel::Source, digit * 12);
    table_->setColumnWidth(TActivityModel::Target, digit * 17);
    table_->setColumnWidth(TActivityModel::Duration, digit * 7);

    for (QPlainTextEdit* box : {mmoRequest_, mmoReply_}) {
        box->setReadOnly(true);
        // The boxes are refilled on each change of row, and an undo history would only hold on to
        // the old texts.
        box->setUndoRedoEnabled(false);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);  // a long line of a body stays in sight
    }
    mmoRequest_->setPlaceholderText(QStringLiteral("请求"));
    mmoReply_->setPlaceholderText(QStringLiteral("回复"));

    auto* tools = new QHBoxLayout;
    tools->addWidget(edtFilter_, 1);
    tools->addWidget(chkPretty_);
    tools->addWidget(chkSecrets_);
    tools->addWidget(btnReplay_);
    tools->addWidget(btnCurl_);
    tools->addWidget(btnCompare_);
    tools->addWidget(btnExport_);
    tools->addWidget(btnOpen_);
    tools->addWidget(lblDropped_);
    auto* details = new QSplitter(Qt::Horizontal, this);
    details->addWidget(mmoRequest_);
    details->addWidget(mmoReply_);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(table_);
    split->addWidget(details);
    split->setStretchFactor(0, 3);  // the rows get the larger part
    split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(tools);
    layout->addWidget(split, 1);

    flushTimer_->setSingleShot(true);
    // One shot per batch: the timer stays idle until ScheduleFlush starts it again.
    flushTimer_->setInterval(kFlushDelayMs);
    connect(flushTimer_, &QTimer::timeout, this, &TActivityPanel::Flush);
    connect(edtFilter_, &QLineEdit::textChanged, this,
            [this](const QString& text) { filter_->SetText(text); });
    connect(chkSecrets_, &QCheckBox::toggled, this, [this](bool show) {
        filter_->SetShowSecrets(show);
        ShowDetail();
    });
    connect(chkPretty_, &QCheckBox::toggled, this, &TActivityPanel::ShowDetail);
    // The detail boxes follow the current row, while the compare button follows the selection;
    // with several rows selected the two are not the same thing.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TActivityPanel::ShowDetail);
    connect(btnExport_, &QPushButton::clicked, this, &TActivityPanel::Export);
    connect(btnReplay_, &QPushButton::clicked, this, &TActivityPanel::Replay);
    connect(btnCurl_, &QPushButton::clicked, this, &TActivityPanel::CopyAsCurl);
    connect(btnCompare_, &QPushButton::clicked, this, &TActivityPanel::Compare);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { btnCompare_->setEnabled(table_->selectionModel()->selectedRows().size() == 2); });
    // A row in flight that completes while selected shows what came back.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                const QModelIndex current = table_->currentIndex();
                if (!current.isValid()) return;
                // The signal counts in model rows and the table in filtered rows, so the current
                // row is mapped before the comparison.
                const int row = filter_->mapToSource(current).row();
                if (row >= from.row() && row <= to.row()) ShowDetail();
            });
    connect(btnOpen_, &QPushButton::clicked, this, &TActivityPanel::OpenJournalFile);
    // The feed wakes us from the thread that posted; the wake comes back through the one hand-off.
    feed_->SetWake([gui = gui_.get(), this] { gui->Post([this] { ScheduleFlush(); }); });
}

TActivityPanel::~TActivityPanel() {
    // The wake goes first: clearing it waits for one already running, and after that no posting
    // thread can reach `gui_` or this panel through it. Only then is the hand-off abandoned, and
    // the loader told to stop.
    feed_->SetWake({});
    gui_->Abandon();
    if (loader_) loader_->Abandon();
}

void TActivityPanel::ScheduleFlush() {
    // A running timer is not restarted, or a steady stream of events would put the flush off again
    // and again. The delay counts from the first event of a batch.
    if (!flushTimer_->isActive()) flushTimer_->start();
}

void TActivityPanel::Flush() {
    // After a timeout the timer is idle anyway; this matters when Flush is called directly while a
    // shot is still pending.
    flushTimer_->stop();
    TActivityFeed::TBatch batch = feed_->Take();
    if (!batch.journalError.isEmpty()) Dialogs().ShowError(window(), batch.journalError);
    // A batch with a dropped count but no events still goes on, so that the count reaches the
    // label.
    if (batch.events.empty() && batch.dropped == 0) return;
    QScrollBar* bar = table_->verticalScrollBar();
    // Has to be read before Append, which moves the maximum. The table follows new rows only if it
    // was already at the end; a user who has scrolled up keeps their place.
    const bool atEnd = bar->value() == bar->maximum();
    model_->Append(std::move(batch.events), batch.dropped);
    if (atEnd) table_->scrollToBottom();
    UpdateDropped();
    emit rowCountChanged(model_->rowCount());
}

void TActivityPanel::UpdateDropped() {
    const qint64 dropped = model_->Dropped();
    lblDropped_->setVisible(dropped > 0);
    lblDropped_->setText(QStringLiteral("已丢弃较早的 %1 条").arg(dropped));
}

// Runs again when the current row, either checkbox or the current row's content changes. It
// rebuilds both texts from the kept bytes, so switching an option back loses nothing.
void TActivityPanel::ShowDetail() {
    const TKeptActivity* kept = Selected();
    if (!kept) {
        mmoRequest_->clear();
        mmoReply_->clear();
        return;
    }
    const vantor::TShownExchange shown =
        vantor::ShownExchange(*kept, chkSecrets_->isChecked(), chkPretty_->isChecked());
    mmoRequest_->setPlainText(shown.request);
    mmoReply_->setPlainText(shown.reply);
}

// Goes by the current row, so of several selected rows it gives the one last moved to; null when
// there is none.
const TKeptActivity* TActivityPanel::Selected() const {
    const QModelIndex current = table_->currentIndex();
    return current.isValid() ? &model_->Event(filter_->mapToSource(current).row()) : nullptr;
}

void TActivityPanel::OpenJournalFile() {
    const QString path = Dialogs().OpenFile(window(), QStringLiteral("JSON 行|*.jsonl;*.json;*.log"));
    if (!path.isEmpty()) LoadJournal(path);
}

bool TActivityPanel::Loading() const {
    return loading_;
}

// Adds the file's rows below those already shown instead of replacing them. The file is read and
// parsed in the executor's job, and the model is touched only by the final call posted to the GUI.
// A second load abandons the first.
void TActivityPanel::LoadJournal(const QString& path) {
    if (loader_) loader_->Abandon();
    loader_ = std::make_unique<vantor::TSerialExecutor>();  // the one before ends with its check below
    loading_ = true;
    loader_->Post([path, gui = gui_.get(), loader = loader_.get(), this] {
        // A line longer than any the console writes (1 MiB each way, Base64) is no journal's.
        constexpr qint64 kMaxLine = 16 << 20;
        // Holds at most kMaxRows: beyond that the oldest goes for each new one, so a huge file
        // leaves its last rows and costs bounded memory.
        std::deque<TKeptActivity> rows;
        qint64 dropped = 0, lineNumber = 0;
        QString problem;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            problem = QStringLiteral("无法打开 %1：%2").arg(path, file.errorString());
        while (problem.isEmpty() && !file.atEnd()) {
            // Checked once per line, so an abandoned load stops soon and posts no result.
            if (loader->Abandoned()) return;
            QByteArray line = file.readLine(kMaxLine);
            ++lineNumber;
            // readLine stops at kMaxLine, so an overlong line comes back without its newline and
            // before the end of the file; it is then reported as a problem. A last line without a
            // newline still counts as whole.
            const bool whole = line.endsWith('\n') || file.atEnd();
            while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
            // Blank lines are skipped but have been counted, so the number in the message matches
            // an editor's.
            if (whole && line.trimmed().isEmpty()) continue;
            std::optional<TKeptActivity> kept;
            if (whole) kept = vantor::ActivityFromJsonLine(line);
            if (!kept) {
                problem = QStringLiteral("%1 第 %2 行不是通信记录，只载入了它之前的 %3 条")
                              .arg(path)
                              .arg(lineNumber)
                              .arg(static_cast<qint64>(rows.size()) + dropped);
                break;
            }
            rows.push_back(std::move(*kept));
            if (rows.size() > static_cast<size_t>(TActivityModel::kMaxRows)) {
                rows.pop_front();
                ++dropped;
            }
        }
        // Append takes a vector, so the rows are moved over from the deque; the lambda is mutable
        // so that it can move them on again. Rows read before a problem are shown all the same,
        // and the error follows them.
        gui->Post([this,
                   rows = std::vector<TKeptActivity>(std::make_move_iterator(rows.begin()),
                                                     std::make_move_iterator(rows.end())),
                   dropped, problem]() mutable {
            loading_ = false;
            model_->Append(std::move(rows), dropped);
            UpdateDropped();
            emit rowCountChanged(model_->rowCount());
            if (!problem.isEmpty()) Dialogs().ShowError(window(), problem);
        });
    });
}

// Sends the current row's request again after a chain of checks, each of which can end it: rows
// from a journal file and requests that Replayable turns down are refused with a message, and some
// commands need an answer from the user first.
void TActivityPanel::Replay() {
    const TKeptActivity* kept = Selected();
    if (!kept) return;
    if (kept->fromJournal) {
        Dialogs().ShowMessage(window(), QStringLiteral("记录文件中的行只能查看，不能重发"));
        return;
    }
    std::optional<TReplayable> request = Replayable(kept->event, kept->requestBytes);
    if (!request) {
        Dialogs().ShowMessage(window(), QStringLiteral("只能重发完整保留的HTTP请求"));
        return;
    }
    // A command that carries the time gets the question about the clock in place of the general
    // confirmation, so the user is asked once at most.
    if (request->command && FollowsClock(*request->command)) {
        const std::optional<QByteArray> bytes = ClockedRequest(*kept, *request->command);
        if (!bytes) return;
        vantor::TActivity event = kept->event;
        event.request = *bytes;
        // The size passed is that of the new bytes, because kept->requestBytes describes the
        // request as first sent.
        request = Replayable(event, bytes->size());
    } else if (request->command && AsksBeforeReplay(*request->command) &&
               !Dialogs().Ask(
                   window(),
                   QStringLiteral("“%1”会改变终端的状态，确定再发送一次吗？").arg(kept->event.source))) {
        return;
    }
    replayer_->Replay(std::move(*request), kept->event.source);
}

// Returns the bytes to use, or nullopt when the user cancels, on which both callers stop without
// doing anything. Choice 0 puts in the current time, 1 keeps the request as it was.
std::optional<QByteArray> TActivityPanel::ClockedRequest(const vantor::TKeptActivity& kept,
                                                         const vantor::TLanCommand& command) {
    const int choice =
        Dialogs().Choose(window(),
                         QStringLiteral("“%1”带着第一次发送时（%2）的时间，原样再发会把终端的时钟调回去。")
                             .arg(kept.event.source, QDateTime::fromMSecsSinceEpoch(kept.event.startedMs)
                                                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                         {QStringLiteral("改为现在的时间"), QStringLiteral("按原样")});
    if (choice < 0) return std::nullopt;
    return choice == 0 ? WithClockNow(kept.event.request, command) : kept.event.request;
}

void TActivityPanel::CopyAsCurl() {
    const TKeptActivity* kept = Selected();
    if (!kept) return;
    // requestBytes differs from the size of the kept bytes when the request was not kept whole.
    // The command then stays empty and is refused below together with events that are not
    // exchanges.
    QString command =
        kept->requestBytes == kept->event.request.size()
            ? vantor::CurlCommand(kept->event.request, kept->event.target, chkSecrets_->isChecked())
            : QString();
    if (command.isEmpty() || kept->event.kind != vantor::TActivityKind::Exchange) {
        Dialogs().ShowMessage(window(), QStringLiteral("只能复制完整保留的HTTP请求"));
        return;
    }
    // Unlike Replay, this also accepts rows from a journal file, since it only copies text and
    // sends nothing. For a command with a time in it the curl line is built again from the bytes
    // the user chose.
    if (const std::optional<TReplayable> request = Replayable(kept->event, kept->requestBytes);
        request && request->command && FollowsClock(*request->command)) {
        const std::optional<QByteArray> bytes = ClockedRequest(*kept, *request->command);
        if (!bytes) return;
        command = vantor::CurlCommand(*bytes, kept->event.target, chkSecrets_->isChecked());
    }
    QGuiApplication::clipboard()->setText(command);
}

void TActivityPanel::Compare() {
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.size() != 2) return;
    // Indexes compare by row first, while selectedRows gives no useful order. Sorting also makes
    // the result independent of which row was clicked first.
    std::sort(rows.begin(), rows.end());  // the earlier row on the left
    const TKeptActivity& left = model_->Event(filter_->mapToSource(rows[0]).row());
    const TKeptActivity& right = model_->Event(filter_->mapToSource(rows[1]).row());
    auto* dialog = new TActivityCompare(left, right, chkSecrets_->isChecked(), chkPretty_->isChecked(), this);
    // As a window of its own it can stay open beside the console, several at a time; the panel is
    // still its parent and deletes it if it goes first.
    dialog->setWindowFlag(Qt::Window);
    dialog->show();
}

// Writes the rows that pass the current filter, in table order, one JSON object per line. An
// existing file is overwritten.
void TActivityPanel::Export() {
    QString path = Dialogs().SaveFile(window(), QStringLiteral("JSON 行|*.jsonl"));
    if (path.isEmpty()) return;
    // Only a name without a suffix gets one: "log" becomes "log.jsonl", "log.txt" stays.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".jsonl");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Dialogs().ShowError(window(), QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
        return;
    }
    for (int row = 0; row < filter_->rowCount(); ++row) {
        const TKeptActivity& kept = model_->Event(filter_->mapToSource(filter_->index(row, 0)).row());
        // The original sizes go along with the event, since the kept bytes alone do not tell
        // whether something was cut off.
        const QByteArray line =
            vantor::ActivityJsonLine(kept.event, kept.requestBytes, kept.replyBytes) + '\n';
        // A short write counts as a failure and ends the export; lines written before it are not
        // removed from the file.
        if (file.write(line) != line.size()) {
            Dialogs().ShowError(window(), QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
            return;
        }
    }
}
