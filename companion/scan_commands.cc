// The scan command: every block of an image that a compressor could have
// written, with the evidence rules of scan/.
#include <atomic>
#include <chrono>
#include <cstdio>

#include "cli/files.h"
#include "cli/json.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/symbols.h"
#include "format/format.h"
#include "scan/scan.h"

#ifdef _WIN32
#include <io.h>
// The Windows C library spells these two with a leading underscore; the aliases let progress_bar
// make the same calls on each platform.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace companion {

using cli::outcome;

namespace {

// The largest image scanned: it is held in memory.
constexpr std::size_t max_scan_size = std::size_t{1} << 30;

// Draws "scanning  42%" on standard error once a scan has taken a second,
// when standard error is a terminal.
class progress_bar {
 public:
  // The terminal test runs once here, so a redirected standard error never receives carriage
  // returns or partial lines.
  progress_bar() : start_(std::chrono::steady_clock::now()), shown_(isatty(fileno(stderr)) != 0) {}
  void update(double fraction) {
    if (!shown_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    // The fraction is cut, not rounded: 0.429 shows as 42. A callback that gives the same whole
    // percent returns without drawing, which keeps frequent updates cheap.
    const int percent = static_cast<int>(fraction * 100);
    if (percent == last_) return;
    last_ = percent;
    // The carriage return without a newline redraws the same line in place, and the flush makes it
    // appear at once.
    std::fprintf(stderr, "\rscanning %3d%%", percent);
    std::fflush(stderr);
  }
  ~progress_bar() {
    // Blanks cover the 13 characters of the bar and the cursor returns to the line's start, so
    // later output begins on an empty line. If nothing was drawn, nothing is written.
    if (last_ >= 0) std::fputs("\r              \r", stderr);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  bool shown_;
  // -1 means nothing drawn yet; it differs from every real percent, so even 0 is drawn, and the
  // destructor relies on it.
  int last_ = -1;
};

std::string ratio_of(const vark::found_block& block) {
  char text[16];
  // The 100.0 forces floating-point division: 300 packed bytes of 1200 unpacked give "25.0%".
  // Smaller is better compressed.
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * block.packed_size / block.unpacked_size);
  return text;
}

std::string block_json(const vark::found_block& block, const address_context& context) {
  return cli::json_object()
      .add_offset("offset", block.offset)
      .add_raw("snes_address", snes_json(block.offset, context))
      .add("token_count", unsigned{block.token_count})
      .add("packed_size", unsigned{block.packed_size})
      .add("unpacked_size", unsigned{block.unpacked_size})
      .add_offset("next_free_byte", block.end)
      .add("content", vark::content_guess_name(block.content))
      .text();
}

std::string block_line(const vark::found_block& block, const address_context& context) {
  char line[160];
  // These column widths match the heading that run_scan prints, so change both together. The
  // temporary strings behind c_str() live until the call ends.
  std::snprintf(line, sizeof line, "%-10s %-9s %6u %7u %8u %7s %-10s %s\n",
                hex(block.offset).c_str(), snes_text(block.offset, context).c_str(),
                unsigned{block.token_count}, unsigned{block.packed_size},
                unsigned{block.unpacked_size}, ratio_of(block).c_str(), hex(block.end).c_str(),
                vark::content_guess_name(block.content));
  return line;
}

}  // namespace

// Options that were not given leave the caller's defaults in `options`, so afterwards it holds the
// settings the scan really used.
outcome scan_for_blocks(const cli::parsed_options& parsed, const cli::argument& image_arg,
                        const address_context& context, vark::scan_options& options,
                        vark::scan_result& result) {
  outcome step = outcome::ok();
  if (parsed.has("min-size")) {
    std::uint64_t min_size = 0;
    step = cli::parse_count(parsed.values.at("min-size"), "--min-size", "a number of bytes", 0,
                            vark::out_buffer_size - 1, min_size);
    if (!step) return step;
    options.min_size = static_cast<std::uint32_t>(min_size);
  }
  if (parsed.has("all")) options.rules = 0;
  if (parsed.has("range")) {
    const std::vector<cli::argument>& range = parsed.all_values.at("range");
    std::uint32_t from = 0, to = 0;
    step = resolve_address(range[0], context, from);
    // "end" stands for the file size, capped to fit 32 bits. The else branch also runs when the
    // first address failed, but then `to` goes unused because the next line returns that failure.
    if (step && range[1].text != "end") step = resolve_address(range[1], context, to);
    else to = static_cast<std::uint32_t>(std::min<std::uint64_t>(context.file_size, 0xffffffffu));
    if (!step) return step;
    // Equal ends pass this check; only a range that runs backwards is refused.
    if (to < from)
      return outcome::failure("--range " + range[0].text + " " + range[1].text + " ends before it starts");
    options.from = from;
    options.to = to;
  }

  cli::file_bytes read;
  step = cli::read_bytes_of(image_arg.path, max_scan_size, read);
  if (!step) return step;
  if (!read.complete)
    return outcome::failure(cli::name_of(image_arg.path) + " is larger than " +
                            std::to_string(max_scan_size) + " bytes, the most that is scanned");
  progress_bar bar;
  // The callback holds a reference to the local bar, while `options` belongs to the caller and
  // outlives it. That is why it is cleared after the scan; a copy left behind would dangle.
  options.progress = [&bar](double fraction) { bar.update(fraction); };
  result = vark::scan_image(read.data.get(), read.size, options);
  options.progress = nullptr;
  return outcome::ok();
}

outcome run_scan(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  address_context context;
  outcome step = load_address_context(image_arg, parsed, context);
  if (!step) return step;
  // The symbol options are checked before the scan, so a bad combination is reported without the
  // wait for a large image.
  if (parsed.has("symbols-format") && !parsed.has("symbols"))
    return outcome::failure("--symbols-format is the format of the --symbols FILE; give --symbols too");
  // Standard output already carries the table or the JSON, and labels mixed into it would spoil
  // both.
  if (parsed.has("symbols") && parsed.values.at("symbols").text == "-")
    return outcome::failure("scan prints its list on standard output; give --symbols a file, or print the "
                            "symbols alone with " + std::string(program) + " symbols " + image_arg.text);
  if (parsed.has("symbols")) step = check_symbols_output(parsed, image_arg, parsed.values.at("symbols"));
  if (!step) return step;
  vark::scan_options options;
  vark::scan_result result;
  step = scan_for_blocks(parsed, image_arg, context, options, result);
  if (!step) return step;
  symbols_written symbols;
  // The symbol file is written before any of the report is printed, so a failure here returns with
  // no block list on standard output.
  if (parsed.has("symbols")) {
    step = write_block_symbols(parsed, image_arg, context, result.blocks, parsed.values.at("symbols"), symbols);
    if (!step) return step;
  }

  if (parsed.has("json")) {
    std::vector<std::string> blocks;
    for (const vark::found_block& block : result.blocks) blocks.push_back(block_json(block, context));
    cli::json_object report;
    report.add("command", "scan")
        .add("image", cli::raw_name_of(image_arg.path))
        .add("min_size", unsigned{options.min_size})
        .add_raw("blocks", cli::json_array(blocks));
    if (parsed.has("symbols")) report.add_raw("symbols", symbols_json(symbols));
    print(report.text() + "\n");
  } else {
    print(std::string("offset     snes      tokens  packed unpacked   ratio next free  content\n"));
    for (const vark::found_block& block : result.blocks) print(block_line(block, context));
    // The size comes from `options`, so the default is named when --min-size was not given.
    print(plural(result.blocks.size(), "block") + " of " + std::to_string(options.min_size) +
          " or more unpacked bytes\n");
    if (parsed.has("symbols")) print(symbols_report(symbols));
  }
  return report_delivered("the image was scanned");
}

}  // namespace companion
