#pragma once
// An on/off switch: a rounded track with a knob, on to the right.
#include <QAbstractButton>

class TSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit TSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
