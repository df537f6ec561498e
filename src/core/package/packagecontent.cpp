/*
 * Lists the local data files a package's content refers to, in the order the body records appear:
 * firmware, start logos, configuration, then for each user its libraries, fonts, desktop files and
 * application files.
 */
#include "package/packagecontent.h"

std::vector<std::string> LocalFilesOf(const PackageContent& content)
{
    std::vector<std::string> files;
    // An absent firmware or configuration record adds nothing, so the list holds only files that
    // exist.
    if (content.firmware)
        files.push_back(content.firmware->localPath);
    for (const auto& logo : content.startLogos)
        files.push_back(logo.localPath);
    if (content.configFile)
        files.push_back(content.configFile->localPath);
    for (const auto& user : content.users) {
        for (const auto& lib : user.libraries)
            files.push_back(lib.file.localPath);
        for (const auto& font : user.fonts)
            files.push_back(font.localPath);
        for (const auto& desktop : user.desktopFiles)
            files.push_back(desktop.localPath);
        for (const auto& app : user.appFiles)
            files.push_back(app.file.localPath);
    }
    return files;
}
