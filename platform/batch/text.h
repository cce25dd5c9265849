// Texts of dux-upgrade-batch: what a device says, made safe for JSON and
// for a terminal line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Objects keep their members in the order they were set, so that every
// line reads "event" and "device" first.
using Json = nlohmann::ordered_json;

// A device's bytes (up to the NUL) taken as Latin-1: each byte is the code
// point of the same value, written as UTF-8. Any bytes give valid UTF-8.
std::string Latin1ToUtf8(const char* bytes);
std::string Latin1ToUtf8(const std::string& bytes);

// The text for a terminal line: every control character (C0, DEL, C1, the
// line and paragraph separators and the bidirectional controls) and every
// byte that is not part of valid UTF-8 becomes '?'. At most `columns`
// characters are kept (0: all).
std::string TerminalSafe(const std::string& utf8, size_t columns = 0);

// One JSON line: the object written compactly, then '\n'. A string that is
// not valid UTF-8 has its bad bytes replaced, so the line is always valid
// JSON.
std::string JsonLine(const Json& value);

// The string member `key` of an object; empty when there is none or it is
// not a string.
std::string Str(const Json& object, const char* key);

// Parses one line as a JSON object; false (and *out untouched) when it is
// not one.
bool ParseJsonObject(const std::string& line, Json* out);
