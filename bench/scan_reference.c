/* The least a program can do to sift a board's mail: what bench_scan runs
   beside the door as its reference, a whole process as the door is.

     bench_scan_reference PACKET CALLER UPPER CONFERENCE_DIR NAME [DIR NAME ...]

   For each conference, given by its host directory and display name, it
   writes "Sifting Conference: [NAME] ... " to standard output, reads
   Users.Cnf's first record (the caller's: its scan flag and last-read
   pointer), Confdata.1 (it must name CONF_MSGAREAS) and Headers.Dat, each in
   one read, and for each header after the pointer opens the message text and,
   when it is for the caller, writes its entry with the text taken in one read
   as it stands; then "Found Some Mail!" or "No Mail Found!". The packet goes
   out in 64 KB writes. At the end it writes the line the door's compression
   prompt ends with ("NONE"). UPPER is 1 for a board copied from DOS, whose
   names are all in upper case (MSGBASE\HEADERS.DAT, 00000001.MSG,
   USERS.CNF, CONFDATA.1); the reference knows them and opens them as such.
   It is right only for texts of whole CR LF lines of at most 255 characters
   without Ctrl-Z, as the benchmark's boards hold. */
#define _GNU_SOURCE /* memmem */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kOut = 65536, kRecordSize = 150, kUserSize = 500 };

static char g_out[kOut];
static size_t g_used;
static int g_packet = -1;
static char* g_text;
static size_t g_text_room;

static void Put(const char* data, size_t size) {
  while (size > 0) {
    size_t take = size < kOut - g_used ? size : kOut - g_used;
    memcpy(g_out + g_used, data, take);
    g_used += take;
    data += take;
    size -= take;
    if (g_used == kOut) {
      if (write(g_packet, g_out, g_used) != (ssize_t)g_used) exit(1);
      g_used = 0;
    }
  }
}

static void Say(const char* text) {
  if (write(1, text, strlen(text)) < 0) exit(1);
}

/* A whole small file, or NULL. */
static char* Slurp(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return NULL;
  char* bytes = malloc(1 << 20);
  ssize_t got = read(fd, bytes, 1 << 20);
  close(fd);
  *size = got > 0 ? (size_t)got : 0;
  return bytes;
}

static size_t Field(const unsigned char* record, size_t offset, size_t room, char* out) {
  size_t n = record[offset] < room ? record[offset] : room;
  memcpy(out, record + offset + 1, n);
  out[n] = 0;
  return n;
}

static int SameUpper(const char* a, const char* upper) {
  for (; *a && *upper; ++a, ++upper) {
    char c = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
    if (c != *upper) return 0;
  }
  return *a == *upper;
}

static void PutPadded(const char* text) {
  char field[31];
  memset(field, ' ', 30);
  size_t n = strlen(text) < 30 ? strlen(text) : 30;
  memcpy(field, text, n);
  Put(field, 30);
}

static int Scan(const char* dir, const char* name, const char* caller, int upper) {
  char path[4096];
  size_t size = 0;
  snprintf(path, sizeof path, upper ? "%s/USERS.CNF" : "%s/Users.Cnf", dir);
  unsigned char user[kUserSize];
  int fd = open(path, O_RDONLY);
  if (fd < 0 || read(fd, user, sizeof user) != sizeof user) return 0;
  close(fd);
  if (user[64] != 1) return 0;
  int last_read;
  memcpy(&last_read, user + 157, sizeof last_read);
  char line[512];
  snprintf(line, sizeof line, "Sifting Conference: [%s] ... ", name);
  Say(line);
  snprintf(path, sizeof path, upper ? "%s/CONFDATA.1" : "%s/Confdata.1", dir);
  char* data = Slurp(path, &size);
  int areas = data != NULL && memmem(data, size, "CONF_MSGAREAS", 13) != NULL;
  free(data);
  if (!areas) return 0;
  snprintf(path, sizeof path, upper ? "%s/MSGBASE/HEADERS.DAT" : "%s/Msgbase/Headers.Dat", dir);
  fd = open(path, O_RDONLY);
  if (fd < 0) {
    Say("No Mail Found!\r\n");
    return 0;
  }
  unsigned char* headers = NULL;
  size_t held = 0;
  for (;;) {
    headers = realloc(headers, held + (1 << 20));
    ssize_t got = read(fd, headers + held, 1 << 20);
    if (got <= 0) break;
    held += (size_t)got;
  }
  close(fd);
  static const char kBanner[] =
      "===============================================================================\r\n";
  int found = 0;
  for (size_t number = (size_t)last_read + 1; number * kRecordSize <= held; ++number) {
    snprintf(path, sizeof path, upper ? "%s/MSGBASE/%08zu.MSG" : "%s/Msgbase/%08zu.Msg", dir,
             number);
    int text = open(path, O_RDONLY);
    if (text < 0) continue;
    const unsigned char* record = headers + (number - 1) * kRecordSize;
    char to[64], from[64], subject[64], posted[64];
    Field(record, 0, 30, to);
    Field(record, 31, 30, from);
    Field(record, 62, 30, subject);
    Field(record, 93, 53, posted);
    char status = (char)record[147];
    int is_private = SameUpper(to, caller) && status == '*';
    int is_public = SameUpper(from, caller) || status == ' ' || status == '-';
    if (is_private || is_public) {
      found = 1;
      Put(kBanner, sizeof kBanner - 1);
      Put("To      : ", 10);
      PutPadded(to);
      snprintf(line, sizeof line, "   Posted : %s\r\nFrom    : ", posted);
      Put(line, strlen(line));
      PutPadded(from);
      snprintf(line, sizeof line, "   #/Conf : %zu (%s)\r\nSubject : ", number, name);
      Put(line, strlen(line));
      PutPadded(subject);
      const char* kind =
          is_private ? "   Status : private/unread\r\n" : "   Status : public message\r\n";
      Put(kind, strlen(kind));
      Put(kBanner, sizeof kBanner - 1);
      Put("\r\n", 2);
      ssize_t got = read(text, g_text, g_text_room);
      if (got > 0) Put(g_text, (size_t)got);
      Put("\r\n\r\n", 4);
    }
    close(text);
  }
  free(headers);
  Say(found ? "Found Some Mail!\r\n" : "No Mail Found!\r\n");
  return found;
}

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 4) % 2 != 0) return 2;
  g_packet = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (g_packet < 0) return 1;
  g_text_room = 2 << 20;
  g_text = malloc(g_text_room);
  int any = 0;
  for (int i = 4; i + 1 < argc; i += 2)
    any |= Scan(argv[i], argv[i + 1], argv[2], argv[3][0] == '1');
  if (g_used > 0 && write(g_packet, g_out, g_used) != (ssize_t)g_used) return 1;
  close(g_packet);
  Say(any ? "\r\n1) ZIP, 2) LHA, 3) NONE >: " : "\r\nThank you for using QuickSift!\r\n");
  return 0;
}
