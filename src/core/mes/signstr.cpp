#include "mes/signstr.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// One member (key set) or array element (no key) in sign-string order.
struct SIGN_ITEM {
    const std::string* key = nullptr;
    const MesJson* value = nullptr;
};

// Keyed items sorted by key (unsigned bytes), or the elements of an array in their order.
// False on too many items.
bool CollectItems(const MesJson& parent, std::vector<SIGN_ITEM>& table)
{
    if (parent.is_object()) {
        for (auto it = parent.begin(); it != parent.end(); ++it) {
            if (it.key() == "sign")
                continue;
            if (table.size() >= kMesSignStrMaxItems)
                return false;
            table.push_back({&it.key(), &it.value()});
        }
        // std::string compares its characters as unsigned bytes, as strcmp does.
        std::sort(table.begin(), table.end(),
                  [](const SIGN_ITEM& a, const SIGN_ITEM& b) { return *a.key < *b.key; });
    } else if (parent.is_array()) {
        for (const MesJson& element : parent) {
            if (table.size() >= kMesSignStrMaxItems)
                return false;
            table.push_back({nullptr, &element});
        }
    }
    return true;
}

// A number's integer value as the signature uses it: truncated, saturated to the int range.
int IntegerValue(const MesJson& number)
{
    if (number.is_number_unsigned())
        return static_cast<int>(std::min<uint64_t>(number.get<uint64_t>(), INT_MAX));
    if (number.is_number_integer())
        return static_cast<int>(std::clamp<int64_t>(number.get<int64_t>(), INT_MIN, INT_MAX));
    const double d = number.get<double>();
    if (d >= INT_MAX)
        return INT_MAX;
    if (d <= INT_MIN)
        return INT_MIN;
    return static_cast<int>(d);
}

bool AppendValue(const MesJson& item, std::string& out)
{
    if (item.is_number()) {
        out += std::to_string(IntegerValue(item));
        return true;
    }
    if (item.is_string()) {
        out += item.get_ref<const std::string&>();
        return true;
    }
    if (item.is_array() || item.is_object())
        return GetSignStr(item, out);
    return true;  // true, false, null add nothing
}

} // namespace

bool GetSignStr(const MesJson& parent, std::string& out)
{
    std::vector<SIGN_ITEM> table;
    if (!CollectItems(parent, table))
        return false;
    const size_t levelStart = out.size();
    for (const SIGN_ITEM& item : table) {
        if (item.key) {
            if (out.size() > levelStart)
                out += '&';
            out += *item.key;
            out += '=';
        }
        if (!AppendValue(*item.value, out))
            return false;
    }
    return true;
}

bool BuildSignString(const MesJson& object, std::string& out)
{
    out.clear();
    if (!GetSignStr(object, out))
        return false;
    if (out.size() > kMesSignStrLimit)
        out.resize(kMesSignStrLimit);
    return true;
}

bool BuildSignString(const MesDocument& document, std::string& out)
{
    out.clear();
    return !document.duplicateKeys && BuildSignString(document.root, out);
}
