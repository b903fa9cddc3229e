// varkestrolium_c: packs a file into the smallest block of the decompressor's
// format, as a file of its own or written back into an image.
//
//   varkestrolium_c input_file output_file            a new block file
//   varkestrolium_c [-f] input_file image_file offset  into an image
//   varkestrolium_c -i image_file offset               what block is there
//
// Exit status: 0 when the file was written and verified (or the block
// described), 1 on any error, with the reason on standard error.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "decoder/decoder.h"
#include "format/locate.h"
#include "encoder/encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

const char usage[] =
    "usage: varkestrolium_c input_file output_file\n"
    "         writes the smallest block holding input_file to a new file\n"
    "       varkestrolium_c [-f] input_file image_file offset\n"
    "         writes it into image_file at the hexadecimal offset, over the\n"
    "         block there; -f (--force) writes even when that block is\n"
    "         smaller or not valid, but never past the end of the image\n"
    "       varkestrolium_c -i image_file offset\n"
    "         describes the block at the offset (--info)\n"
    "       varkestrolium_c -h    this text (--help)\n";

int fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "varkestrolium_c: %s\n", message.c_str());
  return 1;
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// Why `found` is not a valid block.
std::string problem_of(const vark::located_block& found) {
  if (!found.header_inside) return "its two header bytes do not lie inside the file";
  if (found.walk.status == vark::walk_status::too_large)
    return "it would decode to 65,536 bytes or more";
  if (found.available == vark::window_size)
    return "its stream runs past the 65,536-byte window";
  return "its stream runs past the end of the file";
}

int show_info(const cli::argument& image_arg, const cli::argument& offset_arg) {
  std::uint32_t offset = 0;
  if (!cli::parse_offset(offset_arg.text, offset))
    return fail("offset " + offset_arg.text + " does not fit in 32 bits");
  bytes image;
  if (!cli::read_whole_file(image_arg.path, image))
    return fail("cannot read " + image_arg.path.u8string());
  const vark::located_block found = vark::locate_block(image.data(), image.size(), offset);
  if (!found.valid()) return fail("no valid block at " + hex(offset) + ": " + problem_of(found));
  std::printf("block at %s: %u tokens, %zu bytes compressed, %u bytes decompressed, ends at %s\n",
              hex(offset).c_str(), unsigned{found.token_count}, found.size(),
              unsigned{found.walk.decoded_size}, hex(offset + found.size()).c_str());
  return 0;
}

// Reads and compresses the input, or says why not; `block` gets the result.
bool pack(const cli::argument& input_arg, bytes& input, bytes& block, std::string& error) {
  if (!cli::read_whole_file(input_arg.path, input)) {
    error = "cannot read " + input_arg.path.u8string();
    return false;
  }
  const vark::compress_result result = vark::compress(input.data(), input.size());
  switch (result.status) {
    case vark::compress_status::ok:
      block = result.block;
      return true;
    case vark::compress_status::input_too_large:
      error = "the input is " + std::to_string(input.size()) + " bytes; a block decodes to " +
              std::to_string(vark::max_input_size) + " at most (" +
              std::to_string(input.size() - vark::max_input_size) + " too many)";
      return false;
    case vark::compress_status::stream_too_long:
      error = "the smallest block's stream takes " + std::to_string(result.stream_size) +
              " bytes; the window holds " + std::to_string(vark::window_size) + " (" +
              std::to_string(result.stream_size - vark::window_size) + " too many)";
      return false;
    case vark::compress_status::self_check_failed:
      break;
  }
  error = "internal error: the block did not decode back to the input; nothing written";
  return false;
}

void report(std::size_t input_size, std::size_t block_size, const std::string& where) {
  std::printf("input %zu bytes, block %zu bytes", input_size, block_size);
  if (input_size > 0) std::printf(", ratio %.1f%%", 100.0 * block_size / input_size);
  std::printf("%s\n", where.c_str());
}

int write_block_file(const cli::argument& input_arg, const cli::argument& output_arg) {
  if (cli::same_file(input_arg.path, output_arg.path))
    return fail("the output file is the input file; nothing written");
  bytes input, block;
  std::string error;
  if (!pack(input_arg, input, block, error)) return fail(error);
  error = cli::replace_file(output_arg.path, block);
  if (!error.empty()) return fail(output_arg.path.u8string() + ": " + error);
  report(input.size(), block.size(), "");
  return 0;
}

int insert_block(const cli::argument& input_arg, const cli::argument& image_arg,
                 const cli::argument& offset_arg, bool force) {
  std::uint32_t offset = 0;
  if (!cli::parse_offset(offset_arg.text, offset))
    return fail("offset " + offset_arg.text + " does not fit in 32 bits");
  bytes input, block, image;
  std::string error;
  if (!pack(input_arg, input, block, error)) return fail(error);
  if (!cli::read_whole_file(image_arg.path, image))
    return fail("cannot read " + image_arg.path.u8string());

  const std::string at = hex(offset);
  const std::string sizes = "the new block takes " + std::to_string(block.size()) + " bytes";
  const vark::located_block old = vark::locate_block(image.data(), image.size(), offset);
  if (!force && !old.valid())
    return fail("no valid block at " + at + " (" + problem_of(old) + "); " + sizes +
                "; image untouched (-f writes anyway)");
  if (!force && block.size() > old.size())
    return fail(sizes + ", the old one at " + at + " " + std::to_string(old.size()) + " (" +
                std::to_string(block.size() - old.size()) +
                " too many); image untouched (-f writes anyway)");
  if (offset > image.size() || block.size() > image.size() - offset)
    return fail(sizes + " but only " +
                std::to_string(offset > image.size() ? 0 : image.size() - offset) +
                " lie between " + at + " and the end of the image; image untouched");

  std::copy(block.begin(), block.end(), image.begin() + offset);
  error = cli::replace_file(image_arg.path, image);
  if (!error.empty()) return fail(image_arg.path.u8string() + ": " + error + "; image untouched");
  const std::string old_size = old.valid() ? std::to_string(old.size()) + "-byte" : "invalid";
  report(input.size(), block.size(), ", written at " + at + " over the " + old_size + " block");
  return 0;
}

int run(const std::vector<cli::argument>& args) {
  bool force = false, info = false;
  std::vector<cli::argument> positional;
  for (const cli::argument& arg : args) {
    if (arg.text == "-h" || arg.text == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (arg.text == "-f" || arg.text == "--force") {
      force = true;
    } else if (arg.text == "-i" || arg.text == "--info") {
      info = true;
    } else if (arg.text.size() > 1 && arg.text[0] == '-') {
      return fail("unknown option " + arg.text + "\n" + usage);
    } else {
      positional.push_back(arg);
    }
  }
  if (info && positional.size() == 2 && !force) return show_info(positional[0], positional[1]);
  if (!info && positional.size() == 2) return write_block_file(positional[0], positional[1]);
  if (!info && positional.size() == 3) return insert_block(positional[0], positional[1], positional[2], force);
  return fail(std::string("wrong arguments\n") + usage);
}

}  // namespace

CLI_MAIN(run)
