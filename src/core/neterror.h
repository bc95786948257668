#pragma once
// A failed connection as users read it: short German sentences for the common causes,
// with no address, path or session in them.

#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace core {

base::Error connectionError(const boost::system::error_code& ec);

// Why a connection ended that went quiet or whose data was never acknowledged: the
// link or the other device is gone. Its kind is Timeout.
base::Error errNoAnswer();
// The errors such a connection ends with once it is up: a deadline of its stream (only
// the quiet one runs then), the system's time-out, or the error that the last
// unanswered retransmission left behind (the neighbour answers no more).
bool linkLost(const boost::system::error_code& ec);

}  // namespace core
