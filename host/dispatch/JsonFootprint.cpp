/*
 * Estimates the heap memory of a JSON value by adding up the blocks its parts occupy. The small
 * functions price one part from a count, and the recursive walk feeds them capacities instead of
 * sizes, so reserved but unused room counts too. A container's price includes its elements' slots,
 * so the walk adds only what each element holds beyond its slot.
 */
#include "host/dispatch/JsonFootprint.h"

#include <algorithm>
#include <bit>
#include <string>

namespace varnholt::json_footprint {

std::size_t block(std::size_t bytes)
{
    // A size word beside each block, 16-byte steps, 32 at least.
    return std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::size_t { 15 });
}

namespace {

// A string's own buffer, when it is too long to sit inside the string.
std::size_t buffer(std::size_t length)
{
    // Where std::string takes 32 bytes, up to 15 characters fit inside it; the one added is the
    // terminator.
    return length < sizeof(std::string) / 2 ? 0 : block(length + 1);
}

} // namespace

std::size_t string_value(std::size_t length)
{
    return block(sizeof(Json::string_t)) + buffer(length);
}

std::size_t member_name(std::size_t length)
{
    return buffer(length);
}

std::size_t object(std::size_t members)
{
    // Entries sit in one growing vector, so their number is rounded up to a power of two: 5
    // members are charged as 8.
    return block(sizeof(Json::object_t))
        + (members == 0 ? 0 : block(std::bit_ceil(members) * sizeof(Json::object_t::value_type)));
}

std::size_t array(std::size_t elements)
{
    return block(sizeof(Json::array_t)) + (elements == 0 ? 0 : block(elements * sizeof(Json)));
}

std::size_t held(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return string_value(value.get_ref<const Json::string_t&>().capacity());
    case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        std::size_t total = array(elements.capacity());
        for (const Json& element : elements)
            total += held(element);
        return total;
    }
    case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        std::size_t total = object(members.capacity());
        for (const auto& [name, member] : members)
            total += member_name(name.capacity()) + held(member);
        return total;
    }
    case Json::value_t::binary:
        return block(sizeof(Json::binary_t)) + block(value.get_binary().capacity());
    default:
        // Null, booleans and numbers lie within the slot itself.
        return 0;
    }
}

} // namespace varnholt::json_footprint
