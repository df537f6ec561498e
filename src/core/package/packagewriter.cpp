/*
 * Writes PackageContent to a package file in one sequential pass. PackageOutput buffers bytes,
 * tracks the absolute offset and can patch a count it wrote earlier. PackageComposer lays out the
 * magic, the header, the single records and each user block on top of it. Failures to open a local
 * file go to reportError, while the first fatal error is kept and stops the result.
 * WritePackageFile composes into a temporary file beside path, flushes, checks for errors and the
 * size limit, seals and syncs, and only then renames the file over path; on any error it unlinks
 * the temporary file.
 */
#include "package/packagewriter.h"

#include "common/fileio.h"
#include "common/places.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "package/packageformat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using enum StringId;

namespace {

// 1 << 20 bytes is 1 MiB.
constexpr size_t kWriteBufferSize = 1 << 20;

// Buffered sequential writer that can patch a 32-bit count written earlier.
class PackageOutput {
public:
    explicit PackageOutput(int fd) : fd_(fd), buffer_(kWriteBufferSize) {}

    bool Failed() const { return failed_; }
    // Offset is the file position of the next byte, counting bytes already flushed; List uses it
    // to remember where a count goes.
    uint64_t Offset() const { return flushed_ + used_; }

    void Write(const void* data, size_t size)
    {
        const auto* in = static_cast<const uint8_t*>(data);
        while (size > 0 && !failed_) {
            // The buffer is flushed before a copy, never after one, so the bytes just written are
            // still in the buffer. PatchU32 depends on every byte at or past flushed_ being there.
            if (used_ == buffer_.size())
                Flush();
            size_t n = std::min(size, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, in, n);
            used_ += n;
            in += n;
            size -= n;
        }
    }

    void WriteU32(uint32_t value)
    {
        // Little-endian order: 0x01020304 is written as 04 03 02 01.
        uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        Write(b, 4);
    }

    // The four bytes may straddle a flush: each byte is patched in the buffer while it is
    // still there and in the file once it has been written out, so a later flush cannot
    // overwrite a patched byte with the placeholder.
    void PatchU32(uint64_t offset, uint32_t value)
    {
        for (uint64_t i = 0; i < 4; ++i) {
            uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
            uint64_t at = offset + i;
            // Example: flushed_ = 1048576 and offset = 1048574. Bytes 0 and 1 go to the file with
            // pwrite; bytes 2 and 3 go into buffer_[0] and buffer_[1].
            if (at >= flushed_)
                buffer_[static_cast<size_t>(at - flushed_)] = byte;
            else if (!PwriteFully(fd_, &byte, 1, at))
                failed_ = true;
        }
    }

    // Copies size bytes of src into the output; false when src ends early or fails.
    bool CopyFrom(int src, uint64_t size)
    {
        // Reads straight into the buffer. A short read, for example when the file shrank since
        // fstat, returns false so that the caller records an error.
        while (size > 0 && !failed_) {
            if (used_ == buffer_.size())
                Flush();
            size_t want = static_cast<size_t>(std::min<uint64_t>(size, buffer_.size() - used_));
            ssize_t got = ReadFully(src, buffer_.data() + used_, want);
            if (got != static_cast<ssize_t>(want))
                return false;
            used_ += want;
            size -= want;
        }
        return true;
    }

    void Flush()
    {
        // flushed_ advances even when the write failed, so Offset keeps counting composed bytes.
        // The failure is seen through Failed at the end.
        if (used_ > 0 && !failed_ && !WriteFully(fd_, buffer_.data(), used_))
            failed_ = true;
        flushed_ += used_;
        used_ = 0;
    }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t flushed_ = 0;
    bool failed_ = false;
};

struct LocalFile {
    UniqueFd fd;
    uint64_t size = 0;
};

// Keeps writing after an error so the layout stays in step; only the first fatal message is kept
// in error_.
class PackageComposer {
public:
    PackageComposer(PackageOutput& out, const std::function<void(const std::string&)>& reportError)
        : out_(out), reportError_(reportError) {}

    const std::string& Error() const { return error_; }

    void Compose(const PackageContent& content, uint16_t version)
    {
        PackageHeader header;
        header.SetFlags(content.deleteAllApps ? kPackageFlagDeleteAllApps : 0);
        header.SetVersion(version);
        out_.Write(kPackageMagic, kPackageMagicSize);
        out_.Write(header.bytes.data(), header.bytes.size());

        Plain(content.firmware ? &*content.firmware : nullptr);
        // The version decides which sections exist: start logos from version 1, the configuration
        // file from version 2. A logo count is written only for more than one logo. With no logos,
        // one empty record is written; with one logo, its record stands alone.
        if (version >= 1) {
            if (content.startLogos.size() > 1)
                out_.WriteU32(static_cast<uint32_t>(content.startLogos.size()));
            if (content.startLogos.empty())
                Plain(nullptr);
            for (const auto& logo : content.startLogos)
                Plain(&logo);
        }
        if (version >= 2)
            Plain(content.configFile ? &*content.configFile : nullptr);
        for (const auto& user : content.users)
            UserBlock(user);
    }

private:
    // Keeps only the first message and returns false, so callers can return its result directly.
    bool Fatal(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    // Opens a record's local file; a file that cannot be opened is reported and gives false.
    bool Open(const std::string& path, LocalFile& file)
    {
        // O_NONBLOCK stops an open of a FIFO from blocking; the S_ISREG check then refuses
        // anything that is not a regular file.
        file.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!file.fd.Valid() || fstat(file.fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            reportError_(StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), path.c_str()));
            file.fd.Reset();
            return false;
        }
        file.size = static_cast<uint64_t>(st.st_size);
        // Data writes the size as 32 bits, so a larger file is a fatal error.
        if (file.size > UINT32_MAX)
            return Fatal(StrPrintf(LoadStr(S_FILE_TOO_LARGE_FMT), path.c_str()));
        return true;
    }

    void Name(const std::string& name)
    {
        // A name that is too long or holds a NUL is fatal but is still written, so the layout
        // continues and the error stops the rename. The terminating NUL is written too: "ab" takes
        // 3 bytes.
        if (name.size() > kPackageMaxNameSize || name.find('\0') != std::string::npos)
            Fatal(StrPrintf(LoadStr(S_NAME_TOO_LONG_FMT), name.c_str()));
        out_.Write(name.c_str(), name.size() + 1);
    }

    void Data(LocalFile& file, const std::string& path)
    {
        out_.WriteU32(static_cast<uint32_t>(file.size));
        if (!out_.CopyFrom(file.fd.Get(), file.size))
            Fatal(StrPrintf(LoadStr(S_READ_FILE_FAILED_FMT), path.c_str()));
    }

    // An empty record is a lone NUL as the name, a zero CID slot when asked for, and a zero size.
    void EmptyRecord(bool withCid)
    {
        out_.Write("", 1);
        if (withCid)
            out_.WriteU32(0);
        out_.WriteU32(0);
    }

    void Plain(const PackageFileEntry* entry)
    {
        LocalFile file;
        // A missing entry or a file that cannot be opened still fills its slot with an empty
        // record.
        if (!entry || !Open(entry->localPath, file))
            return EmptyRecord(false);
        Name(entry->name);
        Data(file, entry->localPath);
    }

    void Library(const PackageLibrary& lib)
    {
        LocalFile file;
        if (!Open(lib.file.localPath, file))
            return EmptyRecord(true);
        Name(lib.file.name);
        out_.WriteU32(lib.cid);
        Data(file, lib.file.localPath);
    }

    // Returns whether a record was written.
    bool AppFile(const PackageAppFile& app)
    {
        LocalFile file;
        // An application file that cannot be opened writes nothing; the patched count then leaves
        // it out.
        if (!Open(app.file.localPath, file))
            return false;
        Name(app.pathName);
        out_.WriteU32(app.fileKind);
        // Only applications (10) and libraries (12) carry a CID after the kind.
        if (app.fileKind == 10 || app.fileKind == 12)
            out_.WriteU32(app.cid);
        Data(file, app.file.localPath);
        return true;
    }

    // A count followed by the records that writeOne produced.
    template <typename Item, typename WriteOne>
    void List(const std::vector<Item>& items, WriteOne writeOne)
    {
        // Zero is written as a placeholder and patched afterwards, since the number of records is
        // known only after the items. Example: three application files, one of them unopenable,
        // gives a count of 2.
        uint64_t countOffset = out_.Offset();
        out_.WriteU32(0);
        uint32_t written = 0;
        for (const Item& item : items)
            if (writeOne(item))
                ++written;
        out_.PatchU32(countOffset, written);
    }

    void UserBlock(const PackageUserBlock& user)
    {
        out_.WriteU32(user.userCode);
        out_.Write(&user.clearData, 1);
        List(user.libraries, [this](const PackageLibrary& l) { Library(l); return true; });
        List(user.fonts, [this](const PackageFileEntry& f) { Plain(&f); return true; });
        List(user.desktopFiles, [this](const PackageFileEntry& f) { Plain(&f); return true; });
        List(user.appFiles, [this](const PackageAppFile& a) { return AppFile(a); });
    }

    PackageOutput& out_;
    const std::function<void(const std::string&)>& reportError_;
    std::string error_;
};

std::string DirectoryPart(const std::string& path)
{
    // Examples: "/pkg" gives "/", "a/b.pkg" gives "a", "b.pkg" gives ".".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside path, named ".<name>.XXXXXX", with the permissions of the file it will
// replace (0644 for a new one).
TempFile CreateSiblingTemp(const std::string& path)
{
    // Example: "out/a.pkg" gives "out/.a.pkg.XXXXXX". mkostemp rewrites the X's in place, so it
    // needs a writable, NUL-terminated buffer.
    std::string pattern = DirectoryPart(path) + "/." + FileNamePart(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    TempFile temp;
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return temp;
    temp.fd.Reset(fd);
    temp.path = name.data();
    struct stat existing {};
    // Keeps all permission bits of the file being replaced, so the rename does not change them.
    mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    fchmod(fd, mode);
    return temp;
}

} // namespace

PackageWriteResult WritePackageFile(const std::string& path, const PackageContent& content,
                                    const std::function<void(const std::string&)>& reportError)
{
    PackageWriteResult result;
    TempFile temp = CreateSiblingTemp(path);
    if (!temp.fd.Valid()) {
        result.error = StrPrintf(LoadStr(S_CREATE_FILE_FAILED_FMT), path.c_str());
        return result;
    }
    PackageOutput out(temp.fd.Get());
    PackageComposer composer(out, reportError);
    // The version is chosen from the content and controls which sections Compose writes.
    composer.Compose(content, ChoosePackageVersion(content));
    // The last buffered bytes reach the file only here, so this must come before Failed and Offset
    // are checked.
    out.Flush();

    // The checks run in order: write failure, then the composer's error, then the 32-bit total
    // size, then sealing and fdatasync, then the rename. The data is synced before it replaces
    // path.
    if (out.Failed())
        result.error = StrPrintf(LoadStr(S_WRITE_FILE_FAILED_FMT), path.c_str());
    else if (!composer.Error().empty())
        result.error = composer.Error();
    else if (out.Offset() > UINT32_MAX)
        result.error = StrPrintf(LoadStr(S_FILE_TOO_LARGE_FMT), path.c_str());
    else if (!SealPackage(temp.fd.Get(), result.digest) || fdatasync(temp.fd.Get()) != 0)
        result.error = StrPrintf(LoadStr(S_WRITE_FILE_FAILED_FMT), path.c_str());
    else if (::rename(temp.path.c_str(), path.c_str()) != 0)
        result.error = StrPrintf(LoadStr(S_CREATE_FILE_FAILED_FMT), path.c_str());
    if (!result.error.empty()) {
        ::unlink(temp.path.c_str());
        return result;
    }
    result.ok = true;
    // The descriptor still refers to the file, now under its final name.
    result.file = std::move(temp.fd);
    return result;
}
