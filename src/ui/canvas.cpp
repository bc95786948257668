/*
 * Keeps the window's picture in an off-screen texture, so that a frame can repaint one part and
 * still present the whole. A Canvas is used in the order bind, drawing or clearPart, show: bind
 * makes its framebuffer the target and sizes the texture, show copies the picture to the window
 * and leaves the window as the target. PixelTexture works on its own and fills a texture from
 * memory. Both reach the driver through one shared table of function pointers, which the Canvas
 * constructor loads and upload loads when it is still empty.
 */
#include "ui/canvas.h"

#include <SDL.h>
#include <SDL_opengl.h>

namespace ui {

namespace {

// The calls beyond OpenGL 1.1, looked up in the driver SDL loaded (the Windows
// system library exports only 1.1, and the portable program links none).
struct Gl {
  void(APIENTRY* genFramebuffers)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* deleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bindFramebuffer)(GLenum, GLuint) = nullptr;
  void(APIENTRY* framebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
  GLenum(APIENTRY* checkFramebufferStatus)(GLenum) = nullptr;
  void(APIENTRY* blitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) = nullptr;
  void(APIENTRY* genTextures)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* deleteTextures)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* bindTexture)(GLenum, GLuint) = nullptr;
  void(APIENTRY* texImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
  void(APIENTRY* texParameteri)(GLenum, GLenum, GLint) = nullptr;
  void(APIENTRY* scissor)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void(APIENTRY* enable)(GLenum) = nullptr;
  void(APIENTRY* disable)(GLenum) = nullptr;

  // The pointer's type comes from the field alone, so field and name must be paired by hand: a
  // wrong pair would compile and then call the driver with the wrong arguments.
  template <typename F>
  static bool find(F& f, const char* name) {
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    return f != nullptr;
  }
  // The chain stops at the first name the driver lacks and leaves the later pointers unset, so
  // after false the framebuffer calls must not be used.
  bool load() {
    return find(genFramebuffers, "glGenFramebuffers") && find(deleteFramebuffers, "glDeleteFramebuffers") &&
           find(bindFramebuffer, "glBindFramebuffer") && find(framebufferTexture2D, "glFramebufferTexture2D") &&
           find(checkFramebufferStatus, "glCheckFramebufferStatus") && find(blitFramebuffer, "glBlitFramebuffer") &&
           find(genTextures, "glGenTextures") && find(deleteTextures, "glDeleteTextures") &&
           find(bindTexture, "glBindTexture") && find(texImage2D, "glTexImage2D") &&
           find(texParameteri, "glTexParameteri") && find(scissor, "glScissor") && find(enable, "glEnable") &&
           find(disable, "glDisable");
  }
};

Gl gl;

}  // namespace

Canvas::Canvas() {
  usable_ = gl.load();
  if (usable_) gl.genFramebuffers(1, &fbo_);
}

Canvas::~Canvas() {
  if (!usable_) return;
  gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
  if (texture_ != 0) gl.deleteTextures(1, &texture_);
  gl.deleteFramebuffers(1, &fbo_);
}

bool Canvas::bind(int w, int h) {
  gl.bindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // The same size keeps the texture with its pixels, which is what lets a frame redraw only a
  // part. Another size replaces it, and the pixels are lost.
  if (texture_ != 0 && w == w_ && h == h_) return false;
  if (texture_ != 0) gl.deleteTextures(1, &texture_);
  gl.genTextures(1, &texture_);
  gl.bindTexture(GL_TEXTURE_2D, texture_);
  gl.texImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.bindTexture(GL_TEXTURE_2D, 0);
  gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  w_ = w;
  h_ = h;
  if (gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    // Not drawable after all: the window is drawn directly from now on.
    gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.deleteTextures(1, &texture_);
    texture_ = 0;
    // The result below is still true, so a caller learns of this failure only by asking usable()
    // again after bind.
    usable_ = false;
  }
  return true;
}

// In a picture 600 pixels high, a rectangle at y = 100 with h = 50 starts at row 600 - 150 = 450
// from the bottom. Without the scissor test glClear would wipe the whole picture; it is switched
// off again so that later drawing is not cut.
void Canvas::clearPart(int x, int y, int w, int h, float r, float g, float b) {
  gl.enable(GL_SCISSOR_TEST);
  gl.scissor(x, h_ - (y + h), w, h);  // GL counts rows from the bottom
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  gl.disable(GL_SCISSOR_TEST);
}

void Canvas::show() {
  gl.bindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.blitFramebuffer(0, 0, w_, h_, 0, 0, w_, h_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
}

PixelTexture::~PixelTexture() {
  if (texture_ != 0) gl.deleteTextures(1, &texture_);
}

bool PixelTexture::upload(int side, const void* rgba) {
  if (gl.genTextures == nullptr && !gl.load()) return false;
  // The name is made once and kept, so an id() taken earlier still refers to this texture. The
  // storage is replaced on each upload, so side may change between calls.
  if (texture_ == 0) gl.genTextures(1, &texture_);
  gl.bindTexture(GL_TEXTURE_2D, texture_);
  // Drawn one texel to one pixel: nearest keeps the glyphs as sharp as rasterised.
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.texImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  gl.bindTexture(GL_TEXTURE_2D, 0);
  return true;
}

}  // namespace ui
