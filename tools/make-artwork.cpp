// Draws the program's artwork: the 150 x 34 logo at the top of the Format window and the
// application icon. Usage: velkor-make-artwork LOGO.png ICON.png
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// An SD card seen from the front: a rectangle with its top right corner cut off.
void DrawCard(QPainter& painter, const QRectF& box, const QColor& body) {
    const qreal cut = box.width() * 0.3;
    QPainterPath card;
    card.moveTo(box.left(), box.top());
    card.lineTo(box.right() - cut, box.top());
    card.lineTo(box.right(), box.top() + cut);
    card.lineTo(box.right(), box.bottom());
    card.lineTo(box.left(), box.bottom());
    card.closeSubpath();
    painter.fillPath(card, body);
    const qreal pin = box.width() / 7;
    for (int i = 0; i < 4; ++i) {
        painter.fillRect(QRectF(box.left() + pin * (0.6 + 1.3 * i), box.top() + pin * 0.6,
                                pin * 0.8, box.height() * 0.22),
                         QColor(240, 196, 64));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LOGO.png ICON.png\n", argv[0]);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QColor navy(24, 54, 110);

    QImage logo(150, 34, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawCard(painter, QRectF(2, 3, 22, 28), navy);
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(navy);
        painter.drawText(QRectF(30, 0, 120, 20), Qt::AlignLeft | Qt::AlignBottom, "Velkor");
        font.setPixelSize(11);
        font.setBold(false);
        painter.setFont(font);
        painter.setPen(QColor(70, 70, 70));
        painter.drawText(QRectF(31, 19, 119, 15), Qt::AlignLeft | Qt::AlignTop, "FAT32 Format");
    }
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawCard(painter, QRectF(10, 4, 44, 56), navy);
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(22);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(10, 26, 44, 30), Qt::AlignCenter, "V");
    }
    return logo.save(argv[1]) && icon.save(argv[2]) ? 0 : 1;
}
