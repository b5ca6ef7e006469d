// Template rendering through the manifest pipeline: a manifest whose values are handlebars
// templates, fitted, overridden and rendered against fixed host and engine values. Whatever the
// render budgets allow, every input must end in processed manifests or an error within 1 s of CPU
// time and 256 MiB of heap at its peak. The harness measures both itself, so that a loaded machine
// cannot fail an input that is within the bounds: the thread's CPU clock, and the sanitizer's
// allocation hooks for the heap (a sanitizer's quarantine and the corpus do not count).
//
// It is built twice. template_fuzz, with AddressSanitizer, checks the heap bound and what the
// rendering gives; AddressSanitizer makes the renderer's small allocations some thirty times dearer,
// so there the time bound is left to a generous -timeout. template_bounds_fuzz, without it, checks
// the time bound (and the memory with -rss_limit_mb).
//
// The first byte chooses the input's form: even, the rest is a whole manifest (JSON or YAML);
// odd, the rest is a list of templates separated by NUL bytes, placed into the values of a fixed
// manifest of a binary and a static service (source, env, args, runtime_config), so that the
// fuzzer spends its time on the templates rather than on the manifest's schema.
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"
#include "manifest/template_vars.hpp"
#include "orchestrator/pipeline/manifest_pipeline.hpp"
#include "support/fuzz_support.hpp"
#include "base/platform.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_FUZZ_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_FUZZ_HEAP_HOOKS 1
#endif
#endif
#ifdef CORVANE_FUZZ_HEAP_HOOKS
// g++ 12 ships its sanitizers without this header; their runtime has the functions all the same.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

// Freed blocks that AddressSanitizer holds back (256 MiB by default) count in the process's size,
// which -rss_limit_mb=256 bounds: a small quarantine leaves that bound to what the inputs take.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace {

using namespace corvane;

[[maybe_unused]] constexpr double kCpuSeconds = 1.0;
[[maybe_unused]] constexpr std::size_t kHeapBytes = std::size_t{256} << 20;

// The heap in use, and its peak since the last reset, kept by the sanitizer's hooks; signed, since
// blocks allocated before the hooks were installed are freed too.
std::atomic<std::int64_t> heap_in_use{0};
std::atomic<std::int64_t> heap_peak{0};

#ifdef CORVANE_FUZZ_HEAP_HOOKS
void on_malloc(const volatile void*, std::size_t size) {
  const auto grown = static_cast<std::int64_t>(size);
  const std::int64_t now = heap_in_use.fetch_add(grown, std::memory_order_relaxed) + grown;
  std::int64_t peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void on_free(const volatile void* pointer) {
  heap_in_use.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer))),
                        std::memory_order_relaxed);
}
#endif

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string json_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string_view> split_templates(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = text.find('\0');
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// The fixed manifest with the templates in its values; a template beyond the sixth is another arg.
std::string manifest_with(const std::vector<std::string_view>& templates) {
  auto at = [&](std::size_t i) { return json_string(i < templates.size() ? templates[i] : std::string_view()); };
  std::string args = templates.size() > 3 ? at(3) : std::string();
  for (std::size_t i = 6; i < templates.size(); ++i) args += "," + at(i);
  return "{\"version\": \"1.0.0\", \"services\": {"
         "\"api\": {\"label\": \"API\", \"source\": " + at(0) + ", \"type\": \"binary\", \"binary\": \"bin/api\", "
         "\"env\": {\"FIRST\": " + at(1) + ", \"SECOND\": " + at(2) + "}, \"args\": [" + args + "]}, "
         "\"web\": {\"label\": \"Web\", \"source\": \"https://example.com/web.tar.gz\", \"type\": \"static\", \"port\": 8080, \"depends_on\": [\"api\"], "
         "\"runtime_config\": {\"apiUrl\": " + at(4) + ", \"title\": " + at(5) + "}}}}";
}

orchestrator::pipeline::ManifestPipeline make_pipeline() {
  orchestrator::pipeline::ManifestPipeline pipeline;
  pipeline.platform = base::Platform::detect();
  pipeline.host_vars = {pipeline.platform.os, pipeline.platform.arch, "192.168.1.20", "/home/ada",
                        "0123456789abcdef0123456789abcdef"};
  pipeline.orchestrator_vars = {"0.1.0", "/var/lib/corvane", "/var/cache/corvane"};
  return pipeline;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef CORVANE_FUZZ_HEAP_HOOKS
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
  return 0;
}

namespace {

int process(const std::uint8_t* data, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::int64_t heap_before = heap_in_use.load(std::memory_order_relaxed);
  heap_peak.store(heap_before, std::memory_order_relaxed);
  const double cpu_before = thread_cpu_seconds();
  process(data, size);
  const double cpu = thread_cpu_seconds() - cpu_before;
  const std::int64_t heap = heap_peak.load(std::memory_order_relaxed) - heap_before;
#ifdef CORVANE_FUZZ_HEAP_HOOKS
  const bool over = heap > static_cast<std::int64_t>(kHeapBytes);
#else
  const bool over = cpu > kCpuSeconds;
#endif
  if (over) {
    fuzz::fail("template_fuzz", "an input took " + std::to_string(cpu) + " s of CPU time and " +
                                    std::to_string(heap >> 20) + " MiB of heap at its peak");
  }
  return 0;
}

namespace {

int process(const std::uint8_t* data, std::size_t size) {
  static const orchestrator::pipeline::ManifestPipeline pipeline = make_pipeline();
  fuzz::InputReader input(data, size);
  const std::uint8_t mode = input.byte();
  const std::string_view rest = input.rest();
  const std::string text = (mode & 1) ? manifest_with(split_templates(rest)) : std::string(rest);
  // TEMPLATE_PRINT=1 shows how each input ends, for writing seeds.
  static const bool print = std::getenv("TEMPLATE_PRINT") != nullptr;
  auto manifest = manifest::Manifest::from_string(text);
  if (!manifest) {
    if (print) std::fprintf(stderr, "manifest refused: %s\n", manifest.error().to_string().c_str());
    return 0;
  }
  auto processed = pipeline.process(*manifest);
  if (print) {
    std::fprintf(stderr, "%s\n", processed ? manifest::to_json(processed->processed).substr(0, 2000).c_str()
                                            : processed.error().to_string().c_str());
  }
  if (!processed) {
    if (processed.error().to_string().empty()) fuzz::fail("template_fuzz", "an error without a text");
    return 0;
  }
  // The processed form keeps the services, each under its key.
  if (processed->processed.services.size() != manifest->services.size()) {
    fuzz::fail("template_fuzz", "services lost in processing:\n" + text);
  }
  for (const auto& [key, service] : processed->processed.services) {
    if (service.name != key) fuzz::fail("template_fuzz", "a processed service not named by its key: " + key);
  }
  return 0;
}

}  // namespace
