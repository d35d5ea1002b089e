#include "tools/gifkit/output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The files and folders an interruption must remove. The tool's own bookkeeping: the filter
// keeps nothing of the kind.
struct Leftovers {
    // Guards both containers; each change to them is made with it held.
    std::mutex lock;
    std::set<std::string> temporaries;
    std::vector<std::string> folders;  // in the order made; removed in reverse
};

// Built on first use. C++ makes that step thread-safe, so workers and the signal thread meet the
// same object.
Leftovers& leftovers() {
    static Leftovers all;
    return all;
}

// Erasing a name that is not recorded does nothing, so folders' files and already forgotten names
// need no check.
void forget(const std::string& path) {
    Leftovers& all = leftovers();
    std::lock_guard<std::mutex> guard(all.lock);
    all.temporaries.erase(path);
}

// "a/b.gif" gives "a", "b.gif" gives "." and "/b.gif" gives "/", so the result can always be
// passed to stat.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Runs on the signal-waiting thread. The lock is never given back: no worker can record a new
// file after this point, and the process ends right after.
[[noreturn]] void removeLeftoversAndExit(int signalNumber) {
    Leftovers& all = leftovers();
    all.lock.lock();
    for (const std::string& path : all.temporaries) {
        // A worker still running may create the file between the two calls: once more then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            unlink(path.c_str());
            if (rmdir(folderOf(path).c_str()) == 0 || errno != ENOTEMPTY) break;
        }
    }
    for (auto folder = all.folders.rbegin(); folder != all.folders.rend(); ++folder)
        rmdir(folder->c_str());
    _exit(128 + signalNumber);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that leads to a file some process holds open, such as one of gifkit's own.
bool namesOpenFile(const std::string& path) {
    return path.compare(0, 6, "/proc/") == 0 || path.compare(0, 8, "/dev/fd/") == 0;
}

// The file a chain of symbolic links ends at (which may not exist yet). A loop or an endless
// chain stops after 40 links, where the system would give up too.
std::string linkTarget(const std::string& path, bool* throughOpenFile = nullptr) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        // Tested at every hop, since the first name may be an ordinary link that only later leads
        // into /proc: /dev/stdout usually goes by way of /proc/self/fd/1.
        if (throughOpenFile && namesOpenFile(current)) *throughOpenFile = true;
        struct stat status;
        // A name that does not exist ends the chain too, which is how a link to a file not yet
        // made yields the name to create.
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        // Links under /proc report a size of 0, so 255 bytes are allowed for those.
        std::vector<char> buffer(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) +
                                 1);
        const ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (length <= 0) return current;
        // readlink adds no terminating zero; the length it returns is what bounds the text.
        const std::string target(buffer.data(), static_cast<size_t>(length));
        // A relative target counts from the folder of the link, not from the working directory:
        // "a/b" pointing to "c.gif" leads to "a/c.gif".
        current = target[0] == '/' ? target : folderOf(current) + "/" + target;
    }
    return current;
}

// A chain of symbolic links that never ends at a file: a loop.
bool linkLoops(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) != 0 && errno == ELOOP;
}

std::string systemTemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the temporary files would land in the root
    // folder.
    return folder && *folder ? folder : "/tmp";
}

bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        // write may take only part of the bytes, as pipes often do, so the loop goes on from where
        // it stopped. A call broken off by a signal is repeated.
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Every byte of `from` into `to`; false with errno set by the call that failed.
bool copyBytes(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) return false;
    }
}

// Leaves the temporary file in place whether it succeeds or not; commitFile removes it.
bool copyIntoStream(const std::string& temporary, const std::string& finalPath,
                    std::string& error) {
    const int from = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        error = "cannot read back " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool toStandardOutput = finalPath == "-";
    // The copy bypasses stdio, so text still in its buffer must go out first to keep its place
    // before the file's bytes.
    if (toStandardOutput) std::fflush(stdout);
    struct stat status;
    const bool regular = stat(finalPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    // There is no O_CREAT, as the destination must exist already. A regular file is emptied first,
    // so that a shorter result leaves no old bytes at its end.
    const int to = toStandardOutput
                       ? STDOUT_FILENO
                       : open(finalPath.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : 0));
    if (to < 0) {
        error = "cannot open " + finalPath + " for writing: " + std::strerror(errno);
        close(from);
        return false;
    }
    const bool copied = copyBytes(from, to);
    // Saved at once, because the close calls below may change errno.
    const int copyError = errno;
    if (!toStandardOutput) close(to);
    close(from);
    if (!copied)
        error = "cannot write all of the file into " + finalPath + ": " + std::strerror(copyError);
    return copied;
}

// Looks at the folder of the link's target, where the file would really be made. Empty text means
// the folder is there and the caller has to find another reason.
std::string missingFolderText(const std::string& finalPath) {
    const std::string folder = folderOf(linkTarget(finalPath));
    struct stat status;
    if (stat(folder.c_str(), &status) != 0) return "the folder " + folder + " does not exist";
    if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
    return "";
}

// Why `path` could not be made: the folder it should go in, when that is what is missing, or
// the system's words.
std::string creationReason(const std::string& path, int errorNumber) {
    // Only these two errors can come from a missing folder or from a file standing in its place.
    if (errorNumber == ENOENT || errorNumber == ENOTDIR) {
        const std::string folder = missingFolderText(path);
        if (!folder.empty()) return folder;
    }
    return std::strerror(errorNumber);
}

std::string creationFailure(const std::string& finalPath, int errorNumber) {
    return "cannot create " + finalPath + ": " + creationReason(finalPath, errorNumber);
}

bool endsWithPng(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // Lowers ASCII letters only and whatever the locale, so "A.PNG" matches too.
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".png";
}

// Device and inode together identify a file, so hard links, symbolic links and different spellings
// of one path all match.
bool sameFile(const struct stat& a, const std::string& other) {
    struct stat status;
    return stat(other.c_str(), &status) == 0 && status.st_dev == a.st_dev &&
           status.st_ino == a.st_ino;
}

// The private folder of a temporary file: made by mkdtemp (mode 0700) beside the final file, so
// that no other user can plant a link or take a name inside it between the filter's opens.
bool makeTemporaryFile(const std::string& folder, const std::string& name, const std::string& shown,
                       std::string& temporary, std::string& error) {
    std::string pattern = joinPath(folder, "." + name + ".tmp-XXXXXX");
    // Recorded before it exists, so that an interruption right after still removes it.
    const std::string file = "/" + name;
    {
        Leftovers& all = leftovers();
        std::lock_guard<std::mutex> guard(all.lock);
        if (!mkdtemp(pattern.data())) {
            const int failure = errno;
            error = creationFailure(shown, failure);
            return false;
        }
        all.temporaries.insert(pattern + file);
    }
    temporary = pattern + file;
    return true;
}

// Makes the file's data (or a folder's entries) durable: a rename is only as safe as what it
// names.
bool syncPath(const std::string& path, bool folder) {
    const int fd = open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // some filesystems cannot sync folders
    close(fd);
    return synced;
}

}  // namespace

// A file that cannot be opened gives false and leaves *empty as it was, so the caller must set it
// beforehand.
bool startsWithGifSignature(const std::string& path, bool* empty) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char signature[3] = {};
    const ssize_t got = read(fd, signature, sizeof signature);
    close(fd);
    if (empty) *empty = got == 0;
    return got == 3 && std::memcmp(signature, "GIF", 3) == 0;
}

bool pathExists(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a link to nothing counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

void installInterruptCleanup() {
    // Static because the detached thread goes on using the set after this function has returned.
    static sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocking comes before the thread starts: new threads inherit the mask, and sigwait needs its
    // signals blocked. A thread already running would keep its own mask and could be ended by the
    // signal's default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A reader that goes away (gifkit make - | head -c 10) makes the copy fail with EPIPE and
    // the temporary file go, instead of ending the process with it still there.
    signal(SIGPIPE, SIG_IGN);
    std::thread([] {
        int signalNumber = 0;
        // A nonzero result is an error, not a signal, so the wait starts again.
        while (sigwait(&signals, &signalNumber) != 0) {}
        removeLeftoversAndExit(signalNumber);
    }).detach();
}

bool prepareFolder(const std::string& folder, std::string& error, bool* created) {
    if (created) *created = false;
    struct stat status;
    if (stat(folder.c_str(), &status) != 0) {
        // Recorded before it exists, so that an interruption right after still removes it.
        {
            Leftovers& all = leftovers();
            std::lock_guard<std::mutex> guard(all.lock);
            all.folders.push_back(folder);
        }
        if (mkdir(folder.c_str(), 0777) != 0) {
            // Saved before creationReason, whose own system calls may overwrite errno.
            const int failure = errno;
            error = "cannot create the output folder " + folder + ": " +
                    creationReason(folder, failure);
            return false;
        }
        if (created) *created = true;
        return true;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = "the output folder " + folder + " is not a folder";
        return false;
    }
    // Making a file in a folder takes search permission as well as write permission.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "the output folder " + folder + " is not writable: " + std::strerror(errno);
        return false;
    }
    return true;
}

// rmdir refuses a folder that holds anything, so finished files are not at risk and the result can
// be ignored.
void removeFolderIfEmpty(const std::string& folder) { rmdir(folder.c_str()); }

bool isStreamOutput(const std::string& finalPath) {
    if (finalPath == "-") return true;
    struct stat status;
    // A name that does not exist yet will become a plain file, so it is no stream.
    if (stat(finalPath.c_str(), &status) != 0) return false;
    // A directory is no stream either; callers report it themselves.
    if (!S_ISREG(status.st_mode)) return !S_ISDIR(status.st_mode);
    // /dev/stdout and /dev/fd/N name an open file of this process through /proc: renaming over
    // what they point to would cut the open file off; writing into it keeps the redirection.
    bool throughOpenFile = false;
    linkTarget(finalPath, &throughOpenFile);
    return throughOpenFile;
}

bool temporaryFileFor(const std::string& finalPath, std::string& temporary, std::string& error) {
    if (isStreamOutput(finalPath)) {
        const std::string name = finalPath == "-" ? "stdout" : nameOf(finalPath);
        return makeTemporaryFile(systemTemporaryFolder(), "gifkit-" + name, finalPath, temporary,
                                 error);
    }
    const std::string target = linkTarget(finalPath);
    const std::string folder = target.find('/') == std::string::npos ? "." : folderOf(target);
    return makeTemporaryFile(folder, nameOf(target), finalPath, temporary, error);
}

bool flushTemporary(const std::string& temporary, const std::string& finalPath,
                    std::string& error) {
    if (syncPath(temporary, false)) return true;
    error = "cannot write " + finalPath + " to the disk: " + std::strerror(errno);
    return false;
}

void syncFolderOf(const std::string& finalPath) {
    const std::string target = linkTarget(finalPath);
    syncPath(target.find('/') == std::string::npos ? "." : folderOf(target), true);
}

bool commitFile(const std::string& temporary, const std::string& finalPath, bool overwrite,
                std::string& error, bool syncFolder) {
    struct stat status;
    const bool exists = stat(finalPath.c_str(), &status) == 0;
    bool done = false;
    if (exists && S_ISDIR(status.st_mode)) {
        error = finalPath + " is a directory";
    } else if (isStreamOutput(finalPath)) {
        done = copyIntoStream(temporary, finalPath, error);
    } else if (linkLoops(finalPath)) {
        error = "cannot create " + finalPath + ": " + std::strerror(ELOOP);
    } else if (flushTemporary(temporary, finalPath, error)) {
        const std::string target = linkTarget(finalPath);
        if (overwrite) {
            done = std::rename(temporary.c_str(), target.c_str()) == 0;
            if (!done) error = creationFailure(finalPath, errno);
        } else if (link(temporary.c_str(), target.c_str()) == 0) {
            done = true;
        } else if (errno == EEXIST) {
            error = finalPath + " exists already (use --force to replace it)";
        } else {
            error = creationFailure(finalPath, errno);
        }
        if (done && syncFolder) syncFolderOf(finalPath);
    }
    removeTemporary(temporary);  // after a rename the name is gone already
    return done;
}

void removeTemporary(const std::string& path) {
    unlink(path.c_str());
    rmdir(folderOf(path).c_str());
    forget(path);
}

void removeFile(const std::string& path) {
    // Unlinked before it is forgotten. In the other order, a signal between the two steps would
    // leave a file that nothing remembers.
    unlink(path.c_str());
    forget(path);
}

// error gets a reason to print after the file's name, mostly without repeating that name.
bool checkGifOutput(const std::string& out, const std::vector<std::string>& inputs, bool overwrite,
                    std::string& error) {
    if (out == "-") return true;
    if (endsWithPng(out)) {
        error =
            "refusing to write a GIF file over a name ending in .png (the GIF file to make comes "
            "first: "
            "gifkit make OUT.gif IN.png...)";
        return false;
    }
    struct stat status;
    // With nothing behind the name, only its folder and a dangling link are left to check.
    if (stat(out.c_str(), &status) != 0) {
        const std::string folder = missingFolderText(out);
        if (!folder.empty()) {
            error = "cannot create the file: " + folder;
            return false;
        }
        if (!overwrite && pathExists(out)) {  // a link to nothing: still something that exists
            error = "exists already (use --force to replace it)";
            return false;
        }
        return true;
    }
    // Stands before every test of overwrite, so that no option lets the output destroy its own
    // source.
    for (const std::string& input : inputs)
        if (sameFile(status, input)) {
            error =
                "is also an input (" + input + "): refusing to write over it, even with --force";
            return false;
        }
    if (S_ISDIR(status.st_mode)) {
        error = "is a directory";
        return false;
    }
    if (isStreamOutput(out))
        return true;  // a device, FIFO or open file gets the file copied into it
    bool empty = false;
    // An empty file holds nothing to lose and is not refused for its contents, but replacing it
    // still needs overwrite.
    if (!startsWithGifSignature(out, &empty) && !empty) {
        error = "exists and is not a GIF file: refusing to replace it, even with --force";
        return false;
    }
    if (!overwrite) {
        error = "exists already (use --force to replace it)";
        return false;
    }
    return true;
}

// The result is empty for FIFOs and devices too; openInputFile decides what to do with those.
std::string inputProblem(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return "does not exist";
        return std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (access(path.c_str(), R_OK) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    return "";
}

bool openInputFile(const std::string& given, InputFile& input, std::string& error) {
    input = InputFile{given, given, false};
    if (given != "-") {
        const std::string problem = inputProblem(given);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        struct stat status;
        if (stat(given.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
    }
    // The filter opens the file by name for every page: a stream is read once, into a file.
    const int from = given == "-" ? STDIN_FILENO : open(given.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    std::string temporary;
    if (!makeTemporaryFile(systemTemporaryFolder(), "gifkit-input", "a temporary file", temporary,
                           error)) {
        if (from != STDIN_FILENO) close(from);
        error = "cannot copy the input into a temporary file: " + error;
        return false;
    }
    const int to = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = to >= 0 && copyBytes(from, to);
    const int copyError = errno;
    if (to >= 0 && close(to) != 0) copied = false;
    if (from != STDIN_FILENO) close(from);
    if (!copied) {
        error =
            std::string("cannot copy the input into a temporary file: ") + std::strerror(copyError);
        removeTemporary(temporary);
        return false;
    }
    input.readable = temporary;
    input.copied = true;
    return true;
}

void closeInputFile(InputFile& input) {
    if (input.copied) removeTemporary(input.readable);
    input.copied = false;
}

std::string fileStem(const std::string& path) {
    if (path == "-") return "stdin";
    std::string name = nameOf(path);
    const size_t dot = name.rfind('.');
    // Only the last extension goes, so "a.b.gif" gives "a.b". A dot in first place is kept, or
    // ".gif" would leave an empty name.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // The current folder adds no prefix, so names stay as short as the user would type them.
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
