#pragma once
#include <string>

// What the package and task-tree code needs from the user interface. The main window
// implements it with message boxes and its status bar; the command line answers on its own
// (see src/app); tests record the calls.
class PackageUi {
public:
    virtual ~PackageUi() = default;

    // A yes/no question; noIsDefault makes No the default button. True only for Yes.
    virtual bool AskYesNo(const std::string& question, bool noIsDefault) = 0;

    // Error and information boxes (the owner decides whether boxes are enabled).
    virtual void ShowError(const std::string& text) = 0;
    virtual void ShowInformation(const std::string& text) = 0;

    // Status-bar text for the open package's digest ("PKG校验码:[...]"), empty to clear.
    virtual void ShowPackageDigest(const std::string& statusText) {}

    // The path of the open package for the window caption, empty when none is open.
    virtual void ShowPackagePath(const std::string& path) {}

    // The "delete all applications" option of the package changed (check box chkRebuildFileSys).
    virtual void ShowDeleteAllApps(bool deleteAllApps) {}
};
