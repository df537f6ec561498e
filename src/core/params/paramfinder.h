#pragma once
#include "package/tasknode.h"

#include <vector>

// The file nodes of the task tree that may be parameter files: kind 13 ("other file") with a
// stored name ending in ".txt" (any case), depth first from the root, children in order.
// Whether a node's file really is one ("&." line) is for its reader to decide.
std::vector<TASK_NODE*> FindParamFileNodes(TASK_NODE* root);
