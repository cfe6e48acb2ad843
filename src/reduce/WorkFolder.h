#pragma once

#include <QString>
#include <memory>

// Why the temporary folder (or a folder in it) cannot take a run's files, from the error met.
QString TemporaryFolderFailure(const QString& folder, int error);

// The private folder of one reduce run inside the temporary folder: mode 0700, named
// "velmora-" and six random characters. It holds the run's working copies, the converter's
// scratch files and its policy. While the run's program lives it holds a lock on the folder, so
// a later start of the program can tell a folder left by a killed run from one in use.
class WorkFolder
{
public:
    // Makes a new folder inside tempRoot (made absolute first); a failure when it cannot.
    static std::shared_ptr<WorkFolder> Create(const QString& tempRoot);
    // Removes the folders that runs of programs no longer alive left inside tempRoot: only a
    // folder with exactly such a name, mode 0700, the user's own, whose lock nobody holds (or
    // which has lost its lock and is older than a minute) and which holds nothing but a run's
    // files.
    static void RemoveAbandoned(const QString& tempRoot);

    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const QString& path() const { return mPath; }
    QString filePath(const QString& name) const { return mPath + QLatin1Char('/') + name; }
    // Removes the folder with everything in it; later calls do nothing.
    void remove();

private:
    WorkFolder(QString path, int lockFd) : mPath(std::move(path)), mLockFd(lockFd) {}

    QString mPath;
    int mLockFd;
};
