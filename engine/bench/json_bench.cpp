// read_json and write_json against nlohmann::json on a manifest-like document of about 1 MiB.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "document/json_reader.hpp"
#include "document/json_writer.hpp"

namespace {

using corvane::document::JsonStyle;
using corvane::document::JsonWriter;
using corvane::document::read_json;
using corvane::document::Value;
using corvane::document::write_json;

// Services with labels, URLs, env maps, argument lists, ports, health checks, restart policies and
// platform variants; strings with escapes and non-ASCII now and then, as real manifests have.
void write_service(JsonWriter& w, int i) {
  // Zero-padded to four digits, so 7 gives service-0007; depends_on below builds its names with
  // the same pattern.
  const std::string name = fmt::format("service-{:04}", i);
  w.key(name).begin_object();
  w.key("name").string(name);
  // The degree sign and the dash are spelled as UTF-8 bytes, and the quotes around the name force
  // the writer to escape.
  w.key("label").string(fmt::format("Service n\xC2\xB0{} \xE2\x80\x94 \"{}\" backend", i, name));
  w.key("type").string(i % 3 == 0 ? "static" : "binary");
  w.key("enabled").boolean(i % 7 != 0);
  w.key("source").begin_object();
  w.key("url").string(fmt::format("https://downloads.example.org/{}/releases/v1.{}.{}/{}-linux-amd64.tar.gz", name,
                                  i % 10, i % 17, name));
  // Four groups of 16 hex digits give the 64 characters of a SHA-256 value. The unsigned products
  // wrap at 32 bits, which does no harm as the text only has to look like a digest.
  w.key("sha256").string(fmt::format("{:016x}{:016x}{:016x}{:016x}", i * 2654435761u, i * 40503u, i * 97u, i));
  w.key("strip_components").unsigned_integer(1);
  w.end_object();
  w.key("binary").string(fmt::format("bin/{}", name));
  w.key("args").begin_array();
  // fmt::format halves doubled braces, so the four on each side come out as {{port}}. The plain
  // literal {{data_dir}} does not pass through fmt and keeps its two.
  w.string("--port").string(fmt::format("{{{{port}}}}")).string("--data-dir").string("{{data_dir}}");
  w.string(fmt::format("--log-level={}", i % 2 ? "info" : "debug")).string("--bind=0.0.0.0");
  w.end_array();
  w.key("env").begin_object();
  w.key("RUST_LOG").string("info,hyper=warn");
  w.key("HOME").string(fmt::format("/var/lib/corvane/{}", name));
  w.key("PATH").string("/usr/local/bin:/usr/bin:/bin");
  w.key("SECRET").string("{{secret}}");
  // Tab, newline and backslash each need an escape in JSON, which exercises that path in writers
  // and readers.
  w.key("OPTIONS").string("a=1\tb=2\nc=\\3");
  w.key("WORKERS").string(fmt::format("{}", 1 + i % 8));
  w.end_object();
  w.key("port").unsigned_integer(static_cast<std::uint64_t>(20000 + i));
  // Steps from 0.25 to 2.0 in quarters, all of them exact in binary.
  w.key("cpu").floating(0.25 * (1 + i % 8));
  // The shift yields 64, 128, 256 or 512.
  w.key("memory").string(fmt::format("{}MiB", 64 << (i % 4)));
  w.key("health_check").begin_object();
  w.key("method").string("http");
  w.key("path").string("/healthz");
  w.key("interval").string("10s");
  w.key("timeout").string("2s 500ms");
  w.key("retries").unsigned_integer(3);
  w.key("expected_status").begin_array().unsigned_integer(200).unsigned_integer(204).end_array();
  w.end_object();
  w.key("restart").begin_object();
  w.key("policy").string(i % 2 ? "on-failure" : "always");
  w.key("max_attempts").unsigned_integer(5);
  w.key("delay").string("1s");
  w.key("backoff").floating(1.5);
  w.key("max_delay").string("5m");
  w.end_object();
  w.key("depends_on").begin_array();
  // Between zero and three names. The modulus must match the number of services written by
  // manifest_text: service 599 wraps round to 0000, 0001 and 0002, which exist.
  for (int d = 1; d <= i % 4; ++d) w.string(fmt::format("service-{:04}", (i + d) % 600));
  w.end_array();
  w.key("variants").begin_object();
  w.key("linux-amd64").begin_object();
  w.key("source").begin_object().key("url").string(fmt::format("https://mirror.example.org/{}/amd64.tgz", name));
  w.end_object();
  // Negative for every service but the first, so signed integers occur as well as unsigned ones.
  w.key("env").begin_object().key("ARCH").string("x86_64").key("OFFSET").integer(-i).end_object();
  w.end_object();
  w.key("linux-arm64").begin_object();
  w.key("source").begin_object().key("url").string(fmt::format("https://mirror.example.org/{}/arm64.tgz", name));
  w.end_object();
  // Mixes a string, a small negative fraction and a null in one array.
  w.key("args").begin_array().string("--arm").floating(-3.25e-3).null().end_array();
  w.end_object();
  w.end_object();
  w.end_object();
}

// Builds the text on the first call and returns the same string afterwards, so all benchmarks work
// on identical input.
const std::string& manifest_text() {
  static const std::string text = [] {
    JsonWriter w(JsonStyle::Pretty);
    w.begin_object();
    w.key("version").string("1");
    w.key("services").begin_object();
    for (int i = 0; i < 600; ++i) write_service(w, i);
    w.end_object();
    w.end_object();
    std::string out = w.take();
    // Check once that both readers take it.
    if (!read_json(out)) std::abort();
    if (nlohmann::json::parse(out).is_discarded()) std::abort();
    return out;
  }();
  return text;
}

// The parsed tree is destroyed at the end of each iteration, so the time includes freeing it as
// well as building it.
void BM_ReadJson(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto value = read_json(text);
    benchmark::DoNotOptimize(value);
  }
  // Bytes of input over all iterations, from which the library derives the throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// The engine's reload: the new document is read while the previous one is still held, then replaces it.
void BM_ReadJsonReplacing(benchmark::State& state) {
  const std::string& text = manifest_text();
  // Read before the loop, so that already the first iteration allocates beside a live tree.
  auto held = read_json(text);
  for (auto _ : state) {
    auto value = read_json(text);
    benchmark::DoNotOptimize(value);
    // Until this point two whole documents are in memory. Giving up the old one is part of the
    // measured time.
    held = std::move(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadJsonReplacing)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseReplacing(benchmark::State& state) {
  const std::string& text = manifest_text();
  auto held = nlohmann::json::parse(text);
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
    held = std::move(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseReplacing)->Unit(benchmark::kMillisecond);

// The document is parsed once outside the loop, leaving only the serialising, and the freeing of
// its output, in the measurement.
void BM_WriteJsonCompact(benchmark::State& state) {
  const Value value = *read_json(manifest_text());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = write_json(value);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes written, not those of the pretty-printed input, which is longer than the
  // compact output. Each writer is rated by its own output size, so the times are the more direct
  // comparison.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteJsonCompact)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpCompact(benchmark::State& state) {
  // Parsed from the same text, so both compact writers serialise the same content.
  const nlohmann::json value = nlohmann::json::parse(manifest_text());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NlohmannDumpCompact)->Unit(benchmark::kMillisecond);

void BM_WriteJsonPretty(benchmark::State& state) {
  const Value value = *read_json(manifest_text());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = write_json(value, JsonStyle::Pretty);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteJsonPretty)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpPretty(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(manifest_text());
  std::size_t size = 0;
  for (auto _ : state) {
    // An argument of 2 selects indented output with two spaces per level; dump() without one
    // writes a single line.
    std::string out = value.dump(2);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace

// Replaces the stock benchmark main so that the text is built, checked and its size printed before
// any benchmark starts. The size goes to stderr and so stays out of a report written to stdout.
int main(int argc, char** argv) {
  std::fprintf(stderr, "manifest text: %zu bytes\n", manifest_text().size());
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever is left is a mistake and ends
  // the run with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
