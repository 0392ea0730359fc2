/*
 * Paints a checkable button as a track with a knob, from its checked state and current size alone.
 */
#include "app/widgets/Switch.h"

#include <QPainter>

TSwitch::TSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

void TSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor(0x4E, 0x8C, 0xEE) : QColor(0xC8, 0xC8, 0xC8));
    p.drawRoundedRect(track, r, r);
    // At the hinted 44 by 22 the track is 42 by 20, so the knob is 16 wide and starts at x 3 when
    // off, 25 when on.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}
