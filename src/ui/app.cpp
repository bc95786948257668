/*
 * Ties the window to the network node, the settings store and the update service, and holds what
 * the window shows. Work from other threads reaches the interface as functions that post puts into
 * queue_, followed by a redraw; ask goes the same way and then blocks its caller until the user
 * decides. Calls on the window are made under winMu, as there may be none. Tasks end with life_
 * and are joined before the node goes, since they use it; the pickers are detached and reach App
 * only through gate_.
 */
#include "ui/app.h"
#include "ui/autostart.h"
#include "ui/format.h"
#include "ui/notify.h"
#include "ui/system.h"

#include <set>

#include "base/buildinfo.h"
#include "base/path.h"
#include "base/selfpath.h"
#include "base/utf8.h"
#include "core/identity.h"
#include "core/leftovers.h"
#include "pick/pick.h"

namespace ui {

// The first answer stands and later ones get false. The lock is released before ask is woken,
// which needs it to read the answer.
bool pending::decide(core::Decision d) {
  {
    std::lock_guard lk(m);
    if (answer) return false;
    answer = d;
  }
  cv.notify_all();
  return true;
}

base::Result<std::unique_ptr<App>> App::New(const std::string& dataDir, std::shared_ptr<config::Store> store, int port,
                                            const std::vector<std::string>& paths) {
  std::unique_ptr<App> a(new App());
  a->gate_->app = a.get();
  a->store = std::move(store);
  a->dataDir = dataDir;
  a->theme = brand::Load(dataDir);
  a->kit.pal = a->theme.Palette;

  a->ipEdit.singleLine = true;
  a->ipEdit.submitOnEnter = true;
  a->nameEdit.singleLine = true;
  a->nameEdit.submitOnEnter = true;
  a->textEdit.singleLine = false;

  const config::Settings s = a->store->Get();
  a->nameEdit.text = s.Name;
  a->hidden = s.Hidden;
  a->autoUpd = s.AutoUpdate;
  a->atLogin = a->atLoginSet = autostartOn();
  a->firewallHint = ui::firewallHint();

  std::string keptAside;
  auto id = core::LoadOrCreateIdentity(dataDir, &keptAside);
  if (!id) return base::fail(base::wrap("Geräteschlüssel: %w", id.error()));
  a->shortCode = core::ShortCode(id->Fingerprint);
  // Once, at start: what loading found damaged and kept aside.
  std::string notice = a->store->LoadNotice();
  if (!keptAside.empty()) {
    notice += (notice.empty() ? "" : " ") + std::string("Der Geräteschlüssel war beschädigt und liegt jetzt in „") +
              keptAside + "“; dieses Gerät hat einen neuen Schlüssel.";
  }
  if (!notice.empty()) {
    a->status = notice;
    a->statusAt = std::chrono::steady_clock::now();
  }

  if (auto exe = base::programPath(false)) a->programDirs.push_back(base::folderOf(*exe));
  if (auto exe = config::executablePath()) a->programDirs.push_back(base::folderOf(*exe));

  // The callbacks keep this raw pointer, so the node has to be gone before App's members are; ~App
  // sees to that.
  App* self = a.get();
  core::Callbacks cb;
  cb.Ask = [self](base::Context ctx, const core::Offer& o) { return self->ask(std::move(ctx), o); };
  cb.Trusted = [self](const std::string& fp) { return self->store->IsTrusted(fp); };
  cb.Trust = [self](const std::string& fp, const std::string& name) {
    self->store->Update([&](config::Settings& st) { st.Trusted[fp] = name; });
  };
  cb.Text = [self](const core::Device& from, const std::string& fp, const std::string& text) {
    self->textArrived(from, fp, text);
  };
  cb.Arrived = [self](const core::Offer& o, const std::string& transferID) {
    const NotifyText n = arrivalNotice(o, transferID);
    std::lock_guard lk(self->winMu);
    if (self->win != nullptr) self->win->attention(n.summary, n.body, n.target);
  };
  cb.Changed = [self] { self->invalidateSoon(); };
  cb.SaveDir = [self] { return self->receiveInto(); };
  // dataDir is copied into the callback: the parameter is only a reference, and the callback
  // outlives New.
  cb.KeptIndex = [dataDir] { return base::joinPath(dataDir, "kept-parts.json"); };

  const core::Device dev = a->device(s.Name);
  // Built after the store and programDirs are set, because its callbacks read them. Port 0 selects
  // the default port.
  a->node = std::make_unique<core::Node>(std::move(*id), port == 0 ? core::kDefaultPort : port, dev, std::move(cb));
  a->node->SetDevice(dev.Name, dev.OS, dev.Dev, dev.Version, s.Hidden);
  if (!paths.empty()) a->addFiles(paths);
  return a;
}

App::~App() {
  stopTasks();
  node.reset();
}

// Closing the gate waits for a picker that is just inside picked. Cancelling comes before the
// swap: startTask tests life_ under tasksMu_, so a task is either in the swapped list and joined,
// or not started at all. A second call finds nothing left to join.
void App::stopTasks() {
  {
    std::lock_guard lk(gate_->m);
    gate_->app = nullptr;
  }
  life_.cancel();
  // Open questions end with the node (their contexts are the node's); here end our own tasks.
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(tasksMu_);
    ts.swap(tasks_);
  }
  for (auto& t : ts)
    if (t.joinable()) t.join();
  if (background_.joinable()) background_.join();
}

void App::startTask(std::function<void(base::Context)> fn) {
  std::lock_guard lk(tasksMu_);
  if (life_.done()) return;
  // Joined when the window closes (stopTasks); probes and installs are few.
  tasks_.emplace_back([fn = std::move(fn), ctx = life_] { fn(ctx); });
}

core::Device App::device(const std::string& name) const {
  return core::Device{name, systemName(), "desktop", std::string(base::build::Version)};
}

// Pushes before it asks for the redraw, so that the frame finds the function queued. It takes
// winMu through invalidate, so callers must not hold that lock; AddFiles and ask therefore lock
// only after posting.
void App::post(std::function<void()> fn) {
  queue_.push(std::move(fn));
  invalidate();
}

void App::invalidate() {
  std::lock_guard lk(winMu);
  if (win != nullptr) win->invalidate();
}

void App::invalidateSoon() {
  std::lock_guard lk(winMu);
  if (win != nullptr) win->invalidateSoon();
}

void App::setWindow(Window* w) {
  std::lock_guard lk(winMu);
  win = w;
}

// The folder is worked out again only when the SaveDir setting has changed. Two threads may do so
// at once, which merely repeats the work. Each folder found is also kept in receivedIn_, so that
// sweepLeftovers still visits it after the setting has moved on.
config::ReceiveDir App::receiveDir() {
  const std::string save = store->Get().SaveDir;
  {
    std::lock_guard lk(receiveMu_);
    if (receiveFor_ == save) return receiveDir_;
  }
  config::ReceiveDir dir = config::receiveDirFor(save, programDirs);  // outside the lock: it reads the disk
  std::lock_guard lk(receiveMu_);
  receivedIn_.insert(dir.path);
  receiveFor_ = save;
  receiveDir_ = dir;
  return dir;
}

std::string App::receiveInto() {
  config::ReceiveDir dir = receiveDir();
  // exchange lets one caller through, so the note appears once however many transfers ask for the
  // folder.
  if (dir.moved && !receiveNoted_.exchange(true))
    post([this] {
      setStatus("Im Speicherordner liegt das Programm selbst: empfangene Dateien werden deshalb im Unterordner „" +
                std::string(config::kReceiveSubdir) + "“ gespeichert.");
    });
  return std::move(dir.path);
}

void App::reveal(const std::string& target) {
  // A text's dialog shows anyway.
  post([this, target] {
    if (target != kTextTarget) revealRow = target;
  });
}

void App::setStatus(std::string text) {
  status = std::move(text);
  statusAt = std::chrono::steady_clock::now();
  invalidate();
}

void App::AddFiles(const std::vector<std::string>& paths) {
  addFiles(paths);
  std::lock_guard lk(winMu);
  if (win != nullptr) win->raise();
}

void App::addFiles(const std::vector<std::string>& paths) {
  core::Selection sel = core::SelectFiles(paths);
  post([this, sel = std::move(sel)]() mutable { takeFiles(std::move(sel)); });
}

void App::takeFiles(core::Selection sel) {
  std::set<std::string> before;
  for (const auto& f : files) before.insert(f.Path);
  for (auto& f : sel.Files)
    if (!before.contains(f.Path)) files.push_back(std::move(f));
  const std::set<std::string> dirsBefore(fileDirs_.begin(), fileDirs_.end());
  for (auto& d : sel.Dirs)
    if (!dirsBefore.contains(d)) fileDirs_.push_back(std::move(d));
  filesChanged();
  if (sel.Skipped) setStatus(sel.Skipped->text());
}

// The rows are derived from files and fileDirs_ and point into files by index, so this must follow
// each change to either list.
void App::filesChanged() { fileEntries_ = entries(files, fileDirs_); }

void App::removeEntry(size_t i) {
  if (i >= fileEntries_.size()) return;
  // e refers into fileEntries_, which filesChanged replaces, so the rebuild comes last. A folder
  // row stands for all files and folders under the same top folder, a file row for the one at
  // First.
  const Entry& e = fileEntries_[i];
  if (e.Folder) {
    std::erase_if(files, [&](const core::LocalFile& f) { return !f.Dir.empty() && topFolder(f.Dir) == e.Name; });
    std::erase_if(fileDirs_, [&](const std::string& d) { return topFolder(d) == e.Name; });
  } else if (e.First < files.size())
    files.erase(files.begin() + static_cast<long>(e.First));
  filesChanged();
}

void App::textArrived(const core::Device& from, const std::string& fp, const std::string& text) {
  auto r = std::make_shared<received>();
  r->from = from.Name;
  r->code = core::ShortCode(fp);
  r->text = text;
  post([this, r = std::move(r)] { texts.push_back(r); });
}

// Blocks the calling thread until decide stores an answer or the context ends. p is shared with
// the interface and the hook, so it lives as long as one of them holds it. The question is taken
// off the list whichever way the wait ended.
core::Decision App::ask(base::Context ctx, const core::Offer& offer) {
  auto p = std::make_shared<pending>();
  p->offer = offer;
  if (!offer.Text.empty()) p->textLength = textLength(offer.Text);
  post([this, p] { pendings.push_back(p); });
  {
    const NotifyText n = offerNotice(offer);
    std::lock_guard lk(winMu);
    if (win != nullptr) win->attention(n.summary, n.body, n.target);
  }
  core::Decision d;
  {
    // The context's end wakes the wait through a hook.
    auto hook = ctx.onCancel([p] {
      { std::lock_guard lk(p->m); }
      // Taking the lock for a moment first keeps this wake-up from falling between the waiter's
      // test of done and its sleep, where it would be lost.
      p->cv.notify_all();
    });
    std::unique_lock lk(p->m);
    p->cv.wait(lk, [&] { return p->answer.has_value() || ctx.done(); });
    // A context that has ended outweighs an answer given at the same time; d then stays a default
    // Decision.
    if (p->answer && !ctx.done()) d = *p->answer;
  }
  post([this, p] { pendings.remove(p); });
  return d;
}

void App::probeTask(base::Context ctx, const std::string& addr) {
  auto peer = node->Probe(ctx, addr);
  if (!peer) {
    post([this, msg = addr + ": " + peer.error().text()] { setStatus(msg); });
    return;
  }
  // A successful probe empties the address field.
  post([this, id = peer->ID, name = peer->Name] {
    selected = {id};
    ipEdit.text.clear();
    setStatus(name + " hinzugefügt.");
  });
}

void App::picked(const base::Result<std::vector<std::string>>& chosen) {
  if (chosen) {
    addFiles(*chosen);
    return;
  }
  if (chosen.error().is(base::ErrorKind::NoDialog))
    post([this] {
      setStatus(
          "Kein Dateiauswahl-Dialog gefunden. Unter Linux bitte xdg-desktop-portal oder zenity installieren – "
          "oder Dateien beim Start übergeben: Tarnwick datei1 datei2");
    });
}

void App::pickTask() {
  // The dialog may stay open for ever and cannot be cancelled, so the task is not
  // joined; it reaches the object only while the gate is open.
  std::thread([gate = gate_] {
    auto chosen = pick::Files("Dateien zum Senden wählen");
    // Held throughout picked, so that stopTasks cannot get past the gate while the object is in
    // use.
    std::lock_guard lk(gate->m);
    if (gate->app != nullptr) gate->app->picked(chosen);
  }).detach();
}

void App::pickFolderTask() {
  // Detached behind the gate, as the file picker.
  std::thread([gate = gate_] {
    auto chosen = pick::Folder("Ordner zum Senden wählen");
    base::Result<std::vector<std::string>> paths =
        chosen ? base::Result<std::vector<std::string>>{std::vector<std::string>{*chosen}} : base::fail(chosen.error());
    std::lock_guard lk(gate->m);
    if (gate->app != nullptr) gate->app->picked(paths);
  }).detach();
}

// The pointers lead into peers and hold only as long as the caller leaves that vector alone.
// Selected devices that are no longer in peers drop out.
std::vector<const core::Peer*> App::targets(const std::vector<core::Peer>& peers) const {
  std::vector<const core::Peer*> out;
  for (const auto& p : peers)
    if (selected.contains(p.ID)) out.push_back(&p);
  return out;
}

void App::send(const std::vector<core::Peer>& peers) {
  const std::vector<const core::Peer*> to = targets(peers);
  const std::string text = base::trimSpace(textEdit.text);
  if (to.empty() || (files.empty() && fileDirs_.empty() && text.empty())) return;
  // Each device gets its own send, row and question: one that declines or fails
  // leaves the others running.
  std::vector<std::string> names;
  for (const core::Peer* p : to) {
    const core::Transfer t = node->Send(files, text, *p, fileDirs_);
    // A send without files, be it a text or empty folders, is not remembered and cannot be
    // resumed.
    if (!files.empty()) resendable[t.ID] = SentFiles{files, fileDirs_, *p};
    names.push_back(p->Name);
  }
  files.clear();
  fileDirs_.clear();
  filesChanged();
  textEdit.text.clear();
  if (names.size() == 1)
    setStatus("Angebot an " + names[0] + " gesendet – wartet auf Bestätigung.");
  else
    setStatus("Angebote an " + nameList(names) + " gesendet – warten auf Bestätigung.");
}

void App::resumeSend(const std::string& id) {
  auto it = resendable.find(id);
  if (it == resendable.end()) return;
  // A copy, since its peer is adjusted below. The text is not sent again. Storing the copy under
  // the new ID lets this transfer be resumed in turn.
  SentFiles again = it->second;
  // The device may have another address by now.
  for (const auto& p : node->discovery().Peers())
    if (p.Fingerprint == again.peer.Fingerprint) again.peer = p;
  const core::Transfer t = node->Send(again.files, "", again.peer, again.dirs);
  resendable[t.ID] = again;
  setStatus("Fortsetzung an " + again.peer.Name + " gesendet.");
}

void App::installUpdate() {
  if (!update || updBusy) return;
  updBusy = true;
  // offer is a copy because update may be replaced while the download runs. updBusy is cleared in
  // the function posted at the end, which holds off a second install until then; after a failure
  // update stays set, so it can be tried again.
  startTask([this, offer = *update](base::Context life) {
    auto st = brand::Install(life, offer, [this](int64_t done, int64_t total) {
      // Avoids a division by zero. With 3 of 8 bytes the message shows 3 * 100 / 8 = 37 %.
      if (total <= 0) total = 1;
      post([this, msg = "Update wird geladen … " + std::to_string(done * 100 / total) + " %"] { updMsg = msg; });
    });
    post([this, st = std::move(st), label = offer.Label] {
      updBusy = false;
      if (!st) {
        updMsg = "Update fehlgeschlagen: " + st.error().text();
      } else {
        updMsg = "Version " + label + " ist installiert und gilt ab dem nächsten Start.";
        update.reset();
      }
    });
  });
}

void App::sweepLeftovers() {
  (void)receiveDir();  // the current folder counts even before anything arrived
  std::set<std::string> folders;
  {
    std::lock_guard lk(receiveMu_);
    folders = receivedIn_;
  }
  const std::set<std::string> kept = node->KeptPaths();
  for (const auto& f : folders) core::RemoveLeftovers(f, std::chrono::system_clock::now(), kept);
}

void App::background(base::Context life) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  brand::CleanupOld();
  sweepLeftovers();
  if (life.waitFor(3s)) return;
  // The theme feed and the update once a day; part files every hour.
  auto nextCheck = Clock::now();
  for (;;) {
    if (Clock::now() >= nextCheck) {
      // Set before the check, so that a failed one waits a day as well.
      nextCheck = Clock::now() + 24h;
      auto ctx = base::Context::withTimeout(life, std::chrono::seconds(120));
      auto feed = brand::CheckFeed(ctx, dataDir, theme.Version);
      if (feed.Outcome && feed.Version > 0)
        post([this, msg = "Neues Firmen-Design (Version " + std::to_string(feed.Version) +
                          ") – wird beim nächsten Start übernommen."] { setStatus(msg); });
      auto offer = brand::CheckUpdate(ctx);
      if (offer && *offer) {
        const config::Settings s = store->Get();
        if ((*offer)->Key() != s.SkipUpdate)
          post([this, found = **offer, autoInstall = s.AutoUpdate] {
            update = found;
            if (autoInstall) installUpdate();
          });
      }
      ctx.cancel();
    }
    // Sleeps an hour, or less when the next check is due sooner: with 20 minutes left it waits 20
    // minutes. Then it sweeps, and the loop looks at the clock again. true means that life has
    // ended.
    if (life.waitFor(std::min<Clock::duration>(1h, nextCheck - Clock::now()))) return;
    sweepLeftovers();
  }
}

// Reads the name from the store, so a new one must be saved there first.
void App::nameChanged() {
  const config::Settings s = store->Get();
  const core::Device d = device(s.Name);
  node->SetDevice(d.Name, d.OS, d.Dev, d.Version, s.Hidden);
}

}  // namespace ui

// The entry's way to the application object.
base::Result<std::unique_ptr<Application>> NewApplication(const std::string& dataDir,
                                                          std::shared_ptr<config::Store> store, int port,
                                                          const std::vector<std::string>& paths, bool minimized) {
  auto a = ui::App::New(dataDir, std::move(store), port, paths);
  if (!a) return base::fail(a.error());
  (*a)->setStartMinimized(minimized);
  // Ownership passes to the caller, who sees only the Application type.
  return std::unique_ptr<Application>(std::move(*a));
}
