#include "app/lan/QueriesPage.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "app/DialogService.h"
#include "client/RecordListing.h"
#include "app/widgets/PictureBox.h"
#include "client/Vantor.h"
#include "core/FileReplace.h"
#include "core/ShowTime.h"
#include "ui_FaceOpenDemo.h"

struct TQueriesPage::TListingPass {
    TListing listing;  // read on the worker; unchanged once the pass reaches the window
    size_t printed = 0;
};

namespace {

// One slice of listing lines goes to the log at a time; between slices the window handles its events,
// laying out the slice among them, so a slice is kept to a few milliseconds of work.
constexpr size_t kSliceLines = 1000;

std::string PickerText(const QDateTimeEdit* picker) {
    return picker->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

}  // namespace

TQueriesPage::TQueriesPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent)
    : TPage(form, console, parent) {
    On(ui->BitBtn43, &TQueriesPage::BitBtn43Click);
    On(ui->BitBtn77, &TQueriesPage::BitBtn77Click);
    On(ui->BitBtn44, &TQueriesPage::BitBtn44Click);
    On(ui->BitBtn66, &TQueriesPage::BitBtn66Click);
    On(ui->BitBtn62, &TQueriesPage::BitBtn62Click);
}

void TQueriesPage::BitBtn43Click() {
    QueryRecords(ui->BitBtn43->text(), false);
}

void TQueriesPage::BitBtn77Click() {
    QueryRecords(ui->BitBtn77->text(), true);
}

void TQueriesPage::QueryRecords(const QString& name, bool icCards) {
    std::string startTime = "0", endTime = "0";
    if (ui->chkRecDate->isChecked()) {
        startTime = PickerText(ui->dtpStart);
        endTime = PickerText(ui->dtpEnd);
    }
    int index = 0, length = 0;
    if (!console_.ReadInt(ui->edtPage, index) || !console_.ReadInt(ui->edtPageLen, length)) return;
    const std::string persongId = TConsole::Text(ui->edtRecPerID);
    const QLocale locale;  // the user's regional format (the system's unless the program set another)

    // The reply is read and its lines made on the worker, so a long list does not hold up the window.
    console_.Submit(name, [=, this](TVantor& v) -> TCommandRunner::TGuiStep {
        TOutcome outcome;
        outcome.ok =
            icCards ? v.Offline_findICRecords(persongId, length, index, startTime, endTime, outcome.reData)
                    : v.Offline_findRecords(persongId, length, index, startTime, endTime, outcome.reData);
        outcome.rltMsg = v.rltMsg;
        auto pass = std::make_shared<TListingPass>();
        if (outcome.ok)
            pass->listing = ListRecords(outcome.reData, [&locale](vantor::TDateTime t) {
                return vantor::LocaleDateTimeText(locale, t);
            });
        return [this, outcome = std::move(outcome), pass] {
            console_.PrintOutcome(TPrintRule::Nothing, outcome);
            if (!outcome.ok) {
                console_.Print(outcome.rltMsg);
                return;
            }
            if (!pass->listing.summary.empty()) console_.Print(pass->listing.summary);
            ShowListing(pass);
        };
    });
}

void TQueriesPage::BitBtn62Click() {
    const std::string personId = TConsole::Text(ui->edtPersonID);
    console_.Submit(ui->BitBtn62->text(), [=, this](TVantor& v) -> TCommandRunner::TGuiStep {
        TOutcome outcome;
        outcome.ok = v.Offline_findFace(personId, outcome.reData);
        outcome.rltMsg = v.rltMsg;
        auto pass = std::make_shared<TListingPass>();
        if (outcome.ok && !outcome.reData.empty()) pass->listing = ListFaces(outcome.reData);
        return [this, outcome = std::move(outcome), pass] {
            console_.PrintOutcome(TPrintRule::Nothing, outcome);
            if (!outcome.ok || outcome.reData.empty()) {
                console_.Print(outcome.rltMsg);
                return;
            }
            if (pass->listing.problem.empty()) {
                // A record of the last face list, written before its first line shows.
                const vantor::TFileReplaced written = vantor::WriteFileReplacing(
                    QStringLiteral("face.json"), QByteArray::fromStdString(pass->listing.faceFile));
                if (!written) {
                    Dialogs().ShowError(console_.DialogParent(),
                                        QStringLiteral("无法写入文件 \"face.json\"：%1").arg(written.reason));
                    return;
                }
            }
            ShowListing(pass);
        };
    });
}

void TQueriesPage::ShowListing(std::shared_ptr<TListingPass> pass) {
    const TListing& listing = pass->listing;
    if (!listing.problem.empty()) {
        console_.Print(listing.problem);
        return;
    }
    // A slice of lines as one entry of the log: they read as separate lines, and the log takes them at once.
    if (pass->printed < listing.entries.size()) {
        const size_t end = std::min(listing.entries.size(), pass->printed + kSliceLines);
        std::string slice;
        for (size_t i = pass->printed; i < end; ++i) {
            if (i > pass->printed) slice += '\n';
            slice += listing.entries[i].line;
        }
        console_.Print(slice);
        pass->printed = end;
    }
    if (pass->printed < listing.entries.size()) {
        QTimer::singleShot(0, this, [this, pass] { ShowListing(pass); });
        return;
    }
    if (!listing.error.empty()) {
        Dialogs().ShowError(console_.DialogParent(), QString::fromStdString(listing.error));
        return;
    }
    DownloadNext(pass, 0);
}

void TQueriesPage::DownloadNext(std::shared_ptr<TListingPass> pass, size_t index) {
    const std::vector<TListedEntry>& entries = pass->listing.entries;
    while (index < entries.size() && !entries[index].downloadable) ++index;
    if (index >= entries.size()) return;
    // The step's name is what the status line shows: the pass's progress.
    const QString name = QStringLiteral("下载图片 %1/%2").arg(index + 1).arg(entries.size());
    console_.SubmitStep(name, [this, pass, index](TVantor& v) -> TCommandRunner::TGuiStep {
        const TListedEntry& entry = pass->listing.entries[index];
        // A failure is skipped silently; rltMsg keeps its text and nobody prints it.
        const bool ok = v.Offline_DownloadImg(entry.path, entry.fileName, entry.fileName);
        return [this, pass, index, ok] {
            if (ok) {
                const QString file = QString::fromStdString(pass->listing.entries[index].fileName);
                console_.Print(file + QStringLiteral(" 下载成功。"));
                if (QFileInfo::exists(file))
                    ui->imgRecImg->LoadFromFile(file);  // not a picture: keep the last one
            }
            DownloadNext(pass, index + 1);
        };
    });
}

void TQueriesPage::BitBtn44Click() {
    const std::string time = PickerText(ui->dtpEnd);
    console_.RunLan(
        ui->BitBtn44->text(),
        [time](TVantor& v, std::string& out) { return v.Offline_deleteRecords(time, out); },
        PrintOf("deleteRecords"));
}

void TQueriesPage::BitBtn66Click() {
    // The moment of the click, not of the sending.
    const std::int64_t unixTime = DateTimeToUnixMs(vantor::NowLocal());
    console_.RunLan(
        ui->BitBtn66->text(),
        [unixTime](TVantor& v, std::string& out) { return v.Offline_deleteRecordsByUnixTime(unixTime, out); },
        PrintOf("deleteRecordsByUnixTime"));
}
