#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Whole-buffer reads and writes on file descriptors, retried after interruptions.

// Reads until size bytes, the end of the file or an error; returns the bytes read, or -1 on
// an error before anything was read.
ssize_t ReadFully(int fd, void* buffer, size_t size);
ssize_t PreadFully(int fd, void* buffer, size_t size, uint64_t offset);

// Writes all bytes; false on any error.
bool WriteFully(int fd, const void* data, size_t size);
bool PwriteFully(int fd, const void* data, size_t size, uint64_t offset);

// Replaces the file at path with text: written to a temporary file beside it, flushed and
// renamed over it, so that readers see either the old or the new content. On failure the
// temporary file is removed, path is left as it was and error says why.
bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string& error);
