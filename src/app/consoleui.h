#pragma once
#include "package/packageui.h"

#include <string>
#include <vector>

// The package and task-tree messages of a run without a window. Error and information boxes
// go to standard error while message boxes are enabled (the -m option); questions are always
// asked: on a terminal the operator answers, otherwise the default button is taken.
class ConsoleUi : public PackageUi {
public:
    void SetMessageBoxesEnabled(bool enabled) { boxesEnabled_ = enabled; }
    bool MessageBoxesEnabled() const { return boxesEnabled_; }

    // Errors reported since the last reset, shown or not.
    int ErrorCount() const { return errors_; }
    void ResetErrorCount() { errors_ = 0; }

    bool AskYesNo(const std::string& question, bool noIsDefault) override;
    void ShowError(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    // A reason the run cannot go on: on standard error whether boxes are enabled or not.
    void ShowRefusal(const std::string& text);
    const std::vector<std::string>& Refusals() const { return refusals_; }

private:
    bool boxesEnabled_ = true;
    int errors_ = 0;
    std::vector<std::string> refusals_;
};
