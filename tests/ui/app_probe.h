#pragma once
// The tests' and benchmarks' way into the application object: what the user, the
// node or the window would do, and what the screens' state is, without a lock or a
// field written by hand. Called on the UI task (the test's own thread), except ask.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/app.h"

namespace ui {

class AppProbe {
 public:
  explicit AppProbe(App& app) : app_(app) {}

  core::Node& node() { return *app_.node; }
  look& kit() { return app_.kit; }
  void setWindow(Window* w) { app_.setWindow(w); }
  // Runs what other tasks handed over, as the next frame does first.
  void settle() { app_.queue_.run(); }
  // The window closes: every owned task ends.
  void close() {
    app_.setWindow(nullptr);
    app_.stopTasks();
  }

  // The node's side. ask waits for the answer (any task); the others show at once.
  core::Decision ask(base::Context ctx, const core::Offer& o) { return app_.ask(std::move(ctx), o); }
  // A question that nobody waits for.
  void showOffer(const core::Offer& o) {
    auto p = std::make_shared<pending>();
    p->offer = o;
    app_.pendings.push_back(std::move(p));
  }
  void showText(const std::string& from, const std::string& code, const std::string& text) {
    auto r = std::make_shared<received>();
    r->from = from;
    r->code = code;
    r->text = text;
    app_.texts.push_back(std::move(r));
  }
  std::string receiveInto() { return app_.receiveInto(); }
  // A notification was activated (any task).
  void reveal(const std::string& target) { app_.reveal(target); }

  // Open questions and texts.
  size_t questions() const { return app_.pendings.size(); }
  bool trustTicked() const { return app_.pendings.front()->trust; }
  void tickTrust(bool on) { app_.pendings.front()->trust = on; }
  // Declines every open question (the asking tasks return).
  void declineAll() {
    for (auto& p : app_.pendings) p->decide(core::Decision{false, false});
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& r : app_.texts) out.push_back(r->text);
    return out;
  }

  // The status line and the send list.
  void setStatus(std::string text) { app_.setStatus(std::move(text)); }
  const std::string& status() const { return app_.status; }
  std::chrono::steady_clock::time_point statusAt() const { return app_.statusAt; }
  void clearStatus() { app_.status.clear(); }
  const std::vector<core::LocalFile>& files() const { return app_.files; }
  // Sends remembered for "Fortsetzen", and rows kept for records.
  size_t resendable() const { return app_.resendable.size(); }
  size_t rows() const { return app_.rows.size(); }
  // Files and empty folders as the core's look at chosen paths gives them.
  void takeFiles(std::vector<core::LocalFile> list, std::vector<std::string> dirs = {}) {
    app_.takeFiles(core::Selection{std::move(list), std::move(dirs), std::nullopt});
  }
  const std::vector<std::string>& emptyFolders() const { return app_.fileDirs_; }
  const std::set<std::string>& selected() const { return app_.selected; }
  void select(std::string peerId) { app_.selected = {std::move(peerId)}; }
  size_t removeLinks() const { return app_.fileRemove.size(); }
  Clickable* removeLink(size_t i) { return app_.fileRemove.at(i).get(); }

  // The update banner.
  void offerUpdate(std::optional<brand::Offer> offer, bool busy = false, std::string msg = "") {
    app_.update = std::move(offer);
    app_.updBusy = busy;
    app_.updMsg = std::move(msg);
  }
  bool hasUpdate() const { return app_.update.has_value(); }
  bool updating() const { return app_.updBusy; }
  const std::string& updateMessage() const { return app_.updMsg; }

  // The settings dialog and the text fields, as typed and ticked.
  bool settingsShown() const { return app_.showSettings; }
  void showSettings() { app_.showSettings = true; }
  enum class Field { Address, Text, Name };
  const Editor& field(Field f) const {
    return f == Field::Address ? app_.ipEdit : f == Field::Text ? app_.textEdit : app_.nameEdit;
  }
  void type(Field f, std::string text) { editor(f).text = std::move(text); }
  void pressEnter(Field f) { ++editor(f).submits; }
  void tickHidden(bool on) { app_.hidden = on; }
  bool atLoginTicked() const { return app_.atLogin; }
  void tickAtLogin(bool on) { app_.atLogin = on; }
  // The settings dialog as a packaged build (or not) shows it.
  void packaged(bool on) { app_.edition.Packaged = on; }
  void chooseFolder() { app_.chooseDirTask(); }

  // The devices panel.
  std::set<std::string> peerCards() const {
    std::set<std::string> out;
    for (const auto& [id, cl] : app_.peerBtns) out.insert(id);
    return out;
  }
  void setFirewallHint(bool on) { app_.firewallHint = on; }
  std::chrono::steady_clock::time_point heardAt() const { return app_.heardAt_; }
  void quietFor(std::chrono::steady_clock::duration d) { app_.heardAt_ -= d; }
  // The addresses the status line names, as if just read from the interfaces.
  void setLanAddresses(std::vector<std::string> addrs) {
    app_.lanCache_ = std::move(addrs);
    app_.lanAt_ = std::chrono::steady_clock::now();
  }
  // Before the node starts.
  void setProgramDirs(std::vector<std::string> dirs) { app_.programDirs = std::move(dirs); }
  void sweepLeftovers() { app_.sweepLeftovers(); }

  // Parts of a frame.
  void handle(const std::vector<core::Peer>& peers, const Ctx& c) { app_.handle(peers, c); }
  void transferRow(const core::Transfer& t, const Ctx& c) { app_.transferRowView(t, c); }

 private:
  Editor& editor(Field f) {
    return f == Field::Address ? app_.ipEdit : f == Field::Text ? app_.textEdit : app_.nameEdit;
  }
  App& app_;
};

}  // namespace ui
