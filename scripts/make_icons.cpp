// Draws the program's icon from simple shapes: a navy tile with a calendar page and a
// gold clock. Writes app.png (256 x 256) and app.ico (16 to 256 px, each size drawn
// at its own resolution and stored as PNG) into the folder given as the argument.
#include <cmath>
#include <cstdio>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QtEndian>

namespace {

const QColor NAVY("#16294a"), NAVY_TOP("#22406f"), GOLD("#c8a24c"), GOLD_LIGHT("#d8b866"), PAGE("#ffffff"),
    CELL("#c9d3e3");

// Everything is laid out on a 256-unit square and scaled to `side`.
QImage draw(int side) {
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(side / 256.0, side / 256.0);
    p.setPen(Qt::NoPen);

    // The tile.
    QLinearGradient tile(0, 8, 0, 248);
    tile.setColorAt(0, NAVY_TOP);
    tile.setColorAt(1, NAVY);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);

    // The calendar page with its gold band, two rings and a few day cells.
    const QRectF page(38, 50, 136, 128);
    QPainterPath page_path;
    page_path.addRoundedRect(page, 16, 16);
    p.setBrush(PAGE);
    p.drawPath(page_path);
    p.save();
    p.setClipPath(page_path);
    p.setBrush(GOLD);
    p.drawRect(QRectF(page.left(), page.top(), page.width(), 34));
    p.restore();
    p.setBrush(NAVY);
    for (double x : {70.0, 132.0}) p.drawRoundedRect(QRectF(x, 38, 12, 28), 6, 6);
    p.setBrush(CELL);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            if (!(row == 1 && col == 2)) p.drawRoundedRect(QRectF(54 + col * 36, 100 + row * 30, 26, 20), 4, 4);

    // The clock over the page's lower right corner.
    const QPointF c(176, 176);
    p.setBrush(NAVY);
    p.drawEllipse(c, 66, 66);
    p.setBrush(GOLD_LIGHT);
    p.drawEllipse(c, 56, 56);
    p.setBrush(GOLD);
    p.drawEllipse(c, 48, 48);
    p.setBrush(NAVY);
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.translate(c);
        p.rotate(90.0 * i);
        p.drawRoundedRect(QRectF(-4, -44, 8, 12), 3, 3);
        p.restore();
    }
    QPen hand(NAVY, 10, Qt::SolidLine, Qt::RoundCap);
    p.setPen(hand);
    p.drawLine(c, c + QPointF(0, -34));                                                    // minutes at twelve
    p.drawLine(c, c + QPointF(24 * std::cos(M_PI * 7 / 6), 24 * std::sin(M_PI * 7 / 6)));  // hour at ten
    p.setPen(Qt::NoPen);
    p.setBrush(PAGE);
    p.drawEllipse(c, 7, 7);
    p.end();
    return img;
}

QByteArray png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0);  // the smallest file
    writer.write(img);
    return bytes;
}

template <typename T>
void put(QByteArray& out, T v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// An icon file of PNG-compressed entries (the form Windows has read since Vista).
QByteArray ico_bytes(const QList<int>& sides) {
    QList<QByteArray> images;
    for (int side : sides) images << png_bytes(draw(side));
    QByteArray out;
    put<quint16>(out, 0);  // reserved
    put<quint16>(out, 1);  // icon
    put<quint16>(out, quint16(sides.size()));
    quint32 offset = 6 + 16 * quint32(sides.size());
    for (qsizetype i = 0; i < sides.size(); ++i) {
        const int side = sides[i];
        out.append(char(side >= 256 ? 0 : side));  // width; 0 means 256
        out.append(char(side >= 256 ? 0 : side));  // height
        out.append(char(0));                       // no palette
        out.append(char(0));                       // reserved
        put<quint16>(out, 1);                      // planes
        put<quint16>(out, 32);                     // bits per pixel
        put<quint32>(out, quint32(images[i].size()));
        put<quint32>(out, offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray& image : images) out.append(image);
    return out;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = write_file(dir + "/app.png", png_bytes(draw(256))) &&
                    write_file(dir + "/app.ico", ico_bytes({16, 24, 32, 48, 64, 128, 256}));
    return ok ? 0 : 1;
}
