#pragma once

#include <QFile>
#include <QString>

// A key's value in the desktop entry that the build installs; empty when it has none.
inline QString DesktopEntryValue(const QString& key)
{
    QFile entry(QStringLiteral(VELMORA_SOURCE_DIR "/resources/desktop/app.velmora.Velmora.desktop"));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString prefix = key + QLatin1Char('=');
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine()).trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return {};
}
