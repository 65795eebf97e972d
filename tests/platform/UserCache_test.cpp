/*
 * Checks which cache folder follows from XDG_CACHE_HOME and HOME, and that the machine's identity
 * is a non-empty string without blanks that stays the same between calls. The environment belongs
 * to the whole process, so each case sets both variables through ScopedEnv objects, which restore
 * the earlier values before the next case begins.
 */
#include "platform/UserCache.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace morvelin {
namespace {

// Sets (or, with nullopt, removes) an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before the change below, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied, and used again in the destructor, so the string must outlive the object; the
  // callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserCacheFolder, FollowsTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string folder;
  };
  const Case cases[] = {
      {"XDG_CACHE_HOME wins", "/var/c", "/home/u", "/var/c/morvelin"},
      {"a relative XDG_CACHE_HOME is ignored", "rel/c", "/home/u", "/home/u/.cache/morvelin"},
      {"an empty XDG_CACHE_HOME is ignored", "", "/home/u", "/home/u/.cache/morvelin"},
      {"no XDG_CACHE_HOME", std::nullopt, "/home/u", "/home/u/.cache/morvelin"},
      {"neither: no cache folder", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserCacheFolder(), c.folder);
  }
}

TEST(MachineIdentity, IsTheMachineIdWhereThereIsOne) {
  const std::string id = MachineIdentity();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_of(" \t\r\n"), std::string::npos) << "no blanks around it";
  EXPECT_EQ(MachineIdentity(), id) << "the same every time";
}

}  // namespace
}  // namespace morvelin
