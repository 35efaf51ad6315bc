// One picture written as an 8-bit RGB PNG through libpng.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// rgb: width * height * 3 bytes, row by row.
bool write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string& reason);
