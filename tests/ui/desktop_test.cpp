// The window on the desktop: status line, pickers, dropped files, keyboard.
// Headless frames, as in frame_test.cpp.

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <imgui_internal.h>

#include "base/atomicfile.h"
#include "brand/edition.h"
#include "headless.h"
#include "support/net.h"
#include "support/peer.h"
#include "ui/fonts.h"

namespace {

using namespace std::chrono_literals;

// With no address the whole "Erreichbar unter" part goes, separator included, and the line begins
// with the folder. Each change of the address list is followed by one frame, and that frame must
// already show it.
TEST_F(Headless, StatusLineWithoutAddressNamesOnlyTheFolder) {
  probe().setLanAddresses({});
  frame();
  EXPECT_TRUE(drew("Empfangen nach " + store->Get().SaveDir));
  EXPECT_TRUE(drawnStarting("Erreichbar unter").empty());
  probe().setLanAddresses({"192.168.0.7"});
  frame();
  EXPECT_TRUE(drew("Erreichbar unter 192.168.0.7 · Empfangen nach " + store->Get().SaveDir));
}

TEST_F(Headless, DamagedSettingsAndKeyAreToldAtStart) {
  // The fixture's app has to go before the files are damaged: they are then read afresh by
  // config::Load and App::New, as at a real start. The window is detached first and attached again
  // once the new app is in place.
  probe().setWindow(nullptr);
  app.reset();
  // The JSON stops after a comma and never closes its object, so no parser can accept it as a
  // whole.
  ASSERT_TRUE(base::writeFileAtomic(dir / "settings.json", "{\"name\":\"Anna\",", 0600));
  ASSERT_TRUE(base::writeFileAtomic(dir / "identity.pem", "kaputt", 0600));
  store = config::Load(dir.path());
  auto a = ui::App::New(dir.path(), store, 0, {});
  ASSERT_TRUE(a) << a.error().text();
  app = std::move(*a);
  probe().setWindow(&win);
  frame();
  // Both reports must stand in one status, settings first and key second; a second message that
  // replaced the first would fail here.
  EXPECT_EQ(status(),
            "Die Einstellungen waren beschädigt und liegen jetzt in „settings.json.defekt“; es gelten die "
            "Voreinstellungen. Der Geräteschlüssel war beschädigt und liegt jetzt in „identity.pem.defekt“; dieses "
            "Gerät hat einen neuen Schlüssel.");
  EXPECT_FALSE(drawnStarting("Die Einstellungen waren beschädigt").empty());
}

TEST_F(Headless, PartFilesAreSweptAlsoFromAFolderLeftBehind) {
  TempDir first, second;
  // Writes a part file with the given hex name and returns its path. With old set, its
  // modification time goes back two hours, past the one hour within which a part file may still
  // belong to an upload.
  auto plant = [](const std::string& folder, const std::string& hex, bool old) {
    const std::string p = base::joinPath(folder, ".tarnwick-" + hex + ".part");
    std::ofstream(base::fsPath(p)) << "halb";
    if (old) std::filesystem::last_write_time(base::fsPath(p), std::filesystem::file_time_type::clock::now() - 2h);
    return p;
  };
  auto exists = [](const std::string& p) { return std::filesystem::exists(base::fsPath(p)); };
  // The first folder is the save folder while receiveInto() runs, and only then does the setting
  // move on to the second. The sweep therefore can't find the first one from the current setting
  // alone.
  store->Update([&](config::Settings& s) { s.SaveDir = first.path(); });
  (void)probe().receiveInto();
  store->Update([&](config::Settings& s) { s.SaveDir = second.path(); });
  const std::string leftBehind = plant(first.path(), "0123456789abcdef", true);
  const std::string current = plant(second.path(), "fedcba9876543210", true);
  // Same folder and same kind of name as the file before it; the fresh modification time is the
  // one thing that must keep it.
  const std::string underWay = plant(second.path(), "00112233445566ff", false);
  probe().sweepLeftovers();
  EXPECT_FALSE(exists(leftBehind));
  EXPECT_FALSE(exists(current));
  EXPECT_TRUE(exists(underWay)) << "a part file that changed within the hour may belong to an upload";
}

TEST_F(Headless, StatusExpiresWhileADialogIsOpen) {
  probe().showSettings();
  frame();
  probe().setStatus("Gerätename gespeichert.");
  const std::chrono::steady_clock::time_point at = probe().statusAt();
  // Requests made before this point are dropped, so that the check below sees just those made
  // while the message is already up and the dialog is open.
  win.redraws.clear();
  frame();
  EXPECT_TRUE(drew("Gerätename gespeichert."));
  bool expiry = false;
  // A request earlier than twelve seconds after the message was set doesn't count: that frame
  // would come while the message still stands, and without a later one it would stay on an idle
  // window.
  for (auto t : win.redraws) expiry = expiry || t >= at + 12s;
  EXPECT_TRUE(expiry) << "no frame asked for when the message must go";
}

// Closing the window while the folder picker is open: the program does not wait for it.
TEST_F(Headless, ClosingDuringTheFolderPickerDoesNotWait) {
  TempDir bin;
  const std::string fifo = bin / "answer";
  // Opening a fifo for reading blocks until someone opens it for writing. That keeps the fake
  // picker open for as long as the test wants.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The inner block closes the stream before the script is run. Otherwise its text might still
    // sit in the buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream z(bin / "zenity");
    // The script first leaves the file "started" as a sign of life, then hangs on the fifo until a
    // line arrives.
    z << "#!/bin/sh\ntouch '" << (bin / "started") << "'\nread line < '" << fifo << "'\n";
  }
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string oldBus = bus != nullptr ? bus : "";
  ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no portal: the fake zenity answers

  probe().chooseFolder();  // what "Ändern …" in the settings starts
  // Waits up to 200 × 50 ms = 10 s for the script's sign. PATH may be put back only after that,
  // since the fake zenity is found through it.
  for (int i = 0; i < 200 && !std::filesystem::exists(bin / "started"); ++i) std::this_thread::sleep_for(50ms);
  ::setenv("PATH", oldPath.c_str(), 1);
  // Set again only if it was there before: an empty variable is not the same as an absent one.
  if (bus != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", oldBus.c_str(), 1);
  ASSERT_TRUE(std::filesystem::exists(bin / "started")) << "the picker did not start";

  // close() runs on a thread of its own so that the test can time it; called directly, a close
  // that waits for the picker would hang here for good.
  auto closed = std::async(std::launch::async, [this] { probe().close(); });
  const bool atOnce = closed.wait_for(20s) == std::future_status::ready;
  // The line ends the script's read. If close() did wait for the picker it can now return, so the
  // test reports a failure instead of hanging in closed.wait().
  std::ofstream(fifo) << "\n";  // let the picker end in any case
  closed.wait();
  EXPECT_TRUE(atOnce) << "closing waited for the folder picker";
}

TEST_F(Headless, MultiLineFieldWrapsLongLines) {
  std::string line;
  // Sixty words make 10 × 6 + 50 × 7 = 410 characters in one line, with spaces at which it can be
  // broken.
  for (int i = 0; i < 60; ++i) line += "Wort" + std::to_string(i) + " ";
  probe().type(ui::AppProbe::Field::Text, line + "\nzweite Zeile");
  frame();
  frame();
  const ui::Editor& ed = probe().field(ui::AppProbe::Field::Text);
  // Wrapping turns a space into a line break and inserts nothing, so both forms have the same
  // length and a position in one is the same position in the other.
  ASSERT_EQ(ed.shown.size(), ed.text.size());
  EXPECT_EQ(std::count(ed.text.begin(), ed.text.end(), '\n'), 1) << "the text itself got line breaks";
  // One break was typed, so more than two means that wrapping added at least two.
  EXPECT_GT(std::count(ed.shown.begin(), ed.shown.end(), '\n'), 2) << "the long line is not wrapped";
  ImFont* f = probe().kit().fonts.get(ui::Weight::Regular, 14);
  size_t start = 0;
  // Measures each shown line by itself. The <= lets an empty line after a final break have its
  // turn; the last round sets start to size + 1 and ends the loop.
  while (start <= ed.shown.size()) {
    size_t nl = ed.shown.find('\n', start);
    if (nl == std::string::npos) nl = ed.shown.size();
    // FLT_MAX and a wrap width of 0 keep the toolkit from wrapping the text itself, so this is the
    // line's full width.
    const float w = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, ed.shown.data() + start, ed.shown.data() + nl).x;
    EXPECT_LE(w, ed.max.x - ed.min.x) << ed.shown.substr(start, nl - start);
    start = nl + 1;
  }
}

// The arguments are the real text, its wrapped form before the edit and the wrapped form after it;
// the result is the new real text. Breaks made by wrapping must turn back into spaces, typed ones
// must stay.
TEST(Wrap, AnEditOfTheWrappedFormChangesOnlyWhatWasTyped) {
  // "a b c" shown as "a\nb c": typing x after "b" keeps the first space a space.
  EXPECT_EQ(ui::unwrapEdit("a b c", "a\nb c", "a\nbx c"), "a bx c");
  // The first break comes from wrapping and becomes a space again; the one at the end was typed
  // and is kept.
  EXPECT_EQ(ui::unwrapEdit("a b c", "a\nb c", "a\nb c\n"), "a b c\n");
  // Deleting the "a" leaves the wrapping's break at the very start, where it must still be read as
  // the space it stands for.
  EXPECT_EQ(ui::unwrapEdit("a b c", "a\nb c", "\nb c"), " b c");
}

// Files and folders dropped join the send list (an empty folder as one to be made);
// what is neither is skipped with the picker's message.
TEST_F(Headless, DroppedFilesAndFoldersJoinTheSendList) {
  TempDir d;
  std::ofstream(d / "a.txt") << "a";
  std::ofstream(d / "b.txt") << "bb";
  std::filesystem::create_directory(d / "Ordner");
  // A fifo is neither a regular file nor a folder. Opening it to find out whether it can be read
  // could block, as nobody writes to it.
  ASSERT_EQ(::mkfifo((d / "Röhre").c_str(), 0600), 0);
  frame();
  EXPECT_FALSE(drew("Zum Senden hier ablegen"));
  app->dropBegin();
  frame();
  EXPECT_TRUE(drew("Zum Senden hier ablegen")) << "no hint while dragging";
  app->dropFile(d / "a.txt");
  app->dropFile(d / "Ordner");
  app->dropFile(d / "Röhre");
  app->dropFile(d / "b.txt");
  app->dropComplete();
  frame();
  EXPECT_FALSE(drew("Zum Senden hier ablegen"));
  {
    const auto& files = probe().files();
    // Four paths were dropped, but just the two regular files are listed here, in the order of the
    // drop. The empty folder is kept apart in emptyFolders(), and the fifo appears in the status.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Path, d / "a.txt");
    EXPECT_EQ(files[1].Path, d / "b.txt");
  }
  EXPECT_EQ(probe().emptyFolders(), std::vector<std::string>{"Ordner"});
  EXPECT_TRUE(drew("Ordner – 0 Dateien"));
  EXPECT_EQ(status(), "übersprungen (keine lesbare Datei): [Röhre]");
  // Dropping the same file and folder again does not list them twice.
  app->dropBegin();
  app->dropFile(d / "a.txt");
  app->dropFile(d / "Ordner");
  app->dropComplete();
  probe().settle();
  EXPECT_EQ(probe().files().size(), 2u);
  EXPECT_EQ(probe().emptyFolders().size(), 1u);
}

TEST_F(Headless, TheHintShowsWhileFilesAreDraggedOver) {
  frame();
  // The return value tells whether the hint changed: true on entering, false for each further
  // move, true on leaving.
  EXPECT_TRUE(app->dragHover(true)) << "entering changes the hint";
  frame();
  EXPECT_TRUE(drew("Zum Senden hier ablegen"));
  EXPECT_FALSE(app->dragHover(true)) << "moving over the window changes nothing";
  EXPECT_TRUE(app->dragHover(false));
  frame();
  EXPECT_FALSE(drew("Zum Senden hier ablegen")) << "the hint stays after the drag left";
  // A drop ends the drag too, also when no leave message comes.
  app->dragHover(true);
  // No dragHover(false) is sent in this part, so the hint can go only through the drop itself.
  app->dropBegin();
  app->dropComplete();
  frame();
  EXPECT_FALSE(drew("Zum Senden hier ablegen"));
}

// Adds keys to the headless window: tap() presses one through the toolkit's key state, and
// focused() tells which button then holds the focus.
class Keyboard : public Headless {
 protected:
  // Plain indexes into KeysDown, tied to the toolkit's keys in SetUp(). They start at 1 so that a
  // table of keys can write Shift as a minus sign, which 0 could not carry.
  enum { kTab = 1, kEnter, kEscape, kSpace, kUp, kDown };
  void SetUp() override {
    Headless::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = kTab;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Space] = kSpace;
    io.KeyMap[ImGuiKey_UpArrow] = kUp;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
  }
  // One frame with the key down, one with it up. Without the second frame, two taps of the same
  // key would look like one key held down. The modifiers are let go together with the key, so they
  // don't leak into the next tap.
  void tap(int key, bool shift = false, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    io.KeyShift = false;
    io.KeyCtrl = false;
    frame();
  }
  // The label of the focused button; "" for none (a text field may have it).
  std::string focused() {
    // Clickables with id 0 are passed over: if nothing has the focus and focusedId() is 0 as well,
    // they would otherwise match.
    for (ui::Clickable* c : ui::laidOut())
      if (c->id != 0 && c->id == ui::focusedId()) return c->label;
    return "";
  }
};

TEST_F(Keyboard, TabReachesTheButtonsAndEnterPresses) {
  frame();
  frame();
  std::vector<std::string> order;
  // The limit of 30 turns a focus that never gets there into a failed test instead of an endless
  // loop. On success "Suchen" is the last entry, and the one before it is where Shift+Tab has to
  // lead.
  for (int i = 0; i < 30; ++i) {
    tap(kTab);
    order.push_back(focused());
    if (order.back() == "Suchen") break;
  }
  ASSERT_EQ(order.back(), "Suchen") << "Tab never reached the search button";
  // Shift+Tab goes back the same way.
  if (order.size() >= 2 && !order[order.size() - 2].empty()) {
    tap(kTab, true);
    EXPECT_EQ(focused(), order[order.size() - 2]);
    tap(kTab);
  }
  EXPECT_EQ(focused(), "Suchen");
  tap(kEnter);
  frame();
  EXPECT_EQ(status(), "Suche nach Geräten …");
}

// From a device card the arrows move to the next and previous card, Space chooses the
// focused device alone and Ctrl+Space adds it to the selection or takes it out.
TEST_F(Keyboard, ArrowsMoveBetweenCardsAndCtrlSpaceTogglesTheSelection) {
  // Naming std::pair in the first entry is enough: it fixes the element type of the list, and the
  // other two are converted to it.
  for (auto [id, name] :
       {std::pair{"00000000000000a1", "Anna"}, {"00000000000000b2", "Bernd"}, {"00000000000000c3", "Carla"}})
    probe().node().discovery().AddPeer(madePeer(id, name));
  frame();
  frame();
  for (int i = 0; i < 30 && focused() != "Anna"; ++i) tap(kTab);
  ASSERT_EQ(focused(), "Anna") << "Tab never reached the first card";
  // One key press and what must hold after it. The steps build on each other, since focus and
  // selection carry over from one to the next, so a step can't be moved or taken out alone.
  struct Step {
    int key;
    bool ctrl;
    const char* focus;
    std::set<std::string> want;
  };
  const Step steps[] = {
      {kSpace, false, "Anna", {"00000000000000a1"}},
      {kDown, false, "Bernd", {"00000000000000a1"}},
      {kDown, false, "Carla", {"00000000000000a1"}},
      {kDown, false, "Carla", {"00000000000000a1"}},  // the last card stays
      {kSpace, true, "Carla", {"00000000000000a1", "00000000000000c3"}},
      {kUp, false, "Bernd", {"00000000000000a1", "00000000000000c3"}},
      {kSpace, true, "Bernd", {"00000000000000a1", "00000000000000b2", "00000000000000c3"}},
      {kUp, false, "Anna", {"00000000000000a1", "00000000000000b2", "00000000000000c3"}},
      {kSpace, true, "Anna", {"00000000000000b2", "00000000000000c3"}},
      {kUp, false, "Anna", {"00000000000000b2", "00000000000000c3"}},  // the first too
      {kSpace, false, "Anna", {"00000000000000a1"}},
  };
  for (const Step& s : steps) {
    // For example, Ctrl+Space on Carla takes the selection from {a1} to {a1, c3}, while the plain
    // Space on Anna at the end throws out b2 and c3 and leaves {a1}. The arrows change the focus
    // and never the selection.
    tap(s.key, false, s.ctrl);
    frame();
    EXPECT_EQ(focused(), s.focus);
    EXPECT_EQ(probe().selected(), s.want) << "after moving to " << s.focus;
  }
}

TEST_F(Keyboard, TabReachesTheTextFieldsAndTypingGoesThere) {
  frame();
  frame();
  bool typed = false;
  for (int i = 0; i < 30 && !typed; ++i) {
    tap(kTab);
    frame();
    // An active id means that a text field takes the characters. On a button it is 0, and the loop
    // tabs on.
    if (ImGui::GetActiveID() == 0) continue;
    ImGui::GetIO().AddInputCharacter('x');
    frame();
    typed = true;
  }
  ASSERT_TRUE(typed) << "Tab never reached a text field";
  // Either field will do, as the test doesn't fix which one Tab meets first; what counts is that
  // one of them holds exactly the typed "x".
  const std::vector<std::string> fields = {probe().field(ui::AppProbe::Field::Address).text,
                                           probe().field(ui::AppProbe::Field::Text).text};
  EXPECT_NE(std::find(fields.begin(), fields.end(), "x"), fields.end()) << "the typed key went nowhere";
  // Tab leaves the field for the next stop; a button then holds the focus.
  for (int i = 0; i < 30 && focused().empty(); ++i) tap(kTab);
  EXPECT_FALSE(focused().empty());
  EXPECT_EQ(ImGui::GetActiveID(), 0u) << "a button has the focus, yet the field still takes keys";
}

TEST_F(Keyboard, EscapeDeclinesAnOfferAndClosesSettings) {
  core::Offer o;
  o.From = {"Frieda", "android", "tablet", ""};
  o.Files = {{"1", "a.txt", 1}};
  Asked answer(*app, o);
  frame();
  tap(kEscape);
  // The answer is waited for with a limit, so that an Escape that doesn't reach the dialog fails
  // the test instead of blocking it in get().
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(answer.get().Accept);

  probe().showSettings();
  frame();
  tap(kEscape);
  EXPECT_FALSE(probe().settingsShown());
}

TEST_F(Keyboard, EnterAcceptsTheFocusedDialogButton) {
  core::Offer o;
  o.From = {"Frieda", "android", "tablet", ""};
  o.Files = {{"1", "a.txt", 1}};
  Asked answer(*app, o);
  frame();
  frame();
  // The focus may start on another control of the dialog, so Tab goes on until the accept button
  // has it. If it is there already, no key is pressed.
  for (int i = 0; i < 6 && focused() != "Annehmen"; ++i) tap(kTab);
  ASSERT_EQ(focused(), "Annehmen");
  tap(kEnter);
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(answer.get().Accept);
}

// Typed into the real multi-line field, key by key: line breaks and lines long
// enough to wrap make the toolkit grow its buffer while the wrapping rewrites it.
TEST_F(Keyboard, TypingLinesIntoTheTextFieldKeepsWhatWasTyped) {
  frame();
  frame();
  // The click helper wants a Clickable, and the field is an Editor. This one borrows the field's
  // rectangle, which is why frames are drawn before it is read.
  ui::Clickable field;
  field.min = probe().field(ui::AppProbe::Field::Text).min;
  field.max = probe().field(ui::AppProbe::Field::Text).max;
  pressAndRelease(&field, [this] { frame(); });
  std::string typed;
  // One character per frame, so that the wrapping runs between any two keys. Each byte is sent as
  // a character of its own, which is right for ASCII alone; an umlaut in UTF-8 would arrive as two
  // wrong characters.
  auto type = [&](const std::string& s) {
    for (char ch : s) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(ch));
      frame();
    }
    typed += s;
  };
  type("Die Fotos vom Wochenende: https://example.org/fotos");
  for (int i = 1; i <= 4; ++i) {
    // The break comes from the Enter key and not from type(), so it has to be added to the
    // expected text by hand.
    tap(kEnter);
    typed += '\n';
    type("Foto " + std::to_string(i) +
         " und noch viele weitere Worte, damit die Zeile im Feld umbrechen muss, auch wenn das Fenster breit ist");
  }
  const ui::Editor& ed = probe().field(ui::AppProbe::Field::Text);
  EXPECT_EQ(ed.text, typed);
  // Exactly four breaks were typed; any above that come from wrapping and must not show up in
  // ed.text.
  EXPECT_GT(std::count(ed.shown.begin(), ed.shown.end(), '\n'), 4) << "the long lines are not wrapped";
}

// The font bytes behind the atlas's sources: the built-in faces or the merged system ones.
std::set<const void*> fontBuffers(bool merged) {
  // A set of addresses, so sources that share their bytes count once however many sizes use them.
  // Its size is the number of separate buffers in the atlas.
  std::set<const void*> out;
  for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData)
    if (cfg.MergeMode == merged) out.insert(cfg.FontData);
  return out;
}

TEST_F(Headless, OtherScriptsOfTheBuiltInFontAreRasterisedWhenATextNeedsThem) {
  // The start atlas holds Latin only: every glyph in it is rasterised at every size
  // before the first frame.
  frame();
  // Settles the atlas first, with the result left unread. What addMissing() reports later is then
  // due to the status text alone.
  probe().kit().fonts.addMissing(1);  // whatever the plain window needs
  // FindGlyphNoFallback gives null for a missing glyph, where FindGlyph would return the
  // replacement glyph and hide the gap.
  EXPECT_EQ(probe().kit().fonts.get(ui::Weight::Regular, 14)->FindGlyphNoFallback(U'Ω'), nullptr);
  // Greek, Cyrillic, Romanian and Vietnamese letters are in Inter itself.
  probe().setStatus("Gesendet an Ωλ Жё șț ệ ₴");
  // The new text has to be drawn once before addMissing() can know of its letters; the extension
  // comes after that frame.
  frame();
  ASSERT_TRUE(probe().kit().fonts.addMissing(1)) << "the atlas was not extended";
  for (ui::Weight w : {ui::Weight::Regular, ui::Weight::SemiBold, ui::Weight::Bold}) {
    ImFont* f = probe().kit().fonts.get(w, 14);
    for (char32_t ch : {U'Ω', U'λ', U'Ж', U'ё', U'ș', U'ț', U'ệ', U'₴'})
      EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(ch)), nullptr) << static_cast<unsigned>(ch);
  }
  EXPECT_TRUE(fontBuffers(true).empty()) << "a system font was merged for letters the built-in font has";
  frame();
  // The same text was drawn again, and its letters are there now. A true here would mean a rebuild
  // after frame upon frame.
  EXPECT_FALSE(probe().kit().fonts.addMissing(1)) << "the atlas is rebuilt although nothing new is needed";
}

TEST_F(Headless, MissingGlyphsComeFromSystemFontsOnce) {
  if (ui::findFallbacks({U'東'}).empty()) GTEST_SKIP() << "skipped: no system font with CJK characters";
  frame();
  probe().kit().fonts.addMissing(1);  // whatever the plain window needs
  probe().setStatus("Gesendet an 東京");
  frame();
  // Size 12 is looked at before and after the extension, so the glyph is known to come from it.
  EXPECT_EQ(probe().kit().fonts.get(ui::Weight::Regular, 12)->FindGlyphNoFallback(U'東'), nullptr);
  ASSERT_TRUE(probe().kit().fonts.addMissing(1)) << "the atlas was not extended";
  // The extension must reach several sizes, not just the one the status was drawn in; the line
  // after the loop asks the same of another weight.
  for (float px : {12.0f, 14.0f, 20.0f})
    EXPECT_NE(probe().kit().fonts.get(ui::Weight::Regular, px)->FindGlyphNoFallback(U'京'), nullptr) << px;
  EXPECT_NE(probe().kit().fonts.get(ui::Weight::Bold, 20)->FindGlyphNoFallback(U'東'), nullptr);
  frame();
  frame();
  EXPECT_TRUE(drew("Gesendet an 東京"));
  EXPECT_FALSE(probe().kit().fonts.addMissing(1)) << "the atlas is rebuilt although nothing new is needed";
}

TEST_F(Headless, EverySizeSharesTheBytesOfAFace) {
  if (ui::findFallbacks({U'東'}).empty()) GTEST_SKIP() << "skipped: no system font with CJK characters";
  frame();
  probe().kit().fonts.addMissing(1);
  // Three buffers for the three weights Regular, SemiBold and Bold, however many sizes each of
  // them has.
  EXPECT_EQ(fontBuffers(false).size(), 3u) << "the built-in faces are copied for each size";
  probe().setStatus("Gesendet an 東京");
  frame();
  ASSERT_TRUE(probe().kit().fonts.addMissing(1));
  EXPECT_EQ(fontBuffers(false).size(), 3u);
  // One system face serves both characters of the text, so a second buffer could only be another
  // copy.
  EXPECT_EQ(fontBuffers(true).size(), 1u) << "the system face is copied for each size";
}

TEST_F(Headless, AFaceFoundAgainIsReadOnceAndMergedOnce) {
  const auto faces = ui::findFallbacks({U'東', U'大'});
  // The test needs a single face for both characters. With none there is nothing to merge, and
  // with two the counts below would not be 1.
  if (faces.size() != 1) GTEST_SKIP() << "skipped: no system font with both CJK characters";
  frame();
  probe().kit().fonts.addMissing(1);
  probe().setStatus("Gesendet an 東京");
  frame();
  ASSERT_TRUE(probe().kit().fonts.addMissing(1));
  // The second text brings two new characters from the face that is already loaded, so the atlas
  // must grow while the face's file is not read anew.
  probe().setStatus("Gesendet an 大阪");
  frame();
  ASSERT_TRUE(probe().kit().fonts.addMissing(1));
  EXPECT_EQ(fontBuffers(true).size(), 1u) << "the face's file was read again";
  ImFont* f = probe().kit().fonts.get(ui::Weight::Regular, 14);
  int merged = 0;
  // The condition adds 1 for each merged source that goes into this one font. Sources for other
  // sizes have another DstFont and don't count.
  for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData) merged += cfg.MergeMode && cfg.DstFont == f;
  EXPECT_EQ(merged, 1) << "the face is merged into one size more than once";
  // All four are checked, because the second extension must keep the two characters of the first.
  for (char32_t ch : {U'東', U'京', U'大', U'阪'})
    EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(ch)), nullptr) << static_cast<unsigned>(ch);
}

}  // namespace

// The main window with something in every panel: a device (selected), two files and a
// text to send, and an offer that waits on a device that never answers.
class FullWindow : public Keyboard {
 protected:
  void SetUp() override {
    Keyboard::SetUp();
    // The socket listens, but nothing ever accepts or answers. A connection to it can still be
    // made by the system, so the offer sent below stays waiting and keeps its "Abbrechen" button.
    silent = listenTcp(freeTcpPort());
    ASSERT_GE(silent, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &len);
    // The port is read back from the socket, where it stands in network byte order; ntohs turns it
    // into the number the peer needs.
    const core::Peer p = madePeer("00000000000000a1", "Anna", "linux", "desktop", "127.0.0.1", ntohs(bound.sin_port));
    probe().node().discovery().AddPeer(p);
    // Sends a text without files. This is the one transfer of the page, and the tests below rely
    // on it being the front one.
    probe().node().Send({}, "wartet", probe().node().discovery().Peers().front());
    for (const char* name : {"eins.txt", "zwei.txt"}) {
      std::ofstream(dir.path() + "/" + name) << name;
      app->AddFiles({dir.path() + "/" + name});
    }
    probe().type(ui::AppProbe::Field::Text, "Hallo");
    probe().select(p.ID);
  }
  void TearDown() override {
    Keyboard::TearDown();
    // Still -1 if SetUp() ended before a listener was there. The socket is closed after the base
    // class is done, so the peer stays reachable until then.
    if (silent >= 0) closeSocket(silent);
  }

  // What a focus stop is: its label, or the field's name.
  std::string name(const ui::FocusStop& s) {
    // Text fields have no label, so they are told apart by the address of their editor. The square
    // brackets keep these names from being mistaken for a button's label.
    if (s.ed == &probe().field(ui::AppProbe::Field::Address)) return "[IP]";
    if (s.ed == &probe().field(ui::AppProbe::Field::Text)) return "[Text]";
    if (s.ed == &probe().field(ui::AppProbe::Field::Name)) return "[Name]";
    return s.cl != nullptr ? s.cl->label : "?";
  }
  std::string focusedName() {
    // Goes through the focus stops, which hold text fields as well; focused() sees clickables
    // alone and returns "" on a field.
    for (const ui::FocusStop& s : ui::focusStops())
      if (s.id == ui::focusedId()) return name(s);
    return "";
  }
  // Whether the focused control lies inside the window (a list scrolled it into view).
  bool focusedInView() {
    for (const ui::FocusStop& s : ui::focusStops()) {
      if (s.id != ui::focusedId()) continue;
      const ImVec2 min = s.cl != nullptr ? s.cl->min : s.ed->min, max = s.cl != nullptr ? s.cl->max : s.ed->max;
      // Only top and bottom are compared, as the page scrolls up and down. With no focused stop
      // the function returns false.
      return min.y >= 0 && max.y <= ImGui::GetIO().DisplaySize.y;
    }
    return false;
  }
  int silent = -1;
};

TEST_F(FullWindow, TabAndShiftTabVisitEveryControlInReadingOrderInBothLayouts) {
  // One column or two, the order is the page's: header, devices, what to send, transfers.
  const std::vector<std::string> order = {
      "Einstellungen", "Suchen",    "Anna",      "[IP]",   "Hinzufügen",     "Dateien wählen …",    "Ordner wählen …",
      "Leeren",        "entfernen", "entfernen", "[Text]", "Senden an Anna", "Erledigte entfernen", "Abbrechen"};
  for (const float width : {1040.0f, 600.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 560);
    frame();
    frame();
    std::vector<std::string> stops;
    for (const ui::FocusStop& s : ui::focusStops()) stops.push_back(name(s));
    // Fatal, because the walks below count their taps by the length of this order and would be
    // meaningless with another set of stops. The two "entfernen" belong to the two files and
    // differ by place alone.
    ASSERT_EQ(stops, order) << "width " << width;
    // From wherever the focus is, Tab walks the whole order and comes round again.
    for (size_t i = 0; i < 2 * order.size() && focusedName() != order.back(); ++i) tap(kTab);
    // Starting on the last stop, the first Tab must wrap round to "Einstellungen", so 14 taps give
    // the whole order from its beginning.
    ASSERT_EQ(focusedName(), order.back()) << "width " << width;
    std::vector<std::string> forward, backward;
    for (size_t i = 0; i < order.size(); ++i) {
      tap(kTab);
      forward.push_back(focusedName());
      EXPECT_TRUE(focusedInView()) << forward.back() << " has the focus out of sight, width " << width;
    }
    EXPECT_EQ(forward, order) << "Tab, width " << width;
    for (size_t i = 0; i < order.size(); ++i) {
      // Noted before the key is pressed and put in front: the walk starts on "Abbrechen", goes
      // backwards, and the list still comes out in reading order.
      backward.insert(backward.begin(), focusedName());
      tap(kTab, true);
    }
    EXPECT_EQ(backward, order) << "Shift+Tab, width " << width;
  }
}

// An offer from a device nobody trusts yet, waiting in the dialog.
Asked askFrieda(ui::App& app) {
  core::Offer o;
  o.From = {"Frieda", "android", "tablet", ""};
  o.Files = {{"1", "a.txt", 1}};
  // The Asked is built directly in the caller's variable, so it is neither copied nor moved on the
  // way.
  return Asked(app, o);
}

TEST_F(FullWindow, TheOfferDialogOpensOnDeclineAndItsCheckBoxTakesTheKeyboard) {
  const std::string trust = "Diesem Gerät vertrauen (künftig ohne Nachfrage)";
  struct Case {
    const char* what;
    std::vector<int> keys;  // after the dialog opened
    bool accept, trusted;
  };
  // The focus opens on "Ablehnen", so Enter or Space at once declines. In the third case -kTab
  // steps back to the box and Space ticks it; the first Tab returns to "Ablehnen", the second
  // reaches "Annehmen", and Enter accepts with trust.
  const Case cases[] = {
      {"Enter at once declines", {kEnter}, false, false},
      {"Space at once declines", {kSpace}, false, false},
      {"Shift+Tab to the box, Space ticks it, Tab Tab to Annehmen", {-kTab, kSpace, kTab, kTab, kEnter}, true, true},
  };
  for (const Case& c : cases) {
    // Typing in the text field when the question comes: the keys go to the dialog.
    ImGui::GetIO().DisplaySize = ImVec2(1040, 700);
    frame();
    frame();
    for (int i = 0; i < 30 && ImGui::GetActiveID() == 0; ++i) tap(kTab);
    // Without an active field at this point the case would not show that the dialog takes the
    // keyboard away from it.
    ASSERT_NE(ImGui::GetActiveID(), 0u) << c.what;
    auto answer = askFrieda(*app);
    frame();
    frame();
    std::vector<std::string> stops;
    for (const ui::FocusStop& s : ui::focusStops()) stops.push_back(name(s));
    // The whole list is compared, so the controls of the page behind the dialog must not be
    // reachable while it is open.
    EXPECT_EQ(stops, (std::vector<std::string>{trust, "Ablehnen", "Annehmen"})) << c.what;
    EXPECT_EQ(focusedName(), "Ablehnen") << c.what;
    // A negative entry is the same key with Shift held.
    for (int k : c.keys) tap(std::abs(k), k < 0);
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << c.what;
    const core::Decision d = answer.get();
    EXPECT_EQ(d.Accept, c.accept) << c.what;
    EXPECT_EQ(d.Trust, c.trusted) << c.what;
    frame();
  }
}

TEST_F(FullWindow, SettingsCheckBoxesAreInTheFocusOrderAndSpaceTicksThem) {
  probe().showSettings();
  frame();
  frame();
  std::vector<std::string> stops;
  for (const ui::FocusStop& s : ui::focusStops()) stops.push_back(name(s));
  const std::string hidden = "Unsichtbar (nur vertraute Geräte können senden)";
  const std::string updates = "Updates automatisch installieren";
  ASSERT_NE(std::find(stops.begin(), stops.end(), hidden), stops.end());
  // A packaged edition is not asked for the update box, so the order is checked in the others
  // alone.
  if (!brand::BuildEdition().Packaged) {
    ASSERT_NE(std::find(stops.begin(), stops.end(), updates), stops.end());
    // Reading order: the boxes sit between the folder's buttons and the menu entry.
    EXPECT_LT(std::find(stops.begin(), stops.end(), "Ändern …"), std::find(stops.begin(), stops.end(), hidden));
    // find() gives end() for a missing label, and end() is before nothing; a missing "Ändern …"
    // therefore fails the comparison above as well.
    EXPECT_LT(std::find(stops.begin(), stops.end(), hidden), std::find(stops.begin(), stops.end(), updates));
  }
  for (size_t i = 0; i < 2 * stops.size() && focusedName() != hidden; ++i) tap(kTab);
  ASSERT_EQ(focusedName(), hidden);
  tap(kSpace);
  frame();
  // The tick must be in the stored settings after the next frame, without a button to confirm it.
  // The second Space then takes it back.
  EXPECT_TRUE(store->Get().Hidden);
  tap(kSpace);
  frame();
  EXPECT_FALSE(store->Get().Hidden);
}

// An activated notification for an arrival brings its row into view with the focus on
// its action; one for a text or a question leaves the focus where it is.
TEST_F(FullWindow, ActivatingAnArrivalsNotificationShowsItsRow) {
  ImGui::GetIO().DisplaySize = ImVec2(600, 560);
  frame();
  frame();
  // The waiting text from SetUp() stands in for an arrival: its row has an action to focus,
  // "Abbrechen".
  const std::string id = probe().node().Transfers().front().ID;
  // If the focus were there from the start, the check at the end would pass without reveal() doing
  // anything.
  ASSERT_FALSE(focusedName() == "Abbrechen");
  const ImGuiID before = ui::focusedId();
  // This target is no transfer's row, so two frames later the focus must be exactly where it was.
  probe().reveal(std::string(ui::kTextTarget));
  frame();
  frame();
  EXPECT_EQ(ui::focusedId(), before);
  probe().reveal(id);
  frame();
  frame();
  EXPECT_EQ(focusedName(), "Abbrechen");
  EXPECT_TRUE(focusedInView()) << "the row stays out of sight";
  EXPECT_GT(win.invalidations.load(), 0);
}
