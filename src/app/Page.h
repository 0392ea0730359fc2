#pragma once
// A page of the window: a group of its controls and their handlers. It reads and writes its controls
// through `ui`, prints and runs commands through the console; the window makes each page once and
// keeps it for its own life.
#include <QObject>

#include "app/Console.h"

namespace Ui {
class TfrmFaceOpenDemo;
}

class TPage : public QObject {
public:
    TPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent)
        : QObject(parent), ui(&form), console_(console) {}

protected:
    Ui::TfrmFaceOpenDemo* const ui;
    TConsole& console_;
    // Connects a button's click to one of this page's handlers.
    template <typename Page, typename Button>
    void On(Button* button, void (Page::*handler)()) {
        connect(button, &Button::clicked, static_cast<Page*>(this), handler);
    }
};
