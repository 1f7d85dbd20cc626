// EXPECT_THROW for FatalError that also checks the exact message and exit status.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/check.hpp"

// Fails unless f() throws FatalError with exactly this text and status.
template <class F>
void expect_fatal(F&& f, const std::string& text, int status = 255) {
    EXPECT_THROW(
        {
            try {
                f();
            } catch (const FatalError& e) {
                EXPECT_EQ(std::string(e.what()), text);
                EXPECT_EQ(e.status, status);
                throw;
            }
        },
        FatalError);
}
