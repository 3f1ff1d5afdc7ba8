#include "pc/dos/dos_handles.h"

#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_paths.h"
#include "pc/host/fs/host_fs.h"

namespace pc::dos {

uint32_t g_closes_so_far = 1;

namespace {

// DOS hands out handles 0-4 to the standard devices; ours start after them.
constexpr int kFirstHandle = 5;

constinit std::vector<OpenFileEntry> g_open_files;
int g_next_handle = kFirstHandle;

// The last two handles looked up: copying a text line by line asks for the
// same two files several times a line. Emptied whenever the table changes.
struct RecentHandle {
  int handle = -1;
  OpenFile file;
};
constinit RecentHandle g_recent_handles[2];
constinit unsigned g_recent_next = 0;

void ForgetRecentHandles() {
  for (RecentHandle& recent : g_recent_handles) recent = RecentHandle{};
}

int RemoveFileEntry(int handle) {
  ForgetRecentHandles();
  ++g_closes_so_far;
  for (auto it = g_open_files.begin(); it != g_open_files.end(); ++it) {
    if (it->handle != handle) continue;
    int fd = it->file.fd;
    g_open_files.erase(it);
    return fd;
  }
  return -1;
}

}  // namespace

int AddFile(int fd, int64_t size_bytes) {
  int handle = g_next_handle++;
  if (g_next_handle < kFirstHandle) g_next_handle = kFirstHandle;  // wrapped after 2^31 opens
  g_open_files.push_back(OpenFileEntry{handle, OpenFile{fd}, false, nullptr, true, size_bytes});
  return handle;
}

bool FindOpenFile(int handle, OpenFile& file) {
  for (const RecentHandle& recent : g_recent_handles) {
    if (recent.handle == handle && handle >= 0) {
      file = recent.file;
      return true;
    }
  }
  for (const OpenFileEntry& entry : g_open_files) {
    if (entry.handle == handle) {
      file = entry.file;
      g_recent_handles[g_recent_next++ & 1] = RecentHandle{handle, file};
      return true;
    }
  }
  return false;
}

OpenFileEntry* FindEntry(int handle) {
  for (OpenFileEntry& entry : g_open_files) {
    if (entry.handle == handle) return &entry;
  }
  return nullptr;
}

int Descriptor(int handle) {
  OpenFile file;
  return FindOpenFile(handle, file) ? file.fd : -1;
}

uint16_t CloseHandle(int& handle) {
  int fd = RemoveFileEntry(handle);
  handle = -1;
  if (fd < 0) return kFileNotOpen;
  return DosError(host::Close(fd), Doing::kWrite);
}

void CloseAllFiles() {
  for (const OpenFileEntry& entry : g_open_files) host::Close(entry.file.fd);
  g_open_files.clear();
  ForgetRecentHandles();
  ++g_closes_so_far;
  ForgetFailedOpen();
}

}  // namespace pc::dos
