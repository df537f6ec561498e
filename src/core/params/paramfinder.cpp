/*
 * Collects, depth first in child order, each NODE_OTHER_FILE node whose name ends in ".txt" in any
 * case; a null root gives an empty list.
 */
#include "params/paramfinder.h"

#include "common/textutil.h"

namespace {

void Walk(TASK_NODE* node, std::vector<TASK_NODE*>& found)
{
    if (node->data.kind == NODE_OTHER_FILE && EndsWithNoCase(node->data.name, ".txt"))
        found.push_back(node);
    for (size_t i = 0; i < node->ChildCount(); ++i)
        Walk(node->Child(i), found);
}

} // namespace

std::vector<TASK_NODE*> FindParamFileNodes(TASK_NODE* root)
{
    std::vector<TASK_NODE*> found;
    if (root)
        Walk(root, found);
    return found;
}
