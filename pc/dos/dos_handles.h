// The open-file table of the DOS file services: the handle numbers the
// program holds and the host descriptors behind them. Handles are never
// reused, so a record or text file that outlived its file (CloseAllFiles)
// reports 103 instead of reaching a file opened later. For the record-file
// and text-file services; the program sees only dos.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/dos/dos.h"

namespace pc::dos {

struct OpenFile {
  int fd = -1;
};

// Records read ahead of a record file's position: a file read record after
// record (the message headers, the user file) costs one system call per
// block instead of one per record. The descriptor's offset runs ahead of the
// file's position by what is held; anything but a read gives it back first,
// so writes land where the program means and reads after a lock or a write
// see the file as it is.
struct ReadAhead {
  static constexpr std::size_t kBytes = 64 * 1024;
  // Not cleared when made: only bytes a read put there are handed out.
  std::unique_ptr<unsigned char[]> bytes = std::make_unique_for_overwrite<unsigned char[]>(kBytes);
  std::size_t pos = 0;  // next byte to hand out
  std::size_t end = 0;  // bytes held
  std::size_t Held() const { return end - pos; }
};

// A program has a handful of files open at once, and the table is asked on
// every read and write: a short list searched in order beats hashing.
struct OpenFileEntry {
  int handle = -1;
  OpenFile file;
  // The last operation on the file was a read, so the next read is taken as
  // part of a run and reads ahead.
  bool reading_on = false;
  std::unique_ptr<ReadAhead> ahead;  // only once a run of reads has begun
  // Nothing has been read, written, locked or sought since the open, so the
  // position is 0 and the size is what the open found (-1: not known): the
  // first look at either needs no system call.
  bool untouched = true;
  int64_t size_at_open = -1;
};

// Enters an opened descriptor in the table; the result is its new handle.
// `size_bytes` is the file's size as the open found it (-1: not known).
int AddFile(int fd, int64_t size_bytes = -1);
// The open file of a handle (a copy: a step may run code that opens or
// closes files); false when the handle is not open.
bool FindOpenFile(int handle, OpenFile& file);
// The table's entry of an open handle, or nullptr. Valid until the next
// machine step or open.
OpenFileEntry* FindEntry(int handle);
// The host descriptor of an open handle, or -1.
int Descriptor(int handle);
// Takes the handle out of the table and closes its descriptor; the handle
// becomes -1. 103 when it was not open.
uint16_t CloseHandle(int& handle);

// Files closed so far, counted from 1: a text file's known descriptor is
// good while this has not moved (a handle is never reused while open).
extern uint32_t g_closes_so_far;

}  // namespace pc::dos
