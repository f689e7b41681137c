#include "platform/extraction.h"
#include "platform/zipdirectory.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <isa-l.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unzip.h>
#include <utility>

// The ZIP reader is minizip over zlib; entry data is inflated and its CRC taken by ISA-L, about
// twice as fast as zlib on compiled programs. Every entry is written through descriptors opened
// below the destination without following links, so no name and no link the archive makes can take
// a write outside it.

namespace {

// Buffers of fixed size for reading the package and for the decompressed bytes, whatever its size.
constexpr std::size_t kReadWindow = 1024 * 1024;
constexpr unsigned kWriteChunk = 1024 * 1024;
// A forward jump in the package up to this long (a local header's name and extra field) is read
// at once so its bytes reach the observer in order; a longer one (to the central directory, read
// first) is read again when the sequential pass gets there.
constexpr std::uint64_t kLargestGapReadAhead = 0x10000;
// The part of the file at its end where the end records are looked for: their largest comment
// and extra field, and the records themselves.
constexpr std::uint64_t kTail = 0x10000 + 1024;
// A link's target is its entry's data; anything longer is no path.
constexpr std::uint64_t kLongestLinkTarget = 4096;

bool readFully(int descriptor, char* data, std::size_t size, std::uint64_t offset, std::size_t* count)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(descriptor, data + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    *count = done;
    return true;
}

// Makes the observer's calls on threads of its own, so hashing the package and the files overlaps
// writing them: the package's bytes on one, the files' calls on another, each kind in the order
// queued. A queued call points into one of the extraction's buffers; a buffer is read into again
// only after `release` has seen every call on it made.
class ObserverPass
{
public:
    explicit ObserverPass(ExtractionObserver& observer) : m_observer(observer), m_package(observer), m_files(observer)
    {}

    void packageBytes(const char* data, std::size_t size) { m_package.push({Call::PackageBytes, data, size, {}}); }
    void fileBegins(const std::string& name) { m_files.push({Call::FileBegins, nullptr, 0, name}); }
    void fileBytes(const char* data, std::size_t size) { m_files.push({Call::FileBytes, data, size, {}}); }
    void fileEnds() { m_files.push({Call::FileEnds, nullptr, 0, {}}); }

    // Waits until no queued call reads the buffer.
    void release(const char* buffer, std::size_t size)
    {
        m_package.release(buffer, size);
        m_files.release(buffer, size);
    }

    // Asked on the caller's thread once every queued call has been made, so the observer is never
    // called from two threads at once for it.
    bool roomFor(std::uint64_t extractedSize)
    {
        drain();
        return m_observer.roomFor(extractedSize);
    }

    // Waits until every queued call has been made.
    void drain()
    {
        m_package.drain();
        m_files.drain();
    }

private:
    enum class Call
    {
        PackageBytes,
        FileBegins,
        FileBytes,
        FileEnds,
    };
    struct Queued
    {
        Call call;
        const char* data;
        std::size_t size;
        std::string name;
    };

    // One thread making queued calls in order.
    class Lane
    {
    public:
        explicit Lane(ExtractionObserver& observer) : m_observer(observer), m_thread([this] { run(); }) {}

        ~Lane()
        {
            {
                const std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
            m_thread.join();
        }

        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

        void push(Queued call)
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_calls.size() < kMostQueued; });
            m_calls.push_back(std::move(call));
            m_changed.notify_all();
        }

        void release(const char* buffer, std::size_t size)
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return std::none_of(m_calls.begin(), m_calls.end(), [&](const Queued& call) {
                    return call.data && call.data < buffer + size && buffer < call.data + call.size;
                });
            });
        }

        void drain()
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_calls.empty(); });
        }

    private:
        // Calls without data (a folder of empty files) could otherwise queue without bound.
        static constexpr std::size_t kMostQueued = 1024;

        void run()
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [this] { return !m_calls.empty() || m_stop; });
                if (m_calls.empty())
                    return;
                // Only this thread removes calls, and adding to a deque keeps its elements in place.
                const Queued& call = m_calls.front();
                lock.unlock();
                switch (call.call) {
                case Call::PackageBytes:
                    m_observer.packageBytes(call.data, call.size);
                    break;
                case Call::FileBegins:
                    m_observer.fileBegins(call.name);
                    break;
                case Call::FileBytes:
                    m_observer.fileBytes(call.data, call.size);
                    break;
                case Call::FileEnds:
                    m_observer.fileEnds();
                    break;
                }
                lock.lock();
                m_calls.pop_front();
                m_changed.notify_all();
            }
        }

        ExtractionObserver& m_observer;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<Queued> m_calls;
        bool m_stop = false;
        std::thread m_thread; // last: it starts once everything it uses exists
    };

    ExtractionObserver& m_observer;
    Lane m_package;
    Lane m_files;
};

// The package as minizip reads it. Reads are served from two windows of the file, so that the
// central directory and the entry being decompressed each keep theirs; the bytes loaded pass the
// observer in file order, each once.
class PackageReader
{
public:
    explicit PackageReader(ExtractionObserver& observer)
        : m_passBytes(observer.wantsPackageBytes()), m_pass(observer)
    {
        for (Window& window : m_windows)
            window.bytes = std::make_unique_for_overwrite<char[]>(kReadWindow);
    }

    // The observer's calls, for the file bytes the extraction passes on.
    ObserverPass& pass() { return m_pass; }

    ~PackageReader()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    bool open(const char* path)
    {
        m_descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat status
        {};
        if (m_descriptor < 0 || ::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        m_size = static_cast<std::uint64_t>(status.st_size);
        return true;
    }

    std::uint64_t size() const { return m_size; }
    bool failed() const { return m_failed; }

    std::size_t read(char* out, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size && m_position < m_size) {
            Window* window = windowAt(m_position);
            if (!window)
                break;
            const std::size_t offset = static_cast<std::size_t>(m_position - window->start);
            const std::size_t count = std::min(size - done, window->size - offset);
            std::memcpy(out + done, window->bytes.get() + offset, count);
            done += count;
            m_position += count;
        }
        return done;
    }

    bool seek(std::uint64_t base, std::int64_t offset)
    {
        const std::int64_t target = static_cast<std::int64_t>(base) + offset;
        if (target < 0)
            return false;
        m_position = static_cast<std::uint64_t>(target);
        return true;
    }

    std::uint64_t position() const { return m_position; }

    // Up to `size` bytes of the file from `offset`, in place in a window: entry data is taken from
    // where the package was read into, without a copy. Empty at the end or on a read error.
    std::string_view view(std::uint64_t offset, std::size_t size)
    {
        if (offset >= m_size)
            return {};
        const Window* window = windowAt(offset);
        if (!window)
            return {};
        const std::size_t at = static_cast<std::size_t>(offset - window->start);
        return {window->bytes.get() + at, std::min(size, window->size - at)};
    }

    // Passes what the observer has not had yet, to the end of the file. False when it cannot be read.
    bool finish()
    {
        if (!m_passBytes)
            return true;
        // The window holding the next bytes keeps them, so they are passed without a new read.
        return passUpTo(m_size, holding(m_passed) == &m_windows[0] ? m_windows[1] : m_windows[0]);
    }

private:
    struct Window
    {
        std::unique_ptr<char[]> bytes;
        std::uint64_t start = 0;
        std::size_t size = 0;
        std::uint64_t lastUse = 0;
    };

    Window* windowAt(std::uint64_t offset)
    {
        ++m_uses;
        if (Window* window = holding(offset)) {
            window->lastUse = m_uses;
            return window;
        }
        // A window the reads have just run past moves on; otherwise the one used least lately goes,
        // so the central directory keeps its window while the entries stream through the other.
        Window* victim = m_windows[0].lastUse <= m_windows[1].lastUse ? &m_windows[0] : &m_windows[1];
        for (Window& window : m_windows) {
            if (window.size > 0 && offset >= window.start + window.size &&
                offset - (window.start + window.size) <= kLargestGapReadAhead)
                victim = &window;
        }
        return load(*victim, offset) ? victim : nullptr;
    }

    Window* holding(std::uint64_t offset)
    {
        for (Window& window : m_windows) {
            if (window.size > 0 && offset >= window.start && offset < window.start + window.size)
                return &window;
        }
        return nullptr;
    }

    // Where the first window that starts after the offset begins (the file's size when none does):
    // a read from the offset stops there rather than read again what that window holds.
    std::uint64_t nextHeldStart(std::uint64_t offset) const
    {
        std::uint64_t next = m_size;
        for (const Window& window : m_windows) {
            if (window.size > 0 && window.start > offset)
                next = std::min(next, window.start);
        }
        return next;
    }

    bool load(Window& window, std::uint64_t offset)
    {
        window.size = 0;
        // The reader looks for the end records backwards from the end of the file, a little at a
        // time: one window over the whole tail serves that search.
        if (offset < m_size && m_size - offset <= kTail)
            offset = m_size > kTail ? m_size - kTail : 0;
        if (m_passBytes && offset > m_passed && offset - m_passed <= kLargestGapReadAhead &&
            !passUpTo(offset, window))
            return false;
        std::size_t count = 0;
        m_pass.release(window.bytes.get(), kReadWindow);
        if (offset >= m_size || !fill(window.bytes.get(), offset,
                                      std::min<std::uint64_t>(kReadWindow, m_size - offset), &count)) {
            m_failed = true;
            return false;
        }
        window.start = offset;
        window.size = count;
        window.lastUse = m_uses;
        if (m_passBytes && offset <= m_passed && m_passed < offset + count) {
            const std::size_t from = static_cast<std::size_t>(m_passed - offset);
            m_pass.packageBytes(window.bytes.get() + from, count - from);
            m_passed = offset + count;
        }
        return count > 0;
    }

    // Fills the buffer with the file's bytes from the offset: what another window holds is copied
    // from it, so no byte is read from the file twice while a window holds it.
    bool fill(char* out, std::uint64_t offset, std::size_t size, std::size_t* count)
    {
        std::size_t done = 0;
        while (done < size) {
            const std::uint64_t at = offset + done;
            if (const Window* held = holding(at)) {
                const std::size_t from = static_cast<std::size_t>(at - held->start);
                const std::size_t part = std::min(held->size - from, size - done);
                std::memcpy(out + done, held->bytes.get() + from, part);
                done += part;
                continue;
            }
            std::size_t got = 0;
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - done, nextHeldStart(at) - at));
            if (!readFully(m_descriptor, out + done, part, at, &got))
                return false;
            done += got;
            if (got < part)
                break;
        }
        *count = done;
        return true;
    }

    // Passes the bytes from where the observer stands up to `end`: from a window that holds them,
    // otherwise read through the scratch window's buffer, which holds nothing afterwards.
    bool passUpTo(std::uint64_t end, Window& scratch)
    {
        scratch.size = 0;
        while (m_passed < end) {
            if (const Window* held = holding(m_passed)) {
                const std::size_t from = static_cast<std::size_t>(m_passed - held->start);
                const std::size_t count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(held->size - from, end - m_passed));
                m_pass.packageBytes(held->bytes.get() + from, count);
                m_passed += count;
                continue;
            }
            const std::uint64_t stop = std::min(end, nextHeldStart(m_passed));
            std::size_t count = 0;
            m_pass.release(scratch.bytes.get(), kReadWindow);
            if (!readFully(m_descriptor, scratch.bytes.get(),
                           std::min<std::uint64_t>(kReadWindow, stop - m_passed), m_passed, &count) ||
                count == 0) {
                m_failed = true;
                return false;
            }
            m_pass.packageBytes(scratch.bytes.get(), count);
            m_passed += count;
        }
        return true;
    }

    const bool m_passBytes;
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    Window m_windows[2];
    std::uint64_t m_uses = 0;
    std::uint64_t m_passed = 0; // the observer has had every byte before this offset
    bool m_failed = false;
    ObserverPass m_pass; // after the windows: it ends before their buffers go
};

// minizip's file functions over the reader; the reader is both the opaque value and the stream.
voidpf ZCALLBACK openPackage(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong ZCALLBACK readPackage(voidpf, voidpf stream, void* buffer, uLong size)
{
    return static_cast<uLong>(static_cast<PackageReader*>(stream)->read(static_cast<char*>(buffer), size));
}

uLong ZCALLBACK writePackage(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK tellPackage(voidpf, voidpf stream)
{
    return static_cast<PackageReader*>(stream)->position();
}

long ZCALLBACK seekPackage(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* reader = static_cast<PackageReader*>(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = reader->position();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = reader->size();
    return reader->seek(base, static_cast<std::int64_t>(offset)) ? 0 : -1;
}

int ZCALLBACK closePackage(voidpf, voidpf)
{
    return 0; // the reader closes its file when it ends
}

int ZCALLBACK packageError(voidpf, voidpf stream)
{
    return static_cast<PackageReader*>(stream)->failed() ? 1 : 0;
}

// The entry's type and permission bits: the Unix mode where the archive was made on Unix,
// otherwise a folder for a name ending in "/" or the DOS folder attribute, else a plain file.
mode_t modeOf(const unz_file_info64& info, std::string_view name)
{
    constexpr uLong kMadeOnUnix = 3;
    constexpr uLong kDosFolder = 0x10;
    mode_t mode = (info.version >> 8) == kMadeOnUnix ? static_cast<mode_t>(info.external_fa >> 16) : 0;
    if ((mode & S_IFMT) == 0) {
        const bool folder = (!name.empty() && name.back() == '/') || (info.external_fa & kDosFolder);
        const mode_t permissions = mode & 07777 ? mode & 07777 : (folder ? 0755 : 0644);
        mode = (folder ? S_IFDIR : S_IFREG) | permissions;
    }
    return mode;
}

// The name's segments, without empty and "." ones.
std::vector<std::string> segmentsOf(std::string_view name)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view segment = name.substr(start, end - start);
        if (!segment.empty() && segment != ".")
            segments.emplace_back(segment);
        start = end + 1;
    }
    return segments;
}

// An absolute name or one with a ".." segment would land outside the destination.
bool isOutside(std::string_view name)
{
    const std::vector<std::string> segments = segmentsOf(name);
    return (!name.empty() && name.front() == '/') ||
           std::find(segments.begin(), segments.end(), "..") != segments.end();
}

bool writeAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool isLinkAt(int directory, const std::string& name)
{
    struct stat status
    {};
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

class Extraction
{
public:
    Extraction(unzFile zip, PackageReader& reader, int root, const std::atomic_bool* cancelled)
        : m_zip(zip), m_reader(reader), m_root(root), m_cancelled(cancelled), m_pass(reader.pass()),
          m_inflate(std::make_unique<inflate_state>())
    {
        for (auto& buffer : m_buffers)
            buffer = std::make_unique_for_overwrite<char[]>(kWriteChunk);
    }

    ~Extraction()
    {
        m_pass.drain(); // calls may still point into the buffers
        if (m_parent >= 0 && m_parent != m_root)
            ::close(m_parent);
    }

    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // The one walk of the central directory before anything is written: the archive's soundness
    // (which decides first, whatever its names), then names outside and special entries, then
    // the room the entries take.
    bool readDirectory()
    {
        ExtractionFailure refusal = ExtractionFailure::None;
        std::string refused;
        ZipDirectory directory;
        const auto check = [&](const unz_file_info64& info, const std::string& name) {
            if (refusal != ExtractionFailure::None)
                return;
            const std::size_t end = name.find('\0');
            const mode_t type = modeOf(info, name) & S_IFMT;
            if (end != std::string::npos)
                refusal = ExtractionFailure::Damaged;
            else if (isOutside(name))
                refusal = ExtractionFailure::Outside;
            else if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
                refusal = ExtractionFailure::SpecialEntry;
            if (refusal != ExtractionFailure::None)
                refused = name.substr(0, end);
        };
        if (!walkZipDirectory(m_zip, &directory, check))
            return refuse(ExtractionFailure::NotZip, {});
        if (refusal != ExtractionFailure::None)
            return refuse(refusal, refused);
        return m_pass.roomFor(directory.extractedSize) || refuse(ExtractionFailure::NoRoom, {});
    }

    bool extractAll()
    {
        std::string name;
        int status = unzGoToFirstFile(m_zip);
        for (; status == UNZ_OK; status = unzGoToNextFile(m_zip)) {
            if (m_cancelled && m_cancelled->load()) {
                m_wasCancelled = true;
                return false;
            }
            unz_file_info64 info{};
            if (!readCurrentEntry(m_zip, &info, &name))
                return refuse(ExtractionFailure::NotZip, {});
            if (!extract(info, name))
                return false;
        }
        return status == UNZ_END_OF_LIST_OF_FILE || refuse(ExtractionFailure::NotZip, {});
    }

    bool wasCancelled() const { return m_wasCancelled; }
    ExtractionFailure failure() const { return m_failure; }
    const std::string& entry() const { return m_entry; }

private:
    bool refuse(ExtractionFailure failure, const std::string& entry)
    {
        m_failure = failure;
        m_entry = entry;
        return false;
    }

    bool extract(const unz_file_info64& info, const std::string& name)
    {
        const mode_t mode = modeOf(info, name);
        std::vector<std::string> segments = segmentsOf(name);
        if (segments.empty())
            return true; // the destination itself
        const std::string leaf = std::move(segments.back());
        segments.pop_back();
        const int parent = openParent(segments, name);
        if (parent < 0)
            return false;
        switch (mode & S_IFMT) {
        case S_IFDIR:
            return makeFolder(parent, leaf, mode, name);
        case S_IFLNK:
            return makeLink(parent, leaf, info, name);
        default:
            return writeFile(parent, leaf, mode, info, name);
        }
    }

    // The folder that holds the entry, made where missing, reached without following a link. The
    // last one is kept open: entries come folder by folder.
    int openParent(const std::vector<std::string>& segments, const std::string& name)
    {
        std::string path;
        for (const std::string& segment : segments)
            path += segment + '/';
        if (m_parent >= 0 && path == m_parentPath)
            return m_parent;
        if (m_parent >= 0 && m_parent != m_root)
            ::close(m_parent);
        m_parent = -1;
        int directory = m_root;
        for (const std::string& segment : segments) {
            ::mkdirat(directory, segment.c_str(), 0755);
            const int next =
                ::openat(directory, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool throughLink = next < 0 && isLinkAt(directory, segment);
            if (directory != m_root)
                ::close(directory);
            if (next < 0) {
                refuse(throughLink ? ExtractionFailure::ThroughLink : ExtractionFailure::WriteFailed, name);
                return -1;
            }
            directory = next;
        }
        m_parent = directory;
        m_parentPath = path;
        return directory;
    }

    bool makeFolder(int parent, const std::string& leaf, mode_t mode, const std::string& name)
    {
        // The owner keeps full access, so the tree can be filled and later replaced.
        const mode_t permissions = ((mode & 0777) | S_IRWXU) & ~S_IWOTH;
        if (::mkdirat(parent, leaf.c_str(), permissions) == 0)
            return true;
        struct stat status
        {};
        if (errno == EEXIST && ::fstatat(parent, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(status.st_mode))
                return true;
            if (S_ISLNK(status.st_mode))
                return refuse(ExtractionFailure::ThroughLink, name);
        }
        return refuse(ExtractionFailure::WriteFailed, name);
    }

    bool makeLink(int parent, const std::string& leaf, const unz_file_info64& info, const std::string& name)
    {
        if (info.uncompressed_size > kLongestLinkTarget)
            return refuse(ExtractionFailure::Damaged, name);
        std::string target;
        const bool read = readEntry(info, name, [&target](const char* data, std::size_t size) {
            target.append(data, size);
            return true;
        });
        if (!read)
            return false;
        if (target.empty() || target.find('\0') != std::string::npos)
            return refuse(ExtractionFailure::Damaged, name);
        // A later entry of the same name replaces an earlier one, as a file would.
        if (::symlinkat(target.c_str(), parent, leaf.c_str()) == 0)
            return true;
        if (errno == EEXIST && ::unlinkat(parent, leaf.c_str(), 0) == 0 &&
            ::symlinkat(target.c_str(), parent, leaf.c_str()) == 0)
            return true;
        return refuse(ExtractionFailure::WriteFailed, name);
    }

    bool writeFile(int parent, const std::string& leaf, mode_t mode, const unz_file_info64& info,
                   const std::string& name)
    {
        // Setuid, setgid and world-write never come from a package; the umask applies.
        const mode_t permissions = mode & 0777 & ~S_IWOTH;
        const int file = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                  permissions);
        if (file < 0)
            return refuse(isLinkAt(parent, leaf) ? ExtractionFailure::ThroughLink
                                                 : ExtractionFailure::WriteFailed,
                          name);
        m_pass.fileBegins(name);
        bool written = true;
        const bool read = readEntry(info, name, [&](const char* data, std::size_t size) {
            written = writeAll(file, data, size);
            if (written)
                m_pass.fileBytes(data, size);
            return written;
        });
        if (read)
            m_pass.fileEnds();
#ifdef __linux__
        // Write-back starts now, so the flush before the swap finds little left to do and the
        // disk is busy while the next files are decompressed.
        if (read && written)
            ::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        written = (::close(file) == 0) && written;
        if (!written)
            return refuse(ExtractionFailure::WriteFailed, name);
        return read;
    }

    // Decompresses the current entry, whose central header is `info`, through the buffer, its CRC
    // checked at the end. minizip checks the local header and finds the data; the data itself is
    // read in place from the package's window (stored entries reach the sink without a copy) and
    // inflated by ISA-L directly.
    template <typename Sink>
    bool readEntry(const unz_file_info64& info, const std::string& name, Sink sink)
    {
        constexpr uLong kEncrypted = 1;
        int method = 0;
        if ((info.flag & kEncrypted) || unzOpenCurrentFile2(m_zip, &method, nullptr, 1) != UNZ_OK)
            return refuse(ExtractionFailure::Damaged, name);
        const std::uint64_t start = unzGetCurrentFileZStreamPos64(m_zip);
        unzCloseCurrentFile(m_zip);
        constexpr int kDeflated = 8;
        if ((method != 0 && method != kDeflated) ||
            (method == 0 && info.compressed_size != info.uncompressed_size) || start > m_reader.size() ||
            info.compressed_size > m_reader.size() - start)
            return refuse(ExtractionFailure::Damaged, name);
        EntryData data{m_reader, start, info.compressed_size};
        std::uint32_t crc = 0;
        const auto deliver = [&](const char* bytes, std::size_t size) {
            crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes), size);
            if (!sink(bytes, size))
                return refuse(ExtractionFailure::WriteFailed, name);
            if (m_cancelled && m_cancelled->load()) {
                m_wasCancelled = true;
                return false;
            }
            return true;
        };
        std::uint64_t produced = 0;
        if (method == 0) {
            for (std::string_view piece = data.next(); !piece.empty(); piece = data.next()) {
                if (!deliver(piece.data(), piece.size()))
                    return false;
                produced += piece.size();
            }
        } else if (!inflateEntry(data, info.uncompressed_size, deliver, &produced)) {
            return m_failure != ExtractionFailure::None || m_wasCancelled
                       ? false
                       : refuse(ExtractionFailure::Damaged, name);
        }
        if (!data.complete() || produced != info.uncompressed_size || crc != info.crc)
            return refuse(ExtractionFailure::Damaged, name);
        return true;
    }

    // The bytes of one entry's data, window by window.
    struct EntryData
    {
        PackageReader& reader;
        std::uint64_t offset;
        std::uint64_t left;

        std::string_view next()
        {
            const std::string_view piece =
                left == 0 ? std::string_view()
                          : reader.view(offset, std::size_t(std::min<std::uint64_t>(left, kReadWindow)));
            offset += piece.size();
            left -= piece.size();
            return piece;
        }
        bool complete() const { return left == 0; }
    };

    // A raw deflate stream that must end exactly with the entry's data and give exactly the size
    // the central directory declares: more output than declared is refused as soon as it appears.
    template <typename Deliver>
    bool inflateEntry(EntryData& data, std::uint64_t declared, Deliver deliver, std::uint64_t* produced)
    {
        inflate_state& stream = *m_inflate;
        isal_inflate_init(&stream);
        stream.crc_flag = ISAL_DEFLATE;
        std::string_view piece;
        while (stream.block_state != ISAL_BLOCK_FINISH) {
            if (stream.avail_in == 0) {
                piece = data.next();
                stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
                stream.avail_in = static_cast<std::uint32_t>(piece.size());
            }
            // Two buffers in turn: the one just filled is still being hashed while the other fills.
            char* const buffer = m_buffers[m_nextBuffer].get();
            m_nextBuffer = 1 - m_nextBuffer;
            m_pass.release(buffer, kWriteChunk);
            stream.next_out = reinterpret_cast<std::uint8_t*>(buffer);
            stream.avail_out = kWriteChunk;
            const std::uint32_t inputBefore = stream.avail_in;
            if (isal_inflate(&stream) != ISAL_DECOMP_OK)
                return false;
            const std::size_t count = kWriteChunk - stream.avail_out;
            if (count == 0 && stream.avail_in == inputBefore && piece.empty())
                return false; // the data ends before the stream does
            *produced += count;
            if (*produced > declared)
                return false;
            if (count > 0 && !deliver(buffer, count))
                return false;
        }
        // Whole bytes the inflater has taken in but not used are data after the stream.
        return stream.avail_in == 0 && stream.read_in_length < 8;
    }

    unzFile m_zip;
    PackageReader& m_reader;
    const int m_root;
    const std::atomic_bool* m_cancelled;
    ObserverPass& m_pass;
    std::unique_ptr<inflate_state> m_inflate; // large: one for every entry
    std::unique_ptr<char[]> m_buffers[2];
    int m_nextBuffer = 0;
    int m_parent = -1;
    std::string m_parentPath;
    bool m_wasCancelled = false;
    ExtractionFailure m_failure = ExtractionFailure::None;
    std::string m_entry;
};

} // namespace

InProcessExtraction extractInProcess(const std::wstring& packagePath, const std::wstring& destination,
                                     const std::atomic_bool* cancelled, ExtractionObserver& observer,
                                     ExtractionFailure* failure, std::string* entry)
{
    PackageReader reader(observer);
    const auto fail = [&](ExtractionFailure why, const std::string& name) {
        if (failure)
            *failure = why;
        if (entry)
            *entry = name;
        reader.finish();
        return InProcessExtraction::Failed;
    };
    if (!reader.open(QFile::encodeName(QString::fromStdWString(packagePath)).constData()))
        return fail(ExtractionFailure::NotZip, {});

    zlib_filefunc64_def functions{openPackage, readPackage,  writePackage, tellPackage,
                                  seekPackage, closePackage, packageError, &reader};
    const unzFile zip = unzOpen2_64("", &functions);
    if (!zip) {
        // minizip does not open an archive without entries, which is its end record alone.
        if (!isEmptyZip(functions, &reader))
            return fail(ExtractionFailure::NotZip, {});
        return reader.finish() ? InProcessExtraction::Extracted : fail(ExtractionFailure::NotZip, {});
    }
    const int root = ::open(QFile::encodeName(QString::fromStdWString(destination)).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    InProcessExtraction result = InProcessExtraction::Extracted;
    {
        Extraction extraction(zip, reader, root, cancelled);
        if (root < 0) {
            result = fail(ExtractionFailure::WriteFailed, {});
        } else if (!extraction.readDirectory() || !extraction.extractAll()) {
            result = extraction.wasCancelled() ? InProcessExtraction::Cancelled
                                               : fail(extraction.failure(), extraction.entry());
        } else if (!reader.finish()) {
            result = fail(ExtractionFailure::NotZip, {});
        }
    }
    unzClose(zip);
    if (root >= 0)
        ::close(root);
    return result;
}
