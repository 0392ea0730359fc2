/*
 * Reads stored events page by page into a table, counts recognitions for a bar chart, fetches a
 * selected recognition's picture, writes the search as CSV and deletes old events. A search
 * freezes the boxes into query_, which paging, chart and export then reuse, so editing a box has
 * no effect on them until the next search. Store work is handed over as a pair of functions: the
 * first gets the store and returns its data by value, the second puts that data into the widgets.
 * Answers may come after the window is gone or after a newer search, so the second function checks
 * a QPointer and, for pages and charts, generation_. Picture downloads are matched by pictureOf_
 * in the same way.
 */
#include "app/site/EventCentre.h"

#include <QCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QToolTip>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QValueAxis>
#include <QVBoxLayout>

#include <utility>

#include "app/CommandRunner.h"
#include "app/DialogService.h"
#include "app/site/SiteService.h"
#include "client/RecordListing.h"
#include "client/Vantor.h"
#include "core/Csv.h"

using vantor::TEventQuery;
using vantor::TSiteEvent;
using vantor::TSiteResult;

namespace {

// Times are 64-bit epoch milliseconds. The constants are 64-bit too, so that a product such as 30
// * kDayMs = 2592000000, too large for a 32-bit int, does not overflow.
constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// An export reads the store this many events at a time.
constexpr int kExportPage = 1000;
// Up to this many hours the chart shows every hour, the empty ones too; beyond, only those with any.
constexpr std::int64_t kChartAllHours = 31 * 24;
// Up to this span the chart has a bar an hour, beyond it a bar a day.
constexpr std::int64_t kChartHourlyMs = 3LL * 24 * 3600 * 1000;

// Hours between two labels of the chart, so that it shows at most eight.
qsizetype HourLabelStep(qsizetype hours) {
    // The division rounds up, as a label stands at entry 0 and at each further step. 24 entries
    // need 24 labels at step 1, 12 at step 2 and 8 at step 3, so 3 is returned. The count is of
    // bars, so with a bar a day the step is in days.
    for (const qsizetype step : {1, 2, 3, 6, 12, 24, 48, 72, 96, 168})
        if ((hours + step - 1) / step <= 8) return step;
    // Reached above 1344 entries (8 * 168); the step grows no further.
    return 168;
}

// A round step (1, 2, 5, 10, 20, 50, …) that divides 0 to `most` into at most five.
std::int64_t CountStep(std::int64_t most) {
    // Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first whose fivefold reaches `most`. For
    // 37, 5 * 5 = 25 is too little and 5 * 10 = 50 is enough, so the step is 10. Zero gives 1, so
    // the result can be divided by.
    for (std::int64_t scale = 1;; scale *= 10)
        for (const std::int64_t unit : {1, 2, 5})
            if (unit * scale * 5 >= most) return unit * scale;
}
// The parameter of a recognition that says where its record picture lies on the terminal's FTP service.
const QString kPictureParam = QStringLiteral("path");

qint64 NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The time is in the computer's local zone, for the table and the CSV alike.
QString TimeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// compare() gives 0 on a match, so a name is shown only if it differs from both, whatever its
// letter case.
bool Shown(const QString& name) {
    return name.compare(QStringLiteral("deviceKey"), Qt::CaseInsensitive) != 0 &&
           name.compare(QStringLiteral("personId"), Qt::CaseInsensitive) != 0;
}

// The parameters but those that have a column of their own.
QString ParamsSummary(const TSiteEvent& e) {
    // The parameters keep the order in which the event holds them.
    QStringList parts;
    for (const auto& [name, value] : e.params)
        if (Shown(name)) parts << name + u'=' + value;
    return parts.join(QStringLiteral("; "));
}

// Unlike ParamsSummary, this leaves nothing out: the detail box lists deviceKey and personId too.
QString ParamsText(const TSiteEvent& e) {
    QStringList lines;
    for (const auto& [name, value] : e.params) lines << name + QStringLiteral(" = ") + value;
    return lines.join(u'\n');
}

// The name must match in letter case as well, and the first match wins. A missing parameter and an
// empty one both come back empty, which ShowSelected treats alike.
QString ParamOf(const TSiteEvent& e, const QString& name) {
    for (const auto& [n, value] : e.params)
        if (n == name) return value;
    return {};
}

}  // namespace

// Serves the table and the CSV, so a new kind given a caption here changes both. The paths must
// equal those the kind box carries as item data.
QString EventKindText(const QString& kind) {
    if (kind == QStringLiteral("/attendance")) return QStringLiteral("识别");
    if (kind == QStringLiteral("/heartbeat")) return QStringLiteral("心跳");
    if (kind == QStringLiteral("/imgreg")) return QStringLiteral("注册");
    return kind;
}

// ---- model ----

void TEventModel::Clear() {
    // A reset drops the view's current row without a currentRowChanged signal, so ShowSelected
    // does not run; Search empties the detail boxes itself.
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TEventModel::Append(const QList<TSiteEvent>& events) {
    // An empty page must not reach beginInsertRows, whose last row would then lie before its
    // first.
    if (events.isEmpty()) return;
    // The last row is inclusive: with 200 rows held and 50 arriving, rows 200 to 249 are
    // announced. The announcement has to come before rows_ grows.
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(events.size()) - 1);
    rows_ += events;
    endInsertRows();
}

void TEventModel::SetNames(QHash<QString, QString> names) {
    // Rows keep the device key and the name is looked up when a cell is drawn, so rows already
    // loaded take new names without a new search.
    names_ = std::move(names);
    // With no rows the lower corner would be row -1, which is no valid index.
    if (!rows_.isEmpty()) emit dataChanged(index(0, Terminal), index(rowCount() - 1, Terminal));
}

int TEventModel::rowCount(const QModelIndex& parent) const {
    // A table has no children under its cells, so a valid parent has no rows; the same holds for
    // the columns.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TEventModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TEventModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    const TSiteEvent& e = rows_[index.row()];
    switch (index.column()) {
        case Time:
            return TimeText(e.receivedMs);
        case Terminal:
            // A key without a name is shown as it is.
            return names_.value(e.deviceKey, e.deviceKey);
        case Address:
            return e.address;
        case Kind:
            return EventKindText(e.kind);
        // Only the shown text is replaced: the CSV gets personId as stored.
        case Person:
            // A recognition of nobody on the terminal's list.
            return e.personId.compare(QStringLiteral("stranger"), Qt::CaseInsensitive) == 0
                       ? QStringLiteral("陌生人")
                       : e.personId;
        case Params:
            return ParamsSummary(e);
        default:
            return {};
    }
}

QVariant TEventModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The order must follow TColumn, since the column number is the index. A column added there
    // without a heading here would leave a null pointer at the end.
    static const char* const kHeads[ColumnCount] = {"时间", "终端", "地址", "类型", "人员", "参数"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeads[section]) : QVariant();
}

// ---- the event centre ----

TEventCentre::TEventCentre(TSiteService& site, QWidget* parent)
    : QWidget(parent),
      site_(site),
      model_(new TEventModel(this)),
      cboTerminal_(new QComboBox(this)),
      edtPerson_(new QLineEdit(this)),
      cboKind_(new QComboBox(this)),
      dtpFrom_(new QDateTimeEdit(this)),
      dtpTo_(new QDateTimeEdit(this)),
      btnSearch_(new QPushButton(QStringLiteral("查询"), this)),
      btnMore_(new QPushButton(QStringLiteral("更多"), this)),
      btnExport_(new QPushButton(QStringLiteral("导出CSV…"), this)),
      table_(new QTableView(this)),
      txtParams_(new QPlainTextEdit(this)),
      imgPicture_(new QLabel(this)),
      chart_(new QChartView(this)),
      spnRetention_(new QSpinBox(this)),
      btnPurge_(new QPushButton(QStringLiteral("立即清理"), this)),
      lblStatus_(new QLabel(this)),
      ftp_(std::make_unique<TCommandRunner>(std::make_unique<TVantor>())) {
    // Object names are how findChild and style sheets reach a widget, so changing one breaks
    // whatever looks it up.
    const std::pair<QWidget*, const char*> names[] = {{cboTerminal_, "cboEventTerminal"},
                                                      {edtPerson_, "edtEventPerson"},
                                                      {cboKind_, "cboEventKind"},
                                                      {dtpFrom_, "dtpEventFrom"},
                                                      {dtpTo_, "dtpEventTo"},
                                                      {btnSearch_, "btnEventSearch"},
                                                      {btnMore_, "btnEventMore"},
                                                      {btnExport_, "btnEventExport"},
                                                      {table_, "tblEvents"},
                                                      {txtParams_, "txtEventParams"},
                                                      {imgPicture_, "imgEventPicture"},
                                                      {chart_, "chtEventHours"},
                                                      {spnRetention_, "spnRetentionDays"},
                                                      {btnPurge_, "btnEventPurge"},
                                                      {lblStatus_, "lblEventStatus"}};
    for (const auto& [widget, name] : names) widget->setObjectName(QString::fromLatin1(name));

    // This entry stays at index 0 and has no item data: QueryOfBoxes reads index 0 as no terminal
    // filter, and RefreshTerminals removes only the entries after it.
    cboTerminal_->addItem(QStringLiteral("全部"));
    cboTerminal_->setMinimumContentsLength(12);
    edtPerson_->setPlaceholderText(QStringLiteral("人员编号"));
    edtPerson_->setClearButtonEnabled(true);
    // The caption is for the eye; the path beside it becomes the item's data, which QueryOfBoxes
    // copies into the query's kind.
    const std::pair<const char*, const char*> kinds[] = {
        {"全部", ""}, {"识别", "/attendance"}, {"心跳", "/heartbeat"}, {"注册", "/imgreg"}};
    for (const auto& [caption, path] : kinds)
        cboKind_->addItem(QString::fromUtf8(caption), QString::fromLatin1(path));
    cboKind_->setCurrentIndex(1);  // recognitions: heartbeats would flood "全部"
    for (QDateTimeEdit* edit : {dtpFrom_, dtpTo_}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
        // dateTimeChanged also fires when the code sets a box, so settingRange_ tells such a
        // change from the user's. Once rangeTouched_ is set nothing here resets it, and the range
        // stays as the user left it.
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (!settingRange_) rangeTouched_ = true;
        });
    }
    // The flag has to enclose both setDateTime calls; otherwise filling in the default range would
    // count as the user's choice and the range would stop following the clock.
    settingRange_ = true;
    dtpTo_->setDateTime(QDateTime::fromMSecsSinceEpoch(NowMs()));
    dtpFrom_->setDateTime(dtpTo_->dateTime().addMSecs(-kDayMs));
    settingRange_ = false;
    // There is no cursor before the first page; Fetch enables the button when a page brings one.
    btnMore_->setEnabled(false);

    // The model is set before currentRowChanged is connected below, because setModel gives the
    // view a new selection model and a connection to the earlier one would be lost.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // The time on one line.
    table_->horizontalHeader()->resizeSection(
        TEventModel::Time,
        table_->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-18 88:88:88")) + 16);
    txtParams_->setReadOnly(true);
    txtParams_->setPlaceholderText(QStringLiteral("选中一行查看参数"));
    imgPicture_->setAlignment(Qt::AlignCenter);
    imgPicture_->setMinimumSize(160, 120);
    // With the size hint ignored, a large pixmap does not push the splitter apart; the picture is
    // scaled to the label instead of the label growing to the picture.
    imgPicture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Tall enough at 1366x768 for the count labels not to be cut to "…".
    chart_->setMinimumHeight(240);
    chart_->chart()->setTitle(QStringLiteral("每小时识别次数"));
    chart_->chart()->legend()->hide();
    // The special text stands in for the minimum, 0, so 0 must stay the lowest value; Purge
    // deletes nothing at 0.
    spnRetention_->setRange(0, 3650);
    spnRetention_->setSuffix(QStringLiteral(" 天"));
    spnRetention_->setSpecialValueText(QStringLiteral("永久"));
    // Set before valueChanged is connected, so loading the stored number does not write it back.
    spnRetention_->setValue(TSiteService::RetentionDays());
    spnRetention_->setToolTip(QStringLiteral("监听下次启动时按此删除旧事件；“立即清理”现在就删除"));

    auto* search = new QHBoxLayout;
    const std::pair<const char*, QWidget*> labelled[] = {
        {"终端", cboTerminal_}, {"人员", edtPerson_}, {"类型", cboKind_}, {"从", dtpFrom_}, {"到", dtpTo_}};
    for (const auto& [caption, widget] : labelled) {
        search->addWidget(new QLabel(QString::fromUtf8(caption), this));
        search->addWidget(widget);
    }
    search->addWidget(btnSearch_);
    search->addStretch(1);

    // Three nested splitters: parameters over picture, those to the right of the table, and all of
    // that above the chart. Each part can be resized by dragging.
    auto* detail = new QSplitter(Qt::Vertical, this);
    detail->addWidget(txtParams_);
    detail->addWidget(imgPicture_);
    auto* middle = new QSplitter(Qt::Horizontal, this);
    middle->addWidget(table_);
    middle->addWidget(detail);
    middle->setStretchFactor(0, 3);
    middle->setStretchFactor(1, 1);
    auto* upright = new QSplitter(Qt::Vertical, this);
    upright->addWidget(middle);
    upright->addWidget(chart_);
    upright->setStretchFactor(0, 2);
    upright->setStretchFactor(1, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btnMore_);
    bottom->addWidget(btnExport_);
    bottom->addStretch(1);
    bottom->addWidget(new QLabel(QStringLiteral("保留天数"), this));
    bottom->addWidget(spnRetention_);
    bottom->addWidget(btnPurge_);

    // Constructed with the window, this layout becomes the window's own and takes over the two
    // rows added to it. The stretch of 1 gives spare height to the splitters.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(search);
    layout->addWidget(upright, 1);
    layout->addLayout(bottom);
    layout->addWidget(lblStatus_);

    connect(btnSearch_, &QPushButton::clicked, this, &TEventCentre::Search);
    connect(edtPerson_, &QLineEdit::returnPressed, this, &TEventCentre::Search);
    connect(btnMore_, &QPushButton::clicked, this, &TEventCentre::More);
    connect(btnExport_, &QPushButton::clicked, this, &TEventCentre::Export);
    connect(btnPurge_, &QPushButton::clicked, this, &TEventCentre::Purge);
    connect(spnRetention_, &QSpinBox::valueChanged, this,
            [](int days) { TSiteService::SetRetentionDays(days); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TEventCentre::ShowSelected);
    // A terminal that reports itself for the first time joins the list.
    connect(&site_, &TSiteService::stored, this, &TEventCentre::RefreshTerminals);
    // Only the terminal list is read at the start. The table and chart stay empty until the user
    // searches.
    RefreshTerminals();
}

// Defined here because the header only forward-declares TCommandRunner, and destroying the
// unique_ptr needs the complete type.
TEventCentre::~TEventCentre() = default;

void TEventCentre::Status(const QString& text) {
    lblStatus_->setText(text);
}

void TEventCentre::RefreshTerminals() {
    using TRead = std::pair<TSiteResult, QList<vantor::TSiteTerminal>>;
    // The read goes into a local pair that is handed on by value, so the worker touches no widget.
    // If the store did not open, the opening's result travels on in place of the read's, and one
    // check covers both failures.
    site_.Run<TRead>(
        [](vantor::TSiteStore& store, const TSiteResult& opened) {
            TRead read{opened, {}};
            if (opened) read.first = store.Terminals(read.second);
            return read;
        },
        [self = QPointer(this)](TRead read) {
            if (!self) return;
            // On failure the old list and names stay as they were.
            if (!read.first) return self->Status(read.first.text);
            // The choice is remembered by caption, since positions can shift when a terminal
            // joins.
            const QString chosen = self->cboTerminal_->currentText();
            QHash<QString, QString> names;
            // Emptying and refilling the box changes its current index several times; the blocker
            // keeps those steps from being signalled.
            const QSignalBlocker quiet(self->cboTerminal_);
            while (self->cboTerminal_->count() > 1) self->cboTerminal_->removeItem(1);
            for (const vantor::TSiteTerminal& t : read.second) {
                // An unregistered terminal is listed under its device key. One with neither
                // caption is skipped, as the user could not tell what to choose.
                const QString caption = t.registered ? t.name : t.deviceKey;
                if (caption.isEmpty()) continue;
                // Only registered terminals with a key enter the name table; for the others the
                // model falls back on the key.
                if (t.registered && !t.deviceKey.isEmpty()) names.insert(t.deviceKey, t.name);
                // The data is always two strings, key then host, either of which may be empty.
                // QueryOfBoxes relies on this count and order.
                self->cboTerminal_->addItem(caption,
                                            QStringList{t.deviceKey, vantor::SiteAddressHost(t.address)});
            }
            // findText gives -1 when the terminal is no longer listed, and max turns that into 0,
            // the entry for all terminals.
            self->cboTerminal_->setCurrentIndex(std::max(0, self->cboTerminal_->findText(chosen)));
            self->model_->SetNames(std::move(names));
            emit self->terminalsRefreshed();
        });
}

TEventQuery TEventCentre::QueryOfBoxes() {
    // Moves the range up to the present before it is read, so repeated searches also find events
    // that came in since the window was opened.
    if (!rangeTouched_) {
        settingRange_ = true;
        dtpTo_->setDateTime(QDateTime::fromMSecsSinceEpoch(NowMs()));
        dtpFrom_->setDateTime(dtpTo_->dateTime().addMSecs(-kDayMs));
        settingRange_ = false;
    }
    TEventQuery q;
    // An empty key or host is left out, so it does not become a filter value of its own.
    if (cboTerminal_->currentIndex() > 0) {
        const QStringList keys = cboTerminal_->currentData().toStringList();
        if (keys.size() == 2) {
            if (!keys[0].isEmpty()) q.deviceKeys << keys[0];
            if (!keys[1].isEmpty()) q.addresses << keys[1];
        }
    }
    q.personId = edtPerson_->text().trimmed();
    q.kind = cboKind_->currentData().toString();
    // The same second in both boxes is still a valid range: at 10:00:00 it runs from 10:00:00.000
    // up to, but not including, 10:00:01.000.
    q.sinceMs = dtpFrom_->dateTime().toMSecsSinceEpoch();
    // The second shown is included: its last millisecond is the end.
    q.untilMs = dtpTo_->dateTime().toMSecsSinceEpoch() + 1000;
    q.limit = kPageSize;
    return q;
}

void TEventCentre::Search() {
    query_ = QueryOfBoxes();
    // Both ends can be dereferenced because QueryOfBoxes sets them each time. Chart relies on this
    // as well.
    if (*query_.untilMs <= *query_.sinceMs) {
        Status(QStringLiteral("结束时间早于开始时间"));
        return;
    }
    // Raised before Fetch and Chart, which both capture the new number; answers still on their way
    // for the previous search then no longer match and are dropped.
    ++generation_;
    next_.reset();
    model_->Clear();
    txtParams_->clear();
    imgPicture_->clear();
    // A picture still being downloaded for the earlier selection is then not shown when it
    // arrives.
    pictureOf_ = 0;
    // The page and the chart are separate reads with separate signals, searched and charted;
    // neither waits for the other's result.
    Fetch(true);
    Chart();
}

void TEventCentre::More() {
    if (next_) Fetch(false);
}

void TEventCentre::Fetch(bool first) {
    // The cursor goes into a copy. query_ stays without one, so the export can start from the
    // newest event.
    TEventQuery q = query_;
    q.before = first ? std::nullopt : next_;
    // Disabled until the answer is in, as a second click would ask for the page at the same cursor
    // and append its rows twice.
    btnMore_->setEnabled(false);
    using TRead = std::pair<TSiteResult, vantor::TEventPage>;
    site_.Run<TRead>(
        [q](vantor::TSiteStore& store, const TSiteResult& opened) {
            TRead read{opened, {}};
            if (opened) read.first = store.SearchEvents(q, read.second);
            return read;
        },
        [self = QPointer(this), generation = generation_](TRead read) {
            if (!self || generation != self->generation_) return;
            if (!read.first) return self->Status(read.first.text);
            // The page's cursor replaces the old one, and a page without one ends the paging:
            // next_ is empty and the button stays off.
            self->next_ = read.second.next;
            self->model_->Append(read.second.events);
            self->btnMore_->setEnabled(self->next_.has_value());
            self->Status(QStringLiteral("已显示 %1 条事件%2")
                             .arg(self->model_->rowCount())
                             .arg(self->next_ ? QStringLiteral("，还有更多") : QString()));
            emit self->searched();
        });
}

void TEventCentre::Chart() {
    // Only the terminal filter is taken over. The person and kind boxes do not affect the chart,
    // which can therefore count more recognitions than the table lists.
    TEventQuery terminals;
    terminals.deviceKeys = query_.deviceKeys;
    terminals.addresses = query_.addresses;
    const std::int64_t since = *query_.sinceMs, until = *query_.untilMs;
    using TRead = std::pair<TSiteResult, QList<vantor::THourCount>>;
    site_.Run<TRead>(
        [terminals, since, until](vantor::TSiteStore& store, const TSiteResult& opened) {
            TRead read{opened, {}};
            if (opened) read.first = store.RecognitionsPerHour(terminals, since, until, read.second);
            return read;
        },
        [self = QPointer(this), generation = generation_, since, until](TRead read) {
            if (!self || generation != self->generation_) return;
            if (!read.first) return self->Status(read.first.text);
            QList<vantor::THourCount> hours = std::move(read.second);
            // The empty hours too, on the store's own hour grid, while they are few enough to read.
            const std::int64_t offset =
                static_cast<std::int64_t>(QDateTime::fromMSecsSinceEpoch(since).offsetFromUtc()) * 1000;
            // Rounds down to a full hour of local time, then goes back to UTC. At UTC+5:30 a start
            // of 10:45 gives 10:00; rounding in UTC would give 10:30, and no hour would match.
            const std::int64_t firstHour = (since + offset) / kHourMs * kHourMs - offset;
            if ((until - firstHour) / kHourMs <= kChartAllHours) {
                QList<vantor::THourCount> all;
                qsizetype next = 0;
                // Walks the grid and the store's list side by side. `next` moves on only at an
                // exact match, so the store's hours must be ascending and on the same grid; an
                // hour without an entry gets 0.
                for (std::int64_t h = firstHour; h < until; h += kHourMs) {
                    std::int64_t count = 0;
                    if (next < hours.size() && hours[next].hourStartMs == h) count = hours[next++].count;
                    all.append({h, count});
                }
                hours = std::move(all);
            }
            // Over more than three days, a bar a day: hours would be too many to tell apart.
            const bool perDay = until - firstHour > kChartHourlyMs;
            // The span counts from the rounded first hour. From the 1st at 00:00:00 to the 3rd at
            // 23:59:59 is exactly 72 hours and stays hourly; one second more gives day bars.
            if (perDay) {
                QList<vantor::THourCount> days;
                for (const vantor::THourCount& h : hours) {
                    // Hours are grouped by local date, and consecutive ones of one date are added
                    // to the last bar, which needs ascending order. Counts of 3 at 22:00, 2 at
                    // 23:00 and 4 at 00:00 become bars of 5 and 4.
                    const std::int64_t day =
                        QDateTime::fromMSecsSinceEpoch(h.hourStartMs).date().startOfDay().toMSecsSinceEpoch();
                    if (days.isEmpty() || days.back().hourStartMs != day) days.append({day, 0});
                    days.back().count += h.count;
                }
                hours = std::move(days);
            }
            QChart* chart = self->chart_->chart();
            chart->setTitle(perDay ? QStringLiteral("每天识别次数") : QStringLiteral("每小时识别次数"));
            // Removing the series deletes them, along with their bar sets and hover connections.
            // An axis is different: removeAxis hands it back to the caller, so it must be deleted
            // here or the axes would pile up with each search.
            chart->removeAllSeries();
            for (QAbstractAxis* axis : chart->axes()) {
                chart->removeAxis(axis);
                delete axis;
            }
            // Ownership moves up step by step: the series takes the set, and the chart takes the
            // series.
            auto* set = new QBarSet(QStringLiteral("识别"));
            std::int64_t most = 0;
            for (const vantor::THourCount& h : hours) {
                *set << static_cast<qreal>(h.count);
                most = std::max(most, h.count);
            }
            auto* series = new QBarSeries;
            series->append(set);
            chart->addSeries(series);
            // Pointing at a bar tells its time and count.
            QObject::connect(
                series, &QBarSeries::hovered, self->chart_,
                [hours, perDay](bool over, int index, QBarSet* bars) {
                    // The lambda holds its own copy of the hours, since the local list is gone by
                    // the time the mouse moves. Leaving a bar hides the text.
                    if (!over || index < 0 || index >= hours.size()) return QToolTip::hideText();
                    const QDateTime at = QDateTime::fromMSecsSinceEpoch(hours[index].hourStartMs);
                    QToolTip::showText(QCursor::pos(),
                                       QStringLiteral("%1：识别 %2 次")
                                           .arg(at.toString(perDay ? QStringLiteral("yyyy-MM-dd")
                                                                   : QStringLiteral("yyyy-MM-dd HH:00")))
                                           .arg(static_cast<qint64>(bars->at(index))));
                });
            // Bar i stands at i: a label every few hours, short enough to read level at any window size,
            // with the day when the range spans more than one.
            auto* x = new QCategoryAxis;
            // The default places a label between two category bounds; on the value, it stands
            // under its bar.
            x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
            // Half a unit on either side leaves room for the whole first and last bar: 24 bars run
            // from -0.5 to 23.5.
            x->setRange(-0.5, static_cast<qreal>(hours.size()) - 0.5);
            const qsizetype every = HourLabelStep(hours.size());
            // The day is also needed to keep labels distinct, as QCategoryAxis requires: 08:00 on
            // two dates would otherwise give the same text twice.
            const bool days =
                !hours.isEmpty() && QDateTime::fromMSecsSinceEpoch(hours.front().hourStartMs).date() !=
                                        QDateTime::fromMSecsSinceEpoch(hours.back().hourStartMs).date();
            for (qsizetype i = 0; i < hours.size(); i += every)
                x->append(QDateTime::fromMSecsSinceEpoch(hours[i].hourStartMs)
                              .toString(perDay ? QStringLiteral("M月d日")
                                        : days ? QStringLiteral("d日HH时")
                                               : QStringLiteral("HH时")),
                          static_cast<qreal>(i));
            // Whole numbers a round step apart: 0, 10, 20, 30, 40.
            const std::int64_t step = CountStep(most);
            // Rounds the highest count up to a full step: 37 with step 10 gives 40. With no
            // recognitions the 1 keeps the axis from 0 to 1 instead of an empty range.
            const std::int64_t top = std::max<std::int64_t>(1, (most + step - 1) / step) * step;
            auto* y = new QValueAxis;
            y->setRange(0, static_cast<qreal>(top));
            // One more than the number of steps, as both ends have a tick: 40 / 10 + 1 = 5.
            y->setTickCount(static_cast<int>(top / step) + 1);
            y->setLabelFormat(QStringLiteral("%d"));
            // The axes must belong to the chart before the series can be attached to them.
            chart->addAxis(x, Qt::AlignBottom);
            chart->addAxis(y, Qt::AlignLeft);
            series->attachAxis(x);
            series->attachAxis(y);
            emit self->charted();
        });
}

void TEventCentre::ShowSelected() {
    const QModelIndex current = table_->selectionModel()->currentIndex();
    // Cleared first for whatever row follows, so an earlier picture never stands beside another
    // event's parameters, and a download still running loses its claim to the label.
    imgPicture_->clear();
    pictureOf_ = 0;
    if (!current.isValid()) {
        txtParams_->clear();
        return;
    }
    // A reference into the model's rows, valid only until these change. FetchPicture therefore
    // copies what the download needs.
    const TSiteEvent& e = model_->Event(current.row());
    txtParams_->setPlainText(ParamsText(e));
    // Other kinds end here without pictureDone, as no picture is expected of them.
    if (e.kind != QStringLiteral("/attendance")) return;
    const QString path = ParamOf(e, kPictureParam);
    if (path.isEmpty()) {
        Status(QStringLiteral("这条识别记录没有图片路径"));
        emit pictureDone(false);
        return;
    }
    FetchPicture(e, path);
}

void TEventCentre::FetchPicture(const TSiteEvent& event, const QString& path) {
    const std::string remote = path.toStdString();
    const std::string name = EntryFileName(remote);
    // Refused before anything is queued, if the name taken from the path does not pass
    // PlainFileName or the temporary directory could not be created.
    if (!PlainFileName(name) || !pictureDir_.isValid()) {
        Status(QStringLiteral("无法下载图片：%1").arg(path));
        emit pictureDone(false);
        return;
    }
    pictureOf_ = event.id;
    // A file of its own per download: a slow one finishing late never overwrites a newer picture.
    const QString local = pictureDir_.filePath(QStringLiteral("%1-%2").arg(++pictures_).arg(event.id));
    // pictureOf_ already holds this event's id by now; the last step of the download compares
    // against it.
    Status(QStringLiteral("正在从 %1 下载图片…").arg(event.address));
    ftp_->Queue(QStringLiteral("下载图片"),
                [host = event.address.toStdString(), remote, name, local, id = event.id,
                 self = QPointer(this)](TVantor& v) -> TCommandRunner::TGuiStep {
                    // FTP logs in anonymously: the terminal's password is not needed.
                    v.Offline_initialize(host, std::string());
                    // The message is copied right after the call, while it still belongs to this
                    // download: the runner's one TVantor serves the next one too.
                    const bool ok = v.Offline_DownloadImg(remote, name, local.toStdString());
                    const QString error = QString::fromStdString(v.rltMsg);
                    // The returned function is the GUI half of the job, the only part that touches
                    // widgets. It has its own copies, as the job's locals end with the job.
                    return [self, ok, error, local, id] {
                        // Another row or a new search has changed pictureOf_ in the meantime. The
                        // file is then left for the temporary directory, which removes its
                        // contents when it is destroyed.
                        if (!self || self->pictureOf_ != id) return;
                        // The image is read fully into memory before its file is removed. A null
                        // image after a successful download means that the bytes are no picture Qt
                        // can read.
                        QImage picture;
                        if (ok) picture.load(local);
                        QFile::remove(local);
                        if (!ok || picture.isNull()) {
                            self->Status(ok ? QStringLiteral("下载的文件不是图片") : error);
                            emit self->pictureDone(false);
                            return;
                        }
                        self->imgPicture_->setPixmap(QPixmap::fromImage(picture).scaled(
                            self->imgPicture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
                        // The size given is that of the downloaded picture, not of the scaled one
                        // on the label.
                        self->Status(QStringLiteral("图片 %1×%2").arg(picture.width()).arg(picture.height()));
                        emit self->pictureDone(true);
                    };
                });
}

void TEventCentre::Export() {
    // Before the first search query_ has no start time, so there is nothing to export.
    if (query_.limit <= 0 || !query_.sinceMs) {
        Status(QStringLiteral("请先查询"));
        return;
    }
    QString path = Dialogs().SaveFile(window(), QStringLiteral("CSV|*.csv"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    // Starts again from the newest event and follows the cursor to the end, so the file holds the
    // whole search and not just the pages loaded in the table.
    TEventQuery q = query_;
    q.before.reset();
    q.limit = kExportPage;
    using TWritten = std::pair<TSiteResult, qsizetype>;
    btnExport_->setEnabled(false);
    site_.Run<TWritten>(
        [q, path](vantor::TSiteStore& store, const TSiteResult& opened) mutable {
            if (!opened) return TWritten{opened, 0};
            // The heading is record 0. The second column is the device key, not the terminal's
            // name as in the table.
            QList<QStringList> records{{QStringLiteral("时间"), QStringLiteral("设备号"),
                                        QStringLiteral("地址"), QStringLiteral("类型"),
                                        QStringLiteral("人员"), QStringLiteral("参数")}};
            // For 2500 events this reads 1000, 1000 and 500; the page without a cursor ends the
            // loop. A page that fails gives up the export before the file is opened.
            for (;;) {
                vantor::TEventPage page;
                if (TSiteResult r = store.SearchEvents(q, page); !r) return TWritten{r, 0};
                for (const TSiteEvent& e : page.events)
                    records << QStringList{TimeText(e.receivedMs), e.deviceKey, e.address,
                                           EventKindText(e.kind),  e.personId,  ParamsSummary(e)};
                if (!page.next) break;
                q.before = page.next;
            }
            const QByteArray bytes = vantor::WriteCsv(records);
            // QSaveFile writes to a temporary file and replaces the chosen one only at commit, so
            // a failed write leaves an existing file as it was.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                return TWritten{{vantor::TSiteFault::Other,
                                 QStringLiteral("无法写入 %1：%2").arg(path, file.errorString())},
                                0};
            // The heading is not an event and is taken off the count.
            return TWritten{{}, records.size() - 1};
        },
        [self = QPointer(this), path](TWritten written) {
            // No generation check here: an export keeps its own copy of the query and finishes
            // even if a new search has begun.
            if (!self) return;
            // Enabled again before the outcome is looked at, so a failure can be tried again.
            self->btnExport_->setEnabled(true);
            if (!written.first) {
                self->Status(written.first.text);
                Dialogs().ShowError(self->window(), written.first.text);
                emit self->exported(false);
                return;
            }
            self->Status(QStringLiteral("已导出 %1 条事件到 %2").arg(written.second).arg(path));
            emit self->exported(true);
        });
}

void TEventCentre::Purge() {
    const int days = spnRetention_->value();
    if (days <= 0) {
        Status(QStringLiteral("保留天数为永久：不清理"));
        return;
    }
    if (!Dialogs().Ask(window(), QStringLiteral("删除 %1 天以前的全部事件吗？").arg(days))) return;
    // Counted back from the moment the question was answered, to the millisecond and not to
    // midnight: 30 days before 15:20 is 15:20 on that day.
    const std::int64_t cutoff = NowMs() - days * kDayMs;
    using TDeleted = std::pair<TSiteResult, std::int64_t>;
    btnPurge_->setEnabled(false);
    site_.Run<TDeleted>(
        [cutoff](vantor::TSiteStore& store, const TSiteResult& opened) {
            TDeleted out{opened, 0};
            // The number deleted comes back through the pointer and stays 0 when the store did not
            // open.
            if (opened) out.first = store.DeleteEventsBefore(cutoff, 1000, &out.second);
            return out;
        },
        [self = QPointer(this), days](TDeleted out) {
            if (!self) return;
            self->btnPurge_->setEnabled(true);
            if (!out.first) {
                self->Status(out.first.text);
                Dialogs().ShowError(self->window(), out.first.text);
                return;
            }
            // Only the status line changes. Deleted events that are already in the table stay
            // there until the next search.
            self->Status(QStringLiteral("已删除 %1 条 %2 天以前的事件").arg(out.second).arg(days));
            emit self->purged(out.second);
        });
}
