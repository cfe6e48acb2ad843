/*
 * Builds the application icon from the drawn artwork at four sizes.
 */
#include "windows/AppIcon.h"

#include "windows/Artwork.h"

#include <QPixmap>

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {32, 48, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
    return icon;
}
