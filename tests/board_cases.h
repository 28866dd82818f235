// The process tests' cases, each run on every board of this test program
// (the simulated board, or the real library on a Pi 3, 4 and 5), as one
// table: cases that only the simulated board can set up say so.
#ifndef FLOWPUMP_TESTS_BOARD_CASES_H
#define FLOWPUMP_TESTS_BOARD_CASES_H

#include "program_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace flowpump_test {

template <class Case> struct on_board {
    board_kind board;
    Case test;
};

// For gtest's messages: "Pi4ToPipe", not the bytes.
template <class Case>
void PrintTo(const on_board<Case> &run, std::ostream *out) {
    *out << board_name(run.board) << run.test.name;
}

// Every case on every board, but a case with simulated_only set only on the
// simulated board.
template <class Case>
std::vector<on_board<Case>> on_boards(const std::vector<Case> &cases) {
    std::vector<on_board<Case>> runs;
    for (const board_kind board : boards_under_test()) {
        for (const Case &test : cases) {
            if (!test.simulated_only || !on_real_library(board)) {
                runs.push_back({board, test});
            }
        }
    }
    return runs;
}

// "Pi4ToPipe": the board, then the case's own name.
template <class Case>
std::string
board_case_name(const ::testing::TestParamInfo<on_board<Case>> &info) {
    return std::string(board_name(info.param.board)) + info.param.test.name;
}

} // namespace flowpump_test

#endif
