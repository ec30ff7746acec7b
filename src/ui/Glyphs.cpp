/*
 * Draws the window's small pictures with QPainter. Each function takes a transparent canvas,
 * paints on it in fixed pixel coordinates and returns it; later shapes cover earlier ones, so the
 * drawing order matters.
 */
#include "ui/Glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace dovarin {

namespace {

QPixmap canvas(int w, int h) {
    QPixmap pm(w, h);
    // A new QPixmap has undefined contents, so it must be filled before anything is painted.
    pm.fill(Qt::transparent);
    return pm;
}

// Two speech bubbles: the chat.
void drawBubbles(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 120), 1.5));
    p.setBrush(QColor(255, 255, 255));
    QRectF a(r.left() + 2, r.top() + 2, r.width() * 0.6, r.height() * 0.55);
    p.drawRoundedRect(a, 6, 6);
    p.setBrush(QColor(255, 200, 60));
    // Set in from the bottom right corner as the first is from the top left. In a 60 x 40 area the
    // bubbles are 36 x 22, at (2, 2) and (22, 16), so this one overlaps the first.
    QRectF b(r.right() - r.width() * 0.6 - 2, r.bottom() - r.height() * 0.55 - 2, r.width() * 0.6,
             r.height() * 0.55);
    p.drawRoundedRect(b, 6, 6);
}

} // namespace

QPixmap windowIconPicture() {
    QPixmap pm = canvas(60, 40);
    QPainter p(&pm);
    drawBubbles(p, QRectF(0, 0, 60, 40));
    return pm;
}

QPixmap stopGlyph() {
    QPixmap pm = canvas(40, 50);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 0, 0), 2));
    p.setBrush(QColor(210, 40, 40));
    p.drawEllipse(QRectF(4, 9, 32, 32));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 15), QPointF(20, 26));
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: from 120° over
    // 300° to 60°, leaving a 60° gap at the top for the upright stroke.
    p.drawArc(QRectF(11, 17, 18, 18), 120 * 16, 300 * 16);
    return pm;
}

QPixmap sendGlyph() {
    QPixmap pm = canvas(60, 40);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 120), 1.5));
    p.setBrush(QColor(250, 250, 240));
    p.drawRect(QRectF(6, 8, 40, 26));
    p.drawLine(QPointF(6, 8), QPointF(26, 22));
    p.drawLine(QPointF(46, 8), QPointF(26, 22));
    // Drawn last, over the envelope's right edge at x = 46, with its tip at 56.
    QPainterPath arrow;
    arrow.moveTo(40, 16);
    arrow.lineTo(56, 24);
    arrow.lineTo(40, 32);
    arrow.closeSubpath();
    p.setBrush(QColor(40, 150, 60));
    p.drawPath(arrow);
    return pm;
}

QPixmap exitGlyph() {
    QPixmap pm = canvas(50, 50);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 40, 20), 2));
    p.setBrush(QColor(180, 120, 60));
    p.drawRect(QRectF(10, 6, 22, 38));
    p.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    // The shaft starts inside the door, whose right side is at x = 32, and both head strokes end
    // at its tip.
    p.drawLine(QPointF(24, 25), QPointF(44, 25));
    p.drawLine(QPointF(38, 19), QPointF(44, 25));
    p.drawLine(QPointF(38, 31), QPointF(44, 25));
    return pm;
}

} // namespace dovarin
