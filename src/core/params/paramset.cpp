/*
 * Loads the parameter files of a task tree into ParamSet, changes one named value, gathers invalid
 * edits as messages and writes edited files back. Load must run first: it fills sources_ with each
 * file's node, name, path and parsed content. The other methods walk those sources in load order.
 */
#include "params/paramset.h"

#include "common/codepage.h"
#include "common/fileio.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/uniquefd.h"
#include "params/paramfinder.h"
#include "params/paramproblem.h"
#include "params/paramrules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using enum StringId;

bool ReadParamFileBytes(const std::string& path, size_t limit, std::string& bytes)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only regular files are read, and the size from fstat is checked before anything is
    // allocated, so an oversized file is refused unread.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > limit)
        return false;
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    ssize_t got = ReadFully(fd.Get(), bytes.data(), bytes.size());
    if (got < 0)
        return false;
    // The buffer is cut to the count actually read, in case that falls short of the size fstat
    // gave.
    bytes.resize(static_cast<size_t>(got));
    return true;
}

bool ReplaceFileContent(const std::string& path, const std::string& bytes, std::string& error)
{
    struct stat st {};
    // The current permission bits are kept; a file that does not exist yet gets 0644.
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string temp = path + ".XXXXXX";
    // The temporary sits beside the target, so the rename below replaces the file in one step.
    int raw = ::mkstemp(temp.data());
    if (raw < 0) {
        error = std::strerror(errno);
        return false;
    }
    UniqueFd fd(raw);
    // fsync before rename puts the new content on disk before it takes the old name.
    bool ok = WriteFully(fd.Get(), bytes.data(), bytes.size()) && ::fchmod(fd.Get(), mode) == 0 &&
              ::fsync(fd.Get()) == 0;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    // errno is read before unlink can change it; the original stays as it was because the rename
    // did not succeed.
    if (!ok) {
        error = std::strerror(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

void ParamSet::Load(TASK_NODE* root)
{
    sources_.clear();
    for (TASK_NODE* node : FindParamFileNodes(root)) {
        auto source = std::make_unique<PARAM_SOURCE>();
        source->node = node;
        source->name = node->data.name;
        source->path = node->data.path;
        std::string bytes;
        if (!ReadParamFileBytes(source->path, kReadLimit, bytes) ||
            !source->file.Parse(std::move(bytes)))
            continue;
        sources_.push_back(std::move(source));
    }
}

bool ParamSet::SetNamedValue(const std::string& fileName, const std::string& name,
                             const std::string& value, std::string& error)
{
    for (const auto& source : sources_) {
        // Stored names are bytes in the code page; the caller names the file as text.
        if (source->name != fileName && CodePageToUtf8(source->name) != fileName)
            continue;
        ParamFile& file = source->file;
        for (size_t i = 0; i < file.Rows().size(); ++i) {
            const PARAM_ROW& row = file.Rows()[i];
            if (row.name != name)
                continue;
            if (!file.SetValue(i, value)) {
                error = StrPrintf(LoadStr(S_PARAM_NOT_EDITABLE_FMT), name.c_str());
                return false;
            }
            // The value stays set even when it breaks the rule; row.line counts from 0, hence the
            // + 1 for the message.
            if (PARAM_PROBLEM problem = CheckParamValue(row.attribute, value)) {
                error = fileName + ": " + ParamMessageText({row.line + 1, problem});
                return false;
            }
            return true;
        }
        // Only the first file with a matching name is searched; a name missing there ends the
        // search.
        error = StrPrintf(LoadStr(S_PARAM_NAME_NOT_FOUND_FMT), fileName.c_str(), name.c_str());
        return false;
    }
    error = StrPrintf(LoadStr(S_PARAM_FILE_NOT_FOUND_FMT), fileName.c_str());
    return false;
}

std::vector<std::string> ParamSet::InvalidEdits() const
{
    std::vector<std::string> texts;
    for (const auto& source : sources_)
        for (const PARAM_MESSAGE& message : source->file.InvalidEdits())
            texts.push_back(source->name + ": " + ParamMessageText(message));
    return texts;
}

bool ParamSet::WriteBack(std::string& error)
{
    for (const auto& source : sources_) {
        const ParamFile& file = source->file;
        if (file.ReadOnly() || !file.Edited())
            continue;
        std::optional<std::string> bytes = file.Compose();
        // Compose gives nothing when the text cannot be encoded; that case reports the
        // bad-encoding text as the reason.
        std::string reason = bytes ? std::string() : std::string(LoadStr(S_PARAM_BAD_ENCODING));
        if (!bytes || !ReplaceFileContent(source->path, *bytes, reason)) {
            error = StrPrintf(LoadStr(S_PARAM_WRITE_FAILED_FMT), source->name.c_str(), reason.c_str());
            return false;
        }
    }
    return true;
}
