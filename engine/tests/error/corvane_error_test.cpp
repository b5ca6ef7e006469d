/*
 * Checks the two layers of error reporting as text and as kinds. The first tests build
 * CorvaneError values through the factories and compare the rendered string, so wording, prefixes
 * and separators are all fixed here. The later ones pass a tl::expected with a plain string error
 * through ErrorContext::context, which picks a kind from the caller's message, joins that message
 * to the lower text and hands a success on as it is. The tests share no state.
 */
#include "error/corvane_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "error/error_context.hpp"

namespace corvane::error {
namespace {

TEST(CorvaneError, RendersEveryKindWithItsPrefix) {
  struct Case {
    CorvaneError error;
    const char* text;
  };
  // The unsupported type appears twice because an empty list of supported types must still render:
  // the text then ends right after the colon and its space.
  const Case cases[] = {
      {CorvaneError::io(ENOENT), "I/O error: No such file or directory (os error 2)"},
      {CorvaneError::config("bad"), "Configuration error: bad"},
      {CorvaneError::manifest("bad"), "Manifest error: bad"},
      {CorvaneError::service("web", "bad"), "Service 'web' error: bad"},
      {CorvaneError::process("bad"), "Process error: bad"},
      {CorvaneError::health_check("web", "bad"), "Health check failed for 'web': bad"},
      {CorvaneError::binary("bad"), "Binary management error: bad"},
      {CorvaneError::state("bad"), "State error: bad"},
      {CorvaneError::platform("bad"), "Platform error: bad"},
      {CorvaneError::network("bad"), "Network error: bad"},
      {CorvaneError::file_system("/tmp/x", "bad"), "File system error at '/tmp/x': bad"},
      {CorvaneError::api("bad"), "API error: bad"},
      {CorvaneError::serialization("bad"), "Serialization error: bad"},
      {CorvaneError::resource_limit("bad"), "Resource limit exceeded: bad"},
      {CorvaneError::service_not_found("web"), "Service 'web' not found"},
      {CorvaneError::invalid_state_transition("bad"), "Invalid state transition: bad"},
      {CorvaneError::timeout("bad"), "Operation timed out: bad"},
      {CorvaneError::permission_denied("bad"), "Permission denied: bad"},
      {CorvaneError::template_error("bad"), "Template error: bad"},
      {CorvaneError::unsupported_service_type("docker", {"binary", "static"}),
       "Unsupported service type 'docker'. Supported types: binary, static"},
      {CorvaneError::unsupported_service_type("docker", {}), "Unsupported service type 'docker'. Supported types: "},
      {CorvaneError::service_control("bad"), "Service control error: bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // The fmt formatter has to agree with to_string, so that a logged error reads the same as a
    // returned one.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(CorvaneError, PathsThatAreNotUtf8RenderWithReplacementCharacters) {
  // The literals are split before b because b is a hex digit and would be read as part of the
  // escape. The byte FF cannot occur in UTF-8, so it becomes U+FFFD, written EF BF BD, and the
  // valid bytes around it stay.
  EXPECT_EQ(CorvaneError::file_system(std::filesystem::path("/a\xff" "b"), "gone").to_string(),
            "File system error at '/a\xEF\xBF\xBD" "b': gone");
}

TEST(CorvaneError, SystemErrorCodesBecomeOsErrors) {
  const auto error = CorvaneError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(error.to_string(), "I/O error: Permission denied (os error 13)");
  EXPECT_EQ(error.os_error(), EACCES);
}

// The kind follows a fixed order of words, not their place in the message: "render and binary"
// gives Binary although render stands first. Matching ignores ASCII case and accepts parts of
// words, as "reconfigured" shows, and a message with no known word, or an empty one, falls back to
// Config.
TEST(ErrorContext, ChoosesTheKindByTheFirstWordFound) {
  struct Case {
    const char* message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"Failed to create HTTP network client", ErrorKind::Network},
      {"Invalid restart delay configuration 'process manifest'", ErrorKind::Config},
      {"process and manifest", ErrorKind::Manifest},
      {"network and state", ErrorKind::Network},
      {"render and binary", ErrorKind::Binary},
      {"config then template", ErrorKind::Config},
      {"reconfigured", ErrorKind::Config},
      {"restated", ErrorKind::State},
      {"the DATABASE", ErrorKind::State},
      {"MANIFEST", ErrorKind::Manifest},
      {"\xC3\x89TAT: STATE", ErrorKind::State},
      {"renderer", ErrorKind::Template},
      {"nothing known", ErrorKind::Config},
      {"", ErrorKind::Config},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorContext::kind_for(c.message), c.kind) << c.message;
}

TEST(ErrorContext, ComposesMessageAndLowerErrorText) {
  tl::expected<int, std::string> failed = tl::unexpected(std::string("connection refused"));
  const Result<int> wrapped = ErrorContext::context(std::move(failed), "Failed to create HTTP network client");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().to_string(), "Network error: Failed to create HTTP network client: connection refused");

  // An empty message still gets its separator, which is why two colons follow each other in the
  // expected text.
  tl::expected<int, std::string> empty_message = tl::unexpected(std::string("x"));
  EXPECT_EQ(ErrorContext::context(std::move(empty_message), "").error().to_string(), "Configuration error: : x");

  // Only the caller's message is searched, never the lower error's text.
  tl::expected<int, std::string> manifest_in_lower = tl::unexpected(std::string("manifest"));
  EXPECT_EQ(ErrorContext::context(std::move(manifest_in_lower), "nothing").error().kind(), ErrorKind::Config);
}

TEST(ErrorContext, PassesValuesThroughUnchanged) {
  tl::expected<int, std::string> ok = 7;
  const Result<int> result = ErrorContext::context(std::move(ok), "manifest");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
}

}  // namespace
}  // namespace corvane::error
