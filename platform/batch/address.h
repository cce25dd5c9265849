// IPv4 addresses as dux-upgrade-batch reads and writes them.
#pragma once

#include <cstdint>
#include <string>

// "a.b.c.d" of a host-order address.
std::string DottedQuad(uint32_t address);

// A device address as the command line takes it: four decimal numbers of at
// most three digits each, 0 to 255, separated by dots, not 0.0.0.0.
bool ParseDottedQuad(const std::string& text, uint32_t* address);
