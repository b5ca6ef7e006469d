#pragma once
// The update feed: one JSON object naming the newest version, its package and the package's
// minisign signature (the .minisig file's text).

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace app_lib::updater {

struct UpdateFeed {
  std::string version;
  std::string url;
  std::string signature;
};

tl::expected<UpdateFeed, std::string> parse_update_feed(std::string_view json);

}  // namespace app_lib::updater
