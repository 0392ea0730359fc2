#pragma once
// A push button whose caption wraps over several lines when it does not fit.
#include <QPushButton>

class TWrapButton : public QPushButton {
    Q_OBJECT
public:
    explicit TWrapButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
