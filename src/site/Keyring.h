#pragma once
// Terminal passwords in the desktop's keyring (Secret Service), one entry per terminal under the service
// name VANTOR_APP_ID and the terminal's name as key. Never anywhere else: when there is no keyring, or it
// refuses, the caller is told and asks the user for the password instead; nothing falls back to a file.
//
// The keyring answers asynchronously. The window uses the Async forms, whose callback runs on the thread of
// the TKeyring (which needs an event loop); vantorctl uses the blocking forms, which run a local event loop
// until the answer is in. Either needs a QCoreApplication.
#include <QObject>
#include <QString>
#include <functional>

namespace vantor {

struct TKeyringResult {
    enum class TFault {
        None,
        NotFound,   // Read, Remove: no password kept for this terminal
        NoKeyring,  // no keyring service on this desktop session
        Refused,    // the keyring answered no (locked, access denied, or another error)
    };
    TFault fault = TFault::None;
    QString password;  // Read only
    QString text;      // the reason in Chinese, naming the terminal; empty on success
    explicit operator bool() const { return fault == TFault::None; }
};

class TKeyring : public QObject {
    Q_OBJECT
public:
    // VANTOR_APP_ID, shared by the window and vantorctl.
    static QString DefaultService();

    explicit TKeyring(QString service = DefaultService(), QObject* parent = nullptr);
    ~TKeyring() override;

    using TDone = std::function<void(const TKeyringResult&)>;
    // `done` runs once, later, on this object's thread; not at all when the TKeyring goes first.
    void ReadAsync(const QString& terminal, TDone done);
    void WriteAsync(const QString& terminal, const QString& password, TDone done);
    void RemoveAsync(const QString& terminal, TDone done);

    // Blocking, for a program without its own event loop running.
    TKeyringResult Read(const QString& terminal);
    TKeyringResult Write(const QString& terminal, const QString& password);
    TKeyringResult Remove(const QString& terminal);

    // Set once an answer said there is no keyring; later calls still try, since one may have started.
    bool Unavailable() const { return unavailable_; }
    // True the first time only, for a caller that reports the missing keyring once and not per terminal.
    bool TakeUnavailableNotice();
    // "没有可用的密钥环（Secret Service）：…；请在需要时输入密码".
    QString UnavailableText() const { return unavailableText_; }

signals:
    // Emitted once, when an answer first says there is no keyring.
    void keyringUnavailable(const QString& text);

private:
    void Finish(const TKeyringResult& result);

    QString service_;
    bool unavailable_ = false;
    bool noticeTaken_ = false;
    QString unavailableText_;
};

}  // namespace vantor
