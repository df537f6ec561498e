#pragma once
// The icons of the task-tree node kinds and of the terminal-information tree.
#include <QIcon>

#include <cstdint>

QIcon TaskNodeIcon(int32_t kind);

enum class InfoNodeKind { Terminal, Line, UserSpace, Directory, File };
QIcon InfoNodeIcon(InfoNodeKind kind);
