// varkestrolium_d: unpacks one compressed block from a SNES image and traces
// every decoding step on standard output.
//
//   varkestrolium_d input_file output_file offset
//
// Exit status: 0 on success, -1 (255) for missing arguments, 1 for a file,
// offset or block error; the message goes to standard error.

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "decoder/banner.h"
#include "cli/cli.h"
#include "cli/console.h"
#include "cli/files.h"
#include "cli/help_formats.h"
#include "decoder/decoder.h"
#include "format/locate.h"

namespace {

const auto& banner = vark::decompressor_banner;

// The block's bytes, the output buffer and the trace writer, in one static
// region.  Both buffers start zero-filled, so a reference before
// the first output byte reads zeros and a window past the end of the file
// holds zeros.  The window is the part of block_bytes after the header.
struct buffers {
  std::uint8_t block_bytes[vark::header_size + vark::window_size];
  std::uint8_t out_buffer[vark::out_buffer_size];
  vark::trace_writer trace;  // its sink set before use
};
static_assert(std::is_trivially_destructible<buffers>::value, "nothing to destroy");

// All zero from the start without a byte cleared: constant-initialised, the
// buffers lie in the program's zero pages, which the system fills in as they
// are first touched, so a run pays for the pages its block uses and no more.
buffers run_buffers{};

void write_trace(void*, const char* bytes, std::size_t size) { cli::console_write(bytes, size); }

// Ends the run with `message` on standard error, after what standard output
// already holds.
int fail(const char* message, int status) {
  cli::console_flush();
  std::fputs(message, stderr);
  return status;
}

void print_banner() {
  for (const char* line : banner) {
    cli::console_print(line);
    cli::console_print("\n");
    cli::console_flush();
  }
}

// Writes out_buffer[0, size) over what `output` held, or leaves it empty.
// The bytes go over the earlier ones, from the start, before the file is cut
// to their size: its pages are used again, not given back and taken anew.
bool write_output(std::FILE* output, const std::uint8_t* out_buffer, std::size_t size) {
  bool written = std::fwrite(out_buffer, 1, size, output) == size && cli::cut_output(output, size);
  if (!written) cli::truncate_output(output);
  return std::fclose(output) == 0 && written;
}

// The manual page's and completions' description of the program.
cli::program_doc documentation() {
  cli::command_doc arguments{
      "", "input_file output_file offset", "unpack the block at offset into output_file",
      "input_file: the image (for example a .smc cartridge dump); never modified.\n\n"
      "output_file: created if missing; receives exactly the decompressed bytes.  An existing\n"
      "file keeps its content until the block has been checked; after a failed write it is\n"
      "left empty.\n\n"
      "offset: the block's file offset in hexadecimal, with or without 0x (0x2DBA32, 2dba32).\n"
      "Arguments after it are ignored.\n\n"
      "Standard output shows a banner, the number of full 8-token groups, and then a trace\n"
      "record per codebyte and per token, every number in hexadecimal.  Messages go to\n"
      "standard error without a line feed.\n",
      {}};
  return {"varkestrolium_d", VARK_VERSION,
          "unpack one compressed block from a SNES image, tracing every step",
          "Unpacks one compressed data block from a SNES cartridge image and prints a\n"
          "byte-by-byte trace of every decoding step.  varkestrolium_c packs data back.\n",
          {arguments}, {},
          {{"Exit status",
            "0 on success; 255 (Parameters error) when arguments are missing; 1 for an input file, "
            "output file, offset, block or standard output error."}}};
}

// Prints the manual page or a completion script (an option for the build).
int generate(const std::string& format_name) {
  cli::help_format format;
  if (!cli::parse_help_format(format_name, format)) return fail("--generate takes man, bash, zsh or fish", 1);
  const std::string text = cli::render_help(documentation(), format);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

int run(const std::vector<cli::argument>& args) {
  // Two arguments never decode a block (the offset is missing).
  if (args.size() == 2 && args[0].text == "--generate") return generate(args[1].text);
  print_banner();
  if (args.size() < 2) return fail("Parameters error", -1);

  std::FILE* input = cli::open_file(args[0].path, "rb");
  if (!input || cli::is_folder(input)) return fail("Input file error", 1);
  // Writing the output would destroy the input if both are one file.
  if (cli::same_file(args[0].path, args[1].path)) return fail("Output file error", 1);
  // An earlier output keeps its content until this run has a block to
  // write over it.
  std::FILE* output = cli::open_output_keeping(args[1].path);
  if (!output) return fail("Output file error", 1);
  if (args.size() < 3) return fail("Offset error", 1);

  std::uint32_t block_offset = 0;
  if (!cli::parse_offset(args[2].text, block_offset)) return fail("Offset error", 1);
  run_buffers.trace.sink = write_trace;
  std::uint8_t* const block_bytes = run_buffers.block_bytes;
  const std::uint8_t* const window = block_bytes + vark::header_size;
  std::uint8_t* const out_buffer = run_buffers.out_buffer;
  vark::trace_writer& trace = run_buffers.trace;
  std::size_t got;
  if (!cli::read_at(input, block_offset, block_bytes, sizeof run_buffers.block_bytes, got))
    return fail("Input file error", 1);
  std::fclose(input);
  if (got < vark::header_size) return fail("Offset error", 1);
  const vark::located_block block = vark::locate_block(block_bytes, got, 0);

  char line[64];
  std::snprintf(line, sizeof line, "\nSize of codebytes to be decompressed: %x",
                unsigned{block.token_count} >> 3);
  cli::console_print(line);
  if (!block.valid()) return fail("Block error", 1);

  cli::console_print("\nStarting decompression...");
  const std::size_t size = vark::decode_block(block.token_count, window, out_buffer, &trace) >> 16;
  vark::trace_flush(trace);

  if (!write_output(output, out_buffer, size)) return fail("Output file error", 1);
  // A reader that stopped early (| head) took what it wanted; any other
  // failure lost part of the trace.
  if (cli::console_finish() == cli::console_state::failed) return fail("Standard output error", 1);
  return 0;
}

}  // namespace

CLI_MAIN(run)
