// Reading a PNG back in a test: its size and RGB bytes.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test {

inline bool ReadPng(const std::filesystem::path& path, int& width, int& height,
                    std::vector<uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return ok;
}

}  // namespace test
