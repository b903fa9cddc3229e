// The Python module: the library's C API for Python scripts.  Inputs are
// any bytes-like object (bytes, bytearray, memoryview, mmap, array); the
// library's failures raise varkestrolium.Error with its message.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "varkestrolium.h"

namespace py = pybind11;

namespace {

// A failure of the library, raised as varkestrolium.Error.
struct library_error {
  vark_status status;
  std::string message;
};

[[noreturn]] void fail(vark_status status, const std::string& what) {
  throw library_error{status, what + vark_status_message(status)};
}

void check(vark_status status, const std::string& what) {
  if (status != VARK_OK) fail(status, what);
}

// The bytes of a bytes-like object, held for as long as the view lives: a
// bytearray cannot be resized nor an mmap closed meanwhile.
class byte_view {
 public:
  explicit byte_view(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~byte_view() { PyBuffer_Release(&view_); }
  byte_view(const byte_view&) = delete;
  byte_view& operator=(const byte_view&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string snes_text(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", address >> 16 & 0xFF, address & 0xFFFF);
  return text;
}

// A new bytes object of `size` bytes whose content the caller fills.
py::bytes new_bytes(std::size_t size, std::uint8_t*& content) {
  PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!object) throw py::error_already_set();
  content = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object));
  return py::reinterpret_steal<py::bytes>(object);
}

// Hands trace pieces to a Python callable; the first exception it raises
// stops the calls and is raised again once the library returns.
struct trace_call {
  py::handle function;
  std::exception_ptr error;
};

void call_trace(void* context, const char* bytes, std::size_t size) {
  auto* call = static_cast<trace_call*>(context);
  if (call->error) return;
  try {
    call->function(py::bytes(bytes, size));
  } catch (...) {
    call->error = std::current_exception();
  }
}

py::bytes decompress(const py::handle& data, std::size_t offset, const py::object& trace) {
  byte_view in(data);
  const std::string what = "no block at " + hex(offset) + ": ";
  std::size_t decoded_size = 0;
  vark_status status = vark_decode(in.data(), in.size(), offset, nullptr, 0, &decoded_size, nullptr);
  if (status != VARK_OK && status != VARK_ERROR_OUTPUT_TOO_SMALL) fail(status, what);

  std::uint8_t* out;
  py::bytes result = new_bytes(decoded_size, out);
  if (trace.is_none()) {
    py::gil_scoped_release unlocked;
    status = vark_decode(in.data(), in.size(), offset, out, decoded_size, nullptr, nullptr);
  } else {
    trace_call call{trace, nullptr};
    status = vark_decode_traced(in.data(), in.size(), offset, out, decoded_size, nullptr, nullptr,
                                call_trace, &call);
    if (call.error) std::rethrow_exception(call.error);
  }
  check(status, what);
  return result;
}

py::bytes compress(const py::handle& data) {
  byte_view in(data);
  std::vector<std::uint8_t> block(vark_compress_bound(in.size()));
  std::size_t block_size = 0;
  vark_status status;
  {
    py::gil_scoped_release unlocked;
    status = vark_compress(in.data(), in.size(), block.data(), block.size(), &block_size);
  }
  check(status, "cannot compress " + std::to_string(in.size()) + " bytes: ");
  return py::bytes(reinterpret_cast<const char*>(block.data()), block_size);
}

vark_block_info block_info(const py::handle& data, std::size_t offset) {
  byte_view in(data);
  vark_block_info info;
  check(vark_walk(in.data(), in.size(), offset, &info), "no block at " + hex(offset) + ": ");
  return info;
}

// Collects what a scan finds; calls the Python progress callable with the
// interpreter's lock taken back, stopping the scan when it raises.
struct scan_call {
  std::vector<vark_found_block> found;
  py::handle progress;
  std::exception_ptr error;
};

int collect_found(void* context, const vark_found_block* block) {
  static_cast<scan_call*>(context)->found.push_back(*block);
  return 0;
}

int call_progress(void* context, double fraction) {
  auto* call = static_cast<scan_call*>(context);
  py::gil_scoped_acquire locked;
  if (call->error) return 1;
  try {
    call->progress(fraction);
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  } catch (...) {
    call->error = std::current_exception();
    return 1;
  }
  return 0;
}

std::vector<vark_found_block> scan(const py::handle& data, std::uint32_t min_size,
                                   std::uint32_t rules, std::uint64_t start,
                                   std::optional<std::uint64_t> stop, const py::object& progress) {
  byte_view in(data);
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.from = start;
  if (stop) options.to = *stop;
  options.min_size = min_size;
  options.rules = rules;
  scan_call call{{}, progress, nullptr};
  if (!progress.is_none()) {
    options.progress = call_progress;
    options.progress_context = &call;
  }
  vark_status status;
  {
    py::gil_scoped_release unlocked;
    status = vark_scan(in.data(), in.size(), &options, collect_found, &call);
  }
  if (call.error) std::rethrow_exception(call.error);
  check(status, "cannot scan: ");
  return call.found;
}

vark_mapping mapping_named(const std::string& name) {
  for (int value = VARK_LOROM; value <= VARK_EXHIROM; ++value) {
    const auto mapping = static_cast<vark_mapping>(value);
    const std::string known = vark_mapping_name(mapping);
    bool same = known.size() == name.size();
    for (std::size_t i = 0; same && i < name.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(known[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return mapping;
  }
  throw py::value_error("mapping takes 'lorom', 'hirom', 'exlorom' or 'exhirom', not '" + name +
                        "'");
}

// The layout that the keyword arguments of the address calls describe: the
// image, when given, supplies the size, the copier header and the mapping
// that are not given.
vark_layout layout_of(const py::object& image, const std::optional<std::string>& mapping,
                      std::optional<bool> copier_header, std::optional<std::uint64_t> file_size) {
  vark_layout layout{VARK_LOROM, 0, file_size.value_or(UINT64_MAX)};
  if (copier_header) layout.copier_size = *copier_header ? 512 : 0;
  if (mapping) layout.mapping = mapping_named(*mapping);
  if (image.is_none()) {
    if (!mapping) throw py::type_error("give the image, or mapping=");
    return layout;
  }
  byte_view rom(image);
  if (!file_size) layout.file_size = rom.size();
  if (!copier_header) layout.copier_size = vark_copier_size(rom.size());
  if (!mapping) {
    const std::size_t skip = layout.copier_size < rom.size() ? layout.copier_size : rom.size();
    check(vark_detect_mapping(rom.data() + skip, rom.size() - skip, &layout.mapping, nullptr),
          "cannot read SNES addresses: ");
  }
  return layout;
}

std::uint32_t snes_address_of(const py::object& address) {
  if (!py::isinstance<py::str>(address)) return address.cast<std::uint32_t>();
  const std::string text = address.cast<std::string>();
  vark_address_kind kind;
  std::uint32_t value;
  check(vark_parse_address(text.data(), text.size(), &kind, &value), "'" + text + "' is ");
  if (kind != VARK_SNES_ADDRESS)
    throw py::value_error("'" + text + "' is a file offset; a SNES address reads like $C2:DBA3");
  return value;
}

std::uint64_t snes_to_file(const py::object& address, const py::object& image,
                           const std::optional<std::string>& mapping,
                           std::optional<bool> copier_header,
                           std::optional<std::uint64_t> file_size) {
  const std::uint32_t snes = snes_address_of(address);
  const vark_layout layout = layout_of(image, mapping, copier_header, file_size);
  std::uint64_t offset = 0;
  check(vark_snes_to_file(snes, &layout, &offset),
        snes_text(snes) + " (" + vark_mapping_name(layout.mapping) + ") is ");
  return offset;
}

std::uint32_t file_to_snes(std::uint64_t offset, const py::object& image,
                           const std::optional<std::string>& mapping,
                           std::optional<bool> copier_header,
                           std::optional<std::uint64_t> file_size) {
  const vark_layout layout = layout_of(image, mapping, copier_header, file_size);
  std::uint32_t address = 0;
  check(vark_file_to_snes(offset, &layout, &address),
        hex(offset) + " (" + vark_mapping_name(layout.mapping) + ") is ");
  return address;
}

std::optional<std::string> detect_mapping(const py::handle& image,
                                          std::optional<bool> copier_header) {
  byte_view rom(image);
  std::size_t skip = copier_header ? (*copier_header ? 512 : 0) : vark_copier_size(rom.size());
  if (skip > rom.size()) skip = rom.size();
  vark_mapping mapping;
  const vark_status status = vark_detect_mapping(rom.data() + skip, rom.size() - skip, &mapping, nullptr);
  if (status == VARK_ERROR_NO_MAPPING) return std::nullopt;
  check(status, "cannot detect the mapping: ");
  return std::string(vark_mapping_name(mapping));
}

py::tuple parse_address(const std::string& text) {
  vark_address_kind kind;
  std::uint32_t value;
  check(vark_parse_address(text.data(), text.size(), &kind, &value), "'" + text + "' is ");
  return py::make_tuple(kind == VARK_SNES_ADDRESS ? "snes" : "file_offset", value);
}

std::string info_repr(const vark_block_info& info) {
  return "BlockInfo(token_count=" + std::to_string(info.token_count) +
         ", packed_size=" + std::to_string(info.packed_size) +
         ", decoded_size=" + std::to_string(info.decoded_size) +
         ", compressor_could_write=" + (info.compressor_could_write ? "True" : "False") + ")";
}

std::string found_repr(const vark_found_block& block) {
  return "FoundBlock(offset=" + hex(block.offset) +
         ", packed_size=" + std::to_string(block.packed_size) +
         ", decoded_size=" + std::to_string(block.decoded_size) + ", content='" +
         vark_content_name(block.content) + "')";
}

void bind_types(py::module_& m) {
  py::class_<vark_block_info>(m, "BlockInfo", "What vark_walk learns of a block without decoding it.")
      .def_readonly("token_count", &vark_block_info::token_count)
      .def_readonly("packed_size", &vark_block_info::packed_size, "header and stream")
      .def_readonly("stream_size", &vark_block_info::stream_size)
      .def_readonly("decoded_size", &vark_block_info::decoded_size)
      .def_property_readonly(
          "reach_before_start",
          [](const vark_block_info& info) -> std::optional<std::uint32_t> {
            if (info.reach_before_start == VARK_NO_TOKEN) return std::nullopt;
            return info.reach_before_start;
          },
          "index of the first reference reaching before the first byte, or None")
      .def_property_readonly("spare_flags_clear",
                             [](const vark_block_info& info) { return info.spare_flags_clear != 0; })
      .def_property_readonly(
          "compressor_could_write",
          [](const vark_block_info& info) { return info.compressor_could_write != 0; })
      .def("__repr__", info_repr);

  py::class_<vark_found_block>(m, "FoundBlock", "A block that scan() found.")
      .def_readonly("offset", &vark_found_block::offset)
      .def_readonly("token_count", &vark_found_block::token_count)
      .def_readonly("packed_size", &vark_found_block::packed_size, "header and stream")
      .def_readonly("decoded_size", &vark_found_block::decoded_size)
      .def_readonly("evidence", &vark_found_block::evidence, "EVIDENCE_ bits the block shows")
      .def_property_readonly("end",
                             [](const vark_found_block& b) { return b.offset + b.packed_size; })
      .def_property_readonly(
          "content", [](const vark_found_block& b) { return vark_content_name(b.content); },
          "'zeros', 'fill', 'text', 'tiles', 'tilemap', or '' when not obvious")
      .def("__repr__", found_repr);
}

void bind_constants(py::module_& m) {
  m.attr("__version__") = vark_version_string();
  m.attr("MAX_DECODED_SIZE") = VARK_MAX_DECODED_SIZE;
  m.attr("MAX_BLOCK_SIZE") = VARK_MAX_BLOCK_SIZE;
  m.attr("DEFAULT_MIN_SIZE") = VARK_DEFAULT_MIN_SIZE;
  m.attr("DEFAULT_SCAN_RULES") = VARK_DEFAULT_SCAN_RULES;
  m.attr("EVIDENCE_SPARE_FLAGS_CLEAR") = VARK_EVIDENCE_SPARE_FLAGS_CLEAR;
  m.attr("EVIDENCE_NO_WASTED_TOKENS") = VARK_EVIDENCE_NO_WASTED_TOKENS;
  m.attr("EVIDENCE_ENOUGH_TOKENS") = VARK_EVIDENCE_ENOUGH_TOKENS;
  m.attr("EVIDENCE_NOT_INSIDE") = VARK_EVIDENCE_NOT_INSIDE;
  m.attr("EVIDENCE_COMPRESSES") = VARK_EVIDENCE_COMPRESSES;
}

// varkestrolium.Error(ValueError), with the library's status as `status`
// (a number) and `name` ("VARK_ERROR_CUT_SHORT").
void bind_error(py::module_& m) {
  // Lives as long as the interpreter: released never, like the module.
  static PyObject* error_type = PyErr_NewExceptionWithDoc(
      "varkestrolium.Error",
      "A failure of the library; `status` and `name` say which (see varkestrolium.h).",
      PyExc_ValueError, nullptr);
  if (!error_type) throw py::error_already_set();
  m.attr("Error") = py::handle(error_type);
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const library_error& error) {
      if (error.status == VARK_ERROR_OUT_OF_MEMORY) {
        PyErr_NoMemory();
        return;
      }
      py::object instance = py::handle(error_type)(error.message);
      instance.attr("status") = static_cast<int>(error.status);
      instance.attr("name") = vark_status_name(error.status);
      PyErr_SetObject(error_type, instance.ptr());
    }
  });
}

}  // namespace

PYBIND11_MODULE(varkestrolium, m) {
  m.doc() =
      "Decode, trace, compress and find varkestrolium blocks, and convert SNES addresses.\n"
      "Every call takes any bytes-like object (bytes, bytearray, memoryview, mmap).";
  bind_error(m);
  bind_types(m);
  bind_constants(m);

  m.def("decompress", decompress, py::arg("data"), py::arg("offset") = 0,
        py::arg("trace") = py::none(),
        "The bytes the block at data[offset] decodes to.  trace, when given, is called\n"
        "with pieces (bytes) of the decoding trace that varkestrolium_d prints after\n"
        "'Starting decompression...'.");
  m.def("compress", compress, py::arg("data"),
        "The smallest block that decodes to data (at most 65,535 bytes).");
  m.def("block_info", block_info, py::arg("data"), py::arg("offset") = 0,
        "Sizes and facts of the block at data[offset], without decoding it.");
  m.def("scan", scan, py::arg("data"), py::arg("min_size") = VARK_DEFAULT_MIN_SIZE,
        py::arg("rules") = VARK_DEFAULT_SCAN_RULES, py::arg("start") = 0,
        py::arg("stop") = py::none(), py::arg("progress") = py::none(),
        "Every block of data a compressor could have written, in offset order: offsets\n"
        "start <= offset < stop tried, blocks decoding to min_size bytes or more with the\n"
        "EVIDENCE_ bits of rules kept.  progress(fraction) is called now and then;\n"
        "an exception it raises stops the scan.");
  m.def("snes_to_file", snes_to_file, py::arg("address"), py::arg("image") = py::none(),
        py::kw_only(), py::arg("mapping") = py::none(), py::arg("copier_header") = py::none(),
        py::arg("file_size") = py::none(),
        "The file offset of a SNES address (a number, or text like '$C2:DBA3').  The\n"
        "image supplies the file size, the copier header (size 512 more than a multiple\n"
        "of 1,024) and the mapping (from its internal header) unless they are given;\n"
        "mapping is 'lorom', 'hirom', 'exlorom' or 'exhirom'.");
  m.def("file_to_snes", file_to_snes, py::arg("offset"), py::arg("image") = py::none(),
        py::kw_only(), py::arg("mapping") = py::none(), py::arg("copier_header") = py::none(),
        py::arg("file_size") = py::none(),
        "The SNES address (a number) that shows the byte at a file offset; arguments as\n"
        "for snes_to_file.");
  m.def("detect_mapping", detect_mapping, py::arg("image"), py::arg("copier_header") = py::none(),
        "'LoROM', 'HiROM', 'ExLoROM' or 'ExHiROM' from the image's internal header, or None.");
  m.def("parse_address", parse_address, py::arg("text"),
        "('file_offset' or 'snes', value) for an address written as varkestrolium_c reads it.");
}
