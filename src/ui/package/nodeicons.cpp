/*
 * Maps the task-tree and info-tree node kinds to icons taken from the application's current style.
 * TaskNodeIcon tests for user directories first and falls back to the plain file icon for any kind
 * it does not list. InfoNodeIcon gives a null icon for a value outside its enumeration.
 */
#include "ui/package/nodeicons.h"

#include "package/tasknode.h"

#include <QApplication>
#include <QStyle>

namespace {

QIcon Standard(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

} // namespace

QIcon TaskNodeIcon(int32_t kind)
{
    // User-directory kinds are tested before the switch, so such a kind gets the home icon even if
    // the switch also lists it.
    if (IsUserDirectoryKind(kind))
        return Standard(QStyle::SP_DirHomeIcon);
    switch (kind) {
    case NODE_ROOT: return Standard(QStyle::SP_ComputerIcon);
    case NODE_FIRMWARE_GROUP: return Standard(QStyle::SP_DriveHDIcon);
    case NODE_USER_SPACE: return Standard(QStyle::SP_DriveNetIcon);
    case NODE_START_LOGO_GROUP: return Standard(QStyle::SP_DesktopIcon);
    case NODE_CONFIG_GROUP: return Standard(QStyle::SP_FileDialogDetailedView);
    case NODE_PUK_GROUP: return Standard(QStyle::SP_DialogApplyButton);
    case NODE_LIB_FOLDER:
    case NODE_DESKTOP_FOLDER:
    case NODE_FONTS_FOLDER: return Standard(QStyle::SP_DirIcon);
    case NODE_APP_DIRECTORY: return Standard(QStyle::SP_DirOpenIcon);
    case NODE_FIRMWARE_FILE: return Standard(QStyle::SP_DriveFDIcon);
    case NODE_APPLICATION: return Standard(QStyle::SP_MediaPlay);
    case NODE_FONT_FILE: return Standard(QStyle::SP_FileDialogInfoView);
    case NODE_LIBRARY: return Standard(QStyle::SP_FileLinkIcon);
    case NODE_DESKTOP_FILE: return Standard(QStyle::SP_TitleBarNormalButton);
    case NODE_START_LOGO: return Standard(QStyle::SP_FileDialogContentsView);
    case NODE_PUK_FILE: return Standard(QStyle::SP_DialogYesButton);
    case NODE_CONFIG_FILE: return Standard(QStyle::SP_FileDialogListView);
    // Any unlisted kind, including a negative or unknown value, gets the generic file icon.
    default: return Standard(QStyle::SP_FileIcon);
    }
}

QIcon InfoNodeIcon(InfoNodeKind kind)
{
    switch (kind) {
    case InfoNodeKind::Terminal: return Standard(QStyle::SP_ComputerIcon);
    case InfoNodeKind::Line: return Standard(QStyle::SP_MessageBoxInformation);
    case InfoNodeKind::UserSpace: return Standard(QStyle::SP_DriveNetIcon);
    case InfoNodeKind::Directory: return Standard(QStyle::SP_DirIcon);
    case InfoNodeKind::File: return Standard(QStyle::SP_FileIcon);
    }
    // Reached only for a value outside the listed kinds, such as one cast from an integer; the
    // empty QIcon draws nothing.
    return {};
}
