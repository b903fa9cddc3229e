// What insert and text insert share: reading the options that shape an
// edit, and writing the image through the edit engine with its report.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/outcome.h"
#include "companion/addresses.h"
#include "companion/common.h"
#include "edit/edit.h"

namespace companion {

// A patch file that --bps or --ips names.
struct patch_file {
  bool bps = false;  // else IPS
  cli::argument file;

  const char* kind() const { return bps ? "BPS" : "IPS"; }

  // Whether `content` is a patch of this kind, which may be replaced.
  bool is_patch(const bytes& content) const {
    const std::string magic = bps ? "BPS1" : "PATCH";
    return content.size() >= magic.size() && std::equal(magic.begin(), magic.end(), content.begin());
  }

  std::string not_a_patch() const {
    return cli::name_of(file.path) + " exists and is not " + (bps ? "a BPS" : "an IPS") + " patch";
  }
};

// A file that a patch file may not be, and how refusals name it ("the image").
struct kept_file {
  const cli::argument* file;
  const char* role;
};

// The patch files that --bps and --ips name.  Refuses one that is a file of
// `kept`, both naming one file, or an existing file that is not a patch of
// its kind, each refusal ending with `untouched` ("image untouched").
cli::outcome read_patch_files(const cli::parsed_options& parsed, const std::vector<kept_file>& kept,
                              const std::string& untouched, std::vector<patch_file>& files);

// Writes each patch safely (`bps` or `ips`, as its kind): an existing file
// is replaced only when it is a patch of the same kind.  Adds a report line
// for each to `lines`.  A failure after the first was written names it.
cli::outcome write_patches(const std::vector<patch_file>& files, const std::optional<bytes>& bps,
                           const std::optional<bytes>& ips, std::string& lines);

// One block to write, read from the command line.
struct insertion {
  vark::edit::operation op;  // op.input is the caller's to fill
  vark::edit::plan_options options;
  address_context context;
  std::vector<patch_file> patches;
};

// Reads the image's addresses, ADDRESS, --to, --repoint, --overwrite, --pad,
// --no-checksum, -f, the patch files and --expect into `work`.  `input_arg`
// names the file the new bytes come from, which may be neither the image
// nor a patch file.
cli::outcome start_insertion(const cli::parsed_options& parsed, const cli::argument& input_arg,
                             const cli::argument& image_arg, const cli::argument& address_arg,
                             insertion& work);

// Packs work.op.input, writes the image safely when the edit engine agrees,
// then the patches; prints `lines` and the engine's report (or, with --json,
// one object naming `command` with `fields` and the report's).
cli::outcome finish_insertion(const cli::parsed_options& parsed, const cli::argument& image_arg,
                              const insertion& work, const char* command, const std::string& lines,
                              const cli::json_object& fields);

}  // namespace companion
