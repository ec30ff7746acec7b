// Draws the About window's picture (200 x 160, baseline JPEG, three colour components) into
// resources/about.jpg. Run once when the picture changes; the output is committed.
//
//   g++ -std=c++20 -fPIC tools/make-about-picture.cpp -o /tmp/make-about-picture \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make-about-picture resources/about.jpg

#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// r covers only the casing. The stand reaches 13 pixels below it, so a screen whose bottom is at
// 114 ends at 127, just above the caption box at 134. The painter is left with no pen and a
// changed brush.
void DrawScreen(QPainter& p, QRectF r, const QColor& glow) {
    p.setPen(QPen(QColor(30, 40, 60), 2));
    p.setBrush(QColor(60, 70, 90));
    p.drawRoundedRect(r, 4, 4);
    // The radius exceeds the distance to the corners of the inner panel (34.8 against about 28.8
    // for a 58 x 42 screen), so the shading never flattens out before the edge.
    QRadialGradient shine(r.center(), r.width() * 0.6);
    shine.setColorAt(0, glow.lighter(140));
    shine.setColorAt(1, glow);
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawRect(r.adjusted(5, 5, -5, -5));
    // Stand.
    p.setBrush(QColor(60, 70, 90));
    const double cx = r.center().x();
    p.drawRect(QRectF(cx - 4, r.bottom(), 8, 8));
    p.drawRoundedRect(QRectF(cx - 16, r.bottom() + 8, 32, 5), 2, 2);
}

void DrawBubble(QPainter& p, QRectF r, const QColor& fill, bool tailLeft) {
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    QPainterPath tail;
    // For r = (12, 18, 70, 34) with a left tail, x is 24 and the tip lands at (16, 62), 10 pixels
    // below the body.
    const double x = tailLeft ? r.left() + 12 : r.right() - 12;
    const double dx = tailLeft ? -8 : 8;
    tail.moveTo(x - 5, r.bottom() - 1);
    tail.lineTo(x + dx, r.bottom() + 10);
    tail.lineTo(x + 5, r.bottom() - 1);
    tail.closeSubpath();
    // The tail starts one pixel inside the body so that the two shapes overlap and merge into one
    // outline, with no stroke across the joint.
    path = path.united(tail);
    p.setPen(QPen(QColor(25, 55, 110), 1.5));
    p.setBrush(fill);
    p.drawPath(path);
    // Three dots: someone is writing.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 55, 110));
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(r.center().x() + i * 9, r.center().y()), 2.5, 2.5);
}

} // namespace

int main(int argc, char* argv[]) {
    // Text drawing needs the application object. Qt also removes the options it recognises from
    // argc, so the count below sees what remains.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
        return 2;
    }

    QImage image(200, 160, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 160);
    sky.setColorAt(0, QColor(120, 170, 230));
    sky.setColorAt(1, QColor(235, 245, 255));
    // A new QImage holds uninitialised pixels; this fill covers them all.
    p.fillRect(image.rect(), sky);

    // The network between the two machines.
    p.setPen(QPen(QColor(250, 150, 40), 3, Qt::DashLine, Qt::RoundCap));
    // The line spans the gap between the casings, 10 + 58 = 68 to 132. The screens are painted
    // later and hide its round ends.
    p.drawLine(QPointF(68, 105), QPointF(132, 105));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 150, 40));
    p.drawEllipse(QPointF(100, 105), 6, 6);

    DrawScreen(p, QRectF(10, 72, 58, 42), QColor(70, 140, 210));
    DrawScreen(p, QRectF(132, 72, 58, 42), QColor(90, 170, 120));
    DrawBubble(p, QRectF(12, 18, 70, 34), Qt::white, true);
    DrawBubble(p, QRectF(118, 30, 70, 34), QColor(255, 215, 110), false);

    QFont font("DejaVu Sans");
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(20, 45, 95));
    p.drawText(QRectF(0, 134, 200, 24), Qt::AlignCenter, "Dovarin");
    // Painting must finish before the writer reads the image.
    p.end();

    // The format is given explicitly, so the output name's suffix does not choose it.
    QImageWriter writer(argv[1], "jpeg");
    writer.setQuality(90);
    writer.setOptimizedWrite(false);
    writer.setProgressiveScanWrite(false); // baseline
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
