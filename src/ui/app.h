#pragma once
// The application object: the window, the node, the settings and all user-interface
// state that lives from one frame to the next. That state has one owner, the UI
// task; the node's and the program's other tasks hand their changes over as closures
// (post), which the UI task runs at the start of a frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "base/context.h"
#include "brand/theme.h"
#include "brand/update.h"
#include "config/settings.h"
#include "core/node.h"
#include "ui/contents.h"
#include "ui/look.h"
#include "ui/pace.h"
#include "ui/runqueue.h"

namespace ui {

struct pending {
  core::Offer offer;
  // The answer slot holds one decision; later clicks are dropped.
  std::mutex m;  // guards answer
  std::condition_variable cv;
  std::optional<core::Decision> answer;
  bool trust = false;
  Clickable yes, no, trustBox;
  bool focused = false;    // the dialog gave its default button the focus
  std::string textLength;  // of the offer's text, counted once (it may be megabytes)
  // What it holds, folder by folder, put together once: it may list 20,000 files.
  std::string contents;
  bool contentsMade = false;

  // True when the decision was taken; false when one was already there.
  bool decide(core::Decision d);
};

struct received {
  std::string from, code, text;
  Clickable copy, done;
  std::string note;  // what the last click did, shown in the dialog
};

struct transferRow {
  Clickable cancel, open, resume;
  Pace pace;          // while it runs
  std::string title;  // what it holds, put together once: a record's files never change
  bool titled = false;
};

class App : public Application {
 public:
  // Builds the object, its identity and node; starts nothing.
  static base::Result<std::unique_ptr<App>> New(const std::string& dataDir, std::shared_ptr<config::Store> store,
                                                int port, const std::vector<std::string>& paths);
  ~App() override;

  base::Status Run() override;
  void AddFiles(const std::vector<std::string>& paths) override;
  // Started at login: the window opens minimised.
  void setStartMinimized(bool on) { startMinimized = on; }

  // The window's side, UI task only. Frame code runs between the toolkit's NewFrame
  // and Render; it first runs the changes other tasks handed over.
  void frame(const Ctx& c);
  // Runs the changes other tasks handed over; the window calls it on every pass, also
  // while nothing is drawn (minimised, hidden), so an update, a question or a text
  // waits for no frame.
  void runHandedOver() { queue_.run(); }
  // Starts the frame-to-frame parts the window needs (fonts for this density, style).
  void prepareToolkit(float density);
  // The window hands SDL's drop events here (drop.cpp).
  void dropBegin();
  void dropFile(std::string path);
  void dropComplete();
  // A drag of files entered (true) or left the window; gives whether the hint changes.
  bool dragHover(bool over);
  const brand::Palette& palette() const { return kit.pal; }
  // Texts of the last frame needed glyphs the atlas lacks: it grows (true).
  bool growFonts(float density) { return kit.fonts.addMissing(density); }
  // The glyphs of shaped text, which the window uploads as a texture.
  Fonts& fonts() { return kit.fonts; }

 private:
  friend class AppProbe;  // tests and benchmarks (tests/ui/app_probe.h)
  App() = default;

  // Any task: fn runs on the UI task at the window's next pass (drawn or not), which it asks for.
  void post(std::function<void()> fn);
  // Any task: a notification was activated; the next frame shows its target (a
  // transfer's row scrolled into view and focused; a text is shown by its dialog anyway).
  void reveal(const std::string& target);
  void invalidate();
  // For changes from the network: drawn within a tenth of a second, not more often.
  void invalidateSoon();
  void setWindow(Window* w);

  // UI task.
  void setStatus(std::string text);
  // Any task: the files are looked at here, and join the list on the UI task.
  void addFiles(const std::vector<std::string>& paths);
  // UI task: files and folders looked at join the list; what was skipped goes to the status line.
  void takeFiles(core::Selection sel);
  // UI task: after every change of files, its entries follow.
  void filesChanged();
  // UI task: takes the entry's files (a folder's all) out of the send list.
  void removeEntry(size_t i);
  // The listed devices among the selected ones, in the list's order.
  std::vector<const core::Peer*> targets(const std::vector<core::Peer>& peers) const;
  // Offers the chosen files and text to every target, each on a send of its own.
  void send(const std::vector<core::Peer>& peers);
  void installUpdate();
  core::Device device(const std::string& name) const;
  // The node's tasks: a question for the user (waits for the answer) and a text received.
  core::Decision ask(base::Context ctx, const core::Offer& offer);
  void textArrived(const core::Device& from, const std::string& fp, const std::string& text);

  // Frame code. frame.cpp holds the frame and the dialog layer; each panel and dialog
  // has a file of its own with the clicks it takes (the *Clicks functions, which handle
  // calls at the start of the frame) beside its layout. Panels that stack give the
  // height they took.
  void handle(const std::vector<core::Peer>& peers, const Ctx& c);
  void mainView(const std::vector<core::Peer>& peers, const Ctx& c);
  void modal(const Ctx& c, const std::function<void()>& content);
  void keys(pending* p, received* r);
  // header.cpp
  float header(const Ctx& c);
  void headerClicks();
  float banner(const Ctx& c);
  void bannerClicks();
  std::string statusText();
  float statusLine(const Ctx& c, bool draw);
  // devices.cpp
  void devices(const std::vector<core::Peer>& peers, const Ctx& c, float height);
  void devicesClicks(const std::vector<core::Peer>& peers);
  float devicesTop(const std::vector<core::Peer>& peers, const Ctx& c, float w);
  void devicesAddRow(const Ctx& c, float w, float addH);
  std::string noDevicesHint(const Ctx& c);
  void peerCard(const core::Peer& peer, const Ctx& c);
  // Up and Down move the focus from card to card.
  void peerKeys(const std::vector<core::Peer>& peers);
  // sendpanel.cpp
  float sendPanel(const std::vector<core::Peer>& peers, const Ctx& c);
  void sendPanelClicks(const std::vector<core::Peer>& peers);
  void sendActions(const Ctx& c, const std::vector<core::LocalFile>& fs, float w);
  void fileList(const Ctx& c, const std::vector<Entry>& es, float w);
  // transfers.cpp
  void transfers(const Ctx& c, float height);
  void transfersClicks();
  void transferRowView(const core::Transfer& t, const Ctx& c);
  // Rows and resend lists of records the node let go (cleared, or past its cap) go too:
  // a send's list may hold 20,000 files.
  void forgetGone(const std::vector<core::Transfer>& list);
  void resumeSend(const std::string& id);
  void keptRow(const Ctx& c, float w);
  // offer_dialog.cpp, text_dialog.cpp
  void offerDialog(const Ctx& c, pending& p);
  void offerFrom(const Ctx& c, const core::Offer& o, float w);
  void textDialog(const Ctx& c, received& r);
  void dropHint(const Ctx& c);
  // settings_dialog.cpp
  void settings(const Ctx& c);
  void settingsClicks(const config::Settings& s);
  void settingsList(const Ctx& c, const config::Settings& s, float w);
  void saveDirRow(const Ctx& c, const config::Settings& s, float w);
  void trustedList(const Ctx& c, const config::Settings& s, float w);
  void aboutLine(const Ctx& c, float w);
  void changeSettings(const std::function<void(config::Settings&)>& fn);
  void chooseDirTask();

  // Where received files go (config::receiveDirFor); receiveInto (any task) also says
  // once in the status line when that is not the save folder itself.
  config::ReceiveDir receiveDir();
  std::string receiveInto();
  // Removes part files (unchanged for an hour) from every folder in receivedIn_.
  void sweepLeftovers();

  // Tasks: every one is owned and ended when the window closes.
  void stopTasks();
  void startTask(std::function<void(base::Context)> fn);
  void probeTask(base::Context ctx, const std::string& addr);
  void pickTask();
  void pickFolderTask();
  // Picker tasks: what was chosen joins the list; a missing dialog is named in the status line.
  void picked(const base::Result<std::vector<std::string>>& chosen);
  void background(base::Context life);
  void nameChanged();

  // --- fields ---
  // Set up by New before any task starts, then only read.
  std::shared_ptr<config::Store> store;  // thread-safe itself
  std::string dataDir;
  brand::Theme theme;
  std::string shortCode;  // of the device's own fingerprint
  // The folders that hold the program (the started and the resolved name); read by the node's tasks.
  std::vector<std::string> programDirs;

  // What other tasks hand to the UI task. Declared before the node, so that it
  // outlives the node's tasks.
  RunQueue queue_;
  // Published by Run; readers skip window requests while it is absent. Held across
  // the (cheap, non-blocking) window calls so the window cannot go away under them.
  std::mutex winMu;  // guards win
  Window* win = nullptr;
  std::unique_ptr<core::Node> node;  // thread-safe itself

  std::atomic<bool> receiveNoted_{false};
  // The last answer of receiveDir and the save folder it was for: the status line asks
  // every frame, and the answer costs a look at the disk.
  std::mutex receiveMu_;  // guards receiveFor_, receiveDir_, receivedIn_
  std::optional<std::string> receiveFor_;
  config::ReceiveDir receiveDir_;
  // Every folder received into while running, the ones the user left behind included:
  // part files a crash or a cut left there are swept from all of them.
  std::set<std::string> receivedIn_;

  // The UI task's state; other tasks change it only through post.
  look kit;  // the style kit, with this window's palette and fonts
  std::list<std::shared_ptr<pending>> pendings;
  std::list<std::shared_ptr<received>> texts;
  std::vector<core::LocalFile> files;
  std::vector<std::string> fileDirs_;  // chosen folders that hold no file, as Offer::Dirs
  std::vector<Entry> fileEntries_;     // of files and fileDirs_, one per folder and loose file
  std::set<std::string> selected;      // peer IDs; Ctrl+click or Ctrl+Space adds and removes
  std::string status;
  std::chrono::steady_clock::time_point statusAt;
  std::optional<brand::Offer> update;
  std::string updMsg;
  bool updBusy = false;
  bool dropping = false;
  bool dragging = false;  // files are dragged over the window
  std::vector<std::string> dropped;
  float modalH_ = 0;     // the dialog card's height in the last frame, for centring
  float settingsH_ = 0;  // the settings list's content height in the last frame
  std::vector<std::string> lanCache_;
  std::chrono::steady_clock::time_point lanAt_;
  // When a device was last listed (or the window started): after a quiet minute the
  // devices panel names the firewall, where one blocks by default.
  std::chrono::steady_clock::time_point heardAt_ = std::chrono::steady_clock::now();

  // Widget states.
  std::map<std::string, Clickable> peerBtns;
  std::vector<std::unique_ptr<Clickable>> fileRemove;
  std::map<std::string, std::unique_ptr<transferRow>> rows;
  // What a send held, by its record: "Fortsetzen" sends the same files to the same device.
  struct SentFiles {
    std::vector<core::LocalFile> files;
    std::vector<std::string> dirs;
    core::Peer peer;
  };
  std::map<std::string, SentFiles> resendable;
  Clickable clearKept;
  std::string revealRow;  // the row to bring into view while it is laid out
  Clickable pickFiles, pickFolder, sendBtn, clearFiles, refresh, addIP, settingsBtn, closeSettings, clearDone,
      chooseDir, openDir, sendTo, installUpd, skipUpd, hiddenBox, autoUpdBox, atLoginBox;
  std::map<std::string, Clickable> untrust;
  Editor ipEdit, textEdit, nameEdit;
  bool hidden = false, autoUpd = false;
  // "Beim Anmelden starten": the tick, and what the system's autostart entry was last seen as.
  bool atLogin = false, atLoginSet = false;
  bool startMinimized = false;                     // started at login: the window opens minimised
  brand::Edition edition = brand::BuildEdition();  // the build's; tests try others
  bool firewallHint = false;                       // Windows: a quiet devices list names the firewall
  bool showSettings = false;
  std::string settingsNote;  // what the dialog's last button did, shown in the dialog

  base::Context life_ = base::Context::withCancel(base::Context::background());
  std::mutex tasksMu_;  // guards tasks_
  std::vector<std::thread> tasks_;
  std::thread background_;

  // Picker dialogs cannot be cancelled: their tasks run detached and reach the
  // object only through this gate, which the destructor closes.
  struct Gate {
    std::mutex m;  // guards app
    App* app = nullptr;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace ui
