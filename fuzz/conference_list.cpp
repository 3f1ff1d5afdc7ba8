// The access group's .Nfo list and the node's ConfCfg file through
// BuildConferenceList, read with the DOS text-file rules (CR LF or LF, a
// Ctrl-Z end, lines cut at 255 characters), then the list taken apart with
// PopConference as the packer's loop does.
//
// Input: .Nfo text %% ConfCfg text.
//
// Proves: no crash or undefined behaviour on any list lines; a run ends by
// returning or by heap overflow (run-time error 203) when the lines name
// more conferences than the heap holds; the list is well formed, holds no
// more entries than the .Nfo has lines, every name and directory is one
// word, and popping every entry gives the heap back whole.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "packer/board_files.h"
#include "pc/runtime/heap.h"

namespace {

void Body() {
  BuildConferenceList(Packer.ConferenceList, Packer.AccessGroup);
}

bool OneWord(const Text255& text) {
  return text.view().find(' ') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qs_fuzz::Scratch().MakeDir("ACCESS");
  qs_fuzz::Scratch().MakeDir("BBS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> in = qs_fuzz::Sections(data, size, 2);
  const qs_fuzz::ScratchDir& board = qs_fuzz::Scratch();
  board.Write("ACCESS/A.Nfo", in[0]);
  board.Write("BBS/ConfCfg.3", in[1]);

  qs_fuzz::FreshMachine fresh;
  Packer.AccessListDir = Text255(board.Path("ACCESS"));
  Packer.SystemDir = Text255(board.Path("BBS"));
  Packer.NodeText = Text255("3");
  Packer.AccessGroup = pc::CountedString<3>("A");
  const uint32_t free_before = pc::HeapFreeTotal();

  const int status = pc::RunUntilHalt(Body);
  QS_FUZZ_CHECK(status == -1 || status == 203);
  if (status != -1) return 0;

  // Lines of the .Nfo as the text reader can count them at most.
  std::size_t lines = 1;
  for (char c : in[0]) lines += c == '\n' || c == '\r' ? 1 : 0;
  std::size_t entries = 0;
  for (ConferenceEntry* e = Packer.ConferenceList; e != nullptr; e = e->Next()) {
    QS_FUZZ_CHECK(++entries <= lines);
    QS_FUZZ_CHECK(OneWord(e->Name));
    QS_FUZZ_CHECK(OneWord(e->Path));
  }
  while (Packer.ConferenceList != nullptr) PopConference(Packer.ConferenceList);
  QS_FUZZ_CHECK(pc::HeapFreeTotal() == free_before);
  return 0;
}
