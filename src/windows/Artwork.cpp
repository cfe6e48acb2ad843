/*
 * Draws the application's artwork (its icon, a hand cursor and a drag icon) with QPainter onto
 * transparent ARGB images, and packs images into ICO and CUR file bytes. iconDirectory writes the
 * directory header and one 16-byte entry per image, then each image's data as dibBytes builds it,
 * in the same order. CurFileHotSpot reads back the hot spot that CurFileBytes wrote into the first
 * entry, and LoadCursorFile relies on it because Qt's reader drops it.
 */
#include "windows/Artwork.h"

#include "core/ErrorTrap.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
// Every drawing starts on a fully transparent square, so unpainted pixels stay see-through and end
// up set in the AND mask.
QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// One entry's image data: a bottom-up 32-bit DIB of twice the height, then the AND mask.
QByteArray dibBytes(const QImage& source)
{
    // Converted so that each scanline is whole 32-bit QRgb words, which land as B, G, R, A bytes
    // in little-endian order.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // A 40-byte info header: width, then height doubled because the entry holds the colour rows
    // and the mask rows, one plane, 32 bits per pixel, no compression, and zeros for the remaining
    // fields.
    out << quint32(40) << qint32(w) << qint32(h * 2) << quint16(1) << quint16(32) << quint32(0)
        << quint32(0) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    // Rows are written bottom row first, as a DIB stores them.
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            out << quint32(line[x]);
    }
    // Each mask row is padded to a multiple of 4 bytes: a width of 32 takes 4 bytes, and 48 takes
    // 8.
    const int maskStride = ((w + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // A set bit marks a fully transparent pixel, most significant bit first; x = 9 sets
            // 0x40 in byte 1.
            if (qAlpha(line[x]) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.writeRawData(row.constData(), maskStride);
    }
    return bytes;
}

QByteArray iconDirectory(const QList<QImage>& images, quint16 type, QPoint hotSpot)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // A 6-byte header: reserved 0, the type (1 for an icon, 2 for a cursor), and the image count.
    out << quint16(0) << type << quint16(images.size());
    QList<QByteArray> data;
    // The first image's data starts right after the directory; two images give 6 + 32 = 38.
    quint32 offset = 6 + 16 * images.size();
    for (const QImage& image : images) {
        data.append(dibBytes(image));
        // A width or height of 256 is written as 0.
        out << quint8(image.width() & 0xff) << quint8(image.height() & 0xff) << quint8(0)
            << quint8(0);
        // In a cursor entry, the two fields that an icon uses for planes and bit count hold the
        // hot spot instead, and every cursor entry gets the same one.
        if (type == 2)
            out << quint16(hotSpot.x()) << quint16(hotSpot.y());
        else
            out << quint16(1) << quint16(32);
        // The size and offset of this entry's data; the offset then advances, so the next entry
        // points just past it.
        out << quint32(data.last().size()) << offset;
        offset += data.last().size();
    }
    for (const QByteArray& entry : data)
        out.writeRawData(entry.constData(), static_cast<int>(entry.size()));
    return bytes;
}
} // namespace

QImage DrawAppIcon(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in a 256-unit square; a size of 32 scales them by 0.125.
    p.scale(size / 256.0, size / 256.0);
    // A rounded tile with a small landscape picture and an arrow pressing it down.
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor(0x2b, 0x9e, 0x8f));
    tile.setColorAt(1, QColor(0x17, 0x5e, 0x6e));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.setBrush(QColor(0xf4, 0xf1, 0xe8));
    p.drawRoundedRect(QRectF(44, 92, 168, 128), 16, 16);
    p.setBrush(QColor(0xf2, 0xb1, 0x34));
    p.drawEllipse(QPointF(88, 130), 18, 18);
    QPainterPath hills;
    hills.moveTo(52, 212);
    hills.lineTo(110, 150);
    hills.lineTo(146, 186);
    hills.lineTo(170, 162);
    hills.lineTo(204, 212);
    hills.closeSubpath();
    p.setBrush(QColor(0x3c, 0x7d, 0x4a));
    p.drawPath(hills);
    QPainterPath arrow;
    arrow.moveTo(104, 24);
    arrow.lineTo(152, 24);
    arrow.lineTo(152, 52);
    arrow.lineTo(176, 52);
    arrow.lineTo(128, 88);
    arrow.lineTo(80, 52);
    arrow.lineTo(104, 52);
    arrow.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return image;
}

QImage DrawHandCursor()
{
    QImage image = blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(10, 1.5, 5, 16), 2.5, 2.5);   // the pointing finger
    hand.addRoundedRect(QRectF(15, 9, 4.5, 9), 2.2, 2.2);    // folded fingers
    hand.addRoundedRect(QRectF(19.5, 10, 4.5, 8), 2.2, 2.2);
    hand.addRoundedRect(QRectF(24, 11, 4, 8), 2, 2);
    hand.addRoundedRect(QRectF(4.5, 13, 7, 5), 2.5, 2.5);    // the thumb
    hand.addRoundedRect(QRectF(8, 15, 20, 14), 5, 5);        // the palm
    p.drawPath(hand.simplified());
    return image;
}

QPoint HandCursorHotSpot()
{
    // At the top of the pointing finger, whose rectangle spans x 10 to 15 from y 1.5.
    return {12, 2};
}

QImage DrawDragIcon()
{
    QImage image = blank(32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 6.5, 22, 14));
    p.setPen(QPen(QColor(0x17, 0x5e, 0x6e), 2));
    for (int y : {10, 14, 18})
        p.drawLine(QPointF(6, y - 0.5), QPointF(21, y - 0.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x17, 0x5e, 0x6e));
    p.drawPolygon(QPolygonF({QPointF(24, 20), QPointF(31, 25), QPointF(24, 30)}));
    return image;
}

QByteArray IcoFileBytes(const QList<QImage>& images)
{
    return iconDirectory(images, 1, {});
}

QByteArray CurFileBytes(const QImage& image, QPoint hotSpot)
{
    // A single-entry cursor file whose hot spot is stored in that entry.
    return iconDirectory({image}, 2, hotSpot);
}

QPoint CurFileHotSpot(const QByteArray& bytes)
{
    // The first entry's hot spot fields are bytes 10 to 13, after the 6-byte header and the
    // entry's width, height, colour count and reserved byte; a shorter file gives 0, 0.
    if (bytes.size() < 14)
        return {};
    const auto byte = [&](int i) { return static_cast<quint8>(bytes[i]); };
    // Little endian: bytes 12, 0, 2, 0 give (12, 2).
    return {byte(10) | byte(11) << 8, byte(12) | byte(13) << 8};
}

QCursor LoadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("File not found: ") + path);
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    // Qt's icon reader takes cursor files too but does not read their hot spot.
    QImageReader reader(&buffer, "ico");
    const QImage image = reader.read();
    if (image.isNull())
        throw Failure(QStringLiteral("Invalid picture"));
    // Byte 2 is the low byte of the type field, which is 2 for a cursor.
    const bool isCursor = bytes.size() > 2 && bytes[2] == 2;
    // For an icon, -1, -1 lets QCursor put the hot spot at the pixmap's centre.
    const QPoint hotSpot = isCursor ? CurFileHotSpot(bytes) : QPoint(-1, -1);
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}
