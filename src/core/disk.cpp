#include "core/disk.h"

namespace core {

boost::asio::thread_pool& diskThreads() {
  // Two: a receive and a send at once each keep one busy.
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace core
