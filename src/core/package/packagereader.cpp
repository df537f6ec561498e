/*
 * Reads a package file into PackageContent, checks its header and digest, and extracts each
 * record's data into files in a private folder. ReadPackageFile validates the header. A BodyParser
 * then pulls records through a HashingReader, which hashes every byte as it is buffered, so
 * parsing and digesting share one pass. DigestRest then hashes whatever the parser left unread. A
 * read failure, a digest mismatch or a body error discards the content and removes the extract
 * folder; only a fully good read hands back the open descriptor.
 */
#include "package/packagereader.h"

#include "common/fileio.h"
#include "common/logtext.h"
#include "common/places.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "package/extractfolder.h"
#include "package/packageformat.h"
#include "package/storedname.h"
#include "package/tasknode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using enum StringId;

namespace {

constexpr size_t kReadPieceSize = 1 << 20;

// Only NameTooLong, UnsafeName, TempCreate and TempWrite get their own text; the others leave the
// error text empty.
enum class BodyError { None, Truncated, NameTooLong, UnsafeName, BadUserCode, ReadFailed, TempCreate, TempWrite };

// Sequential reader of the body that feeds every byte it takes from the file into the digest.
class HashingReader {
public:
    // fd must already be positioned at start, since Fill reads sequentially from the current
    // offset until end.
    HashingReader(int fd, uint64_t start, uint64_t end, Sha256& sha)
        : fd_(fd), offset_(start), end_(end), sha_(sha), buffer_(kReadPieceSize) {}

    bool ReadFailed() const { return readFailed_; }
    // Counts unread file bytes plus unconsumed buffered bytes; with 100 bytes left in the file and
    // 20 in the buffer, it is 120.
    uint64_t Remaining() const { return (end_ - offset_) + (length_ - pos_); }
    bool AtEnd() const { return Remaining() == 0; }

    bool Read(void* out, size_t size)
    {
        auto* dst = static_cast<uint8_t*>(out);
        while (size > 0) {
            if (!Fill())
                return false;
            size_t n = std::min(size, length_ - pos_);
            std::memcpy(dst, buffer_.data() + pos_, n);
            pos_ += n;
            dst += n;
            size -= n;
        }
        return true;
    }

    bool ReadU32(uint32_t& value)
    {
        uint8_t b[4];
        if (!Read(b, 4))
            return false;
        value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }

    // Copies size bytes to outFd; false with writeFailed set when the output refused them.
    bool CopyTo(int outFd, uint64_t size, bool& writeFailed)
    {
        // Copies straight from the buffer, so a large record never has to fit in memory; false
        // without writeFailed means the input ran out or failed.
        while (size > 0) {
            if (!Fill())
                return false;
            size_t n = static_cast<size_t>(std::min<uint64_t>(size, length_ - pos_));
            if (!WriteFully(outFd, buffer_.data() + pos_, n)) {
                writeFailed = true;
                return false;
            }
            pos_ += n;
            size -= n;
        }
        return true;
    }

    // Takes the rest of the file into the digest.
    void DigestRest()
    {
        // Drops the buffered bytes, which are already hashed, and refills until the end or a read
        // error, so the digest covers the whole file.
        pos_ = length_;
        while (Fill())
            pos_ = length_;
    }

private:
    bool Fill()
    {
        if (pos_ < length_)
            return true;
        // A read failure sticks: once readFailed_ is set, no further reads are tried.
        if (offset_ >= end_ || readFailed_)
            return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), end_ - offset_));
        ssize_t got = ReadFully(fd_, buffer_.data(), want);
        // Zero bytes counts as a failure too, because the file should still hold end_ - offset_
        // bytes.
        if (got <= 0) {
            readFailed_ = true;
            return false;
        }
        // Each byte is hashed once, when it enters the buffer, whether or not the parser consumes
        // it.
        sha_.Update(buffer_.data(), static_cast<size_t>(got));
        offset_ += static_cast<uint64_t>(got);
        pos_ = 0;
        length_ = static_cast<size_t>(got);
        return true;
    }

    int fd_;
    uint64_t offset_;
    uint64_t end_;
    Sha256& sha_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t length_ = 0;
    bool readFailed_ = false;
};

// Parses the body into content, extracting the record data into temporary files.
class BodyParser {
public:
    BodyParser(HashingReader& reader, uint16_t version, PackageContent& content)
        : in_(reader), version_(version), content_(content) {}

    // The private folder that takes the extracted files; made when the first one comes.
    const std::string& Folder() const { return folder_; }

    BodyError Parse()
    {
        if (!PlainRecord(content_.firmware))
            return error_;
        if (version_ >= 1 && !StartLogos())
            return error_;
        if (version_ >= 2 && !PlainRecord(content_.configFile))
            return error_;
        while (!in_.AtEnd())
            if (!UserBlock())
                return error_;
        return in_.ReadFailed() ? BodyError::ReadFailed : BodyError::None;
    }

    const std::string& FailedPath() const { return failedPath_; }
    const std::string& UnsafeName() const { return unsafeName_; }

private:
    bool Fail(BodyError error)
    {
        // When a read has failed, that failure is what stopped the parse, so it is reported
        // instead of Truncated or any other symptom.
        error_ = in_.ReadFailed() ? BodyError::ReadFailed : error;
        return false;
    }

    bool Name(std::string& name)
    {
        name.clear();
        for (;;) {
            char c;
            if (!in_.Read(&c, 1))
                return Fail(BodyError::Truncated);
            if (c == '\0')
                return true;
            // A name holds at most 2047 bytes before its NUL; a 2048th byte that is not NUL fails.
            if (name.size() == kPackageMaxNameSize)
                return Fail(BodyError::NameTooLong);
            name.push_back(c);
        }
    }

    bool U32(uint32_t& value)
    {
        return in_.ReadU32(value) || Fail(BodyError::Truncated);
    }

    bool Unsafe(const std::string& name)
    {
        unsafeName_ = name;
        return Fail(BodyError::UnsafeName);
    }

    // Copies size bytes into a new temporary file; an empty record gives no file. The name of
    // a record that holds data must be a safe stored name.
    bool Data(uint32_t size, const std::string& name, std::optional<PackageFileEntry>& entry)
    {
        entry.reset();
        // A record of size 0 adds no file and its name goes unchecked, so callers leave it out of
        // the content.
        if (size == 0)
            return true;
        if (!IsSafeEntryName(name))
            return Unsafe(name);
        // The size is checked against Remaining before any file is made, so a bogus size creates
        // no temporary file.
        if (size > in_.Remaining())
            return Fail(BodyError::Truncated);
        TempFile temp = CreateExtractedFile();
        if (!temp.fd.Valid())
            return Fail(BodyError::TempCreate);
        entry = PackageFileEntry{name, temp.path};
        bool writeFailed = false;
        if (!in_.CopyTo(temp.fd.Get(), size, writeFailed)) {
            ::unlink(temp.path.c_str());
            entry.reset();
            failedPath_ = temp.path;
            return Fail(writeFailed ? BodyError::TempWrite : BodyError::Truncated);
        }
        return true;
    }

    // A new file "Temp<n>" in the package's folder; failedPath_ names what could not be made.
    TempFile CreateExtractedFile()
    {
        TempFile temp;
        // The folder is made lazily, so a package whose records are all empty creates none.
        if (folder_.empty())
            folder_ = CreateExtractFolder();
        if (folder_.empty()) {
            failedPath_ = TempDirectory();
            return temp;
        }
        // Files are numbered Temp1, Temp2 and so on in extraction order; O_EXCL refuses anything
        // already at that path.
        std::string path = folder_ + "/Temp" + std::to_string(++extracted_);
        temp.fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (temp.fd.Valid())
            temp.path = path;
        else
            failedPath_ = path;
        return temp;
    }

    bool PlainRecord(std::optional<PackageFileEntry>& entry)
    {
        std::string name;
        uint32_t size = 0;
        return Name(name) && U32(size) && Data(size, name, entry);
    }

    bool StartLogos()
    {
        // Versions 1 and 2 hold exactly one logo record with no count; from version 3 a count
        // comes first, and it may be 0.
        uint32_t count = 1;
        if (version_ >= 3 && !U32(count))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            std::optional<PackageFileEntry> logo;
            if (!PlainRecord(logo))
                return false;
            if (logo)
                content_.startLogos.push_back(*logo);
        }
        return true;
    }

    // Each list is a 32-bit count followed by that many records; records with no data are read but
    // not kept, so items can end up shorter than count.
    template <typename Item, typename ReadOne>
    bool List(std::vector<Item>& items, ReadOne readOne)
    {
        uint32_t count = 0;
        if (!U32(count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!readOne(items))
                return false;
        return true;
    }

    bool PlainInto(std::vector<PackageFileEntry>& items)
    {
        std::optional<PackageFileEntry> entry;
        if (!PlainRecord(entry))
            return false;
        if (entry)
            items.push_back(*entry);
        return true;
    }

    bool LibraryInto(std::vector<PackageLibrary>& items)
    {
        std::string name;
        uint32_t cid = 0, size = 0;
        std::optional<PackageFileEntry> entry;
        if (!(Name(name) && U32(cid) && U32(size) && Data(size, name, entry)))
            return false;
        if (entry)
            items.push_back({*entry, cid});
        return true;
    }

    bool AppFileInto(std::vector<PackageAppFile>& items)
    {
        std::string pathName;
        uint32_t kind = 0, cid = 0, size = 0;
        if (!(Name(pathName) && U32(kind)))
            return false;
        // Only applications and libraries carry a cid; any other kind value is stored as
        // NODE_OTHER_FILE and has no cid.
        if ((kind == NODE_APPLICATION || kind == NODE_LIBRARY) && !U32(cid))
            return false;
        if (kind != NODE_APPLICATION && kind != NODE_LIBRARY)
            kind = NODE_OTHER_FILE;
        // The stored file name is the part after the last "/", so "games/chess/run" gives "run"; a
        // pathName without "/" is used whole.
        size_t slash = pathName.find_last_of('/');
        std::string name = slash == std::string::npos ? pathName : pathName.substr(slash + 1);
        std::optional<PackageFileEntry> entry;
        if (!U32(size))
            return false;
        // The whole path must be safe, not only the last part that Data checks; empty records skip
        // both checks.
        if (size != 0 && !IsSafeStoredPath(pathName))
            return Unsafe(pathName);
        if (!Data(size, name, entry))
            return false;
        if (entry)
            items.push_back({pathName, kind, cid, *entry});
        return true;
    }

    bool UserBlock()
    {
        PackageUserBlock block;
        // Each block starts with a 32-bit user code and one clear-data byte, followed by four
        // counted lists.
        if (!U32(block.userCode) || !in_.Read(&block.clearData, 1))
            return Fail(BodyError::Truncated);
        if (!IsUserDirectoryKind(static_cast<int32_t>(block.userCode)))
            return Fail(BodyError::BadUserCode);
        // The block joins the content first so that its files are cleaned up on failure.
        content_.users.push_back(std::move(block));
        // b stays valid through the lists because nothing else is added to users in the meantime.
        PackageUserBlock& b = content_.users.back();
        return List(b.libraries, [this](auto& v) { return LibraryInto(v); }) &&
               List(b.fonts, [this](auto& v) { return PlainInto(v); }) &&
               List(b.desktopFiles, [this](auto& v) { return PlainInto(v); }) &&
               List(b.appFiles, [this](auto& v) { return AppFileInto(v); });
    }

    HashingReader& in_;
    uint16_t version_;
    PackageContent& content_;
    BodyError error_ = BodyError::None;
    std::string failedPath_;
    std::string unsafeName_;
    std::string folder_;
    uint64_t extracted_ = 0;
};

void DiscardContent(PackageContent& content, const std::string& folder)
{
    RemoveExtractFolder(folder);
    // The content is emptied as well, so no entry points into the removed folder.
    content = PackageContent{};
}

// An empty result lets the caller show its generic message; the unsafe name goes through
// LogSafeText before it is shown.
std::string BodyErrorText(BodyError error, const std::string& packagePath, const BodyParser& parser)
{
    const std::string& failedPath = parser.FailedPath();
    switch (error) {
    case BodyError::NameTooLong:
        return StrPrintf(LoadStr(S_PKG_NAME_TOO_LONG_FMT), packagePath.c_str());
    case BodyError::UnsafeName:
        return StrPrintf(LoadStr(S_PKG_UNSAFE_NAME_FMT), packagePath.c_str(),
                         LogSafeText(parser.UnsafeName()).c_str());
    case BodyError::TempCreate:
        return StrPrintf(LoadStr(S_CREATE_FILE_FAILED_FMT), failedPath.c_str());
    case BodyError::TempWrite:
        return StrPrintf(LoadStr(S_WRITE_FILE_FAILED_FMT), failedPath.c_str());
    default:
        return {};
    }
}

} // namespace

PackageReadResult ReadPackageFile(const std::string& path, PackageContent& content)
{
    PackageReadResult result;
    // Content is cleared first, so it is empty after every failure.
    content = PackageContent{};
    // With O_NONBLOCK, opening a FIFO does not wait; such files are then turned away by the
    // regular-file check.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        // A directory opens for reading without error, so EISDIR is supplied here; otherwise errno
        // from open or fstat is reported.
        int error = fd.Valid() ? (S_ISDIR(st.st_mode) ? EISDIR : errno) : errno;
        result.error = StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT2), path.c_str(), std::strerror(error));
        return result;
    }
    PackageHeader header;
    uint64_t length = static_cast<uint64_t>(st.st_size);
    // A non-regular file, a foreign magic, or a TotalSize that differs from the real length fails
    // with no text; a package cut short by one byte fails here.
    if (!S_ISREG(st.st_mode) || !ReadPackageHeader(fd.Get(), header) || header.TotalSize() != length)
        return result;
    // A version above kPackageNewestVersion gets its own message rather than being treated as
    // damage.
    if (header.Version() > kPackageNewestVersion) {
        result.error = LoadStr(S_UPDATE_VERSION);
        return result;
    }

    Sha256 sha;
    BeginPackageDigest(sha, header);
    // HashingReader reads from the current file offset, so the offset is moved to the body first.
    if (lseek(fd.Get(), kPackageBodyOffset, SEEK_SET) < 0)
        return result;
    HashingReader reader(fd.Get(), kPackageBodyOffset, length, sha);
    BodyParser parser(reader, header.Version(), content);
    BodyError bodyError = parser.Parse();
    // The rest is hashed even after a body error, so the digest can decide which message is shown.
    reader.DigestRest();
    Sha256Digest digest = FinishPackageDigest(sha, header);

    if (reader.ReadFailed() || digest != header.Digest() || bodyError != BodyError::None) {
        // A wrong digest outranks what the parser made of the damaged body.
        if (!reader.ReadFailed() && digest == header.Digest())
            result.error = BodyErrorText(bodyError, path, parser);
        // Partly extracted files are removed on every failure.
        DiscardContent(content, parser.Folder());
        return result;
    }
    // Only bit 0x80 of Flags is read; other bits are ignored.
    content.deleteAllApps = (header.Flags() & kPackageFlagDeleteAllApps) != 0;
    result.ok = true;
    result.extractFolder = parser.Folder();
    result.digest = digest;
    result.version = header.Version();
    result.deleteAllApps = content.deleteAllApps;
    // The open descriptor passes to the caller.
    result.file = std::move(fd);
    return result;
}
