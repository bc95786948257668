// The portable program carries nothing under the LGPL: FriBidi is not linked in but
// loaded from the system (every desktop with GTK or Qt has libfribidi.so.0), the way
// SDL loads the window system. Without it, lines keep their logical order.
#include <dlfcn.h>
#include <fribidi.h>

#include <algorithm>

namespace {

struct Loaded {
  decltype(&fribidi_get_bidi_types) types = nullptr;
  decltype(&fribidi_get_bracket_types) brackets = nullptr;
  decltype(&fribidi_get_par_embedding_levels_ex) levels = nullptr;
  Loaded() {
    void* lib = dlopen("libfribidi.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    types = reinterpret_cast<decltype(types)>(dlsym(lib, "fribidi_get_bidi_types"));
    brackets = reinterpret_cast<decltype(brackets)>(dlsym(lib, "fribidi_get_bracket_types"));
    levels = reinterpret_cast<decltype(levels)>(dlsym(lib, "fribidi_get_par_embedding_levels_ex"));
    if (types == nullptr || brackets == nullptr || levels == nullptr) types = nullptr;
  }
};

const Loaded& loaded() {
  static const Loaded l;
  return l;
}

}  // namespace

extern "C" {

void fribidi_get_bidi_types(const FriBidiChar* str, const FriBidiStrIndex len, FriBidiCharType* btypes) {
  if (loaded().types != nullptr) return loaded().types(str, len, btypes);
  std::fill(btypes, btypes + len, FRIBIDI_TYPE_LTR);
}

void fribidi_get_bracket_types(const FriBidiChar* str, const FriBidiStrIndex len, const FriBidiCharType* types,
                               FriBidiBracketType* btypes) {
  if (loaded().types != nullptr) return loaded().brackets(str, len, types, btypes);
  std::fill(btypes, btypes + len, FRIBIDI_NO_BRACKET);
}

FriBidiLevel fribidi_get_par_embedding_levels_ex(const FriBidiCharType* bidi_types,
                                                 const FriBidiBracketType* bracket_types, const FriBidiStrIndex len,
                                                 FriBidiParType* pbase_dir, FriBidiLevel* embedding_levels) {
  if (loaded().types != nullptr) return loaded().levels(bidi_types, bracket_types, len, pbase_dir, embedding_levels);
  return 0;  // failed: the caller keeps every level at 0
}

}  // extern "C"
