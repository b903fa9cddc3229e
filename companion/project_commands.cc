// extract and build: an image as a project folder of files a person edits,
// and the image made again from the clean one and those files.  The
// decisions are the project engine's (project/); this reads and writes.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/files.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "format/format.h"
#include "project/project.h"
#include "project/sha1.h"
#include "symbols/symbols.h"
#include "text/table.h"

namespace companion {

using cli::outcome;
namespace fs = std::filesystem;
namespace project = vark::project;
namespace text = vark::text;

namespace {

// Text files (tables, manifests) are read whole, up to this size.
constexpr std::size_t max_text_file = 16u << 20;

// `what` is the word the refusal uses for the file ("table", "image"). The content is moved out of
// the reader, and `content` keeps its old value when the read fails or the file is over `limit`.
outcome read_whole(const fs::path& path, std::size_t limit, const char* what, bytes& content) {
  cli::start_of_file read;
  outcome step = cli::read_start_of(path, limit, read);
  if (!step) return step;
  if (!read.complete)
    return outcome::failure("the " + std::string(what) + " " + cli::name_of(path) + " holds more than " +
                            plural(limit, "byte") + "; is it the right file?");
  content = std::move(read.content);
  return outcome::ok();
}

// The parser takes text and a name for its messages, so the bytes are copied into a string and the
// path is passed as its display name.
outcome read_table_file(const fs::path& path, text::table_file& table) {
  bytes content;
  outcome step = read_whole(path, max_text_file, "table", content);
  if (!step) return step;
  return parse_table_file(cli::name_of(path), std::string(content.begin(), content.end()), table);
}

// The manifest of the project in `dir`, when `required` or when it exists.
outcome read_project_manifest(const fs::path& dir, bool required, std::optional<project::manifest>& value,
                              std::string& text) {
  const fs::path path = dir / project::manifest_name;
  std::error_code error;
  // With an error code, exists() gives false instead of throwing. A missing manifest that isn't
  // required is therefore a success that leaves `value` and `text` as they were, and the caller
  // must look at `value` to know.
  if (!required && !fs::exists(path, error)) return outcome::ok();
  bytes content;
  outcome step = read_whole(path, max_text_file, "manifest", content);
  if (!step) return step;
  // The raw text goes out beside the parsed manifest because run_extract needs it again, to carry
  // the user's comments over into the new one.
  text.assign(content.begin(), content.end());
  project::read_manifest_result read = project::read_manifest(text);
  if (!read) return outcome::failure(cli::name_of(path) + " " + read.refusal + "; nothing written");
  value = std::move(read.value);
  return outcome::ok();
}

// Without may_replace an existing file is refused, and the hint tells how to allow it.
// reads_current is off because the callback ignores the old content. `content` is copied, so the
// caller can still use it afterwards.
outcome write_bytes(const fs::path& path, bool may_replace, const bytes& content) {
  cli::write_rules rules;
  rules.may_replace = may_replace;
  rules.replace_hint = force_hint;
  rules.reads_current = false;
  return cli::write_file_safely(path, rules, [&](const bytes*, bytes& next) {
    next = content;
    return outcome::ok();
  });
}

// Writes `content`, moved into the safe write.
outcome write_moved(const fs::path& path, bytes&& content) {
  // Saves the copy that write_bytes makes, which matters for a whole image. Replacing is allowed
  // without asking, so the caller must have checked the path, and must not read `content`
  // afterwards.
  cli::write_rules rules;
  rules.may_replace = true;
  rules.reads_current = false;
  return cli::write_file_safely(path, rules, [&](const bytes*, bytes& next) {
    next = std::move(content);
    return outcome::ok();
  });
}

// `step`, a write that failed after the files `written` were written, with
// a message that names them (a rehearsal writes none).
outcome after_written(const std::vector<fs::path>& written, outcome step) {
  // Three cases pass through unchanged: a success, a failure with nothing written before it, and a
  // rehearsal. Otherwise, if a.bin was written and the next file failed, the message reads "a.bin
  // was written, but not the rest: " and then the cause.
  if (step || written.empty() || cli::rehearsing_writes()) return step;
  std::string names;
  for (const fs::path& path : written) names += (names.empty() ? "" : ", ") + cli::name_of(path);
  return outcome::failure(names + (written.size() == 1 ? " was" : " were") + " written, but not the rest: " +
                          step.message());
}

// Writes `content` to `path` as write_bytes does and, when that fails after
// the files `written` were written, says so; `path` joins them when written.
outcome write_next(std::vector<fs::path>& written, const fs::path& path, bool may_replace, const bytes& content) {
  // The message is made before `path` could join the list, so the file that failed is not named
  // among the written ones. In a rehearsal paths join too, though nothing is on disk;
  // after_written allows for that.
  outcome step = after_written(written, write_bytes(path, may_replace, content));
  if (step) written.push_back(path);
  return step;
}

// A folder that holds anything.
bool has_files(const fs::path& dir) {
  // is_empty gives false on an error, so a folder that can't be listed counts as holding files,
  // and run_extract then wants -f for it.
  std::error_code error;
  return fs::is_directory(dir, error) && !fs::is_empty(dir, error);
}

}  // namespace

// --- extract ------------------------------------------------------------------------

outcome run_extract(const cli::parsed_options& parsed) {
  // Everything is read, checked and extracted in memory before the first write. The block files
  // then go first, the table next and the manifest last, so a run that stops halfway hasn't yet
  // put a new manifest over files it did not write.
  const cli::argument& image_arg = parsed.positionals[0];
  const fs::path dir = parsed.positionals[1].path;
  const std::string dir_name = cli::raw_name_of(dir);
  const bool force = parsed.has("force");
  std::error_code error;
  if (fs::exists(dir, error) && !fs::is_directory(dir, error))
    return outcome::failure(dir_name + " is a file, not a folder; nothing written");
  if (has_files(dir) && !force)
    return outcome::failure(dir_name + " holds files already; nothing written (-f writes the project into it, "
                            "replacing the files it names and keeping the notes of its project.toml)");
  address_context context;
  outcome step = load_address_context(image_arg, parsed, context);
  bytes image;
  if (step) step = read_whole(image_arg.path, max_image_size, "image", image);
  // An earlier manifest can turn up here only with -f, because a folder that holds one was refused
  // above without it.
  std::optional<project::manifest> existing;
  std::string old_text;
  if (step) step = read_project_manifest(dir, false, existing, old_text);
  text::table_file table;
  project::extract_choices choices;
  choices.all = parsed.has("all");
  choices.image_name = cli::raw_name_of(image_arg.path.filename());
  bytes table_content;
  // The table: --table, else the one a project extracted before keeps.
  const bool kept_table = !parsed.has("table") && existing && !existing->table.empty();
  if (step && (parsed.has("table") || kept_table)) {
    // Names in the manifest are UTF-8 and relative to the project folder, hence u8path and `dir`;
    // the option's path is used as the user gave it.
    const fs::path table_path = kept_table ? dir / fs::u8path(existing->table) : parsed.values.at("table").path;
    step = read_table_file(table_path, table);
    // The file is read a second time for its raw bytes. The parsed table serves the engine, while
    // the project gets an exact copy of the file.
    if (step) step = read_whole(table_path, max_text_file, "table", table_content);
    // Points at the local `table`, which must outlive the call of extract_project.
    choices.table = &table;
    choices.table_name = cli::raw_name_of(table_path.filename());
  }
  // parse_pointer_layout fills the layout in place and returns the reason for a refusal; an empty
  // string means that it worked.
  if (step && parsed.has("pointers")) {
    choices.layout.emplace();
    const std::string why = text::parse_pointer_layout(parsed.values.at("pointers").text, *choices.layout);
    if (!why.empty()) step = outcome::failure("--pointers: " + why);
  }
  if (!step) return step;

  project::extract_result result =
      project::extract_project(image, context.places(), choices, existing ? &*existing : nullptr);
  if (!result) return outcome::failure(result.refusal + "; nothing written");
  // The image's path is stored as seen from the project folder, since run_build joins it to that
  // folder. Both sides are made absolute first, as each may be relative to the current directory.
  // /roms/a.smc seen from /roms/proj becomes ../a.smc. Where no relative path exists, as between
  // two drives, the absolute one is kept, and joining it to the folder gives it back unchanged.
  const fs::path image_from_dir =
      fs::absolute(image_arg.path, error).lexically_proximate(fs::absolute(dir, error));
  result.value.image_path = image_from_dir.generic_string();

  // A rehearsal into a folder still to be made has nothing to check there.
  const bool rehearsal_only = cli::rehearsing_writes() && !fs::is_directory(dir, error);
  // A rehearsal must not leave a folder behind. One that is there already is no error for
  // create_directories.
  if (!cli::rehearsing_writes()) {
    fs::create_directories(dir, error);
    if (error) return outcome::failure("cannot make the folder " + dir_name + ": " + error.message());
  }
  std::vector<fs::path> written;
  for (const project::project_file& file : result.files) {
    if (rehearsal_only) break;
    step = write_next(written, dir / file.name, force, file.content);
    if (!step) return step;
  }
  // A kept table was read from this folder, so it's in place already; only one named by --table is
  // copied in.
  if (choices.table && !kept_table && !rehearsal_only) {
    step = write_next(written, dir / choices.table_name, force, table_content);
    if (!step) return step;
  }
  // Written out after image_path was set above, or the file would lack it. When the folder had a
  // manifest, its comments are merged into the new text.
  std::string manifest_text = project::write_manifest(result.value);
  if (!old_text.empty()) manifest_text = project::keep_comments(old_text, manifest_text);
  if (!rehearsal_only)
    step = write_next(written, dir / project::manifest_name, force,
                      bytes(manifest_text.begin(), manifest_text.end()));
  if (!step) return step;

  // Both arrays are indexed by the number of the block's kind, so kind_words must follow the order
  // of the enum. A fourth kind would need a longer array here, a word there and a higher bound in
  // the loop.
  std::size_t kinds[3] = {};
  for (const project::manifest_block& b : result.value.blocks) ++kinds[static_cast<int>(b.kind)];
  std::uint64_t free_bytes = 0;
  for (const vark::room::file_range& r : result.value.free_space) free_bytes += r.size();
  const char* const kind_words[] = {"decoded file", "picture", "script"};
  std::string kinds_text;
  for (int k = 0; k < 3; ++k)
    if (kinds[k]) kinds_text += (kinds_text.empty() ? "" : ", ") + plural(kinds[k], kind_words[k]);
  // The kinds in brackets leave out those with no block, and the brackets go away when there are
  // none at all.
  print(done_or_would("extracted ", "would extract ") + plural(result.value.blocks.size(), "block") + " of " +
        choices.image_name + " into " + dir_name + (kinds_text.empty() ? "" : " (" + kinds_text + ")") +
        "\n  free space: " + plural(free_bytes, "byte") + " in " + plural(result.value.free_space.size(), "run") +
        "\n  " + done_or_would("wrote ", "would write ") + (fs::path(dir) / project::manifest_name).generic_string() +
        done_or_would("", " (--dry-run: nothing written)") + "\n  next: edit the files, then " + program +
        " build " + dir_name + "\n");
  return report_delivered("the project was written");
}

// --- build ----------------------------------------------------------------------------

namespace {

// The cache's files are read whole, up to this size; a longer one is left out.
constexpr std::size_t max_cache_file = 16u << 20;

// A file of the cache, when it can be read; the build does without one that can't.
std::optional<bytes> read_cache_file(const fs::path& path) {
  // Missing, unreadable and too long all end the same way, as no entry, so trouble in the cache
  // can't fail a build; it only leads to the work being done again.
  cli::start_of_file read;
  if (!cli::read_start_of(path, max_cache_file, read) || !read.complete) return std::nullopt;
  return std::move(read.content);
}

// Lets the cache readers take an absent file as empty text, so they need no case of their own for
// it.
std::string text_of(const std::optional<bytes>& content) {
  return content ? std::string(content->begin(), content->end()) : std::string();
}

// What names the program that made a cache entry.
std::string cache_tool() { return std::string(program) + " " + VARK_VERSION; }

// Keeps `content` in the cache; a failure only costs the next build the work again.
void keep_in_cache(const fs::path& path, const bytes& content) {
  // write_bytes is not tried when the folder could not be made. Either failure becomes a warning
  // and not an outcome, because the products are already written by the time run_build calls this.
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error || !write_bytes(path, true, content))
    warn("could not keep " + cli::name_of(path.filename()) + " in " + cli::name_of(path.parent_path()) +
         ": the next build does its work again");
}

}  // namespace

// Reads the manifest, the clean image and the block files, packs the blocks that changed, has the
// engine build the image, and writes the products, then the cache. Each refusal up to the first
// write leaves the disk as it was, which is why even the symbols text is made before it.
outcome run_build(const cli::parsed_options& parsed) {
  const fs::path dir = parsed.positionals[0].path;
  const std::string dir_name = cli::raw_name_of(dir);
  std::uint64_t jobs = 1;
  outcome step = outcome::ok();
  // The range of 1 to 64 also makes the later cast to unsigned lossless. Without the option, one
  // thread packs.
  if (parsed.has("jobs")) step = cli::parse_count(parsed.values.at("jobs"), "--jobs", "a number of threads", 1, 64, jobs);
  std::optional<project::manifest> read;
  std::string manifest_text;
  if (step) step = read_project_manifest(dir, true, read, manifest_text);
  if (!step) return step;
  // The manifest was required, so a successful step means that `read` holds a value.
  const project::manifest& m = *read;
  // --image wins, then the path stored by extract. A manifest without a path falls back to the
  // image's name beside the project folder: for proj and my.smc that is proj/../my.smc.
  const fs::path image_path = parsed.has("image") ? parsed.values.at("image").path
                              : m.image_path.empty() ? dir / ".." / m.image_name
                                                     : dir / fs::u8path(m.image_path);
  bytes image;
  step = read_whole(image_path, max_image_size, "image", image);
  if (!step) return step;
  const std::string image_name = cli::raw_name_of(image_path);
  const fs::path cache = dir / project::cache_folder;
  const std::string tool = cache_tool();
  // Facts kept by an earlier build, or those read from an empty text when there are none. They are
  // passed on to read_clean_blocks and compared again at the end, to see whether the file needs
  // writing.
  const project::decode_facts known = project::read_decode_facts(text_of(read_cache_file(cache / project::decode_facts_name)));
  const project::clean_blocks clean = project::read_clean_blocks(image, m, image_name, &known);
  if (!clean) return outcome::failure(clean.refusal + "; nothing written (--image names the clean image)");
  text::table_file table;
  // Comes before the block files, because read_block_file is handed the table. A manifest without
  // one passes null there.
  if (!m.table.empty()) {
    step = read_table_file(dir / fs::u8path(m.table), table);
    if (!step) return step;
  }
  // Chosen this early so that an unusable format is refused before any packing. Without
  // --symbols-format the option pointer is null, and choose_format has the file name to go by.
  std::optional<vark::symbols::symbol_format> symbol_format;
  if (parsed.has("symbols")) {
    const std::string* option = parsed.has("symbols-format") ? &parsed.values.at("symbols-format").text : nullptr;
    const vark::symbols::format_choice choice =
        vark::symbols::choose_format(cli::raw_name_of(parsed.values.at("symbols").path), option);
    if (!choice) return outcome::failure(choice.refusal + "; nothing written");
    symbol_format = choice.format;
  }
  // `inputs` and `input_sha1` run parallel to m.blocks: each turn adds one to both or returns. The
  // later steps use one index for all three and for `clean`, so no block may be skipped here.
  std::vector<bytes> inputs;
  std::vector<std::string> input_sha1;
  for (const project::manifest_block& b : m.blocks) {
    bytes content;
    step = read_whole(dir / fs::u8path(b.file), max_image_size, "file", content);
    if (!step) return step;
    project::file_bytes got = project::read_block_file(b, content, m.table.empty() ? nullptr : &table);
    if (!got) return outcome::failure(got.refusal + "; nothing written");
    // The hash is of the bytes that read_block_file made, not of the file on disk. Two edits of a
    // file that come to the same bytes therefore share one cache entry.
    input_sha1.push_back(project::sha1_hex(got.value.data(), got.value.size()));
    inputs.push_back(std::move(got.value));
  }
  // Changed blocks: from the cache, else packed now, in parallel.
  std::vector<std::optional<bytes>> packed(inputs.size());
  // Holds pointers into `inputs`, which must not grow or be moved from until pack_all is done.
  // `packing` keeps the block number for each pointer, to bring the results back to their slots.
  std::vector<const bytes*> to_pack;
  std::vector<std::size_t> packing;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!project::block_changed(clean, i, inputs[i], input_sha1[i])) continue;
    // Counts blocks taken from the cache too, since they still change the image; packing.size() is
    // the number that had to be packed now.
    ++changed;
    // An entry is checked against the hash and the tool's name. If it doesn't fit, the slot stays
    // empty and the block is packed like one without an entry.
    if (const std::optional<bytes> entry = read_cache_file(cache / project::packed_entry_name(input_sha1[i])))
      packed[i] = project::read_packed_entry(*entry, input_sha1[i], tool);
    if (packed[i]) continue;
    to_pack.push_back(&inputs[i]);
    packing.push_back(i);
  }
  // Results come back in the order of to_pack. If blocks 1, 3 and 4 changed and 3 was in the
  // cache, `packing` is {1, 4} and made.blocks[1] goes to packed[4].
  const project::packed_set made = project::pack_all(to_pack, static_cast<unsigned>(jobs));
  for (std::size_t k = 0; k < packing.size(); ++k) {
    if (!made.refusals[k].empty())
      return outcome::failure(m.blocks[packing[k]].file + ": " + made.refusals[k] + "; nothing written");
    packed[packing[k]] = made.blocks[k];
  }
  // The blocks scan lists in the clean image, when the plan's guards look at all of it.
  std::optional<std::vector<vark::found_block>> listed;
  bool listed_new = false;
  // Names the entry for this image and is also passed to the reader, so that it can be compared
  // with the key stored inside.
  const std::string key = project::image_key(image, m.copier_size, m.sha1);
  // Listing the blocks means a scan of the image, so it's done only when the engine will need it,
  // and the cache is tried first. listed_new remembers that the list was made now and has to be
  // kept afterwards.
  if (vark::edit::scans_whole_image(changed, image.size())) {
    listed = project::read_listed_entry(text_of(read_cache_file(cache / project::listed_entry_name(key))), key, tool);
    listed_new = !listed;
    if (!listed) listed = project::listed_blocks(image);
  }

  // Holds pointers to input_sha1 and `listed`, so both must stay in place until build_image
  // returns. A null `listed` means that no list was made.
  project::build_choices choices;
  choices.bps = parsed.has("bps");
  choices.ips = parsed.has("ips");
  choices.rehearsal = cli::rehearsing_writes();
  choices.image_name = image_name;
  choices.packed_now = packing.size();
  choices.input_sha1 = &input_sha1;
  choices.listed = listed ? &*listed : nullptr;
  // `packed` has an empty slot for each unchanged block, while `clean` and `inputs` cover them
  // all; all three use the manifest's block order.
  project::build_result built =
      project::build_image(image, project::places_of(m, image.size()), m, clean, inputs, packed, choices);
  if (!built) return outcome::failure(built.refusal + "; nothing written");

  // The outputs are the build's own products, replaced at each build; never
  // the clean image or a file of the project.
  const fs::path output = parsed.has("output") ? parsed.values.at("output").path : dir / fs::u8path(m.image_name);
  // The order matters: the image is outputs[0], and a BPS patch, when there is one, is outputs[1],
  // which the write below relies on.
  std::vector<fs::path> outputs = {output};
  if (built.bps) outputs.push_back(parsed.values.at("bps").path);
  if (built.ips) outputs.push_back(parsed.values.at("ips").path);
  // Made once the image is built, because the labels need the places where the blocks ended up.
  std::string symbol_text;
  if (symbol_format) {
    const vark::symbols::block_labels labels = vark::symbols::label_blocks(
        project::built_block_places(m, built, inputs), project::places_of(m, image.size()).layout(),
        "the manifest names no memory map");
    if (!labels) return outcome::failure(labels.refusal + "; nothing written");
    const vark::symbols::symbol_text made = vark::symbols::write_symbols(labels.labels, *symbol_format);
    if (!made) return outcome::failure(made.refusal + "; nothing written");
    symbol_text = made.text;
    outputs.push_back(parsed.values.at("symbols").path);
  }
  // Everything this build has read from the project, and the clean image. Each output is held
  // against each of them before the first write, since replacing one would spoil the next build's
  // starting point. A new kind of input file has to be added here.
  std::vector<fs::path> inputs_read = {image_path, dir / project::manifest_name};
  if (!m.table.empty()) inputs_read.push_back(dir / fs::u8path(m.table));
  for (const project::manifest_block& b : m.blocks) inputs_read.push_back(dir / fs::u8path(b.file));
  for (const fs::path& out : outputs)
    for (const fs::path& in : inputs_read)
      if (cli::same_file(out, in))
        return outcome::failure(cli::name_of(out) + " is " +
                                (in == image_path ? "the clean image, which build starts from each time"
                                                  : "a file of the project, which build reads") +
                                "; nothing written (name another file)");
  // Kept for the report, as the write below moves the image away.
  const std::size_t image_size = built.image.size();
  std::vector<fs::path> written;
  // The image goes first and needs no after_written, as nothing was written before it. From then
  // on a failure names what is already on disk, and the outputs that remain are skipped.
  step = write_moved(output, std::move(built.image));
  if (step) written.push_back(output);
  if (step && built.bps) step = write_next(written, outputs[1], true, *built.bps);
  if (step && built.ips) step = write_next(written, parsed.values.at("ips").path, true, *built.ips);
  if (step && symbol_format)
    step = write_next(written, parsed.values.at("symbols").path, true,
                      bytes(symbol_text.begin(), symbol_text.end()));
  if (!step) return step;
  if (!cli::rehearsing_writes()) {  // the products first: a cache entry is only ever a shortcut
    // Only blocks packed in this run are stored; those that came from the cache have their entry
    // already.
    for (std::size_t k = 0; k < packing.size(); ++k) {
      const std::string& sha1 = input_sha1[packing[k]];
      keep_in_cache(cache / project::packed_entry_name(sha1), project::packed_entry(sha1, tool, made.blocks[k]));
    }
    const project::decode_facts facts = project::facts_of(m, clean);
    // Facts that equal the ones read at the start are not written again.
    if (facts != known) {
      const std::string text = project::write_decode_facts(facts);
      keep_in_cache(cache / project::decode_facts_name, bytes(text.begin(), text.end()));
    }
    // listed_new is set only where the list was missing from the cache and then made, so `listed`
    // holds a value here.
    if (listed_new) {
      const std::string text = project::listed_entry(key, tool, *listed);
      keep_in_cache(cache / project::listed_entry_name(key), bytes(text.begin(), text.end()));
    }
  }
  // The engine's report comes first, then one line for each product in the order they were
  // written.
  std::string report = built.report;
  report += done_or_would("wrote ", "would write ") + cli::name_of(output) + " (" + plural(image_size, "byte") +
            ")" + done_or_would("", " (--dry-run: nothing written)") + "\n";
  if (built.bps) report += done_or_would("wrote ", "would write ") + "the BPS patch " + cli::name_of(parsed.values.at("bps").path) + "\n";
  if (built.ips) report += done_or_would("wrote ", "would write ") + "the IPS patch " + cli::name_of(parsed.values.at("ips").path) + "\n";
  if (symbol_format)
    report += done_or_would("wrote ", "would write ") + "the " +
              std::string(vark::symbols::format_title(*symbol_format)) + " symbols " +
              cli::name_of(parsed.values.at("symbols").path) + "\n";
  print(report);
  return report_delivered(cli::name_of(output) + " was written");
}

}  // namespace companion
