/*
 * Makes a temporary directory the tool's home through TDTOOL_HOME, then restores or unsets the old
 * value and removes the directory on destruction.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <filesystem>

TempHome::TempHome()
{
    if (const char* old = std::getenv("TDTOOL_HOME"))
        previous_ = old;
    char pattern[] = "/tmp/tdtool-home-XXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
    // If mkdtemp fails, TDTOOL_HOME is still set, but to an empty string.
    setenv("TDTOOL_HOME", path_.c_str(), 1);
}

TempHome::~TempHome()
{
    if (previous_)
        setenv("TDTOOL_HOME", previous_->c_str(), 1);
    else
        unsetenv("TDTOOL_HOME");
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}
