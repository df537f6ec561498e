#pragma once
// The terminal's in-memory file system: the user space (directories user0..user15 holding
// libraries, fonts, desktop entries and application folders) that 0xF2 lists and 0xF3
// deletes, plus the system files (firmware, logos, PUK and configuration files) that are
// stored by name and never listed. Only names, types, sizes and digests are kept; file data
// goes to the store directory, if any.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FS_NODE {
    std::string name;
    uint8_t type = 0;        // ENTRY_TYPE_...
    uint64_t size = 0;
    std::string sha1;        // 20 raw bytes; empty when unknown (preset files)
    std::vector<std::unique_ptr<FS_NODE>> children;  // directories only, in creation order

    bool IsDirectory() const;
};

struct LISTED_ENTRY {
    uint8_t type;
    std::string name;
};

class TerminalFileSystem {
public:
    static constexpr int kUserDirectories = 16;

    TerminalFileSystem();

    // Back to the user directories only ("empty") or with a few applications ("standard").
    void Reset(const std::string& preset);

    // What separates names in a stored name: the terminal takes a backslash as a separator too, so
    // the file system and the store directory see the same names.
    static constexpr const char* kSeparators = "/\\";

    // Splits a terminal path into its names at any of kSeparators; separators at the ends and
    // doubled ones are ignored. False for "." and ".." (a terminal path never climbs).
    static bool SplitPath(const std::string& path, std::vector<std::string>& names);

    // The entries of a directory ("" is the root); false when there is no such directory.
    bool List(const std::string& path, std::vector<LISTED_ENTRY>& entries) const;

    const FS_NODE* FindUserFile(const std::string& path) const;
    const FS_NODE* FindSystemFile(const std::string& name) const;

    // Adds or replaces a file, creating missing directories. False when the path is invalid
    // or one of its directories is a file.
    bool AddUserFile(const std::string& path, uint8_t type, uint64_t size, const std::string& sha1);
    // Whether AddUserFile would succeed: a valid path none of whose directories is a file, and
    // which is not itself a directory.
    bool CanAddUserFile(const std::string& path) const;
    void AddSystemFile(const std::string& name, uint64_t size, const std::string& sha1);

    // Deletes a file or directory with its contents; a user directory (userN) is emptied but
    // kept. Returns the number of entries removed, or -1 when the path does not exist.
    int Remove(const std::string& path);
    // Deletes everything in the user space, keeping the empty user directories.
    int RemoveAllUserFiles();

    uint64_t UsedBytes() const;

private:
    FS_NODE* FindNode(const std::vector<std::string>& names) const;

    FS_NODE root_;
    std::vector<std::unique_ptr<FS_NODE>> systemFiles_;
};

// The listing type of a file by where it lies: lib → library, fonts → font, Desktop → desktop
// entry, a ".bin" directly in another folder of a user directory → application, else a
// plain file.
uint8_t EntryTypeForPath(const std::string& path);
