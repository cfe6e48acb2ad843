#pragma once

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QList>
#include <QPoint>

// The program's own images, drawn here: the application icon, the hand pointer and the row
// drag pointer.
QImage DrawAppIcon(int size);
QImage DrawHandCursor();
QPoint HandCursorHotSpot();
QImage DrawDragIcon();

// An icon file holding the images (32-bit, with an AND mask), as Windows and Qt read it.
QByteArray IcoFileBytes(const QList<QImage>& images);
// A cursor file: an icon file whose entry carries the hot spot.
QByteArray CurFileBytes(const QImage& image, QPoint hotSpot);
// The hot spot stored in a cursor file, read from bytes 10 to 13.
QPoint CurFileHotSpot(const QByteArray& bytes);

// The pointer in a cursor or icon file, with the file's hot spot; a file that holds no image is
// a failure.
QCursor LoadCursorFile(const QString& path);
