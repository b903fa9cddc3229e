// varkestrolium_d: unpacks one compressed block from a SNES image and traces
// every decoding step on standard output.
//
//   varkestrolium_d input_file output_file offset
//
// Exit status: 0 on success, -1 (255) for missing arguments, 1 for a file,
// offset or block error; the message goes to standard error.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/cli.h"
#include "decoder/decoder.h"

namespace {

const char* const banner[] = {
    ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::",
    ":: VARKESTROLIUM (GLIVET) SNES DECOMPRESSOR                              ::",
    ":: Version: alpha                                                        ::",
    ":: Date: 2014.11.03                                                      ::",
    ":: Author: zelquo                                                        ::",
    ":: Usage: varkestrolium_d.exe [input_file] [output_file] [offset]        ::",
    ":: Example of usage:                                                     ::",
    ":: varkestrolium_d.exe \"Varkestrolium (U).smc\" \"output.bin\" 0x2DBA32     ::",
    ":::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::::",
};

// Both start zero-filled, so a reference before the first output byte reads
// zeros and a window past the end of the file holds zeros.
std::uint8_t window[vark::window_size];
std::uint8_t out_buffer[vark::out_buffer_size];
vark::trace_writer trace{[](void*, const char* bytes, std::size_t size) {
                           std::fwrite(bytes, 1, size, stdout);
                         },
                         nullptr};

// Ends the run with `message` on standard error, after what standard output
// already holds.
int fail(const char* message, int status) {
  std::fflush(stdout);
  std::fputs(message, stderr);
  return status;
}

void print_banner() {
  for (const char* line : banner) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

int run(const std::vector<cli::argument>& args) {
  print_banner();
  if (args.size() < 2) return fail("Parameters error", -1);

  std::FILE* input = cli::open_file(args[0].path, "rb");
  if (!input) return fail("Input file error", 1);
  // Truncating the output would destroy the input if both are one file.
  if (cli::same_file(args[0].path, args[1].path)) return fail("Output file error", 1);
  std::FILE* output = cli::open_file(args[1].path, "wb");
  if (!output) return fail("Output file error", 1);
  if (args.size() < 3) return fail("Offset error", 1);

  std::uint32_t block_offset = 0;
  if (!cli::parse_offset(args[2].text, block_offset)) return fail("Offset error", 1);
  std::uint8_t header[vark::header_size];
  std::size_t got;
  if (!cli::read_at(input, block_offset, header, sizeof header, got))
    return fail("Input file error", 1);
  if (got != sizeof header) return fail("Offset error", 1);

  const std::uint16_t token_count = vark::token_count_of(header);
  std::printf("\nSize of codebytes to be decompressed: %x", unsigned{token_count} >> 3);

  std::size_t available;
  if (!cli::read_at(input, std::uint64_t{block_offset} + sizeof header, window, sizeof window,
                    available))
    return fail("Input file error", 1);
  std::fclose(input);
  if (vark::walk_block(window, available, token_count).status != vark::walk_status::ok)
    return fail("Block error", 1);

  std::fputs("\nStarting decompression...", stdout);
  const std::size_t size = vark::decode_block(token_count, window, out_buffer, &trace) >> 16;
  vark::trace_flush(trace);

  const bool written = std::fwrite(out_buffer, 1, size, output) == size;
  if ((std::fclose(output) != 0) || !written) return fail("Output file error", 1);
  std::fflush(stdout);
  return 0;
}

}  // namespace

CLI_MAIN(run)
