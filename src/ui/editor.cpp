// Text fields: the single-line field and the multi-line one whose long lines wrap
// at spaces while it is typed in.

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "ui/editor.h"
#include "ui/layout.h"
#include "ui/look.h"

namespace ui {

std::string wrapAtSpaces(ImFont* f, float sizePx, const std::string& text, float width) {
  std::string out = text;
  const float space = f->CalcTextSizeA(sizePx, FLT_MAX, 0, " ").x;
  float x = 0;                           // width of the current line so far
  size_t lastSpace = std::string::npos;  // the last space on the current line
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '\n') {
      x = 0;
      lastSpace = std::string::npos;
      ++i;
      continue;
    }
    if (out[i] == ' ') {
      lastSpace = i;
      x += space;
      ++i;
      continue;
    }
    size_t end = out.find_first_of(" \n", i);
    if (end == std::string::npos) end = out.size();
    const float ww = f->CalcTextSizeA(sizePx, FLT_MAX, 0, out.data() + i, out.data() + end).x;
    if (x + ww > width && lastSpace != std::string::npos) {
      // The word goes to a new line; what followed the space there is measured again.
      out[lastSpace] = '\n';
      i = lastSpace + 1;
      x = 0;
      lastSpace = std::string::npos;
      continue;
    }
    x += ww;
    i = end;
  }
  return out;
}

std::string unwrapEdit(const std::string& text, const std::string& shownBefore, const std::string& edited) {
  if (text.size() != shownBefore.size()) return edited;  // no wrapped form to go by
  size_t p = 0;
  const size_t most = std::min(shownBefore.size(), edited.size());
  while (p < most && shownBefore[p] == edited[p]) ++p;
  size_t q = 0;
  while (q < most - p && shownBefore[shownBefore.size() - 1 - q] == edited[edited.size() - 1 - q]) ++q;
  return text.substr(0, p) + edited.substr(p, edited.size() - p - q) + text.substr(text.size() - q);
}

// Longer than most: both kinds of field share the card, colours, focus and disabled
// state around the toolkit's call, and the wrapping callback belongs beside it.
ImVec2 look::editorBox(const Ctx& c, Editor& ed, const std::string& hint, float minHDp, float maxHDp) const {
  ImFont* f = font(c, Weight::Regular, 14);
  const float width = availWidth();
  return card(
      c, pal.Bg, pal.Line, 10,
      [&] {
        const float innerW = availWidth();
        ImGui::PushFont(f);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(pal.Text));
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, v4(pal.TextDim));
        ImGui::PushID(&ed);
        if (c.disabled) ImGui::BeginDisabled();
        // In the Tab order where it is laid out; Tab onto it starts typing there.
        if (!c.disabled) noteFocusable(ImGui::GetID("##e"), nullptr, &ed);
        if (takeEditorFocus(&ed)) ImGui::SetKeyboardFocusHere();
        if (ed.singleLine) {
          ImGui::SetNextItemWidth(innerW);
          noteGlyphs(f, ed.text);
          const ImGuiInputTextFlags flags = ed.submitOnEnter ? ImGuiInputTextFlags_EnterReturnsTrue : 0;
          if (ImGui::InputTextWithHint("##e", hint.c_str(), &ed.text, flags) && ed.submitOnEnter) ++ed.submits;
        } else {
          const float pad = c.px(20);
          const float wrapW = innerW - ImGui::GetStyle().ScrollbarSize - c.px(2);
          // While the field is being typed in, the toolkit keeps its own copy: the
          // wrapping then follows each edit in the callback.
          if (ImGui::GetActiveID() != ImGui::GetID("##e")) ed.shown = wrapAtSpaces(f, f->FontSize, ed.text, wrapW);
          const float lines = static_cast<float>(std::count(ed.shown.begin(), ed.shown.end(), '\n') + 1);
          float h = lines * f->FontSize + c.px(4);
          if (minHDp > 0) h = std::max(h, c.px(minHDp) - pad);
          if (maxHDp > 0) h = std::min(h, c.px(maxHDp) - pad);
          const ImVec2 pos = ImGui::GetCursorScreenPos();
          noteGlyphs(f, ed.text);
          struct Wrap {
            Editor* ed;
            ImFont* f;
            float w;
          } wrap{&ed, f, wrapW};
          ImGui::InputTextMultiline(
              "##e", &ed.shown, ImVec2(innerW, h), ImGuiInputTextFlags_CallbackEdit,
              [](ImGuiInputTextCallbackData* d) {
                auto* w = static_cast<Wrap*>(d->UserData);
                // ed.shown is the toolkit's own buffer (it still holds the text before
                // this edit): it must not be assigned here, or its memory moves under
                // the toolkit. The new wrapping goes into the edited buffer instead.
                const std::string edited(d->Buf, static_cast<size_t>(d->BufTextLen));
                w->ed->text = unwrapEdit(w->ed->text, w->ed->shown, edited);
                const std::string wrapped = wrapAtSpaces(w->f, w->f->FontSize, w->ed->text, w->w);
                // Same length as the edited buffer: only spaces and breaks swapped.
                if (wrapped.size() == edited.size()) {
                  std::copy(wrapped.begin(), wrapped.end(), d->Buf);
                  d->BufDirty = true;
                }
                return 0;
              },
              &wrap);
          if (ed.text.empty() && !ImGui::IsItemActive())
            drawText(ImGui::GetWindowDrawList(), f, f->FontSize, pos, col(pal.TextDim), hint);
        }
        if (!c.disabled) keepInView(ImGui::GetID("##e"));
        if (c.disabled) ImGui::EndDisabled();
        ed.min = ImGui::GetItemRectMin();
        ed.max = ImGui::GetItemRectMax();
        ImGui::PopID();
        ImGui::PopStyleColor(2);
        ImGui::PopFont();
      },
      width);
}

}  // namespace ui
