#include "filelist/FolderScan.h"

#include "core/ErrorTrap.h"
#include "core/FolderHelpers.h"
#include "filelist/InputList.h"
#include "filelist/NormalizePath.h"
#include "core/FileHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The window is served at least this often while a scan runs.
constexpr qint64 YieldIntervalNs = 8'000'000;

QElapsedTimer& scanClock()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// One pass over a folder's entries; nothing when the folder cannot be read.
std::optional<FolderListing> readFolder(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    FolderListing listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        listing.entries.push_back(
            {quint32(listing.names.size()), quint32(name.size()), entry->d_type});
        listing.names.append(name);
    }
    ::closedir(dir);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [&](const FolderListing::Entry& a, const FolderListing::Entry& b) {
                  return listing.name(a) < listing.name(b);
              });
    return listing;
}

// The type of an entry, looked up when the listing could not tell, links followed.
bool entryIsFolder(const QByteArray& folder, std::string_view name, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    struct stat info {};
    const QByteArray path = folder + '/' + QByteArray(name.data(), qsizetype(name.size()));
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

int FileAttributes(const QString& path)
{
    // "folder/" would name the link's target rather than the link itself.
    QString own = path;
    while (own.size() > 1 && own.endsWith(QLatin1Char('/')))
        own.chop(1);
    const QByteArray native = QFile::encodeName(own);
    struct stat entry {};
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
    struct stat info {};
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

// The files among a folder's entries that match the pattern and exist.
QStringList matchingFiles(const QString& base, const FolderListing& listing,
                          const QString& pattern)
{
    const bool everything = pattern == QLatin1String("*.*") || pattern == QLatin1String("*");
    const QByteArray wildcard = QFile::encodeName(pattern);
    const QByteArray suffix = plainSuffix(wildcard);
    QStringList names;
    for (const FolderListing::Entry& entry : listing.entries) {
        if (entry.type == DT_DIR)
            continue;
        const std::string_view native = listing.name(entry);
        // The matcher wants its name ended by a NUL, which the buffer does not hold.
        if (!everything &&
            (suffix.isEmpty()
                 ? ::fnmatch(wildcard.constData(), std::string(native).c_str(), FNM_CASEFOLD) != 0
                 : !endsWithIgnoringCase(native, suffix)))
            continue;
        const QString name = QString::fromUtf8(native.data(), qsizetype(native.size()));
        // The listing has just told that a regular file is there; others are looked at.
        if (entry.type == DT_REG || IsExistingFile(base + name))
            names.append(name);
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
    const QString base = withSeparator(folder);
    const auto entries = readFolder(base);
    return entries ? matchingFiles(base, *entries, pattern) : QStringList();
}

FolderScan::FolderScan(Platform& platform, InputList& list) : mPlatform(platform), mList(list)
{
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
    const QString path = folder + QLatin1Char('/') + name;
    // Only a name beginning with "." can be hidden, so only such a file needs its attributes;
    // another one that the listing has just shown to be a file needs no second look.
    if (!name.startsWith(QLatin1Char('.')))
        return listedAsFile || IsExistingFile(path);
    const int attributes = FileAttributes(path);
    return attributes >= 0 && (attributes & Attribute::Archive) &&
           attributes != Attribute::HiddenArchive;
}

namespace {
// A step of the walk runs under the trap of the button that started the scan, so that a failing
// step is reported with its own number and the walk goes on with the next one. A dropped folder
// has no trap: a failure then ends the walk of that folder.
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
    mListings.clear();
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
        folders = QStringList{start};
    });
    walkStep(trap, 114, [&] { GetSubDirectories2016(folders, true); });
    // The files found reach the list whenever the window is served, and at the end: nobody
    // could see them arrive between two services anyway, and the list grows in fewer steps.
    QStringList accepted;
    const auto addAccepted = [&] {
        if (accepted.isEmpty())
            return;
        walkStep(trap, 128, [&] { mList.add(accepted); });
        accepted.clear();
    };
    // A failure that ends the walk (a dropped folder's, which has no trap) keeps the files
    // found before it.
    try {
        addFiles(folders, pattern, trap, accepted, addAccepted);
    } catch (...) {
        addAccepted();
        throw;
    }
    addAccepted();
}

void FolderScan::addFiles(const QStringList& folders, const QString& pattern, ErrorTrap* trap,
                          QStringList& accepted, const std::function<void()>& addAccepted)
{
    for (const QString& entry : std::as_const(folders)) {
        if (yieldDue()) {
            addAccepted();
            yieldNow();
        }
        QString path;
        walkStep(trap, 118, [&] { path = entry.chopped(1); });
        QStringList names;
        walkStep(trap, 120, [&] { names = listFiles(entry, pattern); });
        for (const QString& name : std::as_const(names)) {
            if (walkTest(trap, 124, [&] { return name.startsWith(QLatin1Char('~')); }))
                continue;
            // A name that is not UTF-8 would reach the list as another name.
            if (mSkipped && name.contains(QChar::ReplacementCharacter)) {
                mSkipped(path + QLatin1Char('/') + name,
                         QStringLiteral("the file's name is not valid UTF-8"));
                continue;
            }
            QString file;
            walkStep(trap, 126, [&] { file = path + QLatin1Char('/') + name; });
            if (walkTest(trap, 128, [&] { return acceptFile(path, name); }))
                walkStep(trap, 128, [&] { accepted.append(NormalizePath(file)); });
        }
    }
}

QStringList FolderScan::listFiles(const QString& folder, const QString& pattern)
{
    // The listing made while the folders were walked serves again for the files.
    const auto cached = mListings.constFind(folder);
    return cached != mListings.constEnd() ? matchingFiles(folder, *cached, pattern)
                                          : ListFolderFiles(folder, pattern);
}

bool FolderScan::acceptFile(const QString& folder, const QString& name)
{
    // The listing was made while the folders were walked; the file may have gone since, or be
    // out of reach in a folder that can be listed but not entered. It is looked at now.
    return AcceptScannedFile(folder, name);
}

std::optional<QList<FolderScan::SubFolder>> FolderScan::listSubFolders(const QString& folder)
{
    std::optional<FolderListing> listing = readFolder(folder);
    if (!listing)
        return std::nullopt;
    const QByteArray native = QFile::encodeName(folder);
    QList<SubFolder> subFolders;
    for (const FolderListing::Entry& entry : listing->entries) {
        const std::string_view name = listing->name(entry);
        if (entryIsFolder(native, name, entry.type))
            subFolders.append({QString::fromUtf8(name.data(), qsizetype(name.size())),
                               entry.type != DT_DIR});
    }
    mListings.insert(folder, std::move(*listing));
    return subFolders;
}

void FolderScan::GetSubDirectories2016(QStringList& list, bool recurse)
{
    ErrorTrap trap(mPlatform, ScanLocation);
    QStringList found;
    for (qsizetype at = 0; at < list.size(); ++at) {
        const QString v = list[at];
        // One look tells whether the entry is still a folder and whether it has become a link
        // since its parent was listed.
        struct stat own
        {
        };
        const QByteArray native = QFile::encodeName(v.size() > 1 ? v.chopped(1) : v);
        if (::lstat(native.constData(), &own) != 0)
            continue;
        const bool link = S_ISLNK(own.st_mode);
        if (link && ::stat(native.constData(), &own) != 0)
            continue;
        if (!S_ISDIR(own.st_mode))
            continue;
        if (v.size() >= mPathLimit) {
            if (mSkipped)
                mSkipped(v, QStringLiteral("the folder's path is longer than %1 bytes")
                                .arg(mPathLimit - 1));
            continue;
        }
        yieldNow();
        if (isHiddenSystemFolder(v))
            continue;
        // A folder that has become a link since its parent was listed is resolved again before
        // it is entered: a link to a folder already reached would make a loop.
        QString ownCanonical = mCanonical.value(v);
        if (link) {
            const QString resolved = QFileInfo(v).canonicalFilePath();
            if (resolved.isEmpty() || (resolved != ownCanonical && mReached.contains(resolved))) {
                list.removeAt(at--);
                continue;
            }
            ownCanonical = resolved;
            mCanonical.insert(v, resolved);
        }
        const auto subFolders = listSubFolders(v);
        if (!subFolders) {
            if (mSkipped)
                mSkipped(v, QStringLiteral("the folder cannot be listed: ") +
                                QString::fromLocal8Bit(std::strerror(errno)));
            // A refused listing takes the folder out, so its own files are not scanned either.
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
                    mSkipped(v + name, name.contains(QChar::ReplacementCharacter)
                                           ? QStringLiteral("the folder's name is not valid UTF-8")
                                           : QStringLiteral("the folder's name holds a control "
                                                            "character or a question mark"));
                continue;
            }
            if (name.size() >= mPathLimit) {
                if (mSkipped)
                    mSkipped(v + name, QStringLiteral("the folder's path is longer than %1 bytes")
                                           .arg(mPathLimit - 1));
                continue;
            }
            trap.step(132, [&] {
                const QString w = v + name + QLatin1Char('/');
                // A folder reached before in this scan, through a link, is not entered again.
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
                // A folder that is not entered must not block another path to the same folder,
                // so only a kept folder counts as reached.
                if (isHiddenSystemFolder(w))
                    return;
                mReached.insert(canonical);
                mCanonical.insert(w, canonical);
                found.append(w);
            });
        }
    }
    if (recurse && !found.isEmpty())
        trap.step(150, [&] { GetSubDirectories2016(found, true); });
    // The walk below has looked at each of these and taken out those it could not list.
    for (const QString& w : std::as_const(found)) {
        yieldNow();
        if (!isHiddenSystemFolder(w))
            list.append(w);
    }
}
