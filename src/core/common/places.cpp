/*
 * Builds paths for the tool's home and temporary files; each directory gets a trailing '/', so a
 * prefix or name can be joined directly.
 */
#include "common/places.h"

#include "common/toolhome.h"

#include <cstdlib>
#include <fcntl.h>
#include <stdlib.h>
#include <vector>

namespace {

std::string WithTrailingSeparator(std::string path)
{
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path;
}

} // namespace

std::string ProgramDirectory()
{
    const std::string home = ToolHome();
    // An empty home stays empty rather than becoming "/".
    return home.empty() ? home : WithTrailingSeparator(home);
}

std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return WithTrailingSeparator(dir && *dir ? dir : "/tmp");
}

TempFile CreateTempFile(const std::string& prefix)
{
    std::string pattern = TempDirectory() + prefix + "XXXXXX";
    // mkostemp rewrites the template in place, so it needs a writable NUL-terminated copy;
    // O_CLOEXEC keeps the descriptor from spawned programs.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    TempFile result;
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return result;
    result.fd.Reset(fd);
    result.path = name.data();
    return result;
}

std::string FileNamePart(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
