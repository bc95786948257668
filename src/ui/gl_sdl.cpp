// The portable program links no GL library: SDL has loaded the driver for the window's
// context, and the GL calls the window makes outside ImGui's own loader are looked up there.
#include <SDL.h>
#include <SDL_opengl.h>

namespace {

template <typename F>
F lookup(const char* name) {
  return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

}  // namespace

extern "C" {

void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  static const auto f = lookup<void(GLAPIENTRY*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
  f(x, y, w, h);
}

void GLAPIENTRY glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  static const auto f = lookup<void(GLAPIENTRY*)(GLclampf, GLclampf, GLclampf, GLclampf)>("glClearColor");
  f(r, g, b, a);
}

void GLAPIENTRY glClear(GLbitfield mask) {
  static const auto f = lookup<void(GLAPIENTRY*)(GLbitfield)>("glClear");
  f(mask);
}

}  // extern "C"
