#include <cstdlib>

#include "support/scratch_folder.h"

namespace tvx::test {
namespace {

// Every test binary keeps the module's files apart from the real user's: run
// by hand, outside CTest, it would otherwise read, rewrite and delete the
// user's bridge.json and stored sign-in. Set before main runs, and so before
// the module first looks for the folders; removed with the process.
struct AppDataRedirect {
  ScratchFolder folder;
  AppDataRedirect() {
    setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
  }
};

AppDataRedirect redirect;

}  // namespace
}  // namespace tvx::test
