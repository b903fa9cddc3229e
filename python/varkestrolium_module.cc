// The Python module's compiled part, varkestrolium._varkestrolium: the
// library's C API for Python scripts (the package varkestrolium re-exports
// it).  Inputs are any bytes-like object (bytes, bytearray, memoryview,
// mmap, array).  Every failure raises varkestrolium.Error (a ValueError)
// with the library's message, or a TypeError naming the argument and its
// type: the functions take their arguments as Python objects and convert
// them here, so that no message holds the repr of an image.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "snes/mapping.h"
#include "varkestrolium.h"

namespace py = pybind11;

namespace {

// The package the module's names are imported from.
constexpr const char* package_name = "varkestrolium";

// A failure of the library, raised as varkestrolium.Error.
struct library_error {
  // Reaches Python as the status and name attributes of the raised Error. An out-of-memory status
  // is the exception: it becomes a MemoryError and the message is dropped.
  vark_status status;
  std::string message;
};

// The library's message is appended directly, so `what` must bring its own joint: "no block at
// 0x10: " or "'text' is ", with the space at the end.
[[noreturn]] void fail(vark_status status, const std::string& what) {
  throw library_error{status, what + vark_status_message(status)};
}

// Fits only calls where VARK_OK is the one good answer. Callers that expect another status, such
// as a buffer too small or no mapping found, must test for it before they come here.
void check(vark_status status, const std::string& what) {
  if (status != VARK_OK) fail(status, what);
}

// Refuses the value of an argument: varkestrolium.Error with
// VARK_ERROR_BAD_ARGUMENT and `message` alone.
[[noreturn]] void refuse(const std::string& message) {
  throw library_error{VARK_ERROR_BAD_ARGUMENT, message};
}

// Refuses the type of argument `name`: a TypeError that names the type
// `value` has and the one `wanted`, never the value itself.
[[noreturn]] void wrong_type(const char* name, const char* wanted, const py::handle& value) {
  throw py::type_error(std::string(name) + " must be " + wanted + ", not " +
                       Py_TYPE(value.ptr())->tp_name);
}

// The buffer has room for the longest result: "0x", 16 digits and the ending zero make 19
// characters.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The bank is the high byte and the rest the low 16 bits: 0xC2DBA3 gives "$C2:DBA3".
std::string snes_text(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", address >> 16 & 0xFF, address & 0xFFFF);
  return text;
}

// ---- Arguments ------------------------------------------------------------

// The bytes of the bytes-like argument `name`, held for as long as the view
// lives: a bytearray cannot be resized nor an mmap closed meanwhile.
class byte_view {
 public:
  // Asks for plain contiguous bytes. Every failure throws out of the constructor, so the
  // destructor never runs for a view that was not obtained.
  byte_view(const py::handle& object, const char* name) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) == 0) return;
    // A memoryview with a step, such as view[::2], has the buffer protocol but no contiguous
    // bytes. It gets its own message, since telling its owner to pass a memoryview would be no
    // help.
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " must be a contiguous bytes-like object; this " +
                           Py_TYPE(object.ptr())->tp_name + " is not contiguous");
    }
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      wrong_type(name, "a bytes-like object (bytes, bytearray, memoryview, mmap)", object);
    }
    throw py::error_already_set();
  }
  // Releasing a buffer needs the interpreter's lock, so a view must not end inside a block that
  // has given the lock up. The functions below open such blocks within the life of their views.
  ~byte_view() { PyBuffer_Release(&view_); }
  // A copy would release the same buffer a second time.
  byte_view(const byte_view&) = delete;
  byte_view& operator=(const byte_view&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// The bytes of the bytes-like argument `name` as they are when the call
// begins, bytes [from, from + most) of them (fewer at the end): a bytes
// object, which cannot change, is read in place; anything else (bytearray,
// mmap, array, a memoryview of them) is copied, so that a callback, or
// another thread running while the interpreter's lock is released, cannot
// change what a call reads while it reads it.
class byte_snapshot {
 public:
  byte_snapshot(const py::handle& object, const char* name, std::size_t from = 0,
                std::size_t most = SIZE_MAX) {
    view_.emplace(object, name);
    // The start is clamped before the subtraction, which therefore can't wrap. With 10 bytes, from
    // = 8 and a large most, the snapshot holds 2 bytes; with from = 20 it is empty, and the
    // library is left to refuse that.
    from = std::min(from, view_->size());
    size_ = std::min(most, view_->size() - from);
    data_ = view_->data() + from;
    // Returning here keeps view_ held, and data_ points into it. On the other path data_ is moved
    // to the copy before the view is let go.
    if (cannot_change(object)) return;
    copy_.assign(data_, data_ + size_);
    data_ = copy_.data();
    view_.reset();  // the caller may resize its bytearray again
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  // Whether the bytes of `object` are those of a bytes object (exactly: a
  // subclass may give another object's buffer).
  static bool cannot_change(const py::handle& object) {
    // An exact bytes object can't change its content, so it needs no copy however large the image
    // is.
    if (PyBytes_CheckExact(object.ptr())) return true;
    if (!PyMemoryView_Check(object.ptr())) return false;
    // The object whose memory the memoryview shows, which is null for a view made over raw memory.
    // Only an exact bytes object behind it allows reading in place; a view of a bytearray is
    // copied, even a read-only view, because the bytearray can still be written to.
    PyObject* base = PyMemoryView_GET_BUFFER(object.ptr())->obj;
    return base && PyBytes_CheckExact(base);
  }

  std::optional<byte_view> view_;
  std::vector<std::uint8_t> copy_;
  // Points into view_ or into copy_. As byte_view can't be copied or moved, neither can this
  // class, so the pointer never parts from the store it belongs to.
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The int argument `name` (anything with __index__), from 0 to `most`.
std::uint64_t whole_number(const py::handle& value, const char* name, std::uint64_t most) {
  // Tested first so that a float or a str gets this module's message with the argument's name. A
  // bool passes, being an int in Python.
  if (!PyIndex_Check(value.ptr())) wrong_type(name, "an int", value);
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // -1 is returned for the number -1, for an error and for a number out of range alike;
  // PyErr_Occurred() and `overflow` tell the three apart.
  const long long small = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow < 0 || (overflow == 0 && small < 0)) refuse(std::string(name) + " must be 0 or more");
  std::uint64_t result = static_cast<std::uint64_t>(small);
  // Numbers from 2^63 up don't fit a signed long long but may still fit 64 bits without a sign.
  // For 2^63, small is -1 with overflow 1, and the second conversion gives the right value. From
  // 2^64 up that conversion raises OverflowError, which is replaced by the message any number
  // above `most` gets.
  if (overflow > 0) {
    result = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      refuse(std::string(name) + " must be " + hex(most) + " or less");
    }
  }
  if (result > most) refuse(std::string(name) + " must be " + hex(most) + " or less");
  return result;
}

// As whole_number, or nothing for None.
std::optional<std::uint64_t> optional_number(const py::handle& value, const char* name,
                                             std::uint64_t most) {
  if (value.is_none()) return std::nullopt;
  // whole_number would refuse the type as well, but its message would not say that None is
  // allowed.
  if (!PyIndex_Check(value.ptr())) wrong_type(name, "an int or None", value);
  return whole_number(value, name, most);
}

// The str argument `name`, as UTF-8.
std::string text_argument(const py::handle& value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) wrong_type(name, "a str", value);
  Py_ssize_t size = 0;
  // The characters belong to the str object, so they are copied into the result. The size is taken
  // along because the text may hold zero characters, at which a plain C string would end.
  const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!text) {
    PyErr_Clear();
    refuse(std::string(name) + " holds characters that are no text (lone surrogates)");
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// The argument `name` when it is a callable or None.
py::object callable_or_none(const py::object& value, const char* name) {
  if (!value.is_none() && !PyCallable_Check(value.ptr())) wrong_type(name, "callable or None", value);
  return value;
}

// The argument `name` when it is True, False or None (nothing).
std::optional<bool> optional_flag(const py::handle& value, const char* name) {
  if (value.is_none()) return std::nullopt;
  // Only real bools pass: 0 and 1 are refused, so a number put in the wrong place is not taken for
  // a flag.
  if (!PyBool_Check(value.ptr())) wrong_type(name, "True, False or None", value);
  return value.ptr() == Py_True;
}

// A parameter of a module function: its name, its default (a null object
// for a required one) and whether it is passed by keyword only.
struct parameter {
  // Kept as a bare pointer that outlives the registration, inside the bound function, so it has to
  // be a string literal or last as long.
  const char* name;
  // Null and None differ here: a null object marks a required parameter, while None is an ordinary
  // default that the body receives.
  py::object default_value;
  bool keyword_only;
};

parameter required(const char* name) { return {name, py::object(), false}; }
parameter optional(const char* name, py::object value) { return {name, std::move(value), false}; }
parameter keyword(const char* name, py::object value) { return {name, std::move(value), true}; }

using arguments = std::vector<py::object>;

std::string counted(std::size_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The arguments of a call to `function`, bound to its parameters as Python
// binds them; a TypeError in Python's own words for a call that does not fit.
arguments bind_arguments(const std::string& function, const std::vector<parameter>& parameters,
                         const py::args& args, const py::kwargs& kwargs) {
  // Returns one object for each parameter in the declared order, so the bodies can pick them by
  // number. Positional arguments fill the list from the front, which needs the keyword-only
  // parameters to stand last in the list.
  std::size_t positional = 0;
  for (const parameter& p : parameters) positional += p.keyword_only ? 0 : 1;
  if (args.size() > positional)
    throw py::type_error(function + "() takes at most " +
                         counted(positional, "positional argument") + " (" +
                         std::to_string(args.size()) + " given)");
  arguments bound(parameters.size());
  for (std::size_t i = 0; i < args.size(); ++i) bound[i] = args[i];
  std::size_t named = 0;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!kwargs.contains(parameters[i].name)) continue;
    // Already filled by position, so the call gave this parameter twice.
    if (bound[i])
      throw py::type_error(function + "() got multiple values for argument '" +
                           parameters[i].name + "'");
    bound[i] = kwargs[parameters[i].name];
    ++named;
  }
  // Fewer matches than keywords means at least one name is unknown. The names are looked at one by
  // one only then, to find which to report.
  if (named < kwargs.size()) {
    for (const auto& item : kwargs) {
      const std::string name = py::str(item.first);
      bool known = false;
      for (const parameter& p : parameters) known = known || name == p.name;
      if (!known)
        throw py::type_error(function + "() got an unexpected keyword argument '" + name + "'");
    }
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // An argument given as None is not null, so it stays as given and does not fall back to the
    // default.
    if (bound[i]) continue;
    if (!parameters[i].default_value)
      throw py::type_error(function + "() missing required argument '" + parameters[i].name + "'");
    bound[i] = parameters[i].default_value;
  }
  return bound;
}

// The first lines of a builtin's docstring that inspect.signature() and
// help() read its signature from: "name(a, b=0, *, c=None)\n--\n\n".
std::string text_signature(const char* name, const std::vector<parameter>& parameters) {
  std::string text = std::string(name) + "(";
  bool keywords_begun = false;
  for (const parameter& p : parameters) {
    // The separator depends on the last character written, and the star goes in once, before the
    // first keyword-only parameter: "file_to_snes(offset, image=None" goes on as ", *,
    // mapping=None".
    if (text.back() != '(') text += ", ";
    if (p.keyword_only && !keywords_begun) {
      text += "*, ";
      keywords_begun = true;
    }
    text += p.name;
    if (p.default_value) text += "=" + std::string(py::repr(p.default_value));
  }
  return text + ")\n--\n\n";
}

// As text_signature, for a method: "name(self, a, b=0)\n--\n\n".  Not
// "$self": pybind11's functions have a __self__ (their capsule), so inspect
// would leave it out and then drop `a` from a bound method.
std::string method_signature(const char* name, const std::vector<parameter>& parameters) {
  std::string text = text_signature(name, parameters);
  // The place just behind the opening parenthesis: for "decode(data)" it is index 7, which gives
  // "decode(self, data)". Without parameters the comma is left out.
  return text.insert(std::string(name).size() + 1, parameters.empty() ? "self" : "self, ");
}

// Defines the module function `name`, whose `body` receives the arguments
// bound to `parameters`.
template <typename Body>
void define(py::module_& m, const char* name, std::vector<parameter> parameters, const char* doc,
            Body body) {
  // Made before the parameters are moved into the lambda below; afterwards the vector would be
  // empty.
  const std::string documented = text_signature(name, parameters) + doc;
  m.def(
      name,
      [name, parameters = std::move(parameters), body](const py::args& args,
                                                       const py::kwargs& kwargs) {
        return body(bind_arguments(name, parameters, args, kwargs));
      },
      documented.c_str());
  // Makes help() and repr() name the public package instead of the compiled module inside it.
  m.attr(name).attr("__module__") = package_name;
}

// ---- Calls ----------------------------------------------------------------

// A new bytes object of `size` bytes whose content the caller fills.
py::bytes new_bytes(std::size_t size, std::uint8_t*& content) {
  // With a null source, Python reserves the bytes without setting them. Writing into a bytes
  // object is allowed only until anyone else can see it, so the caller must fill it before handing
  // it on.
  PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!object) throw py::error_already_set();
  content = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object));
  return py::reinterpret_steal<py::bytes>(object);
}

// Hands trace pieces to a Python callable; the first exception it raises
// stops the calls and is raised again once the library returns.
struct trace_call {
  // A borrowed reference: whoever sets up the call must hold the callable until the library
  // returns.
  py::handle function;
  std::exception_ptr error;
};

// Runs with the interpreter's lock held, since decompress keeps it on the traced path, and so
// doesn't take it again. It returns nothing, so it can't ask the library to stop; after an error
// it just ignores the remaining pieces.
void call_trace(void* context, const char* bytes, std::size_t size) {
  auto* call = static_cast<trace_call*>(context);
  if (call->error) return;
  // An exception must not travel through the library's C interface, so it is caught whatever its
  // type and carried across in the struct.
  try {
    call->function(py::bytes(bytes, size));
  } catch (...) {
    call->error = std::current_exception();
  }
}

py::bytes decompress(const py::handle& data, std::size_t offset, const py::object& trace) {
  // The block and what follows it, up to the most a block takes: decoded at
  // offset 0 of the snapshot, as a block's trace and sizes do not depend on
  // where it lies.
  const byte_snapshot in(data, "data", offset, VARK_MAX_BLOCK_SIZE);
  const std::string what = "no block at " + hex(offset) + ": ";
  std::size_t decoded_size = 0;
  // A first pass without an output buffer, made for the decoded size alone. A buffer too small is
  // therefore an expected answer; any other failure means there is no usable block here.
  vark_status status = vark_decode(in.data(), in.size(), 0, nullptr, 0, &decoded_size, nullptr);
  if (status != VARK_OK && status != VARK_ERROR_OUTPUT_TOO_SMALL) fail(status, what);

  std::uint8_t* out;
  py::bytes result = new_bytes(decoded_size, out);
  // Without a callable, no Python code runs during decoding, so other threads may go on meanwhile.
  // The input can't change under it, and the result is not yet visible to anyone.
  if (trace.is_none()) {
    py::gil_scoped_release unlocked;
    status = vark_decode(in.data(), in.size(), 0, out, decoded_size, nullptr, nullptr);
  } else {
    trace_call call{trace, nullptr};
    status = vark_decode_traced(in.data(), in.size(), 0, out, decoded_size, nullptr, nullptr,
                                call_trace, &call);
    // The callable's own exception goes before the library's status, so the caller sees what its
    // function raised.
    if (call.error) std::rethrow_exception(call.error);
  }
  check(status, what);
  return result;
}

py::bytes compress(const py::handle& data) {
  std::size_t block_size = 0;
  vark_status status;
  {
    // An input the library refuses for its size is refused before any of it
    // is copied or room is taken for its block.
    const byte_view whole(data, "data");
    // The call gets no output buffer, as it is made only to obtain the library's refusal, which
    // check then raises.
    if (whole.size() > VARK_MAX_DECODED_SIZE) {
      status = vark_compress(whole.data(), whole.size(), nullptr, 0, &block_size);
      check(status, "cannot compress " + std::to_string(whole.size()) + " bytes: ");
    }
  }
  const byte_snapshot in(data, "data");
  std::vector<std::uint8_t> block(vark_compress_bound(in.size()));
  {
    // The block is packed into plain C++ memory because no Python object may be created without
    // the lock. The bytes object is made once the lock is back, from the block_size bytes in use
    // and not the whole bound.
    py::gil_scoped_release unlocked;
    status = vark_compress(in.data(), in.size(), block.data(), block.size(), &block_size);
  }
  check(status, "cannot compress " + std::to_string(in.size()) + " bytes: ");
  return py::bytes(reinterpret_cast<const char*>(block.data()), block_size);
}

vark_block_info block_info(const py::handle& data, std::size_t offset) {
  // Read in place without a copy: the lock is held during the whole walk, and no Python code runs
  // in it.
  byte_view in(data, "data");
  vark_block_info info;
  check(vark_walk(in.data(), in.size(), offset, &info), "no block at " + hex(offset) + ": ");
  return info;
}

// Collects what a scan finds; calls the Python progress callable with the
// interpreter's lock taken back, stopping the scan when it raises.
struct scan_call {
  // Plain structs, because they are gathered while the lock is released. They become Python
  // objects only when scan() returns them.
  std::vector<vark_found_block> found;
  py::handle progress;
  std::exception_ptr error;
};

// Called without the interpreter's lock, so it must not touch any Python object. Returning 0 lets
// the scan go on.
int collect_found(void* context, const vark_found_block* block) {
  static_cast<scan_call*>(context)->found.push_back(*block);
  return 0;
}

int call_progress(void* context, double fraction) {
  auto* call = static_cast<scan_call*>(context);
  // The scan runs with the lock released, so it has to be taken back before anything of Python is
  // used, even to store or copy an exception.
  py::gil_scoped_acquire locked;
  if (call->error) return 1;
  try {
    call->progress(fraction);
    // Runs pending signal handlers, so that Ctrl-C ends a long scan with KeyboardInterrupt even
    // when the callable itself never notices it.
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
  // A copy is needed for anything but bytes: the progress callable, or another thread, may change
  // the data halfway through the scan.
  const byte_snapshot in(data, "data");
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.from = start;
  // Without stop, the end that vark_scan_defaults set stays in force, so the defaults must be
  // filled in before the caller's values.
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
  // Goes ahead of the status check, so that a scan stopped by the callable raises the callable's
  // exception and not a message about the scan.
  if (call.error) std::rethrow_exception(call.error);
  check(status, "cannot scan with rules=" + hex(rules) + ": ");
  return call.found;
}

vark_mapping mapping_named(const std::string& name) {
  const std::optional<vark::snes::mapping> named = vark::snes::mapping_from_name(name);
  // Finds the C value with the same name as the C++ one, so the two enums need not number their
  // mappings alike. The loop relies on the C values from VARK_LOROM to VARK_EXHIROM having no
  // gaps; for an unknown name it doesn't run at all, and the refusal follows.
  for (int value = VARK_LOROM; named && value <= VARK_EXHIROM; ++value) {
    const auto mapping = static_cast<vark_mapping>(value);
    if (vark::snes::mapping_name(*named) == vark_mapping_name(mapping)) return mapping;
  }
  refuse("mapping takes 'lorom', 'hirom', 'exlorom' or 'exhirom', not '" + name + "'");
}

// The layout that the keyword arguments of the address calls describe: the
// image, when given, supplies the size, the copier header and the mapping
// that are not given.
vark_layout layout_of(const py::object& image, const std::optional<std::string>& mapping,
                      std::optional<bool> copier_header, std::optional<std::uint64_t> file_size) {
  // LoROM only fills the field for now: each way out of this function has a mapping that was given
  // or detected, or throws. Without an image or file_size, the size is the largest possible
  // number, so it sets no practical limit.
  vark_layout layout{VARK_LOROM, 0, file_size.value_or(UINT64_MAX)};
  if (copier_header) layout.copier_size = *copier_header ? 512 : 0;
  if (mapping) layout.mapping = mapping_named(*mapping);
  if (image.is_none()) {
    if (!mapping) throw py::type_error("give the image, or mapping=");
    return layout;
  }
  byte_view rom(image, "image");
  // What the caller gave wins over what the image shows; the image fills only the gaps.
  if (!file_size) layout.file_size = rom.size();
  if (!copier_header) layout.copier_size = vark_copier_size(rom.size());
  if (!mapping) {
    // Keeps the pointer inside the buffer for an image shorter than its header: with 100 bytes and
    // copier_header=True, skip is 100 and the detection gets 0 bytes.
    const std::size_t skip = layout.copier_size < rom.size() ? layout.copier_size : rom.size();
    check(vark_detect_mapping(rom.data() + skip, rom.size() - skip, &layout.mapping, nullptr),
          "cannot read SNES addresses: ");
  }
  return layout;
}

// The SNES address argument: a 24-bit number, or text like "$C2:DBA3".
std::uint32_t snes_address_of(const py::handle& address) {
  // An int is taken as a SNES address as it stands. Text carries its own kind, so text that reads
  // as a file offset is refused further down instead of being reinterpreted.
  if (!PyUnicode_Check(address.ptr())) {
    if (!PyIndex_Check(address.ptr())) wrong_type("address", "an int or a str", address);
    return static_cast<std::uint32_t>(whole_number(address, "address", 0xFFFFFF));
  }
  const std::string text = text_argument(address, "address");
  vark_address_kind kind;
  std::uint32_t value;
  check(vark_parse_address(text.data(), text.size(), &kind, &value), "'" + text + "' is ");
  if (kind != VARK_SNES_ADDRESS)
    throw library_error{VARK_ERROR_NOT_AN_ADDRESS,
                        "'" + text + "' is a file offset; a SNES address reads like $C2:DBA3"};
  return value;
}

std::uint64_t snes_to_file(const py::handle& address, const py::object& image,
                           const std::optional<std::string>& mapping,
                           std::optional<bool> copier_header,
                           std::optional<std::uint64_t> file_size) {
  const std::uint32_t snes = snes_address_of(address);
  const vark_layout layout = layout_of(image, mapping, copier_header, file_size);
  std::uint64_t offset = 0;
  // The layout's mapping is named in the message because the same address may be valid under one
  // mapping and not under another.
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
  byte_view rom(image, "image");
  std::size_t skip = copier_header ? (*copier_header ? 512 : 0) : vark_copier_size(rom.size());
  if (skip > rom.size()) skip = rom.size();
  vark_mapping mapping;
  const vark_status status = vark_detect_mapping(rom.data() + skip, rom.size() - skip, &mapping, nullptr);
  // An image without a recognisable header is an ordinary answer, None; any other failure raises.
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

// ---- Editing ----------------------------------------------------------------

// The file offset that argument `name` names in the image of `options`: an
// int, or text the way varkestrolium_c reads an address.
std::uint32_t image_offset(const py::handle& value, const char* name,
                           const vark_insert_options& options) {
  // Here an int is a file offset, unlike in snes_address_of, where it is a SNES address. Text may
  // be either, and a SNES address is converted through the layout found in the image.
  if (!PyUnicode_Check(value.ptr())) {
    if (!PyIndex_Check(value.ptr())) wrong_type(name, "an int or a str", value);
    return static_cast<std::uint32_t>(whole_number(value, name, UINT32_MAX));
  }
  const std::string text = text_argument(value, name);
  vark_address_kind kind;
  std::uint32_t parsed;
  check(vark_parse_address(text.data(), text.size(), &kind, &parsed), std::string(name) + " '" + text + "' is ");
  // A file offset needs no mapping, so it works even for an image whose memory map was not
  // recognised.
  if (kind == VARK_FILE_OFFSET) return parsed;
  if (!options.has_mapping)
    refuse(std::string(name) + " '" + text + "' is a SNES address, but the image's memory map is not known");
  std::uint64_t offset = 0;
  check(vark_snes_to_file(parsed, &options.layout, &offset), std::string(name) + " '" + text + "' is ");
  return static_cast<std::uint32_t>(offset);
}

// The items of the iterable argument `name`.
std::vector<py::handle> items_of(const py::handle& value, const char* name) {
  // A str is iterable too, one character at a time: "0x8400" would turn into the addresses "0",
  // "x" and so on. It is refused here so that a forgotten pair of brackets is reported as such.
  if (PyUnicode_Check(value.ptr()) || !py::isinstance<py::iterable>(value))
    wrong_type(name, "an iterable of addresses", value);
  std::vector<py::handle> items;
  for (py::handle item : py::reinterpret_borrow<py::iterable>(value)) items.push_back(item);
  return items;
}

// Reads repoint's items: an address, or "KIND@ADDRESS" text.
void read_repoints(const py::handle& value, const vark_insert_options& options,
                   std::vector<std::uint32_t>& offsets, std::vector<int>& kinds) {
  for (const py::handle& item : items_of(value, "repoint")) {
    // Stays -1 when the item names no kind. Each item adds one entry to both lists, so entry i of
    // kinds belongs to entry i of offsets; the library gets a single count for the two.
    int kind = -1;
    py::object address = py::reinterpret_borrow<py::object>(item);
    if (PyUnicode_Check(item.ptr())) {
      const std::string text = text_argument(item, "repoint");
      // 'snes24@0x103' splits at index 6 into the kind 'snes24' and the address '0x103'. The kind
      // becomes its index among the library's names, which end with a null.
      const std::size_t at_sign = text.find('@');
      if (at_sign != std::string::npos) {
        const std::string name = text.substr(0, at_sign);
        for (int k = 0; vark_pointer_kind_name(k); ++k)
          if (name == vark_pointer_kind_name(k)) kind = k;
        if (kind < 0) refuse("repoint '" + text + "': no such kind of pointer as '" + name + "'");
        address = py::str(text.substr(at_sign + 1));
      }
    }
    offsets.push_back(image_offset(address, "repoint", options));
    kinds.push_back(kind);
  }
}

py::tuple insert(const py::handle& image_object, const py::handle& data_object,
                 const py::handle& address, const py::handle& to, const py::handle& repoint,
                 const py::handle& pad, bool checksum, const py::handle& expect, bool force,
                 const py::handle& overwrite) {
  // The image as it is now: the arguments after it may run Python code (an
  // __index__, an iterable's items) that rewrites it.
  const byte_snapshot image(image_object, "image");
  byte_view data(data_object, "data");
  vark_insert_options options;
  // Must come before any address is read: it looks at the image and sets the layout that
  // image_offset needs for SNES addresses.
  vark_insert_defaults(&options, image.data(), image.size());
  const std::uint32_t offset = image_offset(address, "address", options);
  if (!to.is_none()) options.to = image_offset(to, "to", options);
  if (!pad.is_none()) options.pad = static_cast<int>(whole_number(pad, "pad", 0xFF));
  options.fix_checksum = checksum;
  options.force = force;
  std::vector<std::uint32_t> repoints, overwrites;
  std::vector<int> kinds;
  read_repoints(repoint, options, repoints, kinds);
  for (const py::handle& item : items_of(overwrite, "overwrite"))
    overwrites.push_back(image_offset(item, "overwrite", options));
  // The options keep bare pointers into these vectors, so they are set only after the last item
  // was added; growing a vector afterwards could move its storage.
  options.repoint = repoints.data();
  options.repoint_kinds = kinds.data();
  options.repoint_count = repoints.size();
  options.overwrite = overwrites.data();
  options.overwrite_count = overwrites.size();
  // Declared outside the condition so that the view lives until the insert is done, as the options
  // point into it.
  std::optional<byte_view> expected;
  if (!expect.is_none()) {
    expected.emplace(expect, "expect");
    options.expect = expected->data();
    options.expect_size = expected->size();
  }
  // The library is told no capacity for the output, so it must have exactly the size of the image,
  // which an insert doesn't change.
  std::string out(image.size(), '\0'), report(4096, '\0');
  std::size_t report_size = 0;
  auto run = [&] {
    return vark_insert(image.data(), image.size(), offset, data.data(), data.size(), &options,
                       reinterpret_cast<std::uint8_t*>(&out[0]), &report[0], report.size(),
                       &report_size);
  };
  vark_status status = run();
  // The report was longer than its buffer, and report_size now holds the length needed, without
  // the ending zero. The whole insert is then run again, from the same image, data and options.
  if (status == VARK_ERROR_OUTPUT_TOO_SMALL) {
    report.resize(report_size + 1);
    status = run();
  }
  report.resize(report_size);
  // For a refusal the report holds the reasons in words, and these alone are the message. On
  // success the same buffer holds JSON, whose fields become attributes of the report object.
  if (status == VARK_ERROR_REFUSED) throw library_error{status, report};
  check(status, "cannot insert: ");
  const py::object fields = py::module_::import("json").attr("loads")(report);
  const py::object namespace_type = py::module_::import("types").attr("SimpleNamespace");
  return py::make_tuple(py::bytes(out), namespace_type(**fields));
}

// ---- Character tables -------------------------------------------------------

// A character table of the library, given back when the Table object goes.
struct table_object {
  std::shared_ptr<const vark_table> table;
  std::vector<std::string> warnings;
};

// The text that `call(buffer, capacity, &size)` gives, asked once more with
// room enough when the first buffer was short; `status` says how it went.
template <typename Call>
std::string text_from(Call call, std::size_t guess, vark_status& status) {
  // One character more than the guess, for the ending zero that the size doesn't count.
  std::string text(guess + 1, '\0');
  std::size_t size = 0;
  status = call(&text[0], text.size(), &size);
  // Asked again only once, with the size the first call gave. The callers run this with the
  // interpreter's lock released, so `call` must not use Python objects.
  if (status == VARK_ERROR_OUTPUT_TOO_SMALL) {
    text.assign(size + 1, '\0');
    status = call(&text[0], text.size(), &size);
  }
  // The size counts only when the call gave text or a refusal; after any other failure the result
  // is empty.
  text.resize(status == VARK_OK || status == VARK_ERROR_REFUSED ? size : 0);
  return text;
}

// The lines of `text`, none for "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    // A search that finds nothing gives npos, which min turns into the end of the text. So "a\nb"
    // and "a\nb\n" both give two lines, and an empty line in the middle is kept.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

table_object make_table(const py::handle& text) {
  std::string source;
  if (PyUnicode_Check(text.ptr())) {
    source = text_argument(text, "text");
  } else {
    // byte_view would refuse the type too, but its message would not mention that a str is
    // welcome.
    if (!PyObject_CheckBuffer(text.ptr())) wrong_type("text", "a str or a bytes-like object", text);
    byte_view in(text, "text");
    // The source is copied, so the parser can run without the lock while other threads use the
    // caller's buffer.
    source.assign(reinterpret_cast<const char*>(in.data()), in.size());
  }
  vark_table* made = nullptr;
  vark_status status;
  std::string refusal;
  {
    py::gil_scoped_release unlocked;
    refusal = text_from(
        [&](char* message, std::size_t capacity, std::size_t* size) {
          return vark_table_parse(source.data(), source.size(), &made, message, capacity, size);
        },
        1024, status);
  }
  if (status == VARK_ERROR_REFUSED) throw library_error{status, refusal};
  check(status, "cannot read the table: ");
  // The shared pointer takes the table over before the warnings are read, so a failure there still
  // frees it. It goes through vark_table_free because the library made it.
  table_object result{std::shared_ptr<const vark_table>(made, vark_table_free), {}};
  const std::string warnings = text_from(
      [&](char* out, std::size_t capacity, std::size_t* size) {
        return vark_table_warnings(made, out, capacity, size);
      },
      256, status);
  check(status, "cannot read the table's warnings: ");
  result.warnings = lines_of(warnings);
  return result;
}

py::str table_decode(const table_object& self, const py::handle& data) {
  std::vector<std::uint8_t> snapshot;
  {
    // A copy of our own: another thread may rewrite the caller's buffer
    // while the interpreter's lock is released.
    byte_view in(data, "data");
    snapshot.assign(in.data(), in.data() + in.size());
  }
  vark_status status;
  std::string text;
  {
    py::gil_scoped_release unlocked;
    // The guess is two characters for each byte and 16 more: 100 bytes get room for 216
    // characters. Longer text costs a second decoding, nothing else.
    text = text_from(
        [&](char* out, std::size_t capacity, std::size_t* size) {
          return vark_table_decode(self.table.get(), snapshot.data(), snapshot.size(), out,
                                   capacity, size);
        },
        snapshot.size() * 2 + 16, status);
  }
  check(status, "cannot decode " + counted(snapshot.size(), "byte") + ": ");
  return py::str(text);
}

// The bytes `text` encodes to, and the bytes saved against greedy.
std::pair<py::bytes, std::uint64_t> table_encode(const table_object& self, const py::handle& text,
                                                 vark_encode_mode mode) {
  const std::string script = text_argument(text, "text");
  // Room for four bytes for each byte of the script and 16 more. If that or the message buffer is
  // too short, the loop below enlarges the one concerned and tries once more.
  std::string out(script.size() * 4 + 16, '\0'), message(256, '\0');
  vark_encoding result{};
  std::size_t message_size = 0;
  vark_status status = VARK_ERROR_INTERNAL;
  {
    py::gil_scoped_release unlocked;
    for (int round = 0; round < 2; ++round) {
      status = vark_table_encode(self.table.get(), script.data(), script.size(), mode,
                                 reinterpret_cast<std::uint8_t*>(&out[0]), out.size(), &result,
                                 &message[0], message.size(), &message_size);
      if (status != VARK_ERROR_OUTPUT_TOO_SMALL) break;
      // Two buffers can be too short, and the line tells which: 0 means the encoded bytes didn't
      // fit, anything else is the line of a problem whose message didn't fit.
      if (result.line == 0) out.resize(result.size);
      else message.resize(message_size + 1);
    }
  }
  if (status == VARK_ERROR_REFUSED) throw library_error{status, message.substr(0, message_size)};
  check(status, "cannot encode the text: ");
  out.resize(result.size);
  return {py::bytes(out), result.saved};
}

void bind_table(py::module_& m) {
  const char* doc =
      "A game's character table, read from the text of a table file (.tbl): which\n"
      "bytes of its script stand for which text.  text is a str, or bytes in UTF-8;\n"
      "a table the library refuses raises varkestrolium.Error naming each problem's\n"
      "line.  warnings lists what it accepted with a warning (a value two entries\n"
      "share).";
  py::class_<table_object> table(m, "Table", doc);
  const std::vector<parameter> init_parameters = {required("text")};
  // Taken as raw args and kwargs, like the module's functions, so that a wrong call gets the
  // messages of bind_arguments. The list has the one parameter, hence index 0.
  table.def(py::init([init_parameters](const py::args& args, const py::kwargs& kwargs) {
              return make_table(bind_arguments("Table", init_parameters, args, kwargs)[0]);
            }),
            method_signature("__init__", init_parameters).c_str());
  table.def_property_readonly(
      "warnings", [](const table_object& self) { return self.warnings; },
      "The table file's warnings, each naming its line.");

  // Defines the method `name` of Table, whose `body` receives the arguments.
  const auto method = [&table](const char* name, std::vector<parameter> parameters,
                               const char* method_doc, auto body) {
    // The signature is made first because the lambda below moves the parameters away.
    const std::string documented = method_signature(name, parameters) + method_doc;
    table.def(
        name,
        [name, parameters = std::move(parameters), body](
            const table_object& self, const py::args& args, const py::kwargs& kwargs) {
          return body(self, bind_arguments(name, parameters, args, kwargs));
        },
        documented.c_str());
  };
  method("decode", {required("data")},
         "The script text of data (any bytes-like object): each byte read by the entry\n"
         "with the longest key, <$XX> for a byte the table lacks, [label $aa] for a\n"
         "control code, <end> for an end token without text, <|> where the text would\n"
         "not encode back to the same bytes without it.  encode() gives data back.",
         [](const table_object& self, const arguments& a) { return table_decode(self, a[0]); });
  method("encode", {required("text"), optional("greedy", py::bool_(false))},
         "The script bytes of text: the fewest bytes the table allows, or with\n"
         "greedy=True the longest entry at each place.  Text the table cannot write\n"
         "raises varkestrolium.Error naming its line, column and character.",
         [](const table_object& self, const arguments& a) {
           // Only a real bool chooses the mode; greedy=1 is refused, not taken for True.
           if (!PyBool_Check(a[1].ptr())) wrong_type("greedy", "True or False", a[1]);
           const auto mode = a[1].ptr() == Py_True ? VARK_ENCODE_GREEDY : VARK_ENCODE_SHORTEST;
           return table_encode(self, a[0], mode).first;
         });
  method("encode_report", {required("text")},
         "(data, saved): encode(text), and the bytes it saves against greedy=True\n"
         "(0 when greedy cannot write the text).",
         [](const table_object& self, const arguments& a) {
           const auto [data, saved] = table_encode(self, a[0], VARK_ENCODE_SHORTEST);
           return py::make_tuple(data, saved);
         });
  m.attr("Table").attr("__module__") = package_name;
}

// ---- Result types ---------------------------------------------------------

const char* truth(bool value) { return value ? "True" : "False"; }

std::optional<std::uint32_t> reach_before_start(const vark_block_info& info) {
  // The library marks the absence of such a reference with a special index. Turning it into None
  // here covers the attribute, the repr and the comparison at once.
  if (info.reach_before_start == VARK_NO_TOKEN) return std::nullopt;
  return info.reach_before_start;
}

// Every field of a BlockInfo, in the order its repr shows them.
py::tuple info_fields(const vark_block_info& info) {
  // Equality and hash rest on this tuple, so a new field has to be added here as well as to the
  // repr and the class. The flags are reduced to bools first, so two different nonzero values
  // count as equal.
  return py::make_tuple(info.token_count, info.packed_size, info.stream_size, info.decoded_size,
                        reach_before_start(info), info.spare_flags_clear != 0,
                        info.compressor_could_write != 0);
}

std::string info_repr(const vark_block_info& info) {
  const std::optional<std::uint32_t> reach = reach_before_start(info);
  return "BlockInfo(token_count=" + std::to_string(info.token_count) +
         ", packed_size=" + std::to_string(info.packed_size) +
         ", stream_size=" + std::to_string(info.stream_size) +
         ", decoded_size=" + std::to_string(info.decoded_size) +
         ", reach_before_start=" + (reach ? std::to_string(*reach) : "None") +
         ", spare_flags_clear=" + truth(info.spare_flags_clear != 0) +
         ", compressor_could_write=" + truth(info.compressor_could_write != 0) + ")";
}

// Every field of a FoundBlock, in the order its repr shows them.
py::tuple found_fields(const vark_found_block& block) {
  return py::make_tuple(block.offset, block.token_count, block.packed_size, block.decoded_size,
                        block.evidence, vark_content_name(block.content));
}

std::string found_repr(const vark_found_block& block) {
  return "FoundBlock(offset=" + hex(block.offset) +
         ", token_count=" + std::to_string(block.token_count) +
         ", packed_size=" + std::to_string(block.packed_size) +
         ", decoded_size=" + std::to_string(block.decoded_size) +
         ", evidence=" + hex(block.evidence) + ", content='" + vark_content_name(block.content) +
         "')";
}

// Gives the result type T equality and a hash by the value of its fields,
// and its repr.
template <typename T>
void by_value(py::class_<T>& type, py::tuple (*fields)(const T&), std::string (*repr)(const T&)) {
  // Equality and hash use the same tuple, so equal objects have equal hashes, as dicts and sets
  // need. With is_operator, comparing to another type gives NotImplemented, which makes == answer
  // False instead of raising TypeError.
  type.def(
          "__eq__", [fields](const T& a, const T& b) { return fields(a).equal(fields(b)); },
          py::is_operator())
      .def("__hash__", [fields](const T& value) { return py::hash(fields(value)); })
      .def("__repr__", repr);
}

void bind_types(py::module_& m) {
  py::class_<vark_block_info> info(m, "BlockInfo",
                                   "What block_info() learns of a block without decoding it.");
  // The fields are read-only, so an object's hash can't change while it is a key.
  info.def_readonly("token_count", &vark_block_info::token_count)
      .def_readonly("packed_size", &vark_block_info::packed_size, "header and stream")
      .def_readonly("stream_size", &vark_block_info::stream_size)
      .def_readonly("decoded_size", &vark_block_info::decoded_size)
      .def_property_readonly(
          "reach_before_start", reach_before_start,
          "index of the first reference reaching before the first byte, or None")
      .def_property_readonly("spare_flags_clear",
                             [](const vark_block_info& info) { return info.spare_flags_clear != 0; })
      .def_property_readonly(
          "compressor_could_write",
          [](const vark_block_info& info) { return info.compressor_could_write != 0; });
  by_value(info, info_fields, info_repr);

  py::class_<vark_found_block> found(m, "FoundBlock", "A block that scan() found.");
  found.def_readonly("offset", &vark_found_block::offset)
      .def_readonly("token_count", &vark_found_block::token_count)
      .def_readonly("packed_size", &vark_found_block::packed_size, "header and stream")
      .def_readonly("decoded_size", &vark_found_block::decoded_size)
      .def_readonly("evidence", &vark_found_block::evidence, "EVIDENCE_ bits the block shows")
      .def_property_readonly("end",
                             [](const vark_found_block& b) { return b.offset + b.packed_size; })
      .def_property_readonly(
          "content", [](const vark_found_block& b) { return vark_content_name(b.content); },
          "'zeros', 'fill', 'text', 'tiles', 'tilemap', or '' when not obvious");
  by_value(found, found_fields, found_repr);

  for (const char* name : {"BlockInfo", "FoundBlock"}) m.attr(name).attr("__module__") = package_name;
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
  // pybind11 takes a plain function here, so the lambda can't capture anything; it reaches the
  // type through the static variable instead.
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      // Only library_error is caught. Other exceptions leave this function again and pybind11
      // offers them to its other translators, so TypeErrors and errors raised by Python code keep
      // their own type.
      if (raised) std::rethrow_exception(raised);
    } catch (const library_error& error) {
      if (error.status == VARK_ERROR_OUT_OF_MEMORY) {
        PyErr_NoMemory();
        return;
      }
      // The instance is built by hand because its attributes must be set before it is raised.
      py::object instance = py::handle(error_type)(error.message);
      instance.attr("status") = static_cast<int>(error.status);
      instance.attr("name") = vark_status_name(error.status);
      PyErr_SetObject(error_type, instance.ptr());
    }
  });
}

void bind_functions(py::module_& m) {
  const py::object none = py::none();
  const py::int_ zero(0);
  define(m, "decompress", {required("data"), optional("offset", zero), optional("trace", none)},
         "The bytes the block at data[offset] decodes to.  trace, when given, is called\n"
         "with pieces (bytes) of the decoding trace that varkestrolium_d prints after\n"
         "'Starting decompression...'.",
         [](const arguments& a) {
           return decompress(a[0], whole_number(a[1], "offset", SIZE_MAX),
                             callable_or_none(a[2], "trace"));
         });
  define(m, "compress", {required("data")},
         "The smallest block that decodes to data (at most 65,535 bytes).",
         [](const arguments& a) { return compress(a[0]); });
  define(m, "block_info", {required("data"), optional("offset", zero)},
         "Sizes and facts of the block at data[offset], without decoding it.",
         [](const arguments& a) { return block_info(a[0], whole_number(a[1], "offset", SIZE_MAX)); });
  define(m, "scan",
         {required("data"), optional("min_size", py::int_(VARK_DEFAULT_MIN_SIZE)),
          optional("rules", py::int_(VARK_DEFAULT_SCAN_RULES)), optional("start", zero),
          optional("stop", none), optional("progress", none)},
         "Every block of data a compressor could have written, in offset order: offsets\n"
         "start <= offset < stop tried, blocks decoding to min_size bytes or more with the\n"
         "EVIDENCE_ bits of rules kept.  progress(fraction) is called now and then;\n"
         "an exception it raises stops the scan.",
         [](const arguments& a) {
           // The casts lose nothing, since whole_number has already refused anything above
           // UINT32_MAX.
           return scan(a[0], static_cast<std::uint32_t>(whole_number(a[1], "min_size", UINT32_MAX)),
                       static_cast<std::uint32_t>(whole_number(a[2], "rules", UINT32_MAX)),
                       whole_number(a[3], "start", UINT64_MAX),
                       optional_number(a[4], "stop", UINT64_MAX),
                       callable_or_none(a[5], "progress"));
         });

  // The address calls' keyword arguments, as a layout_of() call.
  const std::vector<parameter> layout_parameters = {
      keyword("mapping", none), keyword("copier_header", none), keyword("file_size", none)};
  // The numbers 2 to 4 hold for both address calls, because each list starts with two parameters,
  // the address or offset and the image, before these three.
  const auto layout_arguments = [](const arguments& a) {
    std::optional<std::string> mapping;
    if (!a[2].is_none()) {
      if (!PyUnicode_Check(a[2].ptr())) wrong_type("mapping", "a str or None", a[2]);
      mapping = text_argument(a[2], "mapping");
    }
    return std::make_tuple(mapping, optional_flag(a[3], "copier_header"),
                           optional_number(a[4], "file_size", UINT64_MAX));
  };
  std::vector<parameter> parameters = {required("address"), optional("image", none)};
  parameters.insert(parameters.end(), layout_parameters.begin(), layout_parameters.end());
  define(m, "snes_to_file", parameters,
         "The file offset of a SNES address (a number, or text like '$C2:DBA3').  The\n"
         "image supplies the file size, the copier header (size 512 more than a multiple\n"
         "of 1,024) and the mapping (from its internal header) unless they are given;\n"
         "mapping is 'lorom', 'hirom', 'exlorom' or 'exhirom'.",
         [layout_arguments](const arguments& a) {
           const auto [mapping, copier_header, file_size] = layout_arguments(a);
           return snes_to_file(a[0], a[1], mapping, copier_header, file_size);
         });
  // define took its own copy of the list, so changing the first entry here leaves snes_to_file as
  // it was.
  parameters[0] = required("offset");
  define(m, "file_to_snes", parameters,
         "The SNES address (a number) that shows the byte at a file offset; arguments as\n"
         "for snes_to_file.",
         [layout_arguments](const arguments& a) {
           const auto [mapping, copier_header, file_size] = layout_arguments(a);
           return file_to_snes(whole_number(a[0], "offset", UINT64_MAX), a[1], mapping,
                               copier_header, file_size);
         });
  define(m, "detect_mapping", {required("image"), optional("copier_header", none)},
         "'LoROM', 'HiROM', 'ExLoROM' or 'ExHiROM' from the image's internal header, or None.",
         [](const arguments& a) { return detect_mapping(a[0], optional_flag(a[1], "copier_header")); });
  define(m, "insert",
         {required("image"), required("data"), required("address"), keyword("to", none),
          keyword("repoint", py::tuple()), keyword("pad", none), keyword("checksum", py::bool_(true)),
          keyword("expect", none), keyword("force", py::bool_(false)),
          keyword("overwrite", py::tuple())},
         "(new image, report): data packed and written over the block at address, as\n"
         "varkestrolium_c insert does it, with its guards and its words when it refuses.\n"
         "Addresses are file offsets (int) or text ('0x8400', '$00:8400').  to moves the\n"
         "block; repoint rewrites those pointers to it ('snes24@0x103' chooses a kind);\n"
         "pad fills the freed bytes; checksum=False leaves the internal checksum; expect\n"
         "requires the old block to decode to those bytes; force and overwrite as -f and\n"
         "--overwrite.  The report has the fields of insert --json.",
         [](const arguments& a) {
           // The numbers follow the parameter list above: 6 is checksum and 8 is force. A
           // parameter put in between shifts them and the arguments of the call below.
           if (!PyBool_Check(a[6].ptr())) wrong_type("checksum", "True or False", a[6]);
           if (!PyBool_Check(a[8].ptr())) wrong_type("force", "True or False", a[8]);
           return insert(a[0], a[1], a[2], a[3], a[4], a[5], a[6].ptr() == Py_True, a[7],
                         a[8].ptr() == Py_True, a[9]);
         });
  define(m, "parse_address", {required("text")},
         "('file_offset' or 'snes', value) for an address written as varkestrolium_c reads it.",
         [](const arguments& a) { return parse_address(text_argument(a[0], "text")); });
}

}  // namespace

PYBIND11_MODULE(_varkestrolium, m) {
  m.doc() =
      "Decode, trace, compress and find varkestrolium blocks, convert SNES addresses,\n"
      "and read script text through character tables (Table).\n"
      "Every call takes any bytes-like object (bytes, bytearray, memoryview, mmap).";
  // Each function's docstring starts with its signature, as inspect reads it.
  py::options options;
  // The option lasts as long as the `options` object, to the end of this function, so it must be
  // set before the first bind call. Otherwise pybind11 would put its own signature ahead of the
  // one each docstring begins with.
  options.disable_function_signatures();
  bind_error(m);
  bind_types(m);
  bind_constants(m);
  bind_functions(m);
  bind_table(m);
}
