#pragma once
// A small task tree and job owner for downloading files in the command tests: nodes own their
// children; the owner opens the node's local file, records every progress report and can run
// a hook after each report (to change the file or press stop while the download runs).
#include "commands/downloadfile.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TreeNode : public DownloadNode {
public:
    TreeNode(int32_t kind, std::string name, std::string local = "")
        : kind_(kind), name_(std::move(name)), local_(std::move(local)) {}

    TreeNode& Add(int32_t kind, std::string name, std::string local = "")
    {
        children_.push_back(std::make_unique<TreeNode>(kind, std::move(name), std::move(local)));
        children_.back()->parent_ = this;
        return *children_.back();
    }

    int32_t Kind() const override { return kind_; }
    std::string StoredName() const override { return name_; }
    std::string LocalPath() const override { return local_; }
    const DownloadNode* Parent() const override { return parent_; }
    std::vector<const DownloadNode*> Children() const override
    {
        std::vector<const DownloadNode*> out;
        for (const auto& child : children_)
            out.push_back(child.get());
        return out;
    }

private:
    int32_t kind_;
    std::string name_;
    std::string local_;
    const TreeNode* parent_ = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children_;
};

struct PROGRESS_REPORT {
    std::string text;
    uint32_t total;
    uint32_t position;
    bool operator==(const PROGRESS_REPORT&) const = default;
};

class RecordingOwner : public DownloadFileOwner {
public:
    std::FILE* OpenNodeFile(const DownloadNode& node) override
    {
        ++opened;
        std::FILE* file = std::fopen(node.LocalPath().c_str(), "rb");
        openFiles += file ? 1 : 0;
        return file;
    }
    void CloseNodeFile(std::FILE* file) override
    {
        --openFiles;
        std::fclose(file);
    }
    void Report(const std::string& text, uint32_t total, uint32_t position) override
    {
        reports.push_back({text, total, position});
        if (afterReport)
            afterReport(reports.back());
    }

    int opened = 0;
    int openFiles = 0;
    std::vector<PROGRESS_REPORT> reports;
    std::function<void(const PROGRESS_REPORT&)> afterReport;
};
