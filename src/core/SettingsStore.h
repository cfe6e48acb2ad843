#pragma once

#include <QString>

#include <memory>

class QSettings;

// The user's persisted values, texts under "Marrowind" / "Velmora". A value never written is
// absent and reads as the reader's default; a value written as the empty text reads as empty.
class SettingsStore
{
public:
    // The store of the current user.
    SettingsStore();
    // A store kept in the given INI file, for tests and tools.
    explicit SettingsStore(const QString& iniFile);
    ~SettingsStore();

    QString getSetting(const QString& key, const QString& defaultValue = {}) const;
    // Writes at once, unless the file already holds that value; a store that cannot be written
    // is a failure of the caller's step.
    void saveSetting(const QString& key, const QString& value);
    bool contains(const QString& key) const;
    QString fileName() const;

private:
    std::unique_ptr<QSettings> mSettings;
};
