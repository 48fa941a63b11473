// What a step said on the standard output and error streams, for the tests of the shell's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The text said on each of the two streams.
struct Said {
    std::string out, err;
};

// Runs `step` with both streams captured and returns what it said on each.
template <class Step>
Said saying(Step step) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    step();
    fflush(stdout);
    fflush(stderr);
    Said said;
    said.out = testing::internal::GetCapturedStdout();
    said.err = testing::internal::GetCapturedStderr();
    return said;
}
