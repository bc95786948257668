#pragma once
// The small file set compiled into the program: the "company" folder, whose
// "company/theme.zip" is a company edition's built-in theme pack.

#include <optional>
#include <span>
#include <string_view>

namespace brand {

struct EmbeddedFile {
  std::string_view Name;  // "company/LIESMICH.txt"
  std::string_view Data;
};

// Defined by the file that cmake/embed.cmake generates at build time.
std::span<const EmbeddedFile> embeddedFiles();

// The file of that exact name, or nothing.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace brand
