#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ErrorTrap;
class InputList;
struct Platform;

// A folder's entries sorted by name: each name as the file system holds it, and its type. The
// names share one buffer, so a listing of thousands of entries costs a few allocations.
struct FolderListing
{
    struct Entry
    {
        quint32 offset;
        quint32 size;
        unsigned char type;
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry& entry) const
    {
        return std::string_view(names).substr(entry.offset, entry.size);
    }
};

// File attribute values as the scan compares them: read-only 1, hidden 2, system 4, folder 16,
// archive 32, link 1024. A name beginning with "." is hidden; such a folder is also a system
// folder; every regular file carries the archive bit. -1 when the path cannot be examined.
namespace Attribute {
constexpr int ReadOnly = 1;
constexpr int Hidden = 2;
constexpr int System = 4;
constexpr int Folder = 16;
constexpr int Archive = 32;
constexpr int Link = 1024;
constexpr int HiddenArchive = Hidden | Archive;                   // 34: skipped files
constexpr int HiddenSystemFolder = Folder | Hidden | System;      // 22: folders not entered
constexpr int HiddenSystemFolderLink = HiddenSystemFolder | Link; // 1046
} // namespace Attribute

int FileAttributes(const QString& path);
// True for an existing regular file (a link to one counts).
bool IsExistingFile(const QString& path);
// A folder name is unsafe when it holds a control character, a code from 127 to 159, a question
// mark, or bytes that are not valid in the system's encoding.
bool HasUnsafeChars(const QString& name);
// The names of the files in a folder that match a wildcard pattern (or one of several separated
// by ";"), letter case ignored, sorted
// by name; hidden files included, folders excluded. "*.*" matches every name.
QStringList ListFolderFiles(const QString& folder, const QString& pattern);

// The pattern of every picture that is reduced to a WebP: WebP, JPEG, PNG and GIF.
inline const QString AllPicturesPattern = QStringLiteral("*.webp;*.jpg;*.jpeg;*.png;*.gif");

inline const QString ScanLocation =
    QStringLiteral("in Pembrace2021/08/31.AddFolder.GetSubDirectories2016 ");

// Adds every accepted file of a folder tree to the input list, breadth first, folder by folder.
class FolderScan
{
public:
    FolderScan(Platform& platform, InputList& list);
    virtual ~FolderScan() = default;

    // What the scan passes over without adding, with why: a folder it cannot list or enter, a
    // name it cannot pass on. Without a receiver they are passed over in silence.
    using SkipReceiver = std::function<void(const QString& path, const QString& why)>;
    void reportSkipsTo(SkipReceiver receiver) { mSkipped = std::move(receiver); }
    // The longest folder path in characters, separator included, that the scan enters; the
    // window's is 260.
    void setPathLimit(int bytes) { mPathLimit = bytes; }
    // A folder (by its canonical path) that is never entered, such as where results are saved.
    void exclude(const QString& canonicalFolder) { mExcluded = canonicalFolder; }

    // Each folder's files are taken as the walk reaches the folder. With the trap of the button
    // that started it, each step of the file pass is reported under its own number and the scan
    // goes on; without one, a failure ends the scan.
    void AddFolderTree(const QString& folder, const QString& pattern, ErrorTrap* trap = nullptr);
    // Appends every reachable descendant of the list's folders, level by level. Each entry ends
    // with a separator. Folders whose listing is refused are taken out of the list.
    void GetSubDirectories2016(QStringList& list, bool recurse);
    // A name not beginning with "~", an existing file, not exactly hidden and archive. A name
    // that a listing has just shown to be a file is taken as existing.
    static bool AcceptScannedFile(const QString& folder, const QString& name,
                                  bool listedAsFile = false);

    struct SubFolder
    {
        QString name;
        bool link;
    };

protected:
    // A folder's sub-folders, sorted by name; nothing when the listing is refused.
    virtual std::optional<QList<SubFolder>> listSubFolders(const QString& folder);
    // The names of a folder's files that match the pattern, as the folder holds them now; the
    // folder ends with a separator.
    virtual QStringList listFiles(const QString& folder, const QString& pattern);
    // Whether a name that listFiles has just given is added.
    virtual bool acceptFile(const QString& folder, const QString& name);

private:
    // The file pass of one folder, in two halves around the listing of its sub-folders: the
    // names of its files that match the pattern, then each of them accepted or passed over.
    QStringList matchFiles(const QString& entry);
    void acceptFiles(const QString& entry, const QStringList& names);
    // Runs a part of the file pass; false when it did not run or failed without a trap.
    template <class Pass> bool filePass(Pass&& pass);
    // Hands the accepted files to the list.
    void addAccepted();
    // The entries of the folder the walk has opened, read at the first call; nothing, with
    // errno set, when they cannot be read.
    const FolderListing* readOpened();
    // Keeps the window responsive without paying for a pass of the event loop per folder.
    void yieldNow();
    // Whether the window is due to be served, and the list due to get the files found.
    bool yieldDue() const;
    bool listDue() const;

    Platform& mPlatform;
    InputList& mList;
    // Canonical paths of the folders this scan has reached, so that links never make a loop,
    // and the canonical path of each folder entry, from which its children's are derived.
    QSet<QString> mReached;
    QHash<QString, QString> mCanonical;
    // What the file pass of AddFolderTree needs while the walk runs: the pattern (empty when no
    // file pass runs), the button's trap, the chosen folder's entry, the files accepted and not
    // yet handed to the list, a failure without a trap that ends the scan, and the folders that
    // a failure of the walk kept it from reaching.
    QString mPattern;
    ErrorTrap* mTrap = nullptr;
    QString mChosen;
    QStringList mAccepted;
    std::exception_ptr mFailure;
    QStringList mUnreached;
    // The folder that the walk has just opened to look at it, and the one reading of it that
    // its listings share: its entries, or the error that ended the reading.
    QString mOpenedFolder;
    int mOpenedDescriptor = -1;
    bool mOpenedRead = false;
    std::optional<FolderListing> mOpenedListing;
    int mOpenedError = 0;
    qint64 mLastYieldNs = 0;
    qint64 mLastListNs = 0;
    SkipReceiver mSkipped;
    int mPathLimit = 260;
    QString mExcluded;
};
