#include "text/codec.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <tuple>
#include <unordered_map>

#include "format/words.h"

namespace vark::text {

namespace {

using byte_string = std::vector<std::uint8_t>;

constexpr unsigned until_end = ~0u;
constexpr std::size_t piece_tokens = 16;  // the longest piece a marked string is checked in

// Where reading stands: the table, and the characters left of a switched
// run (0: no run; until_end: until an end token).
struct state {
  std::size_t table = 0;
  unsigned remaining = 0;

  bool operator<(const state& o) const { return std::tie(table, remaining) < std::tie(o.table, o.remaining); }
  bool operator==(const state& o) const { return table == o.table && remaining == o.remaining; }
};

// The state after a token: `e` is its entry, or null for a raw byte.
state after(state s, const entry* e) {
  if (e && e->kind == entry_kind::end) return {};
  if (e && e->kind == entry_kind::table_switch) return {e->target, e->count ? e->count : until_end};
  if (s.remaining == 0 || s.remaining == until_end) return s;
  if (--s.remaining == 0) return {};
  return s;
}

std::string hex_byte(std::uint8_t b) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", b);
  return digits;
}

using vark::hex_digit;

// The byte written as two hex digits at `at` of `text`, or -1.
int hex_pair(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return -1;
  const int high = hex_digit(text[at]), low = hex_digit(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

std::uint64_t key_code(const std::uint8_t* key, std::size_t length) {
  std::uint64_t code = length;
  for (std::size_t i = 0; i < length; ++i) code = code << 8 | key[i];
  return code;
}

// The byte of a raw mark <$XX> at the start of `rest`, or -1.
int raw_mark(std::string_view rest) {
  return rest.size() >= 5 && rest[0] == '<' && rest[1] == '$' && rest[4] == '>' ? hex_pair(rest, 2) : -1;
}
bool is_boundary_mark(std::string_view rest) { return rest.substr(0, 3) == "<|>"; }
bool is_end_mark(std::string_view rest) { return rest.substr(0, 4) == "<end"; }

// Whether `written` holds a mark (<|>, <$XX> or one beginning <end) after
// its first character.  Such a text could never be read back as written:
// the mark is the only way through its place, and between two strings,
// where a <|> keeps them apart, the text could reach across.
bool holds_mark_inside(std::string_view written) {
  for (std::size_t at = written.find('<', 1); at != std::string_view::npos; at = written.find('<', at + 1)) {
    const std::string_view rest = written.substr(at);
    if (is_boundary_mark(rest) || is_end_mark(rest) || raw_mark(rest) >= 0) return true;
  }
  return false;
}

// A text an entry is written as in a script.
struct form {
  std::string text;
  const entry* e;
};

// A table's lookups: keys for decoding, written forms by first byte.
struct compiled_table {
  std::unordered_map<std::uint64_t, const entry*> keys;
  std::array<std::vector<form>, 256> forms;
  std::vector<const entry*> controls;
  std::vector<const entry*> textless_ends;  // the first is <end>
};

class codec {
 public:
  explicit codec(const table_file& file) : file_(file) {
    for (const table& t : file.tables) tables_.push_back(compile(t));
  }

  // The entry whose key matches longest at `pos`, with its length; null for none.
  const entry* find_key(state s, const std::uint8_t* data, std::size_t pos, std::size_t size) const {
    for (std::size_t length = std::min<std::size_t>(4, size - pos); length > 0; --length) {
      const auto& keys = tables_[s.table].keys;
      const auto found = keys.find(key_code(data + pos, length));
      if (found != keys.end()) return found->second;
    }
    if (s.remaining == 0 || s.table == 0) return nullptr;
    const entry* longest = nullptr;  // in a run, the default table's end tokens
    for (const entry& e : file_.tables[0].entries)
      if (e.kind == entry_kind::end && e.key.size() <= size - pos &&
          std::equal(e.key.begin(), e.key.end(), data + pos) && (!longest || e.key.size() > longest->key.size()))
        longest = &e;
    return longest;
  }

  // What a decoded token shows; `params` are a control code's parameters.
  std::string token_text(const entry& e, const std::uint8_t* params) const {
    switch (e.kind) {
      case entry_kind::plain: return e.text;
      case entry_kind::line_break: return e.text + "\n";
      case entry_kind::table_switch: return "[" + e.text + "]";
      case entry_kind::end: return e.text.empty() ? end_mark(e) : e.text;
      case entry_kind::control: break;
    }
    std::string out = "[" + e.text;
    for (unsigned i = 0; i < e.parameters; ++i) out += " $" + hex_byte(params[i]);
    return out + "]";
  }

  // One way to go on from `pos`: the text it takes, its bytes, the state after.
  struct edge {
    std::size_t length;
    byte_string bytes;
    state next;
    unsigned tokens;
  };

  // Every way to write the text at `pos` in state `s`; marks first, then longer texts.
  void edges_at(std::string_view text, std::size_t pos, state s, std::vector<edge>& out) const {
    out.clear();
    if (mark_edge(text, pos, s, out)) return;
    if (text[pos] == '[') control_edges(text, pos, s, out);
    form_edges(tables_[s.table], text, pos, s, false, out);
    if (s.remaining != 0 && s.table != 0) form_edges(tables_[0], text, pos, s, true, out);
  }

 private:
  // The first end token without text is <end>, the others <end $XXXX>.
  void add_textless_end(compiled_table& c, const entry& e) {
    std::string mark = "<end>";
    if (!c.textless_ends.empty()) {
      mark = "<end $";
      for (std::uint8_t b : e.key) mark += hex_byte(b);
      mark += ">";
    }
    end_marks_[&e] = mark;
    c.textless_ends.push_back(&e);
  }

  compiled_table compile(const table& t) {
    compiled_table c;
    for (const entry& e : t.entries) {
      c.keys[key_code(e.key.data(), e.key.size())] = &e;
      if (e.kind == entry_kind::control) c.controls.push_back(&e);
      else if (e.kind == entry_kind::end && e.text.empty()) add_textless_end(c, e);
      else {
        std::string written = e.kind == entry_kind::line_break ? e.text + "\n"
                              : e.kind == entry_kind::table_switch ? "[" + e.text + "]"
                                                                   : e.text;
        if (!holds_mark_inside(written))
          c.forms[static_cast<unsigned char>(written[0])].push_back({written, &e});
      }
    }
    for (auto& bucket : c.forms)
      std::stable_sort(bucket.begin(), bucket.end(),
                       [](const form& a, const form& b) { return a.text.size() > b.text.size(); });
    return c;
  }

  std::string end_mark(const entry& e) const { return end_marks_.at(&e); }

  // A raw byte <$XX>, a boundary <|> or an end mark at `pos`: the only way
  // there when present.
  bool mark_edge(std::string_view text, std::size_t pos, state s, std::vector<edge>& out) const {
    if (text[pos] != '<') return false;
    const std::string_view rest = text.substr(pos);
    const int raw = raw_mark(rest);
    if (raw >= 0) out.push_back({5, {static_cast<std::uint8_t>(raw)}, after(s, nullptr), 1});
    else if (is_boundary_mark(rest)) out.push_back({3, {}, s, 0});
    else if (is_end_mark(rest)) end_edge(rest, s, out);
    return !out.empty();
  }

  // <end> or <end $XXXX>: an end token without text, of this table or, in a
  // run, of the default table.
  void end_edge(std::string_view rest, state s, std::vector<edge>& out) const {
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return;
    const std::string_view inside = rest.substr(4, close - 4);
    for (std::size_t t : {s.table, std::size_t{0}}) {
      if (t != s.table && s.remaining == 0) break;
      for (const entry* e : tables_[t].textless_ends) {
        std::string named = " $";
        for (std::uint8_t b : e->key) named += hex_byte(b);
        if (inside.empty() ? e == tables_[t].textless_ends.front() : inside == named) {
          out.push_back({close + 1, e->key, {}, 1});
          return;
        }
      }
    }
  }

  void control_edges(std::string_view text, std::size_t pos, state s, std::vector<edge>& out) const {
    for (const entry* e : tables_[s.table].controls) {
      std::size_t at = pos + 1;
      if (text.compare(at, e->text.size(), e->text) != 0) continue;
      at += e->text.size();
      byte_string bytes = e->key;
      for (unsigned i = 0; i < e->parameters; ++i, at += 4) {
        const int b = text.compare(at, 2, " $") == 0 ? hex_pair(text, at + 2) : -1;
        if (b < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(b));
      }
      if (bytes.size() == e->key.size() + e->parameters && at < text.size() && text[at] == ']')
        out.push_back({at + 1 - pos, bytes, after(s, e), 1});
    }
  }

  void form_edges(const compiled_table& t, std::string_view text, std::size_t pos, state s, bool ends_only,
                  std::vector<edge>& out) const {
    for (const form& f : t.forms[static_cast<unsigned char>(text[pos])]) {
      if (ends_only && f.e->kind != entry_kind::end) continue;
      if (text.compare(pos, f.text.size(), f.text) == 0)
        out.push_back({f.text.size(), f.e->key, after(s, f.e), 1});
    }
  }

  const table_file& file_;
  std::vector<compiled_table> tables_;
  std::unordered_map<const entry*, std::string> end_marks_;
};

// A token of decoded bytes.
struct token {
  std::size_t offset, size;
  std::string text;
};

// The result of encoding from a state.
struct run {
  byte_string bytes;
  state end;
  bool ok = false;
  std::size_t stopped = 0;  // where the text could not go on, when not ok
};

// The shortest encoding of `text` from `start`: a shortest path over text
// positions, fewest bytes, then fewest tokens, then the first found.
run shortest_run(const codec& c, std::string_view text, state start) {
  struct node {
    std::size_t bytes = 0, tokens = 0, prev_pos = 0;
    state prev;
    byte_string out;
  };
  std::vector<std::map<state, node>> best(text.size() + 1);
  best[0][start] = {};
  std::vector<codec::edge> edges;
  run result;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (!best[pos].empty()) result.stopped = pos;
    for (const auto& [s, n] : best[pos]) {
      c.edges_at(text, pos, s, edges);
      for (codec::edge& e : edges) {
        auto& slot = best[pos + e.length];
        const auto found = slot.find(e.next);
        const std::size_t bytes = n.bytes + e.bytes.size(), tokens = n.tokens + e.tokens;
        if (found != slot.end() && std::tie(found->second.bytes, found->second.tokens) <= std::tie(bytes, tokens))
          continue;
        slot[e.next] = {bytes, tokens, pos, s, std::move(e.bytes)};
      }
    }
  }
  if (best[text.size()].empty()) return result;
  auto end = best[text.size()].begin();
  for (auto i = end; i != best[text.size()].end(); ++i)
    if (std::tie(i->second.bytes, i->second.tokens) < std::tie(end->second.bytes, end->second.tokens)) end = i;
  result.ok = true;
  result.end = end->first;
  std::vector<const byte_string*> steps;  // from the end back to the start
  for (std::size_t pos = text.size(); pos > 0; end = best[pos].find(end->second.prev)) {
    steps.push_back(&end->second.out);
    pos = end->second.prev_pos;
  }
  for (auto i = steps.rbegin(); i != steps.rend(); ++i) result.bytes.insert(result.bytes.end(), (*i)->begin(), (*i)->end());
  return result;
}

// The longest text at each place.
run greedy_run(const codec& c, std::string_view text, state start) {
  run result;
  result.end = start;
  std::vector<codec::edge> edges;
  for (std::size_t pos = 0; pos < text.size();) {
    c.edges_at(text, pos, result.end, edges);
    if (edges.empty()) {
      result.stopped = pos;
      return result;
    }
    const auto longest = std::max_element(edges.begin(), edges.end(),
                                          [](const auto& a, const auto& b) { return a.length < b.length; });
    result.bytes.insert(result.bytes.end(), longest->bytes.begin(), longest->bytes.end());
    result.end = longest->next;
    pos += longest->length;
  }
  result.ok = true;
  return result;
}

// The state after `text` when it encodes from `start` to exactly `size`
// bytes at `bytes`; nothing when it does not.
std::optional<state> encodes_back(const codec& c, std::string_view text, state start, const std::uint8_t* bytes,
                                  std::size_t size) {
  if (invalid_utf8_at(text) != text.size()) return std::nullopt;
  const run r = shortest_run(c, text, start);
  if (!r.ok || r.bytes.size() != size || !std::equal(r.bytes.begin(), r.bytes.end(), bytes)) return std::nullopt;
  return r.end;
}

// Each byte as a <$XX> mark.
std::string raw_marks(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += "<$" + hex_byte(bytes[i]) + ">";
  return out;
}

// The text of tokens [first, last) as one piece, if it encodes back from `s`.
std::optional<std::pair<std::string, state>> piece(const codec& c, const std::vector<token>& tokens,
                                                   std::size_t first, std::size_t last, state s,
                                                   const std::uint8_t* data) {
  std::string text;
  for (std::size_t i = first; i < last; ++i) text += tokens[i].text;
  const std::size_t offset = tokens[first].offset;
  const std::size_t size = tokens[last - 1].offset + tokens[last - 1].size - offset;
  const std::optional<state> end = encodes_back(c, text, s, data + offset, size);
  if (!end) return std::nullopt;
  return std::make_pair(text, *end);
}

// A string's text in pieces split by <|>, each the longest that encodes back;
// a token that encodes back in no piece as <$XX> marks.
std::string marked_text(const codec& c, const std::vector<token>& tokens, const std::uint8_t* data) {
  std::string out;
  state s;
  bool after_piece = false;
  for (std::size_t i = 0; i < tokens.size();) {
    std::size_t best = i;
    std::pair<std::string, state> found;
    for (std::size_t j = i + 1; j <= std::min(tokens.size(), i + piece_tokens); ++j) {
      auto p = piece(c, tokens, i, j, s, data);
      if (!p) break;
      best = j;
      found = std::move(*p);
    }
    if (best == i) {
      out += raw_marks(data + tokens[i].offset, tokens[i].size);
      for (std::size_t k = 0; k < tokens[i].size; ++k) s = after(s, nullptr);
      after_piece = false;
      ++i;
      continue;
    }
    if (after_piece) out += "<|>";
    out += found.first;
    s = found.second;
    after_piece = true;
    i = best;
  }
  return out;
}

// Whether a script's lines give `text` back as it is: they are read without
// a carriage return at their end (CR LF ends a line as LF does), so a text
// with CR before a line feed, or at its end, would lose it.
bool script_keeps(const std::string& text) {
  return text.find("\r\n") == std::string::npos && (text.empty() || text.back() != '\r');
}

// The text of one string that encodes back to its bytes and, when the
// string closes with an end token, leaves encoding in the default table,
// where reading goes on after it: otherwise the next string's text, after
// it in a script, would be encoded in another table (an end token of the
// default table written as <$XX> inside a switched run, say, ends the run
// for reading but not for encoding).  All <$XX> marks always do both.
void finish_string(const codec& c, const std::vector<token>& tokens, const std::uint8_t* data,
                   decoded_string& string) {
  const auto gives_back = [&](const std::string& text) {
    if (!script_keeps(text)) return false;
    const std::optional<state> end = encodes_back(c, text, {}, data + string.offset, string.size);
    return end && (!string.ended || *end == state{});
  };
  for (const token& t : tokens) string.text += t.text;
  if (gives_back(string.text)) return;
  string.marked = true;
  string.text = marked_text(c, tokens, data);
  if (!gives_back(string.text)) string.text = raw_marks(data + string.offset, string.size);
}

// The refusal of text that stops at `stopped`.
encoded refusal_at(const table_file& file, std::string_view text, std::size_t stopped) {
  encoded out;
  const text_place at = place_of(text, stopped);
  out.line = at.line;
  out.column = at.column;
  std::size_t n = 1;
  while (stopped + n < text.size() && (static_cast<unsigned char>(text[stopped + n]) & 0xC0) == 0x80) ++n;
  bool in_an_entry = false;
  for (const table& t : file.tables)
    for (const entry& e : t.entries)
      if ((e.text + (e.kind == entry_kind::line_break ? "\n" : "")).find(text.substr(stopped, n)) != std::string::npos)
        in_an_entry = true;
  out.refusal = "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " + describe_character(text, stopped) +
                (in_an_entry ? " cannot be written here: no entry of the table writes the text from it on"
                             : " is in no entry of the table");
  return out;
}

}  // namespace

std::vector<decoded_string> decode(const table_file& file, const std::uint8_t* data, std::size_t size) {
  const codec c(file);
  std::vector<decoded_string> strings;
  std::vector<token> tokens;
  state s;
  decoded_string current;
  for (std::size_t pos = 0; pos < size;) {
    const entry* e = c.find_key(s, data, pos, size);
    if (e && e->kind == entry_kind::control && e->key.size() + e->parameters > size - pos) e = nullptr;
    const std::size_t length = e ? e->key.size() + (e->kind == entry_kind::control ? e->parameters : 0) : 1;
    tokens.push_back({pos, length, e ? c.token_text(*e, data + pos + e->key.size()) : "<$" + hex_byte(data[pos]) + ">"});
    s = after(s, e);
    pos += length;
    if (pos < size && !(e && e->kind == entry_kind::end)) continue;
    current.offset = tokens.front().offset;
    current.size = pos - current.offset;
    current.ended = e && e->kind == entry_kind::end;
    finish_string(c, tokens, data, current);
    strings.push_back(std::move(current));
    current = {};
    tokens.clear();
  }
  return strings;
}

std::string joined_text(const std::vector<decoded_string>& strings) {
  std::string out;
  bool after_text = false;
  for (const decoded_string& s : strings) {
    if (after_text) out += "<|>";
    out += s.text;
    after_text = !s.text.empty() && s.text.back() != '>';
  }
  return out;
}

encoded encode(const table_file& file, std::string_view text, encode_mode mode) {
  const std::size_t bad = invalid_utf8_at(text);
  if (bad != text.size()) {
    encoded out;
    const text_place at = place_of(text, bad);
    out.line = at.line;
    out.column = at.column;
    out.refusal = "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                  ": the text is not UTF-8";
    return out;
  }
  const codec c(file);
  const run r = mode == encode_mode::shortest ? shortest_run(c, text, {}) : greedy_run(c, text, {});
  if (!r.ok) return refusal_at(file, text, r.stopped);
  encoded out;
  out.bytes = r.bytes;
  return out;
}

encode_report encode_with_report(const table_file& file, std::string_view text) {
  encode_report report;
  report.shortest = encode(file, text, encode_mode::shortest);
  const encoded greedy = encode(file, text, encode_mode::greedy);
  if (greedy) report.greedy_size = greedy.bytes.size();
  return report;
}

}  // namespace vark::text
