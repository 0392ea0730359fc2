#pragma once
// Every message box, the standard error box and the file dialog of the console pass through here, so a
// test can put its own answers in place and never meets a modal window.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QCoreApplication;
class QWidget;

class TDialogService {
public:
    virtual ~TDialogService() = default;

    // A message with one OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text);
    // The standard error box: the error's message and one OK button.
    virtual void ShowError(QWidget* parent, const QString& text);
    // A question with Yes and No; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& text);
    // A question answered by one of `choices` (the first is the default button) or "取消": the index of the
    // choice, -1 for "取消".
    virtual int Choose(QWidget* parent, const QString& text, const QStringList& choices);
    // A file-open dialog. `filter` is written "描述|*.a;*.b"; the result is empty when cancelled.
    virtual QString OpenFile(QWidget* parent, const QString& filter);
    // A file-save dialog, same filter notation; asks before replacing a file. Empty when cancelled.
    virtual QString SaveFile(QWidget* parent, const QString& filter);
    // A folder chosen in the folder dialog titled `title`; empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title);
    // A password asked for in a box that shows no characters; nothing when cancelled. With `forAll`, the box
    // also offers "同一密码用于所有选中终端" and says there whether it was ticked.
    virtual std::optional<QString> AskPassword(QWidget* parent, const QString& text, bool* forAll = nullptr);
};

// The service in use (GUI thread only).
TDialogService& Dialogs();
// Puts `service` in place and hands back the one it replaces.
std::unique_ptr<TDialogService> SetDialogs(std::unique_ptr<TDialogService> service);

// "描述|*.a;*.b|描述2|*.c" in the file dialog's own notation "描述 (*.a *.b);;描述2 (*.c)".
QString FileDialogFilter(const QString& filter);

// Makes Qt's own dialogs and controls (the file dialog, message-box buttons, context menus) Chinese like the
// rest of the window, from Qt's zh_CN catalogue; the error texts Qt gives (files, sockets) stay as they are.
// False when the catalogue is not installed: the dialogs stay English.
bool LoadQtChinese(QCoreApplication& app);
