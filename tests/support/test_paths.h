// Where the tests find the programs and the source tree. The values are generated per build
// directory into one small source file, so that no other translation unit carries a path of
// its checkout on its command line (which keeps compiler caches valid across checkouts).
#pragma once

namespace tdtest {
const char* TdsimPath();
const char* TdtoolPath();
const char* SourceDir();
const char* Yc3121SimPath();
const char* BootSimPath();
} // namespace tdtest

#define TDSIM_PATH (::tdtest::TdsimPath())
#define TDTOOL_PATH (::tdtest::TdtoolPath())
#define TDTOOL_SOURCE_DIR (::tdtest::SourceDir())
#define YC3121SIM_PATH (::tdtest::Yc3121SimPath())
#define BOOTSIM_PATH (::tdtest::BootSimPath())
