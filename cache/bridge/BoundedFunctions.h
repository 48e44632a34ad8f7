#pragma once

namespace varnholt {

class Connection;

// Replaces SQLite's LIKE, GLOB, instr, replace and trim with a set of
// characters (also ltrim, rtrim) on `connection` with versions that give up
// as soon as the running statement must stop: each of them runs inside one
// step of the statement, where the deadline is never looked at, and their
// work grows with the product of two lengths. Results and messages are
// SQLite's own. Answers SQLite's result code.
int register_bounded_functions(Connection& connection);

} // namespace varnholt
