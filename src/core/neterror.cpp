/*
 * Sorts the error codes of Asio, its SSL layer and Beast into a few causes. connectionError picks
 * the sentence for the user, while linkLost and errNoAnswer serve the narrower case of a
 * connection that fell silent.
 */
#include "core/neterror.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

namespace core {

namespace asio = boost::asio;
namespace beast = boost::beast;

base::Error connectionError(const boost::system::error_code& ec) {
  // Beast reports the deadline of its own stream, Asio the system's time-out; both end as the same
  // error.
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return base::errTimeout();
  if (ec == asio::error::connection_refused) return base::Error("Verbindung abgelehnt");
  if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable ||
      ec == asio::error::network_down) {
    return base::Error("Gerät nicht erreichbar");
  }
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || ec == asio::error::no_data ||
      ec == asio::error::no_recovery) {
    return base::Error("Gerätename unbekannt");
  }
  // The other side went away in the middle: whichever layer noticed it first.
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted || ec == asio::error::eof ||
      ec == asio::error::broken_pipe || ec == asio::error::network_reset || ec == asio::ssl::error::stream_truncated ||
      ec == beast::http::error::partial_message || ec == beast::http::error::end_of_stream) {
    return base::Error("Verbindung abgebrochen");
  }
  // An unlisted code keeps the library's own message in brackets, so that part is not necessarily
  // German.
  return base::Error("Verbindungsfehler (" + ec.message() + ")");
}

bool linkLost(const boost::system::error_code& ec) {
  // Resets and end of stream are left out: they mean that the connection was closed or torn down,
  // not that it went quiet.
  return ec == beast::error::timeout || ec == asio::error::timed_out || ec == asio::error::host_unreachable ||
         ec == asio::error::network_unreachable;
}

base::Error errNoAnswer() {
  return base::Error("Verbindung abgebrochen: keine Antwort vom Gerät", base::ErrorKind::Timeout);
}

}  // namespace core
