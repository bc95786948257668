#pragma once
// What a frame's window can do for the frame code; the SDL window and test fakes
// implement it.

#include <chrono>
#include <string>

namespace ui {

// All calls may come from any task unless noted.
class Window {
 public:
  virtual ~Window() = default;
  // Asks for a new frame as soon as possible.
  virtual void invalidate() = 0;
  // Asks for a new frame for a change made by another task; such frames come at most
  // ten times a second.
  virtual void invalidateSoon() { invalidate(); }
  // Asks for a new frame no later than t.
  virtual void redrawAt(std::chrono::steady_clock::time_point t) = 0;
  // Raises the window above others.
  virtual void raise() = 0;
  // An offer waits for an answer, or a trusted device sent something: when the window
  // is not in front, it asks for the user's attention at once, drawn or not (the
  // taskbar entry blinks, a desktop notification says who and what). target is what
  // the notification's activation shows (see NotifyText).
  virtual void attention(const std::string& summary, const std::string& body, const std::string& target) = 0;
  // UI task only.
  virtual void setClipboard(const std::string& text) = 0;
};

}  // namespace ui
