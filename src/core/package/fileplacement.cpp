// Placement of files into the task tree (the admission rules after classification).
#include "package/fileclassify.h"
#include "package/tasktree.h"

#include "common/places.h"
#include "package/storedname.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>

using enum StringId;

namespace {

// The node that file rules work from: S itself, or S's parent when S is a file of one of the
// given kinds.
TASK_NODE* RuleTarget(TASK_NODE* selected, std::initializer_list<int32_t> fileKinds)
{
    // A null selection stays null. Example: with fileKinds {NODE_APPLICATION, NODE_LIBRARY}, a
    // selected library file yields its parent, and a selected folder yields itself.
    if (!selected)
        return nullptr;
    for (int32_t kind : fileKinds)
        if (selected->data.kind == kind)
            return selected->Parent();
    return selected;
}

bool IsAppDirectoryOfUser(const TASK_NODE* node, int32_t userCode)
{
    return node && node->data.kind == NODE_APP_DIRECTORY && UserCodeOf(node) == userCode;
}

} // namespace

TASK_NODE* TaskTree::PlaceFile(TASK_NODE* target, const TaskFile& file)
{
    if (!AdmitName(file.kind, file.name))
        return nullptr;
    // The default position is past the last index, so a new name stays where AddTaskNode appends
    // it.
    size_t position = target->ChildCount();
    if (TASK_NODE* existing = FindChildByName(target, file.name)) {
        // A same-named child whose kind fails IsDirectoryFileKind blocks the add with an error.
        // Otherwise it is removed, and its index is kept for the new node.
        if (!IsDirectoryFileKind(existing->data.kind)) {
            ui_.ShowError(StrPrintf(LoadStr(S_EXIT_ALREADY_FMT), file.name.c_str()));
            return nullptr;
        }
        position = target->IndexOf(existing);
        RemoveTaskNode(existing);
    }
    TASK_NODE* node = AddTaskNode(target, file.kind, file.extra, file.path, file.name, 0);
    node->ownsLocalFile = file.ownsLocalFile;
    // The new file takes the place of the one it replaced.
    auto& siblings = target->children_;
    // Example: with children [a, b, c] and b replaced, position is 1. After removal and append the
    // list is [a, c, b'], and since 1 < 2, b' moves to give [a, b', c]. A plain add has position
    // equal to the last index and stays put.
    if (position < siblings.size() - 1) {
        auto moved = std::move(siblings.back());
        siblings.pop_back();
        siblings.insert(siblings.begin() + static_cast<long>(position), std::move(moved));
        ReindexName(target, file.name);
    }
    return node;
}

TASK_NODE* TaskTree::EnsureAppDirectory(TASK_NODE* parent, const std::string& name)
{
    if (!AdmitName(NODE_APP_DIRECTORY, name))
        return nullptr;
    // An existing app directory of that name is reused. Any other node with that name is an error.
    if (TASK_NODE* existing = FindChildByName(parent, name)) {
        if (existing->data.kind == NODE_APP_DIRECTORY)
            return existing;
        ui_.ShowError(StrPrintf(LoadStr(S_EXIT_ALREADY_FMT), name.c_str()));
        return nullptr;
    }
    return AddTaskNode(parent, NODE_APP_DIRECTORY, 0, "", name, 0);
}

bool TaskTree::ClearSingleFileGroup(TASK_NODE* group, StringId question)
{
    if (group->ChildCount() == 0)
        return true;
    // On a refusal the old children stay, modified_ is set, and the false return stops the
    // caller's add.
    if (!ui_.AskYesNo(LoadStr(question), false)) {
        modified_ = true;
        return false;
    }
    while (group->ChildCount() > 0)
        RemoveTaskNode(group->Child(0));
    return true;
}

bool TaskTree::AddFileToTree(TASK_NODE* selected, const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ui_.ShowError(StrPrintf(LoadStr(S_OPEN_FILE_FAILED_FMT), path.c_str()));
        return false;
    }
    FileClass cls = ClassifyFile(path, fd.Get());
    // The descriptor is closed right after classification, before any dialog is shown.
    fd.Reset();

    // The user code comes from the file itself, else from the selected node, else falls back to
    // the first user directory.
    int32_t userCode = cls.userCode;
    if (userCode == 0)
        userCode = selected ? UserCodeOf(selected) : 0;
    if (userCode == 0)
        userCode = NODE_USER_DIRECTORY_FIRST;

    TaskFile file;
    file.kind = cls.kind;
    file.extra = cls.cid;
    file.path = path;
    std::string error;
    // The stored name is checked before the refusal, so a bad name reports its own error first.
    if (!StoredNameOf(FileNamePart(path), file.name, error)) {
        ui_.ShowError(error);
        return false;
    }

    TASK_NODE* added = nullptr;
    if (cls.refused) {
        ui_.ShowError(LoadStr(S_FILE_NOTALLOW));
        return false;
    }
    switch (cls.kind) {
    case NODE_FIRMWARE_FILE: {
        TASK_NODE* group = FirmwareGroup();
        if (!ClearSingleFileGroup(group, S_ASK_REPLACE_FIRMWARE))
            return false;
        added = PlaceFile(group, file);
        break;
    }
    case NODE_START_LOGO: {
        TASK_NODE* group = StartLogoGroup();
        // A start logo with the same name as an existing one is refused here, before PlaceFile is
        // reached.
        if (FindChildByName(group, file.name)) {
            ui_.ShowError(StrPrintf(LoadStr(S_EXIT_ALREADY_FMT), file.name.c_str()));
            return false;
        }
        added = PlaceFile(group, file);
        break;
    }
    case NODE_CONFIG_FILE: {
        TASK_NODE* group = ConfigGroup();
        if (!ClearSingleFileGroup(group, S_ASK_REPLACE_CONFIG))
            return false;
        added = PlaceFile(group, file);
        break;
    }
    case NODE_APPLICATION: {
        TASK_NODE* target = RuleTarget(selected, {NODE_APPLICATION, NODE_LIBRARY, NODE_OTHER_FILE});
        // An application goes straight into the selected app directory when that directory belongs
        // to the same user. Otherwise it goes into that user's directory.
        if (!IsAppDirectoryOfUser(target, userCode))
            target = EnsureUserDirectory(userCode, 0);
        added = PlaceFile(target, file);
        break;
    }
    case NODE_LIBRARY: {
        TASK_NODE* target = RuleTarget(selected, {NODE_APPLICATION, NODE_LIBRARY, NODE_OTHER_FILE});
        // There are three cases. The same user's app directory takes the library itself. Any other
        // app directory, or a user directory, sends it to the user's directory. Anything else,
        // including no selection, sends it to that user's NODE_LIB_FOLDER.
        if (IsAppDirectoryOfUser(target, userCode)) {
            // into the application directory itself
        } else if (target && (target->data.kind == NODE_APP_DIRECTORY ||
                              IsUserDirectoryKind(target->data.kind))) {
            target = EnsureUserDirectory(userCode, 0);
        } else {
            target = FindChildByKind(EnsureUserDirectory(userCode, 0), NODE_LIB_FOLDER);
        }
        added = PlaceFile(target, file);
        break;
    }
    case NODE_DESKTOP_FILE: {
        TASK_NODE* dir = EnsureUserDirectory(userCode, 0);
        // Desktop entries ignore the selection and always go into the NODE_DESKTOP_FOLDER of their
        // user's directory.
        added = PlaceFile(FindChildByKind(dir, NODE_DESKTOP_FOLDER), file);
        break;
    }
    default: {
        if (!selected) {
            ui_.ShowError(LoadStr(S_SELECT_DIR));
            return false;
        }
        // Other files need a selection. Inside a NODE_FONTS_FOLDER they become font files;
        // elsewhere the target must be an app directory or a user directory.
        TASK_NODE* target = RuleTarget(selected, {NODE_APPLICATION, NODE_FONT_FILE, NODE_OTHER_FILE});
        if (target && target->data.kind == NODE_FONTS_FOLDER) {
            file.kind = NODE_FONT_FILE;
        } else if (!target || (target->data.kind != NODE_APP_DIRECTORY &&
                               !IsUserDirectoryKind(target->data.kind))) {
            ui_.ShowError(LoadStr(S_SELECT_CORRECT_DIR));
            return false;
        }
        added = PlaceFile(target, file);
        break;
    }
    }
    // modified_ is set only when a node was actually placed.
    if (added)
        modified_ = true;
    return added != nullptr;
}
