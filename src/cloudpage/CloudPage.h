#pragma once
// The hidden cloud test page (TabSheet1) without its widgets: one click per button, run with its own HTTP
// client, returning what the window shows and keeps.
//
// ---------------------------------------------------------------------------------------------------------
// The window's cloud page (app/CloudTestPage.cpp) owns one TCloudPageRunner: it connects each button of
// CloudButtons() to Run with the page's boxes and the token and task id it keeps, hangs its activity feed
// on OnActivity, and applies each TClickResult on the GUI thread (Memo1 lines, the token into Edit5, the
// message or error box). Its teardown (app/WindowTeardown.cpp) drops the runner first: what is in flight is
// aborted and results not yet delivered are dropped, so none reaches a half-destroyed window.
//
// Edit4 and Edit5 are password boxes, so Edit5 shows the token masked; nothing reads Edit5. Memo1 is only
// appended to. BitBtn21 and BitBtn49..BitBtn61 get no handler. cloudPage->Settings holds the two server
// roots (tests point them at their fakes).
// ---------------------------------------------------------------------------------------------------------
#include <QObject>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloudpage/CloudPageSettings.h"
#include "core/Activity.h"
#include "core/Executor.h"
#include "core/GuiHandOff.h"

namespace vantor {
class THttpClient;
}

namespace vantor::cloudpage {

// The page's buttons that do something, named as their controls.
enum class TCloudButton {
    BitBtn1,   // 鉴权
    Button1,   // Corvel设备认证
    BitBtn2,   // 设备创建
    BitBtn3,   // 设备删除
    BitBtn4,   // 设备绑定
    BitBtn11,  // 设备启用
    BitBtn24,  // 设备禁用
    BitBtn12,  // 设备查询
    BitBtn15,  // 设备同步
    BitBtn27,  // 设备授权人员
    BitBtn28,  // 查询设备配置
    Button2,   // 修改设备配置
    BitBtn5,   // 人员录入
    BitBtn6,   // 人员删除
    BitBtn7,   // 人员查询
    BitBtn16,  // 人员设备受权
    BitBtn17,  // 人员设备销权
    BitBtn25,  // 人员授权设备查询
    BitBtn8,   // 照片注册
    BitBtn9,   // 照片删除
    BitBtn10,  // 照片查询
    BitBtn18,  // 照片状态查询
    BitBtn13,  // 开启注册模式
    BitBtn14,  // 拍照注册
    BitBtn19,  // 调整照片大小
};

struct TCloudButtonInfo {
    TCloudButton id;
    const char* objectName;  // the control's name in the form
    const char* caption;
};

// Every button above, in form order.
std::span<const TCloudButtonInfo> CloudButtons();

// True for the buttons that copy Edit1 and Edit2 into the window fields versionNo and appId when clicked
// (every cloud request and "鉴权"; not "Corvel设备认证" nor "调整照片大小").
bool CopiesAppFields(TCloudButton id);

// What a click reads, captured on the GUI thread when the button is pressed.
struct TPageInputs {
    std::string Edit1;   // Ver
    std::string Edit2;   // AppID
    std::string Edit3;   // AppKey, read by "鉴权" only
    std::string Edit4;   // AppSecret, read by "鉴权" only
    std::string token;   // the window field; sent as it is, empty or not
    std::string taskId;  // the window field; sent by "拍照注册"
};

// What the window does with a finished click.
struct TClickResult {
    std::vector<std::string> memoLines;  // appended to Memo1, in order
    std::optional<std::string> token;    // new value of the field token, also the text of Edit5
    std::optional<std::string> taskId;   // new value of the field taskId
    std::string message;                 // text of a message box; empty: none
    std::string error;                   // text of the standard error box; empty: none
};

// One click, synchronously, with a fresh HTTP client. Never throws for a failed exchange: those are silent.
TClickResult Click(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings);
// The same with the caller's client (so that it can be aborted from another thread).
TClickResult Click(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings,
                   THttpClient& client);
// The same, observed: one event per exchange (see TExchangeRecord) with the button's caption as
// source and "失败" for a reply whose `result` is not 1; a click that sends nothing ("调整照片大小", a
// missing picture) gives one event without bytes. `observer` is called on the calling thread.
TClickResult Click(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings,
                   THttpClient& client, const TActivityHook& observer);

// Runs clicks off the GUI thread, each on a worker of its own with its own client (two waiting clicks never
// share a connection), and hands each result back to the thread that owns the runner.
class TCloudPageRunner : public QObject {
public:
    using TDone = std::function<void(const TClickResult&)>;

    explicit TCloudPageRunner(QObject* parent = nullptr);
    // Aborts every exchange in flight and waits for its worker; results not yet delivered are dropped.
    ~TCloudPageRunner() override;

    TCloudPageSettings Settings;  // read when a click starts
    // Observer of the clicks (see the observed Click), read when a click starts. Called on the click's
    // thread, never after the runner's destructor has returned.
    TActivityHook OnActivity;

    // Returns at once; `done` runs later on the runner's thread, unless the runner is destroyed first.
    void Run(TCloudButton id, TPageInputs in, TDone done);

    // Clicks whose result has not been delivered yet.
    int Running() const;

private:
    struct Worker;
    TJobSet<Worker> workers_;  // clicks not yet delivered
    TGuiHandOff gui_;
};

}  // namespace vantor::cloudpage
