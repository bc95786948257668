#pragma once
// A failed connection as users read it: short German sentences for the common causes,
// with no address, path or session in them.

#include <boost/system/error_code.hpp>

#include "base/error.h"

namespace core {

base::Error connectionError(const boost::system::error_code& ec);

}  // namespace core
