#pragma once

#include "host/dispatch/Json.h"

#include <cstddef>

// What a JSON value holds in the host's memory, as its parts are allocated
// (each heap block rounded up as the allocator does), not as its text: an
// empty string sent as two bytes is held as a member entry and a string
// object of its own, some seventy times more. Bounds on memory count these.
namespace varnholt::json_footprint {

// One heap block asked for `bytes`.
std::size_t block(std::size_t bytes);
// A string value of `length` bytes, beside the value slot that holds it.
std::size_t string_value(std::size_t length);
// A member name of `length` bytes, inside its member entry.
std::size_t member_name(std::size_t length);
// An object of `members` members, apart from their names and values; built
// one member at a time, its entries may take twice their room.
std::size_t object(std::size_t members);
// An array of `elements` slots, apart from what the elements hold.
std::size_t array(std::size_t elements);
// Everything `value` holds beyond its own slot.
std::size_t held(const Json& value);

} // namespace varnholt::json_footprint
