#include "core/SettingsStore.h"

#include "core/ErrorTrap.h"

#include <QSettings>

namespace {
const QString Section = QStringLiteral("Velmora");

QString keyPath(const QString& key)
{
    return Section + QLatin1Char('/') + key;
}
} // namespace

SettingsStore::SettingsStore()
    : mSettings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Marrowind"),
                                            QStringLiteral("Velmora")))
{
}

SettingsStore::SettingsStore(const QString& iniFile)
    : mSettings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::getSetting(const QString& key, const QString& defaultValue) const
{
    const QVariant value = mSettings->value(keyPath(key));
    return value.isValid() ? value.toString() : defaultValue;
}

void SettingsStore::saveSetting(const QString& key, const QString& value)
{
    // A QSettings keeps the first error it met for as long as it lives, so each write is made
    // and checked through a settings object of its own, on the same file. A file that was
    // damaged when it was read reports a format error; only a write that did not reach the file
    // is a failure.
    QSettings writer(mSettings->fileName(), QSettings::IniFormat);
    // The new settings object has just read the file as it stands. Writing the value it already
    // holds would change nothing but cost two syncs of the disk, which the folder button would
    // pay on every click.
    const QVariant stored = writer.value(keyPath(key));
    if (stored.typeId() == QMetaType::QString && stored.toString() == value)
        return;
    writer.setValue(keyPath(key), value);
    writer.sync();
    if (writer.status() == QSettings::AccessError)
        throw Failure(QStringLiteral("The settings could not be saved to ") + fileName());
}

bool SettingsStore::contains(const QString& key) const
{
    return mSettings->contains(keyPath(key));
}

QString SettingsStore::fileName() const
{
    return mSettings->fileName();
}
