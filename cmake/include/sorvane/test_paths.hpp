#pragma once

// Where a test finds the checkout and the programs it starts. The build writes
// them into one small file per test program (sorvane_test_paths), so no test
// file holds the checkout's folder: a fresh clone in another folder then
// compiles every test file from the build cache, and only that small file
// again.
namespace sorvane::test_paths {

const char* source_dir();
// Each is empty in a tree that does not build that program.
const char* program();
const char* phone_binary();
const char* radio_node_binary();

}  // namespace sorvane::test_paths
