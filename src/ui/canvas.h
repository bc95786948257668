#pragma once
// The window's picture kept in a texture of its own (an OpenGL framebuffer object):
// a frame can then redraw a part of it and still show all of it. Needs the window's
// GL context to be current.

namespace ui {

class Canvas {
 public:
  Canvas();
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // False where the driver offers no framebuffer objects: draw to the window then.
  bool usable() const { return usable_; }
  // Makes the picture the drawing target, w × h pixels. True when it was made anew
  // (first use, new size): its content is then undefined and must all be drawn.
  bool bind(int w, int h);
  // Clears the rectangle only (x, y from the top left, in pixels) to the colour.
  void clearPart(int x, int y, int w, int h, float r, float g, float b);
  // Copies the picture to the window's back buffer; the caller swaps.
  void show();

 private:
  bool usable_ = false;
  unsigned fbo_ = 0, texture_ = 0;
  int w_ = 0, h_ = 0;
};

// A texture filled from memory (the glyphs of shaped text), RGBA, side × side pixels.
class PixelTexture {
 public:
  PixelTexture() = default;
  ~PixelTexture();
  PixelTexture(const PixelTexture&) = delete;
  PixelTexture& operator=(const PixelTexture&) = delete;
  // Puts the pixels in (the same texture name every time); false without a driver.
  bool upload(int side, const void* rgba);
  unsigned id() const { return texture_; }

 private:
  unsigned texture_ = 0;
};

}  // namespace ui
