#pragma once
// Zip archives for tests, written with libzip.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using ZipMembers = std::vector<std::pair<std::string, std::string>>;  // name, content

// The bytes of a zip archive with these members, in this order (deflated).
std::string makeZip(const ZipMembers& members);

// Writes a zip archive to path with one member of `size` zero bytes, deflated quickly,
// produced piece by piece so that the content is never held in memory.
bool writeZipWithZeros(const std::string& path, const std::string& member, uint64_t size);

// A theme pack: "theme.json" with the given text, plus optional further members.
std::string makePack(const std::string& themeJSON, const ZipMembers& more = {});

// A "theme.json" text for company id, name, version and a "base" object (JSON text).
std::string themeJSON(const std::string& id, const std::string& name, int64_t version,
                      const std::string& baseObject = "{}", const std::string& iconMember = "");
