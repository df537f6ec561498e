#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Whole-buffer reads and writes on file descriptors, retried after interruptions.

// Reads until size bytes, the end of the file or an error; returns the bytes read, or -1 on
// an error before anything was read.
ssize_t ReadFully(int fd, void* buffer, size_t size);
ssize_t PreadFully(int fd, void* buffer, size_t size, uint64_t offset);

// Writes all bytes; false on any error.
bool WriteFully(int fd, const void* data, size_t size);
bool PwriteFully(int fd, const void* data, size_t size, uint64_t offset);
