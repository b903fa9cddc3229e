// The in-process benchmarks' inputs: up to four slices of 65,535 bytes of
// each kind of real data found on this machine (terminfo, zoneinfo,
// licences, man pages, x86 code, a font, PNG pixels, Japanese text as
// UTF-16 and Shift-JIS), a generated stand-in for a kind that is absent,
// then random bytes and zeros.  Shared by bench/inprocess_bench.cc and
// bench/web_native.cc so that the native and the page's figures are of
// the same bytes.
#pragma once

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gfx/png.h"
#include "tests/data_gen.h"

namespace vark_bench {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t full_size = 65535;  // the most one block decodes to
// Up to this many different inputs of each kind and size are decoded in
// turn: the same block decoded again and again is learnt by the branch
// predictor, which then shows a speed that no caller's new block gets.
constexpr std::size_t max_slices = 4;
constexpr std::size_t gather_size = max_slices * full_size;

// ---- Inputs ---------------------------------------------------------------

inline bytes read_file(const std::string& path, std::size_t limit = SIZE_MAX) {
  bytes data;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return data;
  std::uint8_t buffer[1 << 14];
  std::size_t got;
  while (data.size() < limit && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    data.insert(data.end(), buffer, buffer + got);
  std::fclose(in);
  if (data.size() > limit) data.resize(limit);
  return data;
}

inline bool is_regular(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The regular files under `folder`, sorted by path, at most `limit` of them.
inline void list_files(const std::string& folder, std::vector<std::string>& out, std::size_t limit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (out.size() >= limit) return;
    const std::string path = folder + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) list_files(path, out, limit);
    else if (S_ISREG(info.st_mode)) out.push_back(path);
  }
}

// The files' bytes one after another (each through `convert`), up to `limit`.
inline bytes concatenate(const std::vector<std::string>& paths,
                  const std::function<bytes(const std::string&)>& convert,
                  std::size_t limit = gather_size) {
  bytes data;
  for (const std::string& path : paths) {
    if (data.size() >= limit) break;
    const bytes part = convert(path);
    data.insert(data.end(), part.begin(), part.end());
  }
  if (data.size() > limit) data.resize(limit);
  return data;
}

inline bytes gunzipped(const std::string& path) {
  bytes data;
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return data;
  std::uint8_t buffer[1 << 14];
  int got;
  while (data.size() < full_size && (got = gzread(in, buffer, sizeof buffer)) > 0)
    data.insert(data.end(), buffer, buffer + got);
  gzclose(in);
  return data;
}

// `text` converted from UTF-8 to `encoding`, or nothing when iconv cannot.
inline bytes converted(const bytes& text, const char* encoding) {
  bytes out;
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  out.resize(text.size() * 4 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  std::size_t in_left = text.size();
  char* to = reinterpret_cast<char*>(out.data());
  std::size_t to_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1)) break;
    ++in;  // a character the encoding lacks: skip one byte of it
    --in_left;
  }
  iconv_close(cd);
  out.resize(out.size() - to_left);
  return out;
}

// The pixels of the PNG pictures under `folders` that hold 64 KiB of them
// or more, one after another: palette indices, or 8-bit RGBA.
inline bytes png_pixels(const std::vector<std::string>& folders, std::string& source) {
  bytes all;
  for (const std::string& folder : folders) {
    std::vector<std::string> files;
    list_files(folder, files, 20000);
    for (const std::string& path : files) {
      if (path.size() < 4 || path.compare(path.size() - 4, 4, ".png") != 0) continue;
      const bytes file = read_file(path, 1 << 22);
      const auto picture = vark::png::read(file.data(), file.size());
      if (!picture.ok()) continue;
      bytes pixels = picture.value.indices;
      for (const vark::png::rgba8& c : picture.value.colours)
        pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
      if (pixels.size() < full_size) continue;
      source = source.empty() ? path : source + ", " + path;
      all.insert(all.end(), pixels.begin(), pixels.end());
      if (all.size() >= gather_size) return all;
    }
  }
  return all;
}

struct kind {
  std::string name;
  std::string source;  // where the bytes came from
  bytes data;          // slices() inputs of 65,535 bytes, one after another

  std::size_t slices() const { return data.size() / full_size; }
  const std::uint8_t* slice(std::size_t i) const { return data.data() + i * full_size; }
  // The data cut into pieces of `size` bytes, one after another: every
  // size takes in all the bytes of the slices (at 65,535 bytes, the slices).
  std::size_t pieces(std::size_t size) const { return data.size() / size; }
  const std::uint8_t* piece(std::size_t i, std::size_t size) const { return data.data() + i * size; }
};

// `data` cut to whole slices when it fills one, else the generated
// `stand_in`.
inline kind make_kind(const std::string& name, bytes data, const std::string& source,
               const bytes& stand_in) {
  if (data.size() >= full_size) {
    data.resize(std::min(data.size(), gather_size) / full_size * full_size);
    return {name, source, data};
  }
  return {name, "generated stand-in (" + source + ": too little found)", stand_in};
}

inline std::vector<std::string> files_under(const std::vector<std::string>& folders,
                                     std::size_t limit = 4000) {
  std::vector<std::string> files;
  for (const std::string& folder : folders) list_files(folder, files, limit);
  return files;
}

// The first of `paths` that exists, or "".
inline std::string first_existing(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (is_regular(path)) return path;
  return "";
}

inline std::vector<kind> gather_kinds() {
  using vark_test::random_bytes;
  using vark_test::text_bytes;
  const auto whole = [](const std::string& path) { return read_file(path, full_size); };
  std::vector<kind> kinds;

  kinds.push_back(make_kind("terminfo",
                            concatenate(files_under({"/usr/share/terminfo", "/lib/terminfo"}), whole),
                            "/usr/share/terminfo, /lib/terminfo", vark_test::tile_map_bytes(full_size, 11)));
  kinds.push_back(make_kind("zoneinfo", concatenate(files_under({"/usr/share/zoneinfo"}), whole),
                            "/usr/share/zoneinfo", vark_test::tile_map_bytes(full_size, 12)));
  kinds.push_back(make_kind("licences", concatenate(files_under({"/usr/share/common-licenses"}), whole),
                            "/usr/share/common-licenses", text_bytes(full_size, 13)));
  kinds.push_back(make_kind("man pages",
                            concatenate(files_under({"/usr/share/man/man1"}, 400), gunzipped),
                            "/usr/share/man/man1, gunzipped", text_bytes(full_size, 14)));

  // Code from the middle of a large program.
  const std::string program = first_existing({"/usr/bin/gdb", "/usr/bin/cmake", "/usr/bin/python3",
                                              "/usr/bin/bash", "/usr/bin/ls"});
  bytes code;
  if (!program.empty()) {
    const bytes file = read_file(program);
    const std::size_t from = file.size() > 2 * gather_size ? file.size() / 4 : 0;
    code.assign(file.begin() + static_cast<std::ptrdiff_t>(from),
                file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), from + gather_size)));
  }
  kinds.push_back(make_kind("x86 code", code, program.empty() ? "/usr/bin" : program,
                            random_bytes(full_size, 15, 64)));

  const std::string font = first_existing({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  bytes font_bytes;
  if (!font.empty()) {
    const bytes file = read_file(font, 65536 + gather_size);
    if (file.size() > 65536) font_bytes.assign(file.begin() + 65536, file.end());
  }
  if (font_bytes.size() < full_size) {
    const std::vector<std::string> fonts = files_under({"/usr/share/fonts"});
    font_bytes = concatenate(fonts, whole);
  }
  kinds.push_back(make_kind("font", font_bytes, font.empty() ? "/usr/share/fonts" : font,
                            vark_test::tile_bytes(full_size, 16)));

  std::string png_source;
  const bytes pixels = png_pixels({"/usr/share/doc", "/usr/share/icons", "/usr/share/pixmaps",
                                   "/usr/share/emscripten", "/usr/share"},
                                  png_source);
  kinds.push_back(make_kind("PNG pixels", pixels, png_source.empty() ? "no PNG picture found" : png_source, vark_test::tile_bytes(full_size, 17)));

  // Japanese text: the vim tutor, then other UTF-8 text after it (a
  // Japanese character takes 3 bytes of UTF-8 and 2 of Shift-JIS).
  const std::vector<std::string> japanese = {
      "/usr/share/vim/vim90/tutor/tutor.ja.utf-8", "/usr/share/gnupg/help.ja.txt",
      "/usr/share/vim/vim90/lang/menu_ja_jp.utf-8.vim",
      "/usr/share/vim/vim90/lang/ja/LC_MESSAGES/vim.mo"};
  const bytes utf8 = concatenate(japanese, [](const std::string& path) { return read_file(path); },
                                 3 * gather_size);
  bytes utf16 = converted(utf8, "UTF-16LE"), sjis = converted(utf8, "SHIFT_JIS");
  kinds.push_back(make_kind("UTF-16 text", utf16, "Japanese text (vim tutor, gnupg help, vim messages), iconv to UTF-16LE",
                            text_bytes(full_size, 18)));
  kinds.push_back(make_kind("Shift-JIS text", sjis, "the same, iconv to SHIFT_JIS",
                            text_bytes(full_size, 19)));

  kinds.push_back({"random", "generated", random_bytes(gather_size, 20)});
  kinds.push_back({"zeros", "generated", bytes(full_size, 0)});
  return kinds;
}

}  // namespace vark_bench
