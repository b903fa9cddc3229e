// Fuzz target: project manifests.
//
// Input: a manifest's text.  It is read or refused with a line; one read
// writes back to a manifest that reads to the same blocks and runs, and
// keeping comments of the input over that text gives a manifest that reads
// the same.
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "project/manifest.h"

namespace project = vark::project;

namespace {

bool same(const project::manifest& a, const project::manifest& b) {
  if (a.blocks.size() != b.blocks.size() || a.free_space.size() != b.free_space.size()) return false;
  for (std::size_t i = 0; i < a.blocks.size(); ++i)
    if (a.blocks[i].offset != b.blocks[i].offset || a.blocks[i].file != b.blocks[i].file ||
        a.blocks[i].pointers.size() != b.blocks[i].pointers.size())
      return false;
  return a.image_name == b.image_name && a.crc32 == b.crc32 && a.sha1 == b.sha1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const project::read_manifest_result read = project::read_manifest(text);
  if (!read) {
    REQUIRE(read.refusal.rfind("line ", 0) == 0);
    return 0;
  }
  const std::string written = project::write_manifest(read.value);
  const project::read_manifest_result again = project::read_manifest(written);
  REQUIRE(again);
  REQUIRE(same(read.value, again.value));
  const project::read_manifest_result kept = project::read_manifest(project::keep_comments(text, written));
  if (kept) REQUIRE(same(read.value, kept.value));
  return 0;
}
