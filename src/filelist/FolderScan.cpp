#include "filelist/FolderScan.h"

#include "core/ErrorTrap.h"
#include "core/FileHelpers.h"
#include "core/FolderHelpers.h"
#include "filelist/InputList.h"
#include "filelist/NormalizePath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// The window is served at least this often while a scan runs.
constexpr qint64 YieldIntervalNs = 8'000'000;
// The files found reach the list at most this often while a scan runs: each arrival lays out
// and paints the list again, which cost a sixth of a long scan when done at every service.
constexpr qint64 ListIntervalNs = 100'000'000;

QElapsedTimer& scanClock()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Closes the folder it holds when it goes, keeping errno for the caller's report.
class OpenFolder
{
public:
    explicit OpenFolder(int descriptor = -1) : mDescriptor(descriptor) {}
    ~OpenFolder()
    {
        if (mDescriptor >= 0) {
            const int error = errno;
            ::close(mDescriptor);
            errno = error;
        }
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int get() const { return mDescriptor; }

private:
    int mDescriptor;
};

int openFolder(const QByteArray& native, int flags = 0)
{
    return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
}

// One pass over an open folder's entries; nothing when they cannot be read. The entries come
// straight from the system into one buffer, without the stream of the C library, which would
// look at the folder once more to size its own.
std::optional<FolderListing> readFolder(int folder)
{
    FolderListing listing;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            listing.entries.push_back(
                {quint32(listing.names.size()), quint32(name.size()), entry->d_type});
            listing.names.append(name);
        }
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [&](const FolderListing::Entry& a, const FolderListing::Entry& b) {
                  return listing.name(a) < listing.name(b);
              });
    return listing;
}

// The type of an entry of an open folder, looked up when the listing could not tell, links
// followed.
bool entryIsFolder(int folder, std::string_view name, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    struct stat info
    {
    };
    return ::fstatat(folder, std::string(name).c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

int FileAttributes(const QString& path)
{
    // "folder/" would name the link's target rather than the link itself.
    QString own = path;
    while (own.size() > 1 && own.endsWith(QLatin1Char('/')))
        own.chop(1);
    const QByteArray native = QFile::encodeName(own);
    struct stat entry
    {
    };
    if (path.isEmpty() || ::lstat(native.constData(), &entry) != 0)
        return -1;
    struct stat target = entry;
    const bool link = S_ISLNK(entry.st_mode);
    if (link && ::stat(native.constData(), &target) != 0)
        target = entry;
    int attributes = 0;
    const bool folder = S_ISDIR(target.st_mode);
    const bool hidden = FileNameFromPath(own).startsWith(QLatin1Char('.'));
    if (folder)
        attributes |= Attribute::Folder;
    if (S_ISREG(target.st_mode))
        attributes |= Attribute::Archive;
    if (hidden)
        attributes |= Attribute::Hidden;
    if (hidden && folder)
        attributes |= Attribute::System;
    if (link)
        attributes |= Attribute::Link;
    // Read-only: not writable by the user, or writable by nobody (root may write anything).
    if (::access(native.constData(), W_OK) != 0 ||
        (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= Attribute::ReadOnly;
    return attributes;
}

bool IsExistingFile(const QString& path)
{
    struct stat info
    {
    };
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

bool HasUnsafeChars(const QString& name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t code = c.unicode();
        return code < 32 || (code >= 127 && code <= 159) || code == u'?' || code == 0xFFFD;
    });
}

namespace {
QString withSeparator(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A pattern "*.ext" with a plain extension is matched by the name's end, letter case ignored,
// without the general matcher; the extension with its dot, or nothing for other patterns.
QByteArray plainSuffix(const QByteArray& wildcard)
{
    if (!wildcard.startsWith("*.") || wildcard.size() < 3)
        return {};
    for (const char c : wildcard.mid(1)) {
        if (c == '*' || c == '?' || c == '[' || c == '\\' || uchar(c) >= 0x80)
            return {};
    }
    return wildcard.mid(1);
}

bool endsWithIgnoringCase(std::string_view name, const QByteArray& suffix)
{
    if (qsizetype(name.size()) < suffix.size())
        return false;
    const char* tail = name.data() + name.size() - suffix.size();
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(tail[i]) != lower(suffix[i]))
            return false;
    }
    return true;
}

// The files among the entries of an open folder that match the pattern (or one of several
// separated by ";") and exist.
QStringList matchingFiles(int folder, const FolderListing& listing, const QString& pattern)
{
    const bool everything = pattern == QLatin1String("*.*") || pattern == QLatin1String("*");
    QList<QByteArray> wildcards;
    QList<QByteArray> suffixes;
    for (const QString& one : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        wildcards.append(QFile::encodeName(one));
        suffixes.append(plainSuffix(wildcards.last()));
    }
    const auto matches = [&](std::string_view native) {
        for (qsizetype i = 0; i < wildcards.size(); ++i) {
            // The matcher wants its name ended by a NUL, which the buffer does not hold.
            if (suffixes[i].isEmpty() ? ::fnmatch(wildcards[i].constData(),
                                                  std::string(native).c_str(), FNM_CASEFOLD) == 0
                                      : endsWithIgnoringCase(native, suffixes[i]))
                return true;
        }
        return false;
    };
    QStringList names;
    for (const FolderListing::Entry& entry : listing.entries) {
        if (entry.type == DT_DIR)
            continue;
        const std::string_view native = listing.name(entry);
        if (!everything && !matches(native))
            continue;
        // The listing has just told that a regular file is there; others are looked at.
        struct stat info
        {
        };
        if (entry.type == DT_REG ||
            (::fstatat(folder, std::string(native).c_str(), &info, 0) == 0 &&
             S_ISREG(info.st_mode)))
            names.append(QString::fromUtf8(native.data(), qsizetype(native.size())));
    }
    return names;
}

// A hidden system folder, below the chosen one, is neither entered nor kept. Only a name
// beginning with "." can be one, so other folders need no look at their attributes.
bool isHiddenSystemFolder(const QString& entry)
{
    // The last name's first character, found without a copy: most folders end here.
    const qsizetype slash = entry.lastIndexOf(QLatin1Char('/'), entry.size() - 2);
    if (entry.size() < 2 || entry.at(slash + 1) != QLatin1Char('.'))
        return false;
    QString own = entry;
    own.chop(1);
    if (!FileNameFromPath(own).startsWith(QLatin1Char('.')) || QDir(entry).isRoot())
        return false;
    const int attributes = FileAttributes(entry);
    return attributes == Attribute::HiddenSystemFolder ||
           attributes == Attribute::HiddenSystemFolderLink;
}
} // namespace

QStringList ListFolderFiles(const QString& folder, const QString& pattern)
{
    const OpenFolder open(openFolder(QFile::encodeName(withSeparator(folder))));
    if (open.get() < 0)
        return {};
    const auto entries = readFolder(open.get());
    return entries ? matchingFiles(open.get(), *entries, pattern) : QStringList();
}

FolderScan::FolderScan(Platform& platform, InputList& list) : mPlatform(platform), mList(list) {}

bool FolderScan::listDue() const
{
    return mLastListNs == 0 || scanClock().nsecsElapsed() - mLastListNs >= ListIntervalNs;
}

bool FolderScan::yieldDue() const
{
    return mLastYieldNs == 0 || scanClock().nsecsElapsed() - mLastYieldNs >= YieldIntervalNs;
}

void FolderScan::yieldNow()
{
    // The first call of a scan always serves the window, however quick the scan turns out.
    const qint64 now = scanClock().nsecsElapsed();
    if (mLastYieldNs != 0 && now - mLastYieldNs < YieldIntervalNs)
        return;
    YieldToEventLoop();
    mLastYieldNs = scanClock().nsecsElapsed();
}

bool FolderScan::AcceptScannedFile(const QString& folder, const QString& name, bool listedAsFile)
{
    if (name.startsWith(QLatin1Char('~')))
        return false;
    // Only a name beginning with "." can be hidden, so only such a file needs its attributes;
    // another one that the listing has just shown to be a file needs no second look.
    if (!name.startsWith(QLatin1Char('.')))
        return listedAsFile || IsExistingFile(folder + QLatin1Char('/') + name);
    const int attributes = FileAttributes(folder + QLatin1Char('/') + name);
    return attributes >= 0 && (attributes & Attribute::Archive) &&
           attributes != Attribute::HiddenArchive;
}

namespace {
// A step of the scan runs under the trap of the button that started it, so that a failing step
// is reported with its own number and the scan goes on with the next one. A dropped folder has
// no trap: a failure then ends its scan.
template <class Body> void walkStep(ErrorTrap* trap, int line, Body&& body)
{
    if (trap)
        trap->step(line, std::forward<Body>(body));
    else
        std::forward<Body>(body)();
}

template <class Condition> bool walkTest(ErrorTrap* trap, int line, Condition&& condition)
{
    return trap ? trap->test(line, std::forward<Condition>(condition))
                : std::forward<Condition>(condition)();
}
} // namespace

void FolderScan::AddFolderTree(const QString& folder, const QString& pattern, ErrorTrap* trap)
{
    mReached.clear();
    mCanonical.clear();
    mChosen.clear();
    mUnreached.clear();
    mAccepted.clear();
    mLastListNs = 0;
    mFailure = nullptr;
    mPattern = pattern;
    mTrap = trap;
    const auto done = qScopeGuard([this] {
        mPattern.clear();
        mTrap = nullptr;
    });
    QStringList folders;
    walkStep(trap, 112, [&] {
        // "pics/.cache/" is the same folder as "pics/.cache": its name, not an empty one after
        // the last separator, decides whether its sub-folders are entered.
        QString own = folder;
        while (own.size() > 1 && own.endsWith(QLatin1Char('/')))
            own.chop(1);
        const QString start = own + QLatin1Char('/');
        const QString canonical = QFileInfo(own).canonicalFilePath();
        mReached.insert(canonical);
        mCanonical.insert(start, canonical);
        mChosen = start;
        folders = QStringList{start};
    });
    // Each folder's files are passed as the walk reaches the folder, from the same reading of
    // it. A failure that ends the walk (a dropped folder's, which has no trap) keeps the files
    // found before it.
    try {
        walkStep(trap, 114, [&] { GetSubDirectories2016(folders, true); });
        if (mFailure)
            std::rethrow_exception(std::exchange(mFailure, nullptr));
        // The folders that a failure kept the walk from reaching still give their own files.
        const QStringList unreached = std::exchange(mUnreached, {});
        for (const QString& entry : unreached) {
            if (entry != mChosen && isHiddenSystemFolder(entry))
                continue;
            if (yieldDue()) {
                if (listDue())
                    addAccepted();
                yieldNow();
            }
            acceptFiles(entry, matchFiles(entry));
        }
    } catch (...) {
        addAccepted();
        throw;
    }
    addAccepted();
}

void FolderScan::addAccepted()
{
    // The files found reach the list in batches, when the window is served, and at the end:
    // the list grows in few steps.
    if (mAccepted.isEmpty())
        return;
    walkStep(mTrap, 128, [&] { mList.add(mAccepted); });
    mAccepted.clear();
    mLastListNs = scanClock().nsecsElapsed();
}

template <class Pass> bool FolderScan::filePass(Pass&& pass)
{
    // Without the button's trap a failure of the file pass ends the whole scan: the walk's own
    // trap must not take it for one of the walk's.
    if (mPattern.isEmpty() || mFailure)
        return false;
    if (mTrap) {
        std::forward<Pass>(pass)();
        return true;
    }
    try {
        std::forward<Pass>(pass)();
    } catch (...) {
        mFailure = std::current_exception();
    }
    return !mFailure;
}

QStringList FolderScan::matchFiles(const QString& entry)
{
    QString path;
    walkStep(mTrap, 118, [&] { path = entry.chopped(1); });
    QStringList names;
    walkStep(mTrap, 120, [&] { names = listFiles(entry, mPattern); });
    return names;
}

void FolderScan::acceptFiles(const QString& entry, const QStringList& names)
{
    const QString path = entry.chopped(1);
    for (const QString& name : names) {
        if (walkTest(mTrap, 124, [&] { return name.startsWith(QLatin1Char('~')); }))
            continue;
        // A name that is not UTF-8 would reach the list as another name.
        if (mSkipped && name.contains(QChar::ReplacementCharacter)) {
            mSkipped(path + QLatin1Char('/') + name,
                     QStringLiteral("the file's name is not valid UTF-8"));
            continue;
        }
        QString file;
        walkStep(mTrap, 126, [&] { file = path + QLatin1Char('/') + name; });
        if (walkTest(mTrap, 128, [&] { return acceptFile(path, name); }))
            walkStep(mTrap, 128, [&] { mAccepted.append(NormalizePath(file)); });
    }
}

const FolderListing* FolderScan::readOpened()
{
    if (!mOpenedRead) {
        mOpenedRead = true;
        mOpenedListing = readFolder(mOpenedDescriptor);
        mOpenedError = errno;
    }
    if (mOpenedListing)
        return &*mOpenedListing;
    errno = mOpenedError;
    return nullptr;
}

QStringList FolderScan::listFiles(const QString& folder, const QString& pattern)
{
    // The folder is read now, when the file pass reaches it, from the descriptor that the walk
    // has just opened; its sub-folders are listed from the same reading.
    const bool opened = mOpenedDescriptor >= 0 && folder == mOpenedFolder;
    const OpenFolder own(opened ? -1 : openFolder(QFile::encodeName(folder)));
    const int descriptor = opened ? mOpenedDescriptor : own.get();
    if (descriptor < 0)
        return {};
    std::optional<FolderListing> ownListing;
    if (!opened)
        ownListing = readFolder(descriptor);
    const FolderListing* listing = opened ? readOpened() : ownListing ? &*ownListing : nullptr;
    if (!listing)
        return {};
    QStringList names = matchingFiles(descriptor, *listing, pattern);
    // A folder that can be listed but not entered shows its names, but its files cannot be
    // read: a look through it tells.
    struct stat through
    {
    };
    if (!names.isEmpty() && ::fstatat(descriptor, ".", &through, 0) != 0)
        names.clear();
    return names;
}

bool FolderScan::acceptFile(const QString& folder, const QString& name)
{
    // Every name here comes from listFiles, which has just read the folder and keeps existing
    // files only.
    return AcceptScannedFile(folder, name, true);
}

std::optional<QList<FolderScan::SubFolder>> FolderScan::listSubFolders(const QString& folder)
{
    // The walk has usually opened the folder already, to see that it still is one, and its file
    // pass has read it.
    const bool opened = mOpenedDescriptor >= 0 && folder == mOpenedFolder;
    const OpenFolder own(opened ? -1 : openFolder(QFile::encodeName(folder)));
    const int descriptor = opened ? mOpenedDescriptor : own.get();
    if (descriptor < 0)
        return std::nullopt;
    std::optional<FolderListing> ownListing;
    if (!opened)
        ownListing = readFolder(descriptor);
    const FolderListing* listing = opened ? readOpened() : ownListing ? &*ownListing : nullptr;
    if (!listing)
        return std::nullopt;
    QList<SubFolder> subFolders;
    for (const FolderListing::Entry& entry : listing->entries) {
        const std::string_view name = listing->name(entry);
        if (entryIsFolder(descriptor, name, entry.type))
            subFolders.append(
                {QString::fromUtf8(name.data(), qsizetype(name.size())), entry.type != DT_DIR});
    }
    return subFolders;
}

void FolderScan::GetSubDirectories2016(QStringList& list, bool recurse)
{
    ErrorTrap trap(mPlatform, ScanLocation);
    QStringList found;
    qsizetype at = 0;
    try {
        for (; at < list.size() && !mFailure; ++at) {
            const QString v = list[at];
            // Opening the entry without following a link tells at once that it is still a
            // folder and has not become a link since its parent was listed; its listing then
            // reads from the same descriptor.
            const QByteArray native = QFile::encodeName(v.size() > 1 ? v.chopped(1) : v);
            mOpenedFolder = v;
            mOpenedDescriptor = openFolder(native, O_NOFOLLOW);
            mOpenedRead = false;
            const auto closeFolder = qScopeGuard([this] {
                if (mOpenedDescriptor >= 0)
                    ::close(std::exchange(mOpenedDescriptor, -1));
                mOpenedListing.reset();
            });
            bool link = false;
            if (mOpenedDescriptor < 0) {
                // A link, or an entry that cannot be opened: a look at it tells which.
                struct stat own
                {
                };
                if (::lstat(native.constData(), &own) != 0) {
                    // A folder deeper than a path may reach is told, never passed over.
                    if (errno == ENAMETOOLONG && mSkipped)
                        mSkipped(v, QStringLiteral("the folder's path is longer than %1 bytes")
                                        .arg(mPathLimit - 1));
                    continue;
                }
                link = S_ISLNK(own.st_mode);
                if (link && ::stat(native.constData(), &own) != 0)
                    continue;
                if (!S_ISDIR(own.st_mode))
                    continue;
            }
            if (v.size() >= mPathLimit) {
                if (mSkipped)
                    mSkipped(v, QStringLiteral("the folder's path is longer than %1 bytes")
                                    .arg(mPathLimit - 1));
                // Its own files are still taken.
                filePass([&] { acceptFiles(v, matchFiles(v)); });
                continue;
            }
            if (yieldDue()) {
                if (listDue())
                    filePass([&] { addAccepted(); });
                yieldNow();
            }
            if (isHiddenSystemFolder(v)) {
                // The chosen folder gives its own files all the same.
                if (v == mChosen)
                    filePass([&] { acceptFiles(v, matchFiles(v)); });
                continue;
            }
            // A folder that has become a link since its parent was listed is resolved again
            // before it is entered: a link to a folder already reached would make a loop.
            QString ownCanonical = mCanonical.value(v);
            if (link) {
                const QString resolved = QFileInfo(v).canonicalFilePath();
                if (resolved.isEmpty() ||
                    (resolved != ownCanonical && mReached.contains(resolved))) {
                    list.removeAt(at--);
                    continue;
                }
                ownCanonical = resolved;
                mCanonical.insert(v, resolved);
            }
            QStringList files;
            if (!filePass([&] { files = matchFiles(v); }) && mFailure)
                break;
            const auto subFolders = listSubFolders(v);
            if (!subFolders) {
                if (mSkipped)
                    mSkipped(v, QStringLiteral("the folder cannot be listed: ") +
                                    QString::fromLocal8Bit(std::strerror(errno)));
                // A refused listing takes the folder out, so its own files are not taken
                // either.
                list.removeAt(at--);
                continue;
            }
            const QString& parentCanonical = ownCanonical;
            for (const SubFolder& sub : *subFolders) {
                const QString& name = sub.name;
                if (name == QLatin1String(".") || name == QLatin1String(".."))
                    continue;
                if (HasUnsafeChars(name)) {
                    if (mSkipped)
                        mSkipped(v + name,
                                 name.contains(QChar::ReplacementCharacter)
                                     ? QStringLiteral("the folder's name is not valid UTF-8")
                                     : QStringLiteral("the folder's name holds a control "
                                                      "character or a question mark"));
                    continue;
                }
                if (name.size() >= mPathLimit) {
                    if (mSkipped)
                        mSkipped(v + name,
                                 QStringLiteral("the folder's path is longer than %1 bytes")
                                     .arg(mPathLimit - 1));
                    continue;
                }
                trap.step(132, [&] {
                    const QString w = v + name + QLatin1Char('/');
                    // A folder reached before in this scan, through a link, is not entered
                    // again.
                    QString canonical;
                    if (sub.link || parentCanonical.isEmpty())
                        canonical = QFileInfo(w).canonicalFilePath();
                    else if (parentCanonical.endsWith(QLatin1Char('/')))
                        canonical = parentCanonical + name;
                    else
                        canonical = parentCanonical + QLatin1Char('/') + name;
                    if (canonical.isEmpty() || mReached.contains(canonical) ||
                        (!mExcluded.isEmpty() && canonical == mExcluded))
                        return;
                    // A folder that is not entered must not block another path to the same
                    // folder, so only a kept folder counts as reached.
                    if (isHiddenSystemFolder(w))
                        return;
                    mReached.insert(canonical);
                    mCanonical.insert(w, canonical);
                    found.append(w);
                });
            }
            filePass([&] { acceptFiles(v, files); });
        }
    } catch (...) {
        // The folders of this level that the walk did not reach are left to the file pass that
        // follows it.
        for (qsizetype rest = at; rest < list.size(); ++rest)
            mUnreached.append(list[rest]);
        throw;
    }
    if (mFailure)
        return;
    if (recurse && !found.isEmpty())
        trap.step(150, [&] { GetSubDirectories2016(found, true); });
    // The walk below has looked at each of these and taken out those it could not list.
    for (const QString& w : std::as_const(found)) {
        if (!isHiddenSystemFolder(w))
            list.append(w);
    }
}
