/*
 * Builds zip archives and theme packs as test input. Small archives are assembled in a libzip
 * memory buffer and returned as bytes; a huge member is instead generated by a callback while
 * libzip compresses it to a file. In both cases libzip reads the member data during zip_close, so
 * whatever a source points to must live until then. The theme helpers put JSON text together and
 * hand it to the in-memory writer.
 */
#include "testzip.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

std::string makeZip(const ZipMembers& members) {
  // Built in memory: the buffer source is kept past zip_close and read back.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip_source_buffer_create");
  // zip_close drops one reference to the buffer; this extra one keeps the finished archive
  // readable and is released by zip_source_free below.
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, content] : members) {
    // The last argument 0 leaves the bytes with the caller: libzip points into members and frees
    // nothing.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::string out;
  if (zip_source_open(buffer) != 0 || zip_source_seek(buffer, 0, SEEK_END) != 0) throw std::runtime_error("zip read");
  // The position after seeking to the end is the archive's size.
  out.resize(static_cast<size_t>(zip_source_tell(buffer)));
  if (zip_source_seek(buffer, 0, SEEK_SET) != 0 ||
      zip_source_read(buffer, out.data(), out.size()) != static_cast<zip_int64_t>(out.size())) {
    throw std::runtime_error("zip read");
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

namespace {

// State of one generated member: total size, bytes already delivered, and the error slot libzip
// asks for.
struct Zeros {
  uint64_t size = 0;
  uint64_t pos = 0;
  zip_error_t error;
};

zip_int64_t zerosCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      z->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Never more than what is left, so the read after the last byte returns 0, which libzip
      // takes as the end. With size 10 and len 8 the reads give 8, 2, 0.
      uint64_t n = std::min<uint64_t>(len, z->size - z->pos);
      std::memset(data, 0, n);
      z->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Announces the size up front; the valid bit tells libzip that the field is filled.
      st->size = z->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&z->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

bool writeZipWithZeros(const std::string& path, const std::string& member, uint64_t size) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  // Lives on the stack, which suffices because zip_close below does the reading before this
  // function returns.
  Zeros zeros;
  zeros.size = size;
  zip_error_init(&zeros.error);
  zip_source_t* src = zip_source_function(z, zerosCallback, &zeros);
  zip_int64_t idx = src ? zip_file_add(z, member.c_str(), src, 0) : -1;
  if (idx < 0 || zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) != 0) {
    // Drops the archive without writing it.
    zip_discard(z);
    return false;
  }
  bool ok = zip_close(z) == 0;
  zip_error_fini(&zeros.error);
  return ok;
}

std::string makePack(const std::string& themeJSONText, const ZipMembers& more) {
  ZipMembers members{{"theme.json", themeJSONText}};
  members.insert(members.end(), more.begin(), more.end());
  return makeZip(members);
}

// Values are pasted in without JSON escaping, so quotes or backslashes in them must already be
// escaped. baseObject goes in as raw JSON, which lets tests pass wrong types on purpose.
std::string themeJSON(const std::string& id, const std::string& name, int64_t version, const std::string& baseObject,
                      const std::string& iconMember) {
  std::string programs = iconMember.empty() ? "{}" : "{\"Tarnwick\": {\"png\": \"" + iconMember + "\"}}";
  return "{\"schema\": 1, \"version\": " + std::to_string(version) + ", \"company\": {\"id\": \"" + id +
         "\", \"name\": \"" + name + "\"}, \"base\": " + baseObject + ", \"programs\": " + programs + "}";
}
