#pragma once
// Owning handles for libsystemd's sd-bus objects.

#include <systemd/sd-bus.h>

#include <memory>

namespace base {

struct BusClose {
  // Queued messages (a RemoveMatch, a notification) still go out before the socket closes.
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct BusMessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct BusSlotUnref {
  // Unreferencing a match's slot also removes its rule from the bus.
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};

using Bus = std::unique_ptr<sd_bus, BusClose>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;
using BusSlot = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

// A connection to the user's session bus, or null when there is none.
inline Bus openSessionBus() {
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  return Bus(b);
}

}  // namespace base
