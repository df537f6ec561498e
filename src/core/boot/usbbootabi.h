#pragma once
// The interface of the USB boot device library: a shared library that exports
// USB_GetFunList, which hands out a table of 20 functions. The tool calls 15 of them; the other
// slots belong to the library. Every entry returns a 32-bit status, 0 for success; any other
// value is an error code that the tool shows in hexadecimal.
//
// Plain C so that a library written in any language can offer it; tools/bootsim is the
// project's own (simulated) implementation.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* USB_HANDLE;

// Progress reporting handed to Download through the code block. The library calls progress
// with the row and a percent (0..100) while it writes; idle may be called while it waits.
typedef struct USB_PROGRESS_CONTEXT {
    void* row;
    void (*idle)(void* row);
    void (*progress)(void* row, int32_t percent);
} USB_PROGRESS_CONTEXT;

// The keys handed to CheckKey: the key length (256) and two key values of that length.
typedef struct BootKeyRecord {
    uint32_t keyLength;
    const uint8_t* key1;
    const uint8_t* key2;
} BootKeyRecord;

// One piece of flash: handed to Download and Verify.
typedef struct BootCodeBlock {
    uint32_t address;
    const uint8_t* data;
    uint32_t length;
    USB_PROGRESS_CONTEXT* context;
} BootCodeBlock;

// The entries the tool calls, by slot.
typedef int32_t (*USB_LIST_DEVICES)(char* buffer, uint32_t* size);                  // 0
typedef int32_t (*USB_OPEN)(const char* device, USB_HANDLE* handle, int32_t mode);   // 1
typedef int32_t (*USB_CHECK_KEY)(USB_HANDLE handle, const BootKeyRecord* keys);      // 5
typedef int32_t (*USB_DOWNLOAD)(USB_HANDLE handle, const BootCodeBlock* block);      // 6
typedef int32_t (*USB_VERIFY)(USB_HANDLE handle, const BootCodeBlock* block);        // 7
typedef int32_t (*USB_ENTER_USER_MODE)(USB_HANDLE handle);                           // 8
typedef int32_t (*USB_CLOSE)(USB_HANDLE handle);                                     // 10
typedef int32_t (*USB_FINISH_MPU_MODE)(USB_HANDLE handle);                           // 12
typedef int32_t (*USB_GET_MPU_STATUS)(USB_HANDLE handle, uint32_t* status);          // 13
typedef int32_t (*USB_ERASE_MPU)(USB_HANDLE handle, uint32_t mode);                  // 14
typedef int32_t (*USB_TRIM_VREF)(USB_HANDLE handle, uint32_t arg, uint32_t* result); // 15
typedef int32_t (*USB_GET_DEVICE_MODE)(USB_HANDLE handle, uint32_t* mode);           // 16
typedef int32_t (*USB_OUTPUT_PWM)(USB_HANDLE handle, uint32_t a, uint32_t b, uint32_t c,
                                  uint32_t d, uint32_t e);                           // 18
typedef int32_t (*USB_CHECK_ADC)(USB_HANDLE handle, uint32_t arg, uint32_t* result); // 19

enum {
    USB_SLOT_LIST_DEVICES = 0,
    USB_SLOT_OPEN = 1,
    USB_SLOT_CHECK_KEY = 5,
    USB_SLOT_DOWNLOAD = 6,
    USB_SLOT_VERIFY = 7,
    USB_SLOT_ENTER_USER_MODE = 8,
    USB_SLOT_CLOSE = 10,
    USB_SLOT_FINISH_MPU_MODE = 12,
    USB_SLOT_GET_MPU_STATUS = 13,
    USB_SLOT_ERASE_MPU = 14,
    USB_SLOT_TRIM_VREF = 15,
    USB_SLOT_GET_DEVICE_MODE = 16,
    USB_SLOT_OUTPUT_PWM = 18,
    USB_SLOT_CHECK_ADC = 19,
    USB_SLOT_COUNT = 20
};

// Open modes.
enum { USB_OPEN_PROBE = 0, USB_OPEN_WORK = 1 };

typedef struct USB_FUN_LIST {
    void* entries[USB_SLOT_COUNT];   // not "slots": Qt defines that word
} USB_FUN_LIST;

// The exported entry: stores the table's address in *table; 0 on success.
typedef int32_t (*USB_GET_FUN_LIST)(const USB_FUN_LIST** table);
#define USB_GET_FUN_LIST_NAME "USB_GetFunList"

#ifdef __cplusplus
}
#endif
