// Where the tests find the source tree, the built programs and the shared module
// collection (which lies beside the checkout and may be absent).
#pragma once

#include <string>

namespace test_paths {

inline std::string source_dir() {
  return SONOVAR_SOURCE_DIR;
}
inline std::string bin_dir() {
  return SONOVAR_BIN_DIR;
}
inline std::string shared_dir() {
  return SONOVAR_SHARED_DIR;
}
inline std::string thirdparty_dir() {
  return shared_dir() + "/modules/thirdparty";
}

}  // namespace test_paths
