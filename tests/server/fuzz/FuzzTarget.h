#pragma once

#include <cstddef>
#include <cstdint>

// The entry point of a fuzz target, as libFuzzer calls it; under a compiler without libFuzzer,
// FuzzDriver.cpp calls it with the seed corpus and mutations of it. A target aborts (a crash the
// driver reports with the input) when what the server answered breaks the protocol.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
