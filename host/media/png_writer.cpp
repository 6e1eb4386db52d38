#include "host/media/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>

#include "host/common/output_file.h"

namespace host {

namespace {

// Where the encoded bytes go (a file, or memory when `memory` is set) and
// why encoding failed.
struct PngErrorState {
  std::string message;
  std::FILE* file = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  int write_errno = 0;  // the reason a write failed
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  if (state && state->message.empty()) state->message = message ? message : "libpng error";
  png_longjmp(png, 1);
}

// Appends to memory, or writes through stdio ourselves, so that a failed
// write keeps its reason.
void OnPngWrite(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngErrorState*>(png_get_io_ptr(png));
  if (state->memory) {
    bool taken = true;
    try {
      state->memory->insert(state->memory->end(), data, data + length);
    } catch (const std::bad_alloc&) {
      taken = false;  // no exception may cross libpng: its error path below
    }
    if (taken) return;
    state->message = "out of memory";
    png_error(png, "out of memory");
  }
  if (std::fwrite(data, 1, length, state->file) != length) {
    state->write_errno = errno ? errno : EIO;
    state->message = std::strerror(state->write_errno);
    png_error(png, "write failed");
  }
}

void OnPngFlush(png_structp png) {
  auto* state = static_cast<PngErrorState*>(png_get_io_ptr(png));
  if (state->file) std::fflush(state->file);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Encodes into the state's file or memory; kept free of C++ objects with
// destructors between setjmp and the calls that may longjmp.
bool Encode(int width, int height, const uint8_t* rgb, bool fast, PngErrorState& state) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, OnPngWrite, OnPngFlush);
  if (fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Checks the picture against its size and encodes it into the state's file or memory.
Status EncodeInto(PngErrorState& state, const std::string& name, int width, int height,
                  const std::vector<uint8_t>& rgb, bool fast) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    return Status::Fail(exit_code::kWriteFailed, "the picture for " + name + " has the wrong size");
  }
  if (!Encode(width, height, rgb.data(), fast, state)) {
    return Status::Fail(exit_code::kWriteFailed,
                        "writing " + name + " failed: " +
                            (state.message.empty() ? std::string("out of memory") : state.message));
  }
  return {};
}

}  // namespace

Status EncodePng(std::FILE* file, const std::string& name, int width, int height,
                 const std::vector<uint8_t>& rgb, bool fast) {
  PngErrorState state;
  state.file = file;
  return EncodeInto(state, name, width, height, rgb, fast);
}

Status EncodePng(std::vector<uint8_t>& png, const std::string& name, int width, int height,
                 const std::vector<uint8_t>& rgb, bool fast) {
  png.clear();
  PngErrorState state;
  state.memory = &png;
  return EncodeInto(state, name, width, height, rgb, fast);
}

Status WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                bool force, bool fast) {
  OutputFile out;
  if (Status opened = out.Open(path); !opened) return opened;
  if (Status encoded = EncodePng(out.file(), "\"" + path + "\"", width, height, rgb, fast);
      !encoded) {
    return encoded;
  }
  return out.Commit(force);
}

std::vector<uint8_t> ScaleNearest(const std::vector<uint8_t>& rgb, int width, int height,
                                  int scale_x, int scale_y) {
  const size_t out_width = static_cast<size_t>(width) * static_cast<size_t>(scale_x);
  std::vector<uint8_t> out(out_width * static_cast<size_t>(height) * static_cast<size_t>(scale_y) *
                           3);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &out[static_cast<size_t>(y) * static_cast<size_t>(scale_y) * out_width * 3];
    const uint8_t* src = &rgb[static_cast<size_t>(y) * static_cast<size_t>(width) * 3];
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < scale_x; ++k) {
        std::memcpy(row + (static_cast<size_t>(x) * static_cast<size_t>(scale_x) + k) * 3,
                    src + static_cast<size_t>(x) * 3, 3);
      }
    }
    for (int k = 1; k < scale_y; ++k) std::memcpy(row + k * out_width * 3, row, out_width * 3);
  }
  return out;
}

}  // namespace host
