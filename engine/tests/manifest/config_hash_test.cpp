/*
 * Fixes which bytes go into a service's runtime hash and source hash, so that a change to either
 * shows up as a failed test. The runtime hash is checked in two steps, first as the joined text
 * from runtime_hash_input and then as the SHA-256 digest of that text. Byte-level cases build
 * services in code, while cases that only ask whether two hashes agree read them from JSON.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/config_hash.hpp"
#include "service_from_json.hpp"
#include "base/sha256.hpp"

namespace corvane::manifest {
namespace {

constexpr std::string_view kSource = "https://example.org/app-1.2.tar.gz";

// Gives the expected digest straight from the bytes, without going through the service's own
// methods.
std::string sha256_hex(std::string_view bytes) { return base::to_hex(base::Sha256::of(bytes)); }

TEST(RuntimeHash, CoversTheWorkedExamplesByteForByte) {
  StaticConfig site{3000};
  site.runtime_config = {{"b", "2"}, {"a", "1"}};
  Service static_service;
  static_service.source = kSource;
  static_service.config = site;

  Service binary_service;
  binary_service.source = kSource;
  binary_service.config = BinaryConfig{std::nullopt, "bin/server", {{"PORT", "3000"}, {"DEBUG", "1"}}, {"--verbose", "-x"}};

  // The parts follow one another without separators: type, port 3000, root path, index file, the
  // spa_mode flag, then the runtime values. Those were given as b, a and appear sorted as a1b2.
  const std::string static_tail = "static3000/index.htmlspa_mode:falsea1b2";
  ASSERT_EQ(static_tail.size(), 39u);
  // No port is set, so nothing stands between the type and the binary. DEBUG sorts before PORT,
  // while the arguments keep their given order.
  const std::string binary_tail = "binarybin/serverDEBUG1PORT3000--verbose-x";
  const std::string source(kSource);

  EXPECT_EQ(runtime_hash_input(static_service), source + static_tail);
  EXPECT_EQ(static_service.calculate_runtime_hash(), sha256_hex(source + static_tail));
  EXPECT_EQ(runtime_hash_input(binary_service), source + binary_tail);
  EXPECT_EQ(binary_service.calculate_runtime_hash(), sha256_hex(source + binary_tail));
  EXPECT_EQ(binary_service.calculate_runtime_hash().size(), 64u);
}

TEST(RuntimeHash, SortsKeysByBytesAndHashesABareBinaryAsSourceAndType) {
  Service service;
  service.source = "S";
  service.config = BinaryConfig{std::nullopt, std::nullopt, {{"alpha", "1"}, {"Zeta", "2"}, {"ab", "3"}, {"a", "4"}, {"\xC3\xA9", "5"}}, {}};
  // Keys sort by unsigned byte value: Z (0x5A) comes before a (0x61), "a" before "ab" before
  // "alpha", and 0xC3 last. The literal is split because the hex escape would otherwise take in
  // the digit 5.
  EXPECT_EQ(runtime_hash_input(service), "SbinaryZeta2a4ab3alpha1\xC3\xA9" "5");

  service.config = BinaryConfig{};
  EXPECT_EQ(runtime_hash_input(service), "Sbinary");
  service.config = StaticConfig{0};
  // as_static points into the service's own config, so this assignment changes what is hashed
  // next.
  service.config.as_static()->root_path = "";
  EXPECT_EQ(runtime_hash_input(service), "Sstatic0index.htmlspa_mode:false");
}

TEST(RuntimeHash, ChangesExactlyWithTheHashedValues) {
  // The texts leave out the outer braces so that a row can append members to them; the loop adds
  // the braces.
  const std::string binary =
      R"("label": "App", "source": "S", "type": "binary", "binary": "app", "port": 8080,
         "env": {"A": "1", "B": "2"}, "args": ["-a", "-b"])";
  const std::string site =
      R"("label": "Site", "source": "S", "type": "static", "port": 80, "runtime_config": {"x": "1", "y": "2"})";
  struct Case {
    std::string first;
    std::string second;
    bool same;
  };
  // Order matters for args but not for env or runtime_config. Since the parts are joined without
  // separators, AB with C and A with BC both give "SbinaryABC", and port 8080 with "app" equals
  // the binary "8080app". Health checks, restart rules, resources, dependencies and variants are
  // not hashed.
  const Case cases[] = {
      {binary, R"("label": "App", "source": "S", "type": "binary", "binary": "app", "port": 8080,
                  "env": {"B": "2", "A": "1"}, "args": ["-a", "-b"])",
       true},
      {binary, R"("label": "App", "source": "S", "type": "binary", "binary": "app", "port": 8080,
                  "env": {"A": "1", "B": "2"}, "args": ["-b", "-a"])",
       false},
      {site, R"("label": "Site", "source": "S", "type": "static", "port": 80, "runtime_config": {"y": "2", "x": "1"})",
       true},
      {site, site + R"(, "spa_mode": true)", false},
      {site, site + R"(, "root_path": "")", false},
      {site, R"("label": "Site", "source": "S2", "type": "static", "port": 80, "runtime_config": {"x": "1", "y": "2"})",
       false},
      {R"("label": "L", "source": "S", "type": "binary", "env": {"AB": "C"})",
       R"("label": "L", "source": "S", "type": "binary", "env": {"A": "BC"})", true},
      {R"("label": "L", "source": "S", "type": "binary", "binary": "app", "port": 8080)",
       R"("label": "L", "source": "S", "type": "binary", "binary": "8080app")", true},
      {binary, binary + R"(, "health_check": {"method": "http", "endpoint": "/health", "interval": "1s"})", true},
      {binary, binary + R"(, "name": "other", "description": "D", "depends_on": ["db"], "shutdown_timeout": "1m",
                          "restart": {"mode": "never"}, "resources": {"cpu": 4},
                          "variants": {"linux": {"source": "V"}})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    const Service first = service_from("{" + c.first + "}");
    const Service second = service_from("{" + c.second + "}");
    EXPECT_EQ(first.calculate_runtime_hash() == second.calculate_runtime_hash(), c.same);
  }
}

TEST(SourceHash, IsTheFirstSixteenHexDigitsOfTheSourceDigest) {
  Service service;
  EXPECT_EQ(service.calculate_source_hash(), "e3b0c44298fc1c14");

  service.source = kSource;
  service.name = "a";
  // The copy keeps the source but gets another name and config, which shows that the source hash
  // depends on neither.
  Service other = service;
  other.name = "b";
  other.config = StaticConfig{80};
  EXPECT_EQ(service.calculate_source_hash(), sha256_hex(kSource).substr(0, 16));
  EXPECT_EQ(service.calculate_source_hash(), other.calculate_source_hash());
}

}  // namespace
}  // namespace corvane::manifest
