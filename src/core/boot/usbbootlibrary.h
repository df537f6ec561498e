#pragma once
// The USB boot device library, loaded at run time with dlopen. Any shared library that exports
// USB_GetFunList and hands out a table whose used slots are filled serves. A relative file name
// is looked for in the tool's home, then beside the executable; the library search path is
// never used, so nothing but the named file can be loaded.
#include "boot/usbbootabi.h"

#include <string>

class UsbBootLibrary {
public:
    UsbBootLibrary() = default;
    ~UsbBootLibrary();
    UsbBootLibrary(const UsbBootLibrary&) = delete;
    UsbBootLibrary& operator=(const UsbBootLibrary&) = delete;

    // Loads the library (a loaded one is unloaded first). False when the file is missing, is
    // no library, lacks USB_GetFunList or hands out a table with an empty used slot; Error()
    // then says why (for logs; the operator sees the library message).
    bool Load(const std::string& name);
    void Unload();

    // The function table, null when no library is loaded.
    const USB_FUN_LIST* Table() const { return table_; }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

    // Where a library name leads: absolute as given, else the first existing of the tool's
    // home and the executable's directory (the home when neither exists).
    static std::string Resolve(const std::string& name);

private:
    void* handle_ = nullptr;
    const USB_FUN_LIST* table_ = nullptr;
    std::string path_;
    std::string error_;
};

// True when every slot the tool calls is filled.
bool UsbFunListComplete(const USB_FUN_LIST* table);

// Typed access to a slot of the table.
template <typename F>
F UsbSlot(const USB_FUN_LIST* table, int slot)
{
    return reinterpret_cast<F>(table->entries[slot]);
}
