// varkestrolium_c: the companion of varkestrolium_d.  Packs files into the
// smallest block of its format, inserts them into images safely, and
// describes and unpacks the blocks of an image.
//
//   varkestrolium_c COMMAND [options] arguments...   (varkestrolium_c --help)
//
// Exit status: 0 when the command was done (and every file it wrote was
// verified), 1 on any error, with the reason on standard error.

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/help_formats.h"
#include "cli/options.h"
#include "cli/safe_write.h"
#include "companion/addresses.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "quote/quote.h"

namespace {

using cli::outcome;
using namespace companion;

// Turns a command line into one call of a command's function, with a single table as the source
// for both running and documenting the commands. run guards everything with its exception handlers
// and checks that standard output was written. dispatch matches the first one or two arguments
// against the table, and run_command parses the rest with that entry's options, checks the operand
// count, sets up dry-run and calls the entry's function. Errors come back as text and leave
// through fail as status 1. The help texts, manual page and shell completions are built from the
// same entries, so a command is described where it is defined.
struct command {
  // May hold two words with one space between them, such as "text dump"; dispatch then compares it
  // with the first two arguments joined by a space.
  const char* name;
  // Printed in usage lines and also searched by command_help: the words ADDRESS and OUTPUT in it
  // decide which shared notes the command's help gets.
  const char* arguments;  // "INPUT IMAGE ADDRESS"
  // Must equal the number of words in `arguments`, because run_command refuses any other count.
  // Values of options are not counted: scan has 1 although its --range takes two values.
  std::size_t positional_count;
  // Written without a final full stop, since command_help adds one while the command lists print
  // it bare.
  const char* summary;    // one line, for the list of commands
  // Has to end with a newline: command_help appends "\noptions:" or a shared note that begins with
  // "\n", and that second newline makes the blank line between the parts.
  const char* details;    // the rest of its help
  // What parse_options accepts for this command. --help is not listed in the entries: run_command
  // reads it from parsed.help, and documentation adds it to its own copy of the list.
  std::vector<cli::option_spec> options;
  // Called once the options have parsed and the operand count is right, so it may index its
  // positionals up to positional_count. A failure is returned as an outcome, whose message
  // run_command prints; the function needs no exit status of its own.
  outcome (*run)(const cli::parsed_options& parsed);
};

// Prints the reason on standard error and returns 1, so that callers can write `return fail(...)`.
// Pending standard output is flushed first, which keeps the report and the error in order when
// both go to one terminal. The message is passed as an argument to "%s", so a percent sign in a
// file name is printed as it is. The newline is added here: a message must not end with its own,
// or a blank line follows.
int fail(const std::string& message) {
  cli::console_flush();
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return 1;
}

// The plain meaning of -f, for commands whose only use of it is to replace an output file. insert
// and scan spell out their own -f because theirs means something else; a change of wording here
// does not reach them.
const cli::option_spec force_option{"force", 'f', nullptr, "replace an existing output file"};
// Shared by the commands that give a report as JSON; symbols, extract and build do not take it.
const cli::option_spec json_option{"json", 0, nullptr, "print the report as one JSON object"};
// The values --bpp may have, separated by "|". tiles and pack-tiles both use this one string, so a
// format added here is accepted by both commands at once and each of them has to handle it.
const char bpp_choices[] = "1|2|4|8|m7";
// The values of --layout, shared in the same way: a picture drawn by tiles in one of these layouts
// must be readable by pack-tiles in the same one.
const char layout_choices[] = "8x8|8x16|16x16|8x16-linear|16x16-linear";

// The options of insert, which text insert shares.
std::vector<cli::option_spec> insert_options() {
  // Builds a new list at each call, so a caller may add to its copy freely. In an entry, a null
  // value name marks a flag, and the trailing `1, true` stands for one value and a repeatable
  // option. The spaces after each "\n" are part of the text: they line continuation lines up under
  // the description column. An option added here reaches text insert as well, so both run_insert
  // and run_text_insert must honour it.
  return {{"force", 'f', nullptr,
         "write even over an invalid block, an empty input, a longer block\n"
         "                        (into bytes after it that hold nothing scan lists),\n"
         "                        bytes at --to that are not free, or across a bank"},
        {"overwrite", 0, "ADDRESS",
         "write over the block that scan lists, or the internal header,\n"
         "                        that ADDRESS lies in (repeatable)",
         1, true},
        {"expect", 0, "FILE",
         "write only if the old block decodes to exactly FILE's bytes"},
        {"to", 0, "ADDRESS2", "write the block at ADDRESS2 instead: move it there"},
        {"pad", 0, "BYTE", "fill the bytes the old block frees with BYTE (FF or 00)"},
        {"repoint", 0, "AT",
         "with --to, make the pointer at AT name ADDRESS2 (repeatable,\n"
         "                        or AT,AT...; KIND@AT chooses its kind)",
         1, true},
        {"no-checksum", 0, nullptr, "leave the internal header's checksum as it is"},
        {"bps", 0, "PATCH", "also write a BPS patch from the old image to the new"},
        {"ips", 0, "PATCH", "also write an IPS patch (images up to 16 MiB)"},
        cli::dry_run_option, companion::map_option, companion::copier_option, json_option};
}

// insert's options with those that add to them first.
std::vector<cli::option_spec> with_insert_options(std::vector<cli::option_spec> first) {
  // Kept in a variable because begin() and end() must belong to the same vector; calling
  // insert_options() once for each would give iterators into two different lists, which is
  // undefined behaviour.
  const std::vector<cli::option_spec> rest = insert_options();
  // Appending keeps the caller's options at the top, so the help of text insert starts with
  // --table, --pointers and --greedy and goes on with insert's in insert's order. Names must not
  // occur in both lists, since nothing here removes duplicates.
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// Taken by text dump, text insert and extract. text find declares a --table of its own, because
// there the file changes what is searched for.
const cli::option_spec table_option{"table", 0, "T.TBL", "the table file: which bytes stand for which text"};
// AT here is an offset inside the decoded bytes of a block, unlike the ADDRESS operands and
// --repoint's AT, which are places in the image. text dump and text insert share it, so a table
// named for the dump can be named in the same words for the insert.
const cli::option_spec pointers_option{
    "pointers", 0, "AT[,COUNT][,KIND]",
    "the strings are named by a table of 16-bit pointers at offset AT\n"
    "                        of the decoded bytes (COUNT: up to the first string;\n"
    "                        KIND: le16 or be16)"};

// The `1, false` only repeat one value and not repeatable; they are written out because the list
// of choices comes after them in option_spec. Used by scan, symbols and build, each of which can
// write a symbols file.
const cli::option_spec symbols_format_option{
    "symbols-format", 0, "FORMAT",
    "wla (.sym), mesen (.mlb) or bsnes (bsnes-plus .cpu.sym);\n"
    "                        default: from the file's name", 1, false, "wla|mesen|bsnes"};
// CLI_COUNT_RULE must be a string literal macro: it is joined to its neighbours by the
// preprocessor's rule for adjacent literals, so the wording on counts is the same here, in the
// --width text and in program_help.
const cli::option_spec min_size_option{"min-size", 0, "N",
                                       "list blocks of at least N unpacked bytes (default 32;\n"
                                       "                        a count: " CLI_COUNT_RULE ")"};
// For scan and symbols, which must select the same blocks when given the same options. extract
// words its own --all, since it writes files for the blocks and does not list them.
const cli::option_spec all_option{"all", 0, nullptr,
                                  "list every block that passes the strict walk, with no evidence rule"};

// Returns the one table that running, help and documentation share. Being static inside the
// function, it is built at the first call, which comes from run, after the namespace-scope options
// it copies have been initialised; calling it from another file's static initialiser would lose
// that guarantee. The reference stays valid until the program ends, so callers hold `const
// command&` without copying.
const std::vector<command>& commands() {
  // The order of the entries is the order in every command list and in the manual. Fields follow
  // struct command. A name must differ from "help", which dispatch answers before it looks here,
  // and a one-word name must not equal the first word of a two-word one: with an entry "text"
  // placed before "text dump", that entry would take its calls.
  static const std::vector<command> table = {
      {"pack", "INPUT OUTPUT", 2, "pack INPUT into the smallest block, as the new file OUTPUT",
       "The block decodes back to INPUT (at most 65,535 bytes); it is decoded in\n"
       "memory and compared before anything is written.  An existing OUTPUT is\n"
       "kept unless -f is given.\n",
       {force_option, cli::dry_run_option, json_option},
       run_pack},
      {"insert", "INPUT IMAGE ADDRESS", 3, "pack INPUT and write it over the block at ADDRESS",
       "Writes only when the bytes at ADDRESS are a block that a compressor could\n"
       "have written (or decode to the --expect file) and the new block is no\n"
       "longer than it.  IMAGE is replaced atomically under a lock: a temporary\n"
       "file beside it, flushed to disk, read back and renamed over it.  Bytes\n"
       "after a shorter block keep the old block's tail unless --pad fills them.\n"
       "The report gives the bytes written, freed and taken past the old end.\n"
       "\n"
       "With --to the block goes to ADDRESS2 instead, whose bytes must be free\n"
       "(all one value: see the free command); pointers to ADDRESS must then\n"
       "change (see the pointers command): --repoint rewrites those named, as\n"
       "AT or KIND@AT (snes24, bank16, offset24, offset32), in the same write.\n"
       "--to must lie in the ROM (not a copier header) and within one bank.\n"
       "An internal checksum that was valid before is recomputed.\n"
       "\n"
       "Bytes that belong to something else are never written, even with -f: a\n"
       "block that scan lists, or the internal header, where the new block\n"
       "grows past the old one's end or lands at --to.  --overwrite names such a\n"
       "place (any address inside it) when it really is to go.  Patch files are\n"
       "written after the image, so a refused or failed edit leaves none.\n",
       insert_options(),
       run_insert},
      {"info", "IMAGE ADDRESS", 2, "describe the block at ADDRESS",
       "Prints its token count, packed and unpacked sizes, the bytes it takes\n"
       "and the next free byte, whether a compressor could have written it, and\n"
       "whether scan and scan --all list it, naming each evidence rule it fails.\n"
       "Reads the bytes the block can take and the 4 MiB before it (where scan\n"
       "finds the blocks it may start inside), and the image's first 16 MiB for\n"
       "its memory map.\n",
       {companion::map_option, companion::copier_option, json_option},
       run_info},
      {"unpack", "IMAGE ADDRESS OUTPUT", 3, "decode the block at ADDRESS into the new file OUTPUT",
       "No banner and no trace (varkestrolium_d traces).  An existing OUTPUT is\n"
       "kept unless -f is given.\n",
       {force_option, cli::dry_run_option, companion::map_option, companion::copier_option,
        json_option},
       run_unpack},
      {"free", "IMAGE SIZE", 2, "list runs of a fill byte of at least SIZE bytes, largest first",
       "Room for a block that has grown: runs of $00 or $FF (or --fill's byte)\n"
       "of SIZE bytes or more (SIZE: a count, " CLI_COUNT_RULE "), with both\n"
       "forms of their first and last bytes.  --bank keeps only the bytes one SNES bank\n"
       "shows, for a block read through a 16-bit pointer; a run that crosses a\n"
       "bank boundary is marked.\n",
       {{"fill", 0, "BYTE", "the fill byte: 00, FF, another byte, or any (default: 00 and FF)"},
        {"bank", 0, "BANK", "only runs inside SNES bank BANK ($00 to $FF)"},
        companion::map_option, companion::copier_option, json_option},
       run_free},
      {"pointers", "IMAGE ADDRESS", 2, "list the places that hold a pointer to ADDRESS",
       "Looks through the whole image for ADDRESS as a 24-bit little-endian SNES\n"
       "address (any mirror: snes24), a 16-bit little-endian address in its\n"
       "bank (bank16), and its ROM offset in 24 or 32 bits (offset24, offset32).\n"
       "Most 16-bit finds are other data that happens to match: judge each.\n"
       "The likely ones come first: snes24, and places in a table of pointers\n"
       "(4 or more in a row, a pointer's size apart, naming bytes near ADDRESS).\n"
       "insert --to ADDRESS2 --repoint AT rewrites the chosen ones.\n",
       {{"kind", 0, "KINDS", "only these kinds: snes24, bank16, offset24, offset32 (KIND,KIND...)"},
        {"bank", 0, "BANK", "only places inside SNES bank BANK ($00 to $FF), as free --bank"},
        companion::map_option, companion::copier_option, json_option},
       run_pointers},
      {"addr", "IMAGE ADDRESS", 2, "convert ADDRESS between file offset and SNES address",
       "Prints both forms of ADDRESS, the ROM offset past any copier header and\n"
       "where the memory map comes from.\n",
       {companion::map_option, companion::copier_option, json_option},
       run_addr},
      {"scan", "IMAGE", 1, "list every block of IMAGE that a compressor could have written",
       "Tries every offset and keeps the blocks that pass the strict walk (first\n"
       "token a literal, no reference before the first byte, inside the file and\n"
       "the window) and the evidence rules: spare flags of the final codebyte\n"
       "clear, no token a compressor would have saved, at least four tokens,\n"
       "not inside an earlier block.  Each line: offset, SNES address, tokens,\n"
       "packed and unpacked size, ratio, next free byte, a guess of the content.\n"
       "--symbols FILE also writes a debugger label for each block listed, as the\n"
       "symbols command does.\n",
       {min_size_option,
        {"range", 0, "FROM TO", "scan only offsets FROM to TO (ADDRESSes; TO may be 'end')", 2},
        all_option,
        {"symbols", 0, "FILE", "also write a debugger label for each block listed into FILE"},
        symbols_format_option,
        {"force", 'f', nullptr, "replace an existing --symbols FILE"}, cli::dry_run_option,
        companion::map_option, companion::copier_option, json_option},
       run_scan},
      {"symbols", "IMAGE", 1, "write a debugger label for each block that scan lists",
       "Names each block by its content guess (text, tiles, tilemap, zeros, fill;\n"
       "block when nothing is obvious) and its SNES address: text_00B000.\n"
       "Formats: WLA .sym ([labels] of bb:aaaa name lines, the packed sizes in\n"
       "[definitions]), Mesen .mlb (SnesPrgRom:OFFSET:name:comment, OFFSET the\n"
       "ROM offset without a copier header) and bsnes-plus .cpu.sym ([labels]\n"
       "and [comments]), chosen by -o FILE's name or --symbols-format.  Without\n"
       "-o the WLA text goes to standard output.  A block that no SNES address\n"
       "shows (in a copier header) is left out, with a note.  scan --symbols FILE\n"
       "writes the same file.  An existing FILE is kept unless -f is given.\n",
       {{"output", 'o', "FILE", "write the symbols to the new file FILE"}, symbols_format_option,
        min_size_option, all_option, force_option, cli::dry_run_option, companion::map_option,
        companion::copier_option},
       run_symbols},
      {"map", "IMAGE OUTPUT", 2, "draw the whole image, a row a bank, into the new PNG picture OUTPUT",
       "A row for each bank (32 KiB in LoROM and ExLoROM, 64 KiB in HiROM and\n"
       "ExHiROM), 512 pixels wide: a pixel for 64 or 128 bytes.  The blocks scan\n"
       "lists are coloured by their content, runs of 256 or more $00 or $FF bytes\n"
       "as free, the copier header and the internal header in colours of their\n"
       "own; each row's SNES address stands at its left, a legend below.  An\n"
       "existing OUTPUT is kept unless -f is given.\n",
       {force_option, cli::dry_run_option, companion::map_option, companion::copier_option,
        json_option},
       run_map},
      {"diff", "OLD NEW", 2, "list the byte ranges and blocks that differ between two images",
       "Compares the images byte by byte and lists every run of bytes that differ\n"
       "(and the bytes only the longer image holds), each with its file offset\n"
       "and SNES address, read with OLD's memory map; then each block that scan\n"
       "lists in OLD or NEW where a run lies, as each image holds it.  With --bps\n"
       "or --ips it also writes the patch that turns OLD into NEW (when both\n"
       "start with the same copier header, the patch is for the images without\n"
       "it, as patches are shared); an existing PATCH is replaced only when it\n"
       "is a patch of the same kind.\n",
       {{"bps", 0, "PATCH", "also write a BPS patch from OLD to NEW"},
        {"ips", 0, "PATCH", "also write an IPS patch (images up to 16 MiB)"},
        cli::dry_run_option, companion::map_option, companion::copier_option, json_option},
       run_diff},
      {"patch apply", "PATCH IMAGE", 2, "apply a BPS or IPS patch to IMAGE, writing the new file -o OUT",
       "Reads the patch (BPS or IPS, by its first bytes) and checks all of it\n"
       "before anything is written: a truncated or damaged patch, an action or\n"
       "record past its source, its target or 16 MiB is refused.  A BPS patch\n"
       "names the CRC32 of the image it was made for: another image is refused\n"
       "by name unless --ignore-crc is given, and the image made is checked\n"
       "against the CRC32 the patch records.  An IPS patch names no image: any\n"
       "is patched.  When IMAGE has a 512-byte copier header (its size is 512\n"
       "more than a multiple of 1,024) and the patch is for the image without it\n"
       "(BPS: its size and CRC32 say so; IPS: always), the patch applies to the\n"
       "bytes past the header and OUT keeps the header; --exact applies it to\n"
       "the bytes as they are.  OUT may be neither IMAGE nor PATCH; an existing\n"
       "OUT is kept unless -f is given; -o - writes it to standard output (not a\n"
       "terminal), the report then going to standard error.\n",
       {{"output", 'o', "OUT", "the new file to write the patched image to (needed)"},
        {"ignore-crc", 0, nullptr, "apply a BPS patch to an image it was not made for"},
        {"exact", 0, nullptr, "apply to the bytes as they are, copier header or not"},
        force_option, cli::dry_run_option, json_option},
       run_patch_apply},
      {"text dump", "IMAGE ADDRESS", 2, "write the block at ADDRESS as text, through a table file",
       "Decodes the block (as unpack does) and reads its bytes through the table\n"
       "given with --table (a .tbl file: XX=text lines, /XX end tokens, *XX line\n"
       "breaks, $XX=[label],N control codes, !XX table switches, @name tables).\n"
       "The script, UTF-8, goes to standard output or to -o SCRIPT: notes at the\n"
       "top naming the image, the block, the table and the sizes, then an entry a\n"
       "string, each under an @ line with its offset in the decoded bytes.  Bytes\n"
       "the table lacks show as <$XX>, end tokens without text as <end>, control\n"
       "codes as [label $aa], and <|> marks a place between two entries' texts: no\n"
       "byte is lost, so text insert writes an unedited script back exactly.\n"
       "\n"
       "With --pointers, the strings are those a table of 16-bit offsets inside\n"
       "the decoded bytes names, in pointer order, each shown once with every\n"
       "pointer that names it; text insert lays them out again and rewrites the\n"
       "table, so a longer text just works.\n",
       {table_option, {"output", 'o', "SCRIPT", "write the script to the new file SCRIPT"}, pointers_option,
        force_option, cli::dry_run_option, companion::map_option, companion::copier_option, json_option},
       run_text_dump},
      {"text insert", "SCRIPT IMAGE ADDRESS", 3, "write an edited script back into the block at ADDRESS",
       "Encodes SCRIPT (as text dump writes it) through the table given with\n"
       "--table: the fewest bytes among the table's ways of writing each text\n"
       "(multi-byte and dictionary entries), or the longest entry at each place\n"
       "with --greedy.  Text the table cannot write is refused with its line,\n"
       "column and character.  The bytes then go in as insert puts a file in,\n"
       "with all its options and checks, and nothing is written on any refusal.\n"
       "The script must come from the block at ADDRESS (its \"# block:\" note);\n"
       "its pointer table, if any, is the one its notes name.\n",
       with_insert_options({table_option, pointers_option,
                            {"greedy", 0, nullptr, "encode with the longest entry at each place"}}),
       run_text_insert},
      {"text find", "IMAGE WORD", 2, "find WORD in IMAGE's decoded blocks and raw bytes by relative search",
       "Relative search: WORD's letters (A-Z, a-z, or plain hiragana or katakana in\n"
       "gojuon order; ? for a character of unknown code) are looked for by the\n"
       "differences between their codes, in the decoded bytes of every block that\n"
       "scan lists and in the raw image.  Each hit gives the code of the\n"
       "alphabet's first letter (A, a, or the kana a): hits are grouped by it, the\n"
       "likeliest first (found in more places, each block and the raw image being\n"
       "one, then more often).  With --table, WORD is encoded through the table\n"
       "file and its bytes are looked for instead.  A word that cannot be searched\n"
       "is refused; finding nothing is no error: the report says \"no place\".\n"
       "\n"
       "--write-table writes a starter table (XX=letter, one line a letter)\n"
       "for the likeliest code.  When codes tie (chance hits of a short word\n"
       "each give another), nothing is written and the report names them: --base\n"
       "chooses one.  An existing file is kept unless -f is given.\n",
       {{"table", 0, "FILE", "search for WORD encoded through this table file"},
        {"write-table", 0, "FILE",
         "write a starter table for the likeliest code to FILE\n"
         "                        (- for standard output)"},
        {"base", 0, "CODE", "with --write-table: the first letter's code to write it for ($80)"},
        force_option, cli::dry_run_option, companion::map_option, companion::copier_option,
        json_option},
       run_text_find},
      {"extract", "IMAGE DIR", 2, "write the blocks of IMAGE as files to edit, with a manifest, into DIR",
       "Makes DIR a project: every block that scan lists (every block the strict\n"
       "walk passes with --all) as a file a person edits - the decoded bytes\n"
       "(.bin), tiles as the PNG picture that tiles draws (.png) when the bytes\n"
       "look like tiles, a script (.txt) through the table given with --table when\n"
       "the table reads them as text - and DIR/project.toml, the manifest: the\n"
       "clean image's name, CRC32 and SHA-1, each block's address, file, kind,\n"
       "packed size and hash, the pointers to it (snes24 ones confirmed, other\n"
       "likely ones commented out for you to confirm) and the runs of $00/$FF\n"
       "build may move a grown block into.  A DIR that holds files is refused\n"
       "unless -f is given; then the blocks of its manifest are extracted again\n"
       "and the notes you added to it are kept.  Nothing is ever deleted.\n",
       {{"all", 0, nullptr, "every block the strict walk passes, as scan --all lists them"}, table_option,
        {"pointers", 0, "AT[,COUNT][,KIND]", "the pointer table inside text blocks, where it reads (as text dump)"},
        force_option, cli::dry_run_option, companion::map_option, companion::copier_option},
       run_extract},
      {"build", "DIR", 1, "make the image again from the clean one and the project DIR's files",
       "Reads DIR/project.toml, the clean image it names (its hashes checked) and\n"
       "each block's file.  A file that still stands for the bytes extracted\n"
       "keeps the original packed bytes exactly, so an unedited project builds\n"
       "the clean image byte for byte.  A changed one is packed (--jobs at once,\n"
       "the same bytes whatever the number; DIR/.cache keeps packed blocks so a\n"
       "rebuild packs only what changed since), written in place when it fits,\n"
       "else moved best fit into the manifest's free space (within one bank, its\n"
       "own when a bank16 pointer reads it) with its confirmed pointers\n"
       "rewritten.  The checksum is fixed and the image written, by default to\n"
       "DIR/NAME (NAME the clean image's name).  The image and the patches are\n"
       "the build's products, replaced at each build; the clean image and the\n"
       "project's own files never are.\n",
       {{"output", 'o', "OUT", "write the image to OUT (default: DIR/ and the clean image's name)"},
        {"image", 0, "IMAGE", "the clean image, when it is not where the manifest says"},
        {"bps", 0, "PATCH", "also write a BPS patch from the clean image to the new one"},
        {"ips", 0, "PATCH", "also write an IPS patch (images up to 16 MiB)"},
        {"jobs", 'j', "N", "pack N blocks at once (default 1)"},
        {"symbols", 0, "FILE", "also write a debugger label for each block to FILE"},
        symbols_format_option,
        cli::dry_run_option},
       run_build},
      {"tiles", "IMAGE ADDRESS OUTPUT", 3, "draw the block at ADDRESS as tiles in the new PNG picture OUTPUT",
       "Draws the block's bytes as 8x8 SNES tiles, --width tiles a row, the last\n"
       "row filled with index 0, into an indexed PNG that any paint program opens.\n"
       "A tEXt \"Comment\" record keeps the format, the byte count, the width and\n"
       "the padding, so that pack-tiles gives back exactly the block's bytes; a\n"
       "block that is not a whole number of tiles is drawn with zeros after its\n"
       "last byte and said so.  An existing OUTPUT is kept unless -f is given.\n"
       "\n"
       "--palette takes a palette file (BGR555 as games store it, a .pal of RGB\n"
       "triples, JASC-PAL, RIFF, or an indexed PNG) or, when no such file exists,\n"
       "an ADDRESS in IMAGE holding BGR555 colours; without it, a grey ramp.  The\n"
       "record keeps the colours too, so a paint program may reorder the palette.\n"
       "--palette-row N takes the Nth row of a larger palette (a 512-byte CGRAM\n"
       "dump): a row is as many colours as the format has indices (2 for 1bpp,\n"
       "4 for 2bpp, 16 for 4bpp, 256 for 8bpp), so row N starts at colour\n"
       "N x 16 in 4bpp; at an ADDRESS, N x 32 bytes after it.\n"
       "\n"
       "--layout draws objects larger than a tile the way the SNES builds its\n"
       "16x16 sprites from VRAM rows of 16 tiles: 16x16 puts tiles N, N+1 over\n"
       "N+16, N+17, the next object starting at N+2; 8x16 puts tile N over N+16,\n"
       "the next starting at N+1; after a VRAM row's objects come the next\n"
       "unused row's (N+32).  With --width 16 these draw the same tiles as 8x8.\n"
       "8x16-linear and 16x16-linear are for blocks that keep an object's tiles\n"
       "one after the other, as fonts and sprites often are in ROM: tile N over\n"
       "N+1, or N, N+1 over N+2, N+3.  The record keeps the layout for pack-tiles.\n",
       {{"bpp", 0, "BPP", "1, 2, 4 (the default), 8 or m7 (mode 7: a byte a pixel)", 1, false, bpp_choices},
        {"width", 0, "TILES",
         "tiles a row, 1 to 512 (default 16: 128 pixels;\n"
         "                        a count: " CLI_COUNT_RULE ")"},
        {"palette", 0, "FILE|ADDRESS", "the picture's colours (default: a grey ramp)"},
        {"palette-row", 0, "N", "the Nth row of the --palette (0 to 255; default 0)"},
        {"layout", 0, "LAYOUT",
         "8x8 (the default), 8x16, 16x16, 8x16-linear or\n"
         "                        16x16-linear: see above", 1, false, layout_choices},
        force_option, cli::dry_run_option, companion::map_option, companion::copier_option,
        json_option},
       run_tiles},
      {"pack-tiles", "INPUT OUTPUT", 2, "turn the PNG picture INPUT back into tile bytes in the new file OUTPUT",
       "Reads a picture that tiles wrote, edited in a paint program, and writes\n"
       "its tiles' bytes, the inverse of tiles: its tile record gives the format\n"
       "and the byte count, so an unchanged picture gives back the block's bytes\n"
       "exactly.  The palette the picture was drawn with is --palette, else the\n"
       "one its record keeps: an indexed picture whose palette is that one in\n"
       "order gives its indices as they are; one whose palette a paint program\n"
       "reordered is read by colour (a colour the palette holds twice stands\n"
       "for the same index when it can, else the first, with a warning); other\n"
       "pictures are read when each colour is exactly one palette colour (the\n"
       "grey ramp when there is no palette).  Indices above the format's\n"
       "largest, colours outside the palette and pixels painted past the block's\n"
       "bytes are refused with the pixel's position.  A picture enlarged a\n"
       "whole number of times is refused with the size to scale it back to;\n"
       "--scale N reads it.  `insert OUTPUT IMAGE ADDRESS` then packs the bytes\n"
       "back into the image.\n",
       {{"bpp", 0, "BPP",
         "1, 2, 4, 8 or m7; needed for a picture without a tile record", 1, false, bpp_choices},
        {"palette", 0, "FILE",
         "the colours the picture was drawn with, from this palette file\n"
         "                        (BGR555, .pal, JASC-PAL, RIFF, or the indexed PNG tiles wrote)"},
        {"palette-row", 0, "N", "the Nth row of the --palette, as for tiles"},
        {"layout", 0, "LAYOUT",
         "as for tiles; needed only for a picture without a record", 1, false, layout_choices},
        {"scale", 0, "N", "the picture is enlarged N times (every N x N square one colour)"},
        {"whole-tiles", 0, nullptr,
         "every tile of the picture, ignoring the record's byte count\n"
         "                        (to grow a block: add rows of tiles at the bottom)"},
        force_option, cli::dry_run_option, json_option},
       run_pack_tiles},
  };
  return table;
}

// Appended by command_help to each command with an ADDRESS operand and used as the manual's
// "Addresses" section. It starts with a newline so that a blank line separates it from the details
// before it.
const char address_help[] =
    "\nADDRESS is a file offset in hexadecimal, with or without 0x (0x2DBA3,\n"
    "2dba3), or a SNES address as a debugger shows it ($C2:DBA3, C2:DBA3,\n"
    "$C2DBA3, $C2/DBA3), read with the image's memory map past any 512-byte\n"
    "copier header.  In a shell, write a $ address in single quotes ('$C2:DBA3')\n"
    "or without the $ (C2:DBA3): unquoted, the shell expands $C2 or $0.\n";

// Appended by command_help for commands with an OUTPUT operand. Commands that name their output
// with -o, such as patch apply, describe the use of "-" in their own details.
const char output_help[] =
    "\nOUTPUT - writes to standard output (not a terminal), the report then going\n"
    "to standard error; ./- names a file called -.\n";

// Ends with a newline, so the help can follow it directly, and run_command can put "options:" or a
// closing hint on the next line.
std::string usage_line(const command& c) {
  // The std::string at the start is needed: two C strings cannot be added, and the sum is
  // evaluated from the left, so each later + has a string on its left side.
  return std::string("usage: ") + program + " " + c.name + " [options] " + c.arguments + "\n";
}

// Puts the parts in a fixed order: usage, summary, details, shared notes, options. For unpack,
// whose operands are "IMAGE ADDRESS OUTPUT", both notes are added; for pack, "INPUT OUTPUT", only
// the second; for scan, "IMAGE", neither.
std::string command_help(const command& c) {
  std::string text = usage_line(c) + "\n" + c.summary + ".\n" + c.details;
  // A plain substring search in the operands, not in the options: a command that takes an address
  // only through an option, as scan does with --range, gets no address note. Renaming an operand
  // in the table therefore also changes its help.
  if (std::string(c.arguments).find("ADDRESS") != std::string::npos) text += address_help;
  if (std::string(c.arguments).find("OUTPUT") != std::string::npos) text += output_help;
  return text + "\noptions:\n" + cli::describe_options(c.options);
}

// Shared by program_help and the generated documentation. It ends with a newline, which the
// "\ncommands:" after it turns into a blank line.
const char program_description[] =
    "Packs data into the smallest block of varkestrolium_d's format and\n"
    "works with the blocks of SNES images.\n";

// Lists two-word commands under their full names, one line each, so the reader sees every command
// here without asking for a group's help.
std::string program_help() {
  std::string text = std::string("usage: ") + program + " COMMAND [options] arguments...\n\n" +
                     program_description + "\ncommands:\n";
  for (const command& c : commands()) {
    std::string left = std::string("  ") + c.name;
    // resize pads with spaces to a fixed column: "  pack" is 6 characters and gets 10 spaces, "
    // text insert" is 13 and gets 3. It also cuts what is longer, so a name of 14 characters would
    // touch its summary and one of 15 would lose its last letter. group_help uses the same width.
    left.resize(16, ' ');
    text += left + c.summary + "\n";
  }
  return text + "\nADDRESS is hexadecimal (0x2DBA3, 2dba3) or a SNES address ($C2:DBA3); sizes and\n"
                "counts (SIZE, --min-size, --width) are " CLI_COUNT_RULE ";\n"
                "byte values (--pad, --fill, --bank) are hexadecimal.  --dry-run makes a command\n"
                "that writes check everything and say what it would write.\n\n" +
         program + " COMMAND --help explains one.  Options: --help, --version.\n";
}

// Gives the names as one line for error messages: "pack, insert, info, ..." in table order.
std::string command_names() {
  std::string names;
  // The separator goes before each name but the first, which is recognised by `names` still being
  // empty, so no comma is left at the end.
  for (const command& c : commands()) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

// The manual page and completions, from the table above.
cli::program_doc documentation() {
  // Lists --help and --version by hand, because at program level dispatch compares them as plain
  // words and no option table holds them. The exit status text must stay in step with fail and
  // run_command, which return just 0 and 1.
  cli::program_doc doc{program, VARK_VERSION,
                       "pack data into blocks of varkestrolium_d's format and work with SNES images",
                       program_description, {}, {cli::help_option, {"version", 0, nullptr, "the version"}},
                       {{"Addresses", address_help},
                        {"Exit status", "0 when the command was done and every file it wrote was verified; "
                                        "1 on any error, with the reason on standard error."}}};
  for (const command& c : commands()) {
    // The options are copied into the document, so the --help added next goes to the copy and the
    // table, which is const, stays as parse_options expects it.
    doc.commands.push_back({c.name, c.arguments, c.summary, c.details, c.options});
    doc.commands.back().options.push_back(cli::help_option);
  }
  return doc;
}

// Prints the manual page or a completion script (an option for the build).
int generate(const std::string& format_name) {
  // Left without a value on purpose of the call that follows: parse_help_format fills it when it
  // returns true, and it is not read otherwise.
  cli::help_format format;
  if (!cli::parse_help_format(format_name, format)) return fail("--generate takes man, bash, zsh or fish");
  // Goes through print like any report, so the check at the end of run also catches a manual page
  // that could not be written in full and makes the build step fail.
  print(cli::render_help(documentation(), format));
  return 0;
}

// Runs one command on the arguments after its name. The checks go from the general to the
// particular: options that parse, then a request for help, then the operand count, and only then
// the command itself, so that a faulty command line ends before the command's function is called.
int run_command(const command& c, const std::vector<cli::argument>& args) {
  cli::parsed_options parsed;
  outcome step = cli::parse_options(args, c.options, parsed);
  if (!step) {
    // A non-const copy, because its last newline is taken off. pop_back needs a non-empty string,
    // so every entry in the table must have at least one option, as each has now.
    std::string options = cli::describe_options(c.options);
    options.pop_back();  // fail ends the line
    // Shows the options in short form after the reason, without the details that --help prints, so
    // the reason is not pushed far up the screen.
    return fail(step.message() + " for " + c.name + "\n" + usage_line(c) + "options:\n" + options);
  }
  // Stands before the operand count so that `insert --help` explains the command and returns 0
  // even though its three operands are absent.
  if (parsed.help) {
    print(command_help(c));
    return 0;
  }
  // Compares for equality, so too many operands are refused as well as too few. `pack a.bin` has 1
  // where pack's entry says 2: the message names INPUT OUTPUT, the number given and the usage
  // line.
  if (parsed.positionals.size() != c.positional_count)
    return fail(std::string(c.name) + " takes " + c.arguments + ", " +
                plural(parsed.positionals.size(), "argument") + " given\n" + usage_line(c) +
                "(" + program + " " + c.name + " --help explains it)");
  // Has to come before c.run, which does the writing. It is set at each call, not just when
  // --dry-run is given, so the state is definite for commands without that option too.
  cli::rehearse_writes(parsed.has("dry-run"));
  // Hands the file-writing code the function through which it reports notes; this too must be in
  // place before the command writes its first file.
  cli::set_write_notes(note);
  // The earlier success value is no longer needed, so `step` is used again for the command's own
  // result.
  step = c.run(parsed);
  return step ? 0 : fail(step.message());
}

// The list of the commands that start with the word `first` and another
// ("text dump"), or "" when there are none.
std::string group_help(const std::string& first) {
  // Filled only with matching commands, and thus also the test for whether `first` is a group at
  // all: no separate list of groups is kept, and a new "text ..." entry in the table joins its
  // group by its name.
  std::string list;
  for (const command& c : commands()) {
    const std::string name = c.name;
    // rfind with position 0 can match only at the start, which makes it a prefix test. The space
    // added to `first` demands a whole word: "text" finds "text dump", "tex" finds nothing, and
    // "pack" does not find "pack-tiles".
    if (name.rfind(first + " ", 0) != 0) continue;
    std::string left = "  " + name;
    left.resize(16, ' ');
    list += left + c.summary + "\n";
  }
  // The empty string tells dispatch that `first` is simply unknown; without this return every
  // mistyped word would be answered with a heading and an empty list.
  if (list.empty()) return "";
  return std::string("usage: ") + program + " " + first + " COMMAND [options] arguments...\n\ncommands:\n" + list +
         "\n" + program + " " + first + " COMMAND --help explains one.\n";
}

// Decides what the first argument means, in this order: program-level words, then full command
// names, then groups, then an error. args holds the arguments after the program's name, so args[0]
// is the command. The return value is the exit status.
int dispatch(const std::vector<cli::argument>& args) {
  // Must come first, since the next statement reads args[0].
  if (args.empty())
    return fail(std::string("no command given; the commands are ") + command_names() + "\n" +
                "(" + program + " --help lists them)");
  const std::string& first = args[0].text;
  // These are taken only as the first argument. `scan --help` does not stop here, but reaches
  // run_command and explains scan alone.
  if (first == "-h" || first == "--help" || first == "help") {
    print(program_help());
    return 0;
  }
  // Takes exactly one format name after it. With none or with two, the test fails and the word
  // falls through to the unknown-command message at the end.
  if (first == "--generate" && args.size() == 2) return generate(args[1].text);
  if (first == "--version") {
    print(std::string(program) + " " + VARK_VERSION + "\n");
    return 0;
  }
  for (const command& c : commands()) {
    // Drops the command's name and passes on the rest: `scan game.sfc --all` gives run_command the
    // two arguments game.sfc and --all. For a two-word name two arguments are dropped. The
    // temporary vector lives until run_command returns, so the parsed options may refer into it.
    if (first == c.name) return run_command(c, {args.begin() + 1, args.end()});
    // A command of two words ("text dump") is named by the first two arguments.
    if (args.size() >= 2 && first + " " + args[1].text == c.name)
      return run_command(c, {args.begin() + 2, args.end()});
  }
  // Reached only when no entry matched, so `first` is either the first word of a group used
  // without a valid second word, or not known.
  const std::string group = group_help(first);
  if (!group.empty()) {
    // Asking for a group's help is a success: the list goes to standard output with status 0. In
    // the cases below the same list goes to standard error with status 1.
    if (args.size() == 2 && (args[1].text == "--help" || args[1].text == "-h")) {
      print(group);
      return 0;
    }
    // The size is tested before args[1] is read: `text` alone says that it needs a command, `text
    // foo` quotes both words as unknown. The last newline of the list is removed because fail adds
    // one; group is not empty here, so size() - 1 cannot wrap around.
    return fail((args.size() < 2 ? first + " needs a command" : "unknown command " + vark::quoted(first + " " + args[1].text)) +
                "\n" + group.substr(0, group.size() - 1));
  }
  // The word is quoted so that blanks or an empty argument stay visible in the message, and all
  // valid names follow it to help with a typing mistake.
  return fail("unknown command " + vark::quoted(first) + "; the commands are " + command_names() + "\n(" +
              program + " --help lists them)");
}

// The outermost layer: an exception from parsing, from a command or from building the table ends
// as a message and status 1 and does not leave the program through terminate.
int run(const std::vector<cli::argument>& args) {
  try {
    const int status = dispatch(args);
    // Output is buffered, so a write error, such as a full disk behind a redirection, may show
    // only when the console is finished. Without this check a cut-off report would still give
    // status 0. After a failed command the test stops at `status`, so its first error stays the
    // one reported.
    if (status == 0 && cli::console_finish() == cli::console_state::failed)
      return fail(outcome::system_failure("cannot write to standard output", cli::console_errno())
                      .message());
    return status;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must stand before the general one,
    // which would otherwise catch it and call it an internal error.
    return fail("out of memory; nothing written");
  } catch (const std::exception& error) {
    return fail(std::string("internal error: ") + error.what() + "; nothing written");
  }
}

}  // namespace

// Stands outside the unnamed namespace because an entry point must be at global scope, and in this
// file because run has internal linkage and cannot be named from another.
CLI_MAIN(run)
