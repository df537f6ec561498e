#pragma once
// The parameter files of the open package, as the parameter page and the headless command
// see them: read from the task tree's node files, edited, validated and written back into
// the same files, which the ordinary download then sends.
#include "params/paramfile.h"
#include "package/tasknode.h"

#include <memory>
#include <string>
#include <vector>

struct PARAM_SOURCE {
    const TASK_NODE* node = nullptr;
    std::string name;   // the stored name (the tab caption)
    std::string path;   // the node's local file
    ParamFile file;
};

class ParamSet {
public:
    // Files larger than this are not read at all (they cannot be parameter files to edit).
    static constexpr size_t kReadLimit = 64 * 1024 * 1024;

    // Reads every parameter file below root, in walk order. Files that cannot be read or have
    // no "&." line are left out.
    void Load(TASK_NODE* root);
    void Clear() { sources_.clear(); }

    size_t Count() const { return sources_.size(); }
    PARAM_SOURCE& Source(size_t index) { return *sources_.at(index); }
    const PARAM_SOURCE& Source(size_t index) const { return *sources_.at(index); }

    // Sets the first parameter called name in the file whose stored name is fileName to the
    // stored value given; false with the reason when there is no such file or parameter, the
    // parameter cannot be edited, or the value breaks its rule.
    bool SetNamedValue(const std::string& fileName, const std::string& name,
                       const std::string& value, std::string& error);

    // Every edited value breaking its rule, as texts naming file and line; empty when all
    // edits are valid.
    std::vector<std::string> InvalidEdits() const;

    // Writes every edited file that is not read-only back to its local file (replacing it
    // atomically). Stops at the first failure with its text; unedited files are not touched.
    bool WriteBack(std::string& error);

private:
    std::vector<std::unique_ptr<PARAM_SOURCE>> sources_;
};

// Reads a whole file of at most limit bytes; false when it cannot be read or is larger.
bool ReadParamFileBytes(const std::string& path, size_t limit, std::string& bytes);

// Replaces the file at path with bytes through a temporary file in the same folder (the old
// content stays when anything fails), keeping its permissions. False with a reason.
bool ReplaceFileContent(const std::string& path, const std::string& bytes, std::string& error);
