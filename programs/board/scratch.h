// Where the board keeps its short-lived files: $TMPDIR as every tool does,
// /tmp when that is unset or unusable.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A mkstemp/mkdtemp template for `name` there, as a writable buffer.
inline std::vector<char> scratch_template(const char* name) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) folder = "/tmp";
    const std::string path = (folder / (std::string(name) + "-XXXXXX")).string();
    return std::vector<char>(path.c_str(), path.c_str() + path.size() + 1);
}
