/*
 * Finds which part of the window changed by comparing a frame's draw lists with a copy of those
 * passed in the call before. clipTo then narrows a frame's draw commands to a rectangle. It
 * rewrites the clip rectangles in place, and next compares these too, so a frame must go through
 * next before it is clipped.
 */
#include "ui/damage.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

bool sameVertex(const ImDrawVert& a, const ImDrawVert& b) {
  return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
}

// The first point sets the rectangle instead of extending it; growing from zeros would always
// stretch it to the window's top left corner.
void grow(ImVec4& r, bool& any, const ImVec2& p) {
  if (!any) {
    r = ImVec4(p.x, p.y, p.x, p.y);
    any = true;
    return;
  }
  r.x = std::min(r.x, p.x);
  r.y = std::min(r.y, p.y);
  r.z = std::max(r.z, p.x);
  r.w = std::max(r.w, p.y);
}

}  // namespace

Damage FrameDiff::next(const ImDrawData& frame) {
  // The frame before last lends its buffers: a frame allocates nothing once the
  // lists have grown to their size.
  std::vector<List> now = std::move(spare_);
  now.resize(static_cast<size_t>(frame.CmdListsCount));
  for (int i = 0; i < frame.CmdListsCount; ++i) {
    const ImDrawList& l = *frame.CmdLists[i];
    List& c = now[static_cast<size_t>(i)];
    // The lent buffers still hold an older frame's commands; the two assign calls below replace
    // their contents by themselves.
    c.cmds.clear();
    c.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
    c.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
    for (const ImDrawCmd& cmd : l.CmdBuffer)
      if (cmd.UserCallback == nullptr)
        c.cmds.push_back({{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w},
                          cmd.TextureId,
                          cmd.ElemCount,
                          cmd.IdxOffset,
                          cmd.VtxOffset});
  }
  // Vertices can be compared one by one only when lists, indices and commands match. On the first
  // call, after a resize or when a control appears, they do not, and d keeps its default kind.
  const bool sameShape = !lists_.empty() && lists_.size() == now.size() && size_.x == frame.DisplaySize.x &&
                         size_.y == frame.DisplaySize.y &&
                         std::equal(now.begin(), now.end(), lists_.begin(), [](const List& a, const List& b) {
                           return a.vtx.size() == b.vtx.size() && a.idx == b.idx && a.cmds == b.cmds;
                         });
  Damage d;
  if (sameShape) {
    bool any = false;
    for (size_t i = 0; i < now.size(); ++i)
      for (size_t v = 0; v < now[i].vtx.size(); ++v)
        if (!sameVertex(now[i].vtx[v], lists_[i].vtx[v])) {
          // Both positions count: the old one has to be painted over, the new one drawn.
          grow(d.rect, any, now[i].vtx[v].pos);
          grow(d.rect, any, lists_[i].vtx[v].pos);
        }
    if (!any) {
      d.kind = Damage::None;
    } else {
      // Whole pixels around the changed vertices, a pixel more for anti-aliasing.
      d.rect =
          ImVec4(std::floor(d.rect.x) - 1, std::floor(d.rect.y) - 1, std::ceil(d.rect.z) + 1, std::ceil(d.rect.w) + 1);
      const float area = (d.rect.z - d.rect.x) * (d.rect.w - d.rect.y);
      // A part is worth it only below a third of the window. In 900 × 600 = 540,000 pixels, a 300
      // × 200 rectangle gives 180,000 and is a Part; 600 × 300 gives exactly 540,000 and means
      // All.
      d.kind = area * 3 < frame.DisplaySize.x * frame.DisplaySize.y ? Damage::Part : Damage::All;
    }
  }
  // The old lists must move out before now takes their place; their buffers serve the next call.
  spare_ = std::move(lists_);
  lists_ = std::move(now);
  size_ = frame.DisplaySize;
  return d;
}

void clipTo(ImDrawData& frame, const ImVec4& rect) {
  for (int i = 0; i < frame.CmdListsCount; ++i)
    for (ImDrawCmd& cmd : frame.CmdLists[i]->CmdBuffer) {
      // The result is the overlap of both. A command outside rect gets an empty one: x from 0 to
      // 50 against 100 to 200 becomes 100 to 50.
      ImVec4& c = cmd.ClipRect;
      c = ImVec4(std::max(c.x, rect.x), std::max(c.y, rect.y), std::min(c.z, rect.z), std::min(c.w, rect.w));
    }
}

}  // namespace ui
