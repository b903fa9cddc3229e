// Fuzz target: an edit of an image as insert, the page, the C API and
// Python ask for it.
//
// Input: a byte of choices (memory map or none, copier header, -f, --pad,
// --to, --repoint at the 3 bytes before the old block, --expect of the
// input itself), the old block's offset and --to's (16 bits each, into the
// image), the input's size (16 bits), then the image; the input is the
// image's last bytes.  Every plan stands or is refused in words; one that
// stands keeps the image's size, writes a block that decodes to the input
// where its report says, and reports in words and JSON.
#include <optional>

#include "decoder/decode_loop.h"
#include "edit/edit.h"
#include "fuzz/require.h"

namespace edit = vark::edit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint8_t choices = data[0];
  const std::uint32_t offset = data[1] | data[2] << 8, to = data[3] | data[4] << 8;
  const std::size_t input_size = data[5] | data[6] << 8;
  const edit::bytes image(data + 7, data + size);
  if (image.empty()) return 0;

  edit::image_places places;
  places.copier_size = choices & 0x08 && image.size() > 512 ? 512 : 0;
  if (choices & 0x04) places.map = static_cast<vark::snes::mapping>(choices & 3);
  places.file_size = image.size();
  edit::operation op;
  op.offset = offset % image.size();
  op.input.assign(image.end() - static_cast<std::ptrdiff_t>(std::min(input_size % 4096, image.size())),
                  image.end());
  if (choices & 0x10) op.pad = choices;
  if (choices & 0x20) op.to = to % image.size();
  if (choices & 0x40 && op.offset >= 3) op.repoint.push_back({"pointer", op.offset - 3, std::nullopt});
  if (choices & 0x80) op.expect = op.input;
  edit::plan_options options;
  options.force = choices & 0x01;
  options.bps = true;

  const edit::plan_result result = edit::plan_edit(image, places, {op}, options);
  if (!result.ok()) {
    REQUIRE(result.image.empty());
    REQUIRE(result.refusal.find('\n') == std::string::npos);
    return 0;
  }
  REQUIRE(result.image.size() == image.size());
  const edit::operation_report& done = result.operations.at(0);
  const vark::located_block found =
      vark::locate_block(result.image.data(), result.image.size(), done.written);
  REQUIRE(found.valid());
  edit::bytes decoded;
  vark::decode_located(result.image.data() + done.written, found, decoded);
  REQUIRE(decoded == op.input);
  REQUIRE(!edit::report_text(result, places, options).empty());
  REQUIRE(!edit::report_json(result, places).text().empty());
  return 0;
}
