// The pages the web view serves, built into the program from web/static/
// (web/embed_assets.cmake writes them out as arrays at build time), so it
// needs no files of its own at run time.
#pragma once

#include <cstddef>
#include <string_view>

namespace web {

struct Asset {
  const char* name;  // the file's name in web/static/
  const char* content_type;
  const char* data;
  std::size_t size;
};

// The asset of that name, or nullptr.
const Asset* FindAsset(std::string_view name);

}  // namespace web
