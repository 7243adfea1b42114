// Contract checks of how the host connects to zib and what it tells it: the standard streams it
// gives its hooks, its variables, the event's bytes, a clear as it sends one, and the names of the
// sessions it starts.
#pragma once

#include <span>

#include "frame/test_table.h"

namespace contract {

// The checks of this file, in name order.
std::span<const frame::TestCase* const> host_connection_checks();

}  // namespace contract
