// The contract checks across the settings users run zib in: the paths of their folders, a first
// run, a second file system, their locales, damaged state in the home and the working folder.
#pragma once

#include <span>

#include "frame/test_table.h"

namespace contract {

// The checks' own table, in name order.
std::span<const frame::TestCase* const> settings_checks();

}  // namespace contract
