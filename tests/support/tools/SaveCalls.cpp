// Preloaded (LD_PRELOAD) into a program that saves files: notes the calls that make a save last
// in the file named by VELMORA_SAVE_LOG, one line each, tab-separated:
//   sync FILE SIZE     fsync or fdatasync of a regular file, FILE as device:inode
//   syncfs DEVICE      a whole file system's sync
//   rename FILE TO     a rename that succeeded, FILE being what was renamed
//   no-tmpfile         an unnamed file refused
// VELMORA_SAVE_NO_TMPFILE=1 refuses unnamed files (O_TMPFILE), as a file system without them
// does; VELMORA_SAVE_FAIL=sync or =rename makes every such call fail with EIO.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool told(const char* variable, const char* value)
{
    const char* set = std::getenv(variable);
    return set && std::strcmp(set, value) == 0;
}

void note(const std::string& line)
{
    const char* log = std::getenv("VELMORA_SAVE_LOG");
    if (!log)
        return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string whole = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, whole.data(), whole.size());
    ::close(fd);
}

std::string fileId(const struct stat& status)
{
    return std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino);
}

// A sync of a regular file is noted, or failed when told to; anything else is left alone.
bool syncFails(int fd)
{
    const int saved = errno;
    struct stat status;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    errno = saved;
    if (!regular)
        return false;
    if (told("VELMORA_SAVE_FAIL", "sync")) {
        errno = EIO;
        return true;
    }
    note("sync\t" + fileId(status) + '\t' + std::to_string(status.st_size));
    return false;
}

int renamed(int result, const std::string& file, const char* to)
{
    const int saved = errno;
    if (result == 0)
        note("rename\t" + file + '\t' + to);
    errno = saved;
    return result;
}

// What is about to be renamed; empty when the rename is to fail.
bool renameFails(int folder, const char* from, std::string& file)
{
    if (told("VELMORA_SAVE_FAIL", "rename")) {
        errno = EIO;
        return true;
    }
    struct stat status;
    file = ::fstatat(folder, from, &status, AT_SYMLINK_NOFOLLOW) == 0 ? fileId(status) : "?";
    return false;
}

int openAt(const char* name, int folder, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE && told("VELMORA_SAVE_NO_TMPFILE", "1")) {
        note("no-tmpfile");
        errno = EOPNOTSUPP;
        return -1;
    }
    return real<int (*)(int, const char*, int, ...)>(name)(folder, path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int))
                                                                 : 0;
}
} // namespace

extern "C" {
int fsync(int fd)
{
    return syncFails(fd) ? -1 : real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd)
{
    return syncFails(fd) ? -1 : real<int (*)(int)>("fdatasync")(fd);
}

int syncfs(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) == 0)
        note("syncfs\t" + std::to_string(status.st_dev));
    return real<int (*)(int)>("syncfs")(fd);
}

int rename(const char* from, const char* to)
{
    std::string file;
    if (renameFails(AT_FDCWD, from, file))
        return -1;
    return renamed(real<int (*)(const char*, const char*)>("rename")(from, to), file, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    std::string file;
    if (renameFails(fromFolder, from, file))
        return -1;
    return renamed(real<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from,
                                                                                 toFolder, to),
                   file, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    std::string file;
    if (renameFails(fromFolder, from, file))
        return -1;
    return renamed(real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
                       fromFolder, from, toFolder, to, flags),
                   file, to);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openAt("openat64", folder, path, flags, mode);
}
}
