// The panels and dialogs: what they show for a given state, and what their
// controls change. Headless frames, as in frame_test.cpp.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/identity.h"
#include "headless.h"
#include "support/net.h"
#include "support/peer.h"
#include "ui/format.h"

#include <cmath>
#include <functional>

namespace {

using namespace std::chrono_literals;

// A peer put into the discovery shows at the next frame. The plural "Geräte" is used for none and
// for two, the singular for one alone, and the hint goes with the first device.
TEST_F(Headless, DevicesCountAndHint) {
  frame();
  EXPECT_TRUE(drew("0 Geräte gefunden"));
  EXPECT_TRUE(drew("Noch keine Geräte. Tarnwick muss auf dem anderen Gerät geöffnet und im selben Netz sein."));
  probe().node().discovery().AddPeer(madePeer("00000000000000a1", "Anna", "windows", "desktop", "192.168.1.7"));
  frame();
  EXPECT_TRUE(drew("1 Gerät gefunden"));
  EXPECT_FALSE(drew("Noch keine Geräte. Tarnwick muss auf dem anderen Gerät geöffnet und im selben Netz sein."));
  // Read back from the discovery, so the code compared is that of the peer the list itself draws.
  const core::Peer anna = probe().node().discovery().Peers().front();
  EXPECT_TRUE(drew("Windows · 192.168.1.7 · Code " + anna.Code()));
  probe().node().discovery().AddPeer(madePeer("00000000000000b2", "Bert", "android", "phone", "192.168.1.8"));
  frame();
  EXPECT_TRUE(drew("2 Geräte gefunden"));
}

// Where a firewall blocks by default (Windows), a minute with no device names it; a
// device heard again resets the minute, and the window asks to be drawn when it ends.
TEST_F(Headless, QuietDevicesListNamesTheFirewall) {
  const std::string waiting =
      "Noch keine Geräte. Tarnwick muss auf dem anderen Gerät geöffnet und im selben Netz sein.";
  // Matches by the beginning of the sentence and counts the hits, so a later change to its end
  // does not matter here.
  auto firewall = [this] {
    return drawnStarting("Seit einer Minute kein Gerät gehört. Prüfe die Windows-Firewall").size();
  };
  probe().setFirewallHint(true);
  frame();
  EXPECT_TRUE(drew(waiting));
  // back() on an empty vector is undefined, so the test stops here if no redraw was asked for.
  ASSERT_FALSE(win.redraws.empty());
  // The wake-up is due when the minute ends; 50 s leaves ten seconds for a slow run.
  EXPECT_GT(win.redraws.back(), std::chrono::steady_clock::now() + 50s);

  // Stands in for waiting a good minute. The hint then replaces the usual waiting text instead of
  // joining it.
  probe().quietFor(61s);
  frame();
  EXPECT_FALSE(drew(waiting));
  EXPECT_EQ(firewall(), 1u);

  // Linux says nothing of a firewall, however long it is quiet.
  probe().setFirewallHint(false);
  frame();
  EXPECT_TRUE(drew(waiting));
  EXPECT_EQ(firewall(), 0u);

  // The hint is switched back on first, so its absence below comes from the new device and not
  // from the setting.
  probe().setFirewallHint(true);
  probe().node().discovery().AddPeer(madePeer("00000000000000a1", "Anna", "windows", "desktop", "192.168.1.7"));
  frame();
  EXPECT_EQ(firewall(), 0u);
  EXPECT_GT(probe().heardAt(), std::chrono::steady_clock::now() - 5s);
}

TEST_F(Headless, TrustedPhoneDetailsEndWithTrustMark) {
  core::Peer p = madePeer("00000000000000c3", "Handy", "android", "phone", "10.0.0.9");
  // Trust hangs on the fingerprint, not on the name or address, and is stored before the device
  // appears.
  store->Update([&](config::Settings& s) { s.Trusted[p.Fingerprint] = "Handy"; });
  probe().node().discovery().AddPeer(p);
  frame();
  const core::Peer got = probe().node().discovery().Peers().front();
  // A phone's line names its kind after the system, which the desktop's line in the first test
  // does not; the trust mark comes last.
  EXPECT_TRUE(drew("Android · Handy · 10.0.0.9 · Code " + got.Code() + " · vertraut"));
}

// The summary, the "Leeren" link and the send button follow different rules: a text of blanks is
// something to clear but nothing to send.
TEST_F(Headless, SendPanelSummaryAndClear) {
  frame();
  EXPECT_TRUE(drew("Noch keine Dateien"));
  EXPECT_FALSE(shown("Leeren"));
  const std::string f = dir / "zwei.bin";
  std::ofstream(f) << std::string(2048, 'x');
  app->AddFiles({f});
  frame();
  EXPECT_TRUE(drew("1 Datei · 2 KB"));
  EXPECT_TRUE(shown("Leeren"));
  click("Leeren");
  EXPECT_TRUE(probe().files().empty());
  // Only blanks in the text field: "Leeren" is offered, sending is not.
  probe().type(ui::AppProbe::Field::Text, "   ");
  probe().node().discovery().AddPeer(madePeer("00000000000000d4", "Dora", "linux", "desktop", "10.0.0.4"));
  frame();
  click("Dora");
  frame();
  EXPECT_TRUE(shown("Leeren"));
  // The button carries Dora's name because she is selected, yet the click must not start a
  // transfer.
  click("Senden an Dora");
  EXPECT_TRUE(probe().node().Transfers().empty());
}

// Guards the link between a row and its file: removing by a wrong index would drop a neighbour or
// change the order.
TEST_F(Headless, RemovingTheMiddleFileKeepsTheOrder) {
  std::vector<std::string> paths;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    paths.push_back(dir / n);
    std::ofstream(paths.back()) << n;
  }
  app->AddFiles(paths);
  frame();
  frame();
  // There has to be a link for each of the three files before the one with index 1 may be used.
  ASSERT_GE(probe().removeLinks(), 3u);
  // The second "entfernen" link.
  pressAndRelease(probe().removeLink(1), [this] { frame(); });
  const auto& files = probe().files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Name, "a.txt");
  EXPECT_EQ(files[1].Name, "c.txt");
}

// The transfer is on record as soon as the click returns, whatever the other device does. The
// files leave the panel at that moment, and the row shows at the next frame.
TEST_F(Headless, SendingStartsATransferAndEmptiesTheList) {
  const std::string f = dir / "bericht.pdf";
  std::ofstream(f) << "pdf";
  app->AddFiles({f});
  probe().node().discovery().AddPeer(madePeer("00000000000000e5", "Emil", "linux", "desktop", "127.0.0.1"));
  frame();
  click("Emil");
  click("Senden an Emil");
  const auto list = probe().node().Transfers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(probe().files().empty());
  EXPECT_EQ(status(), "Angebot an Emil gesendet – wartet auf Bestätigung.");
  frame();
  EXPECT_TRUE(drew("bericht.pdf  an Emil"));
  EXPECT_TRUE(shown("Erledigte entfernen"));
}

// The dialog names at most six files and counts the rest, and cuts the text after 200 characters.
// Seven files and 201 characters each lie one past the limit.
TEST_F(Headless, OfferDialogContents) {
  core::Offer o;
  o.From = {"Frieda", "android", "tablet", "1.0.4"};
  o.Fingerprint = std::string(64, 'f');
  o.Addr = "192.168.0.5";
  for (int i = 1; i <= 7; ++i) o.Files.push_back({"id" + std::to_string(i), "f" + std::to_string(i) + ".txt", 1024});
  // "ä" takes two bytes in UTF-8, so a cut that counted bytes would show 100 of them instead of
  // 200.
  std::u32string longText(201, U'ä');
  std::string text;
  for (char32_t ch : longText) {
    (void)ch;
    text += "ä";
  }
  o.Text = text;
  Asked answer(*app, o);
  frame();
  frame();
  EXPECT_TRUE(drew("Frieda möchte senden"));
  EXPECT_TRUE(drew("Android · Tablet · 192.168.0.5 · Code " + core::ShortCode(o.Fingerprint)));
  std::string want;
  // Each listed file ends its line, so the line for the remaining ones follows without a separator
  // of its own.
  for (int i = 1; i <= 6; ++i) want += "f" + std::to_string(i) + ".txt  (1 KB)\n";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "ä";
  want += "… und 1 weitere\nZusammen 7 Dateien · 7 KB\nText: " + cut + " …";
  EXPECT_TRUE(drew(want)) << "contents not shown as expected";
  click("Ablehnen");
  // get() would wait without limit, so the test first makes sure that the answer is there.
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(answer.get().Accept);
}

// Questions queue up and are shown one at a time, in the order asked. Each future must get the
// answer given to its own dialog: the first is accepted, the second refused.
TEST_F(Headless, TwoOffersShowTheOlderFirst) {
  core::Offer a, b;
  a.From = {"Erster", "linux", "desktop", ""};
  b.From = {"Zweiter", "linux", "desktop", ""};
  a.Text = b.Text = "hallo";
  Asked fa(*app, a);
  Asked fb(*app, b, base::Context::background(), 2);
  frame();
  EXPECT_TRUE(drew("Erster möchte senden"));
  click("Annehmen");
  ASSERT_EQ(fa.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fa.get().Accept);
  frame();
  EXPECT_TRUE(drew("Zweiter möchte senden"));
  probe().settle();
  // Only the second question is left, and it must open with trust unticked, so that no sender is
  // trusted through an answer meant for another.
  ASSERT_EQ(probe().questions(), 1u);
  EXPECT_FALSE(probe().trustTicked());
  click("Ablehnen");
  ASSERT_EQ(fb.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(fb.get().Accept);
}

// 150 lines are far taller than the 520 high window, so the text must give way for the buttons to
// be reachable.
TEST_F(Headless, LongOfferTextLeavesTheButtonsOnScreen) {
  ImGui::GetIO().DisplaySize = ImVec2(420, 520);
  core::Offer o;
  o.From = {"Ida", "linux", "desktop", ""};
  for (int i = 0; i < 150; ++i) o.Text += "Zeile\n";
  Asked answer(*app, o);
  frame();
  frame();
  ui::Clickable* yes = find("Annehmen");
  // The pointer is read on the next line; a missing button has to end the test here.
  ASSERT_NE(yes, nullptr);
  EXPECT_LE(yes->max.y, 520 - 20);  // inside the card, which keeps 20 dp from the window's edge
  click("Annehmen");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(answer.get().Accept);
}

TEST_F(Headless, BackdropClickKeepsTheDialog) {
  probe().showSettings();
  frame();
  frame();
  ImGuiIO& io = ImGui::GetIO();
  // This point lies outside the card, which keeps its distance from the window's edges, so the
  // click meets the backdrop.
  io.MousePos = ImVec2(3, 3);
  frame();
  // Press and release each get a frame of their own. ImGui compares the button's state from frame
  // to frame, and setting both before one frame would be no click at all.
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  frame();
  EXPECT_TRUE(probe().settingsShown());
  EXPECT_TRUE(shown("Fertig"));
}

TEST_F(Headless, SettingsTrustedDevicesAndName) {
  probe().showSettings();
  frame();
  EXPECT_TRUE(drew("keine"));
  const std::string fp(64, '7');
  // The store changes while the dialog is open; the new entry must show without reopening it.
  store->Update([&](config::Settings& s) { s.Trusted[fp] = "Gustav"; });
  frame();
  frame();
  EXPECT_TRUE(drew("Gustav · Code " + core::ShortCode(fp)));
  // Removing trust takes effect in the store at once, without "Fertig".
  click("entfernen");
  EXPECT_TRUE(store->Get().Trusted.empty());
  frame();
  EXPECT_TRUE(drew("keine"));
  // A name of 70 code points is stored cut to 64 by "Fertig".
  std::string name;
  // 70 times "ö" are 140 bytes and the 64 kept are 128, which tells a limit in characters from one
  // in bytes.
  for (int i = 0; i < 70; ++i) name += "ö";
  probe().type(ui::AppProbe::Field::Name, name);
  click("Fertig");
  std::string want;
  for (int i = 0; i < 64; ++i) want += "ö";
  EXPECT_EQ(store->Get().Name, want);
  EXPECT_FALSE(probe().settingsShown());
}

// Cancelling must work while the offer still waits for an answer. The record is not removed; it
// stays in the list as cancelled.
TEST_F(Headless, CancelLinkCancelsAWaitingTransfer) {
  // A peer that takes the connection but never answers keeps the offer waiting.
  const int silent = listenTcp(freeTcpPort());
  ASSERT_GE(silent, 0);
  // The port was chosen inside the call above and not kept, so it is read back from the socket.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &len);
  core::Peer hans = madePeer("00000000000000f6", "Hans", "linux", "desktop", "127.0.0.1");
  // The socket address holds the port in network byte order.
  hans.Port = ntohs(bound.sin_port);
  probe().node().discovery().AddPeer(hans);
  // Sent without files, so the row is titled "Text" in place of a file name.
  probe().node().Send({}, "nur Text", probe().node().discovery().Peers().front());
  frame();
  EXPECT_TRUE(drew("Text  an Hans"));
  EXPECT_TRUE(drew("wartet auf Bestätigung"));
  click("Abbrechen");
  const auto list = probe().node().Transfers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].State, core::State::Cancelled);
  ::close(silent);
}

// Rows of a running, a stalled and a finished transfer, drawn at frame times of the
// test's choosing: the speed is that of the last seconds (the 30 s wait for the decision
// is not in it), the time left follows it, a stall says so, and a finished row tells
// how long its bytes took.
TEST_F(Headless, TransferRowsTellSpeedTimeLeftStallAndDuration) {
  constexpr int64_t MiB = 1024 * 1024;
  // Based on the transfers' own clock, because the rows compare these times with the record's
  // start and end.
  const int64_t t0 =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::Transfer::Clock::now().time_since_epoch()).count();
  const auto at = [](int64_t ms) { return core::Transfer::Clock::time_point(std::chrono::milliseconds(ms)); };
  auto record = [&](std::string name, bool incoming, std::string peer, int64_t total) {
    core::Transfer t;
    t.ID = name;
    t.Incoming = incoming;
    t.Peer = std::move(peer);
    t.Files = {{"1", name, total}};
    t.Total = total;
    t.Current = name;
    t.State = core::State::Running;
    // The offer was made 30 s before the first byte. If that wait counted, 400 MiB after 4 s would
    // be spread over 34 s and show about 11,8 MB/s instead of 100,0.
    t.Started = at(t0 - 30000);
    t.Began = at(t0);
    return t;
  };
  core::Transfer film = record("film.mkv", false, "Bernd", 10240 * MiB);
  core::Transfer backup = record("backup.tar", true, "Carla", 1024 * MiB);
  // 1020 MiB in the 12 s between Began and Finished give the 85,0 MB/s in its row.
  core::Transfer fotos = record("fotos.zip", true, "Dora", 1020 * MiB);
  fotos.State = core::State::Done;
  fotos.Current.clear();
  fotos.Done = fotos.Total;
  fotos.Began = at(t0 - 12000);
  fotos.Finished = at(t0);

  // 100 MiB/s each; the backup stops moving after 2 s.
  const auto drawAt = [&](int64_t ms) {
    film.Done = 100 * MiB * ms / 1000;
    // Held at 200 MiB, which is reached at 2000 ms; later frames repeat the same count.
    backup.Done = std::min<int64_t>(100 * MiB * ms / 1000, 200 * MiB);
    // Cleared so that the checks on redraws see the latest frame's requests alone.
    win.redraws.clear();
    rowsFrame({&film, &backup, &fotos}, t0 + ms);
  };

  // Nothing about the pace before a second of it has been seen.
  drawAt(0);
  EXPECT_EQ(drawnStarting("film.mkv"), (std::vector<std::string>{"film.mkv  an Bernd", "film.mkv · 0 B von 10,00 GB"}));
  EXPECT_TRUE(drew("backup.tar · 0 B von 1,00 GB"));
  EXPECT_TRUE(drew("1020,0 MB · 12 s · 85,0 MB/s"));
  EXPECT_TRUE(drew("fertig"));
  // Drawing is what feeds the samples, so the frames between matter. At 4000 ms the film has 9840
  // MiB left at 100 a second, 98.4 s, shown as 2 Min. The backup made 200 MiB in 4 s, so 824 MiB
  // at 50 a second are 16.5 s, rounded up to 20.
  for (int64_t ms = 500; ms <= 4000; ms += 500) drawAt(ms);
  EXPECT_TRUE(drew("film.mkv · 400,0 MB von 10,00 GB · 100,0 MB/s · noch 2 Min."));
  EXPECT_TRUE(drew("backup.tar · 200,0 MB von 1,00 GB · 50,0 MB/s · noch 20 s"));
  // Three seconds after the backup's last byte its speed and time left give way to "angehalten";
  // the film's row is not affected.
  drawAt(5000);
  EXPECT_TRUE(drew("film.mkv · 500,0 MB von 10,00 GB · 100,0 MB/s · noch 2 Min."));
  EXPECT_TRUE(drew("backup.tar · 200,0 MB von 1,00 GB · angehalten"));
  EXPECT_TRUE(drew("1020,0 MB · 12 s · 85,0 MB/s"));
  // A stalled transfer changes nothing the window wakes for: running rows ask for the next frame.
  ASSERT_FALSE(win.redraws.empty());
  EXPECT_LE(win.redraws.back(), std::chrono::steady_clock::now() + 1s);
  // Finished rows alone ask for none.
  film.State = backup.State = core::State::Done;
  drawAt(5500);
  EXPECT_TRUE(win.redraws.empty());
}

}  // namespace

namespace {

// Draws one kit element in a window of its own and gives the vertices it added.
struct Drawn {
  // Where the element starts on screen; vertices are in screen coordinates and only mean something
  // relative to this.
  ImVec2 origin;
  std::vector<ImDrawVert> verts;
};

// Checks shapes rather than texts: it reads the vertices that ImGui collected for a single
// element.
class KitDraw : public Headless {
 protected:
  // Runs a whole ImGui frame of its own, from NewFrame to Render, so it must not be called inside
  // another one. The result is a copy and can be compared with that of a later call.
  Drawn drawWith(float width, const std::function<void(const ui::Ctx&)>& fn) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("kit", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::Ctx c;
    // ImGui gives the draw list of the current window, so this has to come between Begin and End.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Drawn d;
    d.origin = ImGui::GetCursorScreenPos();
    // Remembers how much is in the list already, so that the window's own background is not taken
    // for part of the element.
    const int start = dl->VtxBuffer.Size;
    ui::pushWidth(width);
    fn(c);
    ui::popWidth();
    // Copied out before the frame ends, because ImGui owns the buffer and fills it anew in later
    // frames.
    for (int i = start; i < dl->VtxBuffer.Size; ++i) d.verts.push_back(dl->VtxBuffer[i]);
    ImGui::End();
    ImGui::Render();
    return d;
  }
};

// An empty bar is drawn first as the measure. The fill comes after the track, so whatever exceeds
// the track's vertex count belongs to the fill.
TEST_F(KitDraw, ProgressFillWidths) {
  struct Case {
    float fraction;
    float filled;  // -1: track only
  };
  // Half of 301 is 150.5, and the fill is expected at 150. A fraction of 1.7 stops at the full
  // width, while a negative one and NaN count as nothing.
  const Drawn track = drawWith(301, [&](const ui::Ctx& c) { probe().kit().progress(c, 0); });
  for (const Case& tc :
       {Case{0, -1}, Case{std::nanf(""), -1}, Case{-0.5f, -1}, Case{0.5f, 150}, Case{1.7f, 301}, Case{1, 301}}) {
    const Drawn d = drawWith(301, [&](const ui::Ctx& c) { probe().kit().progress(c, tc.fraction); });
    if (tc.filled < 0) {
      EXPECT_EQ(d.verts.size(), track.verts.size()) << tc.fraction;
      continue;
    }
    ASSERT_GT(d.verts.size(), track.verts.size()) << tc.fraction;
    float maxX = 0;
    // Starts behind the track's vertices; the track spans the whole width and would hide the
    // fill's real end.
    for (size_t i = track.verts.size(); i < d.verts.size(); ++i) maxX = std::max(maxX, d.verts[i].pos.x);
    // The anti-aliased edge reaches half a pixel beyond the shape.
    EXPECT_NEAR(maxX - d.origin.x, tc.filled, 0.51f) << tc.fraction;
  }
}

TEST_F(KitDraw, TinyCardPaintsInsideItsBounds) {
  // At two pixels and below, a border on both sides leaves little or no room inside.
  for (float side : {0.5f, 1.0f, 1.5f, 2.0f}) {
    const Drawn d = drawWith(side, [&](const ui::Ctx& c) {
      probe().kit().card(
          c, probe().kit().pal.Surface, probe().kit().pal.Line, 0, [] {}, side, side);
    });
    // The inner rectangle, normalised, reaches at most 1 px past the card with its
    // anti-aliased fringe; a negative-size rectangle would throw vertices far off.
    ASSERT_FALSE(d.verts.empty());
    for (const ImDrawVert& v : d.verts) {
      EXPECT_GE(v.pos.x, d.origin.x - 1.01f) << side;
      EXPECT_LE(v.pos.x, d.origin.x + side + 1.01f) << side;
      EXPECT_GE(v.pos.y, d.origin.y - 1.01f) << side;
      EXPECT_LE(v.pos.y, d.origin.y + side + 1.01f) << side;
    }
  }
}

}  // namespace

namespace {

// Counts exact matches, for messages that may stand in two places of the same frame.
size_t drawnCount(const std::string& text) {
  const auto& t = ui::drawnTexts();
  return static_cast<size_t>(std::count(t.begin(), t.end(), text));
}

// "Grüße" and "Welt" are nine letters, and the line break makes ten, though the text takes 12
// bytes in UTF-8. Lines are mentioned only if there is more than one, and thousands are parted by
// a dot.
TEST(Format, TextLengthCountsCharactersAndLines) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"Hallo", "Der Text hat 5 Zeichen."},
      {"Grüße\nWelt", "Der Text hat 10 Zeichen in 2 Zeilen."},
      {std::string(1234, 'x'), "Der Text hat 1.234 Zeichen."},
      {std::string(1234567, 'x'), "Der Text hat 1.234.567 Zeichen."},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::textLength(c.text), c.want);
  EXPECT_EQ(ui::grouped(0), "0");
  EXPECT_EQ(ui::grouped(999), "999");
  EXPECT_EQ(ui::grouped(1000), "1.000");
}

// What the settings dialog's buttons did shows in the dialog, not only in the status
// line under its backdrop; it goes when the dialog closes.
TEST_F(Headless, SettingsResultsShowInTheDialog) {
  probe().showSettings();
  frame();
  probe().type(ui::AppProbe::Field::Name, "Küche");
  // Enter stores the name and leaves the dialog open, so the result has a place to show there.
  probe().pressEnter(ui::AppProbe::Field::Name);
  frame();
  frame();
  EXPECT_EQ(drawnCount("Gerätename gespeichert."), 2u) << "shown in the status line and in the dialog";
  click("Fertig");
  frame();
  EXPECT_EQ(drawnCount("Gerätename gespeichert."), 1u) << "only the status line keeps it";
  probe().showSettings();
  frame();
  EXPECT_EQ(drawnCount("Gerätename gespeichert."), 1u) << "an old result came back with the dialog";
}

TEST_F(Headless, ALongReceivedTextSaysThatCopyTakesAllOfIt) {
  struct Case {
    size_t bytes;
    bool cut;
  };
  // 16384 bytes still fit and are shown whole. 200000 bytes are cut, and 200000 / 1024 = 195.3
  // appears as 195 KB.
  for (const Case c : {Case{100, false}, Case{16384, false}, Case{200000, true}}) {
    probe().showText("Dora", "AAAA-BBBB", std::string(c.bytes, 'x'));
    frame();
    frame();
    const auto note = drawnStarting("Gezeigt ist der Anfang");
    if (c.cut) {
      ASSERT_EQ(note.size(), 1u) << c.bytes;
      EXPECT_EQ(note[0], "Gezeigt ist der Anfang (16 KB von 195 KB). „Kopieren“ kopiert den ganzen Text.");
    } else {
      EXPECT_TRUE(note.empty()) << c.bytes;
    }
    // The confirmation from the round before must not appear in a newly opened dialog.
    EXPECT_FALSE(drew("Der ganze Text ist kopiert."));
    click("Kopieren");
    frame();
    // The clipboard takes the full text, not the part that is shown.
    EXPECT_EQ(win.clipboard.size(), c.bytes);
    EXPECT_TRUE(drew("Der ganze Text ist kopiert.")) << "the copy is confirmed in the dialog";
    click("Schließen");
  }
}

TEST_F(Headless, TheOfferDialogSaysHowLongTheTextIs) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Hallo\nWelt", "Der Text hat 10 Zeichen in 2 Zeilen."},
      {std::string(5000, 'z'), "Der Text hat 5.000 Zeichen."},
  };
  for (const Case& c : cases) {
    core::Offer o;
    o.From = {"Frieda", "android", "tablet", ""};
    o.Files = {{"1", "a.txt", 1}};
    o.Text = c.text;
    Asked answer(*app, o);
    frame();
    frame();
    const auto shown = drawnStarting("Der Text hat ");
    // An offer without text has no line about its length, not one that says 0.
    if (c.want.empty())
      EXPECT_TRUE(shown.empty());
    else
      EXPECT_EQ(shown, std::vector<std::string>{c.want});
    // The offer is answered in each round, so that the next one does not queue behind it.
    click("Ablehnen");
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  }
}

}  // namespace

// What is left is the total less what was kept, and it gets a line of its own under the sum of the
// files.
TEST_F(Headless, OfferDialogTellsWhatIsLeftOfAResumedOffer) {
  core::Offer o;
  o.From = {"Frieda", "linux", "desktop", "1.0.4"};
  o.Fingerprint = std::string(64, 'f');
  // The 64-bit type is needed: 30 << 30 does not fit into a 32-bit int.
  o.Files = {{"1", "film.mkv", int64_t{30} << 30}};
  // 123 << 27 bytes are 123 * 128 MiB = 15744 MiB, or 15.375 GiB, which rounds to the 15,38
  // expected below.
  o.Kept = (int64_t{30} << 30) - (int64_t{123} << 27);  // 15,375 GiB left
  Asked answer(*app, o);
  frame();
  frame();
  EXPECT_TRUE(drew("film.mkv  (30,00 GB)\nZusammen 1 Datei · 30,00 GB\nFortsetzung: noch 15,38 GB von 30,00 GB"));
  click("Ablehnen");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
}

TEST_F(Headless, AFailedSendOffersToResumeWithTheSameFilesAndDevice) {
  const std::string f = dir / "bericht.pdf";
  std::ofstream(f) << "pdf";
  // Nothing listens there: the offer fails at once.
  core::Peer ida = madePeer("00000000000000e7", "Ida", "linux", "desktop", "127.0.0.1");
  // A port free a moment ago refuses the connection, which makes the send fail without waiting for
  // a timeout.
  ida.Port = freeTcpPort();
  probe().node().discovery().AddPeer(ida);
  app->AddFiles({f});
  frame();
  click("Ida");
  click("Senden an Ida");
  // Sending runs on another thread, so the state is polled, for up to 2000 * 5 ms = 10 s.
  for (int i = 0; i < 2000 && probe().node().Transfers().at(0).State != core::State::Failed; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(probe().node().Transfers().at(0).State, core::State::Failed);
  frame();
  EXPECT_TRUE(shown("Fortsetzen"));
  click("Fortsetzen");
  const auto list = probe().node().Transfers();
  // Resuming starts a second transfer beside the failed one. It takes over the peer and the very
  // same file entries, although the panel's own list is empty by now.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Peer, "Ida");
  EXPECT_EQ(list[0].Files, list[1].Files);
  EXPECT_EQ(status(), "Fortsetzung an Ida gesendet.");

  // Cleared, the records take what was remembered for them along.
  for (int i = 0; i < 2000 && probe().node().Transfers().at(0).Active(); ++i) std::this_thread::sleep_for(5ms);
  frame();
  // This clears ended transfers only, hence the wait above for the resumed one to end as well.
  click("Erledigte entfernen");
  frame();
  EXPECT_TRUE(probe().node().Transfers().empty());
  EXPECT_EQ(probe().resendable(), 0u);
  EXPECT_EQ(probe().rows(), 0u);
}

// Clicks on device cards, with and without Ctrl: which devices are selected after each,
// and what the send button then says.
TEST_F(Headless, CtrlClickSelectsSeveralDevices) {
  for (auto [id, name] :
       {std::pair{"00000000000000a1", "Anna"}, {"00000000000000b2", "Bernd"}, {"00000000000000c3", "Carla"}})
    probe().node().discovery().AddPeer(madePeer(id, name));
  // One click, with the selection and the button's caption expected after it.
  struct Step {
    const char* card;
    bool ctrl;
    std::set<std::string> want;
    const char* caption;
  };
  // The steps build on one another. A plain click replaces the selection, while Ctrl adds a device
  // or takes it out again; the last step takes out the only one and leaves nobody to send to.
  const Step steps[] = {
      {"Anna", false, {"00000000000000a1"}, "Senden an Anna"},
      {"Bernd", true, {"00000000000000a1", "00000000000000b2"}, "Senden an 2 Geräte"},
      {"Carla", true, {"00000000000000a1", "00000000000000b2", "00000000000000c3"}, "Senden an 3 Geräte"},
      {"Anna", true, {"00000000000000b2", "00000000000000c3"}, "Senden an 2 Geräte"},
      {"Carla", false, {"00000000000000c3"}, "Senden an Carla"},
      {"Carla", true, {}, "Erst ein Gerät wählen"},
  };
  frame();
  for (const Step& s : steps) {
    // Set for this click alone and released before the next frame, or later plain clicks would
    // count as Ctrl clicks.
    ImGui::GetIO().KeyCtrl = s.ctrl;
    click(s.card);
    ImGui::GetIO().KeyCtrl = false;
    frame();
    EXPECT_EQ(probe().selected(), s.want) << s.card << (s.ctrl ? " with Ctrl" : "");
    EXPECT_TRUE(shown(s.caption)) << s.card << (s.ctrl ? " with Ctrl" : "");
  }
}

// Files and a text go to every selected device, a transfer each; devices not selected
// get nothing, and a device that left the list drops out of the selection.
TEST_F(Headless, SendingToSeveralDevicesStartsATransferEach) {
  const std::string f = dir / "plan.txt";
  std::ofstream(f) << "plan";
  app->AddFiles({f});
  for (auto [id, name] :
       {std::pair{"00000000000000a1", "Anna"}, {"00000000000000b2", "Bernd"}, {"00000000000000c3", "Carla"}})
    probe().node().discovery().AddPeer(madePeer(id, name, "linux", "desktop", "127.0.0.1", 9));
  probe().type(ui::AppProbe::Field::Text, "Hallo");
  frame();
  // The plain click starts the selection and the one with Ctrl adds Carla; Bernd is in the list
  // but never chosen.
  click("Anna");
  ImGui::GetIO().KeyCtrl = true;
  click("Carla");
  ImGui::GetIO().KeyCtrl = false;
  click("Senden an 2 Geräte");
  const auto list = probe().node().Transfers();
  // A multiset leaves the order of the transfers open but still shows a device that was sent to
  // twice.
  std::multiset<std::string> to;
  for (const auto& t : list) {
    to.insert(t.Peer);
    EXPECT_EQ(t.Text, "Hallo");
    ASSERT_EQ(t.Files.size(), 1u);
    EXPECT_EQ(t.Files[0].Name, "plan.txt");
  }
  EXPECT_EQ(to, (std::multiset<std::string>{"Anna", "Carla"}));
  EXPECT_EQ(status(), "Angebote an Anna und Carla gesendet – warten auf Bestätigung.");
  EXPECT_TRUE(probe().files().empty());
}

// "und" joins the last two names, commas the ones before, and an empty list gives an empty text.
TEST(Format, NameList) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"Anna"}, "Anna"},
      {{"Anna", "Bernd"}, "Anna und Bernd"},
      {{"Anna", "Bernd", "Carla"}, "Anna, Bernd und Carla"},
  };
  for (const auto& [names, want] : cases) EXPECT_EQ(ui::nameList(names), want);
}
